// The SNIA event buffer between processes: a helper process using the
// vendor API enables events for a port of the daemon's host; its event
// thread (its one-second sleeps shortened) copies what the driver queued
// into every library instance's ring, this process's too, where this
// process's SNIA library finds them.  Runs isolated (the file in /tmp, the
// semaphore key).

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "events_test_util.h"
#include "host_descriptions.h"
#include "sim_daemon.h"
#include "vmk_mgmt_backend.h"
#include "vt_lifecycle.h"
#include "vthba.h"
#include "vtfcsim/host.h"

using nlohmann::json;

namespace {

// The demo host without the events its ports report at first.
std::string quiet_host_file(const std::string &dir) {
    const json d = vtfctest::without_events(vtfcsim::Host::demo_description());
    std::string path = dir + "/host.json";
    evtest::write_file(path, d.dump());
    return path;
}

TEST(HbaEventsBetweenProcesses, EventsAnotherProcessEnabled) {
    std::system("rm -f /tmp/vtnative_shared.dat");
    char tmpl[] = "/tmp/hba-events-XXXXXX";
    const std::string dir = mkdtemp(tmpl);
    auto daemon = std::make_unique<vtfctest::Daemon>("--host " + quiet_host_file(dir));
    ASSERT_TRUE(daemon->ready());
    ::setenv(VMK_MGMT_SOCKET_ENV, daemon->socket().c_str(), 1);
    vtfcsim::install_in_process(nullptr);

    // This process: the SNIA library, adapter 0 (host 5).
    ASSERT_EQ(vthba_LoadLibrary(), HBA_STATUS_OK);
    char name[64];
    ASSERT_EQ(vthba_GetAdapterName(0, name), HBA_STATUS_OK);
    const HBA_HANDLE h = vthba_OpenAdapter(name);
    ASSERT_EQ(h, HBA_HANDLE(1));

    // Another process enables events for instance 0 (host 5).
    auto other = std::make_unique<evtest::Helper>(
        std::vector<std::string>{EVENTS_HELPER_PATH},
        std::vector<std::string>{"VTFC_SIM_SOCKET=" + daemon->socket(),
                                 std::string("LD_PRELOAD=") + SCALED_SLEEP_PATH,
                                 "VTFC_SLEEP_US=1000"});
    ASSERT_EQ(other->ask("open").rfind("ok", 0), 0u);
    ASSERT_EQ(other->ask("enable"), "ok 0");

    // The driver queues a link down and an RSCN for 0x0A0B0C.
    const json r = vtfcsim::daemon_control(
        {{"op", "add_events"},
         {"host_no", 5},
         {"events", {{{"code", "link_down"}}, {{"code", "rscn"}, {"rscn_info", 0x0A0B0C}}}}},
        daemon->socket());
    ASSERT_EQ(r["ok"], true) << r.dump();
    ASSERT_EQ(r["queued"], 2) << r.dump();

    // The other process's event thread delivers them; this process drains
    // its own ring.
    std::vector<HBA_EVENTINFO> got;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (got.size() < 2 && std::chrono::steady_clock::now() < until) {
        HBA_EVENTINFO b[8];
        HBA_UINT32 n = 8;
        ASSERT_EQ(vthba_GetEventBuffer(h, b, &n), HBA_STATUS_OK);
        got.insert(got.end(), b, b + n);
        if (got.size() < 2) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].EventCode, uint32_t(HBA_EVENT_LINK_DOWN));
    EXPECT_EQ(got[1].EventCode, uint32_t(HBA_EVENT_RSCN));
    const uint8_t id[4] = {0, 0x0A, 0x0B, 0x0C};
    EXPECT_EQ(std::memcmp(&got[1].Event.RSCN_EventInfo.PortFcId, id, 4), 0);

    // The other process's own ring got them as well.
    const std::string drained = other->ask("drain");
    EXPECT_EQ(drained.rfind("ok 2", 0), 0u) << drained;

    EXPECT_EQ(other->ask("close"), "ok 0");
    other.reset();
    vthba_CloseAdapter(h);
    EXPECT_EQ(vthba_FreeLibrary(), HBA_STATUS_OK);
    ::unsetenv(VMK_MGMT_SOCKET_ENV);
    daemon.reset();
    std::system(("rm -rf " + dir).c_str());
}

} // namespace
