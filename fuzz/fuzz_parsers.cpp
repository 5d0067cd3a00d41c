// Fuzz target over the parsers that read bytes from an adapter's flash:
// the flash layout table check, the option ROM image chain and its boot
// code versions, the ALDER-style firmware and the VPD field lookup.  The
// first input byte picks the parser; the rest is the flash data, in a heap
// buffer of exactly that size so a read past it is caught.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <memory>

#include "vt_images.h"
#include "vt_regions.h"
#include "vt_vpd.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const uint8_t which = data[0];
    const size_t n = size - 1;
    std::unique_ptr<uint8_t[]> buf(new uint8_t[n ? n : 1]);
    if (n)
        std::memcpy(buf.get(), data + 1, n);

    switch (which % 4) {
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
    }
    return 0;
}
