// Vendor API fabric and event calls against the in-process simulated host:
// CT passthrough refusals and over/underrun answers, ELS ECHO sizes,
// buffers, accepts, rejects and odd replies, and events from enable to
// HXGetAen (newest that fit, code table, disable and enable, no database).

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ct_requests.h"
#include "events_test_util.h"
#include "host_descriptions.h"
#include "hxapi.h"
#include "hxapi_errors.h"
#include "sleep_seam.h"
#include "vt_events.h"
#include "vt_lifecycle.h"
#include "vt_shdb.h"
#include "vt_wrappers_port.h"
#include "vtfcsim/host.h"

using namespace evtest;
using nlohmann::json;

namespace {

// The tests below compare ring counts exactly, so fabric_host() starts from a description that has
// been through without_events().
json demo_without_events() { return vtfctest::without_events(vtfcsim::Host::demo_description()); }

// Port 5's remote ports: an accepting one, a rejecting one, one answering
// with a reply code that is neither.
json fabric_host() {
    json d = demo_without_events();
    // The assignment replaces the port's whole target list, so these three are the only ones left.
    // The last byte of each name, 0x50 to 0x52, picks the behaviour, and the arrays below must
    // stay equal to these strings.
    d["adapters"][0]["ports"][0]["targets"] = {
        {{"wwpn", "50:01:b7:a1:70:02:00:50"}},
        {{"wwpn", "50:01:b7:a1:70:02:00:51"},
         {"echo_reject_reason", 0x0B},
         {"echo_reject_explanation", 0x2A},
         {"echo_reject_vendor", 0x77}},
        {{"wwpn", "50:01:b7:a1:70:02:00:52"}, {"echo_reply", 0x03}}};
    return d;
}

const uint8_t kAccepting[8] = {0x50, 0x01, 0xb7, 0xa1, 0x70, 0x02, 0x00, 0x50};
const uint8_t kRejecting[8] = {0x50, 0x01, 0xb7, 0xa1, 0x70, 0x02, 0x00, 0x51};
const uint8_t kOdd[8] = {0x50, 0x01, 0xb7, 0xa1, 0x70, 0x02, 0x00, 0x52};

// Taking the array by reference makes a name of the wrong length a compile error. The bytes go
// into PortWWN whatever the type, so a test passing another type changes nothing but AddressType.
DESTINATIONADDRESS dest(const uint8_t (&wwpn)[8], HX_UINT16 type = HXPGT_ADDRESSTYPE_PORT) {
    DESTINATIONADDRESS d{};
    d.AddressType = type;
    std::memcpy(d.AddressUsing.PortWWN, wwpn, 8);
    return d;
}

// Each test gets a fresh simulated host and a removed shared file, then opens the device itself
// through open0(). The helpers read what the host recorded or what sits in the shared ring, so a
// test can check both the return code and the side effects of a call.
class HxFabric : public ::testing::Test {
protected:
    void SetUp() override {
        // Events left by an earlier test would upset the ring counts. The recursive form also
        // removes a directory, which the last test puts at this path and leaves behind if an
        // assertion ends it early.
        std::system("rm -rf /tmp/vtnative_shared.dat");
        sleep_seam::reset();
        sleep_seam::set_real_pause_us(50); // the event thread polls every ~1 ms
        use(fabric_host());
    }
    // The device is closed and the library unloaded while the simulated host is still installed,
    // so whatever they ask of the driver can still be answered. A dev_ of 0 means nothing is open,
    // or that the test closed it itself.
    void TearDown() override {
        if (dev_) HXCloseDevice(dev_);
        if (load_library_done) vtfcapi_unload_lib();
        vtfcsim::install_in_process(nullptr);
        sleep_seam::reset();
    }
    // A second call replaces the host from SetUp(). It has to come before open0(), so that the
    // device is opened on the host whose requests the test later counts.
    void use(const json &d) {
        host_ = vtfcsim::Host::from_json(d);
        vtfcsim::install_in_process(host_);
    }
    // A failing ASSERT here leaves only this helper, not the calling test, which then goes on with
    // whatever dev_ holds.
    void open0() {
        ASSERT_EQ(HXOpenDevice(0, &dev_), 0u);
        ASSERT_NE(dev_, 0);
    }
    // Counts what the host recorded since the last clear_requests(). Tests clear after opening, so
    // that the count covers only the call under test.
    size_t passthru_requests() {
        size_t n = 0;
        for (const auto &r : host_->requests()) n += r.callback == "VT_MSIOCB_PASSTHRU";
        return n;
    }
    // The last match wins. With no passthrough recorded the result is a JSON null, and looking up
    // a field in it gives null, so the caller's comparison fails instead of throwing.
    json last_passthru() {
        json j;
        for (const auto &r : host_->requests())
            if (r.callback == "VT_MSIOCB_PASSTHRU") j = r.fields;
        return j;
    }
    // Events in this process's ring for port `host_no`, counted under the lock.
    size_t ring_events(uint32_t host_no) {
        vt_shdb_guard lock;
        // An unusable database also gives 0, so a count of 0 alone does not prove that the ring
        // was there and empty.
        if (!vt_shdb_usable()) return 0;
        size_t n = 0;
        // A slot with code 0 is taken as empty. The port number is read through the RSCN payload
        // for every event code, not just for RSCN events.
        for (const auto &e : api_shared_data->hbaptevq[api_library_instance].eventbuf)
            n += e.AsyncEventCode != 0 && e.Payload.RSCN.host_no == host_no;
        return n;
    }
    // Raises `codes` on port 5 and waits until the event thread delivered them.
    void raise(const std::vector<uint32_t> &codes) {
        json list = json::array();
        for (size_t i = 0; i < codes.size(); ++i)
            list.push_back({{"code", codes[i]}, {"rscn_info", i + 1}});
        // Taken before the events are added, since the event thread may deliver some of them
        // before control() returns.
        const size_t before = ring_events(5);
        json r = host_->control({{"op", "add_events"}, {"host_no", 5}, {"events", list}});
        ASSERT_EQ(r["queued"], codes.size()) << r.dump();
        // The wait is for an exact total, so nothing may drain the port's ring meanwhile: with 0
        // before and 10 codes, it ends when exactly 10 are present. Callers enable events first
        // and read only after this returns.
        ASSERT_TRUE(wait_for([&] { return ring_events(5) == before + codes.size(); }, 10000));
    }

    std::shared_ptr<vtfcsim::Host> host_;
    int dev_ = 0;
};

// ---- CT ----

struct CtRefusal {
    // Serves as the test's suffix, so it must be unique within the suite and hold only characters
    // GoogleTest allows in a test name.
    const char *name;
    const char *state;
    const char *topology;
};
// GoogleTest finds this by argument lookup and prints the row's name in failure messages, where it
// would otherwise dump the struct's bytes.
void PrintTo(const CtRefusal &c, std::ostream *os) { *os << c.name; }

class HxCtRefused : public HxFabric, public ::testing::WithParamInterface<CtRefusal> {};

TEST_P(HxCtRefused, WithoutADriverRequest) {
    json d = fabric_host();
    // Each row spoils one of the two conditions: the first two keep the port online but not on a
    // fabric, the others keep the fabric topology but not an online state.
    d["adapters"][0]["ports"][0]["state"] = GetParam().state;
    d["adapters"][0]["ports"][0]["topology"] = GetParam().topology;
    use(d);
    open0();
    host_->clear_requests();
    // The 0xEE fill makes a stray write visible: the refused call must leave all 256 bytes as they
    // were.
    std::vector<uint8_t> req = vtfctest::gid_ft_request(), resp(256, 0xEE);
    EXPECT_EQ(HXSendCTPassThru(dev_, req.data(), HX_UINT32(req.size()), resp.data(), 256),
              HXXlateHXPErr(EXT_STATUS_ERR, 0));
    EXPECT_EQ(passthru_requests(), 0u);
    EXPECT_EQ(resp, std::vector<uint8_t>(256, 0xEE));
}

INSTANTIATE_TEST_SUITE_P(Ports, HxCtRefused,
                         ::testing::Values(CtRefusal{"PointToPoint", "online", "ptp"},
                                           CtRefusal{"Loop", "online", "loop"},
                                           CtRefusal{"LinkDown", "loop_down", "fabric"},
                                           CtRefusal{"Suspended", "suspended", "fabric"}),
                         [](const auto &i) { return std::string(i.param.name); });

// The successful request comes first, to show that this port does answer CT. The refusals after it
// are then due to their arguments and not to the port's state.
TEST_F(HxFabric, CtAnswersTheNameServerAndRefusesBadBuffersFirst) {
    open0();
    std::vector<uint8_t> req = vtfctest::gid_ft_request(), resp(256, 0);
    ASSERT_EQ(HXSendCTPassThru(dev_, req.data(), HX_UINT32(req.size()), resp.data(), 256), 0u);
    EXPECT_EQ(resp[8], 0x80); // accept 0x8002
    EXPECT_EQ(resp[9], 0x02);

    host_->clear_requests();
    EXPECT_EQ(HXSendCTPassThru(dev_, nullptr, 20, resp.data(), 256), HXPGT_INVALID_PARAMETER);
    EXPECT_EQ(HXSendCTPassThru(dev_, req.data(), 20, nullptr, 256), HXPGT_INVALID_PARAMETER);
    // 70000 is more than a 16-bit length can hold (65535). The buffer really has that size, so the
    // length is the only thing wrong with the call.
    std::vector<uint8_t> big(70000, 0);
    EXPECT_EQ(HXSendCTPassThru(dev_, big.data(), 70000, resp.data(), 256), HXPGT_INVALID_PARAMETER);
    EXPECT_EQ(passthru_requests(), 0u);
    // The arguments are otherwise valid, so the unknown handle alone decides the result. The event
    // calls answer the same handle with HXPGT_INVALID_HANDLE instead.
    EXPECT_EQ(HXSendCTPassThru(0x7777, req.data(), 20, resp.data(), 256), HXPGT_DEV_NOT_FOUND);
}

// A driver reporting over- or underrun has answered: the response and its
// length come back as with a plain success.
TEST_F(HxFabric, CtOverAndUnderrunAnswersAreCopied) {
    open0();
    // Bytes past the answer keep what the caller had (0xEE).
    std::vector<uint8_t> req = vtfctest::gid_ft_request(), plain(256, 0xEE);
    // This fault-free answer is the reference for both calls in the loop, including the 0xEE bytes
    // behind it.
    ASSERT_EQ(HXSendCTPassThru(dev_, req.data(), 20, plain.data(), 256), 0u);
    vt_priv_db *pdb = vtfcapi_get_pdb_from_user_handle(uint32_t(dev_));
    ASSERT_NE(pdb, nullptr);
    // Goes in as the room available and comes back as the length of the answer. The vendor call
    // does not hand out that length, so the inner function is called directly to learn it.
    uint32_t plain_len = 256;
    std::vector<uint8_t> scratch(256, 0);
    ASSERT_EQ(vtfcapi_send_ct_passthru(pdb, req.data(), 20, scratch.data(), &plain_len), 0);
    for (const char *st : {"EXT_STATUS_DATA_UNDERRUN", "EXT_STATUS_DATA_OVERRUN"}) {
        SCOPED_TRACE(st);
        // The fault has to last for two requests, one from the vendor call and one from the inner
        // call. Both are used up before the next status is added.
        host_->add_fault({{"callback", "VT_MSIOCB_PASSTHRU"}, {"driver_status", st}, {"with_data", true},
                          {"count", 2}});
        std::vector<uint8_t> resp(256, 0xEE);
        EXPECT_EQ(HXSendCTPassThru(dev_, req.data(), 20, resp.data(), 256), 0u);
        EXPECT_EQ(resp, plain);
        std::vector<uint8_t> core(256, 0xEE);
        uint32_t len = 256;
        const int32_t s = vtfcapi_send_ct_passthru(pdb, req.data(), 20, core.data(), &len);
        // The two layers differ here: the inner function still reports the over- or underrun,
        // while the vendor call above turns it into 0.
        EXPECT_TRUE(s == EXT_STATUS_DATA_UNDERRUN || s == EXT_STATUS_DATA_OVERRUN) << s;
        EXPECT_EQ(len, plain_len);
        EXPECT_EQ(core, plain);
    }
}

// ---- ECHO ----

struct EchoRefusal {
    const char *name;
    bool null_target;
    HX_UINT16 address_type;
    HX_UINT32 req_size;
    bool null_resp_size;
    HX_UINT32 resp_size;
    bool null_req;
    bool null_resp;
};
void PrintTo(const EchoRefusal &c, std::ostream *os) { *os << c.name; }

class HxEchoRefused : public HxFabric, public ::testing::WithParamInterface<EchoRefusal> {};

// Runs one row of bad arguments and checks that nothing was sent, that the response buffer is
// untouched and that the in/out size keeps its value.
TEST_P(HxEchoRefused, BeforeAnythingIsSent) {
    const EchoRefusal &c = GetParam();
    open0();
    host_->clear_requests();
    DESTINATIONADDRESS d = dest(kAccepting, c.address_type);
    // Both buffers hold 64 bytes even for rows that claim 65500 or 0xFFFFFFF0, so the refusal must
    // come before any data is copied or those rows would run past the end.
    std::vector<uint8_t> req(64, 1), resp(64, 0xEE);
    HX_UINT32 size = c.resp_size;
    EXPECT_EQ(HXSendElsEcho(dev_, 0, c.null_target ? nullptr : &d, c.null_req ? nullptr : req.data(),
                            c.req_size, c.null_resp ? nullptr : resp.data(),
                            c.null_resp_size ? nullptr : &size),
              HXPGT_INVALID_PARAMETER);
    EXPECT_EQ(passthru_requests(), 0u);
    EXPECT_EQ(resp, std::vector<uint8_t>(64, 0xEE));
    EXPECT_EQ(size, c.resp_size);
}

// Each row breaks one rule and keeps the others. NullResponseSize uses zero sizes and null
// buffers, which are accepted when there is no data, so the missing size pointer is its only
// fault. For the last two rows, 65500 + 36 is 65536, one more than 16 bits hold, and 0xFFFFFFF0 +
// 36 wraps to 20 in 32 bits, which would look like a small, valid length.
INSTANTIATE_TEST_SUITE_P(
    Arguments, HxEchoRefused,
    ::testing::Values(
        EchoRefusal{"SizesUnequal", false, HXPGT_ADDRESSTYPE_PORT, 16, false, 12, false, false},
        EchoRefusal{"NodeAddress", false, HXPGT_ADDRESSTYPE_NODE, 16, false, 16, false, false},
        EchoRefusal{"NullTarget", true, HXPGT_ADDRESSTYPE_PORT, 16, false, 16, false, false},
        EchoRefusal{"NullResponseSize", false, HXPGT_ADDRESSTYPE_PORT, 0, true, 0, true, true},
        EchoRefusal{"NullRequestData", false, HXPGT_ADDRESSTYPE_PORT, 16, false, 16, true, false},
        EchoRefusal{"NullResponseData", false, HXPGT_ADDRESSTYPE_PORT, 16, false, 16, false, true},
        // 65500 + 36 does not fit the request's 16-bit length.
        EchoRefusal{"BeyondTheLengthField", false, HXPGT_ADDRESSTYPE_PORT, 65500, false, 65500, false,
                    false},
        // + 36 would wrap a 32-bit size.
        EchoRefusal{"Wrapping", false, HXPGT_ADDRESSTYPE_PORT, 0xFFFFFFF0u, false, 0xFFFFFFF0u, false,
                    false}),
    [](const auto &i) { return std::string(i.param.name); });

TEST_F(HxFabric, EchoWithoutDataSendsTheFourByteCommand) {
    open0();
    host_->clear_requests();
    DESTINATIONADDRESS d = dest(kAccepting);
    HX_UINT32 size = 0;
    // Null buffers are accepted because both sizes are 0. The size pointer is still required.
    EXPECT_EQ(HXSendElsEcho(dev_, 0, &d, nullptr, 0, nullptr, &size), 0u);
    ASSERT_EQ(passthru_requests(), 1u);
    json f = last_passthru();
    EXPECT_EQ(f["sub_code"], EXT_CC_SEND_ELS_PASSTHRU);
    // 36 bytes is the request without data, and data adds to it byte for byte: the 40 bytes of the
    // next test make 76.
    EXPECT_EQ(f["request_length"], 36);
    EXPECT_EQ(f["response_length"], 8);
}

TEST_F(HxFabric, EchoReturnsTheEchoedData) {
    open0();
    DESTINATIONADDRESS d = dest(kAccepting);
    std::vector<uint8_t> data(40), resp(40, 0);
    // The values run from 0xA0 to 0xC7 without repeating, so a shifted or truncated copy cannot
    // compare equal.
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(0xA0 + i);
    HX_UINT32 size = 40;
    EXPECT_EQ(HXSendElsEcho(dev_, 0, &d, data.data(), 40, resp.data(), &size), 0u);
    EXPECT_EQ(resp, data);
    EXPECT_EQ(size, 40u);
    EXPECT_EQ(last_passthru()["request_length"], 76);
}

TEST_F(HxFabric, EchoRejectReturnsReplyReasonExplanationAndVendorBytes) {
    open0();
    DESTINATIONADDRESS d = dest(kRejecting);
    std::vector<uint8_t> data(16, 1), resp(16, 0xEE);
    HX_UINT32 size = 16;
    EXPECT_EQ(HXSendElsEcho(dev_, 0, &d, data.data(), 16, resp.data(), &size), HXPGT_ELS_REJECT);
    EXPECT_EQ(size, 8u);
    // Byte 0 is the reply code, and bytes 5 to 7 are the reason, explanation and vendor values
    // given to this target in fabric_host(). Bytes 1 to 4 and those from 8 on keep the caller's
    // 0xEE, although the returned size is 8.
    const std::vector<uint8_t> want = {0x01, 0xEE, 0xEE, 0xEE, 0xEE, 0x0B, 0x2A, 0x77,
                                       0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
    EXPECT_EQ(resp, want);

    // Room for six bytes: the reason is written, explanation and vendor not.
    std::vector<uint8_t> small(16, 0xEE);
    // The request size must be 6 as well, since unequal sizes are refused. The buffer itself is 16
    // bytes long, so a write past the stated room shows up at small[6].
    size = 6;
    EXPECT_EQ(HXSendElsEcho(dev_, 0, &d, data.data(), 6, small.data(), &size), HXPGT_ELS_REJECT);
    EXPECT_EQ(size, 6u);
    EXPECT_EQ(small[0], 0x01);
    EXPECT_EQ(small[5], 0x0B);
    EXPECT_EQ(small[6], 0xEE);
}

TEST_F(HxFabric, EchoReplyNeitherAcceptNorRejectIsUnknown) {
    open0();
    DESTINATIONADDRESS d = dest(kOdd);
    std::vector<uint8_t> data(8, 1), resp(8, 0xEE);
    HX_UINT32 size = 8;
    EXPECT_EQ(HXSendElsEcho(dev_, 0, &d, data.data(), 8, resp.data(), &size), HXPGT_UNKNOWN);
    // Unlike a reject, this reply puts nothing into the caller's buffer.
    EXPECT_EQ(resp, std::vector<uint8_t>(8, 0xEE));
}

// ---- events ----

TEST_F(HxFabric, TenEventsWithRoomForFourGiveTheNewestFour) {
    open0();
    ASSERT_EQ(HXEnableAen(dev_), 0u);
    // Six RSCNs come first and four different codes last, so the codes returned show which events
    // were kept and in what order.
    raise({EXT_DEF_RSCN, EXT_DEF_RSCN, EXT_DEF_RSCN, EXT_DEF_RSCN, EXT_DEF_RSCN, EXT_DEF_RSCN,
           EXT_DEF_LINK_UP, EXT_DEF_LINK_DOWN, EXT_DEF_LIP_OCCURRED, EXT_DEF_DPORT_DIAGNOSIS});
    // One entry more than the call is told about. The fifth keeps its marker and so shows a write
    // beyond the stated room.
    ASYNCEVENT ev[5];
    for (auto &e : ev) e = ASYNCEVENT{0xAAAA, {0xBB, 0xCC, 0xDD}};
    HX_UINT32 count = 99;
    ASSERT_EQ(HXGetAen(dev_, ev, 4 * sizeof(ASYNCEVENT), &count), 0u);
    EXPECT_EQ(count, 4u);
    // The four kept events come out oldest first, being the seventh to tenth raised.
    EXPECT_EQ(ev[0].EventCode, HX_UINT32(AEVENT_CODE_LINK_UP));
    EXPECT_EQ(ev[1].EventCode, HX_UINT32(AEVENT_CODE_LINK_DOWN));
    EXPECT_EQ(ev[2].EventCode, HX_UINT32(AEVENT_CODE_LIP_OCCURRED));
    EXPECT_EQ(ev[3].EventCode, HX_UINT32(AEVENT_CODE_DPORT_DIAGNOSIS));
    EXPECT_EQ(ev[4].EventCode, 0xAAAAu); // beyond the room
    for (auto &e : ev) EXPECT_EQ(e.Reserved[0], 0xBBu); // never written
    // Events 1 to 6 are gone.
    count = 99;
    // The first read took all ten events, including the six that did not fit. Presetting count to
    // 99 shows that the 0 was really written.
    ASSERT_EQ(HXGetAen(dev_, ev, sizeof ev, &count), 0u);
    EXPECT_EQ(count, 0u);
}

struct CodeRow {
    uint32_t driver;
    HX_UINT32 vendor; // 0: none, the caller's value stays
};

// Raises one event per row and reads them back in the same order, so ev[i] belongs to rows[i].
// Codes without a vendor equivalent still take up an entry and still count, but their EventCode is
// not written.
TEST_F(HxFabric, DriverCodesMapToVendorCodesAndUnmappedOnesAreCountedAsIs) {
    const CodeRow rows[] = {
        {EXT_DEF_LIP_OCCURRED, AEVENT_CODE_LIP_OCCURRED},
        {EXT_DEF_LINK_UP, AEVENT_CODE_LINK_UP},
        {EXT_DEF_LINK_DOWN, AEVENT_CODE_LINK_DOWN},
        {EXT_DEF_LIP_RESET, AEVENT_CODE_LIP_RESET_OCCURRED},
        {EXT_DEF_RSCN, AEVENT_CODE_SCR_UPDATE},
        {EXT_DEF_DEVICE_UPDATE, AEVENT_CODE_DEVICE_UPDATE},
        {EXT_DEF_FIRMWARE_RESTART_DONE, AEVENT_CODE_FIRMWARE_RESTART_DONE},
        {EXT_DEF_DPORT_DIAGNOSIS, AEVENT_CODE_DPORT_DIAGNOSIS},
        {EXT_DEF_ELS, 0},
        {0x1234, 0},
    };
    // The rows compare one named constant with another, so a changed value would go unnoticed
    // there. These two are therefore pinned to numbers.
    EXPECT_EQ(AEVENT_CODE_SCR_UPDATE, 5);
    EXPECT_EQ(AEVENT_CODE_DEVICE_UPDATE, 6);
    open0();
    ASSERT_EQ(HXEnableAen(dev_), 0u);
    std::vector<uint32_t> codes;
    for (const CodeRow &r : rows) codes.push_back(r.driver);
    raise(codes);
    ASYNCEVENT ev[16];
    // A marker that is no code in the table, so an entry whose EventCode was left alone can be
    // told from one set to 0.
    for (auto &e : ev) e.EventCode = 0xDEAD;
    HX_UINT32 count = 0;
    ASSERT_EQ(HXGetAen(dev_, ev, sizeof ev, &count), 0u);
    ASSERT_EQ(count, HX_UINT32(std::size(rows)));
    for (size_t i = 0; i < std::size(rows); ++i)
        EXPECT_EQ(ev[i].EventCode, rows[i].vendor ? rows[i].vendor : 0xDEADu) << std::hex << rows[i].driver;
}

TEST_F(HxFabric, DetailedReadGivesDriverCodeAndRscnAddress) {
    open0();
    ASSERT_EQ(HXEnableAen(dev_), 0u);
    // Sent directly because raise() sets only a code and a running number, while this test needs
    // an address and a format of its own.
    json r = host_->control({{"op", "add_events"},
                             {"host_no", 5},
                             {"events",
                              {{{"code", "rscn"}, {"rscn_info", "0x0A0B0C"}, {"addr_format", 2}},
                               {{"code", "els"}}}}});
    ASSERT_EQ(r["queued"], 2);
    ASSERT_TRUE(wait_for([&] { return ring_events(5) == 2; }, 10000));
    ASYNCEVENTDETAIL d[3];
    std::memset(d, 0xEE, sizeof d);
    HX_UINT32 count = 0;
    ASSERT_EQ(HXGetAenDetail(dev_, d, sizeof d, &count), 0u);
    ASSERT_EQ(count, 2u);
    EXPECT_EQ(d[0].EventCode, HX_UINT32(AEVENT_CODE_SCR_UPDATE));
    EXPECT_EQ(d[0].DriverCode, EXT_DEF_RSCN);
    EXPECT_EQ(d[0].RSCNAddress, 0x0A0B0Cu);
    EXPECT_EQ(d[0].AddrFormat, 2);
    EXPECT_EQ(d[0].Reserved[0], 0);
    // The detailed read writes 0 for an unmapped code, whereas HXGetAen leaves the caller's value
    // in place. DriverCode tells the caller what the event was.
    EXPECT_EQ(d[1].EventCode, 0u); // no vendor code
    EXPECT_EQ(d[1].DriverCode, EXT_DEF_ELS);
    EXPECT_EQ(d[2].DriverCode, 0xEEEEEEEEu); // beyond what was returned
    ASSERT_EQ(HXDisableAen(dev_), 0u);
    EXPECT_EQ(HXGetAenDetail(dev_, d, sizeof d, &count), HXPGT_INVALID_REQUEST);
    // Events are still disabled here, yet the null count gives a parameter error, so the arguments
    // are checked before the enabled state.
    EXPECT_EQ(HXGetAenDetail(dev_, d, sizeof d, nullptr), HXPGT_INVALID_PARAMETER);
}

TEST_F(HxFabric, DisableThenEnable) {
    open0();
    ASSERT_EQ(HXEnableAen(dev_), 0u);
    raise({EXT_DEF_LINK_UP});
    // Disabling blocks reading but does not discard: the event stays in the ring and is returned
    // once events are enabled again.
    ASSERT_EQ(HXDisableAen(dev_), 0u);
    ASYNCEVENT ev[4];
    HX_UINT32 count = 77;
    EXPECT_EQ(HXGetAen(dev_, ev, sizeof ev, &count), HXPGT_INVALID_REQUEST);
    EXPECT_EQ(count, 77u);
    EXPECT_EQ(ring_events(5), 1u); // still there
    ASSERT_EQ(HXEnableAen(dev_), 0u);
    EXPECT_EQ(HXGetAen(dev_, ev, sizeof ev, &count), 0u);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(ev[0].EventCode, HX_UINT32(AEVENT_CODE_LINK_UP));
}

TEST_F(HxFabric, BadArgumentsAndStaleHandlesDrainNothing) {
    open0();
    ASSERT_EQ(HXEnableAen(dev_), 0u);
    raise({EXT_DEF_LINK_UP});
    ASYNCEVENT ev[4];
    HX_UINT32 count = 0;
    EXPECT_EQ(HXGetAen(dev_, ev, sizeof ev, nullptr), HXPGT_INVALID_PARAMETER);
    EXPECT_EQ(HXGetAen(dev_, nullptr, sizeof ev, &count), HXPGT_INVALID_PARAMETER);
    // Both refused reads must leave the event in the ring, or a caller's mistake would cost it an
    // event.
    EXPECT_EQ(ring_events(5), 1u);
    // No room: counted as 0, the event is taken (the newest that fit: none).
    EXPECT_EQ(HXGetAen(dev_, nullptr, 0, &count), 0u);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(ring_events(5), 0u);
    for (int h : {0, 0x7777}) {
        EXPECT_EQ(HXEnableAen(h), HXPGT_INVALID_HANDLE);
        EXPECT_EQ(HXDisableAen(h), HXPGT_INVALID_HANDLE);
        EXPECT_EQ(HXGetAen(h, ev, sizeof ev, &count), HXPGT_INVALID_HANDLE);
    }
}

// Vendor API callers on several threads while the event thread polls:
// every event read comes out once, under ThreadSanitizer too.
TEST_F(HxFabric, CallersOnSeveralThreadsWhileThePortIsPolled) {
    open0();
    ASSERT_EQ(HXEnableAen(dev_), 0u);
    std::atomic<bool> done{false};
    std::atomic<unsigned> read{0}, refused{0};
    // Switches events off and on 100 times while the readers run. Each round ends with an enable,
    // so the readers are not shut out for good.
    std::thread toggler([&] {
        for (int i = 0; i < 100; ++i) {
            HXDisableAen(dev_);
            std::this_thread::sleep_for(std::chrono::microseconds(100));
            HXEnableAen(dev_);
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
    });
    std::vector<std::thread> readers;
    for (int t = 0; t < 2; ++t)
        readers.emplace_back([&] {
            while (!done) {
                ASYNCEVENTDETAIL d[64];
                HX_UINT32 n = 0;
                const HX_UINT32 rc = HXGetAenDetail(dev_, d, sizeof d, &n);
                // A refusal is expected whenever the toggler has events disabled, so it is counted
                // separately and does not fail the test.
                if (rc == HXPGT_INVALID_REQUEST) ++refused;
                else if (rc == 0) read += n;
            }
        });
    json r = host_->control({{"op", "add_events"},
                             {"host_no", 5},
                             {"event", {{"code", "rscn"}}},
                             {"count", 300},
                             {"number_from", 1}});
    ASSERT_EQ(r["queued"], 300);
    // Joining first means no later disable can follow, so the enable below holds while the readers
    // fetch what is left.
    toggler.join();
    HXEnableAen(dev_);
    // Waits for at least 300 and not for exactly 300, so an event read twice ends the wait and is
    // caught by the final check instead of running into the time limit.
    EXPECT_TRUE(wait_for([&] { return read.load() >= 300; }, 20000)) << read.load();
    done = true;
    for (auto &t : readers) t.join();
    // Compared only after the readers have been joined, so that a read still under way when done
    // was set is included.
    EXPECT_EQ(read.load(), 300u); // none twice, none lost
}

TEST_F(HxFabric, WithoutTheDatabaseNoRingIsTouched) {
    // A directory in place of the shared file is what makes the join fail. SetUp() has already
    // removed any file of that name.
    std::system("mkdir -p /tmp/vtnative_shared.dat"); // the join fails
    open0();
    // Confirms that the setup really failed; otherwise the checks below would run against a
    // working database.
    ASSERT_FALSE(VT_SHDB_SETUP_DONE);
    // Opening and enabling both succeed without the database. The failure is reported when events
    // are read, and count is then left alone.
    ASSERT_EQ(HXEnableAen(dev_), 0u);
    ASYNCEVENT ev[4];
    HX_UINT32 count = 77;
    EXPECT_EQ(HXGetAen(dev_, ev, sizeof ev, &count), HXPGT_PERSISTENT_STORAGE_ERROR);
    EXPECT_EQ(count, 77u);
    HXCloseDevice(dev_);
    // Cleared so that TearDown() does not close the same handle again.
    dev_ = 0;
    std::system("rmdir /tmp/vtnative_shared.dat");
}

} // namespace
