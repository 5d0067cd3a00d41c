// What the load does with the flash: every physical port gets its region
// table (or is dropped when its card's layout cannot be read), the table is
// dumped at the trace level, and converged adapters have their extra
// firmware versions read.  Also the node property's flash versions.

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "flash_content.h"
#include "log_capture.h"
#include "hxapi.h"
#include "vt_flash_io.h"
#include "vt_images.h"
#include "vt_regions.h"

using namespace vtfctest;

namespace {

// Upper bound for a region's end, chosen by family name. `rfind(x, 0) == 0` can match only at
// index 0, so it tests a prefix: ALDER2 passes the ALDER test. ACACIA1 and ELM1 are compared
// whole, and a name that matches nothing gets the 16 MiB default, so a new family of another size
// needs its own line here.
uint64_t flash_size_of(const std::string &f) {
    if (f.rfind("ALDER", 0) == 0 || f.rfind("ASPEN", 0) == 0 || f == "ACACIA1")
        return HXP_OPT_ROM_SIZE_ALDER;
    if (f.rfind("BIRCH", 0) == 0) return HXP_OPT_ROM_SIZE_BIRCH;
    if (f == "ELM1") return HXP_OPT_ROM_SIZE_ELM1;
    if (f.rfind("FIR", 0) == 0) return HXP_OPT_ROM_SIZE_FIR;
    return HXP_OPT_ROM_SIZE_DOGWOOD; // CEDAR, DOGWOOD, GINKGO, HAZEL1: 16 MiB
}

// Dereferences `hw_info`, so callers must have ruled out null first, as the port loop below does.
std::string family_of(const vt_priv_db *p) { return vt_chip_name(p->hw_info->family); }

// Fixture that adds one shared check to the loaded host. The check walks the library's own port
// list, so it must run after a load that succeeded.
class FlashLoad : public LoadedHost {
protected:
    // Every physical port has a table read from its card's flash (or the
    // built-in one of chips without an FLT) whose regions lie in the flash.
    void expect_every_port_has_its_table(size_t physical_ports) {
        // Counts physical ports only, and the final comparison keeps an empty or shortened port
        // list from passing. An ASSERT in this helper leaves the helper, not the calling test, so
        // the tests call it as their last step.
        size_t seen = 0;
        for (vt_priv_db *p = vtfcapi_first_pdb(); p; p = vtfcapi_next_pdb(p)) {
            ASSERT_NE(p->hw_info, nullptr);
            const vt_hw_info *hw = p->hw_info;
            // A virtual port has no table of its own: it must point at the very same hardware
            // record as its parent. It is skipped afterwards so that the shared table is not
            // counted again.
            if (p->interface_type == EXT_DEF_VIRTUAL_FC_INTF_TYPE) {
                EXPECT_EQ(hw, p->parent->hw_info);
                continue;
            }
            ++seen;
            const std::string family = family_of(p);
            SCOPED_TRACE(family + " host " + std::to_string(p->host_no));
            ASSERT_NE(hw->flt, nullptr);
            // A table entry takes 16 bytes, so this demands at least one entry.
            ASSERT_GE(hw->flt_len, 16u);
            EXPECT_EQ(hw->flt_header.length, hw->flt_len);
            // A nonzero address means the family keeps an FLT on the card. Version 1 then tells a
            // table that was read from a built-in one, which carries version 0, as the BIRCH2 case
            // below shows.
            if (flt_address_of(family) != 0) {
                // Read from the card's own FLT, not a fallback.
                EXPECT_EQ(hw->flt_header.version, 1);
            } else {
                // 112 bytes are seven entries of 16.
                EXPECT_EQ(hw->flt_len, 112u);
            }
            for (uint32_t i = 0; i < hw->flt_len / 16; ++i) {
                const vt_flash_region &r = hw->flt[i];
                // An entry of size zero covers no flash, so its start is not checked.
                if (r.size == 0) continue;
                // The sum is formed in 64 bits so that a large start plus size cannot wrap to a
                // small value and pass. A region may end exactly at the flash size.
                EXPECT_LE(uint64_t(r.start) + r.size, flash_size_of(family))
                    << "region " << (r.code & 0xFF);
            }
        }
        EXPECT_EQ(seen, physical_ports);
    }
};

TEST_F(FlashLoad, EveryPhysicalPortOfTheDemoHostGetsItsRegionTable) {
    use(vtfcsim::Host::demo());
    ASSERT_EQ(load(), 0u);
    // Every port the demo describes, of which the adapters' ports are the
    // physical ones.
    const json demo = vtfcsim::Host::demo_description();
    size_t physical = 0;
    // The expected count comes from the description itself, so the test keeps working when ports
    // are added to the demo.
    for (const json &a : demo["adapters"]) physical += a["ports"].size();
    EXPECT_EQ(vtfcapi_pdb_count(), physical + demo["vports"].size());
    expect_every_port_has_its_table(physical);
}

TEST_F(FlashLoad, EveryPhysicalPortOfEveryFamilyGetsItsRegionTable) {
    ASSERT_EQ(load(every_family_host(true)), 0u);
    // 34 physical and 16 virtual ports, 50 in all.
    EXPECT_EQ(vtfcapi_pdb_count(), 16u * 2 + 2 + 16);
    expect_every_port_has_its_table(16 * 2 + 2);
}

TEST_F(FlashLoad, CardsWhoseLayoutCannotBeReadAreLeftOut) {
    json d = every_family_host(true);
    // The capture has to exist before the load, since the messages counted below are written while
    // loading.
    LogCapture log(VT_DEBUG_LEVEL_3);
    // HAZEL1 (host numbers 160, 161) with a checksum error, CEDAR1 (80, 81)
    // with its flash erased where the FLT should be, BIRCH2 (70, 71) with a
    // bad table too.
    ASSERT_EQ(load(d,
                   [&](vtfcsim::Host &h) {
                       // One write through host number 160 spoils both 160 and 161, because the
                       // ports of a card share its flash.
                       write_flash(h, 160, 0x3F1000, make_flt(small_layout(), 1, 0, 1));
                       write_flash(h, 80, 0x3F1000, bytes(4096, 0xFF));
                       // Version 2 is what makes this table unacceptable. Unlike the other two
                       // cards, BIRCH2 has a built-in layout to fall back on and so survives.
                       write_flash(h, 70, 0x141000, make_flt(small_layout(), 2));
                   }),
              0u);
    for (uint64_t gone : {160u, 161u, 80u, 81u})
        EXPECT_EQ(find_port(gone), nullptr) << gone;
    // Two cards are lost, each with two physical ports and one virtual port: 50 - 4 - 2 = 44.
    EXPECT_EQ(vtfcapi_pdb_count(), (16u - 2) * 2 + 2 + 14);
    // Hardware records exist per physical port, so the virtual ports add nothing here: 14 * 2 + 2
    // = 30.
    EXPECT_EQ(vtfcapi_hw_info_count(), (16u - 2) * 2 + 2);
    const std::string text = log.text();
    size_t failed = 0;
    // The condition stores each match in `at`, and the step moves one character past it. Without
    // that step the same message would be found forever.
    for (size_t at = 0; (at = text.find("vtfcapi_load_lib: set flash layout failed.\n", at)) !=
                        std::string::npos;
         ++at)
        ++failed;
    // Two dropped cards with two ports each give four messages; the fallback of BIRCH2 must not
    // add one.
    EXPECT_EQ(failed, 4u) << text;
    // A virtual port whose physical port was dropped cannot be attached, so it is left out with
    // this message while the load still succeeds.
    EXPECT_TRUE(log.has("vtfcapi_load_lib: phy port not found for vport.\n"));
    // BIRCH2 stays with its built-in layout.
    vt_priv_db *birch = find_port(70);
    ASSERT_NE(birch, nullptr);
    // 272 bytes are 17 entries of 16. Version 0 shows that nothing of the rejected version 2 table
    // was kept.
    EXPECT_EQ(birch->hw_info->flt_len, 272u);
    EXPECT_EQ(birch->hw_info->flt_header.version, 0);
}

TEST_F(FlashLoad, TheTableIsDumpedAtTheTraceLevel) {
    const json d = one_card_host("ALDER2", 2);
    LogCapture log(VT_DEBUG_LEVEL_2);
    ASSERT_EQ(load(d), 0u);
    const std::string text = log.text();
    const std::string title = "\n: Flash layout data dump:\n"; // the title alone on its line
    const size_t at = text.find(title);
    ASSERT_NE(at, std::string::npos) << text;
    // Searching from `at + 1` skips the first title, so a match proves a second dump.
    EXPECT_NE(text.find(title, at + 1), std::string::npos); // both ports
    // 112 bytes in 8-bit units: the ALL entry first (code FFh, size 100000h).
    const std::string dump = text.substr(at + title.size());
    // Position 0 means the column header must follow the title directly.
    EXPECT_EQ(dump.find(" 0    1    2    3    4    5    6    7    8    9    Ah   Bh   Ch   Dh   Eh   Fh\n"), 0u)
        << dump;
    // One 16-byte entry per row, with its 32-bit fields in little-endian order. The bytes 0 0 10h
    // 0 are the size 100000h, the next four are the start 0, and FFh FFh Fh 0 is FFFFFh, the last
    // address: 0 + 100000h - 1.
    EXPECT_NE(dump.find("\nFFh   0    0    0    0    0   10h   0    0    0    0    0   FFh  FFh   "
                        "Fh   0\n"),
              std::string::npos)
        << dump;
}

// ---------------------------------------------------------------------------
// Converged adapters' extra versions.

const std::vector<flt_entry> kElmLayout = {{0x07, 0x000000, 0x40000}, {0x40, 0x200000, 0x40000},
                                           {0x45, 0x240000, 0x20000}, {0x2E, 0x280000, 0x80000},
                                           {0x15, 0x3E0000, 0x200}};

// Places an image at the start of the regions 0x40, 0x45 and 0x2E of `kElmLayout`. The addresses
// are repeated here by hand, so a change to the layout must be made in both places.
void write_elm_images(vtfcsim::Host &h, uint64_t host_no) {
    write_flash(h, host_no, 0x361000, make_flt(kElmLayout));
    bytes mpi(64, 0);
    // The version sits in bytes 17 to 19, here 1.40.7; the EDC image below uses the same bytes but
    // also needs its signature at offset 0.
    mpi[17] = 1, mpi[18] = 40, mpi[19] = 7;
    write_flash(h, host_no, 0x200000, mpi);
    bytes edc(64, 0);
    put32(edc, 0, EDC_FW_SIGNATURE);
    edc[17] = 1, edc[18] = 3, edc[19] = 5;
    write_flash(h, host_no, 0x240000, edc);
    // Three chained boot images of types 0, 1 and 3, the last one flagged as the end. A version
    // holds major and minor in its two bytes, so 0x060A is 6.10. Lengths count 512-byte units,
    // which decides where the next image is looked for.
    write_flash(h, host_no, 0x280000,
                make_chain({{0, 0x0305, 0x40}, {1, 0x0102, 0x10}, {3, 0x060A, 0x20, true}}));
}

TEST_F(FlashLoad, ElmReadsRunningThenFlashThenNicVersions) {
    const json d = one_card_host("ELM1", 2);
    ASSERT_EQ(load(d, [&](vtfcsim::Host &h) { write_elm_images(h, 10); }), 0u);
    vt_priv_db *p = find_port(10);
    ASSERT_NE(p, nullptr);
    const vt_hw_info *hw = p->hw_info;
    // 0x7C covers bits 2 to 6. Comparing with the whole mask, not just with nonzero, makes the
    // test fail when a single one is missing.
    EXPECT_EQ(hw->fcoe_valid & 0x7C, 0x7Cu);
    EXPECT_EQ(hw->fcoe_valid & MPI_RUNNING_VERSION_VALID, MPI_RUNNING_VERSION_VALID);
    EXPECT_EQ(hw->mpi_flash_ver[1], 40);
    EXPECT_EQ(hw->edc_flash_ver[2], 5);
    EXPECT_EQ(hw->nic_bios_ver[0], 3);
    EXPECT_EQ(hw->nic_fcode_ver[1], 2);
    EXPECT_EQ(hw->nic_efi_ver[1], 10);

    // Per port, in this order: FLT read, running versions, MPI and EDC
    // images, NIC boot code windows.
    std::vector<std::string> seq;
    // Requests are kept in the order they were sent. Those of the card's other port are filtered
    // out, as they would double the sequence.
    for (auto &r : host->requests()) {
        if (r.host_no != 10) continue;
        if (r.callback == "VT_QUERY_ADAPTER_VERSIONS") seq.push_back("versions");
        if (r.callback == "VT_READ_FLASH")
            seq.push_back(std::to_string(r.fields.value("start_addr", 0ull)));
    }
    // The decimal addresses are 0x361000 for the FLT, then 0x200000 and 0x240000 for MPI and EDC.
    // The boot images follow at 0x280000, 0x288000 (0x40 * 512 further on) and 0x28A000 (another
    // 0x10 * 512).
    EXPECT_EQ(seq, (std::vector<std::string>{"3543040", "versions", "2097152", "2359296",
                                              "2621440", "2654208", "2662400"}));
}

TEST_F(FlashLoad, GinkgoAndHazelReadOnlyTheRunningVersions) {
    json d = json{{"adapters",
                   {vtfctest::adapter("GINKGO1", "VT-G", 4,
                                      {vtfctest::port(0, 10, 1), vtfctest::port(1, 11, 2)}),
                    vtfctest::adapter("HAZEL1", "VT-H", 5,
                                      {vtfctest::port(0, 20, 3), vtfctest::port(1, 21, 4)}),
                    vtfctest::adapter("FIR2", "VT-F", 6,
                                      {vtfctest::port(0, 30, 5), vtfctest::port(1, 31, 6)})}}};
    ASSERT_EQ(load(d, [&](vtfcsim::Host &h) { give_every_card_an_flt(h, d); }), 0u);
    // Comparing whole maps checks the absent ports too: FIR2's 30 and 31 must not show up among
    // the version queries, though they do read their FLT once.
    std::map<uint64_t, int> versions, reads;
    for (auto &r : host->requests()) {
        if (r.callback == "VT_QUERY_ADAPTER_VERSIONS") versions[r.host_no]++;
        if (r.callback == "VT_READ_FLASH") reads[r.host_no]++;
    }
    EXPECT_EQ(versions, (std::map<uint64_t, int>{{10, 1}, {11, 1}, {20, 1}, {21, 1}}));
    EXPECT_EQ(reads, (std::map<uint64_t, int>{{10, 1}, {11, 1}, {20, 1}, {21, 1}, {30, 1}, {31, 1}}));
    EXPECT_NE(find_port(20)->hw_info->fcoe_valid & MPI_RUNNING_VERSION_VALID, 0u);
}

TEST_F(FlashLoad, WithoutTheConvergedInterfaceNoVersionIsRead) {
    json d = one_card_host("ELM1", 1);
    // Registering the converged interface fails, yet the load must still return 0.
    d["faults"] = {{{"register", "vtnativefc_cna"}, {"result", 5}}};
    ASSERT_EQ(load(d, [&](vtfcsim::Host &h) { write_elm_images(h, 10); }), 0u);
    ASSERT_NE(find_port(10), nullptr);
    EXPECT_TRUE(requests_of("VT_QUERY_ADAPTER_VERSIONS").empty());
    // The MPI, EDC and boot images are present in the flash, so it is the missing interface alone
    // that keeps them from being read.
    EXPECT_EQ(requests_of("VT_READ_FLASH").size(), 1u); // the FLT only
    EXPECT_EQ(find_port(10)->hw_info->fcoe_valid, 0u);
}

TEST_F(FlashLoad, FailingVersionReadsDoNotChangeTheLoad) {
    json d = one_card_host("ELM1", 2);
    // Here the interface registers and only its version query fails, in contrast to the test
    // above.
    d["faults"] = {{{"callback", "VT_QUERY_ADAPTER_VERSIONS"}, {"signature", "vtnativefc_cna"},
                    {"driver_status", 16}}};
    ASSERT_EQ(load(d, [&](vtfcsim::Host &h) { write_elm_images(h, 10); }), 0u);
    EXPECT_EQ(vtfcapi_pdb_count(), 2u);
    const vt_hw_info *hw = find_port(10)->hw_info;
    // The running versions stay marked invalid, while the flash versions, which do not depend on
    // that query, are still read.
    EXPECT_EQ(hw->fcoe_valid & (MPI_RUNNING_VERSION_VALID | EDC_RUNNING_VERSION_VALID), 0u);
    EXPECT_EQ(hw->fcoe_valid & MPI_FLASH_VERSION_VALID, MPI_FLASH_VERSION_VALID);
}

// ---------------------------------------------------------------------------
// Node property: flash versions of FIR and DOGWOOD adapters.

int open_port(vt_priv_db *p) {
    // EXPECT is used because ASSERT cannot return from a function with a result. After a failure
    // the test therefore goes on with whatever handle it has, 0 if none was set.
    uint32_t inst = 0, handle = 0;
    EXPECT_EQ(vtfcapi_get_instance_from_pdb(p, &inst), 0u);
    EXPECT_EQ(vtfcapi_open_adapter(p, inst, &handle), 0u);
    return int(handle);
}

TEST_F(FlashLoad, FirNodePropertyTakesItsVersionsFromFlash) {
    json d = one_card_host("FIR2", 2);
    d["vports"] = {vtfctest::vport(10, 40, 1)};
    // What the driver's node record says; the flash replaces what it holds.
    d["adapters"][0]["flash_bios_version"] = "9.9.9.9";
    d["adapters"][0]["flash_efi_version"] = "8.8.8.8";
    d["adapters"][0]["flash_fcode_version"] = "0.0.0.0";
    d["adapters"][0]["flash_fw_version"] = "1.1.1.1";
    d["adapters"][0]["bootcode_version"] = "9.99";
    const std::vector<flt_entry> layout = {{0x07, 0x020000, 0x40000}, {0x15, 0x3E0000, 0x200}};
    ASSERT_EQ(load(d,
                   [&](vtfcsim::Host &h) {
                       write_flash(h, 10, 0x3F1000, make_flt(layout));
                       // Only types 0 and 3 are in the chain: version 2.10 and version 4.0. With
                       // no image of type 1, the FCode version is expected to be zero.
                       write_flash(h, 10, 0x020000,
                                   make_chain({{0, 0x020A, 0x40}, {3, 0x0400, 0x20, true}}));
                       bytes fw(32, 0);
                       put32(fw, 0, VT_FLASH_SIG_FIRMWARE);
                       fw[4] = 7, fw[5] = 12, fw[6] = 3;
                       write_flash(h, 10, FIR_FIRMWARE_START, fw);
                   }),
              0u);
    // The physical port 10 and the virtual port 40 on top of it must report the same versions.
    for (uint64_t hn : {10u, 40u}) {
        SCOPED_TRACE(hn);
        vt_priv_db *p = find_port(hn);
        ASSERT_NE(p, nullptr);
        const int dev = open_port(p);
        // Drops the requests of the load and of opening the port, so that the reads counted below
        // belong to the property call alone.
        host->clear_requests();
        DEVICENODEPROPERTY prop{};
        ASSERT_EQ(HXGetHbaDeviceNodeProperty(dev, &prop), 0u);
        EXPECT_STREQ(reinterpret_cast<char *>(prop.OptionRomVersion), "2.10");
        EXPECT_EQ(prop.BIEfiVersion[0], 4);
        EXPECT_EQ(prop.BIEfiVersion[1], 0);
        EXPECT_EQ(prop.BIFCodeVersion[0], 0);
        EXPECT_EQ(prop.BIFwVersion[0], 7);
        EXPECT_EQ(prop.BIFwVersion[1], 12);
        EXPECT_EQ(prop.BIFwVersion[2], 3);
        // An exact comparison: bits 0 to 2 are set and no others.
        EXPECT_EQ(prop.BIValid, 0x7u);
        // The flash is read through the physical port.
        auto reads = requests_of("VT_READ_FLASH");
        ASSERT_EQ(reads.size(), 4u);
        for (auto &r : reads) EXPECT_EQ(r.host_no, 10u);
    }
}

TEST_F(FlashLoad, DogwoodNodePropertyAddsTheFlashMpiAndPepVersions) {
    const json d = one_card_host("DOGWOOD2", 2);
    const std::vector<flt_entry> layout = {
        {0xD3, 0x400000, 0x100000}, {0xD1, 0x500000, 0x80000}, {0x15, 0x3E0000, 0x200}};
    ASSERT_EQ(load(d,
                   [&](vtfcsim::Host &h) {
                       write_flash(h, 10, 0x3F1000, make_flt(layout));
                       bytes mpi(256, 0);
                       // The four parts of the version lie four bytes apart, each in the last byte
                       // of a 32-bit word, and are reported in that order as 9, 2, 1, 7.
                       mpi[19] = 9, mpi[23] = 2, mpi[27] = 1, mpi[31] = 7;
                       write_flash(h, 10, 0x400000, mpi);
                       bytes pep(256, 0);
                       // One 32-bit value holds all four parts, reported from the highest byte
                       // down: 0x04030201 becomes 4, 3, 2, 1.
                       put32(pep, 76, 0x04030201);
                       write_flash(h, 10, 0x500000, pep);
                   }),
              0u);
    // The images were written through host number 10 but are queried through port 11, which works
    // because both ports see the same flash.
    const int dev = open_port(find_port(11));
    DEVICENODEPROPERTY prop{};
    ASSERT_EQ(HXGetHbaDeviceNodeProperty(dev, &prop), 0u);
    EXPECT_EQ(std::vector<uint8_t>(prop.BIMpiFwVersion, prop.BIMpiFwVersion + 4),
              (std::vector<uint8_t>{9, 2, 1, 7}));
    EXPECT_EQ(std::vector<uint8_t>(prop.BIPepFwVersion, prop.BIPepFwVersion + 4),
              (std::vector<uint8_t>{4, 3, 2, 1}));
    // 0x67 is the 0x7 seen on FIR plus 0x60, two more bits that go with the two added versions.
    EXPECT_EQ(prop.BIValid, 0x67u);
}

} // namespace
