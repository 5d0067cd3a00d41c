// The request pattern's decisions: the rule for a call that did not reach
// the driver, the request rules and the failure line.

#include "vt_request.h"

// The verdict rests on vmk alone. record_status is printed only by the vmkmgmt_callback_record
// line, so callers that pick another line can leave it at its default of 0.
bool vt_call_reached_driver(const char *name, uint32_t handle, vmk_ReturnStatus vmk,
                            uint32_t level, vt_call_failed_line line, uint32_t record_status)
{
    if (vmk == VMK_OK)
        return true;
    const uint32_t v = static_cast<uint32_t>(vmk);
    switch (line) {
    case vt_call_failed_line::management_call:
        vt_log(level, name, "(%u): management call failed. vmk status=%x", handle, v);
        break;
    case vt_call_failed_line::vmkmgmt_callback:
        vt_log(level, name, "(%u): vmkMgmt callback failed. status=%x", handle, v);
        break;
    case vt_call_failed_line::vmkmgmt_callback_record:
        vt_log(level, name, "(%u): vmkMgmt callback failed. status=%x cb_status=%u", handle, v,
               record_status);
        break;
    case vt_call_failed_line::callback_vmk:
        vt_log(level, name, "(%u): callback failed. vmk status=%x", handle, v);
        break;
    }
    return false;
}

void vt_request_log_failure(const vt_req_spec &s, const vt_priv_db *pdb, uint32_t status)
{
    // The format opens the parenthesis and fail_msg closes it, so a spec's message has to begin
    // with "): ". Handle 5, "): get stats failed, status=" and status 11 give "(5): get stats
    // failed, status=b", or "status=11" when fail_status_decimal is set.
    if (s.fail_status_decimal)
        vt_log(s.error_level, s.name, "(%u%s%u", pdb->apihandle, s.fail_msg, status);
    else
        vt_log(s.error_level, s.name, "(%u%s%x", pdb->apihandle, s.fail_msg, status);
}

vt_req_result vt_request_decide(const vt_req_spec &s, const vt_priv_db *pdb,
                                vmk_ReturnStatus vmk, uint32_t status)
{
    // This test must stay ahead of the general call check, which would also catch
    // VMK_INVALID_MEMMAP but write the ordinary failed-call line and keep the exit trace.
    if (s.rule == vt_rule::record_status_or_bad_mapping && vmk == VMK_INVALID_MEMMAP) {
        vt_log(s.error_level, s.name, "(%u): user<-->kernel MAPPING IS NOT CORRECT.status=%u",
               pdb->apihandle, VT_INVALID_MEMMAP_DEC);
        return {EXT_STATUS_ERR, false, false, false};
    }
    if (!vt_call_reached_driver(s.name, pdb->apihandle, vmk, s.error_level))
        return {EXT_STATUS_ERR, false, true, false};
    const vt_drv_status st = static_cast<vt_drv_status>(status);
    if (status == EXT_STATUS_OK)
        return {st, true, true, true};
    vt_request_log_failure(s, pdb, status);
    // An overrun or underrun is still logged and returned as a failure; only the copy flag
    // changes. Without copy_on_over_underrun, an underrun gives {st, false, true, true}.
    const bool copy = s.copy_on_over_underrun &&
                      (status == EXT_STATUS_DATA_OVERRUN || status == EXT_STATUS_DATA_UNDERRUN);
    return {st, copy, true, true};
}
