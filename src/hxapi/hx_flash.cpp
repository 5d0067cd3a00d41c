// Vendor API flash calls: the port's region layout, and reading one region
// whole.

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "hx_frame.h"
#include "hxapi.h"
#include "vt_ports.h"
#include "vt_flash_io.h"
#include "vt_log.h"
#include "vt_regions.h"
#include "vt_request.h"

// Answers two flash queries on a port: one copies the cached region table into the caller's layout
// record, the other finds one region's bounds and reads its bytes from flash. Both run as bodies
// of hx_port_call, which holds the port record while they work. Refusals and failures leave
// through hx_stop after any error line, so only a successful call writes the exit trace. The
// assertions pin the layouts and codes callers rely on, since entries past the first are placed by
// byte offset.
static_assert(sizeof(HXP_OPT_ROM_REGION) == 8, "HXP_OPT_ROM_REGION size");
static_assert(offsetof(HXP_OPT_ROM_LAYOUT, NoOfRegions) == 4, "HXP_OPT_ROM_LAYOUT.NoOfRegions");
static_assert(offsetof(HXP_OPT_ROM_LAYOUT, Region) == 8, "HXP_OPT_ROM_LAYOUT.Region");
static_assert(sizeof(REGIONVERSION) == 24, "REGIONVERSION size");
static_assert(offsetof(REGIONVERSION, Version) == 8, "REGIONVERSION.Version");
static_assert(offsetof(ADAPTERREGIONVERSION, RegionVersion) == 8,
              "ADAPTERREGIONVERSION.RegionVersion");
static_assert(HXP_OPT_ROM_REGION_PH_BIOS_FCODE_EFI_CFW == INT_OPT_ROM_REGION_PHBIOS_FCODE_EFI_CFW &&
                  HXP_OPT_ROM_REGION_ALL == INT_OPT_ROM_REGION_ALL &&
                  HXP_OPT_ROM_REGION_INVALID == INT_OPT_ROM_REGION_INVALID,
              "public and internal region codes agree");

extern "C" HX_UINT32 HXGetOptionRomLayout(int Device, HX_UINT16 /*HbaDevPortNum*/,
                                          PHXP_OPT_ROM_LAYOUT pLayout)
{
    return hx_port_call({.fn = __func__,
                         .device = Device,
                         .stale_code = HXPGT_DEV_NOT_FOUND,
                         .exit = hx_exit::comma_ret},
                        [&](const hx_frame &f, vt_priv_db *pdb) {
        if (pLayout == nullptr) {
            vt_err(f.fn, "(%u): Invalid parameter.", hx_shown(f));
            return hx_stop(HXPGT_INVALID_PARAMETER);
        }
        const vt_hw_info *hw = pdb->hw_info;
        // Both pointers are needed below: hw_info for the header and lengths, flt for the entries
        // themselves.
        if (hw == nullptr || hw->flt == nullptr) {
            /* A driver instance of another interface type has no adapter
             * and so no flash. */
            vt_err(f.fn, "(%u): no flash layout for this port.", hx_shown(f));
            return hx_stop(HXPGT_COMMAND_NOT_SUPPORTED);
        }

        // The count comes from the table's own header, and the division drops a partial trailing
        // entry.
        const uint32_t n = hw->flt_header.length / sizeof(vt_flash_region);
        if (pLayout->NoOfRegions < n) {
            // The needed count goes back to the caller and nothing else is written, so a first
            // call with NoOfRegions 0 learns how many slots to allocate for the second.
            pLayout->NoOfRegions = n;
            return hx_stop(HXPGT_BUFFER_TOO_SMALL);
        }
        pLayout->Size = hw->flt_header.length;
        pLayout->NoOfRegions = n;
        /* Region is declared with one element; the caller provides n of them. */
        uint8_t *slots =
            reinterpret_cast<uint8_t *>(pLayout) + offsetof(HXP_OPT_ROM_LAYOUT, Region);
        const uint32_t have = hw->flt_len / sizeof(vt_flash_region);
        // Bounded by the header's count and by what flt_len covers: a header of 10 entries over a
        // flt_len of 6 reads only 6.
        for (uint32_t i = 0; i < n && i < have; ++i) {
            HXP_OPT_ROM_REGION r;
            r.Region = hw->flt[i].code & VT_REGION_CODE_MASK;
            r.Size = hw->flt[i].size;
            // Slots are 8 bytes from offset 8, so entry 2 lands at byte 24 of the layout.
            std::memcpy(slots + i * sizeof(r), &r, sizeof(r));
        }
        return hx_done(0);
    });
}

extern "C" HX_UINT32 HXGetOptionRomEx(int Device, HX_UINT16 /*HbaDevPortNum*/, HX_PUINT8 pBuffer,
                                      HX_UINT32 BufferSize, HX_UINT32 Region)
{
    return hx_port_call({.fn = __func__,
                         .device = Device,
                         .stale_code = HXPGT_DEV_NOT_FOUND,
                         .entry = hx_entry::region_and_size,
                         .entry_args = {Region, BufferSize},
                         .exit = hx_exit::comma_ret},
                        [&](const hx_frame &f, vt_priv_db *pdb) {
        uint64_t start = 0, size = 0;
        if (vtfcapi_map_region(pdb, Region, &start, &size) != 0) {
            vt_err(f.fn, "(%u): No such Region=%x", hx_shown(f), Region);
            return hx_stop(HXPGT_INVALID_REQUEST);
        }
        if (size > BufferSize) {
            vt_err(f.fn, "(%u): buffer too small, actual size=%x", hx_shown(f), size);
            return hx_stop(HXPGT_BUFFER_TOO_SMALL);
        }
        // Reads the region's size, not BufferSize, so room beyond the region keeps the caller's
        // bytes.
        const uint64_t st = vtfcapi_read_flash(pdb, pBuffer, size, start);
        if (st != EXT_STATUS_OK) {
            vt_err(f.fn, "(%u): read flash failed. status=%u", hx_shown(f), st);
            return hx_stop(HXPGT_UNKNOWN);
        }
        return hx_done(0);
    });
}
