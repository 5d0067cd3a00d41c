// Converged-adapter data of the vendor API: the FCoE identity, DCBX
// parameters and firmware versions of a converged port (HXGetCnaPortData),
// and Corra management (HXCorraMgt), of which only the XGMAC statistics are
// served.  Both go through the driver's converged interface and answer on
// GROVE-series adapters only.
//
// The argument checks come before the handle is looked at, in this order:
// missing records, then a driver without the converged interface.
#include <cstdlib>
#include <cstring>
#include <memory>

#include "hx_flash_records.h"
#include "hx_frame.h"
#include "hxapi.h"
#include "vt_channel.h"
#include "vt_log.h"
#include "vt_ports.h"
#include "vt_wrappers_diag.h"

namespace {

// Answers requests for converged-port data by checking the caller's buffer, fetching the data and
// copying it out. The two exported calls check their arguments, then pass a lambda to
// hx_port_call, which supplies the port record; the lambda tests the adapter family before it
// looks at the operation. Where the driver is asked, its answer lands first in a zeroed heap block
// owned by a heap_ptr and reaches the caller's buffer only if answer_ok accepts the status.
// heap_free lets those blocks, which come from calloc, be released with free on every return path.
struct heap_free {
    void operator()(void *p) const { std::free(p); }
};
template <typename T> using heap_ptr = std::unique_ptr<T, heap_free>;
// Gives n zeroed objects, or an empty pointer when calloc fails. It does not throw, so each caller
// has to test the pointer. No constructor or destructor runs, so T must be a plain type for which
// all-zero bytes are a valid start.
template <typename T> heap_ptr<T> heap_zeroed(size_t n = 1)
{
    return heap_ptr<T>(static_cast<T *>(std::calloc(n, sizeof(T))));
}

// Overrun and underrun count as answers: the data is copied to the caller and the call reports 0.
// Code that copies a driver block tests this before the copy, and driver_result tests it again for
// the return value, so the two stay in step.
bool answer_ok(int32_t st)
{
    return st == EXT_STATUS_OK || st == EXT_STATUS_DATA_OVERRUN || st == EXT_STATUS_DATA_UNDERRUN;
}

// A driver status as the call's result: 0 for an answer, the translated
// status (and its error line) otherwise.
hx_result driver_result(const hx_frame &f, int32_t st)
{
    // Must come before the translation, since an overrun or underrun has to end as 0 here and not
    // as an error code.
    if (answer_ok(st))
        return hx_done(0);
    vt_err(f.fn, "(%u): bad status=%x", hx_shown(f), uint32_t(st));
    return hx_done(hx_translate(uint32_t(st)));
}

// Tested before hx_port_call in both exported calls, so a driver without the interface is reported
// even when the device handle is bad.
bool cna_interface_registered() { return vt_cna_callbacks_supported != 0; }

// Treats *psize as input and output. Below HXP_MIN_DCBX_BUF nothing is copied and *psize becomes
// that minimum, so the caller can retry with it. On success *psize becomes the number of bytes
// copied; when memory runs out or the driver fails, it and the buffer stay as they were.
hx_result cna_dcbx(const hx_frame &f, vt_priv_db *pdb, HX_UINT8 *out, HX_UINT32 *psize)
{
    vt_trace(f.fn, "(%u): got get DCBX parameters command.", hx_shown(f));
    if (*psize < HXP_MIN_DCBX_BUF) {
        vt_err(f.fn, "(%u): invalid size=%u", hx_shown(f), *psize);
        *psize = HXP_MIN_DCBX_BUF;
        return hx_done(HXPGT_BUFFER_TOO_SMALL);
    }
    auto block = heap_zeroed<uint8_t>(DCBX_PARAM_BUFFER_SIZE);
    if (!block) {
        vt_err(f.fn, "(%u): DCBX parameters malloc failed.", hx_shown(f));
        return hx_done(HXPGT_OUT_OF_MEMORY);
    }
    uint32_t got = DCBX_PARAM_BUFFER_SIZE;
    const int32_t st = vtfcapi_get_dcbx_param(pdb, block.get(), &got);
    if (answer_ok(st)) {
        // Copies the smaller of the two sizes: a buffer 100 bytes larger than the block gets
        // DCBX_PARAM_BUFFER_SIZE bytes and its last 100 are not touched, while a smaller one gets
        // a truncated block. The block started zeroed, so bytes the driver did not fill arrive as
        // 0.
        const uint32_t n = *psize < DCBX_PARAM_BUFFER_SIZE ? *psize : DCBX_PARAM_BUFFER_SIZE;
        std::memcpy(out, block.get(), n);
        *psize = n;
    }
    return driver_result(f, st);
}

// The size needed depends on the adapter, so a caller may pass a small *psize, read the required
// size back with HXPGT_BUFFER_TOO_SMALL and call again. On success *psize is left alone and the
// whole buffer, including any excess, has been cleared first.
hx_result cna_versions(const hx_frame &f, vt_priv_db *pdb, HX_UINT8 *out, HX_UINT32 *psize)
{
    vt_trace(f.fn, "(%u): got read adapter versions command.", hx_shown(f));
    const vt_hw_info *hw = pdb->hw_info;
    const uint32_t n = hw != nullptr ? vtfcapi_get_number_of_bits_set(hw->fcoe_valid) : 0;
    // Eight bytes plus one REGIONVERSION for each bit set in fcoe_valid: three bits need 8 + 3 *
    // sizeof(REGIONVERSION), no bits need 8.
    const uint32_t need = 8u + uint32_t(sizeof(REGIONVERSION)) * n;
    if (*psize < need) {
        vt_err(f.fn, "(%u): invalid size=%u", hx_shown(f), *psize);
        *psize = need;
        return hx_done(HXPGT_BUFFER_TOO_SMALL);
    }
    // The versions were collected at load: no driver request.
    std::memset(out, 0, *psize);
    vtfcapi_copy_fcoe_versions(hw, reinterpret_cast<ADAPTERREGIONVERSION *>(out));
    return hx_done(0);
}

// Wants exactly sizeof(CNAPORTPROPERTY); a larger buffer is refused too, and unlike the other two
// operations the required size is not written back.
hx_result cna_identity(const hx_frame &f, vt_priv_db *pdb, HX_UINT8 *out, HX_UINT32 *psize)
{
    vt_trace(f.fn, "(%u): got get id command.", hx_shown(f));
    if (*psize != sizeof(CNAPORTPROPERTY)) {
        vt_err(f.fn, "(%u): invalid size=%u", hx_shown(f), *psize);
        return hx_done(HXPGT_INVALID_PARAMETER);
    }
    auto port = heap_zeroed<vt_cna_port>();
    if (!port) {
        vt_err(f.fn, "(%u): cna port malloc failed.", hx_shown(f));
        return hx_done(HXPGT_OUT_OF_MEMORY);
    }
    const int32_t st = vtfcapi_query_cnaport(pdb, port.get());
    if (answer_ok(st)) {
        // Field by field: the rest of the caller's record keeps its contents.
        CNAPORTPROPERTY &u = *reinterpret_cast<CNAPORTPROPERTY *>(out);
        u.VLanId = port->vlan_id;
        std::memcpy(u.VNPortMACAddress, port->vn_port_mac_address, sizeof(u.VNPortMACAddress));
        if ((port->fabric_param & VT_CNA_FABRIC_PARAM_SPMA) == 0)
            u.FabricParam = HXPGT_MAC_ADDR_MODE_FPMA;
    }
    return driver_result(f, st);
}

} // namespace

// Returns HXPGT_INVALID_PARAMETER both for a missing pointer and for an unknown operation, but the
// second is found only after the port and its family are accepted. On other adapters an unknown
// operation therefore gives HXPGT_COMMAND_NOT_SUPPORTED.
extern "C" HX_UINT32 HXGetCnaPortData(int Device, HX_UINT16 /*CnaDevPortNum*/,
                                      HX_UINT32 Operation, HX_UINT8 *pCnaPortData,
                                      HX_UINT32 *pCnaPortDataSize)
{
    const hx_frame frame{.fn = __func__, .device = Device, .stale_code = HXPGT_DEV_NOT_FOUND};
    // Every operation reads the size and most write it back: a missing
    // size is refused first, like a missing buffer.
    if (pCnaPortDataSize == nullptr) {
        vt_err(frame.fn, "(%u): no buffer size given.", hx_shown(frame));
        return HXPGT_INVALID_PARAMETER;
    }
    if (pCnaPortData == nullptr) {
        vt_err(frame.fn, "(%u): no buffer allocated.", hx_shown(frame));
        return HXPGT_INVALID_PARAMETER;
    }
    if (!cna_interface_registered()) {
        vt_err(frame.fn, "(%u): driver does not support CNA.", hx_shown(frame));
        return HXPGT_INVALID_REQUEST;
    }
    return hx_port_call(frame, [&](const hx_frame &f, vt_priv_db *pdb) {
        if (!IS_GROVE(pdb)) {
            vt_err(f.fn, "(%u): not FCoE CNA.", hx_shown(f));
            return hx_done(HXPGT_COMMAND_NOT_SUPPORTED);
        }
        switch (Operation) {
        case READ_CNA_DCBX_PARAM: return cna_dcbx(f, pdb, pCnaPortData, pCnaPortDataSize);
        case READ_ADAPTER_VERSIONS: return cna_versions(f, pdb, pCnaPortData, pCnaPortDataSize);
        case READ_CNA_GET_ID_DATA: return cna_identity(f, pdb, pCnaPortData, pCnaPortDataSize);
        default:
            vt_trace(f.fn, "(%u): invalid Opreation=%x", hx_shown(f), Operation);
            return hx_done(HXPGT_INVALID_PARAMETER);
        }
    });
}

// Reads the buffer address and size once, before the port call, and works on those copies.
// TotalByteCount is not written back, so the caller learns of a short buffer only from the return
// code.
extern "C" HX_UINT32 HXCorraMgt(int Device, HX_UINT16 Operation, PHX_CORRA_MGT pParameters)
{
    const hx_frame frame{.fn = __func__, .device = Device, .stale_code = HXPGT_DEV_NOT_FOUND};
    if (pParameters == nullptr) {
        vt_err(frame.fn, "(%u): no buffer allocated.", hx_shown(frame));
        return HXPGT_INVALID_PARAMETER;
    }
    if (!cna_interface_registered()) {
        vt_err(frame.fn, "(%u): driver does not support CNA.", hx_shown(frame));
        return HXPGT_INVALID_REQUEST;
    }
    // Only the data buffer and its size are read, whatever the operation.
    HX_UINT8 *const data = pParameters->sp.CorraManageInfo.pDataBytes;
    const HX_UINT32 size = pParameters->sp.CorraManageInfo.TotalByteCount;
    if (data == nullptr) {
        vt_err(frame.fn, "(%u): no data buffer allocated.", hx_shown(frame));
        return HXPGT_INVALID_PARAMETER;
    }
    if (size == 0) {
        vt_err(frame.fn, "(%u): invalid data buffer size=.", hx_shown(frame));
        return HXPGT_INVALID_PARAMETER;
    }
    return hx_port_call(frame, [&](const hx_frame &f, vt_priv_db *pdb) {
        if (!IS_GROVE(pdb)) {
            vt_err(f.fn, "(%u): not FCoE CNA.", hx_shown(f));
            return hx_done(HXPGT_COMMAND_NOT_SUPPORTED);
        }
        if (Operation != INT_SC_CORRA_MANAGE_INFO) {
            vt_trace(f.fn, "(%u): invalid Opreation=%x", hx_shown(f), uint32_t(Operation));
            return hx_done(HXPGT_INVALID_PARAMETER);
        }
        vt_trace(f.fn, "(%u): got get info command.", hx_shown(f));
        // A larger buffer is accepted, but only its first HXP_XGMAC_DATA_SIZE bytes are written.
        // The required size goes to the log and not to the caller.
        if (size < HXP_XGMAC_DATA_SIZE) {
            vt_err(f.fn, "(%u): invalid size=%u", hx_shown(f), size);
            vt_err(f.fn, "(%u): min size req=%u", hx_shown(f), HXP_XGMAC_DATA_SIZE);
            return hx_done(HXPGT_BUFFER_TOO_SMALL);
        }
        auto block = heap_zeroed<uint8_t>(HXP_XGMAC_DATA_SIZE);
        if (!block) {
            vt_err(f.fn, "(%u): XGMAC parameters malloc failed.", hx_shown(f));
            return hx_done(HXPGT_OUT_OF_MEMORY);
        }
        const int32_t st = vtfcapi_get_xgmac_stats(pdb, block.get(), HXP_XGMAC_DATA_SIZE);
        if (answer_ok(st))
            std::memcpy(data, block.get(), HXP_XGMAC_DATA_SIZE); // size >= the block
        return driver_result(f, st);
    });
}
