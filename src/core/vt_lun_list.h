/* Core, offered to the layers above: a bounded reader of the per-target LUN
 * data list (TGT_LUN_DATA_LIST) that vtfcapi_get_tgt_lun_data_list returns.
 *
 * The list's own counts are the driver's claims: the reader never believes
 * more entries than TGT_LUN_DATA_LIST_MAX_ENTRIES nor more than the bytes
 * returned hold whole, nor a LUN count above MAX_LUN_DATA_SIZE (one Data
 * byte per LUN number).  Every read stays inside the bytes returned. */
#ifndef VT_LUN_LIST_H
#define VT_LUN_LIST_H

#include <cstdint>

#include "vtnativefc_mgmt.h"

/* The list as returned: its first `bytes` bytes are the driver's answer. */
struct vt_lun_list_view {
    const uint8_t *list;
    uint32_t bytes;
};

/* Entries to read: EntryCount, at most 256 and at most the whole entries
 * after the 32-byte header within `bytes`; 0 without a header. */
uint32_t vtfcapi_lun_list_entries(vt_lun_list_view v);
/* Entry i (below vtfcapi_lun_list_entries), or null. */
const TGT_LUN_DATA_ENTRY *vtfcapi_lun_list_entry(vt_lun_list_view v, uint32_t i);
/* The entry's LunCount, at most MAX_LUN_DATA_SIZE. */
uint32_t vtfcapi_lun_entry_count(const TGT_LUN_DATA_ENTRY *e);
/* Whether LUN `lun` of the entry is enabled (LUN_DATA_ENABLED in its Data
 * byte); false for a LUN number past the Data bytes. */
bool vtfcapi_lun_entry_enabled(const TGT_LUN_DATA_ENTRY *e, uint32_t lun);

#endif
