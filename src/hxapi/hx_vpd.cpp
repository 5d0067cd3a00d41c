// Vendor API VPD calls: reading a port's VPD from the driver or from its
// flash region, and writing it through the driver.

#include <cstdint>
#include <cstring>

#include "hx_frame.h"
#include "hxapi.h"
#include "vt_bytes.h"
#include "vt_config_read.h"
#include "vt_ports.h"
#include "vt_flash_io.h"
#include "vt_log.h"
#include "vt_vpd.h"

namespace {

// The frame of both calls: the size is traced, and a buffer or size of
// nothing is refused before the handle is looked at.
hx_frame vpd_frame(const char *fn, int device, const HX_UINT8 *buf, const HX_UINT32 *size,
                   hx_miss miss)
{
    return {.fn = fn,
            .device = device,
            .stale_code = HXPGT_DEV_NOT_FOUND,
            .args_ok = buf != nullptr && size != nullptr && *size != 0,
            .entry = hx_entry::buffer_size,
            .entry_args = {size != nullptr ? *size : 0u},
            .miss = miss};
}

} // namespace

extern "C" HX_UINT32 HXGetVpd(int Device, HX_UINT16 /*HbaDevPortNum*/, HX_PUINT8 pBuffer,
                              HX_PUINT32 pBufferSize)
{
    return hx_port_call(vpd_frame(__func__, Device, pBuffer, pBufferSize, hx_miss::handle_line),
                        [&](const hx_frame &f, vt_priv_db *pdb) {
        const uint32_t vpd_size = vtfcapi_vpd_size(pdb);
        vt_heap_bytes vpd = vt_alloc_zeroed(vpd_size);
        if (!vpd) {
            vt_err(f.fn, "(%u): mem alloc failed.", hx_shown(f));
            return hx_stop(HXPGT_OUT_OF_MEMORY);
        }
        /* The VPD buffer is the chip's VPD size: a larger region is read
         * only as far as that, a smaller one leaves the rest zero. */
        const vt_config_read_result r =
            vtfcapi_read_config_image(pdb, vt_config_image::vpd, vpd.get(), vpd_size);
        if (r.no_region) {
            vt_err(f.fn, "(%u): No such Region=%x", hx_shown(f), r.region);
            return hx_stop(HXPGT_INVALID_PARAMETER);
        }
        if (r.status != EXT_STATUS_OK) {
            vt_err(f.fn, "(%u): vmkMgmt callback failed. status=%x", hx_shown(f), r.status);
            return hx_done(hx_translate(r.status));
        }
        std::memcpy(pBuffer, vpd.get(), vpd_size < *pBufferSize ? vpd_size : *pBufferSize);
        return hx_done(0);
    });
}

extern "C" HX_UINT32 HXUpdateVpd(int Device, HX_UINT16 /*HbaDevPortNum*/, HX_PUINT8 pBuffer,
                                 HX_PUINT32 pBufferSize)
{
    return hx_port_call(vpd_frame(__func__, Device, pBuffer, pBufferSize, hx_miss::func_line),
                        [&](const hx_frame &f, vt_priv_db *pdb) {
        if (pdb->interface_type != EXT_DEF_FC_INTF_TYPE) {
            vt_err(f.fn, "(%u): Not supported for vport.", hx_shown(f));
            return hx_stop(HXPGT_COMMAND_NOT_SUPPORTED);
        }
        if (vtfcapi_is_flash_vpd(pdb)) {
            vt_err(f.fn, "(%u): Adapter not supported.", hx_shown(f));
            return hx_stop(HXPGT_COMMAND_NOT_SUPPORTED);
        }
        const uint64_t st = vtfcapi_set_vpd(pdb, pBuffer, *pBufferSize);
        if (st != EXT_STATUS_OK) {
            vt_err(f.fn, "(%u): vmkMgmt callback failed. status=%x", hx_shown(f), st);
            return hx_done(hx_translate(st));
        }
        return hx_done(0);
    });
}
