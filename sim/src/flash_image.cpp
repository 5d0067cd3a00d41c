/*
 * Image formats of the simulated flash: the flash layout table, PCI
 * expansion ROM chains, firmware images, VPD and NVRAM.  Layouts per family
 * and the composition of a card's flash are in flash_layout.cpp.
 */
#include "flash_image.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "bytes.h"

namespace vtfcsim {
namespace flashimg {
namespace {

/* The fields of an image being built, by offset. */
void put16(std::vector<uint8_t> &b, size_t at, uint16_t v) { put_le16(&b[at], v); }
void put32(std::vector<uint8_t> &b, size_t at, uint32_t v) { put_le32(&b[at], v); }
// The qualifier is needed: the name alone would find this vector overload, which hides the pointer
// version in the outer namespace.
void put_be16(std::vector<uint8_t> &b, size_t at, uint16_t v) { vtfcsim::put_be16(&b[at], v); }
void put_be32(std::vector<uint8_t> &b, size_t at, uint32_t v) { vtfcsim::put_be32(&b[at], v); }
// Copies the text without a terminator. Like the other put helpers it neither grows nor checks the
// buffer, so the caller must have sized b to hold everything up to at plus the length.
void put_bytes(std::vector<uint8_t> &b, size_t at, const std::string &s) {
    std::memcpy(&b[at], s.data(), s.size());
}

/* Deterministic filler that looks like code rather than a pattern. */
class Filler {
public:
    // A xorshift generator never leaves state 0, so a zero seed is replaced; otherwise the filler
    // would be all zeros. Equal seeds give equal bytes, which keeps images reproducible.
    explicit Filler(uint32_t seed) : x_(seed ? seed : 0x9E3779B9u) {}
    uint32_t next() {
        x_ ^= x_ << 13;
        x_ ^= x_ >> 17;
        x_ ^= x_ << 5;
        return x_;
    }
    void fill(std::vector<uint8_t> &b, size_t from, size_t to) {
        for (size_t i = from; i < to; ++i) b[i] = uint8_t(next() >> 11);
    }

private:
    uint32_t x_;
};

/* The last byte of the first `n` bytes makes their sum 0 modulo 256. */
void fix_rom_checksum(std::vector<uint8_t> &b, size_t base, size_t n) {
    // Overwrites the last byte, so it must run after every other write to the image, and n must be
    // at least 1. If the other bytes sum to 0xF0, the last one becomes 0x10.
    uint8_t sum = 0;
    for (size_t i = 0; i + 1 < n; ++i) sum = uint8_t(sum + b[base + i]);
    b[base + n - 1] = uint8_t(0u - sum);
}

/* Last 32-bit word of [from, from + 4 * words) makes the words sum to 0. */
void fix_be_word_sum(std::vector<uint8_t> &b, size_t from, size_t words) {
    // The sum wraps modulo 2^32 and skips the last word, whose old content is overwritten: if the
    // others sum to 5, it becomes 0xFFFFFFFB. words must be at least 1.
    uint32_t sum = 0;
    for (size_t i = 0; i + 1 < words; ++i) sum += get_be32(&b[from + 4 * i]);
    put_be32(b, from + 4 * (words - 1), 0u - sum);
}
void fix_le_word_sum(std::vector<uint8_t> &b, size_t from, size_t words, size_t fix_word) {
    // The check word can sit anywhere in the range, so it is cleared first; filler left in it
    // would otherwise be counted in the sum.
    put32(b, from + 4 * fix_word, 0);
    uint32_t sum = 0;
    for (size_t i = 0; i < words; ++i) sum += get_le32(&b[from + 4 * i]);
    put32(b, from + 4 * fix_word, 0u - sum);
}

/* ---------------------------------------------------------------- ROM */

constexpr size_t ROM_UNIT = 512;
constexpr uint8_t CODE_TYPE_BIOS = 0, CODE_TYPE_FCODE = 1, CODE_TYPE_EFI = 3;

struct ClassCode {
    uint8_t prog_if, sub_class, base_class;
};
constexpr ClassCode FC_CLASS = {0x00, 0x04, 0x0C};  /* serial bus, Fibre Channel */
constexpr ClassCode ETH_CLASS = {0x00, 0x00, 0x02}; /* network, Ethernet */

// Writes 24 bytes at `at`, which the image must leave free. read_rom_chain reads back the length,
// revision, code type and last flag from here.
void put_pcir(std::vector<uint8_t> &img, size_t at, const BootChain &c, size_t units,
              const BootVersion &v, uint8_t code_type, bool last) {
    const ClassCode cc = c.nic ? ETH_CLASS : FC_CLASS;
    put_bytes(img, at, "PCIR");
    put16(img, at + 4, c.vendor_id);
    put16(img, at + 6, c.device_id);
    put16(img, at + 8, 0);     /* no VPD pointer */
    put16(img, at + 10, 0x18); /* structure length */
    img[at + 12] = 0;          /* structure revision */
    img[at + 13] = cc.prog_if;
    img[at + 14] = cc.sub_class;
    img[at + 15] = cc.base_class;
    // The length is in 512-byte units: 0x60 stands for 49152 bytes, and read_rom_chain steps to
    // the next image by that amount.
    put16(img, at + 16, uint16_t(units));
    // Major goes in the high byte: version 3.05 is stored as 0x0305.
    put16(img, at + 18, uint16_t(v.major << 8 | v.minor));
    img[at + 20] = code_type;
    img[at + 21] = last ? 0x80 : 0x00;
    put16(img, at + 22, 0);
}

std::string boot_text(const BootVersion &v) {
    char b[16];
    std::snprintf(b, sizeof b, "%u.%02u", unsigned(v.major), unsigned(v.minor));
    return b;
}

/* x86 BIOS: jump to its entry, "SVID" and the adapter's value at 28-33,
 * PCI data structure at 0x40, banner, the "MERVC " NVRAM defaults block at
 * 0x400 (its 512-byte settings span starts 2 bytes into the marker). */
std::vector<uint8_t> bios_image(const BootChain &c, bool last, uint32_t seed) {
    // 32 KiB for a network image, 48 KiB for Fibre Channel. The unit count must fit the single
    // size byte at offset 2.
    const size_t units = c.nic ? 0x40 : 0x60;
    std::vector<uint8_t> img(units * ROM_UNIT, 0);
    Filler f(seed);
    f.fill(img, 0x100, img.size());
    std::fill(img.begin(), img.begin() + 0x100, uint8_t(0));
    img[0] = 0x55;
    img[1] = 0xAA;
    img[2] = uint8_t(units);
    img[3] = 0xE9; /* jmp near to the entry at 0x100 */
    // The jump starts at offset 3 and is three bytes long, so its displacement counts from offset
    // 6: 0x100 - 6 = 0xFA.
    put16(img, 4, uint16_t(0x100 - 6));
    put_bytes(img, 6, c.nic ? "VANTREL PXE" : "VANTREL FC");
    // Offset 24 of each image holds the image-relative position of its PCI data structure;
    // read_rom_chain follows it to find "PCIR".
    put16(img, 24, 0x40);
    if (!c.nic) {
        put_bytes(img, 28, "SVID");
        put16(img, 32, c.svid);
    }
    put_pcir(img, 0x40, c, units, c.bios, CODE_TYPE_BIOS, last);
    const std::string banner = std::string(c.nic ? "Vantrel PXE Boot Agent v" :
                                                   "Vantrel Fibre Channel BIOS v") +
                               boot_text(c.bios) + " (c) Vantrel";
    put_bytes(img, 0x60, banner);
    if (!c.nic) {
        // The block replaces code filler. The settings run from m + 6 up to m + 514, which is 508
        // bytes and equals BIOS_SETTINGS_BYTES; they are cleared first so that no filler shows
        // through as a setting.
        const size_t m = 0x400;
        put_bytes(img, m, "MERVC ");
        /* Boot settings the BIOS utility keeps per adapter: everything off,
         * no boot devices, defaults for the selectable-boot timeouts. */
        std::fill(img.begin() + m + 6, img.begin() + m + 2 + 512, uint8_t(0));
        put16(img, m + 6, 1);      /* settings layout version */
        img[m + 8] = 0x00;         /* BIOS disabled, selectable boot off */
        img[m + 9] = 0x05;         /* boot delay, seconds */
        put16(img, m + 10, 0x0800); /* frame size */
        put16(img, m + 12, 30);     /* port down retry count */
        put16(img, m + 14, 30);     /* link down timeout */
        /* what the card's description sets instead */
        const size_t n = std::min(c.settings.size(), BIOS_SETTINGS_BYTES);
        // Overrides only as many leading bytes as were given: three bytes replace m + 6 to m + 8
        // and the later defaults stay. The cap at n keeps a longer vector from writing past the
        // settings span.
        std::copy(c.settings.begin(), c.settings.begin() + long(n), img.begin() + long(m + 6));
    }
    fix_rom_checksum(img, 0, img.size());
    return img;
}

/* Open Firmware FCode: PCI data structure at 0x20, the FCode program at
 * 0x40 with its header (start1, format, checksum of the body, length). */
std::vector<uint8_t> fcode_image(const BootChain &c, bool last, uint32_t seed) {
    const size_t units = 0x40;
    std::vector<uint8_t> img(units * ROM_UNIT, 0);
    img[0] = 0x55;
    img[1] = 0xAA;
    img[2] = uint8_t(units);
    put16(img, 24, 0x20);
    put_pcir(img, 0x20, c, units, c.fcode, CODE_TYPE_FCODE, last);
    // len counts the 8-byte program header too, so the body runs from 0x48 through 0x303F.
    const size_t start = 0x40, len = 0x3000;
    Filler f(seed);
    f.fill(img, start + 8, start + len - 1);
    img[start + len - 1] = 0x00; /* end0 */
    const std::string name = c.nic ? "\x12\x07VANTREL,ether" : "\x12\x07VANTREL,fc";
    put_bytes(img, start + 8, name);
    // The 16-bit body sum excludes the program header, and is taken only once the name and the end
    // byte are in place. The ROM checksum covers this header as well, so it has to come after.
    uint16_t sum = 0;
    for (size_t i = start + 8; i < start + len; ++i) sum = uint16_t(sum + img[i]);
    img[start] = 0xF1; /* start1 */
    img[start + 1] = 0x08;
    put_be16(img, start + 2, sum);
    put_be32(img, start + 4, uint32_t(len));
    fix_rom_checksum(img, 0, img.size());
    return img;
}

/* EFI driver: EFI signature 0x0EF1, boot service driver for x64, PCI data
 * structure at 0x1C, PE image at 0x40. */
std::vector<uint8_t> efi_image(const BootChain &c, bool last, uint32_t seed) {
    const size_t units = 0x80;
    std::vector<uint8_t> img(units * ROM_UNIT, 0);
    Filler f(seed);
    // Filler starts at 0x200 so that the ROM header, the PCI data structure at 0x1C and the MZ and
    // PE headers keep zeros in the fields not set below.
    f.fill(img, 0x200, img.size());
    img[0] = 0x55;
    img[1] = 0xAA;
    put16(img, 2, uint16_t(units)); /* initialization size */
    put32(img, 4, 0x0EF1);
    put16(img, 8, 0x0B);      /* EFI boot service driver */
    put16(img, 10, 0x8664);   /* x64 */
    put16(img, 12, 0);        /* not compressed */
    put16(img, 22, 0x40);     /* PE image */
    put16(img, 24, 0x1C);
    put_pcir(img, 0x1C, c, units, c.efi, CODE_TYPE_EFI, last);
    put_bytes(img, 0x40, "MZ");
    // Offset 0x3C of the MZ header gives the PE header's position relative to the PE image: 0x40 +
    // 0x80 = 0xC0, where the signature is written next.
    put32(img, 0x40 + 0x3C, 0x80);
    // The explicit length keeps the two NUL bytes, at which a plain literal conversion would stop.
    put_bytes(img, 0xC0, std::string("PE\0\0", 4));
    put16(img, 0xC4, 0x8664);
    fix_rom_checksum(img, 0, img.size());
    return img;
}

} // namespace

/* ---------------------------------------------------------------- FLT */

std::vector<uint8_t> build_flt(const std::vector<Region> &regions) {
    // The header stores this length in 16 bits, so a table can hold at most 4095 regions. Three
    // regions give a length of 48 and a table of 56 bytes.
    const size_t len = regions.size() * 16;
    std::vector<uint8_t> b(8 + len, 0);
    put16(b, 0, 1);
    put16(b, 2, uint16_t(len));
    for (size_t i = 0; i < regions.size(); ++i) {
        const Region &r = regions[i];
        const size_t at = 8 + 16 * i;
        put32(b, at, uint32_t(r.code) | uint32_t(r.attributes) << 16);
        put32(b, at + 4, r.size);
        put32(b, at + 8, r.start);
        // The fourth word is the inclusive last address: start 0x1000 and size 0x200 give 0x11FF.
        // An empty region uses its start, since subtracting 1 would point before it. parse_flt
        // doesn't read this word.
        put32(b, at + 12, r.size ? r.start + r.size - 1 : r.start);
    }
    // The checksum field is still 0 while the words are added, so storing the negated sum brings
    // the whole table to 0.
    uint16_t sum = 0;
    for (size_t i = 0; i < (len + 8) / 2; ++i) sum = uint16_t(sum + get_le16(&b[2 * i]));
    put16(b, 4, uint16_t(0u - sum));
    return b;
}

bool parse_flt(const uint8_t *t, size_t size, std::vector<Region> *out) {
    if (size < 8 || get_le16(t) != 1) return false;
    const size_t len = get_le16(t + 2);
    // The length comes from the table itself, so it is checked against size before the checksum
    // loop trusts it. A table with no entries is refused, even one that build_flt made from an
    // empty list.
    if (len == 0 || len == 0xFFFF || len + 8 > size) return false;
    uint16_t sum = 0;
    for (size_t i = 0; i < (len + 8) / 2; ++i) sum = uint16_t(sum + get_le16(t + 2 * i));
    if (sum != 0) return false;
    // *out is touched only after all checks have passed, so a caller keeps its earlier list when
    // the table is refused.
    out->clear();
    // A trailing piece shorter than 16 bytes is ignored: a length of 40 yields two regions.
    for (size_t i = 0; i + 16 <= len; i += 16) {
        const uint8_t *e = t + 8 + i;
        Region r;
        // Only bits 0-7 and 16-23 of the code word are kept; the other bits are dropped.
        r.code = uint8_t(get_le32(e));
        r.attributes = uint8_t(get_le32(e) >> 16);
        r.size = get_le32(e + 4);
        r.start = get_le32(e + 8);
        out->push_back(r);
    }
    return true;
}

// The pointer refers into the caller's vector and is good only while that vector lives and isn't
// resized.
const Region *find_region(const std::vector<Region> &layout, uint8_t code) {
    for (const Region &r : layout)
        if (r.code == code) return &r;
    return nullptr;
}

/* ---------------------------------------------------------------- ROM */

std::vector<uint8_t> build_boot_chain(const BootChain &c) {
    // The filler depends only on the device id and the chain type, so the same card gets identical
    // bytes on each build. The constants XORed in below give each image its own filler.
    const uint32_t seed = uint32_t(c.device_id) << 16 | uint32_t(c.nic ? 0x4E : 0x46);
    std::vector<uint8_t> out;
    const bool efi_last = true;
    // An image is last when none of the later kinds is present, so the flags are worked out from
    // the back. With BIOS and FCode but no EFI, fcode_last is true and bios_last is false. If all
    // three are absent the chain is empty.
    const bool fcode_last = !c.efi.present;
    const bool bios_last = fcode_last && !c.fcode.present;
    auto add = [&](const std::vector<uint8_t> &img) { out.insert(out.end(), img.begin(), img.end()); };
    if (c.bios.present) add(bios_image(c, bios_last, seed ^ 0x0B105u));
    if (c.fcode.present) add(fcode_image(c, fcode_last, seed ^ 0xFC0DEu));
    if (c.efi.present) add(efi_image(c, efi_last, seed ^ 0xEF1u));
    return out;
}

std::vector<RomImage> read_rom_chain(const uint8_t *d, size_t size) {
    std::vector<RomImage> out;
    size_t at = 0;
    // At least 26 bytes must remain because the pointer at offset 24 is two bytes wide. The limit
    // of 16 images bounds the walk over data that never sets a last flag.
    while (out.size() < 16 && at + 26 <= size) {
        if (d[at] != 0x55 || d[at + 1] != 0xAA) break;
        const size_t pcir = at + get_le16(d + at + 24);
        // The pointer may lead anywhere within 64 KiB of the image start, so all 24 bytes of the
        // structure are bounds-checked before any is read.
        if (pcir + 24 > size || std::memcmp(d + pcir, "PCIR", 4) != 0) break;
        RomImage img;
        img.offset = at;
        img.length = size_t(get_le16(d + pcir + 16)) * ROM_UNIT;
        img.code_revision = get_le16(d + pcir + 18);
        img.code_type = d[pcir + 20];
        img.last = (d[pcir + 21] & 0x80) != 0;
        out.push_back(img);
        // A zero length must end the walk, since the next step would land on the same image again.
        if (img.last || img.length == 0) break;
        at += img.length;
    }
    return out;
}

/* ---------------------------------------------------------------- firmware */

std::vector<uint8_t> build_alder_fw(const FwVersion &v, uint32_t seed) {
    // The segments take 96 KiB and 24 KiB and lie back to back; read_alder_fw finds the second one
    // from the first one's length word.
    constexpr size_t L1 = 0x6000, L2 = 0x1800; /* words */
    std::vector<uint8_t> b(4 * (L1 + L2), 0);
    Filler f(seed);
    f.fill(b, 0, b.size());
    // Writes the segment header over the filler, then fixes the last word. Only segment 1 carries
    // version and identification, and all of it must be in place before the sum is taken.
    auto segment = [&](size_t from, size_t words, uint32_t number, uint32_t load) {
        put_be32(b, from + 0, 0x56544657); /* "VTFW" */
        put_be32(b, from + 4, number);
        put_be32(b, from + 8, load);       /* RISC load address */
        put_be32(b, from + 12, uint32_t(words));
        if (number == 1) {
            put_be32(b, from + 16, v.major);
            put_be32(b, from + 20, v.minor);
            put_be32(b, from + 24, v.sub);
            put_be32(b, from + 28, 0x0000003F); /* feature bits */
            const std::string id = "Vantrel FC firmware     ";
            put_bytes(b, from + 32, id);
        }
        fix_be_word_sum(b, from, words);
    };
    segment(0, L1, 1, 0x00100000);
    // The second load address follows the first segment directly: 0x00100000 + 0x18000 =
    // 0x00118000.
    segment(4 * L1, L2, 2, 0x00100000 + uint32_t(4 * L1));
    return b;
}

bool read_alder_fw(const uint8_t *d, size_t size, FwVersion *v) {
    if (size < 16) return false;
    // Held in 64 bits so that 4 * l1 cannot wrap. Erased flash reads as 0xFFFFFFFF here and is
    // then refused as larger than the buffer.
    const uint64_t l1 = get_be32(d + 12);
    // At least 7 words are needed because the version sits in words 4 to 6; the extra 16 bytes
    // make the second segment's length word readable.
    if (l1 < 7 || 4 * l1 + 16 > size) return false;
    const uint8_t *s2 = d + 4 * l1;
    const uint64_t l2 = get_be32(s2 + 12);
    if (l2 < 4 || 4 * (l1 + l2) > size) return false;
    uint32_t sum1 = 0, sum2 = 0;
    for (uint64_t i = 0; i < l1; ++i) sum1 += get_be32(d + 4 * i);
    for (uint64_t i = 0; i < l2; ++i) sum2 += get_be32(s2 + 4 * i);
    if (sum1 != 0 || sum2 != 0) return false;
    const uint32_t major = get_be32(d + 16), minor = get_be32(d + 20), sub = get_be32(d + 24);
    // The words are 32 bits wide but FwVersion holds bytes, so larger values are refused instead
    // of being cut. *v is written only on success.
    if (major > 255 || minor > 255 || sub > 255) return false;
    *v = FwVersion{uint8_t(major), uint8_t(minor), uint8_t(sub)};
    return true;
}

std::vector<uint8_t> build_fir_image(uint32_t signature, const FwVersion &v, size_t body_bytes,
                                     uint32_t seed) {
    // Rounds the body down to whole 32-bit words, 1001 bytes becoming 1000, because the checksum
    // works on words and read_fir_image refuses other lengths.
    body_bytes &= ~size_t(3);
    std::vector<uint8_t> b(32 + body_bytes, 0);
    Filler f(seed);
    f.fill(b, 32, b.size());
    put32(b, 0, signature);
    b[4] = v.major;
    b[5] = v.minor;
    put16(b, 6, v.sub);
    put32(b, 8, 0x00000001); /* attributes: image valid */
    put32(b, 12, uint32_t(body_bytes));
    // Word 7, at offset 28, is the header's last word, so the checksum stays in the header and the
    // body is pure filler.
    fix_le_word_sum(b, 0, b.size() / 4, 7);
    return b;
}

bool read_fir_image(const uint8_t *d, size_t size, uint32_t signature, FwVersion *v) {
    if (size < 32 || get_le32(d) != signature) return false;
    const uint64_t len = get_le32(d + 12);
    // The earlier test for 32 bytes keeps size - 32 from wrapping below zero.
    if (len % 4 != 0 || len > size - 32) return false;
    uint32_t sum = 0;
    // Sums only the header and the stated body, so the buffer may be a whole flash region with
    // other bytes after the image.
    for (uint64_t i = 0; i < (32 + len) / 4; ++i) sum += get_le32(d + 4 * i);
    if (sum != 0) return false;
    *v = FwVersion{d[4], d[5], uint8_t(get_le16(d + 6))};
    return true;
}

std::vector<uint8_t> build_mpi_image(const std::array<uint8_t, 3> &v, uint32_t seed) {
    constexpr size_t words = 0x4000;
    std::vector<uint8_t> b(4 * words, 0);
    Filler f(seed);
    f.fill(b, 0, b.size());
    put_be32(b, 0, 0x4D504946); /* "MPIF" */
    put_be32(b, 4, 0);
    put_be32(b, 8, 0x00010000);  /* load address */
    put_be32(b, 12, uint32_t(words));
    // Big-endian storage puts the three numbers at bytes 17, 18 and 19: version 1.2.3 is the word
    // 0x00010203.
    put_be32(b, 16, uint32_t(v[0]) << 16 | uint32_t(v[1]) << 8 | v[2]);
    fix_be_word_sum(b, 0, words);
    return b;
}

std::vector<uint8_t> build_edc_image(const std::array<uint8_t, 3> &v, uint32_t seed) {
    constexpr size_t words = 0x2000;
    std::vector<uint8_t> b(4 * words, 0);
    Filler f(seed);
    f.fill(b, 0, b.size());
    put32(b, 0, EDC_FW_SIGNATURE);
    put32(b, 4, 0);
    put32(b, 8, 0);
    put32(b, 12, uint32_t(words));
    b[16] = 0;
    // Written as single bytes, so the version lands at the same offsets as in the MPI image
    // although the words here are little-endian.
    b[17] = v[0];
    b[18] = v[1];
    b[19] = v[2];
    fix_le_word_sum(b, 0, words, words - 1);
    return b;
}

std::vector<uint8_t> build_dogwood_mpi_image(const std::array<uint8_t, 4> &v, uint32_t seed) {
    constexpr size_t words = 0x8000;
    std::vector<uint8_t> b(4 * words, 0);
    Filler f(seed);
    f.fill(b, 0, b.size());
    put_be32(b, 0, 0x4D504946); /* "MPIF" */
    put_be32(b, 4, 0x00000002); /* image format */
    put_be32(b, 8, 0x00020000); /* load address */
    put_be32(b, 12, uint32_t(words));
    for (size_t i = 0; i < 4; ++i) put_be32(b, 16 + 4 * i, v[i]);
    fix_be_word_sum(b, 0, words);
    return b;
}

std::vector<uint8_t> build_pep_image(const std::array<uint8_t, 4> &v, uint32_t seed) {
    constexpr size_t words = 0x4000;
    std::vector<uint8_t> b(4 * words, 0);
    Filler f(seed);
    f.fill(b, 0, b.size());
    put32(b, 0, 0x46504550); /* "PEPF" */
    put32(b, 4, 0);
    put32(b, 8, 0);
    put32(b, 12, uint32_t(words));
    // Clears the filler up to the version word so that the name is followed by NULs instead of
    // random bytes.
    std::fill(b.begin() + 16, b.begin() + 76, uint8_t(0));
    put_bytes(b, 16, "Vantrel PEP engine");
    put32(b, 76, uint32_t(v[0]) << 24 | uint32_t(v[1]) << 16 | uint32_t(v[2]) << 8 | v[3]);
    fix_le_word_sum(b, 0, words, words - 1);
    return b;
}

/* ---------------------------------------------------------------- VPD */

std::string vpd_boot_text(const BootVersion &v) {
    // An absent image gives an empty text, which build_vpd turns into ten NUL bytes.
    if (!v.present) return "";
    char b[16];
    // Below 100 the major number is padded with a space, so 3 and 5 give " 3.05"; the minor number
    // is padded with a zero.
    std::snprintf(b, sizeof b, v.major < 100 ? "%2d.%.2d" : "%.2d.%.2d", int(v.major),
                  int(v.minor));
    return b;
}

std::string vpd_fw_text(const FwVersion &v) {
    char b[24];
    std::snprintf(b, sizeof b, v.major < 100 ? "%2d.%.2d.%.2d" : "%.2d.%.2d.%.2d", int(v.major),
                  int(v.minor), int(v.sub));
    return b;
}

std::vector<uint8_t> build_vpd(const VpdContent &c) {
    std::vector<uint8_t> b;
    // Starts a large resource item: the tag byte, then the data length as 16 bits, low byte first.
    auto large = [&](uint8_t tag, size_t len) {
        b.push_back(tag);
        b.push_back(uint8_t(len));
        b.push_back(uint8_t(len >> 8));
    };
    auto keyword = [](std::string &to, const char *name, std::string data, size_t width) {
        // resize both cuts and pads: " 3.05" at width 10 gains five NULs. The cap of 255 exists
        // because the length must fit one byte.
        data.resize(std::min<size_t>(width, 255), '\0');
        to += name;
        to.push_back(char(data.size()));
        to += data;
    };
    const std::string product = c.product.substr(0, 255);
    large(0x82, product.size());
    b.insert(b.end(), product.begin(), product.end());

    std::string ro;
    keyword(ro, "PN", c.part_number, c.part_number.size());
    keyword(ro, "EC", c.ec, c.ec.size());
    keyword(ro, "MN", c.mn, c.mn.size());
    keyword(ro, "SN", c.serial, c.serial.size());
    keyword(ro, "V1", c.v1, 10);
    keyword(ro, "V3", c.v3, 10);
    keyword(ro, "V4", c.v4, 10);
    keyword(ro, "V5", c.v5, 10);
    // RV has to stay the last keyword of this section, because the checksum byte is found below as
    // four bytes before the end of b.
    ro += std::string("RV\x04", 3) + std::string(4, '\0'); /* checksum, 3 reserved */
    large(0x90, ro.size());
    b.insert(b.end(), ro.begin(), ro.end());
    const size_t rv = b.size() - 4;
    uint8_t sum = 0;
    // Adds everything from the first tag through RV's own length byte. The read-write section
    // comes later and is not covered, so its content doesn't affect this checksum.
    for (size_t i = 0; i < rv; ++i) sum = uint8_t(sum + b[i]);
    b[rv] = uint8_t(0u - sum);

    std::string rw;
    keyword(rw, "YA", std::string(8, ' '), 8); /* asset tag, not set */
    keyword(rw, "RW", std::string(), 0x18);    /* free read-write space */
    large(0x91, rw.size());
    b.insert(b.end(), rw.begin(), rw.end());
    b.push_back(0x78);
    if (b.size() > c.size) b.resize(c.size); /* cannot happen with sane texts */
    b.resize(c.size, 0);
    return b;
}

namespace {

// Decides only the wording of the product name in card_vpd_content.
bool converged_family(const std::string &f) {
    return f == "ELM1" || f == "FIR1" || f == "FIR2" || f == "GINKGO1" || f == "HAZEL1";
}

// Shared by both VPD builders. The version texts come from card_versions, so the VPD agrees with
// the images in the card's generated flash.
VpdContent card_vpd_content(const Card &card, size_t size) {
    const CardVersions v = card_versions(card);
    VpdContent c;
    c.product = "Vantrel " + card.model +
                (converged_family(card.family) ? " Converged Network Adapter"
                                               : " Fibre Channel Adapter");
    c.part_number = card.model + "-0001";
    c.ec = "A01";
    c.mn = "7A17";
    c.serial = card.serial;
    c.v1 = vpd_boot_text(v.efi);
    c.v3 = v.fw_present ? vpd_fw_text(v.fw) : "";
    c.v4 = vpd_boot_text(v.bios);
    c.v5 = vpd_boot_text(v.fcode);
    c.size = size;
    return c;
}

} // namespace

std::vector<uint8_t> vpd_image(const Card &card, size_t size) {
    return build_vpd(card_vpd_content(card, size));
}

// Starts from the card's own content and replaces the product, part number and version texts; the
// serial, EC and MN values stay the same for both kinds of function.
std::vector<uint8_t> nic_vpd_image(const Card &card, size_t size) {
    VpdContent c = card_vpd_content(card, size);
    const CardVersions v = card_versions(card);
    c.product = "Vantrel " + card.model + " 10GbE Network Function";
    c.part_number = card.model + "-0002";
    c.v1 = vpd_boot_text(v.nic_efi);
    c.v3 = "";
    c.v4 = vpd_boot_text(v.nic_bios);
    c.v5 = vpd_boot_text(v.nic_fcode);
    return build_vpd(c);
}

/* ---------------------------------------------------------------- NVRAM */

std::vector<uint8_t> nvram_image(const Card &c, const Port *p) {
    // Zero-filled, so a field not set below reads as 0, including both port names when p is null.
    std::vector<uint8_t> b(512, 0);
    put_bytes(b, 0x000, "VTNV");
    put16(b, 0x004, 1);      /* layout version */
    put16(b, 0x00C, 2048);   /* frame payload size */
    put16(b, 0x00E, 0xFFFF); /* execution throttle */
    put16(b, 0x010, 256);    /* IOCB allocation */
    put16(b, 0x012, 0);      /* hard loop id */
    if (p) {
        // The names are copied in their stored byte order, unlike the little-endian numbers around
        // them.
        std::memcpy(&b[0x014], p->wwpn.data(), 8);
        std::memcpy(&b[0x01C], p->wwnn.data(), 8);
    }
    b[0x024] = 8;            /* retry count */
    put16(b, 0x02A, 4);      /* login timeout */
    put16(b, 0x02C, 0x000C); /* full duplex, fast posting */
    put16(b, 0x030, 0x0020); /* point-to-point preferred, else loop */
    put16(b, 0x034, 0x4000); /* data rate: automatic */
    b[0x148] = 5;            /* reset delay */
    put16(b, 0x150, 128);    /* LUNs per target */
    put16(b, 0x154, 30);     /* port down retry count */
    put16(b, 0x156, 30);     /* link down timeout */
    put16(b, 0x1F8, c.sub_vendor_id);
    put16(b, 0x1FA, c.sub_system_id);
    // The check word is the last one, index 127 at offset 0x1FC, right behind the subsystem ids.
    // It must be computed after every field, or the words no longer sum to 0.
    fix_le_word_sum(b, 0, b.size() / 4, b.size() / 4 - 1);
    return b;
}

} // namespace flashimg
} // namespace vtfcsim
