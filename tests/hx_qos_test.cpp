// Vendor API QoS against the simulated driver: the "VQOS" record written to
// the port's QoS region (chosen by chip and PCI function), the reload that
// follows, the driver's working copy read back, and what is refused before
// the flash is touched.  The QoS driver operations the OEM interface uses
// are checked here too.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "hx_devices.h"
#include "flash_content.h"
#include "host_fronts.h"
#include "hxapi.h"
#include "loaded_host.h"
#include "vt_regions.h"
#include "vt_wrappers_diag.h"

using nlohmann::json;
using vtfctest::bytes;

namespace {

using vtfctest::hx_handle_of;

// One more than a 16-bit length can express. It also sets the entry limit that SetRefusals tries:
// (0x10000 - 16) / 32 is 2047 whole entries after the 16-byte header.
constexpr uint32_t kRegionSize = 0x10000;
// Flash addresses of the QoS regions in the test layout.
constexpr uint32_t kQos0 = 0x100000, kQos1 = 0x110000, kQos2 = 0x120000, kQos3 = 0x130000;

// The two parameters change the first region only, so a test can make it read-only or too short
// for a record while the other three keep their full size. Tests using the defaults get four
// distinct, writable regions.
std::vector<vtfctest::flt_entry> qos_layout(uint8_t qos0_attributes = 0, uint32_t qos0_size = kRegionSize) {
    auto l = vtfctest::small_layout();
    l.push_back({0x87, kQos0, qos0_size, qos0_attributes});
    l.push_back({0x88, kQos1, kRegionSize});
    l.push_back({0x3C, kQos2, kRegionSize});
    l.push_back({0x3D, kQos3, kRegionSize});
    return l;
}

// One card of `family` with four ports (functions 0..3, host numbers
// 10..13) and a virtual port (90) on the first.
json qos_host(const std::string &family, const json &port0_diag = nullptr) {
    std::vector<json> ports;
    for (int i = 0; i < 4; ++i) ports.push_back(vtfctest::port(i, 10 + uint64_t(i), 0x10 + i));
    // The diagnostic state goes to function 0 alone, the port with host number 10. A test that
    // presets QoS entries has to read them through that port's handle.
    if (!port0_diag.is_null()) ports[0]["diag"] = port0_diag;
    return json{{"name", "qos"},
                {"adapters", {vtfctest::adapter(family, "VT-" + family, 4, ports)}},
                {"vports", {vtfctest::vport(10, 90, 1)}}};
}

class HxQos : public vtfctest::LoadedHost {
protected:
    // Order matters here: the host must exist before the flash layout is written to its cards, and
    // the rewriting front is put in place before the library loads. The request log is cleared
    // last, which lets a test assert an empty log or count requests without seeing those of the
    // load and the opens.
    void start(const json &d, const std::vector<vtfctest::flt_entry> &layout = qos_layout()) {
        unsetenv("VT_FCAPI_DEBUG");
        vt_debug = 0;
        use(d);
        vtfctest::give_every_card_an_flt(*host, d, layout);
        rewrite = &front<vtfctest::AnswerRewrite>();
        ASSERT_EQ(load(), 0u);
        ASSERT_NO_FATAL_FAILURE(vtfctest::open_every_device());
        host->clear_requests();
    }
    // Null until start() has run; a test registers its altered answers through it after that.
    vtfctest::AnswerRewrite *rewrite = nullptr;
};

// A configuration buffer of `n` entries filled with 0xEE.
struct QosBuf {
    std::vector<uint8_t> mem;
    // Four header bytes and 32 per entry, so QosBuf(3) is 100 bytes. The 0xEE fill shows
    // afterwards which bytes the library left alone.
    explicit QosBuf(size_t n) : mem(4 + 32 * n, 0xEE) {}
    HXP_QOS_CONFIG *cfg() { return reinterpret_cast<HXP_QOS_CONFIG *>(mem.data()); }
    // There is no bounds check: i must be below the n given to the constructor. Entry 1 starts at
    // byte 36.
    HXP_QOS_ENTRY &entry(size_t i) {
        return *reinterpret_cast<HXP_QOS_ENTRY *>(mem.data() + 4 + 32 * i);
    }
};

// Adds the first n bytes as little-endian 16-bit words, modulo 0x10000; n must not exceed the
// buffer, and an odd last byte is left out. Bytes 01 00 50 00 give 0x0051. A record with a correct
// checksum adds up to 0.
uint16_t word_sum(const bytes &b, size_t n) {
    uint16_t s = 0;
    for (size_t i = 0; i + 1 < n; i += 2) s = uint16_t(s + (b[i] | (b[i + 1] << 8)));
    return s;
}

const uint8_t kWwpnA[8] = {0x21, 0, 0, 0x1b, 0x7a, 0x17, 0, 0x11};
const uint8_t kWwpnB[8] = {0x21, 0, 0, 0x1b, 0x7a, 0x17, 0x80, 0x01};

// ================================================================ set

// Two entries: an 80-byte record worked out by hand, then the reload.
TEST_F(HxQos, SetWritesTheEightyByteRecordAndAsksForTheReload) {
    start(qos_host("DOGWOOD1"));
    QosBuf q(2);
    q.cfg()->NumEntries = 2;
    q.cfg()->QoSVendor = HXPGT_QOS_VENDOR_VT;
    q.entry(0).Type = HXPGT_QOS_TYPE_PRIORITY;
    q.entry(0).Val = 3;
    std::memcpy(q.entry(0).WWPN, kWwpnA, 8);
    q.entry(1).Type = HXPGT_QOS_TYPE_BANDWIDTH;
    q.entry(1).Val = 40;
    std::memcpy(q.entry(1).WWPN, kWwpnB, 8);
    ASSERT_EQ(HXSetQoS(hx_handle_of(10), q.cfg()), 0u);

    // Reads 16 bytes more than the record has; the comparison below covers just the first 80,
    // leaving what follows the record open.
    const bytes got = vtfctest::read_flash(*host, 10, kQos0, 96);
    // The header in little-endian words: 0x0050 is the length, 16 + 2 * 32 = 80, then the checksum
    // still at zero, the count 2 and the entry size 0x20.
    bytes want = {'V', 'Q', 'O', 'S', 0x01, 0x00, 0x50, 0x00, 0, 0, 0x02, 0x00, 0x20, 0x00, 0, 0};
    bytes e0(32, 0), e1(32, 0);
    // Within a flash entry the value is in byte 2 and the type in byte 3, with the port name at
    // byte 16. Entry 0 is therefore 3 then 1 for priority, and entry 1 is 40 then 2 for bandwidth.
    e0[2] = 3, e0[3] = 1;
    std::memcpy(e0.data() + 16, kWwpnA, 8);
    e1[2] = 40, e1[3] = 2;
    std::memcpy(e1.data() + 16, kWwpnB, 8);
    want.insert(want.end(), e0.begin(), e0.end());
    want.insert(want.end(), e1.begin(), e1.end());
    // The checksum: the two's complement of the other words' sum.
    const uint16_t rest = word_sum(want, 80);
    want[8] = uint8_t(uint16_t(0u - rest)), want[9] = uint8_t(uint16_t(0u - rest) >> 8);
    EXPECT_EQ(bytes(got.begin(), got.begin() + 80), want);
    EXPECT_EQ(word_sum(got, 80), 0u);

    const auto &reqs = host->requests();
    ASSERT_FALSE(reqs.empty());
    // The restart has to be the last request. Sent before the flash write finished, it would make
    // the driver reload the old contents of the region.
    EXPECT_EQ(reqs.back().callback, "VT_RESET_FW");
    EXPECT_EQ(reqs.back().fields.value("restart", std::string()), "vport_qos");
    EXPECT_EQ(reqs.back().host_no, 10u) << "this port only";
    EXPECT_EQ(count("VT_RESET_FW"), 1u);
}

TEST_F(HxQos, RegionByChipAndFunction) {
    struct Case {
        const char *family;
        uint64_t host_no; // function = host_no - 10
        uint32_t at;
    };
    // The DOGWOOD cases give each function its own region, 0 to 3. The CEDAR1 and GINKGO1 cases
    // share two regions by parity: host 12 is function 2 and lands in the first, host 13 is
    // function 3 and lands in the second.
    for (const Case &c : {Case{"DOGWOOD1", 10, kQos0}, Case{"DOGWOOD2", 11, kQos1},
                          Case{"DOGWOOD3", 12, kQos2}, Case{"DOGWOOD1", 13, kQos3},
                          Case{"CEDAR1", 12, kQos0}, Case{"GINKGO1", 13, kQos1},
                          Case{"GINKGO1", 10, kQos0}, Case{"CEDAR1", 11, kQos1}}) {
        SCOPED_TRACE(std::string(c.family) + " host " + std::to_string(c.host_no));
        start(qos_host(c.family));
        QosBuf q(1);
        q.cfg()->NumEntries = 1;
        q.entry(0).Type = 1;
        q.entry(0).Val = 7;
        std::memcpy(q.entry(0).WWPN, kWwpnA, 8);
        ASSERT_EQ(HXSetQoS(hx_handle_of(c.host_no), q.cfg()), 0u);
        const bytes b = vtfctest::read_flash(*host, c.host_no, c.at, 48);
        EXPECT_EQ(std::string(b.begin(), b.begin() + 4), "VQOS");
        // The first entry follows the 16-byte header, and its value is at offset 2, so byte 18
        // must hold the 7 set above.
        EXPECT_EQ(b[16 + 2], 7);
        for (uint32_t other : {kQos0, kQos1, kQos2, kQos3})
            if (other != c.at) {
                const bytes o = vtfctest::read_flash(*host, c.host_no, other, 4);
                EXPECT_NE(std::string(o.begin(), o.end()), "VQOS") << std::hex << other;
            }
        // Every pass builds a new host and start() loads the library again, so the current one is
        // unloaded first.
        unload();
    }
}

// No entries: the whole region, whose size 0x10000 leaves a length of 0.
TEST_F(HxQos, SetWithNoEntriesRewritesTheWholeRegion) {
    start(qos_host("DOGWOOD1"));
    // Filling the region with a non-zero byte beforehand makes the zeros checked below proof of a
    // rewrite, not of flash that happened to be clear.
    vtfctest::write_flash(*host, 10, kQos0, bytes(kRegionSize, 0x5A));
    QosBuf q(1);
    q.cfg()->NumEntries = 0;
    ASSERT_EQ(HXSetQoS(hx_handle_of(10), q.cfg()), 0u);
    const bytes b = vtfctest::read_flash(*host, 10, kQos0, kRegionSize);
    EXPECT_EQ(std::string(b.begin(), b.begin() + 4), "VQOS");
    EXPECT_EQ(b[6] | b[7] << 8, 0) << "the region size modulo 0x10000";
    EXPECT_EQ(b[10] | b[11] << 8, 0) << "num_entries";
    EXPECT_EQ(word_sum(b, b.size()), 0u);
    // Starts after the header, which is checked above, and stops at the first stale byte;
    // otherwise a failed clear could report 65520 errors.
    for (size_t i = 16; i < b.size(); ++i)
        if (b[i] != 0) {
            ADD_FAILURE() << "byte " << i << " not cleared";
            break;
        }
}

TEST_F(HxQos, SetRefusals) {
    start(qos_host("DOGWOOD1"));
    // The buffer has room for one entry while the counts below claim 2047 and 2048, so each call
    // must return before it reads the entries.
    QosBuf q(1);
    q.cfg()->NumEntries = 2047; // 16 + 32 * 2047 = 0x10000 - 16: fits
    // With a count that fits, these three refusals can come only from the null pointer, the
    // unknown handle and the virtual port, not from the size.
    EXPECT_EQ(HXSetQoS(hx_handle_of(10), nullptr), HXPGT_INVALID_PARAMETER);
    EXPECT_EQ(HXSetQoS(9999, q.cfg()), HXPGT_DEV_NOT_FOUND);
    EXPECT_EQ(HXSetQoS(hx_handle_of(90), q.cfg()), HXPGT_COMMAND_NOT_SUPPORTED);
    q.cfg()->NumEntries = 2048; // 0x10010: one header past the region
    EXPECT_EQ(HXSetQoS(hx_handle_of(10), q.cfg()), HXPGT_OPT_ROM_SIZE_TOO_BIG);
    EXPECT_TRUE(host->requests().empty()) << "refused before any flash access";
}

TEST_F(HxQos, ChipReadOnlyAndMissingRegions) {
    struct Case {
        const char *family;
        std::vector<vtfctest::flt_entry> layout;
        HX_UINT32 want;
    };
    // BIRCH2 has no QoS region in its layout and yet expects "not supported" instead of "region
    // not found": the chip is judged before the region is looked up. FIR2 is refused even though
    // the regions are there.
    for (const Case &c :
         {Case{"BIRCH2", vtfctest::small_layout(), HXPGT_COMMAND_NOT_SUPPORTED},
          Case{"FIR2", qos_layout(), HXPGT_COMMAND_NOT_SUPPORTED},
          Case{"DOGWOOD1", qos_layout(ATTRIBUTE_READ_ONLY), HXPGT_COMMAND_NOT_SUPPORTED},
          Case{"DOGWOOD1", vtfctest::small_layout(), HXPGT_REGION_NOT_FOUND},
          // A region smaller than the record's header.
          Case{"DOGWOOD1", qos_layout(0, 8), HXPGT_OPT_ROM_SIZE_TOO_BIG}}) {
        SCOPED_TRACE(c.family);
        start(qos_host(c.family), c.layout);
        QosBuf q(1);
        q.cfg()->NumEntries = 0;
        EXPECT_EQ(HXSetQoS(hx_handle_of(10), q.cfg()), c.want);
        if (c.want != HXPGT_OPT_ROM_SIZE_TOO_BIG) {
            // A count of 0 would be refused as an invalid parameter, as GetRefusals shows, and
            // would hide the result wanted here. The undersized region is left out because its
            // code is expected of the write.
            q.cfg()->NumEntries = 1;
            EXPECT_EQ(HXGetQoS(hx_handle_of(10), q.cfg()), c.want);
        }
        EXPECT_TRUE(host->requests().empty());
        unload();
    }
}

// ================================================================ get

TEST_F(HxQos, GetReturnsTheWorkingCopyAndLeavesReservedFields) {
    json diag{{"qos",
               {{"vendor", 1},
                {"entries",
                 {{{"type", 1}, {"val", 5}, {"status", 1}, {"wwpn", "21:00:00:1b:7a:17:00:11"}},
                  {{"type", 2}, {"val", 60}, {"status", 0}, {"wwpn", "21:00:00:1b:7a:17:00:12"}}}}}}};
    start(qos_host("DOGWOOD1", diag));
    QosBuf q(3);
    // Room for three while the driver holds two: the count must come down to 2 and the third entry
    // must keep its fill.
    q.cfg()->NumEntries = 3;
    ASSERT_EQ(HXGetQoS(hx_handle_of(10), q.cfg()), 0u);
    EXPECT_EQ(q.cfg()->NumEntries, 2u);
    EXPECT_EQ(q.cfg()->QoSVendor, HXPGT_QOS_VENDOR_KV);
    EXPECT_EQ(q.entry(0).Type, 1);
    EXPECT_EQ(q.entry(0).Val, 5);
    EXPECT_EQ(q.entry(0).Status, HXPGT_QOS_STATUS_ACTIVE);
    EXPECT_EQ(std::memcmp(q.entry(0).WWPN, kWwpnA, 8), 0);
    EXPECT_EQ(q.entry(1).Val, 60);
    EXPECT_EQ(q.entry(1).Status, HXPGT_QOS_STATUS_NO_VPORT);
    // The reserved bytes keep the caller's fill, so an entry is filled in field by field and not
    // copied over whole.
    EXPECT_EQ(q.entry(0).Reserved, 0xEE);
    EXPECT_EQ(q.entry(0).Reserved1[0], 0xEE);
    EXPECT_EQ(q.entry(2).Type, 0xEE) << "beyond what the driver holds";
    const auto r = requests_of("VT_GET_QOS_CONFIG");
    ASSERT_EQ(r.size(), 1u);
    // The request describes the caller's room, 4 + 32 * 3 = 100 bytes and three entries, not the
    // two that come back.
    EXPECT_EQ(r[0].fields.value("valid_len", 0u), 4u + 32 * 3);
    EXPECT_EQ(r[0].fields.value("num_entries", 0u), 3u);
}

TEST_F(HxQos, GetWithRoomForTwoWhileTheDriverHoldsFive) {
    json entries = json::array();
    for (int i = 0; i < 5; ++i)
        entries.push_back({{"type", 1}, {"val", i}, {"wwpn", "21:00:00:1b:7a:17:00:11"}});
    start(qos_host("DOGWOOD1", {{"qos", {{"entries", entries}}}}));
    QosBuf q(2);
    q.cfg()->NumEntries = 2;
    EXPECT_EQ(HXGetQoS(hx_handle_of(10), q.cfg()), HXPGT_BUFFER_TOO_SMALL);
    // On a short buffer the count is raised from 2 to the 5 the driver holds, which tells the
    // caller how much room to bring for a second call.
    EXPECT_EQ(q.cfg()->NumEntries, 5u);
}

TEST_F(HxQos, GetRefusals) {
    start(qos_host("DOGWOOD1"));
    QosBuf q(1);
    // Zero room is refused outright; it does not act as a query for the number of entries.
    q.cfg()->NumEntries = 0;
    EXPECT_EQ(HXGetQoS(hx_handle_of(10), q.cfg()), HXPGT_INVALID_PARAMETER);
    EXPECT_EQ(HXGetQoS(hx_handle_of(10), nullptr), HXPGT_INVALID_PARAMETER);
    q.cfg()->NumEntries = 1;
    EXPECT_EQ(HXGetQoS(9999, q.cfg()), HXPGT_DEV_NOT_FOUND);
    EXPECT_EQ(HXGetQoS(hx_handle_of(90), q.cfg()), HXPGT_COMMAND_NOT_SUPPORTED);
    EXPECT_TRUE(host->requests().empty());
}

// A driver answering success with more entries than asked for: those that
// fit, the count it holds, too small; nothing past the caller's entries.
TEST_F(HxQos, GetDriverClaimingMoreEntriesThanAskedWritesOnlyTheRoom) {
    start(qos_host("DOGWOOD1"));
    rewrite->on<vt_qos_config_cb>(VT_GET_QOS_CONFIG, [](vt_qos_config_cb &r) {
        r.status = EXT_STATUS_OK;
        r.config.num_entries = 4;
        r.config.qos_vendor = 2;
        for (int i = 0; i < 4; ++i) {
            r.config.buffer[32 * i] = 1;
            r.config.buffer[32 * i + 1] = uint8_t(10 + i);
        }
    });
    // The buffer really holds three entries but declares two, so the third serves as a guard.
    // Bytes 68 to 99 must still be 0xEE after the driver's claim of four.
    QosBuf q(3);
    q.cfg()->NumEntries = 2;
    EXPECT_EQ(HXGetQoS(hx_handle_of(10), q.cfg()), HXPGT_BUFFER_TOO_SMALL);
    EXPECT_EQ(q.cfg()->NumEntries, 4u);
    EXPECT_EQ(q.entry(0).Val, 10);
    EXPECT_EQ(q.entry(1).Val, 11);
    for (size_t i = 4 + 64; i < q.mem.size(); ++i) EXPECT_EQ(q.mem[i], 0xEE) << i;
}

// ================================================================ driver operations

TEST_F(HxQos, PriorityConfigurationSizeAboveTheRecordIsRefusedWithoutARequest) {
    start(qos_host("DOGWOOD1"));
    // The vector is truly 0x8001 bytes long, so the refusal rests on the declared size. One byte
    // less, 0x8000, is the largest size accepted and is then read back.
    std::vector<uint8_t> cfg(0x8001, 1);
    vt_priv_db *p = vtfctest::find_port(10);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(vtfcapi_set_qos_config(p, cfg.data(), 0x8001), EXT_STATUS_INVALID_PARAM);
    EXPECT_TRUE(host->requests().empty());
    EXPECT_EQ(vtfcapi_set_qos_config(p, cfg.data(), 0x8000), EXT_STATUS_OK);
    std::vector<uint8_t> back(0x8000, 0);
    EXPECT_EQ(vtfcapi_get_qos_config(p, back.data(), 0x8000), EXT_STATUS_OK);
    EXPECT_EQ(back, std::vector<uint8_t>(0x8000, 1));
}

TEST_F(HxQos, NpivObjectiveRoundTripOnAVirtualPort) {
    start(qos_host("DOGWOOD1"));
    // The calls are made on the physical port; the virtual port is named by the WWPN and WWNN
    // inside the record.
    vt_priv_db *p = vtfctest::find_port(10);
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(vtfcapi_enable_disable_npiv_qos(p, 1), EXT_STATUS_OK);
    EXT_HOST_SIDE_QOS_PARAM set{};
    const uint8_t vwwpn[8] = {0x21, 0, 0, 0x1b, 0x7a, 0x17, 0x80, 0x01};
    const uint8_t vwwnn[8] = {0x20, 0, 0, 0x1b, 0x7a, 0x17, 0x80, 0x01};
    std::memcpy(set.WWPN, vwwpn, 8);
    std::memcpy(set.WWNN, vwwnn, 8);
    set.SloType = VT_HOST_SIDE_QOS_TYPE_BW;
    set.SloValue = 25;
    ASSERT_EQ(vtfcapi_set_npiv_qos_config(p, &set, sizeof set), EXT_STATUS_OK);
    // A fresh record carrying just the two names, so the type and the value 25 checked below must
    // have come from the driver and not from the record that was set.
    EXT_HOST_SIDE_QOS_PARAM get{};
    std::memcpy(get.WWPN, vwwpn, 8);
    std::memcpy(get.WWNN, vwwnn, 8);
    ASSERT_EQ(vtfcapi_get_npiv_qos_config(p, &get, sizeof get), EXT_STATUS_OK);
    EXPECT_EQ(get.SloType, VT_HOST_SIDE_QOS_TYPE_BW);
    EXPECT_EQ(get.SloValue, 25u);
}

} // namespace
