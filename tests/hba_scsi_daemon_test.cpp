// The SNIA SCSI commands and target mapping against the SAN host
// (sim/hosts/san.json) served by vtfcsimd over its socket: the REPORT LUNS
// of every target, the LUN data list and the passthrough records cross the
// process boundary as the driver's would.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "sim_daemon.h"
#include "vmk_mgmt_backend.h"
#include "vt_lifecycle.h"
#include "vthba.h"
#include "vtfcsim/host.h"

namespace {

using vtfctest::Daemon;

// Builds the port name 50:01:b7:a1:70:c8:host:i, so wwn(5, 2) names target 2 of host 5.
HBA_WWN wwn(uint8_t host, uint8_t i) {
    HBA_WWN w{{0x50, 0x01, 0xb7, 0xa1, 0x70, 0xc8, host, i}};
    return w;
}

// One daemon and one library load serve the whole suite, so the tests share the open handles: 1
// for the fabric port, 2 for the loop port.
class HbaScsiThroughDaemon : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Removed before the daemon starts and the library loads, so neither can find a file left
        // by an earlier run.
        std::system("rm -rf /tmp/vtnative_shared.dat");
        daemon_ = new Daemon(std::string("--foreground --host ") + SAN_JSON);
        ASSERT_TRUE(daemon_->ready());
        ::setenv(VMK_MGMT_SOCKET_ENV, daemon_->socket().c_str(), 1);
        vtfcsim::install_in_process(nullptr);
        ASSERT_EQ(vthba_LoadLibrary(), HBA_STATUS_OK);
        for (HBA_UINT32 i = 0; i < 2; ++i) {
            char name[256] = {};
            ASSERT_EQ(vthba_GetAdapterName(i, name), HBA_STATUS_OK);
            // A handle is the adapter's index plus one; the tests rely on this when they pass 1
            // and 2 literally.
            ASSERT_EQ(vthba_OpenAdapter(name), i + 1) << name;
        }
    }
    static void TearDownTestSuite() {
        // Teardown runs opposite to setup: the handles are closed and the library freed while the
        // daemon still runs to answer them.
        vthba_CloseAdapter(1);
        vthba_CloseAdapter(2);
        vthba_FreeLibrary();
        ::unsetenv(VMK_MGMT_SOCKET_ENV);
        delete daemon_;
        daemon_ = nullptr;
    }
    static Daemon *daemon_;
};
Daemon *HbaScsiThroughDaemon::daemon_ = nullptr;

TEST_F(HbaScsiThroughDaemon, CommandsByPortName) {
    std::vector<uint8_t> rsp(255, 0xA5), sense(32, 0xA5);
    // Both sizes go in as the room offered and come back as the bytes received, here 255 in and 36
    // out.
    HBA_UINT32 rs = 255, ss = 32;
    HBA_UINT8 st = 0xEE;
    ASSERT_EQ(vthba_ScsiInquiryV2(1, HBA_WWN{}, wwn(5, 0), 0, 0, 0, rsp.data(), &rs, &st,
                                  sense.data(), &ss),
              HBA_STATUS_OK);
    EXPECT_EQ(rs, 36u);
    // Standard INQUIRY data holds the product identification from byte 16.
    EXPECT_EQ(std::string(rsp.begin() + 16, rsp.begin() + 24), "SIMARRAY");
    // LUN 2 of the array: 41,943,040 blocks of 512 bytes.
    const uint8_t two[8] = {0x00, 0x02, 0, 0, 0, 0, 0, 0};
    HBA_UINT64 lun;
    // Copied as bytes so that the FCP LUN keeps its memory layout whatever the host's byte order.
    std::memcpy(&lun, two, 8);
    std::vector<uint8_t> cap(8, 0xA5);
    ASSERT_EQ(vthba_SendReadCapacity(1, wwn(5, 0), lun, cap.data(), 8, sense.data(), 32),
              HBA_STATUS_OK);
    // READ CAPACITY(10) returns the last block address, not the count: 41,943,040 - 1 =
    // 0x027FFFFF, then the block length 0x200, both big-endian.
    const std::vector<uint8_t> want_cap = {0x02, 0x7F, 0xFF, 0xFF, 0x00, 0x00, 0x02, 0x00};
    EXPECT_EQ(cap, want_cap);
    std::vector<uint8_t> list(64, 0xA5);
    EXPECT_EQ(vthba_SendReportLUNs(1, wwn(5, 2), list.data(), 64, sense.data(), 32),
              HBA_STATUS_ERROR);
    EXPECT_EQ(sense[0], 0x70) << "the refusal's sense";
    EXPECT_EQ(vthba_SendReportLUNs(1, wwn(5, 0), list.data(), 64, sense.data(), 32),
              HBA_STATUS_OK);
    // Byte 3 is the low byte of the big-endian list length, which counts 8 bytes per LUN: 4 * 8 =
    // 32.
    EXPECT_EQ(list[3], 32) << "four LUNs";
}

TEST_F(HbaScsiThroughDaemon, MappingOfTheSanPorts) {
    // Fabric port: LUNs 0-3, the tape's LUN 0, six of target 5 and the big
    // disk's LUN 0; the two arrays that refuse REPORT LUNS and the offline
    // target give none.
    HBA_FCPTARGETMAPPINGV2 probe{};
    // With room for no entries the call fails but reports how many it needs: 4 + 1 + 6 + 1 = 12.
    probe.NumberOfEntries = 0;
    ASSERT_EQ(vthba_FcpTargetMappingV2(1, HBA_WWN{}, &probe), HBA_STATUS_ERROR_MORE_DATA);
    ASSERT_EQ(probe.NumberOfEntries, 12u);
    const size_t bytes = offsetof(HBA_FCPTARGETMAPPINGV2, entry) + 12 * sizeof(HBA_FCPSCSIENTRYV2);
    std::vector<uint8_t> buf(bytes, 0x5C);
    auto *m = reinterpret_cast<HBA_FCPTARGETMAPPINGV2 *>(buf.data());
    // Has to be set after the fill, which would otherwise leave 0x5C5C5C5C as the declared room.
    m->NumberOfEntries = 12;
    ASSERT_EQ(vthba_FcpTargetMappingV2(1, HBA_WWN{}, m), HBA_STATUS_OK);
    auto entry = [&](uint32_t i) -> HBA_FCPSCSIENTRYV2 & {
        return reinterpret_cast<HBA_FCPSCSIENTRYV2 *>(buf.data() +
                                                     offsetof(HBA_FCPTARGETMAPPINGV2, entry))[i];
    };
    // LUNs above 255 keep the flat space bits of their FCP LUN: 256 appears as 0x4100, 1000 as
    // 0x43E8 and 4095 as 0x4FFF.
    const uint32_t os_luns[12] = {0, 1, 2, 3, 0, 0, 1, 0xFF, 0x4100, 0x43E8, 0x4FFF, 0};
    // Numbers 2 to 4 are skipped, not closed up: a target without entries still keeps its number.
    const uint32_t targets[12] = {0, 0, 0, 0, 1, 5, 5, 5, 5, 5, 5, 6};
    for (uint32_t i = 0; i < 12; ++i) {
        EXPECT_EQ(entry(i).ScsiId.ScsiOSLun, os_luns[i]) << i;
        EXPECT_EQ(entry(i).ScsiId.ScsiTargetNumber, targets[i]) << i;
        EXPECT_EQ(std::memcmp(entry(i).FcpId.PortWWN.wwn, wwn(5, uint8_t(targets[i])).wwn, 8), 0)
            << i;
        EXPECT_EQ(uint8_t(entry(i).LUID.buffer[0]), 0x5C) << "LUID as the caller had it";
        EXPECT_EQ(uint8_t(entry(i).LUID.buffer[255]), 0x5C);
    }

    // Loop port: devices known by loop id 3 (LUNs 0, 1), 5 (LUNs 0, 1) and
    // 9 (a tape, LUN 0) get AL_PA E2, E0 and D6.
    std::vector<uint8_t> v1(offsetof(HBA_FCPTARGETMAPPING, entry) + 8 * sizeof(HBA_FCPSCSIENTRY),
                            0);
    auto *m1 = reinterpret_cast<HBA_FCPTARGETMAPPING *>(v1.data());
    // Room for 8 goes in; the count of entries filled, 5, comes back.
    m1->NumberOfEntries = 8;
    ASSERT_EQ(vthba_GetFcpTargetMapping(2, m1), HBA_STATUS_OK);
    ASSERT_EQ(m1->NumberOfEntries, 5u);
    const uint8_t alpa[5] = {0xE2, 0xE2, 0xE0, 0xE0, 0xD6};
    for (uint32_t i = 0; i < 5; ++i) {
        const auto &e = reinterpret_cast<HBA_FCPSCSIENTRY *>(
            v1.data() + offsetof(HBA_FCPTARGETMAPPING, entry))[i];
        uint8_t id[4];
        std::memcpy(id, &e.FcpId.FcId, 4);
        // The port id lies big-endian in memory with domain and area zero, so the AL_PA is the
        // last byte.
        const uint8_t want[4] = {0, 0, 0, alpa[i]};
        EXPECT_EQ(std::memcmp(id, want, 4), 0) << i;
    }
}

} // namespace
