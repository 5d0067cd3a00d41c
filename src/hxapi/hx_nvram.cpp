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

constexpr uint32_t kTrace = VT_DEBUG_LEVEL_2;
constexpr uint32_t kError = VT_DEBUG_LEVEL_3;

/* "): resizing ARBOR request from=<n> to=512 bytes." (only "from" in `radix`) */
void log_resize(const hx_frame &f, uint32_t from, uint8_t radix)
{
    if (!vt_log_on(kError))
        return;
    vtfcapi_dbg_print(f.fn, "(", hx_shown(f), VT_DEC_NUM, VT_NNL);
    vtfcapi_dbg_print(nullptr, "): resizing ARBOR request from=", from, radix, VT_NNL);
    vtfcapi_dbg_print(nullptr, " to=", HXPGT_NVRAM_SIZE, VT_DEC_NUM, VT_NNL);
    vtfcapi_dbg_print(nullptr, " bytes.", 0, VT_NO_NUM, VT_NL);
}

// The frame of both transfers: the size is traced, and a buffer or size of
// nothing is refused before the handle is looked at.
hx_frame nvram_frame(const char *fn, int device, const HX_UINT8 *buf, HX_UINT32 size,
                     hx_exit exit)
{
    return {fn,
            device,
            HXPGT_DEV_NOT_FOUND,
            buf != nullptr && size != 0,
            {"): entered, BufferSize=", size, VT_DEC_NUM},
            {},
            exit};
}

} // namespace

extern "C" HX_UINT32 HXGetNVRam(int Device, HX_UINT32 /*HbaDevPortNum*/, HX_UINT32 /*Mode*/,
                                HX_PUINT8 pBuffer, HX_UINT32 BufferSize)
{
    return hx_port_call(nvram_frame(__func__, Device, pBuffer, BufferSize, hx_exit::comma_ret),
                        [&](const hx_frame &f, vt_priv_db *pdb) {
        if (BufferSize > HXPGT_NVRAM_SIZE) {
            log_resize(f, BufferSize, VT_DEC_NUM);
            BufferSize = HXPGT_NVRAM_SIZE;
        }
        const vt_config_read_result r =
            vtfcapi_read_config_image(pdb, vt_config_image::nvram, pBuffer, BufferSize);
        if (r.no_region) {
            hx_line(f, kError, "): No such Region=", r.region, VT_HEX_NUM);
            return hx_stop(HXPGT_UNKNOWN);
        }
        if (vt_log_on(kTrace))
            vtfcapi_dbg_dump(": after vmkMgmt callback. NVRAM data dump:", pBuffer, 8,
                             BufferSize);
        if (r.status != EXT_STATUS_OK) {
            vt_log_func(kError, f.fn, ": vmkMgmt callback failed. status=", r.status,
                        VT_HEX_NUM);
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
            hx_line(f, kError, "): Not supported for vport.");
            return hx_stop(HXPGT_COMMAND_NOT_SUPPORTED);
        }

        const bool in_flash = vtfcapi_is_flash_nvram(pdb);
        const uint32_t region = in_flash ? vtfcapi_nvram_region(pdb) : INT_OPT_ROM_REGION_INVALID;
        uint64_t st = 0;
        if (!in_flash) {
            if (BufferSize > HXPGT_NVRAM_SIZE) {
                log_resize(f, BufferSize, VT_HEX_NUM);
                BufferSize = HXPGT_NVRAM_SIZE;
            }
            st = vtfcapi_set_nvram(pdb, pBuffer, BufferSize);
        } else {
            /* The checksum is the last of the image's 32-bit words: an image
             * shorter than one word has no room for it and is refused before
             * anything is touched. */
            if (BufferSize < 4) {
                hx_line(f, kError, "): BufferSize too small for the NVRAM checksum, size=",
                        BufferSize, VT_DEC_NUM);
                return hx_stop(HXPGT_INVALID_PARAMETER);
            }
            /* The size is checked against the region before the checksum
             * goes into the caller's buffer: the checksum walk covers the
             * size the caller declared, which only the region bounds, and a
             * refused image is left as the caller gave it. */
            uint64_t start = 0, size = 0;
            if (vtfcapi_map_region(pdb, region, &start, &size) != 0) {
                hx_line(f, kError, "): No such Region=", region, VT_HEX_NUM);
                return hx_stop(HXPGT_INVALID_PARAMETER);
            }
            if (size > BufferSize) {
                vt_log_func(kError, f.fn, ": small BufferSize, actual size=", size, VT_HEX_NUM);
                return hx_stop(HXPGT_BUFFER_TOO_SMALL);
            }
            /* A larger image would run past the NVRAM into the next region of
             * the flash: the image must be the region exactly. */
            if (BufferSize > size) {
                hx_line(f, kError, "): buffer too big, actual size=", size, VT_HEX_NUM);
                return hx_stop(HXPGT_OPT_ROM_SIZE_TOO_BIG);
            }
            vtfcapi_nvram_set_checksum(pBuffer, BufferSize);
            st = vtfcapi_write_flash(pdb, pBuffer, BufferSize, start);
        }

        HX_UINT32 ret = 0;
        if (st != EXT_STATUS_OK) {
            hx_line(f, kError, "): vmkMgmt callback failed. status=", st, VT_HEX_NUM);
            ret = hx_translate(st);
        }
        if (DisableReset != 0) {
            hx_line(f, kError, "): Reset disabled by App for NVRAM ret=", ret, VT_HEX_NUM);
            return hx_stop(ret);
        }
        if (ret == 0 && in_flash)
            ret = hx_translate(vtfcapi_reset_region(pdb, region));
        return hx_done(ret);
    });
}

extern "C" HX_UINT32 HXGetVariableValue(int Device, HX_PUINT8 pNVRam, HX_UINT32 parmNumber)
{
    return hx_port_call({__func__, Device, HXPGT_DEV_NOT_FOUND, true, {"): entered."}, {},
                         hx_exit::dot_val},
                        [&](const hx_frame &, vt_priv_db *) {
                            return hx_done(vtfcapi_get_nvram_param(pNVRam, parmNumber));
                        });
}

extern "C" HX_UINT32 HXSetVariableValue(int Device, HX_PUINT8 pNVRam, HX_UINT32 parmNumber,
                                        HX_UINT32 dwSetValue)
{
    return hx_port_call({__func__, Device, HXPGT_DEV_NOT_FOUND, true, {"): entered."}, {},
                         hx_exit::bare},
                        [&](const hx_frame &f, vt_priv_db *) {
        const uint32_t st = vtfcapi_set_nvram_param(pNVRam, parmNumber, dwSetValue);
        if (st != 0) {
            hx_line(f, kError, "): set nvram param failed. status=", st, VT_HEX_NUM);
            return hx_stop(hx_translate(st));
        }
        return hx_done(0);
    });
}
