// Vendor API hardware diagnostics: the optical module's SFF-8472 pages over
// the adapter's I2C bus, the board temperature, the identification beacon,
// single SerDes registers and the SerDes parameter block.
//
// Every call refuses a null buffer or result pointer with
// HXPGT_INVALID_PARAMETER before the handle is looked at, so a careless
// caller gets a code rather than a crash.
#include <cstdint>
#include <cstring>

#include "hx_frame.h"
#include "hxapi.h"
#include "vt_bytes.h"
#include "vt_flash_io.h"
#include "vt_log.h"
#include "vt_ports.h"
#include "vt_wrappers_diag.h"

// Runs hardware diagnostics on a held port, each entry point building its frame with hw_frame and
// doing its work in a body under hx_port_call. A body first checks that the card or interface
// supports the request where that matters, then its sizes, then sends the request to the driver.
// Driver failures are logged, translated and still traced on exit, while refusals made here leave
// at once through hx_stop. The register calls share serdes_access, which differs only by record
// type and driver operation.
static_assert(HXPGT_BEACON_ON == EXT_DEF_GRN_BLINK_ON && HXPGT_BEACON_OFF == EXT_DEF_GRN_BLINK_OFF,
              "beacon modes are the driver's");
// HXGetBoardTemp checks the caller's size against BOARD_TEMP but has the driver fill the other
// record, so the two must stay the same size.
static_assert(sizeof(BOARD_TEMP) == sizeof(vt_get_board_temp_data), "temperature record");

namespace {

constexpr uint16_t SFP_DEV_SERIAL_ID = 0xA0;
constexpr uint16_t SFP_DEV_DIAG = 0xA2;
// Two pages of 256 bytes make up the 512 bytes of HX_SFP_DATA.
constexpr uint16_t SFP_PAGE_SIZE = 256;

// Fills in what the calls here have in common; only the argument check and the wording of the
// stale-handle line vary.
hx_frame hw_frame(const char *fn, int device, bool args_ok, hx_miss miss = hx_miss::handle_line)
{
    return {.fn = fn,
            .device = device,
            .stale_code = HXPGT_DEV_NOT_FOUND,
            .args_ok = args_ok,
            .miss = miss};
}

// A driver failure of a one-request call: logged and translated.
hx_result driver_failed(const hx_frame &f, vt_drv_status st)
{
    // The status is logged raw because the caller sees only the translated code. Leaving through
    // hx_done keeps the exit trace.
    vt_err(f.fn, "(%u): vmkMgmt callback failed. status=%x", hx_shown(f), uint32_t(st));
    return hx_done(hx_translate(uint32_t(st)));
}

// Card families whose temperature may be asked for; on others HXGetBoardTemp refuses without
// sending a request.
bool has_board_temp(const vt_priv_db *pdb)
{
    return IS_BIRCH(pdb) || IS_CEDAR1(pdb) || IS_DOGWOOD(pdb) || IS_FIR(pdb) ||
           IS_GINKGO1(pdb) || IS_HAZEL1(pdb);
}

// Leaves without an exit trace, as its own error line already gives the reason.
hx_result card_not_supported(const hx_frame &f)
{
    vt_err(f.fn, "(%u): Card not supported.", hx_shown(f));
    return hx_stop(HXPGT_COMMAND_NOT_SUPPORTED);
}

} // namespace

extern "C" HX_UINT32 HXGetSFPData(int Device, HX_UINT16 /*HbaDevPortNum*/, PHX_SFP_DATA pBuffer,
                                  HX_UINT32 BufferSize)
{
    return hx_port_call(hw_frame(__func__, Device, pBuffer != nullptr),
                        [&](const hx_frame &f, vt_priv_db *pdb) {
        // A short buffer is refused before either page is read, so the copy at the end can take
        // the full record.
        if (BufferSize < sizeof(HX_SFP_DATA)) {
            vt_err(f.fn, ": Invalid buf size=%u", BufferSize);
            return hx_stop(HXPGT_BUFFER_TOO_SMALL);
        }
        // The work buffer is the 512 bytes of the two pages, whatever room
        // the caller declares beyond them.
        vt_heap_bytes work = vt_alloc_zeroed(sizeof(HX_SFP_DATA));
        if (!work) {
            vt_err(f.fn, "(%u): mem alloc failed.", hx_shown(f));
            return hx_stop(HXPGT_OUT_OF_MEMORY);
        }
        // Both pages are read even when the first fails; the first failure
        // is the one reported.
        HX_UINT32 ret = 0;
        // The order fixes the layout of the result: the serial ID page fills bytes 0-255 and the
        // diagnostics page bytes 256-511.
        const uint16_t devs[2] = {SFP_DEV_SERIAL_ID, SFP_DEV_DIAG};
        for (unsigned i = 0; i < 2; ++i) {
            const vt_drv_status st = vtfcapi_get_i2c_buffer(pdb, devs[i], 0, 0, SFP_PAGE_SIZE,
                                                            work.get() + i * SFP_PAGE_SIZE);
            if (st != EXT_STATUS_OK) {
                vt_err(f.fn, "(%u): vmkMgmt callback failed. status=%x", hx_shown(f),
                       uint32_t(st));
                // If the first page fails and the second succeeds, ret keeps the first page's
                // code; if both fail, the second is only logged.
                if (ret == 0)
                    ret = hx_translate(uint32_t(st));
            }
        }
        // All or nothing: after a failure of either page the caller's buffer is left as it was,
        // which is why the reads go to a work buffer.
        if (ret == 0)
            std::memcpy(pBuffer, work.get(), sizeof(HX_SFP_DATA));
        return hx_done(ret);
    });
}

extern "C" HX_UINT32 HXReadSFPData(int Device, HX_UINT16 /*HbaDevPortNum*/, HX_UINT16 DevAddr,
                                   HX_PUINT8 pBuffer, HX_UINT32 BufferSize, HX_UINT16 DataAddr,
                                   HX_UINT16 Options, HX_PUINT16 /*pExitParam*/)
{
    return hx_port_call(hw_frame(__func__, Device, pBuffer != nullptr),
                        [&](const hx_frame &f, vt_priv_db *pdb) {
        // The transfer length is 16 bits wide, so just the low half of BufferSize counts: 0x10100
        // asks for 0x100, or 256 bytes. The result is never larger than what the caller declared.
        const uint16_t len = uint16_t(BufferSize & 0xFFFFu);
        const vt_drv_status st =
            vtfcapi_get_i2c_buffer(pdb, DevAddr, DataAddr, Options, len, pBuffer);
        // The dump shows what the buffer holds after the read, also after a
        // failed one.
        if (vt_log_on(VT_LOG_ERROR))
            vtfcapi_dbg_dump(": DUMP data:", pBuffer, 8, len);
        if (st != EXT_STATUS_OK)
            return driver_failed(f, st);
        return hx_done(0);
    });
}

extern "C" HX_UINT32 HXWriteSFPData(int Device, HX_UINT16 /*HbaDevPortNum*/, HX_UINT16 DevAddr,
                                    HX_PUINT8 pBuffer, HX_UINT32 BufferSize, HX_UINT16 DataAddr,
                                    HX_UINT16 Options, HX_PUINT16 /*pExitParam*/)
{
    // The one call here whose stale-handle line names the function without the handle.
    return hx_port_call(hw_frame(__func__, Device, pBuffer != nullptr, hx_miss::func_line),
                        [&](const hx_frame &f, vt_priv_db *pdb) {
        const uint16_t len = uint16_t(BufferSize & 0xFFFFu);
        // The bytes go to the driver straight from the caller's buffer, with address and options
        // passed on unchecked.
        const vt_drv_status st =
            vtfcapi_set_i2c_buffer(pdb, DevAddr, DataAddr, Options, len, pBuffer);
        if (st != EXT_STATUS_OK)
            return driver_failed(f, st);
        return hx_done(0);
    });
}

extern "C" HX_UINT32 HXGetBoardTemp(int Device, HX_UINT16 /*HbaDevPortNum*/, PBOARD_TEMP ptemp,
                                    HX_UINT16 size)
{
    return hx_port_call(hw_frame(__func__, Device, ptemp != nullptr),
                        [&](const hx_frame &f, vt_priv_db *pdb) {
        // The card is checked before the size, so an unsupported card gives
        // HXPGT_COMMAND_NOT_SUPPORTED even when the buffer is too small.
        if (!has_board_temp(pdb))
            return card_not_supported(f);
        if (size < sizeof(BOARD_TEMP)) {
            vt_err(f.fn, "(%u): Invalid BufferSize=%u", hx_shown(f), unsigned(size));
            return hx_stop(HXPGT_BUFFER_TOO_SMALL);
        }
        // The driver fills this private record rather than the caller's, so a failed request
        // leaves *ptemp untouched.
        vt_heap_bytes raw = vt_alloc_zeroed(sizeof(vt_get_board_temp_data));
        if (!raw) {
            vt_err(f.fn, "(%u): mem alloc failed.", hx_shown(f));
            return hx_stop(HXPGT_OUT_OF_MEMORY);
        }
        auto *temp = reinterpret_cast<vt_get_board_temp_data *>(raw.get());
        const vt_drv_status st =
            vtfcapi_get_board_temp(pdb, temp, uint32_t(sizeof(vt_get_board_temp_data)));
        if (st != EXT_STATUS_OK)
            return driver_failed(f, st);
        // Only the two temperature words: Reserved stays as the caller had it.
        ptemp->IntTemp = temp->IntTemp;
        ptemp->FracTemp = temp->FracTemp;
        return hx_done(0);
    });
}

extern "C" HX_UINT32 HXGetBeaconControl(int Device, HX_UINT32 *pUpdateMode)
{
    return hx_port_call(hw_frame(__func__, Device, pUpdateMode != nullptr),
                        [&](const hx_frame &f, vt_priv_db *pdb) {
        vt_beacon_data b{};
        uint32_t detail = 0;
        const vt_drv_status st = vtfcapi_get_beacon(pdb, &b, &detail);
        if (st != EXT_STATUS_OK) {
            vt_err(f.fn, "(%u): vmkMgmt callback failed. status=%x detail_status=%x",
                   hx_shown(f), uint32_t(st), detail);
            // Calls HXXlateHXPErr directly because hx_translate passes 0 as the detail and would
            // lose the one the driver gave.
            return hx_done(HXXlateHXPErr(uint32_t(st), detail));
        }
        *pUpdateMode = b.State;
        return hx_done(0);
    });
}

extern "C" HX_UINT32 HXUpdateBeaconControl(int Device, HX_UINT32 UpdateMode)
{
    return hx_port_call(hw_frame(__func__, Device, true), [&](const hx_frame &f, vt_priv_db *pdb) {
        // Only a port of the FC interface type may change the beacon; HXGetBeaconControl makes no
        // such check.
        if (pdb->interface_type != EXT_DEF_FC_INTF_TYPE) {
            vt_err(f.fn, "(%u): Not supported for vport.", hx_shown(f));
            return hx_stop(HXPGT_COMMAND_NOT_SUPPORTED);
        }
        // The mode goes to the driver as given: it knows which it accepts.
        vt_beacon_data b{};
        b.State = UpdateMode;
        uint32_t detail = 0;
        const vt_drv_status st = vtfcapi_set_beacon(pdb, b, &detail);
        if (st != EXT_STATUS_OK) {
            vt_err(f.fn, "(%u): vmkMgmt callback failed. status=%x detail_status=%x",
                   hx_shown(f), uint32_t(st), detail);
            return hx_done(HXXlateHXPErr(uint32_t(st), detail));
        }
        return hx_done(0);
    });
}

namespace {

// Cards that take the 16-bit register calls. The Ex calls accept a different card, so no card
// passes both checks unless these macros overlap.
bool has_serdes_reg(const vt_priv_db *pdb) { return IS_CEDAR1(pdb) || IS_DOGWOOD(pdb); }

// One 16-bit SerDes register access; *val in for a write, out for a read.
template <typename Reg, typename Addr, typename Val, typename Op>
hx_result serdes_access(const hx_frame &f, vt_priv_db *pdb, uint16_t cmd, Addr addr, Val *val,
                        Op op)
{
    // Reg and op must belong together, since op is handed the record's address and its size; each
    // caller names both.
    Reg reg{};
    reg.cmd = cmd;
    reg.addr = addr;
    // A read sends 0 and does not look at *val, so the caller need not set it first.
    reg.val = cmd == INT_SC_WRITE_SERDES_REG ? *val : 0;
    const vt_drv_status st = op(pdb, &reg, uint32_t(sizeof reg));
    if (st != EXT_STATUS_OK)
        return driver_failed(f, st);
    // Reached only on success, so a failed read leaves the caller's value alone; a write never
    // changes it.
    if (cmd == INT_SC_READ_SERDES_REG)
        *val = reg.val;
    return hx_done(0);
}

} // namespace

extern "C" HX_UINT32 HXGetFCSerDesRegister(int Device, HX_UINT16 /*HbaDevPortNum*/,
                                           HX_UINT16 SerDesRegAddr, HX_PUINT16 pData)
{
    return hx_port_call(hw_frame(__func__, Device, pData != nullptr),
                        [&](const hx_frame &f, vt_priv_db *pdb) {
        if (!has_serdes_reg(pdb))
            return card_not_supported(f);
        // pData was checked for null by the frame, so serdes_access can store through it.
        return serdes_access<vt_serdes_reg>(f, pdb, INT_SC_READ_SERDES_REG, SerDesRegAddr, pData,
                                            vtfcapi_serdes_reg_ops);
    });
}

extern "C" HX_UINT32 HXSetFCSerDesRegister(int Device, HX_UINT16 /*HbaDevPortNum*/,
                                           HX_UINT16 SerDesRegAddr, HX_UINT16 Data)
{
    return hx_port_call(hw_frame(__func__, Device, true), [&](const hx_frame &f, vt_priv_db *pdb) {
        if (!has_serdes_reg(pdb))
            return card_not_supported(f);
        // Data is this function's own parameter and outlives the body, so passing its address is
        // enough.
        return serdes_access<vt_serdes_reg>(f, pdb, INT_SC_WRITE_SERDES_REG, SerDesRegAddr,
                                            &Data, vtfcapi_serdes_reg_ops);
    });
}

extern "C" HX_UINT32 HXGetFCSerDesRegisterEx(int Device, HX_UINT16 /*HbaDevPortNum*/,
                                             HX_UINT32 SerDesRegAddr, HX_PUINT32 pData)
{
    return hx_port_call(hw_frame(__func__, Device, pData != nullptr),
                        [&](const hx_frame &f, vt_priv_db *pdb) {
        // The Ex pair is for this card alone and carries 32-bit addresses and values, hence its
        // own record and driver operation.
        if (!IS_HAZEL1(pdb))
            return card_not_supported(f);
        return serdes_access<vt_serdes_reg_ex>(f, pdb, INT_SC_READ_SERDES_REG, SerDesRegAddr,
                                               pData, vtfcapi_serdes_reg_ops_ex);
    });
}

extern "C" HX_UINT32 HXSetFCSerDesRegisterEx(int Device, HX_UINT16 /*HbaDevPortNum*/,
                                             HX_UINT32 SerDesRegAddr, HX_UINT32 Data)
{
    return hx_port_call(hw_frame(__func__, Device, true), [&](const hx_frame &f, vt_priv_db *pdb) {
        if (!IS_HAZEL1(pdb))
            return card_not_supported(f);
        return serdes_access<vt_serdes_reg_ex>(f, pdb, INT_SC_WRITE_SERDES_REG, SerDesRegAddr,
                                               &Data, vtfcapi_serdes_reg_ops_ex);
    });
}

extern "C" HX_UINT32 HXReadSerdesParams(int Device, HX_UINT8 *pserdes, HX_UINT32 pserdes_size)
{
    return hx_port_call(hw_frame(__func__, Device, pserdes != nullptr),
                        [&](const hx_frame &f, vt_priv_db *pdb) {
        // The card check comes first, so a zero size on another card reports the unsupported card.
        if (!IS_BIRCH(pdb))
            return card_not_supported(f);
        if (pserdes_size == 0) {
            vt_err(f.fn, "(%u): Invalid parameter.", hx_shown(f));
            return hx_stop(HXPGT_INVALID_PARAMETER);
        }
        // The driver call gets the caller's buffer and full size directly, with no work copy, so
        // after a failure the buffer's contents should not be relied on.
        const vt_drv_status st = vtfcapi_read_serdes_params(pdb, pserdes, pserdes_size);
        if (st != EXT_STATUS_OK)
            return driver_failed(f, st);
        return hx_done(0);
    });
}
