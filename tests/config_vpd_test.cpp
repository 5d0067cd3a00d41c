// VPD of a port: field lookup, the version keyword rewrite after a flash
// update (both ports, the RV checksum, busy retries), the FRU version
// records and status pulse of a MEZZ_A card, and the vendor API's VPD read
// and write.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "retry_sleeps.h"
#include "log_capture.h"
#include "hxapi.h"
#include "vt_regions.h"
#include "vt_vpd.h"

using namespace vtfctest;

namespace {

// ================================================================ field lookup

bytes sample_vpd() {
    // Lays out the cases of the lookup test: real text, blank fields, an embedded zero byte, a
    // second section and a keyword behind the end tag, which the walk must not reach.
    VpdBuilder v;
    v.large(0x82, "Vantrel VT2562 Dual Port 8Gb");
    v.header(0x90, 0);
    v.kw("PN", "VT2562-0001");
    // Six spaces: the keyword exists, but a blank field is reported like an absent one.
    v.kw("SN", "      ");
    // The explicit length keeps the zero byte and the Z behind it, which building a string from
    // the literal alone would lose.
    v.kw("EC", std::string("A1\0Z", 4));
    v.kw("MN", "\t \r\n");
    v.kw("V0", "");
    v.rv();
    v.header(0x91, 0);
    v.kw("YA", "asset-17");
    v.end();
    // Present in the bytes but behind the end tag, so a search that scanned the raw image for the
    // two letters would wrongly find it.
    v.kw("ZZ", "after the end");
    return v.image();
}

struct FieldCase {
    const char *what;
    std::string tag;
    // Selects the kind of lookup: 2 for a keyword, 1 for the identifier string with tag 0x82.
    // Other uses are refused, as the last two cases show.
    uint32_t tag_sz;
    // Also the number of bytes the lookup fills: what the field does not cover is zeroed.
    uint32_t bufsz;
    // 0 when text was found, 1 when the field is absent, empty or blank.
    uint32_t ret;
    std::string expect; // the bytes expected in pbuf (zeros after)
};

// Checks the status and the complete buffer for each case. A field as long as bufsz or longer is
// cut without a terminator, so a caller who wants a C string has to leave room for one.
TEST(VpdField, KeywordsIdentifierStringAndTheirRefusals) {
    const bytes vpd = sample_vpd();
    const std::vector<FieldCase> cases = {
        {"keyword", "PN", 2, 64, 0, "VT2562-0001"},
        {"identifier string", "\x82", 1, 64, 0, "Vantrel VT2562 Dual Port 8Gb"},
        {"read/write section", "YA", 2, 64, 0, "asset-17"},
        {"cut to bufsz, not terminated", "PN", 2, 4, 0, "VT25"},
        {"identifier cut to bufsz", "\x82", 1, 7, 0, "Vantrel"},
        {"copy stops at a NUL", "EC", 2, 64, 0, "A1"},
        {"blank field", "SN", 2, 64, 1, ""},
        {"white space of every kind", "MN", 2, 64, 1, ""},
        {"empty field", "V0", 2, 64, 1, ""},
        {"after the end tag", "ZZ", 2, 64, 1, ""},
        {"absent", "XX", 2, 64, 1, ""},
        {"tag size 0", "PN", 0, 64, 1, ""},
        {"one byte that is not the identifier tag", "P", 1, 64, 1, ""},
    };
    for (const FieldCase &c : cases) {
        SCOPED_TRACE(c.what);
        // Eight bytes more than the function is told about, filled with Q, to show a write past
        // bufsz.
        std::vector<char> buf(c.bufsz + 8, 'Q');
        EXPECT_EQ(vtfcapi_get_field_from_vpd(vpd.data(), c.tag.data(), c.tag_sz, buf.data(),
                                             c.bufsz),
                  c.ret);
        std::string want = c.expect;
        // Padding with zeros up to bufsz describes both outcomes: the rest of the buffer behind
        // found text, and the whole buffer when the lookup returns 1.
        want.resize(c.bufsz, '\0');
        EXPECT_EQ(std::string(buf.data(), c.bufsz), want);
        // nothing written past bufsz
        EXPECT_EQ(std::string(buf.data() + c.bufsz, 8), std::string(8, 'Q'));
    }
}

// Lengths inside the VPD come from the device and may be wrong. The walk has to compare them with
// the size of the image before it uses them.
TEST(VpdField, LengthsClaimingMoreThanTheImageAreRefused) {
    LogCapture log(VT_DEBUG_LEVEL_3);
    char out[300];

    // A keyword at 500 whose data would run to 603, with readable
    // non-blank bytes after the 512-byte image.
    {
        VpdBuilder v;
        v.large(0x82, std::string(497, 'n')); // 0..499
        v.kw_len("ZZ", 100);                   // header 500..502
        bytes big = v.image(512);
        // Makes the bytes behind the image readable and non-blank, so an overrun would return X
        // characters instead of depending on what memory follows.
        big.resize(1024, 'X');
        // Q in the output shows that the refusal also clears the buffer.
        std::memset(out, 'Q', sizeof out);
        EXPECT_EQ(vtfcapi_get_field_from_vpd(big.data(), "ZZ", 2, out, 255), 1u);
        EXPECT_EQ(std::string(out, 255), std::string(255, '\0'));
        // The message gives the position of the offending keyword: 1F4h is 500, where its header
        // begins.
        EXPECT_TRUE(log.has("vtfcapi_get_field_from_vpd: exceeding vpd buf size. bidx=1F4h\n"))
            << log.text();
    }
    // An identifier string claiming 0xFFFF bytes: neither it nor anything
    // behind it is found.
    {
        VpdBuilder v;
        // A bare identifier header with the largest 16-bit length. Following it would step far
        // outside the 512 bytes.
        v.b = {0x82, 0xFF, 0xFF, 'V', 'T'};
        bytes img = v.image(512);
        EXPECT_EQ(vtfcapi_get_field_from_vpd(img.data(), "\x82", 1, out, 255), 1u);
        EXPECT_EQ(out[0], '\0');
        // The walk can go on only by skipping the item it is at, so an unusable length ends the
        // search for the items behind it too.
        EXPECT_EQ(vtfcapi_get_field_from_vpd(img.data(), "PN", 2, out, 255), 1u);
    }
    // An image of 40 bytes whose last keyword's data lies beyond them: the
    // short form refuses it, the 512-byte form (which may read the bytes
    // that follow) finds it.
    {
        VpdBuilder v;
        v.kw("PN", std::string(30, 'p')); // 0..32
        v.kw_len("QQ", 10);               // 33..35, data 36..45
        bytes img = v.image(512);
        // Puts real data where the keyword QQ says it is, so the longer form has something to
        // find.
        std::memcpy(&img[36], "0123456789", 10);
        // The data of QQ ends at byte 45, beyond the 40 bytes given, so it is refused. PN ends at
        // byte 32 and is still found with the same limit.
        EXPECT_EQ(vtfcapi_get_field_from_vpd_n(img.data(), 40, "QQ", 2, out, 255), 1u);
        EXPECT_EQ(out[0], '\0');
        EXPECT_EQ(vtfcapi_get_field_from_vpd_n(img.data(), 40, "PN", 2, out, 255), 0u);
        EXPECT_EQ(vtfcapi_get_field_from_vpd(img.data(), "QQ", 2, out, 255), 0u);
        // Taking out as a C string works because the lookup zeroes the buffer behind the ten
        // characters.
        EXPECT_EQ(std::string(out), "0123456789");
    }
    // No end tag: the walk ends at the image's end, nothing found.
    {
        // Zero bytes contain neither a known tag nor an end tag, so the size of the image is what
        // stops the walk.
        bytes img(512, 0);
        EXPECT_EQ(vtfcapi_get_field_from_vpd(img.data(), "PN", 2, out, 255), 1u);
        EXPECT_TRUE(log.has("vtfcapi_get_field_from_vpd: failed. exiting.\n"));
    }
}

// A length of 0 counts as blank, which matches the lookup's answer for an empty field. The six
// white space characters of C are accepted.
TEST(VpdField, AllSpaces) {
    EXPECT_EQ(vtfcapi_is_all_spaces("", 0), 1u);
    EXPECT_EQ(vtfcapi_is_all_spaces("abc", 0), 1u);
    EXPECT_EQ(vtfcapi_is_all_spaces(" \t\n\v\f\r", 6), 1u);
    EXPECT_EQ(vtfcapi_is_all_spaces("  x ", 4), 0u);
    EXPECT_EQ(vtfcapi_is_all_spaces("   x", 3), 1u); // only len characters count
    // A zero byte is not white space, so a field holding nothing but zero bytes is not blank for
    // this function.
    EXPECT_EQ(vtfcapi_is_all_spaces(std::string(1, '\0').data(), 1), 0u);
}

// ================================================================ version rewrite

constexpr uint64_t kPort0 = 10, kPort1 = 11;

// The boot code chain BIOS 2.10, FCode 3.05, EFI 100.05.
bytes boot_chain() {
    // The version word has the major number in its high byte and the minor in its low byte: 0x020A
    // is 2 and 10, 0x6405 is 100 and 5. The flag true stands on the final image of the chain.
    return make_chain({{0, 0x020A}, {1, 0x0305}, {3, 0x6405, 1, true}});
}

// A VPD with the four version keywords (V3 only 4 bytes), an unknown "V"
// keyword, a wrong RV checksum and a read/write section.
bytes version_vpd() {
    VpdBuilder v;
    v.large(0x82, "Vantrel VT-ALDER2");
    v.header(0x90, 0);
    v.kw("PN", "VT-ALDER2-01");
    v.kw("V1", std::string(10, 'x'));
    // Shorter than any version text, to test that the rewrite respects the length the keyword
    // already has.
    v.kw("V3", "abcd");
    v.kw("V4", std::string(8, 'y'));
    v.kw("V5", std::string(10, 'z'));
    v.kw("VZ", "qq");
    v.rv(0xEE);
    // This section follows the RV byte and so lies outside the range the checksum covers.
    v.header(0x91, 0);
    v.kw("YA", "rw");
    v.end();
    return v.image();
}

// Overwrites in place and keeps the size of v. Zero bytes inside s are copied too; at + s.size()
// must not go beyond v.
void put_text(bytes &v, size_t at, const std::string &s) { std::memcpy(&v[at], s.data(), s.size()); }

// `v` with its RV byte set so that the bytes through it sum to 0.
bytes with_checksum(bytes v) {
    // Index of RV's first data byte. The name and length of the RV keyword come before it and are
    // therefore part of the sum.
    const size_t rv = keyword_data(v, "RV");
    // The negated sum of bytes 0 to rv - 1, modulo 256. It has to be taken after all other edits,
    // since a later change below RV would spoil it.
    v[rv] = uint8_t(0u - sum8(v, 0, rv - 1));
    return v;
}

// Follows one rewrite from end to end: a VPD is placed in the first port's store, the update is
// given an image, and the stores or flash of both ports are compared with an expected copy.
class VpdVersions : public ConfigHost {
protected:
    void start_alder2() { start(host_of(card("ALDER2", 2))); }
    // For cards whose VPD goes through the driver; the flash families are checked by reading flash
    // instead.
    bytes vpd_of(uint64_t host_no) { return read_store(*host, "vpd", host_no, 0, 512); }
};

// The VPD is taken from the first port, its version keywords are replaced and the result is
// written to both ports. Keywords without a matching image keep their bytes.
TEST_F(VpdVersions, BootImageRewritesV1V4V5AndTheChecksumOnBothPorts) {
    const bytes before = version_vpd();
    start(host_of(card("ALDER2", 2)), [&](vtfcsim::Host &h) {
        write_store(h, "vpd", kPort0, 0, before);
        // Content unlike the first port's, so equality at the end shows that the second port
        // received a copy and was not edited on its own.
        write_store(h, "vpd", kPort1, 0, bytes(512, 0x11));
    });
    const bytes chain = boot_chain();
    LogCapture log(VT_DEBUG_LEVEL_3);
    EXPECT_EQ(vtfcapi_update_vpd_versions(find_port(kPort0), chain.data(), chain.size(),
                                          INT_OPT_ROM_REGION_PHBIOS_PHFCODE_PHEFI),
              0u);

    bytes want = before;
    // V1 takes the EFI version, V4 the BIOS and V5 the FCode version. The major number is padded
    // to two places, hence the leading space in 2.10, and zeros fill the keyword to its full
    // length.
    put_text(want, keyword_data(want, "V1"), std::string("100.05\0\0\0\0", 10));
    put_text(want, keyword_data(want, "V4"), std::string(" 2.10\0\0\0", 8));
    put_text(want, keyword_data(want, "V5"), std::string(" 3.05\0\0\0\0\0", 10));
    want = with_checksum(want);
    // Compared as hex text so that a failure prints the differing bytes. V3 is expected to be
    // unchanged, because the chain holds no firmware.
    EXPECT_EQ(vtfctest::hex(vpd_of(kPort0)), vtfctest::hex(want));
    EXPECT_EQ(vtfctest::hex(vpd_of(kPort1)), vtfctest::hex(want));
    const size_t rv = keyword_data(want, "RV");
    // The defining property of the checksum: all bytes up to and including the RV byte sum to 0.
    EXPECT_EQ(sum8(vpd_of(kPort0), 0, rv), 0);

    auto writes = requests_of("VT_WRITE_VPD");
    ASSERT_EQ(writes.size(), 2u);
    // The order matters when a write fails: the port whose VPD was read is written first.
    EXPECT_EQ(writes[0].host_no, kPort0);
    EXPECT_EQ(writes[1].host_no, kPort1);
    EXPECT_EQ(writes[0].fields["len"], 512);
    EXPECT_TRUE(log.has("): unrecognized version=Z\n")) << log.text();
    // A missing firmware image is logged and does not turn the result into a failure here.
    EXPECT_TRUE(log.has("): fw image not found.\n"));
    EXPECT_TRUE(log.has("): fcode version len=10 version= 3.05\n"));
}

// The text is cut to the 4 bytes V3 already has. Writing all 8 characters would run over the
// keyword that follows it.
TEST_F(VpdVersions, FirmwareTextFillsOnlyTheKeywordsBytes) {
    const bytes before = version_vpd();
    start(host_of(card("ALDER2", 2)), [&](vtfcsim::Host &h) {
        write_store(h, "vpd", kPort0, 0, before);
    });
    const bytes fw = make_alder_fw(8, 1, 2);
    EXPECT_EQ(vtfcapi_update_vpd_versions(find_port(kPort0), fw.data(), fw.size(),
                                          INT_OPT_ROM_REGION_FW),
              0u);
    bytes want = before;
    put_text(want, keyword_data(want, "V3"), " 8.0"); // 4 of " 8.01.02"
    want = with_checksum(want);                        // boot keywords: no boot images
    EXPECT_EQ(vtfctest::hex(vpd_of(kPort0)), vtfctest::hex(want));
    // The second port gets the same bytes although nothing was placed in its store beforehand.
    EXPECT_EQ(vtfctest::hex(vpd_of(kPort1)), vtfctest::hex(want));
}

// For a whole flash image both kinds of versions are rewritten in one pass: the boot images are
// found at its start and the firmware at 0x80000.
TEST_F(VpdVersions, WholeFlashImageTakesTheFirmwareAtItsOffsetWithItsNul) {
    VpdBuilder v;
    v.header(0x90, 0);
    // Ten bytes are more than the firmware text needs, which shows what happens to the remainder.
    v.kw("V3", std::string(10, 'w'));
    v.kw("V4", std::string(6, 'y'));
    v.rv(0);
    v.end();
    const bytes before = v.image();
    start(host_of(card("ALDER2", 2)), [&](vtfcsim::Host &h) {
        write_store(h, "vpd", kPort0, 0, before);
    });
    // Filled with 0xFF, so that outside the two copied parts there is nothing that looks like an
    // image.
    bytes all(0x100000, 0xFF);
    const bytes chain = boot_chain();
    std::copy(chain.begin(), chain.end(), all.begin());
    const bytes fw = make_alder_fw(8, 1, 2);
    std::copy(fw.begin(), fw.end(), all.begin() + 0x80000);
    EXPECT_EQ(vtfcapi_update_vpd_versions(find_port(kPort0), all.data(), all.size(),
                                          INT_OPT_ROM_REGION_ALL),
              0u);
    bytes want = before;
    // Eight characters and the terminating zero are copied, so the tenth byte keeps its w. The
    // boot versions differ: for them the keyword is zero-filled to the end.
    put_text(want, keyword_data(want, "V3"), std::string(" 8.01.02\0", 9)); // 10th byte stays
    put_text(want, keyword_data(want, "V4"), std::string(" 2.10\0", 6));
    want = with_checksum(want);
    EXPECT_EQ(vtfctest::hex(vpd_of(kPort0)), vtfctest::hex(want));
}

// Finding no version keyword is not a failure. The checksum is still computed and both ports are
// still written.
TEST_F(VpdVersions, NoVersionKeywordsStillGetsTheChecksumOnBothPorts) {
    VpdBuilder v;
    v.large(0x82, "Vantrel");
    v.header(0x90, 0);
    v.kw("PN", "PART");
    v.rv(0x00);
    v.end();
    const bytes before = v.image();
    start(host_of(card("ALDER2", 2)), [&](vtfcsim::Host &h) {
        write_store(h, "vpd", kPort0, 0, before);
    });
    const bytes chain = boot_chain();
    EXPECT_EQ(vtfcapi_update_vpd_versions(find_port(kPort0), chain.data(), chain.size(),
                                          INT_OPT_ROM_REGION_PHBIOS_PHFCODE_PHEFI),
              0u);
    const bytes want = with_checksum(before);
    // Guards the test itself: if 0 were already the right checksum, the comparisons below would
    // prove nothing.
    EXPECT_NE(want, before);
    EXPECT_EQ(vtfctest::hex(vpd_of(kPort0)), vtfctest::hex(want));
    EXPECT_EQ(vtfctest::hex(vpd_of(kPort1)), vtfctest::hex(want));
}

// The walk ends at the end tag, so an RV keyword behind it is not seen and its 0x5A stays, yet the
// new V4 text is written to both ports.
TEST_F(VpdVersions, EndTagBeforeRvLeavesTheChecksumAndStillWrites) {
    VpdBuilder v;
    v.header(0x90, 0);
    v.kw("V4", std::string(8, 'y'));
    v.end();
    v.rv(0x5A);
    const bytes before = v.image();
    start(host_of(card("ALDER2", 2)), [&](vtfcsim::Host &h) {
        write_store(h, "vpd", kPort0, 0, before);
    });
    const bytes chain = boot_chain();
    EXPECT_EQ(vtfcapi_update_vpd_versions(find_port(kPort0), chain.data(), chain.size(),
                                          INT_OPT_ROM_REGION_PHBIOS_PHFCODE_PHEFI),
              0u);
    bytes want = before;
    // The data of V4 starts at 6: three bytes of section header, two for the name and one for the
    // length.
    put_text(want, 6, std::string(" 2.10\0\0\0", 8));
    EXPECT_EQ(vtfctest::hex(vpd_of(kPort0)), vtfctest::hex(want));
    EXPECT_EQ(count("VT_WRITE_VPD"), 2u);
}

// A VPD that cannot be walked to its end tag, or whose RV has no room for a checksum, must leave
// the device untouched. Problems are found in the copy before the first write.
TEST_F(VpdVersions, MalformedVpdsAreRefusedAndNothingIsWritten) {
    struct Case {
        const char *what;
        bytes vpd;
        // A part of the log text. Where the position is not fixed by the case, the text stops
        // before the number.
        const char *message;
    };
    std::vector<Case> cases;
    {
        VpdBuilder v;
        // Fills bytes 0 to 499 with the identifier, so the V4 header is at 500 and the claimed
        // data would end at 602.
        v.large(0x82, std::string(497, 'n'));
        v.kw_len("V4", 100); // data would run past the VPD
        cases.push_back({"keyword past the end", v.image(), "): exceeding vpd buf size. bidx=1F4h\n"});
    }
    {
        VpdBuilder v;
        // A length of 0xFFF0 read low byte first, far more than the 512 bytes of the image.
        v.b = {0x82, 0xF0, 0xFF};
        cases.push_back({"identifier string past the end", v.image(),
                         "): exceeding vpd buf size. bidx="});
    }
    // Nothing but zeros: the walk runs to the limit and reports it the same way as a length that
    // is too large.
    cases.push_back({"no end tag", bytes(512, 0), "): exceeding vpd buf size. bidx="});
    {
        VpdBuilder v;
        v.header(0x90, 0);
        v.kw("PN", "x");
        // RV with length 0: the byte after it belongs to the end tag, so storing a checksum there
        // would damage the structure.
        v.kw("RV", "");
        v.end();
        cases.push_back({"RV without a checksum byte", v.image(), "): invalid RV length."});
    }
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        start(host_of(card("ALDER2", 2)), [&](vtfcsim::Host &h) {
            write_store(h, "vpd", kPort0, 0, c.vpd);
        });
        const bytes chain = boot_chain();
        {
            LogCapture log(VT_DEBUG_LEVEL_3);
            EXPECT_EQ(vtfcapi_update_vpd_versions(find_port(kPort0), chain.data(),
                                                  chain.size(),
                                                  INT_OPT_ROM_REGION_PHBIOS_PHFCODE_PHEFI),
                      1u);
            EXPECT_TRUE(log.has(c.message)) << log.text();
        }
        // Checked in addition to the content, because a write of identical bytes would not show in
        // the store.
        EXPECT_EQ(count("VT_WRITE_VPD"), 0u);
        EXPECT_EQ(vpd_of(kPort0), c.vpd);
        vtfctest::LoadedHost::TearDown();
    }
}

// The second port is optional. Its absence is logged, and the result depends on the write to the
// first port alone.
TEST_F(VpdVersions, SinglePortCardIsWrittenAndSucceeds) {
    start(host_of(card("ALDER1", 1)), [&](vtfcsim::Host &h) {
        write_store(h, "vpd", kPort0, 0, version_vpd());
    });
    const bytes chain = boot_chain();
    LogCapture log(VT_DEBUG_LEVEL_3);
    EXPECT_EQ(vtfcapi_update_vpd_versions(find_port(kPort0), chain.data(), chain.size(),
                                          INT_OPT_ROM_REGION_PHBIOS_PHFCODE_PHEFI),
              0u);
    EXPECT_EQ(count("VT_WRITE_VPD", kPort0), 1u);
    EXPECT_TRUE(log.has("vtfcapi_update_vpd_versions(1): port 1 does not present.\n"))
        << log.text();
}

// These families are refused before anything is read, so the list of requests must be empty
// although the image itself is usable.
TEST_F(VpdVersions, FirGinkgoAndHazelAreNotUpdated) {
    for (const char *family : {"FIR1", "FIR2", "GINKGO1", "HAZEL1"}) {
        SCOPED_TRACE(family);
        start(host_of(card(family, 1)));
        const bytes chain = boot_chain();
        LogCapture log(VT_DEBUG_LEVEL_3);
        EXPECT_EQ(vtfcapi_update_vpd_versions(find_port(kPort0), chain.data(),
                                              chain.size(),
                                              INT_OPT_ROM_REGION_PHBIOS_PHFCODE_PHEFI),
                  1u);
        EXPECT_TRUE(log.has("vtfcapi_update_vpd_versions(1): vpd update not allowed.\n"));
        expect_requests({});
        vtfctest::LoadedHost::TearDown();
    }
}

// A CEDAR1 keeps its VPD in flash: VPD_0 is read, and VPD_0 and VPD_1 both
// receive the new bytes.
std::vector<flt_entry> cedar_layout(uint32_t vpd0_size = 0x200, bool vpd1 = true) {
    // The defaults describe a complete card. A smaller vpd0_size or vpd1 = false produces the
    // damaged layouts used further down.
    std::vector<flt_entry> l = {{0x14, 0x300000, vpd0_size}, {0x15, 0x310000, 0x200},
                                {0x17, 0x320000, 0x200},     {0x1C, 0x3F1000, 0x1000}};
    if (vpd1) l.push_back({0x16, 0x300400, 0x200});
    return l;
}

// Same rewrite as with the driver route, but source and targets are flash regions: VPD_0 at
// 0x300000 is the source, and both it and VPD_1 at 0x300400 are written.
TEST_F(VpdVersions, FlashVpdIsReadFromVpd0AndWrittenToBothRegions) {
    const bytes before = version_vpd();
    start(host_of(card("CEDAR1", 2)), [&](vtfcsim::Host &h) {
        vtfctest::write_flash(h, kPort0, 0x3F1000, make_flt(cedar_layout()));
        vtfctest::write_flash(h, kPort0, 0x300000, before);
        // Different from the first region, so the final comparison shows that it was overwritten.
        vtfctest::write_flash(h, kPort0, 0x300400, bytes(512, 0x22));
    });
    const bytes fw = make_alder_fw(8, 1, 2);
    EXPECT_EQ(vtfcapi_update_vpd_versions(find_port(kPort0), fw.data(), fw.size(),
                                          INT_OPT_ROM_REGION_FW),
              0u);
    bytes want = before;
    put_text(want, keyword_data(want, "V3"), " 8.0");
    want = with_checksum(want);
    EXPECT_EQ(vtfctest::hex(vtfctest::read_flash(*host, kPort0, 0x300000, 512)),
              vtfctest::hex(want));
    EXPECT_EQ(vtfctest::hex(vtfctest::read_flash(*host, kPort0, 0x300400, 512)),
              vtfctest::hex(want));
    // The driver's VPD requests must not be used at all for this family.
    EXPECT_EQ(count("VT_READ_VPD") + count("VT_WRITE_VPD"), 0u);
    // Keeps the port behind each flash write. Checking the first and the last entry shows the
    // order of the ports without fixing how many writes one region takes.
    std::vector<uint64_t> writers;
    for (auto &r : requests_of("VT_WRITE_FLASH")) writers.push_back(r.host_no);
    ASSERT_FALSE(writers.empty());
    EXPECT_EQ(writers.front(), kPort0);
    EXPECT_EQ(writers.back(), kPort1);
}

// The first region must exist and hold the full 512 bytes; 256 bytes are treated like a missing
// region. Without VPD_1 the result is 1 as well.
TEST_F(VpdVersions, FlashVpdRegionsMissingOrTooSmall) {
    struct Case {
        const char *what;
        std::vector<flt_entry> layout;
        uint32_t ret;
        const char *message;
        // Counted by port, since writes for the second region are sent through the second port.
        size_t flash_writes_to_vpd1;
    };
    const std::vector<Case> cases = {
        {"no VPD_0", {{0x15, 0x310000, 0x200}, {0x1C, 0x3F1000, 0x1000}}, 1,
         "): map region failed for port 0.\n", 0},
        {"VPD_0 of 256 bytes", cedar_layout(0x100), 1, "): map region failed for port 0.\n", 0},
        {"no VPD_1", cedar_layout(0x200, false), 1, "): map region failed for port 1.\n", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        start(host_of(card("CEDAR1", 2)), [&](vtfcsim::Host &h) {
            vtfctest::write_flash(h, kPort0, 0x3F1000, make_flt(c.layout));
            vtfctest::write_flash(h, kPort0, 0x300000, version_vpd());
        });
        const bytes fw = make_alder_fw(8, 1, 2);
        LogCapture log(VT_DEBUG_LEVEL_3);
        EXPECT_EQ(vtfcapi_update_vpd_versions(find_port(kPort0), fw.data(), fw.size(),
                                              INT_OPT_ROM_REGION_FW),
                  c.ret);
        EXPECT_TRUE(log.has(c.message)) << log.text();
        EXPECT_EQ(count("VT_WRITE_FLASH", kPort1), c.flash_writes_to_vpd1);
        vtfctest::LoadedHost::TearDown();
    }
}

// ---------------------------------------------------------------- busy

TEST_F(VpdVersions, BusyWritesAreTriedElevenTimesTwentySecondsApart) {
    struct Case {
        const char *what;
        int busy;
        uint32_t ret;
        size_t writes_port0;
        size_t writes_port1;
    };
    const std::vector<Case> cases = {
        {"busy three times", 3, 0, 4, 1},
        {"busy ten times: the last attempt succeeds", 10, 0, 11, 1},
        {"busy eleven times", 11, 1, 11, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        start(host_of(card("ALDER2", 2)), [&](vtfcsim::Host &h) {
            write_store(h, "vpd", kPort0, 0, version_vpd());
        });
        // Restricted to the first port, so the write to the second one succeeds at its first
        // attempt.
        host->add_fault({{"callback", "VT_WRITE_VPD"}, {"host_no", kPort0}, {"busy", c.busy}});
        sleeps::watch(*host, "VT_WRITE_VPD");
        const bytes chain = boot_chain();
        LogCapture log(VT_DEBUG_LEVEL_3);
        EXPECT_EQ(vtfcapi_update_vpd_versions(find_port(kPort0), chain.data(),
                                              chain.size(),
                                              INT_OPT_ROM_REGION_PHBIOS_PHFCODE_PHEFI),
                  c.ret);
        sleeps::stop();
        EXPECT_EQ(count("VT_WRITE_VPD", kPort1), c.writes_port1);
        sleeps::expect_spaced_attempts(count("VT_WRITE_VPD", kPort0), c.writes_port0);
        // The expected time counts the gaps: 4 attempts have 3 of them, or 60 seconds, and 11
        // attempts have 10, or 200 seconds.
        EXPECT_EQ(sleep_seam::now(), 20u * (c.writes_port0 - 1));
        // The failure message must appear when the call fails and must be missing when a retry
        // saved it.
        EXPECT_EQ(log.has("): vpd update failed for port 0.\n"), c.ret != 0);
        vtfctest::LoadedHost::TearDown();
    }
}

// Separates busy, which is worth waiting for, from other failures, which end the attempts at once.
// It also shows that a failed read and a failed write are reported differently.
TEST_F(VpdVersions, BusyReadIsRetriedAndOtherFailuresAreNot) {
    start(host_of(card("ALDER2", 2)), [&](vtfcsim::Host &h) {
        write_store(h, "vpd", kPort0, 0, version_vpd());
    });
    const bytes chain = boot_chain();
    host->add_fault({{"callback", "VT_READ_VPD"}, {"busy", 2}});
    sleeps::watch(*host, "VT_READ_VPD");
    EXPECT_EQ(vtfcapi_update_vpd_versions(find_port(kPort0), chain.data(), chain.size(),
                                          INT_OPT_ROM_REGION_PHBIOS_PHFCODE_PHEFI),
              0u);
    // Two busy answers and then a success make three attempts.
    sleeps::expect_spaced_attempts(count("VT_READ_VPD"), 3);

    // A failure other than busy on the other port: one attempt, no sleep.
    host->clear_requests();
    // Status 1 is not busy. The first port has been written by then, so the call returns 1 with
    // one of the two ports updated.
    host->add_fault({{"callback", "VT_WRITE_VPD"}, {"host_no", kPort1}, {"driver_status", 1}});
    sleeps::watch(*host, "VT_WRITE_VPD");
    LogCapture log(VT_DEBUG_LEVEL_3);
    EXPECT_EQ(vtfcapi_update_vpd_versions(find_port(kPort0), chain.data(), chain.size(),
                                          INT_OPT_ROM_REGION_PHBIOS_PHFCODE_PHEFI),
              1u);
    EXPECT_EQ(count("VT_WRITE_VPD", kPort1), 1u);
    EXPECT_TRUE(sleeps::g_taken.empty());
    EXPECT_TRUE(log.has("): vpd update failed for port 1.\n")) << log.text();

    // A read that fails for another reason returns its status.
    host->add_fault({{"callback", "VT_READ_VPD"}, {"driver_status", 9}, {"count", 1}});
    // The read's driver status 9 is passed on as it is, whereas a failed write above was reported
    // as 1.
    EXPECT_EQ(vtfcapi_update_vpd_versions(find_port(kPort0), chain.data(), chain.size(),
                                          INT_OPT_ROM_REGION_PHBIOS_PHFCODE_PHEFI),
              9u);
}

// ================================================================ FRU of a MEZZ_A card

json mezz_a_host() {
    // Starts from a plain BIRCH2 card and replaces its subsystem ids. The FRU tests rest on this
    // host being taken for a MEZZ_A card, which the first of them checks.
    json a = card("BIRCH2", 2);
    a["sub_system_id"] = "0x5A01";
    a["sub_vendor_id"] = "0x7A17";
    a["fw_version"] = "8.07.00";
    a["bootcode_version"] = "3.05";
    return host_of(a);
}

// The first two are the device values of the I2C requests, one for the version records and one for
// the status register; the third is the option sent with both.
constexpr int kFru = 0xA0, kStatus = 0xE0, kFruOpt = 0x2000;

// Records have a fixed size of 36 bytes: a text of 25 characters is followed by 11 zeros. The copy
// is unchecked, so t may not be longer than a record.
bytes record(const std::string &t) {
    bytes r(36, 0);
    std::memcpy(r.data(), t.data(), t.size());
    return r;
}

// Reads the version records back from the simulated I2C store and lists the I2C requests, so tests
// can check both the stored text and the number and order of writes.
class FruVersions : public ConfigHost {
protected:
    // The records used below begin at 0x406, 0x42A, 0x44E and 0x472, which are 36 bytes apart. A
    // record written too long would therefore damage the next one.
    bytes fru(uint32_t offset) {
        return read_store(*host, "i2c", kPort0, offset, 36, kFru, kFruOpt);
    }
    std::vector<vtfcsim::Request> i2c() const { return requests_of("VT_I2C_OP"); }
};

TEST_F(FruVersions, MezzACardIsRecognised) {
    start(mezz_a_host());
    EXPECT_TRUE(IS_MEZZ_A(find_port(kPort0)));
    EXPECT_FALSE(IS_MEZZ_B(find_port(kPort0)));
}

TEST_F(FruVersions, BiosOnlyImageWritesOnlyTheBiosRecord) {
    start(mezz_a_host());
    // Snapshots of the other three records, taken before the update because their initial content
    // is not fixed by this test.
    const bytes efi_before = fru(0x42A), fcode_before = fru(0x44E), fw_before = fru(0x406);
    const bytes chain = make_chain({{0, 0x020A, 1, true}});
    LogCapture log(VT_DEBUG_LEVEL_3);
    EXPECT_EQ(vtfcapi_fill_and_update_fru_versions(find_port(kPort0), chain.data(),
                                                   chain.size(),
                                                   INT_OPT_ROM_REGION_PHBIOS_PHFCODE_PHEFI),
              0u);
    // The record drops the padding space that the log message still shows in front of 2.10. Its
    // last letter tells the kind: B, F, E and G appear for BIOS, FCode, EFI and firmware.
    EXPECT_EQ(fru(0x472), record("V:2.10,D:00000000,A:Y,T:B"));
    EXPECT_EQ(fru(0x44E), fcode_before);
    EXPECT_EQ(fru(0x42A), efi_before);
    EXPECT_EQ(fru(0x406), fw_before);
    auto reqs = i2c();
    // One write for the whole record, with no read before it.
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].fields["sub_code"], INT_SC_WRITE_I2C);
    EXPECT_EQ(reqs[0].fields["device"], kFru);
    EXPECT_EQ(reqs[0].fields["offset"], 0x472);
    EXPECT_EQ(reqs[0].fields["option"], kFruOpt);
    EXPECT_EQ(reqs[0].fields["length"], 36);
    EXPECT_TRUE(log.has("vtfcapi_fill_and_update_fru_versions(1): BIOS version= 2.10\n"))
        << log.text();
    // Boot images missing from the chain are logged and skipped. The call still returns 0, and
    // their records are not blanked.
    EXPECT_TRUE(log.has("): FCODE version not found.\n"));
    EXPECT_TRUE(log.has("): EFI version not found.\n"));
}

// The order is fixed in the code under test and does not follow the addresses: the records are
// written from the highest offset down.
TEST_F(FruVersions, EveryBootRecordInBiosFcodeEfiOrder) {
    start(mezz_a_host());
    const bytes chain = boot_chain();
    EXPECT_EQ(vtfcapi_fill_and_update_fru_versions(find_port(kPort0), chain.data(),
                                                   chain.size(),
                                                   INT_OPT_ROM_REGION_PHBIOS_PHFCODE_PHEFI),
              0u);
    EXPECT_EQ(fru(0x472), record("V:2.10,D:00000000,A:Y,T:B"));
    EXPECT_EQ(fru(0x44E), record("V:3.05,D:00000000,A:Y,T:F"));
    EXPECT_EQ(fru(0x42A), record("V:100.05,D:00000000,A:Y,T:E"));
    std::vector<int> offsets;
    for (auto &r : i2c()) offsets.push_back(r.fields["offset"].get<int>());
    EXPECT_EQ(offsets, (std::vector<int>{0x472, 0x44E, 0x42A}));
}

TEST_F(FruVersions, FirmwareRecord) {
    start(mezz_a_host());
    const bytes fw = make_alder_fw(8, 1, 2);
    EXPECT_EQ(vtfcapi_fill_and_update_fru_versions(find_port(kPort0), fw.data(),
                                                   fw.size(), INT_OPT_ROM_REGION_FW),
              0u);
    // Three-part version for firmware, again without the leading space.
    EXPECT_EQ(fru(0x406), record("V:8.01.02,D:00000000,A:Y,T:G"));

    // No firmware in the image: 1 and nothing written.
    host->clear_requests();
    // Unlike a missing boot image, which is skipped, a missing firmware image makes the call fail,
    // as it was the one thing to record.
    const bytes junk(512, 0x33);
    LogCapture log(VT_DEBUG_LEVEL_3);
    EXPECT_EQ(vtfcapi_fill_and_update_fru_versions(find_port(kPort0), junk.data(),
                                                   junk.size(), INT_OPT_ROM_REGION_FW),
              1u);
    EXPECT_TRUE(i2c().empty());
    EXPECT_TRUE(log.has("): fw image not found.\n"));
}

// The records are written one after another, and the first failure ends the sequence. Records
// written earlier would stay.
TEST_F(FruVersions, AFailedWriteStopsTheRecordsAndOtherRegionsWriteNothing) {
    start(mezz_a_host());
    const bytes chain = boot_chain();
    // Fails one request only. Had the code gone on to FCode and EFI, those writes would have
    // succeeded and been counted.
    host->add_fault({{"callback", "VT_I2C_OP"}, {"driver_status", 1}, {"count", 1}});
    LogCapture log(VT_DEBUG_LEVEL_3);
    EXPECT_EQ(vtfcapi_fill_and_update_fru_versions(find_port(kPort0), chain.data(),
                                                   chain.size(),
                                                   INT_OPT_ROM_REGION_PHBIOS_PHFCODE_PHEFI),
              1u);
    EXPECT_EQ(i2c().size(), 1u);
    EXPECT_TRUE(log.has("): set FRU BIOS version failed. status=1\n")) << log.text();

    host->clear_requests();
    // A region that holds neither boot code nor firmware has no version record, so the call
    // succeeds without doing anything.
    EXPECT_EQ(vtfcapi_fill_and_update_fru_versions(find_port(kPort0), chain.data(),
                                                   chain.size(), INT_OPT_ROM_REGION_NVRAM_0),
              0u);
    EXPECT_TRUE(i2c().empty());
}

// The pulse takes the register value once, writes it with bit 4 cleared and then with bit 4 set,
// and keeps the other seven bits. It reads at offset 0 but writes at offset 1.
TEST_F(FruVersions, StatusPulseClearsThenSetsBit4AtOffset1) {
    // The two values cover both starting states: 0xB5 has bit 4 set, giving 0xA5 and then 0xB5;
    // 0x21 has it clear, giving 0x21 and then 0x31.
    for (uint8_t reg : {uint8_t(0xB5), uint8_t(0x21)}) {
        SCOPED_TRACE(int(reg));
        start(mezz_a_host(), [&](vtfcsim::Host &h) {
            write_store(h, "i2c", kPort0, 0, {reg}, kStatus, kFruOpt);
        });
        EXPECT_EQ(vtfcapi_pulse_fru_status(find_port(kPort0)), 0u);
        auto reqs = i2c();
        // A read and two writes. The first write is sent even when the bit was already clear, so
        // the number does not depend on the register.
        ASSERT_EQ(reqs.size(), 3u);
        for (auto &r : reqs) {
            EXPECT_EQ(r.fields["device"], kStatus);
            EXPECT_EQ(r.fields["option"], kFruOpt);
            EXPECT_EQ(r.fields["length"], 1);
        }
        EXPECT_EQ(reqs[0].fields["sub_code"], INT_SC_READ_I2C);
        EXPECT_EQ(reqs[0].fields["offset"], 0);
        char low[3], high[3];
        // The complement is computed as an int and has its upper bits set, so the mask with 0xFF
        // is needed to get two hex digits that fit the three-byte buffer.
        std::snprintf(low, sizeof low, "%02x", reg & ~0x10 & 0xFF);
        std::snprintf(high, sizeof high, "%02x", (reg | 0x10) & 0xFF);
        EXPECT_EQ(reqs[1].fields["sub_code"], INT_SC_WRITE_I2C);
        EXPECT_EQ(reqs[1].fields["offset"], 1);
        EXPECT_EQ(reqs[1].fields["data"], std::string(low));
        EXPECT_EQ(reqs[2].fields["offset"], 1);
        EXPECT_EQ(reqs[2].fields["data"], std::string(high));
        EXPECT_EQ(read_store(*host, "i2c", kPort0, 1, 1, kStatus, kFruOpt),
                  bytes{uint8_t(reg | 0x10)});
        vtfctest::LoadedHost::TearDown();
    }
}

// Without a value from the register the other bits are unknown, so nothing may be written after a
// failed read. The driver status is returned as it is.
TEST_F(FruVersions, StatusPulseStopsAtAFailedRead) {
    start(mezz_a_host());
    host->add_fault({{"callback", "VT_I2C_OP"}, {"driver_status", 9}, {"count", 1}});
    LogCapture log(VT_DEBUG_LEVEL_3);
    EXPECT_EQ(vtfcapi_pulse_fru_status(find_port(kPort0)), 9u);
    EXPECT_EQ(i2c().size(), 1u);
    EXPECT_TRUE(log.has("vtfcapi_pulse_fru_status(1): get status reg failed. status=9\n"))
        << log.text();
}

// ================================================================ HXGetVpd, HXUpdateVpd

class HxVpd : public ConfigHost {};

// The three sizes lie below, at and above the 512 bytes of the VPD. The shorter of the two lengths
// is copied, and the bytes behind it are left alone.
TEST_F(HxVpd, DriverVpdCopiesTheSmallerOfTheVpdAndTheBuffer) {
    const bytes vpd = version_vpd();
    start(host_of(card("BIRCH2", 2)), [&](vtfcsim::Host &h) {
        write_store(h, "vpd", kPort0, 0, vpd);
    });
    for (HX_UINT32 size : {100u, 512u, 4096u}) {
        SCOPED_TRACE(size);
        host->clear_requests();
        std::vector<uint8_t> buf(4200, 0xCC);
        HX_UINT32 sz = size;
        EXPECT_EQ(HXGetVpd(1, 0, buf.data(), &sz), 0u);
        // The size comes back as it was passed in, even for 4096. It does not tell the caller how
        // many bytes were filled.
        EXPECT_EQ(sz, size);
        const size_t n = size < 512 ? size : 512;
        EXPECT_TRUE(std::equal(vpd.begin(), vpd.begin() + long(n), buf.begin()));
        EXPECT_EQ(buf[n], 0xCC);
        auto reads = requests_of("VT_READ_VPD");
        ASSERT_EQ(reads.size(), 1u);
        // The driver is asked for the full VPD even for a buffer of 100 bytes, so the cut happens
        // on the way to the caller.
        EXPECT_EQ(reads[0].fields["len"], 512);
    }
}

TEST_F(HxVpd, FlashVpdRegionByFamilyAndFunction) {
    struct Case {
        const char *family;
        int nports;
        std::vector<int> functions;
        // Host number of the port to read through. Its position in the card decides which entry of
        // functions it has.
        uint64_t port;
        std::vector<flt_entry> layout;
        uint32_t at;   // where the port's VPD is
        size_t size;   // VPD size of the chip
    };
    // HAZEL1 and FIR2 read region 0x81 with 1024 bytes. CEDAR1 and ELM1 choose 0x14 or 0x16 by
    // port, and DOGWOOD2 with functions 2 and 3 chooses 0xD4 or 0xD6.
    const std::vector<Case> cases = {
        {"HAZEL1", 2, {0, 1}, kPort1, {{0x81, 0x300000, 0x2000}, {0x1C, 0x3F1000, 0x1000}},
         0x300000, 1024},
        {"FIR2", 2, {2, 3}, kPort0, {{0x81, 0x340000, 0x400}, {0x1C, 0x3F1000, 0x1000}},
         0x340000, 1024},
        {"CEDAR1", 2, {0, 1}, kPort1,
         {{0x14, 0x300000, 0x200}, {0x16, 0x300400, 0x200}, {0x1C, 0x3F1000, 0x1000}},
         0x300400, 512},
        {"ELM1", 2, {0, 1}, kPort0,
         {{0x14, 0x300000, 0x200}, {0x16, 0x300400, 0x200}, {0x1C, 0x361000, 0x1000}},
         0x300000, 512},
        {"DOGWOOD2", 2, {2, 3}, kPort0,
         {{0x14, 0x300000, 0x200}, {0x16, 0x300400, 0x200}, {0xD4, 0x300800, 0x200},
          {0xD6, 0x300C00, 0x200}, {0x1C, 0x3F1000, 0x1000}},
         0x300800, 512},
        {"DOGWOOD2", 2, {2, 3}, kPort1,
         {{0x14, 0x300000, 0x200}, {0x16, 0x300400, 0x200}, {0xD4, 0x300800, 0x200},
          {0xD6, 0x300C00, 0x200}, {0x1C, 0x3F1000, 0x1000}},
         0x300C00, 512},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.family) + " port " + std::to_string(c.port));
        bytes flash_bytes(0x2000);
        for (size_t i = 0; i < flash_bytes.size(); ++i) flash_bytes[i] = uint8_t(i * 7 + 3);
        start(host_of(card(c.family, c.nports, c.functions)), [&](vtfcsim::Host &h) {
            const uint32_t flt = vtfctest::flt_address_of(c.family);
            vtfctest::write_flash(h, kPort0, flt, make_flt(c.layout));
            // The same bytes are placed at both base addresses used by the layouts, so one
            // preparation serves all cases.
            vtfctest::write_flash(h, kPort0, 0x300000, flash_bytes);
            vtfctest::write_flash(h, kPort0, 0x340000, flash_bytes);
        });
        const HX_UINT32 handle = find_port(c.port)->apihandle;
        std::vector<uint8_t> buf(2048, 0xCC);
        HX_UINT32 sz = 2048;
        EXPECT_EQ(HXGetVpd(int(handle), 0, buf.data(), &sz), 0u);
        // Turns the flash address of the region into an index into flash_bytes: 0x300C00 becomes
        // 0xC00, and 0x340000 becomes 0.
        const size_t from = c.at - (c.at >= 0x340000 ? 0x340000 : 0x300000);
        EXPECT_TRUE(std::equal(buf.begin(), buf.begin() + long(c.size),
                               flash_bytes.begin() + long(from)));
        EXPECT_EQ(buf[c.size], 0xCC); // never more than the chip's VPD size
        uint64_t read = 0;
        // Adds up the lengths, because the number of requests used for one region is not the
        // point. HAZEL1's region has 0x2000 bytes, of which 1024 may be read.
        for (auto &r : requests_of("VT_READ_FLASH")) read += r.fields["len"].get<uint64_t>();
        EXPECT_EQ(read, c.size);
        EXPECT_EQ(count("VT_READ_VPD"), 0u);
        vtfctest::LoadedHost::TearDown();
    }
}

// A flash VPD region smaller than the chip's VPD size is read whole and no
// further (not into the next region); the rest of the VPD comes back zero.
TEST_F(HxVpd, FlashVpdRegionSmallerThanTheVpdSize) {
    // Four times the size of the region, so the bytes behind it are known and a read that went on
    // would return them instead of zeros.
    bytes flash_bytes(0x800);
    for (size_t i = 0; i < flash_bytes.size(); ++i) flash_bytes[i] = uint8_t(i * 5 + 1);
    start(host_of(card("FIR2", 2, {2, 3})), [&](vtfcsim::Host &h) {
        vtfctest::write_flash(h, kPort0, 0x3F1000,
                               make_flt({{0x81, 0x340000, 0x200}, {0x1C, 0x3F1000, 0x1000}}));
        vtfctest::write_flash(h, kPort0, 0x340000, flash_bytes);
    });
    std::vector<uint8_t> buf(2048, 0xCC);
    HX_UINT32 sz = 2048;
    EXPECT_EQ(HXGetVpd(1, 0, buf.data(), &sz), 0u);
    EXPECT_TRUE(std::equal(buf.begin(), buf.begin() + 0x200, flash_bytes.begin()));
    // Positions 0x200 to 1023 are set to zero, not left at the 0xCC of the caller: the API reports
    // a VPD of full size. Behind it the buffer is untouched.
    EXPECT_EQ(bytes(buf.begin() + 0x200, buf.begin() + 1024), bytes(1024 - 0x200, 0));
    EXPECT_EQ(buf[1024], 0xCC);
    auto reads = requests_of("VT_READ_FLASH");
    ASSERT_EQ(reads.size(), 1u);
    EXPECT_EQ(reads[0].fields["start_addr"], 0x340000);
    EXPECT_EQ(reads[0].fields["len"], 0x200);
}

// The region table has an NVRAM entry but no VPD entry, so the lookup fails while the table itself
// is usable.
TEST_F(HxVpd, MissingRegionAndBadArguments) {
    start(host_of(card("CEDAR1", 2)), [&](vtfcsim::Host &h) {
        vtfctest::write_flash(h, kPort0, 0x3F1000,
                               make_flt({{0x15, 0x310000, 0x200}, {0x1C, 0x3F1000, 0x1000}}));
    });
    std::vector<uint8_t> buf(512, 0);
    HX_UINT32 sz = 512, zero = 0;
    {
        LogCapture log(VT_DEBUG_LEVEL_3);
        // For a missing region the VPD read returns HXPGT_INVALID_PARAMETER, while the NVRAM read
        // uses HXPGT_UNKNOWN in that situation.
        EXPECT_EQ(HXGetVpd(1, 0, buf.data(), &sz), HXPGT_INVALID_PARAMETER);
        EXPECT_TRUE(log.has("HXGetVpd(1): No such Region=14h\n")) << log.text();
    }
    EXPECT_EQ(HXGetVpd(1, 0, nullptr, &sz), HXPGT_INVALID_PARAMETER);
    EXPECT_EQ(HXGetVpd(1, 0, buf.data(), nullptr), HXPGT_INVALID_PARAMETER);
    // The size is passed by pointer, so both a null pointer and a size of 0 have to be refused.
    EXPECT_EQ(HXGetVpd(1, 0, buf.data(), &zero), HXPGT_INVALID_PARAMETER);
    EXPECT_EQ(HXGetVpd(77, 0, buf.data(), &sz), HXPGT_DEV_NOT_FOUND);
    EXPECT_EQ(HXUpdateVpd(1, 0, nullptr, &sz), HXPGT_INVALID_PARAMETER);
    EXPECT_EQ(HXUpdateVpd(1, 0, buf.data(), &zero), HXPGT_INVALID_PARAMETER);
    EXPECT_EQ(HXUpdateVpd(77, 0, buf.data(), &sz), HXPGT_DEV_NOT_FOUND);
    // None of the refusals above may reach the driver, including the calls whose other arguments
    // were fine.
    expect_requests({});
}

// The driver route and the flash route follow the same limit: 30 busy answers still lead to 11
// attempts, after which the busy status is returned.
TEST_F(HxVpd, BusyReadsRetriedElevenTimesTwentySecondsApart) {
    struct Case {
        const char *family;
        const char *callback;
        int busy;
        HX_UINT32 ret;
        size_t attempts;
    };
    const std::vector<Case> cases = {
        {"BIRCH2", "VT_READ_VPD", 3, 0, 4},
        {"BIRCH2", "VT_READ_VPD", 11, HXPGT_DEVICE_BUSY, 11},
        {"CEDAR1", "VT_READ_FLASH", 2, 0, 3},
        {"CEDAR1", "VT_READ_FLASH", 30, HXPGT_DEVICE_BUSY, 11},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.family) + " busy " + std::to_string(c.busy));
        start(host_of(card(c.family, 2)), [&](vtfcsim::Host &h) {
            // The table of regions is enough here, as this test looks at the attempts and not at
            // the data.
            if (std::string(c.family) == "CEDAR1")
                vtfctest::write_flash(h, kPort0, 0x3F1000, make_flt(cedar_layout()));
        });
        host->add_fault({{"callback", c.callback}, {"busy", c.busy}});
        sleeps::watch(*host, c.callback);
        std::vector<uint8_t> buf(512, 0);
        HX_UINT32 sz = 512;
        EXPECT_EQ(HXGetVpd(1, 0, buf.data(), &sz), c.ret);
        sleeps::stop();
        sleeps::expect_spaced_attempts(count(c.callback), c.attempts);
        // The clock stands at 20 seconds for each gap between attempts, so 3 attempts end at 40
        // seconds.
        EXPECT_EQ(sleep_seam::now(), 20u * (c.attempts - 1));
        vtfctest::LoadedHost::TearDown();
    }
}

// The bytes go to the driver as given: a VPD of 300 bytes is neither padded to 512 nor given a
// checksum.
TEST_F(HxVpd, UpdateWritesTheCallersBytesThroughTheDriver) {
    start(host_of(card("BIRCH2", 2)));
    bytes mine(300);
    for (size_t i = 0; i < mine.size(); ++i) mine[i] = uint8_t(i);
    HX_UINT32 sz = 300;
    EXPECT_EQ(HXUpdateVpd(2, 0, mine.data(), &sz), 0u);
    EXPECT_EQ(sz, 300u);
    EXPECT_EQ(read_store(*host, "vpd", kPort1, 0, 300), mine);
    auto writes = requests_of("VT_WRITE_VPD");
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].host_no, kPort1);
    EXPECT_EQ(writes[0].fields["len"], 300);

    // One byte more than the VPD can hold is refused outright and not cut, and the count below
    // confirms that no request was sent.
    bytes big(513, 1);
    sz = 513;
    EXPECT_EQ(HXUpdateVpd(2, 0, big.data(), &sz), HXPGT_INVALID_PARAMETER);
    EXPECT_EQ(count("VT_WRITE_VPD"), 1u);
    // A single busy answer is returned to the caller at once. A retry would have succeeded and
    // returned 0.
    host->add_fault({{"callback", "VT_WRITE_VPD"}, {"busy", 1}});
    sz = 300;
    EXPECT_EQ(HXUpdateVpd(2, 0, mine.data(), &sz), HXPGT_DEVICE_BUSY);
}

TEST_F(HxVpd, UpdateRefusesVirtualPortsAndEveryFlashVpdFamily) {
    {
        // Host number 20 is a virtual port on the first port of the card.
        json d = host_of(card("BIRCH2", 2), {{"vports", {vtfctest::vport(kPort0, 20, 1)}}});
        start(d);
        // The pointer is checked with ASSERT because the handle is taken from it in the next
        // calls.
        vt_priv_db *vp = find_port(20);
        ASSERT_NE(vp, nullptr);
        bytes vpd(512, 0x41);
        HX_UINT32 sz = 512;
        LogCapture log(VT_DEBUG_LEVEL_3);
        EXPECT_EQ(HXUpdateVpd(int(vp->apihandle), 0, vpd.data(), &sz),
                  HXPGT_COMMAND_NOT_SUPPORTED);
        EXPECT_TRUE(log.has("): Not supported for vport.\n")) << log.text();
        EXPECT_EQ(count("VT_WRITE_VPD"), 0u);
        vtfctest::LoadedHost::TearDown();
    }
    // The families whose VPD lives in flash are refused without a request. For CEDAR1 that holds
    // for this call, while the version rewrite above does write its VPD regions.
    for (const char *family : {"FIR1", "FIR2", "GINKGO1", "HAZEL1", "CEDAR1", "ELM1", "DOGWOOD1",
                               "DOGWOOD2", "DOGWOOD3"}) {
        SCOPED_TRACE(family);
        start(host_of(card(family, 1)));
        bytes vpd(512, 0x41);
        HX_UINT32 sz = 512;
        LogCapture log(VT_DEBUG_LEVEL_3);
        EXPECT_EQ(HXUpdateVpd(1, 0, vpd.data(), &sz), HXPGT_COMMAND_NOT_SUPPORTED);
        EXPECT_TRUE(log.has("HXUpdateVpd(1): Adapter not supported.\n")) << log.text();
        expect_requests({});
        vtfctest::LoadedHost::TearDown();
    }
}

} // namespace
