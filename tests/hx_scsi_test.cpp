// SCSI passthrough of the vendor API against the SAN host (sim/hosts/san.json),
// in process and through the simulator daemon: CDB length and data
// direction rules, 256 KiB transfers, the canned INQUIRY, READ CAPACITY and
// REPORT LUNS, sense handling, the REPORT LUNS fallback that probes LUNs
// and builds the list, SCSI statuses other than GOOD, and careless callers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "alloc_seam.h"
#include "hx_remote_test_util.h"

using namespace remotetest;
using vtfctest::LogCapture;

namespace {

// Targets of instance 0 (host 5, handle 1) of the SAN host.
constexpr int kDev = 1;
constexpr uint16_t kArray = 0;      // LUNs 0-3, 41943040 blocks of 512 bytes
// Serves as the target that refuses READ CAPACITY itself: the capacity test expects CHECK
// CONDITION with additional sense code 0x20 from its LUN 0, where the array gives 0x25 for a LUN
// it lacks.
constexpr uint16_t kTape = 1;
constexpr uint16_t kOldArray = 2;   // REPORT LUNS refused, fixed sense; LUNs 0 and 3
constexpr uint16_t kDescriptor = 3; // REPORT LUNS refused, descriptor sense; LUNs 0 and 2
constexpr uint16_t kOffline = 4;
constexpr uint16_t kManyLuns = 5;   // LUNs 0, 1, 255, 256, 1000, 4095
// The last byte of each name equals the target id of the matching constant above: 00 for kArray,
// 02 for kOldArray, 03 for kDescriptor, 04 for kOffline. Tests run one case by both addressing
// styles and expect the same device, so a change to one set must be made to the other.
const char *const kArrayWwpn = "50:01:b7:a1:70:c8:05:00";
const char *const kOldArrayWwpn = "50:01:b7:a1:70:c8:05:02";
const char *const kDescriptorWwpn = "50:01:b7:a1:70:c8:05:03";
const char *const kOfflineWwpn = "50:01:b7:a1:70:c8:05:04";

// Tests of this fixture run once per transport. Each one starts its own host as its first step,
// because one of them edits the JSON before starting. Most then compare what the API returned with
// what the request log says was sent.
class HxScsi : public RemoteHost {
protected:
    void start_san() { start(san()); }

    // The request log's CDBs and LUNs of the passthrough requests, in order.
    std::vector<std::string> cdbs() {
        // One string per request joins the CDB in hex and the LUN, such as "120000002400@3" for an
        // INQUIRY of LUN 3, so that a whole probe sequence can be compared as one vector. A record
        // lacking a field yields "?" or -1, which fails the comparison and shows up in its output.
        std::vector<std::string> out;
        for (const auto &r : requests("VT_SCSI_PASSTHRU"))
            out.push_back(r.fields.value("cdb", "?") + "@" + std::to_string(r.fields.value("lun", -1)));
        return out;
    }
};

// INQUIRY with its allocation length, 36, in byte 4. That is exactly the length of the standard
// data this host returns: additional length 31 plus the 5 bytes up to and including that field.
const uint8_t kInquiry36[6] = {0x12, 0, 0, 0, 36, 0};
// Moves no data in either direction, which makes it the command for the case where a call gives
// neither buffer.
const uint8_t kTestUnitReady[6] = {0, 0, 0, 0, 0, 0};

// ================================================================ CDB and directions

TEST_P(HxScsi, CdbLongerThan16IsRefusedBeforeAnyRequest) {
    start_san();
    LogCapture log(VT_LOG_ERROR);
    uint8_t cdb[17] = {0x12, 0, 0, 0, 36};
    // Output buffers start filled with a known pattern, so a later all_pattern check proves that
    // the API wrote nothing there. Zero-filled buffers could not show a stray clearing.
    bytes resp(64, kPattern), sense(32, kPattern);
    TARGETINFORMATION ti = by_target(kArray, 0);
    DESTINATIONADDRESS da = by_port_name(kArrayWwpn, 0);
    // The array really holds 17 bytes, one more than the longest CDB accepted, so the refusal
    // rests on the length alone: the address, response and sense arguments are valid.
    EXPECT_EQ(HXSendScsiPassThru(kDev, &ti, cdb, 17, nullptr, 0, resp.data(), 64, sense.data(), 32),
              HXPGT_INVALID_PARAMETER);
    EXPECT_EQ(HXSendScsiPassThruFC(kDev, &da, cdb, 17, nullptr, 0, resp.data(), 64, sense.data(),
                                   32),
              HXPGT_INVALID_PARAMETER);
    EXPECT_EQ(count("VT_SCSI_PASSTHRU"), 0u);
    EXPECT_TRUE(all_pattern(resp.data(), resp.size()));
    EXPECT_TRUE(all_pattern(sense.data(), sense.size()));
    // The two functions spell their message differently, "invalid" here and "Invalid" in the port
    // name variant. The texts are matched as they are logged.
    EXPECT_TRUE(log.has("HXSendScsiPassThru(1): invalid cdb length=17")) << log.text();
    EXPECT_TRUE(log.has("HXSendScsiPassThruFC(1): Invalid cdb length=17")) << log.text();
    // Sixteen bytes go (the target judges them).
    EXPECT_EQ(HXSendScsiPassThru(kDev, &ti, cdb, 16, nullptr, 0, resp.data(), 64, sense.data(), 32),
              HXPGT_NONE);
    // Still one in total, since the two refused calls above left nothing in the log.
    EXPECT_EQ(count("VT_SCSI_PASSTHRU"), 1u);
}

// Which buffers a call gives decides its data direction; this function's
// table of what is sent.
TEST_P(HxScsi, DataDirectionFollowsTheBuffersGiven) {
    start_san();
    // One row gives the addressing style, the buffers passed, the expected result and the
    // direction expected in the driver's request. The styles differ in one row: a command with no
    // data is refused by address but sent by port name.
    struct Case {
        const char *name;
        bool fc, req, resp;
        HX_UINT32 want;
        int direction; // -1: nothing sent
    };
    const Case cases[] = {
        {"address, no data", false, false, false, HXPGT_INVALID_PARAMETER, -1},
        {"address, both buffers", false, true, true, HXPGT_INVALID_PARAMETER, -1},
        {"address, read", false, false, true, HXPGT_NONE, EXT_DEF_SCSI_PASSTHRU_DATA_IN},
        {"address, write", false, true, false, HXPGT_NONE, EXT_DEF_SCSI_PASSTHRU_DATA_OUT},
        {"port name, no data", true, false, false, HXPGT_NONE, EXT_DEF_SCSI_PASSTHRU_DATA_NONE},
        {"port name, both buffers", true, true, true, HXPGT_INVALID_PARAMETER, -1},
        {"port name, read", true, false, true, HXPGT_NONE, EXT_DEF_SCSI_PASSTHRU_DATA_IN},
        {"port name, write", true, true, false, HXPGT_NONE, EXT_DEF_SCSI_PASSTHRU_DATA_OUT},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The log is emptied for each row so that the size check below counts this row's call and
        // not the ones before it.
        clear_requests();
        TARGETINFORMATION ti = by_target(kArray, 0);
        DESTINATIONADDRESS da = by_port_name(kArrayWwpn, 0);
        // Reads are INQUIRY, writes WRITE BUFFER to the echo buffer,
        // commands without data TEST UNIT READY.
        uint8_t write_echo[10] = {0x3B, 0x0A, 0, 0, 0, 0, 0, 0, 16, 0};
        uint8_t cdb[10] = {};
        // Six bytes suit both INQUIRY and TEST UNIT READY; the write is the row type that raises
        // it to 10.
        uint32_t cdb_len = 6;
        // Rows with both buffers fall through to the INQUIRY branch. Which command they carry does
        // not matter, because the call is refused before it is sent.
        if (c.req && !c.resp) {
            std::memcpy(cdb, write_echo, 10);
            cdb_len = 10;
        } else if (c.resp) {
            std::memcpy(cdb, kInquiry36, 6);
        } else {
            std::memcpy(cdb, kTestUnitReady, 6);
        }
        // The fill value 0x3C is what the echo buffer read after the loop looks for, so the two
        // must stay the same.
        bytes req(16, 0x3C), resp(36, kPattern), sense(18, kPattern);
        // The sizes 16 and 36 are passed even where the pointer is null. The direction must
        // therefore follow from the pointers, and a nonzero size beside a null pointer must not
        // count as a buffer.
        const HX_UINT32 got =
            c.fc ? HXSendScsiPassThruFC(kDev, &da, cdb, cdb_len, c.req ? req.data() : nullptr, 16,
                                        c.resp ? resp.data() : nullptr, 36, sense.data(), 18)
                 : HXSendScsiPassThru(kDev, &ti, cdb, cdb_len, c.req ? req.data() : nullptr, 16,
                                      c.resp ? resp.data() : nullptr, 36, sense.data(), 18);
        EXPECT_EQ(got, c.want);
        auto sent = requests("VT_SCSI_PASSTHRU");
        if (c.direction < 0) {
            EXPECT_TRUE(sent.empty());
            EXPECT_TRUE(all_pattern(sense.data(), sense.size())) << "a refused call keeps the sense";
            EXPECT_TRUE(all_pattern(resp.data(), resp.size()));
            continue;
        }
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].fields["direction"], c.direction);
        EXPECT_EQ(sent[0].fields["sub_code"],
                  c.fc ? EXT_SC_SEND_FC_SCSI_PASSTHRU : EXT_SC_SEND_SCSI_PASSTHRU);
        if (c.direction == EXT_DEF_SCSI_PASSTHRU_DATA_NONE) {
            // The call passed sizes 16 and 36 along with its null pointers, yet the request asks
            // for no bytes: without a buffer the size is ignored.
            EXPECT_EQ(sent[0].fields["length"], 0);
        }
        if (c.resp) {
            // The vendor identification of standard INQUIRY data begins at byte 8, so finding it
            // there shows that the target's answer reached the caller's buffer at the right
            // offset.
            EXPECT_EQ(std::string(resp.begin() + 8, resp.begin() + 13), "VTSIM");
        }
    }
    // What was written to the echo buffer comes back on a read, by either
    // addressing style.
    uint8_t read_echo[10] = {0x3C, 0x0A, 0, 0, 0, 0, 0, 0, 16, 0};
    // Relies on the loop having run: its two write rows each sent 16 bytes of 0x3C. The pattern
    // fill keeps an unwritten buffer from passing for a correct answer.
    bytes back(16, kPattern);
    DESTINATIONADDRESS da = by_port_name(kArrayWwpn, 0);
    EXPECT_EQ(HXSendScsiPassThruFC(kDev, &da, read_echo, 10, nullptr, 0, back.data(), 16, nullptr, 0),
              HXPGT_NONE);
    EXPECT_EQ(back, bytes(16, 0x3C));
}

TEST_P(HxScsi, NeitherBufferIsRefusedWithItsLine) {
    start_san();
    LogCapture log(VT_LOG_ERROR);
    TARGETINFORMATION ti = by_target(kArray, 0);
    // Six zero bytes are TEST UNIT READY, a command that needs no data. By address it is refused
    // all the same, since this variant demands one of the two buffers.
    uint8_t cdb[6] = {};
    EXPECT_EQ(HXSendScsiPassThru(kDev, &ti, cdb, 6, nullptr, 0, nullptr, 0, nullptr, 0),
              HXPGT_INVALID_PARAMETER);
    EXPECT_TRUE(log.has("HXSendScsiPassThru(1): Invalid direction. No valid buffer pointers."))
        << log.text();
}

TEST_P(HxScsi, ReadLongerThan256KiBAsksFor256KiBAndSucceeds) {
    start_san();
    TARGETINFORMATION ti = by_target(kArray, 0);
    // An INQUIRY allowing 255 bytes. The target has just 36 to give, far below the transfer length
    // asked of the driver, which sets up the underrun checked further on.
    const uint8_t cdb[6] = {0x12, 0, 0, 0, 0xFF, 0};
    bytes resp(300000, kPattern);
    EXPECT_EQ(HXSendScsiPassThru(kDev, &ti, const_cast<uint8_t *>(cdb), 6, nullptr, 0, resp.data(),
                                 300000, nullptr, 0),
              HXPGT_NONE);
    auto sent = requests("VT_SCSI_PASSTHRU");
    ASSERT_EQ(sent.size(), 1u);
    // 256 * 1024 = 262144: the 300000 bytes offered are cut to the largest transfer instead of
    // being refused.
    EXPECT_EQ(sent[0].fields["length"], 262144);
    // The driver reports that fewer bytes arrived than were asked for, 36 against 262144, and the
    // API still returned HXPGT_NONE above. A short read is a success for the caller.
    EXPECT_EQ(sent[0].driver_status, uint32_t(EXT_STATUS_DATA_UNDERRUN));
    EXPECT_EQ(resp[4], 31) << "the standard data came back";
    EXPECT_TRUE(all_pattern(resp.data() + 36, resp.size() - 36)) << "only what was received";
    // An overrun (the target has more than the buffer) succeeds as well,
    // with what fitted.
    bytes small(8, kPattern);
    // The CDB allows 36 bytes while the buffer holds 8, so the target has more to send than the
    // request has room for.
    EXPECT_EQ(HXSendScsiPassThru(kDev, &ti, const_cast<uint8_t *>(kInquiry36), 6, nullptr, 0,
                                 small.data(), 8, nullptr, 0),
              HXPGT_NONE);
    EXPECT_EQ(requests("VT_SCSI_PASSTHRU").back().driver_status, uint32_t(EXT_STATUS_DATA_OVERRUN));
    // Byte 2 lies within the 8 bytes that fitted, so its value shows that the start of the data
    // was delivered in spite of the overrun status.
    EXPECT_EQ(small[2], 0x06);
}

// ================================================================ INQUIRY

TEST_P(HxScsi, InquiryAllocationLengthIsTheResponseSizeUpTo255) {
    start_san();
    // The allocation length sits in one CDB byte, so the response size has to be capped and not
    // truncated: 256 must give ff, where keeping just the low byte would give 00 and ask for
    // nothing. Sizes up to 255 go through as they are, for example 36 as 24 hex and 5 as 05.
    struct Case {
        HX_UINT32 size;
        const char *cdb;
    };
    const Case cases[] = {{36, "120000002400"}, {255, "12000000ff00"}, {256, "12000000ff00"},
                          {300000, "12000000ff00"}, {5, "120000000500"}, {0, "120000000000"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.size);
        for (bool fc : {false, true}) {
            clear_requests();
            TARGETINFORMATION ti = by_target(kArray, 0);
            DESTINATIONADDRESS da = by_port_name(kArrayWwpn, 0);
            // Sixteen guard bytes follow the size the API is told about, so a write past it is
            // seen. With size 0 the buffer still has 17 bytes and a valid pointer, which keeps
            // that case from being refused as a null response.
            bytes resp(std::max<HX_UINT32>(c.size, 1) + 16, kPattern);
            const HX_UINT32 got =
                fc ? HXSendScsiInquiryCmdFC(kDev, &da, resp.data(), c.size, nullptr, 0)
                   : HXSendScsiInquiryCmd(kDev, &ti, resp.data(), c.size, nullptr, 0);
            EXPECT_EQ(got, HXPGT_NONE);
            auto sent = requests("VT_SCSI_PASSTHRU");
            ASSERT_EQ(sent.size(), 1u);
            EXPECT_EQ(sent[0].fields["cdb"], c.cdb);
            // The target delivers the smaller of the size asked and its 36 bytes. With size 5 the
            // pattern must survive from byte 5 on, with size 255 from byte 36 on, and with size 0
            // throughout.
            const size_t n = std::min<size_t>(c.size, 36);
            EXPECT_TRUE(all_pattern(resp.data() + n, resp.size() - n));
            // The vendor field spans bytes 8 to 15, so it can be compared only when at least 16
            // bytes arrived; the rows of size 5 and 0 skip it.
            if (n >= 16) {
                EXPECT_EQ(std::string(resp.begin() + 8, resp.begin() + 16), "VTSIM   ");
            }
        }
    }
}

// ================================================================ sense

TEST_P(HxScsi, SixteenSenseBytesOfEighteen) {
    // Works on its own copy of the host description, because the quirk has to be in place before
    // the host starts.
    json d = san();
    d["adapters"][0]["ports"][0]["quirks"] = {{"sense_ignores_length", true}};
    start(d);
    // READ(10) is refused with 18 bytes of fixed-format sense, which this
    // driver returns whatever was asked.
    uint8_t read10[10] = {0x28, 0, 0, 0, 0, 0, 0, 0, 1, 0};
    for (bool fc : {false, true}) {
        SCOPED_TRACE(fc ? "by port name" : "by address");
        TARGETINFORMATION ti = by_target(kArray, 0);
        DESTINATIONADDRESS da = by_port_name(kArrayWwpn, 0);
        bytes resp(512, kPattern), sense(32, kPattern);
        const HX_UINT32 got =
            fc ? HXSendScsiPassThruFC(kDev, &da, read10, 10, nullptr, 0, resp.data(), 512,
                                      sense.data(), 16)
               : HXSendScsiPassThru(kDev, &ti, read10, 10, nullptr, 0, resp.data(), 512,
                                    sense.data(), 16);
        EXPECT_EQ(got, HXPGT_SCSISTAT_CHECK_CONDITION);
        EXPECT_EQ(sense[0], 0x70);
        EXPECT_EQ(sense[2], 0x05);
        // In fixed-format sense byte 7 counts the bytes after itself, so 10 + 8 = 18. The caller
        // sees this full length although only 16 of the bytes were copied, and must not read as
        // far as it suggests.
        EXPECT_EQ(sense[7], 10) << "the additional length of all 18 bytes";
        EXPECT_EQ(sense[12], 0x20);
        EXPECT_TRUE(all_pattern(sense.data() + 16, 16)) << "at most 16 sense bytes";
        // The caller's 16 is also what the driver is asked for. The cut is needed as well, since
        // this driver returns more than it was asked.
        EXPECT_EQ(requests("VT_SCSI_PASSTHRU").back().fields["sense_length"], 16);
    }
}

TEST_P(HxScsi, AddressPassthroughClearsTheSenseBufferFirstAndPortNameDoesNot) {
    start_san();
    TARGETINFORMATION ti = by_target(kArray, 0);
    DESTINATIONADDRESS da = by_port_name(kArrayWwpn, 0);
    // The buffer is 32 bytes long but the calls pass 20, which separates clearing the stated size
    // from clearing the whole buffer.
    bytes resp(36), sense(32, kPattern);
    ASSERT_EQ(HXSendScsiPassThru(kDev, &ti, const_cast<uint8_t *>(kInquiry36), 6, nullptr, 0,
                                 resp.data(), 36, sense.data(), 20),
              HXPGT_NONE);
    // The command succeeded and brought no sense, so these zeros come from the clearing and not
    // from the target.
    EXPECT_EQ(bytes(sense.begin(), sense.begin() + 20), bytes(20, 0));
    EXPECT_TRUE(all_pattern(sense.data() + 20, 12)) << "nothing past SenseBufSize";
    // The pattern is laid down again; otherwise the zeros left by the first call would remain and
    // hide whether the second one touches the buffer.
    std::fill(sense.begin(), sense.end(), kPattern);
    ASSERT_EQ(HXSendScsiPassThruFC(kDev, &da, const_cast<uint8_t *>(kInquiry36), 6, nullptr, 0,
                                   resp.data(), 36, sense.data(), 20),
              HXPGT_NONE);
    EXPECT_TRUE(all_pattern(sense.data(), sense.size()));
}

// READ CAPACITY by address sends through a 256-byte sense buffer of its
// own and copies it back whatever the result; by port name the caller's
// own sense buffer is used.
TEST_P(HxScsi, ReadCapacityCopiesItsSenseBufferBackWhateverTheResult) {
    start_san();
    LogCapture log(VT_LOG_ERROR);
    struct Case {
        uint16_t target, lun;
        HX_UINT32 want;
        uint8_t asc; // 0: no sense
    };
    // LUN 9 lies outside the array's 0 to 3, which gives 0x25, while the tape refuses the command
    // itself, which gives 0x20. The first row is the success, where the sense copied back is all
    // zeros.
    const Case cases[] = {{kArray, 0, HXPGT_NONE, 0},
                          {kArray, 9, HXPGT_SCSISTAT_CHECK_CONDITION, 0x25},
                          {kTape, 0, HXPGT_SCSISTAT_CHECK_CONDITION, 0x20}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.target) + "/" + std::to_string(c.lun));
        TARGETINFORMATION ti = by_target(c.target, c.lun);
        bytes resp(16, kPattern), sense(300, kPattern);
        EXPECT_EQ(HXSendScsiReadCapacityCmd(kDev, &ti, resp.data(), 8, sense.data(), 300), c.want);
        // The caller offered 300 bytes and the local buffer holds 256, so the last 300 - 256 = 44
        // must keep the pattern even though the size argument covered them.
        EXPECT_TRUE(all_pattern(sense.data() + 256, 44)) << "256 sense bytes at most";
        EXPECT_TRUE(all_pattern(resp.data() + 8, 8));
        if (c.asc == 0) {
            EXPECT_EQ(bytes(sense.begin(), sense.begin() + 256), bytes(256, 0));
            // READ CAPACITY(10) answers with two big-endian words: the address of the last block,
            // not the count, then the block size. The array's 41943040 blocks give 41943039 =
            // 0x027FFFFF, and 512 = 0x00000200.
            const bytes want = {0x02, 0x7F, 0xFF, 0xFF, 0x00, 0x00, 0x02, 0x00};
            EXPECT_EQ(bytes(resp.begin(), resp.begin() + 8), want) << "41943039 and 512";
        } else {
            EXPECT_EQ(sense[0], 0x70);
            // The sense key is the low four bits of byte 2 in fixed format; the upper bits are
            // flags and are masked off.
            EXPECT_EQ(sense[2] & 0x0F, 5);
            EXPECT_EQ(sense[12], c.asc);
            // The target sent 18 bytes of sense, and the remaining 256 - 18 = 238 are zeros from
            // the function's own buffer. They overwrite the caller's pattern because the whole
            // buffer is copied, not just the part that was filled.
            EXPECT_EQ(bytes(sense.begin() + 18, sense.begin() + 256), bytes(238, 0));
        }
        // A sense size of 0, or no sense buffer, leaves the caller none.
        bytes none(32, kPattern);
        // The result must be the same as with a sense buffer, so leaving out the sense does not
        // change how a CHECK CONDITION is reported.
        EXPECT_EQ(HXSendScsiReadCapacityCmd(kDev, &ti, resp.data(), 8, none.data(), 0), c.want);
        EXPECT_TRUE(all_pattern(none.data(), none.size()));
        EXPECT_EQ(HXSendScsiReadCapacityCmd(kDev, &ti, resp.data(), 8, nullptr, 32), c.want);
    }
    EXPECT_TRUE(log.has("HXSendScsiReadCapacityCmd: dump sense buf")) << log.text();

    // By port name: the caller's buffer, not cleared on success.
    DESTINATIONADDRESS da = by_port_name(kArrayWwpn, 9);
    bytes resp(8), sense(32, kPattern);
    EXPECT_EQ(HXSendScsiReadCapacityCmdFC(kDev, &da, resp.data(), 8, sense.data(), 32),
              HXPGT_SCSISTAT_CHECK_CONDITION);
    EXPECT_EQ(sense[12], 0x25);
    EXPECT_TRUE(all_pattern(sense.data() + 18, 14)) << "the 18 bytes the target sent";
    std::fill(sense.begin(), sense.end(), kPattern);
    // The same record now points at a LUN that exists, so the second call succeeds and brings no
    // sense.
    da.LunNumber = 0;
    EXPECT_EQ(HXSendScsiReadCapacityCmdFC(kDev, &da, resp.data(), 8, sense.data(), 32), HXPGT_NONE);
    EXPECT_TRUE(all_pattern(sense.data(), sense.size()));
}

// ================================================================ REPORT LUNS

TEST_P(HxScsi, TargetsOwnReportLunsIsReturnedUntouched) {
    start_san();
    LogCapture log(VT_LOG_TRACE);
    for (bool fc : {false, true}) {
        SCOPED_TRACE(fc ? "by port name" : "by address");
        clear_requests();
        // LUN 7 is not one of this target's LUNs, and REPORT LUNS is answered all the same. An odd
        // starting LUN also makes a change to the caller's record visible at the end of the loop.
        TARGETINFORMATION ti = by_target(kManyLuns, 7);
        DESTINATIONADDRESS da = by_port_name("50:01:b7:a1:70:c8:05:05", 7);
        bytes resp(80, kPattern);
        const HX_UINT32 got = fc ? HXSendScsiReportLunsCmdFC(kDev, &da, resp.data(), 64, nullptr, 0)
                                 : HXSendScsiReportLunsCmd(kDev, &ti, resp.data(), 64, nullptr, 0);
        EXPECT_EQ(got, HXPGT_NONE);
        // The list length 48 is 6 entries of 8 bytes. LUNs up to 255 stand in the second byte of
        // an entry; larger ones use flat addressing, 0x4000 plus the LUN in the first two bytes:
        // 256 gives 41 00, 1000 (0x3E8) gives 43 E8 and 4095 (0xFFF) gives 4F FF.
        const bytes want = {0, 0, 0, 48, 0, 0, 0, 0,   0,    0,    0, 0, 0, 0, 0, 0,
                            0, 1, 0, 0,  0, 0, 0, 0,   0,    0xFF, 0, 0, 0, 0, 0, 0,
                            0x41, 0, 0, 0, 0, 0, 0, 0, 0x43, 0xE8, 0, 0, 0, 0, 0, 0,
                            0x4F, 0xFF, 0, 0, 0, 0, 0, 0};
        EXPECT_EQ(bytes(resp.begin(), resp.begin() + 56), want);
        // The header and entries take 8 + 48 = 56 bytes of the 64 offered. The 24 bytes left are
        // the 8 unused ones and the 16 guard bytes past the stated size.
        EXPECT_TRUE(all_pattern(resp.data() + 56, 24));
        auto sent = requests("VT_SCSI_PASSTHRU");
        ASSERT_EQ(sent.size(), 1u) << "no probes";
        // Bytes 6 to 9 carry the allocation length, here 0x40 = 64, the response size the caller
        // gave.
        EXPECT_EQ(sent[0].fields["cdb"], "a00000000000000000400000");
        EXPECT_EQ(fc ? da.LunNumber : ti.LUN, 7) << "the caller's record is not touched";
    }
    EXPECT_TRUE(log.has("HXSendScsiReportLunsCmd(1): RLC executed..")) << log.text();
    // This variant's line has one full stop and a line break where the other has two full stops,
    // and the test matches each exactly.
    EXPECT_TRUE(log.has("HXSendScsiReportLunsCmdFC(1): RLC executed.\n")) << log.text();
}

TEST_P(HxScsi, RefusedReportLunsIsBuiltByProbingByAddress) {
    start_san();
    LogCapture log(VT_LOG_TRACE | VT_LOG_ERROR);
    // LUN 77 is far from where the probes begin, so the log can tell the caller's LUN, used for
    // REPORT LUNS, from the LUNs probed afterwards.
    TARGETINFORMATION ti = by_target(kOldArray, 77);
    bytes resp(64, kPattern), sense(24, kPattern);
    EXPECT_EQ(HXSendScsiReportLunsCmd(kDev, &ti, resp.data(), 64, sense.data(), 24),
              HXPGT_API_BUILT_DATA);
    // The length field counts the entries alone, 2 * 8 = 16, and leaves out the 8-byte header.
    const bytes head = {0, 0, 0, 16};
    EXPECT_EQ(bytes(resp.begin(), resp.begin() + 4), head);
    EXPECT_TRUE(all_pattern(resp.data() + 4, 4)) << "bytes 4 to 7 are not written";
    const bytes entries = {0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(bytes(resp.begin() + 8, resp.begin() + 24), entries);
    EXPECT_TRUE(all_pattern(resp.data() + 24, 40));
    // The probes run through the caller's own record and do not put its LUN back. A caller that
    // reuses the record after HXPGT_API_BUILT_DATA has to set the LUN again.
    EXPECT_EQ(ti.LUN, 255) << "left at the last LUN tried";
    EXPECT_EQ(ti.TargetID, kOldArray);
    // The caller's sense is the REPORT LUNS answer.
    EXPECT_EQ(sense[0], 0x70);
    EXPECT_EQ(sense[2], 0x05);
    EXPECT_EQ(sense[12], 0x20);
    // The function's own buffer is copied to the caller: 18 bytes from the target, then zeros up
    // to the 24 the caller asked for.
    EXPECT_EQ(bytes(sense.begin() + 18, sense.end()), bytes(6, 0));
    // REPORT LUNS, then READ CAPACITY(10) of LUNs 0 to 255 in order.
    auto sent = cdbs();
    // One REPORT LUNS and 256 probes. By address the probes run through LUN 255 whatever the
    // answers are, unlike the port name variant, which stops early.
    ASSERT_EQ(sent.size(), 257u);
    EXPECT_EQ(sent[0], "a00000000000000000400000@77");
    // Request 0 is the REPORT LUNS, so the probe of LUN n is request n + 1.
    for (size_t n = 0; n < 256; ++n)
        ASSERT_EQ(sent[n + 1], "25000000000000000000@" + std::to_string(n));
    EXPECT_TRUE(log.has("HXSendScsiReportLunsCmd(1): RLC failed. Enumerating.")) << log.text();
    EXPECT_TRUE(log.has("HXSendScsiReportLunsCmd: Lun cnt=2")) << log.text();
    EXPECT_TRUE(log.has("HXSendScsiReportLunsCmd: Lun list len=16")) << log.text();
    EXPECT_TRUE(log.has("HXSendScsiReportLunsCmd(1): setting entry=0 with LUN=0")) << log.text();
    EXPECT_TRUE(log.has("HXSendScsiReportLunsCmd(1): setting entry=1 with LUN=3")) << log.text();
}

TEST_P(HxScsi, RefusedReportLunsByPortNameStopsAtTheFirstUnsupportedLun) {
    start_san();
    LogCapture log(VT_LOG_TRACE);
    DESTINATIONADDRESS da = by_port_name(kOldArrayWwpn, 200);
    bytes resp(40, kPattern);
    EXPECT_EQ(HXSendScsiReportLunsCmdFC(kDev, &da, resp.data(), 40, nullptr, 0),
              HXPGT_API_BUILT_DATA);
    // The same list as the address variant builds for this target, LUNs 0 and 3, though far fewer
    // probes were needed to find them.
    const bytes want = {0, 0, 0, 16, kPattern, kPattern, kPattern, kPattern, 0, 0, 0, 0, 0, 0, 0, 0,
                        0, 3, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(bytes(resp.begin(), resp.begin() + 24), want);
    EXPECT_TRUE(all_pattern(resp.data() + 24, 16));
    // LUNs 1 and 2 read "not connected" and are skipped; LUN 4 reads "not
    // supported" and ends the probes there.
    EXPECT_EQ(da.LunNumber, 4);
    const std::vector<std::string> sent = cdbs();
    // Each LUN gets an INQUIRY first, and just those that report a connected device, 0 and 3, get
    // a READ CAPACITY as well. The first entry holds the caller's LUN 200 and an allocation length
    // of 0x28 = 40. The order matters: the vectors are compared element by element.
    const std::vector<std::string> expected = {
        "a00000000000000000280000@200", "120000002400@0", "25000000000000000000@0",
        "120000002400@1",               "120000002400@2", "120000002400@3",
        "25000000000000000000@3",       "120000002400@4"};
    EXPECT_EQ(sent, expected);
    EXPECT_TRUE(log.has("HXSendScsiReportLunsCmdFC(1): Inquiry terminate at lun=4")) << log.text();
}

TEST_P(HxScsi, DescriptorSenseIsNotEnumerated) {
    start_san();
    for (bool fc : {false, true}) {
        SCOPED_TRACE(fc ? "by port name" : "by address");
        clear_requests();
        TARGETINFORMATION ti = by_target(kDescriptor, 9);
        DESTINATIONADDRESS da = by_port_name(kDescriptorWwpn, 9);
        bytes resp(64, kPattern), sense(16, kPattern);
        const HX_UINT32 got =
            fc ? HXSendScsiReportLunsCmdFC(kDev, &da, resp.data(), 64, sense.data(), 16)
               : HXSendScsiReportLunsCmd(kDev, &ti, resp.data(), 64, sense.data(), 16);
        EXPECT_EQ(got, HXPGT_SCSISTAT_CHECK_CONDITION);
        // The REPORT LUNS itself is the one request, so no LUN was probed after the refusal.
        EXPECT_EQ(count("VT_SCSI_PASSTHRU"), 1u);
        // Response code 0x72 marks descriptor format, which has the sense key in byte 1 where
        // fixed format has it in byte 2. The key is the same 5 as in kOldArray's refusal, so the
        // format is what separates this case from the one that is enumerated.
        EXPECT_EQ(sense[0], 0x72);
        EXPECT_EQ(sense[1], 0x05);
        EXPECT_TRUE(all_pattern(resp.data(), resp.size()));
        EXPECT_EQ(fc ? da.LunNumber : ti.LUN, 9);
    }
}

// The built list never goes past RespBufSize; its length field says the
// whole list (as far as it fits) and only whole entries are written.
TEST_P(HxScsi, BuiltListIsCutByTheResponseSize) {
    start_san();
    // Sizes are chosen around the edges of the layout: 4 bytes of length, 4 bytes left alone, then
    // entries of 8. Size 2 gets half the length field, 12 reaches into the first entry and gets
    // none of it, 16 holds exactly one, 23 is one byte short of the second and 24 holds both. The
    // length stays 16 even where the entries are cut.
    struct Case {
        HX_UINT32 size;
        bytes want; // the first `size` bytes; P: left as the caller had it
    };
    constexpr uint8_t P = kPattern;
    const Case cases[] = {
        {0, {}},
        {2, {0, 0}},
        {4, {0, 0, 0, 16}},
        {12, {0, 0, 0, 16, P, P, P, P, P, P, P, P}},
        {16, {0, 0, 0, 16, P, P, P, P, 0, 0, 0, 0, 0, 0, 0, 0}},
        {23, {0, 0, 0, 16, P, P, P, P, 0, 0, 0, 0, 0, 0, 0, 0, P, P, P, P, P, P, P}},
        {24, {0, 0, 0, 16, P, P, P, P, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.size);
        TARGETINFORMATION ti = by_target(kOldArray, 0);
        // The real buffer stays at 64 bytes for each size, so the bytes past the stated size can
        // be inspected without leaving the vector.
        bytes resp(64, kPattern);
        EXPECT_EQ(HXSendScsiReportLunsCmd(kDev, &ti, resp.data(), c.size, nullptr, 0),
                  HXPGT_API_BUILT_DATA);
        EXPECT_EQ(bytes(resp.begin(), resp.begin() + c.size), c.want);
        EXPECT_TRUE(all_pattern(resp.data() + c.size, resp.size() - c.size)) << "past RespBufSize";
    }
}

// ================================================================ statuses

TEST_P(HxScsi, ScsiStatusesOtherThanGoodAndOfflineTargets) {
    start_san();
    // Pairs a status byte from the target with the code the API has to return for it. The driver
    // reports all three under one driver status, so the detail field alone tells them apart.
    struct Status {
        uint32_t detail;
        HX_UINT32 code;
    };
    const Status statuses[] = {{0x08, HXPGT_SCSISTAT_BUSY},
                               {0x18, HXPGT_SCSISTAT_RESERVATION_CONFLICT},
                               {0x28, HXPGT_SCSISTAT_QUEUE_FULL}};
    for (const Status &s : statuses) {
        SCOPED_TRACE(s.detail);
        fault({{"callback", "VT_SCSI_PASSTHRU"},
               {"host_no", 5},
               {"driver_status", "EXT_STATUS_SCSI_STATUS"},
               {"detail_status", s.detail}});
        TARGETINFORMATION ti = by_target(kArray, 0);
        DESTINATIONADDRESS da = by_port_name(kArrayWwpn, 0);
        bytes resp(64), sense(32);
        EXPECT_EQ(HXSendScsiPassThru(kDev, &ti, const_cast<uint8_t *>(kInquiry36), 6, nullptr, 0,
                                     resp.data(), 36, sense.data(), 32),
                  s.code);
        EXPECT_EQ(HXSendScsiPassThruFC(kDev, &da, const_cast<uint8_t *>(kTestUnitReady), 6, nullptr,
                                       0, nullptr, 0, sense.data(), 32),
                  s.code);
        EXPECT_EQ(HXSendScsiInquiryCmdFC(kDev, &da, resp.data(), 36, nullptr, 0), s.code);
        EXPECT_EQ(HXSendScsiReadCapacityCmd(kDev, &ti, resp.data(), 8, sense.data(), 32), s.code);
        // The calls above were logged too; the log is emptied so that the count covers the REPORT
        // LUNS call alone.
        clear_requests();
        EXPECT_EQ(HXSendScsiReportLunsCmd(kDev, &ti, resp.data(), 64, sense.data(), 32), s.code);
        EXPECT_EQ(count("VT_SCSI_PASSTHRU"), 1u) << "neither retried nor probed";
        // The fault goes before the next round sets its own, so that each round is answered with
        // its own status.
        clear_faults();
    }
    // A busy driver is not asked again.
    fault({{"callback", "VT_SCSI_PASSTHRU"}, {"busy", 3}});
    clear_requests();
    TARGETINFORMATION ti = by_target(kArray, 0);
    bytes resp(36);
    EXPECT_EQ(HXSendScsiInquiryCmd(kDev, &ti, resp.data(), 36, nullptr, 0), HXPGT_DEVICE_BUSY);
    EXPECT_EQ(count("VT_SCSI_PASSTHRU"), 1u);
    clear_faults();
    // An offline target is the driver's failure, by either address.
    TARGETINFORMATION off = by_target(kOffline, 0);
    DESTINATIONADDRESS off_fc = by_port_name(kOfflineWwpn, 0);
    const HX_UINT32 offline = HXXlateHXPErr(EXT_STATUS_DEVICE_OFFLINE, 0);
    // The expected code comes from the API's own translation, so this makes sure that it is a
    // failure; without it, a translation to success would let the checks below pass for a working
    // target.
    ASSERT_NE(offline, HXPGT_NONE);
    EXPECT_EQ(HXSendScsiInquiryCmd(kDev, &off, resp.data(), 36, nullptr, 0), offline);
    EXPECT_EQ(HXSendScsiInquiryCmdFC(kDev, &off_fc, resp.data(), 36, nullptr, 0), offline);
    // A driver failure does not start the enumeration either: the call returns the offline code
    // and not HXPGT_API_BUILT_DATA.
    EXPECT_EQ(HXSendScsiReportLunsCmd(kDev, &off, resp.data(), 36, nullptr, 0), offline);
    // The SCSI functions use the target id and LUN only: the bus is not sent.
    TARGETINFORMATION bus7 = by_target(kArray, 0, 7);
    clear_requests();
    // The bus of 7 in the record makes no difference to the result, and the request is logged with
    // bus 0.
    EXPECT_EQ(HXSendScsiInquiryCmd(kDev, &bus7, resp.data(), 36, nullptr, 0), HXPGT_NONE);
    EXPECT_EQ(requests("VT_SCSI_PASSTHRU")[0].fields["bus"], 0);
}

// ================================================================ careless callers

TEST_P(HxScsi, NullAddressCdbOrResponseIsRefusedBeforeAnything) {
    start_san();
    LogCapture log(VT_LOG_ERROR);
    TARGETINFORMATION ti = by_target(kArray, 0);
    DESTINATIONADDRESS da = by_port_name(kArrayWwpn, 0);
    uint8_t cdb[6] = {0x12, 0, 0, 0, 36, 0};
    bytes resp(36, kPattern);
    uint8_t *r = resp.data();
    // Each call has a single null pointer, either the address or the CDB or response, and valid
    // arguments otherwise. A refusal can therefore come from that pointer alone.
    const HX_UINT32 got[] = {
        HXSendScsiPassThru(kDev, nullptr, cdb, 6, nullptr, 0, r, 36, nullptr, 0),
        HXSendScsiPassThru(kDev, &ti, nullptr, 6, nullptr, 0, r, 36, nullptr, 0),
        HXSendScsiPassThruFC(kDev, nullptr, cdb, 6, nullptr, 0, r, 36, nullptr, 0),
        HXSendScsiPassThruFC(kDev, &da, nullptr, 6, nullptr, 0, r, 36, nullptr, 0),
        HXSendScsiInquiryCmd(kDev, nullptr, r, 36, nullptr, 0),
        HXSendScsiInquiryCmd(kDev, &ti, nullptr, 36, nullptr, 0),
        HXSendScsiInquiryCmdFC(kDev, nullptr, r, 36, nullptr, 0),
        HXSendScsiInquiryCmdFC(kDev, &da, nullptr, 36, nullptr, 0),
        HXSendScsiReadCapacityCmd(kDev, nullptr, r, 8, nullptr, 0),
        HXSendScsiReadCapacityCmd(kDev, &ti, nullptr, 8, nullptr, 0),
        HXSendScsiReadCapacityCmdFC(kDev, nullptr, r, 8, nullptr, 0),
        HXSendScsiReadCapacityCmdFC(kDev, &da, nullptr, 8, nullptr, 0),
        HXSendScsiReportLunsCmd(kDev, nullptr, r, 36, nullptr, 0),
        HXSendScsiReportLunsCmd(kDev, &ti, nullptr, 36, nullptr, 0),
        HXSendScsiReportLunsCmdFC(kDev, nullptr, r, 36, nullptr, 0),
        HXSendScsiReportLunsCmdFC(kDev, &da, nullptr, 36, nullptr, 0),
    };
    // The index in the message is the position in the list above, which names the failing call.
    for (size_t i = 0; i < sizeof got / sizeof got[0]; ++i)
        EXPECT_EQ(got[i], HXPGT_INVALID_PARAMETER) << "call " << i;
    EXPECT_EQ(count("VT_SCSI_PASSTHRU"), 0u);
    EXPECT_TRUE(all_pattern(resp.data(), resp.size()));
    EXPECT_TRUE(log.has("HXSendScsiReportLunsCmdFC(1): Invalid parameter.")) << log.text();
    EXPECT_TRUE(log.has("HXSendScsiReportLunsCmd(1): Invalid parameter.")) << log.text();

    // A destination not given by port name.
    DESTINATIONADDRESS node = da;
    node.AddressType = HXPGT_ADDRESSTYPE_NODE;
    EXPECT_EQ(HXSendScsiInquiryCmdFC(kDev, &node, r, 36, nullptr, 0), HXPGT_INVALID_PARAMETER);
    // The message carries the passthrough function's name although the INQUIRY function was
    // called: the canned command leaves this check to HXSendScsiPassThruFC.
    EXPECT_TRUE(log.has("HXSendScsiPassThruFC(1): Unsupported WW Address Type=1")) << log.text();
    EXPECT_EQ(count("VT_SCSI_PASSTHRU"), 0u);

    // A null sense buffer with a size is no sense buffer.
    uint8_t read10[10] = {0x28, 0, 0, 0, 0, 0, 0, 0, 1, 0};
    bytes big(512);
    EXPECT_EQ(HXSendScsiPassThru(kDev, &ti, read10, 10, nullptr, 0, big.data(), 512, nullptr, 64),
              HXPGT_SCSISTAT_CHECK_CONDITION);
    // A size of 64 was passed with the null pointer, and the driver is asked for 0 sense bytes.
    // The CHECK CONDITION is still reported, so the caller learns of the failure without the
    // sense.
    EXPECT_EQ(requests("VT_SCSI_PASSTHRU").back().fields["sense_length"], 0);
    EXPECT_EQ(HXSendScsiPassThruFC(kDev, &da, read10, 10, nullptr, 0, big.data(), 512, nullptr, 64),
              HXPGT_SCSISTAT_CHECK_CONDITION);
    EXPECT_EQ(requests("VT_SCSI_PASSTHRU").back().fields["sense_length"], 0);
}

TEST_P(HxScsi, StaleHandlesAreInvalidHandles) {
    start_san();
    // Closes a second handle to get one that was valid earlier, which is a different case from a
    // number that was not opened. Handle 1 stays open.
    ASSERT_EQ(HXCloseDevice(2), 0u);
    TARGETINFORMATION ti = by_target(0, 0);
    DESTINATIONADDRESS da = by_port_name(kArrayWwpn, 0);
    uint8_t cdb[6] = {0x12, 0, 0, 0, 36, 0};
    bytes r(36);
    // Covers zero, a negative number, the handle just closed and one beyond those in use. The
    // other arguments are valid, so the handle is what decides the result.
    for (int h : {0, -1, 2, 99}) {
        SCOPED_TRACE(h);
        EXPECT_EQ(HXSendScsiPassThru(h, &ti, cdb, 6, nullptr, 0, r.data(), 36, nullptr, 0),
                  HXPGT_INVALID_HANDLE);
        EXPECT_EQ(HXSendScsiPassThruFC(h, &da, cdb, 6, nullptr, 0, r.data(), 36, nullptr, 0),
                  HXPGT_INVALID_HANDLE);
        EXPECT_EQ(HXSendScsiInquiryCmd(h, &ti, r.data(), 36, nullptr, 0), HXPGT_INVALID_HANDLE);
        EXPECT_EQ(HXSendScsiInquiryCmdFC(h, &da, r.data(), 36, nullptr, 0), HXPGT_INVALID_HANDLE);
        EXPECT_EQ(HXSendScsiReadCapacityCmd(h, &ti, r.data(), 8, nullptr, 0), HXPGT_INVALID_HANDLE);
        EXPECT_EQ(HXSendScsiReadCapacityCmdFC(h, &da, r.data(), 8, nullptr, 0),
                  HXPGT_INVALID_HANDLE);
        EXPECT_EQ(HXSendScsiReportLunsCmd(h, &ti, r.data(), 36, nullptr, 0), HXPGT_INVALID_HANDLE);
        EXPECT_EQ(HXSendScsiReportLunsCmdFC(h, &da, r.data(), 36, nullptr, 0),
                  HXPGT_INVALID_HANDLE);
    }
    EXPECT_EQ(count("VT_SCSI_PASSTHRU"), 0u);
}

// A driver that refuses a command moved no data: its record's length is the
// request's own, and the caller's buffer is left as it was (the read is
// not 256 KiB of the record's zeros).
TEST_P(HxScsi, ADriverRefusalCopiesNoData) {
    start_san();
    fault({{"callback", "VT_SCSI_PASSTHRU"}, {"driver_status", "EXT_STATUS_DEV_NOT_FOUND"}});
    TARGETINFORMATION ti = by_target(kArray, 0);
    DESTINATIONADDRESS da = by_port_name(kArrayWwpn, 0);
    for (bool fc : {false, true}) {
        SCOPED_TRACE(fc ? "by port name" : "by address");
        bytes resp(4096, kPattern), sense(32, kPattern);
        const HX_UINT32 got =
            fc ? HXSendScsiPassThruFC(kDev, &da, const_cast<uint8_t *>(kInquiry36), 6, nullptr, 0,
                                      resp.data(), 4096, sense.data(), 32)
               : HXSendScsiPassThru(kDev, &ti, const_cast<uint8_t *>(kInquiry36), 6, nullptr, 0,
                                    resp.data(), 4096, sense.data(), 32);
        EXPECT_EQ(got, HXPGT_DEV_NOT_FOUND);
        // The record still says 4096 after the refusal, so the length alone cannot tell how much
        // data arrived; the status has to be looked at before anything is copied.
        EXPECT_EQ(requests("VT_SCSI_PASSTHRU").back().fields["length"], 4096);
        // Compare SenseAndDataBeyondTheRoomAreCut, where the status is EXT_STATUS_SCSI_STATUS and
        // the data is copied. There the target answered, while here the driver turned the command
        // down.
        EXPECT_TRUE(all_pattern(resp.data(), resp.size()));
    }
}

// Runs each test of the fixture twice, in process and through the daemon, so the same expectations
// hold for both paths.
INSTANTIATE_TEST_SUITE_P(Hosts, HxScsi, ::testing::Values(Via::in_process, Via::daemon), via_name);

// ================================================================ drivers that claim too much

class HxScsiClaims : public ClaimingHost {};

// Sense and data lengths beyond what was asked reach the caller cut to the
// room the caller gave.
TEST_F(HxScsiClaims, SenseAndDataBeyondTheRoomAreCut) {
    start(san());
    // The hook changes the driver's record before the API reads it. It claims a CHECK CONDITION
    // with 65535 bytes of sense and nearly 4 GiB of data, lengths that the API must not use as
    // copy sizes.
    rewrite_->on<vt_scsi_passthru_cb>(VT_SCSI_PASSTHRU, [](vt_scsi_passthru_cb &r) {
        r.status = EXT_STATUS_SCSI_STATUS;
        r.detailStatus = EXT_DSTATUS_CHECK_CONDITION;
        r.scsi_passthru.SenseLength = 0xFFFF;
        std::memset(r.scsi_passthru.SenseData, 0x11, sizeof r.scsi_passthru.SenseData);
        r.scsi_passthru.length = 0xFFFFFFFFu;
        // Filling 64 bytes is enough, since the calls below take at most 36 bytes of data.
        std::memset(r.scsi_passthru.data_buffer, 0x22, 64);
    });
    TARGETINFORMATION ti = by_target(kArray, 0);
    DESTINATIONADDRESS da = by_port_name(kArrayWwpn, 0);
    for (bool fc : {false, true}) {
        SCOPED_TRACE(fc ? "by port name" : "by address");
        // Both buffers are longer than the sizes passed, 16 for sense and 36 for data, so the 48
        // and 28 bytes left over show a copy that follows the claimed length.
        bytes resp(64, kPattern), sense(64, kPattern);
        const HX_UINT32 got =
            fc ? HXSendScsiPassThruFC(kDev, &da, const_cast<uint8_t *>(kInquiry36), 6, nullptr, 0,
                                      resp.data(), 36, sense.data(), 16)
               : HXSendScsiPassThru(kDev, &ti, const_cast<uint8_t *>(kInquiry36), 6, nullptr, 0,
                                    resp.data(), 36, sense.data(), 16);
        EXPECT_EQ(got, HXPGT_SCSISTAT_CHECK_CONDITION);
        EXPECT_EQ(bytes(sense.begin(), sense.begin() + 16), bytes(16, 0x11));
        EXPECT_TRUE(all_pattern(sense.data() + 16, 48));
        EXPECT_EQ(bytes(resp.begin(), resp.begin() + 36), bytes(36, 0x22));
        EXPECT_TRUE(all_pattern(resp.data() + 36, 28));
    }
    // The canned commands' own sense buffers hold at most 256 bytes, and
    // the caller gets at most SenseSize of them.
    bytes resp(8), sense(300, kPattern);
    // The claim passes through two limits here: the local buffer's 256 bytes, then the caller's
    // 300. The smaller one wins, and the last 44 bytes keep their pattern.
    EXPECT_EQ(HXSendScsiReadCapacityCmd(kDev, &ti, resp.data(), 8, sense.data(), 300),
              HXPGT_SCSISTAT_CHECK_CONDITION);
    EXPECT_EQ(bytes(sense.begin(), sense.begin() + 256), bytes(256, 0x11));
    EXPECT_TRUE(all_pattern(sense.data() + 256, 44));
}

// ================================================================ allocations

class HxScsiAlloc : public ClaimingHost {};

TEST_F(HxScsiAlloc, EachAllocationFailureEndsTheCallWithoutTouchingTheCaller) {
    start(san());
    LogCapture log(VT_LOG_ERROR);
    alloc_seam::Guard guard;
    // This target is chosen because it refuses REPORT LUNS with fixed sense, which the last step
    // needs to reach the fallback. LUN 5 serves as the marker that the record was not moved.
    TARGETINFORMATION ti = by_target(kOldArray, 5);
    DESTINATIONADDRESS da = by_port_name(kOldArrayWwpn, 5);
    bytes resp(64, kPattern), sense(32, kPattern);
    // The 256-byte local sense buffers.
    alloc_seam::fail_size(256);
    // A failure is armed by the size of the allocation and again before each call, so the 256 here
    // has to match the size of the function's local sense buffer. If that buffer changes size,
    // these steps must follow.
    EXPECT_EQ(HXSendScsiReadCapacityCmd(kDev, &ti, resp.data(), 8, sense.data(), 32),
              HXPGT_OUT_OF_MEMORY);
    alloc_seam::fail_size(256);
    EXPECT_EQ(HXSendScsiReportLunsCmd(kDev, &ti, resp.data(), 64, sense.data(), 32),
              HXPGT_OUT_OF_MEMORY);
    alloc_seam::fail_size(256);
    EXPECT_EQ(HXSendScsiReportLunsCmdFC(kDev, &da, resp.data(), 64, sense.data(), 32),
              HXPGT_OUT_OF_MEMORY);
    // The local buffer is obtained before the command is sent, so a failure there costs the target
    // no request.
    EXPECT_EQ(count("VT_SCSI_PASSTHRU"), 0u);
    EXPECT_TRUE(log.has("HXSendScsiReadCapacityCmd(1): mem alloc failed.")) << log.text();
    // The core's record: its status, translated.
    alloc_seam::fail_size(sizeof(vt_scsi_passthru_cb));
    // The passthrough functions return a driver status when their record cannot be allocated, so
    // the code is the translated EXT_STATUS_NO_MEMORY, compared through the same translation
    // function.
    EXPECT_EQ(HXSendScsiInquiryCmd(kDev, &ti, resp.data(), 36, sense.data(), 32),
              HXXlateHXPErr(EXT_STATUS_NO_MEMORY, 0));
    alloc_seam::fail_size(sizeof(vt_scsi_passthru_cb));
    EXPECT_EQ(HXSendScsiInquiryCmdFC(kDev, &da, resp.data(), 36, sense.data(), 32),
              HXXlateHXPErr(EXT_STATUS_NO_MEMORY, 0));
    EXPECT_EQ(count("VT_SCSI_PASSTHRU"), 0u);
    EXPECT_TRUE(all_pattern(resp.data(), resp.size()));
    // The presence map of the REPORT LUNS fallback: the target's refusal
    // was heard (its sense is the caller's), no LUN is probed and no list
    // written.
    alloc_seam::fail_size(4096);
    EXPECT_EQ(HXSendScsiReportLunsCmd(kDev, &ti, resp.data(), 64, sense.data(), 32),
              HXPGT_OUT_OF_MEMORY);
    // The one request is the REPORT LUNS that the target refused. The map is allocated after that
    // answer and before the first probe, which is why the sense below is filled in while the list
    // is not.
    EXPECT_EQ(count("VT_SCSI_PASSTHRU"), 1u);
    EXPECT_EQ(sense[0], 0x70);
    EXPECT_TRUE(all_pattern(resp.data(), resp.size()));
    // The LUN moves only when probes run, and none did.
    EXPECT_EQ(ti.LUN, 5);
    // Matches the six failures armed above: three for 256 bytes, two for the record and one for
    // the map. Fewer would mean that some call returned its error for another reason than the
    // failed allocation.
    EXPECT_EQ(alloc_seam::failures(), 6);
}

} // namespace
