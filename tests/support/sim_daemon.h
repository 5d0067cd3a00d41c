// vtfcsimd started on a private socket for a test.  The suite defines
// VTFCSIMD_PATH, the daemon binary (tests/*.cmake).
#pragma once

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

namespace vtfctest {

// vtfcsimd on a private socket in a private directory; stopped with
// SIGTERM at scope end unless the test stopped it.
class Daemon {
public:
    explicit Daemon(const std::string &args = "") {
        char tmpl[] = "/tmp/vtfcsimd-test-XXXXXX";
        dir_ = ::mkdtemp(tmpl);
        socket_ = dir_ + "/sim.sock";
        pid_ = ::fork();
        if (pid_ == 0) {
            std::string cmd = std::string("exec ") + VTFCSIMD_PATH + " --socket " + socket_ + " " + args;
            ::execl("/bin/sh", "sh", "-c", cmd.c_str(), (char *)nullptr);
            ::_exit(127);
        }
        ready_ = wait_for([&] { return exists(socket_) || exited(); }) && pid_ > 0;
    }
    ~Daemon() {
        stop();
        std::system(("rm -rf " + dir_).c_str());
    }
    // SIGTERM and wait; the exit status, or -1 when it did not exit normally.
    int stop() {
        if (pid_ <= 0) return status_;
        ::kill(pid_, SIGTERM);
        int st = 0;
        ::waitpid(pid_, &st, 0);
        pid_ = -1;
        status_ = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
        return status_;
    }
    bool ready() const { return ready_; }
    // Reaps the daemon if it has exited on its own.
    bool exited() {
        if (pid_ <= 0) return true;
        int st = 0;
        if (::waitpid(pid_, &st, WNOHANG) != pid_) return false;
        pid_ = -1;
        status_ = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
        return true;
    }
    const std::string &socket() const { return socket_; }
    const std::string &dir() const { return dir_; }

    static bool exists(const std::string &p) {
        struct stat st;
        return ::stat(p.c_str(), &st) == 0;
    }
    template <class F> static bool wait_for(F f, int ms = 5000) {
        for (int i = 0; i < ms / 10; ++i) {
            if (f()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return f();
    }

private:
    std::string dir_, socket_;
    pid_t pid_ = -1;
    int status_ = -1;
    bool ready_ = false;
};

} // namespace vtfctest
