// Flash layout: FLT validation, region tables built from flash or from the
// built-in layouts, the lookups, and the vendor API's layout and region
// read calls, against simulated cards whose flash the tests fill by hand.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "alloc_seam.h"
#include "flash_content.h"
#include "log_capture.h"
#include "hxapi.h"
#include "vt_flash_io.h"
#include "vt_regions.h"

using namespace vtfctest;

namespace {

// Groups the checks from the inside out: the bare block check, the built-in rows, tables built on
// a loaded card, then the vendor calls that read those tables. The card tests go through build(),
// which loads a host, replaces the card's FLT and rebuilds the table of port 10, leaving the port
// in the fixture's pdb for the lookups that follow. A test that needs a second card calls
// TearDown() first, so that the next build() starts from an unloaded library. Failures are told
// apart by return code together with the captured log text, since several causes share one code.
constexpr uint32_t kBoth = VT_DEBUG_LEVEL_2 | VT_DEBUG_LEVEL_3;

// ---------------------------------------------------------------------------
// The FLT block check on its own.

const char *check(const bytes &flt, uint32_t block_len, uint16_t *len) {
    // The rest of the block is filled with 0xFF, as erased flash would read, so bytes behind the
    // table are not conveniently zero. A table longer than the block is cut off at block_len,
    // which keeps the copy inside the buffer.
    bytes block(block_len, 0xFF);
    std::memcpy(block.data(), flt.data(), std::min<size_t>(flt.size(), block_len));
    return vt_flt_check(block.data(), block_len, len);
}

TEST(FltCheck, AValidTableGivesItsEntryLength) {
    uint16_t len = 0;
    EXPECT_EQ(check(make_flt(small_layout()), 4096, &len), nullptr);
    // The length counts entries only: four entries of 16 bytes give 64, without the 8-byte header
    // in front of them.
    EXPECT_EQ(len, 4 * 16);
}

TEST(FltCheck, WordSumOfOneIsAChecksumError) {
    uint16_t len = 0;
    const char *why = check(make_flt(small_layout(), 1, 0, 1), 4096, &len);
    ASSERT_NE(why, nullptr);
    // The reason text starts with "): " because the caller logs it straight after its own name and
    // an opened parenthesis, giving for example "vtfcapi_set_flash_layout(0): Invalid flt
    // checksum."
    EXPECT_STREQ(why, "): Invalid flt checksum.");
}

TEST(FltCheck, VersionTwoIsRefusedEvenWithACorrectChecksum) {
    uint16_t len = 0;
    const bytes flt = make_flt(small_layout(), 2);
    // The checksum is right for this block: only the version is wrong.
    uint16_t sum = 0;
    // Adds the table as little-endian 16-bit words. The cast wraps the sum at 65536 on each step,
    // so a valid table, checksum word included, ends at exactly 0.
    for (size_t i = 0; i < flt.size() / 2; ++i) sum = uint16_t(sum + (flt[2 * i] | flt[2 * i + 1] << 8));
    ASSERT_EQ(sum, 0);
    const char *why = check(flt, 4096, &len);
    ASSERT_NE(why, nullptr);
    EXPECT_STREQ(why, "): Invalid flt header version.");
}

TEST(FltCheck, LengthsThatCannotBeATableAreInvalid) {
    // The limit is 4096 - 8 = 4088, because the 8-byte header shares the block with the entries.
    // 4089 is the telling case: (4089 + 8) / 2 = 2048 whole words would still fit the block, but
    // the last entry byte would lie at offset 4096, one past its end.
    struct row {
        int length;
        const char *expect;
    } rows[] = {
        {0, "): Invalid flt header length."},
        {0xFFFF, "): Invalid flt header length."},
        // Entries and checksummed words would run past the 4096-byte block.
        {4089, "): Invalid flt header length."},
        {4090, "): Invalid flt header length."},
        {4104, "): Invalid flt header length."},
        // The largest table that fits the block.
        {4088, nullptr},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.length);
        uint16_t len = 0;
        // No entries are given; the last argument puts the wanted length in the header, whatever
        // the table holds.
        const bytes flt = make_flt({}, 1, 0, 0, r.length);
        const char *why = check(flt, 4096, &len);
        if (r.expect == nullptr) {
            EXPECT_EQ(why, nullptr);
            EXPECT_EQ(len, r.length);
        } else {
            ASSERT_NE(why, nullptr);
            EXPECT_STREQ(why, r.expect);
        }
    }
}

TEST(FltCheck, OddLengthSumsWholeWordsOnly) {
    // length 0x21: (0x21 + 8) / 2 = 20 words; the last odd byte is outside
    // the sum, so changing it keeps the table valid.
    bytes flt = make_flt({{0x01, 0x1000, 0x1000}, {0x07, 0, 0x1000}}, 1, 1);
    uint16_t len = 0;
    EXPECT_EQ(check(flt, 4096, &len), nullptr);
    EXPECT_EQ(len, 0x21);
    // 20 words cover bytes 0 to 39, and 8 + 0x20 = 40 is the first byte after them. Flipping bits
    // here therefore cannot disturb the sum.
    flt[8 + 0x20] ^= 0x5A;
    EXPECT_EQ(check(flt, 4096, &len), nullptr);
}

TEST(FltCheck, ShortBlockIsRefused) {
    uint16_t len = 0;
    const bytes flt = make_flt(small_layout());
    // Four bytes do not even hold the 8-byte header, so the length field must not be relied on
    // yet. These calls bypass the check() helper, which could not pass a null block.
    EXPECT_NE(vt_flt_check(flt.data(), 4, &len), nullptr);
    // A block too short for the header's length.
    EXPECT_NE(vt_flt_check(flt.data(), 8 + 16, &len), nullptr);
    EXPECT_EQ(vt_flt_check(nullptr, 4096, &len) != nullptr, true);
}

// ---------------------------------------------------------------------------
// Built-in layouts, exactly as the cards without a usable FLT have them.

struct row3 {
    // The end is inclusive, so end = start + size - 1: a region at 0x040000 of size 0x8000 ends at
    // 0x047FFF.
    uint32_t code, start, end, size;
};

// Compares by position, so row order matters. It looks at no entry beyond the expected rows and
// needs a table at least that long; the length has to be checked separately.
void expect_table(const vt_flash_region *t, const std::vector<row3> &rows) {
    for (size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(t[i].code, rows[i].code);
        EXPECT_EQ(t[i].start, rows[i].start);
        EXPECT_EQ(t[i].end, rows[i].end);
        EXPECT_EQ(t[i].size, rows[i].size);
    }
}

// Seven rows of 16 bytes make the 112 bytes expected as the table length. The rows overlap, as
// 0xFF spans the whole megabyte that the others divide, so an address alone does not identify a
// region.
const std::vector<row3> kAlder = {
    {0xFF, 0x000000, 0x0FFFFF, 0x100000}, {0x07, 0x000000, 0x03FFFF, 0x40000},
    {0x87, 0x040000, 0x047FFF, 0x8000},   {0x88, 0x048000, 0x04FFFF, 0x8000},
    {0x29, 0x058000, 0x05BFFF, 0x4000},   {0x2A, 0x05C000, 0x05FFFF, 0x4000},
    {0x01, 0x080000, 0x0FFFFF, 0x80000},
};
// Seventeen rows of 16 bytes, 272 in all. Codes 0x07 and 0x11 name the same range, and 0x14 to
// 0x17 lie inside 0x08.
const std::vector<row3> kBirch = {
    {0xFF, 0x000000, 0x1FFFFF, 0x200000}, {0x07, 0x000000, 0x03FFFF, 0x40000},
    {0x11, 0x000000, 0x03FFFF, 0x40000},  {0x01, 0x080000, 0x0BFFFF, 0x40000},
    {0x12, 0x0C0000, 0x0DFFFF, 0x20000},  {0xA0, 0x0E0000, 0x0E03FF, 0x400},
    {0x87, 0x0F0000, 0x0F7FFF, 0x8000},   {0x88, 0x0F8000, 0x0FFFFF, 0x8000},
    {0x13, 0x100000, 0x10FFFF, 0x10000},  {0x08, 0x120000, 0x12FFFF, 0x10000},
    {0x14, 0x120000, 0x1201FF, 0x200},    {0x15, 0x120200, 0x1203FF, 0x200},
    {0x16, 0x120400, 0x1205FF, 0x200},    {0x17, 0x120600, 0x1207FF, 0x200},
    {0x2B, 0x148000, 0x14FFFF, 0x8000},   {0x29, 0x170000, 0x173FFF, 0x4000},
    {0x2A, 0x174000, 0x177FFF, 0x4000},
};

TEST(BuiltinLayouts, AreTheTabledRows) {
    // expect_table would not notice surplus rows, so the sizes pin the row counts: 112 / 16 = 7
    // and 272 / 16 = 17.
    static_assert(sizeof(vt_alder1_layout) == 112 && sizeof(vt_birch_layout) == 272, "sizes");
    expect_table(vt_alder1_layout, kAlder);
    expect_table(vt_birch_layout, kBirch);
}

TEST(RegionCodes, PublicAndInternalNamesAgree) {
    // Callers of the vendor API pass these codes in, and they are matched against the codes stored
    // in the table, so the two sets of names must have equal values.
    EXPECT_EQ(HXP_OPT_ROM_REGION_PH_BIOS_FCODE_EFI_CFW, INT_OPT_ROM_REGION_PHBIOS_FCODE_EFI_CFW);
    EXPECT_EQ(HXP_OPT_ROM_REGION_PHBIOS_PHFCODE_PHEFI, 0x07);
    EXPECT_EQ(HXP_OPT_ROM_REGION_BOOT_CODE_7, 0x7F);
    EXPECT_EQ(HXP_OPT_ROM_REGION_10GBT_PHY_FW, 0xED);
    EXPECT_EQ(HXP_OPT_ROM_REGION_ALT_PEP_FW, INT_OPT_ROM_REGION_ALT_PEP_FW);
    EXPECT_EQ(HXP_OPT_ROM_REGION_INVALID, 0xFFFFFFFFu);
}

// ---------------------------------------------------------------------------
// Region tables built on simulated cards.

class FlashLayout : public LoadedHost {
protected:
    // Loads a one-card host (with a valid FLT on the chips that keep one),
    // then puts `flt` (when given) where the chip keeps its FLT and builds
    // the table of port 10 again; returns that build's result.
    uint32_t build(const std::string &family, const bytes &flt, int nports = 1) {
        // The load needs a valid FLT even in tests about broken ones: a card whose layout cannot
        // be built during the load shows no port, and there would be nothing to rebuild. The table
        // under test is written only afterwards.
        const json d = one_card_host(family, nports);
        EXPECT_EQ(load(d, [&](vtfcsim::Host &h) { give_every_card_an_flt(h, d); }), 0u);
        pdb = find_port(10);
        if (pdb == nullptr) {
            // ADD_FAILURE is used because the fatal ASSERT macros cannot be used in a function
            // that returns a value. The early return keeps the code below from using a null port.
            ADD_FAILURE() << "port 10 missing";
            return 99;
        }
        // For a chip with no FLT address the given table is silently ignored, so tests may pass
        // one for a whole list of families. An empty table leaves the flash as the load set it up.
        if (flt_address_of(family) != 0 && !flt.empty())
            write_flash(*host, 10, flt_address_of(family), flt);
        return vtfcapi_set_flash_layout(pdb);
    }
    // Set by build() and usable only until TearDown(), which unloads the library that owns the
    // port record.
    vt_priv_db *pdb = nullptr;
};

TEST_F(FlashLayout, TwoEntriesAndFourTrailingBytesGiveTwoRegions) {
    // Two 16-byte entries and 4 trailing bytes make a length of 36, or 0x24. The trailing bytes
    // count in the length but are too few to form a third region.
    const bytes flt = make_flt({{0x01, 0x100000, 0x80000, 0x02}, {0x15, 0x3E0000, 0x200}}, 1, 4);
    ASSERT_EQ(build("HAZEL1", flt), VTFCAPI_SUCCESS);
    const vt_hw_info *hw = pdb->hw_info;
    EXPECT_EQ(hw->flt_len, 0x24u);
    EXPECT_EQ(hw->flt_header.version, 1);
    EXPECT_EQ(hw->flt_header.length, 0x24);
    EXPECT_EQ(hw->flt_header.checksum, flt[4] | flt[5] << 8);
    EXPECT_EQ(hw->flt_header.reserved, 0x5A5A);
    // Entries are kept whole, attribute byte and uninterpreted bits included.
    EXPECT_EQ(hw->flt[0].code, 0x0002AB01u);
    // In a code word the low byte is the region code and bits 16 to 23 are the attribute.
    // 0x0002AB01 is thus region 0x01 with attribute 0x02, and this entry is region 0x15 with
    // attribute 0.
    EXPECT_EQ(hw->flt[1].code, 0xAB15u);
    EXPECT_EQ(hw->flt[1].start, 0x3E0000u);
    EXPECT_EQ(hw->flt[1].end, 0x3E01FFu);

    uint32_t handle = 0;
    ASSERT_EQ(vtfcapi_open_adapter(pdb, 0, &handle), 0u);
    struct {
        // The layout structure ends in one region slot; the array behind it supplies three more,
        // so that the call can write four in a row.
        HXP_OPT_ROM_LAYOUT l;
        HXP_OPT_ROM_REGION more[3];
    } buf{};
    // On entry this is the number of slots the caller has; on success the call replaces it with
    // the number of regions filled in.
    buf.l.NoOfRegions = 4;
    ASSERT_EQ(HXGetOptionRomLayout(int(handle), 0, &buf.l), 0u);
    EXPECT_EQ(buf.l.Size, 0x24u);
    EXPECT_EQ(buf.l.NoOfRegions, 2u);
    const HXP_OPT_ROM_REGION *r = buf.l.Region;
    EXPECT_EQ(r[0].Region, 0x01u); // attribute bits dropped
    EXPECT_EQ(r[0].Size, 0x80000u);
    EXPECT_EQ(r[1].Region, 0x15u);
    EXPECT_EQ(r[1].Size, 0x200u);
    // more[0] is the third slot and more[1] the fourth, which still holds the zero from the
    // initialiser.
    EXPECT_EQ(buf.more[1].Region, 0u); // nothing beyond the regions
}

TEST_F(FlashLayout, ChecksumErrorFallsBackOnBirchAndFailsOnHazel) {
    {
        LogCapture log(VT_DEBUG_LEVEL_3);
        ASSERT_EQ(build("BIRCH1", make_flt(small_layout(), 1, 0, 1)), VTFCAPI_SUCCESS);
        EXPECT_TRUE(log.has("vtfcapi_set_flash_layout(0): Invalid flt checksum.\n")) << log.text();
    }
    // 272 is the size of the built-in table. Its header is made up to match: the length is set,
    // while version and checksum stay 0 because nothing was taken from flash.
    EXPECT_EQ(pdb->hw_info->flt_len, 272u);
    EXPECT_EQ(pdb->hw_info->flt_header.length, 272);
    EXPECT_EQ(pdb->hw_info->flt_header.version, 0);
    EXPECT_EQ(pdb->hw_info->flt_header.checksum, 0);
    expect_table(pdb->hw_info->flt, kBirch);
    // Unloads the first card so that build() can load another. The test framework calls TearDown()
    // again when the test ends, so it has to tolerate repeated calls.
    TearDown();

    LogCapture log(VT_DEBUG_LEVEL_3);
    EXPECT_EQ(build("HAZEL1", make_flt(small_layout(), 1, 0, 1)), VTFCAPI_FAILED);
    EXPECT_TRUE(log.has("): Invalid flt checksum.")) << log.text();
    // A failed build leaves no table behind, neither a partial one nor the one made during the
    // load.
    EXPECT_EQ(pdb->hw_info->flt, nullptr);
}

TEST_F(FlashLayout, InvalidTablesOnEveryFltChipButBirchFail) {
    struct row {
        const char *family;
        bytes flt; // empty: the card's flash as it is (erased)
        const char *message;
    };
    // Sixteen bytes are enough to wipe the valid header written for the load; its length field
    // then reads 0xFFFF, which is refused as a length before version or checksum matter.
    bytes erased(16, 0xFF);
    // The families differ from row to row, so the refusal is seen on several chips as well as for
    // several causes. The checksum row uses a word sum of 0x100, whose low byte is zero, so
    // comparing just that byte would miss it.
    const std::vector<row> rows = {
        {"HAZEL1", make_flt(small_layout(), 2), "): Invalid flt header version."},
        {"CEDAR1", erased, "): Invalid flt header length."},
        {"ELM1", make_flt(small_layout(), 1, 0, 0, 0), "): Invalid flt header length."},
        {"DOGWOOD2", make_flt(small_layout(), 1, 0, 0x100), "): Invalid flt checksum."},
        {"FIR1", make_flt(small_layout(), 1, 0, 0, 4089), "): Invalid flt header length."},
        {"GINKGO1", make_flt(small_layout(), 1, 0, 0, 0xFFFF), "): Invalid flt header length."},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.family);
        LogCapture log(VT_DEBUG_LEVEL_3);
        EXPECT_EQ(build(r.family, r.flt), VTFCAPI_FAILED);
        EXPECT_TRUE(log.has(r.message)) << log.text();
        // With no port the left side becomes 1, so the comparison fails instead of following a
        // null pointer.
        EXPECT_EQ(pdb ? pdb->hw_info->flt_len : 1u, 0u);
        TearDown();
    }
}

TEST_F(FlashLayout, TheTableIsReadAtTheChipsAddressInOneBlock) {
    const std::vector<std::pair<std::string, uint64_t>> chips = {
        {"BIRCH2", 0x141000}, {"ELM1", 0x361000}, {"CEDAR1", 0x3F1000}, {"DOGWOOD3", 0x3F1000},
        {"FIR2", 0x3F1000},   {"GINKGO1", 0x3F1000}, {"HAZEL1", 0x3F1000}};
    for (const auto &c : chips) {
        SCOPED_TRACE(c.first);
        ASSERT_EQ(build(c.first, make_flt(small_layout())), VTFCAPI_SUCCESS);
        // Drops the requests made by the load and by build(), so that the list below shows one
        // rebuild alone: a single 4096-byte read, without a separate read for the header.
        host->clear_requests();
        ASSERT_EQ(vtfcapi_set_flash_layout(pdb), VTFCAPI_SUCCESS);
        expect_requests({{"VT_READ_FLASH", 10, {{"start_addr", c.second}, {"region_len", 4096}}}});
        // 64 bytes means the table came from flash. This matters for BIRCH2, where a failed read
        // would also return success but leave 272 bytes, with region 0x15 at 0x120200 instead of
        // 0x3E0000.
        EXPECT_EQ(pdb->hw_info->flt_len, 64u);
        uint64_t start = 0, size = 0;
        EXPECT_EQ(vtfcapi_map_region(pdb, 0x15, &start, &size), 0u);
        EXPECT_EQ(start, 0x3E0000u);
        EXPECT_EQ(size, 0x200u);
        TearDown();
    }
}

TEST_F(FlashLayout, ChipsWithoutAnFltUseTheAlderLayoutWithoutReading) {
    for (const char *family : {"ALDER1", "ALDER2", "ASPEN1", "ASPEN2", "ACACIA1"}) {
        SCOPED_TRACE(family);
        ASSERT_EQ(build(family, {}), VTFCAPI_SUCCESS);
        // Cleared after the first build so that the empty list below proves the rebuild itself
        // sends no flash request.
        host->clear_requests();
        ASSERT_EQ(vtfcapi_set_flash_layout(pdb), VTFCAPI_SUCCESS);
        expect_requests({});
        EXPECT_EQ(pdb->hw_info->flt_len, 112u);
        EXPECT_EQ(pdb->hw_info->flt_header.length, 112);
        expect_table(pdb->hw_info->flt, kAlder);
        TearDown();
    }
}

TEST_F(FlashLayout, ReadFailureFallsBackOnBirchOnly) {
    ASSERT_EQ(build("BIRCH2", make_flt(small_layout())), VTFCAPI_SUCCESS);
    // The read fails by driver status here and by the kernel's return status for ELM1 below, so
    // both ways a request can fail reach the layout code.
    host->add_fault({{"callback", "VT_READ_FLASH"}, {"driver_status", 16}});
    {
        LogCapture log(VT_DEBUG_LEVEL_3);
        EXPECT_EQ(vtfcapi_set_flash_layout(pdb), VTFCAPI_SUCCESS);
        EXPECT_TRUE(log.has("vtfcapi_set_flash_layout(0): read flash failed.\n")) << log.text();
    }
    EXPECT_EQ(pdb->hw_info->flt_len, 272u);
    TearDown();

    ASSERT_EQ(build("ELM1", make_flt(small_layout())), VTFCAPI_SUCCESS);
    host->add_fault({{"callback", "VT_READ_FLASH"}, {"vmk_status", "VMK_FAILURE"}});
    EXPECT_EQ(vtfcapi_set_flash_layout(pdb), VTFCAPI_FAILED);
}

TEST_F(FlashLayout, AllocationFailuresFailTheBuild) {
    // The 4 trailing bytes make the table 4 * 16 + 4 = 68 bytes. The allocation to fail is picked
    // by its size, so the rows below must match the block buffer (4096) and the table (68)
    // exactly.
    ASSERT_EQ(build("HAZEL1", make_flt(small_layout(), 1, 4)), VTFCAPI_SUCCESS);
    struct row {
        size_t bytes;
        const char *message;
    } rows[] = {{4096, "): pbuffer alloc failed."}, {68, "): flash flt alloc failed."}};
    for (const row &r : rows) {
        SCOPED_TRACE(r.message);
        LogCapture log(VT_DEBUG_LEVEL_3);
        alloc_seam::Guard g;
        alloc_seam::fail_size(r.bytes);
        EXPECT_EQ(vtfcapi_set_flash_layout(pdb), VTFCAPI_FAILED);
        EXPECT_TRUE(log.has(r.message)) << log.text();
        // The earlier build had succeeded, so a null pointer here shows that a failing rebuild
        // also gives up the old table.
        EXPECT_EQ(pdb->hw_info->flt, nullptr);
    }
    TearDown();

    ASSERT_EQ(build("ALDER2", {}), VTFCAPI_SUCCESS);
    LogCapture log(VT_DEBUG_LEVEL_3);
    alloc_seam::Guard g;
    // A built-in layout is placed in an allocated table of its own size, 112 bytes, so this build
    // can run out of memory although it reads no flash.
    alloc_seam::fail_size(112);
    EXPECT_EQ(vtfcapi_set_flash_layout(pdb), VTFCAPI_FAILED);
    EXPECT_TRUE(log.has("): api flt alloc failed.")) << log.text();
}

// ---------------------------------------------------------------------------
// Lookups.

TEST_F(FlashLayout, CodesAboveOneByteNeverMatch) {
    for (const char *family : {"ALDER2", "BIRCH2"}) {
        SCOPED_TRACE(family);
        ASSERT_EQ(build(family, make_flt({{0xFF, 0, 0x200000}, {0x01, 0x80000, 0x40000}})),
                  VTFCAPI_SUCCESS);
        // Starting from 7 shows that a failed lookup sets both outputs to 0 and does not leave
        // them as they were. The lookup returns 0 when the region is found and 1 when it is not.
        uint64_t start = 7, size = 7;
        LogCapture log(VT_DEBUG_LEVEL_3);
        // The low bytes of 0x1FF and 0x101 are 0xFF and 0x01, both present in either table, so a
        // lookup that cut the code down to one byte would wrongly succeed.
        EXPECT_EQ(vtfcapi_map_region(pdb, 0x1FF, &start, &size), 1u);
        EXPECT_EQ(start, 0u);
        EXPECT_EQ(size, 0u);
        EXPECT_TRUE(log.has("vtfcapi_map_region: exiting. FAILED\n")) << log.text();
        EXPECT_EQ(vtfcapi_map_region(pdb, 0x101, &start, &size), 1u);
        EXPECT_EQ(vtfcapi_map_region(pdb, 0xFF, &start, &size), 0u);
        EXPECT_EQ(start, 0u);
        EXPECT_NE(size, 0u);
        TearDown();
    }
}

TEST_F(FlashLayout, FirstEntryDecidesTheLookupButEveryEntryCountsForAttributes) {
    // Region 0x15 appears three times: first with size 0, then read-only, then reload-only. The
    // address lookup stops at the first and fails on its zero size, while the attribute queries
    // also see the later two.
    const bytes flt = make_flt({{0x15, 0x3E0000, 0, 0x00},
                                {0x15, 0x3E1000, 0x200, ATTRIBUTE_READ_ONLY},
                                {0x15, 0x3E2000, 0x400, ATTRIBUTE_DATA_RELOAD_ONLY},
                                {0x17, 0x3E3000, 0x200, ATTRIBUTE_RESET_ONLY},
                                {0x16, 0x3E4000, 0x200, ATTRIBUTE_DATA_RELOAD_RESET_READ},
                                {0x14, 0x3E5000, 0x200, 0x08}});
    ASSERT_EQ(build("HAZEL1", flt), VTFCAPI_SUCCESS);
    uint64_t start = 1, size = 1;
    EXPECT_EQ(vtfcapi_map_region(pdb, 0x15, &start, &size), 1u);
    EXPECT_EQ(start, 0u);
    EXPECT_EQ(size, 0u);
    // The attribute queries answer 0 for yes and 1 for no, or for a region that is not found.
    // Reading the result as a boolean inverts it.
    EXPECT_EQ(vtfcapi_is_readonly_region(pdb, 0x15), 0u);
    EXPECT_EQ(vtfcapi_is_region_reset_needed(pdb, 0x15), 0u);

    EXPECT_EQ(vtfcapi_map_region(pdb, 0x17, &start, &size), 0u);
    EXPECT_EQ(start, 0x3E3000u);
    EXPECT_EQ(size, 0x200u);
    EXPECT_EQ(vtfcapi_is_readonly_region(pdb, 0x17), 1u);
    // Both a reset attribute, as on 0x17, and a data reload attribute, as on the third 0x15 entry,
    // make this query answer yes.
    EXPECT_EQ(vtfcapi_is_region_reset_needed(pdb, 0x17), 0u);
    EXPECT_EQ(vtfcapi_is_readonly_region(pdb, 0x16), 0u);
    EXPECT_EQ(vtfcapi_is_region_reset_needed(pdb, 0x16), 0u);
    // An attribute bit outside read-only, reset and reload means neither.
    EXPECT_EQ(vtfcapi_is_readonly_region(pdb, 0x14), 1u);
    EXPECT_EQ(vtfcapi_is_region_reset_needed(pdb, 0x14), 1u);
    // Regions that are not in the table.
    EXPECT_EQ(vtfcapi_is_readonly_region(pdb, 0x01), 1u);
    EXPECT_EQ(vtfcapi_is_region_reset_needed(pdb, 0x01), 1u);
    // 0x115 ends in the byte of the read-only region 0x15, yet it must not match.
    EXPECT_EQ(vtfcapi_is_readonly_region(pdb, 0x115), 1u);

    LogCapture log(VT_DEBUG_LEVEL_2);
    vtfcapi_is_region_reset_needed(pdb, 0x17);
    EXPECT_TRUE(log.has("vtfcapi_is_region_reset_needed(0): exiting. status=0\n")) << log.text();
}

TEST_F(FlashLayout, BuiltinLayoutsHaveNoReadOnlyOrResetRegion) {
    for (const char *family : {"ALDER2", "BIRCH1"}) {
        SCOPED_TRACE(family);
        // BIRCH1: an FLT that is not there (erased flash) gives the built-in table.
        ASSERT_EQ(build(family, bytes(4096, 0xFF)), VTFCAPI_SUCCESS);
        if (std::string(family) == "BIRCH1") expect_table(pdb->hw_info->flt, kBirch);
        // An empty table would also answer 1 to each query below, so the loop would prove nothing
        // without this check.
        ASSERT_GT(pdb->hw_info->flt_len, 0u);
        for (uint32_t code = 0; code <= 0xFF; ++code) {
            EXPECT_EQ(vtfcapi_is_readonly_region(pdb, code), 1u) << code;
            EXPECT_EQ(vtfcapi_is_region_reset_needed(pdb, code), 1u) << code;
        }
        TearDown();
    }
}

// ---------------------------------------------------------------------------
// Vendor API.

class FlashApi : public FlashLayout {
protected:
    // Opens the port that build() left in pdb, so build() must have succeeded first. The handle is
    // returned as an int, the type the vendor calls take.
    int open_port10() {
        uint32_t handle = 0;
        EXPECT_EQ(vtfcapi_open_adapter(pdb, 0, &handle), 0u);
        return int(handle);
    }
};

TEST_F(FlashApi, LayoutOfAnAlder2NeedsSevenSlots) {
    ASSERT_EQ(build("ALDER2", {}, 2), VTFCAPI_SUCCESS);
    const int dev = open_port10();
    // One slot inside the layout and six behind it make exactly the seven that this card's table
    // needs.
    struct {
        HXP_OPT_ROM_LAYOUT l;
        HXP_OPT_ROM_REGION more[6];
    } buf;
    // A recognisable fill instead of zeros, so that a field the call writes, even with 0, can be
    // told from one it leaves alone.
    std::memset(&buf, 0xEE, sizeof(buf));
    buf.l.NoOfRegions = 0;
    EXPECT_EQ(HXGetOptionRomLayout(dev, 0, &buf.l), HXPGT_BUFFER_TOO_SMALL);
    EXPECT_EQ(buf.l.NoOfRegions, 7u);
    EXPECT_EQ(buf.l.Size, 0xEEEEEEEEu); // nothing else written
    // The entries are walked through a pointer to the first one, as the
    // header tells callers to.
    const HXP_OPT_ROM_REGION *r = buf.l.Region;
    EXPECT_EQ(r[0].Region, 0xEEEEEEEEu);

    buf.l.NoOfRegions = 6;
    EXPECT_EQ(HXGetOptionRomLayout(dev, 0, &buf.l), HXPGT_BUFFER_TOO_SMALL);
    EXPECT_EQ(buf.l.NoOfRegions, 7u);

    // NoOfRegions still holds the 7 stored by the refused call, so the answer to a too small
    // buffer serves directly as the capacity of the retry.
    EXPECT_EQ(HXGetOptionRomLayout(dev, 0, &buf.l), 0u);
    EXPECT_EQ(buf.l.Size, 112u);
    EXPECT_EQ(buf.l.NoOfRegions, 7u);
    for (size_t i = 0; i < 7; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(r[i].Region, kAlder[i].code);
        EXPECT_EQ(r[i].Size, kAlder[i].size);
    }
}

TEST_F(FlashApi, LayoutOfAnUnknownHandleIsDevNotFound) {
    ASSERT_EQ(build("ALDER2", {}), VTFCAPI_SUCCESS);
    HXP_OPT_ROM_LAYOUT l{};
    LogCapture log(VT_DEBUG_LEVEL_3);
    EXPECT_EQ(HXGetOptionRomLayout(42, 0, &l), HXPGT_DEV_NOT_FOUND);
    EXPECT_TRUE(log.has("HXGetOptionRomLayout(42): get pdb failed.\n")) << log.text();
    // The null buffer and zero size do not change the result: an unknown handle is reported ahead
    // of them.
    EXPECT_EQ(HXGetOptionRomEx(42, 0, nullptr, 0, 1), HXPGT_DEV_NOT_FOUND);
}

TEST_F(FlashApi, ReadsARegionWhole) {
    const bytes flt = make_flt({{0x07, 0x10000, 0x3000}, {0x15, 0x3E0000, 0}});
    ASSERT_EQ(build("GINKGO1", flt), VTFCAPI_SUCCESS);
    bytes content(0x3000);
    for (size_t i = 0; i < content.size(); ++i) content[i] = uint8_t(i * 7 + 3);
    write_flash(*host, 10, 0x10000, content);
    const int dev = open_port10();

    // The buffer is 16 bytes larger than the region, so the test can see that the region's size,
    // not the buffer's, decides how much is read and copied.
    bytes buf(0x3000 + 16, 0xEE);
    host->clear_requests();
    ASSERT_EQ(HXGetOptionRomEx(dev, 3, buf.data(), uint32_t(buf.size()), 0x07), 0u);
    EXPECT_TRUE(std::equal(content.begin(), content.end(), buf.begin()));
    EXPECT_EQ(buf[0x3000], 0xEE); // nothing past the region
    expect_requests({{"VT_READ_FLASH", 10, {{"start_addr", 0x10000}, {"region_len", 0x3000}}}});

    // One byte short: refused before any read.
    host->clear_requests();
    {
        LogCapture log(VT_DEBUG_LEVEL_3);
        // 0x2FFF is one less than the region's 0x3000 bytes; there is no partial read, and the log
        // names the size that is needed.
        EXPECT_EQ(HXGetOptionRomEx(dev, 0, buf.data(), 0x2FFF, 0x07), HXPGT_BUFFER_TOO_SMALL);
        EXPECT_TRUE(log.has("): buffer too small, actual size=3000h")) << log.text();
    }
    expect_requests({});

    // Not in the table, present with size 0, or a code beyond one byte.
    for (uint32_t region : {0x01u, 0x15u, 0x107u}) {
        SCOPED_TRACE(region);
        EXPECT_EQ(HXGetOptionRomEx(dev, 0, buf.data(), uint32_t(buf.size()), region),
                  HXPGT_INVALID_REQUEST);
    }
    // The requests were not cleared inside the loop, so this one check covers all three refused
    // regions.
    expect_requests({});
}

TEST_F(FlashApi, EveryReadFailureIsUnknown) {
    ASSERT_EQ(build("GINKGO1", make_flt({{0x07, 0x10000, 0x3000}})), VTFCAPI_SUCCESS);
    const int dev = open_port10();
    bytes buf(0x3000);
    const std::vector<json> faults = {
        {{"callback", "VT_READ_FLASH"}, {"driver_status", 16}},
        {{"callback", "VT_READ_FLASH"}, {"driver_status", "EXT_STATUS_BUSY"}},
        {{"callback", "VT_READ_FLASH"}, {"vmk_status", "VMK_INVALID_MEMMAP"}},
    };
    for (const json &f : faults) {
        SCOPED_TRACE(f.dump());
        // Removes the previous fault so that this one alone causes the failure. Different driver
        // and kernel errors all come back as the same code; the status appears only in the log.
        host->clear_faults();
        host->add_fault(f);
        LogCapture log(VT_DEBUG_LEVEL_3);
        EXPECT_EQ(HXGetOptionRomEx(dev, 0, buf.data(), uint32_t(buf.size()), 0x07), HXPGT_UNKNOWN);
        EXPECT_TRUE(log.has("): read flash failed. status=")) << log.text();
    }
    host->clear_faults();
    // The faults are cleared first, so the null buffer itself must be the cause. The size and
    // region are valid, which rules out the buffer-too-small and invalid-request answers.
    EXPECT_EQ(HXGetOptionRomEx(dev, 0, nullptr, 0x3000, 0x07), HXPGT_UNKNOWN);
}

} // namespace
