/* The bounded reader of the per-target LUN data list. */
#include "vt_lun_list.h"

#include <cstddef>

namespace {

// Entry lookup recomputes the clamped entry count on each call, so an index is checked against
// both the claimed count and the returned bytes.
constexpr uint32_t kHeader = offsetof(TGT_LUN_DATA_LIST, DataEntry);
constexpr uint32_t kEntry = sizeof(TGT_LUN_DATA_ENTRY);

} // namespace

uint32_t vtfcapi_lun_list_entries(vt_lun_list_view v)
{
    // Also keeps the unsigned subtraction below from wrapping on a short answer.
    if (v.list == nullptr || v.bytes < kHeader)
        return 0;
    /* EntryCount is the u16 at offset 2, little-endian. */
    uint32_t n = uint32_t(v.list[2]) | uint32_t(v.list[3]) << 8;
    if (n > TGT_LUN_DATA_LIST_MAX_ENTRIES)
        n = TGT_LUN_DATA_LIST_MAX_ENTRIES;
    // Division drops a partial last entry: room for two and a half entries gives 2, even if
    // EntryCount says 5.
    const uint32_t whole = (v.bytes - kHeader) / kEntry;
    return n < whole ? n : whole;
}

const TGT_LUN_DATA_ENTRY *vtfcapi_lun_list_entry(vt_lun_list_view v, uint32_t i)
{
    if (i >= vtfcapi_lun_list_entries(v))
        return nullptr;
    return reinterpret_cast<const TGT_LUN_DATA_ENTRY *>(v.list + kHeader + size_t(i) * kEntry);
}

uint32_t vtfcapi_lun_entry_count(const TGT_LUN_DATA_ENTRY *e)
{
    const uint32_t n = e->LunCount;
    return n > MAX_LUN_DATA_SIZE ? MAX_LUN_DATA_SIZE : n;
}

bool vtfcapi_lun_entry_enabled(const TGT_LUN_DATA_ENTRY *e, uint32_t lun)
{
    // The range test must come first, as it guards the Data read; LunCount is not consulted.
    return lun < MAX_LUN_DATA_SIZE && (e->Data[lun] & LUN_DATA_ENABLED) != 0;
}
