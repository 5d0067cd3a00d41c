// The SNIA library's port calls against simulated hosts: the own port's
// attributes (speed, state, type and FC-4 rows through the whole path),
// discovered ports by index and by port name, port and FC-4 statistics;
// the statuses a failed query gives, and the caller's record left alone
// whenever a call fails.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <cstring>
#include <string>
#include <vector>

#include "alloc_seam.h"
#include "host_fronts.h"
#include "loaded_host.h"
#include "log_capture.h"
#include "vt_hba_ports.h"
#include "vt_wrappers_diag.h"
#include "vthba.h"

namespace {

using vtfctest::json;
using vtfctest::Req;

// A non-zero fill, so that a call which zeroes the caller's record before failing is caught just
// like one that half fills it. Read as a signed 64-bit counter the pattern is negative, so a
// statistic left unwritten also fails the greater-than-zero checks further down.
constexpr uint8_t kPat = 0xA5;

// Writes raw bytes over the whole object, padding included, so T has to be a plain C record such
// as the HBA_ structures used here.
template <typename T> void fill(T &t) { std::memset(&t, kPat, sizeof t); }
// Compares every byte, padding included, so even a whole-structure copy that changes no
// interesting field shows up. A byte that was rewritten with 0xA5 itself cannot be told from an
// untouched one.
template <typename T> bool untouched(const T &t) {
    const auto *b = reinterpret_cast<const uint8_t *>(&t);
    for (size_t i = 0; i < sizeof t; ++i)
        if (b[i] != kPat) return false;
    return true;
}

// Turns the colon form into the eight bytes of a name in the order written: "50:01:b7:..." gives
// wwn[0] = 0x50 and wwn[1] = 0x01. The colons are dropped first, and the remaining digits go to
// from_hex as one run.
HBA_WWN wwn(const std::string &text) {
    HBA_WWN w{};
    const vtfctest::bytes b = vtfctest::from_hex([&] {
        std::string s;
        for (char c : text)
            if (c != ':') s.push_back(c);
        return s;
    }());
    // Eight bytes are copied whatever the text held, so the argument must spell at least eight
    // pairs of hex digits.
    std::memcpy(w.wwn, b.data(), 8);
    return w;
}

// One BIRCH2 port (host 5) whose record fields a case sets, three targets
// on it.
json one_port_host(const json &port_fields = json::object()) {
    // The 5 is the host number that the expected requests carry and that port_of(5) looks up;
    // changing it here means changing those too.
    json p = vtfctest::port(0, 5, 1);
    p["vmhba"] = 3;
    // Three targets give the discovered-port count of 3 and the valid indexes 0 to 2 that the
    // cases rely on. The third has a fixed port identifier, so that DiscoveredPortsByIndex can
    // compare it byte for byte.
    p["targets"] = json::array({
        {{"wwpn", "50:01:b7:a1:70:c8:05:01"}, {"wwnn", "50:01:b7:a1:70:c0:05:01"}},
        {{"wwpn", "50:01:b7:a1:70:c8:05:02"}, {"wwnn", "50:01:b7:a1:70:c0:05:02"}},
        {{"wwpn", "50:01:b7:a1:70:c8:05:03"}, {"wwnn", "50:01:b7:a1:70:c0:05:03"},
         {"port_id", "0x0102a7"}},
    });
    // Applied last, so a case can replace any default set above. Each key is assigned whole: a
    // nested value such as the target list is replaced, not merged.
    for (auto it = port_fields.begin(); it != port_fields.end(); ++it) p[it.key()] = it.value();
    json d = vtfctest::host_of(vtfctest::adapter("BIRCH2", "VT2562", 4, {p}));
    return d;
}

// Each case drives the library through its public calls and then looks at three things: the
// status, the caller's record and the requests that reached the simulated host.
class HbaPorts : public vtfctest::LoadedHost {
protected:
    // vt_debug is a global that outlives a single case, so it is put back to 0 before each one;
    // otherwise a value left behind would carry over.
    void SetUp() override { vt_debug = 0; }
    // Loads the SNIA library on `d` and opens its first adapter.
    HBA_HANDLE start(const json &d) {
        // The order matters: the simulated host has to be in place before the library loads and
        // looks for adapters, and the request list is cleared last so that a case sees only the
        // traffic of its own calls.
        use(d);
        EXPECT_EQ(vthba_LoadLibrary(), HBA_STATUS_OK);
        // A local array rather than a literal, because the call takes a pointer to non-const
        // characters.
        char name[] = "vantrel-VT2562-0";
        const HBA_HANDLE h = vthba_OpenAdapter(name);
        // EXPECT and not ASSERT: the ASSERT macros return without a value and do not compile in a
        // function that returns a handle. After a failure here the case goes on with whatever
        // handle it got.
        EXPECT_EQ(h, HBA_HANDLE(1));
        host->clear_requests();
        return h;
    }
    void TearDown() override {
        // The armed allocation failure goes first, so that it cannot hit the clean-up calls below.
        // The library is then freed while its host is still there, and the base class takes the
        // host down last.
        alloc_seam::reset();
        // Cases that reload in a loop have already freed the library by themselves; the flag keeps
        // it from being freed a second time.
        if (load_library_done) vthba_FreeLibrary();
        vtfctest::LoadedHost::TearDown();
    }
};

// ------------------------------------------------------------ own port

TEST_F(HbaPorts, OwnPortSpeedsStatesTypesThroughTheDriver) {
    // The expected speeds are SNIA bit masks: 1 Gbit/s is 0x01, 2 is 0x02, 10 is 0x04, 4 is 0x08,
    // 8 is 0x10, 16 is 0x20 and 32 is 0x40. So 0x1B is 1+2+4+8 Gbit/s, 0x38 is 4+8+16 and 0x70 is
    // 8+16+32. The driver's supported_speed is a code matched whole and not a mask, which is why
    // 0xE yields 0.
    const struct {
        const char *what;
        json fields;
        uint32_t supported, speed, state, type;
    } rows[] = {
        {"8 Gbit/s, online N_Port", json::object(), 0x1B, 0x10, HBA_PORTSTATE_ONLINE,
         HBA_PORTTYPE_NPORT},
        {"16 Gbit/s codes", {{"supported_speed", 0x16}, {"speed", 16}}, 0x38, 0x20,
         HBA_PORTSTATE_ONLINE, HBA_PORTTYPE_NPORT},
        {"32 Gbit/s top, running at 8", {{"supported_speed", 0x32}}, 0x70, 0x10,
         HBA_PORTSTATE_ONLINE, HBA_PORTTYPE_NPORT},
        {"10 Gbit/s", {{"supported_speed", 0x10}, {"speed", 10}}, 0x04, 0x04,
         HBA_PORTSTATE_ONLINE, HBA_PORTTYPE_NPORT},
        {"OR-ed codes are no speed", {{"supported_speed", 0xE}}, 0, 0x10, HBA_PORTSTATE_ONLINE,
         HBA_PORTTYPE_NPORT},
        {"suspended, type 2", {{"state", "suspended"}, {"port_type", 2}}, 0x1B, 0x10,
         HBA_PORTSTATE_OFFLINE, HBA_PORTTYPE_NLPORT},
        {"loop down, link speed 0", {{"state", "loop_down"}, {"speed", 0}}, 0x1B, 0,
         HBA_PORTSTATE_LINKDOWN, HBA_PORTTYPE_NPORT},
        {"state 7", {{"state", 7}}, 0x1B, 0x10, HBA_PORTSTATE_UNKNOWN, HBA_PORTTYPE_NPORT},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        // The fields under test belong to the host description, so each row needs a newly built
        // host and a newly loaded library.
        const HBA_HANDLE h = start(one_port_host(r.fields));
        HBA_PORTATTRIBUTES a;
        fill(a);
        ASSERT_EQ(vthba_GetAdapterPortAttributes(h, 0xFFFFFFFF, &a), HBA_STATUS_OK)
            << "the port index is not looked at";
        EXPECT_EQ(a.PortSupportedSpeed, r.supported);
        EXPECT_EQ(a.PortSpeed, r.speed);
        EXPECT_EQ(a.PortState, r.state);
        EXPECT_EQ(a.PortType, r.type);
        EXPECT_STREQ(a.OSDeviceName, "vmhba3");
        EXPECT_EQ(a.NumberofDiscoveredPorts, 3u);
        // The list must match in full: all the attributes checked above come out of one driver
        // query for host 5.
        expect_requests({Req{"VT_GET_HBA_PORT", 5}});
        // The library is freed before its host is unloaded, and both are gone before the next row,
        // whose start() expects handle 1 again.
        vthba_FreeLibrary();
        unload();
    }
}

// The driver's flags and the SNIA type array are laid out differently. Flag 1 becomes value 1 in
// byte 1, flag 2 becomes value 2 in byte 0, and other flags are dropped: 3 gives bytes 2, 1 while
// 0xC gives 0, 0. Supported and active types are translated independently.
TEST_F(HbaPorts, OwnPortFc4Rows) {
    const struct {
        int supported, active;
        uint8_t s0, s1, a0, a1;
    } rows[] = {{1, 1, 0, 1, 0, 1}, {3, 1, 2, 1, 0, 1}, {2, 0, 2, 0, 0, 0}, {0xC, 3, 0, 0, 2, 1}};
    for (const auto &r : rows) {
        SCOPED_TRACE(testing::Message() << r.supported << "/" << r.active);
        const HBA_HANDLE h =
            start(one_port_host({{"fc4_supported", r.supported}, {"fc4_active", r.active}}));
        HBA_PORTATTRIBUTES a;
        fill(a);
        ASSERT_EQ(vthba_GetAdapterPortAttributes(h, 0, &a), HBA_STATUS_OK);
        EXPECT_EQ(a.PortSupportedFc4Types.bits[0], r.s0);
        EXPECT_EQ(a.PortSupportedFc4Types.bits[1], r.s1);
        EXPECT_EQ(a.PortActiveFc4Types.bits[0], r.a0);
        EXPECT_EQ(a.PortActiveFc4Types.bits[1], r.a1);
        // The other 30 bytes must be zero and not the fill pattern, which shows that the call
        // writes both arrays in full instead of setting bits in what the caller had there.
        for (int i = 2; i < 32; ++i) {
            EXPECT_EQ(a.PortSupportedFc4Types.bits[i], 0) << i;
            EXPECT_EQ(a.PortActiveFc4Types.bits[i], 0) << i;
        }
        vthba_FreeLibrary();
        unload();
    }
}

// Driver statuses of the port query: the three that bring an answer copy
// it; every other leaves the record alone, and one that would translate
// to success without an answer (pending, retry pending) is an error.
TEST_F(HbaPorts, PortQueryStatuses) {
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
        {"EXT_STATUS_DEV_NOT_FOUND", false, HBA_STATUS_ERROR_ILLEGAL_INDEX},
        {"EXT_STATUS_ERR", false, HBA_STATUS_ERROR},
    };
    // One load serves all the rows: each fault is armed with a count of 1 and each row makes one
    // port query, so no fault is left over for the next row.
    const HBA_HANDLE h = start(one_port_host());
    for (const auto &r : rows) {
        SCOPED_TRACE(r.status);
        json f{{"callback", "VT_GET_HBA_PORT"}, {"driver_status", r.status}, {"count", 1}};
        if (r.with_data) f["with_data"] = true;
        fault(f);
        HBA_PORTATTRIBUTES a;
        fill(a);
        EXPECT_EQ(vthba_GetAdapterPortAttributes(h, 0, &a), r.want);
        // The status alone would not show that the answer was copied, so a success is also checked
        // by two fields whose expected values differ from the fill pattern.
        if (r.want == HBA_STATUS_OK) {
            EXPECT_EQ(a.PortMaxFrameSize, 2048u);
            EXPECT_STREQ(a.OSDeviceName, "vmhba3");
        } else {
            EXPECT_TRUE(untouched(a));
        }
    }
    HBA_PORTATTRIBUTES a;
    fill(a);
    // The fault sits in vmk_status here and not in the driver's own status. It takes a separate
    // path to an error, and the record must survive that one too.
    fault({{"callback", "VT_GET_HBA_PORT"}, {"vmk_status", "VMK_INVALID_MEMMAP"}, {"count", 1}});
    EXPECT_EQ(vthba_GetAdapterPortAttributes(h, 0, &a), HBA_STATUS_ERROR);
    EXPECT_TRUE(untouched(a));
    {
        alloc_seam::Guard g;
        // The allocation to fail is picked by its size, so sizeof keeps the case in step with the
        // structure. The empty request list then proves that the record is allocated before the
        // driver is asked.
        alloc_seam::fail_size(sizeof(vt_hba_port));
        host->clear_requests();
        EXPECT_EQ(vthba_GetAdapterPortAttributes(h, 0, &a), HBA_STATUS_ERROR);
        EXPECT_TRUE(host->requests().empty());
        EXPECT_TRUE(untouched(a));
    }
}

// ------------------------------------------------------ discovered ports

TEST_F(HbaPorts, DiscoveredPortsByIndex) {
    const HBA_HANDLE h = start(one_port_host());
    HBA_PORTATTRIBUTES a;
    fill(a);
    // Port index 7 does not exist on this one-port adapter and is accepted all the same; only the
    // discovered index, 2 for the third target, selects the answer.
    ASSERT_EQ(vthba_GetDiscoveredPortAttributes(h, 7, 2, &a), HBA_STATUS_OK);
    const HBA_WWN third = wwn("50:01:b7:a1:70:c8:05:03");
    EXPECT_EQ(std::memcmp(a.PortWWN.wwn, third.wwn, 8), 0);
    // Compared as bytes, because the identifier is kept most significant byte first in memory:
    // 0x0102a7 is stored as 00 01 02 a7. Read as a number on a little-endian machine it would be
    // 0xA7020100.
    const uint8_t id[4] = {0, 0x01, 0x02, 0xa7};
    EXPECT_EQ(std::memcmp(&a.PortFcId, id, 4), 0);
    // The target descriptions give neither a speed nor a type, so these are the fixed values that
    // a caller gets for a discovered port.
    EXPECT_EQ(a.PortSpeed, uint32_t(HBA_PORTSPEED_1GBIT));
    EXPECT_EQ(a.PortType, uint32_t(HBA_PORTTYPE_UNKNOWN));
    EXPECT_EQ(a.OSDeviceName[0], char(kPat)) << "the caller's device name stays";
    EXPECT_EQ(a.FabricName.wwn[0], 0);
    EXPECT_EQ(a.FabricName.wwn[7], kPat);
    expect_requests({Req{"VT_GET_DISC_PORT", 5, {{"inst", 2}}}});

    // Past the last: the driver's answer decides.
    host->clear_requests();
    fill(a);
    // With three targets, index 3 is the first invalid one. The library does not reject it by
    // itself: the request goes out, and the refusal comes back as the illegal-index status.
    EXPECT_EQ(vthba_GetDiscoveredPortAttributes(h, 0, 3, &a), HBA_STATUS_ERROR_ILLEGAL_INDEX);
    EXPECT_TRUE(untouched(a));
    expect_requests({Req{"VT_GET_DISC_PORT", 5, {{"inst", 3}}}});
}

// An index the driver's 16-bit field cannot hold names no port: it is not
// sent as the index modulo 65,536 (0x10002 would read the third port).
TEST_F(HbaPorts, DiscoveredPortIndexAbove16Bits) {
    const HBA_HANDLE h = start(one_port_host());
    // 0x10000 is the first index that does not fit and would wrap to 0, 0x10002 would wrap to 2, a
    // port that exists, and 0xFFFFFFFF would wrap to 0xFFFF.
    for (HBA_UINT32 index : {0x10000u, 0x10002u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(index);
        HBA_PORTATTRIBUTES a;
        fill(a);
        EXPECT_EQ(vthba_GetDiscoveredPortAttributes(h, 0, index, &a),
                  HBA_STATUS_ERROR_ILLEGAL_INDEX);
        EXPECT_TRUE(untouched(a));
        EXPECT_TRUE(host->requests().empty());
    }
    HBA_PORTATTRIBUTES a;
    // The largest index that still fits. Its status equals that of the rejected ones, so only the
    // request list tells that this one went to the driver. The record's content is not checked,
    // hence no fill.
    EXPECT_EQ(vthba_GetDiscoveredPortAttributes(h, 0, 0xFFFF, &a), HBA_STATUS_ERROR_ILLEGAL_INDEX);
    expect_requests({Req{"VT_GET_DISC_PORT", 5, {{"inst", 0xFFFF}}}});
}

// The answer arrived with an overrun or underrun: copied and a success,
// as for the own port; a pending answer is no answer.
TEST_F(HbaPorts, DiscoveredPortStatuses) {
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
    const HBA_HANDLE h = start(one_port_host());
    // Each row asks for index 0, so a successful copy has to show the first target's port name.
    const HBA_WWN first = wwn("50:01:b7:a1:70:c8:05:01");
    for (const auto &r : rows) {
        SCOPED_TRACE(r.status);
        json f{{"callback", "VT_GET_DISC_PORT"}, {"driver_status", r.status}, {"count", 1}};
        if (r.with_data) f["with_data"] = true;
        fault(f);
        HBA_PORTATTRIBUTES a;
        fill(a);
        EXPECT_EQ(vthba_GetDiscoveredPortAttributes(h, 0, 0, &a), r.want);
        if (r.want == HBA_STATUS_OK)
            EXPECT_EQ(std::memcmp(a.PortWWN.wwn, first.wwn, 8), 0);
        else
            EXPECT_TRUE(untouched(a));
    }
}

// The search starts with the own port's query. A match ends it there; otherwise the discovered
// ports are asked from index 0 upwards until one matches. The request lists pin both the order and
// the early stop.
TEST_F(HbaPorts, PortAttributesByName) {
    const HBA_HANDLE h = start(one_port_host());
    // The port's own name: the own port's attributes, one port query.
    HBA_PORTATTRIBUTES a;
    fill(a);
    ASSERT_EQ(vthba_GetPortAttributesByWWN(h, wwn("21:00:00:1b:7a:17:00:01"), &a),
              HBA_STATUS_OK);
    EXPECT_EQ(a.NumberofDiscoveredPorts, 3u);
    EXPECT_STREQ(a.OSDeviceName, "vmhba3");
    expect_requests({Req{"VT_GET_HBA_PORT", 5}});

    // The third discovered port: one port query, three discovered-port
    // queries in order.
    host->clear_requests();
    fill(a);
    ASSERT_EQ(vthba_GetPortAttributesByWWN(h, wwn("50:01:b7:a1:70:c8:05:03"), &a),
              HBA_STATUS_OK);
    EXPECT_EQ(a.PortType, uint32_t(HBA_PORTTYPE_UNKNOWN));
    expect_requests({Req{"VT_GET_HBA_PORT", 5}, Req{"VT_GET_DISC_PORT", 5, {{"inst", 0}}},
                     Req{"VT_GET_DISC_PORT", 5, {{"inst", 1}}},
                     Req{"VT_GET_DISC_PORT", 5, {{"inst", 2}}}});

    // A node name, or a name nobody has: every discovered port asked.
    for (const char *name : {"50:01:b7:a1:70:c0:05:02", "50:00:00:00:00:00:00:99"}) {
        SCOPED_TRACE(name);
        host->clear_requests();
        fill(a);
        // The first name is the node name of the second target: a search that also matched node
        // names would succeed after two queries. Asking all three and then failing shows that only
        // port names count. No fourth query follows, so the end of the list is not found by
        // running into the driver's error.
        EXPECT_EQ(vthba_GetPortAttributesByWWN(h, wwn(name), &a), HBA_STATUS_ERROR_ILLEGAL_WWN);
        EXPECT_TRUE(untouched(a));
        EXPECT_EQ(count("VT_GET_DISC_PORT"), 3u);
    }

    // The port query fails: its status, no discovered port asked.
    host->clear_requests();
    fault({{"callback", "VT_GET_HBA_PORT"}, {"driver_status", "EXT_STATUS_PENDING"}, {"count", 1}});
    EXPECT_EQ(vthba_GetPortAttributesByWWN(h, wwn("50:01:b7:a1:70:c8:05:03"), &a),
              HBA_STATUS_ERROR);
    EXPECT_EQ(count("VT_GET_DISC_PORT"), 0u);
    // A discovered-port query fails on the way: its status, the search ends.
    host->clear_requests();
    // The fault lets one discovered-port query through and hits the second, so index 0 is read,
    // index 1 fails and index 2, the port looked for, is not reached. Hence two queries below.
    fault({{"callback", "VT_GET_DISC_PORT"}, {"driver_status", "EXT_STATUS_BUSY"},
           {"after", 1}, {"count", 1}});
    EXPECT_EQ(vthba_GetPortAttributesByWWN(h, wwn("50:01:b7:a1:70:c8:05:03"), &a),
              HBA_STATUS_ERROR_BUSY);
    EXPECT_EQ(count("VT_GET_DISC_PORT"), 2u);
    // The record was last filled in the loop over the unknown names, so this check covers the
    // failed port query and the broken-off search together.
    EXPECT_TRUE(untouched(a));
}

// ------------------------------------------------------------ statistics

TEST_F(HbaPorts, PortStatisticsFromTheDriverCounters) {
    const HBA_HANDLE h = start(one_port_host());
    HBA_PORTSTATISTICS s;
    fill(s);
    // Port index 3 on a one-port adapter: like the attribute calls, this one takes the port from
    // the handle and not from the index.
    ASSERT_EQ(vthba_GetPortStatistics(h, 3, &s), HBA_STATUS_OK);
    // The same counters as the driver gives them, read right after.
    EXT_HBA_PORT_STAT d{};
    uint32_t detail = 0;
    // The direct read must come second. The simulated traffic counters grow with every query, so
    // the library's TxFrames has to be strictly smaller than the one read here, while the error
    // counters stand still and can be compared for equality.
    ASSERT_EQ(vtfcapi_get_statistics(vtfctest::port_of(5), &d, &detail), 0);
    // In the SNIA interface -1 marks a statistic that is not available, which is different from a
    // counter that stands at 0.
    EXPECT_EQ(s.SecondsSinceLastReset, -1);
    EXPECT_EQ(s.TxWords, -1);
    EXPECT_EQ(s.RxWords, -1);
    EXPECT_GT(s.TxFrames, 0);
    EXPECT_LT(s.TxFrames, int64_t(d.TxFrames)) << "traffic grows with every query";
    EXPECT_EQ(s.LIPCount, int64_t(d.TotalLipResets));
    EXPECT_EQ(s.NOSCount, int64_t(d.NosCount));
    // ErrorFrames repeats the link failure count; CountersWidenWithoutSign expects the same
    // pairing.
    EXPECT_EQ(s.ErrorFrames, s.LinkFailureCount);
    EXPECT_EQ(s.LinkFailureCount, int64_t(d.TotalLinkFailures));
    EXPECT_EQ(s.LossOfSignalCount, int64_t(d.TotalLossOfSignals));
    EXPECT_EQ(s.DumpedFrames, int64_t(d.DumpedFrames));
    EXPECT_EQ(s.PrimitiveSeqProtocolErrCount, int64_t(d.PrimitiveSeqProtocolErrorCount));
    EXPECT_EQ(s.InvalidCRCCount, int64_t(d.InvalidCRCCount));
    expect_requests({Req{"VT_GET_STATS", 5, {{"sub_code", EXT_SC_GET_STATISTICS}}},
                     Req{"VT_GET_STATS", 5}});
}

// 32-bit counters widen without sign (0xFFFFFFFF reads 4294967295, not
// -1); the 64-bit FC-4 counters are taken whole.
TEST_F(HbaPorts, CountersWidenWithoutSign) {
    // start() is not used here: it installs the host and loads the library in one go, which leaves
    // no place in between to put the answer rewrite on the host.
    use(one_port_host());
    auto &rw = front<vtfctest::AnswerRewrite>();
    // The rewrite edits the answers to VT_GET_STATS, so the port statistics and the FC-4
    // statistics read below are built from the same fixed numbers and not from growing traffic.
    rw.on<vt_get_stats_cb>(VT_GET_STATS, [](vt_get_stats_cb &r) {
        EXT_HBA_PORT_STAT &d = r.get_stats.port_stats;
        // The values have their top bit set where a signed step would show: 0x80000000 would read
        // -2147483648. 0x12345678 and 7 are the plain cases. The two 64-bit values have bits above
        // 32, so a cut would turn 0x100000002 into 2.
        d.TxFrames = 0xFFFFFFFFu;
        d.RxFrames = 0x80000000u;
        d.TotalLinkFailures = 0xFFFFFFFEu;
        d.InvalidCRCCount = 0x12345678u;
        d.TotalLossOfSync = 7;
        d.InputRequestCount = 0x123456789ABCDEF0ull;
        d.OutputMBytes = 0x0000000100000002ull;
    });
    ASSERT_EQ(vthba_LoadLibrary(), HBA_STATUS_OK);
    char name[] = "vantrel-VT2562-0";
    const HBA_HANDLE h = vthba_OpenAdapter(name);
    HBA_PORTSTATISTICS s;
    fill(s);
    ASSERT_EQ(vthba_GetPortStatistics(h, 0, &s), HBA_STATUS_OK);
    EXPECT_EQ(s.TxFrames, int64_t(0xFFFFFFFFll));
    EXPECT_EQ(s.RxFrames, int64_t(0x80000000ll));
    EXPECT_EQ(s.LinkFailureCount, int64_t(0xFFFFFFFEll));
    EXPECT_EQ(s.ErrorFrames, int64_t(0xFFFFFFFEll));
    EXPECT_EQ(s.InvalidCRCCount, int64_t(0x12345678));
    EXPECT_EQ(s.LossOfSyncCount, 7);
    HBA_FC4STATISTICS f;
    fill(f);
    ASSERT_EQ(vthba_GetFC4Statistics(h, wwn("21:00:00:1b:7a:17:00:01"), 0x01, &f),
              HBA_STATUS_OK);
    EXPECT_EQ(f.InputRequests, int64_t(0x123456789ABCDEF0ll));
    EXPECT_EQ(f.OutputMegabytes, int64_t(0x0000000100000002ll));
}

TEST_F(HbaPorts, StatisticsFailuresLeaveTheRecord) {
    const HBA_HANDLE h = start(one_port_host());
    // An underrun that brings data is an error here, although the port queries above accept it as
    // a success: a short set of counters is not passed on.
    const struct {
        json fault;
        HBA_STATUS want;
    } rows[] = {
        {{{"callback", "VT_GET_STATS"}, {"driver_status", "EXT_STATUS_BUSY"}, {"count", 1}},
         HBA_STATUS_ERROR_BUSY},
        {{{"callback", "VT_GET_STATS"}, {"driver_status", "EXT_STATUS_PENDING"}, {"count", 1}},
         HBA_STATUS_ERROR},
        {{{"callback", "VT_GET_STATS"},
          {"driver_status", "EXT_STATUS_DATA_UNDERRUN"},
          {"with_data", true},
          {"count", 1}},
         HBA_STATUS_ERROR},
        {{{"callback", "VT_GET_STATS"}, {"vmk_status", "VMK_INVALID_MEMMAP"}, {"count", 1}},
         HBA_STATUS_ERROR},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.fault.dump());
        fault(r.fault);
        HBA_PORTSTATISTICS s;
        fill(s);
        EXPECT_EQ(vthba_GetPortStatistics(h, 0, &s), r.want);
        EXPECT_TRUE(untouched(s));
        // The first arming was used up by the port statistics call, as its count is 1, so the same
        // fault is armed again for the FC-4 call.
        fault(r.fault);
        HBA_FC4STATISTICS f;
        fill(f);
        EXPECT_EQ(vthba_GetFC4Statistics(h, wwn("21:00:00:1b:7a:17:00:01"), 0x08, &f), r.want);
        EXPECT_TRUE(untouched(f));
    }
}

TEST_F(HbaPorts, Fc4StatisticsTypesAndPorts) {
    const HBA_HANDLE h = start(one_port_host());
    const HBA_WWN own = wwn("21:00:00:1b:7a:17:00:01");
    // Two codes select SCSI-FCP, 0x01 and 0x08, and other types are refused. The name must be the
    // adapter's own port name: its node name and a remote port's name both end in the illegal-name
    // status.
    const struct {
        const char *what;
        HBA_WWN port;
        HBA_UINT8 type;
        HBA_STATUS want;
    } rows[] = {
        {"the library's code for SCSI-FCP", own, 0x01, HBA_STATUS_OK},
        {"the FC-4 TYPE of SCSI-FCP", own, 0x08, HBA_STATUS_OK},
        {"IP", own, 0x05, HBA_STATUS_ERROR_UNSUPPORTED_FC4},
        {"type 0", own, 0x00, HBA_STATUS_ERROR_UNSUPPORTED_FC4},
        {"type 0xFF", own, 0xFF, HBA_STATUS_ERROR_UNSUPPORTED_FC4},
        {"the node name", wwn("20:00:00:1b:7a:17:00:01"), 0x08, HBA_STATUS_ERROR_ILLEGAL_WWN},
        {"a remote port", wwn("50:01:b7:a1:70:c8:05:01"), 0x01, HBA_STATUS_ERROR_ILLEGAL_WWN},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        host->clear_requests();
        HBA_FC4STATISTICS f;
        fill(f);
        ASSERT_EQ(vthba_GetFC4Statistics(h, r.port, r.type, &f), r.want);
        if (r.want != HBA_STATUS_OK) {
            EXPECT_TRUE(untouched(f));
            // Type and name are rejected before any driver call. Not even a port query is sent, so
            // the comparison uses a port name the library already holds.
            EXPECT_TRUE(host->requests().empty());
            continue;
        }
        EXT_HBA_PORT_STAT d{};
        uint32_t detail = 0;
        ASSERT_EQ(vtfcapi_get_statistics(vtfctest::port_of(5), &d, &detail), 0);
        // The traffic counters grow between the two queries.
        EXPECT_GT(f.InputRequests, 0);
        EXPECT_LT(f.InputRequests, int64_t(d.InputRequestCount));
        EXPECT_LT(f.OutputRequests, int64_t(d.OutputRequestCount));
        EXPECT_GT(f.OutputRequests, 0);
        EXPECT_GT(f.ControlRequests, 0);
        // Both numbers come from the same answer, so the ratio holds exactly, with integer
        // division, even though the counters move between queries.
        EXPECT_EQ(f.InputMegabytes, f.InputRequests / 32) << "the simulator's ratio";
        EXPECT_EQ(f.OutputMegabytes, f.OutputRequests / 32);
    }
}

TEST_F(HbaPorts, NullRecordsAndStaleHandles) {
    const HBA_HANDLE h = start(one_port_host());
    const HBA_WWN own = wwn("21:00:00:1b:7a:17:00:01");
    EXPECT_EQ(vthba_GetAdapterPortAttributes(h, 0, nullptr), HBA_STATUS_ERROR_ARG);
    EXPECT_EQ(vthba_GetDiscoveredPortAttributes(h, 0, 0, nullptr), HBA_STATUS_ERROR_ARG);
    EXPECT_EQ(vthba_GetPortAttributesByWWN(h, own, nullptr), HBA_STATUS_ERROR_ARG);
    EXPECT_EQ(vthba_GetPortStatistics(h, 0, nullptr), HBA_STATUS_ERROR_ARG);
    EXPECT_EQ(vthba_GetFC4Statistics(h, own, 1, nullptr), HBA_STATUS_ERROR_ARG);
    // Covers the five calls above: a null record is refused before anything is sent, even though
    // the handle is good.
    EXPECT_TRUE(host->requests().empty());
    HBA_PORTATTRIBUTES a;
    fill(a);
    // Created after the null-record calls, so that the captured text belongs to the stale-handle
    // call alone.
    vtfctest::LogCapture log(VT_LOG_ERROR);
    // start() hands out handle 1 and nothing opens 77. The message checked below has to name both
    // the call and the handle.
    EXPECT_EQ(vthba_GetAdapterPortAttributes(77, 0, &a), HBA_STATUS_ERROR_INVALID_HANDLE);
    EXPECT_NE(log.text().find("vthba_GetAdapterPortAttributes(77): get pdb failed.\n"),
              std::string::npos)
        << log.text();
    EXPECT_TRUE(untouched(a));
}

} // namespace

namespace {

// A record the call cannot allocate: HBA_STATUS_ERROR, nothing sent, the
// caller's buffers as they were.
TEST_F(HbaPorts, AllocationFailures) {
    const HBA_HANDLE h = start(one_port_host());
    const HBA_WWN own = wwn("21:00:00:1b:7a:17:00:01");
    const HBA_WWN other = wwn("50:01:b7:a1:70:c8:05:01");
    // One untyped buffer serves as the record of each row, so a single comparison at the end of
    // the loop works for all the calls.
    std::vector<uint8_t> buf(512, kPat);
    const struct {
        const char *what;
        size_t bytes;
        // The call is stored and not made here, since the failure has to be armed first. The
        // handle and the names are captured by reference and stay alive for the whole case.
        std::function<HBA_STATUS()> call;
    } rows[] = {
        {"discovered port", sizeof(vt_disc_port_op_data),
         [&] { return vthba_GetDiscoveredPortAttributes(h, 0, 0, (HBA_PORTATTRIBUTES *)buf.data()); }},
        {"statistics", sizeof(EXT_HBA_PORT_STAT),
         [&] { return vthba_GetPortStatistics(h, 0, (HBA_PORTSTATISTICS *)buf.data()); }},
        {"FC-4 statistics", sizeof(EXT_HBA_PORT_STAT),
         [&] { return vthba_GetFC4Statistics(h, own, 8, (HBA_FC4STATISTICS *)buf.data()); }},
        {"RLS", sizeof(EXT_HBA_PORT_STAT),
         [&] {
             HBA_UINT32 size = 28;
             return vthba_SendRLS(h, own, own, buf.data(), &size);
         }},
        {"RNID request", sizeof(EXT_RNID_REQ),
         [&] {
             HBA_UINT32 size = 72;
             return vthba_SendRNID(h, other, PORT_WWN, buf.data(), &size);
         }},
        {"RNID management request", sizeof(EXT_SET_RNID_REQ),
         [&] { return vthba_SetRNIDMgmtInfo(h, (HBA_MGMTINFO *)buf.data()); }},
        {"event buffer", 64 * sizeof(EXT_ASYNC_EVENT),
         [&] {
             // The caller has room for 4 events, yet the allocation that fails is for 64 of the
             // driver's events: the size of the library's own buffer does not depend on n.
             HBA_UINT32 n = 4;
             return vthba_GetEventBuffer(h, (HBA_EVENTINFO *)buf.data(), &n);
         }},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        std::fill(buf.begin(), buf.end(), kPat);
        host->clear_requests();
        alloc_seam::Guard g;
        alloc_seam::reset();
        alloc_seam::fail_size(r.bytes);
        EXPECT_EQ(r.call(), HBA_STATUS_ERROR);
        // Without this a row could pass for the wrong reason: if no allocation had the given size,
        // the call might return the same error from some later step. The reset above makes the
        // count start at 0 for each row.
        EXPECT_EQ(alloc_seam::failures(), 1) << "the record's allocation was the one failed";
        EXPECT_TRUE(host->requests().empty());
        EXPECT_EQ(buf, std::vector<uint8_t>(512, kPat));
    }
}

} // namespace

namespace {

// Loop devices the driver reports by loop id only: their port identifier
// is completed with the loop id's AL_PA (FC-AL: loop id 3 is 0xE2, 5 is
// 0xE0) before it is reported, in memory order.
TEST_F(HbaPorts, LoopDevicesReportTheirAlpa) {
    json d = one_port_host({{"topology", "loop"}});
    // These targets replace the default three and have a loop id but no port_id, so the identifier
    // in the answer has to be derived.
    d["adapters"][0]["ports"][0]["targets"] = json::array({
        {{"wwpn", "50:01:b7:a1:70:c8:05:01"}, {"loop_id", 3}},
        {{"wwpn", "50:01:b7:a1:70:c8:05:02"}, {"loop_id", 5}},
    });
    const HBA_HANDLE h = start(d);
    const struct {
        HBA_UINT32 index;
        uint8_t alpa;
    } rows[] = {{0, 0xE2}, {1, 0xE0}};
    for (const auto &r : rows) {
        SCOPED_TRACE(r.index);
        HBA_PORTATTRIBUTES a;
        fill(a);
        ASSERT_EQ(vthba_GetDiscoveredPortAttributes(h, 0, r.index, &a), HBA_STATUS_OK);
        // Only the lowest byte of the 24-bit identifier is filled in; the upper two stay zero. In
        // memory order it comes last, so loop id 3 reads 00 00 00 E2.
        const uint8_t id[4] = {0, 0, 0, r.alpa};
        EXPECT_EQ(std::memcmp(&a.PortFcId, id, 4), 0);
    }
}

} // namespace
