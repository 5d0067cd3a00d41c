// The simulated driver's remote-port statistics: the link error counters
// are the remote port's own, unlike the counters any port reports of
// itself, so a reader can tell which port answered (and how it copied the
// counters).
#include <gtest/gtest.h>

#include <cstring>

#include <nlohmann/json.hpp>

#include "signatures.h"
#include "vtfcsim/host.h"

namespace {

using vtfctest::Session;

class SimRemoteStats : public ::testing::Test {
protected:
    void SetUp() override {
        host = vtfcsim::Host::from_json(vtfcsim::Host::demo_description());
        vtfcsim::install_in_process(host);
    }
    void TearDown() override { vtfcsim::install_in_process(nullptr); }
    vt_get_stats_cb stats(Session &fc, uint64_t host_no, const uint8_t *remote) {
        vt_get_stats_cb r{};
        r.host_no = host_no;
        r.sub_code = remote ? EXT_SC_GET_FC_STATISTICS : EXT_SC_GET_STATISTICS;
        if (remote) std::memcpy(r.get_stats.WWPN, remote, 8);
        EXPECT_EQ(fc.call(VT_GET_STATS, r), VMK_OK);
        return r;
    }
    std::shared_ptr<vtfcsim::Host> host;
};

TEST_F(SimRemoteStats, LinkErrorsOfARemotePortAreItsOwn) {
    Session fc(vtfctest::fc_sig(), VT_FCAPI_COOKIE);
    // Port 6 (the BIRCH2's second port, 21:00:00:1b:7a:17:00:02) asked
    // through port 5, and port 6 asked of itself.
    const uint8_t p6[8] = {0x21, 0, 0, 0x1b, 0x7a, 0x17, 0x00, 0x02};
    const vt_get_stats_cb remote = stats(fc, 5, p6);
    const vt_get_stats_cb local = stats(fc, 6, nullptr);
    ASSERT_EQ(remote.status, 0u);
    ASSERT_EQ(local.status, 0u);
    const EXT_HBA_PORT_STAT &r = remote.get_stats.port_stats, &l = local.get_stats.port_stats;
    const struct {
        const char *name;
        uint32_t remote, local, expected;
    } rows[] = {
        {"link failures", r.TotalLinkFailures, l.TotalLinkFailures, 0x0102},
        {"loss of sync", r.TotalLossOfSync, l.TotalLossOfSync, 0x0202},
        {"loss of signal", r.TotalLossOfSignals, l.TotalLossOfSignals, 0x0302},
        {"primitive sequence", r.PrimitiveSeqProtocolErrorCount, l.PrimitiveSeqProtocolErrorCount,
         0x0402},
        {"invalid words", r.InvalidTransmissionWordCount, l.InvalidTransmissionWordCount,
         0x050002},
        {"invalid CRC", r.InvalidCRCCount, l.InvalidCRCCount, 0x0602},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.remote, row.expected);
        EXPECT_NE(row.remote, row.local);
    }
    // The remote port's traffic counters still come with the answer.
    EXPECT_GT(r.TotalIoCount, 0u);
    // Another remote port: other values.
    const uint8_t p7[8] = {0x21, 0, 0, 0x1b, 0x7a, 0x17, 0x00, 0x03};
    const vt_get_stats_cb other = stats(fc, 5, p7);
    ASSERT_EQ(other.status, 0u);
    EXPECT_EQ(other.get_stats.port_stats.TotalLinkFailures, 0x0103u);
}

} // namespace
