// The simulated driver's diagnostics models seen through the vendor API:
// the optical module built from the port's description (fields, copper
// cables, both calibrations, thresholds and the flags that follow them,
// check codes, write protection, an empty cage), the loopback engine
// (a restart request that persists until the firmware restarts, command
// errors with counts, a failed data comparison), counters from the
// description (near 2^32, growing, wrapping) and the QoS working copy
// reloaded from flash only when the record is sound, with the region
// knobs.  The demo host's DOGWOOD2 (ports 10 and 11, virtual port 12 on
// port 10) and BIRCH2 (ports 5, 6) are the cards used.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "caller_fill.h"
#include "hx_devices.h"
#include "hxapi.h"
#include "loaded_host.h"
#include "sleep_seam.h"
#include "vt_flash_io.h"
#include "vt_lifecycle.h"
#include "vtfcsim/host.h"

using nlohmann::json;
using vtfctest::bytes;

namespace {

using vtfctest::hx_handle_of;

using vtfctest::kFill;
// The bytes of the wwpn "21:00:00:1b:7a:17:80:05", the virtual port on port 10. QoS entries are
// matched by this name, so an entry carrying it is active on port 10, while kElsewhere names no
// virtual port there and comes back as NO_VPORT.
const uint8_t kVport12[8] = {0x21, 0x00, 0x00, 0x1b, 0x7a, 0x17, 0x80, 0x05};
const uint8_t kElsewhere[8] = {0x50, 0x06, 0x0e, 0x80, 0x00, 0x00, 0x00, 0x01};

// High byte first, as the module pages store words: 0x05 0x1E gives 0x051E = 1310. The shift is
// done in int, so the high byte is not lost.
uint16_t be16(const uint8_t *p) { return uint16_t(p[0] << 8 | p[1]); }

// Sum modulo 256 over the half-open range [from, to). The check byte sits at `to` itself and stays
// out of the sum, so a0[63] is compared with sum8(a0, 0, 63).
uint8_t sum8(const uint8_t *p, size_t from, size_t to) {
    uint8_t s = 0;
    for (size_t i = from; i < to; ++i) s = uint8_t(s + p[i]);
    return s;
}

// The demo host with the DOGWOOD2's first port (host 10) described by
// `diag`, and the card's "flash" settings `flash`.
json demo_with(const json &diag, const json &flash = nullptr) {
    json d = vtfcsim::Host::demo_description();
    // A null argument leaves the demo's own setting in place, so demo_with(nullptr) is the plain
    // demo host. Port 11 is ports[1] of the same card and is never touched here, which lets tests
    // use it as the unchanged neighbour.
    if (!diag.is_null()) d["adapters"][2]["ports"][0]["diag"] = diag;
    if (!flash.is_null()) d["adapters"][2]["flash"] = flash;
    return d;
}

// Each test calls start() with a description, then works through the vendor API on handles looked
// up by host number. Tests that try several descriptions call TearDown() themselves at the end of
// each round, so the next start() begins with a fresh host.
class SimDiagModels : public vtfctest::LoadedHost {
protected:
    // The order matters: debug settings and the sleep seam are reset before the library loads, and
    // the description is in use by then. Requests are cleared last, so a later count() sees what
    // the test caused and not what loading and opening the devices did. The function returns void
    // because the ASSERT macros need it.
    void start(const json &d) {
        unsetenv("VT_FCAPI_DEBUG");
        vt_debug = 0;
        sleep_seam::reset();
        use(d);
        ASSERT_EQ(load(), 0u);
        ASSERT_NO_FATAL_FAILURE(vtfctest::open_every_device());
        host->clear_requests();
    }
    // Must bear being called twice in a row: after the last round of a looping test, gtest calls
    // it once more.
    void TearDown() override {
        vtfctest::LoadedHost::TearDown();
        sleep_seam::reset();
    }
    // The buffer is filled with kFill first, so a byte the call did not write can be recognised.
    // With `status` the caller judges the result, which a test expecting an error needs. Without
    // it, a non-zero result fails the test but the buffer is still returned.
    HX_SFP_DATA sfp(uint64_t host_no, HX_UINT32 *status = nullptr) {
        HX_SFP_DATA d;
        std::memset(&d, kFill, sizeof d);
        const HX_UINT32 st = HXGetSFPData(hx_handle_of(host_no), 0, &d, sizeof d);
        if (status) *status = st;
        else EXPECT_EQ(st, 0u);
        return d;
    }
};

// ================================================================ SFP

TEST_F(SimDiagModels, SfpFieldsFromTheDescriptionWithValidCheckCodes) {
    start(demo_with({{"sfp",
                      {{"vendor", "ACME OPTICS"},
                       {"part", "AC-32G-SR"},
                       {"revision", "B2"},
                       {"serial", "SN123456"},
                       {"date", "240715"},
                       {"wavelength", 1310}}}}));
    const HX_SFP_DATA d = sfp(10);
    const uint8_t *a0 = d.SFPDataA0;
    EXPECT_EQ(a0[0], 0x03);
    EXPECT_EQ(a0[2], 0x07) << "LC";
    // Text shorter than its field is padded with spaces to the full width, not ended by a NUL: 11
    // characters plus 5 spaces here, and "B2" plus 2 spaces in the 4-byte revision.
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(a0 + 20), 16), "ACME OPTICS     ");
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(a0 + 40), 16), "AC-32G-SR       ");
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(a0 + 56), 4), "B2  ");
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(a0 + 68), 16), "SN123456        ");
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(a0 + 84), 6), "240715");
    EXPECT_EQ(be16(a0 + 60), 1310u);
    EXPECT_EQ(a0[12], 0xFF) << "32GFC: the rate is in byte 66";
    EXPECT_EQ(a0[66], 112u) << "28 GBd in units of 250 MBd";
    // Two separate sums guard the page: bytes 0-62 and 64-94. A change to the vendor at 20 moves
    // byte 63, a change to the serial at 68 moves byte 95.
    EXPECT_EQ(a0[63], sum8(a0, 0, 63)) << "CC_BASE";
    EXPECT_EQ(a0[95], sum8(a0, 64, 95)) << "CC_EXT";
    EXPECT_EQ(d.SFPDataA2[95], sum8(d.SFPDataA2, 0, 95)) << "CC_DMI";
    // The other port keeps the default module.
    const HX_SFP_DATA other = sfp(11);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(other.SFPDataA0 + 20), 7), "VANTREL");
}

TEST_F(SimDiagModels, SfpCopperCableHasNoWavelengthAndNoDiagnostics) {
    start(demo_with({{"sfp", {{"copper", {{"length", 5}, {"active", false}}}}}}));
    const HX_SFP_DATA d = sfp(10);
    EXPECT_EQ(d.SFPDataA0[2], 0x21) << "copper pigtail";
    EXPECT_EQ(d.SFPDataA0[8], 0x04) << "passive cable";
    EXPECT_EQ(d.SFPDataA0[18], 5u) << "length in metres";
    // Bit 0x40 announces diagnostics. Both dm_type values in the calibration test, 0x68 and 0x58,
    // have it set; a cable must not, and its temperature byte on the other page reads zero.
    EXPECT_EQ(d.SFPDataA0[92] & 0x40, 0) << "no digital diagnostics";
    EXPECT_EQ(d.SFPDataA2[96], 0);
    EXPECT_EQ(d.SFPDataA0[63], sum8(d.SFPDataA0, 0, 63));
}

// Readings as the module stores them: in units of the page when it is
// internally calibrated; before calibration, with the constants beside
// them, when externally.
TEST_F(SimDiagModels, SfpReadingsUnderBothCalibrations) {
    // The expected page for one calibration type. The slopes are fixed point with 8 fraction bits,
    // so 0x0100 is 1.0 and 0x0200 is 2.0; an internally calibrated module leaves them zero.
    struct Case {
        const char *calibration;
        uint8_t dm_type;
        uint16_t temp, vcc, bias, tx, rx; // words at 96..105
        uint16_t t_slope, v_slope;
    };
    // Both cases stand for the same physical readings, so the external words must convert back to
    // the internal ones: 12416 - 2560 = 9856 for temperature, 2 x 16500 = 33000, 3400 + 100 = 3500
    // (0.2 mA is 100 steps of 2 uA), 0.75 x 8000 = 6000 and 0.8 x 6250 = 5000.
    for (const Case &c : {
             // 38.5 C = 9856/256; 3.3 V; 7 mA = 3500 x 2 uA; 0.6 mW; 0.5 mW
             Case{"internal", 0x68, 9856, 33000, 3500, 6000, 5000, 0, 0},
             // T = raw - 10 C; V = 2 raw; I = raw + 0.2 mA; Tx = 0.75 raw; Rx = 0.8 raw
             Case{"external", 0x58, 9856 + 2560, 16500, 3400, 8000, 6250, 0x0100, 0x0200}}) {
        SCOPED_TRACE(c.calibration);
        start(demo_with({{"sfp", {{"calibration", c.calibration}}}}));
        const HX_SFP_DATA d = sfp(10);
        const uint8_t *a2 = d.SFPDataA2;
        EXPECT_EQ(d.SFPDataA0[92], c.dm_type);
        EXPECT_EQ(be16(a2 + 96), c.temp);
        EXPECT_EQ(be16(a2 + 98), c.vcc);
        EXPECT_EQ(be16(a2 + 100), c.bias);
        EXPECT_EQ(be16(a2 + 102), c.tx);
        EXPECT_EQ(be16(a2 + 104), c.rx);
        EXPECT_EQ(be16(a2 + 84), c.t_slope);
        EXPECT_EQ(be16(a2 + 88), c.v_slope);
        // The sum covers the calibration constants at 84 and 88 but not the readings from 96 on,
        // so the constants have to be in place before the check code is computed.
        EXPECT_EQ(a2[95], sum8(a2, 0, 95));
        TearDown();
    }
}

// Alarm and warning flags follow the readings and the thresholds.
TEST_F(SimDiagModels, SfpFlagsFollowTheThresholds) {
    // One changed reading and the two flag words it must give. Alarm and warning words use the
    // same bit for the same limit, for example 0x8000 for high temperature, 0x1000 for low Vcc and
    // 0x0040 for low Rx power.
    struct Case {
        const char *what;
        json sfp;
        uint16_t alarms, warnings; // bytes 112-113, 116-117
    };
    for (const Case &c : {
             // Warning limits lie inside the alarm limits: 72 C passes the first and 80 C passes
             // both. The two are judged independently, though: with the bias alarm lowered to 6.5
             // and the warning limit left at its default, 7.0 mA raises the alarm bit 0x0800 and
             // no warning.
             Case{"healthy", json::object(), 0x0000, 0x0000},
             Case{"hot", {{"temperature", 80.0}}, 0x8000, 0x8000},
             Case{"warm", {{"temperature", 72.0}}, 0x0000, 0x8000},
             Case{"low Vcc", {{"vcc", 3.0}}, 0x0000, 0x1000},
             Case{"no light", {{"rx_power", 0.0}}, 0x0040, 0x0040},
             Case{"strong Tx", {{"tx_power", 1.1}}, 0x0000, 0x0200},
             Case{"own bias limits",
                  {{"bias", 7.0}, {"thresholds", {{"bias", {{"high_alarm", 6.5}}}}}},
                  0x0800, 0x0000},
         }) {
        SCOPED_TRACE(c.what);
        start(demo_with({{"sfp", c.sfp}}));
        const HX_SFP_DATA d = sfp(10);
        EXPECT_EQ(be16(d.SFPDataA2 + 112), c.alarms);
        EXPECT_EQ(be16(d.SFPDataA2 + 116), c.warnings);
        TearDown();
    }
}

// The last numbers in each call are the size and then the offset. After the three refused writes,
// one at offset 128 of the second page has to succeed, which shows that the refusals depend on the
// place and not on the call as such.
TEST_F(SimDiagModels, SfpSerialIdIsWriteProtectedAndTheUserAreaWritable) {
    start(demo_with(nullptr));
    const int h = hx_handle_of(10);
    std::vector<uint8_t> data(16, 0x5A);
    EXPECT_NE(HXWriteSFPData(h, 0, 0xA0, data.data(), 16, 20, 0, nullptr), 0u);
    EXPECT_NE(HXWriteSFPData(h, 0, 0xA2, data.data(), 16, 0, 0, nullptr), 0u)
        << "thresholds are the module's";
    // 240 + 16 ends exactly at the end of the 256-byte page, yet it must fail because the user
    // area stops before the page does. A check against the page size alone would let it through.
    EXPECT_NE(HXWriteSFPData(h, 0, 0xA2, data.data(), 16, 240, 0, nullptr), 0u)
        << "past the user area";
    ASSERT_EQ(HXWriteSFPData(h, 0, 0xA2, data.data(), 16, 128, 0, nullptr), 0u);
    const HX_SFP_DATA d = sfp(10);
    // Refused writes must leave nothing behind: the vendor name is intact, and the first threshold
    // byte did not take the 0x5A pattern.
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(d.SFPDataA0 + 20), 7), "VANTREL");
    EXPECT_EQ(std::vector<uint8_t>(d.SFPDataA2 + 128, d.SFPDataA2 + 144), data);
    EXPECT_NE(d.SFPDataA2[0], 0x5A);
}

TEST_F(SimDiagModels, SfpAbsentModuleAnswersNothing) {
    start(demo_with({{"sfp", false}}));
    HX_UINT32 st = 0;
    // Passing &st keeps sfp() from reporting the expected error as a test failure.
    const HX_SFP_DATA d = sfp(10, &st);
    EXPECT_NE(st, 0u);
    EXPECT_EQ(d.SFPDataA0[0], kFill) << "nothing copied";
    EXPECT_EQ(sfp(11).SFPDataA0[0], 0x03) << "the other port has its module";
}

TEST_F(SimDiagModels, SfpDescriptionMistakesAreNamed) {
    // The mistakes are an unknown calibration name, a date not in the six-digit form used above, a
    // vendor of 28 characters for a 16-byte field, 200 C where the signed 1/256 C word ends just
    // below 128, and a key misspelt on purpose: unknown keys must be refused, not ignored.
    for (const json &bad : {json{{"calibration", "factory"}}, json{{"date", "2024-07"}},
                            json{{"vendor", "A VENDOR NAME LONGER THAN 16"}},
                            json{{"temperature", 200}}, json{{"wavelenght", 850}}}) {
        SCOPED_TRACE(bad.dump());
        EXPECT_THROW(vtfcsim::Host::from_json(demo_with({{"sfp", bad}})), std::invalid_argument);
    }
}

// ================================================================ loopback

struct Loop {
    std::vector<uint8_t> tx, rx;
    LOOPBACKSTATUS st;
    // `rx` and `st` start as kFill, so a run that leaves them unwritten cannot look like a good
    // one.
    explicit Loop(size_t n) : tx(n), rx(n, kFill) {
        // Gives 0x05, 0x12, 0x1F and so on. As 13 is odd, no value repeats within 256 bytes, so
        // data that comes back shifted does not compare equal.
        for (size_t i = 0; i < n; ++i) tx[i] = uint8_t(i * 13 + 5);
        std::memset(&st, kFill, sizeof st);
    }
    // The return value is the call's own outcome; errors found by the loopback itself are in
    // st.TestResult and its counts. A test has to look at both.
    HX_UINT32 run(int h, HX_UINT32 iterations = 1) {
        return HXRunDiagLoopbackEx(h, 0, 0, tx.data(), HX_UINT32(tx.size()), rx.data(),
                                   HX_UINT32(rx.size()), iterations, &st);
    }
};

// An ALDER does not restart its firmware for a loopback: the request stays
// until somebody restarts it.
TEST_F(SimDiagModels, RestartRequestPersistsUntilTheFirmwareRestarts) {
    json d = vtfcsim::Host::demo_description();
    d["adapters"][0]["family"] = "ALDER2";
    d["adapters"][0]["model"] = "VT2342";
    // The old id belongs to the card this entry described before, so it goes when family and model
    // are replaced.
    d["adapters"][0].erase("device_id");
    d["adapters"][0]["ports"][0]["diag"] = {{"loopback_resets", 1}};
    start(d);
    // A new Loop each time, so the answer cannot be left over from the run before. The call
    // succeeds and the result is an error whose CRCErrorCount holds the restart request as a code,
    // not as a number of CRC errors.
    for (int i = 0; i < 3; ++i) {
        Loop l(64);
        ASSERT_EQ(l.run(hx_handle_of(5)), 0u);
        EXPECT_EQ(l.st.TestResult, HXPGT_LB_RESULT_ERROR) << i;
        EXPECT_EQ(l.st.CRCErrorCount, INT_DEF_LB_NEED_RESET) << i;
    }
    // The library must not have restarted the firmware on its own, or the request would not have
    // persisted for the reason tested.
    EXPECT_EQ(count("VT_RESET_FW"), 0u);
    Loop other(64);
    ASSERT_EQ(other.run(hx_handle_of(6)), 0u);
    EXPECT_EQ(other.st.TestResult, HXPGT_LB_RESULT_COMPLETE) << "the other port's engine works";

    // Restarting through port 5 clears its request, after which the data makes the round trip.
    ASSERT_EQ(vtfcapi_activate_region(vtfctest::port_of(5), RESET_FC_FW), 0);
    Loop after(64);
    ASSERT_EQ(after.run(hx_handle_of(5)), 0u);
    EXPECT_EQ(after.st.TestResult, HXPGT_LB_RESULT_COMPLETE);
    EXPECT_EQ(after.rx, after.tx);
}

// The iteration number is 32 bits wide and returned in two halves: 0x00050004 gives LastError1 = 4
// (low) and LastError2 = 5 (high). The run asks for 0x00100000 iterations, which is more, so the
// described value is reported uncut. With 2 iterations it is cut to 2 and the high half becomes 0.
TEST_F(SimDiagModels, CommandErrorCarriesTheCountsAndTheLastErrorIteration) {
    start(demo_with({{"loopback",
                      {{"crc_errors", 3},
                       {"disparity_errors", 2},
                       {"frame_length_errors", 1},
                       {"last_error_iteration", 0x00050004}}}}));
    Loop l(128);
    ASSERT_EQ(l.run(hx_handle_of(10), 0x00100000), 0u);
    EXPECT_EQ(l.st.TestResult, HXPGT_LB_RESULT_ERROR);
    EXPECT_EQ(l.st.CRCErrorCount, 3u);
    EXPECT_EQ(l.st.DisparityErrorCount, 2u);
    EXPECT_EQ(l.st.FrameLengthErrorCount, 1u);
    EXPECT_EQ(l.st.LastError1, 4u);
    EXPECT_EQ(l.st.LastError2, 5u);
    // never past the iterations asked for
    Loop once(128);
    ASSERT_EQ(once.run(hx_handle_of(10), 2), 0u);
    EXPECT_EQ(once.st.LastError1, 2u);
    EXPECT_EQ(once.st.LastError2, 0u);
}

TEST_F(SimDiagModels, ChangedDataIsTheDriversFailedComparison) {
    start(demo_with({{"loopback", {{"corrupt_byte", 10}}}}));
    Loop l(64);
    // This failure arrives as the return value, unlike the command errors above, which return 0
    // and set TestResult.
    EXPECT_EQ(l.run(hx_handle_of(10)), HXPGT_DATA_CMP_FAILED);
    Loop short_one(8);
    // Eight bytes have indexes 0 to 7, so the byte to be changed does not exist and the run is
    // good.
    EXPECT_EQ(short_one.run(hx_handle_of(10)), 0u) << "byte 10 is not sent";
    EXPECT_EQ(short_one.rx, short_one.tx);
    EXPECT_THROW(vtfcsim::Host::from_json(demo_with({{"loopback", {{"crc_errors", 0x17}}}})),
                 std::invalid_argument);
}

// ================================================================ counters

TEST_F(SimDiagModels, CountersStartWhereTheDescriptionSaysAndWrapAt32Bits) {
    start(demo_with({{"stats",
                      {{"initial", {{"TotalIoCount", 0xFFFFFF00u}, {"InvalidCRCCount", 7}}},
                       {"per_query", {{"TotalIoCount", 0x180}, {"InvalidCRCCount", 2}}}}}}));
    struct Want {
        HX_UINT32 io, crc;
    };
    const int h = hx_handle_of(10);
    // The first query answers the initial values and each later one adds the step: 0xFFFFFF00 +
    // 0x180 = 0x100000080, cut to 32 bits 0x80, then 0x200. The numbers depend on how many queries
    // have been made, so an extra statistics call before this loop would break them.
    for (const Want &w : {Want{0xFFFFFF00u, 7}, Want{0x80, 9}, Want{0x200, 11}}) {
        STATISTICS s;
        std::memset(&s, kFill, sizeof s);
        ASSERT_EQ(HXGetStatistics(h, 0, &s), 0u);
        EXPECT_EQ(s.IOCount, w.io);
        EXPECT_EQ(s.InvalidCRCCount, w.crc);
    }
    // Counters not described keep growing as before on the other port.
    STATISTICS a{}, b{};
    ASSERT_EQ(HXGetStatistics(hx_handle_of(11), 0, &a), 0u);
    ASSERT_EQ(HXGetStatistics(hx_handle_of(11), 0, &b), 0u);
    EXPECT_GT(b.IOCount, a.IOCount);
}

// ================================================================ QoS

HX_UINT32 get_qos(int h, std::vector<uint8_t> &mem, HX_UINT16 room) {
    // A 4-byte header followed by 32 bytes an entry; room for 4 takes 132 bytes. NumEntries
    // carries the room on the way in and the number of entries on the way out, so tests read it
    // from the same buffer afterwards.
    mem.assign(4 + 32 * size_t(room), kFill);
    auto *cfg = reinterpret_cast<HXP_QOS_CONFIG *>(mem.data());
    cfg->NumEntries = room;
    return HXGetQoS(h, cfg);
}

// Sends the whole list as one configuration that replaces the previous one; it does not add to it.
// Entries are (WWPN, priority) pairs.
HX_UINT32 set_qos(int h, const std::vector<std::pair<const uint8_t *, uint8_t>> &entries) {
    // Keeps space for one entry even when the list is empty, so the buffer is never smaller than a
    // header and one entry.
    std::vector<uint8_t> mem(4 + 32 * std::max<size_t>(1, entries.size()), 0);
    auto *cfg = reinterpret_cast<HXP_QOS_CONFIG *>(mem.data());
    cfg->NumEntries = HX_UINT16(entries.size());
    cfg->QoSVendor = HXPGT_QOS_VENDOR_VT;
    for (size_t i = 0; i < entries.size(); ++i) {
        HXP_QOS_ENTRY e{};
        e.Type = HXPGT_QOS_TYPE_PRIORITY;
        e.Val = entries[i].second;
        std::memcpy(e.WWPN, entries[i].first, 8);
        // Built in a local entry and copied, since the byte vector holds no entry objects. The
        // second entry lands at 4 + 32 = 36.
        std::memcpy(mem.data() + 4 + 32 * i, &e, sizeof e);
    }
    return HXSetQoS(h, cfg);
}

// `i` must be below the room given to get_qos(): with room 4 the last entry ends at 132, the size
// of the buffer.
HXP_QOS_ENTRY entry_of(const std::vector<uint8_t> &mem, size_t i) {
    HXP_QOS_ENTRY e;
    std::memcpy(&e, mem.data() + 4 + 32 * i, sizeof e);
    return e;
}

TEST_F(SimDiagModels, ReloadedEntriesAreActiveOnlyForTheirOwnVirtualPorts) {
    start(demo_with(nullptr));
    // Both entries are accepted and returned in the order given. Having no matching virtual port
    // changes an entry's status; it does not drop the entry.
    ASSERT_EQ(set_qos(hx_handle_of(10), {{kVport12, 3}, {kElsewhere, 4}}), 0u);
    std::vector<uint8_t> mem;
    ASSERT_EQ(get_qos(hx_handle_of(10), mem, 4), 0u);
    ASSERT_EQ(reinterpret_cast<HXP_QOS_CONFIG *>(mem.data())->NumEntries, 2u);
    EXPECT_EQ(entry_of(mem, 0).Status, HXPGT_QOS_STATUS_ACTIVE);
    EXPECT_EQ(entry_of(mem, 1).Status, HXPGT_QOS_STATUS_NO_VPORT);
    // Port 11 has no virtual port: its entry for port 10's is not active.
    ASSERT_EQ(set_qos(hx_handle_of(11), {{kVport12, 5}}), 0u);
    ASSERT_EQ(get_qos(hx_handle_of(11), mem, 4), 0u);
    EXPECT_EQ(entry_of(mem, 0).Status, HXPGT_QOS_STATUS_NO_VPORT);
}

// What the QoS region holds decides whether the driver takes it when asked
// to reapply the port's QoS.
TEST_F(SimDiagModels, OnlyASoundRecordBecomesTheWorkingCopy) {
    const uint32_t kQos0 = 0x1B0000; // the DOGWOOD layout's KV_QOS_0
    struct Case {
        const char *what;
        size_t at;      // byte changed in the good record
        uint8_t value;
        int status;     // of the reapply
        uint16_t entries_after;
    };
    // The count afterwards tells which copy won: 1 is the record from flash, 2 is the working copy
    // held before. A refused record must therefore leave the old configuration whole, not empty
    // it. The checksum is not recomputed after the change, so each damaged record also carries a
    // sum made for the original bytes.
    for (const Case &c : {Case{"sound", 0, 'V', EXT_STATUS_OK, 1},
                          Case{"signature", 0, 'X', EXT_STATUS_INVALID_CFG, 2},
                          Case{"version", 4, 2, EXT_STATUS_INVALID_CFG, 2},
                          Case{"checksum", 8, 0x5A, EXT_STATUS_INVALID_CFG, 2},
                          Case{"an entry's byte", 18, 0x77, EXT_STATUS_INVALID_CFG, 2}}) {
        SCOPED_TRACE(c.what);
        start(demo_with(nullptr));
        const int h = hx_handle_of(10);
        ASSERT_EQ(set_qos(h, {{kVport12, 3}, {kElsewhere, 4}}), 0u);
        // Another sound record, one entry, then the change.
        ASSERT_EQ(set_qos(h, {{kVport12, 9}}), 0u);
        bytes rec = vtfctest::read_flash(*host, 10, kQos0, 48);
        // Put back the two-entry working copy, then change the flash alone.
        ASSERT_EQ(set_qos(h, {{kVport12, 3}, {kElsewhere, 4}}), 0u);
        rec[c.at] = c.value;
        // Written to the flash directly and not through the API, so the driver still holds two
        // entries while the region holds one. The reapply below is what makes it look.
        vtfctest::write_flash(*host, 10, kQos0, rec);
        EXPECT_EQ(vtfcapi_activate_region(vtfctest::port_of(10), RESET_VPORT_QOS), c.status);
        std::vector<uint8_t> mem;
        ASSERT_EQ(get_qos(h, mem, 4), 0u);
        EXPECT_EQ(reinterpret_cast<HXP_QOS_CONFIG *>(mem.data())->NumEntries, c.entries_after);
        TearDown();
    }
}

TEST_F(SimDiagModels, ErasedRegionLeavesNoConfiguration) {
    // Describes a working copy without storing a record in flash, which the two activations below
    // tell apart.
    json q{{"qos", {{"entries", {{{"val", 5}, {"wwpn", "21:00:00:1b:7a:17:80:05"}}}}}}};
    start(demo_with(q));
    std::vector<uint8_t> mem;
    ASSERT_EQ(get_qos(hx_handle_of(10), mem, 4), 0u);
    EXPECT_EQ(reinterpret_cast<HXP_QOS_CONFIG *>(mem.data())->NumEntries, 1u) << "as described";
    // A firmware restart keeps it (nothing stored to reload)...
    ASSERT_EQ(vtfcapi_activate_region(vtfctest::port_of(10), RESET_FC_FW), 0);
    ASSERT_EQ(get_qos(hx_handle_of(10), mem, 4), 0u);
    EXPECT_EQ(reinterpret_cast<HXP_QOS_CONFIG *>(mem.data())->NumEntries, 1u);
    // ...asked to reapply what is stored, the driver holds nothing.
    ASSERT_EQ(vtfcapi_activate_region(vtfctest::port_of(10), RESET_VPORT_QOS), 0);
    ASSERT_EQ(get_qos(hx_handle_of(10), mem, 4), 0u);
    EXPECT_EQ(reinterpret_cast<HXP_QOS_CONFIG *>(mem.data())->NumEntries, 0u);
}

TEST_F(SimDiagModels, QosRegionKnobs) {
    struct Case {
        const char *knob;
        HX_UINT32 set, get;
    };
    for (const Case &c : {Case{"present", 0, 0},
                          Case{"read_only", HXPGT_COMMAND_NOT_SUPPORTED, HXPGT_COMMAND_NOT_SUPPORTED},
                          Case{"missing", HXPGT_REGION_NOT_FOUND, HXPGT_REGION_NOT_FOUND}}) {
        SCOPED_TRACE(c.knob);
        // The first argument is null so that the port itself stays as in the demo and the region's
        // setting is the one difference between rounds.
        start(demo_with(nullptr, {{"qos_region", c.knob}}));
        EXPECT_EQ(set_qos(hx_handle_of(10), {{kVport12, 3}}), c.set);
        std::vector<uint8_t> mem;
        EXPECT_EQ(get_qos(hx_handle_of(10), mem, 4), c.get);
        // A refusal has to come before the flash is touched. start() cleared the earlier requests,
        // so a write counted here would come from the set above.
        if (c.set != 0) {
            EXPECT_EQ(count("VT_WRITE_FLASH"), 0u);
        }
        TearDown();
    }
    EXPECT_THROW(vtfcsim::Host::from_json(demo_with(nullptr, {{"qos_region", "gone"}})),
                 std::invalid_argument);
}

} // namespace
