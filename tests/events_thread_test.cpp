// The event thread of a loaded library against the in-process simulated
// host, its one-second sleeps through the sleep seam: when passes run, how
// soon it stops, and callers enabling, disabling and draining while it
// polls (run under ThreadSanitizer too).

#include <gtest/gtest.h>

#include <sys/syscall.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "events_test_util.h"
#include "host_descriptions.h"
#include "sleep_seam.h"
#include "vt_events.h"
#include "vt_lifecycle.h"
#include "vt_ports.h"
#include "vt_shdb.h"
#include "vt_wrappers_port.h"
#include "vtfcsim/host.h"

using namespace evtest;
using nlohmann::json;

// A host without System V semaphores, for the database key only.
static bool g_no_sysv_db = false;
extern "C" int semget(key_t key, int nsems, int flags) {
    if (g_no_sysv_db && key == VT_DB_SEMKEY) {
        errno = ENOSYS;
        return -1;
    }
    return int(syscall(SYS_semget, key, nsems, flags));
}

namespace {

std::shared_ptr<vtfcsim::Host> g_host;

size_t aen_gets() {
    size_t n = 0;
    for (const auto &r : g_host->requests()) n += r.callback == "VT_AEN_GET";
    return n;
}

class EventThread : public ::testing::Test {
protected:
    void SetUp() override {
        std::system("rm -f /tmp/vtnative_shared.dat");
        sleep_seam::reset();
        // The demo host without the events its ports report at first.
        const json d = vtfctest::without_events(vtfcsim::Host::demo_description());
        g_host = vtfcsim::Host::from_json(d);
        vtfcsim::install_in_process(g_host);
    }
    void TearDown() override {
        if (load_library_done) vtfcapi_unload_lib();
        sleep_seam::reset();
        vtfcsim::install_in_process(nullptr);
        g_host.reset();
    }
    vt_priv_db *port0() { return vtfcapi_get_pdb_from_user_instance(0); }
};

// The thread waits at its first sleep until the test lets it go, and at
// sleep `g_hold_at` until released again; it records how many fetches the
// driver has seen at each sleep.
std::atomic<bool> g_go{false};
std::atomic<bool> g_release{false};
std::atomic<unsigned> g_sleeps{0};
std::atomic<bool> g_held{false};
unsigned g_hold_at = 0;
std::vector<size_t> g_fetches_at_sleep; // index k: fetches seen when sleep k+1 began

void schedule_hook(unsigned) {
    while (!g_go.load()) std::this_thread::yield();
    g_fetches_at_sleep.push_back(aen_gets());
    unsigned n = ++g_sleeps;
    if (n == g_hold_at) {
        g_held = true;
        while (!g_release.load()) std::this_thread::yield();
    }
}

TEST_F(EventThread, FirstPassAfterFourteenSleepsThenEveryFifteenSixteenAtTheWrap) {
    g_go = false;
    g_release = false;
    g_held = false;
    g_sleeps = 0;
    g_fetches_at_sleep.clear();
    g_hold_at = 300;
    sleep_seam::set_event_thread_hook(schedule_hook);
    ASSERT_EQ(vtfcapi_load_lib(), 0u);
    ASSERT_TRUE(vtfcapi_ev_thread_started);
    ASSERT_EQ(vtfcapi_async_event_reg(port0(), 1, nullptr), EXT_STATUS_OK);
    g_host->clear_requests();
    g_go = true;
    ASSERT_TRUE(wait_for([] { return g_held.load(); }, 20000));

    // Stop while it sleeps: it ends when that sleep returns, without another.
    std::thread leaver([] { vtfcapi_unload_lib(); });
    ASSERT_TRUE(wait_for([] { return vt_ev_stop_requested(); }));
    g_release = true;
    leaver.join();
    EXPECT_FALSE(vtfcapi_ev_thread_started);
    EXPECT_EQ(sleep_seam::event_thread_calls(), 300u);

    // Passes, as the number of sleeps before each.
    std::vector<unsigned> passes;
    for (size_t k = 1; k < g_fetches_at_sleep.size(); ++k)
        if (g_fetches_at_sleep[k] > g_fetches_at_sleep[k - 1]) passes.push_back(unsigned(k));
    std::vector<unsigned> expect;
    for (unsigned s = 14; s <= 254; s += 15) expect.push_back(s);
    expect.push_back(270); // the 8-bit count wrapped: 16 sleeps
    expect.push_back(285);
    EXPECT_EQ(passes, expect);
    // One fetch per pass, for the one enabled port.
    EXPECT_EQ(g_fetches_at_sleep.back(), expect.size());
}

TEST_F(EventThread, EndsAtOnceWithoutPorts) {
    g_host = vtfcsim::Host::from_json(json{{"adapters", json::array()}});
    vtfcsim::install_in_process(g_host);
    ASSERT_EQ(vtfcapi_load_lib(), 0u);
    ASSERT_TRUE(vtfcapi_ev_thread_started);
    EXPECT_TRUE(VT_SHDB_SETUP_DONE);
    EXPECT_EQ(vtfcapi_unload_lib(), 0u);
    EXPECT_EQ(sleep_seam::event_thread_calls(), 0u);
}

TEST_F(EventThread, UnloadLeavesTheDatabaseAndReleasesTheSlot) {
    ASSERT_EQ(vtfcapi_load_lib(), 0u);
    {
        FileView v;
        ASSERT_TRUE(v);
        EXPECT_EQ(v->libinst_flags[api_library_instance], LIBINST_INSTANCE_EXIST | LIBINST_ASSIGNED);
    }
    const uint8_t slot = api_library_instance;
    EXPECT_EQ(vtfcapi_unload_lib(), 0u);
    EXPECT_FALSE(VT_SHDB_SETUP_DONE);
    FileView v;
    ASSERT_TRUE(v);
    EXPECT_EQ(v->libinst_flags[slot], 0u);
    EXPECT_EQ(db_sem_value(), 1);
}

TEST_F(EventThread, JoinFailingOnTheFileDoesNotFailTheLoad) {
    std::system("mkdir -p /tmp/vtnative_shared.dat");
    LogCapture log(VT_DEBUG_LEVEL_3);
    ASSERT_EQ(vtfcapi_load_lib(), 0u);
    EXPECT_EQ(load_library_done, 1);
    EXPECT_EQ(api_use_database, 1); // only a host without semaphores clears it
    EXPECT_FALSE(VT_SHDB_SETUP_DONE);
    EXPECT_FALSE(vtfcapi_ev_thread_started);
    EXPECT_TRUE(log.has("vtfcapi_load_lib: ERROR opening database.\n")) << log.text();
    EXPECT_EQ(vtfcapi_unload_lib(), 0u);
    std::system("rmdir /tmp/vtnative_shared.dat");
}

TEST_F(EventThread, HostWithoutSemaphoresLoadsWithoutTheDatabase) {
    g_no_sysv_db = true;
    const int saved_id = api_dbupdate_sem_id;
    api_dbupdate_sem_id = -1;
    LogCapture log(VT_DEBUG_LEVEL_3);
    ASSERT_EQ(vtfcapi_load_lib(), 0u);
    g_no_sysv_db = false;
    EXPECT_EQ(load_library_done, 1);
    EXPECT_EQ(api_use_database, 0);
    EXPECT_FALSE(VT_SHDB_SETUP_DONE);
    EXPECT_TRUE(log.has(": WARNING - semget function not supported.\n  Each adapter instance should "
                        "be opened at most one time. errno=" + std::to_string(ENOSYS) + "\n"))
        << log.text();
    EXPECT_TRUE(log.has("vtfcapi_load_lib: function not supported.\n")) << log.text();
    EXPECT_EQ(vtfcapi_unload_lib(), 0u);
    api_use_database = 1;
    api_dbupdate_sem_id = saved_id;
}

// Callers on three threads enable and disable events, drain the ring and
// inject events while the thread polls: every injected event comes out
// exactly once, nothing else comes out.
TEST_F(EventThread, CallersEnableDisableAndDrainWhileItPolls) {
    sleep_seam::set_real_pause_us(20);
    ASSERT_EQ(vtfcapi_load_lib(), 0u);
    vt_priv_db *p = port0();
    ASSERT_EQ(vtfcapi_async_event_reg(p, 1, nullptr), EXT_STATUS_OK);
    const uint8_t inst = api_library_instance;

    std::atomic<bool> done{false};
    std::mutex seen_mutex;
    std::vector<uint32_t> seen;
    std::atomic<bool> bad{false};
    auto drain_once = [&] {
        EXT_ASYNC_EVENT buf[EXT_DEF_MAX_AEN_PER_PORT];
        uint32_t n = 0;
        {
            vt_shdb_guard lock;
            vtfcapi_empty_sh_portevq(inst, p, buf, &n);
        }
        std::lock_guard<std::mutex> g(seen_mutex);
        for (uint32_t i = 0; i < n; ++i) {
            if (buf[i].AsyncEventCode != EXT_DEF_RSCN || buf[i].Payload.RSCN.host_no != 5) bad = true;
            seen.push_back(uint32_t(buf[i].Payload.RSCN.RSCNInfo[1]) << 8 | buf[i].Payload.RSCN.RSCNInfo[2]);
        }
        return n;
    };
    std::thread toggler([&] {
        for (int i = 0; i < 200 && !done; ++i) {
            vt_set_events_enabled(p, false);
            std::this_thread::sleep_for(std::chrono::microseconds(50));
            vtfcapi_async_event_reg(p, 1, nullptr);
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
    });
    std::thread drainer([&] {
        while (!done) drain_once();
    });
    const unsigned kEvents = 500;
    unsigned queued = 0;
    for (unsigned i = 1; i <= kEvents; ++i) {
        json r = g_host->control({{"op", "add_event"},
                                  {"host_no", 5},
                                  {"event", {{"code", "rscn"}, {"rscn_info", i}}}});
        queued += r.value("queued", false);
        if (i % 50 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    toggler.join();
    vtfcapi_async_event_reg(p, 1, nullptr);
    EXPECT_TRUE(wait_for([&] {
        std::lock_guard<std::mutex> g(seen_mutex);
        return seen.size() >= queued;
    }, 20000));
    done = true;
    drainer.join();
    while (drain_once() != 0) {
    }
    EXPECT_EQ(queued, kEvents);
    EXPECT_FALSE(bad);
    std::set<uint32_t> unique(seen.begin(), seen.end());
    EXPECT_EQ(unique.size(), seen.size()) << "an event came out twice";
    EXPECT_EQ(seen.size(), size_t(queued));
    EXPECT_EQ(*unique.begin(), 1u);
    EXPECT_EQ(*unique.rbegin(), kEvents);
}

} // namespace
