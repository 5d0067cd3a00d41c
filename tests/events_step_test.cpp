// The event thread's one-second step with the real clock (no sleep seam in
// this program): a step lasts a second, a stop request ends it at once, and
// so an unload does not wait for the thread's current second to run out.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include <nlohmann/json.hpp>

#include "vt_events.h"
#include "vt_lifecycle.h"
#include "vt_shdb.h"
#include "vtfcsim/host.h"

namespace {

using clock_type = std::chrono::steady_clock;

long long ms_since(clock_type::time_point t0) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(clock_type::now() - t0).count();
}

struct StopCleared {
    StopCleared() { vt_ev_set_stop(false); }
    ~StopCleared() { vt_ev_set_stop(false); }
};

TEST(EventStep, LastsOneSecondWithoutAStop) {
    StopCleared clear;
    const auto t0 = clock_type::now();
    vt_ev_pause_second();
    const long long ms = ms_since(t0);
    EXPECT_GE(ms, 990);
    EXPECT_LT(ms, 1900);
}

TEST(EventStep, AStopEndsARunningStepAtOnce) {
    StopCleared clear;
    std::atomic<long long> took{-1};
    std::atomic<bool> started{false};
    std::thread stepper([&] {
        started = true;
        const auto t0 = clock_type::now();
        vt_ev_pause_second();
        took = ms_since(t0);
    });
    while (!started) std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    vt_ev_set_stop(true);
    stepper.join();
    ASSERT_GE(took.load(), 0);
    EXPECT_LT(took.load(), 700) << "the step ran on after the stop";
}

TEST(EventStep, ReturnsAtOnceWhenTheStopIsAlreadySet) {
    StopCleared clear;
    vt_ev_set_stop(true);
    const auto t0 = clock_type::now();
    vt_ev_pause_second();
    EXPECT_LT(ms_since(t0), 300);
}

// Load and unload on a simulated host: the unload joins the running thread
// without waiting out its second (it used to take about a second).
TEST(EventStep, UnloadDoesNotWaitForTheThreadsSecond) {
    std::system("rm -f /tmp/vtnative_shared.dat");
    auto host = vtfcsim::Host::from_json(vtfcsim::Host::demo_description());
    vtfcsim::install_in_process(host);
    for (int round = 0; round < 3; ++round) {
        ASSERT_EQ(vtfcapi_load_lib(), 0u);
        ASSERT_TRUE(vtfcapi_ev_thread_started);
        // Let the thread get into its step.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const auto t0 = clock_type::now();
        EXPECT_EQ(vtfcapi_unload_lib(), 0u);
        EXPECT_LT(ms_since(t0), 500) << "round " << round;
        EXPECT_FALSE(vtfcapi_ev_thread_started);
    }
    vtfcsim::install_in_process(nullptr);
}

} // namespace
