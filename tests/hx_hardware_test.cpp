// Vendor API hardware diagnostics against the simulated driver: the two SFP
// pages and raw module access, board temperature, beacon, SerDes registers
// and parameters; which families have them; what a failing page or a null
// pointer gives; what stays as the caller had it.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "hx_devices.h"
#include "caller_fill.h"
#include "flash_content.h"
#include "host_fronts.h"
#include "loaded_host.h"
#include "log_capture.h"
#include "hxapi.h"
#include "vt_lifecycle.h"
#include "vt_channel.h"

using nlohmann::json;
using vtfctest::all_fill;
using vtfctest::kFill;

namespace {

using vtfctest::hx_handle_of;

// A host of one card per family, single port each, host numbers from 10;
// the first card also carries one virtual port (host number 90).  Handles
// follow description order (physical ports first, then the virtual port).
json family_host(const std::vector<std::string> &families) {
    json adapters = json::array();
    // Card i takes 4 + i, and its port takes 10 + i and 0x10 + i, so no two cards of one
    // description share a number: {"BIRCH1", "DOGWOOD1"} gives hosts 10 and 11. Tests rely on this
    // order when they look a family up by its host number.
    for (size_t i = 0; i < families.size(); ++i)
        adapters.push_back(vtfctest::adapter(
            families[i], "VT-" + families[i], int(4 + i),
            {vtfctest::port(0, 10 + uint64_t(i), 0x10 + int(i))}));
    return json{{"name", "hw"},
                {"adapters", adapters},
                {"vports", {vtfctest::vport(10, 90, 1)}}};
}

// A test calls start() before anything else, since that loads the library and opens the devices
// the API calls need. The request log is emptied at the end of start(), so sent() shows just what
// the test's own calls caused.
class HxHardware : public vtfctest::LoadedHost {
protected:
    // The description has to be complete when it is passed in, because the host is built from it
    // before load() runs. It returns void because the gtest ASSERT macros need that in a helper.
    void start(const json &d) {
        // A debug level from the shell or from an earlier test would otherwise carry over into
        // this one and change what is logged.
        unsetenv("VT_FCAPI_DEBUG");
        vt_debug = 0;
        use(d);
        vtfctest::give_every_card_an_flt(*host, d);
        rewrite = &front<vtfctest::AnswerRewrite>();
        ASSERT_EQ(load(), 0u);
        ASSERT_NO_FATAL_FAILURE(vtfctest::open_every_device());
        // Loading and opening talk to the driver as well. Without this clear, the exact request
        // counts and the checks for an empty log would include that traffic.
        host->clear_requests();
    }
    // Tests that loop over families call this themselves at the end of each round, and gtest calls
    // it once more after the test body, so it has to cope with a host that is already down.
    void TearDown() override {
        vtfctest::LoadedHost::TearDown();
        rewrite = nullptr;
    }
    // The logged requests of one callback, by catalogue name.
    std::vector<vtfcsim::Request> sent(const std::string &cb) const { return requests_of(cb); }
    // Reads 256 bytes straight from the simulator's store, without going through the vendor API,
    // so the expected page content does not depend on the code under test.
    std::vector<uint8_t> i2c_store(uint64_t host_no, int device) {
        return vtfctest::read_store(*host, "i2c", host_no, 0, 256, device, 0);
    }
    vtfctest::AnswerRewrite *rewrite = nullptr;
};

// ================================================================ SFP

TEST_F(HxHardware, SfpDataNeedsFiveHundredTwelveBytesAndReadsBothPagesInEightRequests) {
    start(family_host({"BIRCH2"}));
    const int h = hx_handle_of(10);
    HX_SFP_DATA d;
    std::memset(&d, kFill, sizeof d);
    // Two pages of 256 bytes need 512, so 511 is the largest size that must still be refused.
    EXPECT_EQ(HXGetSFPData(h, 0, &d, 511), HXPGT_BUFFER_TOO_SMALL);
    EXPECT_TRUE(sent("VT_I2C_OP").empty()) << "refused before any request";
    EXPECT_TRUE(all_fill(&d, sizeof d));

    ASSERT_EQ(HXGetSFPData(h, 0, &d, 512), 0u);
    const auto reqs = sent("VT_I2C_OP");
    ASSERT_EQ(reqs.size(), 8u);
    // Each page is read in four steps of 64 bytes, A0 first. For i = 5 the device is 0xA2 and the
    // offset 64 * (5 % 4) = 64. The fallback of -1 makes a missing offset or option fail instead
    // of passing as 0.
    for (size_t i = 0; i < 8; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(reqs[i].fields.value("device", 0), i < 4 ? 0xA0 : 0xA2);
        EXPECT_EQ(reqs[i].fields.value("offset", -1), int(64 * (i % 4)));
        EXPECT_EQ(reqs[i].fields.value("option", -1), 0);
        EXPECT_EQ(reqs[i].fields.value("length", 0), 64);
    }
    const auto a0 = i2c_store(10, 0xA0), a2 = i2c_store(10, 0xA2);
    EXPECT_EQ(std::vector<uint8_t>(d.SFPDataA0, d.SFPDataA0 + 256), a0);
    EXPECT_EQ(std::vector<uint8_t>(d.SFPDataA2, d.SFPDataA2 + 256), a2);
}

// A declared size far beyond the record still uses only the 512 bytes.
TEST_F(HxHardware, SfpDataWithAHugeDeclaredSizeWritesOnlyTheRecord) {
    start(family_host({"BIRCH2"}));
    // The 64 bytes behind the record are a guard area: a copy that trusted the declared size would
    // overwrite their fill pattern.
    std::vector<uint8_t> room(sizeof(HX_SFP_DATA) + 64, kFill);
    ASSERT_EQ(HXGetSFPData(hx_handle_of(10), 0, reinterpret_cast<PHX_SFP_DATA>(room.data()),
                           0xFFFFFFFFu),
              0u);
    EXPECT_TRUE(all_fill(room.data() + sizeof(HX_SFP_DATA), 64));
}

// Either page failing: both are still read, nothing is copied, the first
// failure is what the caller gets.
TEST_F(HxHardware, SfpDataAPageFailingLeavesTheBufferUntouched) {
    // want is the code the caller should see when every answer for failing_dev carries status.
    struct Case {
        uint16_t failing_dev;
        uint32_t status;
        HX_UINT32 want;
    };
    // The first row fails the second page after a good first one. The second row fails the first
    // page, which shows that the error is kept while the second page is still read.
    for (const Case &c : {Case{0xA2, EXT_STATUS_DEV_NOT_FOUND, HXPGT_DEV_NOT_FOUND},
                          Case{0xA0, EXT_STATUS_ERR, HXXlateHXPErr(EXT_STATUS_ERR, 0)}}) {
        SCOPED_TRACE(c.failing_dev);
        start(family_host({"BIRCH2"}));
        // Local copies let the lambda capture plain values, so the installed rewrite does not
        // refer back to the loop variable.
        const uint16_t dev = c.failing_dev;
        const uint32_t st = c.status;
        // Only the status is changed and the rest of the answer stays as it was. The untouched
        // buffer therefore shows that the status decides whether anything is copied.
        rewrite->on<vt_i2c_op_cb>(VT_I2C_OP, [dev, st](vt_i2c_op_cb &r) {
            if (r.i2c.device == dev) r.status = st;
        });
        HX_SFP_DATA d;
        std::memset(&d, kFill, sizeof d);
        EXPECT_EQ(HXGetSFPData(hx_handle_of(10), 0, &d, 512), c.want);
        EXPECT_TRUE(all_fill(&d, sizeof d));
        const auto reqs = sent("VT_I2C_OP");
        ASSERT_FALSE(reqs.empty());
        EXPECT_EQ(reqs.back().fields.value("device", 0), 0xA2) << "the second page is read";
        // A good page takes four requests and a failing one at least one, so 4 + 1 = 5 is the
        // lower bound in both rows. The exact number of reads on the failing page is left open.
        EXPECT_GE(reqs.size(), 5u);
        TearDown();
    }
}

TEST_F(HxHardware, ReadSfpUsesTheLowSixteenBitsOfTheSize) {
    start(family_host({"BIRCH2"}));
    std::vector<uint8_t> buf(0x80, kFill);
    // 0x10040 cut to sixteen bits is 0x40, so 64 bytes are read from offset 0x10. The buffer is
    // twice that size, and its second half shows whether the upper bits of the size had any
    // effect.
    ASSERT_EQ(HXReadSFPData(hx_handle_of(10), 0, 0xA0, buf.data(), 0x10040, 0x10, 0, nullptr), 0u);
    size_t moved = 0;
    // The lengths are added up instead of counting requests, so the test holds however the read is
    // split.
    for (auto &r : sent("VT_I2C_OP")) {
        EXPECT_EQ(r.fields.value("device", 0), 0xA0);
        moved += r.fields.value("length", 0u);
    }
    EXPECT_EQ(moved, 0x40u);
    const auto a0 = i2c_store(10, 0xA0);
    // The bytes expected are 0x10 up to but not including 0x50 of the page, which is offset 0x10
    // plus 0x40 bytes.
    EXPECT_EQ(std::vector<uint8_t>(buf.begin(), buf.begin() + 0x40),
              std::vector<uint8_t>(a0.begin() + 0x10, a0.begin() + 0x50));
    EXPECT_TRUE(all_fill(buf.data() + 0x40, 0x40));
}

TEST_F(HxHardware, WriteSfpReachesTheUserAreaAndReadsBack) {
    start(family_host({"BIRCH2"}));
    const int h = hx_handle_of(10);
    std::vector<uint8_t> data = {1, 2, 3, 4, 5, 6, 7, 8};
    // The size again has a bit above the low sixteen: 0x10000 | 8 must act as 8, both in the
    // single request sent and in the data stored.
    ASSERT_EQ(HXWriteSFPData(h, 0, 0xA2, data.data(), 0x10000 | 8, 0x80, 0, nullptr), 0u);
    // The log is copied before the read back, so the one request counted here is the write.
    const auto w = sent("VT_I2C_OP");
    ASSERT_EQ(w.size(), 1u);
    EXPECT_EQ(w[0].fields.value("length", 0), 8);
    std::vector<uint8_t> back(8, 0);
    ASSERT_EQ(HXReadSFPData(h, 0, 0xA2, back.data(), 8, 0x80, 0, nullptr), 0u);
    EXPECT_EQ(back, data);
}

TEST_F(HxHardware, ReadSfpDumpsTheBufferAtTheErrorLevelAlsoAfterAFailure) {
    start(family_host({"BIRCH2"}));
    std::vector<uint8_t> buf(8, 0x5A);
    // The capture has to exist before the call, since it is what collects the output. At the error
    // level the dump must appear together with the failure message.
    vtfctest::LogCapture log(VT_LOG_ERROR);
    // Device 0x50 is not on the bus: the read fails.
    EXPECT_EQ(HXReadSFPData(hx_handle_of(10), 0, 0x50, buf.data(), 8, 0, 0, nullptr),
              HXPGT_DEV_NOT_FOUND);
    const std::string out = log.text();
    EXPECT_NE(out.find(": DUMP data:"), std::string::npos) << out;
    EXPECT_NE(out.find("): vmkMgmt callback failed. status="), std::string::npos) << out;
}

// ================================================================ temperature

TEST_F(HxHardware, BoardTempByFamilySizeAndReservedUntouched) {
    // size is the length the caller declares, and want is 0 where the family answers.
    struct Case {
        const char *family;
        HX_UINT16 size;
        HX_UINT32 want;
    };
    const std::vector<Case> cases = {
        {"BIRCH1", 64, 0},  {"BIRCH2", 64, 0},  {"CEDAR1", 64, 0},  {"DOGWOOD1", 64, 0},
        {"DOGWOOD2", 64, 0}, {"DOGWOOD3", 64, 0}, {"FIR1", 64, 0},   {"FIR2", 64, 0},
        {"GINKGO1", 64, 0}, {"HAZEL1", 64, 0},
        {"ELM1", 64, HXPGT_COMMAND_NOT_SUPPORTED}, {"ALDER2", 64, HXPGT_COMMAND_NOT_SUPPORTED},
        {"ALDER1", 64, HXPGT_COMMAND_NOT_SUPPORTED},
        {"BIRCH1", 63, HXPGT_BUFFER_TOO_SMALL}, {"BIRCH1", 0, HXPGT_BUFFER_TOO_SMALL},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.family) + " size " + std::to_string(c.size));
        json d = family_host({c.family});
        // 47.25 has to come back split into 47 and 25, the fraction being in hundredths. The value
        // is put into the description before start(), which builds the host from it.
        d["adapters"][0]["diag"] = {{"board_temp", 47.25}};
        start(d);
        BOARD_TEMP t;
        std::memset(&t, kFill, sizeof t);
        EXPECT_EQ(HXGetBoardTemp(hx_handle_of(10), 0, &t, c.size), c.want);
        EXPECT_TRUE(all_fill(t.Reserved, sizeof t.Reserved)) << "Reserved untouched";
        if (c.want == 0) {
            EXPECT_EQ(t.IntTemp, 47u);
            EXPECT_EQ(t.FracTemp, 25u);
            EXPECT_EQ(sent("VT_GET_BOARD_TEMP").size(), 1u);
        } else {
            // A refusal leaves the whole record as it was, not just Reserved.
            EXPECT_TRUE(all_fill(&t, sizeof t));
            EXPECT_TRUE(sent("VT_GET_BOARD_TEMP").empty()) << "refused without a request";
        }
        TearDown();
    }
}

// ================================================================ beacon

TEST_F(HxHardware, BeaconOnSendsTheModeAndQueryReadsItBackAlsoOnTheVirtualPort) {
    start(family_host({"BIRCH2"}));
    const int h = hx_handle_of(10), v = hx_handle_of(90);
    ASSERT_EQ(HXUpdateBeaconControl(h, HXPGT_BEACON_ON), 0u);
    auto reqs = sent("VT_BEACON");
    ASSERT_EQ(reqs.size(), 1u);
    // The fallback of 9 is neither a set nor a query, so a request without this field fails the
    // check.
    EXPECT_EQ(reqs[0].fields.value("is_get_beacon", 9u), 0u);
    EXPECT_EQ(reqs[0].fields.value("state", 0u), 0x01ED0017u);
    HX_UINT32 mode = 0;
    ASSERT_EQ(HXGetBeaconControl(h, &mode), 0u);
    EXPECT_EQ(mode, HXPGT_BEACON_ON);
    // Cleared again so that the answer of the first query cannot pass for the answer of the
    // second.
    mode = 0;
    ASSERT_EQ(HXGetBeaconControl(v, &mode), 0u);
    EXPECT_EQ(mode, HXPGT_BEACON_ON) << "a virtual port shows its parent's beacon";
    reqs = sent("VT_BEACON");
    // The log was not cleared in between: one set and two queries make three, and the query
    // through the virtual port also reaches the driver.
    ASSERT_EQ(reqs.size(), 3u);
    EXPECT_EQ(reqs[1].fields.value("is_get_beacon", 0u), 1u);
}

TEST_F(HxHardware, BeaconSetRefusedOnAVirtualPortWithoutARequest) {
    start(family_host({"BIRCH2"}));
    // Only setting is refused here; the same kind of handle may query, as the test above shows.
    EXPECT_EQ(HXUpdateBeaconControl(hx_handle_of(90), HXPGT_BEACON_ON),
              HXPGT_COMMAND_NOT_SUPPORTED);
    EXPECT_TRUE(sent("VT_BEACON").empty());
}

// The mode is the driver's to judge; its refusal comes back translated with
// its detail status.
TEST_F(HxHardware, BeaconModeIsPassedUncheckedAndTheDriverRefusalTranslated) {
    start(family_host({"BIRCH2"}));
    // The expected code is computed with the library's own translation from status and detail
    // status, so the test checks that both are handed on and does not fix the resulting number.
    EXPECT_EQ(HXUpdateBeaconControl(hx_handle_of(10), 0x1234u),
              HXXlateHXPErr(EXT_STATUS_INVALID_PARAM, EXT_DSTATUS_REQUEST_LEN));
    const auto reqs = sent("VT_BEACON");
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].fields.value("state", 0u), 0x1234u);
}

// ================================================================ SerDes

TEST_F(HxHardware, SerDesRegisterFamilies) {
    // plain stands for the register calls with a 16-bit value, ex for the Ex calls with a 32-bit
    // value. No family in the table has both.
    struct Case {
        const char *family;
        bool plain, ex;
    };
    for (const Case &c : {Case{"CEDAR1", true, false}, Case{"DOGWOOD1", true, false},
                          Case{"DOGWOOD2", true, false}, Case{"DOGWOOD3", true, false},
                          Case{"HAZEL1", false, true}, Case{"BIRCH2", false, false},
                          Case{"FIR2", false, false}, Case{"ALDER1", false, false}}) {
        SCOPED_TRACE(c.family);
        start(family_host({c.family}));
        const int h = hx_handle_of(10);
        const HX_UINT32 no = HXPGT_COMMAND_NOT_SUPPORTED;
        EXPECT_EQ(HXSetFCSerDesRegister(h, 0, 0x21, 0x1357), c.plain ? 0u : no);
        // The preset shows whether a refused read leaves the caller's variable alone.
        HX_UINT16 v16 = 0xEEEE;
        EXPECT_EQ(HXGetFCSerDesRegister(h, 0, 0x21, &v16), c.plain ? 0u : no);
        EXPECT_EQ(v16, c.plain ? 0x1357 : 0xEEEE);
        // Both the address 0x10021 and the value 0x2468ACE need more than sixteen bits, so a cut
        // on the way through the Ex calls would show in the value read back.
        EXPECT_EQ(HXSetFCSerDesRegisterEx(h, 0, 0x10021, 0x2468ACEu), c.ex ? 0u : no);
        HX_UINT32 v32 = 0xEEEEEEEEu;
        EXPECT_EQ(HXGetFCSerDesRegisterEx(h, 0, 0x10021, &v32), c.ex ? 0u : no);
        EXPECT_EQ(v32, c.ex ? 0x2468ACEu : 0xEEEEEEEEu);
        // A supported pair sends one write and one read, hence two; an unsupported pair is refused
        // without a request.
        EXPECT_EQ(sent("VT_SERDES_REG_OP").size(), c.plain ? 2u : 0u);
        EXPECT_EQ(sent("VT_SERDES_REG_OP_EX").size(), c.ex ? 2u : 0u);
        if (c.plain) {
            const auto r = sent("VT_SERDES_REG_OP");
            EXPECT_EQ(r[0].fields.value("cmd", 0), INT_SC_WRITE_SERDES_REG);
            EXPECT_EQ(r[1].fields.value("cmd", 0), INT_SC_READ_SERDES_REG);
            EXPECT_EQ(r[1].fields.value("val", -1), 0) << "a read sends value 0";
        }
        TearDown();
    }
}

TEST_F(HxHardware, SerdesParamsBirchOnlyNonZeroSizeAndCutToTheRoom) {
    start(family_host({"BIRCH1", "DOGWOOD1"}));
    std::vector<uint8_t> buf(32, kFill);
    // Host 10 is the BIRCH1 card and host 11 the DOGWOOD1 card. The size of 0 is tried on the
    // family that has the parameters, so the refusal can only be about the size.
    EXPECT_EQ(HXReadSerdesParams(hx_handle_of(10), buf.data(), 0), HXPGT_INVALID_PARAMETER);
    EXPECT_EQ(HXReadSerdesParams(hx_handle_of(11), buf.data(), 16), HXPGT_COMMAND_NOT_SUPPORTED);
    EXPECT_TRUE(sent("VT_GET_SERDES_PARAMS").empty());
    EXPECT_TRUE(all_fill(buf.data(), buf.size()));
    // Sixteen of the 32 bytes are offered, which leaves the other half to show a write past the
    // given room.
    ASSERT_EQ(HXReadSerdesParams(hx_handle_of(10), buf.data(), 16), 0u);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(buf.data()), 4), "SRDS");
    EXPECT_TRUE(all_fill(buf.data() + 16, 16)) << "only the room given is written";
}

// ================================================================ refusals

TEST_F(HxHardware, NullPointersAreRefusedBeforeAnyRequest) {
    // Each null pointer goes to a card whose family is meant to have the call: the plain SerDes
    // read to DOGWOOD1, the Ex read to HAZEL1, the parameters to BIRCH1. On another family the
    // answer "not supported" could hide the pointer check.
    start(family_host({"DOGWOOD1", "HAZEL1", "BIRCH1"}));
    const int dog = hx_handle_of(10), hazel = hx_handle_of(11), birch = hx_handle_of(12);
    const HX_UINT32 bad = HXPGT_INVALID_PARAMETER;
    EXPECT_EQ(HXGetSFPData(dog, 0, nullptr, 512), bad);
    EXPECT_EQ(HXReadSFPData(dog, 0, 0xA0, nullptr, 8, 0, 0, nullptr), bad);
    EXPECT_EQ(HXWriteSFPData(dog, 0, 0xA2, nullptr, 8, 0x80, 0, nullptr), bad);
    EXPECT_EQ(HXGetBoardTemp(dog, 0, nullptr, 64), bad);
    EXPECT_EQ(HXGetBeaconControl(dog, nullptr), bad);
    EXPECT_EQ(HXGetFCSerDesRegister(dog, 0, 1, nullptr), bad);
    EXPECT_EQ(HXGetFCSerDesRegisterEx(hazel, 0, 1, nullptr), bad);
    EXPECT_EQ(HXReadSerdesParams(birch, nullptr, 16), bad);
    // This looks at the whole log, so a request of any callback would fail it.
    EXPECT_TRUE(host->requests().empty());
}

TEST_F(HxHardware, StaleHandlesAreDevNotFound) {
    start(family_host({"DOGWOOD1"}));
    HX_SFP_DATA d;
    BOARD_TEMP t;
    HX_UINT32 m = 0;
    HX_UINT16 v = 0;
    // The host has one physical and one virtual port, so 77 lies far beyond the handles handed
    // out, while 0 and -1 are not handles at all. The family has the plain SerDes read and the
    // board temperature, so only the handle can be the reason for refusal.
    for (int h : {0, -1, 77}) {
        SCOPED_TRACE(h);
        EXPECT_EQ(HXGetSFPData(h, 0, &d, 512), HXPGT_DEV_NOT_FOUND);
        EXPECT_EQ(HXGetBoardTemp(h, 0, &t, 64), HXPGT_DEV_NOT_FOUND);
        EXPECT_EQ(HXGetBeaconControl(h, &m), HXPGT_DEV_NOT_FOUND);
        EXPECT_EQ(HXUpdateBeaconControl(h, HXPGT_BEACON_OFF), HXPGT_DEV_NOT_FOUND);
        EXPECT_EQ(HXGetFCSerDesRegister(h, 0, 1, &v), HXPGT_DEV_NOT_FOUND);
        EXPECT_EQ(HXWriteSFPData(h, 0, 0xA2, d.SFPDataA0, 1, 0x80, 0, nullptr),
                  HXPGT_DEV_NOT_FOUND);
    }
    EXPECT_TRUE(host->requests().empty());
}

} // namespace
