// The bounded reader of the per-target LUN data list: entry counts bounded
// by 256 and by the bytes returned, LUN counts by 4,096, over hand-made
// lists and over what the simulated driver returns, including a driver that
// claims more than it sent.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <memory>
#include <vector>

#include "host_fronts.h"
#include "loaded_host.h"
#include "vt_lun_list.h"
#include "vt_wrappers_port.h"

namespace {

using vtfctest::bytes;
using vtfctest::json;

constexpr uint32_t kHeader = 32;
constexpr uint32_t kEntry = sizeof(TGT_LUN_DATA_ENTRY);

// A list of `entries` entries whose header claims `claim` entries.
bytes list_of(uint32_t entries, uint32_t claim) {
    bytes b(kHeader + size_t(entries) * kEntry, 0);
    b[0] = 1;
    b[2] = uint8_t(claim);
    b[3] = uint8_t(claim >> 8);
    for (uint32_t i = 0; i < entries; ++i) {
        uint8_t *e = b.data() + kHeader + size_t(i) * kEntry;
        e[8] = uint8_t(i); // PortName[0]
        e[16] = uint8_t(i + 1); // LunCount
    }
    return b;
}

TEST(LunListReader, EntriesAreBoundedByTheClaimTheMaximumAndTheBytes) {
    struct Case {
        uint32_t entries, claim;
        uint32_t bytes; // bytes returned (from the start of the list)
        uint32_t want;
    };
    const Case cases[] = {
        {0, 0, 0, 0},                             // nothing returned
        {0, 5, 31, 0},                            // not even the header
        {0, 5, 32, 0},                            // a header only
        {3, 3, kHeader + 3 * kEntry, 3},          // as claimed
        {3, 2, kHeader + 3 * kEntry, 2},          // fewer claimed than sent
        {3, 9, kHeader + 3 * kEntry, 3},          // more claimed than sent
        {3, 3, kHeader + 3 * kEntry - 1, 2},      // the last entry cut short
        {3, 0xFFFF, kHeader + 2 * kEntry + 5, 2},
        {257, 0xFFFF, kHeader + 257 * kEntry, 256}, // at most 256
        {257, 300, kHeader + 257 * kEntry, 256},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.entries) + " " + std::to_string(c.claim) + " " +
                     std::to_string(c.bytes));
        bytes b = list_of(c.entries, c.claim);
        b.resize(std::max<size_t>(b.size(), c.bytes));
        const vt_lun_list_view v{b.data(), c.bytes};
        EXPECT_EQ(vtfcapi_lun_list_entries(v), c.want);
        for (uint32_t i = 0; i < c.want; ++i) {
            const TGT_LUN_DATA_ENTRY *e = vtfcapi_lun_list_entry(v, i);
            ASSERT_NE(e, nullptr);
            EXPECT_EQ(e->PortName[0], uint8_t(i));
            EXPECT_LE(reinterpret_cast<const uint8_t *>(e) + kEntry, b.data() + c.bytes);
        }
        EXPECT_EQ(vtfcapi_lun_list_entry(v, c.want), nullptr);
        EXPECT_EQ(vtfcapi_lun_list_entry(v, 0xFFFFFFFFu), nullptr);
    }
    EXPECT_EQ(vtfcapi_lun_list_entries(vt_lun_list_view{nullptr, 100000}), 0u);
}

TEST(LunListReader, LunCountsAndEnabledLunsStayInsideTheDataBytes) {
    bytes b = list_of(1, 1);
    TGT_LUN_DATA_ENTRY *e = reinterpret_cast<TGT_LUN_DATA_ENTRY *>(b.data() + kHeader);
    for (uint32_t claim : {0u, 1u, 4095u, 4096u, 4097u, 0xFFFFu}) {
        e->LunCount = uint16_t(claim);
        EXPECT_EQ(vtfcapi_lun_entry_count(e), std::min<uint32_t>(claim, 4096)) << claim;
    }
    e->Data[0] = LUN_DATA_ENABLED;
    e->Data[4095] = LUN_DATA_ENABLED | 0x01;
    e->Data[7] = 0x7F; // other bits are the driver's
    EXPECT_TRUE(vtfcapi_lun_entry_enabled(e, 0));
    EXPECT_TRUE(vtfcapi_lun_entry_enabled(e, 4095));
    EXPECT_FALSE(vtfcapi_lun_entry_enabled(e, 7));
    EXPECT_FALSE(vtfcapi_lun_entry_enabled(e, 4096));
    EXPECT_FALSE(vtfcapi_lun_entry_enabled(e, 0xFFFFFFFFu));
}

// ---------------------------------------------------------------- the driver's lists

class LunListFromTheDriver : public vtfctest::LoadedHost {
protected:
    static json san() {
        std::ifstream in(SAN_JSON);
        return json::parse(in);
    }
};

TEST_F(LunListFromTheDriver, TheSanTargetsAsDescribed) {
    ASSERT_EQ(load(san()), 0u);
    std::vector<uint8_t> buf(TGT_LUN_DATA_LIST_MAX_SIZE, 0xA5);
    uint32_t got = 0xEEEE;
    ASSERT_EQ(vtfcapi_get_tgt_lun_data_list(vtfctest::port_of(5), buf.data(),
                                            TGT_LUN_DATA_LIST_MAX_SIZE, &got),
              EXT_STATUS_OK);
    EXPECT_EQ(got, kHeader + 7 * kEntry);
    const vt_lun_list_view v{buf.data(), got};
    ASSERT_EQ(vtfcapi_lun_list_entries(v), 7u);
    const uint32_t luns[] = {4, 1, 2, 2, 1, 6, 1};
    for (uint32_t i = 0; i < 7; ++i) {
        const TGT_LUN_DATA_ENTRY *e = vtfcapi_lun_list_entry(v, i);
        EXPECT_EQ(vtfcapi_lun_entry_count(e), luns[i]) << i;
        EXPECT_EQ(e->TargetId, i);
    }
    const TGT_LUN_DATA_ENTRY *many = vtfcapi_lun_list_entry(v, 5);
    for (uint32_t lun : {0u, 1u, 255u, 256u, 1000u, 4095u})
        EXPECT_TRUE(vtfcapi_lun_entry_enabled(many, lun)) << lun;
    EXPECT_FALSE(vtfcapi_lun_entry_enabled(many, 2));

    // A failed request returns no bytes.
    fault({{"callback", "VT_GET_LUN_BY_Q"}, {"driver_status", 16}, {"count", 1}});
    got = 0xEEEE;
    EXPECT_EQ(vtfcapi_get_tgt_lun_data_list(vtfctest::port_of(5), buf.data(), 100, &got), 16);
    EXPECT_EQ(got, 0u);
}

// A driver that sends its whole list whatever room it was given: the copy
// is cut to the room, and the reader believes only the whole entries in it.
TEST_F(LunListFromTheDriver, AShortRoomHoldsOnlyTheWholeEntriesInIt) {
    json d = san();
    d["adapters"][0]["ports"][0]["quirks"] = {{"lun_list_ignores_length", true}};
    ASSERT_EQ(load(d), 0u);
    const uint32_t room = kHeader + 2 * kEntry + 100;
    std::vector<uint8_t> buf(room);
    uint32_t got = 0;
    ASSERT_EQ(vtfcapi_get_tgt_lun_data_list(vtfctest::port_of(5), buf.data(), room, &got),
              EXT_STATUS_OK);
    EXPECT_EQ(got, room);
    uint16_t claim = 0;
    std::memcpy(&claim, buf.data() + 2, 2);
    EXPECT_EQ(claim, 7) << "the driver's count";
    EXPECT_EQ(vtfcapi_lun_list_entries(vt_lun_list_view{buf.data(), got}), 2u);
}

TEST_F(LunListFromTheDriver, CountsTheDriverClaimsAreBounded) {
    use(san());
    auto &rewrite = front<vtfctest::AnswerRewrite>();
    ASSERT_EQ(load(), 0u);
    rewrite.on<vt_get_lun_by_q_cb>(VT_GET_LUN_BY_Q, [](vt_get_lun_by_q_cb &r) {
        r.get_lun_by_q.response_length = 0xFFFFFFFFu;
        uint8_t *list = r.get_lun_by_q.response_buffer;
        list[2] = 0xFF;
        list[3] = 0xFF; // EntryCount 65535
        for (uint32_t i = 0; i < 256; ++i)
            std::memset(list + kHeader + size_t(i) * kEntry + 16, 0xFF, 2); // LunCount
    });
    std::vector<uint8_t> buf(TGT_LUN_DATA_LIST_MAX_SIZE + 64, 0xA5);
    uint32_t got = 0;
    ASSERT_EQ(vtfcapi_get_tgt_lun_data_list(vtfctest::port_of(5), buf.data(),
                                            TGT_LUN_DATA_LIST_MAX_SIZE, &got),
              EXT_STATUS_OK);
    EXPECT_EQ(got, TGT_LUN_DATA_LIST_MAX_SIZE) << "never more than the room";
    EXPECT_TRUE(std::all_of(buf.begin() + TGT_LUN_DATA_LIST_MAX_SIZE, buf.end(),
                            [](uint8_t x) { return x == 0xA5; }));
    const vt_lun_list_view v{buf.data(), got};
    ASSERT_EQ(vtfcapi_lun_list_entries(v), 256u);
    EXPECT_EQ(vtfcapi_lun_entry_count(vtfcapi_lun_list_entry(v, 255)), 4096u);
}

} // namespace
