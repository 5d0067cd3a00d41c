// Chip table and predicates, byte utilities, the record lists and the
// callback signatures, without a host.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "alloc_seam.h"
#include "sleep_seam.h"
#include "log_capture.h"
#include "vt_channel.h"
#include "vt_chip.h"
#include "vt_ports.h"

using vtfctest::LogCapture;

namespace {

/* ------------------------------------------------------------------ */
/* Chip predicates                                                      */
/* ------------------------------------------------------------------ */

struct ChipRow {
    const char *name;
    uint16_t device_id;
    // The class that vt_chip_family_of() must give for device_id. The table test also stores it in
    // the adapter record, to check the predicates on a recorded family.
    vt_chip_family family;
    // Group membership: ALDER ASPEN ACACIA ARBOR BIRCH CEDAR DOGWOOD ELM FIR GINKGO GROVE
    const char *groups;
};

// The number of rows must equal vt_chip_id_count, so a chip added to the library needs a row here
// with its full list of groups. HAZEL1 is the one row without a group of its own name: it answers
// to GROVE alone. The BIRCH, CEDAR and DOGWOOD rows are in neither ARBOR nor GROVE.
const ChipRow kChips[] = {
    {"ALDER1", 0xA101, VT_CHIP_ALDER1, "ALDER ARBOR"},
    {"ALDER2", 0xA102, VT_CHIP_ALDER2, "ALDER ARBOR"},
    {"ASPEN1", 0xA201, VT_CHIP_ASPEN1, "ASPEN ARBOR"},
    {"ASPEN2", 0xA202, VT_CHIP_ASPEN2, "ASPEN ARBOR"},
    {"ACACIA1", 0xA301, VT_CHIP_ACACIA1, "ACACIA ARBOR"},
    {"BIRCH1", 0xB101, VT_CHIP_BIRCH1, "BIRCH"},
    {"BIRCH2", 0xB102, VT_CHIP_BIRCH2, "BIRCH"},
    {"CEDAR1", 0xC101, VT_CHIP_CEDAR1, "CEDAR"},
    {"DOGWOOD1", 0xD101, VT_CHIP_DOGWOOD1, "DOGWOOD"},
    {"DOGWOOD2", 0xD102, VT_CHIP_DOGWOOD2, "DOGWOOD"},
    {"DOGWOOD3", 0xD103, VT_CHIP_DOGWOOD3, "DOGWOOD"},
    {"ELM1", 0xE101, VT_CHIP_ELM1, "ELM GROVE"},
    {"FIR1", 0xF101, VT_CHIP_FIR1, "FIR GROVE"},
    {"FIR2", 0xF102, VT_CHIP_FIR2, "FIR GROVE"},
    {"GINKGO1", 0x6101, VT_CHIP_GINKGO1, "GINKGO GROVE"},
    {"HAZEL1", 0x4101, VT_CHIP_HAZEL1, "GROVE"},
};

// Every predicate, by name, on one port record.
std::set<std::string> predicates_true(const vt_priv_db *x) {
    std::set<std::string> s;
// The macro pastes and quotes the same token, so the string in the set is the predicate's own
// suffix: P(FIR2) tests IS_FIR2(x) and inserts "FIR2". A predicate that is not listed below is not
// checked by the set comparisons.
#define P(name)       \
    if (IS_##name(x)) \
    s.insert(#name)
    P(ALDER1); P(ALDER2); P(ASPEN1); P(ASPEN2); P(ACACIA1); P(BIRCH1); P(BIRCH2); P(CEDAR1);
    P(DOGWOOD1); P(DOGWOOD2); P(DOGWOOD3); P(ELM1); P(FIR1); P(FIR2); P(GINKGO1); P(HAZEL1);
    P(ALDER); P(ASPEN); P(ACACIA); P(ARBOR); P(BIRCH); P(CEDAR); P(DOGWOOD); P(ELM); P(FIR);
    // The mezzanine predicates are collected too, though expected_for() never lists them. The
    // table test leaves the sub-vendor and sub-system ids at zero, so a chip that answered to
    // either would make the sets differ.
    P(GINKGO); P(GROVE); P(RVC_SUPPORTED); P(MEZZ_A); P(MEZZ_B);
#undef P
    return s;
}

// Builds the complete set that predicates_true() must return, so a predicate that is wrongly true
// fails as surely as one that is missing. For FIR1 that is FIR1, RVC_SUPPORTED, FIR and GROVE;
// RVC_SUPPORTED is expected of every row.
std::set<std::string> expected_for(const ChipRow &row) {
    std::set<std::string> s{row.name, "RVC_SUPPORTED"};
    std::string g = row.groups;
    for (size_t pos = 0; pos < g.size();) {
        size_t end = g.find(' ', pos);
        // The last word has no blank after it, so the end of the string closes it. For "FIR GROVE"
        // (9 characters) the first word ends at 3 and the next starts at 4; the second ends at 9,
        // and pos becomes 10, which stops the loop.
        if (end == std::string::npos)
            end = g.size();
        s.insert(g.substr(pos, end - pos));
        pos = end + 1;
    }
    return s;
}

TEST(CoreChipTable, EveryFamilyHasItsIdNameAndPredicates) {
    // The comparison of counts catches a chip that the library has and kChips lacks, which the
    // loop below could not see.
    ASSERT_EQ(vt_chip_id_count, sizeof(kChips) / sizeof(kChips[0]));
    for (const ChipRow &row : kChips) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(vt_chip_family_of(row.device_id), row.family);
        const vt_chip_id *c = vt_chip_by_name(row.name);
        // A fatal check, because the next lines read through the pointer.
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(c->device_id, row.device_id);
        EXPECT_EQ(c->family, row.family);
        EXPECT_STREQ(vt_chip_name(row.family), row.name);

        // The record is zero-filled, so family stays unset for the first comparison and the
        // predicates have only the device id to go by. The second comparison repeats it with
        // family filled in and must give the same set.
        vt_hw_info hw{};
        hw.vendor_id = VT_PCI_VENDOR_ID;
        hw.device_id = row.device_id;
        vt_priv_db pdb{};
        pdb.hw_info = &hw;
        EXPECT_EQ(predicates_true(&pdb), expected_for(row)); // classified by device id
        hw.family = row.family;
        EXPECT_EQ(predicates_true(&pdb), expected_for(row)); // and by the recorded family

        // A virtual port answers with its parent's adapter record.
        vt_priv_db vport{};
        // Both parent and hw_info lead to the same adapter record, so the virtual port must give
        // exactly the set that its physical parent gave.
        vport.interface_type = EXT_DEF_VIRTUAL_FC_INTF_TYPE;
        vport.parent = &pdb;
        vport.hw_info = &hw;
        EXPECT_EQ(predicates_true(&vport), expected_for(row));
    }
}

TEST(CoreChipTable, UnknownIdsNamesAndMissingRecordsMatchNothing) {
    EXPECT_EQ(vt_chip_family_of(0x0000), VT_CHIP_UNKNOWN);
    EXPECT_EQ(vt_chip_family_of(0x1234), VT_CHIP_UNKNOWN);
    // 0xA103 is one past ALDER2 (0xA102), so ids are matched exactly and not by range or by their
    // upper byte.
    EXPECT_EQ(vt_chip_family_of(0xA103), VT_CHIP_UNKNOWN);
    // Names are matched whole and with their case: BIRCH3 differs from known names only in its
    // digit, and birch2 is a known name in lower case. A null name is a valid question with the
    // answer null.
    EXPECT_EQ(vt_chip_by_name("BIRCH3"), nullptr);
    EXPECT_EQ(vt_chip_by_name("birch2"), nullptr);
    EXPECT_EQ(vt_chip_by_name(nullptr), nullptr);
    EXPECT_STREQ(vt_chip_name(VT_CHIP_UNKNOWN), "UNKNOWN");

    vt_hw_info hw{};
    hw.device_id = 0x1234;
    // With the maker's id as sub-vendor, only the unknown device id is left to rule the chip out.
    // The empty set also means that RVC_SUPPORTED, true for every known chip, is false here.
    hw.sub_vendor_id = VT_PCI_VENDOR_ID;
    vt_priv_db pdb{};
    pdb.hw_info = &hw;
    EXPECT_TRUE(predicates_true(&pdb).empty());

    // hw_info is null in this record, so the predicates must check the pointer before they read an
    // id through it. The null port record below needs the same care one step earlier.
    vt_priv_db bare{}; // another interface type: no adapter record
    bare.interface_type = EXT_DEF_SCSI_INTF_TYPE;
    EXPECT_TRUE(predicates_true(&bare).empty());
    EXPECT_TRUE(predicates_true(nullptr).empty());
}

// The family predicates do not look at vendor_id. The mezzanine predicates in the next test differ
// in this: they depend on the sub-vendor as well.
TEST(CoreChipTable, FamiliesAreToldByDeviceIdAlone) {
    vt_hw_info hw{};
    hw.vendor_id = 0x1077; // not the maker's: the device id still decides
    hw.device_id = 0xF102;
    vt_priv_db pdb{};
    pdb.hw_info = &hw;
    EXPECT_TRUE(IS_FIR2(&pdb));
    EXPECT_TRUE(IS_GROVE(&pdb));
}

// Both ids must match. The cases break one at a time: a right sub-system under a foreign
// sub-vendor, then the right sub-vendor with a sub-system that is far off (0x0102) or one off
// (0x5A02).
TEST(CoreChipTable, MezzanineCardsNeedTheMakersSubVendorAndTheirSubSystem) {
    struct Case {
        uint16_t sub_vendor, sub_system;
        bool a, b;
    } cases[] = {
        {0x7A17, 0x5A01, true, false}, {0x7A17, 0x5B01, false, true},
        {0x1234, 0x5A01, false, false}, {0x1234, 0x5B01, false, false},
        {0x7A17, 0x0102, false, false}, {0x7A17, 0x5A02, false, false},
    };
    for (const Case &c : cases) {
        vt_hw_info hw{};
        // The device id is the DOGWOOD2 one in every case, so only the two sub ids can change the
        // answer.
        hw.device_id = 0xD102;
        hw.sub_vendor_id = c.sub_vendor;
        hw.sub_system_id = c.sub_system;
        vt_priv_db pdb{};
        pdb.hw_info = &hw;
        EXPECT_EQ(IS_MEZZ_A(&pdb), c.a) << std::hex << c.sub_vendor << " " << c.sub_system;
        EXPECT_EQ(IS_MEZZ_B(&pdb), c.b) << std::hex << c.sub_vendor << " " << c.sub_system;
    }
}

/* ------------------------------------------------------------------ */
/* Byte utilities                                                       */
/* ------------------------------------------------------------------ */

TEST(CoreBytes, ChangeEndianReversesExactlySizeBytes) {
    struct Case {
        uint32_t size;
        std::vector<uint8_t> expect;
    } cases[] = {
        {0, {1, 2, 3, 4, 5, 6, 7, 8, 9}},
        {1, {1, 2, 3, 4, 5, 6, 7, 8, 9}},
        {2, {2, 1, 3, 4, 5, 6, 7, 8, 9}},
        {3, {3, 2, 1, 4, 5, 6, 7, 8, 9}},
        {4, {4, 3, 2, 1, 5, 6, 7, 8, 9}},
        {8, {8, 7, 6, 5, 4, 3, 2, 1, 9}},
        {9, {9, 8, 7, 6, 5, 4, 3, 2, 1}},
    };
    for (const Case &c : cases) {
        // The swap works in place, so each case needs a fresh buffer.
        std::vector<uint8_t> b = {1, 2, 3, 4, 5, 6, 7, 8, 9};
        vtfcapi_chg_endian(b.data(), c.size);
        EXPECT_EQ(b, c.expect) << c.size;
    }
    vtfcapi_chg_endian(nullptr, 4); // nothing to do, no crash
}

// The macros take an address and convert in place. The expected values hold on a little-endian
// host, where the big-endian macros swap (0x1234 becomes 0x3412) and LITTLE_ENDIAN_32 leaves the
// value alone.
TEST(CoreBytes, BigEndianMacros) {
    uint16_t v16 = 0x1234;
    BIG_ENDIAN_16(&v16);
    EXPECT_EQ(v16, 0x3412);
    uint32_t v32 = 0x11223344;
    BIG_ENDIAN_32(&v32);
    EXPECT_EQ(v32, 0x44332211u);
    // The fourth byte is a guard: the 24-bit swap exchanges the first and third bytes and must not
    // touch 0xDD.
    uint8_t v24[4] = {0xAA, 0xBB, 0xCC, 0xDD};
    BIG_ENDIAN_24(v24);
    EXPECT_EQ(0, memcmp(v24, "\xCC\xBB\xAA\xDD", 4));
    uint64_t v64 = 0x0102030405060708ull;
    BIG_ENDIAN_64(&v64);
    EXPECT_EQ(v64, 0x0807060504030201ull);
    uint32_t le = 0x11223344;
    LITTLE_ENDIAN_32(&le);
    EXPECT_EQ(le, 0x11223344u);
}

TEST(CoreBytes, WwnZeroAndBitCount) {
    uint8_t wwn[8] = {};
    EXPECT_EQ(vtfcapi_is_wwn_zero(wwn), 1);
    // One nonzero byte is tried at each of the eight positions, so a test that skipped part of the
    // name would be noticed.
    for (int i = 0; i < 8; ++i) {
        uint8_t w[8] = {};
        w[i] = 0x01;
        EXPECT_EQ(vtfcapi_is_wwn_zero(w), 0) << i;
    }
    // The values include no bit, all 32 bits and the top bit alone, which a signed shift could
    // miscount. For 0x12345678 the digits 1 to 8 have 1, 1, 2, 1, 2, 2, 3 and 1 bits set, 13 in
    // all.
    const struct {
        uint32_t v;
        uint8_t n;
    } bits[] = {{0, 0}, {1, 1}, {0x80000000u, 1}, {0xFFFFFFFFu, 32}, {0xF0F0u, 8}, {0x12345678u, 13}};
    for (auto &b : bits)
        EXPECT_EQ(vtfcapi_get_number_of_bits_set(b.v), b.n) << std::hex << b.v;
}

/* ------------------------------------------------------------------ */
/* Record lists                                                         */
/* ------------------------------------------------------------------ */

class CoreLists : public ::testing::Test {
protected:
    // The two lists are global and outlive a test, so each test must leave them empty for the
    // next. Planned allocation failures are cancelled first. Both lists need their own call,
    // because freeing a port record does not free its adapter record.
    void TearDown() override {
        alloc_seam::reset();
        const uint32_t m = vt_debug;
        // Freeing an empty list writes a log line, and many tests leave one list empty. The debug
        // mask is therefore cleared for the cleanup and put back afterwards.
        vt_debug = 0;
        vtfcapi_free_all_hw_info();
        vtfcapi_free_all_pdb();
        vt_debug = m;
    }
};

TEST_F(CoreLists, RecordsAreZeroFilledAndAppendedAtTheTail) {
    std::vector<vt_priv_db *> made;
    for (int i = 0; i < 4; ++i) {
        vt_priv_db *p = vtfcapi_alloc_pdb();
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->host_no, 0u);
        EXPECT_EQ(p->hw_info, nullptr);
        EXPECT_EQ(p->apihandle, 0u);
        // The number is written only after the zero checks, so a record that shared storage with
        // an earlier one would show up as nonzero.
        p->host_no = 100 + i;
        made.push_back(p);
    }
    std::vector<vt_priv_db *> walked;
    for (vt_priv_db *p = vtfcapi_first_pdb(); p; p = vtfcapi_next_pdb(p))
        walked.push_back(p);
    // Comparing pointers in order proves both that nothing is lost and that each new record went
    // to the tail.
    EXPECT_EQ(walked, made);
    EXPECT_EQ(vtfcapi_pdb_count(), 4u);

    // Removing from the middle keeps the rest in order, both directions.
    vtfcapi_free_pdb(made[1]);
    walked.clear();
    for (vt_priv_db *p = vtfcapi_first_pdb(); p; p = vtfcapi_next_pdb(p))
        walked.push_back(p);
    EXPECT_EQ(walked, (std::vector<vt_priv_db *>{made[0], made[2], made[3]}));
    // The list is circular through its head, vtfcapi_pdb, whose prevPtr is the tail. Going back
    // from there must give made[3], made[2] and made[0], so the removal has to repair the prevPtr
    // of the following record as well as the forward link.
    EXPECT_EQ(vtfcapi_pdb.prevPtr, &made[3]->list);
    EXPECT_EQ(made[3]->list.prevPtr, &made[2]->list);
    EXPECT_EQ(made[2]->list.prevPtr, &made[0]->list);

    vt_hw_info *h = vtfcapi_alloc_hw_info();
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->flt, nullptr);
    EXPECT_EQ(h->model[0], '\0');
    EXPECT_EQ(vtfcapi_hw_info_count(), 1u);
}

TEST_F(CoreLists, FreeingARecordNotOnTheListDoesNothing) {
    vt_priv_db *p = vtfcapi_alloc_pdb();
    vt_hw_info *h = vtfcapi_alloc_hw_info();
    ASSERT_TRUE(p && h);
    // These records live on the stack, so the free calls must find out that they are not on the
    // list before they release anything. Each real list holds one record, because an empty list
    // takes another path, which logs.
    vt_priv_db outsider{};
    vt_hw_info outsider_hw{};
    LogCapture log(VT_DEBUG_LEVEL_3);
    vtfcapi_free_pdb(&outsider);
    vtfcapi_free_hw_info(&outsider_hw);
    vtfcapi_free_pdb(nullptr);
    EXPECT_EQ(vtfcapi_pdb_count(), 1u);
    EXPECT_EQ(vtfcapi_hw_info_count(), 1u);
    // An unknown or null record is ignored in silence, unlike an empty list, which is reported at
    // this same debug level.
    EXPECT_EQ(log.text(), "");
}

TEST_F(CoreLists, FreePdbClearsLinksButNeverFreesTheAdapterRecord) {
    vt_hw_info *h = vtfcapi_alloc_hw_info();
    vt_priv_db *p = vtfcapi_alloc_pdb();
    ASSERT_TRUE(p && h);
    p->hw_info = h;
    // Port and adapter records are on separate lists, and hw_info is only a reference. The adapter
    // record must stay valid after this call, since the test goes on to use it.
    vtfcapi_free_pdb(p);
    EXPECT_EQ(vtfcapi_first_pdb(), nullptr);
    EXPECT_EQ(vtfcapi_first_hw_info(), h);
    // The adapter record takes its region table with it.
    h->flt = static_cast<vt_flash_region *>(std::malloc(64));
    // Nothing else holds the 64 bytes in flt once the record is gone, so the test does not free
    // them itself.
    vtfcapi_free_hw_info(h);
    EXPECT_EQ(vtfcapi_first_hw_info(), nullptr);
}

TEST_F(CoreLists, EmptyListsAreReported) {
    vt_priv_db p{};
    vt_hw_info h{};
    struct Case {
        // The lambdas capture nothing and so convert to plain function pointers. That lets calls
        // with different parameters share one table; each lambda ignores the argument it does not
        // need.
        void (*op)(vt_priv_db *, vt_hw_info *);
        const char *line;
    } cases[] = {
        {[](vt_priv_db *x, vt_hw_info *) { vtfcapi_free_pdb(x); },
         "vtfcapi_free_pdb: no pdb allocated.\n"},
        {[](vt_priv_db *, vt_hw_info *y) { vtfcapi_free_hw_info(y); },
         "vtfcapi_free_hw_info: no hw_info allocated.\n"},
        {[](vt_priv_db *, vt_hw_info *) { vtfcapi_free_all_pdb(); },
         "vtfcapi_free_all_pdb: no pdb allocated.\n"},
        {[](vt_priv_db *, vt_hw_info *) { vtfcapi_free_all_hw_info(); },
         "vtfcapi_free_all_hw_info: no hw_info allocated.\n"},
        {[](vt_priv_db *, vt_hw_info *) { vtfcapi_get_phy_pdb(vt_hba_chip{}); },
         "vtfcapi_get_phy_pdb: no pdb allocated.\n"},
    };
    for (const Case &c : cases) {
        // A new capture for each case keeps the lines apart, so the text must be exactly the one
        // message of the call just made.
        LogCapture log(VT_DEBUG_LEVEL_3);
        c.op(&p, &h);
        EXPECT_EQ(log.text(), c.line);
    }
}

TEST_F(CoreLists, AllocationFailureIsLoggedAndLeavesTheListAlone) {
    // With one record already present, the test can tell a list left alone from one that was
    // emptied or given a broken entry.
    vt_priv_db *keep = vtfcapi_alloc_pdb();
    ASSERT_NE(keep, nullptr);
    LogCapture log(VT_DEBUG_LEVEL_3);
    // The failure is chosen by the size of the record, so it strikes the record's own allocation
    // and not one of another size.
    alloc_seam::fail_size(sizeof(vt_priv_db));
    EXPECT_EQ(vtfcapi_alloc_pdb(), nullptr);
    alloc_seam::fail_size(sizeof(vt_hw_info));
    EXPECT_EQ(vtfcapi_alloc_hw_info(), nullptr);
    EXPECT_EQ(log.text(), "vtfcapi_alloc_pdb: pdb alloc failed.\n"
                          "vtfcapi_alloc_hw_info: hw_info alloc failed.\n");
    EXPECT_EQ(vtfcapi_pdb_count(), 1u);
    EXPECT_EQ(vtfcapi_hw_info_count(), 0u);
}

TEST_F(CoreLists, PhysicalPortIsFoundByPciLocationFirstMatchWins) {
    // Adds one port at the tail. Only a physical port gets an adapter record with the given
    // location; for the other types the four location arguments are dropped and hw_info stays
    // null. host_no takes no part in the lookups below.
    auto add = [](uint16_t type, uint16_t domain, uint16_t bus, uint16_t dev, uint16_t func,
                  uint64_t host_no) {
        vt_priv_db *p = vtfcapi_alloc_pdb();
        p->host_no = host_no;
        p->interface_type = type;
        if (type == EXT_DEF_FC_INTF_TYPE) {
            vt_hw_info *h = vtfcapi_alloc_hw_info();
            h->pci_domain_num = domain;
            h->pci_bus_num = bus;
            h->pci_dev_num = dev;
            h->pci_func_num = func;
            p->hw_info = h;
        }
        return p;
    };
    add(EXT_DEF_SCSI_INTF_TYPE, 0, 4, 0, 0, 30); // no adapter record: never a candidate
    vt_priv_db *a = add(EXT_DEF_FC_INTF_TYPE, 0, 4, 0, 0, 5);
    vt_priv_db *b = add(EXT_DEF_FC_INTF_TYPE, 0, 4, 0, 1, 6);
    vt_priv_db *c = add(EXT_DEF_FC_INTF_TYPE, 1, 4, 3, 1, 7);
    add(EXT_DEF_FC_INTF_TYPE, 0, 4, 0, 1, 8); // same location as b, later
    // The virtual port shares b's adapter record and therefore its location. With the later
    // physical port it makes two more records at 0:4:0.1, yet the lookup must still give b.
    vt_priv_db *v = vtfcapi_alloc_pdb();
    v->interface_type = EXT_DEF_VIRTUAL_FC_INTF_TYPE;
    v->hw_info = b->hw_info;

    auto chip = [](uint16_t domain, uint16_t bus, uint16_t dev, uint16_t func) {
        vt_hba_chip k{};
        k.pci_domain_num = domain;
        k.pci_bus_num = bus;
        // The device number sits above the three function bits, while the adapter record keeps the
        // two apart. Device 3, function 1 is packed as 3 * 8 + 1 = 25, and the lookup has to take
        // both forms as equal.
        k.pci_dev_func = static_cast<uint16_t>(dev << 3 | func);
        return k;
    };
    EXPECT_EQ(vtfcapi_get_phy_pdb(chip(0, 4, 0, 0)), a);
    EXPECT_EQ(vtfcapi_get_phy_pdb(chip(0, 4, 0, 1)), b);
    EXPECT_EQ(vtfcapi_get_phy_pdb(chip(1, 4, 3, 1)), c);
    // Each of the four misses differs from the location of a in one field: function, bus, domain,
    // then device. A lookup that left out any of them would return a port here.
    EXPECT_EQ(vtfcapi_get_phy_pdb(chip(0, 4, 0, 2)), nullptr);
    EXPECT_EQ(vtfcapi_get_phy_pdb(chip(0, 5, 0, 0)), nullptr);
    EXPECT_EQ(vtfcapi_get_phy_pdb(chip(1, 4, 0, 0)), nullptr);
    EXPECT_EQ(vtfcapi_get_phy_pdb(chip(0, 4, 1, 0)), nullptr);
}

TEST_F(CoreLists, PrintOfAPortWithoutAdapterRecordLeavesOutTheAdapterLines) {
    vt_priv_db *p = vtfcapi_alloc_pdb();
    p->host_no = 0x30;
    p->interface_type = EXT_DEF_SCSI_INTF_TYPE;
    // The port id is taken from bytes 1 to 3, here 0A 00 01. It is printed as one hexadecimal
    // number without its leading zero, hence A0001h below. The 0xFF in byte 0 would show if it
    // were used.
    p->port_id[0] = 0xFF; // ignored
    p->port_id[1] = 0x0A;
    p->port_id[3] = 0x01;
    {
        // The inner block ends this capture before the second one starts with another debug level.
        LogCapture log(VT_DEBUG_LEVEL_2);
        vtfcapi_print_pdb(p);
        EXPECT_EQ(log.text(), "API Private Data:\n"
                              " host no: 30h\n"
                              " apihandle: 0\n"
                              " open_cnt: 0\n"
                              " WWNN:  0 0 0 0 0 0 0 0\n"
                              " WWPN:  0 0 0 0 0 0 0 0\n"
                              " Port ID: A0001h\n"
                              " Port type: 0\n"
                              " Port state: 0\n"
                              " Topology: 0\n"
                              " Interface Type: 2\n");
    }
    LogCapture quiet(VT_DEBUG_LEVEL_3); // trace level only
    vtfcapi_print_pdb(p);
    EXPECT_EQ(quiet.text(), "");
}

/* ------------------------------------------------------------------ */
/* Callback signatures                                                  */
/* ------------------------------------------------------------------ */

TEST(CoreSignatures, IdentityOfBothSignatures) {
    EXPECT_EQ(vt_fcapi_sig.version, 0x01000000u);
    EXPECT_STREQ(vt_fcapi_sig.name.string, "vtnativefc");
    EXPECT_STREQ(vt_fcapi_sig.vendor.string, "Vantrel");
    // The two counts, 42 here and 5 below, are also the lengths of the size tables in the next
    // test, which indexes them by row.
    EXPECT_EQ(vt_fcapi_sig.numCallbacks, 42);
    EXPECT_EQ(vt_cnaapi_sig.version, 0x01000000u);
    EXPECT_STREQ(vt_cnaapi_sig.name.string, "vtnativefc_cna");
    EXPECT_STREQ(vt_cnaapi_sig.vendor.string, "Vantrel");
    EXPECT_EQ(vt_cnaapi_sig.numCallbacks, 5);
}

// The sizes are written out as numbers and not taken from the record types, so a change to a
// record's layout fails here, by row, even if the catalogue follows it. The order of the numbers
// is the order of the callback ids.
TEST(CoreSignatures, EveryCatalogueRow) {
    const uint32_t fc_sizes[42] = {12,     20,     812,    62,     76,     2097196, 2097196,
                                   4116,   4116,   4116,   4116,   16,     32792,   88,
                                   262528, 262172, 262196, 80,     80,     20,      262158,
                                   140,    131123, 76,     4108,   262160, 36,      262168,
                                   210,    210,    1058832, 26,    164,    96,      8212,
                                   38,     100,    64,     18,     76,     262168,  140};
    const uint32_t cna_sizes[5] = {140, 92, 4108, 4108, 22};
    struct Sig {
        const vmk_MgmtApiSignature &sig;
        vt_sig which;
        const uint32_t *sizes;
    } sigs[] = {{vt_fcapi_sig, vt_sig::fc, fc_sizes}, {vt_cnaapi_sig, vt_sig::cna, cna_sizes}};
    for (const Sig &s : sigs) {
        for (int i = 0; i < s.sig.numCallbacks; ++i) {
            const vmk_MgmtCallbackInfo &cb = s.sig.callbacks[i];
            SCOPED_TRACE(std::string(s.sig.name.string) + " row " + std::to_string(i));
            // Ids run on without gaps from the first one after the reserved range, so the position
            // of a row fixes its id. Inserting or moving a row would renumber those after it.
            EXPECT_EQ(cb.callbackId, uint64_t(VMK_MGMT_RESERVED_CALLBACKS + 1 + i));
            EXPECT_EQ(cb.location, VMK_MGMT_CALLBACK_KERNEL);
            // The callbacks are located in the kernel, and the table carries no function pointer
            // for them.
            EXPECT_EQ(cb.callback, nullptr);
            EXPECT_EQ(cb.synchronous, 1);
            EXPECT_EQ(cb.numParms, 1u);
            EXPECT_EQ(cb.parmSizes[0], s.sizes[i]);
            // The lookup by id must agree with the table itself, for both signatures.
            EXPECT_EQ(vtfcapi_callback_size(s.which, cb.callbackId), s.sizes[i]);
            // The signature has to be tested along with the id, because both catalogues start from
            // the same first id and their numbers overlap.
            const bool out_only = s.which == vt_sig::fc && cb.callbackId == VT_GET_HBA_CNT;
            EXPECT_EQ(cb.parmTypes[0], out_only ? VMK_MGMT_PARMTYPE_OUT : VMK_MGMT_PARMTYPE_INOUT);
            // Each callback has a single parameter, so the remaining slots must be zero in both
            // size and type.
            for (int k = 1; k < VMK_MGMT_MAX_CALLBACK_PARMS; ++k) {
                EXPECT_EQ(cb.parmSizes[k], 0u);
                EXPECT_EQ(cb.parmTypes[k], 0);
            }
        }
    }
    // Ids just outside the catalogues have size 0. With the first id at 16, the 42 rows of the
    // first signature end at 57 and the 5 rows of the second at 20, so 15, 58 and 21 are the
    // nearest ids that do not exist.
    EXPECT_EQ(vtfcapi_callback_size(vt_sig::fc, 15), 0u);
    EXPECT_EQ(vtfcapi_callback_size(vt_sig::fc, 58), 0u);
    EXPECT_EQ(vtfcapi_callback_size(vt_sig::cna, 21), 0u);
}

TEST(CoreSignatures, NothingIsInvokedWithoutARegisteredSignature) {
    // The precondition of the test: with a handle left over from a registration, the first call
    // below would not be the case under test.
    ASSERT_EQ(vt_fcapi_handle, nullptr);
    vt_hba_cnt_cb rec{};
    EXPECT_EQ(vtfcapi_invoke(vt_sig::fc, VT_GET_HBA_CNT, &rec), VMK_BAD_PARAM);
    EXPECT_EQ(vtfcapi_invoke(vt_sig::cna, VT_QUERY_CNA_PORT, &rec), VMK_BAD_PARAM);
}

/* ------------------------------------------------------------------ */
/* Test seams                                                           */
/* ------------------------------------------------------------------ */

// Called through a volatile pointer so that no call is folded away.
void *(*volatile g_calloc)(size_t, size_t) = calloc;

TEST(TestSeams, CallocFailsByPositionOnce) {
    alloc_seam::Guard guard;
    alloc_seam::reset();
    // The position counts from here: the first call passes, the second fails and the third passes
    // again. All three calls are made before the first check, so nothing a check might allocate
    // can shift the count.
    alloc_seam::fail_nth(2);
    void *a = g_calloc(1, 8);
    errno = 0;
    void *b = g_calloc(1, 8);
    // errno is saved at once, since the next allocation may change it.
    const int err = errno;
    void *c = g_calloc(1, 8);
    EXPECT_NE(a, nullptr);
    EXPECT_EQ(b, nullptr);
    EXPECT_EQ(err, ENOMEM);
    EXPECT_NE(c, nullptr);
    EXPECT_EQ(alloc_seam::failures(), 1);
    // A lower bound only, because other code in the process may call calloc too.
    EXPECT_GE(alloc_seam::calls(), 3);
    free(a);
    free(c);
}

TEST(TestSeams, CallocFailsBySizeAfterSkipping) {
    alloc_seam::Guard guard;
    alloc_seam::reset();
    alloc_seam::fail_size(24, 2, 1); // total size 24: let one through, fail two
    // The seam looks at the product of both arguments. Four calls ask for 24 bytes; 5 * 5 is 25
    // and does not count. The braces evaluate from left to right, so p[0] is the one let through,
    // p[1] and p[3] fail, and p[4] passes.
    void *p[5] = {g_calloc(3, 8), g_calloc(2, 12), g_calloc(5, 5), g_calloc(24, 1), g_calloc(1, 24)};
    EXPECT_NE(p[0], nullptr);
    EXPECT_EQ(p[1], nullptr);
    EXPECT_NE(p[2], nullptr); // another size
    EXPECT_EQ(p[3], nullptr);
    EXPECT_NE(p[4], nullptr); // both failures used up
    EXPECT_EQ(alloc_seam::failures(), 2);
    for (void *x : p)
        free(x);
    // A count of -1 sets no limit: all five calls fail, and it takes the reset to let calloc
    // succeed again.
    alloc_seam::fail_size(16, -1);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(g_calloc(4, 4), nullptr);
    alloc_seam::reset();
    void *q = g_calloc(4, 4);
    EXPECT_NE(q, nullptr);
    free(q);
}

// At namespace scope so that the hook, a lambda without captures, can add to it.
unsigned g_hook_seconds = 0;

TEST(TestSeams, SleepReturnsAtOnceAndKeepsAVirtualClock) {
    sleep_seam::reset();
    sleep_seam::set_hook([](unsigned s) { g_hook_seconds += s; });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(sleep(20), 0u);
    EXPECT_EQ(sleep(0), 0u);
    // A sleep in another thread must count on the same clock and reach the same hook. The join
    // comes before the totals are read, so they are complete and there is no race.
    std::thread t([] { sleep(15); });
    t.join();
    const auto spent = std::chrono::steady_clock::now() - start;
    // Measured on the real clock: 35 seconds were asked for, and less than 2 may pass.
    EXPECT_LT(spent, std::chrono::seconds(2));
    EXPECT_EQ(sleep_seam::calls(), 3u);
    // The virtual clock is the sum 20 + 0 + 15 = 35. The sleep of 0 adds nothing to it but still
    // counts as a call and has its place in the history.
    EXPECT_EQ(sleep_seam::now(), 35u);
    EXPECT_EQ(sleep_seam::history(), (std::vector<unsigned>{20, 0, 15}));
    EXPECT_EQ(g_hook_seconds, 35u);
    sleep_seam::reset();
    EXPECT_EQ(sleep_seam::calls(), 0u);
    EXPECT_TRUE(sleep_seam::history().empty());
}

} // namespace
