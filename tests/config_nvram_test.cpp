// NVRAM of a port: the parameters of the ALDER layout in a caller-held
// image, the checksum, and the vendor API's NVRAM read and write through
// the driver or in the flash region of the port (region choice, checksum,
// restart, refusals, busy retries).
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "retry_sleeps.h"
#include "log_capture.h"
#include "hxapi.h"
#include "vt_nvram.h"

using namespace vtfctest;

namespace {

// Assembles the word from single bytes, least significant first, so the result does not depend on
// the byte order of the machine and off need not be a multiple of 4. There is no bounds check: off
// + 3 has to lie inside b.
uint32_t word_at(const bytes &b, size_t off) {
    return uint32_t(b[off]) | uint32_t(b[off + 1]) << 8 | uint32_t(b[off + 2]) << 16 |
           uint32_t(b[off + 3]) << 24;
}
// Counterpart of word_at with the same byte order: 0x0000A000 at offset 0x034 puts 0xA0 into byte
// 0x035 and zeros into the other three.
void set_word(bytes &b, size_t off, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[off + size_t(i)] = uint8_t(v >> (8 * i));
}
// Adds the words modulo 2^32, which is the arithmetic the checksum relies on. A tail shorter than
// a word is left out: n = 10 adds the words at 0 and 4 and ignores bytes 8 and 9.
uint32_t words_sum(const bytes &b, size_t n) {
    uint32_t s = 0;
    for (size_t i = 0; i + 4 <= n; i += 4) s += word_at(b, i);
    return s;
}

// ================================================================ parameters

struct Field {
    // Byte offset of the 32-bit word through which the tests look at the field. It may be
    // unaligned, as with the single bytes of a port name.
    uint32_t off;
    // Position of the field's lowest bit within that word. The field must end inside the word, so
    // loc + len may not exceed 32.
    uint32_t loc;
    // Width in bits. A width of 32 needs its own mask wherever one is built from it.
    uint32_t len;
};

// The layout of the 512-byte ALDER NVRAM, parameter by parameter.
std::map<uint32_t, Field> alder_layout() {
    // Keyed by parameter number, so a number entered twice would collapse into one entry and show
    // up in the size check of the first test.
    std::map<uint32_t, Field> m;
    m[NVRAMVarId] = {0x000, 0, 32};
    m[NVRAMVarVersion] = {0x004, 0, 16};
    // The one-bit switches of word 0x02C sit in the order of their numbers, so the bit is the
    // distance from the first of them. This holds as long as those numbers stay consecutive.
    for (uint32_t v = NVRAMVarRiscEnableHardLoopID; v <= NVRAMVarExtIFWCBEnableBit; ++v)
        m[v] = {0x02C, v - NVRAMVarRiscEnableHardLoopID, 1};
    m[NVRAMVarFramePayloadSize] = {0x00C, 0, 16};
    m[NVRAMVarMaxIocbAllocation] = {0x010, 0, 16};
    m[NVRAMVarExecutionThrottle] = {0x00E, 0, 16};
    m[NVRAMVarRetryCount] = {0x024, 0, 8};
    // A name is eight separate one-byte parameters with consecutive numbers, so byte i of the name
    // is number base + i at offset base + i.
    for (uint32_t i = 0; i < 8; ++i) {
        m[NVRAMVarPortName0 + i] = {0x014 + i, 0, 8};
        m[NVRAMVarNodeName0 + i] = {0x01C + i, 0, 8};
        m[NVRAMVarBootNodeName0 + i] = {0x114 + i, 0, 8};
        m[NVRAMVarAlt1BootPortName0 + i] = {0x120 + i, 0, 8};
        m[NVRAMVarAlt2BootPortName0 + i] = {0x12C + i, 0, 8};
        m[NVRAMVarAlt3BootPortName0 + i] = {0x138 + i, 0, 8};
    }
    m[NVRAMVarAdapterHardLoopID] = {0x012, 0, 16};
    m[NVRAMVarLoginTimeout] = {0x02A, 0, 16};
    // Word 0x030 packs several fields: the mode takes bits 0 to 3, the next field bits 4 to 6,
    // then single bits follow. A wrong width here would overlap a neighbour.
    m[NVRAMVarTimerOperationMode] = {0x030, 0, 4};
    m[NVRAMVarInitConfigMode] = {0x030, 4, 3};
    m[NVRAMVarEnableNonPartOnLIHAFailure] = {0x030, 7, 1};
    m[NVRAMVarEnableClass2] = {0x030, 8, 1};
    m[NVRAMVarEnableAck0] = {0x030, 9, 1};
    m[NVRAMVarEnableFCTape] = {0x030, 12, 1};
    m[NVRAMVarInterruptDelayTimer] = {0x028, 0, 16};
    m[NVRAMVarEnableReadXfrRdy] = {0x034, 0, 1};
    m[NVRAMVarFcpRspPayload] = {0x034, 4, 2};
    m[NVRAMVarRecvOutOfOrderDataBit] = {0x034, 6, 1};
    // Bits 13 to 15, the top of the word's lower half: a word of 0x0000A000 holds the value 5.
    m[NVRAMVarDataRate] = {0x034, 13, 3};
    m[NVRAMVarDisableBIOS] = {0x100, 1, 1};
    m[NVRAMVarEnableSelectableBoot] = {0x100, 3, 1};
    m[NVRAMVarDisableRISCCodeLoad] = {0x100, 4, 1};
    m[NVRAMVarEnableLIPFullLogin] = {0x100, 10, 1};
    m[NVRAMVarEnableTargetReset] = {0x100, 11, 1};
    m[NVRAMVarBootLUNNumber] = {0x11C, 0, 16};
    m[NVRAMVarResetDelay] = {0x148, 0, 8};
    m[NVRAMVarPortDownRetryCount] = {0x154, 0, 16};
    m[NVRAMVarMaximumLUNsPerTarget] = {0x150, 0, 16};
    m[NVRAMVarSelectiveLogin] = {0x144, 0, 1};
    m[NVRAMVarEnableAltBootDevice] = {0x144, 1, 1};
    m[NVRAMVarEnableBootOrderList] = {0x144, 3, 1};
    m[NVRAMVarEnableSelectiveLUN] = {0x144, 5, 1};
    m[NVRAMVarForceWorldLogin] = {0x144, 7, 1};
    m[NVRAMVarLinkDownTimeout] = {0x156, 0, 16};
    m[NVRAMVarAlt1BootLUNNumber] = {0x128, 0, 16};
    m[NVRAMVarAlt2BootLUNNumber] = {0x134, 0, 16};
    m[NVRAMVarAlt3BootLUNNumber] = {0x140, 0, 16};
    // The ID0 and ID1 numbers name the same 16 bits, so a write through one is seen through the
    // other. The device ids below work alike.
    m[NVRAMVarSubSystemVendorID0] = {0x1F8, 0, 16};
    m[NVRAMVarSubSystemVendorID1] = {0x1F8, 0, 16};
    m[NVRAMVarSubSystemDeviceID0] = {0x1FA, 0, 16};
    m[NVRAMVarSubSystemDeviceID1] = {0x1FA, 0, 16};
    m[NVRAMVarCheckSum] = {0x1FC, 0, 32};
    // Bit 6 of 0x02C is also covered by the loop over the one-bit switches. Two parameter numbers
    // share this bit, and a later test depends on that.
    m[NVRAMVarEnableFabricAssigWWPN] = {0x02C, 6, 1};
    m[NVRAMVarEnableFabricAssgBootLun] = {0x19C, 0, 1};
    return m;
}

// The seed fixes the content, since the standard defines the sequence of mt19937. A failing
// parameter therefore fails again with the same image.
bytes random_image(uint32_t seed) {
    std::mt19937 rng(seed);
    bytes b(512);
    for (auto &x : b) x = uint8_t(rng());
    return b;
}

// Holds the getter and setter against the table above for each number below NVRAMVarEnd. Random
// surroundings make a stray write visible, because the whole image is compared with a copy taken
// before.
TEST(NvramParams, EveryParameterReadsAndWritesExactlyItsBits) {
    const auto layout = alder_layout();
    EXPECT_EQ(layout.size(), 132u - 24u); // 24 parameters the layout lacks
    for (uint32_t nvar = 0; nvar < NVRAMVarEnd; ++nvar) {
        SCOPED_TRACE(nvar);
        bytes img = random_image(nvar + 1);
        const bytes before = img;
        auto it = layout.find(nvar);
        // A number that is valid but has no place in this layout reads as 0, and setting it
        // reports success without changing a byte. Numbers from NVRAMVarEnd on are refused
        // instead.
        if (it == layout.end()) {
            EXPECT_EQ(vtfcapi_get_nvram_param(img.data(), nvar), 0u);
            EXPECT_EQ(vtfcapi_set_nvram_param(img.data(), nvar, 0x5A5A5A5A), 0u);
            EXPECT_EQ(img, before);
            continue;
        }
        const Field f = it->second;
        // The identifier is cut at its first zero byte when set, so flipping all its bits need not
        // read back the same value.
        if (nvar == NVRAMVarId) continue; // text rule, below
        // Shifting a 32-bit 1 by 32 is undefined in C++, hence the separate case for full words. A
        // width of 3 gives the mask 7.
        const uint32_t mask = f.len == 32 ? 0xFFFFFFFFu : ((1u << f.len) - 1);
        const uint32_t word = word_at(img, f.off);
        EXPECT_EQ(vtfcapi_get_nvram_param(img.data(), nvar), (word >> f.loc) & mask);

        // With the complement, old and new content differ in each bit of the field. A data rate of
        // 5 (101) is set to 2 (010), for example, so a bit that is not written cannot go
        // unnoticed.
        const uint32_t value = ~(word >> f.loc) & mask; // every bit of the field flips
        EXPECT_EQ(vtfcapi_set_nvram_param(img.data(), nvar, value), 0u);
        EXPECT_EQ(vtfcapi_get_nvram_param(img.data(), nvar), value);
        // Moves the mask to the field's place in the word. For the data rate, 7 << 13 is 0xE000,
        // so the loop allows 0xE0 in byte off + 1 and nothing elsewhere.
        const uint64_t field_bits = uint64_t(mask) << f.loc;
        for (size_t i = 0; i < img.size(); ++i) {
            uint8_t changed = uint8_t(img[i] ^ before[i]);
            uint8_t allowed = 0;
            // Cuts the byte belonging to image position i out of the field mask. Bytes outside the
            // word keep 0, meaning no change is permitted there.
            if (i >= f.off && i < f.off + 4) allowed = uint8_t(field_bits >> (8 * (i - f.off)));
            // Reports bits changed outside the field; the next check also demands that the bits
            // inside it did change, so a failure of the second alone points at a missing write.
            EXPECT_EQ(changed & ~allowed, 0) << "byte " << i;
            EXPECT_EQ(changed, allowed) << "byte " << i;
        }
    }
}

// Past the end the getter still answers 0, the same as for a parameter the layout lacks. The
// setter's status is what tells the two apart.
TEST(NvramParams, NumbersBeyondTheLayout) {
    bytes img = random_image(7);
    const bytes before = img;
    // Starts with the first number that is out of range and ends with the largest 32-bit value, so
    // an index computed from the number without a check would leave the table.
    for (uint32_t nvar : {uint32_t(NVRAMVarEnd), 133u, 1000u, 0xFFFFFFFFu}) {
        EXPECT_EQ(vtfcapi_get_nvram_param(img.data(), nvar), 0u);
        EXPECT_EQ(vtfcapi_set_nvram_param(img.data(), nvar, 1), uint32_t(EXT_STATUS_INVALID_PARAM));
    }
    EXPECT_EQ(img, before);
}

// Setting the rate has to clear the old three bits before putting in the new ones. Merely or-ing 2
// into 5 would give 7.
TEST(NvramParams, DataRateFieldKeepsTheOtherBits) {
    bytes img(512, 0);
    // 0xA000 has bits 13 and 15 set, which is 5 once shifted down by 13. The new value 2 is bit 14
    // alone, hence 0x4000.
    set_word(img, 0x034, 0x0000A000);
    EXPECT_EQ(vtfcapi_get_nvram_param(img.data(), NVRAMVarDataRate), 5u);
    EXPECT_EQ(vtfcapi_set_nvram_param(img.data(), NVRAMVarDataRate, 2), 0u);
    EXPECT_EQ(word_at(img, 0x034), 0x00004000u);
    // Now the neighbours are populated: clearing bits 13 to 15 leaves 0x123400F0, and adding
    // 0x4000 gives 0x123440F0.
    set_word(img, 0x034, 0x1234A0F0);
    EXPECT_EQ(vtfcapi_set_nvram_param(img.data(), NVRAMVarDataRate, 2), 0u);
    EXPECT_EQ(word_at(img, 0x034), 0x123440F0u);
}

// Both numbers stand for bit 6 of word 0x02C (0x40). Whoever switches one off also switches off
// the other, and the test does this in both directions.
TEST(NvramParams, AdiscAndFabricAssignedWwpnShareOneBit) {
    bytes img(512, 0);
    EXPECT_EQ(vtfcapi_set_nvram_param(img.data(), NVRAMVarEnableADISC, 1), 0u);
    EXPECT_EQ(word_at(img, 0x02C), 0x40u);
    EXPECT_EQ(vtfcapi_get_nvram_param(img.data(), NVRAMVarEnableFabricAssigWWPN), 1u);
    EXPECT_EQ(vtfcapi_set_nvram_param(img.data(), NVRAMVarEnableFabricAssigWWPN, 0), 0u);
    EXPECT_EQ(vtfcapi_get_nvram_param(img.data(), NVRAMVarEnableADISC), 0u);
    EXPECT_EQ(word_at(img, 0x02C), 0u);
}

TEST(NvramParams, ValuesWiderThanTheFieldAreCut) {
    bytes img(512, 0);
    // 3 has two bits but the field one, so the upper bit is dropped. Without the cut it would land
    // in bit 9 and turn on the Ack0 switch.
    EXPECT_EQ(vtfcapi_set_nvram_param(img.data(), NVRAMVarEnableClass2, 3), 0u);
    EXPECT_EQ(word_at(img, 0x030), 0x100u); // bit 8 only, Ack0 (bit 9) untouched
    // 0x1AB is reduced to 0xAB. The excess bit belongs to the next byte of the name, at 0x016,
    // which has to stay 0.
    EXPECT_EQ(vtfcapi_set_nvram_param(img.data(), NVRAMVarPortName1, 0x1AB), 0u);
    EXPECT_EQ(img[0x015], 0xAB);
    EXPECT_EQ(img[0x016], 0x00);
}

// The identifier is the one parameter that is not stored as a plain number: bytes are taken from
// the low end up to the first zero byte and the rest of the four is cleared.
TEST(NvramParams, IdentifierIsTextUpToTheFirstZeroByte) {
    struct Case {
        // Words as numbers, low byte first in the image: the word already there, then the value
        // passed to the setter.
        uint32_t before, setto;
        bytes after;
    };
    // In the second case 0x41004342 supplies 0x42, 0x43 and then a zero, so the 0x41 behind it is
    // not stored. The fourth has no zero byte and fills all four places without a terminator.
    const std::vector<Case> cases = {
        {0x44444444, 0x00434241, {0x41, 0x42, 0x43, 0x00}},
        {0x44444444, 0x41004342, {0x42, 0x43, 0x00, 0x00}},
        {0x44444444, 0x00000000, {0x00, 0x00, 0x00, 0x00}},
        {0x00000000, 0x56544E56, {0x56, 0x4E, 0x54, 0x56}},
        // The same value already there: nothing is written, so the bytes
        // after the zero byte stay.
        {0x00420041, 0x00420041, {0x41, 0x00, 0x42, 0x00}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.setto);
        // The filler 0x77 makes a terminator written behind the fourth byte visible in img[4].
        bytes img(512, 0x77);
        set_word(img, 0, c.before);
        EXPECT_EQ(vtfcapi_set_nvram_param(img.data(), NVRAMVarId, c.setto), 0u);
        EXPECT_EQ(bytes(img.begin(), img.begin() + 4), c.after);
        EXPECT_EQ(img[4], 0x77);
        // Reading applies no text rule. The raw word comes back, including bytes that follow a
        // zero.
        EXPECT_EQ(vtfcapi_get_nvram_param(img.data(), NVRAMVarId), word_at(img, 0));
    }
}

// Two cases where an image may look edited but is not complete: a parameter without a place is
// dropped silently, and a real edit leaves the stored checksum as it was.
TEST(NvramParams, AbsentParameterAndTheChecksumWord) {
    bytes img = random_image(3);
    const bytes before = img;
    EXPECT_EQ(vtfcapi_get_nvram_param(img.data(), NVRAMVarRetryDelay), 0u);
    EXPECT_EQ(vtfcapi_set_nvram_param(img.data(), NVRAMVarRetryDelay, 9), 0u);
    EXPECT_EQ(img, before);
    // Parameters do not touch the checksum word.
    EXPECT_EQ(vtfcapi_set_nvram_param(img.data(), NVRAMVarLoginTimeout, 0x1234), 0u);
    // The login timeout at 0x02A is part of the sum, so after such an edit the checksum has to be
    // made anew as a separate step.
    EXPECT_EQ(word_at(img, 0x1FC), word_at(before, 0x1FC));
    EXPECT_EQ(vtfcapi_get_nvram_param(img.data(), NVRAMVarCheckSum), word_at(img, 0x1FC));
}

// The last whole word is set to the negated sum of the words before it, which brings the total to
// zero modulo 2^32. What the last word held before does not matter.
TEST(NvramChecksum, LastWordMakesTheWordsSumToZero) {
    bytes img = random_image(11);
    vtfcapi_nvram_set_checksum(img.data(), 512);
    EXPECT_EQ(words_sum(img, 512), 0u);

    // Six bytes hold one whole word, which is then also the last one. With nothing before it to
    // add up, it becomes 0, and bytes 4 and 5 are outside.
    bytes small = {1, 2, 3, 4, 5, 6};
    vtfcapi_nvram_set_checksum(small.data(), 6); // one word: it becomes 0
    EXPECT_EQ(small, (bytes{0, 0, 0, 0, 5, 6}));

    // The length, not the size of the vector, decides where the checksum goes: 10 bytes make two
    // words, so it is stored in bytes 4 to 7.
    bytes odd = random_image(12);
    const bytes before = odd;
    vtfcapi_nvram_set_checksum(odd.data(), 10); // two words, bytes 8..9 outside
    EXPECT_EQ(words_sum(odd, 8), 0u);
    EXPECT_EQ(bytes(odd.begin() + 8, odd.end()), bytes(before.begin() + 8, before.end()));
}

// ================================================================ HXGetNVRam, HXUpdateNVRam

constexpr uint64_t kPort0 = 10, kPort1 = 11;

// Runs the API against a simulated host whose recorded requests show which way a call went:
// through the driver's NVRAM requests, or through flash requests followed by a restart.
class HxNvram : public ConfigHost {
protected:
    // Restart requests sent to the driver. A successful flash update issues one unless the caller
    // disabled it; the driver route issues none.
    std::vector<vtfcsim::Request> resets() const { return requests_of("VT_RESET_FW"); }
};

// Since 13 is odd, 256 consecutive bytes are all different, and two patterns with different seeds
// differ at each position. Data from the wrong place or the wrong seed therefore does not match.
bytes pattern(size_t n, uint8_t seed) {
    bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = uint8_t(i * 13 + seed);
    return b;
}

// The caller's size is lowered to the NVRAM size before the driver is asked, so a buffer of 4096
// bytes is accepted and filled only in its first 512.
TEST_F(HxNvram, DriverReadIsCutTo512Bytes) {
    const bytes nv = pattern(512, 5);
    start(host_of(card("BIRCH2", 2)), [&](vtfcsim::Host &h) {
        write_store(h, "nvram", kPort0, 0, nv);
    });
    // Filled with 0xCC so that the first byte behind the copied data shows whether more was
    // written.
    std::vector<uint8_t> buf(4096, 0xCC);
    LogCapture log(VT_DEBUG_LEVEL_3);
    EXPECT_EQ(HXGetNVRam(1, 0, HXPGT_NVRAM_ACCESS_MODE_ALL, buf.data(), 4096), 0u);
    EXPECT_TRUE(std::equal(nv.begin(), nv.end(), buf.begin()));
    EXPECT_EQ(buf[512], 0xCC);
    auto reads = requests_of("VT_READ_NVRAM");
    // The request itself must carry 512. Cutting the data after a longer read would leave the
    // buffer right but fail here.
    ASSERT_EQ(reads.size(), 1u);
    EXPECT_EQ(reads[0].host_no, kPort0);
    EXPECT_EQ(reads[0].fields["len"], 512);
    EXPECT_TRUE(log.has("HXGetNVRam(1): resizing ARBOR request from=4096 to=512 bytes.\n"))
        << log.text();
}

TEST_F(HxNvram, FlashRegionByFamilyAndFunction) {
    struct Case {
        const char *family;
        // Function numbers of the two ports in order: with {2, 3} the first port, kPort0, is
        // function 2.
        std::vector<int> functions;
        uint64_t port;
        uint8_t region; // the one the port must read
    };
    // Family and function choose together. With functions 2 and 3 a FIR card uses 0x15 and 0x17,
    // the pair CEDAR1 has for 0 and 1, while DOGWOOD moves to 0xD5 and 0xD7.
    const std::vector<Case> cases = {
        {"HAZEL1", {0, 1}, kPort1, 0xAC}, {"HAZEL1", {0, 1}, kPort0, 0xAA},
        {"GINKGO1", {0, 1}, kPort1, 0xAC}, {"CEDAR1", {0, 1}, kPort1, 0x17},
        {"ELM1", {0, 1}, kPort0, 0x15},   {"FIR2", {2, 3}, kPort0, 0x15},
        {"FIR1", {2, 3}, kPort1, 0x17},   {"DOGWOOD1", {0, 1}, kPort1, 0x17},
        {"DOGWOOD2", {2, 3}, kPort0, 0xD5}, {"DOGWOOD3", {2, 3}, kPort1, 0xD7},
    };
    // All candidate regions exist in each run, so a wrong choice reads valid but different data
    // instead of failing to find a region.
    const uint8_t regions[] = {0x15, 0x17, 0xAA, 0xAC, 0xD5, 0xD7};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.family) + " port " + std::to_string(c.port));
        std::vector<flt_entry> layout;
        for (size_t i = 0; i < sizeof regions; ++i)
            layout.push_back({regions[i], uint32_t(0x200000 + 0x10000 * i), 0x200});
        // The table of regions also has an entry for itself, and its address depends on the
        // family.
        layout.push_back({0x1C, vtfctest::flt_address_of(c.family), 0x1000});
        start(host_of(card(c.family, 2, c.functions)), [&](vtfcsim::Host &h) {
            vtfctest::write_flash(h, kPort0, vtfctest::flt_address_of(c.family),
                                   make_flt(layout));
            // Each region is filled with a pattern seeded by its own number. For 0x17, the second
            // in the list, that is at 0x210000, and comparing the data later identifies the region
            // read.
            for (size_t i = 0; i < sizeof regions; ++i)
                vtfctest::write_flash(h, kPort0, 0x200000 + 0x10000 * i,
                                       pattern(512, regions[i]));
        });
        std::vector<uint8_t> buf(512, 0);
        const int dev = int(find_port(c.port)->apihandle);
        EXPECT_EQ(HXGetNVRam(dev, 0, 0, buf.data(), 512), 0u);
        EXPECT_EQ(bytes(buf.begin(), buf.end()), pattern(512, c.region));
        EXPECT_EQ(count("VT_READ_NVRAM"), 0u);
        // The loop starts a new host for each case, so the current one is taken down by hand
        // first.
        vtfctest::LoadedHost::TearDown();
    }
}

TEST_F(HxNvram, ArgumentsAndMissingRegion) {
    // The flash holds a region table whose single entry is the table itself, so a lookup of any
    // NVRAM region fails.
    start(host_of(card("CEDAR1", 2)), [&](vtfcsim::Host &h) {
        vtfctest::write_flash(h, kPort0, 0x3F1000, make_flt({{0x1C, 0x3F1000, 0x1000}}));
    });
    std::vector<uint8_t> buf(512, 0x11);
    EXPECT_EQ(HXGetNVRam(1, 0, 0, nullptr, 512), HXPGT_INVALID_PARAMETER);
    EXPECT_EQ(HXGetNVRam(1, 0, 0, buf.data(), 0), HXPGT_INVALID_PARAMETER);
    EXPECT_EQ(HXGetNVRam(99, 0, 0, buf.data(), 512), HXPGT_DEV_NOT_FOUND);
    EXPECT_EQ(HXUpdateNVRam(1, 0, 0, nullptr, 512), HXPGT_INVALID_PARAMETER);
    EXPECT_EQ(HXUpdateNVRam(1, 0, 0, buf.data(), 0), HXPGT_INVALID_PARAMETER);
    EXPECT_EQ(HXUpdateNVRam(99, 0, 0, buf.data(), 512), HXPGT_DEV_NOT_FOUND);
    {
        LogCapture log(VT_DEBUG_LEVEL_3);
        // The same missing region gives different codes: the read reports HXPGT_UNKNOWN, the
        // update below HXPGT_INVALID_PARAMETER. Callers cannot test for one common value.
        EXPECT_EQ(HXGetNVRam(1, 0, 0, buf.data(), 512), HXPGT_UNKNOWN);
        EXPECT_TRUE(log.has("HXGetNVRam(1): No such Region=15h\n")) << log.text();
    }
    // The missing region is found out before the checksum would go into
    // the caller's buffer: the buffer stays as it was.
    EXPECT_EQ(HXUpdateNVRam(1, 0, 0, buf.data(), 512), HXPGT_INVALID_PARAMETER);
    EXPECT_EQ(buf, std::vector<uint8_t>(512, 0x11));
    expect_requests({});
}

// CEDAR1 with NVRAM_0 (0x200 bytes) at 0x310000 and NVRAM_1 at 0x320000.
std::vector<flt_entry> cedar_nvram_layout() {
    return {{0x15, 0x310000, 0x200}, {0x17, 0x320000, 0x200}, {0x1C, 0x3F1000, 0x1000}};
}

// Function 3 of a DOGWOOD card maps to region 0xD7 at 0x300C00. The update has to compute the
// checksum, write that region and then restart the port it was called for.
TEST_F(HxNvram, FlashUpdateWritesTheChecksummedImageAndRestartsThisPortOnly) {
    const std::vector<flt_entry> layout = {{0x15, 0x300000, 0x200}, {0x17, 0x300400, 0x200},
                                           {0xD5, 0x300800, 0x200}, {0xD7, 0x300C00, 0x200},
                                           {0x1C, 0x3F1000, 0x1000}};
    start(host_of(card("DOGWOOD2", 2, {2, 3})), [&](vtfcsim::Host &h) {
        vtfctest::write_flash(h, kPort0, 0x3F1000, make_flt(layout));
    });
    bytes img = pattern(512, 9);
    std::vector<uint8_t> buf(img.begin(), img.end());
    const int dev = int(find_port(kPort1)->apihandle); // function 3
    EXPECT_EQ(HXUpdateNVRam(dev, 0, 0, buf.data(), 512), 0u);

    bytes want = img;
    // The expected checksum is worked out independently: the sum of the 127 words below 0x1FC,
    // negated modulo 2^32.
    set_word(want, 0x1FC, 0u - words_sum(want, 0x1FC));
    EXPECT_EQ(bytes(buf.begin(), buf.end()), want); // the caller's buffer carries it too
    EXPECT_EQ(vtfctest::read_flash(*host, kPort0, 0x300C00, 512), want);
    EXPECT_EQ(words_sum(vtfctest::read_flash(*host, kPort0, 0x300C00, 512), 512), 0u);
    // 0xD5 belongs to function 2, the other port of the card, and must not receive the image.
    EXPECT_NE(vtfctest::read_flash(*host, kPort0, 0x300800, 512), want);

    auto r = resets();
    // One restart, sent through the port that was updated. The other port of the same card keeps
    // running.
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].host_no, kPort1);
    EXPECT_EQ(r[0].fields["restart"], "fc_fw");
}

// The image must have exactly the size of the region, here 0x200. Shorter and longer ones get
// codes of their own, and a size that cannot hold the checksum word counts as a bad argument.
TEST_F(HxNvram, FlashUpdateBufferSizeRefusals) {
    struct Case {
        const char *what;
        uint32_t size;
        HX_UINT32 ret;
    };
    // Sizes are checked against the region before the checksum is written:
    // a refused image is left as the caller gave it.
    const std::vector<Case> cases = {
        {"smaller than the region", 0x100, HXPGT_BUFFER_TOO_SMALL},
        {"larger than the region", 0x400, HXPGT_OPT_ROM_SIZE_TOO_BIG},
        {"no room for the checksum word", 3, HXPGT_INVALID_PARAMETER},
    };
    start(host_of(card("CEDAR1", 2)), [&](vtfcsim::Host &h) {
        vtfctest::write_flash(h, kPort0, 0x3F1000, make_flt(cedar_nvram_layout()));
        vtfctest::write_flash(h, kPort0, 0x310000, pattern(512, 1));
    });
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The host is shared by the cases, so requests of the previous one are dropped before
        // counting.
        host->clear_requests();
        // The buffer has the largest size used in the table, so the sizes passed below are claims
        // about it that stay within real memory.
        const bytes img = pattern(0x400, 2);
        std::vector<uint8_t> buf(img.begin(), img.end());
        LogCapture log(VT_DEBUG_LEVEL_3);
        EXPECT_EQ(HXUpdateNVRam(1, 0, 0, buf.data(), c.size), c.ret);
        const bytes now(buf.begin(), buf.end());
        EXPECT_EQ(now, img);
        expect_requests({}); // no flash write, no restart
        EXPECT_EQ(vtfctest::read_flash(*host, kPort0, 0x310000, 512), pattern(512, 1));
    }
}

// The message names the size the caller should have passed, 0x200 printed as 200h, and not the
// 0x100 that was given.
TEST_F(HxNvram, SmallBufferMessageNamesTheRegionSize) {
    start(host_of(card("CEDAR1", 2)), [&](vtfcsim::Host &h) {
        vtfctest::write_flash(h, kPort0, 0x3F1000, make_flt(cedar_nvram_layout()));
    });
    std::vector<uint8_t> buf(0x100, 0);
    LogCapture log(VT_DEBUG_LEVEL_3);
    EXPECT_EQ(HXUpdateNVRam(1, 0, 0, buf.data(), 0x100), HXPGT_BUFFER_TOO_SMALL);
    EXPECT_TRUE(log.has("HXUpdateNVRam: small BufferSize, actual size=200h\n")) << log.text();
}

TEST_F(HxNvram, DisableResetWritesWithoutRestart) {
    start(host_of(card("CEDAR1", 2)), [&](vtfcsim::Host &h) {
        vtfctest::write_flash(h, kPort0, 0x3F1000, make_flt(cedar_nvram_layout()));
    });
    std::vector<uint8_t> buf(512, 0x3C);
    LogCapture log(VT_DEBUG_LEVEL_3);
    // The second argument set to 1 suppresses the restart. Handle 2 is the second port, whose
    // region on this card is NVRAM_1 at 0x320000.
    EXPECT_EQ(HXUpdateNVRam(2, 1, 0, buf.data(), 512), 0u);
    // Compared with buf as it is after the call, when it already contains the checksum the update
    // put into it.
    EXPECT_EQ(vtfctest::read_flash(*host, kPort0, 0x320000, 512), bytes(buf.begin(), buf.end()));
    EXPECT_TRUE(resets().empty());
    EXPECT_TRUE(log.has("HXUpdateNVRam(2): Reset disabled by App for NVRAM ret=0\n"))
        << log.text();
}

// Write and restart are two steps with one return value. The test lets each fail in turn to show
// that the second depends on the first.
TEST_F(HxNvram, FailedFlashWriteOrRestartIsReportedAndAFailedWriteIsNotRestarted) {
    start(host_of(card("CEDAR1", 2)), [&](vtfcsim::Host &h) {
        vtfctest::write_flash(h, kPort0, 0x3F1000, make_flt(cedar_nvram_layout()));
    });
    std::vector<uint8_t> buf(512, 0x3C);
    // A single failing write: driver status 9 reaches the caller as HXPGT_DEV_NOT_FOUND, and the
    // restart is skipped.
    host->add_fault({{"callback", "VT_WRITE_FLASH"}, {"driver_status", 9}, {"count", 1}});
    EXPECT_EQ(HXUpdateNVRam(1, 0, 0, buf.data(), 512), HXPGT_DEV_NOT_FOUND);
    EXPECT_TRUE(resets().empty());

    // This time the write goes through and the restart fails. The caller sees an error although
    // the new image is already in flash.
    host->add_fault({{"callback", "VT_RESET_FW"}, {"driver_status", 9}, {"count", 1}});
    EXPECT_EQ(HXUpdateNVRam(1, 0, 0, buf.data(), 512), HXPGT_DEV_NOT_FOUND);
    // Counts the failed restart itself; the first update contributed none.
    EXPECT_EQ(resets().size(), 1u);
}

// The driver route differs from the flash route in three ways: an oversized request is cut instead
// of refused, no checksum is put in, and no restart follows.
TEST_F(HxNvram, DriverUpdateIsCutTo512WithoutChecksumOrRestart) {
    start(host_of(card("BIRCH2", 2), {{"vports", {vtfctest::vport(kPort0, 20, 1)}}}));
    const bytes img = pattern(600, 4);
    std::vector<uint8_t> buf(img.begin(), img.end());
    LogCapture log(VT_DEBUG_LEVEL_3);
    EXPECT_EQ(HXUpdateNVRam(1, 0, 0, buf.data(), 600), 0u);
    // All 600 bytes are unchanged, which shows that this route does not write a checksum into the
    // caller's buffer.
    EXPECT_EQ(bytes(buf.begin(), buf.end()), img);
    EXPECT_EQ(read_store(*host, "nvram", kPort0, 0, 512), bytes(img.begin(), img.begin() + 512));
    auto writes = requests_of("VT_WRITE_NVRAM");
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].fields["len"], 512);
    EXPECT_TRUE(resets().empty());
    EXPECT_TRUE(log.has("HXUpdateNVRam(1): resizing ARBOR request from=258h to=512 bytes.\n"))
        << log.text();

    // Port 20 is a virtual port on kPort0. Updates through it are refused before the driver is
    // reached, so the count of writes stays at 1.
    const int vdev = int(find_port(20)->apihandle);
    EXPECT_EQ(HXUpdateNVRam(vdev, 0, 0, buf.data(), 512), HXPGT_COMMAND_NOT_SUPPORTED);
    EXPECT_EQ(count("VT_WRITE_NVRAM"), 1u);
    // Reading through a virtual port is allowed (the parent's NVRAM).
    EXPECT_EQ(HXGetNVRam(vdev, 0, 0, buf.data(), 512), 0u);
}

// ---------------------------------------------------------------- busy

TEST_F(HxNvram, BusyReadsRetriedElevenTimesTwentySecondsApart) {
    // The attempts expected follow from busy: one more than the number of busy answers, but at
    // most 11. With 10 the eleventh attempt succeeds, with 11 it fails and the busy status is
    // returned.
    struct Case {
        const char *family;
        const char *callback;
        int busy;
        HX_UINT32 ret;
        size_t attempts;
    };
    const std::vector<Case> cases = {
        {"BIRCH2", "VT_READ_NVRAM", 3, 0, 4},
        {"BIRCH2", "VT_READ_NVRAM", 10, 0, 11},
        {"BIRCH2", "VT_READ_NVRAM", 11, HXPGT_DEVICE_BUSY, 11},
        {"CEDAR1", "VT_READ_FLASH", 2, 0, 3},
        {"CEDAR1", "VT_READ_FLASH", 12, HXPGT_DEVICE_BUSY, 11},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.family) + " busy " + std::to_string(c.busy));
        const bytes nv = pattern(512, 8);
        start(host_of(card(c.family, 2)), [&](vtfcsim::Host &h) {
            write_store(h, "nvram", kPort0, 0, nv);
            if (std::string(c.family) == "CEDAR1") {
                vtfctest::write_flash(h, kPort0, 0x3F1000, make_flt(cedar_nvram_layout()));
                vtfctest::write_flash(h, kPort0, 0x310000, nv);
            }
        });
        host->add_fault({{"callback", c.callback}, {"busy", c.busy}});
        // Has to be set up before the call, because it observes the attempts and the sleeps
        // between them.
        sleeps::watch(*host, c.callback);
        std::vector<uint8_t> buf(512, 0);
        EXPECT_EQ(HXGetNVRam(1, 0, 0, buf.data(), 512), c.ret);
        sleeps::stop();
        sleeps::expect_spaced_attempts(count(c.callback), c.attempts);
        // There is a wait between attempts but none after the last one: 4 attempts take 60 seconds
        // of simulated time and 11 take 200.
        EXPECT_EQ(sleep_seam::now(), 20u * (c.attempts - 1));
        if (c.ret == 0) {
            EXPECT_EQ(bytes(buf.begin(), buf.end()), nv);
        }
        vtfctest::LoadedHost::TearDown();
    }
}

// One busy answer is enough here, since a single retry would succeed and change the return value.
// The caller has to decide whether to repeat a write.
TEST_F(HxNvram, WritesAreNotRetried) {
    for (const char *family : {"BIRCH2", "CEDAR1"}) {
        SCOPED_TRACE(family);
        const bool flash = std::string(family) == "CEDAR1";
        start(host_of(card(family, 2)), [&](vtfcsim::Host &h) {
            if (flash)
                vtfctest::write_flash(h, kPort0, 0x3F1000, make_flt(cedar_nvram_layout()));
        });
        const char *cb = flash ? "VT_WRITE_FLASH" : "VT_WRITE_NVRAM";
        host->add_fault({{"callback", cb}, {"busy", 1}});
        sleeps::watch(*host, cb);
        std::vector<uint8_t> buf(512, 0x42);
        EXPECT_EQ(HXUpdateNVRam(1, 0, 0, buf.data(), 512), HXPGT_DEVICE_BUSY);
        sleeps::stop();
        EXPECT_EQ(count(cb), 1u);
        EXPECT_TRUE(sleeps::g_taken.empty());
        // A busy flash write counts as a failed one, so no restart may follow it.
        EXPECT_TRUE(resets().empty());
        vtfctest::LoadedHost::TearDown();
    }
}

// ---------------------------------------------------------------- parameters by handle

TEST_F(HxNvram, EditAnImageByParameterAndWriteItBack) {
    start(host_of(card("BIRCH2", 2)));
    std::vector<uint8_t> img(512, 0);
    // The sequence a caller uses: read the whole image, change parameters in the local copy, write
    // the image back. The port does not change until the last step.
    ASSERT_EQ(HXGetNVRam(2, 0, 0, img.data(), 512), 0u);
    const uint8_t wwpn[8] = {0x21, 0x00, 0x00, 0x1b, 0x7a, 0x17, 0xAB, 0xCD};
    for (uint32_t i = 0; i < 8; ++i)
        EXPECT_EQ(HXSetVariableValue(2, img.data(), NVRAMVarPortName0 + i, wwpn[i]), 0u);
    // Stored low byte first, so 0x1E is expected in byte 0x2A of the stored image.
    EXPECT_EQ(HXSetVariableValue(2, img.data(), NVRAMVarLoginTimeout, 0x1E), 0u);
    EXPECT_EQ(HXGetVariableValue(2, img.data(), NVRAMVarLoginTimeout), 0x1Eu);
    EXPECT_EQ(HXGetVariableValue(2, img.data(), NVRAMVarPortName7), 0xCDu);
    ASSERT_EQ(HXUpdateNVRam(2, 0, 0, img.data(), 512), 0u);
    const bytes stored = read_store(*host, "nvram", kPort1, 0, 512);
    EXPECT_EQ(bytes(stored.begin() + 0x14, stored.begin() + 0x1C), bytes(wwpn, wwpn + 8));
    EXPECT_EQ(stored[0x2A], 0x1E);

    // The API turns the internal refusal of an unknown number into its own code for invalid
    // parameters, while the getter keeps answering 0.
    EXPECT_EQ(HXSetVariableValue(2, img.data(), NVRAMVarEnd, 1), HXPGT_INVALID_PARAMETER);
    EXPECT_EQ(HXGetVariableValue(2, img.data(), NVRAMVarEnd), 0u);
    const bytes before(img.begin(), img.end());
    // The getter has one return value for both data and errors, so the code for an unknown handle
    // arrives where a parameter value would.
    EXPECT_EQ(HXGetVariableValue(77, img.data(), NVRAMVarLoginTimeout), HXPGT_DEV_NOT_FOUND);
    EXPECT_EQ(HXSetVariableValue(77, img.data(), NVRAMVarLoginTimeout, 5), HXPGT_DEV_NOT_FOUND);
    EXPECT_EQ(bytes(img.begin(), img.end()), before);
}

} // namespace
