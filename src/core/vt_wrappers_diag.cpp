// Driver request wrappers: board temperature, SerDes parameters and
// registers, beacon, port statistics, loopback, firmware dump and the
// firmware event trace.

#include "vt_wrappers_diag.h"

#include <cstring>

#include "vt_request.h"

/* ------------------------------------------------------------------ */
/* Board temperature, SerDes parameters, beacon, SerDes registers       */
/* ------------------------------------------------------------------ */

vt_drv_status vtfcapi_get_board_temp(vt_priv_db *pdb, vt_get_board_temp_data *pboard_temp,
                                     uint32_t size)
{
    static const vt_req_spec s{
        .name = __func__,
        .callback = VT_GET_BOARD_TEMP,
        .rule = vt_rule::record_status_or_bad_mapping,
        .alloc_msg = "): board_temp_cb alloc failed.",
        .fail_msg = "): get board temp failed, status=",
        .exit_msg = "): exiting. status=",
    };
    // No inputs are set beyond host_no, so the rest of the record goes out zero-filled.
    return vt_request<vt_get_board_temp_cb>(
        s, pdb, [](vt_get_board_temp_cb &) {},
        [&](const vt_get_board_temp_cb &r) {
            // The count asked for is the whole temperature struct, which leaves size as the
            // effective limit: a smaller caller buffer gets a truncated copy, and in a larger one
            // the bytes past the struct keep their old values.
            vt_copy_bounded(pboard_temp, size, &r.get_board_temp, sizeof r.get_board_temp,
                            sizeof r.get_board_temp);
        });
}

vt_drv_status vtfcapi_read_serdes_params(vt_priv_db *pdb, uint8_t *pbuf, uint32_t buf_size)
{
    static const vt_req_spec s{
        .name = __func__,
        .callback = VT_GET_SERDES_PARAMS,
        .rule = vt_rule::record_status_or_bad_mapping,
        .alloc_msg = "): serdes_cb alloc failed.",
        .fail_msg = "): get serdes params failed, status=",
        .exit_msg = "): exiting. status=",
    };
    return vt_request<vt_get_serdes_params_cb>(
        s, pdb, [](vt_get_serdes_params_cb &) {},
        [&](const vt_get_serdes_params_cb &r) {
            // The copy stops at the smaller of buf_size and the record's Buffer. A 16-byte caller
            // buffer gets at most 16 bytes, and whatever lies beyond Buffer's size in a larger one
            // is left untouched. The caller is not told how many bytes were written.
            vt_copy_bounded(pbuf, buf_size, r.get_serdes_params.Buffer,
                            sizeof r.get_serdes_params.Buffer, buf_size);
        });
}

namespace {

/* One beacon request; the query copies the beacon data back on success.  On
 * any failure the detail status goes to the caller (0 when the driver did
 * not answer), on success it is left alone. */
vt_drv_status vt_beacon_request(const vt_req_spec &s, vt_priv_db *pdb, bool query,
                                vt_beacon_data *data, uint32_t *detail_status)
{
    // The answer step below does not run after a failed allocation or a call that did not reach
    // the driver, so this 0 is what the caller then receives.
    uint32_t detail = 0;
    vt_drv_status st = vt_request_answered<vt_beacon_cb>(
        s, pdb,
        [&](vt_beacon_cb &r) {
            // Query and set share one callback, and this flag tells them apart. For a query
            // beacon_data stays zero from the allocation, and data is only an output.
            r.is_get_beacon = query ? 1u : 0u;
            if (!query)
                std::memcpy(&r.beacon_data, data, sizeof r.beacon_data);
        },
        [&](const vt_beacon_cb &r, vt_drv_status status) {
            if (status == EXT_STATUS_OK) {
                if (query)
                    std::memcpy(data, &r.beacon_data, sizeof r.beacon_data);
            } else {
                // The record is freed before vt_request_answered returns, so the detail status has
                // to be saved in the local here.
                detail = r.detail_status;
            }
            return status;
        });
    // Writing the detail after the request covers driver errors and unanswered calls in one place.
    // A null detail_status is allowed and simply drops it.
    if (st != EXT_STATUS_OK && detail_status != nullptr)
        *detail_status = detail;
    return st;
}

} // namespace

vt_drv_status vtfcapi_get_beacon(vt_priv_db *pdb, vt_beacon_data *pbeacon_st,
                                 uint32_t *detail_status)
{
    static const vt_req_spec s{
        .name = __func__,
        .callback = VT_BEACON,
        .rule = vt_rule::record_status_or_bad_mapping,
        .alloc_msg = "): beacon_cb alloc failed.",
        .fail_msg = "): get beacon failed, status=",
        .exit_msg = "): exiting. status=",
    };
    return vt_beacon_request(s, pdb, true, pbeacon_st, detail_status);
}

vt_drv_status vtfcapi_set_beacon(vt_priv_db *pdb, vt_beacon_data beacon_st, uint32_t *detail_status)
{
    static const vt_req_spec s{
        .name = __func__,
        .callback = VT_BEACON,
        .rule = vt_rule::record_status_or_bad_mapping,
        .alloc_msg = "): beacon_cb alloc failed.",
        .fail_msg = "): set beacon failed, status=",
        .exit_msg = "): exiting. status=",
    };
    // beacon_st is this function's own copy. The helper only reads it when query is false, so
    // nothing is written back to the caller's beacon data.
    return vt_beacon_request(s, pdb, false, &beacon_st, detail_status);
}

vt_drv_status vtfcapi_serdes_reg_ops(vt_priv_db *pdb, vt_serdes_reg *serdes_reg,
                                     uint32_t serdes_reg_size)
{
    // No rule is given, so the default record_status applies: a VMK_INVALID_MEMMAP is logged as an
    // ordinary failed management call and the exit trace is still written, unlike in the beacon
    // and statistics requests.
    static const vt_req_spec s{
        .name = __func__,
        .callback = VT_SERDES_REG_OP,
        .alloc_msg = "): serdes_reg_cb alloc failed.",
        .fail_msg = "): serdes reg op failed, status=",
        .exit_msg = "): exiting. status=",
    };
    // The explicit auto & return type makes the lambda hand back the record's member itself, const
    // or not. Returned by value, it would give the input copy no record storage to write into. The
    // caller's struct is overwritten only on success.
    return vt_request_inout<vt_serdes_reg_cb>(s, pdb, serdes_reg, serdes_reg_size,
                                              [](auto &r) -> auto & { return r.serdes_reg; });
}

vt_drv_status vtfcapi_serdes_reg_ops_ex(vt_priv_db *pdb, vt_serdes_reg_ex *serdes_reg,
                                        uint32_t serdes_reg_size)
{
    // This request belongs to the vt_sig::cna signature, not the default fc one. The signature and
    // the callback id are passed to vtfcapi_invoke together, so they must be changed together.
    static const vt_req_spec s{
        .name = __func__,
        .sig = vt_sig::cna,
        .callback = VT_SERDES_REG_OP_EX,
        .alloc_msg = "): serdes_reg_ex_cb alloc failed.",
        .fail_msg = "): serdes reg op failed, status=",
        .exit_msg = "): exiting. status=",
    };
    return vt_request_inout<vt_serdes_reg_ex_cb>(
        s, pdb, serdes_reg, serdes_reg_size, [](auto &r) -> auto & { return r.serdes_reg_ex; });
}

/* ------------------------------------------------------------------ */
/* Statistics                                                           */
/* ------------------------------------------------------------------ */

namespace {

// Shared by both statistics wrappers, which differ in sub_code and wwpn. pext_dstat must not be
// null, since it is written before the request starts; pstats is written only on success.
vt_drv_status vt_stats_request(const vt_req_spec &s, vt_priv_db *pdb, uint32_t sub_code,
                               const uint8_t *wwpn, EXT_HBA_PORT_STAT *pstats,
                               uint32_t *pext_dstat)
{
    /* The detail status is handed back whatever the outcome; it reads 0
     * when the driver never answered. */
    *pext_dstat = 0;
    // vt_request_answered is used instead of vt_request because the detail status is also wanted
    // when the driver reports an error, a case in which vt_request would skip the answer step.
    return vt_request_answered<vt_get_stats_cb>(
        s, pdb,
        [&](vt_get_stats_cb &r) {
            r.sub_code = sub_code;
            // A null wwpn leaves the record's WWPN all zero from the allocation.
            if (wwpn != nullptr)
                std::memcpy(r.get_stats.WWPN, wwpn, sizeof r.get_stats.WWPN);
        },
        [&](const vt_get_stats_cb &r, vt_drv_status status) {
            *pext_dstat = r.detailstatus;
            if (status == EXT_STATUS_OK)
                std::memcpy(pstats, &r.get_stats.port_stats, sizeof r.get_stats.port_stats);
            // The driver's status passes through unchanged; the answer step only copies data.
            return status;
        });
}

} // namespace

vt_drv_status vtfcapi_get_statistics(vt_priv_db *pdb, EXT_HBA_PORT_STAT *pstats,
                                     uint32_t *pext_dstat)
{
    static const vt_req_spec s{
        .name = __func__,
        .callback = VT_GET_STATS,
        .rule = vt_rule::record_status_or_bad_mapping,
        .alloc_msg = "): stats_cb alloc failed.",
        .fail_msg = "): get stats failed, status=",
        .exit_msg = "): exiting. status=",
    };
    // This sub-code goes without a port name, hence the null wwpn.
    return vt_stats_request(s, pdb, EXT_SC_GET_STATISTICS, nullptr, pstats, pext_dstat);
}

vt_drv_status vtfcapi_get_port_statistics(vt_priv_db *pdb, const EXT_DEST_ADDR *pextdestaddr,
                                          EXT_HBA_PORT_STAT *pstats, uint32_t *pext_dstat)
{
    static const vt_req_spec s{
        .name = __func__,
        .callback = VT_GET_STATS,
        .rule = vt_rule::record_status_or_bad_mapping,
        .alloc_msg = "): stats_cb alloc failed.",
        .fail_msg = "): get stats failed, status=",
        .exit_msg = "): exiting. status=",
    };
    // pextdestaddr must not be null, as the name is taken from it before the request is built. The
    // name is copied into the record, so the caller's address struct is not modified.
    return vt_stats_request(s, pdb, EXT_SC_GET_FC_STATISTICS, pextdestaddr->DestAddr.WWPN, pstats,
                            pext_dstat);
}

/* ------------------------------------------------------------------ */
/* Loopback                                                             */
/* ------------------------------------------------------------------ */

vt_drv_status vtfcapi_loopback_test(vt_priv_db *pdb, const INT_LOOPBACK_REQ *plb_req,
                                    INT_LOOPBACK_RSP *plb_rsp)
{
    static const vt_req_spec s{
        .name = __func__,
        .callback = VT_SEND_LOOPBACK,
        .rule = vt_rule::record_status_or_bad_mapping,
        .alloc_msg = "): loopback_cb alloc failed.",
        .fail_msg = "): send loopback failed, status=",
        .exit_msg = "): exiting. status=",
    };
    return vt_request<vt_send_loopback_cb>(
        s, pdb,
        [&](vt_send_loopback_cb &r) {
            r.sub_code = 0;
            std::memcpy(&r.send_loopback.lb_req, plb_req, sizeof r.send_loopback.lb_req);
            // The response struct travels in as well as out, so the caller has to initialise it
            // before the call. Fields the driver leaves alone come back with the caller's values
            // instead of zeros.
            std::memcpy(&r.send_loopback.lb_rsp, plb_rsp, sizeof r.send_loopback.lb_rsp);
        },
        [&](const vt_send_loopback_cb &r) {
            // Runs only on success, so after a failure plb_rsp still holds what the caller put
            // there.
            std::memcpy(plb_rsp, &r.send_loopback.lb_rsp, sizeof r.send_loopback.lb_rsp);
        });
}

/* ------------------------------------------------------------------ */
/* Firmware dump                                                        */
/* ------------------------------------------------------------------ */

vt_drv_status vtfcapi_get_fw_dump(vt_priv_db *pdb, uint8_t *pbuf, uint32_t *pbuf_size)
{
    // There is no fail_msg because vt_transfer_chunks never calls vt_request_log_failure; the
    // refused step below writes the failure lines itself.
    static const vt_req_spec s{
        .name = "vtfcapi_get_fw_dump",
        .callback = VT_FW_DUMP_OP,
        .alloc_msg = "): get_dump alloc failed.",
        .exit_msg = "): exiting. status=",
    };
    const uint32_t handle = pdb->apihandle;
    vt_trace(s.name, "(%u): entered.", handle);

    // The fresh calloc'ed record meets the loop's demand for an all-zero first request. One record
    // serves the whole dump and is freed on every return.
    vt_record<vt_fw_dump_op_cb> rec;
    if (!rec) {
        vt_err(s.name, "(%u%s", handle, s.alloc_msg);
        return EXT_STATUS_NO_MEMORY;
    }

    /* The dump's size is the caller's room until the driver tells its own. */
    const uint32_t room = *pbuf_size;
    // total is shared state: the loop and the take step see it as size, and the fill step reads it
    // for complete_length. room stays fixed as the limit of pbuf. With room 100000, a dump of
    // 70000 and a first answer of 40000 bytes, total becomes 70000, the second request starts at
    // offset 40000 and asks for at most 30000, and the transfer ends at 70000.
    uint64_t total = room;
    // Without a clear argument the loop zeroes the whole record before each later chunk, so
    // lengths and data from the previous answer do not leak into the next request.
    const vt_drv_status status = vt_transfer_chunks(
        s, pdb, rec.get(), total, MAX_FW_DUMP_SIZE,
        [&](vt_fw_dump_op_cb &r, vt_chunk c) {
            r.sub_code = 0;
            r.fw_dump.complete_length = static_cast<uint32_t>(total);
            r.fw_dump.offset = static_cast<uint32_t>(c.offset);
            r.fw_dump.length = static_cast<uint32_t>(c.len);
        },
        [&](const vt_fw_dump_op_cb &r, bool reached) {
            // An unanswered record holds no status worth printing; the loop writes the failed-call
            // line after this step returns.
            if (!reached)
                return;
            vt_err(s.name, ": get fw dump failed. status=%x", r.status);
            // The driver itself may refuse the room offered. Its complete_length is handed back so
            // that the caller can allocate that much and call again.
            if (r.status == EXT_STATUS_BUFFER_TOO_SMALL) {
                vt_err(s.name, "(%u): buffer too small, actual_length=%u", handle,
                       r.fw_dump.complete_length);
                *pbuf_size = r.fw_dump.complete_length;
            }
        },
        [&](const vt_fw_dump_op_cb &r, vt_chunk c, uint64_t &size) -> vt_chunk_done {
            // The size is taken anew from each answer, so it replaces the caller's room after the
            // first chunk and follows the driver if the dump changes while it is being read.
            size = r.fw_dump.complete_length;
            if (size > room) {
                /* A dump larger than the caller's buffer is never written
                 * past its end: it is reported as too small, with the size
                 * needed. */
                vt_err(s.name, "(%u): buffer too small, actual_length=%u", handle, size);
                *pbuf_size = static_cast<uint32_t>(size);
                // Nothing of this chunk has been copied, though earlier chunks may already be in
                // pbuf if the dump grew during the transfer.
                return {.status = EXT_STATUS_BUFFER_TOO_SMALL};
            }
            // Only a zero size on the first chunk means an empty dump; the result is then
            // EXT_STATUS_OK with *pbuf_size set to 0. A zero size at a later offset falls to the
            // next check and fails.
            if (size == 0 && c.offset == 0) {
                /* The driver holds no dump: an empty one is returned. */
                return {.last = true};
            }
            // With 4096 bytes received, a new size of 4000 or of exactly 4096 fails here. The
            // check also keeps size - c.offset below from wrapping around.
            if (size <= c.offset) {
                /* The dump shrank below what was already received: what the
                 * buffer holds is no consistent dump. */
                vt_err(s.name, "(%u): dump size changed, complete_length=%u", handle, size);
                return {.status = EXT_STATUS_ERR};
            }
            // The copy is held to the bytes left in the dump, the record's buffer and the length
            // the driver reports. As size is at most room by now, the first bound also keeps it
            // inside pbuf. A short chunk is fine: the next request starts right after the bytes
            // moved.
            const uint32_t got = vt_copy_bounded(
                pbuf + c.offset, static_cast<uint32_t>(size - c.offset), r.fw_dump.buffer,
                sizeof r.fw_dump.buffer, r.fw_dump.length);
            // With nothing moved, the loop would ask for the same offset again without end.
            if (got == 0) {
                /* A chunk without data would never finish the dump: it ends
                 * incomplete, which is a failure, not a short success. */
                vt_err(s.name, "(%u): empty dump chunk at offset=%x", handle, c.offset);
                return {.status = EXT_STATUS_ERR};
            }
            // status stays EXT_STATUS_OK and last stays false, so the loop itself compares the
            // running total with size to decide whether to go on.
            return {.moved = got};
        });
    // total now holds the driver's last complete_length. On failure *pbuf_size keeps the caller's
    // value, except when the buffer was too small and it already holds the size needed.
    if (status == EXT_STATUS_OK)
        *pbuf_size = static_cast<uint32_t>(total);

    // Entry and exit traces are written by hand here because vt_transfer_chunks, unlike
    // vt_request_run, writes neither.
    vt_trace(s.name, "(%u%s%u", handle, s.exit_msg, status);
    return status;
}

/* ------------------------------------------------------------------ */
/* Firmware event trace (FCE)                                           */
/* ------------------------------------------------------------------ */

vt_drv_status vtfcapi_get_fce_buffer(vt_priv_db *pdb, uint8_t *pbuf, uint32_t *psize)
{
    static const vt_req_spec s{
        .name = __func__,
        .callback = VT_GET_FCET_DUMP,
        .rule = vt_rule::record_status_or_bad_mapping,
        .alloc_msg = "): fcet_dump_cb alloc failed.",
        .fail_msg = "): get fce trace failed, status=",
        .exit_msg = "): exiting. status=",
    };
    // The answer step has to be able to replace the driver's status with one of its own, which
    // vt_request does not allow.
    return vt_request_answered<vt_get_fcet_dump_cb>(
        s, pdb, [](vt_get_fcet_dump_cb &) {},
        [&](const vt_get_fcet_dump_cb &r, vt_drv_status status) {
            // On a driver error neither pbuf nor *psize is touched.
            if (status != EXT_STATUS_OK)
                return status;
            const uint32_t len = r.get_fcet_dump.response_length;
            // *psize is the caller's room on entry. With room for 4096 bytes and a trace of 6000,
            // *psize becomes 6000, nothing is copied and the call fails, so the caller can retry
            // with a larger buffer.
            if (*psize < len) {
                *psize = len;
                vt_log(s.error_level, s.name, "(%u): buffer too small.", pdb->apihandle);
                // This status replaces the driver's EXT_STATUS_OK before the exit trace is
                // written, so the trace shows the failure too.
                return static_cast<vt_drv_status>(EXT_STATUS_BUFFER_TOO_SMALL);
            }
            // The check above already guarantees room for len bytes in pbuf; the bound that still
            // matters is the record's response_buffer, which keeps a larger response_length from
            // reading past it.
            vt_copy_bounded(pbuf, *psize, r.get_fcet_dump.response_buffer,
                            sizeof r.get_fcet_dump.response_buffer, len);
            return status;
        });
}
