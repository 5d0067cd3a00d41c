// SCSI commands of the SNIA library against simulated targets: the CDB
// bytes each command sends, the LUN taken from the FCP LUN, CHECK
// CONDITION and its sense data, what the V2 commands report, the rooms of
// response and sense buffers (0, 3, more than a driver record carries),
// and the answers that are no answer (pending, a SCSI status of GOOD, a
// target the driver does not know).
#include "hba_scsi_host.h"

#include "guarded_buffer.h"

using namespace hbascsi;
using vtfctest::Guarded;
using vtfctest::LogCapture;

namespace {

// Target 0: a disk, LUNs 0, 1, 5, 7 and 0x4005 cannot exist (above 4095),
// so LUN 0x4005 reads as no such LUN.  Target 1 refuses REPORT LUNS with
// fixed-format sense.  Target 2: a tape.
json scsi_targets_host() {
    return scsi_host({target(0, {0, 1, 5, 7}), target(1, {0}, {{"reject_report_luns", "fixed"}}),
                      target(2, {0}, {{"type", 12}})});
}

class HbaScsi : public HbaScsiHost {
protected:
    void SetUp() override {
        HbaScsiHost::SetUp();
        start(scsi_targets_host());
    }
};

const uint8_t kIllegalRequestSense[14] = {0x70, 0, 0x05, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x25, 0};

// ================================================================ CDB bytes

TEST_F(HbaScsi, InquiryCdbFollowsEvpdPageCodeAndRoom) {
    struct Case {
        HBA_UINT8 evpd;
        HBA_UINT32 page;
        HBA_UINT32 room;
        const char *cdb;
    };
    const Case cases[] = {
        {1, 0x80, 255, "12018000ff00"},
        {1, 0x80, 300, "12018000ff00"},
        {1, 0x80, 256, "12018000ff00"},
        {1, 0x80, 254, "12018000fe00"},
        {0, 0x80, 36, "120000002400"}, // no EVPD: no page, whatever PageCode holds
        {1, 0x183, 64, "120183004000"}, // the page's low byte
        {3, 0x83, 64, "120183004000"},  // EVPD AND 1
        {2, 0x83, 64, "120000004000"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.cdb);
        host->clear_requests();
        bytes rsp(c.room, kPattern), sense(32, kPattern);
        vthba_SendScsiInquiry(kFabric, target_name(0), fcp_lun(0, 0), c.evpd, c.page, rsp.data(),
                              c.room, sense.data(), 32);
        EXPECT_EQ(cdbs(), std::vector<std::string>{std::string(c.cdb) + "@0"});
    }
    // The V2 form sends its two bytes as given.
    host->clear_requests();
    bytes rsp(300, kPattern), sense(32, kPattern);
    HBA_UINT32 rsp_size = 300, sense_size = 32;
    HBA_UINT8 status = 0xEE;
    vthba_ScsiInquiryV2(kFabric, wwn("21:00:00:1b:7a:17:05:01"), target_name(0), fcp_lun(0, 1),
                        0x03, 0x83, rsp.data(), &rsp_size, &status, sense.data(), &sense_size);
    EXPECT_EQ(cdbs(), std::vector<std::string>{"12038300ff00@1"});
}

// INQUIRY and READ CAPACITY take their LUN from the FCP LUN; READ
// CAPACITY(10) carries it in byte 1 as well.
TEST_F(HbaScsi, FcpLunSelectsTheLunOfInquiryAndReadCapacity) {
    struct Case {
        uint8_t b0, b1;
        int lun;
        const char *readcap_byte1;
    };
    const Case cases[] = {
        {0x00, 0x05, 5, "a0"},      // peripheral device addressing: byte 1
        {0x40, 0x05, 0x4005, "a0"}, // flat space: both bytes, the 0x40 kept
        {0x41, 0x23, 0x4123, "60"},
        {0x01, 0x07, 7, "e0"}, // a bus number in byte 0 is not the LUN
        {0x80, 0x05, 5, "a0"}, // logical unit addressing is not flat space
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.lun);
        host->clear_requests();
        bytes rsp(64, kPattern), sense(32, kPattern);
        const HBA_UINT64 l = fcp_lun(c.b0, c.b1);
        vthba_SendScsiInquiry(kFabric, target_name(0), l, 0, 0, rsp.data(), 64, sense.data(), 32);
        vthba_SendReadCapacity(kFabric, target_name(0), l, rsp.data(), 8, sense.data(), 32);
        HBA_UINT32 rs = 8, ss = 32;
        HBA_UINT8 st = 0;
        vthba_ScsiReadCapacityV2(kFabric, HBA_WWN{}, target_name(0), l, rsp.data(), &rs, &st,
                                 sense.data(), &ss);
        const std::string at = "@" + std::to_string(c.lun);
        const std::string rc = std::string("25") + c.readcap_byte1 + "0000000000000000";
        EXPECT_EQ(cdbs(), (std::vector<std::string>{"120000004000" + at, rc + at, rc + at}));
    }
}

TEST_F(HbaScsi, ReportLunsSendsTheRoomBigEndianToTheResolvedLun) {
    for (HBA_UINT32 room : {16u, 0x12345u}) {
        SCOPED_TRACE(room);
        host->clear_requests();
        bytes rsp(room, kPattern), sense(32, kPattern);
        EXPECT_EQ(vthba_SendReportLUNs(kFabric, target_name(0), rsp.data(), room, sense.data(), 32),
                  HBA_STATUS_OK);
        char size[9];
        std::snprintf(size, sizeof size, "%08x", room);
        EXPECT_EQ(cdbs(), std::vector<std::string>{"a00000000000" + std::string(size) + "0000@0"});
    }
    // Four LUNs listed: 0, 1, 5, 7 by peripheral device addressing.
    bytes rsp(64, kPattern), sense(32, kPattern);
    ASSERT_EQ(vthba_SendReportLUNs(kFabric, target_name(0), rsp.data(), 64, sense.data(), 32),
              HBA_STATUS_OK);
    EXPECT_EQ(vtfctest::hex(bytes(rsp.begin(), rsp.begin() + 40)),
              "00000020000000000000000000000000000100000000000000050000000000000007000000000000");
    EXPECT_TRUE(all_of(rsp.data() + 40, 24, kPattern)) << "nothing past the answer";
}

// ================================================================ results

TEST_F(HbaScsi, CheckConditionHandsTheSenseBackWithEachCommandsCode) {
    // READ CAPACITY of a LUN the target does not have: CHECK CONDITION.
    bytes rsp(8, kPattern), sense(64, kPattern);
    EXPECT_EQ(vthba_SendReadCapacity(kFabric, target_name(0), fcp_lun(0, 9), rsp.data(), 8,
                                     sense.data(), 64),
              HBA_STATUS_SCSI_CHECK_CONDITION);
    EXPECT_EQ(0, std::memcmp(sense.data(), kIllegalRequestSense, sizeof kIllegalRequestSense));
    EXPECT_TRUE(all_of(sense.data() + 18, 64 - 18, 0)) << "the rest of the sense room cleared";
    EXPECT_TRUE(all_of(rsp.data(), 8, kPattern)) << "no data came";

    // REPORT LUNS refused: HBA_STATUS_ERROR (not the check condition), the
    // sense in the caller's buffer; the V2 form too, with what it reports.
    std::fill(sense.begin(), sense.end(), kPattern);
    bytes list(64, kPattern);
    EXPECT_EQ(vthba_SendReportLUNs(kFabric, target_name(1), list.data(), 64, sense.data(), 64),
              HBA_STATUS_ERROR);
    EXPECT_EQ(sense[0], 0x70);
    EXPECT_EQ(sense[2], 0x05);
    EXPECT_EQ(sense[12], 0x20) << "invalid operation code";
    EXPECT_TRUE(all_of(sense.data() + 18, 64 - 18, 0));

    std::fill(sense.begin(), sense.end(), kPattern);
    HBA_UINT32 rs = 64, ss = 64;
    HBA_UINT8 st = 0xEE;
    EXPECT_EQ(vthba_ScsiReportLUNsV2(kFabric, HBA_WWN{}, target_name(1), list.data(), &rs, &st,
                                     sense.data(), &ss),
              HBA_STATUS_ERROR);
    EXPECT_EQ(st, 0x02);
    EXPECT_EQ(ss, 18u);
    EXPECT_EQ(rs, 0u);
    EXPECT_EQ(sense[12], 0x20);

    // V2 READ CAPACITY of a tape: any failure is HBA_STATUS_ERROR; V2
    // INQUIRY's failures are translated.
    std::fill(sense.begin(), sense.end(), kPattern);
    rs = 8;
    ss = 64;
    EXPECT_EQ(vthba_ScsiReadCapacityV2(kFabric, HBA_WWN{}, target_name(2), fcp_lun(0, 0),
                                       rsp.data(), &rs, &st, sense.data(), &ss),
              HBA_STATUS_ERROR);
    EXPECT_EQ(st, 0x02);
    EXPECT_EQ(ss, 18u);
    EXPECT_EQ(sense[12], 0x20);
}

TEST_F(HbaScsi, SuccessfulReportLunsClearsTheCallersSense) {
    bytes list(64, kPattern), sense(40, kPattern);
    EXPECT_EQ(vthba_SendReportLUNs(kFabric, target_name(0), list.data(), 64, sense.data(), 40),
              HBA_STATUS_OK);
    EXPECT_TRUE(all_of(sense.data(), 40, 0));
    std::fill(sense.begin(), sense.end(), kPattern);
    HBA_UINT32 rs = 64, ss = 40;
    HBA_UINT8 st = 0xEE;
    EXPECT_EQ(vthba_ScsiReportLUNsV2(kFabric, HBA_WWN{}, target_name(0), list.data(), &rs, &st,
                                     sense.data(), &ss),
              HBA_STATUS_OK);
    EXPECT_TRUE(all_of(sense.data(), 40, 0));
}

// The V2 commands report the bytes received, the SCSI status and the sense
// bytes: the INQUIRY as its core does, READ CAPACITY and REPORT LUNS as it.
TEST_F(HbaScsi, V2CommandsReportBytesStatusAndSense) {
    enum class Cmd { Inquiry, ReadCapacity, ReportLuns };
    struct Case {
        const char *name;
        Cmd cmd;
        int target;
        uint8_t lun;
        HBA_UINT32 room;
        HBA_STATUS want;
        HBA_UINT32 bytes_back;
        HBA_UINT8 status;
        HBA_UINT32 sense_back;
    };
    const Case cases[] = {
        {"inquiry of 255, 36 came (underrun)", Cmd::Inquiry, 0, 0, 255, HBA_STATUS_OK, 36, 0, 0},
        {"inquiry cut to the room (overrun)", Cmd::Inquiry, 0, 0, 20, HBA_STATUS_OK, 20, 0, 0},
        {"read capacity", Cmd::ReadCapacity, 0, 1, 8, HBA_STATUS_OK, 8, 0, 0},
        {"read capacity of no such LUN", Cmd::ReadCapacity, 0, 9, 8, HBA_STATUS_ERROR, 0, 2, 18},
        {"report luns of four", Cmd::ReportLuns, 0, 0, 512, HBA_STATUS_OK, 40, 0, 0},
        {"report luns refused", Cmd::ReportLuns, 1, 0, 512, HBA_STATUS_ERROR, 0, 2, 18},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        bytes rsp(c.room, kPattern), sense(96, kPattern);
        HBA_UINT32 rs = c.room, ss = 96;
        HBA_UINT8 st = 0xEE;
        HBA_STATUS got = HBA_STATUS_ERROR_NOT_SUPPORTED;
        const HBA_UINT64 l = fcp_lun(0, c.lun);
        switch (c.cmd) {
        case Cmd::Inquiry:
            got = vthba_ScsiInquiryV2(kFabric, HBA_WWN{}, target_name(c.target), l, 0, 0,
                                      rsp.data(), &rs, &st, sense.data(), &ss);
            break;
        case Cmd::ReadCapacity:
            got = vthba_ScsiReadCapacityV2(kFabric, HBA_WWN{}, target_name(c.target), l,
                                           rsp.data(), &rs, &st, sense.data(), &ss);
            break;
        case Cmd::ReportLuns:
            got = vthba_ScsiReportLUNsV2(kFabric, HBA_WWN{}, target_name(c.target), rsp.data(),
                                         &rs, &st, sense.data(), &ss);
            break;
        }
        EXPECT_EQ(got, c.want);
        EXPECT_EQ(rs, c.bytes_back);
        EXPECT_EQ(st, c.status);
        EXPECT_EQ(ss, c.sense_back) << "sense bytes: those that came, not the room";
        EXPECT_TRUE(all_of(rsp.data() + c.bytes_back, c.room - c.bytes_back, kPattern))
            << "bytes past those received untouched";
    }
}

// ================================================================ rooms

TEST_F(HbaScsi, ResponseAndSenseRoomsOfZeroAndThree) {
    vtfctest::install_fault_handler();
    // A response room of 3: the CDB asks for 3 and 3 bytes come.
    {
        Guarded rsp(3, "the response");
        Guarded sense(3, "the sense");
        EXPECT_EQ(vthba_SendScsiInquiry(kFabric, target_name(0), fcp_lun(0, 0), 0, 0, rsp.data(),
                                        3, sense.data(), 3),
                  HBA_STATUS_OK);
        EXPECT_EQ(rsp.data()[0], 0x00) << "a disk";
        EXPECT_EQ(rsp.data()[2], 0x06);
        EXPECT_TRUE(all_of(sense.data(), 3, 0));
    }
    // A sense room of 3: the first 3 bytes of the sense, nothing past.
    {
        Guarded rsp(8, "the capacity");
        Guarded sense(3, "the sense");
        EXPECT_EQ(vthba_SendReadCapacity(kFabric, target_name(0), fcp_lun(0, 9), rsp.data(), 8,
                                         sense.data(), 3),
                  HBA_STATUS_SCSI_CHECK_CONDITION);
        EXPECT_EQ(vtfctest::hex(bytes(sense.data(), sense.data() + 3)), "700005");
        EXPECT_TRUE(rsp.unchanged());
        Guarded list(64, "the LUN list");
        Guarded sense2(3, "the REPORT LUNS sense");
        EXPECT_EQ(vthba_SendReportLUNs(kFabric, target_name(1), list.data(), 64, sense2.data(), 3),
                  HBA_STATUS_ERROR);
        EXPECT_EQ(vtfctest::hex(bytes(sense2.data(), sense2.data() + 3)), "700005");
        HBA_UINT32 rs = 64, ss = 3;
        HBA_UINT8 st = 0;
        Guarded sense3(3, "the V2 REPORT LUNS sense");
        EXPECT_EQ(vthba_ScsiReportLUNsV2(kFabric, HBA_WWN{}, target_name(1), list.data(), &rs, &st,
                                         sense3.data(), &ss),
                  HBA_STATUS_ERROR);
        EXPECT_EQ(ss, 3u);
        EXPECT_EQ(vtfctest::hex(bytes(sense3.data(), sense3.data() + 3)), "700005");
    }
    // Rooms of 0 with no buffers: sent, nothing written back.
    host->clear_requests();
    HBA_UINT32 rs = 0, ss = 0;
    HBA_UINT8 st = 0xEE;
    EXPECT_EQ(vthba_ScsiReportLUNsV2(kFabric, HBA_WWN{}, target_name(0), nullptr, &rs, &st,
                                     nullptr, &ss),
              HBA_STATUS_OK);
    EXPECT_EQ(rs, 0u);
    EXPECT_EQ(ss, 0u);
    EXPECT_EQ(cdbs(), std::vector<std::string>{"a00000000000000000000000@0"});
}

// A sense room larger than a driver record carries: the library clears and
// fills 256 bytes of it, never the rest of what the caller declared.
TEST_F(HbaScsi, SenseRoomBeyondWhatTheDriverCarriesIsNotTouched) {
    bytes sense(1000, kPattern), rsp(8, kPattern), list(64, kPattern);
    EXPECT_EQ(vthba_SendReadCapacity(kFabric, target_name(0), fcp_lun(0, 9), rsp.data(), 8,
                                     sense.data(), 1000),
              HBA_STATUS_SCSI_CHECK_CONDITION);
    EXPECT_EQ(sense[0], 0x70);
    EXPECT_TRUE(all_of(sense.data() + 18, 256 - 18, 0));
    EXPECT_TRUE(all_of(sense.data() + 256, 1000 - 256, kPattern));
    for (HBA_UINT32 declared : {1000u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(declared);
        std::fill(sense.begin(), sense.end(), kPattern);
        // The declared room is the caller's word; 0xFFFFFFFF must neither
        // size an allocation nor a clear.
        EXPECT_EQ(vthba_SendReportLUNs(kFabric, target_name(0), list.data(), 64, sense.data(),
                                       declared),
                  HBA_STATUS_OK);
        EXPECT_TRUE(all_of(sense.data(), 256, 0));
        EXPECT_TRUE(all_of(sense.data() + 256, 1000 - 256, kPattern));
    }
}

// ================================================================ no answer

// A target the driver does not know, named by its port name: ILLEGAL_WWN
// from every command, and no passthrough is sent.
TEST_F(HbaScsi, UnknownTargetIsAnIllegalWwn) {
    bytes rsp(64, kPattern), sense(32, kPattern);
    HBA_UINT32 rs = 64, ss = 32;
    HBA_UINT8 st = 0;
    const HBA_WWN u = unknown_name();
    const HBA_UINT64 l = fcp_lun(0, 0);
    EXPECT_EQ(vthba_SendScsiInquiry(kFabric, u, l, 0, 0, rsp.data(), 64, sense.data(), 32),
              HBA_STATUS_ERROR_ILLEGAL_WWN);
    EXPECT_EQ(vthba_SendReadCapacity(kFabric, u, l, rsp.data(), 8, sense.data(), 32),
              HBA_STATUS_ERROR_ILLEGAL_WWN);
    EXPECT_EQ(vthba_SendReportLUNs(kFabric, u, rsp.data(), 64, sense.data(), 32),
              HBA_STATUS_ERROR_ILLEGAL_WWN);
    EXPECT_EQ(vthba_ScsiInquiryV2(kFabric, HBA_WWN{}, u, l, 0, 0, rsp.data(), &rs, &st,
                                  sense.data(), &ss),
              HBA_STATUS_ERROR_ILLEGAL_WWN);
    EXPECT_EQ(vthba_ScsiReadCapacityV2(kFabric, HBA_WWN{}, u, l, rsp.data(), &rs, &st,
                                       sense.data(), &ss),
              HBA_STATUS_ERROR_ILLEGAL_WWN);
    EXPECT_EQ(vthba_ScsiReportLUNsV2(kFabric, HBA_WWN{}, u, rsp.data(), &rs, &st, sense.data(),
                                     &ss),
              HBA_STATUS_ERROR_ILLEGAL_WWN);
    EXPECT_EQ(count("VT_WWPN_TO_SCSIADDR"), 6u);
    EXPECT_EQ(count("VT_SCSI_PASSTHRU"), 0u);
    EXPECT_TRUE(all_of(rsp.data(), 64, kPattern));
    EXPECT_TRUE(all_of(sense.data(), 32, kPattern));
}

// Driver statuses that translate to success but bring no answer: every
// command reports a failure, never HBA_STATUS_OK over an untouched buffer.
TEST_F(HbaScsi, PendingAndGoodStatusWithoutAnAnswerAreFailures) {
    struct Case {
        const char *name;
        json fault;
        HBA_STATUS inquiry; // V1 and V2 INQUIRY, V1 READ CAPACITY
        // The status says nothing moved (a SCSI status may carry data: the
        // core copies what the record's length says).
        bool nothing_moved = true;
    };
    const Case cases[] = {
        {"passthrough pending",
         {{"callback", "VT_SCSI_PASSTHRU"}, {"driver_status", "EXT_STATUS_PENDING"}},
         HBA_STATUS_ERROR},
        {"passthrough retry pending",
         {{"callback", "VT_SCSI_PASSTHRU"}, {"driver_status", "EXT_STATUS_RETRY_PENDING"}},
         HBA_STATUS_ERROR},
        {"SCSI status GOOD",
         {{"callback", "VT_SCSI_PASSTHRU"},
          {"driver_status", "EXT_STATUS_SCSI_STATUS"},
          {"detail_status", 0}},
         HBA_STATUS_ERROR,
         false},
        {"SCSI status BUSY",
         {{"callback", "VT_SCSI_PASSTHRU"},
          {"driver_status", "EXT_STATUS_SCSI_STATUS"},
          {"detail_status", 8}},
         HBA_STATUS_ERROR_BUSY,
         false},
        {"resolution pending",
         {{"callback", "VT_WWPN_TO_SCSIADDR"}, {"driver_status", "EXT_STATUS_PENDING"}},
         HBA_STATUS_ERROR},
        {"resolution underrun",
         {{"callback", "VT_WWPN_TO_SCSIADDR"}, {"driver_status", "EXT_STATUS_DATA_UNDERRUN"}},
         HBA_STATUS_ERROR},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        host->clear_faults();
        fault(c.fault);
        bytes rsp(64, kPattern), sense(32, kPattern);
        HBA_UINT32 rs = 64, ss = 32;
        HBA_UINT8 st = 0;
        const HBA_UINT64 l = fcp_lun(0, 0);
        EXPECT_EQ(vthba_SendScsiInquiry(kFabric, target_name(0), l, 0, 0, rsp.data(), 64,
                                        sense.data(), 32),
                  c.inquiry);
        EXPECT_EQ(vthba_SendReadCapacity(kFabric, target_name(0), l, rsp.data(), 8, sense.data(),
                                         32),
                  c.inquiry);
        EXPECT_EQ(vthba_ScsiInquiryV2(kFabric, HBA_WWN{}, target_name(0), l, 0, 0, rsp.data(), &rs,
                                      &st, sense.data(), &ss),
                  c.inquiry);
        if (c.nothing_moved) {
            EXPECT_TRUE(all_of(rsp.data(), 64, kPattern)) << "no answer was copied";
        }
        rs = 64;
        ss = 32;
        EXPECT_EQ(vthba_SendReportLUNs(kFabric, target_name(0), rsp.data(), 64, sense.data(), 32),
                  HBA_STATUS_ERROR);
        EXPECT_EQ(vthba_ScsiReadCapacityV2(kFabric, HBA_WWN{}, target_name(0), l, rsp.data(), &rs,
                                           &st, sense.data(), &ss),
                  HBA_STATUS_ERROR);
        EXPECT_EQ(vthba_ScsiReportLUNsV2(kFabric, HBA_WWN{}, target_name(0), rsp.data(), &rs, &st,
                                         sense.data(), &ss),
                  HBA_STATUS_ERROR);
    }
}

// ================================================================ the passthrough

TEST_F(HbaScsi, PassThruRefusesLongCdbsAndCommandsWithoutData) {
    LogCapture log(VT_LOG_ERROR | VT_LOG_TRACE);
    uint8_t cdb[17] = {0x12, 0, 0, 0, 36};
    bytes rsp(36, kPattern), sense(32, kPattern);
    HBA_UINT32 rs = 36;
    const EXT_SCSI_ADDR addr{0, 0, 0};
    EXPECT_EQ(vthba_SendScsiPassThru(kFabric, addr, cdb, 17, nullptr, 0, rsp.data(), &rs,
                                     sense.data(), 32),
              HBA_STATUS_ERROR);
    EXPECT_TRUE(all_of(sense.data(), 32, kPattern)) << "refused before the sense is cleared";
    // A room without its buffer is a careless caller's; no buffer at all,
    // a command the passthrough cannot send.
    EXPECT_EQ(vthba_SendScsiPassThru(kFabric, addr, cdb, 6, nullptr, 0, nullptr, &rs,
                                     sense.data(), 32),
              HBA_STATUS_ERROR_ARG);
    EXPECT_TRUE(all_of(sense.data(), 32, kPattern));
    HBA_UINT32 none = 0;
    EXPECT_EQ(vthba_SendScsiPassThru(kFabric, addr, cdb, 6, nullptr, 0, nullptr, &none,
                                     sense.data(), 32),
              HBA_STATUS_ERROR);
    EXPECT_TRUE(all_of(sense.data(), 32, 0)) << "cleared, then refused";
    EXPECT_EQ(vthba_SendScsiPassThru(kFabric, addr, nullptr, 6, nullptr, 0, rsp.data(), &rs,
                                     sense.data(), 32),
              HBA_STATUS_ERROR_ARG);
    EXPECT_EQ(count("VT_SCSI_PASSTHRU"), 0u);
    EXPECT_TRUE(log.has("vthba_SendScsiPassThru(1): invalid cdb length=17")) << log.text();
    EXPECT_TRUE(log.has("vthba_SendScsiPassThru(1): Invalid direction. No valid buffer pointers."));
    EXPECT_TRUE(log.has("vthba_SendScsiPassThru(1) entered. Tgt=0 LUN=0"));

    // Sixteen bytes go; *RespBufSize is read, never written.
    EXPECT_EQ(vthba_SendScsiPassThru(kFabric, addr, cdb, 16, nullptr, 0, rsp.data(), &rs,
                                     sense.data(), 32),
              HBA_STATUS_OK);
    EXPECT_EQ(rs, 36u);
    EXPECT_EQ(count("VT_SCSI_PASSTHRU"), 1u);
    EXPECT_EQ(std::string(rsp.begin() + 8, rsp.begin() + 13), "VTSIM");
}

} // namespace
