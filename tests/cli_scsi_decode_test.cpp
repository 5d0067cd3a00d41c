// vtfcli's decoders of what SCSI targets answer (tools/vtfcli/scsi.h) stay
// inside the bytes received whatever a length field claims: each input
// lies flush against an inaccessible page, so a read past it faults.
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "scsi.h"

namespace {

using bytes = std::vector<uint8_t>;

// `b` copied so that its last byte is the last before an inaccessible page.
class Flush {
public:
    // Lays `b` out so that it ends exactly where the inaccessible page begins. With 4096-byte
    // pages, 12 bytes give pages = 2, a mapping of three pages and data_ at offset 8180. The extra
    // readable page keeps base_ valid for empty input, whose data_ is then the first inaccessible
    // byte, so even a one-byte read faults.
    explicit Flush(const bytes &b) {
        page_ = size_t(sysconf(_SC_PAGESIZE));
        const size_t pages = (b.size() + page_ - 1) / page_ + 1;
        base_ = static_cast<uint8_t *>(mmap(nullptr, (pages + 1) * page_, PROT_READ | PROT_WRITE,
                                            MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        if (base_ == MAP_FAILED) std::abort();
        total_ = (pages + 1) * page_;
        mprotect(base_ + pages * page_, page_, PROT_NONE);
        data_ = base_ + pages * page_ - b.size();
        // An empty vector's data() may be null, which memcpy must not be given even for zero
        // bytes.
        if (!b.empty()) std::memcpy(data_, b.data(), b.size());
        n_ = b.size();
    }
    // total_ counts the inaccessible page too, so the whole mapping goes at once; pointers from
    // data() end with the object.
    ~Flush() { munmap(base_, total_); }
    const uint8_t *data() const { return data_; }
    size_t size() const { return n_; }

private:
    size_t page_ = 0, total_ = 0, n_ = 0;
    uint8_t *base_ = nullptr, *data_ = nullptr;
};

TEST(ScsiDecode, VpdPagesStayInsideWhatArrived) {
    // A device identification page whose length field claims 0xFFFF bytes
    // and whose one designator claims 16 bytes, of which 4 arrived.
    Flush cut({0x00, 0x83, 0xFF, 0xFF, 0x01, 0x03, 0x00, 0x10, 0x60, 0x01, 0xb7, 0xa1});
    // The header claims 4 + 0xFFFF = 65539 bytes; the result is capped at the 12 present.
    EXPECT_EQ(vtfcli::vpd_page_length(cut.data(), cut.size()), cut.size());
    auto j = vtfcli::decode_vpd_page(cut.data(), cut.size());
    // The cut designator is still listed, but carries an error in place of a value.
    ASSERT_EQ(j["designators"].size(), 1u);
    EXPECT_TRUE(j["designators"][0].contains("error"));
    EXPECT_FALSE(j["designators"][0].contains("value"));
    // A designator header cut in the middle is not read at all.
    Flush half({0x00, 0x83, 0x00, 0x08, 0x01, 0x03});
    // Only two of the designator header's four bytes are there, so no entry appears, not even one
    // with an error.
    EXPECT_EQ(vtfcli::decode_vpd_page(half.data(), half.size())["designators"].size(), 0u);
    // Supported pages: only the codes that arrived.
    Flush pages({0x00, 0x00, 0x00, 0xFF, 0x00, 0x80});
    auto p = vtfcli::decode_vpd_page(pages.data(), pages.size());
    EXPECT_EQ(p["pages"].size(), 2u);
    // A serial number page claiming more than arrived.
    Flush serial({0x00, 0x80, 0x00, 0x40, 'V', 'T', 'S'});
    EXPECT_EQ(vtfcli::decode_vpd_page(serial.data(), serial.size())["serial_number"], "VTS");
    // Fewer than a header.
    for (size_t n = 0; n < 4; ++n) {
        Flush tiny(bytes(n, 0x83));
        EXPECT_TRUE(vtfcli::decode_vpd_page(tiny.data(), tiny.size()).contains("error")) << n;
    }
    // A page's own length shorter than what arrived wins.
    Flush shorter({0x00, 0x00, 0x00, 0x01, 0x00, 0x80, 0x83});
    // The length of 1 admits code 0x00 alone; 0x80 and 0x83 lie past the page's end though they
    // were received.
    EXPECT_EQ(vtfcli::decode_vpd_page(shorter.data(), shorter.size())["pages"].size(), 1u);
}

TEST(ScsiDecode, StandardInquiryFieldsOnlyWhenTheyArrived) {
    bytes full(36, ' ');
    full[0] = 0x01;
    full[2] = 0x06;
    full[4] = 0xFF; // claims 260 bytes
    // Fills vendor (bytes 8-15), product (16-31) and revision (32-35), each padded with spaces to
    // its width.
    std::memcpy(&full[8], "VTSIM   SIMTAPE         0210", 28);
    struct Case {
        size_t n;
        bool vendor, product, revision;
    };
    // A field appears only once its last byte has arrived: at 31 bytes the product is one short
    // and left out, at 32 it is shown.
    for (const Case c : {Case{0, false, false, false}, Case{5, false, false, false},
                         Case{16, true, false, false}, Case{31, true, false, false},
                         Case{32, true, true, false}, Case{36, true, true, true}}) {
        SCOPED_TRACE(c.n);
        Flush f(bytes(full.begin(), full.begin() + long(c.n)));
        EXPECT_EQ(vtfcli::standard_inquiry_length(f.data(), f.size()), c.n);
        auto j = vtfcli::decode_standard_inquiry(f.data(), f.size());
        EXPECT_EQ(j.contains("vendor"), c.vendor);
        EXPECT_EQ(j.contains("product"), c.product);
        EXPECT_EQ(j.contains("revision"), c.revision);
        // The type sits in byte 0, so the empty input has none to compare.
        if (c.n > 0) {
            EXPECT_EQ(j["peripheral_type"]["meaning"], "tape");
        }
        if (c.revision) {
            EXPECT_EQ(j["revision"], "0210");
        }
    }
}

TEST(ScsiDecode, SenseOfEitherFormatAndCutShort) {
    struct Case {
        bytes s;
        bool valid;
        unsigned key, asc, ascq;
    };
    // Fixed format (0x70) has the key in byte 2 and asc/ascq in bytes 12 and 13; descriptor format
    // (0x72) has them in bytes 1, 2 and 3. Sense is valid once the key has arrived, and codes cut
    // off read as 0. 0xF0 is 0x70 with the top bit set, which must not hide the format; 0x7F is
    // neither format.
    const Case cases[] = {
        {{}, false, 0, 0, 0},
        {{0x70}, false, 0, 0, 0},
        {{0x70, 0, 0x05}, true, 5, 0, 0},
        {{0x70, 0, 0x05, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x25}, true, 5, 0x25, 0},
        {{0xF0, 0, 0x06, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x29, 0x00}, true, 6, 0x29, 0},
        {{0x72, 0x05}, true, 5, 0, 0},
        {{0x72, 0x05, 0x20, 0x00}, true, 5, 0x20, 0},
        {{0x7F, 0x05, 0x20}, false, 0, 0, 0},
    };
    for (const Case &c : cases) {
        Flush f(c.s);
        auto s = vtfcli::parse_sense(f.data(), f.size());
        EXPECT_EQ(s.valid, c.valid) << c.s.size();
        EXPECT_EQ(s.key, c.key);
        EXPECT_EQ(s.asc, c.asc);
        EXPECT_EQ(s.ascq, c.ascq);
    }
    vtfcli::Sense s;
    s.valid = true;
    s.key = 5;
    s.asc = 0x25;
    EXPECT_EQ(vtfcli::sense_text(s),
              "sense key ILLEGAL REQUEST, asc 0x25 ascq 0x00: logical unit not supported");
    // A code pair with no known text still prints its numbers, without the colon and description.
    s.asc = 0x99;
    EXPECT_EQ(vtfcli::sense_text(s), "sense key ILLEGAL REQUEST, asc 0x99 ascq 0x00");
    EXPECT_EQ(vtfcli::sense_text(vtfcli::Sense{}), "no sense data");
}

TEST(ScsiDecode, LunEntriesByAddressingMethod) {
    struct Case {
        bytes e;
        const char *text;
        int lun; // -1: none
    };
    // The top two bits of byte 0 choose the method. Flat space takes the other 14 bits as the lun:
    // 0x41 0x00 gives 0x0100 = 256. Logical unit addressing splits 0x81 0x23 into target 1 (low
    // six bits), bus 1 (top three bits of 0x23) and lun 3 (low five).
    const Case cases[] = {
        {{0, 0, 0, 0, 0, 0, 0, 0}, "Peripheral device addressing: lun=0", 0},
        {{0, 0xFF, 0, 0, 0, 0, 0, 0}, "Peripheral device addressing: lun=255", 255},
        {{0x01, 0x05, 0, 0, 0, 0, 0, 0}, "Peripheral device addressing: bus_id=1, target=5", -1},
        {{0x41, 0x00, 0, 0, 0, 0, 0, 0}, "Flat space addressing: lun=256", 256},
        {{0x4F, 0xFF, 0, 0, 0, 0, 0, 0}, "Flat space addressing: lun=4095", 4095},
        {{0x81, 0x23, 0, 0, 0, 0, 0, 0}, "Logical unit addressing: bus_id=1, target=1, lun=3", 3},
        {{0xC0, 0, 0, 0, 0, 0, 0, 0}, "Extended logical unit addressing", -1},
    };
    for (const Case &c : cases) {
        Flush f(c.e);
        // No length is passed: the decoder may rely on eight bytes, and the ninth would fault.
        auto j = vtfcli::decode_lun_entry(f.data());
        EXPECT_EQ(j["text"], c.text);
        if (c.lun >= 0) {
            EXPECT_EQ(j["lun"], c.lun);
        } else {
            EXPECT_FALSE(j.contains("lun"));
        }
        EXPECT_FALSE(j.contains("more_levels"));
    }
    // The second level, bytes 2 and 3, is nonzero here, unlike in the table above.
    Flush two({0x00, 0x01, 0x00, 0x02, 0, 0, 0, 0});
    EXPECT_EQ(vtfcli::decode_lun_entry(two.data())["more_levels"], true);
}

TEST(ScsiDecode, HexAsSg3UtilsReadsIt) {
    bytes b(17);
    // The last value, 16 * 16 + 1 = 257, wraps to 0x01; being the seventeenth byte, it also starts
    // a second row.
    for (size_t i = 0; i < b.size(); ++i) b[i] = uint8_t(i * 16 + 1);
    EXPECT_EQ(vtfcli::sg_hex(b.data(), b.size()),
              "01 11 21 31 41 51 61 71 81 91 a1 b1 c1 d1 e1 f1\n01\n");
    EXPECT_EQ(vtfcli::sg_hex(b.data(), 0), "");
}

} // namespace
