// The simulated adapters' flash contents: every family's flash checked
// against the on-flash formats (layout table, expansion ROM chain, firmware
// images, converged images, VPD, NVRAM), chosen versions, image files,
// writes through the flash callback, and what the driver reports after a
// firmware restart.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "flash_image.h"
#include "signatures.h"
#include "vtfcsim/host.h"

namespace {

using nlohmann::json;
using Bytes = std::vector<uint8_t>;
using vtfctest::Session;

// ------------------------------------------------------------ format checks
// Written from the on-flash formats, independently of the simulator's own
// readers.

uint16_t le16(const Bytes &b, size_t at) { return uint16_t(b.at(at) | b.at(at + 1) << 8); }
// Each byte is widened to uint32_t before its shift, because a uint8_t promotes to int and a top
// byte of 0x80 or more shifted by 24 would reach the sign bit. at() throws on a read past the end,
// so a truncated region fails the test instead of reading stray memory.
uint32_t le32(const Bytes &b, size_t at) {
    return uint32_t(b.at(at)) | uint32_t(b.at(at + 1)) << 8 | uint32_t(b.at(at + 2)) << 16 |
           uint32_t(b.at(at + 3)) << 24;
}
// Same reads with the byte order turned round: 00 00 01 00 gives 0x100 here, where le32 gives
// 0x00010000. The ALDER firmware words are read this way; the layout table, NVRAM and FIR sums use
// le32.
uint32_t be32(const Bytes &b, size_t at) {
    return uint32_t(b.at(at)) << 24 | uint32_t(b.at(at + 1)) << 16 | uint32_t(b.at(at + 2)) << 8 |
           uint32_t(b.at(at + 3));
}

// One 16-byte table entry. Member order matters, since check_flt and the fixed layout fill it by
// position, and end is inclusive, so it equals start + size - 1.
struct Entry {
    uint32_t code_word, size, start, end;
    uint8_t code() const { return uint8_t(code_word); }
    // Bits 16-23 of the first word. A word of 0x0001001C splits into code 0x1C and attribute 0x01.
    uint8_t attr() const { return uint8_t(code_word >> 16); }
};

// An FLT read at its address: version 1, a length that is non-zero and
// below 0xFFFF, and the 16-bit words of header and entries summing to 0.
std::vector<Entry> check_flt(const Bytes &t) {
    std::vector<Entry> out;
    EXPECT_EQ(le16(t, 0), 1u) << "FLT version";
    // The length counts the entries alone, not the 8-byte header in front of them. That is why the
    // bounds check and the checksum use len + 8, while the entry loop runs up to len.
    const size_t len = le16(t, 2);
    EXPECT_NE(len, 0u);
    EXPECT_LT(len, 0xFFFFu);
    EXPECT_EQ(len % 16, 0u);
    EXPECT_LE(len + 8, t.size());
    uint16_t sum = 0;
    // The 16-bit sum wraps, so a valid table adds up to a multiple of 65536. For 17 entries len is
    // 272 and 140 words are added. The checks above don't stop the function, so with a bad length
    // it is at() in le16 that ends a run past the buffer.
    for (size_t i = 0; i < (len + 8) / 2; ++i) sum = uint16_t(sum + le16(t, 2 * i));
    EXPECT_EQ(sum, 0u) << "FLT checksum";
    // Entries start at byte 8, and the four words of each are code word, size, start and end, in
    // that order. A trailing piece shorter than 16 bytes is left out.
    for (size_t i = 0; i + 16 <= len; i += 16)
        out.push_back(Entry{le32(t, 8 + i), le32(t, 12 + i), le32(t, 16 + i), le32(t, 20 + i)});
    return out;
}

// Returns the first entry with the code, or null when there is none. The pointer refers into the
// vector passed in, so that vector must outlive it and stay unchanged. Tests that dereference the
// result directly count on the region being in the layout.
const Entry *find(const std::vector<Entry> &l, uint8_t code) {
    for (const Entry &e : l)
        if (e.code() == code) return &e;
    return nullptr;
}

// One image of a boot chain. offset is relative to the start of the region read, not to the flash,
// and length is in bytes. revision holds the major number in its high byte and the minor in its
// low byte.
struct Rom {
    size_t offset;
    uint8_t type;
    uint16_t revision;
    size_t length;
};

// A PCI expansion ROM chain: each image 0x55 0xAA, "PCIR" at its pointer,
// image length in 512-byte units equal to byte 2, bytes summing to 0
// modulo 256, the last-image flag on the last image only.
std::vector<Rom> check_chain(const Bytes &b) {
    std::vector<Rom> out;
    size_t at = 0;
    // The cap of ten images guarantees an end even for a length of 0 units, where the offset would
    // never move on.
    for (int n = 0; n < 10; ++n) {
        // 26 bytes are needed because the pointer to the PCI data structure sits in bytes 24 and
        // 25 of the image.
        if (at + 26 > b.size()) {
            ADD_FAILURE() << "chain runs past the region at " << at;
            break;
        }
        EXPECT_EQ(b[at], 0x55);
        EXPECT_EQ(b[at + 1], 0xAA);
        // The pointer counts from the start of its own image, so the image's offset has to be
        // added for the second and later images.
        const size_t pcir = at + le16(b, at + 24);
        EXPECT_EQ(std::string(b.begin() + long(pcir), b.begin() + long(pcir) + 4), "PCIR");
        const size_t units = le16(b, pcir + 16);
        EXPECT_EQ(units, b[at + 2]) << "image length and ROM header size differ";
        EXPECT_GT(units, 0u);
        const size_t len = units * 512;
        EXPECT_LE(at + len, b.size());
        uint8_t sum = 0;
        // The second bound is needed because the length check above records a failure but carries
        // on, and the image may claim more bytes than the region has.
        for (size_t i = at; i < at + len && i < b.size(); ++i) sum = uint8_t(sum + b[i]);
        EXPECT_EQ(sum, 0u) << "ROM checksum of the image at " << at;
        out.push_back(Rom{at, b[pcir + 20], le16(b, pcir + 18), len});
        // Bit 7 of this byte marks the last image, and the walk ends there. Whatever follows in
        // the region, such as erased bytes or remains of an older chain, is not parsed. Without
        // the flag the walk continues at the next image.
        if (b[pcir + 21] & 0x80) return out;
        at += len;
    }
    ADD_FAILURE() << "no image carries the last-image flag";
    return out;
}

// ALDER-style firmware: two segments of big-endian words, word 3 each
// segment's length in words, each segment summing to 0; words 4-6 of the
// first are the version.
std::vector<uint32_t> check_alder_fw(const Bytes &b) {
    // Word 3 is at byte 12 and counts words, not bytes. It must exceed 6 so that version words 4-6
    // lie inside the first segment.
    const size_t l1 = be32(b, 12);
    EXPECT_GT(l1, 6u);
    // The extra 16 bytes make sure that the second segment's own word 3 can be read. With l1 =
    // 0x100 the second segment starts at byte 0x400 and its length is at 0x40C.
    EXPECT_LE(4 * l1 + 16, b.size());
    const size_t l2 = be32(b, 4 * l1 + 12);
    EXPECT_GT(l2, 0u);
    EXPECT_LE(4 * (l1 + l2), b.size());
    // Unsigned 32-bit sums wrap, so a segment is valid when its words add up to a multiple of
    // 2^32. The segments are summed apart, so an error in one can't be cancelled by the other.
    uint32_t s1 = 0, s2 = 0;
    for (size_t i = 0; i < l1; ++i) s1 += be32(b, 4 * i);
    for (size_t i = 0; i < l2; ++i) s2 += be32(b, 4 * (l1 + i));
    EXPECT_EQ(s1, 0u) << "first segment sum";
    EXPECT_EQ(s2, 0u) << "second segment sum";
    return {be32(b, 16), be32(b, 20), be32(b, 24)};
}

// VPD: identifier string, read-only section with keywords, RV whose first
// data byte makes bytes 0..itself sum to 0, end tag.
std::map<std::string, std::string> check_vpd(const Bytes &b) {
    std::map<std::string, std::string> kw;
    size_t at = 0;
    bool rv_seen = false, end_seen = false;
    while (at < b.size()) {
        const uint8_t tag = b[at];
        if (tag == 0x78) {
            end_seen = true;
            break;
        }
        if (tag == 0x82) {
            // The identifier has a one-byte tag and a little-endian 16-bit length, then its text.
            // Keywords inside the sections have a one-byte length instead, so the two are stepped
            // over differently.
            const size_t n = le16(b, at + 1);
            kw["ID"] = std::string(b.begin() + long(at) + 3, b.begin() + long(at + 3 + n));
            at += 3 + n;
            continue;
        }
        // Just the 3-byte section header is skipped, not the section's contents, so the next
        // passes of the loop read the keywords inside it. The section length itself is not
        // checked.
        if (tag == 0x90 || tag == 0x91) {
            at += 3;
            continue;
        }
        const std::string name(b.begin() + long(at), b.begin() + long(at) + 2);
        const size_t n = b.at(at + 2);
        std::string data(b.begin() + long(at) + 3, b.begin() + long(at + 3 + n));
        if (name == "RV") {
            uint8_t sum = 0;
            // The sum runs from byte 0 of the whole VPD up to and including the first data byte of
            // RV, at + 3. Later bytes, such as those of a read-write section, don't count.
            for (size_t i = 0; i <= at + 3; ++i) sum = uint8_t(sum + b[i]);
            EXPECT_EQ(sum, 0u) << "RV checksum";
            rv_seen = true;
        }
        // The value is cut at its first NUL so that padded fields compare equal to plain text;
        // without a NUL, find gives npos and the value stays whole. A keyword that occurs twice
        // keeps its last value.
        kw[name] = data.substr(0, data.find('\0'));
        at += 3 + n;
    }
    EXPECT_TRUE(rv_seen);
    EXPECT_TRUE(end_seen);
    return kw;
}

// Adds the little-endian 32-bit words modulo 2^32, which gives 0 for a valid NVRAM block. Up to
// three trailing bytes that don't fill a word are ignored.
uint32_t word_sum(const Bytes &b) {
    uint32_t s = 0;
    for (size_t i = 0; i + 4 <= b.size(); i += 4) s += le32(b, i);
    return s;
}

// ------------------------------------------------------------ host access

Bytes from_hex(const std::string &s) {
    // Two digits make one byte, so "55aa" becomes 0x55, 0xAA and an empty string gives an empty
    // vector. stoul throws if a pair doesn't start with something it can read as hex.
    Bytes b(s.size() / 2);
    for (size_t i = 0; i < b.size(); ++i) b[i] = uint8_t(std::stoul(s.substr(2 * i, 2), nullptr, 16));
    return b;
}

// Base of the tests that need a simulated host. use() must run before flash(), region(), resets()
// or the opening of a Session, because until then there is no host to ask.
class SimFlash : public ::testing::Test {
protected:
    void use(const json &d) {
        // If the description is refused, from_json throws here, and nothing new is installed.
        host = vtfcsim::Host::from_json(d);
        vtfcsim::install_in_process(host);
    }
    // Removes the host from the process so that the next test doesn't start with this one's cards.
    // Sessions are locals of the test body, so they are gone before this runs.
    void TearDown() override { vtfcsim::install_in_process(nullptr); }

    // Reads the flash through the host's control request instead of the driver, so it works
    // without a session and gives a second view of what the callbacks wrote. If the request fails,
    // the data defaults to an empty string, and the caller gets an empty vector besides the
    // recorded failure.
    Bytes flash(uint64_t host_no, uint64_t at, uint64_t n) {
        json r = host->control({{"op", "read_store"}, {"store", "flash"}, {"host_no", host_no},
                                {"address", at}, {"length", n}});
        EXPECT_TRUE(r.value("ok", false)) << r.dump();
        return from_hex(r.value("data", ""));
    }
    Bytes region(uint64_t host_no, const Entry &e) { return flash(host_no, e.start, e.size); }

    // Picks the firmware restart requests out of the host's request record, keeping their order,
    // so back() is the latest one. Tests read the sub_code and reloaded fields from them; calling
    // back() needs at least one restart before.
    std::vector<json> resets() {
        std::vector<json> out;
        for (const vtfcsim::Request &r : host->requests())
            if (r.callback == "VT_RESET_FW") out.push_back(r.fields);
        return out;
    }

    std::shared_ptr<vtfcsim::Host> host;
};

json one_adapter(const std::string &family, const json &extra = json::object()) {
    // Keys in extra are merged over this object, so an extra "family" would replace the one given.
    // The explicit json::array below keeps the single adapter a list, as bare braces around one
    // json value can be taken as a plain copy.
    json a = {{"family", family}};
    a.update(extra);
    return {{"driver_version", "3.1.42.0"}, {"adapters", json::array({a})}};
}

// ------------------------------------------------------------ per family

struct FamilyCase {
    const char *family;
    uint32_t flt_address; // 0: fixed layout
    uint64_t flash_size;
    std::vector<uint8_t> required; // regions the library looks up on this family
    uint8_t fc_fw;                 // region of the Fibre Channel firmware
    bool fir_format;               // FIR firmware header instead of ALDER segments
    // Region codes of the blocks kept in flash; an empty list skips those checks. The order of
    // nvram matters, as it is indexed by the port's function number: modulo 4 for four codes, else
    // by the lowest bit.
    std::vector<uint8_t> vpd, nvram;
};

// googletest calls this to print the parameter, so that a failure shows the family's name instead
// of a dump of the struct's bytes.
void PrintTo(const FamilyCase &c, std::ostream *os) { *os << c.family; }

// The table is built on the first call and lives until the program ends, so references into it
// stay valid. The per-family suite and the layout builder test both run over it; a new row is
// picked up by both, unless its FLT address is 0, which the builder test skips.
const std::vector<FamilyCase> &family_cases() {
    static const std::vector<FamilyCase> cases = {
        {"ALDER1", 0, 0x100000, {0xFF, 0x07, 0x87, 0x88, 0x29, 0x2A, 0x01}, 0x01, false, {}, {}},
        {"ALDER2", 0, 0x100000, {0xFF, 0x07, 0x87, 0x88, 0x29, 0x2A, 0x01}, 0x01, false, {}, {}},
        {"ASPEN1", 0, 0x100000, {0xFF, 0x07, 0x01}, 0x01, false, {}, {}},
        {"ASPEN2", 0, 0x100000, {0xFF, 0x07, 0x01}, 0x01, false, {}, {}},
        {"ACACIA1", 0, 0x100000, {0xFF, 0x07, 0x01}, 0x01, false, {}, {}},
        {"BIRCH1", 0x141000, 0x200000, {0x1C, 0x07, 0x11, 0x01, 0x13, 0x2B, 0x87, 0x88}, 0x01,
         false, {0x14, 0x16}, {0x15, 0x17}},
        {"BIRCH2", 0x141000, 0x200000, {0x1C, 0x07, 0x01}, 0x01, false, {0x14, 0x16},
         {0x15, 0x17}},
        {"CEDAR1", 0x3F1000, 0x1000000, {0x1C, 0x07, 0x01, 0x87, 0x88}, 0x01, false,
         {0x14, 0x16}, {0x15, 0x17}},
        {"DOGWOOD1", 0x3F1000, 0x1000000,
         {0x1C, 0x07, 0x01, 0xD3, 0xD1, 0xF0, 0xF1, 0x87, 0x88, 0x3C, 0x3D}, 0x01, false,
         {0x14, 0x16, 0xD4, 0xD6}, {0x15, 0x17, 0xD5, 0xD7}},
        {"DOGWOOD2", 0x3F1000, 0x1000000, {0x1C, 0x07, 0x01, 0xD3, 0xD1}, 0x01, false,
         {0x14, 0x16, 0xD4, 0xD6}, {0x15, 0x17, 0xD5, 0xD7}},
        {"DOGWOOD3", 0x3F1000, 0x1000000, {0x1C, 0x07, 0x01, 0xD3, 0xD1}, 0x01, false,
         {0x14, 0x16, 0xD4, 0xD6}, {0x15, 0x17, 0xD5, 0xD7}},
        {"ELM1", 0x361000, 0x400000, {0x1C, 0x07, 0x01, 0x40, 0x41, 0x45, 0x2E, 0x2C, 0x2D, 0x46, 0x47},
         0x01, false, {0x14, 0x16}, {0x15, 0x17}},
        {"FIR1", 0x3F1000, 0x800000, {0x1C, 0x07, 0x74, 0x97, 0x2E, 0x70, 0x72, 0x73}, 0x74, true,
         {0x81}, {0x15, 0x17}},
        {"FIR2", 0x3F1000, 0x800000, {0x1C, 0x07, 0x74, 0x97, 0x2E}, 0x74, true, {0x81},
         {0x15, 0x17}},
        {"GINKGO1", 0x3F1000, 0x1000000, {0x1C, 0x07, 0xA4, 0x97, 0xA2, 0x2E, 0x87, 0x88}, 0xA4,
         false, {0x81}, {0xAA, 0xAC}},
        {"HAZEL1", 0x3F1000, 0x1000000, {0x1C, 0x07, 0x74, 0x97, 0xA2, 0x2E}, 0x74, true, {0x81},
         {0xAA, 0xAC}},
    };
    return cases;
}

class FamilyFlash : public SimFlash, public ::testing::WithParamInterface<FamilyCase> {};

// The layout comes first because the later steps find their regions through it. What they read
// there is then compared with the host's own description of the card, so flash contents and
// reported versions must agree. ASSERT is used where a later line would index or dereference a
// missing item.
TEST_P(FamilyFlash, HoldsAValidLayoutBootChainFirmwareVpdAndNvram) {
    const FamilyCase &fc = GetParam();
    use(one_adapter(fc.family));
    const uint64_t h = 1; // the card's first port

    // Layout: the FLT at the family's address, else the fixed 1 MiB layout.
    std::vector<Entry> layout;
    if (fc.flt_address) {
        // 4096 bytes hold the 8-byte header and up to 255 entries. Bytes after the table's own
        // length are not looked at.
        layout = check_flt(flash(h, fc.flt_address, 4096));
        const Entry *flt = find(layout, 0x1C);
        ASSERT_NE(flt, nullptr);
        EXPECT_EQ(flt->start, fc.flt_address);
        EXPECT_EQ(flt->attr() & 0x01, 0x01) << "the FLT itself is read-only";
        bool reset_needed = false;
        for (const Entry &e : layout) {
            // The start is widened to 64 bits so that a start near 4 GiB plus a size can't wrap
            // round and pass as a small address.
            EXPECT_LE(uint64_t(e.start) + e.size, fc.flash_size) << "region " << int(e.code());
            // For example, a region at 0x80000 with size 0x40000 has to end at 0xBFFFF.
            EXPECT_EQ(e.end, e.start + e.size - 1) << "region " << int(e.code());
            // Either of attribute bits 1 and 2 is enough, because the mask 0x06 covers both. The
            // flag stays false if the firmware region is not in the table, so that fails the check
            // too.
            if (e.code() == fc.fc_fw) reset_needed = (e.attr() & 0x06) != 0;
        }
        EXPECT_TRUE(reset_needed) << "firmware region asks for a restart after an update";
    } else {
        // Nothing at any FLT address reads as a table on these cards; their
        // images sit where the fixed layout puts them.
        std::vector<Entry> fixed{{0xFF, 0x100000, 0, 0xFFFFF}, {0x07, 0x40000, 0, 0x3FFFF},
                                 {0x87, 0x8000, 0x40000, 0x47FFF}, {0x88, 0x8000, 0x48000, 0x4FFFF},
                                 {0x29, 0x4000, 0x58000, 0x5BFFF}, {0x2A, 0x4000, 0x5C000, 0x5FFFF},
                                 {0x01, 0x80000, 0x80000, 0xFFFFF}};
        layout.swap(fixed);
    }
    for (uint8_t code : fc.required) EXPECT_NE(find(layout, code), nullptr) << "region " << int(code);
    for (uint8_t code : fc.vpd) EXPECT_NE(find(layout, code), nullptr) << "VPD region " << int(code);
    for (uint8_t code : fc.nvram) EXPECT_NE(find(layout, code), nullptr) << "NVRAM region " << int(code);

    // rfind with position 0 matches at the start of the name alone, so this is a prefix test that
    // takes in BIRCH1 and BIRCH2.
    if (std::string(fc.family).rfind("BIRCH", 0) == 0) {
        // Every region of the BIRCH fixed layout, at the same place.
        const std::vector<std::vector<uint32_t>> birch = {
            {0xFF, 0x000000, 0x200000}, {0x07, 0x000000, 0x40000}, {0x11, 0x000000, 0x40000},
            {0x01, 0x080000, 0x40000},  {0x12, 0x0C0000, 0x20000}, {0xA0, 0x0E0000, 0x400},
            {0x87, 0x0F0000, 0x8000},   {0x88, 0x0F8000, 0x8000},  {0x13, 0x100000, 0x10000},
            {0x08, 0x120000, 0x10000},  {0x14, 0x120000, 0x200},   {0x15, 0x120200, 0x200},
            {0x16, 0x120400, 0x200},    {0x17, 0x120600, 0x200},   {0x2B, 0x148000, 0x8000},
            {0x29, 0x170000, 0x4000},   {0x2A, 0x174000, 0x4000}};
        // Each row is code, start, size. Regions may overlap: 0x07 and 0x11 name the same 256 KiB,
        // and 0x14 to 0x17 lie inside 0x08, so a check for disjoint regions would be wrong here.
        for (const auto &r : birch) {
            const Entry *e = find(layout, uint8_t(r[0]));
            ASSERT_NE(e, nullptr) << "region " << r[0];
            EXPECT_EQ(e->start, r[1]) << "region " << r[0];
            EXPECT_EQ(e->size, r[2]) << "region " << r[0];
        }
    }

    // Boot code: BIOS, FCode, EFI with the card's flash versions.
    const Bytes boot = region(h, *find(layout, 0x07));
    const std::vector<Rom> chain = check_chain(boot);
    // Fatal, since the lines below index images 0 to 2.
    ASSERT_EQ(chain.size(), 3u);
    EXPECT_EQ(chain[0].type, 0);
    EXPECT_EQ(chain[1].type, 1);
    EXPECT_EQ(chain[2].type, 3);
    json d = host->describe()["adapters"][0];
    const std::string bios = d["bootcode_version"];
    char text[16];
    // The revision's two bytes are printed as decimal numbers, the minor one with two digits:
    // 0x030F gives "3.15".
    std::snprintf(text, sizeof text, "%d.%02d", chain[0].revision >> 8, chain[0].revision & 0xFF);
    EXPECT_EQ(text, bios);
    // The BIOS keeps "SVID" with the card's sub-system id and an NVRAM
    // defaults block in its first 128 KiB.
    EXPECT_EQ(std::string(boot.begin() + 28, boot.begin() + 32), "SVID");
    // The description gives the id as hexadecimal text, hence base 16; the flash holds it as a
    // little-endian word right after the "SVID" tag.
    const uint64_t ssid = std::stoul(d["sub_system_id"].get<std::string>(), nullptr, 16);
    EXPECT_EQ(le16(boot, 32), ssid);
    // The search text ends with the BIOS image or at 128 KiB, whichever is less, so a match in the
    // FCode or EFI image doesn't count. Building the string from a range keeps embedded NUL bytes,
    // which would otherwise cut it short.
    const std::string bios_text(boot.begin(), boot.begin() + long(std::min<size_t>(chain[0].length, 0x20000)));
    EXPECT_NE(bios_text.find("MERVC "), std::string::npos);
    EXPECT_EQ(le32(boot, chain[2].offset + 4), 0x0EF1u) << "EFI signature";
    if (std::string(fc.family).rfind("BIRCH", 0) == 0) {
        // BIRCH boot area: the second 256 KiB are a copy of the first.
        EXPECT_EQ(flash(h, 0x40000, 0x40000), boot);
    }

    // Fibre Channel firmware in the family's format, with the card's
    // firmware version.
    const Entry *fw = find(layout, fc.fc_fw);
    ASSERT_NE(fw, nullptr);
    const Bytes fwb = region(h, *fw);
    std::vector<uint32_t> ver;
    if (fc.fir_format) {
        EXPECT_EQ(fw->start, 0x100000u);
        EXPECT_EQ(le32(fwb, 0), 0x40400003u);
        // The length leaves out the 32-byte header, but the checksum includes it. A length of
        // 0x1000 therefore means 0x1020 bytes are summed. The bound is fatal because the loop
        // relies on it.
        const size_t len = le32(fwb, 12);
        ASSERT_LE(32 + len, fwb.size());
        uint32_t sum = 0;
        for (size_t i = 0; i < 32 + len; i += 4) sum += le32(fwb, i);
        EXPECT_EQ(sum, 0u) << "FIR image checksum";
        // Major and minor take one byte each, while the third part is a 16-bit little-endian
        // number.
        ver = {fwb[4], fwb[5], le16(fwb, 6)};
    } else {
        ver = check_alder_fw(fwb);
    }
    // Both formats end in the same three numbers, so one pattern serves them: {8, 2, 1} prints as
    // "8.02.01".
    std::snprintf(text, sizeof text, "%u.%02u.%02u", ver[0], ver[1], ver[2]);
    EXPECT_EQ(text, d["fw_version"].get<std::string>());

    // VPD where the family keeps it in flash, and NVRAM with the port
    // names of the function it belongs to.
    for (uint8_t code : fc.vpd) {
        const Bytes v = region(h, *find(layout, code));
        EXPECT_GE(v.size(), code == 0x81 ? 1024u : 512u);
        auto kw = check_vpd(v);
        // This asks for presence alone, because a version keyword may be there with no text. It
        // also has to come before the lookups below, as operator[] adds a missing keyword with an
        // empty value.
        for (const char *k : {"PN", "EC", "MN", "SN", "V1", "V3", "V4", "V5"})
            EXPECT_TRUE(kw.count(k)) << k;
        EXPECT_EQ(kw["SN"], d["serial"].get<std::string>());
        char v4[16];
        // The major number is padded with a blank to two places: 3 and 15 give " 3.15", where the
        // description's own text is "3.15".
        std::snprintf(v4, sizeof v4, "%2d.%.2d", chain[0].revision >> 8, chain[0].revision & 0xFF);
        EXPECT_EQ(kw["V4"], v4);
    }
    for (const json &p : d["ports"]) {
        const unsigned fn = p["function"];
        uint8_t code = 0;
        if (fc.nvram.empty()) break;
        // With four codes, function 2 takes the third, such as 0xD5 on the DOGWOOD cards. With two
        // codes, function 1 takes the second, such as 0x17 on CEDAR1.
        if (fc.nvram.size() == 4) code = fc.nvram[fn % 4];
        else code = fc.nvram[fn & 1];
        const Bytes nv = region(h, *find(layout, code));
        ASSERT_GE(nv.size(), 512u);
        const Bytes n512(nv.begin(), nv.begin() + 512);
        // The checksum covers the first 512 bytes even where the region is larger, so the block is
        // cut out before summing.
        EXPECT_EQ(word_sum(n512), 0u) << "NVRAM checksum, function " << fn;
        char wwpn[32];
        // The port name is stored with its first printed byte at the lowest address, 0x14, through
        // 0x1B.
        std::snprintf(wwpn, sizeof wwpn, "%02x:%02x:%02x:%02x:%02x:%02x:%02x:%02x", n512[0x14],
                      n512[0x15], n512[0x16], n512[0x17], n512[0x18], n512[0x19], n512[0x1A],
                      n512[0x1B]);
        EXPECT_EQ(wwpn, p["wwpn"].get<std::string>());
    }
}

INSTANTIATE_TEST_SUITE_P(AllFamilies, FamilyFlash, ::testing::ValuesIn(family_cases()),
                         [](const ::testing::TestParamInfo<FamilyCase> &i) {
                             // The family name becomes part of the test's name, so it has to be
                             // unique in the table and made of letters, digits or underscores, as
                             // googletest requires.
                             return std::string(i.param.family);
                         });

// ------------------------------------------------------------ converged images

TEST_F(SimFlash, ConvergedAndDogwoodCardsCarryTheirProcessorImagesWithChosenVersions) {
    // Host numbers run on through the cards in the order listed, two for each of these, so the
    // first ports are 1, 3 and 5. Adding or reordering a card here shifts the numbers used below.
    use({{"adapters",
          {{{"family", "ELM1"},
            {"flash", {{"versions", {{"mpi", "1.41.2"}, {"edc", "2.0.9"}, {"nic_bios", "2.33"},
                                     {"nic_fcode", false}, {"nic_efi", "4.15"}}}}}},
           {{"family", "DOGWOOD2"},
            {"flash", {{"versions", {{"mpi", "1.11.3.4"}, {"pep", json::array({3, 4, 5, 6})}}}}}},
           {{"family", "GINKGO1"}, {"flash", {{"versions", {{"mpi", "3.5.0"}, {"fw", "8.02.01"}}}}}}}}});
    // ELM1 (host numbers 1, 2): MPI version in bytes 17-19, PHY firmware
    // cookie and version, NIC boot code without FCode.
    std::vector<Entry> elm = check_flt(flash(1, 0x361000, 4096));
    const Bytes mpi = region(1, *find(elm, 0x40));
    // The extra parentheses around the braced list keep its commas from being taken as separators
    // of macro arguments. The same is done wherever a list is compared below.
    EXPECT_EQ(Bytes(mpi.begin() + 17, mpi.begin() + 20), (Bytes{1, 41, 2}));
    const Bytes edc = region(1, *find(elm, 0x45));
    EXPECT_EQ(le32(edc, 0), 0x5555BBBBu);
    EXPECT_EQ(Bytes(edc.begin() + 17, edc.begin() + 20), (Bytes{2, 0, 9}));
    const std::vector<Rom> nic = check_chain(region(1, *find(elm, 0x2E)));
    ASSERT_EQ(nic.size(), 2u);
    EXPECT_EQ(nic[0].type, 0);
    // "2.33" is stored as the bytes 2 and 33, which is 0x0221; likewise "4.15" becomes 0x040F.
    EXPECT_EQ(nic[0].revision, 0x0221);
    EXPECT_EQ(nic[1].type, 3);
    EXPECT_EQ(nic[1].revision, 0x040F);
    // The card runs what its flash holds.
    json d = host->describe()["adapters"];
    EXPECT_EQ(d[0]["flash"]["mpi_version"], json::array({1, 41, 2}));

    // DOGWOOD2 (host numbers 3, 4): MPI version in the low bytes of
    // big-endian words 4-7, PEP version in bytes 79..76.
    std::vector<Entry> dw = check_flt(flash(3, 0x3F1000, 4096));
    const Bytes dmpi = region(3, *find(dw, 0xD3));
    // Words 4-7 start at bytes 16, 20, 24 and 28, and the low byte of a big-endian word is its
    // last, hence 19, 23, 27 and 31.
    EXPECT_EQ((Bytes{dmpi[19], dmpi[23], dmpi[27], dmpi[31]}), (Bytes{1, 11, 3, 4}));
    const Bytes pep = region(3, *find(dw, 0xD1));
    // The PEP version runs backwards: the first number, 3, is in byte 79 and the last, 6, in byte
    // 76.
    EXPECT_EQ((Bytes{pep[79], pep[78], pep[77], pep[76]}), (Bytes{3, 4, 5, 6}));
    EXPECT_EQ(region(3, *find(dw, 0xF0)), dmpi) << "standby MPI copy";

    // GINKGO1 (host numbers 5, 6): the FCoE firmware is ALDER style, the
    // converged firmware an MPI image.
    std::vector<Entry> gk = check_flt(flash(5, 0x3F1000, 4096));
    EXPECT_EQ(check_alder_fw(region(5, *find(gk, 0xA4))), (std::vector<uint32_t>{8, 2, 1}));
    const Bytes cna = region(5, *find(gk, 0x97));
    EXPECT_EQ(Bytes(cna.begin() + 17, cna.begin() + 20), (Bytes{3, 5, 0}));
}

// ------------------------------------------------------------ chosen versions

TEST_F(SimFlash, ChosenVersionsShapeTheImagesAndTheNodeRecord) {
    use(one_adapter("BIRCH2", {{"flash",
                                {{"versions",
                                  {{"bios", "3.15"}, {"fcode", false}, {"efi", "100.05"},
                                   {"fw", "8.09.11"}}}}}}));
    std::vector<Entry> l = check_flt(flash(1, 0x141000, 4096));
    const Bytes boot = region(1, *find(l, 0x07));
    const std::vector<Rom> chain = check_chain(boot);
    ASSERT_EQ(chain.size(), 2u) << "FCode left out";
    EXPECT_EQ(chain[0].type, 0);
    EXPECT_EQ(chain[0].revision, 0x030F);
    EXPECT_EQ(chain[1].type, 3);
    // The major number 100 is 0x64 and the minor 5 is 0x05. A value above 99 checks that the
    // version is stored in binary rather than as decimal digits.
    EXPECT_EQ(chain[1].revision, 0x6405);
    EXPECT_EQ(check_alder_fw(region(1, *find(l, 0x01))), (std::vector<uint32_t>{8, 9, 11}));

    // VPD version keywords as the adapter's tools write them.
    auto kw = check_vpd(region(1, *find(l, 0x14)));
    // The major number is padded to two places, so 3 gets a leading blank, while 100 in V1 already
    // fills the field and gets none. With FCode left out, V5 has no text.
    EXPECT_EQ(kw["V4"], " 3.15");
    EXPECT_EQ(kw["V1"], "100.05");
    EXPECT_EQ(kw["V3"], " 8.09.11");
    EXPECT_EQ(kw["V5"], "");

    // The driver reports what the flash holds.
    Session s(vtfctest::fc_sig());
    ASSERT_EQ(s.rc(), 0);
    vt_hba_node_cb n{};
    n.host_no = 1;
    ASSERT_EQ(s.call(VT_GET_HBA_NODE, n), VMK_OK);
    EXPECT_STREQ(n.node.running_fw_version, "8.09.11");
    EXPECT_STREQ(n.node.running_bootcode_version, "3.15");
    // Two pointers in braces can't convert to bytes, so the vector's range constructor is chosen
    // and this copies the three bytes between them.
    EXPECT_EQ((Bytes{n.node.flash_fw_version, n.node.flash_fw_version + 3}), (Bytes{8, 9, 11}));
    EXPECT_EQ((Bytes{n.node.flash_bios_version, n.node.flash_bios_version + 2}), (Bytes{3, 15}));
    EXPECT_EQ((Bytes{n.node.flash_efi_version, n.node.flash_efi_version + 2}), (Bytes{100, 5}));

    // The driver's own VPD of a BIRCH port carries the same versions.
    vt_vpd_cb v{};
    // Host number 2 is the card's other function, which must show the versions chosen for the card
    // as a whole.
    v.host_no = 2;
    v.vpd.len = 512;
    ASSERT_EQ(s.call(VT_READ_VPD, v), VMK_OK);
    // Two results are checked: the return of the call, for its delivery, and the status in the
    // record, for the request itself. The data is looked at after both.
    ASSERT_EQ(v.status, 0u);
    auto dkw = check_vpd(Bytes(v.vpd.data, v.vpd.data + 512));
    EXPECT_EQ(dkw["V3"], " 8.09.11");
    vt_nvram_cb nv{};
    nv.host_no = 2;
    nv.nvram.len = 512;
    ASSERT_EQ(s.call(VT_READ_NVRAM, nv), VMK_OK);
    EXPECT_EQ(word_sum(Bytes(nv.nvram.data, nv.nvram.data + 512)), 0u);
}

TEST_F(SimFlash, BadFlashSettingsAreRefusedNamingTheField) {
    const std::string missing = "/nonexistent/vtfc-flash.bin";
    // The message is searched for within the exception's text, so the full wording may change as
    // long as the field's path stays. The rows cover a version name foreign to the family, a part
    // that isn't a number, one part too many, a part of 256, wrong JSON types, a file that can't
    // be opened and a misspelt key.
    const struct {
        json flash;
        const char *family;
        const char *message;
    } cases[] = {
        {{{"versions", {{"mpi", "1.2.3"}}}}, "BIRCH2", "adapters[0].flash.versions.mpi"},
        {{{"versions", {{"bios", "3.x"}}}}, "BIRCH2", "adapters[0].flash.versions.bios"},
        {{{"versions", {{"bios", "3.05.01"}}}}, "BIRCH2", "adapters[0].flash.versions.bios"},
        {{{"versions", {{"fw", "256.1.1"}}}}, "CEDAR1", "adapters[0].flash.versions.fw"},
        {{{"versions", "3.05"}}, "BIRCH2", "adapters[0].flash.versions"},
        {{{"image", missing}}, "BIRCH2", "adapters[0].flash.image"},
        {{{"image", 5}}, "BIRCH2", "adapters[0].flash.image"},
        {{{"versionz", {}}}, "BIRCH2", "versionz"},
    };
    for (const auto &c : cases) {
        try {
            // Called directly, without installing the host, so the fixture's own host stays empty
            // throughout this test. Another type of exception is not caught here and fails the
            // test.
            vtfcsim::Host::from_json(one_adapter(c.family, {{"flash", c.flash}}));
            ADD_FAILURE() << "accepted " << c.flash.dump();
        } catch (const std::invalid_argument &e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos)
                << e.what() << " for " << c.flash.dump();
        }
    }
}

// ------------------------------------------------------------ image files

class TempFile {
public:
    // mkstemp writes the chosen name into the template, so the template must be a writable array
    // and the path is copied after the call. The file must be fully written before a host loads
    // it.
    explicit TempFile(const Bytes &b) {
        char t[] = "/tmp/vtfc-flash-XXXXXX";
        int fd = ::mkstemp(t);
        path_ = t;
        if (fd >= 0) {
            EXPECT_EQ(::write(fd, b.data(), b.size()), ssize_t(b.size()));
            ::close(fd);
        }
    }
    // The file goes away with the object, so the object has to live until the host that reads it
    // is built.
    ~TempFile() { ::unlink(path_.c_str()); }
    const std::string &path() const { return path_; }

private:
    std::string path_;
};

TEST_F(SimFlash, AnImageFileIsLoadedAsTheFlash) {
    Bytes img(0x30000);
    // i * 7 alone repeats every 256 bytes; adding i >> 9 changes the pattern from one 512-byte
    // block to the next, so shifted or swapped blocks show up. Offset 0 holds 0, and offset 512
    // holds 1.
    for (size_t i = 0; i < img.size(); ++i) img[i] = uint8_t(i * 7 + (i >> 9));
    TempFile f(img);
    use(one_adapter("BIRCH2", {{"flash", {{"image", f.path()}}}}));
    EXPECT_EQ(flash(1, 0, img.size()), img);
    // The file ends at 0x30000, so these 32 bytes are its last 16 and the first 16 after it.
    const Bytes tail = flash(2, 0x2FFF0, 0x20); // the other function, same flash
    EXPECT_EQ(Bytes(tail.begin(), tail.begin() + 16), Bytes(img.end() - 16, img.end()));
    EXPECT_EQ(Bytes(tail.begin() + 16, tail.end()), Bytes(16, 0xFF)) << "erased after the file";
    EXPECT_EQ(flash(1, 0x1FFF00, 0x100), Bytes(0x100, 0xFF));

    // Larger than the card's flash, or combined with versions: refused.
    TempFile big(Bytes(0x200001, 0));
    // The file is one byte longer than BIRCH2's 2 MiB flash. The same file is accepted below once
    // the size setting raises the flash to 4 MiB, so it is the comparison with the card's size
    // that refuses it.
    EXPECT_THROW(vtfcsim::Host::from_json(one_adapter("BIRCH2", {{"flash", {{"image", big.path()}}}})),
                 std::invalid_argument);
    EXPECT_NO_THROW(vtfcsim::Host::from_json(
        one_adapter("BIRCH2", {{"flash", {{"image", big.path()}, {"size", 0x400000}}}})));
    EXPECT_THROW(vtfcsim::Host::from_json(one_adapter(
                     "BIRCH2", {{"flash", {{"image", f.path()}, {"versions", {{"fw", "8.1.0"}}}}}})),
                 std::invalid_argument);
}

// ------------------------------------------------------------ flash callbacks

struct FlashRecord {
    // The record carries its data block within itself, and tests here send up to 0x40000 bytes, so
    // it is kept on the heap and not on the stack. The parentheses after the type zero the fields
    // that a helper doesn't set.
    std::unique_ptr<vt_flash_cb> r{new vt_flash_cb()};
    vt_flash_cb *operator->() { return r.get(); }
    vt_flash_cb &operator*() { return *r; }
};

// Sends the block as one request that is a whole region by itself: region length and data length
// are equal and the offset is 0. The data must fit in the record, as the copy is not bounded here.
// The status is returned for the caller to check.
uint32_t write_flash(Session &s, uint64_t host_no, uint64_t at, const Bytes &b) {
    FlashRecord rec;
    rec->host_no = host_no;
    rec->flash.region_len = b.size();
    rec->flash.start_addr = at;
    rec->flash.offset = 0;
    rec->flash.len = b.size();
    std::memcpy(rec->flash.data, b.data(), b.size());
    EXPECT_EQ(s.call(VT_WRITE_FLASH, *rec), VMK_OK);
    return rec->status;
}

// Goes through the driver's callback, unlike the fixture's flash(). It checks the status itself,
// as its return value is the data.
Bytes read_flash(Session &s, uint64_t host_no, uint64_t at, size_t n) {
    FlashRecord rec;
    rec->host_no = host_no;
    rec->flash.region_len = n;
    rec->flash.start_addr = at;
    rec->flash.len = n;
    EXPECT_EQ(s.call(VT_READ_FLASH, *rec), VMK_OK);
    EXPECT_EQ(rec->status, 0u);
    return Bytes(rec->flash.data, rec->flash.data + n);
}

TEST_F(SimFlash, WritesThroughTheFlashCallbackChangeTheCardsFlash) {
    use(one_adapter("CEDAR1"));
    Session s(vtfctest::fc_sig());
    ASSERT_EQ(s.rc(), 0);
    Bytes block(0x10000);
    for (size_t i = 0; i < block.size(); ++i) block[i] = uint8_t(i ^ 0x5A);
    const Bytes before = read_flash(s, 1, 0x1A0000, 0x10000);
    // Shows that the block differs before the write, so the comparisons after it can't pass on old
    // contents.
    EXPECT_NE(before, block);
    ASSERT_EQ(write_flash(s, 1, 0x1A0000, block), 0u);
    // Shared by the card's functions and visible to the store control.
    EXPECT_EQ(read_flash(s, 2, 0x1A0000, 0x10000), block);
    EXPECT_EQ(flash(1, 0x1A0000, 0x10000), block);
    // The neighbouring generated contents stay.
    const std::vector<Entry> l = check_flt(read_flash(s, 2, 0x3F1000, 4096));
    // The table must still pass its checksum and still place the firmware where it was, so the
    // write at 0x1A0000 spilled into neither.
    EXPECT_EQ(find(l, 0x01)->start, 0x80000u);
}

// ------------------------------------------------------------ restarts

vt_hba_node node(Session &s, uint64_t host_no) {
    // Queries the driver afresh on each call and returns a copy, so a node read earlier doesn't
    // follow later restarts or writes.
    vt_hba_node_cb n{};
    n.host_no = host_no;
    EXPECT_EQ(s.call(VT_GET_HBA_NODE, n), VMK_OK);
    EXPECT_EQ(n.status, 0u);
    return n.node;
}

// The sub-code chooses what is restarted or re-read. The status is handed back, so each caller
// states the outcome it expects.
uint32_t reset(Session &s, uint64_t host_no, uint32_t sub_code) {
    vt_reset_fw_cb r{};
    r.host_no = host_no;
    r.sub_code = sub_code;
    EXPECT_EQ(s.call(VT_RESET_FW, r), VMK_OK);
    return r.status;
}

// A 64 KiB-aligned block holding `image` at its start, the rest erased.
Bytes padded(const Bytes &image, size_t block = 0x10000) {
    Bytes b = image;
    // Rounds up to whole blocks: 0x12345 bytes become 0x20000, an exact multiple stays as it is,
    // and an empty image stays empty.
    b.resize((b.size() + block - 1) / block * block, 0xFF);
    return b;
}

TEST_F(SimFlash, AFirmwareRestartRunsTheFirmwareInFlash) {
    // Flash updated to 8.08.00 while the card still runs 8.07.00.
    use(one_adapter("BIRCH2", {{"fw_version", "8.07.00"}, {"flash", {{"versions", {{"fw", "8.08.00"}}}}}}));
    Session s(vtfctest::fc_sig());
    ASSERT_EQ(s.rc(), 0);
    EXPECT_STREQ(node(s, 1).running_fw_version, "8.07.00");
    EXPECT_EQ(node(s, 1).flash_fw_version[1], 8);

    EXPECT_EQ(reset(s, 1, INT_SC_RESET_FC_FW), 0u);
    EXPECT_STREQ(node(s, 1).running_fw_version, "8.08.00");
    EXPECT_STREQ(node(s, 2).running_fw_version, "8.08.00") << "one firmware per card";
    std::vector<json> r = resets();
    ASSERT_EQ(r.size(), 1u);
    // The recorded number for INT_SC_RESET_FC_FW. The count above shows that one request makes one
    // record, even though both ports see the new version.
    EXPECT_EQ(r[0]["sub_code"], 1);
    EXPECT_EQ(r[0]["reloaded"]["running_fw_version"], "8.08.00");

    // A new image written through the flash callback runs after the next
    // restart; the flash versions follow when the driver re-reads them.
    ASSERT_EQ(write_flash(s, 1, 0x80000,
                          padded(vtfcsim::flashimg::build_alder_fw({9, 1, 2}, 77), 0x40000)),
              0u);
    EXPECT_STREQ(node(s, 1).running_fw_version, "8.08.00");
    // Sent through host number 2 and then read through 1, which shows that the flash versions,
    // like the running firmware, belong to the card and not to a port.
    EXPECT_EQ(reset(s, 2, INT_SC_RESET_FLASH_VERSIONS), 0u);
    EXPECT_STREQ(node(s, 1).running_fw_version, "8.08.00") << "re-reading versions restarts nothing";
    const vt_hba_node reread = node(s, 1);
    EXPECT_EQ((Bytes{reread.flash_fw_version, reread.flash_fw_version + 3}), (Bytes{9, 1, 2}));
    EXPECT_EQ(reset(s, 2, INT_SC_RESET_FC_FW), 0u);
    EXPECT_STREQ(node(s, 1).running_fw_version, "9.01.02");

    // An image that is not valid (one word changed) does not run: the card
    // keeps its firmware.
    Bytes bad = vtfcsim::flashimg::build_alder_fw({9, 2, 0}, 78);
    // Flipping one bit changes its word by a power of two, so the sum of the segment holding it
    // can't remain 0.
    bad[100] ^= 1;
    ASSERT_EQ(write_flash(s, 1, 0x80000, padded(bad, 0x40000)), 0u);
    EXPECT_EQ(reset(s, 1, INT_SC_RESET_FC_FW), 0u);
    EXPECT_STREQ(node(s, 1).running_fw_version, "9.01.02");
    EXPECT_EQ(resets().back()["reloaded"]["running_fw_version"], "no valid firmware image");
    // The running version and the flash versions are separate: the old firmware goes on running,
    // while the version read from flash is marked as not valid.
    EXPECT_EQ(node(s, 1).flash_versions_valid & EXT_DEF_FLASH_FW_VALID, 0u);
}

// The driver reads back what clients wrote: a layout table and image
// headers that point or reach past the flash must not take it past the
// card's flash, and give no versions.
TEST_F(SimFlash, RestartsSurviveALayoutAndImagesThatReachPastTheFlash) {
    namespace fi = vtfcsim::flashimg;
    use(one_adapter("BIRCH2", {{"fw_version", "8.07.00"}}));
    Session s(vtfctest::fc_sig());
    ASSERT_EQ(s.rc(), 0);
    // The last 64 KiB block of the 2 MiB flash: a ROM image whose PCI data
    // structure lies beyond the flash, and erased words (lengths of
    // 0xFFFFFFFF) where the firmware's segment lengths are read.
    Bytes last(0x10000, 0xFF);
    // Block offset 0xFF00 is flash address 0x1FFF00, where the first case puts its boot region.
    // The right signature bytes are there so that a reader doesn't stop early but goes on to the
    // pointer.
    last[0xFF00] = 0x55;
    last[0xFF01] = 0xAA;
    // Bytes 24 and 25 of the image form the pointer 0xFFF0. Added to 0x1FFF00 this gives 0x20FEF0,
    // beyond the flash's end at 0x200000.
    last[0xFF18] = 0xF0;
    last[0xFF19] = 0xFF;
    ASSERT_EQ(write_flash(s, 1, 0x1F0000, last), 0u);
    struct Case {
        const char *what;
        std::vector<fi::Region> layout; // empty: a table that is not valid
    };
    // The values are chosen to catch 32-bit wrapping: 0x1F0000 + 0xFFFFFFFF wraps to 0x1EFFFF, and
    // 0xFFFFFF00 + 0x1000 to 0xF00, both of which would look like addresses inside the flash. The
    // boot region at 0x200000 starts exactly one byte past the last.
    const Case cases[] = {
        {"regions past the end",
         {{fi::REGION_FW, 0, 0x1F0000, 0xFFFFFFFFu},
          {fi::REGION_BOOT, 0, 0x1FFF00, 0x100},
          {fi::REGION_FLT, fi::ATTR_READ_ONLY, 0x141000, 0x1000}}},
        {"regions starting past the end",
         {{fi::REGION_FW, 0, 0xFFFFFF00u, 0x1000}, {fi::REGION_BOOT, 0, 0x200000, 0x40000}}},
        {"table not valid", {}},
    };
    for (const Case &c : cases) {
        // Writes go in 64 KiB blocks, but the table starts 0x1000 into this one, so the block is
        // read, patched and written back. That keeps its other contents, such as the region at
        // 0x148000.
        Bytes block = read_flash(s, 1, 0x140000, 0x10000);
        // Filled with 0x5A, the version word reads 0x5A5A and not 1, so this is not a table.
        Bytes t = c.layout.empty() ? Bytes(0x1000, 0x5A) : fi::build_flt(c.layout);
        std::copy(t.begin(), t.end(), block.begin() + 0x1000);
        ASSERT_EQ(write_flash(s, 1, 0x140000, block), 0u) << c.what;
        if (c.layout.empty()) {
            // BIRCH falls back to its fixed layout: the generated images run
            EXPECT_EQ(reset(s, 1, INT_SC_RESET_FC_FW), 0u) << c.what;
            EXPECT_EQ(resets().back()["reloaded"]["running_fw_version"], "8.07.00") << c.what;
            continue;
        }
        EXPECT_EQ(reset(s, 1, INT_SC_RESET_FC_FW), 0u) << c.what;
        const json note = resets().back()["reloaded"];
        EXPECT_EQ(note["running_fw_version"], "no valid firmware image") << c.what;
        // The four low bits are the flash version flags, which a fully valid card has all set, as
        // the CEDAR1 test below checks. Here none may be left from the earlier, valid contents.
        EXPECT_EQ(note["flash_versions_valid"].get<uint32_t>() & 0xFu, 0u) << c.what;
        EXPECT_STREQ(node(s, 1).running_fw_version, "8.07.00") << c.what;
        // Tries the other path that reads the flash, the re-reading of versions without a restart,
        // on the same bad layout.
        EXPECT_EQ(reset(s, 2, INT_SC_RESET_FLASH_VERSIONS), 0u) << c.what;
        EXPECT_EQ(node(s, 2).flash_versions_valid & 0xFu, 0u) << c.what;
    }
}

TEST_F(SimFlash, ReReadFlashVersionsFollowTheBootCodeInFlash) {
    use(one_adapter("CEDAR1"));
    Session s(vtfctest::fc_sig());
    ASSERT_EQ(s.rc(), 0);
    EXPECT_EQ(node(s, 1).flash_versions_valid & 0xF, 0xFu);
    vtfcsim::flashimg::BootChain c;
    // The three values are whether the image is present, then its major and minor version. FCode
    // and EFI are left out, so their earlier versions have to disappear.
    c.bios = {true, 4, 1};
    c.fcode = {false, 0, 0};
    c.efi = {false, 0, 0};
    c.vendor_id = 0x7A17;
    c.device_id = 0xC101;
    // This writes whole 64 KiB blocks from the start of the boot region. Old boot bytes after them
    // may remain, but the new chain ends at its own last-image flag.
    ASSERT_EQ(write_flash(s, 1, 0, padded(vtfcsim::flashimg::build_boot_chain(c))), 0u);
    EXPECT_EQ(reset(s, 1, INT_SC_RESET_FLASH_VERSIONS), 0u);
    const vt_hba_node n = node(s, 2);
    // The firmware bit stays because its region wasn't touched. FCode and EFI lose theirs,
    // although CEDAR1 started with all four bits set.
    EXPECT_EQ(n.flash_versions_valid & 0xF, uint32_t(EXT_DEF_FLASH_FW_VALID | EXT_DEF_FLASH_BIOS_VALID));
    EXPECT_EQ((Bytes{n.flash_bios_version, n.flash_bios_version + 2}), (Bytes{4, 1}));
    EXPECT_EQ(n.flash_fcode_version[0], 0);
}

TEST_F(SimFlash, ConvergedRestartsReportTheNewProcessorVersions) {
    use({{"adapters", {{{"family", "ELM1"}}, {{"family", "FIR2"}}, {{"family", "DOGWOOD2"}}}}});
    Session fc(vtfctest::fc_sig());
    // Processor versions are queried through this second session, while flash writes and restarts
    // go through the first. Both must act on the same cards for the checks below to hold.
    Session cna(vtfctest::cna_sig(), VT_CNAAPI_COOKIE);
    ASSERT_EQ(fc.rc(), 0);
    ASSERT_EQ(cna.rc(), 0);
    auto running = [&](uint64_t host_no) {
        vt_cna_adapter_versions_cb r{};
        r.host_no = host_no;
        EXPECT_EQ(cna.call(VT_QUERY_ADAPTER_VERSIONS, r), VMK_OK);
        EXPECT_EQ(r.status, 0u);
        // Entry 0 is compared with the MPI image's version and entry 1 with the PHY image's. Each
        // is copied by its own version_length, so unused bytes of the field don't take part.
        const vt_cna_region_version &m = r.cna_versions.region_version[0];
        const vt_cna_region_version &e = r.cna_versions.region_version[1];
        return std::vector<Bytes>{Bytes(m.version, m.version + m.version_length),
                                  Bytes(e.version, e.version + e.version_length)};
    };
    // ELM1 (1, 2): MPI and PHY images at the FLT's MPI_RISC_FW and EDC_PHY_FW.
    std::vector<Entry> elm = check_flt(flash(1, 0x361000, 4096));
    // Taken before the writes, as the reference for the check that an update alone changes nothing
    // that runs.
    const std::vector<Bytes> shipped = running(1);
    const Bytes mpi = region(1, *find(elm, 0x40));
    EXPECT_EQ(shipped[0], Bytes(mpi.begin() + 17, mpi.begin() + 20))
        << "the card runs what its flash holds";
    ASSERT_EQ(write_flash(fc, 1, find(elm, 0x40)->start,
                          padded(vtfcsim::flashimg::build_mpi_image({1, 42, 0}, 5))),
              0u);
    ASSERT_EQ(write_flash(fc, 1, find(elm, 0x45)->start,
                          padded(vtfcsim::flashimg::build_edc_image({1, 4, 1}, 6))),
              0u);
    EXPECT_EQ(running(1)[0], shipped[0]) << "nothing changes before the restart";
    EXPECT_EQ(reset(fc, 1, INT_SC_RESET_MPI), 0u);
    // The restart went to host number 1 and this asks 2, so the new processor versions hold for
    // the whole card.
    EXPECT_EQ(running(2), (std::vector<Bytes>{{1, 42, 0}, {1, 4, 1}}));
    EXPECT_EQ(resets().back()["reloaded"]["mpi_version"], "1.42.0");

    // FIR2 (3, 4): the firmware image at 0x100000 restarts with the FC
    // firmware, and the converged firmware with it.
    ASSERT_EQ(write_flash(fc, 3, 0x100000,
                          padded(vtfcsim::flashimg::build_fir_image(0x40400003, {7, 13, 1}, 0x1000, 9))),
              0u);
    std::vector<Entry> fir = check_flt(flash(3, 0x3F1000, 4096));
    ASSERT_EQ(write_flash(fc, 3, find(fir, 0x97)->start,
                          padded(vtfcsim::flashimg::build_mpi_image({2, 11, 0}, 10))),
              0u);
    EXPECT_EQ(reset(fc, 4, INT_SC_RESET_FC_FW), 0u);
    EXPECT_STREQ(node(fc, 3).running_fw_version, "7.13.01");
    EXPECT_EQ(running(3)[0], (Bytes{2, 11, 0}));

    // DOGWOOD2 (5, 6): the extended node record's MPI and PEP versions.
    std::vector<Entry> dw = check_flt(flash(5, 0x3F1000, 4096));
    ASSERT_EQ(write_flash(fc, 5, find(dw, 0xD1)->start,
                          padded(vtfcsim::flashimg::build_pep_image({3, 3, 0, 1}, 11))),
              0u);
    // Read after the write but before the restart, so the new PEP version must not show yet.
    vt_hba_node_ex_cb ex{};
    ex.host_no = 6;
    ASSERT_EQ(fc.call(VT_GET_HBA_NODE_EX, ex), VMK_OK);
    const Bytes dmpi = region(5, *find(dw, 0xD3));
    EXPECT_EQ(Bytes(ex.node_ex.mpi_version, ex.node_ex.mpi_version + 4),
              (Bytes{dmpi[19], dmpi[23], dmpi[27], dmpi[31]}));
    EXPECT_NE(Bytes(ex.node_ex.pep_version, ex.node_ex.pep_version + 4), (Bytes{3, 3, 0, 1}));
    EXPECT_EQ(reset(fc, 5, INT_SC_RESET_FC_FW), 0u);
    // The record is cleared before it is used again, so the version found below comes from this
    // call and not from the one before.
    ex = vt_hba_node_ex_cb{};
    ex.host_no = 6;
    ASSERT_EQ(fc.call(VT_GET_HBA_NODE_EX, ex), VMK_OK);
    EXPECT_EQ(Bytes(ex.node_ex.pep_version, ex.node_ex.pep_version + 4), (Bytes{3, 3, 0, 1}));

    // The effective description keeps the running versions: the same host
    // again.
    json d = host->describe();
    EXPECT_EQ(d["adapters"][0]["flash"]["mpi_version"], json::array({1, 42, 0}));
    // Builds a host from the description but doesn't install it. This shows that running versions
    // which changed since the start are still accepted as input.
    EXPECT_NO_THROW(vtfcsim::Host::from_json(d));
}

// ------------------------------------------------------------ builders

TEST(FlashBuilders, FltOfAFamilyLayoutIsValidAndComplete) {
    for (const FamilyCase &fc : family_cases()) {
        // Families with address 0 use the fixed layout and have no table to build.
        if (!fc.flt_address) continue;
        const auto layout = vtfcsim::flashimg::family_layout(fc.family);
        Bytes t = vtfcsim::flashimg::build_flt(layout);
        // Padding with erased bytes imitates reading a 4 KiB window of flash. The table's own
        // length must keep the 0xFF bytes out of the checksum and the entries.
        t.resize(4096, 0xFF);
        const std::vector<Entry> e = check_flt(t);
        // Fatal, because the loop indexes both lists together. It also fixes the order: entries
        // must come out as the layout lists them.
        ASSERT_EQ(e.size(), layout.size()) << fc.family;
        for (size_t i = 0; i < e.size(); ++i) {
            EXPECT_EQ(e[i].code(), layout[i].code);
            EXPECT_EQ(e[i].attr(), layout[i].attributes);
            EXPECT_EQ(e[i].start, layout[i].start);
            EXPECT_EQ(e[i].size, layout[i].size);
        }
    }
}

TEST(FlashBuilders, VpdAndNvramImagesForPortDefaults) {
    // The builders work on a plain Card and Port without a host, so the fields set here are the
    // ones this test compares or needs.
    vtfcsim::Card c;
    c.family = "FIR2";
    c.model = "VT8364";
    c.serial = "VTF2A10001";
    c.sub_vendor_id = 0x7A17;
    c.sub_system_id = 0x0102;
    c.flash_fw_version = {7, 12, 3, 0};
    c.flash_bios_version = {3, 42, 0, 0};
    c.flash_fcode_version = {3, 42, 0, 0};
    c.flash_efi_version = {6, 10, 0, 0};
    const Bytes v = vtfcsim::flashimg::vpd_image(c, 1024);
    ASSERT_EQ(v.size(), 1024u);
    auto kw = check_vpd(v);
    EXPECT_EQ(kw["ID"], "Vantrel VT8364 Converged Network Adapter");
    EXPECT_EQ(kw["SN"], "VTF2A10001");
    // The same padding as on the simulated cards: 7, 12, 3 gives a leading blank and a two-digit
    // last part. The fourth number is not shown.
    EXPECT_EQ(kw["V3"], " 7.12.03");
    EXPECT_EQ(kw["V1"], " 6.10");

    vtfcsim::Port p;
    p.wwpn = {0x21, 0, 0, 0x1b, 0x7a, 0x17, 0, 9};
    const Bytes n = vtfcsim::flashimg::nvram_image(c, &p);
    ASSERT_EQ(n.size(), 512u);
    EXPECT_EQ(word_sum(n), 0u);
    EXPECT_EQ(Bytes(n.begin() + 0x14, n.begin() + 0x1C), Bytes(p.wwpn.begin(), p.wwpn.end()));
    // The sub-system id is a little-endian word near the end of the 512 bytes, inside the range
    // the checksum covers.
    EXPECT_EQ(le16(n, 0x1FA), 0x0102u);
}

} // namespace
