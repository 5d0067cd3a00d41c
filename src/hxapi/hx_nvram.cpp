// Vendor API NVRAM calls: reading and writing a port's NVRAM through the
// driver or in its flash region, and reading and editing single parameters
// of a caller-held image.

#include <cstdint>

#include "hx_frame.h"
#include "hxapi.h"
#include "vt_config_read.h"
#include "vt_ports.h"
#include "vt_flash_io.h"
#include "vt_log.h"
#include "vt_nvram.h"
#include "vt_regions.h"

namespace {


// The frame of both transfers: the size is traced, and a buffer or size of
// nothing is refused before the handle is looked at.
hx_frame nvram_frame(const char *fn, int device, const HX_UINT8 *buf, HX_UINT32 size,
                     hx_exit exit)
{
    return {.fn = fn,
            .device = device,
            .stale_code = HXPGT_DEV_NOT_FOUND,
            .args_ok = buf != nullptr && size != 0,
            .entry = hx_entry::buffer_size,
            .entry_args = {size},
            .exit = exit};
}

} // namespace

extern "C" HX_UINT32 HXGetNVRam(int Device, HX_UINT32 /*HbaDevPortNum*/, HX_UINT32 /*Mode*/,
                                HX_PUINT8 pBuffer, HX_UINT32 BufferSize)
{
    return hx_port_call(nvram_frame(__func__, Device, pBuffer, BufferSize, hx_exit::comma_ret),
                        [&](const hx_frame &f, vt_priv_db *pdb) {
        if (BufferSize > HXPGT_NVRAM_SIZE) {
            vt_err(f.fn, "(%u): resizing ARBOR request from=%u to=%u bytes.", hx_shown(f),
                   BufferSize, HXPGT_NVRAM_SIZE);
            BufferSize = HXPGT_NVRAM_SIZE;
        }
        const vt_config_read_result r =
            vtfcapi_read_config_image(pdb, vt_config_image::nvram, pBuffer, BufferSize);
        if (r.no_region) {
            vt_err(f.fn, "(%u): No such Region=%x", hx_shown(f), r.region);
            return hx_stop(HXPGT_UNKNOWN);
        }
        if (vt_log_on(VT_LOG_TRACE))
            vtfcapi_dbg_dump(": after vmkMgmt callback. NVRAM data dump:", pBuffer, 8,
                             BufferSize);
        if (r.status != EXT_STATUS_OK) {
            vt_err(f.fn, ": vmkMgmt callback failed. status=%x", r.status);
            return hx_done(hx_translate(r.status));
        }
        return hx_done(0);
    });
}

extern "C" HX_UINT32 HXUpdateNVRam(int Device, HX_UINT16 DisableReset, HX_UINT32 /*Mode*/,
                                   HX_PUINT8 pBuffer, HX_UINT32 BufferSize)
{
    return hx_port_call(nvram_frame(__func__, Device, pBuffer, BufferSize, hx_exit::dot_ret),
                        [&](const hx_frame &f, vt_priv_db *pdb) {
        if (pdb->interface_type != EXT_DEF_FC_INTF_TYPE) {
            vt_err(f.fn, "(%u): Not supported for vport.", hx_shown(f));
            return hx_stop(HXPGT_COMMAND_NOT_SUPPORTED);
        }

        const bool in_flash = vtfcapi_is_flash_nvram(pdb);
        const uint32_t region = in_flash ? vtfcapi_nvram_region(pdb) : INT_OPT_ROM_REGION_INVALID;
        uint64_t st = 0;
        if (!in_flash) {
            if (BufferSize > HXPGT_NVRAM_SIZE) {
                vt_err(f.fn, "(%u): resizing ARBOR request from=%x to=%u bytes.", hx_shown(f),
                       BufferSize, HXPGT_NVRAM_SIZE);
                BufferSize = HXPGT_NVRAM_SIZE;
            }
            st = vtfcapi_set_nvram(pdb, pBuffer, BufferSize);
        } else {
            /* The checksum is the last of the image's 32-bit words: an image
             * shorter than one word has no room for it and is refused before
             * anything is touched. */
            if (BufferSize < 4) {
                vt_err(f.fn, "(%u): BufferSize too small for the NVRAM checksum, size=%u",
                       hx_shown(f), BufferSize);
                return hx_stop(HXPGT_INVALID_PARAMETER);
            }
            /* The size is checked against the region before the checksum
             * goes into the caller's buffer: the checksum walk covers the
             * size the caller declared, which only the region bounds, and a
             * refused image is left as the caller gave it. */
            uint64_t start = 0, size = 0;
            if (vtfcapi_map_region(pdb, region, &start, &size) != 0) {
                vt_err(f.fn, "(%u): No such Region=%x", hx_shown(f), region);
                return hx_stop(HXPGT_INVALID_PARAMETER);
            }
            if (size > BufferSize) {
                vt_err(f.fn, ": small BufferSize, actual size=%x", size);
                return hx_stop(HXPGT_BUFFER_TOO_SMALL);
            }
            /* A larger image would run past the NVRAM into the next region of
             * the flash: the image must be the region exactly. */
            if (BufferSize > size) {
                vt_err(f.fn, "(%u): buffer too big, actual size=%x", hx_shown(f), size);
                return hx_stop(HXPGT_OPT_ROM_SIZE_TOO_BIG);
            }
            vtfcapi_nvram_set_checksum(pBuffer, BufferSize);
            st = vtfcapi_write_flash(pdb, pBuffer, BufferSize, start);
        }

        HX_UINT32 ret = 0;
        if (st != EXT_STATUS_OK) {
            vt_err(f.fn, "(%u): vmkMgmt callback failed. status=%x", hx_shown(f), st);
            ret = hx_translate(st);
        }
        if (DisableReset != 0) {
            vt_err(f.fn, "(%u): Reset disabled by App for NVRAM ret=%x", hx_shown(f), ret);
            return hx_stop(ret);
        }
        if (ret == 0 && in_flash)
            ret = hx_translate(vtfcapi_reset_region(pdb, region));
        return hx_done(ret);
    });
}

extern "C" HX_UINT32 HXGetVariableValue(int Device, HX_PUINT8 pNVRam, HX_UINT32 parmNumber)
{
    return hx_port_call({.fn = __func__,
                         .device = Device,
                         .stale_code = HXPGT_DEV_NOT_FOUND,
                         .exit = hx_exit::dot_val},
                        [&](const hx_frame &, vt_priv_db *) {
                            return hx_done(vtfcapi_get_nvram_param(pNVRam, parmNumber));
                        });
}

extern "C" HX_UINT32 HXSetVariableValue(int Device, HX_PUINT8 pNVRam, HX_UINT32 parmNumber,
                                        HX_UINT32 dwSetValue)
{
    return hx_port_call({.fn = __func__,
                         .device = Device,
                         .stale_code = HXPGT_DEV_NOT_FOUND,
                         .exit = hx_exit::bare},
                        [&](const hx_frame &f, vt_priv_db *) {
        const uint32_t st = vtfcapi_set_nvram_param(pNVRam, parmNumber, dwSetValue);
        if (st != 0) {
            vt_err(f.fn, "(%u): set nvram param failed. status=%x", hx_shown(f), st);
            return hx_stop(hx_translate(st));
        }
        return hx_done(0);
    });
}
