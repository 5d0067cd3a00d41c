// The simulated driver's priority QoS configuration of a port: empty until
// set (a get answers zeros, and copies nothing from the empty store), what
// was set comes back cut to the length asked, an empty set empties it.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "signatures.h"
#include "vtfcsim/host.h"

namespace {

using vtfctest::Session;

class SimPriorityConfig : public ::testing::Test {
protected:
    void SetUp() override {
        host_ = vtfcsim::Host::demo();
        vtfcsim::install_in_process(host_);
    }
    void TearDown() override { vtfcsim::install_in_process(nullptr); }

    std::shared_ptr<vtfcsim::Host> host_;
};

TEST_F(SimPriorityConfig, EmptyUntilSetCutToTheLengthAskedAndEmptiedByAnEmptySet) {
    Session fc(vtfctest::fc_sig());
    ASSERT_EQ(fc.rc(), 0);
    const uint64_t port = 5; // the demo's first port
    struct Step {
        const char *what;
        uint32_t sub_code;
        uint64_t len;
        std::string set;      // bytes sent with a set
        uint32_t status;
        std::string expected; // a get's answer: these bytes, then zeros
    };
    const Step steps[] = {
        {"nothing set yet", INT_SC_FCP_PRIO_GET_CONFIG, 16, "", EXT_STATUS_OK, ""},
        {"set eight bytes", INT_SC_FCP_PRIO_SET_CONFIG, 8, "12345678", EXT_STATUS_OK, ""},
        {"all of it", INT_SC_FCP_PRIO_GET_CONFIG, 16, "", EXT_STATUS_OK, "12345678"},
        {"cut to the length asked", INT_SC_FCP_PRIO_GET_CONFIG, 4, "", EXT_STATUS_OK, "1234"},
        {"longer than the store", INT_SC_FCP_PRIO_GET_CONFIG, FCP_PRIO_CFG_SIZE + 1, "",
         EXT_STATUS_INVALID_PARAM, ""},
        {"set nothing", INT_SC_FCP_PRIO_SET_CONFIG, 0, "", EXT_STATUS_OK, ""},
        {"empty again", INT_SC_FCP_PRIO_GET_CONFIG, 16, "", EXT_STATUS_OK, ""},
        {"an empty get of an empty store", INT_SC_FCP_PRIO_GET_CONFIG, 0, "", EXT_STATUS_OK, ""},
    };
    auto rec = std::make_unique<vt_fcp_prio_cb>();
    for (const Step &s : steps) {
        std::memset(rec.get(), 0xAA, sizeof *rec);
        rec->host_no = port;
        rec->sub_code = s.sub_code;
        rec->fcp_prio.len = s.len;
        std::memcpy(rec->fcp_prio.data, s.set.data(), s.set.size());
        ASSERT_EQ(fc.call(VT_FCP_PRIO_CFG_CMD, *rec), VMK_OK) << s.what;
        EXPECT_EQ(rec->status, s.status) << s.what;
        if (s.sub_code != INT_SC_FCP_PRIO_GET_CONFIG || s.status != EXT_STATUS_OK) continue;
        std::vector<uint8_t> want(FCP_PRIO_CFG_SIZE, 0);
        std::memcpy(want.data(), s.expected.data(), s.expected.size());
        EXPECT_EQ(std::vector<uint8_t>(rec->fcp_prio.data, rec->fcp_prio.data + FCP_PRIO_CFG_SIZE),
                  want)
            << s.what;
    }
}

} // namespace
