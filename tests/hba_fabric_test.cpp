// The SNIA library's fabric calls against simulated hosts: CT passthrough
// (V1 and V2), RNID to a remote port or node, the port's RNID management
// information, and the Read Link Error Status of the local port and of a
// remote one (reply bytes, byte order, sizes, unknown ports).

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "caller_fill.h"
#include "ct_requests.h"
#include "host_fronts.h"
#include "loaded_host.h"
#include "log_capture.h"
#include "vt_wrappers_diag.h"
#include "vthba.h"
#include "vthba_internal.h"

namespace {

using vtfctest::json;
using vtfctest::Req;

// Runs the library's vthba_ fabric calls against a simulated host and judges a call by the status
// it returns, the bytes left in the caller's buffer and the driver requests the simulator
// recorded. A test calls start() to load the library and open the first adapter, may plant a
// driver fault or rewrite an answer, then makes the call. Buffers are filled beforehand with one
// pattern byte, so a byte the library did not write can be told from one it did. Faults and
// recorded requests live in the shared host, so their order relative to the calls matters.
constexpr uint8_t kPat = 0xA5;

// Drops the colons and copies the first 8 decoded bytes, so "21:00:00:1b:7a:17:00:01" becomes 21
// 00 00 1b 7a 17 00 01. The text must hold at least 16 hex digits, since the copy does not look at
// the decoded length.
HBA_WWN wwn(const std::string &text) {
    std::string hex;
    for (char c : text)
        if (c != ':') hex.push_back(c);
    const vtfctest::bytes b = vtfctest::from_hex(hex);
    HBA_WWN w{};
    std::memcpy(w.wwn, b.data(), 8);
    return w;
}

const HBA_WWN kOwn = wwn("21:00:00:1b:7a:17:00:01");   // host 5
const HBA_WWN kOther = wwn("21:00:00:1b:7a:17:00:02"); // host 6, same fabric
const HBA_WWN kOtherNode = wwn("20:00:00:1b:7a:17:00:02");
// A well-formed name that no port of the simulated fabric has, for the lookups that must fail.
const HBA_WWN kNobody = wwn("50:06:0e:80:12:34:56:78");

bool all_pat(const uint8_t *p, size_t n) { return vtfctest::all_bytes(p, n, kPat); }

class HbaFabric : public vtfctest::LoadedHost {
protected:
    void SetUp() override { vt_debug = 0; }
    void TearDown() override {
        // A test can end before the library was loaded, so the flag decides whether there is
        // anything to unload. The unload comes before the base class teardown.
        if (load_library_done) vthba_FreeLibrary();
        vtfctest::LoadedHost::TearDown();
    }
    // The dual-port BIRCH2 (hosts 5 and 6, both online on one fabric) and
    // a virtual port (9); adapter 0 opened.
    HBA_HANDLE start(json d = vtfctest::dual_port_host()) {
        // A test that needs a changed host calls use() itself before start(). That host is then
        // kept and the argument d is ignored.
        if (!host) use(d);
        // EXPECT rather than ASSERT here, because the fatal form can only be used in functions
        // that return void.
        EXPECT_EQ(vthba_LoadLibrary(), HBA_STATUS_OK);
        char name[] = "vantrel-VT2562-0";
        const HBA_HANDLE h = vthba_OpenAdapter(name);
        EXPECT_EQ(h, HBA_HANDLE(1));
        // Forgets the driver requests made while loading and opening, so that later counts and
        // request lists hold only what the test's own calls sent.
        host->clear_requests();
        return h;
    }
};

// ------------------------------------------------------------------ CT

TEST_F(HbaFabric, CtPassThroughBothForms) {
    const HBA_HANDLE h = start();
    std::vector<uint8_t> req = vtfctest::gid_ft_request();
    std::vector<uint8_t> rsp(256, kPat);
    ASSERT_EQ(vthba_SendCTPassThru(h, req.data(), uint32_t(req.size()), rsp.data(), 256),
              HBA_STATUS_OK);
    // Bytes 8 and 9 of a CT reply are the response code, high byte first: 0x80, 0x02 read as
    // 0x8002.
    EXPECT_EQ(rsp[8], 0x80) << "accept";
    EXPECT_EQ(rsp[9], 0x02);
    EXPECT_EQ(count("VT_MSIOCB_PASSTHRU"), 1u);

    // V2: the port's own name, the response size comes back.
    std::vector<uint8_t> rsp2(256, kPat);
    HBA_UINT32 size = 256;
    ASSERT_EQ(vthba_SendCTPassThruV2(h, kOwn, req.data(), uint32_t(req.size()), rsp2.data(),
                                     &size),
              HBA_STATUS_OK);
    // The CT header alone takes 16 bytes, so a larger size means that payload came back. A size
    // below 256 shows that the room passed in was replaced by the real length.
    EXPECT_GT(size, 16u);
    EXPECT_LT(size, 256u);
    EXPECT_EQ(std::memcmp(rsp.data(), rsp2.data(), size), 0) << "the same answer";
    EXPECT_TRUE(all_pat(rsp2.data() + size, 256 - size)) << "nothing past the answer";

    // V2 naming another port: refused before anything is sent.
    host->clear_requests();
    // The call before left the answer's length in size. Set back to 256, it can show that the
    // refusal does not touch it.
    size = 256;
    EXPECT_EQ(vthba_SendCTPassThruV2(h, kOther, req.data(), uint32_t(req.size()), rsp2.data(),
                                     &size),
              HBA_STATUS_ERROR_ILLEGAL_WWN);
    EXPECT_EQ(size, 256u);
    EXPECT_TRUE(host->requests().empty());
}

TEST_F(HbaFabric, CtStatuses) {
    const HBA_HANDLE h = start();
    std::vector<uint8_t> req = vtfctest::gid_ft_request();
    const struct {
        const char *status;
        bool with_data;
        HBA_STATUS want;
    } rows[] = {
        {"EXT_STATUS_DATA_OVERRUN", true, HBA_STATUS_OK},
        {"EXT_STATUS_DATA_UNDERRUN", true, HBA_STATUS_OK},
        {"EXT_STATUS_PENDING", false, HBA_STATUS_ERROR},
        {"EXT_STATUS_RETRY_PENDING", false, HBA_STATUS_ERROR},
        {"EXT_STATUS_BUSY", false, HBA_STATUS_ERROR_BUSY},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.status);
        for (int v2 = 0; v2 < 2; ++v2) {
            // The fault is planted anew inside the inner loop because it is meant for one call,
            // and both V1 and V2 have to meet it. With with_data the simulator delivers the answer
            // along with the odd status, which is what makes an overrun or underrun count as a
            // success.
            json f{{"callback", "VT_MSIOCB_PASSTHRU"}, {"driver_status", r.status}, {"count", 1}};
            if (r.with_data) f["with_data"] = true;
            fault(f);
            std::vector<uint8_t> rsp(256, kPat);
            HBA_UINT32 size = 256;
            const HBA_STATUS got =
                v2 ? vthba_SendCTPassThruV2(h, kOwn, req.data(), 20, rsp.data(), &size)
                   : vthba_SendCTPassThru(h, req.data(), 20, rsp.data(), 256);
            EXPECT_EQ(got, r.want) << (v2 ? "V2" : "V1");
            if (r.want == HBA_STATUS_OK) {
                EXPECT_EQ(rsp[8], 0x80);
            }
        }
    }
}

// A port that is not online on a fabric is refused by the core.
TEST_F(HbaFabric, CtNeedsAnOnlineFabricPort) {
    json d = vtfctest::dual_port_host();
    d["adapters"][0]["ports"][0]["state"] = "loop_down";
    // Must come before start(), which would otherwise build the default host with both ports
    // online.
    use(d);
    const HBA_HANDLE h = start();
    std::vector<uint8_t> req = vtfctest::gid_ft_request();
    std::vector<uint8_t> rsp(256, kPat);
    // Loading and opening still succeed with the link down, as start() checks. It is the CT call
    // itself that fails, and it leaves the buffer alone.
    EXPECT_EQ(vthba_SendCTPassThru(h, req.data(), 20, rsp.data(), 256), HBA_STATUS_ERROR);
    EXPECT_TRUE(all_pat(rsp.data(), rsp.size()));
}

// ------------------------------------------------------------------ RNID

TEST_F(HbaFabric, RnidToAPortOrANode) {
    const HBA_HANDLE h = start();
    const struct {
        const char *what;
        HBA_WWN name;
        HBA_WWNTYPE type;
        // The address type the driver request has to carry, which follows from the kind of name
        // the caller passed.
        uint32_t sent_type;
    } rows[] = {
        {"port name", kOther, PORT_WWN, EXT_DEF_TYPE_WWPN},
        {"node name", kOtherNode, NODE_WWN, EXT_DEF_TYPE_WWNN},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        // Without this the second row would also find the first row's request in the list.
        host->clear_requests();
        std::vector<uint8_t> rsp(100, kPat);
        HBA_UINT32 size = 100;
        ASSERT_EQ(vthba_SendRNID(h, r.name, r.type, rsp.data(), &size), HBA_STATUS_OK);
        EXPECT_EQ(size, 100u) << "the size is left as it was";
        // 0x02 is the accept code of an extended link service reply.
        EXPECT_EQ(rsp[0], 0x02);
        // Byte 4 repeats the data format, the same 0xDF that the request is checked for further
        // down.
        EXPECT_EQ(rsp[4], 0xDF);
        // Both rows compare with the port name: a request addressed by node name is still answered
        // with the name of the port behind it.
        EXPECT_EQ(std::memcmp(rsp.data() + 8, kOther.wwn, 8), 0) << "the answering port's name";
        EXPECT_TRUE(all_pat(rsp.data() + 72, 28)) << "72 bytes written, no more";
        // The request must name the remote port or node exactly as the caller did, without a node
        // name being turned into a port name first. The 5 is the number of the host it goes out
        // through.
        expect_requests({Req{"VT_SEND_ELS_RNID", 5,
                             {{"type", r.sent_type},
                              {"data_format", 0xDF},
                              {"wwn", r.type == PORT_WWN ? "21:00:00:1b:7a:17:00:02"
                                                         : "20:00:00:1b:7a:17:00:02"}}}});
    }
}

TEST_F(HbaFabric, RnidSizesAndTypes) {
    const HBA_HANDLE h = start();
    const struct {
        HBA_UINT32 room;
        HBA_STATUS want;
    } rows[] = {{0, HBA_STATUS_ERROR_MORE_DATA},
                {64, HBA_STATUS_ERROR_MORE_DATA},
                {71, HBA_STATUS_ERROR_MORE_DATA},
                {72, HBA_STATUS_OK},
                {73, HBA_STATUS_OK}};
    // The limit is the 72 bytes of the reply: 71 is refused, 72 is enough and 73 leaves one byte
    // over.
    for (const auto &r : rows) {
        SCOPED_TRACE(r.room);
        // One byte more than the room that is announced. It gives room 0 a real buffer and catches
        // a write past the end: with room 72 the vector has 73 bytes and the last must keep the
        // pattern.
        std::vector<uint8_t> rsp(r.room + 1, kPat);
        HBA_UINT32 size = r.room;
        EXPECT_EQ(vthba_SendRNID(h, kOther, PORT_WWN, rsp.data(), &size), r.want);
        // Unlike a V2 CT call, RNID does not report a length through size, neither on success nor
        // when the room is too small.
        EXPECT_EQ(size, r.room);
        if (r.want == HBA_STATUS_OK) {
            EXPECT_EQ(rsp[0], 0x02);
            EXPECT_TRUE(all_pat(rsp.data() + 72, rsp.size() - 72));
        } else {
            EXPECT_TRUE(all_pat(rsp.data(), rsp.size())) << "nothing written";
        }
    }
    // Neither a node nor a port name: refused without a driver call.
    host->clear_requests();
    std::vector<uint8_t> rsp(72, kPat);
    HBA_UINT32 size = 72;
    // The two valid types are 0 and 1, so 2 is the first value outside the enumeration.
    EXPECT_EQ(vthba_SendRNID(h, kOther, HBA_WWNTYPE(2), rsp.data(), &size), HBA_STATUS_ERROR_ARG);
    EXPECT_TRUE(host->requests().empty());
    EXPECT_TRUE(all_pat(rsp.data(), 72));
}

// The reply arrived with an overrun or underrun: copied, a success.
TEST_F(HbaFabric, RnidAnsweredWithOverrunOrUnderrun) {
    const HBA_HANDLE h = start();
    const struct {
        const char *status;
        bool with_data;
        HBA_STATUS want;
    } rows[] = {
        {"EXT_STATUS_DATA_OVERRUN", true, HBA_STATUS_OK},
        {"EXT_STATUS_DATA_UNDERRUN", true, HBA_STATUS_OK},
        {"EXT_STATUS_PENDING", false, HBA_STATUS_ERROR},
        {"EXT_STATUS_RETRY_PENDING", false, HBA_STATUS_ERROR},
        {"EXT_STATUS_DEVICE_OFFLINE", false, HBA_STATUS_ERROR_UNAVAILABLE},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.status);
        json f{{"callback", "VT_SEND_ELS_RNID"}, {"driver_status", r.status}, {"count", 1}};
        if (r.with_data) f["with_data"] = true;
        fault(f);
        std::vector<uint8_t> rsp(72, kPat);
        HBA_UINT32 size = 72;
        // The rows without data have no reply to copy. They must fail and leave the buffer as it
        // was, even though a pending status is not a driver error as such.
        EXPECT_EQ(vthba_SendRNID(h, kOther, PORT_WWN, rsp.data(), &size), r.want);
        if (r.want == HBA_STATUS_OK)
            EXPECT_EQ(std::memcmp(rsp.data() + 8, kOther.wwn, 8), 0);
        else
            EXPECT_TRUE(all_pat(rsp.data(), 72));
    }
}

TEST_F(HbaFabric, RnidManagementInfoRoundTrip) {
    const HBA_HANDLE h = start();
    HBA_MGMTINFO set;
    // The filler also lands in the name, the unit type and the port id. Should the library pass
    // those on, the values read back below would not be the port's own.
    std::memset(&set, 0x5C, sizeof set); // fields that are not sent
    // Both values are set as bytes, high byte first, because the structure keeps them in network
    // order whatever the host's own order is. Port 0xA1 is stored as 00 A1, which a little-endian
    // host would read from the field as 0xA100.
    const uint8_t ipv[2] = {0x00, 0x01}, udp[2] = {0x00, 0xA1};
    std::memcpy(&set.IPVersion, ipv, 2);
    std::memcpy(&set.UDPPort, udp, 2);
    for (int i = 0; i < 16; ++i) set.IPAddress[i] = uint8_t(0x40 + i);
    ASSERT_EQ(vthba_SetRNIDMgmtInfo(h, &set), HBA_STATUS_OK);
    // Shows the conversion on the way to the driver: the bytes 00 01 and 00 A1 arrive as the
    // numbers 1 and 0xA1.
    expect_requests({Req{"VT_SET_RNID_PARAMS", 5, {{"ip_version", 1}, {"udp_port", 0xA1}}}});

    HBA_MGMTINFO got;
    // Filled with the pattern so that a field the library forgets to write, such as the reserved
    // one checked for 0, stands out.
    std::memset(&got, kPat, sizeof got);
    ASSERT_EQ(vthba_GetRNIDMgmtInfo(h, &got), HBA_STATUS_OK);
    const HBA_WWN node = wwn("20:00:00:1b:7a:17:00:01");
    EXPECT_EQ(std::memcmp(got.wwn.wwn, node.wwn, 8), 0) << "the first 8 bytes of the name";
    EXPECT_EQ(got.unittype, 0x07u);
    EXPECT_EQ(got.PortId, 0x010200u);
    EXPECT_EQ(got.NumberOfAttachedNodes, 1u);
    EXPECT_EQ(std::memcmp(&got.IPVersion, ipv, 2), 0);
    EXPECT_EQ(std::memcmp(&got.UDPPort, udp, 2), 0);
    EXPECT_EQ(std::memcmp(got.IPAddress, set.IPAddress, 16), 0);
    EXPECT_EQ(got.reserved, 0);
    EXPECT_EQ(got.TopologyDiscoveryFlags, 0);

    // The driver fails the read: its translated status, an all-zero record.
    const struct {
        const char *status;
        HBA_STATUS want;
    } rows[] = {{"EXT_STATUS_BUSY", HBA_STATUS_ERROR_BUSY},
                {"EXT_STATUS_PENDING", HBA_STATUS_ERROR},
                {"EXT_STATUS_ERR", HBA_STATUS_ERROR}};
    for (const auto &r : rows) {
        SCOPED_TRACE(r.status);
        fault({{"callback", "VT_GET_RNID_PARAMS"}, {"driver_status", r.status}, {"count", 1}});
        // The previous row left the record all zero. Without the pattern the next check would pass
        // even if the library wrote nothing.
        std::memset(&got, kPat, sizeof got);
        EXPECT_EQ(vthba_GetRNIDMgmtInfo(h, &got), r.want);
        // Compares the whole structure as raw bytes, so padding has to be zeroed too.
        EXPECT_TRUE(vtfctest::bytes(reinterpret_cast<uint8_t *>(&got),
                                    reinterpret_cast<uint8_t *>(&got) + sizeof got) ==
                    vtfctest::bytes(sizeof got, 0));
        // Planted only after the read was checked, so that the failing write is tested with a
        // fault of its own.
        fault({{"callback", "VT_SET_RNID_PARAMS"}, {"driver_status", r.status}, {"count", 1}});
        EXPECT_EQ(vthba_SetRNIDMgmtInfo(h, &set), r.want);
    }
}

// ------------------------------------------------------------------ RLS

// The local port: the six counters big-endian after the reply code, bytes
// 1 to 3 untouched.
TEST_F(HbaFabric, RlsOfTheLocalPort) {
    use(vtfctest::dual_port_host());
    // The host is built first because the rewrite attaches to it, and the rewrite is in place
    // before start() loads the library.
    auto &rw = front<vtfctest::AnswerRewrite>();
    rw.on<vt_get_stats_cb>(VT_GET_STATS, [](vt_get_stats_cb &r) {
        EXT_HBA_PORT_STAT &d = r.get_stats.port_stats;
        // The values have distinct bytes, so a swapped byte or two exchanged counters would show.
        // For example 0x0708090A has to come out as 7, 8, 9, 10, and the all-ones value must not
        // be cut or sign-extended.
        d.TotalLinkFailures = 1;
        d.TotalLossOfSync = 0x0203;
        d.TotalLossOfSignals = 0x040506;
        d.PrimitiveSeqProtocolErrorCount = 0x0708090A;
        d.InvalidTransmissionWordCount = 0xFFFFFFFF;
        d.InvalidCRCCount = 0;
    });
    const HBA_HANDLE h = start();
    std::vector<uint8_t> rsp(32, kPat);
    HBA_UINT32 size = 32;
    ASSERT_EQ(vthba_SendRLS(h, kOwn, kOwn, rsp.data(), &size), HBA_STATUS_OK);
    // One reply code, three untouched bytes and six counters of 4 bytes make 28. The last 4 of the
    // 32 bytes offered keep the pattern.
    const std::vector<uint8_t> want = {
        0x02, kPat, kPat, kPat, 0, 0, 0, 1, 0, 0, 2, 3, 0, 4, 5, 6, 7, 8, 9, 10,
        0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, kPat, kPat, kPat, kPat};
    EXPECT_EQ(rsp, want);
    EXPECT_EQ(size, 32u) << "the size is left as it was";
    // The local port is read with the host's own statistics call, which takes no port name. A
    // remote port uses another sub code.
    expect_requests({Req{"VT_GET_STATS", 5, {{"sub_code", EXT_SC_GET_STATISTICS}}}});
}

// A remote port: asked by its port name; its counters big-endian as well
// (an FC-LS payload whatever port answered).
TEST_F(HbaFabric, RlsOfARemotePort) {
    const HBA_HANDLE h = start();
    // Exactly the 4 + 6 * 4 = 28 bytes the reply needs, the smallest room that is accepted.
    std::vector<uint8_t> rsp(28, kPat);
    HBA_UINT32 size = 28;
    ASSERT_EQ(vthba_SendRLS(h, kOwn, kOther, rsp.data(), &size), HBA_STATUS_OK);
    // The simulator's link error counters of remote port 21:..:00:02.
    const std::vector<uint8_t> want = {0x02, kPat, kPat, kPat, 0, 0, 0x01, 0x02, 0, 0,
                                       0x02, 0x02, 0, 0, 0x03, 0x02, 0, 0, 0x04, 0x02,
                                       0, 0x05, 0x00, 0x02, 0, 0, 0x06, 0x02};
    // The counters read 0x102, 0x202, 0x302, 0x402, 0x50002 and 0x602. The fifth needs three
    // bytes, so reversing only the low half would not pass.
    EXPECT_EQ(rsp, want);
    expect_requests({Req{"VT_GET_STATS", 5,
                         {{"sub_code", EXT_SC_GET_FC_STATISTICS},
                          {"wwpn", "21:00:00:1b:7a:17:00:02"}}}});
}

TEST_F(HbaFabric, RlsRefusalsAndFailures) {
    const HBA_HANDLE h = start();
    // An all-zero destination: refused before the handle is looked at.
    {
        vtfctest::LogCapture log(VT_LOG_TRACE | VT_LOG_ERROR);
        std::vector<uint8_t> rsp(28, kPat);
        HBA_UINT32 size = 28;
        // 77 is not a handle that was opened. Getting the argument error instead of a handle error
        // proves which check comes first.
        EXPECT_EQ(vthba_SendRLS(77, kOwn, HBA_WWN{}, rsp.data(), &size), HBA_STATUS_ERROR_ARG);
        EXPECT_EQ(log.text(), "") << "nothing logged";
        EXPECT_TRUE(all_pat(rsp.data(), 28));
    }
    // Room below 28 bytes: MORE_DATA, nothing written, for both ports.
    for (const HBA_WWN &dest : {kOwn, kOther}) {
        for (HBA_UINT32 room : {0u, 27u}) {
            // The buffer has 28 bytes whatever room is announced, so a write that ignores the room
            // lands inside it and is seen.
            std::vector<uint8_t> rsp(28, kPat);
            HBA_UINT32 size = room;
            EXPECT_EQ(vthba_SendRLS(h, kOwn, dest, rsp.data(), &size), HBA_STATUS_ERROR_MORE_DATA);
            EXPECT_TRUE(all_pat(rsp.data(), 28));
            EXPECT_EQ(size, room);
        }
    }
    // A remote port the driver does not know: a port name that names
    // nothing (not an index), the size set to 0.
    host->clear_requests();
    std::vector<uint8_t> rsp(28, kPat);
    HBA_UINT32 size = 28;
    EXPECT_EQ(vthba_SendRLS(h, kOwn, kNobody, rsp.data(), &size), HBA_STATUS_ERROR_ILLEGAL_WWN);
    // Here size drops to 0, while a refusal for lack of room leaves it as the caller set it.
    EXPECT_EQ(size, 0u);
    EXPECT_TRUE(all_pat(rsp.data(), 28));
    // Whether a remote name exists is known only to the driver, so one request does go out before
    // the call fails.
    EXPECT_EQ(count("VT_GET_STATS"), 1u);
    // Other failures: translated with the detail status; pending is no answer.
    const struct {
        const char *status;
        HBA_STATUS want;
    } rows[] = {{"EXT_STATUS_BUSY", HBA_STATUS_ERROR_BUSY},
                {"EXT_STATUS_PENDING", HBA_STATUS_ERROR},
                {"EXT_STATUS_DEV_NOT_FOUND", HBA_STATUS_ERROR_ILLEGAL_INDEX}};
    for (const auto &r : rows) {
        SCOPED_TRACE(r.status);
        fault({{"callback", "VT_GET_STATS"}, {"driver_status", r.status}, {"count", 1}});
        // The failure before set size to 0. Left that way, the next call would stop at the room
        // check with MORE_DATA and never reach the driver.
        size = 28;
        // For the local port a missing device is reported as an illegal index. The unknown remote
        // name above gave an illegal WWN.
        EXPECT_EQ(vthba_SendRLS(h, kOwn, kOwn, rsp.data(), &size), r.want) << "local";
        EXPECT_EQ(size, 0u);
    }
    // The same driver status for a remote port, to show that only the not-found case gets the
    // special translation there.
    fault({{"callback", "VT_GET_STATS"}, {"driver_status", "EXT_STATUS_BUSY"}, {"count", 1}});
    size = 28;
    EXPECT_EQ(vthba_SendRLS(h, kOwn, kOther, rsp.data(), &size), HBA_STATUS_ERROR_BUSY);
    EXPECT_TRUE(all_pat(rsp.data(), 28));
}

// The core's local-port rule: a zero name with the port's address bytes,
// or the port's own name; anything else is a remote port.
TEST_F(HbaFabric, RlsCoreLocalOrRemote) {
    const HBA_HANDLE h = start();
    // Address 0x010200 as it lies in memory, after a leading zero byte. Copied rather than
    // assigned, so that the bytes are the same on any host; a little-endian one holds the number
    // 0x00020100.
    const uint8_t id[4] = {0x00, 0x01, 0x02, 0x00}; // the port's address bytes
    HBA_UINT32 own_id = 0;
    std::memcpy(&own_id, id, 4);
    std::vector<uint8_t> rsp(28, kPat);
    HBA_UINT32 size = 28;
    // Calls the core directly, because vthba_SendRLS refuses a zero destination name and this rule
    // could not be reached through it.
    ASSERT_EQ(vtfcapi_send_rls(h, kOwn, kOwn, 0, HBA_WWN{}, own_id, rsp.data(), &size),
              HBA_STATUS_OK);
    expect_requests({Req{"VT_GET_STATS", 5, {{"sub_code", EXT_SC_GET_STATISTICS}}}});
    // A zero name with another address: remote, asked by that (zero) name.
    host->clear_requests();
    // Only the choice of the remote path matters here, so any failing status will do. Adding 1 is
    // enough to stop the four bytes from matching the port's address.
    EXPECT_NE(vtfcapi_send_rls(h, kOwn, kOwn, 0, HBA_WWN{}, own_id + 1, rsp.data(), &size),
              HBA_STATUS_OK);
    expect_requests({Req{"VT_GET_STATS", 5, {{"sub_code", EXT_SC_GET_FC_STATISTICS}}}});
}

} // namespace
