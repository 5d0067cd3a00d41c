// The OEM interface's FCP command against the simulated targets: LUN,
// CDB and direction from the FCP_CMD, the FCP_RSP by the outcome (status,
// sense and its length within the response, residual flags and count,
// the interface's own under- and overrun codes), and what is refused
// before the driver is asked.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "alloc_seam.h"
#include "log_capture.h"
#include "oem_fixture.h"
#include "vt_wrappers_port.h"

using nlohmann::json;
using vtfctest::bytes;
using vtfctest::Req;

namespace {

// The three names differ in the last byte. kNobody is not among the targets of scsi_host, so a
// command sent to it finds no target.
const HBA_WWN kDisk = {{0x50, 0x01, 0xb7, 0xa1, 0x70, 0xc8, 0x0a, 0x01}};
const HBA_WWN kLongSense = {{0x50, 0x01, 0xb7, 0xa1, 0x70, 0xc8, 0x0a, 0x02}};
const HBA_WWN kNobody = {{0x50, 0x01, 0xb7, 0xa1, 0x70, 0xc8, 0x0a, 0x77}};

// Gives 16 lowercase hex digits and 7 colons, 24 bytes with the terminator. The same text
// configures the simulated targets and is compared with the recorded requests, so both sides must
// keep this form.
std::string wwn_text(const HBA_WWN &w) {
    char b[32];
    std::snprintf(b, sizeof b, "%02x:%02x:%02x:%02x:%02x:%02x:%02x:%02x", w.wwn[0], w.wwn[1],
                  w.wwn[2], w.wwn[3], w.wwn[4], w.wwn[5], w.wwn[6], w.wwn[7]);
    return b;
}

// A BIRCH2 port (10) on a fabric with a disk (LUNs 0, 1 and 5) and a
// target whose sense is 200 bytes long.
json scsi_host() {
    json p = vtfctest::port(0, 10, 1);
    // The LUNs have a gap on purpose of the cases: 5 is neither the first LUN nor the third in a
    // dense numbering, so an index passed in place of the number would show. The second target
    // lists no LUNs and is addressed at LUN 0.
    p["targets"] = {
        {{"wwpn", wwn_text(kDisk)}, {"wwnn", "50:01:b7:a1:70:c0:0a:01"}, {"luns", {0, 1, 5}}},
        {{"wwpn", wwn_text(kLongSense)}, {"wwnn", "50:01:b7:a1:70:c0:0a:02"},
         {"sense_length", 200}}};
    return vtfctest::host_of(vtfctest::adapter("BIRCH2", "VT2562", 4, {p}));
}

// The CDB is copied without a check of its length, so it has to fit FcpCdb; the bytes after it
// stay zero from the memset. The LUN and the data length default to 0, which suits commands
// without data.
FCP_CMD command(uint8_t cntl, std::vector<uint8_t> cdb, uint16_t lun = 0, uint32_t dl = 0) {
    FCP_CMD c;
    std::memset(&c, 0, sizeof c);
    // LUN 5 becomes 0x00051234. The filler here and in FcpLunLow would turn up in the recorded
    // request if the library took the LUN from the wrong half or the wrong word.
    c.FcpLunHigh = uint32_t(lun) << 16 | 0x1234u; // the low 16 bits are not the LUN
    c.FcpLunLow = 0xDEADBEEF;
    c.FcpCntl[3] = cntl;
    std::memcpy(c.FcpCdb, cdb.data(), cdb.size());
    c.fcpDl = dl;
    return c;
}

// Every byte starts as 0xEE, so a field the call does not write is seen as such and cannot pass
// for a zero it was meant to set.
FCP_RSP dirty_response() {
    FCP_RSP r;
    std::memset(&r, 0xEE, sizeof r);
    return r;
}

// INQUIRY with an allocation length of 36 in byte 4, which is the amount of data the disk returns
// in the tests below; kTur is TEST UNIT READY, which moves no data.
const std::vector<uint8_t> kInquiry36 = {0x12, 0, 0, 0, 36, 0};
const std::vector<uint8_t> kTur = {0x00, 0, 0, 0, 0, 0};

class OemScsi : public oemtest::OemHost {
protected:
    // The debug setting is cleared from both the environment and the variable before the library
    // loads, so the shell running the tests cannot change what is logged. The simulated host must
    // be in place before the load, and the port can be opened only after it.
    void SetUp() override {
        unsetenv("VT_FCAPI_DEBUG");
        vt_debug = 0;
        use(scsi_host());
        ASSERT_EQ(KVXFC_LoadLibrary(), HBA_STATUS_OK);
        h = open(10);
    }
    HBA_HANDLE h = 0;
};

// ================================================================ directions

TEST_F(OemScsi, DirectionsAndTheLun) {
    struct Case {
        const char *what;
        uint8_t cntl; // byte 3 of FcpCntl (the bits above the direction are ignored)
        std::vector<uint8_t> cdb;
        uint16_t lun;
        uint32_t len;
        int direction; // as the driver sees it; -1: nothing sent
        HBA_STATUS want;
    };
    // The write case puts 16 bytes of 0x11 on LUN 5, and the read after the loop expects them
    // there, so a later case must not write to that LUN. In 0xF2 the low two bits are binary 10,
    // which is a read; 0x03 sets both and names no single direction.
    const Case cases[] = {
        {"no data", 0x00, kTur, 1, 0, EXT_DEF_SCSI_PASSTHRU_DATA_NONE, HBA_STATUS_OK},
        {"write", 0x01, {0x3B, 0x0A, 0, 0, 0, 0, 0, 0, 16, 0}, 5, 16,
         EXT_DEF_SCSI_PASSTHRU_DATA_OUT, HBA_STATUS_OK},
        {"read", 0x02, kInquiry36, 5, 36, EXT_DEF_SCSI_PASSTHRU_DATA_IN, HBA_STATUS_OK},
        {"read, other bits of the byte set", 0xF2, kInquiry36, 0, 36,
         EXT_DEF_SCSI_PASSTHRU_DATA_IN, HBA_STATUS_OK},
        {"both bits: refused", 0x03, kInquiry36, 5, 36, -1, HBA_STATUS_ERROR_ARG},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Drops what the previous case sent, so the comparison below sees this command alone.
        host->clear_requests();
        FCP_CMD cmd = command(c.cntl, c.cdb, c.lun, c.len);
        // Larger than the longest transfer in the table, 36 bytes. For the write case the fill is
        // also the payload.
        std::vector<char> data(64, 0x11);
        HBA_UINT32 len = c.len;
        FCP_RSP rsp = dirty_response();
        vtfctest::LogCapture log(VT_LOG_ERROR | VT_LOG_TRACE);
        EXPECT_EQ(KVXFC_SendScsiCommand(h, kDisk, &cmd, data.data(), &len, &rsp), c.want);
        EXPECT_EQ(len, c.len) << "the length is never updated";
        // A refused command has to leave no request behind, and the log line tells this refusal
        // from other argument errors. There is no request or response to compare, so the case ends
        // here.
        if (c.direction < 0) {
            expect_requests({});
            EXPECT_TRUE(log.has("): Invalid direction. No valid buffer pointers.")) << log.text();
            continue;
        }
        // The CDB always goes as 16 bytes (the given ones, then zeros).
        std::string cdb_hex;
        // The six INQUIRY bytes become 120000002400 followed by twenty zeros. That is the form in
        // which the simulated driver records the CDB.
        for (size_t i = 0; i < 16; ++i) {
            char b[3];
            std::snprintf(b, sizeof b, "%02x", i < c.cdb.size() ? c.cdb[i] : 0);
            cdb_hex += b;
        }
        expect_requests({{"VT_SCSI_PASSTHRU", 10,
                          {{"wwpn", wwn_text(kDisk)},
                           {"lun", c.lun},
                           {"direction", c.direction},
                           {"cdb_length", 16},
                           {"cdb", cdb_hex},
                           {"length", c.len},
                           {"scsi_status", 0}}}});
        // Compares the whole structure as raw bytes, up to one past its end. As it was preset to
        // 0xEE, zeros here mean that they were written.
        EXPECT_EQ(bytes(reinterpret_cast<uint8_t *>(&rsp), reinterpret_cast<uint8_t *>(&rsp + 1)),
                  bytes(sizeof rsp, 0))
            << "a good command leaves an all-zero response";
        // The vendor identification of standard INQUIRY data starts at byte 8.
        if (c.direction == EXT_DEF_SCSI_PASSTHRU_DATA_IN) {
            EXPECT_EQ(std::string(data.data() + 8, 5), "VTSIM");
        }
    }
    // The write arrived: READ BUFFER gives the 16 bytes back.
    FCP_CMD rd = command(0x02, {0x3C, 0x0A, 0, 0, 0, 0, 0, 0, 16, 0}, 5, 16);
    std::vector<char> back(16, 0);
    HBA_UINT32 len = 16;
    FCP_RSP rsp = dirty_response();
    ASSERT_EQ(KVXFC_SendScsiCommand(h, kDisk, &rd, back.data(), &len, &rsp), HBA_STATUS_OK);
    EXPECT_EQ(back, std::vector<char>(16, 0x11));
}

// ================================================================ sense

TEST_F(OemScsi, CheckConditionCarriesTheSenseWithinTheResponse) {
    struct Case {
        const char *what;
        const HBA_WWN *target;
        uint32_t sense_bytes; // what the target sends
    };
    // The first sense fits into snsInfo with room to spare, the second is longer than the field
    // and has to be cut.
    for (const Case &c : {Case{"18 bytes", &kDisk, 18}, Case{"200 bytes", &kLongSense, 200}}) {
        SCOPED_TRACE(c.what);
        FCP_CMD cmd = command(0x00, {0xC7, 0, 0, 0, 0, 0}); // no such operation code
        HBA_UINT32 len = 0;
        FCP_RSP rsp = dirty_response();
        // The call reports OK although the target refused the command: the exchange itself worked,
        // and the caller has to look at the status in the response to learn of the CHECK
        // CONDITION.
        EXPECT_EQ(KVXFC_SendScsiCommand(h, *c.target, &cmd, nullptr, &len, &rsp), HBA_STATUS_OK);
        EXPECT_EQ(rsp.rspStatus[3], 0x02) << "CHECK CONDITION";
        // Byte 3 of rspStatus holds the SCSI status and byte 2 the validity flags; the first two
        // bytes stay zero.
        EXPECT_EQ(rsp.rspStatus[2], KV_FCP_SNS_LEN_VALID);
        EXPECT_EQ(rsp.rspStatus[0] | rsp.rspStatus[1], 0);
        // With a 128-byte snsInfo, 200 bytes of sense give 128 and 18 give 18. The reported length
        // has to be the stored amount, or a caller walking the sense would run past the field.
        const uint32_t held = std::min<uint32_t>(c.sense_bytes, KV_FCP_SNS_INFO_SIZE);
        EXPECT_EQ(rsp.rspSenseLen, held) << "the bytes in snsInfo, never more";
        EXPECT_EQ(rsp.snsInfo[0], 0x70);
        EXPECT_EQ(rsp.snsInfo[2], 0x05) << "ILLEGAL REQUEST";
        // Cutting the sense does not rewrite its content: the 200-byte one still says 200 - 8 =
        // 192 here, more than was kept, and the short one says 10. A reader must be bounded by
        // rspSenseLen and not by this byte.
        EXPECT_EQ(rsp.snsInfo[7], c.sense_bytes - 8) << "the additional length as sent";
        EXPECT_EQ(rsp.snsInfo[12], 0x20) << "invalid operation code";
        // After an 18-byte sense, bytes 18 onwards must have been cleared of the 0xEE preset. For
        // the cut sense the loop has nothing left to check.
        for (uint32_t i = held; i < KV_FCP_SNS_INFO_SIZE; ++i)
            ASSERT_EQ(rsp.snsInfo[i], 0) << "byte " << i << " of snsInfo";
        EXPECT_EQ(rsp.rspResid, 0u);
        EXPECT_EQ(rsp.rspResponseLen, 0u);
        EXPECT_EQ(rsp.rspReserved[0] | rsp.rspReserved[1], 0u);
    }
}

// A SCSI status other than CHECK CONDITION carries no sense, even when its
// bit 1 is set.
TEST_F(OemScsi, OtherScsiStatusesCarryNoSense) {
    // 0x22 contains the bit of CHECK CONDITION (0x02), so it would be given sense if the code
    // tested that bit instead of comparing the whole status.
    for (uint32_t status : {0x08u, 0x18u, 0x22u}) {
        SCOPED_TRACE(status);
        // Removes the fault of the previous round, which could otherwise answer this command with
        // the old status.
        host->clear_faults();
        fault({{"callback", "VT_SCSI_PASSTHRU"},
               {"driver_status", "EXT_STATUS_SCSI_STATUS"},
               {"detail_status", status}});
        FCP_CMD cmd = command(0x00, kTur);
        HBA_UINT32 len = 0;
        FCP_RSP rsp = dirty_response();
        EXPECT_EQ(KVXFC_SendScsiCommand(h, kDisk, &cmd, nullptr, &len, &rsp), HBA_STATUS_OK);
        EXPECT_EQ(rsp.rspStatus[3], status);
        EXPECT_EQ(rsp.rspStatus[2], 0) << "no flags";
        EXPECT_EQ(rsp.rspSenseLen, 0u);
        EXPECT_EQ(bytes(rsp.snsInfo, rsp.snsInfo + sizeof rsp.snsInfo), bytes(128, 0));
    }
}

// ================================================================ residuals

TEST_F(OemScsi, UnderAndOverrun) {
    struct Case {
        const char *what;
        uint32_t len, dl; // buffer given, FCP_DL
        HBA_STATUS want;
        uint8_t flag;
        uint32_t resid;
        uint32_t data; // bytes of INQUIRY data that must have arrived
    };
    // The residual is FCP_DL less the bytes that arrived, not the buffer length less them: 64 - 36
    // = 28, and with FCP_DL 100 it is 64 although the buffer is still 64. With FCP_DL 20 the
    // difference would be negative and is held at 0 instead of wrapping. An overrun reports 0, so
    // the count of lost bytes is not available to the caller.
    const Case cases[] = {
        {"36 of 64 arrive", 64, 64, KVX_HBA_STATUS_ERROR_UNDERRUN, KV_FCP_RESID_UNDER, 28, 36},
        {"36 of 64, FCP_DL 100", 64, 100, KVX_HBA_STATUS_ERROR_UNDERRUN, KV_FCP_RESID_UNDER, 64, 36},
        {"36 of 64, FCP_DL 20", 64, 20, KVX_HBA_STATUS_ERROR_UNDERRUN, KV_FCP_RESID_UNDER, 0, 36},
        {"36 into 16", 16, 16, KVX_HBA_STATUS_ERROR_OVERRUN, KV_FCP_RESID_OVER, 0, 16},
        {"exactly 36", 36, 36, HBA_STATUS_OK, 0, 0, 36},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The CDB asks for 36 bytes in every case; only the buffer and FCP_DL change. The overrun
        // comes from giving less room than the CDB asks for.
        FCP_CMD cmd = command(0x02, kInquiry36, 0, c.dl);
        // The extra 16 bytes are a guard. The overrun case would spill its remaining 20 bytes into
        // them if the transfer were not cut at the length given.
        std::vector<char> data(c.len + 16, 0x5A);
        HBA_UINT32 len = c.len;
        FCP_RSP rsp = dirty_response();
        vtfctest::LogCapture log(VT_LOG_ERROR);
        EXPECT_EQ(KVXFC_SendScsiCommand(h, kDisk, &cmd, data.data(), &len, &rsp), c.want);
        EXPECT_EQ(rsp.rspStatus[2], c.flag);
        EXPECT_EQ(rsp.rspStatus[3], 0);
        EXPECT_EQ(rsp.rspResid, c.resid);
        EXPECT_EQ(rsp.rspSenseLen, 0u);
        EXPECT_EQ(len, c.len);
        // Checked for the overrun too: bytes 8 to 12 lie within the 16 that fit, so a cut transfer
        // still delivers its beginning.
        EXPECT_EQ(std::string(data.data() + 8, 5), "VTSIM");
        EXPECT_EQ(data[c.len], 0x5A) << "nothing past the buffer";
        if (c.want == KVX_HBA_STATUS_ERROR_UNDERRUN) {
            EXPECT_TRUE(log.has("): Underrun. Status=8, DStatus=0")) << log.text();
        }
        if (c.want == KVX_HBA_STATUS_ERROR_OVERRUN) {
            EXPECT_TRUE(log.has("): Overrun. Status=7, DStatus=0")) << log.text();
        }
    }
}

// ================================================================ failures

TEST_F(OemScsi, BusyAndOtherFailures) {
    struct Case {
        const char *what;
        // A null value means that no fault is set; the unknown target fails by itself.
        json fault;
        const HBA_WWN *target;
        HBA_STATUS want;
        // Busy keeps the caller's length at 36, whereas the other failures set it to 0. A caller
        // that sends the command again after such a failure has to set the length anew.
        HBA_UINT32 len_after;
        // The text stops after DStatus= where the test does not fix the detail value.
        const char *line;
    };
    const Case cases[] = {
        {"busy", {{"callback", "VT_SCSI_PASSTHRU"}, {"busy", 1}}, &kDisk, HBA_STATUS_ERROR_BUSY,
         36, "): driver busy. Status=2, DStatus=0"},
        {"an unknown target", nullptr, &kNobody, HBA_STATUS_ERROR, 0,
         "): cmd failed. Status=9, DStatus="},
        {"a call that does not reach the driver",
         {{"callback", "VT_SCSI_PASSTHRU"}, {"vmk_status", "VMK_FAILURE"}}, &kDisk,
         HBA_STATUS_ERROR, 0, "): cmd failed. Status=1, DStatus="},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        host->clear_faults();
        if (!c.fault.is_null()) fault(c.fault);
        FCP_CMD cmd = command(0x02, kInquiry36, 0, 36);
        std::vector<char> data(36, 0x5A);
        HBA_UINT32 len = 36;
        FCP_RSP rsp = dirty_response();
        vtfctest::LogCapture log(VT_LOG_ERROR);
        EXPECT_EQ(KVXFC_SendScsiCommand(h, *c.target, &cmd, data.data(), &len, &rsp), c.want);
        EXPECT_EQ(len, c.len_after);
        // The flags and the sense length are cleared even when the command fails, so a caller does
        // not read the old content of its response as valid sense.
        EXPECT_EQ(rsp.rspStatus[2], 0);
        EXPECT_EQ(rsp.rspSenseLen, 0u);
        EXPECT_TRUE(log.has(c.line)) << log.text();
        EXPECT_EQ(data, std::vector<char>(36, 0x5A)) << "nothing arrived";
    }
}

// Every record the command needs must be given; refused before the driver
// is asked (and before the handle is looked at).
TEST_F(OemScsi, MissingRecordsAreRefusedFirst) {
    // The write carries a TEST UNIT READY CDB, which makes no sense as a write but does not matter
    // here: the missing buffer is found from the direction byte before anything is sent.
    FCP_CMD rd = command(0x02, kInquiry36, 0, 36), wr = command(0x01, kTur, 0, 8),
            none = command(0x00, kTur);
    std::vector<char> data(36);
    HBA_UINT32 len = 36;
    FCP_RSP rsp = dirty_response();
    struct Case {
        const char *what;
        FCP_CMD *cmd;
        char *buf;
        HBA_UINT32 *len;
        FCP_RSP *rsp;
    };
    const Case cases[] = {
        {"no request", nullptr, data.data(), &len, &rsp},
        {"no response", &rd, data.data(), &len, nullptr},
        {"no length", &rd, data.data(), nullptr, &rsp},
        {"a read without a buffer", &rd, nullptr, &len, &rsp},
        {"a write without a buffer", &wr, nullptr, &len, &rsp},
    };
    host->clear_requests();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Handle 400 is not open. It gets the same argument error as the open one, which shows the
        // order of the checks; the last expectation of the test gives it complete arguments and
        // then gets the handle error.
        for (HBA_HANDLE dev : {h, HBA_HANDLE(400)})
            EXPECT_EQ(KVXFC_SendScsiCommand(dev, kDisk, c.cmd, c.buf, c.len, c.rsp),
                      HBA_STATUS_ERROR_ARG);
    }
    // One check covers all ten calls above, five cases with two handles each.
    expect_requests({});
    // A command without data needs no buffer, whatever length is given;
    // the closing dump shows only data there is (none here).
    {
        vtfctest::LogCapture log(VT_LOG_ERROR | VT_LOG_TRACE);
        HBA_UINT32 claimed = 64;
        // The direction byte and not the length decides whether a buffer is needed. The claimed 64
        // is also left as it was.
        EXPECT_EQ(KVXFC_SendScsiCommand(h, kDisk, &none, nullptr, &claimed, &rsp), HBA_STATUS_OK);
        EXPECT_EQ(claimed, 64u);
        EXPECT_TRUE(log.has("): entered for non-data cmd.")) << log.text();
        EXPECT_TRUE(log.has(": after SendScsiPassThru vmkMgmt callback. RspBuffer=")) << log.text();
    }
    EXPECT_EQ(KVXFC_SendScsiCommand(400, kDisk, &none, nullptr, &len, &rsp),
              HBA_STATUS_ERROR_INVALID_HANDLE);
}

TEST_F(OemScsi, NoMemoryForTheSense) {
    FCP_CMD cmd = command(0x02, kInquiry36, 0, 36);
    std::vector<char> data(36, 0x5A);
    HBA_UINT32 len = 36;
    FCP_RSP rsp = dirty_response();
    host->clear_requests();
    alloc_seam::Guard g;
    // Makes the 256-byte allocation of the sense buffer fail. Exactly one failure is expected
    // below, so another allocation of that size on the way would break the count.
    alloc_seam::fail_size(256);
    vtfctest::LogCapture log(VT_LOG_ERROR);
    EXPECT_EQ(KVXFC_SendScsiCommand(h, kDisk, &cmd, data.data(), &len, &rsp), HBA_STATUS_ERROR);
    EXPECT_EQ(alloc_seam::failures(), 1);
    EXPECT_TRUE(log.has("KVXFC_SendScsiCommand(" + std::to_string(h) +
                        "): no memory for sense data"))
        << log.text();
    // The buffer is obtained before the driver is asked, so a command that may change the target
    // is not carried out and then reported as failed.
    expect_requests({});
    EXPECT_EQ(rsp.rspResid, 0xEEEEEEEEu) << "the response as it was";
}

// The FC passthrough core says how many read bytes it placed (the count
// the residual comes from): what arrived, never more than the room, and 0
// for the other directions and when nothing came.
TEST_F(OemScsi, CoreReportsTheBytesRead) {
    // Calls the core directly with the port's record, without the handle and the FCP structures,
    // so that the byte count can be checked apart from the residual computed from it.
    struct Case {
        const char *what;
        const HBA_WWN *target;
        std::vector<uint8_t> cdb;
        bool read, write;
        uint32_t room, want;
    };
    // The count is the smaller of 36 and the room: 36 for 64, 16 for 16. The CHECK CONDITION case
    // is a read with 64 bytes of room whose target sends sense but no data, and sense does not
    // count.
    const Case cases[] = {
        {"36 into 64", &kDisk, kInquiry36, true, false, 64, 36},
        {"36 into 16", &kDisk, kInquiry36, true, false, 16, 16},
        {"36 into 36", &kDisk, kInquiry36, true, false, 36, 36},
        {"no data", &kDisk, kTur, false, false, 0, 0},
        {"write", &kDisk, {0x3B, 0x0A, 0, 0, 0, 0, 0, 0, 8, 0}, false, true, 8, 0},
        {"CHECK CONDITION", &kDisk, {0xC7, 0, 0, 0, 0, 0}, true, false, 64, 0},
        {"no such target", &kNobody, kInquiry36, true, false, 64, 0},
    };
    vt_priv_db *pdb = vtfctest::port_of(10);
    ASSERT_NE(pdb, nullptr);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Zeroed first, so with only the name filled in the command goes to LUN 0.
        EXT_FC_SCSI_ADDR addr{};
        std::memcpy(addr.WWPN, c.target->wwn, 8);
        uint8_t buf[64] = {};
        uint8_t sense[256] = {};
        // sense_len carries the size of the buffer into the call, so it is set again for each
        // case. The count starts at 0xFFFFFFFF, which makes the cases expecting 0 prove that it
        // was written.
        uint32_t sense_len = sizeof sense, stat = 0, moved = 0xFFFFFFFFu;
        // Only the side in use gets a buffer; the other gets null and 0, and the command without
        // data gets that on both sides. The returned status is not looked at, because some of the
        // cases are meant to fail.
        vtfcapi_send_fc_scsipt_n(pdb, &addr, c.cdb.data(), uint32_t(c.cdb.size()),
                                 c.write ? buf : nullptr, c.write ? c.room : 0,
                                 c.read ? buf : nullptr, c.read ? c.room : 0, sense, &sense_len,
                                 &stat, &moved);
        EXPECT_EQ(moved, c.want);
    }
    // Its other callers give no count and see the same command.
    EXT_FC_SCSI_ADDR addr{};
    std::memcpy(addr.WWPN, kDisk.wwn, 8);
    uint8_t buf[36] = {}, sense[256] = {};
    uint32_t sense_len = sizeof sense, stat = 0;
    // The last argument is left out here, so the core must cope with having nowhere to put the
    // count.
    EXPECT_EQ(vtfcapi_send_fc_scsipt_n(pdb, &addr, kInquiry36.data(), 6, nullptr, 0, buf, 36,
                                       sense, &sense_len, &stat),
              EXT_STATUS_OK);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(buf) + 8, 5), "VTSIM");
}

} // namespace
