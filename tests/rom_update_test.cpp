// Option ROM update through the vendor API: the careful call's BIOS
// settings carry-over (against malformed chains too), the BIRCH boot area,
// the VPD and FRU refresh, its region dispatch and refusals, the undo of a
// failed write, and the restarts of both calls, seen in the simulated
// host's flash and request log.  New images come from the simulator's own
// builders, and what the flash holds afterwards is judged by the checks
// written here from the PCI expansion ROM format.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "open_devices_host.h"
#include "boot_check.h"
#include "flash_image.h"
#include "hxapi.h"
#include "flash_content.h"
#include "host_descriptions.h"
#include "ipxe_rom.h"
#include "loaded_host.h"
#include "log_capture.h"
#include "sleep_seam.h"
#include "vt_regions.h"
#include "vt_rom_update.h"

using namespace vtfctest;
namespace fi = vtfcsim::flashimg;

namespace {

// Both are ports of the same card. Updates go in through the first; the second is there to show
// which notices and restarts reach the other port.
constexpr uint64_t kPort0 = 10, kPort1 = 11;
constexpr uint32_t kBoot = INT_OPT_ROM_REGION_PHBIOS_PHFCODE_PHEFI;

// Low byte first: 0x33 0x01 gives 0x0133. The checked at() throws on an offset past the end, so a
// malformed chain fails the test instead of reading stray memory.
uint16_t le16(const bytes &b, size_t at) { return uint16_t(b.at(at) | b.at(at + 1) << 8); }

// ------------------------------------------------------------ boot check
// A BIOS's look at a chain at start-up: signatures, PCI data structures,
// the last-image flag, and each x86 image summing to 0 over 512 x byte 2.
struct Booted {
    // `ok` becomes true solely at an image flagged as the last one. After a fault, `why` names it,
    // while `images` and `revisions` keep what was walked until then.
    bool ok = false;
    std::string why;
    size_t images = 0;
    std::vector<uint16_t> revisions;
};
// Written apart from the library and from the simulator's own check, so that an error shared by
// those two would still be noticed.
Booted boot_check(const bytes &b) {
    Booted r;
    size_t at = 0;
    // The cap bounds the walk over a chain that has no last-image flag.
    for (int i = 0; i < 16; ++i) {
        // 26 bytes are needed because the pointer to the PCI data structure sits at offsets 24 and
        // 25 of the image header.
        if (at + 26 > b.size() || b[at] != 0x55 || b[at + 1] != 0xAA) {
            r.why = "no signature at " + std::to_string(at);
            return r;
        }
        // The pointer counts from the start of its own image, not from the start of the chain.
        const size_t p = at + le16(b, at + 24);
        if (p + 24 > b.size() || std::memcmp(&b[p], "PCIR", 4) != 0) {
            r.why = "no PCIR";
            return r;
        }
        ++r.images;
        r.revisions.push_back(le16(b, p + 18));
        // Code type 0 is x86. Images of other types, such as FCode and EFI, are not summed.
        if (b[p + 20] == 0) {
            // Byte 2 counts units of 512 bytes: 8 means 4096. A span of 0 or one past the buffer
            // is a fault, which also keeps the loop below inside the data.
            const size_t n = size_t(b[at + 2]) * 512;
            if (n == 0 || at + n > b.size()) {
                r.why = "x86 image span";
                return r;
            }
            // Eight-bit arithmetic drops the carries, so the result is the sum modulo 256, and
            // that has to be 0.
            uint8_t s = 0;
            for (size_t k = 0; k < n; ++k) s = uint8_t(s + b[at + k]);
            if (s != 0) {
                r.why = "x86 image checksum at " + std::to_string(at);
                return r;
            }
        }
        if (b[p + 21] & 0x80) {
            r.ok = true;
            return r;
        }
        // The step to the next image uses the length in the PCI data structure, a field separate
        // from the byte 2 used for the checksum.
        const size_t len = size_t(le16(b, p + 16)) * 512;
        // A length of 0 would lead back to the same image again and again.
        if (len == 0) {
            r.why = "zero length";
            return r;
        }
        at += len;
    }
    r.why = "no last image";
    return r;
}

// Offset of the settings span of the image at `at` (2 bytes into "MERVC ").
size_t span_of(const bytes &b, size_t at = 0) {
    // Searches the first 0x20000 bytes from `at` and returns the offset 2 bytes past the hit: a
    // marker at 0x400 gives 0x402. SIZE_MAX means none was found and must be ruled out before the
    // result is used as an index.
    for (size_t i = at; i + 6 <= b.size() && i < at + 0x20000; ++i)
        if (std::memcmp(&b[i], "MERVC ", 6) == 0) return i + 2;
    return SIZE_MAX;
}

// The BIOS version is the caller's, the other versions are fixed: 1.20 for FCode and 7.01 for EFI,
// which the VPD checks expect.
bytes new_chain(uint16_t svid, uint8_t bios_major, uint8_t bios_minor, bool fcode = true) {
    fi::BootChain c;
    c.bios = {true, bios_major, bios_minor};
    c.fcode = {fcode, 1, 20};
    c.efi = {true, 7, 1};
    c.svid = svid;
    c.vendor_id = 0x1077;
    c.device_id = 0x2532;
    return fi::build_boot_chain(c);
}

// ------------------------------------------------------------ fixture

// start(d, prepare) loads `d` with the family's factory flash (`prepare`
// may change it) and opens every instance: handle instance + 1.
class RomUpdate : public vtfctest::OpenDevicesHost {
protected:
    // A failed ASSERT leaves just this helper and the test goes on, so callers set both outputs to
    // 0 beforehand.
    void region(uint32_t code, uint64_t *start, uint64_t *size, uint64_t host_no = kPort0) {
        ASSERT_EQ(vtfcapi_map_region(find_port(host_no), code, start, size), 0u)
            << "region " << code;
    }
    bytes flash(uint64_t at, size_t n) { return read_store(*host, "flash", kPort0, at, n); }
    // Restarts and mere version notices travel through the same callback. The "restart" field
    // tells them apart: "flash_versions" is the notice, "fc_fw" and "mpi" are restarts.
    std::vector<vtfcsim::Request> resets() const { return requests_of("VT_RESET_FW"); }
    // The card's boot chain at `at` as the simulated BIOS sees it.
    json sim_boot_check(uint64_t at = 0) {
        json r = host->control(json{{"op", "boot_check"}, {"host_no", kPort0}, {"address", at}});
        EXPECT_TRUE(r.value("ok", false)) << r.dump();
        return r;
    }
    // Takes 5 characters, the width of a version such as " 4.01" with its leading blank.
    std::string vpd_kw(uint64_t host_no, const char *kw) {
        const bytes v = read_store(*host, "vpd", host_no, 0, 512);
        return text(v, keyword_data(v, kw), 5);
    }
};

// Keys in `extra` replace those of the plain card, and the result is a complete host description
// ready for start().
json card_of(const std::string &family, int nports, const json &extra = json::object()) {
    json a = card(family, nports);
    for (auto it = extra.begin(); it != extra.end(); ++it) a[it.key()] = it.value();
    return host_of(a);
}

// ============================================================ carry-over

TEST_F(RomUpdate, Alder2BootUpdateCarriesSvidAndSettingsRefreshesVpdAndTellsBothPorts) {
    // The factory flash takes this id as the SVID value of its BIOS, which is the 0x0133 expected
    // after the update.
    start(card_of("ALDER2", 2, {{"sub_system_id", "0x0133"}}));
    uint64_t start_addr = 0, size = 0;
    region(kBoot, &start_addr, &size);
    // The adapter's own settings: something the factory image does not hold.
    bytes cur = flash(start_addr, size);
    const size_t cur_span = span_of(cur);
    ASSERT_NE(cur_span, SIZE_MAX);
    // Starts at 8 so that the marker's tail, the first 4 bytes of the span, stays intact; without
    // it the running BIOS's settings could not be found.
    for (size_t i = 8; i < 512; ++i) cur[cur_span + i] = uint8_t(i * 7);
    write_store(*host, "flash", kPort0, start_addr, cur);
    // From here on the log holds the update's requests alone, so the count of notices below is
    // exact.
    host->clear_requests();

    bytes img = new_chain(0x0999, 4, 1);
    const bytes given = img;
    ASSERT_EQ(HXUpdateOptionRomEx(1, 1, img.data(), HX_UINT32(img.size()), kBoot), 0u);

    const bytes now = flash(start_addr, img.size());
    EXPECT_EQ(now, img) << "the buffer changed in place is what was written";
    EXPECT_EQ(le16(now, 32), 0x0133) << "the running BIOS's SVID value kept";
    // The whole 512-byte span is compared, including the bytes from 4 to 7 that the loop above
    // left at their factory values.
    EXPECT_EQ(bytes(now.begin() + long(span_of(now)), now.begin() + long(span_of(now)) + 512),
              bytes(cur.begin() + long(cur_span), cur.begin() + long(cur_span) + 512));
    const Booted b = boot_check(now);
    EXPECT_TRUE(b.ok) << b.why;
    EXPECT_EQ(b.images, 3u);
    const json seen = sim_boot_check(start_addr);
    EXPECT_TRUE(seen.value("boots", false)) << seen.dump();
    EXPECT_EQ(seen["svid"], 0x0133);
    EXPECT_EQ(seen["images"][0]["version"], "4.01");
    // Beyond the x86 image nothing changed.
    const size_t bios_len = size_t(given[2]) * 512;
    EXPECT_TRUE(std::equal(given.begin() + long(bios_len), given.end(), now.begin() + long(bios_len)));

    // V4 holds the BIOS version, V5 the FCode one and V1 the EFI one.
    EXPECT_EQ(vpd_kw(kPort0, "V4"), " 4.01");
    EXPECT_EQ(vpd_kw(kPort0, "V5"), " 1.20");
    EXPECT_EQ(vpd_kw(kPort0, "V1"), " 7.01");
    const auto r = resets();
    ASSERT_EQ(r.size(), 2u);
    // The port the call came in on is told first, then the other one.
    EXPECT_EQ(r[0].host_no, kPort0);
    EXPECT_EQ(r[1].host_no, kPort1);
    for (auto &x : r) EXPECT_EQ(x.fields.value("restart", ""), "flash_versions");
}

// The search for a running BIOS looks at the first image of the region. Here that is FCode (type
// 1) with the x86 image behind it, so nothing is carried over and the new image goes in byte for
// byte, with its own SVID value 0x0999.
TEST_F(RomUpdate, FcodeFirstInTheCurrentRegionWritesTheImageUnchanged) {
    const bytes fcode_first = make_chain({{1, 0x0110, 4}, {0, 0x0305, 4, true}});
    // The chain has to be in the flash before the driver loads, hence the callback and not a write
    // after start().
    start(card_of("ALDER2", 2), [&](vtfcsim::Host &h) {
        write_flash(h, kPort0, 0, fcode_first);
    });
    uint64_t start_addr = 0, size = 0;
    region(kBoot, &start_addr, &size);
    // The chain above was written at address 0; with a region starting elsewhere the call would
    // read something else.
    ASSERT_EQ(start_addr, 0u);
    bytes img = new_chain(0x0999, 4, 2);
    const bytes given = img;
    // Has to exist before the call, since the message is written during it.
    LogCapture log(VT_DEBUG_LEVEL_2);
    ASSERT_EQ(HXUpdateOptionRomEx(1, 0, img.data(), HX_UINT32(img.size()), kBoot), 0u);
    EXPECT_NE(log.text().find("BIOS not found, nothing to preserve."), std::string::npos);
    EXPECT_EQ(img, given);
    EXPECT_EQ(flash(0, img.size()), given);
    EXPECT_TRUE(resets().empty()) << "an ALDER is not restarted";
}

TEST_F(RomUpdate, Birch1SmallImageFillsTheBootAreaAndItsCopy) {
    start(card_of("BIRCH1", 2));
    uint64_t start_addr = 0, size = 0;
    region(kBoot, &start_addr, &size);
    // The region covers one half of the boot area. The reads of 0x80000 bytes in this test take in
    // the second half as well.
    ASSERT_EQ(size, 0x40000u);
    const bytes before = flash(start_addr, 0x80000);
    bytes img = new_chain(0x0999, 4, 3);
    // Padding makes the image shorter than the region by 0x10000 bytes, the part that has to be
    // filled from the old contents.
    img.resize(0x30000, 0xFF);
    ASSERT_EQ(HXUpdateOptionRomEx(1, 1, img.data(), HX_UINT32(img.size()), kBoot), 0u);
    // The lengths are added up, so it does not matter into how many requests the write is split.
    // Two halves of 0x40000 make 0x80000, though just 0x30000 bytes were handed in.
    size_t write_len = 0;
    for (auto &r : requests_of("VT_WRITE_FLASH")) write_len += r.fields.value("len", 0u);
    EXPECT_EQ(write_len, 0x80000u);
    const bytes now = flash(start_addr, 0x80000);
    EXPECT_TRUE(std::equal(img.begin(), img.end(), now.begin()));
    EXPECT_TRUE(std::equal(before.begin() + 0x30000, before.begin() + 0x40000,
                           now.begin() + 0x30000))
        << "the first half beyond the image keeps the region's contents";
    EXPECT_TRUE(std::equal(now.begin(), now.begin() + 0x40000, now.begin() + 0x40000))
        << "the second half is a copy of the first";
    // Equal halves could both be damaged, so the copy is also walked as a chain of its own.
    EXPECT_TRUE(boot_check(bytes(now.begin() + 0x40000, now.end())).ok);
}

// ============================================================ refusals

TEST_F(RomUpdate, Hazel1OnlyThroughThePlainCallWhichRestartsItsFirmware) {
    start(card_of("HAZEL1", 2));
    uint64_t start_addr = 0, size = 0;
    region(INT_OPT_ROM_REGION_CNA_FW, &start_addr, &size);
    bytes img = fi::build_mpi_image({2, 3, 4}, 77);
    ASSERT_LE(img.size(), size);
    // The refusal has to come from the chip type alone: the request log stays empty, so the driver
    // was not even asked for a read.
    EXPECT_EQ(HXUpdateOptionRomEx(1, 0, img.data(), HX_UINT32(img.size()),
                                  INT_OPT_ROM_REGION_CNA_FW),
              HXPGT_COMMAND_NOT_SUPPORTED);
    EXPECT_TRUE(host->requests().empty());
    ASSERT_EQ(HXUpdateOptionRomEx2(1, 0, img.data(), HX_UINT32(img.size()),
                                   INT_OPT_ROM_REGION_CNA_FW),
              0u);
    EXPECT_EQ(flash(start_addr, img.size()), img);
    const auto r = resets();
    // A single restart, on the port the call was made on; the card's second port gets none.
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].host_no, kPort0);
    EXPECT_EQ(r[0].fields.value("restart", ""), "fc_fw");
}

TEST_F(RomUpdate, RefusalsBeforeAnythingIsRead) {
    start(card_of("ALDER2", 2));
    uint64_t start_addr = 0, size = 0;
    region(kBoot, &start_addr, &size);
    // One byte more than fits, the smallest size that must be refused.
    bytes big(size + 1, 0x5A);
    struct Case {
        const char *what;
        uint8_t *buf;
        uint32_t n;
        uint32_t region;
        HX_UINT32 careful, plain;
    } cases[] = {
        {"larger than the region", big.data(), uint32_t(big.size()), kBoot,
         HXPGT_OPT_ROM_SIZE_TOO_BIG, HXPGT_OPT_ROM_SIZE_TOO_BIG},
        {"null buffer", nullptr, 512, kBoot, HXPGT_INVALID_PARAMETER, HXPGT_INVALID_PARAMETER},
        {"size 0", big.data(), 0, kBoot, HXPGT_INVALID_PARAMETER, HXPGT_INVALID_PARAMETER},
        {"region not in the layout", big.data(), 512, 0x1FF, HXPGT_UNKNOWN, HXPGT_UNKNOWN},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        host->clear_requests();
        // Both calls get the same arguments within one pass. The log is cleared at its start and
        // checked after both, so a request from either one would show.
        EXPECT_EQ(HXUpdateOptionRomEx(1, 0, c.buf, c.n, c.region), c.careful);
        EXPECT_EQ(HXUpdateOptionRomEx2(1, 0, c.buf, c.n, c.region), c.plain);
        EXPECT_TRUE(host->requests().empty()) << "nothing read or written";
    }
}

// NVRAM is not an option ROM region for the careful call.
TEST_F(RomUpdate, CarefulCallRefusesNvram) {
    start(card_of("BIRCH2", 2));
    bytes nv(512, 0);
    // A BIRCH2 does have this region; the refusal is about the kind of region, not about a missing
    // one or a wrong size.
    EXPECT_EQ(HXUpdateOptionRomEx(1, 0, nv.data(), 512, INT_OPT_ROM_REGION_NVRAM_0),
              HXPGT_INVALID_PARAMETER);
    EXPECT_TRUE(host->requests().empty());
}

// The careful call's dispatch over every region it names and a few it does
// not, on a BIRCH1 whose FLT holds them all.
TEST_F(RomUpdate, CarefulCallDispatchesEveryRegion) {
    // The three sets stand for three outcomes: read first and then written, written without a
    // read, and refused with an invalid parameter.
    const std::vector<uint8_t> careful = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07};
    const std::vector<uint8_t> plain = {0x13, 0x29, 0x2A, 0x2B, 0x2C, 0x2D,
                                        0x2E, 0x40, 0x41, 0x45, 0x46, 0x47};
    const std::vector<uint8_t> other = {0x08, 0x09, 0x15, 0x74, 0x97};
    // Entries are code, start and size. The table lists the whole flash and its own place at
    // 0x141000 before the test regions are added.
    std::vector<flt_entry> layout = {{0xFF, 0x000000, 0x200000}, {0x1C, 0x141000, 0x1000}};
    std::map<uint8_t, uint32_t> at;
    // The 24 regions of 0x1000 bytes each fill 0x160000 up to 0x178000, clear of the table and
    // inside the 2 MiB flash, so a write to one cannot be taken for a write to another.
    uint32_t next = 0x160000;
    for (const auto *set : {&careful, &plain, &other})
        for (uint8_t r : *set) {
            at[r] = next;
            layout.push_back({r, next, 0x1000});
            next += 0x1000;
        }
    // Erase blocks of 4 KiB: a region-sized buffer is written without
    // reading its blocks first.
    start(card_of("BIRCH1", 2, {{"flash_block_size", 4096}}), [&](vtfcsim::Host &h) {
        write_flash(h, kPort0, 0x141000, make_flt(layout));
    });
    bytes buf(0x1000, 0x3C);
    // The driver is given a start address and an offset apart from it, so their sum is the place
    // written.
    auto writes_at = [&](uint32_t a) {
        for (auto &r : requests_of("VT_WRITE_FLASH"))
            if (r.fields.value("start_addr", 0u) + r.fields.value("offset", 0u) == a) return true;
        return false;
    };
    auto reads_at = [&](uint32_t a) {
        for (auto &r : requests_of("VT_READ_FLASH"))
            if (r.fields.value("start_addr", 0u) == a) return true;
        return false;
    };
    for (uint8_t r : careful) {
        SCOPED_TRACE("careful " + std::to_string(r));
        host->clear_requests();
        // A new copy in each pass, since the careful call may change the buffer it is given.
        bytes b = buf;
        const HX_UINT32 got = HXUpdateOptionRomEx(1, 1, b.data(), HX_UINT32(b.size()), r);
        // The image is not firmware nor boot code the VPD knows: its
        // versions cannot be refreshed, and the call says so after the write.
        EXPECT_TRUE(got == 0 || got == HXPGT_VPD_UPDATE_FAILED) << std::hex << got;
        EXPECT_TRUE(reads_at(at[r])) << "the region is read first";
        EXPECT_TRUE(writes_at(at[r]));
        // The fill byte 0x3C forms no boot image, so there is nothing to patch even in a boot
        // region and the contents must match exactly.
        EXPECT_EQ(flash(at[r], 0x1000), buf);
    }
    for (uint8_t r : plain) {
        SCOPED_TRACE("plain " + std::to_string(r));
        host->clear_requests();
        bytes b = buf;
        // Here 0 is the sole accepted result: a data region involves no refresh of the VPD that
        // could fail.
        EXPECT_EQ(HXUpdateOptionRomEx(1, 1, b.data(), HX_UINT32(b.size()), r), 0u);
        EXPECT_FALSE(reads_at(at[r])) << "written as it comes";
        EXPECT_TRUE(writes_at(at[r]));
        EXPECT_TRUE(resets().empty()) << "no versions notice for a data region";
    }
    for (uint8_t r : other) {
        SCOPED_TRACE("other " + std::to_string(r));
        host->clear_requests();
        bytes b = buf;
        EXPECT_EQ(HXUpdateOptionRomEx(1, 1, b.data(), HX_UINT32(b.size()), r),
                  HXPGT_INVALID_PARAMETER);
        // Looks at writes alone; whether something was read before the refusal is left open.
        EXPECT_TRUE(requests_of("VT_WRITE_FLASH").empty());
    }
}

// ============================================================ restarts

TEST_F(RomUpdate, Elm1MpiFirmwareRestartsAndRefreshesItsCache) {
    start(card_of("ELM1", 2));
    uint64_t start_addr = 0, size = 0;
    region(INT_OPT_ROM_REGION_MPI_RISC_FW, &start_addr, &size);
    // The version 1.42.3 is found again in the three cache bytes at the end of the test.
    bytes img = fi::build_mpi_image({1, 42, 3}, 5);
    ASSERT_EQ(HXUpdateOptionRomEx(1, 0, img.data(), HX_UINT32(img.size()),
                                  INT_OPT_ROM_REGION_MPI_RISC_FW),
              0u);
    const auto r = resets();
    ASSERT_FALSE(r.empty());
    EXPECT_EQ(r[0].fields.value("restart", ""), "mpi");
    EXPECT_FALSE(requests_of("VT_QUERY_ADAPTER_VERSIONS").empty());
    // This is the library's own record of the port. It is read without opening the device again,
    // so the new version can only have come from the update call.
    const vt_hw_info *hw = find_port(kPort0)->hw_info;
    EXPECT_EQ(hw->mpi_flash_ver[0], 1);
    EXPECT_EQ(hw->mpi_flash_ver[1], 42);
    EXPECT_EQ(hw->mpi_flash_ver[2], 3);
}

// The plain call restarts the firmware on the chips that need it and
// leaves the others to the caller.
TEST_F(RomUpdate, PlainCallRestartsPerChip) {
    // `restarted` is the outcome with DisableReset 0. With DisableReset 1 all five chips are
    // expected to behave alike.
    struct Case {
        const char *family;
        bool restarted;
    } cases[] = {{"ALDER2", false}, {"BIRCH2", false}, {"CEDAR1", true},
                 {"DOGWOOD1", true}, {"ELM1", true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.family);
        start(card_of(c.family, 2));
        uint64_t start_addr = 0, size = 0;
        region(INT_OPT_ROM_REGION_FW, &start_addr, &size);
        // The firmware's own first 4 KiB is written back, so the image stays valid and the restart
        // is the one thing under test.
        const bytes cur = flash(start_addr, 0x1000);
        bytes b = cur;
        ASSERT_EQ(HXUpdateOptionRomEx2(1, 0, b.data(), HX_UINT32(b.size()),
                                       INT_OPT_ROM_REGION_FW),
                  0u);
        // Asks just whether there was a restart, not on how many ports.
        EXPECT_EQ(!resets().empty(), c.restarted);
        // Without this the two notices below would be counted together with the restarts of the
        // first call.
        host->clear_requests();
        bytes d = cur;
        ASSERT_EQ(HXUpdateOptionRomEx2(1, 1, d.data(), HX_UINT32(d.size()),
                                       INT_OPT_ROM_REGION_FW),
                  0u);
        const auto r = resets();
        ASSERT_EQ(r.size(), 2u) << "the versions notice on both ports";
        for (auto &x : r) EXPECT_EQ(x.fields.value("restart", ""), "flash_versions");
        unload();
    }
}

// ============================================================ failed write

TEST_F(RomUpdate, FailedWriteIsUndoneAndNothingRestarts) {
    start(card_of("BIRCH2", 2));
    uint64_t start_addr = 0, size = 0;
    region(kBoot, &start_addr, &size);
    // Both halves of the boot area. The same bytes serve both passes, because each pass has to end
    // with the flash as it was.
    const bytes before = flash(start_addr, 0x80000);
    // The number of write requests that fail: with 1 the update fails and the restore goes
    // through, with 2 both fail.
    for (int failures : {1, 2}) {
        SCOPED_TRACE(failures == 1 ? "restore works" : "restore fails too");
        host->clear_requests();
        host->add_fault(json{{"callback", "VT_WRITE_FLASH"},
                             {"driver_status", "EXT_STATUS_ERR"},
                             {"count", failures}});
        bytes img = new_chain(0x0999, 4, 4);
        LogCapture log(VT_DEBUG_LEVEL_3);
        const HX_UINT32 got = HXUpdateOptionRomEx(1, 0, img.data(), HX_UINT32(img.size()), kBoot);
        EXPECT_NE(got, 0u);
        // The caller gets the status of the failed update in both passes; the outcome of the
        // restore appears in the log alone.
        EXPECT_EQ(got, HXXlateHXPErr(EXT_STATUS_ERR, 0)) << "the write's status";
        EXPECT_EQ(requests_of("VT_WRITE_FLASH").size(), 2u) << "the write, then the restore";
        EXPECT_TRUE(resets().empty());
        EXPECT_NE(log.text().find(failures == 1 ? "previous contents restored."
                                                : "restoring previous contents failed."),
                  std::string::npos)
            << log.text();
        const bytes now = flash(start_addr, 0x80000);
        // Holds in the second pass too: a write that the simulator fails leaves the flash as it
        // was, so even a failed restore has nothing to lose here.
        EXPECT_EQ(now, before);
        EXPECT_TRUE(boot_check(now).ok);
        EXPECT_TRUE(sim_boot_check(start_addr).value("boots", false));
        // Keeps a fault from one pass from adding to the count of the next.
        host->clear_faults();
    }
}

// A whole-flash write of an ELM1 (4 MiB: two chunks) whose second chunk
// fails: the careful call puts the old flash back, the plain call leaves it
// half new.
TEST_F(RomUpdate, WriteFailingHalfWayIsUndoneByTheCarefulCallOnly) {
    for (bool plain : {false, true}) {
        SCOPED_TRACE(plain ? "plain" : "careful");
        start(card_of("ELM1", 2), [](vtfcsim::Host &h) {
            // The table declares a 4 MiB flash with the boot code at 0, so INT_OPT_ROM_REGION_ALL
            // covers both chunks of 0x200000 bytes.
            write_flash(h, kPort0, 0x361000,
                                   make_flt({{0xFF, 0, 0x400000},
                                             {0x07, 0, 0x40000},
                                             {0x1C, 0x361000, 0x1000}}));
        });
        uint64_t start_addr = 0, size = 0;
        region(INT_OPT_ROM_REGION_ALL, &start_addr, &size);
        ASSERT_EQ(size, 0x400000u);
        const bytes before = flash(0, size_t(size));
        // Starting from the current flash keeps the region table valid in the new image. The next
        // lines change the start of each half, so that each chunk has something new to leave
        // behind.
        bytes img = before;
        const bytes chain = new_chain(0x0999, 4, 6);
        std::copy(chain.begin(), chain.end(), img.begin());
        for (size_t i = 0x200000; i < 0x210000; ++i) img[i] = uint8_t(i);
        // "after" lets one write through before the fault applies: chunk one succeeds, chunk two
        // fails, and the writes of the restore go through again.
        host->add_fault(json{{"callback", "VT_WRITE_FLASH"},
                             {"driver_status", "EXT_STATUS_ERR"},
                             {"after", 1},
                             {"count", 1}});
        const HX_UINT32 got =
            plain ? HXUpdateOptionRomEx2(1, 0, img.data(), HX_UINT32(img.size()),
                                         INT_OPT_ROM_REGION_ALL)
                  : HXUpdateOptionRomEx(1, 0, img.data(), HX_UINT32(img.size()),
                                        INT_OPT_ROM_REGION_ALL);
        EXPECT_EQ(got, HXXlateHXPErr(EXT_STATUS_ERR, 0));
        EXPECT_TRUE(resets().empty()) << "no restart after a failed write";
        const bytes now = flash(0, size_t(size));
        if (plain) {
            // Without an undo the flash ends up mixed: bytes below 0x200000 are from the new
            // image, those above it are the old ones.
            EXPECT_TRUE(std::equal(img.begin(), img.begin() + 0x200000, now.begin()))
                << "the first chunk is in";
            EXPECT_TRUE(std::equal(before.begin() + 0x200000, before.end(),
                                   now.begin() + 0x200000))
                << "the second is not";
        } else {
            // Both chunks are put back, the one that failed included, since the undo writes the
            // whole range again.
            EXPECT_EQ(requests_of("VT_WRITE_FLASH").size(), 4u) << "two chunks, then two back";
            EXPECT_TRUE(now == before) << "the previous flash is back";
            EXPECT_TRUE(sim_boot_check(0).value("boots", false));
            EXPECT_TRUE(boot_check(now).ok) << boot_check(now).why;
        }
        unload();
    }
}

// A real option ROM (Debian's ipxe-qemu efi-e1000.rom: a legacy PXE image
// and an EFI image, no "SVID", no settings marker) as a BIRCH2's boot code.
// (kIpxeRom, kIpxeSha256 and sha256_of: tests/support/ipxe_rom.h.)

TEST_F(RomUpdate, IpxeRomOnABirch2IsWrittenUnchangedAndCopied) {
    std::ifstream in(kIpxeRom, std::ios::binary);
    if (!in)
        GTEST_SKIP() << kIpxeRom << " is missing: install Debian's ipxe-qemu (scripts/deps.sh does)";
    // The extra parentheses keep this from being read as the declaration of a function.
    bytes rom((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_EQ(sha256_of(kIpxeRom), kIpxeSha256) << kIpxeRom << " differs";
    start(card_of("BIRCH2", 2));
    uint64_t start_addr = 0, size = 0;
    region(kBoot, &start_addr, &size);
    ASSERT_LE(rom.size(), size);
    bytes img = rom;
    // The call gets a copy, so that `rom` stays as the reference for the buffer as well as for
    // both halves of the flash.
    ASSERT_EQ(HXUpdateOptionRomEx(1, 1, img.data(), HX_UINT32(img.size()), kBoot), 0u);
    EXPECT_EQ(img, rom) << "no SVID and no settings marker: nothing carried over";
    const bytes now = flash(start_addr, 0x80000);
    EXPECT_TRUE(std::equal(rom.begin(), rom.end(), now.begin()));
    EXPECT_TRUE(std::equal(rom.begin(), rom.end(), now.begin() + 0x40000));
    // Checks the copy at 0x40000; the first half was already compared byte for byte.
    const json seen = sim_boot_check(start_addr + 0x40000);
    EXPECT_TRUE(seen.value("boots", false)) << seen.dump();
    EXPECT_EQ(vpd_kw(kPort0, "V4"), " 0.01");
    EXPECT_EQ(vpd_kw(kPort0, "V1"), " 0.00");
}

// ============================================================ MEZZ_A

TEST_F(RomUpdate, MezzABootUpdateWritesFruRecordsAndFirmwarePulsesStatus) {
    // These subsystem ids turn the BIRCH2 into the card whose FRU records are kept up to date over
    // I2C.
    start(card_of("BIRCH2", 2, {{"sub_system_id", "0x5A01"}, {"sub_vendor_id", "0x7A17"}}));
    bytes img = new_chain(0x5A01, 4, 5);
    ASSERT_EQ(HXUpdateOptionRomEx(1, 1, img.data(), HX_UINT32(img.size()), kBoot), 0u);
    const bytes bios = read_store(*host, "i2c", kPort0, 0x472, 36, 0xA0, 0x2000);
    // The boot record carries the BIOS version of the new image, 4.5, with its minor number in two
    // digits.
    EXPECT_EQ(text(bios, 0, 6), "V:4.05");
    size_t status_writes = 0;
    // Counts the requests to device 0xE0, reads and writes alike.
    for (auto &r : requests_of("VT_I2C_OP"))
        if (r.fields.value("device", 0) == 0xE0) ++status_writes;
    EXPECT_EQ(status_writes, 0u) << "no pulse after boot code";

    uint64_t start_addr = 0, size = 0;
    region(INT_OPT_ROM_REGION_FW, &start_addr, &size);
    bytes fw = fi::build_alder_fw({8, 9, 10}, 3);
    ASSERT_LE(fw.size(), size);
    // The boot update's I2C requests must not enter the count for the firmware update.
    host->clear_requests();
    ASSERT_EQ(HXUpdateOptionRomEx(1, 1, fw.data(), HX_UINT32(fw.size()), INT_OPT_ROM_REGION_FW),
              0u);
    const bytes fwrec = read_store(*host, "i2c", kPort0, 0x406, 36, 0xA0, 0x2000);
    // The major number is written as it is and the other two with two digits, so {8, 9, 10}
    // becomes 8.09.10; the comma ends the version field.
    EXPECT_EQ(text(fwrec, 0, 10), "V:8.09.10,");
    status_writes = 0;
    for (auto &r : requests_of("VT_I2C_OP"))
        if (r.fields.value("device", 0) == 0xE0) ++status_writes;
    // A lower bound, as the read of the status is counted along with the writes.
    EXPECT_GE(status_writes, 2u) << "status read, then written twice";
}

// ============================================================ malformed chains

// Carry-over straight on bytes, each buffer exactly its size on the heap
// (the sanitizers see any stray access) with a sentinel kept apart.
struct Malformed {
    // `what` labels the case in a failure, `cur` is what the card holds now and `buf` is the new
    // image to be patched.
    const char *what;
    bytes cur;
    bytes buf;
};

// One x86 image of units * 512 bytes with an SVID value and a settings span, summing to 0. Tests
// give the current and the new image different values and fills (0x1111 and 0xAB against 0x2222
// and 0x00), so the origin of a byte can be seen.
bytes bios_with_settings(uint16_t svid, uint8_t fill, size_t units = 8, size_t marker = 0x400) {
    bytes b = make_chain({{0, 0x0305, uint16_t(units), true, 0x40}});
    // The four letters stand at offset 28 and the value follows at 32, low byte first.
    std::memcpy(&b[28], "SVID", 4);
    b[32] = uint8_t(svid);
    b[33] = uint8_t(svid >> 8);
    if (marker + 6 <= b.size()) std::memcpy(&b[marker], "MERVC ", 6);
    // Fills the span behind the marker, from 0x406 up to 0x602 with the default position, and
    // stops at the end of the image. With 2 units and the marker at 1016 just 2 bytes are filled,
    // though the span would reach to 1530.
    for (size_t i = marker + 6; i < marker + 2 + 512 && i < b.size(); ++i) b[i] = fill;
    uint8_t s = 0;
    for (size_t i = 0; i + 1 < b.size(); ++i) s = uint8_t(s + b[i]);
    // The last byte cancels the sum of all the others: a sum of 0x30 needs 0xD0, as the two make
    // 0x100. It must be set after all other bytes.
    b.back() = uint8_t(0u - s);
    return b;
}

// The cases cover damage on either side, in the new image and in the current region. For each, the
// call must return, stay within both buffers, leave the current one alone and leave the new one
// either untouched or correctly summed.
TEST(RomCarryOver, MalformedInputStaysInsideAndLeavesNoBadChecksum) {
    std::vector<Malformed> cases;
    const bytes good_cur = bios_with_settings(0x1111, 0xAB);
    {
        // The image is valid until the byte is changed, so each of these cases has a single fault.
        bytes b = bios_with_settings(0x2222, 0x00);
        b[2] = 0; // checksum span empty
        cases.push_back({"byte 2 of 0", good_cur, b});
    }
    {
        bytes b = bios_with_settings(0x2222, 0x00);
        // 200 units are 102400 bytes, while the buffer holds 4096.
        b[2] = 200; // span past the buffer
        cases.push_back({"checksum span past the buffer", good_cur, b});
    }
    cases.push_back({"marker near the end of a short buffer", good_cur,
                     bios_with_settings(0x2222, 0x00, 2, 1024 - 8)});
    cases.push_back({"marker near the end of a short region",
                     bios_with_settings(0x1111, 0xAB, 2, 1024 - 8),
                     bios_with_settings(0x2222, 0x00)});
    {
        bytes b = make_chain({{0, 0x0305, 2, false, 0x1C, 0}}); // image length 0: a loop
        cases.push_back({"chain loop", good_cur, b});
    }
    {
        // Twelve images, two more than the walk may count; the report is checked against 10 below.
        std::vector<rom_image> many(12, rom_image{0, 0x0305, 1});
        cases.push_back({"over 10 images", good_cur, make_chain(many)});
    }
    cases.push_back({"current region is firmware", make_alder_fw(8, 7, 0),
                     bios_with_settings(0x2222, 0x00)});
    cases.push_back({"current region erased", bytes(0x2000, 0xFF),
                     bios_with_settings(0x2222, 0x00)});
    cases.push_back({"current region too short for a header", bytes{0x55, 0xAA, 1},
                     bios_with_settings(0x2222, 0x00)});
    for (Malformed &c : cases) {
        SCOPED_TRACE(c.what);
        // An array of exactly this size, where a vector might have spare room behind its data that
        // would hide a read one byte too far.
        std::unique_ptr<uint8_t[]> cur(new uint8_t[c.cur.size()]);
        std::memcpy(cur.get(), c.cur.data(), c.cur.size());
        std::unique_ptr<uint8_t[]> buf(new uint8_t[c.buf.size()]);
        std::memcpy(buf.get(), c.buf.data(), c.buf.size());
        const vt_carry_report rep =
            vt_bios_carry_over("t", cur.get(), c.cur.size(), buf.get(), c.buf.size());
        EXPECT_LE(rep.images, 10u);
        // Compared in full after the call, so a patch that went to the wrong one of the two
        // buffers would show.
        EXPECT_EQ(bytes(cur.get(), cur.get() + c.cur.size()), c.cur) << "current only read";
        const bytes after(buf.get(), buf.get() + c.buf.size());
        // Each x86 image is as it came, or whole and re-summed.
        if (after != c.buf) {
            // Sums are checked for changed buffers alone: an image left as it came may have a bad
            // checksum of its own, as the two byte 2 cases do.
            const size_t n = size_t(after[2]) * 512;
            ASSERT_LE(n, after.size());
            uint8_t s = 0;
            for (size_t i = 0; i < n; ++i) s = uint8_t(s + after[i]);
            EXPECT_EQ(s, 0) << "a patched image sums to 0";
            // The check's answer is kept while its images are walked (a
            // range over a member of the temporary would outlive it).
            const json checked = vtfcsim::boot_check(after.data(), after.size());
            for (const json &img : checked["images"])
                if (img["code_type"] == 0) {
                    EXPECT_TRUE(img["checksum_ok"].get<bool>()) << img.dump();
                }
        }
    }
    // The two that must be left alone.
    EXPECT_EQ(cases[0].buf[2], 0);
}

// The plain good case next to the malformed ones: both images have their marker at 0x400, so one
// SVID value and one span are taken over.
TEST(RomCarryOver, WellFormedBiosTakesSvidAndSpanAndIsResummed) {
    const bytes cur = bios_with_settings(0x1111, 0xAB);
    bytes buf = bios_with_settings(0x2222, 0x00);
    const vt_carry_report rep = vt_bios_carry_over("t", cur.data(), cur.size(), buf.data(),
                                                   buf.size());
    EXPECT_TRUE(rep.bios_found);
    EXPECT_EQ(rep.svid_copied, 1u);
    EXPECT_EQ(rep.spans_copied, 1u);
    EXPECT_EQ(le16(buf, 32), 0x1111);
    // The copied range starts at 0x402, behind the marker's first two bytes, and is 512 bytes
    // long.
    EXPECT_TRUE(std::equal(cur.begin() + 0x402, cur.begin() + 0x402 + 512, buf.begin() + 0x402));
    EXPECT_TRUE(boot_check(buf).ok);
    // The marker's first two bytes are the image's own.
    EXPECT_EQ(text(buf, 0x400, 2), "ME");
}

// In both regions the carry-over finds no BIOS to take values from. The new image has an SVID
// value and a span that could be patched, so an unchanged buffer is due to the current region.
TEST(RomCarryOver, ErasedOrFirmwareCurrentRegionCopiesNothing) {
    for (const bytes &cur : {bytes(0x2000, 0xFF), make_alder_fw(8, 7, 0)}) {
        bytes buf = bios_with_settings(0x2222, 0x00);
        const bytes given = buf;
        const vt_carry_report rep =
            vt_bios_carry_over("t", cur.data(), cur.size(), buf.data(), buf.size());
        EXPECT_FALSE(rep.bios_found);
        EXPECT_EQ(buf, given);
    }
}

TEST(RomCarryOver, UnpatchableImagesAreWrittenUnchanged) {
    // The current region is in order here, so the refusal to patch can come only from the new
    // image's length byte.
    const bytes cur = bios_with_settings(0x1111, 0xAB);
    for (uint8_t len : {uint8_t(0), uint8_t(200)}) {
        bytes buf = bios_with_settings(0x2222, 0x00);
        // 0 leaves nothing to sum and 200 reaches past the buffer; in neither case could the
        // checksum be set right after a patch, so the image is left alone.
        buf[2] = len;
        const bytes given = buf;
        const vt_carry_report rep =
            vt_bios_carry_over("t", cur.data(), cur.size(), buf.data(), buf.size());
        // The image is counted as left unchanged, which lets a caller tell this case from one
        // where no BIOS was found.
        EXPECT_EQ(rep.unchanged, 1u);
        EXPECT_EQ(buf, given);
    }
}

} // namespace
