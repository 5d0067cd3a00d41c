// Pieces shared by the stand-in and simulator suites: the driver's two
// signatures as the library registers them, a session guard, and a daemon
// started on a private socket.
#pragma once

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "vmkapi_mgmt_user.h"
#include "vt_channel.h"
#include "vtnativefc_mgmt.h"

namespace simtest {

struct Row {
    uint64_t id;
    uint32_t size;
};

// A signature with its own callback table, copied from one the library
// registers (vt_fcapi_sig, vt_cnaapi_sig), so a test may spoil its copy.
struct Sig {
    vmk_MgmtApiSignature sig{};
    std::vector<vmk_MgmtCallbackInfo> cbs;

    explicit Sig(const vmk_MgmtApiSignature &from)
        : sig(from), cbs(from.callbacks, from.callbacks + from.numCallbacks) {
        fix();
    }
    Sig(const Sig &o) : sig(o.sig), cbs(o.cbs) { fix(); }
    void fix() {
        sig.numCallbacks = int(cbs.size());
        sig.callbacks = cbs.data();
    }
    vmk_MgmtCallbackInfo *find(uint64_t id) {
        for (auto &c : cbs)
            if (c.callbackId == id) return &c;
        return nullptr;
    }
    // The catalogue rows: callback id and record size.
    std::vector<Row> rows() const {
        std::vector<Row> out;
        for (const auto &c : cbs) out.push_back({c.callbackId, c.parmSizes[0]});
        return out;
    }
};

inline Sig fc_sig() { return Sig(vt_fcapi_sig); }
inline Sig cna_sig() { return Sig(vt_cnaapi_sig); }
inline std::vector<Row> fc_rows() { return fc_sig().rows(); }

// A registered session, destroyed at scope end.
class Session {
public:
    explicit Session(Sig s, uint64_t cookie = VT_FCAPI_COOKIE) : sig_(std::move(s)) {
        sig_.fix();
        rc_ = vmk_MgmtUserInit(&sig_.sig, cookie, &h_);
    }
    ~Session() {
        if (rc_ == 0) vmk_MgmtUserDestroy(h_);
    }
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;
    int rc() const { return rc_; }
    vmk_MgmtUserHandle handle() const { return h_; }
    template <class R> vmk_ReturnStatus call(uint64_t id, R &rec) {
        return vmk_MgmtUserCallbackInvoke(h_, VMK_MGMT_NO_INSTANCE_ID, id, &rec);
    }
    vmk_ReturnStatus call_raw(uint64_t id, void *rec) {
        return vmk_MgmtUserCallbackInvoke(h_, VMK_MGMT_NO_INSTANCE_ID, id, rec);
    }

private:
    Sig sig_;
    vmk_MgmtUserHandle h_ = nullptr;
    int rc_ = -1;
};

#ifdef VTFCSIMD_PATH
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
#endif

} // namespace simtest
