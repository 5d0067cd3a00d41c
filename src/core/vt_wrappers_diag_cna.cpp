// Driver request wrappers of converged-adapter data, through the CNA
// interface: FCoE port identity, DCBX parameters, XGMAC statistics.
//
// The CNA requests go through the CNA handle; when that interface did not
// register at load the request cannot reach the driver and fails with
// EXT_STATUS_ERR without anything being sent.
//
// Like the node and port queries, each copies its answer out on
// EXT_STATUS_DATA_OVERRUN and _UNDERRUN too: their callers take those as
// success and would otherwise report the cleared record as the adapter's.

#include "vt_wrappers_diag.h"

#include <cstring>

#include "vt_request.h"

/* ------------------------------------------------------------------ */
/* Converged-adapter data                                               */
/* ------------------------------------------------------------------ */

vt_drv_status vtfcapi_query_cnaport(vt_priv_db *pdb, vt_cna_port *pcna_port)
{
    static const vt_req_spec s{
        .name = __func__,
        .sig = vt_sig::cna,
        .callback = VT_QUERY_CNA_PORT,
        .alloc_msg = "): CNA port_cb alloc failed.",
        .fail_msg = "): CNA query port failed, status=",
        .copy_on_over_underrun = true,
    };
    return vt_request<vt_cna_port_cb>(
        s, pdb, [](vt_cna_port_cb &) {},
        [&](const vt_cna_port_cb &r) { std::memcpy(pcna_port, &r.cna_port, sizeof r.cna_port); });
}

vt_drv_status vtfcapi_get_dcbx_param(vt_priv_db *pdb, uint8_t *pbuf, uint32_t *psize)
{
    static const vt_req_spec s{
        .name = __func__,
        .sig = vt_sig::cna,
        .callback = VT_GET_DCBX_PARAM,
        .alloc_msg = "): CNA dcbx_cb alloc failed.",
        .fail_msg = "): CNA query port failed, status=",
        .copy_on_over_underrun = true,
    };
    return vt_request<vt_cna_dcbx_param_cb>(
        s, pdb, [](vt_cna_dcbx_param_cb &) {},
        [&](const vt_cna_dcbx_param_cb &r) {
            *psize = vt_copy_bounded(pbuf, *psize, r.cna_dcbx_param.dcbx_param,
                                     sizeof r.cna_dcbx_param.dcbx_param, *psize);
        });
}

vt_drv_status vtfcapi_get_xgmac_stats(vt_priv_db *pdb, uint8_t *pbuf, uint32_t size)
{
    static const vt_req_spec s{
        .name = __func__,
        .sig = vt_sig::cna,
        .callback = VT_GET_XGMAC_STATS,
        .alloc_msg = "): CNA xgmac_cb alloc failed.",
        .fail_msg = "): CNA query port failed, status=",
        .copy_on_over_underrun = true,
    };
    return vt_request<vt_cna_xgmac_stats_cb>(
        s, pdb, [](vt_cna_xgmac_stats_cb &) {},
        [&](const vt_cna_xgmac_stats_cb &r) {
            vt_copy_bounded(pbuf, size, r.cna_xgmac_stats.xgmac_stats,
                            sizeof r.cna_xgmac_stats.xgmac_stats, size);
        });
}
