// Driver request wrappers of RNID: node identification of a remote node
// (an ELS), and the port's own RNID management data.

#include "vt_wrappers_diag.h"

#include <cstring>

#include "vt_request.h"

/* ------------------------------------------------------------------ */
/* RNID                                                                 */
/* ------------------------------------------------------------------ */

vt_drv_status vtfcapi_send_rnid(vt_priv_db *pdb, const EXT_RNID_REQ *prnid_req, void *prnid_rsp,
                                uint32_t *prnid_rsp_size)
{
    static const vt_req_spec s{
        .name = __func__,
        .callback = VT_SEND_ELS_RNID,
        .rule = vt_rule::record_status_or_bad_mapping,
        .alloc_msg = "): els_rnid_cb alloc failed.",
        .fail_msg = "): send els rnid failed, status=",
        .exit_msg = "): exiting. status=",
    };
    // Takes the variant whose last step receives the status, since that step must accept more than
    // EXT_STATUS_OK and may replace the result with its own.
    return vt_request_answered<vt_send_els_rnid_cb>(
        s, pdb,
        [&](vt_send_els_rnid_cb &r) {
            // There is no size argument for the request, so prnid_req must point to a complete
            // request structure.
            std::memcpy(&r.send_els_rnid.rnid_req, prnid_req, sizeof r.send_els_rnid.rnid_req);
        },
        [&](const vt_send_els_rnid_cb &r, vt_drv_status status) {
            /* An overrun or underrun still brought the reply, which the
             * callers take as success: it is copied as on OK. */
            if (status != EXT_STATUS_OK && status != EXT_STATUS_DATA_OVERRUN &&
                status != EXT_STATUS_DATA_UNDERRUN)
                return status;
            // Checked only once a reply exists: a driver failure is reported as such even if the
            // room is also too small, and by now the RNID has already been sent. Room for 71 bytes
            // is refused, 72 is enough. The cast gives all returns of the lambda one type.
            if (*prnid_rsp_size < SEND_RNID_RSP_SIZE)
                return static_cast<vt_drv_status>(EXT_STATUS_BUFFER_TOO_SMALL);
            std::memcpy(prnid_rsp, r.send_els_rnid.response_buffer,
                        sizeof r.send_els_rnid.response_buffer);
            // An overrun or underrun is handed on as it is, so a caller testing for EXT_STATUS_OK
            // alone would discard a reply that was copied.
            return status;
        });
}

vt_drv_status vtfcapi_set_rnid_info(vt_priv_db *pdb, const EXT_SET_RNID_REQ *pset_rnid_buf,
                                    uint32_t set_rnid_size)
{
    static const vt_req_spec s{
        .name = __func__,
        .callback = VT_SET_RNID_PARAMS,
        .rule = vt_rule::record_status_or_bad_mapping,
        .alloc_msg = "): rnid_cb alloc failed.",
        .fail_msg = "): set rnid params failed, status=",
        .exit_msg = "): exiting. status=",
        .entry_trace = false, /* written first, before the size check */
    };
    vt_log(s.trace_level, s.name, "(%u): entered.", pdb->apihandle);
    // Must come before the request, because the fill step copies a fixed amount whatever size was
    // given: 83 bytes would be read past their end, 84 are accepted.
    if (set_rnid_size < sizeof(EXT_SET_RNID_REQ)) {
        vt_log(s.error_level, s.name, "(%u): too small buffer.%u", pdb->apihandle, set_rnid_size);
        return EXT_STATUS_BUFFER_TOO_SMALL;
    }
    return vt_request<vt_set_rnid_params_cb>(
        s, pdb,
        [&](vt_set_rnid_params_cb &r) {
            // Bytes the caller has beyond the structure are ignored.
            std::memcpy(&r.set_rnid_params, pset_rnid_buf, sizeof r.set_rnid_params);
        },
        [](const vt_set_rnid_params_cb &) {});
}

vt_drv_status vtfcapi_get_rnid_info(vt_priv_db *pdb, void *prnid_buf, uint32_t rnid_size)
{
    static const vt_req_spec s{
        .name = __func__,
        .callback = VT_GET_RNID_PARAMS,
        .rule = vt_rule::record_status_or_bad_mapping,
        .alloc_msg = "): rnid_cb alloc failed.",
        .fail_msg = "): get rnid params failed, status=",
        .exit_msg = "): exiting. status=",
    };
    return vt_request<vt_get_rnid_params_cb>(
        s, pdb, [](vt_get_rnid_params_cb &) {},
        [&](const vt_get_rnid_params_cb &r) {
            // Both sizes bound the copy: a caller size of 20 yields the first 20 bytes, 200 yields
            // the 52 the record holds. The number copied is not reported back.
            vt_copy_bounded(prnid_buf, rnid_size, &r.get_rnid_params, sizeof r.get_rnid_params,
                            rnid_size);
        });
}
