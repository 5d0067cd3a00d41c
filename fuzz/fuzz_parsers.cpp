// Fuzz target over the parsers that read bytes from an adapter's flash:
// the flash layout table check, the option ROM image chain and its boot
// code versions, the ALDER-style firmware, the VPD field lookup, and the
// NVRAM checksum and parameter tables over an arbitrary image.  The first
// input byte picks the parser; the rest is the flash data, in a heap buffer
// of exactly that size so a read past it is caught.
//
// The NVRAM entries also check what the functions promise: after the
// checksum the image's words sum to 0 and no other byte changed; a
// parameter reads back what was stored into it (within its width) and
// storing it changes no byte outside its word.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <vector>

#include "vt_images.h"
#include "vt_nvram.h"
#include "vt_regions.h"
#include "vt_vpd.h"

namespace {

[[noreturn]] void broken(const char *what, uint32_t n)
{
    std::fprintf(stderr, "fuzz_parsers: %s (%u)\n", what, n);
    std::abort();
}

uint32_t le32(const uint8_t *p)
{
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

/* The checksum over an image of any size. */
void nvram_checksum(uint8_t *image, size_t n)
{
    const uint32_t size = static_cast<uint32_t>(n);
    const std::vector<uint8_t> before(image, image + n);
    vtfcapi_nvram_set_checksum(image, size);
    const uint32_t words = size / 4;
    uint32_t sum = 0;
    for (uint32_t i = 0; i < words; ++i)
        sum += le32(image + 4 * i);
    if (words != 0 && sum != 0)
        broken("the NVRAM words do not sum to 0 after the checksum", sum);
    for (size_t i = 0; i < n; ++i)
        if ((words == 0 || i < 4 * (words - 1) || i >= 4 * words) && image[i] != before[i])
            broken("the checksum changed a byte that is not the checksum word", uint32_t(i));
}

/* Stores and reads parameters of a 512-byte image: the first 512 bytes of
 * `ops` are the image, then come (u8 parameter number, u32 value) pairs (at
 * most 64: each pair checks the whole image). */
void nvram_params(const uint8_t *ops, size_t n)
{
    constexpr size_t max_ops = 64;
    std::unique_ptr<uint8_t[]> image(new uint8_t[VT_NVRAM_IMAGE_SIZE]);
    const size_t first = n < VT_NVRAM_IMAGE_SIZE ? n : VT_NVRAM_IMAGE_SIZE;
    std::memset(image.get(), 0, VT_NVRAM_IMAGE_SIZE);
    std::memcpy(image.get(), ops, first);
    for (size_t at = first; at + 5 <= n && at < first + 5 * max_ops; at += 5) {
        const uint32_t nvar = ops[at];
        const uint32_t value = le32(ops + at + 1);
        const uint32_t old = vtfcapi_get_nvram_param(image.get(), nvar);
        const std::vector<uint8_t> before(image.get(), image.get() + VT_NVRAM_IMAGE_SIZE);
        const uint32_t st = vtfcapi_set_nvram_param(image.get(), nvar, value);
        const uint32_t now = vtfcapi_get_nvram_param(image.get(), nvar);
        const bool present = nvar < VT_NVRAM_PARAM_COUNT &&
                             vt_nvram_offset_alder[nvar] != HX_UNDEFINED_OFFSET;
        if (nvar >= VT_NVRAM_PARAM_COUNT && st != EXT_STATUS_INVALID_PARAM)
            broken("a parameter number past the table was accepted", nvar);
        if (nvar < VT_NVRAM_PARAM_COUNT && st != 0)
            broken("a parameter of the table was refused", nvar);
        if (!present) {
            if (old != 0 || now != 0)
                broken("a parameter the layout lacks read as non-zero", nvar);
            if (std::memcmp(before.data(), image.get(), VT_NVRAM_IMAGE_SIZE) != 0)
                broken("storing a parameter the layout lacks changed the image", nvar);
            continue;
        }
        const uint32_t off = vt_nvram_offset_alder[nvar];
        for (uint32_t i = 0; i < VT_NVRAM_IMAGE_SIZE; ++i)
            if ((i < off || i >= off + 4) && image[i] != before[i])
                broken("storing a parameter changed a byte outside its word", nvar);
        uint32_t want = value & vt_nvram_bitmask[vt_nvram_bit_len_alder[nvar]];
        if (nvar == VT_NVRAM_PARAM_ID) {
            /* text: from the first zero byte on, zeros */
            want = 0;
            for (int i = 0; i < 4 && ((value >> (8 * i)) & 0xFF) != 0; ++i)
                want |= value & (0xFFu << (8 * i));
            if (old == value)
                want = value;
        }
        if (now != want)
            broken("a parameter does not read back what was stored", nvar);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const uint8_t which = data[0];
    const size_t n = size - 1;
    std::unique_ptr<uint8_t[]> buf(new uint8_t[n ? n : 1]);
    if (n)
        std::memcpy(buf.get(), data + 1, n);

    switch (which % 6) {
    case 0: {
        uint16_t length = 0;
        (void)vt_flt_check(buf.get(), static_cast<uint32_t>(n), &length);
        break;
    }
    case 1:
        for (uint8_t ctype : {uint8_t(0), uint8_t(1), uint8_t(3)}) {
            uint64_t next = 0;
            (void)vtfcapi_find_image(buf.get(), n, ctype, &next);
            char version[16];
            (void)vtfcapi_get_bootcode_version(buf.get(), n, ctype, version, sizeof(version));
        }
        break;
    case 2:
        for (uint32_t region : {0x01u, 0xFFu}) {
            (void)vtfcapi_find_alder_fw(buf.get(), n, region);
            char version[32];
            uint32_t len = 0;
            (void)vtfcapi_get_alder_fw_version(buf.get(), n, version, sizeof(version), &len,
                                               region);
        }
        break;
    case 3: {
        static const char *const keys[] = {"SN", "PN", "EC", "MN", "V1", "V3", "V4", "V5"};
        char field[64];
        for (const char *k : keys)
            (void)vtfcapi_get_field_from_vpd_n(buf.get(), static_cast<uint32_t>(n), k, 2, field,
                                               sizeof(field));
        const char id[1] = {'\x82'};
        (void)vtfcapi_get_field_from_vpd_n(buf.get(), static_cast<uint32_t>(n), id, 1, field,
                                           sizeof(field));
        break;
    }
    case 4:
        nvram_checksum(buf.get(), n);
        break;
    case 5:
        nvram_params(buf.get(), n);
        break;
    }
    return 0;
}
