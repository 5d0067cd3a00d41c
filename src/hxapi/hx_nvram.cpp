// Vendor API NVRAM calls: reading and writing a port's NVRAM through the
// driver or in its flash region, and reading and editing single parameters
// of a caller-held image.

#include <cstdint>

#include "hxapi.h"
#include "vt_ports.h"
#include "vt_flash_io.h"
#include "vt_log.h"
#include "vt_nvram.h"
#include "vt_regions.h"
#include "vt_request.h"
#include "vt_vpd.h"

namespace {

constexpr uint32_t kTrace = VT_DEBUG_LEVEL_2;
constexpr uint32_t kError = VT_DEBUG_LEVEL_3;

uint32_t handle(int device) { return static_cast<uint32_t>(device); }

HX_UINT32 translate(uint64_t st) { return HXXlateHXPErr(static_cast<HX_UINT32>(st), 0); }

/* "): resizing ARBOR request from=<n> to=512 bytes." (only "from" in `radix`) */
void log_resize(const char *fn, uint32_t h, uint32_t from, uint8_t radix)
{
    if (!vt_log_on(kError))
        return;
    vtfcapi_dbg_print(fn, "(", h, VT_DEC_NUM, VT_NNL);
    vtfcapi_dbg_print(nullptr, "): resizing ARBOR request from=", from, radix, VT_NNL);
    vtfcapi_dbg_print(nullptr, " to=", HXPGT_NVRAM_SIZE, VT_DEC_NUM, VT_NNL);
    vtfcapi_dbg_print(nullptr, " bytes.", 0, VT_NO_NUM, VT_NL);
}

} // namespace

extern "C" HX_UINT32 HXGetNVRam(int Device, HX_UINT32 /*HbaDevPortNum*/, HX_UINT32 /*Mode*/,
                                HX_PUINT8 pBuffer, HX_UINT32 BufferSize)
{
    static const char fn[] = "HXGetNVRam";
    const uint32_t h = handle(Device);
    vt_log_handle(kTrace, fn, h, "): entered, BufferSize=", BufferSize, VT_DEC_NUM);
    if (pBuffer == nullptr || BufferSize == 0) {
        vt_log_handle(kError, fn, h, "): Invalid parameter.");
        return HXPGT_INVALID_PARAMETER;
    }
    vt_priv_db *pdb = vtfcapi_get_pdb_from_user_handle(h);
    if (pdb == nullptr) {
        vt_log_handle(kError, fn, h, "): get pdb failed.");
        return HXPGT_DEV_NOT_FOUND;
    }
    if (BufferSize > HXPGT_NVRAM_SIZE) {
        log_resize(fn, h, BufferSize, VT_DEC_NUM);
        BufferSize = HXPGT_NVRAM_SIZE;
    }

    uint64_t st = 0;
    if (vtfcapi_is_flash_nvram(pdb)) {
        const uint32_t region = vtfcapi_nvram_region(pdb);
        uint64_t start = 0, size = 0;
        if (vtfcapi_map_region(pdb, region, &start, &size) != 0) {
            vt_log_handle(kError, fn, h, "): No such Region=", region, VT_HEX_NUM);
            return HXPGT_UNKNOWN;
        }
        st = vt_retry_busy([&] { return vtfcapi_read_flash(pdb, pBuffer, BufferSize, start); });
    } else {
        st = vt_retry_busy([&] { return vtfcapi_get_nvram(pdb, pBuffer, BufferSize); });
    }
    if (vt_log_on(kTrace))
        vtfcapi_dbg_dump(": after vmkMgmt callback. NVRAM data dump:", pBuffer, 8, BufferSize);
    HX_UINT32 ret = 0;
    if (st != EXT_STATUS_OK) {
        vt_log_func(kError, fn, ": vmkMgmt callback failed. status=", st, VT_HEX_NUM);
        ret = translate(st);
    }
    vt_log_handle(kTrace, fn, h, "): exiting, ret=", ret, VT_HEX_NUM);
    return ret;
}

extern "C" HX_UINT32 HXUpdateNVRam(int Device, HX_UINT16 DisableReset, HX_UINT32 /*Mode*/,
                                   HX_PUINT8 pBuffer, HX_UINT32 BufferSize)
{
    static const char fn[] = "HXUpdateNVRam";
    const uint32_t h = handle(Device);
    vt_log_handle(kTrace, fn, h, "): entered, BufferSize=", BufferSize, VT_DEC_NUM);
    if (pBuffer == nullptr || BufferSize == 0) {
        vt_log_handle(kError, fn, h, "): Invalid parameter.");
        return HXPGT_INVALID_PARAMETER;
    }
    vt_priv_db *pdb = vtfcapi_get_pdb_from_user_handle(h);
    if (pdb == nullptr) {
        vt_log_handle(kError, fn, h, "): get pdb failed.");
        return HXPGT_DEV_NOT_FOUND;
    }
    if (pdb->interface_type != EXT_DEF_FC_INTF_TYPE) {
        vt_log_handle(kError, fn, h, "): Not supported for vport.");
        return HXPGT_COMMAND_NOT_SUPPORTED;
    }

    const bool in_flash = vtfcapi_is_flash_nvram(pdb);
    const uint32_t region = in_flash ? vtfcapi_nvram_region(pdb) : INT_OPT_ROM_REGION_INVALID;
    uint64_t st = 0;
    if (!in_flash) {
        if (BufferSize > HXPGT_NVRAM_SIZE) {
            log_resize(fn, h, BufferSize, VT_HEX_NUM);
            BufferSize = HXPGT_NVRAM_SIZE;
        }
        st = vtfcapi_set_nvram(pdb, pBuffer, BufferSize);
    } else {
        /* The checksum is the last of the image's 32-bit words: an image
         * shorter than one word has no room for it and is refused before
         * anything is touched. */
        if (BufferSize < 4) {
            vt_log_handle(kError, fn, h, "): BufferSize too small for the NVRAM checksum, size=",
                          BufferSize, VT_DEC_NUM);
            return HXPGT_INVALID_PARAMETER;
        }
        vtfcapi_nvram_set_checksum(pBuffer, BufferSize);
        uint64_t start = 0, size = 0;
        if (vtfcapi_map_region(pdb, region, &start, &size) != 0) {
            vt_log_handle(kError, fn, h, "): No such Region=", region, VT_HEX_NUM);
            return HXPGT_INVALID_PARAMETER;
        }
        if (size > BufferSize) {
            vt_log_func(kError, fn, ": small BufferSize, actual size=", size, VT_HEX_NUM);
            return HXPGT_BUFFER_TOO_SMALL;
        }
        /* A larger image would run past the NVRAM into the next region of
         * the flash: the image must be the region exactly. */
        if (BufferSize > size) {
            vt_log_handle(kError, fn, h, "): buffer too big, actual size=", size, VT_HEX_NUM);
            return HXPGT_OPT_ROM_SIZE_TOO_BIG;
        }
        st = vtfcapi_write_flash(pdb, pBuffer, BufferSize, start);
    }

    HX_UINT32 ret = 0;
    if (st != EXT_STATUS_OK) {
        vt_log_handle(kError, fn, h, "): vmkMgmt callback failed. status=", st, VT_HEX_NUM);
        ret = translate(st);
    }
    if (DisableReset != 0) {
        vt_log_handle(kError, fn, h, "): Reset disabled by App for NVRAM ret=", ret, VT_HEX_NUM);
        return ret;
    }
    if (ret == 0 && in_flash)
        ret = translate(vtfcapi_reset_region(pdb, region));
    vt_log_handle(kTrace, fn, h, "): exiting. ret=", ret, VT_HEX_NUM);
    return ret;
}

extern "C" HX_UINT32 HXGetVariableValue(int Device, HX_PUINT8 pNVRam, HX_UINT32 parmNumber)
{
    static const char fn[] = "HXGetVariableValue";
    const uint32_t h = handle(Device);
    vt_log_handle(kTrace, fn, h, "): entered.");
    if (vtfcapi_get_pdb_from_user_handle(h) == nullptr) {
        vt_log_handle(kError, fn, h, "): get pdb failed.");
        return HXPGT_DEV_NOT_FOUND;
    }
    const uint32_t val = vtfcapi_get_nvram_param(pNVRam, parmNumber);
    vt_log_handle(kTrace, fn, h, "): exiting. val=", val, VT_HEX_NUM);
    return val;
}

extern "C" HX_UINT32 HXSetVariableValue(int Device, HX_PUINT8 pNVRam, HX_UINT32 parmNumber,
                                        HX_UINT32 dwSetValue)
{
    static const char fn[] = "HXSetVariableValue";
    const uint32_t h = handle(Device);
    vt_log_handle(kTrace, fn, h, "): entered.");
    if (vtfcapi_get_pdb_from_user_handle(h) == nullptr) {
        vt_log_handle(kError, fn, h, "): get pdb failed.");
        return HXPGT_DEV_NOT_FOUND;
    }
    const uint32_t st = vtfcapi_set_nvram_param(pNVRam, parmNumber, dwSetValue);
    if (st != 0) {
        vt_log_handle(kError, fn, h, "): set nvram param failed. status=", st, VT_HEX_NUM);
        return translate(st);
    }
    vt_log_handle(kTrace, fn, h, "): exiting.");
    return 0;
}
