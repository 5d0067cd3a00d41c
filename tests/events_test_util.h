// Pieces shared by the shared-database, event and fabric suites: a log
// capture, file helpers, a read-only view of the shared file, the database
// semaphore's value, and a helper process driven over a pipe.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/sem.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "vt_log.h"
#include "vt_sem.h"
#include "vt_shdb.h"

namespace evtest {

// What the library writes to standard error while it lives, with the level
// mask set to `mask` (the log file path points at a private file).
class LogCapture {
public:
    explicit LogCapture(uint32_t mask) {
        char dir[] = "/tmp/vtev_logXXXXXX";
        dir_ = mkdtemp(dir) ? dir : "/tmp";
        std::snprintf(vtlog_path, sizeof(vtlog_path), "%s/lib.log", dir_.c_str());
        path_ = dir_ + "/stderr.txt";
        std::fflush(stderr);
        saved_ = dup(2);
        int fd = open(path_.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
        dup2(fd, 2);
        close(fd);
        saved_mask_ = vt_debug;
        vt_debug = mask;
    }
    ~LogCapture() {
        vt_debug = saved_mask_;
        std::fflush(stderr);
        dup2(saved_, 2);
        close(saved_);
        unlink(path_.c_str());
        unlink((dir_ + "/lib.log").c_str());
        rmdir(dir_.c_str());
    }
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;
    std::string text() const {
        std::fflush(stderr);
        std::ifstream in(path_);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    bool has(const std::string &s) const { return text().find(s) != std::string::npos; }

private:
    std::string dir_, path_;
    int saved_ = -1;
    uint32_t saved_mask_ = 0;
};

inline std::string read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline void write_file(const std::string &path, const std::string &bytes, mode_t mode = 0644) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, mode);
    if (fd < 0) return;
    if (!bytes.empty()) (void)!write(fd, bytes.data(), bytes.size());
    fchmod(fd, mode);
    close(fd);
}

inline bool exists(const std::string &path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// Bytes 0..n-1 of a recognisable pattern (never a zero byte).
inline std::string pattern(size_t n, uint8_t seed = 0x5A) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = char(1 + (i * 7 + seed) % 251);
    return s;
}

// The database semaphore's value (1 free, 0 taken), -1 when it does not exist.
inline int db_sem_value() {
    int id = semget(VT_DB_SEMKEY, 1, 0);
    if (id == -1) return -1;
    return semctl(id, 0, GETVAL);
}

// The shared file mapped read-write by the test (independent of the
// library's own mapping).
class FileView {
public:
    FileView() {
        fd_ = open(vt_db_fname, O_RDWR);
        if (fd_ >= 0) {
            void *m = mmap(nullptr, VT_SHDB_SIZE, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
            if (m != MAP_FAILED) db_ = static_cast<vtapi_shared_t *>(m);
        }
    }
    ~FileView() {
        if (db_) munmap(db_, VT_SHDB_SIZE);
        if (fd_ >= 0) close(fd_);
    }
    FileView(const FileView &) = delete;
    FileView &operator=(const FileView &) = delete;
    vtapi_shared_t *operator->() const { return db_; }
    explicit operator bool() const { return db_ != nullptr; }

private:
    int fd_ = -1;
    vtapi_shared_t *db_ = nullptr;
};

// Waits up to `ms` for `cond`.
template <class F> bool wait_for(F cond, int ms = 5000) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < until) {
        if (cond()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return cond();
}

// A helper program started with `argv`, spoken to one line at a time:
// send() writes a command line, reply() reads the next line of its output.
class Helper {
public:
    Helper(const std::vector<std::string> &argv, const std::vector<std::string> &env = {}) {
        int in[2], out[2];
        // Close-on-exec: a helper started later must not hold this one's pipes.
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            close(in[0]); close(in[1]); close(out[0]); close(out[1]);
            for (const auto &e : env) putenv(strdup(e.c_str()));
            std::vector<char *> a;
            for (const auto &s : argv) a.push_back(const_cast<char *>(s.c_str()));
            a.push_back(nullptr);
            execv(a[0], a.data());
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        to_ = in[1];
        from_ = out[0];
    }
    ~Helper() {
        if (to_ >= 0) close(to_);
        if (from_ >= 0) close(from_);
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    Helper(const Helper &) = delete;
    Helper &operator=(const Helper &) = delete;

    pid_t pid() const { return pid_; }
    void send(const std::string &line) {
        std::string l = line + "\n";
        (void)!write(to_, l.data(), l.size());
    }
    // The next output line, or "" after `ms` without one (or at its end).
    std::string reply(int ms = 10000) {
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            size_t nl = buf_.find('\n');
            if (nl != std::string::npos) {
                std::string l = buf_.substr(0, nl);
                buf_.erase(0, nl + 1);
                return l;
            }
            int left = int(std::chrono::duration_cast<std::chrono::milliseconds>(
                               until - std::chrono::steady_clock::now())
                               .count());
            if (left <= 0) return "";
            pollfd p{from_, POLLIN, 0};
            if (poll(&p, 1, left) <= 0) return "";
            char tmp[4096];
            ssize_t n = read(from_, tmp, sizeof tmp);
            if (n <= 0) return "";
            buf_.append(tmp, size_t(n));
        }
    }
    std::string ask(const std::string &line, int ms = 10000) {
        send(line);
        return reply(ms);
    }
    // SIGKILL and reap.
    void kill_now() {
        if (pid_ <= 0) return;
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    // Closes its input and waits for its exit status (-1 when it did not
    // end normally within `ms`).
    int finish(int ms = 10000) {
        if (to_ >= 0) { close(to_); to_ = -1; }
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (pid_ > 0) {
            int st = 0;
            pid_t r = waitpid(pid_, &st, WNOHANG);
            if (r == pid_) {
                pid_ = -1;
                return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
            }
            if (std::chrono::steady_clock::now() > until) return -1;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return -1;
    }

private:
    pid_t pid_ = -1;
    int to_ = -1, from_ = -1;
    std::string buf_;
};

} // namespace evtest
