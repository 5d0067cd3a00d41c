// The SNIA port and fabric calls against the demo host served by vtfcsimd
// over its socket: the records cross the process boundary as the driver's
// would (port attributes, discovered ports, statistics, RNID, RLS of a
// remote port, CT).

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "ct_requests.h"
#include "sim_daemon.h"
#include "vmk_mgmt_backend.h"
#include "vt_lifecycle.h"
#include "vthba.h"
#include "vtfcsim/host.h"

namespace {

using vtfctest::Daemon;

// Zero-initialising first means a list shorter than the array leaves trailing zero bytes. The copy
// has no bound of its own, so a list must not exceed the eight bytes of a WWN.
HBA_WWN wwn(std::initializer_list<uint8_t> b) {
    HBA_WWN w{};
    std::copy(b.begin(), b.end(), w.wwn);
    return w;
}
const HBA_WWN kPort5 = wwn({0x21, 0, 0, 0x1b, 0x7a, 0x17, 0, 1});
const HBA_WWN kPort6 = wwn({0x21, 0, 0, 0x1b, 0x7a, 0x17, 0, 2});

// One daemon and one open adapter serve the whole suite, so a test must leave both usable for the
// next.
class HbaThroughDaemon : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        std::system("rm -rf /tmp/vtnative_shared.dat");
        // The daemon has to be ready before its socket path goes into the environment, and the
        // library is loaded after that.
        daemon_ = new Daemon("--foreground");
        ASSERT_TRUE(daemon_->ready());
        ::setenv(VMK_MGMT_SOCKET_ENV, daemon_->socket().c_str(), 1);
        vtfcsim::install_in_process(nullptr);
        ASSERT_EQ(vthba_LoadLibrary(), HBA_STATUS_OK);
        char name[64];
        ASSERT_EQ(vthba_GetAdapterName(0, name), HBA_STATUS_OK);
        ASSERT_STREQ(name, "vantrel-VT2562-0");
        handle_ = vthba_OpenAdapter(name);
        ASSERT_EQ(handle_, HBA_HANDLE(1));
    }
    static void TearDownTestSuite() {
        // Undoes the setup in reverse, so the handle is closed and the library freed while the
        // daemon still runs.
        vthba_CloseAdapter(handle_);
        vthba_FreeLibrary();
        ::unsetenv(VMK_MGMT_SOCKET_ENV);
        delete daemon_;
        daemon_ = nullptr;
    }
    static Daemon *daemon_;
    static HBA_HANDLE handle_;
};
Daemon *HbaThroughDaemon::daemon_ = nullptr;
HBA_HANDLE HbaThroughDaemon::handle_ = 0;

TEST_F(HbaThroughDaemon, PortsAndStatistics) {
    HBA_PORTATTRIBUTES a;
    // The fill pattern keeps a field the call skipped from passing as a genuine zero.
    std::memset(&a, 0xA5, sizeof a);
    ASSERT_EQ(vthba_GetAdapterPortAttributes(handle_, 0, &a), HBA_STATUS_OK);
    EXPECT_EQ(std::memcmp(a.PortWWN.wwn, kPort5.wwn, 8), 0);
    EXPECT_EQ(a.PortSpeed, 0x10u) << "8 Gbit/s";
    // 0x1B is 0x01 + 0x02 + 0x08 + 0x10; bit 0x04, which means 10 Gbit/s in the SNIA numbering,
    // stays clear.
    EXPECT_EQ(a.PortSupportedSpeed, 0x1Bu) << "a top speed of 8 Gbit/s: 1, 2, 4 and 8";
    EXPECT_EQ(a.PortState, uint32_t(HBA_PORTSTATE_ONLINE));
    EXPECT_EQ(a.NumberofDiscoveredPorts, 2u);
    // Address 0x010100 behind a zero byte, compared in memory order.
    const uint8_t id[4] = {0, 0x01, 0x01, 0x00};
    EXPECT_EQ(std::memcmp(&a.PortFcId, id, 4), 0);

    HBA_PORTATTRIBUTES d;
    ASSERT_EQ(vthba_GetDiscoveredPortAttributes(handle_, 0, 1, &d), HBA_STATUS_OK);
    HBA_PORTATTRIBUTES byname;
    ASSERT_EQ(vthba_GetPortAttributesByWWN(handle_, d.PortWWN, &byname), HBA_STATUS_OK);
    EXPECT_EQ(std::memcmp(byname.PortWWN.wwn, d.PortWWN.wwn, 8), 0);
    EXPECT_EQ(byname.PortFcId, d.PortFcId);
    // Two ports were discovered, so index 1 is the last valid one and 2 is just past the end.
    EXPECT_EQ(vthba_GetDiscoveredPortAttributes(handle_, 0, 2, &d), HBA_STATUS_ERROR_ILLEGAL_INDEX);

    HBA_PORTSTATISTICS s;
    ASSERT_EQ(vthba_GetPortStatistics(handle_, 0, &s), HBA_STATUS_OK);
    EXPECT_GT(s.TxFrames, 0);
    EXPECT_EQ(s.ErrorFrames, s.LinkFailureCount);
    HBA_FC4STATISTICS f;
    ASSERT_EQ(vthba_GetFC4Statistics(handle_, kPort5, 0x08, &f), HBA_STATUS_OK);
    EXPECT_GT(f.InputRequests, 0);
}

TEST_F(HbaThroughDaemon, RlsRnidAndCt) {
    // The second BIRCH2 port's own link error counters, big-endian.
    std::vector<uint8_t> rls(28, 0xA5);
    HBA_UINT32 size = 28;
    ASSERT_EQ(vthba_SendRLS(handle_, kPort5, kPort6, rls.data(), &size), HBA_STATUS_OK);
    // After the first word, whose last three bytes keep the fill, come six counters: 0, 0, 1, 2
    // reads as 0x0102, and the fifth is 0x00050002.
    const std::vector<uint8_t> want = {0x02, 0xA5, 0xA5, 0xA5, 0, 0, 1, 2, 0, 0, 2, 2, 0, 0,
                                       3,    2,    0,    0,    4, 2, 0, 5, 0, 2, 0, 0, 6, 2};
    EXPECT_EQ(rls, want);
    const HBA_WWN nobody = wwn({0x50, 0x06, 0x0e, 0x80, 0x12, 0x34, 0x56, 0x78});
    EXPECT_EQ(vthba_SendRLS(handle_, kPort5, nobody, rls.data(), &size),
              HBA_STATUS_ERROR_ILLEGAL_WWN);
    // The failed call zeroes the size, hence it is set again before each later request.
    EXPECT_EQ(size, 0u);

    std::vector<uint8_t> rnid(72, 0xA5);
    size = 72;
    ASSERT_EQ(vthba_SendRNID(handle_, kPort6, PORT_WWN, rnid.data(), &size), HBA_STATUS_OK);
    EXPECT_EQ(rnid[0], 0x02);
    EXPECT_EQ(std::memcmp(rnid.data() + 8, kPort6.wwn, 8), 0);

    std::vector<uint8_t> req = vtfctest::gid_ft_request();
    std::vector<uint8_t> rsp(512, 0);
    size = 512;
    ASSERT_EQ(vthba_SendCTPassThruV2(handle_, kPort5, req.data(), 20, rsp.data(), &size),
              HBA_STATUS_OK);
    // CT accept (0x8002) and reject (0x8001) share this high byte; a size above the 16-byte header
    // shows that data followed.
    EXPECT_EQ(rsp[8], 0x80);
    EXPECT_GT(size, 16u);
}

} // namespace
