// Driver request wrappers: board temperature, SerDes parameters and
// registers, beacon, port statistics, loopback, firmware dump and the
// firmware event trace.

#include "vt_wrappers_diag.h"

#include <cstring>

#include "vt_request.h"

/* ------------------------------------------------------------------ */
/* Board temperature, SerDes parameters, beacon, SerDes registers       */
/* ------------------------------------------------------------------ */

int32_t vtfcapi_get_board_temp(vt_priv_db *pdb, vt_get_board_temp_data *pboard_temp,
                               uint32_t size)
{
    static const vt_req_spec s =
        vt_make_spec(__func__, vt_sig::fc, VT_GET_BOARD_TEMP, vt_rule::B,
                     "): board_temp_cb alloc failed.", "): get board temp failed, status=",
                     "): exiting. status=");
    return vt_request<vt_get_board_temp_cb>(
        s, pdb, [](vt_get_board_temp_cb &) {},
        [&](const vt_get_board_temp_cb &r) {
            vt_copy_bounded(pboard_temp, size, &r.get_board_temp, sizeof r.get_board_temp,
                            sizeof r.get_board_temp);
        });
}

int32_t vtfcapi_read_serdes_params(vt_priv_db *pdb, uint8_t *pbuf, uint32_t buf_size)
{
    static const vt_req_spec s =
        vt_make_spec(__func__, vt_sig::fc, VT_GET_SERDES_PARAMS, vt_rule::B,
                     "): serdes_cb alloc failed.", "): get serdes params failed, status=",
                     "): exiting. status=");
    return vt_request<vt_get_serdes_params_cb>(
        s, pdb, [](vt_get_serdes_params_cb &) {},
        [&](const vt_get_serdes_params_cb &r) {
            vt_copy_bounded(pbuf, buf_size, r.get_serdes_params.Buffer,
                            sizeof r.get_serdes_params.Buffer, buf_size);
        });
}

namespace {

/* One beacon request; the query copies the beacon data back on success.  On
 * any failure the detail status goes to the caller (0 when the driver did
 * not answer), on success it is left alone. */
int32_t vt_beacon_request(const vt_req_spec &s, vt_priv_db *pdb, bool query,
                          vt_beacon_data *data, uint32_t *detail_status)
{
    uint32_t detail = 0;
    int32_t st = vt_request_answered<vt_beacon_cb>(
        s, pdb,
        [&](vt_beacon_cb &r) {
            r.is_get_beacon = query ? 1u : 0u;
            if (!query)
                std::memcpy(&r.beacon_data, data, sizeof r.beacon_data);
        },
        [&](const vt_beacon_cb &r, int32_t status) {
            if (status == EXT_STATUS_OK) {
                if (query)
                    std::memcpy(data, &r.beacon_data, sizeof r.beacon_data);
            } else {
                detail = r.detail_status;
            }
            return status;
        });
    if (st != EXT_STATUS_OK && detail_status != nullptr)
        *detail_status = detail;
    return st;
}

} // namespace

int32_t vtfcapi_get_beacon(vt_priv_db *pdb, vt_beacon_data *pbeacon_st, uint32_t *detail_status)
{
    static const vt_req_spec s =
        vt_make_spec(__func__, vt_sig::fc, VT_BEACON, vt_rule::B, "): beacon_cb alloc failed.",
                     "): get beacon failed, status=", "): exiting. status=");
    return vt_beacon_request(s, pdb, true, pbeacon_st, detail_status);
}

int32_t vtfcapi_set_beacon(vt_priv_db *pdb, vt_beacon_data beacon_st, uint32_t *detail_status)
{
    static const vt_req_spec s =
        vt_make_spec(__func__, vt_sig::fc, VT_BEACON, vt_rule::B, "): beacon_cb alloc failed.",
                     "): set beacon failed, status=", "): exiting. status=");
    return vt_beacon_request(s, pdb, false, &beacon_st, detail_status);
}

int32_t vtfcapi_serdes_reg_ops(vt_priv_db *pdb, vt_serdes_reg *serdes_reg,
                               uint32_t serdes_reg_size)
{
    static const vt_req_spec s =
        vt_make_spec(__func__, vt_sig::fc, VT_SERDES_REG_OP, vt_rule::A,
                     "): serdes_reg_cb alloc failed.", "): serdes reg op failed, status=",
                     "): exiting. status=");
    return vt_request_inout<vt_serdes_reg_cb>(s, pdb, serdes_reg, serdes_reg_size,
                                              [](auto &r) -> auto & { return r.serdes_reg; });
}

int32_t vtfcapi_serdes_reg_ops_ex(vt_priv_db *pdb, vt_serdes_reg_ex *serdes_reg,
                                  uint32_t serdes_reg_size)
{
    static const vt_req_spec s =
        vt_make_spec(__func__, vt_sig::cna, VT_SERDES_REG_OP_EX, vt_rule::A,
                     "): serdes_reg_ex_cb alloc failed.", "): serdes reg op failed, status=",
                     "): exiting. status=");
    return vt_request_inout<vt_serdes_reg_ex_cb>(
        s, pdb, serdes_reg, serdes_reg_size, [](auto &r) -> auto & { return r.serdes_reg_ex; });
}

/* ------------------------------------------------------------------ */
/* Statistics                                                           */
/* ------------------------------------------------------------------ */

namespace {

int32_t vt_stats_request(const vt_req_spec &s, vt_priv_db *pdb, uint32_t sub_code,
                         const uint8_t *wwpn, EXT_HBA_PORT_STAT *pstats, uint32_t *pext_dstat)
{
    /* The detail status is handed back whatever the outcome; it reads 0
     * when the driver never answered. */
    *pext_dstat = 0;
    return vt_request_answered<vt_get_stats_cb>(
        s, pdb,
        [&](vt_get_stats_cb &r) {
            r.sub_code = sub_code;
            if (wwpn != nullptr)
                std::memcpy(r.get_stats.WWPN, wwpn, sizeof r.get_stats.WWPN);
        },
        [&](const vt_get_stats_cb &r, int32_t status) {
            *pext_dstat = r.detailstatus;
            if (status == EXT_STATUS_OK)
                std::memcpy(pstats, &r.get_stats.port_stats, sizeof r.get_stats.port_stats);
            return status;
        });
}

} // namespace

int32_t vtfcapi_get_statistics(vt_priv_db *pdb, EXT_HBA_PORT_STAT *pstats, uint32_t *pext_dstat)
{
    static const vt_req_spec s =
        vt_make_spec(__func__, vt_sig::fc, VT_GET_STATS, vt_rule::B, "): stats_cb alloc failed.",
                     "): get stats failed, status=", "): exiting. status=");
    return vt_stats_request(s, pdb, EXT_SC_GET_STATISTICS, nullptr, pstats, pext_dstat);
}

int32_t vtfcapi_get_port_statistics(vt_priv_db *pdb, const EXT_DEST_ADDR *pextdestaddr,
                                    EXT_HBA_PORT_STAT *pstats, uint32_t *pext_dstat)
{
    static const vt_req_spec s =
        vt_make_spec(__func__, vt_sig::fc, VT_GET_STATS, vt_rule::B, "): stats_cb alloc failed.",
                     "): get stats failed, status=", "): exiting. status=");
    return vt_stats_request(s, pdb, EXT_SC_GET_FC_STATISTICS, pextdestaddr->DestAddr.WWPN, pstats,
                            pext_dstat);
}

/* ------------------------------------------------------------------ */
/* Loopback                                                             */
/* ------------------------------------------------------------------ */

int32_t vtfcapi_loopback_test(vt_priv_db *pdb, const INT_LOOPBACK_REQ *plb_req,
                              INT_LOOPBACK_RSP *plb_rsp)
{
    static const vt_req_spec s =
        vt_make_spec(__func__, vt_sig::fc, VT_SEND_LOOPBACK, vt_rule::B,
                     "): loopback_cb alloc failed.", "): send loopback failed, status=",
                     "): exiting. status=");
    return vt_request<vt_send_loopback_cb>(
        s, pdb,
        [&](vt_send_loopback_cb &r) {
            r.sub_code = 0;
            std::memcpy(&r.send_loopback.lb_req, plb_req, sizeof r.send_loopback.lb_req);
            std::memcpy(&r.send_loopback.lb_rsp, plb_rsp, sizeof r.send_loopback.lb_rsp);
        },
        [&](const vt_send_loopback_cb &r) {
            std::memcpy(plb_rsp, &r.send_loopback.lb_rsp, sizeof r.send_loopback.lb_rsp);
        });
}

/* ------------------------------------------------------------------ */
/* Firmware dump                                                        */
/* ------------------------------------------------------------------ */

int32_t vtfcapi_get_fw_dump(vt_priv_db *pdb, uint8_t *pbuf, uint32_t *pbuf_size)
{
    const char *name = __func__;
    const uint32_t handle = pdb->apihandle;
    vt_trace(name, "(%u): entered.", handle);

    vt_record<vt_fw_dump_op_cb> rec;
    if (!rec) {
        vt_err(name, "(%u): get_dump alloc failed.", handle);
        return EXT_STATUS_NO_MEMORY;
    }

    const uint32_t room = *pbuf_size;
    uint32_t total = room;
    uint32_t received = 0;
    int32_t status = EXT_STATUS_OK;
    for (;;) {
        std::memset(rec.get(), 0, sizeof *rec);
        rec->host_no = pdb->host_no;
        rec->sub_code = 0;
        rec->fw_dump.complete_length = total;
        rec->fw_dump.offset = received;
        uint32_t want = total - received;
        rec->fw_dump.length = want < MAX_FW_DUMP_SIZE ? want : MAX_FW_DUMP_SIZE;

        vmk_ReturnStatus vmk = vtfcapi_invoke(vt_sig::fc, VT_FW_DUMP_OP, rec.get());
        if (vmk != VMK_OK) {
            /* The request never reached the driver: no chunk, no success. */
            vt_err(name, "(%u): management call failed. vmk status=%x", handle,
                   static_cast<uint32_t>(vmk));
            status = EXT_STATUS_ERR;
            break;
        }
        status = static_cast<int32_t>(rec->status);
        const uint32_t complete = rec->fw_dump.complete_length;
        if (status != EXT_STATUS_OK) {
            vt_err(name, ": get fw dump failed. status=%x", static_cast<uint32_t>(status));
            if (status == EXT_STATUS_BUFFER_TOO_SMALL) {
                vt_err(name, "(%u): buffer too small, actual_length=%u", handle, complete);
                *pbuf_size = complete;
            }
            break;
        }
        total = complete;
        if (total > room) {
            /* A dump larger than the caller's buffer is never written past
             * its end: it is reported as too small, with the size needed. */
            vt_err(name, "(%u): buffer too small, actual_length=%u", handle, total);
            *pbuf_size = total;
            status = EXT_STATUS_BUFFER_TOO_SMALL;
            break;
        }
        if (total == 0 && received == 0) {
            /* The driver holds no dump: an empty one is returned. */
            break;
        }
        if (total <= received) {
            /* The dump shrank below what was already received: what the
             * buffer holds is no consistent dump. */
            vt_err(name, "(%u): dump size changed, complete_length=%u", handle, total);
            status = EXT_STATUS_ERR;
            break;
        }
        uint32_t got = vt_copy_bounded(pbuf + received, total - received, rec->fw_dump.buffer,
                                       sizeof rec->fw_dump.buffer, rec->fw_dump.length);
        if (got == 0) {
            /* A chunk without data would never finish the dump: it ends
             * incomplete, which is a failure, not a short success. */
            vt_err(name, "(%u): empty dump chunk at offset=%x", handle, received);
            status = EXT_STATUS_ERR;
            break;
        }
        received += got;
        if (received >= total)
            break;
    }
    if (status == EXT_STATUS_OK)
        *pbuf_size = total;

    vt_trace(name, "(%u): exiting. status=%u", handle,
             status);
    return status;
}

/* ------------------------------------------------------------------ */
/* Firmware event trace (FCE)                                           */
/* ------------------------------------------------------------------ */

int32_t vtfcapi_get_fce_buffer(vt_priv_db *pdb, uint8_t *pbuf, uint32_t *psize)
{
    static const vt_req_spec s =
        vt_make_spec(__func__, vt_sig::fc, VT_GET_FCET_DUMP, vt_rule::B,
                     "): fcet_dump_cb alloc failed.", "): get fce trace failed, status=",
                     "): exiting. status=");
    return vt_request_answered<vt_get_fcet_dump_cb>(
        s, pdb, [](vt_get_fcet_dump_cb &) {},
        [&](const vt_get_fcet_dump_cb &r, int32_t status) {
            if (status != EXT_STATUS_OK)
                return status;
            const uint32_t len = r.get_fcet_dump.response_length;
            if (*psize < len) {
                *psize = len;
                vt_log(s.error_level, s.name, "(%u): buffer too small.", pdb->apihandle);
                return static_cast<int32_t>(EXT_STATUS_BUFFER_TOO_SMALL);
            }
            vt_copy_bounded(pbuf, *psize, r.get_fcet_dump.response_buffer,
                            sizeof r.get_fcet_dump.response_buffer, len);
            return status;
        });
}
