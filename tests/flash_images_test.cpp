// Option ROM images and versions: the PCI expansion ROM chain walk and boot
// code versions (on hand-made chains and on a real iPXE ROM from Debian's
// ipxe-qemu), ALDER-style firmware, and the flash version readers of FIR,
// ELM1 and DOGWOOD cards against simulated flash.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "flash_content.h"
#include "ipxe_rom.h"
#include "log_capture.h"
#include "hx_flash_records.h"
#include "hxapi.h"
#include "vt_flash_io.h"
#include "vt_images.h"
#include "vt_regions.h"

using namespace vtfctest;

namespace {

// ---------------------------------------------------------------------------
// The chain walk on hand-made chains.

bytes three_image_chain() {
    // The images sit at 0, 0x40 * 512 = 0x8000 and 0x50 * 512 = 0xA000, and the whole chain is
    // 0x70 * 512 = 0xE000 bytes. Their revisions are 2.16, 1.03 and 4.00. Several tests hard-code
    // these offsets, so changing a length here breaks them.
    return make_chain({{ROM_CODE_TYPE_BIOS, 0x0210, 0x40},
                       {ROM_CODE_TYPE_FCODE, 0x0103, 0x10},
                       {ROM_CODE_TYPE_EFI, 0x0400, 0x20, true}});
}

// A found image comes back as a pointer into the caller's buffer, not as a copy. `next` is
// relative to the found image, not to the start of the chain: for FCode it is 0x10 * 512, although
// the EFI image lies at 0x50 * 512.
TEST(FindImage, FindsEachTypeWithTheDistanceToTheNextImage) {
    const bytes c = three_image_chain();
    // The value 99 is one that no result here can have, so a call that forgot to store the
    // distance would be noticed.
    uint64_t next = 99;
    EXPECT_EQ(vtfcapi_find_image(c.data(), c.size(), ROM_CODE_TYPE_BIOS, &next), c.data());
    EXPECT_EQ(next, 0x40u * 512);
    EXPECT_EQ(vtfcapi_find_image(c.data(), c.size(), ROM_CODE_TYPE_FCODE, &next),
              c.data() + 0x40 * 512);
    EXPECT_EQ(next, 0x10u * 512);
    // The EFI image is the last one: no next image.
    next = 99;
    EXPECT_EQ(vtfcapi_find_image(c.data(), c.size(), ROM_CODE_TYPE_EFI, &next),
              c.data() + 0x50 * 512);
    EXPECT_EQ(next, 0u);
    // None of the three images has type 2, so the walk passes them all and gives up at the one
    // marked last.
    EXPECT_EQ(vtfcapi_find_image(c.data(), c.size(), 2, &next), nullptr);
    EXPECT_EQ(next, 0u);
    // The distance is optional: a caller that wants only the image passes nullptr.
    EXPECT_EQ(vtfcapi_find_image(c.data(), c.size(), ROM_CODE_TYPE_EFI, nullptr),
              c.data() + 0x50 * 512);
}

// The last `false` in the BIOS row leaves out the "PCIR" signature. Without it the length of the
// first image can't be relied on, so the walk has no way to reach the second one.
TEST(FindImage, FirstImageWithoutPcirFindsNothing) {
    const bytes c = make_chain({{ROM_CODE_TYPE_BIOS, 0x0210, 4, false, 0x1C, 0xFFFF, false},
                                {ROM_CODE_TYPE_EFI, 0x0400, 4, true}});
    // Type 3 is the telling case: an EFI image does follow, yet it must not be found behind a
    // broken first image.
    for (uint8_t type : {0, 1, 3}) {
        SCOPED_TRACE(int(type));
        LogCapture log(VT_DEBUG_LEVEL_3);
        EXPECT_EQ(vtfcapi_find_image(c.data(), c.size(), type, nullptr), nullptr);
        EXPECT_TRUE(log.has("vtfcapi_find_image: PCI data signature does not match.\n"))
            << log.text();
    }
}

// Searching for the last image makes the walk log one check per image, in chain order: 0, then 1,
// then 3. In the message ctype is the type asked for and code_type the one read from the image.
TEST(FindImage, LogsEachCodeTypeChecked) {
    const bytes c = three_image_chain();
    LogCapture log(VT_DEBUG_LEVEL_3);
    vtfcapi_find_image(c.data(), c.size(), 3, nullptr);
    EXPECT_TRUE(log.has("vtfcapi_find_image: code type check. got ctype=3, code_type=0\n"));
    EXPECT_TRUE(log.has("vtfcapi_find_image: code type check. got ctype=3, code_type=1\n"));
    EXPECT_TRUE(log.has("vtfcapi_find_image: code type check. got ctype=3, code_type=3\n"));
}

// A ROM header begins with 55 AA. One byte is too short to hold that signature, and the changed
// second byte breaks it while the rest of the chain stays intact.
TEST(FindImage, NoSignatureOrNoBytesFindsNothing) {
    bytes c = three_image_chain();
    EXPECT_EQ(vtfcapi_find_image(nullptr, c.size(), 0, nullptr), nullptr);
    EXPECT_EQ(vtfcapi_find_image(c.data(), 0, 0, nullptr), nullptr);
    EXPECT_EQ(vtfcapi_find_image(c.data(), 1, 0, nullptr), nullptr);
    c[1] = 0xAB;
    EXPECT_EQ(vtfcapi_find_image(c.data(), c.size(), 0, nullptr), nullptr);
}

// Malformed chains: every step that points outside the bytes read is
// refused, and chains that do not end still end the walk.
TEST(FindImage, MalformedChainsStayInsideTheBytesRead) {
    struct row {
        const char *what;
        bytes chain;
        size_t window; // bytes handed to the walk (0: the whole chain)
        uint8_t type;
    };
    // The rows with type 0 ask for the first image itself, whose header or PCI data can't be read
    // whole. The rows with type 3 must step past a first image of type 0, so they test the move to
    // the next image.
    std::vector<row> rows;
    // pcir_offset past the window (and past the image).
    rows.push_back({"pcir past window", make_chain({{0, 0x0100, 2, true, 0x1F0}}), 0x100, 0});
    // The chain is built with the ordinary offset 0x1C and the pointer is patched afterwards.
    // Bytes 24 and 25 of the ROM header hold it low byte first, so F0 FF leads to 0xFFF0 in an
    // image of only 512 bytes.
    rows.push_back({"pcir far away", make_chain({{0, 0x0100, 1, true, 0x1C}}), 0, 0});
    rows.back().chain[24] = 0xF0; // pcir_offset 0xFFF0
    rows.back().chain[25] = 0xFF;
    // The PCI data structure starts inside the window and ends outside.
    rows.push_back({"pcir straddles", make_chain({{0, 0x0100, 1, true, 0xF0}}), 0x100, 0});
    // The ROM header itself is cut by the window.
    rows.push_back({"header cut", make_chain({{0, 0x0100, 1, true}}), 20, 0});
    // image_length past the window: a next image that was not read.
    rows.push_back({"length past window", three_image_chain(), 256, 3});
    // 0x7FFF units are 0xFFFE00 bytes, far past the single 512-byte image that is there.
    rows.push_back({"length past chain", make_chain({{0, 0x0100, 1, false, 0x1C, 0x7FFF}}), 0, 3});
    // A loop of images: length 0 and not the last one names itself.
    rows.push_back({"length 0", make_chain({{0, 0x0100, 1, false, 0x1C, 0}}), 0, 3});
    // A chain that never marks its last image runs off the bytes read.
    rows.push_back({"no last image", make_chain({{0, 0x0100, 1}, {1, 0x0100, 1}}), 0, 3});
    // A next image that begins in the last byte of the window.
    rows.push_back({"next at the edge", make_chain({{0, 0x0100, 1}, {1, 0x0100, 1}}), 513, 3});
    // Each row must fail in both functions: the walk returns nullptr with a distance of 0, and the
    // version reader, given the same bytes, returns 1.
    for (row &r : rows) {
        SCOPED_TRACE(r.what);
        const size_t n = r.window ? r.window : r.chain.size();
        // The walk gets a private copy of exactly n bytes, so that an
        // address sanitizer or valgrind run flags any read past them.
        std::vector<uint8_t> window(r.chain.begin(), r.chain.begin() + long(n));
        // The 77 must be replaced by 0 even though the search fails, so a caller can't go on with
        // a stale distance.
        uint64_t next = 77;
        EXPECT_EQ(vtfcapi_find_image(window.data(), window.size(), r.type, &next), nullptr);
        EXPECT_EQ(next, 0u);
        char v[16];
        EXPECT_EQ(vtfcapi_get_bootcode_version(window.data(), window.size(), r.type, v, sizeof v),
                  1u);
    }
}

TEST(FindImage, FoundImageMayPointBeyondTheWindow) {
    // The image found is whole inside the window as far as it is read; its
    // length tells where the next one starts, even past the window.
    const bytes c = three_image_chain();
    // 256 bytes are enough for the BIOS image's header and its PCI data structure, which starts at
    // 0x1C and takes 24 bytes. The distance 0x8000 comes from the length field alone. The flash
    // readers depend on this: they read a small window and use the distance to place the next one.
    uint64_t next = 0;
    EXPECT_EQ(vtfcapi_find_image(c.data(), 256, 0, &next), c.data());
    EXPECT_EQ(next, 0x40u * 512);
}

// ---------------------------------------------------------------------------
// Boot code version texts.

TEST(BootcodeVersion, TwoFormatsByMajorAndTheSizeOfTheBuffer) {
    // The high byte of the revision is the major number and the low byte the minor, both printed
    // in decimal: 0x0A0C gives "10.12". A major below 10 is padded with a space and a minor below
    // 10 with a zero. `size` must leave room for the terminating NUL, so " 3.05" needs 6 bytes and
    // "100.05" needs 7.
    struct row {
        uint16_t revision;
        uint32_t size;
        uint32_t rc;
        const char *text;
    } rows[] = {
        {0x0305, 6, 0, " 3.05"}, {0x6405, 6, 1, nullptr}, {0x6405, 7, 0, "100.05"},
        {0x0305, 5, 1, nullptr}, {0x0A0C, 6, 0, "10.12"}, {0x63FF, 16, 0, "99.255"},
        {0xFF00, 16, 0, "255.00"}, {0x0000, 6, 0, " 0.00"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.revision);
        // The tested revision sits in the second image. A reader that took the first one would
        // produce " 1.01" in every row.
        const bytes c = make_chain({{ROM_CODE_TYPE_BIOS, 0x0101, 1}, {3, r.revision, 1, true}});
        char v[32];
        // The whole buffer is filled with 'x', so on a failing row the first byte shows whether
        // anything was written.
        std::memset(v, 'x', sizeof v);
        EXPECT_EQ(vtfcapi_get_bootcode_version(c.data(), c.size(), 3, v, r.size), r.rc);
        if (r.text)
            EXPECT_STREQ(v, r.text);
        else
            EXPECT_EQ(v[0], 'x'); // nothing written on failure
    }
}

// Bad arguments and a missing image both return 1; only the log tells them apart, and the two
// messages are checked at different debug levels. The type is printed in hex, so 0x0E appears as
// "Eh".
TEST(BootcodeVersion, BadArgumentsAndMissingImages) {
    const bytes c = three_image_chain();
    char v[16];
    {
        LogCapture log(VT_DEBUG_LEVEL_2);
        EXPECT_EQ(vtfcapi_get_bootcode_version(nullptr, c.size(), 0, v, sizeof v), 1u);
        EXPECT_EQ(vtfcapi_get_bootcode_version(c.data(), c.size(), 0, nullptr, 16), 1u);
        EXPECT_EQ(vtfcapi_get_bootcode_version(c.data(), c.size(), 0, v, 0), 1u);
        EXPECT_TRUE(log.has("vtfcapi_get_bootcode_version: invalid parameter.\n"));
    }
    LogCapture log(VT_DEBUG_LEVEL_3);
    EXPECT_EQ(vtfcapi_get_bootcode_version(c.data(), c.size(), 0x0E, v, sizeof v), 1u);
    EXPECT_TRUE(log.has("vtfcapi_get_bootcode_version: image not found. type=Eh\n")) << log.text();
    EXPECT_EQ(vtfcapi_get_bootcode_version(c.data(), c.size(), 1, v, sizeof v), 0u);
    EXPECT_STREQ(v, " 1.03");
}

// ---------------------------------------------------------------------------
// A real option ROM: iPXE's e1000 ROM from Debian's ipxe-qemu, a legacy x86
// image followed by an EFI image.  The expected values come from a hex dump
// of the file (xxd):
//   0x00000: 55 aa 93 ...          ROM header, byte 2 = 0x93 (147 units)
//   0x00018: 1c 00                 pcir_offset 0x1C
//   0x0001c: "PCIR" 8680 0e10 ...  vendor 0x8086, device 0x100e
//   0x0002c: 93 00 01 00 00 00     image_length 0x93, code_revision 0x0001,
//                                  code_type 0 (BIOS), indicator 0x00
//   0x12600: 55 aa 55 01 ...       second image at 147 * 512 = 0x12600
//   0x12618: 1c 00                 pcir_offset 0x1C
//   0x1262c: 55 01 00 00 03 80     image_length 0x155, code_revision 0,
//                                  code_type 3 (EFI), indicator 0x80 (last)
//   file size 249856 = 0x12600 + 0x155 * 512.

// (kIpxeRom, kIpxeSha256 and sha256_of: tests/support/ipxe_rom.h.)

class IpxeRom : public ::testing::Test {
protected:
    // A missing ROM skips the tests, because it is an optional package. A ROM with other contents
    // fails them, because the offsets and revisions below hold only for the file with this
    // checksum. In both cases the test body does not run.
    void SetUp() override {
        std::ifstream in(kIpxeRom, std::ios::binary);
        if (!in)
            GTEST_SKIP() << kIpxeRom
                         << " is missing: install Debian's ipxe-qemu (scripts/deps.sh does)";
        rom.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        const std::string sum = sha256_of(kIpxeRom);
        ASSERT_EQ(sum, kIpxeSha256)
            << kIpxeRom << " is not the file the expected offsets were taken from";
        ASSERT_EQ(rom.size(), 249856u);
    }
    // The complete file, loaded anew for each test; the tests cut their shorter windows from it.
    bytes rom;
};

// The length 0x93 makes the first image 147 * 512 = 0x12600 bytes, which is both the distance to
// the EFI image and its offset. The code revisions 0x0001 and 0 become " 0.01" and " 0.00": a
// revision of zero still gives a text here.
TEST_F(IpxeRom, ChainOfALegacyAndAnEfiImage) {
    uint64_t next = 0;
    const uint8_t *bios = vtfcapi_find_image(rom.data(), rom.size(), ROM_CODE_TYPE_BIOS, &next);
    EXPECT_EQ(bios, rom.data());
    EXPECT_EQ(next, 0x12600u);
    const uint8_t *efi = vtfcapi_find_image(rom.data(), rom.size(), ROM_CODE_TYPE_EFI, &next);
    EXPECT_EQ(efi, rom.data() + 0x12600);
    EXPECT_EQ(next, 0u); // the last image
    EXPECT_EQ(vtfcapi_find_image(rom.data(), rom.size(), ROM_CODE_TYPE_FCODE, &next), nullptr);

    char v[8];
    EXPECT_EQ(vtfcapi_get_bootcode_version(rom.data(), rom.size(), 0, v, sizeof v), 0u);
    EXPECT_STREQ(v, " 0.01");
    EXPECT_EQ(vtfcapi_get_bootcode_version(rom.data(), rom.size(), 3, v, sizeof v), 0u);
    EXPECT_STREQ(v, " 0.00");
}

TEST_F(IpxeRom, CutWindowsRefuseWhatWasNotRead) {
    // The second image's PCI data structure ends at 0x12634.
    for (size_t n : {size_t(0x12633), size_t(0x12601), size_t(0x12600), size_t(256)}) {
        // The cuts leave the EFI image's PCI data one byte short, then one byte of its ROM header,
        // then nothing of it, and last only the start of the first image. The BIOS image is found
        // each time, since its header and PCI data lie within the first 0x34 bytes.
        SCOPED_TRACE(n);
        std::vector<uint8_t> w(rom.begin(), rom.begin() + long(n));
        EXPECT_EQ(vtfcapi_find_image(w.data(), w.size(), ROM_CODE_TYPE_EFI, nullptr), nullptr);
        EXPECT_EQ(vtfcapi_find_image(w.data(), w.size(), ROM_CODE_TYPE_BIOS, nullptr), w.data());
    }
    // The exact limit: the EFI image's PCI data starts at 0x12600 + 0x1C = 0x1261C and takes 0x18
    // bytes, so it ends at 0x12634. One byte fewer fails in the loop above.
    std::vector<uint8_t> w(rom.begin(), rom.begin() + 0x12634);
    EXPECT_EQ(vtfcapi_find_image(w.data(), w.size(), ROM_CODE_TYPE_EFI, nullptr),
              w.data() + 0x12600);
}

// ---------------------------------------------------------------------------
// ALDER-style firmware.

TEST(AlderFirmware, VersionOfAWholeFlashImage) {
    // In an image of the whole flash the firmware lies at 0x80000, and the region argument tells
    // the function to look there. For the firmware region alone it starts at offset 0, as the next
    // test shows.
    bytes all(0x100000, 0xFF);
    const bytes fw = make_alder_fw(8, 1, 2);
    std::copy(fw.begin(), fw.end(), all.begin() + 0x80000);
    EXPECT_EQ(vtfcapi_find_alder_fw(all.data(), all.size(), INT_OPT_ROM_REGION_ALL),
              all.data() + 0x80000);
    char v[32];
    uint32_t len = 0;
    // vtfcapi_get_alder_fw_version returns 1 for success and 0 for failure, the reverse of
    // vtfcapi_get_bootcode_version.
    LogCapture log(VT_DEBUG_LEVEL_2 | VT_DEBUG_LEVEL_3);
    EXPECT_EQ(vtfcapi_get_alder_fw_version(all.data(), all.size(), v, sizeof v, &len,
                                           INT_OPT_ROM_REGION_ALL),
              1u);
    EXPECT_STREQ(v, " 8.01.02");
    // The length counts the terminating NUL: " 8.01.02" has 8 characters, so it is 9.
    EXPECT_EQ(len, 9u);
    EXPECT_TRUE(log.has(": exiting. version string= 8.01.02\n")) << log.text();
    // Both lengths are counts of 32-bit words. The first is logged in hex and the second in
    // decimal, so 40h and 32 stand for 256 and 128 bytes.
    EXPECT_TRUE(log.has("vtfcapi_find_alder_fw: first array length=40h\n")) << log.text();
    EXPECT_TRUE(log.has("vtfcapi_find_alder_fw: second array length=32\n")) << log.text();
}

// The length pointer may be null. "100.03.17" has 9 characters and needs 10 bytes with its NUL,
// which is why a buffer of 9 is refused.
TEST(AlderFirmware, VersionOfAFirmwareRegionImage) {
    const bytes fw = make_alder_fw(100, 3, 17);
    char v[32];
    EXPECT_EQ(vtfcapi_get_alder_fw_version(fw.data(), fw.size(), v, sizeof v, nullptr,
                                           INT_OPT_ROM_REGION_FW),
              1u);
    EXPECT_STREQ(v, "100.03.17");
    // Too small a buffer for the text.
    EXPECT_EQ(vtfcapi_get_alder_fw_version(fw.data(), fw.size(), v, 9, nullptr,
                                           INT_OPT_ROM_REGION_FW),
              0u);
}

// The firmware is two segments in a row, here 64 and 32 words long, each with its own length word
// and checksum. The finder checks both before it accepts the image, and each row breaks one of
// these checks.
TEST(AlderFirmware, BrokenImagesHaveNoVersion) {
    struct row {
        const char *what;
        bytes image;
        // Where this is not 0 the image itself is good and only cut short. 63 * 4 bytes can't hold
        // the first segment of 64 words, and 95 * 4 bytes can't hold the total of 64 + 32 = 96. 64
        // * 4 + 8 ends before the second segment's length word, which is 12 bytes into that
        // segment. 12 bytes end just before the first one.
        size_t size; // 0: the image's own size
        const char *message;
    };
    std::vector<row> rows = {
        {"first sum", make_alder_fw(8, 1, 2, 64, 32, 1), 0, ": first array chksum err."},
        {"second sum", make_alder_fw(8, 1, 2, 64, 32, 0, 0x100), 0, ": second array chksum err."},
        {"first too long", make_alder_fw(8, 1, 2, 64, 32), 63 * 4, ": Invalid length=40h"},
        {"total too long", make_alder_fw(8, 1, 2, 64, 32), 95 * 4, ": Invalid total length=96"},
        {"second length word missing", make_alder_fw(8, 1, 2, 64, 32), 64 * 4 + 8,
         ": Invalid total length="},
        {"tiny buffer", make_alder_fw(8, 1, 2), 12, ": Invalid length="},
    };
    // The length word is big-endian and sits at byte 12 of a segment. The second segment starts
    // after the first one's 64 words, so its length word is at 64 * 4 + 12 = 268.
    bytes zero_len = make_alder_fw(8, 1, 2);
    put32be(zero_len, 12, 0);
    rows.push_back({"first length 0", zero_len, 0, ": Invalid length=0"});
    bytes zero_len2 = make_alder_fw(8, 1, 2);
    put32be(zero_len2, 64 * 4 + 12, 0);
    rows.push_back({"second length 0", zero_len2, 0, ": Invalid length=0"});
    // A length this large overflows 32 bits when it is turned into bytes or added to another
    // length, so it has to be refused as a count of words first.
    bytes huge = make_alder_fw(8, 1, 2);
    put32be(huge, 12, 0xFFFFFFFFu);
    rows.push_back({"first length huge", huge, 0, ": Invalid length=FFFFFFFFh"});
    for (row &r : rows) {
        SCOPED_TRACE(r.what);
        const size_t n = r.size ? r.size : r.image.size();
        // The copy has exactly n bytes, so a memory checker can catch a read past the cut, as in
        // the malformed chain test.
        std::vector<uint8_t> buf(r.image.begin(), r.image.begin() + long(n));
        LogCapture log(VT_DEBUG_LEVEL_3);
        EXPECT_EQ(vtfcapi_find_alder_fw(buf.data(), buf.size(), INT_OPT_ROM_REGION_FW), nullptr);
        // On failure the caller's buffer must keep its old text.
        char v[32] = "untouched";
        EXPECT_EQ(vtfcapi_get_alder_fw_version(buf.data(), buf.size(), v, sizeof v, nullptr,
                                               INT_OPT_ROM_REGION_FW),
                  0u);
        EXPECT_STREQ(v, "untouched");
        EXPECT_TRUE(log.has(r.message)) << log.text();
        EXPECT_TRUE(log.has(": Firmware Image does not exist")) << log.text();
    }
}

// The first segment's checksum is spoiled, so the image at 0x80000 is reached but rejected. The
// last check passes a size of exactly 0x80000, which leaves not a single byte of firmware behind
// the offset.
TEST(AlderFirmware, WholeFlashImageWithABadFirstSegment) {
    bytes all(0x100000, 0);
    const bytes fw = make_alder_fw(8, 1, 2, 64, 32, 5);
    std::copy(fw.begin(), fw.end(), all.begin() + 0x80000);
    LogCapture log(VT_DEBUG_LEVEL_3);
    char v[32] = "";
    EXPECT_EQ(vtfcapi_get_alder_fw_version(all.data(), all.size(), v, sizeof v, nullptr, 0xFF),
              0u);
    EXPECT_TRUE(log.has("vtfcapi_find_alder_fw: first array chksum err.\n")) << log.text();
    // A whole-flash image smaller than the firmware offset.
    EXPECT_EQ(vtfcapi_find_alder_fw(all.data(), 0x80000, 0xFF), nullptr);
}

// ---------------------------------------------------------------------------
// The converged-adapter version list.

TEST(FcoeVersions, FlagsInBitOrder) {
    vt_hw_info hw{};
    // 0x13 sets bits 0, 1 and 4: the running MPI, the running EDC and the NIC BIOS version. The
    // list is ordered by bit, so these become entries 0, 1 and 2 with no gaps for the clear bits.
    hw.fcoe_valid = 0x13;
    // The bytes after the third are filled on purpose. Only three may be copied for MPI and EDC,
    // and the rest of the entry must stay zero.
    const uint8_t mpi[8] = {1, 40, 6, 9, 9, 9, 9, 9};
    const uint8_t edc[8] = {1, 3, 4, 8};
    std::memcpy(hw.mpi_running_ver, mpi, 8);
    std::memcpy(hw.edc_running_ver, edc, 8);
    hw.nic_bios_ver[0] = 3;
    hw.nic_bios_ver[1] = 5;
    hw.nic_bios_ver[2] = 0x77; // beyond the two version bytes
    hw.mpi_flash_ver[0] = 0x55; // flag clear: not listed
    // ADAPTERREGIONVERSION has room for one entry, and the further ones run on into the memory
    // behind it. The function is given no size, so the caller must provide enough room; `more`
    // does that here. Entry 3 is therefore more[2].
    struct {
        ADAPTERREGIONVERSION v;
        REGIONVERSION more[6];
    } out{};
    vtfcapi_copy_fcoe_versions(&hw, &out.v);
    ASSERT_EQ(out.v.Length, 3u);
    const REGIONVERSION *e = out.v.RegionVersion;
    EXPECT_EQ(e[0].Region, 0x40);
    EXPECT_EQ(e[0].SubRegion, 0);
    // Location 1 marks a running version and 0 one stored in flash.
    EXPECT_EQ(e[0].Location, 1);
    EXPECT_EQ(e[0].VersionLength, 3);
    EXPECT_EQ(std::vector<uint8_t>(e[0].Version, e[0].Version + 8),
              (std::vector<uint8_t>{1, 40, 6, 0, 0, 0, 0, 0}));
    EXPECT_EQ(e[1].Region, 0x45);
    EXPECT_EQ(e[1].Location, 1);
    EXPECT_EQ(e[1].Version[2], 4);
    EXPECT_EQ(e[1].Version[3], 0);
    EXPECT_EQ(e[2].Region, 0x2E);
    EXPECT_EQ(e[2].SubRegion, 0);
    EXPECT_EQ(e[2].Location, 0);
    EXPECT_EQ(e[2].VersionLength, 2);
    EXPECT_EQ(e[2].Version[0], 3);
    EXPECT_EQ(e[2].Version[1], 5);
    EXPECT_EQ(e[2].Version[2], 0);
    EXPECT_EQ(out.more[2].Region, 0); // nothing past the three entries
}

// Bits 0 to 6 give seven entries, and bit 7 must add none, which is why more[6], the eighth place,
// stays zero. The three NIC entries share region 0x2E and differ by SubRegion 0, 1 and 3, the code
// types of BIOS, FCode and EFI.
TEST(FcoeVersions, EveryFlag) {
    vt_hw_info hw{};
    hw.fcoe_valid = 0x7F | 0x80; // bit 7 is no version
    struct {
        ADAPTERREGIONVERSION v;
        REGIONVERSION more[8];
    } out{};
    vtfcapi_copy_fcoe_versions(&hw, &out.v);
    ASSERT_EQ(out.v.Length, 7u);
    const REGIONVERSION *e = out.v.RegionVersion;
    const uint16_t region[7] = {0x40, 0x45, 0x40, 0x45, 0x2E, 0x2E, 0x2E};
    const uint16_t sub[7] = {0, 0, 0, 0, 0, 1, 3};
    const uint16_t loc[7] = {1, 1, 0, 0, 0, 0, 0};
    const uint16_t len[7] = {3, 3, 3, 3, 2, 2, 2};
    for (int i = 0; i < 7; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(e[i].Region, region[i]);
        EXPECT_EQ(e[i].SubRegion, sub[i]);
        EXPECT_EQ(e[i].Location, loc[i]);
        EXPECT_EQ(e[i].VersionLength, len[i]);
    }
    EXPECT_EQ(out.more[6].Region, 0);
}

// ---------------------------------------------------------------------------
// Flash version readers against simulated cards.

class FlashVersions : public LoadedHost {
protected:
    // One card of `family`; `layout` as its FLT; `contents` written at their
    // addresses before the load.
    void start(const std::string &family, const std::vector<flt_entry> &layout,
               const std::vector<std::pair<uint64_t, bytes>> &contents, int nports = 1) {
        // The layout and the contents are written in the callback of load(), because the load
        // itself may already read the flash. A second start() in one test needs a TearDown()
        // before it, and afterwards `pdb` points to the new port's data.
        const json d = one_card_host(family, nports);
        ASSERT_EQ(load(d,
                       [&](vtfcsim::Host &h) {
                           write_flash(h, 10, flt_address_of(family), make_flt(layout));
                           for (auto &c : contents) write_flash(h, 10, c.first, c.second);
                       }),
                  0u);
        pdb = find_port(10);
        ASSERT_NE(pdb, nullptr);
        // The version readers look up their regions in this layout, so it must be set before they
        // are called.
        ASSERT_EQ(vtfcapi_set_flash_layout(pdb), VTFCAPI_SUCCESS);
        // Start from an empty version cache: the load fills it on some chips.
        vt_hw_info *hw = pdb->hw_info;
        hw->fcoe_valid = 0;
        for (uint8_t *v : {hw->mpi_running_ver, hw->edc_running_ver, hw->mpi_flash_ver,
                           hw->edc_flash_ver, hw->nic_bios_ver, hw->nic_fcode_ver, hw->nic_efi_ver})
            std::memset(v, 0, 8);
        // Drops the requests made by the load and by the layout call, so that read_addresses()
        // lists only the reads of the function under test.
        host->clear_requests();
    }
    // The start addresses in the order of the requests. Order and repeats matter, since the tests
    // use them to follow the walk from image to image.
    std::vector<uint64_t> read_addresses() const {
        std::vector<uint64_t> out;
        for (auto &r : requests_of("VT_READ_FLASH"))
            out.push_back(r.fields.value("start_addr", 0ull));
        return out;
    }
    vt_priv_db *pdb = nullptr;
};

// The signature is at byte 0, major and minor at bytes 4 and 5, and `sub` at byte 6. The reader
// takes only the low byte of `sub`: 0x0203 is reported as 3.
bytes fir_fw_header(uint32_t signature, uint8_t major, uint8_t minor, uint16_t sub) {
    bytes b(32, 0);
    put32(b, 0, signature);
    b[4] = major;
    b[5] = minor;
    put16(b, 6, sub);
    put32(b, 12, 0x100000);
    return b;
}

// Region 0x07 holds the boot code and 0x74 the firmware. The boot region ends at 0x020000 +
// 0x40000 = 0x060000, the address that the bounds test below relies on.
const std::vector<flt_entry> kFirLayout = {
    {0x07, 0x020000, 0x40000}, {0x74, 0x100000, 0x200000}, {0x15, 0x3E0000, 0x200}};

TEST_F(FlashVersions, FirBootRegionWithBiosAndEfiButNoFcode) {
    // The BIOS image is 0x40 * 512 = 0x8000 bytes long, so the EFI image lies at 0x028000 in
    // flash. Revision 0x020A is version 2.10.
    const bytes chain = make_chain({{0, 0x020A, 0x40}, {3, 0x0400, 0x20, true}});
    start("FIR2", kFirLayout,
          {{0x020000, chain}, {0x100000, fir_fw_header(VT_FLASH_SIG_FIRMWARE, 7, 12, 0x0203)}});
    vt_hba_node node{};
    // The old text shows that the BIOS version found in flash replaces the running version. It is
    // written as "2.10", without the leading space that vtfcapi_get_bootcode_version would put
    // there.
    std::strcpy(node.running_bootcode_version, "from the driver");
    LogCapture log(VT_DEBUG_LEVEL_3);
    vtfcapi_read_flash_versions(pdb, &node);
    EXPECT_EQ(node.flash_bios_version[0], 2);
    EXPECT_EQ(node.flash_bios_version[1], 10);
    EXPECT_STREQ(node.running_bootcode_version, "2.10");
    EXPECT_EQ(std::vector<uint8_t>(node.flash_fcode_version, node.flash_fcode_version + 4),
              (std::vector<uint8_t>{0, 0, 0, 0}));
    EXPECT_EQ(node.flash_efi_version[0], 4);
    EXPECT_EQ(node.flash_efi_version[1], 0);
    EXPECT_EQ(node.flash_fw_version[0], 7);
    EXPECT_EQ(node.flash_fw_version[1], 12);
    EXPECT_EQ(node.flash_fw_version[2], 3);
    EXPECT_EQ(node.flash_fw_version[3], 0);
    // Windows at the region start, then at the EFI image twice (FCode is
    // not there; EFI is the last image), then the firmware header.
    EXPECT_EQ(read_addresses(), (std::vector<uint64_t>{0x020000, 0x028000, 0x028000, 0x100000}));
    // A missing FCode image is logged and the reader goes on with the EFI image, unlike a failed
    // flash read, which ends it.
    EXPECT_TRUE(log.has("vtfcapi_read_flash_versions(0): version not found. type=1\n"))
        << log.text();
    EXPECT_TRUE(log.has("vtfcapi_read_flash_versions(0): going to read flash bootcode for type=3\n"))
        << log.text();
}

// Without a boot code region the reader returns before any flash read, so the firmware header is
// not looked at either. With the region there but a boot loader signature in place of the firmware
// one, the BIOS version is kept and only the firmware version stays 0.
TEST_F(FlashVersions, FirWithoutBootRegionOrFirmwareSignature) {
    start("FIR1", {{0x74, 0x100000, 0x200000}},
          {{0x100000, fir_fw_header(VT_FLASH_SIG_BOOTLD, 7, 12, 3)}});
    vt_hba_node node{};
    {
        LogCapture log(VT_DEBUG_LEVEL_3);
        vtfcapi_read_flash_versions(pdb, &node);
        EXPECT_TRUE(log.has("vtfcapi_read_flash_versions(0): No such Region=7\n")) << log.text();
    }
    EXPECT_TRUE(read_addresses().empty());
    TearDown();

    start("FIR1", kFirLayout,
          {{0x020000, make_chain({{0, 0x0101, 1, true}})},
           {0x100000, fir_fw_header(VT_FLASH_SIG_BOOTLD, 7, 12, 3)}});
    LogCapture log(VT_DEBUG_LEVEL_3);
    vtfcapi_read_flash_versions(pdb, &node);
    EXPECT_TRUE(log.has("): flash fw version failed.")) << log.text();
    EXPECT_EQ(node.flash_fw_version[0], 0);
    EXPECT_EQ(node.flash_bios_version[1], 1);
}

TEST_F(FlashVersions, FirReadFailureStopsEverything) {
    start("FIR2", kFirLayout,
          {{0x020000, make_chain({{0, 0x020A, 0x40}, {3, 0x0400, 0x20, true}})},
           {0x100000, fir_fw_header(VT_FLASH_SIG_FIRMWARE, 7, 12, 3)}});
    // Only the first read fails and later ones would succeed. A single recorded read therefore
    // proves that the reader stopped by itself and did not try the other types or the firmware
    // header.
    host->add_fault({{"callback", "VT_READ_FLASH"}, {"driver_status", 16}, {"count", 1}});
    vt_hba_node node{};
    LogCapture log(VT_DEBUG_LEVEL_3);
    vtfcapi_read_flash_versions(pdb, &node);
    EXPECT_TRUE(log.has("vtfcapi_read_flash_versions(0): read flash bootcode failed for type=0 "
                        "status=16\n"))
        << log.text();
    EXPECT_EQ(read_addresses().size(), 1u);
    EXPECT_EQ(node.flash_fw_version[0], 0);
}

// An image length that carries the walk past the end of the boot code
// region must not read the next region's bytes as boot code, even when they
// look like an image chain.
TEST_F(FlashVersions, BootCodeWalkStaysInsideTheRegion) {
    // The BIOS image claims 0x200 units (0x40000 bytes): its successor would
    // start at 0x060000, the first byte after the 0x40000-byte region.
    rom_image bios{0, 0x020A, 0x40};
    // Only the length field is changed; the image still has 0x40 units of data. The claimed length
    // is 0x200 * 512 = 0x40000, exactly the size of the region.
    bios.image_length = 0x200;
    // A well-formed chain with versions 9.09 and 8.08, so that a walk leaving the region would
    // find believable versions and the checks below would fail.
    const bytes beyond = make_chain({{1, 0x0909, 1}, {3, 0x0808, 1, true}});
    start("FIR2", kFirLayout,
          {{0x020000, make_chain({bios})},
           {0x060000, beyond},
           {0x100000, fir_fw_header(VT_FLASH_SIG_FIRMWARE, 7, 12, 3)}});
    vt_hba_node node{};
    LogCapture log(VT_DEBUG_LEVEL_3);
    vtfcapi_read_flash_versions(pdb, &node);
    EXPECT_EQ(node.flash_bios_version[0], 2);
    EXPECT_EQ(node.flash_bios_version[1], 10);
    EXPECT_EQ(node.flash_fcode_version[0], 0) << "FCode of another region";
    EXPECT_EQ(node.flash_fcode_version[1], 0);
    EXPECT_EQ(node.flash_efi_version[0], 0) << "EFI of another region";
    EXPECT_EQ(node.flash_efi_version[1], 0);
    EXPECT_EQ(node.flash_fw_version[0], 7) << "the firmware header is still read";
    // Nothing is read at 0x060000: the next address is compared with the region's end before the
    // request is made.
    EXPECT_EQ(read_addresses(), (std::vector<uint64_t>{0x020000, FIR_FIRMWARE_START}));
    EXPECT_TRUE(log.has("vtfcapi_read_flash_versions(0): image outside the region. addr=60000h\n"))
        << log.text();
    EXPECT_TRUE(log.has("vtfcapi_read_flash_versions(0): version not found. type=1\n"));
    EXPECT_TRUE(log.has("vtfcapi_read_flash_versions(0): version not found. type=3\n"));
    TearDown();

    // The NIC boot code walk of a converged card is bounded the same way;
    // a chain that ends inside its region is read image by image.
    const std::vector<flt_entry> nic_region = {{0x2E, 0x280000, 0x8000},
                                               {0x15, 0x3E0000, 0x200}};
    // 0x40 * 512 = 0x8000 is the full size of the NIC region, so the next image would start at
    // 0x288000, the first byte after it. The BIOS version counts, and the other two types are not
    // searched there.
    const bytes nic_bios = make_chain({{0, 0x020A, 0x40}}); // 0x8000 bytes, not the last
    start("ELM1", nic_region, {{0x280000, nic_bios}, {0x288000, beyond}});
    vtfcapi_get_nic_bootcode_version(pdb);
    EXPECT_EQ(pdb->hw_info->fcoe_valid, NIC_FLASH_BIOS_VERSION_VALID);
    EXPECT_EQ(read_addresses(), (std::vector<uint64_t>{0x280000}));
    TearDown();

    // The same flash contents with a region larger by 0x400 bytes, which is two units. The two
    // one-unit images at 0x288000 and 0x288200 now lie inside it and give the FCode and EFI
    // versions.
    start("ELM1", {{0x2E, 0x280000, 0x8400}, {0x15, 0x3E0000, 0x200}},
          {{0x280000, nic_bios}, {0x288000, beyond}});
    vtfcapi_get_nic_bootcode_version(pdb);
    EXPECT_EQ(pdb->hw_info->fcoe_valid, NIC_FLASH_BIOS_VERSION_VALID |
                                            NIC_FLASH_FCODE_VERSION_VALID |
                                            NIC_FLASH_EFI_VERSION_VALID);
    EXPECT_EQ(read_addresses(), (std::vector<uint64_t>{0x280000, 0x288000, 0x288200}));
}

// The ROM's 249856 bytes fit into the boot region of 0x40000 = 262144. Its EFI image, at 0x12600
// in the file, lies at 0x020000 + 0x12600 = 0x032600 in flash. It is read twice, once while
// looking for FCode and once for EFI.
TEST_F(FlashVersions, FirBootRegionHoldingARealIpxeRom) {
    std::ifstream in(kIpxeRom, std::ios::binary);
    if (!in) GTEST_SKIP() << kIpxeRom << " is missing: install Debian's ipxe-qemu";
    bytes rom((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_EQ(sha256_of(kIpxeRom), kIpxeSha256) << kIpxeRom << " differs";
    start("FIR2", kFirLayout, {{0x020000, rom}});
    vt_hba_node node{};
    vtfcapi_read_flash_versions(pdb, &node);
    EXPECT_EQ(node.flash_bios_version[0], 0);
    EXPECT_EQ(node.flash_bios_version[1], 1);
    EXPECT_STREQ(node.running_bootcode_version, "0.01");
    // Its EFI image has revision 0: no EFI version.
    EXPECT_EQ(node.flash_efi_version[1], 0);
    EXPECT_EQ(read_addresses(),
              (std::vector<uint64_t>{0x020000, 0x032600, 0x032600, FIR_FIRMWARE_START}));
}

bytes mpi_image(uint8_t a, uint8_t b, uint8_t c) {
    // The version is in bytes 17 to 19. The filler is not zero, so a read from a wrong offset
    // shows up as a wrong version.
    bytes m(64, 0x11);
    m[17] = a;
    m[18] = b;
    m[19] = c;
    return m;
}
bytes edc_image(uint32_t cookie, uint8_t a, uint8_t b, uint8_t c) {
    // The same version bytes as in the MPI image, but with a cookie at the start that the reader
    // checks before it takes them.
    bytes m(64, 0x22);
    put32(m, 0, cookie);
    m[17] = a;
    m[18] = b;
    m[19] = c;
    return m;
}

// Region 0x40 is the MPI image, 0x45 the EDC image and 0x2E the NIC boot code.
const std::vector<flt_entry> kElmLayout = {{0x40, 0x200000, 0x40000},
                                           {0x45, 0x240000, 0x20000},
                                           {0x2E, 0x280000, 0x80000},
                                           {0x15, 0x3E0000, 0x200}};

TEST_F(FlashVersions, ElmMpiEdcAndNicBootCode) {
    // The images are 0x40 and 0x10 units long before the EFI one, so in flash they start at
    // 0x280000, 0x288000 and 0x28A000, the addresses expected at the end of the test.
    const bytes nic = make_chain({{0, 0x0305, 0x40}, {1, 0x0102, 0x10}, {3, 0x060A, 0x20, true}});
    start("ELM1", kElmLayout,
          {{0x200000, mpi_image(1, 40, 6)},
           {0x240000, edc_image(EDC_FW_SIGNATURE, 1, 3, 4)},
           {0x280000, nic}});
    vt_hw_info *hw = pdb->hw_info;
    hw->fcoe_valid = MPI_RUNNING_VERSION_VALID; // flags are only ever added
    vtfcapi_get_flash_mpi_edc_versions(pdb);
    EXPECT_EQ(hw->fcoe_valid, MPI_RUNNING_VERSION_VALID | MPI_FLASH_VERSION_VALID |
                                  EDC_FLASH_VERSION_VALID);
    EXPECT_EQ(std::vector<uint8_t>(hw->mpi_flash_ver, hw->mpi_flash_ver + 4),
              (std::vector<uint8_t>{1, 40, 6, 0}));
    EXPECT_EQ(std::vector<uint8_t>(hw->edc_flash_ver, hw->edc_flash_ver + 4),
              (std::vector<uint8_t>{1, 3, 4, 0}));
    auto reads = requests_of("VT_READ_FLASH");
    ASSERT_EQ(reads.size(), 2u);
    EXPECT_EQ(reads[0].fields.value("start_addr", 0ull), 0x200000u);
    // The request carries 0x10000 as region_len, not the 0x40000 that the layout gives for this
    // region.
    EXPECT_EQ(reads[0].fields.value("region_len", 0ull), 0x10000u);
    EXPECT_EQ(reads[1].fields.value("start_addr", 0ull), 0x240000u);

    host->clear_requests();
    vtfcapi_get_nic_bootcode_version(pdb);
    // 0x70 covers the three NIC flags: BIOS, FCode and EFI.
    EXPECT_EQ(hw->fcoe_valid & 0x70, 0x70u);
    EXPECT_EQ(hw->nic_bios_ver[0], 3);
    EXPECT_EQ(hw->nic_bios_ver[1], 5);
    EXPECT_EQ(hw->nic_fcode_ver[0], 1);
    EXPECT_EQ(hw->nic_fcode_ver[1], 2);
    EXPECT_EQ(hw->nic_efi_ver[0], 6);
    EXPECT_EQ(hw->nic_efi_ver[1], 10);
    EXPECT_EQ(read_addresses(), (std::vector<uint64_t>{0x280000, 0x288000, 0x28A000}));
}

// Each source is present but gives no version, for its own reason: the MPI version is all zeros,
// the EDC cookie is wrong, the BIOS revision is 0 and there is no FCode image. Only the EFI
// revision 0x0200 sets its flag, which also shows that the walk goes on past the BIOS image.
TEST_F(FlashVersions, ElmImagesWithoutVersionsLeaveTheFlagsClear) {
    start("ELM1", kElmLayout,
          {{0x200000, mpi_image(0, 0, 0)},
           {0x240000, edc_image(0x5555BBBA, 1, 3, 4)},
           {0x280000, make_chain({{0, 0x0000, 1}, {3, 0x0200, 1, true}})}});
    vt_hw_info *hw = pdb->hw_info;
    LogCapture log(VT_DEBUG_LEVEL_2 | VT_DEBUG_LEVEL_3);
    vtfcapi_get_flash_mpi_edc_versions(pdb);
    vtfcapi_get_nic_bootcode_version(pdb);
    EXPECT_EQ(hw->fcoe_valid, NIC_FLASH_EFI_VERSION_VALID) << log.text();
    EXPECT_EQ(hw->edc_flash_ver[0], 0);
    EXPECT_TRUE(log.has("vtfcapi_get_flash_mpi_edc_versions(0): PHY FW cookie mismatch.\n"));
    EXPECT_TRUE(log.has("vtfcapi_get_flash_mpi_edc_versions(0); exiting.\n"));
    EXPECT_TRUE(log.has("vtfcapi_get_flash_mpi_edc_versions: region=40h addr=200000h size=40000h\n"))
        << log.text();
    EXPECT_TRUE(log.has("vtfcapi_get_nic_bootcode_version(0): version not found. type=1\n"));
    EXPECT_TRUE(log.has("vtfcapi_get_nic_bootcode_version: exiting.\n"));
}

// A missing MPI region or a failed MPI read does not keep the EDC image from being read. The NIC
// walk differs: one failed read ends it, because the place of the next image is not known.
TEST_F(FlashVersions, ElmMissingRegionsAndReadFailures) {
    start("ELM1", {{0x45, 0x240000, 0x20000}, {0x15, 0x3E0000, 0x200}},
          {{0x240000, edc_image(EDC_FW_SIGNATURE, 2, 0, 1)}});
    vt_hw_info *hw = pdb->hw_info;
    {
        LogCapture log(VT_DEBUG_LEVEL_3);
        vtfcapi_get_flash_mpi_edc_versions(pdb); // no MPI region: EDC still read
        vtfcapi_get_nic_bootcode_version(pdb);
        EXPECT_TRUE(log.has("vtfcapi_get_flash_mpi_edc_versions(0): map region failed.\n"));
        EXPECT_TRUE(log.has("vtfcapi_get_nic_bootcode_version(0): map region failed.\n"));
    }
    EXPECT_EQ(hw->fcoe_valid, EDC_FLASH_VERSION_VALID);
    EXPECT_EQ(hw->edc_flash_ver[0], 2);
    TearDown();

    start("ELM1", kElmLayout,
          {{0x200000, mpi_image(1, 2, 3)},
           {0x240000, edc_image(0, 0, 0, 0)},
           {0x280000, make_chain({{0, 0x0305, 1}, {3, 0x0200, 1, true}})}});
    host->add_fault({{"callback", "VT_READ_FLASH"}, {"driver_status", 16}, {"count", 1}});
    LogCapture log(VT_DEBUG_LEVEL_3);
    vtfcapi_get_flash_mpi_edc_versions(pdb); // MPI read fails, EDC cookie wrong
    EXPECT_TRUE(log.has("vtfcapi_get_flash_mpi_edc_versions(0): read flash failed. status=16\n"))
        << log.text();
    EXPECT_EQ(pdb->hw_info->fcoe_valid, 0u);
    // The first fault was used up by the MPI read, so the NIC walk needs one of its own.
    host->add_fault({{"callback", "VT_READ_FLASH"}, {"driver_status", 16}, {"count", 1}});
    host->clear_requests();
    vtfcapi_get_nic_bootcode_version(pdb);
    EXPECT_TRUE(log.has("vtfcapi_get_nic_bootcode_version(0): read flash failed. status=16\n"));
    EXPECT_EQ(read_addresses().size(), 1u); // the walk stops at the failed read
    EXPECT_EQ(pdb->hw_info->fcoe_valid, 0u);
}

bytes dogwood_mpi(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
    bytes m(256, 0x33);
    // Words 4 to 7 carry one version byte each, in the lowest byte of a big-endian word, which
    // puts them at bytes 19, 23, 27 and 31. The upper bytes are noise that the reader must drop.
    for (int w = 4; w < 8; ++w) put32be(m, size_t(4 * w), 0xABCDEF00u);
    m[19] = a;
    m[23] = b;
    m[27] = c;
    m[31] = d;
    return m;
}
bytes dogwood_pep(uint32_t word76) {
    bytes m(256, 0x44);
    // A single word at byte 76 holds all four version bytes, the highest first: 0x04030201 is
    // version 4, 3, 2, 1.
    put32(m, 76, word76);
    return m;
}

TEST_F(FlashVersions, DogwoodMpiAndPep) {
    start("DOGWOOD2",
          {{0xD3, 0x400000, 0x100000}, {0xD1, 0x500000, 0x80000}, {0x15, 0x3E0000, 0x200}},
          {{0x400000, dogwood_mpi(9, 2, 1, 7)}, {0x500000, dogwood_pep(0x04030201)}});
    // The 0xEE filler is in neither version, so a byte that was not written would be seen.
    uint8_t mpi[4] = {0xEE, 0xEE, 0xEE, 0xEE}, pep[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    vtfcapi_get_flash_mpi_pep_versions(pdb, mpi, pep);
    EXPECT_EQ(std::vector<uint8_t>(mpi, mpi + 4), (std::vector<uint8_t>{9, 2, 1, 7}));
    EXPECT_EQ(std::vector<uint8_t>(pep, pep + 4), (std::vector<uint8_t>{4, 3, 2, 1}));
    EXPECT_EQ(read_addresses(), (std::vector<uint64_t>{0x400000, 0x500000}));

    // The alternate images when the adapter runs from them.
    TearDown();
    // Both pairs of regions are in the layout, but only the alternate ones, 0xF0 and 0xF1, get
    // contents. The choice must come from active_image and not from which region exists.
    start("DOGWOOD2",
          {{0xD3, 0x400000, 0x100000}, {0xD1, 0x500000, 0x80000}, {0xF0, 0x600000, 0x100000},
           {0xF1, 0x700000, 0x80000}, {0x15, 0x3E0000, 0x200}},
          {{0x600000, dogwood_mpi(9, 3, 0, 0)}, {0x700000, dogwood_pep(0x05000000)}});
    // This has to follow start(), which loads a new host and with it new hardware information.
    pdb->hw_info->active_image = 1;
    vtfcapi_get_flash_mpi_pep_versions(pdb, mpi, pep);
    EXPECT_EQ(std::vector<uint8_t>(mpi, mpi + 4), (std::vector<uint8_t>{9, 3, 0, 0}));
    EXPECT_EQ(std::vector<uint8_t>(pep, pep + 4), (std::vector<uint8_t>{5, 0, 0, 0}));
    EXPECT_EQ(read_addresses(), (std::vector<uint64_t>{0x600000, 0x700000}));
}

TEST_F(FlashVersions, DogwoodMissingRegionsLeaveTheBytes) {
    // The MPI region is listed with size 0, and that counts as missing. The function then returns
    // at once, so the PEP region, which does exist, is not read and both arrays keep their bytes.
    start("DOGWOOD1", {{0xD3, 0x400000, 0}, {0xD1, 0x500000, 0x80000}, {0x15, 0x3E0000, 0x200}},
          {});
    uint8_t mpi[4] = {1, 1, 1, 1}, pep[4] = {2, 2, 2, 2};
    {
        LogCapture log(VT_DEBUG_LEVEL_3);
        vtfcapi_get_flash_mpi_pep_versions(pdb, mpi, pep);
        EXPECT_TRUE(log.has("vtfcapi_get_flash_mpi_pep_versions(0): map mpi region failed.\n"));
    }
    EXPECT_EQ(mpi[0], 1);
    EXPECT_EQ(pep[0], 2);
    EXPECT_TRUE(read_addresses().empty());
    TearDown();

    // Now the MPI region is usable and the PEP one is absent. MPI comes first, so its version is
    // stored before the missing PEP region is noticed, and `pep` keeps its old bytes.
    start("DOGWOOD3", {{0xD3, 0x400000, 0x1000}, {0x15, 0x3E0000, 0x200}},
          {{0x400000, dogwood_mpi(9, 2, 1, 7)}});
    LogCapture log(VT_DEBUG_LEVEL_3);
    vtfcapi_get_flash_mpi_pep_versions(pdb, mpi, pep);
    EXPECT_TRUE(log.has("vtfcapi_get_flash_mpi_pep_versions(0): map pep region failed.\n"));
    EXPECT_EQ(mpi[0], 9);
    EXPECT_EQ(pep[0], 2);
    host->add_fault({{"callback", "VT_READ_FLASH"}, {"driver_status", 16}});
    vtfcapi_get_flash_mpi_pep_versions(pdb, mpi, pep);
    EXPECT_TRUE(log.has("): read flash failed for MPI, status=16")) << log.text();
}

} // namespace
