// Running vtfcli as a user would: a fresh process with its own arguments
// and environment, its exit code and both output streams kept apart.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

extern char **environ;

namespace clitest {

struct Result {
    int code = -1; // exit code; -1 when the process did not exit normally
    std::string out, err;
};

// Environment changes for one run: name -> value, or name -> nullptr-like
// "unset" (the value kUnset).
inline const std::string kUnset = "\x01unset";
using Env = std::map<std::string, std::string>;

// Runs `argv` (argv[0] a path) with the current environment changed by
// `env`; `before_exec` runs in the child (for dropping privileges).
// VTFC_SIM_SOCKET is unset unless `env` sets it, so a run never reaches a
// daemon nobody asked for.
inline Result run(const std::vector<std::string> &argv, const Env &env = {},
               const std::function<bool()> &before_exec = nullptr)
{
    Result r;
    int out[2], err[2];
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0)
        return r;
    std::vector<std::string> envs;
    Env all = env;
    if (!all.count("VTFC_SIM_SOCKET"))
        all["VTFC_SIM_SOCKET"] = kUnset;
    for (char **e = environ; *e; ++e) {
        std::string kv = *e;
        std::string name = kv.substr(0, kv.find('='));
        if (!all.count(name))
            envs.push_back(kv);
    }
    for (const auto &[k, v] : all)
        if (v != kUnset)
            envs.push_back(k + "=" + v);
    std::vector<char *> av, ev;
    for (const auto &a : argv)
        av.push_back(const_cast<char *>(a.c_str()));
    av.push_back(nullptr);
    for (const auto &e : envs)
        ev.push_back(const_cast<char *>(e.c_str()));
    ev.push_back(nullptr);

    pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out[1], 1);
        ::dup2(err[1], 2);
        int devnull = ::open("/dev/null", O_RDONLY);
        if (devnull >= 0)
            ::dup2(devnull, 0);
        if (before_exec && !before_exec())
            ::_exit(126);
        ::execve(av[0], av.data(), ev.data());
        ::_exit(127);
    }
    ::close(out[1]);
    ::close(err[1]);
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string *dst[2] = {&r.out, &r.err};
    int open_fds = 2;
    while (open_fds > 0) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            char buf[4096];
            ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                dst[i]->append(buf, static_cast<size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                ::close(fds[i].fd);
                fds[i].fd = -1;
                --open_fds;
            }
        }
    }
    int st = 0;
    if (pid > 0 && ::waitpid(pid, &st, 0) == pid && WIFEXITED(st))
        r.code = WEXITSTATUS(st);
    return r;
}

// vtfcli with these arguments.
inline Result cli(const std::vector<std::string> &args, const Env &env = {},
               const std::function<bool()> &before_exec = nullptr)
{
    std::vector<std::string> argv{VTFCLI_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    return run(argv, env, before_exec);
}

inline bool contains(const std::string &s, const std::string &part)
{
    return s.find(part) != std::string::npos;
}

// A Unix socket file with nothing listening behind it (bound, then closed):
// what a crashed daemon leaves.
inline bool make_dead_socket(const std::string &path)
{
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0)
        return false;
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
    bool ok = ::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}

// True when something answers at the socket.
inline bool answers(const std::string &path)
{
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0)
        return false;
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
    bool ok = ::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}

// A private directory under /tmp, removed with its contents at scope end.
class TempDir {
public:
    TempDir()
    {
        char t[] = "/tmp/vtfcli-test-XXXXXX";
        if (::mkdtemp(t))
            path_ = t;
    }
    ~TempDir()
    {
        if (!path_.empty())
            std::system(("rm -rf '" + path_ + "'").c_str());
    }
    const std::string &path() const { return path_; }
    std::string file(const std::string &name) const { return path_ + "/" + name; }
    bool write(const std::string &name, const std::string &text) const
    {
        FILE *f = std::fopen(file(name).c_str(), "w");
        if (!f)
            return false;
        bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
        return std::fclose(f) == 0 && ok;
    }

private:
    std::string path_;
};

inline std::string read_file(const std::string &path)
{
    std::string s;
    FILE *f = std::fopen(path.c_str(), "rb");
    if (!f)
        return s;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        s.append(buf, n);
    std::fclose(f);
    return s;
}

} // namespace clitest
