// The vendor API suites of remote ports (SCSI passthrough, discovered ports
// and targets, port database, iDMA): a host loaded either in process or
// behind the simulator daemon, reached through the same control verbs in
// both (faults, the request log), every port opened (handle = instance + 1).
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "caller_fill.h"
#include "host_fronts.h"
#include "hxapi.h"
#include "log_capture.h"
#include "sim_daemon.h"
#include "vmk_mgmt_backend.h"
#include "vt_channel.h"
#include "vt_lifecycle.h"
#include "vt_log.h"
#include "vtfcsim/host.h"

namespace remotetest {

using nlohmann::json;
using bytes = std::vector<uint8_t>;

enum class Via { in_process, daemon };

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Via;
// without it a failure message would show the parameter as a bare value.
inline void PrintTo(Via v, std::ostream *os) {
    *os << (v == Via::in_process ? "in process" : "through the daemon");
}

// Separate from PrintTo because GoogleTest allows only letters, digits and underscores in a
// parameter name, and the printed texts contain spaces.
inline std::string via_name(const ::testing::TestParamInfo<Via> &i) {
    return i.param == Via::in_process ? "InProcess" : "Daemon";
}

constexpr uint8_t kPattern = 0xA5;

inline bool all_pattern(const uint8_t *p, size_t n) { return vtfctest::all_bytes(p, n, kPattern); }

// The SAN host description (sim/hosts/san.json).
inline json san() {
    // If the file cannot be opened, the parse throws and the test fails there instead of running
    // on an empty host.
    std::ifstream in(SAN_JSON);
    return json::parse(in);
}

class RemoteHost : public ::testing::TestWithParam<Via> {
protected:
    void SetUp() override {
        unsetenv("VT_FCAPI_DEBUG");
        vt_debug = 0;
    }
    // The library is unloaded while its host or daemon is still there to answer, and the channel
    // is closed before either goes away. The unload is conditional because a test may have ended
    // before the load or have unloaded the library itself.
    void TearDown() override {
        vt_debug = 0;
        if (load_library_done) vtfcapi_unload_lib();
        vtfcapi_channel_close();
        vtfcsim::install_in_process(nullptr);
        host_.reset();
        daemon_.reset();
        unsetenv(VMK_MGMT_SOCKET_ENV);
    }

    // Builds the host of `d` (in process, or in a daemon started on it),
    // loads the library and opens every port.
    void start(const json &d) {
        // A failed ASSERT leaves start() but not the test that called it; a caller that must stop
        // wraps the call in ASSERT_NO_FATAL_FAILURE.
        if (GetParam() == Via::in_process) {
            host_ = vtfcsim::Host::from_json(d);
            vtfcsim::install_in_process(host_);
        } else {
            dir_ = std::make_unique<clitestdir>();
            const std::string file = dir_->path + "/host.json";
            // The temporary stream is destroyed at the end of this statement, so the file is
            // flushed and closed before the daemon is started on it.
            std::ofstream(file) << d.dump(2);
            daemon_ = std::make_unique<vtfctest::Daemon>("--host " + file);
            ASSERT_TRUE(daemon_->ready()) << "vtfcsimd did not start";
            setenv(VMK_MGMT_SOCKET_ENV, daemon_->socket().c_str(), 1);
            vtfcsim::install_in_process(nullptr);
        }
        const HX_UINT32 n = HXGetNumberOfAdapters();
        ASSERT_GT(n, 0u);
        for (HX_UINT32 i = 0; i < n; ++i) {
            int dev = 0;
            ASSERT_EQ(HXOpenDevice(i, &dev), 0u);
            ASSERT_EQ(dev, int(i + 1));
        }
        clear_requests();
    }

    // Usable only after start(): a null host_ is taken to mean that the daemon runs, and daemon_
    // is then dereferenced.
    json control(const json &c) {
        if (host_) return host_->control(c);
        return vtfcsim::daemon_control(c, daemon_->socket());
    }
    void fault(const json &f) {
        json r = control({{"op", "add_fault"}, {"fault", f}});
        ASSERT_TRUE(r.value("ok", false)) << r.dump();
    }
    void clear_faults() { control({{"op", "clear_faults"}}); }
    void clear_requests() { control({{"op", "clear_requests"}}); }
    // An empty name returns the whole log. Each call fetches the log anew, so a result does not
    // grow with later requests.
    std::vector<vtfcsim::Request> requests(const std::string &callback = "") {
        std::vector<vtfcsim::Request> out;
        json r = control({{"op", "requests"}});
        for (const json &e : r["requests"]) {
            vtfcsim::Request q = vtfcsim::request_from_json(e);
            if (callback.empty() || q.callback == callback) out.push_back(q);
        }
        return out;
    }
    size_t count(const std::string &callback) { return requests(callback).size(); }

    // A private directory, removed at the end.
    struct clitestdir {
        std::string path;
        clitestdir() {
            char t[] = "/tmp/vtfc-remote-XXXXXX";
            // mkdtemp fills in the template in place. On failure the path stays empty, and the
            // destructor then skips the removal.
            if (mkdtemp(t)) path = t;
        }
        ~clitestdir() {
            if (!path.empty()) std::system(("rm -rf '" + path + "'").c_str());
        }
    };

    // Members are destroyed in reverse order, so the directory outlives the daemon that was
    // started on a file in it.
    std::shared_ptr<vtfcsim::Host> host_;
    std::unique_ptr<clitestdir> dir_;
    std::unique_ptr<vtfctest::Daemon> daemon_;
};

// A host whose answers a test may rewrite (in process only): a driver that
// claims more than it was asked for.
class ClaimingHost : public ::testing::Test {
protected:
    void SetUp() override {
        unsetenv("VT_FCAPI_DEBUG");
        vt_debug = 0;
    }
    void start(const json &d) {
        host_ = vtfcsim::Host::from_json(d);
        rewrite_ = std::make_unique<vtfctest::AnswerRewrite>(host_);
        // The backend is installed as a raw pointer to an object this fixture owns, so TearDown
        // uninstalls it before resetting rewrite_, and the host it wraps goes last.
        vmkmgmt::set_backend(rewrite_.get());
        const HX_UINT32 n = HXGetNumberOfAdapters();
        ASSERT_GT(n, 0u);
        for (HX_UINT32 i = 0; i < n; ++i) {
            int dev = 0;
            ASSERT_EQ(HXOpenDevice(i, &dev), 0u);
        }
        host_->clear_requests();
    }
    void TearDown() override {
        vt_debug = 0;
        if (load_library_done) vtfcapi_unload_lib();
        vtfcapi_channel_close();
        vmkmgmt::set_backend(nullptr);
        rewrite_.reset();
        host_.reset();
    }
    size_t count(const std::string &callback) {
        size_t n = 0;
        for (const auto &r : host_->requests())
            if (r.callback == callback) ++n;
        return n;
    }
    std::shared_ptr<vtfcsim::Host> host_;
    std::unique_ptr<vtfctest::AnswerRewrite> rewrite_;
};

// The array reference makes the compiler insist on exactly eight bytes. Text with fewer than eight
// hex fields fails the test and leaves dst as it was.
inline void put_wwn(HX_UINT8 (&dst)[8], const std::string &text) {
    unsigned b[8];
    ASSERT_EQ(std::sscanf(text.c_str(), "%x:%x:%x:%x:%x:%x:%x:%x", &b[0], &b[1], &b[2], &b[3],
                          &b[4], &b[5], &b[6], &b[7]),
              8)
        << text;
    for (int i = 0; i < 8; ++i) dst[i] = HX_UINT8(b[i]);
}

inline DESTINATIONADDRESS by_port_name(const std::string &wwpn, uint16_t lun) {
    DESTINATIONADDRESS d;
    // Clears the whole record first, so the fields not set below reach the library as zero and not
    // as stack contents.
    std::memset(&d, 0, sizeof d);
    d.AddressType = HXPGT_ADDRESSTYPE_PORT;
    put_wwn(d.AddressUsing.PortWWN, wwpn);
    d.LunNumber = lun;
    return d;
}

inline TARGETINFORMATION by_target(uint16_t target, uint16_t lun, uint16_t bus = 0) {
    TARGETINFORMATION t;
    std::memset(&t, 0, sizeof t);
    t.BusNumber = bus;
    t.TargetID = target;
    t.LUN = lun;
    return t;
}

inline std::string hex(const bytes &b) {
    std::string s;
    // Two digits and the terminating zero; bytes 0x0a and 0xff give "0aff".
    char x[3];
    for (uint8_t v : b) {
        std::snprintf(x, sizeof x, "%02x", v);
        s += x;
    }
    return s;
}

} // namespace remotetest
