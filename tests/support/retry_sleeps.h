// Busy retries under test: a record of the retry sleeps the product takes
// on the test's own thread, and the fixture of the suites that wait in
// them (the configuration memories and the vendor API): the library loaded
// on a simulated host with every device open, on the sleep seam's virtual
// clock.  Suites that include this link the vtfc_sleep_seam target.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "hx_devices.h"
#include "flash_content.h"
#include "hxapi.h"
#include "loaded_host.h"
#include "sleep_seam.h"

namespace vtfctest {

// ------------------------------------------------------------ retry sleeps

// Sleeps the product takes on the test's thread, each with the number of
// requests of one callback the driver had seen by then.
namespace sleeps {
struct Taken {
    unsigned seconds;
    size_t attempts_before;
};
inline std::thread::id g_thread;
inline vtfcsim::Host *g_host = nullptr;
inline std::string g_callback;
inline std::vector<Taken> g_taken;

inline void hook(unsigned seconds) {
    if (std::this_thread::get_id() != g_thread || g_host == nullptr) return;
    size_t n = 0;
    for (auto &r : g_host->requests())
        if (r.callback == g_callback) ++n;
    g_taken.push_back({seconds, n});
}

// Starts recording; `callback` is the request counted at each sleep.
inline void watch(vtfcsim::Host &h, const std::string &callback) {
    sleep_seam::reset();
    g_thread = std::this_thread::get_id();
    g_host = &h;
    g_callback = callback;
    g_taken.clear();
    sleep_seam::set_hook(hook);
}

inline void stop() {
    sleep_seam::set_hook(nullptr);
    g_host = nullptr;
}

// Expects exactly `attempts` requests with one 20-second sleep between each
// two of them and none after the last.
inline void expect_spaced_attempts(size_t requests_seen, size_t attempts) {
    EXPECT_EQ(requests_seen, attempts);
    ASSERT_EQ(g_taken.size(), attempts - 1);
    for (size_t i = 0; i < g_taken.size(); ++i) {
        EXPECT_EQ(g_taken[i].seconds, 20u) << "sleep " << i;
        EXPECT_EQ(g_taken[i].attempts_before, i + 1) << "sleep " << i;
    }
}
} // namespace sleeps

// ------------------------------------------------------------ fixture

// LoadedHost with every device open (start) and the sleep seam reset
// around each test.
class ConfigHost : public LoadedHost {
protected:
    void SetUp() override {
        unsetenv("VT_FCAPI_DEBUG");
        vt_debug = 0;
        sleep_seam::reset();
    }
    void TearDown() override {
        sleeps::stop();
        sleep_seam::reset();
        LoadedHost::TearDown();
    }

    // Loads `d` (after `prepare`; the load builds every physical port's
    // region table from its flash) and opens every instance (handle =
    // instance + 1).  Every card that keeps an FLT first gets a small valid
    // one, so that discovery keeps its ports whatever its flash held;
    // `prepare` may write its own over it.
    template <typename Prepare> void start(const json &d, Prepare prepare) {
        ASSERT_EQ(load(d,
                       [&](vtfcsim::Host &h) {
                           give_every_card_an_flt(h, d);
                           prepare(h);
                       }),
                  0u);
        ASSERT_NO_FATAL_FAILURE(vtfctest::open_every_device());
        host->clear_requests();
    }
    void start(const json &d) {
        start(d, [](vtfcsim::Host &) {});
    }
};

} // namespace vtfctest
