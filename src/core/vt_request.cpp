#include "vt_request.h"

void vt_log_handle(uint32_t level, const char *name, uint32_t handle, const char *msg,
                   uint64_t number, uint8_t radix)
{
    if (!vt_log_on(level))
        return;
    vtfcapi_dbg_print(name, "(", handle, VT_DEC_NUM, VT_NNL);
    vtfcapi_dbg_print(nullptr, msg, number, radix, VT_NL);
}

vt_req_result vt_request_finish(const vt_req_spec &s, const vt_priv_db *pdb,
                                vmk_ReturnStatus vmk, uint32_t status)
{
    if (s.rule == vt_rule::B && vmk == VMK_INVALID_MEMMAP) {
        vt_log_handle(s.error_level, s.name, pdb->apihandle,
                      "): user<-->kernel MAPPING IS NOT CORRECT.status=", VT_INVALID_MEMMAP_DEC,
                      VT_DEC_NUM);
        return {EXT_STATUS_ERR, false, false, false};
    }
    if (vmk != VMK_OK) {
        /* The request never reached the driver: nothing in the record is an
         * answer, whatever its zero-filled status says. */
        vt_log_handle(s.error_level, s.name, pdb->apihandle,
                      "): management call failed. vmk status=",
                      static_cast<uint32_t>(vmk), VT_HEX_NUM);
        return {EXT_STATUS_ERR, false, true, false};
    }
    int32_t st = static_cast<int32_t>(status);
    if (status == EXT_STATUS_OK)
        return {st, true, true, true};
    vt_log_handle(s.error_level, s.name, pdb->apihandle, s.fail_msg, status, s.fail_radix);
    bool copy = (s.also_copy_on_1 != EXT_STATUS_OK && status == s.also_copy_on_1) ||
                (s.also_copy_on_2 != EXT_STATUS_OK && status == s.also_copy_on_2);
    return {st, copy, true, true};
}
