// Driver request wrappers of converged-adapter data, through the CNA
// interface: FCoE port identity, DCBX parameters, XGMAC statistics.
//
// The CNA requests go through the CNA handle; when that interface did not
// register at load the request cannot reach the driver and fails with
// EXT_STATUS_ERR without anything being sent.

#include "vt_wrappers_diag.h"

#include <cstring>

#include "vt_request.h"

/* ------------------------------------------------------------------ */
/* Converged-adapter data                                               */
/* ------------------------------------------------------------------ */

int32_t vtfcapi_query_cnaport(vt_priv_db *pdb, vt_cna_port *pcna_port)
{
    static const vt_req_spec s =
        vt_make_spec(__func__, vt_sig::cna, VT_QUERY_CNA_PORT, vt_rule::A,
                     "): CNA port_cb alloc failed.", "): CNA query port failed, status=");
    return vt_request<vt_cna_port_cb>(
        s, pdb, [](vt_cna_port_cb &) {},
        [&](const vt_cna_port_cb &r) { std::memcpy(pcna_port, &r.cna_port, sizeof r.cna_port); });
}

int32_t vtfcapi_get_dcbx_param(vt_priv_db *pdb, uint8_t *pbuf, uint32_t *psize)
{
    static const vt_req_spec s =
        vt_make_spec(__func__, vt_sig::cna, VT_GET_DCBX_PARAM, vt_rule::A,
                     "): CNA dcbx_cb alloc failed.", "): CNA query port failed, status=");
    return vt_request<vt_cna_dcbx_param_cb>(
        s, pdb, [](vt_cna_dcbx_param_cb &) {},
        [&](const vt_cna_dcbx_param_cb &r) {
            *psize = vt_copy_bounded(pbuf, *psize, r.cna_dcbx_param.dcbx_param,
                                     sizeof r.cna_dcbx_param.dcbx_param, *psize);
        });
}

int32_t vtfcapi_get_xgmac_stats(vt_priv_db *pdb, uint8_t *pbuf, uint32_t size)
{
    static const vt_req_spec s =
        vt_make_spec(__func__, vt_sig::cna, VT_GET_XGMAC_STATS, vt_rule::A,
                     "): CNA xgmac_cb alloc failed.", "): CNA query port failed, status=");
    return vt_request<vt_cna_xgmac_stats_cb>(
        s, pdb, [](vt_cna_xgmac_stats_cb &) {},
        [&](const vt_cna_xgmac_stats_cb &r) {
            vt_copy_bounded(pbuf, size, r.cna_xgmac_stats.xgmac_stats,
                            sizeof r.cna_xgmac_stats.xgmac_stats, size);
        });
}
