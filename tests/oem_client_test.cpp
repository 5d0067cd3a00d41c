// The OEM client (oem_client.c: what an OEM agent does, through dlopen and
// the registered table only) against vtfcsimd serving the demo host: every
// step it prints is the expected one.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "sim_daemon.h"

namespace {

// What one run of the client left behind. A status of -1 means no exit code was obtained, so a
// failed popen cannot pass for success. The whole output is kept in one string for has(), which
// finds a text anywhere in it, and once more split into lines.
struct ClientRun {
    int status = -1;
    std::string out;
    std::vector<std::string> lines;
    bool has(const std::string &s) const { return out.find(s) != std::string::npos; }
};

// The socket path is set in front of the command, so only the child sees it and this process keeps
// its own environment.
ClientRun run_client(const std::string &socket) {
    ClientRun r;
    const std::string cmd = "VTFC_SIM_SOCKET='" + socket + "' VT_FCAPI_DEBUG= '" +
                            KVXFC_CLIENT_PATH + "' '" + VTHXP_PATH + "'";
    // The pipe carries standard output only; what the client writes to standard error goes
    // wherever the test's own does.
    FILE *p = popen(cmd.c_str(), "r");
    if (p == nullptr) return r;
    char buf[512];
    while (std::fgets(buf, sizeof buf, p)) r.out += buf;
    // The loop above reads to end of file first, so a client with much to print never blocks on a
    // full pipe. pclose then waits for it and returns a wait status, which holds an exit code only
    // if WIFEXITED says so.
    const int st = pclose(p);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    std::stringstream ss(r.out);
    for (std::string l; std::getline(ss, l);) r.lines.push_back(l);
    return r;
}

TEST(OemClient, DrivesEverySlotAgainstTheDemoHost) {
    vtfctest::Daemon d;
    ASSERT_TRUE(d.ready());
    const ClientRun r = run_client(d.socket());
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_FALSE(r.has("FAIL:")) << r.out;
    // Each text is a substring looked up in the whole output, so order is not checked. Several
    // stop just before a part that is left open, such as "device 0x" or "npiv performance: in ".
    const char *const expected[] = {
        "version: KESTO LIB VERSION v2.03-beta",
        "register: status 0, 25 slots",
        "interface version: 2",
        "load: status 0",
        "ports: physical vantrel-VT2562-0, virtual vantrel-VT2562-",
        "adapter attributes: model VT2562 serial VTB2A10001 driver vtnativefc ports 1, both calls identical",
        "pci identity: vendor 0x7a17 device 0x",
        "bus 0x04 devfunc 0x00 domain 0x00",
        "virtual port pci identity: bus 0x04 devfunc 0x00 (its physical function's)",
        "port attributes: wwpn 21:00:00:1b:7a:17:00:01 vmhba2 speed 0x10 discovered 2",
        "virtual port attributes: wwpn 21:00:00:1b:7a:17:80:01",
        "discovered port: 0 wwpn 50:01:b7:a1:70:c8:00:50",
        "qos set persistent: status 0",
        "qos read from flash: status 0, the record set",
        "qos read from driver: status 0, the record set",
        "qos switch: on 0, off 0",
        "qos on a virtual port: status 4 (refused)",
        "npiv capability: status 0, 1 capability, 0x1",
        "npiv registration: status 0, type 1 vendor 0x7a17 device 0x",
        "npiv set: bandwidth 40: status 0",
        "npiv get: type 2 value 40",
        "npiv tune: value 75",
        "npiv performance: in ",
        "npiv list: 1 virtual port(s), first 21:00:00:1b:7a:17:80:01",
        "npiv switch: on 0, off 0",
        "inquiry: VTSIM    SIMDISK          0100",
        "read capacity: last block 2097151, block size 512",
        "unsupported opcode: status 0x02 flags 0x02 sense 18 bytes, key 0x5 asc 0x20",
        "close: handle 1 now stale (3)",
        "free: status 0",
        "result: ok",
    };
    for (const char *e : expected) EXPECT_TRUE(r.has(e)) << "missing: " << e << "\n" << r.out;
}

// Without a daemon the library cannot be loaded; the client says so.
TEST(OemClient, WithoutADaemonTheLoadFails) {
    // Nothing listens at this path. Registration still reports its 25 slots, so the failure shows
    // up at the load and not before.
    const ClientRun r = run_client("/nonexistent/vtfcsim.sock");
    EXPECT_NE(r.status, 0) << r.out;
    EXPECT_TRUE(r.has("register: status 0, 25 slots")) << r.out;
    EXPECT_TRUE(r.has("FAIL: load: status")) << r.out;
}

} // namespace
