// Vendor API flash calls: the port's region layout, and reading one region
// whole.

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "hxapi.h"
#include "vt_ports.h"
#include "vt_flash_io.h"
#include "vt_log.h"
#include "vt_regions.h"
#include "vt_request.h"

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

namespace {

constexpr uint32_t kTrace = VT_DEBUG_LEVEL_2;
constexpr uint32_t kError = VT_DEBUG_LEVEL_3;

uint32_t handle(int device) { return static_cast<uint32_t>(device); }

} // namespace

extern "C" HX_UINT32 HXGetOptionRomLayout(int Device, HX_UINT16 /*HbaDevPortNum*/,
                                          PHXP_OPT_ROM_LAYOUT pLayout)
{
    static const char fn[] = "HXGetOptionRomLayout";
    vt_log_handle(kTrace, fn, handle(Device), "): entered.");
    vt_priv_db *pdb = vtfcapi_get_pdb_from_user_handle(handle(Device));
    if (pdb == nullptr) {
        vt_log_handle(kError, fn, handle(Device), "): get pdb failed.");
        return HXPGT_DEV_NOT_FOUND;
    }
    if (pLayout == nullptr) {
        vt_log_handle(kError, fn, handle(Device), "): Invalid parameter.");
        return HXPGT_INVALID_PARAMETER;
    }
    const vt_hw_info *hw = pdb->hw_info;
    if (hw == nullptr || hw->flt == nullptr) {
        /* A driver instance of another interface type has no adapter and
         * so no flash. */
        vt_log_handle(kError, fn, handle(Device), "): no flash layout for this port.");
        return HXPGT_COMMAND_NOT_SUPPORTED;
    }

    const uint32_t n = hw->flt_header.length / sizeof(vt_flash_region);
    if (pLayout->NoOfRegions < n) {
        pLayout->NoOfRegions = n;
        return HXPGT_BUFFER_TOO_SMALL;
    }
    pLayout->Size = hw->flt_header.length;
    pLayout->NoOfRegions = n;
    /* Region is declared with one element; the caller provides n of them. */
    uint8_t *slots =
        reinterpret_cast<uint8_t *>(pLayout) + offsetof(HXP_OPT_ROM_LAYOUT, Region);
    const uint32_t have = hw->flt_len / sizeof(vt_flash_region);
    for (uint32_t i = 0; i < n && i < have; ++i) {
        HXP_OPT_ROM_REGION r;
        r.Region = hw->flt[i].code & VT_REGION_CODE_MASK;
        r.Size = hw->flt[i].size;
        std::memcpy(slots + i * sizeof(r), &r, sizeof(r));
    }
    vt_log_handle(kTrace, fn, handle(Device), "): exiting, ret=", 0, VT_HEX_NUM);
    return 0;
}

extern "C" HX_UINT32 HXGetOptionRomEx(int Device, HX_UINT16 /*HbaDevPortNum*/, HX_PUINT8 pBuffer,
                                      HX_UINT32 BufferSize, HX_UINT32 Region)
{
    static const char fn[] = "HXGetOptionRomEx";
    if (vt_log_on(kTrace)) {
        vtfcapi_dbg_print(fn, "(", handle(Device), VT_DEC_NUM, VT_NNL);
        vtfcapi_dbg_print(nullptr, "): entered. Region=", Region, VT_HEX_NUM, VT_NNL);
        vtfcapi_dbg_print(nullptr, " BufferSize=", BufferSize, VT_HEX_NUM, VT_NL);
    }
    vt_priv_db *pdb = vtfcapi_get_pdb_from_user_handle(handle(Device));
    if (pdb == nullptr) {
        vt_log_handle(kError, fn, handle(Device), "): get pdb failed.");
        return HXPGT_DEV_NOT_FOUND;
    }
    uint64_t start = 0, size = 0;
    if (vtfcapi_map_region(pdb, Region, &start, &size) != 0) {
        vt_log_handle(kError, fn, handle(Device), "): No such Region=", Region, VT_HEX_NUM);
        return HXPGT_INVALID_REQUEST;
    }
    if (size > BufferSize) {
        vt_log_handle(kError, fn, handle(Device), "): buffer too small, actual size=", size,
                      VT_HEX_NUM);
        return HXPGT_BUFFER_TOO_SMALL;
    }
    const uint64_t st = vtfcapi_read_flash(pdb, pBuffer, size, start);
    if (st != EXT_STATUS_OK) {
        vt_log_handle(kError, fn, handle(Device), "): read flash failed. status=", st,
                      VT_DEC_NUM);
        return HXPGT_UNKNOWN;
    }
    vt_log_handle(kTrace, fn, handle(Device), "): exiting, ret=", 0, VT_HEX_NUM);
    return 0;
}
