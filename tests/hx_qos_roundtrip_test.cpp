// QoS round trip on the demo host's DOGWOOD2 (port 10, virtual port 12 on
// it): HXSetQoS, the library unloaded, the driver's working copy replaced
// by somebody else's, the port's Fibre Channel firmware restarted (the
// driver reloads what the port's QoS region holds), the library loaded
// again, and HXGetQoS gives back what was set, with each entry's status.
// Once with the host inside this process and once behind vtfcsimd.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "hxapi.h"
#include "signatures.h"
#include "sim_daemon.h"
#include "vmk_mgmt_backend.h"
#include "vtfcsim/host.h"

namespace {

using vtfctest::Session;

constexpr uint64_t kPort = 10;
const uint8_t kVport12[8] = {0x21, 0x00, 0x00, 0x1b, 0x7a, 0x17, 0x80, 0x05};
const uint8_t kRemote[8] = {0x50, 0x06, 0x0e, 0x80, 0x12, 0x34, 0x56, 0x78};

struct Entry {
    const uint8_t *wwpn;
    HX_UINT8 type, val, status;
};

// The demo's port with host number 10 is instance 5: handle 6.
constexpr int kHandle = 6;

class QosRoundTrip : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        unsetenv("VT_FCAPI_DEBUG");
        if (GetParam()) {
            daemon_ = std::make_unique<vtfctest::Daemon>("--foreground");
            ASSERT_TRUE(daemon_->ready());
            ::setenv(VMK_MGMT_SOCKET_ENV, daemon_->socket().c_str(), 1);
            vtfcsim::install_in_process(nullptr);
        } else {
            host_ = vtfcsim::Host::demo();
            vtfcsim::install_in_process(host_);
        }
    }
    void TearDown() override {
        close_all();
        vtfcsim::install_in_process(nullptr);
        ::unsetenv(VMK_MGMT_SOCKET_ENV);
        daemon_.reset();
        host_.reset();
    }
    // Opens every port (the first open loads the library).
    void open_all() {
        ports_ = HXGetNumberOfAdapters();
        ASSERT_GT(ports_, HX_UINT32(kHandle - 1));
        for (HX_UINT32 i = 0; i < ports_; ++i) {
            int dev = 0;
            ASSERT_EQ(HXOpenDevice(i, &dev), 0u);
            ASSERT_EQ(dev, int(i + 1));
        }
    }
    // Closing the last one unloads the library.
    void close_all() {
        for (HX_UINT32 d = 1; d <= ports_; ++d) HXCloseDevice(int(d));
        ports_ = 0;
    }
    // What another user of the driver does meanwhile: the OEM's priority
    // configuration handed to the driver (it becomes the working copy),
    // then a restart of the port's Fibre Channel firmware.
    void meanwhile() {
        Session fc(vtfctest::fc_sig());
        ASSERT_EQ(fc.rc(), 0);
        auto prio = std::make_unique<vt_fcp_prio_cb>();
        std::memset(prio.get(), 0, sizeof *prio);
        prio->host_no = kPort;
        prio->sub_code = INT_SC_FCP_PRIO_SET_CONFIG;
        uint8_t *r = prio->fcp_prio.data;
        std::memcpy(r, "KQOS", 4);
        r[4] = 1;
        r[6] = 48;  // length
        r[10] = 1;  // one entry
        r[12] = 32; // entry size
        r[16] = 0x81; // valid, destination name valid
        r[18] = 7;
        std::memcpy(r + 40, kRemote, 8);
        uint16_t sum = 0;
        for (size_t i = 0; i < 48; i += 2) sum = uint16_t(sum + (r[i] | r[i + 1] << 8));
        r[8] = uint8_t(uint16_t(0u - sum));
        r[9] = uint8_t(uint16_t(0u - sum) >> 8);
        prio->fcp_prio.len = 48;
        ASSERT_EQ(fc.call(VT_FCP_PRIO_CFG_CMD, *prio), VMK_OK);
        ASSERT_EQ(prio->status, 0u);

        vt_reset_fw_cb reset{};
        reset.host_no = kPort;
        reset.sub_code = INT_SC_RESET_FC_FW;
        ASSERT_EQ(fc.call(VT_RESET_FW, reset), VMK_OK);
        ASSERT_EQ(reset.status, 0u);
    }
    static std::vector<uint8_t> config(const std::vector<Entry> &entries) {
        std::vector<uint8_t> mem(4 + 32 * std::max<size_t>(1, entries.size()), 0);
        auto *cfg = reinterpret_cast<HXP_QOS_CONFIG *>(mem.data());
        cfg->NumEntries = HX_UINT16(entries.size());
        cfg->QoSVendor = HXPGT_QOS_VENDOR_VT;
        for (size_t i = 0; i < entries.size(); ++i) {
            HXP_QOS_ENTRY e{};
            e.Type = entries[i].type;
            e.Val = entries[i].val;
            std::memcpy(e.WWPN, entries[i].wwpn, 8);
            std::memcpy(mem.data() + 4 + 32 * i, &e, sizeof e);
        }
        return mem;
    }

    std::shared_ptr<vtfcsim::Host> host_;
    std::unique_ptr<vtfctest::Daemon> daemon_;
    HX_UINT32 ports_ = 0;
};

TEST_P(QosRoundTrip, WhatWasSetComesBackAfterARestart) {
    struct Case {
        const char *what;
        std::vector<Entry> set;
    };
    const std::vector<Case> cases = {
        {"two entries",
         {{kVport12, HXPGT_QOS_TYPE_PRIORITY, 3, HXPGT_QOS_STATUS_ACTIVE},
          {kRemote, HXPGT_QOS_TYPE_BANDWIDTH, 40, HXPGT_QOS_STATUS_NO_VPORT}}},
        {"one entry", {{kVport12, HXPGT_QOS_TYPE_BANDWIDTH, 90, HXPGT_QOS_STATUS_ACTIVE}}},
        {"cleared", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        open_all();
        std::vector<uint8_t> mem = config(c.set);
        ASSERT_EQ(HXSetQoS(kHandle, reinterpret_cast<HXP_QOS_CONFIG *>(mem.data())), 0u);
        close_all();

        meanwhile();

        open_all();
        // Room for one entry first: too small when two were set.
        std::vector<uint8_t> back(4 + 32 * 4, 0xEE);
        auto *cfg = reinterpret_cast<HXP_QOS_CONFIG *>(back.data());
        cfg->NumEntries = 1;
        const HX_UINT32 st = HXGetQoS(kHandle, cfg);
        if (c.set.size() > 1) {
            EXPECT_EQ(st, HXPGT_BUFFER_TOO_SMALL);
            EXPECT_EQ(cfg->NumEntries, c.set.size());
            cfg->NumEntries = 4;
            ASSERT_EQ(HXGetQoS(kHandle, cfg), 0u);
        } else {
            ASSERT_EQ(st, 0u);
        }
        ASSERT_EQ(cfg->NumEntries, c.set.size());
        EXPECT_EQ(cfg->QoSVendor, HXPGT_QOS_VENDOR_VT) << "the reloaded record, not the OEM's";
        for (size_t i = 0; i < c.set.size(); ++i) {
            SCOPED_TRACE(i);
            HXP_QOS_ENTRY e;
            std::memcpy(&e, back.data() + 4 + 32 * i, sizeof e);
            EXPECT_EQ(e.Type, c.set[i].type);
            EXPECT_EQ(e.Val, c.set[i].val);
            EXPECT_EQ(e.Status, c.set[i].status);
            EXPECT_EQ(std::memcmp(e.WWPN, c.set[i].wwpn, 8), 0);
        }
        close_all();
    }
}

INSTANTIATE_TEST_SUITE_P(Hosts, QosRoundTrip, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &i) {
                             return i.param ? "ThroughDaemon" : "InProcess";
                         });

} // namespace
