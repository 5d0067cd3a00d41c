// Pieces shared by the stand-in and simulator suites: the driver's two
// signatures built from the record header, a session guard, and a daemon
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
#include "vtnativefc_mgmt.h"

namespace simtest {

// One callback of a signature: its id and the size of the one record it takes.
struct Row {
    uint64_t id;
    uint32_t size;
};

// The catalogue, written out from the record header's macros.
inline std::vector<Row> fc_rows() {
    // Reads and writes of flash, NVRAM and VPD share a record size. The order here becomes the
    // order of the callback table.
    return {{VT_GET_HBA_CNT, VT_HBA_CNT_CB_SIZE},
            {VT_GET_HOST_NO, VT_HOST_NO_CB_SIZE},
            {VT_GET_HBA_NODE, VT_HBA_NODE_CB_SIZE},
            {VT_GET_HBA_PORT, VT_HBA_PORT_CB_SIZE},
            {VT_GET_HBA_CHIP, VT_HBA_CHIP_CB_SIZE},
            {VT_READ_FLASH, VT_FLASH_CB_SIZE},
            {VT_WRITE_FLASH, VT_FLASH_CB_SIZE},
            {VT_READ_NVRAM, VT_NVRAM_CB_SIZE},
            {VT_WRITE_NVRAM, VT_NVRAM_CB_SIZE},
            {VT_READ_VPD, VT_VPD_CB_SIZE},
            {VT_WRITE_VPD, VT_VPD_CB_SIZE},
            {VT_RESET_FW, VT_RESET_FW_CB_SIZE},
            {VT_FCP_PRIO_CFG_CMD, VT_FCP_PRIO_CB_SIZE},
            {VT_I2C_OP, VT_I2C_OP_CB_SIZE},
            {VT_SCSI_PASSTHRU, VT_SCSI_PASSTHRU_CB_SIZE},
            {VT_FW_DUMP_OP, VT_FW_DUMP_OP_CB_SIZE},
            {VT_MSIOCB_PASSTHRU, VT_MSIOCB_PASSTHRU_CB_SIZE},
            {VT_GET_DISC_PORT, VT_DISC_PORT_OP_CB_SIZE},
            {VT_GET_DISC_TARGET, VT_DISC_TARGET_OP_CB_SIZE},
            {VT_AEN_REG, VT_AEN_REG_CB_SIZE},
            {VT_AEN_GET, VT_AEN_GET_CB_SIZE},
            {VT_GET_STATS, VT_GET_STATS_CB_SIZE},
            {VT_SEND_LOOPBACK, VT_SEND_LOOPBACK_CB_SIZE},
            {VT_GET_BOARD_TEMP, VT_GET_BOARD_TEMP_CB_SIZE},
            {VT_GET_SERDES_PARAMS, VT_GET_SERDES_PARAMS_CB_SIZE},
            {VT_GET_FCET_DUMP, VT_GET_FCET_DUMP_CB_SIZE},
            {VT_BEACON, VT_BEACON_CB_SIZE},
            {VT_GET_PORT_SUMMARY, VT_GET_PORT_SUMMARY_CB_SIZE},
            {VT_QUERY_DRIVER, VT_QUERY_DRIVER_CB_SIZE},
            {VT_QUERY_FW, VT_QUERY_FW_CB_SIZE},
            {VT_GET_LUN_BY_Q, VT_GET_LUN_BY_Q_CB_SIZE},
            {VT_WWPN_TO_SCSIADDR, VT_WWPN_TO_SCSIADDR_CB_SIZE},
            {VT_SEND_ELS_RNID, VT_SEND_ELS_RNID_CB_SIZE},
            {VT_SET_RNID_PARAMS, VT_SET_RNID_PARAMS_CB_SIZE},
            {VT_GET_VPORT_LIST, VT_GET_VPORT_LIST_CB_SIZE},
            {VT_UPDATE_PORT_PARAM, VT_UPDATE_PORT_PARAM_CB_SIZE},
            {VT_HOST_SIDE_QOS, VT_HOST_SIDE_QOS_CB_SIZE},
            {VT_GET_RNID_PARAMS, VT_GET_RNID_PARAMS_CB_SIZE},
            {VT_SERDES_REG_OP, VT_SERDES_REG_CB_SIZE},
            {VT_GET_HBA_PORT_EX, VT_HBA_PORT_EX_CB_SIZE},
            {VT_GET_QOS_CONFIG, VT_QOS_CONFIG_CB_SIZE},
            {VT_GET_HBA_NODE_EX, VT_HBA_NODE_EX_CB_SIZE}};
}

// The rows of the second signature, which is registered under its own name and kept apart from the
// first.
inline std::vector<Row> cna_rows() {
    return {{VT_QUERY_CNA_PORT, VT_CNA_PORT_CB_SIZE},
            {VT_QUERY_ADAPTER_VERSIONS, VT_CNA_ADAPTER_VERSIONS_CB_SIZE},
            {VT_GET_DCBX_PARAM, VT_CNA_DCBX_PARAM_CB_SIZE},
            {VT_GET_XGMAC_STATS, VT_CNA_XGMAC_STATS_CB_SIZE},
            {VT_SERDES_REG_OP_EX, VT_SERDES_REG_EX_CB_SIZE}};
}

// A signature with its own callback table, as a driver client declares it.
struct Sig {
    vmk_MgmtApiSignature sig{};
    // `sig.callbacks` points into this vector, so whatever makes it reallocate must be followed by
    // `fix()`.
    std::vector<vmk_MgmtCallbackInfo> cbs;

    Sig(const char *name, const std::vector<Row> &rows) {
        sig.version = VT_INTERFACE_VERSION;
        std::snprintf(sig.name.string, sizeof sig.name.string, "%s", name);
        std::snprintf(sig.vendor.string, sizeof sig.vendor.string, "%s", VT_INTERFACE_VENDOR);
        for (const Row &r : rows) {
            vmk_MgmtCallbackInfo cb{};
            cb.location = VMK_MGMT_CALLBACK_KERNEL;
            // The callback runs on the kernel side, so the client has no function to give.
            cb.callback = nullptr;
            cb.synchronous = 1;
            cb.numParms = 1;
            cb.parmSizes[0] = r.size;
            // Only the adapter count of the first signature is a pure output. The name is compared
            // as well, so a row with the same id in the other signature would stay in-out.
            cb.parmTypes[0] = r.id == VT_GET_HBA_CNT && std::string(name) == VT_INTERFACE_NAME
                                  ? VMK_MGMT_PARMTYPE_OUT
                                  : VMK_MGMT_PARMTYPE_INOUT;
            cb.callbackId = r.id;
            cbs.push_back(cb);
        }
        // Done after the loop, because `push_back` may move the table while it grows.
        fix();
    }
    // A default copy would leave `sig.callbacks` pointing into the other object's table. Declaring
    // this also means there is no implicit move, so `std::move` of a `Sig` comes here too.
    Sig(const Sig &o) : sig(o.sig), cbs(o.cbs) { fix(); }
    void fix() {
        sig.numCallbacks = int(cbs.size());
        sig.callbacks = cbs.data();
    }
    // The pointer leads into the live table, so a test can alter a row before registering without
    // calling `fix()`. It is null for an unknown id and goes stale when `cbs` reallocates.
    vmk_MgmtCallbackInfo *find(uint64_t id) {
        for (auto &c : cbs)
            if (c.callbackId == id) return &c;
        return nullptr;
    }
};

inline Sig fc_sig() { return Sig(VT_INTERFACE_NAME, fc_rows()); }
inline Sig cna_sig() { return Sig(VT_CNA_INTERFACE_NAME, cna_rows()); }

// A registered session, destroyed at scope end.
class Session {
public:
    // Keeps its own copy of the signature, so the table lives as long as the session. A failed
    // registration doesn't throw; callers check `rc()`, where 0 is success.
    explicit Session(Sig s, uint64_t cookie = VT_FCAPI_COOKIE) : sig_(std::move(s)) {
        sig_.fix();
        rc_ = vmk_MgmtUserInit(&sig_.sig, cookie, &h_);
    }
    ~Session() {
        // Only a registration that succeeded has a handle to give back.
        if (rc_ == 0) vmk_MgmtUserDestroy(h_);
    }
    // A copy would destroy the same handle a second time.
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;
    int rc() const { return rc_; }
    vmk_MgmtUserHandle handle() const { return h_; }
    // Only the record's address is passed on, so `R` must be the record type that belongs to `id`.
    template <class R> vmk_ReturnStatus call(uint64_t id, R &rec) {
        return vmk_MgmtUserCallbackInvoke(h_, VMK_MGMT_NO_INSTANCE_ID, id, &rec);
    }
    // Takes the pointer as it is, for records on the heap or in a buffer of the test's own.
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
        // `mkdtemp` writes the final name into this array, so it can't be a string literal.
        char tmpl[] = "/tmp/vtfcsimd-test-XXXXXX";
        dir_ = ::mkdtemp(tmpl);
        socket_ = dir_ + "/sim.sock";
        pid_ = ::fork();
        if (pid_ == 0) {
            // With `exec` the daemon takes over the shell's process, so `pid_` is the daemon's own
            // and SIGTERM reaches it. The shell splits `args` into words.
            std::string cmd = std::string("exec ") + VTFCSIMD_PATH + " --socket " + socket_ + " " + args;
            ::execl("/bin/sh", "sh", "-c", cmd.c_str(), (char *)nullptr);
            ::_exit(127);
        }
        // The wait also ends when the daemon dies early. `exited()` then sets `pid_` to -1, so
        // `pid_` must be tested after the wait; a failed fork ends as not ready the same way.
        ready_ = wait_for([&] { return exists(socket_) || exited(); }) && pid_ > 0;
    }
    ~Daemon() {
        // The daemon has to be gone before its directory is removed.
        stop();
        std::system(("rm -rf " + dir_).c_str());
    }
    // SIGTERM and wait; the exit status, or -1 when it did not exit normally.
    int stop() {
        // Already stopped or reaped: the remembered status is returned and no signal goes to a pid
        // that may since belong to another process.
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
        // With WNOHANG `waitpid` returns 0 while the daemon still runs. Once it returns the pid,
        // the status is kept here, since it can be collected only once.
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
    // Tries every 10 ms, 500 times by default, then once more after the last sleep. The time `f`
    // itself takes isn't counted, and below 10 ms only the final try is left.
    template <class F> static bool wait_for(F f, int ms = 5000) {
        for (int i = 0; i < ms / 10; ++i) {
            if (f()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return f();
    }

private:
    std::string dir_, socket_;
    // -1 means there is no child to signal or wait for.
    pid_t pid_ = -1;
    int status_ = -1;
    bool ready_ = false;
};
#endif

} // namespace simtest
