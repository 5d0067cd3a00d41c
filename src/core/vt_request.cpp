#include "vt_request.h"

vt_req_result vt_request_finish(const vt_req_spec &s, const vt_priv_db *pdb,
                                vmk_ReturnStatus vmk, uint32_t status)
{
    if (s.rule == vt_rule::B && vmk == VMK_INVALID_MEMMAP) {
        vt_log(s.error_level, s.name, "(%u): user<-->kernel MAPPING IS NOT CORRECT.status=%u",
               pdb->apihandle, VT_INVALID_MEMMAP_DEC);
        return {EXT_STATUS_ERR, false, false, false};
    }
    if (vmk != VMK_OK) {
        /* The request never reached the driver: nothing in the record is an
         * answer, whatever its zero-filled status says. */
        vt_log(s.error_level, s.name, "(%u): management call failed. vmk status=%x",
               pdb->apihandle, static_cast<uint32_t>(vmk));
        return {EXT_STATUS_ERR, false, true, false};
    }
    int32_t st = static_cast<int32_t>(status);
    if (status == EXT_STATUS_OK)
        return {st, true, true, true};
    if (s.fail_radix == VT_DEC_NUM)
        vt_log(s.error_level, s.name, "(%u%s%u", pdb->apihandle, s.fail_msg, status);
    else
        vt_log(s.error_level, s.name, "(%u%s%x", pdb->apihandle, s.fail_msg, status);
    const bool copy = s.copy_on_over_underrun &&
                      (status == EXT_STATUS_DATA_OVERRUN || status == EXT_STATUS_DATA_UNDERRUN);
    return {st, copy, true, true};
}
