// A LoadedHost for suites that load a description and work on every port
// through the vendor API: a quiet log and the sleep seam reset before each
// test; start() loads the host (after `prepare`, which may write its
// stores) and opens every instance (handle = instance + 1) with an empty
// request log.  Suites using it link vtfc_sleep_seam.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>

#include <nlohmann/json.hpp>

#include "hx_devices.h"
#include "loaded_host.h"
#include "sleep_seam.h"
#include "vt_log.h"

namespace vtfctest {

class OpenDevicesHost : public LoadedHost {
protected:
    void SetUp() override {
        unsetenv("VT_FCAPI_DEBUG");
        vt_debug = 0;
        sleep_seam::reset();
    }
    template <typename Prepare> void start(const nlohmann::json &d, Prepare prepare) {
        ASSERT_EQ(load(d, prepare), 0u);
        ASSERT_NO_FATAL_FAILURE(open_every_device());
        host->clear_requests();
    }
    void start(const nlohmann::json &d) {
        start(d, [](vtfcsim::Host &) {});
    }
};

} // namespace vtfctest
