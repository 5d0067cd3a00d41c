// Fuzz target over the bounded reader of the per-target LUN data list
// (src/core/vt_lun_list.h): the input is the list as a driver returned it,
// in a heap buffer of exactly that size, so a read past what was returned
// is caught.  Besides surviving, the reader must keep its promises: no
// more entries than 256 and than the bytes hold whole, every entry inside
// the bytes, LUN counts at most 4,096, and a LUN's enabled bit read only
// for LUN numbers that have a Data byte.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "vt_lun_list.h"

namespace {

[[noreturn]] void broken(const char *what, uint64_t n)
{
    std::fprintf(stderr, "fuzz_lun_list: %s (%llu)\n", what, static_cast<unsigned long long>(n));
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const uint32_t n = size > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<uint32_t>(size);
    std::unique_ptr<uint8_t[]> copy(new uint8_t[n ? n : 1]);
    if (n)
        std::memcpy(copy.get(), data, n);
    const vt_lun_list_view v{copy.get(), n};
    const uint32_t entries = vtfcapi_lun_list_entries(v);
    if (entries > TGT_LUN_DATA_LIST_MAX_ENTRIES)
        broken("more entries than a list holds", entries);
    if (n < 32 ? entries != 0 : 32 + uint64_t(entries) * sizeof(TGT_LUN_DATA_ENTRY) > n)
        broken("entries past the bytes returned", entries);
    if (n >= 4 && entries > (uint32_t(copy[2]) | uint32_t(copy[3]) << 8))
        broken("more entries than the list claims", entries);
    for (uint32_t i = 0; i <= entries; ++i) {
        const TGT_LUN_DATA_ENTRY *e = vtfcapi_lun_list_entry(v, i);
        if (i == entries) {
            if (e != nullptr)
                broken("an entry past the count", i);
            break;
        }
        if (e == nullptr)
            broken("a counted entry missing", i);
        const uint8_t *p = reinterpret_cast<const uint8_t *>(e);
        if (p < copy.get() || p + sizeof *e > copy.get() + n)
            broken("an entry outside the bytes", i);
        const uint32_t luns = vtfcapi_lun_entry_count(e);
        if (luns > MAX_LUN_DATA_SIZE)
            broken("a LUN count past the Data bytes", luns);
        uint32_t enabled = 0;
        for (uint32_t lun = 0; lun < MAX_LUN_DATA_SIZE + 2; ++lun)
            enabled += vtfcapi_lun_entry_enabled(e, lun);
        if (vtfcapi_lun_entry_enabled(e, 0xFFFFFFFFu))
            broken("a LUN number past the Data bytes read as enabled", i);
        (void)enabled;
    }
    return 0;
}
