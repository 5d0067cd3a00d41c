// Driver request wrappers of QoS: priority QoS (the FCP priority
// configuration), the driver's working QoS configuration and NPIV QoS of
// virtual ports.
//
// The get operations take a caller size; a size beyond the record part it
// addresses is limited to that part, both in what the driver is asked for
// and in what is copied back, so neither the record nor the caller's storage
// is overrun.

#include "vt_wrappers_diag.h"

#include <cstring>

#include "vt_request.h"

namespace {

// Turns each QoS operation into one driver request: a wrapper hands a shared request helper a
// constant spec with the callback and log texts, a step that fills the record and, where an answer
// is wanted, a way to copy it back. Priority QoS and NPIV QoS each go through a single callback
// and select the operation by sub_code, while the working configuration and the virtual-port list
// have callbacks of their own. No state is kept between calls apart from those constant specs.
// This minimum serves the gets that must also tell the driver a length.
uint32_t vt_min_u32(uint32_t a, uint32_t b) { return a < b ? a : b; }

} // namespace

/* ------------------------------------------------------------------ */
/* Priority QoS (VT_FCP_PRIO_CFG_CMD)                                   */
/* ------------------------------------------------------------------ */

vt_drv_status vtfcapi_enable_disable_qos(vt_priv_db *pdb, uint32_t flag)
{
    // The spec holds nothing that belongs to one call, so a single static instance serves all of
    // them; __func__ has static storage too, so the stored name stays valid.
    static const vt_req_spec s{
        .name = __func__,
        .callback = VT_FCP_PRIO_CFG_CMD,
        .alloc_msg = "): fcp_prio alloc failed.",
        .fail_msg = "): enabled/disable qos failed. status=",
    };
    // Just the low byte counts, and it must be exactly 1: flag 0x101 enables, while 0x100 and 2
    // both disable.
    const uint32_t sub = (flag & 0xFFu) == 1u ? INT_SC_FCP_PRIO_ENABLE : INT_SC_FCP_PRIO_DISABLE;
    return vt_request<vt_fcp_prio_cb>(
        s, pdb,
        [&](vt_fcp_prio_cb &r) {
            r.sub_code = sub;
            // Switching on or off carries no configuration data, so the length is zero and the
            // data area is left alone.
            r.fcp_prio.len = 0;
        },
        [](const vt_fcp_prio_cb &) {});
}

vt_drv_status vtfcapi_get_qos_config(vt_priv_db *pdb, void *qos_config, uint32_t qos_config_size)
{
    static const vt_req_spec s{
        .name = __func__,
        .callback = VT_FCP_PRIO_CFG_CMD,
        .alloc_msg = "): fcp_prio alloc failed.",
        .fail_msg = "): get qos config failed. status=",
    };
    // The same limited length goes to the driver and into the copy back, so the two cannot
    // disagree. A caller size of 40 asks for 40 bytes; FCP_PRIO_CFG_SIZE + 100 asks for
    // FCP_PRIO_CFG_SIZE.
    const uint32_t len = vt_min_u32(qos_config_size, FCP_PRIO_CFG_SIZE);
    return vt_request<vt_fcp_prio_cb>(
        s, pdb,
        [&](vt_fcp_prio_cb &r) {
            r.sub_code = INT_SC_FCP_PRIO_GET_CONFIG;
            r.fcp_prio.len = len;
        },
        [&](const vt_fcp_prio_cb &r) {
            vt_copy_bounded(qos_config, qos_config_size, r.fcp_prio.data, sizeof r.fcp_prio.data,
                            len);
        });
}

// Unlike the get, an oversized request is refused here and not shortened, because a truncated
// configuration would be stored as if it were complete.
vt_drv_status vtfcapi_set_qos_config(vt_priv_db *pdb, const void *qos_config,
                                     uint32_t qos_config_size)
{
    static const vt_req_spec s{
        .name = __func__,
        .callback = VT_FCP_PRIO_CFG_CMD,
        .alloc_msg = "): fcp_prio alloc failed.",
        .fail_msg = "): set qos config failed. status=",
        .entry_trace = false, /* written first, before the size check */
    };
    // Uses pdb before any request is built, so the port record must be valid even for a call that
    // is then refused.
    vt_log(s.trace_level, s.name, "(%u): entered.", pdb->apihandle);
    // A size of exactly FCP_PRIO_CFG_SIZE passes, and so does 0, which sends a set request with
    // length 0.
    if (qos_config_size > FCP_PRIO_CFG_SIZE) {
        vt_log(s.error_level, s.name, "(%u): more data then expected. size=%u", pdb->apihandle,
               qos_config_size);
        return EXT_STATUS_INVALID_PARAM;
    }
    return vt_request<vt_fcp_prio_cb>(
        s, pdb,
        [&](vt_fcp_prio_cb &r) {
            r.sub_code = INT_SC_FCP_PRIO_SET_CONFIG;
            // The size check above guarantees that this length fits the data area, so the driver
            // is told the full number of bytes the caller gave.
            r.fcp_prio.len = qos_config_size;
            vt_copy_bounded(r.fcp_prio.data, sizeof r.fcp_prio.data, qos_config, qos_config_size,
                            qos_config_size);
        },
        [](const vt_fcp_prio_cb &) {});
}

/* ------------------------------------------------------------------ */
/* The driver's working QoS configuration (VT_GET_QOS_CONFIG)           */
/* ------------------------------------------------------------------ */

vt_drv_status vtfcapi_get_qos(vt_priv_db *pdb, vt_qos_config *pqos, uint32_t qos_size)
{
    static const vt_req_spec s{
        .name = __func__,
        .callback = VT_GET_QOS_CONFIG,
        .alloc_msg = "): qos_cb alloc failed.",
        .fail_msg = "): get qos failed. status=",
    };
    // A caller may give less than the whole structure; it then gets the leading part, and
    // valid_len tells the driver how much that is.
    const uint32_t len = vt_min_u32(qos_size, static_cast<uint32_t>(sizeof(vt_qos_config)));
    return vt_request_answered<vt_qos_config_cb>(
        s, pdb,
        [&](vt_qos_config_cb &r) {
            r.valid_len = len;
            // The caller's count is read only when its storage is large enough for that field;
            // with qos_size 0 nothing is read through pqos.
            if (qos_size >= sizeof r.config.num_entries)
                r.config.num_entries = pqos->num_entries;
        },
        [&](const vt_qos_config_cb &r, vt_drv_status status) {
            /* Copied whatever the status: a too-small answer carries the
             * number of entries the driver holds. */
            vt_copy_bounded(pqos, qos_size, &r.config, sizeof r.config, len);
            // The status passes through unchanged, so after EXT_STATUS_BUFFER_TOO_SMALL the caller
            // can read num_entries, enlarge its storage and call again.
            return status;
        });
}

/* ------------------------------------------------------------------ */
/* NPIV QoS (VT_HOST_SIDE_QOS) and the virtual-port list                */
/* ------------------------------------------------------------------ */

vt_drv_status vtfcapi_enable_disable_npiv_qos(vt_priv_db *pdb, uint32_t qos_flag)
{
    static const vt_req_spec s{
        .name = __func__,
        .callback = VT_HOST_SIDE_QOS,
        .alloc_msg = "): qos_cb alloc failed.",
        .fail_msg = "): enable/disable npiv qos config failed, status=",
    };
    // Any nonzero flag enables, which differs from the priority QoS switch: 2 or 0x100 enables
    // here but disables there.
    const uint32_t sub = qos_flag != 0 ? INT_SC_HOST_SIDE_QOS_ENABLE : INT_SC_HOST_SIDE_QOS_DISABLE;
    return vt_request<vt_host_side_qos_cb>(
        s, pdb, [&](vt_host_side_qos_cb &r) { r.sub_code = sub; },
        [](const vt_host_side_qos_cb &) {});
}

// No size is refused here: bytes beyond the parameter field are dropped, and a shorter input
// leaves the rest of the field as the record was set up.
vt_drv_status vtfcapi_set_npiv_qos_config(vt_priv_db *pdb,
                                          const EXT_HOST_SIDE_QOS_PARAM *qos_config,
                                          uint32_t qos_config_size)
{
    static const vt_req_spec s{
        .name = __func__,
        .callback = VT_HOST_SIDE_QOS,
        .alloc_msg = "): qos_cb alloc failed.",
        .fail_msg = "): set npiv qos config failed, status=",
    };
    return vt_request<vt_host_side_qos_cb>(
        s, pdb,
        [&](vt_host_side_qos_cb &r) {
            r.sub_code = INT_SC_HOST_SIDE_QOS_SET;
            vt_copy_bounded(&r.host_side_qos.qos_param, sizeof r.host_side_qos.qos_param,
                            qos_config, qos_config_size, qos_config_size);
        },
        [](const vt_host_side_qos_cb &) {});
}

// The caller's storage is both input and output, so it must be filled in before the call and is
// overwritten by the answer.
vt_drv_status vtfcapi_get_npiv_qos_config(vt_priv_db *pdb, EXT_HOST_SIDE_QOS_PARAM *qos_config,
                                          uint32_t qos_config_size)
{
    static const vt_req_spec s{
        .name = __func__,
        .callback = VT_HOST_SIDE_QOS,
        .alloc_msg = "): qos_cb alloc failed.",
        .fail_msg = "): get npiv qos config failed, status=",
    };
    /* The parameter sent names the virtual port asked about. */
    return vt_request_inout<vt_host_side_qos_cb>(
        s, pdb, qos_config, qos_config_size,
        [](auto &r) -> auto & { return r.host_side_qos.qos_param; },
        [](vt_host_side_qos_cb &r) { r.sub_code = INT_SC_HOST_SIDE_QOS_GET; });
}

// Follows the same in-and-out path as the configuration query, with qos_perf as the exchanged
// part; the caller's record is sent first, so it must hold meaningful input.
vt_drv_status vtfcapi_get_npiv_qos_perf(vt_priv_db *pdb, EXT_HOST_SIDE_QOS_PERF *qos_perf,
                                        uint32_t qos_perf_size)
{
    static const vt_req_spec s{
        .name = __func__,
        .callback = VT_HOST_SIDE_QOS,
        .alloc_msg = "): qos_cb alloc failed.",
        .fail_msg = "): get npiv qos perf failed, status=",
    };
    // The accessor returns a reference, so the helper works on the record's own field and not on a
    // copy; being generic, it accepts a const record as well as a writable one.
    return vt_request_inout<vt_host_side_qos_cb>(
        s, pdb, qos_perf, qos_perf_size,
        [](auto &r) -> auto & { return r.host_side_qos.qos_perf; },
        [](vt_host_side_qos_cb &r) { r.sub_code = INT_SC_HOST_SIDE_QOS_GET_PERF; });
}

// The list has its own callback, so there is no sub_code to set and no extra fill step; the
// exchanged part is the whole get_vport_list field.
vt_drv_status vtfcapi_get_npiv_qos_list(vt_priv_db *pdb, void *qos_list, uint32_t qos_list_size)
{
    static const vt_req_spec s{
        .name = __func__,
        .callback = VT_GET_VPORT_LIST,
        .alloc_msg = "): vport_list_cb alloc failed.",
        .fail_msg = "): get npiv qos vport list failed, status=",
    };
    return vt_request_inout<vt_get_vport_list_cb>(
        s, pdb, qos_list, qos_list_size, [](auto &r) -> auto & { return r.get_vport_list; });
}
