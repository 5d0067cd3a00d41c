// The FCP target mapping of the SNIA library against simulated targets:
// the fields of each entry, the two passes and HBA_STATUS_ERROR_MORE_DATA,
// rooms of 0 and 3, the 4,096 and LunCount cuts, REPORT LUNS entries by
// addressing method, bit 7 of the LUN data, the loop device's port
// identifier, targets that refuse REPORT LUNS, a LUN list that cannot be
// had or claims more than it holds, and both record forms.
#include "hba_scsi_host.h"

#include <memory>

#include "alloc_seam.h"
#include "guarded_buffer.h"

using namespace hbascsi;
using vtfctest::Guarded;
using vtfctest::LogCapture;
using vtfctest::Req;

namespace {

// A mapping record of `room` entries in guarded memory, every byte a
// pattern; NumberOfEntries set to `declared` (the room unless a test lies).
template <typename Mapping, typename Entry> struct MappingBuf {
    explicit MappingBuf(uint32_t room, uint32_t declared, const char *name)
        : buf(offsetof(Mapping, entry) + size_t(room) * sizeof(Entry), name) {
        m()->NumberOfEntries = declared;
        buf.snapshot();
    }
    Mapping *m() const { return buf.as<Mapping>(); }
    Entry &e(uint32_t i) const {
        return reinterpret_cast<Entry *>(buf.data() + offsetof(Mapping, entry))[i];
    }
    // Entry i is as the pattern left it.
    bool untouched(uint32_t i) const {
        const size_t at = offsetof(Mapping, entry) + size_t(i) * sizeof(Entry);
        for (size_t k = at; k < at + sizeof(Entry); ++k)
            if (buf.data()[k] != uint8_t(0xC3 ^ (k * 29))) return false;
        return true;
    }
    Guarded buf;
};
using V1 = MappingBuf<HBA_FCPTARGETMAPPING, HBA_FCPSCSIENTRY>;
using V2 = MappingBuf<HBA_FCPTARGETMAPPINGV2, HBA_FCPSCSIENTRYV2>;

std::string lun_hex(const HBA_FCPID &id) {
    bytes b(8);
    std::memcpy(b.data(), &id.FcpLun, 8);
    return vtfctest::hex(b);
}
std::string fcid_hex(const HBA_FCPID &id) {
    bytes b(4);
    std::memcpy(b.data(), &id.FcId, 4);
    return vtfctest::hex(b);
}
std::string wwn_text(const HBA_WWN &w) {
    char b[32];
    std::snprintf(b, sizeof b, "%02x:%02x:%02x:%02x:%02x:%02x:%02x:%02x", w.wwn[0], w.wwn[1],
                  w.wwn[2], w.wwn[3], w.wwn[4], w.wwn[5], w.wwn[6], w.wwn[7]);
    return b;
}

class HbaMapping : public HbaScsiHost {
protected:
    void SetUp() override {
        HbaScsiHost::SetUp();
        vtfctest::install_fault_handler();
    }
};

// ================================================================ entries

// Target 0: LUNs 0, 1 and 2, of which 1 is known but not enabled (its LUN
// data byte lacks bit 7); target 1 refuses REPORT LUNS; target 2: LUN 3.
json three_targets() {
    return scsi_host({target(0, {0, 1, 2}, {{"disabled_luns", {1}}}),
                      target(1, {0, 4}, {{"reject_report_luns", "fixed"}}), target(2, {3})});
}

TEST_F(HbaMapping, EntriesAreTheEnabledLunsOfEachTargetInReportOrder) {
    start(three_targets());
    V1 v1(8, 8, "the V1 mapping");
    std::memset(v1.e(0).ScsiId.OSDeviceName, 'x', sizeof v1.e(0).ScsiId.OSDeviceName);
    v1.buf.snapshot();
    ASSERT_EQ(vthba_GetFcpTargetMapping(kFabric, v1.m()), HBA_STATUS_OK);
    EXPECT_EQ(v1.m()->NumberOfEntries, 3u);
    struct Want {
        int target;
        uint32_t os_lun;
        const char *fcp_lun;
    };
    const Want want[] = {{0, 0, "0000000000000000"}, {0, 2, "0002000000000000"},
                         {2, 3, "0003000000000000"}};
    for (uint32_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const HBA_FCPSCSIENTRY &e = v1.e(i);
        EXPECT_EQ(e.ScsiId.ScsiBusNumber, 0u);
        EXPECT_EQ(e.ScsiId.ScsiTargetNumber, uint32_t(want[i].target));
        EXPECT_EQ(e.ScsiId.ScsiOSLun, want[i].os_lun);
        EXPECT_EQ(e.ScsiId.OSDeviceName[0], '\0');
        EXPECT_EQ(wwn_text(e.FcpId.PortWWN), target_wwpn(want[i].target));
        EXPECT_EQ(wwn_text(e.FcpId.NodeWWN), target_wwnn(want[i].target));
        EXPECT_EQ(lun_hex(e.FcpId), want[i].fcp_lun);
        // A fabric target: its identifier as the list has it (domain 1,
        // area 0xA0 + its place among the port's targets).
        char id[16];
        std::snprintf(id, sizeof id, "0001%02x00", 0xA0 + want[i].target);
        EXPECT_EQ(fcid_hex(e.FcpId), id);
    }
    // Only the first byte of the device name is written.
    EXPECT_EQ(v1.e(0).ScsiId.OSDeviceName[1], 'x');
    EXPECT_EQ(v1.e(0).ScsiId.OSDeviceName[255], 'x');
    for (uint32_t i = 3; i < 8; ++i) EXPECT_TRUE(v1.untouched(i)) << i;
}

TEST_F(HbaMapping, TwoPassesWithRoomOneWithout) {
    start(three_targets());
    const auto pass = [](std::vector<Req> &t) {
        t.push_back({"VT_GET_LUN_BY_Q", 5, {{"response_length", TGT_LUN_DATA_LIST_MAX_SIZE}}});
        for (int i = 0; i < 3; ++i) {
            t.push_back({"VT_WWPN_TO_SCSIADDR", 5, {{"wwpn", target_wwpn(i)}}});
            t.push_back({"VT_SCSI_PASSTHRU", 5, {{"cdb", "a00000000000000080080000"}}});
        }
    };
    std::vector<Req> with_room{{"VT_GET_HBA_PORT", 5}};
    pass(with_room);
    pass(with_room);
    V1 v1(4, 4, "the mapping");
    ASSERT_EQ(vthba_GetFcpTargetMapping(kFabric, v1.m()), HBA_STATUS_OK);
    expect_requests(with_room);

    host->clear_requests();
    std::vector<Req> no_room{{"VT_GET_HBA_PORT", 5}};
    pass(no_room);
    V1 none(1, 0, "a mapping of room 0");
    EXPECT_EQ(vthba_GetFcpTargetMapping(kFabric, none.m()), HBA_STATUS_ERROR_MORE_DATA);
    EXPECT_EQ(none.m()->NumberOfEntries, 3u);
    EXPECT_TRUE(none.untouched(0));
    expect_requests(no_room);
}

// Room 0 and room 3 of 5, in both record forms; a port with no target at
// all still answers room 0 with HBA_STATUS_ERROR_MORE_DATA and 0.
TEST_F(HbaMapping, RoomsOfZeroAndThreeOfFive) {
    start(scsi_host({target(0, {0, 1}), target(1, {0, 1, 2})}));
    struct Case {
        uint32_t room;
        HBA_STATUS want;
        uint32_t filled;
    };
    const Case cases[] = {{0, HBA_STATUS_ERROR_MORE_DATA, 0},
                          {3, HBA_STATUS_ERROR_MORE_DATA, 3},
                          {5, HBA_STATUS_OK, 5},
                          {6, HBA_STATUS_OK, 5}};
    const uint32_t os_luns[5] = {0, 1, 0, 1, 2};
    const uint32_t targets[5] = {0, 0, 1, 1, 1};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.room);
        V1 v1(c.room + 1, c.room, "the V1 mapping");
        EXPECT_EQ(vthba_GetFcpTargetMapping(kFabric, v1.m()), c.want);
        EXPECT_EQ(v1.m()->NumberOfEntries, 5u);
        V2 v2(c.room + 1, c.room, "the V2 mapping");
        EXPECT_EQ(vthba_FcpTargetMappingV2(kFabric, HBA_WWN{}, v2.m()), c.want);
        EXPECT_EQ(v2.m()->NumberOfEntries, 5u);
        for (uint32_t i = 0; i < c.filled; ++i) {
            EXPECT_EQ(v1.e(i).ScsiId.ScsiOSLun, os_luns[i]) << i;
            EXPECT_EQ(v1.e(i).ScsiId.ScsiTargetNumber, targets[i]) << i;
            EXPECT_EQ(0, std::memcmp(&v1.e(i).ScsiId, &v2.e(i).ScsiId, sizeof(HBA_SCSIID))) << i;
            EXPECT_EQ(0, std::memcmp(&v1.e(i).FcpId, &v2.e(i).FcpId, sizeof(HBA_FCPID))) << i;
            // The V2 entry's LUID is the caller's.
            const size_t luid = offsetof(HBA_FCPTARGETMAPPINGV2, entry) +
                                size_t(i) * sizeof(HBA_FCPSCSIENTRYV2) +
                                offsetof(HBA_FCPSCSIENTRYV2, LUID);
            for (size_t k = luid; k < luid + sizeof(HBA_LUID); ++k)
                ASSERT_EQ(v2.buf.data()[k], uint8_t(0xC3 ^ (k * 29))) << "LUID of entry " << i;
        }
        for (uint32_t i = c.filled; i <= c.room; ++i) {
            EXPECT_TRUE(v1.untouched(i)) << i;
            EXPECT_TRUE(v2.untouched(i)) << i;
        }
    }
    // The loop port sees nothing: the total is 0, still "more data".
    V1 empty(1, 0, "an empty port's mapping");
    EXPECT_EQ(vthba_GetFcpTargetMapping(kLoop, empty.m()), HBA_STATUS_ERROR_MORE_DATA);
    EXPECT_EQ(empty.m()->NumberOfEntries, 0u);
    V1 room(2, 2, "an empty port's mapping with room");
    EXPECT_EQ(vthba_GetFcpTargetMapping(kLoop, room.m()), HBA_STATUS_OK);
    EXPECT_EQ(room.m()->NumberOfEntries, 0u);
    EXPECT_TRUE(room.untouched(0));
}

// ================================================================ LUN counts

TEST_F(HbaMapping, ReportedLunCountIsCutTo4096AndToTheTargetsLunCount) {
    std::vector<int> every(4096);
    for (int i = 0; i < 4096; ++i) every[size_t(i)] = i;
    // Target 0 has all 4,096 LUNs and claims 5,000; target 1 has three and
    // claims five.
    start(scsi_host({target(0, every, {{"report_luns_length", 5000 * 8}}),
                     target(1, {0, 1, 2}, {{"report_luns_length", 5 * 8}})}));
    LogCapture log(VT_LOG_ERROR);
    V1 v1(4200, 4200, "the mapping");
    ASSERT_EQ(vthba_GetFcpTargetMapping(kFabric, v1.m()), HBA_STATUS_OK);
    EXPECT_EQ(v1.m()->NumberOfEntries, 4096u + 3u);
    EXPECT_EQ(v1.e(4095).ScsiId.ScsiOSLun, 0x4FFFu) << "LUN 4095, flat space";
    EXPECT_EQ(v1.e(4096).ScsiId.ScsiTargetNumber, 1u);
    EXPECT_EQ(v1.e(4098).ScsiId.ScsiOSLun, 2u);
    EXPECT_TRUE(v1.untouched(4099));
    EXPECT_TRUE(log.has("vtfcapi_check_all_entries(1): RLC returned lun_cnt=5000, reduced to 4096"))
        << log.text();
    EXPECT_TRUE(log.has("vtfcapi_check_all_entries(1): current RLC lun_cnt=5, reduced to 3"));
}

// A REPORT LUNS whose length claims entries that never came: only those
// that arrived are read (the cleared rest would read as LUN 0 again).
TEST_F(HbaMapping, ReportLunsLengthBeyondItsEntriesReadsOnlyWhatArrived) {
    start(scsi_host(json::array(
        {target(0, {0, 1, 2, 3},
                {{"report_luns_entries", {"0000000000000000", "0003000000000000"}},
                 {"report_luns_length", 4 * 8}})})));
    LogCapture log(VT_LOG_ERROR);
    V1 v1(4, 4, "the mapping");
    ASSERT_EQ(vthba_GetFcpTargetMapping(kFabric, v1.m()), HBA_STATUS_OK);
    EXPECT_EQ(v1.m()->NumberOfEntries, 2u);
    EXPECT_EQ(v1.e(0).ScsiId.ScsiOSLun, 0u);
    EXPECT_EQ(v1.e(1).ScsiId.ScsiOSLun, 3u);
    EXPECT_TRUE(v1.untouched(2));
    EXPECT_TRUE(log.has("(1): RLC data holds lun_cnt=4, reduced to 2")) << log.text();
}

// ================================================================ addressing

TEST_F(HbaMapping, LunNumbersFollowTheAddressMethod) {
    // LUN data enabled for 3, 5, 7, 170 and 261 (and four more, so that the
    // target's LunCount does not cut the nine entries); the entries name
    // them by each method, and some name LUNs that are not enabled.
    struct Row {
        const char *entry;
        bool listed;
        uint32_t os_lun;
    };
    const Row rows[] = {
        {"0005000000000000", true, 0x0005},  // peripheral: LUN 5
        {"0107000000000000", true, 0x0107},  // peripheral, bus 1: LUN 7
        {"4105000000000000", true, 0x4105},  // flat space: LUN 0x105 = 261
        {"8003000000000000", true, 0x8003},  // logical unit: LUN 3
        {"8025000000000000", true, 0x8025},  // logical unit: 5 bits, LUN 5
        {"c0aa000000000000", true, 0xC0AA},  // extended: low byte, LUN 170
        {"0009000000000000", false, 0},      // LUN 9: not enabled
        {"40ff000000000000", false, 0},      // flat space LUN 255: not enabled
        {"4003000000001234", true, 0x4003},  // flat space LUN 3, bytes 2-7 kept
    };
    json entries = json::array();
    for (const Row &r : rows) entries.push_back(r.entry);
    start(scsi_host(json::array({target(0, {3, 5, 7, 170, 261, 1000, 1001, 1002, 1003},
                                             {{"report_luns_entries", entries}})})));
    V1 v1(16, 16, "the mapping");
    ASSERT_EQ(vthba_GetFcpTargetMapping(kFabric, v1.m()), HBA_STATUS_OK);
    uint32_t i = 0;
    for (const Row &r : rows) {
        if (!r.listed) continue;
        SCOPED_TRACE(r.entry);
        EXPECT_EQ(v1.e(i).ScsiId.ScsiOSLun, r.os_lun);
        EXPECT_EQ(lun_hex(v1.e(i).FcpId), r.entry) << "the 8 bytes as received";
        ++i;
    }
    EXPECT_EQ(v1.m()->NumberOfEntries, i);
}

// ================================================================ port identifiers

// Loop devices known by loop identifier alone get their AL_PA; fabric
// devices, devices with an identifier and loop ids beyond 126 keep theirs.
TEST_F(HbaMapping, LoopDevicesGetTheirArbitratedLoopAddress) {
    const json loop_targets = {
        {{"wwpn", target_wwpn(0x10)}, {"loop_id", 1}, {"luns", {0}}},
        {{"wwpn", target_wwpn(0x11)}, {"loop_id", 0x7D}, {"luns", {0}}},
        {{"wwpn", target_wwpn(0x12)}, {"loop_id", 1}, {"port_id", "0x0000E4"}, {"luns", {0}}},
        {{"wwpn", target_wwpn(0x13)}, {"loop_id", 1}, {"type", 2 | 8}, {"luns", {0}}},
        {{"wwpn", target_wwpn(0x14)}, {"loop_id", 127}, {"luns", {0}}},
    };
    start(scsi_host(json::array(), json::object(), loop_targets));
    V1 v1(5, 5, "the loop port's mapping");
    ASSERT_EQ(vthba_GetFcpTargetMapping(kLoop, v1.m()), HBA_STATUS_OK);
    ASSERT_EQ(v1.m()->NumberOfEntries, 5u);
    const char *want[5] = {
        "000000e8", // loop id 1
        "00000001", // loop id 0x7D: the table's next to last
        "000000e4", // its own identifier
        "00000000", // a fabric device: left as reported
        "00000000", // loop id 127: no AL_PA
    };
    for (uint32_t i = 0; i < 5; ++i) EXPECT_EQ(fcid_hex(v1.e(i).FcpId), want[i]) << i;
}

// ================================================================ failures

TEST_F(HbaMapping, WithoutTheLunListTheCountIsTheDiscoveredTargets) {
    start(three_targets());
    fault({{"callback", "VT_GET_LUN_BY_Q"}, {"driver_status", "EXT_STATUS_ERR"}});
    V1 none(1, 0, "a mapping of room 0");
    EXPECT_EQ(vthba_GetFcpTargetMapping(kFabric, none.m()), HBA_STATUS_ERROR_MORE_DATA);
    EXPECT_EQ(none.m()->NumberOfEntries, 3u) << "the port's discovered targets";
    V1 v1(4, 4, "the mapping");
    EXPECT_EQ(vthba_GetFcpTargetMapping(kFabric, v1.m()), HBA_STATUS_ERROR);
    for (uint32_t i = 0; i < 4; ++i) EXPECT_TRUE(v1.untouched(i));
    // The V2 record is left as it was on a failure.
    V2 v2(4, 4, "the V2 mapping");
    EXPECT_EQ(vthba_FcpTargetMappingV2(kFabric, HBA_WWN{}, v2.m()), HBA_STATUS_ERROR);
    EXPECT_TRUE(v2.buf.unchanged());
    EXPECT_EQ(count("VT_SCSI_PASSTHRU"), 0u);
    // The port query failing: nothing else is asked.
    host->clear_faults();
    host->clear_requests();
    fault({{"callback", "VT_GET_HBA_PORT"}, {"driver_status", "EXT_STATUS_ERR"}});
    V1 v(2, 2, "the mapping");
    EXPECT_EQ(vthba_GetFcpTargetMapping(kFabric, v.m()), HBA_STATUS_ERROR);
    EXPECT_TRUE(v.buf.unchanged());
    expect_requests({{"VT_GET_HBA_PORT", 5}});
}

TEST_F(HbaMapping, AllocationFailuresGiveAnErrorAndLeakNothing) {
    start(three_targets());
    struct Case {
        const char *name;
        size_t bytes;
        long skip;
        HBA_STATUS want; // room 2
    };
    const Case cases[] = {
        {"port record", sizeof(vt_hba_port), 0, HBA_STATUS_ERROR},
        // Counting without its buffer falls back to the port's count (3);
        // the filling pass then fills as usual, 2 of 3.
        {"REPORT LUNS buffer, counting", 32776, 0, HBA_STATUS_ERROR_MORE_DATA},
        {"REPORT LUNS buffer, filling", 32776, 1, HBA_STATUS_ERROR},
        {"LUN list, filling", TGT_LUN_DATA_LIST_MAX_SIZE, 1, HBA_STATUS_ERROR},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        alloc_seam::Guard g;
        alloc_seam::fail_size(c.bytes, 1, c.skip);
        V1 v1(3, 2, "the mapping");
        const HBA_STATUS got = vthba_GetFcpTargetMapping(kFabric, v1.m());
        EXPECT_EQ(alloc_seam::failures(), 1);
        EXPECT_EQ(got, c.want);
        if (c.want == HBA_STATUS_ERROR) {
            EXPECT_TRUE(v1.untouched(0));
        } else {
            EXPECT_EQ(v1.m()->NumberOfEntries, 3u);
        }
    }
}

// ================================================================ claims

// A LUN list whose header claims 300 targets: at most 256 are read, and
// no more than the bytes returned hold.
TEST_F(HbaMapping, LunListEntryCountAbove256IsCut) {
    start(scsi_host({target(0, {0}), target(1, {0, 1})}, {{"lun_list_entry_count", 300}}));
    V1 v1(4, 4, "the mapping");
    LogCapture log(VT_LOG_ERROR);
    ASSERT_EQ(vthba_GetFcpTargetMapping(kFabric, v1.m()), HBA_STATUS_OK);
    EXPECT_EQ(v1.m()->NumberOfEntries, 3u);
    // The entries after the two real ones are cleared: port names of zero,
    // which the driver does not know.  One look-up each, per pass.
    EXPECT_EQ(count("VT_WWPN_TO_SCSIADDR"), 2u * 256u);
    EXPECT_EQ(count("VT_SCSI_PASSTHRU"), 2u * 2u);
    EXPECT_TRUE(v1.untouched(3));
}

// A caller that declares more room than it has: only the entries that
// exist are written, and no allocation is sized from the declared count
// (4 + 296 x 14,510,052 is 8,100 in 32 bits).
TEST_F(HbaMapping, DeclaredRoomSizesNothing) {
    start(scsi_host({target(0, {0, 1}), target(1, {0, 1, 2})}));
    for (uint32_t declared : {0xFFFFFFFFu, 0x80000000u, 14510052u}) {
        SCOPED_TRACE(declared);
        V2 v2(5, declared, "the V2 mapping of 5 entries");
        EXPECT_EQ(vthba_FcpTargetMappingV2(kFabric, HBA_WWN{}, v2.m()), HBA_STATUS_OK);
        EXPECT_EQ(v2.m()->NumberOfEntries, 5u);
        EXPECT_EQ(v2.e(4).ScsiId.ScsiOSLun, 2u);
        V1 v1(5, declared, "the V1 mapping of 5 entries");
        EXPECT_EQ(vthba_GetFcpTargetMapping(kFabric, v1.m()), HBA_STATUS_OK);
        EXPECT_EQ(v1.m()->NumberOfEntries, 5u);
    }
}

// The internal functions: counting writes no entry and needs no record;
// filling stops at the room.
TEST_F(HbaMapping, CheckAllEntriesCountsOrFills) {
    start(scsi_host({target(0, {0, 1}), target(1, {0, 1, 2})}));
    vt_priv_db *pdb = vtfctest::port_of(5);
    ASSERT_NE(pdb, nullptr);
    HBA_UINT32 n = 77;
    EXPECT_EQ(vtfcapi_check_all_entries(kFabric, pdb, &n, 0, 1, nullptr), HBA_STATUS_OK);
    EXPECT_EQ(n, 5u);
    V1 v1(3, 3, "the mapping");
    n = 2;
    EXPECT_EQ(vtfcapi_check_all_entries(kFabric, pdb, &n, 0, 0, v1.m()),
              HBA_STATUS_ERROR_MORE_DATA);
    EXPECT_EQ(n, 2u);
    EXPECT_EQ(v1.m()->NumberOfEntries, 3u) << "not the check's to write";
    EXPECT_EQ(v1.e(1).ScsiId.ScsiOSLun, 1u);
    EXPECT_TRUE(v1.untouched(2));
    V1 v(3, 3, "the mapping");
    EXPECT_EQ(vtfcapi_fcp_target_mapping(kFabric, pdb, HBA_WWN{}, v.m()),
              HBA_STATUS_ERROR_MORE_DATA);
    EXPECT_EQ(v.m()->NumberOfEntries, 5u);
}

} // namespace
