// SNIA HBA API: fabric services through the port: Common Transport
// passthrough (V1 and V2), node identification of a remote node or port
// (RNID), the port's own RNID management information, and the Read Link
// Error Status of the local or a remote port (RLS).

#include <cstddef>
#include <cstring>

#include "hba_frame.h"
#include "vt_request.h"
#include "vt_wrappers_diag.h"
#include "vt_wrappers_port.h"
#include "vthba.h"
#include "vthba_internal.h"

/* The published management record, as the RNID calls read and write it
 * (the i386 and x86_64 layouts are the same: no pointers, no padding). */
static_assert(sizeof(HBA_MGMTINFO) == 44, "HBA_MGMTINFO size");
static_assert(offsetof(HBA_MGMTINFO, unittype) == 8, "HBA_MGMTINFO.unittype");
static_assert(offsetof(HBA_MGMTINFO, IPVersion) == 20, "HBA_MGMTINFO.IPVersion");
static_assert(offsetof(HBA_MGMTINFO, UDPPort) == 22, "HBA_MGMTINFO.UDPPort");
static_assert(offsetof(HBA_MGMTINFO, IPAddress) == 24, "HBA_MGMTINFO.IPAddress");
static_assert(offsetof(HBA_MGMTINFO, TopologyDiscoveryFlags) == 42,
              "HBA_MGMTINFO.TopologyDiscoveryFlags");

namespace {

/* The RLS reply handed to the caller: the payload of an RLS LS_ACC as
 * FC-LS defines it, the link error status block in big-endian words. */
struct vt_lesb {
    uint32_t link_failure_count;
    uint32_t loss_of_sync_count;
    uint32_t loss_of_signal_count;
    uint32_t prim_seq_proto_err;
    uint32_t invalid_xmission_word;
    uint32_t invalid_crc_count;
};
struct vt_els_send_rls_resp {
    uint8_t reply_code; /* VT_ELS_LS_ACC */
    uint8_t reserved1[3];
    vt_lesb link_error;
};
static_assert(sizeof(vt_els_send_rls_resp) == 28, "vt_els_send_rls_resp size");
static_assert(offsetof(vt_els_send_rls_resp, link_error) == 4, "vt_els_send_rls_resp.link_error");
constexpr uint8_t VT_ELS_LS_ACC = 0x02;

bool same_wwn(const HBA_WWN &a, const uint8_t *b) { return std::memcmp(a.wwn, b, 8) == 0; }

void put_be32(uint8_t *p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

/* Room of `size` bytes at `buf`: a buffer must be given when it has room. */
bool room_ok(const void *buf, uint32_t size) { return buf != nullptr || size == 0; }
bool room_ok(const void *buf, const HBA_UINT32 *psize)
{
    return psize != nullptr && (buf != nullptr || *psize == 0);
}

} // namespace

/* RLS of the local port or of a remote one (object_wwn; the remote port is
 * always addressed by its port name).  hbaPortWWN, agent_wwn and
 * agent_domain are not used. */
HBA_STATUS vtfcapi_send_rls(HBA_HANDLE Device, HBA_WWN /*hbaPortWWN*/, HBA_WWN /*agent_wwn*/,
                            HBA_UINT32 /*agent_domain*/, HBA_WWN object_wwn,
                            HBA_UINT32 object_port_number, void *pRspBuffer,
                            HBA_UINT32 *pRspBufferSize)
{
    const hba_frame frame{.fn = "vtfcapi_send_rls",
                          .handle = Device,
                          .args_ok = room_ok(pRspBuffer, pRspBufferSize)};
    return hba_port_call(frame, [&](const hba_frame &f, vt_priv_db *pdb) {
        const bool object_zero = vtfcapi_is_wwn_zero(object_wwn.wwn) != 0;
        const bool local =
            (object_zero && std::memcmp(&object_port_number, pdb->port_id, 4) == 0) ||
            (!object_zero && same_wwn(object_wwn, pdb->wwpn));
        vt_record<EXT_HBA_PORT_STAT> stats;
        if (!stats) {
            vt_err(f.fn, "(%u): stats mem alloc failed.", hba_shown(f));
            return hba_stop(HBA_STATUS_ERROR);
        }
        uint32_t detail = 0;
        vt_drv_status st;
        if (local) {
            st = vtfcapi_get_statistics(pdb, stats.get(), &detail);
        } else {
            vt_trace(f.fn, "(%u): preparing for ELS passthru callback.", hba_shown(f));
            EXT_DEST_ADDR dest{};
            std::memcpy(dest.DestAddr.WWPN, object_wwn.wwn, 8);
            dest.DestType = EXT_DEF_DESTTYPE_WWPN;
            st = vtfcapi_get_port_statistics(pdb, &dest, stats.get(), &detail);
        }
        if (st != EXT_STATUS_OK) {
            *pRspBufferSize = 0;
            vt_err(f.fn, "(%u): get stats failed. stat=%x detail_stat=%x", hba_shown(f),
                   static_cast<uint32_t>(st), detail);
            /* A remote port the driver does not know is a port name that
             * names nothing, not a bad index. */
            if (!local && st == EXT_STATUS_DEV_NOT_FOUND)
                return hba_stop(HBA_STATUS_ERROR_ILLEGAL_WWN);
            return hba_stop(hba_failure(st, detail));
        }
        vt_trace(f.fn, "(%u): got local hba data. Copying.", hba_shown(f));
        if (*pRspBufferSize < sizeof(vt_els_send_rls_resp))
            return hba_stop(HBA_STATUS_ERROR_MORE_DATA);
        /* Byte 0 and the counters; bytes 1 to 3 are not written.  The
         * reply is an FC-LS payload, big-endian for the local and the
         * remote port alike: the statistics record holds host-order
         * counters in both cases. */
        auto *out = static_cast<uint8_t *>(pRspBuffer);
        out[0] = VT_ELS_LS_ACC;
        const uint32_t counters[6] = {stats->TotalLinkFailures,
                                      stats->TotalLossOfSync,
                                      stats->TotalLossOfSignals,
                                      stats->PrimitiveSeqProtocolErrorCount,
                                      stats->InvalidTransmissionWordCount,
                                      stats->InvalidCRCCount};
        for (size_t i = 0; i < 6; ++i)
            put_be32(out + offsetof(vt_els_send_rls_resp, link_error) + 4 * i, counters[i]);
        return local ? hba_stop(HBA_STATUS_OK) : hba_done(HBA_STATUS_OK);
    });
}

extern "C" {

HBA_STATUS vthba_SendCTPassThru(HBA_HANDLE Device, void *pReqBuffer, HBA_UINT32 ReqBufferSize,
                                void *pRspBuffer, HBA_UINT32 RspBufferSize)
{
    const hba_frame frame{.fn = __func__,
                          .handle = Device,
                          .args_ok = room_ok(pReqBuffer, ReqBufferSize) &&
                                     room_ok(pRspBuffer, RspBufferSize)};
    return hba_port_call(frame, [&](const hba_frame &f, vt_priv_db *pdb) {
        /* The number of response bytes is not returned by this form. */
        uint32_t size = RspBufferSize;
        const vt_drv_status st =
            vtfcapi_send_ct_passthru(pdb, pReqBuffer, ReqBufferSize, pRspBuffer, &size);
        if (!hba_answered(st)) {
            vt_err(f.fn, "(%u): ct passthru failed. stat=%x", hba_shown(f),
                   static_cast<uint32_t>(st));
            return hba_done(hba_failure(st));
        }
        return hba_done(HBA_STATUS_OK);
    });
}

HBA_STATUS vthba_SendCTPassThruV2(HBA_HANDLE Device, HBA_WWN hbaPortWWN, void *pReqBuffer,
                                  HBA_UINT32 ReqBufferSize, void *pRspBuffer,
                                  HBA_UINT32 *pRspBufferSize)
{
    const hba_frame frame{.fn = __func__,
                          .handle = Device,
                          .args_ok = room_ok(pReqBuffer, ReqBufferSize) &&
                                     room_ok(pRspBuffer, pRspBufferSize)};
    return hba_port_call(frame, [&](const hba_frame &f, vt_priv_db *pdb) {
        if (!same_wwn(hbaPortWWN, pdb->wwpn)) {
            if (vt_log_on(VT_LOG_ERROR)) {
                vt_err(f.fn, "(%u): got invalid WWN=", hba_shown(f));
                vtfcapi_dbg_dump("", hbaPortWWN.wwn, 8, 8);
            }
            return hba_done(HBA_STATUS_ERROR_ILLEGAL_WWN);
        }
        /* The caller's size: on success it holds the response bytes. */
        const vt_drv_status st =
            vtfcapi_send_ct_passthru(pdb, pReqBuffer, ReqBufferSize, pRspBuffer, pRspBufferSize);
        if (!hba_answered(st)) {
            vt_err(f.fn, "(%u): ct passthru failed. stat=%x", hba_shown(f),
                   static_cast<uint32_t>(st));
            return hba_done(hba_failure(st));
        }
        return hba_done(HBA_STATUS_OK);
    });
}

HBA_STATUS vthba_SendRNID(HBA_HANDLE Device, HBA_WWN wwn, HBA_WWNTYPE wwntype, void *pRspBuffer,
                          HBA_UINT32 *RspBufferSize)
{
    const hba_frame frame{.fn = __func__,
                          .handle = Device,
                          .args_ok = room_ok(pRspBuffer, RspBufferSize)};
    return hba_port_call(frame, [&](const hba_frame &f, vt_priv_db *pdb) {
        vt_record<EXT_RNID_REQ> req;
        if (!req) {
            vt_err(f.fn, "(%u): mem alloc failed.", hba_shown(f));
            return hba_done(HBA_STATUS_ERROR);
        }
        // A C caller may pass any number here (its enum is an int); the
        // parameter's bytes are read as one, because loading a value the
        // C++ enum cannot hold would itself be undefined.
        int type = 0;
        static_assert(sizeof type == sizeof wwntype);
        std::memcpy(&type, &wwntype, sizeof type);
        switch (type) {
        case NODE_WWN:
            req->Addr.Type = EXT_DEF_TYPE_WWNN;
            break;
        case PORT_WWN:
            req->Addr.Type = EXT_DEF_TYPE_WWPN;
            break;
        default:
            return hba_done(HBA_STATUS_ERROR_ARG);
        }
        std::memcpy(req->Addr.FcAddr.WWPN, wwn.wwn, 8);
        req->DataFormat = EXT_DEF_RNID_DFORMAT_TOPO_DISC;
        const vt_drv_status st = vtfcapi_send_rnid(pdb, req.get(), pRspBuffer, RspBufferSize);
        if (!hba_answered(st)) {
            vt_err(f.fn, "(%u): send rnid failed. stat=%x", hba_shown(f),
                   static_cast<uint32_t>(st));
            /* A buffer below the reply's 72 bytes gives MORE_DATA. */
            return hba_done(hba_failure(st));
        }
        return hba_done(HBA_STATUS_OK);
    });
}

HBA_STATUS vthba_SetRNIDMgmtInfo(HBA_HANDLE Device, HBA_MGMTINFO *pInfo)
{
    const hba_frame frame{.fn = __func__, .handle = Device, .args_ok = pInfo != nullptr};
    return hba_port_call(frame, [&](const hba_frame &f, vt_priv_db *pdb) {
        vt_record<EXT_SET_RNID_REQ> req;
        if (!req) {
            vt_err(f.fn, "(%u): mem alloc failed.", hba_shown(f));
            return hba_done(HBA_STATUS_ERROR);
        }
        /* Only the IP fields are the port's to set; the two 16-bit fields
         * go as their bytes lie. */
        static_assert(sizeof pInfo->IPVersion == sizeof req->IPVersion, "IPVersion");
        static_assert(sizeof pInfo->UDPPort == sizeof req->UDPPortNumber, "UDPPort");
        static_assert(sizeof pInfo->IPAddress == sizeof req->IPAddress, "IPAddress");
        std::memcpy(req->IPVersion, &pInfo->IPVersion, sizeof req->IPVersion);
        std::memcpy(req->UDPPortNumber, &pInfo->UDPPort, sizeof req->UDPPortNumber);
        std::memcpy(req->IPAddress, pInfo->IPAddress, sizeof req->IPAddress);
        const vt_drv_status st = vtfcapi_set_rnid_info(pdb, req.get(), sizeof *req);
        if (st != EXT_STATUS_OK) {
            vt_err(f.fn, "(%u): setr rnid info failed. stat=%x", hba_shown(f),
                   static_cast<uint32_t>(st));
            return hba_done(hba_failure(st));
        }
        return hba_done(HBA_STATUS_OK);
    });
}

HBA_STATUS vthba_GetRNIDMgmtInfo(HBA_HANDLE Device, HBA_MGMTINFO *pInfo)
{
    const hba_frame frame{.fn = __func__, .handle = Device, .args_ok = pInfo != nullptr};
    return hba_port_call(frame, [&](const hba_frame &f, vt_priv_db *pdb) {
        EXT_RNID_DATA data{};
        const vt_drv_status st = vtfcapi_get_rnid_info(pdb, &data, sizeof data);
        HBA_STATUS ret = HBA_STATUS_OK;
        if (st != EXT_STATUS_OK) {
            vt_err(f.fn, "(%u): get rnid info failed. stat=%x", hba_shown(f),
                   static_cast<uint32_t>(st));
            ret = hba_failure(st);
        }
        /* Whatever the result (after a failure the record reads all zero):
         * the first 8 bytes of the 16-byte name, then the 36 bytes from
         * the unit type to the topology flags as they lie, field for field
         * in the same order and widths. */
        std::memcpy(pInfo->wwn.wwn, data.WWN, sizeof pInfo->wwn.wwn);
        constexpr size_t tail = sizeof(EXT_RNID_DATA) - offsetof(EXT_RNID_DATA, UnitType);
        static_assert(tail == 36, "RNID data after the name");
        static_assert(sizeof(HBA_MGMTINFO) - offsetof(HBA_MGMTINFO, unittype) == tail,
                      "management record after the name");
        std::memcpy(reinterpret_cast<uint8_t *>(pInfo) + offsetof(HBA_MGMTINFO, unittype),
                    reinterpret_cast<const uint8_t *>(&data) + offsetof(EXT_RNID_DATA, UnitType),
                    tail);
        return hba_done(ret);
    });
}

HBA_STATUS vthba_SendRLS(HBA_HANDLE Device, HBA_WWN hbaPortWWN, HBA_WWN destWWN,
                         void *pRspBuffer, HBA_UINT32 *pRspBufferSize)
{
    if (vtfcapi_is_wwn_zero(destWWN.wwn))
        return HBA_STATUS_ERROR_ARG;
    return vtfcapi_send_rls(Device, hbaPortWWN, hbaPortWWN, 0, destWWN, 0, pRspBuffer,
                            pRspBufferSize);
}

} // extern "C"
