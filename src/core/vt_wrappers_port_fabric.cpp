/*
 * Fabric passthrough (CT and ELS through VT_MSIOCB_PASSTHRU) and the
 * asynchronous event requests (registration and fetch).
 */
#include <cstring>

#include "vt_request.h"
#include "vt_wrappers_port.h"

namespace {

uint32_t min_u32(uint32_t a, uint32_t b) { return a < b ? a : b; }

/* CT and ELS share the callback and its messages; each wrapper writes its
 * entry trace itself, before its own checks. */
constexpr vt_req_spec passthru_spec(const char *name)
{
    return {
        .name = name,
        .callback = VT_MSIOCB_PASSTHRU,
        .rule = vt_rule::record_status_or_bad_mapping,
        .alloc_msg = "): msiocb_pass_cb alloc failed.",
        .fail_msg = "): msiocb passthru failed, status=",
        .fail_status_decimal = true,
        .entry_trace = false,
    };
}

/* A CT answer reported as over- or underrun is still an answer: its
 * callers count both as success, so the response and its length are
 * copied for them too. */
constexpr vt_req_spec ct_spec = [] {
    vt_req_spec s = passthru_spec("vtfcapi_send_ct_passthru");
    s.copy_on_over_underrun = true;
    return s;
}();
constexpr vt_req_spec els_spec = passthru_spec("vtfcapi_send_els_passthru");

constexpr vt_req_spec aen_reg_spec{
    .name = "vtfcapi_async_event_reg",
    .callback = VT_AEN_REG,
    .rule = vt_rule::record_status_or_bad_mapping,
    .alloc_msg = "): aen_cb alloc failed.",
    .fail_msg = "): aen reg failed, status=",
    .fail_status_decimal = true,
    .exit_msg = "): exiting. status=",
    .entry_trace = false, /* the entry line names the enable flag */
};

/* Event machinery logs at the event level only. */
constexpr vt_req_spec aen_get_spec{
    .name = "vtfcapi_async_event_get",
    .callback = VT_AEN_GET,
    .rule = vt_rule::record_status_or_bad_mapping,
    .alloc_msg = "): aen_cb alloc failed.",
    .fail_msg = "): get aen failed, status=",
    .fail_status_decimal = true,
    .exit_msg = "): exiting. status=",
    .trace_level = VT_LOG_EVENT,
    .error_level = VT_LOG_EVENT,
};

} // namespace

vt_drv_status vtfcapi_send_ct_passthru(vt_priv_db *pdb, const void *preq_buf, uint32_t req_buf_size,
                                       void *presp_buf, uint32_t *presp_buf_size)
{
    const vt_req_spec &s = ct_spec;
    vt_log(s.trace_level, s.name, "(%u): entered.", pdb->apihandle);
    /* Fabric services need a port that is up on a fabric. */
    if (pdb->port_state != EXT_DEF_HBA_OK ||
        (pdb->topology != RVC_CFG_F && pdb->topology != RVC_CFG_FL)) {
        vt_log(s.error_level, s.name, "(%u): disallowing CT-Passthru", pdb->apihandle);
        return EXT_STATUS_ERR;
    }
    /* The request length field is 16 bits wide: a longer request cannot be
     * sent whole, and is refused rather than cut. */
    if (req_buf_size > VT_MSIOCB_MAX_LENGTH) {
        vt_log(s.error_level, s.name, "(%u): request too long. size=%u", pdb->apihandle,
               req_buf_size);
        return EXT_STATUS_INVALID_PARAM;
    }
    const uint32_t room = *presp_buf_size;
    return vt_request<vt_msiocb_passthru_cb>(
        s, pdb,
        [&](vt_msiocb_passthru_cb &r) {
            vt_msiocb_passthru_data &d = r.msiocb_passthru;
            r.sub_code = EXT_CC_SEND_FCCT_PASSTHRU;
            d.request_length = static_cast<uint16_t>(req_buf_size);
            /* More than the 16-bit field holds cannot come back anyway. */
            d.response_length = static_cast<uint16_t>(min_u32(room, VT_MSIOCB_MAX_LENGTH));
            if (req_buf_size)
                std::memcpy(d.data_buffer, preq_buf, req_buf_size);
        },
        [&](const vt_msiocb_passthru_cb &r) {
            const vt_msiocb_passthru_data &d = r.msiocb_passthru;
            *presp_buf_size = vt_copy_bounded(presp_buf, room, d.data_buffer,
                                              sizeof(d.data_buffer), d.response_length);
        });
}

vt_drv_status vtfcapi_send_els_passthru(vt_priv_db *pdb, const void *preq_buf,
                                        uint32_t req_buf_size, void *presp_buf,
                                        uint32_t resp_buf_size)
{
    const vt_req_spec &s = els_spec;
    vt_log(s.trace_level, s.name, "(%u): entered.", pdb->apihandle);
    /* The request is the destination record and the payload; its length
     * (both counted) must fit the 16-bit field. */
    if (req_buf_size < sizeof(EXT_ELS_PT_REQ) || req_buf_size > VT_MSIOCB_MAX_LENGTH) {
        vt_log(s.error_level, s.name, "(%u): invalid request size=%u", pdb->apihandle,
               req_buf_size);
        return EXT_STATUS_INVALID_PARAM;
    }
    return vt_request<vt_msiocb_passthru_cb>(
        s, pdb,
        [&](vt_msiocb_passthru_cb &r) {
            vt_msiocb_passthru_data &d = r.msiocb_passthru;
            const uint8_t *req = static_cast<const uint8_t *>(preq_buf);
            r.sub_code = EXT_CC_SEND_ELS_PASSTHRU;
            std::memcpy(&d.els_pt_req, req, sizeof(d.els_pt_req));
            d.request_length = static_cast<uint16_t>(req_buf_size);
            d.response_length =
                static_cast<uint16_t>(min_u32(resp_buf_size, VT_MSIOCB_MAX_LENGTH));
            std::memcpy(d.data_buffer, req + sizeof(d.els_pt_req),
                        req_buf_size - sizeof(d.els_pt_req));
        },
        [&](const vt_msiocb_passthru_cb &r) {
            /* The reply fills the caller's buffer, whatever length the
             * driver reports. */
            vt_copy_bounded(presp_buf, resp_buf_size, r.msiocb_passthru.data_buffer,
                            sizeof(r.msiocb_passthru.data_buffer), resp_buf_size);
        });
}

vt_drv_status vtfcapi_async_event_reg(vt_priv_db *pdb, uint32_t enable, uint32_t *pbuf_len_needed)
{
    const vt_req_spec &s = aen_reg_spec;
    vt_log(s.trace_level, s.name, "(%u): entered. enable=%u", pdb->apihandle, enable);
    return vt_request<vt_aen_reg_cb>(
        s, pdb, [&](vt_aen_reg_cb &r) { r.aen_reg.Enable = enable; },
        [&](const vt_aen_reg_cb &r) {
            if (pbuf_len_needed)
                *pbuf_len_needed = r.aen_reg.BufLength;
            /* The event thread reads the bit while callers change it. */
            if (enable)
                __atomic_fetch_or(&pdb->features, HBA_EVENTS_ENABLED, __ATOMIC_ACQ_REL);
            else
                __atomic_fetch_and(&pdb->features, ~HBA_EVENTS_ENABLED, __ATOMIC_ACQ_REL);
        });
}

vt_drv_status vtfcapi_async_event_get(vt_priv_db *pdb, EXT_ASYNC_EVENT *pevent_buf,
                                      uint32_t *buf_size)
{
    const vt_req_spec &s = aen_get_spec;
    return vt_request<vt_aen_get_cb>(
        s, pdb, [](vt_aen_get_cb &r) { r.aen_get.response_length = VT_AEN_GET_BUF_SIZE; },
        [&](const vt_aen_get_cb &r) {
            const vt_aen_get_data &d = r.aen_get;
            /* At most the 64 events asked for; the count handed back is what
             * was copied, so that a reader never walks past it. */
            uint32_t n = vt_copy_bounded(pevent_buf, VT_AEN_GET_BUF_SIZE, d.data_buffer,
                                         sizeof(d.data_buffer), d.response_length);
            *buf_size = n;
            for (uint32_t i = 0; i < n / sizeof(EXT_ASYNC_EVENT); ++i)
                pevent_buf[i].Payload.RSCN.host_no = static_cast<uint32_t>(pdb->host_no);
            vt_log(s.trace_level, s.name, "(%u): RspLen=%u", pdb->apihandle, d.response_length);
        });
}
