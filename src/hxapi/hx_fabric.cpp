// Vendor API fabric calls: CT passthrough, ELS ECHO, and the port's
// asynchronous events (enable, disable, and taking them out of this
// process's ring).

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "hx_frame.h"
#include "hxapi.h"
#include "vt_events.h"
#include "vt_log.h"
#include "vt_ports.h"
#include "vt_shdb.h"
#include "vt_wrappers_port.h"

namespace {

/* The ECHO request: the destination record, the command word, the data. */
constexpr uint32_t kEchoHeader = sizeof(EXT_ELS_PT_REQ) + sizeof(vt_els_echo_req); /* 36 */

bool is_success(int32_t st)
{
    return st == EXT_STATUS_OK || st == EXT_STATUS_DATA_OVERRUN ||
           st == EXT_STATUS_DATA_UNDERRUN;
}

/* A buffer of `size` bytes is given, or none is needed. */
bool room_ok(const void *buf, HX_UINT32 size) { return buf != nullptr || size == 0; }

struct heap {
    uint8_t *p;
    explicit heap(size_t n) : p(static_cast<uint8_t *>(std::calloc(1, n ? n : 1))) {}
    ~heap() { std::free(p); }
    heap(const heap &) = delete;
    heap &operator=(const heap &) = delete;
};

/* Driver event code to vendor code; 0 for a code without one. */
HX_UINT32 vendor_event_code(uint32_t driver_code)
{
    switch (driver_code) {
    case EXT_DEF_LIP_OCCURRED: return AEVENT_CODE_LIP_OCCURRED;
    case EXT_DEF_LINK_UP: return AEVENT_CODE_LINK_UP;
    case EXT_DEF_LINK_DOWN: return AEVENT_CODE_LINK_DOWN;
    case EXT_DEF_LIP_RESET: return AEVENT_CODE_LIP_RESET_OCCURRED;
    case EXT_DEF_RSCN: return AEVENT_CODE_SCR_UPDATE;
    case EXT_DEF_DEVICE_UPDATE: return AEVENT_CODE_DEVICE_UPDATE;
    case EXT_DEF_FIRMWARE_RESTART_DONE: return AEVENT_CODE_FIRMWARE_RESTART_DONE;
    case EXT_DEF_DPORT_DIAGNOSIS: return AEVENT_CODE_DPORT_DIAGNOSIS;
    default: return 0;
    }
}

} // namespace

extern "C" HX_UINT32 HXSendCTPassThru(int Device, void *pReqBuffer, HX_UINT32 ReqBufferSize,
                                      void *pRespBuffer, HX_UINT32 RespBufferSize)
{
    /* The request travels whole in a 16-bit length or not at all; a
     * response buffer larger than that is simply not filled beyond it. */
    const hx_frame frame{.fn = __func__,
                         .device = Device,
                         .stale_code = HXPGT_DEV_NOT_FOUND,
                         .args_ok = room_ok(pReqBuffer, ReqBufferSize) &&
                                    room_ok(pRespBuffer, RespBufferSize) &&
                                    ReqBufferSize <= VT_MSIOCB_MAX_LENGTH};
    return hx_port_call(frame, [&](const hx_frame &f, vt_priv_db *pdb) {
        uint32_t room = RespBufferSize;
        const int32_t st = vtfcapi_send_ct_passthru(pdb, pReqBuffer, ReqBufferSize, pRespBuffer, &room);
        if (is_success(st))
            return hx_done(HXPGT_NONE);
        vt_err(f.fn, "(%u): vmkMgmt callback failed. status=%x", hx_shown(f), static_cast<uint32_t>(st));
        return hx_done(hx_translate(static_cast<uint32_t>(st)));
    });
}

extern "C" HX_UINT32 HXSendElsEcho(int Device, HX_UINT16 /*HbaDevPortNum*/,
                                   PDESTINATIONADDRESS pTargetAddr, HX_UINT8 *pReqData,
                                   HX_UINT32 ReqDataSize, HX_UINT8 *pRespData,
                                   HX_UINT32 *pRespDataSize)
{
    static const char *const fn = "HXSendElsEcho";
    const uint64_t shown = static_cast<uint32_t>(Device);
    // Checks before the handle is looked at, and before anything is sent.
    if (pTargetAddr == nullptr || pRespDataSize == nullptr) {
        vt_err(fn, "(%u): Invalid parameter", shown);
        return HXPGT_INVALID_PARAMETER;
    }
    if (pTargetAddr->AddressType != HXPGT_ADDRESSTYPE_PORT) {
        vt_err(fn, "(%u): Unsupported WW Address Type=%u", shown, pTargetAddr->AddressType);
        return HXPGT_INVALID_PARAMETER;
    }
    if (ReqDataSize != *pRespDataSize ||
        (ReqDataSize != 0 && (pReqData == nullptr || pRespData == nullptr))) {
        vt_err(fn, "(%u): Invalid parameter", shown);
        return HXPGT_INVALID_PARAMETER;
    }
    /* The request's length field is 16 bits and counts the destination
     * record and the command word: longer data cannot be sent. */
    if (static_cast<uint64_t>(ReqDataSize) + kEchoHeader > VT_MSIOCB_MAX_LENGTH) {
        vt_err(fn, "(%u): echo data too long. size=%u", shown, ReqDataSize);
        return HXPGT_INVALID_PARAMETER;
    }

    const hx_frame frame{.fn = fn, .device = Device, .stale_code = HXPGT_DEV_NOT_FOUND};
    return hx_port_call(frame, [&](const hx_frame &f, vt_priv_db *pdb) {
        const uint32_t req_size = ReqDataSize + kEchoHeader;
        const uint32_t resp_size = ReqDataSize + 4 > ELS_RJT_LENGTH ? ReqDataSize + 4 : ELS_RJT_LENGTH;
        heap req(req_size);
        if (req.p == nullptr) {
            vt_err(f.fn, "(%u): req buf malloc failed", hx_shown(f));
            return hx_stop(HXPGT_OUT_OF_MEMORY);
        }
        heap resp(resp_size);
        if (resp.p == nullptr) {
            vt_err(f.fn, "(%u): resp buf malloc failed", hx_shown(f));
            return hx_stop(HXPGT_OUT_OF_MEMORY);
        }
        EXT_ELS_PT_REQ dest{};
        std::memcpy(dest.WWPN, pTargetAddr->AddressUsing.PortWWN, sizeof(dest.WWPN));
        dest.ValidMask = EXT_DEF_WWPN_VALID;
        std::memcpy(req.p, &dest, sizeof(dest));
        req.p[sizeof(dest)] = ELS_CMD_ECHO;
        if (ReqDataSize)
            std::memcpy(req.p + kEchoHeader, pReqData, ReqDataSize);
        if (vt_log_on(VT_LOG_TRACE) && ReqDataSize)
            vtfcapi_dbg_dump(": before ioctl. ECHO data dump:", pReqData, 8, ReqDataSize);

        const int32_t st = vtfcapi_send_els_passthru(pdb, req.p, req_size, resp.p, resp_size);
        HX_UINT32 ret;
        if (st != EXT_STATUS_OK) {
            vt_err(f.fn, "(%u): vmkMgmt callback failed. status=%x", hx_shown(f),
                   static_cast<uint32_t>(st));
            ret = hx_translate(static_cast<uint32_t>(st));
        } else if (resp.p[0] == ELS_STAT_LS_ACC) {
            if (*pRespDataSize)
                std::memcpy(pRespData, resp.p + 4, *pRespDataSize);
            ret = HXPGT_NONE;
        } else if (resp.p[0] == ELS_STAT_LS_RJT) {
            vt_err(f.fn, "(%u): got LS_RJT.", hx_shown(f));
            if (*pRespDataSize > ELS_RJT_LENGTH)
                *pRespDataSize = ELS_RJT_LENGTH;
            /* Reply code, reason, explanation and vendor byte, where they
             * stand in the reject, as far as the caller's room reaches. */
            for (uint32_t i : {0u, 5u, 6u, 7u})
                if (i < *pRespDataSize)
                    pRespData[i] = resp.p[i];
            ret = HXPGT_ELS_REJECT;
        } else {
            vt_err(f.fn, "(%u): unknown ECHO reply=%x", hx_shown(f), resp.p[0]);
            ret = HXPGT_UNKNOWN;
        }
        if (vt_log_on(VT_LOG_TRACE) && *pRespDataSize && pRespData)
            vtfcapi_dbg_dump(": after ioctl. ECHO data dump:", pRespData, 8, *pRespDataSize);
        return hx_done(ret);
    });
}

extern "C" HX_UINT32 HXEnableAen(int Device)
{
    return hx_port_call(hx_frame{.fn = __func__, .device = Device, .stale_code = HXPGT_INVALID_HANDLE},
                        [&](const hx_frame &f, vt_priv_db *pdb) {
        /* The registration sets the port's events bit on success. */
        const int32_t st = vtfcapi_async_event_reg(pdb, 1, nullptr);
        if (st != EXT_STATUS_OK) {
            vt_err(f.fn, "(%u): vmkMgmt callback failed. status=%x", hx_shown(f),
                   static_cast<uint32_t>(st));
            return hx_done(hx_translate(static_cast<uint32_t>(st)));
        }
        return hx_done(HXPGT_NONE);
    });
}

extern "C" HX_UINT32 HXDisableAen(int Device)
{
    return hx_port_call(hx_frame{.fn = __func__, .device = Device, .stale_code = HXPGT_INVALID_HANDLE},
                        [&](const hx_frame &, vt_priv_db *pdb) {
        /* The driver's registration stays; this process stops fetching. */
        vt_set_events_enabled(pdb, false);
        return hx_done(HXPGT_NONE);
    });
}

namespace {

/* The refusals and the drain shared by HXGetAen and HXGetAenDetail: the
 * port's events out of this process's ring into `buf` (64 records), their
 * number in *taken; or, with ok false, the refusal to return. */
struct drained {
    bool ok;
    hx_result refusal;
};

drained drain_port(const hx_frame &f, vt_priv_db *pdb, EXT_ASYNC_EVENT *buf, uint32_t *taken)
{
    *taken = 0;
    if (!vt_events_enabled(pdb)) {
        vt_err(f.fn, "(%u): AENs not enabled.", hx_shown(f));
        return {false, hx_done(HXPGT_INVALID_REQUEST)};
    }
    /* Without the shared database there is no ring to take from. */
    if (!vt_shdb_usable()) {
        vt_err(f.fn, "(%u): no shared database, no events.", hx_shown(f));
        return {false, hx_done(HXPGT_PERSISTENT_STORAGE_ERROR)};
    }
    vt_shdb_guard lock;
    vtfcapi_empty_sh_portevq(api_library_instance, pdb, buf, taken);
    return {true, hx_done(HXPGT_NONE)};
}

/* Runs one event read: `put(i, event)` writes the caller's entry i for each
 * of the newest events that fit `room` entries. */
template <typename Put>
hx_result read_events(const hx_frame &f, vt_priv_db *pdb, uint32_t room, HX_PUINT32 count, Put put)
{
    EXT_ASYNC_EVENT *buf = static_cast<EXT_ASYNC_EVENT *>(std::calloc(1, VT_AEN_GET_BUF_SIZE));
    if (buf == nullptr) {
        vt_err(f.fn, "(%u): mem alloc failed.", hx_shown(f));
        return hx_stop(HXPGT_OUT_OF_MEMORY);
    }
    uint32_t taken = 0;
    const drained d = drain_port(f, pdb, buf, &taken);
    if (!d.ok) {
        std::free(buf);
        return d.refusal;
    }
    vt_trace(f.fn, "(%u): called empty evq. event ret_cnt=%u", hx_shown(f), taken);
    /* The newest that fit, in order; the older ones are lost. */
    const uint32_t n = taken < room ? taken : room;
    const uint32_t first = taken - n;
    for (uint32_t i = 0; i < n; ++i)
        put(i, buf[first + i]);
    *count = n;
    vt_trace(f.fn, ": event count=%u", n);
    std::free(buf);
    return hx_done(HXPGT_NONE);
}

} // namespace

extern "C" HX_UINT32 HXGetAen(int Device, PASYNCEVENT pAEvents, HX_UINT32 AEventBufSize,
                              HX_PUINT32 pAEventCount)
{
    const hx_frame frame{.fn = __func__,
                         .device = Device,
                         .stale_code = HXPGT_INVALID_HANDLE,
                         .args_ok = pAEventCount != nullptr && room_ok(pAEvents, AEventBufSize)};
    return hx_port_call(frame, [&](const hx_frame &f, vt_priv_db *pdb) {
        return read_events(f, pdb, AEventBufSize / sizeof(ASYNCEVENT), pAEventCount,
                           [&](uint32_t i, const EXT_ASYNC_EVENT &e) {
            /* A driver code without a vendor code leaves the caller's. */
            if (const HX_UINT32 code = vendor_event_code(e.AsyncEventCode))
                pAEvents[i].EventCode = code;
        });
    });
}

extern "C" HX_UINT32 HXGetAenDetail(int Device, PASYNCEVENTDETAIL pAEvents,
                                    HX_UINT32 AEventBufSize, HX_PUINT32 pAEventCount)
{
    const hx_frame frame{.fn = __func__,
                         .device = Device,
                         .stale_code = HXPGT_INVALID_HANDLE,
                         .args_ok = pAEventCount != nullptr && room_ok(pAEvents, AEventBufSize)};
    return hx_port_call(frame, [&](const hx_frame &f, vt_priv_db *pdb) {
        return read_events(f, pdb, AEventBufSize / sizeof(ASYNCEVENTDETAIL), pAEventCount,
                           [&](uint32_t i, const EXT_ASYNC_EVENT &e) {
            ASYNCEVENTDETAIL d{};
            d.EventCode = vendor_event_code(e.AsyncEventCode);
            d.DriverCode = e.AsyncEventCode;
            d.RSCNAddress = uint32_t(e.Payload.RSCN.RSCNInfo[0]) << 16 |
                            uint32_t(e.Payload.RSCN.RSCNInfo[1]) << 8 | e.Payload.RSCN.RSCNInfo[2];
            d.AddrFormat = e.Payload.RSCN.AddrFormat;
            pAEvents[i] = d;
        });
    });
}
