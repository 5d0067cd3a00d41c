// Vendor API VPD calls: reading a port's VPD from the driver or from its
// flash region, and writing it through the driver.

#include <cstdint>
#include <cstring>

#include "hxapi.h"
#include "vt_bytes.h"
#include "vt_ports.h"
#include "vt_flash_io.h"
#include "vt_log.h"
#include "vt_regions.h"
#include "vt_request.h"
#include "vt_vpd.h"

namespace {

constexpr uint32_t kTrace = VT_DEBUG_LEVEL_2;
constexpr uint32_t kError = VT_DEBUG_LEVEL_3;

uint32_t handle(int device) { return static_cast<uint32_t>(device); }

HX_UINT32 translate(uint64_t st) { return HXXlateHXPErr(static_cast<HX_UINT32>(st), 0); }

} // namespace

extern "C" HX_UINT32 HXGetVpd(int Device, HX_UINT16 /*HbaDevPortNum*/, HX_PUINT8 pBuffer,
                              HX_PUINT32 pBufferSize)
{
    static const char fn[] = "HXGetVpd";
    const uint32_t h = handle(Device);
    vt_log_handle(kTrace, fn, h, "): entered, BufferSize=",
                  pBufferSize != nullptr ? *pBufferSize : 0, VT_DEC_NUM);
    if (pBuffer == nullptr || pBufferSize == nullptr || *pBufferSize == 0) {
        vt_log_handle(kError, fn, h, "): Invalid parameter.");
        return HXPGT_INVALID_PARAMETER;
    }
    vt_priv_db *pdb = vtfcapi_get_pdb_from_user_handle(h);
    if (pdb == nullptr) {
        vt_log_handle(kError, fn, h, "): get pdb failed.");
        return HXPGT_DEV_NOT_FOUND;
    }
    const uint32_t vpd_size = vtfcapi_vpd_size(pdb);
    vt_heap_bytes vpd = vt_alloc_zeroed(vpd_size);
    if (!vpd) {
        vt_log_handle(kError, fn, h, "): mem alloc failed.");
        return HXPGT_OUT_OF_MEMORY;
    }

    uint64_t st = 0;
    if (vtfcapi_is_flash_vpd(pdb)) {
        const uint32_t region = vtfcapi_vpd_region(pdb);
        uint64_t start = 0, size = 0;
        if (vtfcapi_map_region(pdb, region, &start, &size) != 0) {
            vt_log_handle(kError, fn, h, "): No such Region=", region, VT_HEX_NUM);
            return HXPGT_INVALID_PARAMETER;
        }
        /* The VPD buffer is the chip's VPD size: a larger region is read
         * only as far as that, a smaller one leaves the rest zero. */
        const uint64_t n = size < vpd_size ? size : vpd_size;
        st = vt_retry_busy([&] { return vtfcapi_read_flash(pdb, vpd.get(), n, start); });
    } else {
        st = vt_retry_busy([&] {
            uint32_t len = vpd_size;
            return vtfcapi_get_vpd(pdb, vpd.get(), &len);
        });
    }
    HX_UINT32 ret = 0;
    if (st == EXT_STATUS_OK) {
        std::memcpy(pBuffer, vpd.get(), vpd_size < *pBufferSize ? vpd_size : *pBufferSize);
    } else {
        vt_log_handle(kError, fn, h, "): vmkMgmt callback failed. status=", st, VT_HEX_NUM);
        ret = translate(st);
    }
    vt_log_handle(kTrace, fn, h, "): exiting. ret=", ret, VT_HEX_NUM);
    return ret;
}

extern "C" HX_UINT32 HXUpdateVpd(int Device, HX_UINT16 /*HbaDevPortNum*/, HX_PUINT8 pBuffer,
                                 HX_PUINT32 pBufferSize)
{
    static const char fn[] = "HXUpdateVpd";
    const uint32_t h = handle(Device);
    vt_log_handle(kTrace, fn, h, "): entered, BufferSize=",
                  pBufferSize != nullptr ? *pBufferSize : 0, VT_DEC_NUM);
    if (pBuffer == nullptr || pBufferSize == nullptr || *pBufferSize == 0) {
        vt_log_handle(kError, fn, h, "): Invalid parameter.");
        return HXPGT_INVALID_PARAMETER;
    }
    vt_priv_db *pdb = vtfcapi_get_pdb_from_user_handle(h);
    if (pdb == nullptr) {
        vt_log_func(kError, fn, ": get pdb failed.");
        return HXPGT_DEV_NOT_FOUND;
    }
    if (pdb->interface_type != EXT_DEF_FC_INTF_TYPE) {
        vt_log_handle(kError, fn, h, "): Not supported for vport.");
        return HXPGT_COMMAND_NOT_SUPPORTED;
    }
    if (vtfcapi_is_flash_vpd(pdb)) {
        vt_log_handle(kError, fn, h, "): Adapter not supported.");
        return HXPGT_COMMAND_NOT_SUPPORTED;
    }
    const uint64_t st = vtfcapi_set_vpd(pdb, pBuffer, *pBufferSize);
    HX_UINT32 ret = 0;
    if (st != EXT_STATUS_OK) {
        vt_log_handle(kError, fn, h, "): vmkMgmt callback failed. status=", st, VT_HEX_NUM);
        ret = translate(st);
    }
    vt_log_handle(kTrace, fn, h, "): exiting. ret=", ret, VT_HEX_NUM);
    return ret;
}
