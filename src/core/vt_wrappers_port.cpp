/*
 * Port queries: node and port records, their extended forms, driver and
 * firmware data, discovered ports and targets, the port summary and the
 * per-remote-port parameters.
 */
#include "vt_wrappers_port.h"

#include <cstring>

#include "vt_request.h"

namespace {

/* True when the NUL-terminated text in `field` contains "vm". */
bool text_has_vm(const char *field, size_t room)
{
    // The scan length is capped at the field's size, so a version string that fills its array
    // without a terminating NUL is not read past the end.
    size_t n = strnlen(field, room);
    // Comparing i + 1 with n, rather than i with n - 1, keeps an empty string from wrapping the
    // unsigned bound. With "9.vmk", n is 5 and the pair matches at i = 2; a one-character text
    // never enters the loop.
    for (size_t i = 0; i + 1 < n; ++i)
        if (field[i] == 'v' && field[i + 1] == 'm')
            return true;
    return false;
}

// The rule is left at its default here, while the over- and underrun flag makes the copy step run
// for those two statuses as well as for success.
constexpr vt_req_spec node_spec{
    .name = "vtfcapi_query_hbanode",
    .callback = VT_GET_HBA_NODE,
    .alloc_msg = "): node_cb alloc failed.",
    .fail_msg = "): query hba node failed. status=",
    .copy_on_over_underrun = true,
};
constexpr vt_req_spec port_spec{
    .name = "vtfcapi_query_hbaport",
    .callback = VT_GET_HBA_PORT,
    .alloc_msg = "): port_cb alloc failed.",
    .fail_msg = "): query hba port failed. status=",
    .copy_on_over_underrun = true,
};
// Unlike the plain node query, this one does not ask for a copy on over- or underrun, so the
// caller's record is filled on success only.
constexpr vt_req_spec node_ex_spec{
    .name = "vtfcapi_query_hbanode_ex",
    .callback = VT_GET_HBA_NODE_EX,
    .alloc_msg = "): node_ex_cb alloc failed.",
    .fail_msg = "): query hba node ex failed. status=",
};
/* The port property counts over- and underrun answers of the extended
 * port query as success and takes the link states from them, so they are
 * copied out too. */
constexpr vt_req_spec port_ex_spec{
    .name = "vtfcapi_query_hbaport_ex",
    .callback = VT_GET_HBA_PORT_EX,
    .alloc_msg = "): port_ex_cb alloc failed.",
    .fail_msg = "): query hba port ex failed. status=",
    .copy_on_over_underrun = true,
};
constexpr vt_req_spec driver_spec{
    .name = "vtfcapi_query_driver",
    .callback = VT_QUERY_DRIVER,
    .rule = vt_rule::record_status_or_bad_mapping,
    .alloc_msg = "): driver_cb alloc failed.",
    .fail_msg = "): query driver failed. status=",
};
constexpr vt_req_spec fw_spec{
    .name = "vtfcapi_query_fw",
    .callback = VT_QUERY_FW,
    .rule = vt_rule::record_status_or_bad_mapping,
    .alloc_msg = "): fw_cb alloc failed.",
    .fail_msg = "): query fw failed. status=",
};
/* The discovered port and target queries' callers count over- and underrun
 * answers as success, so they are copied (and completed) too: otherwise
 * the caller would report its zero-filled record as a device. */
constexpr vt_req_spec discport_spec{
    .name = "vtfcapi_query_discport",
    .callback = VT_GET_DISC_PORT,
    .alloc_msg = "): disc_port_cb alloc failed.",
    .fail_msg = "): disc port vmkMgmt failed. status=",
    .copy_on_over_underrun = true,
};
constexpr vt_req_spec disctgt_spec{
    .name = "vtfcapi_query_disctgt",
    .callback = VT_GET_DISC_TARGET,
    .alloc_msg = "): disc_tgt_cb alloc failed.",
    .fail_msg = "): disc target vmkMgmt failed. status=",
    .copy_on_over_underrun = true,
};
constexpr vt_req_spec summary_spec{
    .name = "vtfcapi_get_port_summary",
    .callback = VT_GET_PORT_SUMMARY,
    .rule = vt_rule::record_status_or_bad_mapping,
    .alloc_msg = "): port_sum alloc failed.",
    .fail_msg = "): get port summary failed, status=",
    .fail_status_decimal = true,
};
constexpr vt_req_spec param_spec{
    .name = "vtfcapi_port_param",
    .callback = VT_UPDATE_PORT_PARAM,
    .alloc_msg = "): port_param_cb alloc failed.",
    .fail_msg = "): port param failed, status=",
    .fail_status_decimal = true,
};

} // namespace

/* FC-AL arbitrated-loop physical addresses, by loop identifier. */
const uint8_t vt_loop_alpa[] = {
    0xEF, 0xE8, 0xE4, 0xE2, 0xE1, 0xE0, 0xDC, 0xDA, 0xD9, 0xD6, 0xD5, 0xD4, 0xD3, 0xD2, 0xD1,
    0xCE, 0xCD, 0xCC, 0xCB, 0xCA, 0xC9, 0xC7, 0xC6, 0xC5, 0xC3, 0xBC, 0xBA, 0xB9, 0xB6, 0xB5,
    0xB4, 0xB3, 0xB2, 0xB1, 0xAE, 0xAD, 0xAC, 0xAB, 0xAA, 0xA9, 0xA7, 0xA6, 0xA5, 0xA3, 0x9F,
    0x9E, 0x9D, 0x9B, 0x98, 0x97, 0x90, 0x8F, 0x88, 0x84, 0x82, 0x81, 0x80, 0x7C, 0x7A, 0x79,
    0x76, 0x75, 0x74, 0x73, 0x72, 0x71, 0x6E, 0x6D, 0x6C, 0x6B, 0x6A, 0x69, 0x67, 0x66, 0x65,
    0x63, 0x5C, 0x5A, 0x59, 0x56, 0x55, 0x54, 0x53, 0x52, 0x51, 0x4E, 0x4D, 0x4C, 0x4B, 0x4A,
    0x49, 0x47, 0x46, 0x45, 0x43, 0x3C, 0x3A, 0x39, 0x36, 0x35, 0x34, 0x33, 0x32, 0x31, 0x2E,
    0x2D, 0x2C, 0x2B, 0x2A, 0x29, 0x27, 0x26, 0x25, 0x23, 0x1F, 0x1E, 0x1D, 0x1B, 0x18, 0x17,
    0x10, 0x0F, 0x08, 0x04, 0x02, 0x01, 0x00,
};
// The range check in vtfcapi_complete_port_id uses MAX_LOCAL_LOOP_IDS, not the table's own size.
// This assertion keeps the two equal, so a dropped or added entry stops the build instead of
// shifting the bound away from the data.
static_assert(sizeof(vt_loop_alpa) == MAX_LOCAL_LOOP_IDS, "one AL_PA per loop identifier");

// Fills in the identifier in place, or leaves it untouched when any precondition fails; there is
// no result to tell the two apart. The discovered port and target queries call it on the record
// they have just copied out.
void vtfcapi_complete_port_id(uint8_t id3[3], uint16_t type, uint16_t loop_id)
{
    // The range test also guards the table index below: identifiers 0 to 126 have an entry, and
    // anything larger leaves the identifier as it was.
    if ((type & EXT_DEF_FABRIC_DEV) != 0 || loop_id >= MAX_LOCAL_LOOP_IDS)
        return;
    // One nonzero byte is enough to treat the identifier as reported by the driver, and it is then
    // kept as is.
    if (id3[0] != 0 || id3[1] != 0 || id3[2] != 0)
        return;
    // Only the last byte is written; domain and area stay zero. Loop identifier 2, for example,
    // turns 00 00 00 into 00 00 E4, while 126 maps to 0x00 and so leaves the identifier all zero.
    id3[2] = vt_loop_alpa[loop_id];
}

vt_drv_status vtfcapi_query_hbanode(vt_priv_db *pdb, vt_hba_node *phba_node)
{
    // The request carries no input, so the fill step is empty. In the copy step the whole node is
    // assigned first and the port count is overridden afterwards, since the reverse order would
    // lose the override. A physical port whose driver version contains "vm" and whose count came
    // back as 2 is handed on as 1, while a virtual interface keeps the driver's count.
    return vt_request<vt_hba_node_cb>(
        node_spec, pdb, [](vt_hba_node_cb &) {},
        [&](const vt_hba_node_cb &r) {
            *phba_node = r.node;
            /* A host driver build serves each PCI function as an adapter of
             * its own: a physical port is one port, whatever the card has. */
            if (text_has_vm(r.node.driver_version, sizeof(r.node.driver_version)) &&
                r.node.interface_type != EXT_DEF_VIRTUAL_FC_INTF_TYPE)
                phba_node->port_count = 1;
        });
}

vt_drv_status vtfcapi_query_hbaport(vt_priv_db *pdb, vt_hba_port *phba_port)
{
    return vt_request<vt_hba_port_cb>(
        port_spec, pdb, [](vt_hba_port_cb &) {},
        [&](const vt_hba_port_cb &r) { *phba_port = r.port; });
}

vt_drv_status vtfcapi_query_hbanode_ex(vt_priv_db *pdb, vt_hba_node_ex *pnode_ex)
{
    return vt_request<vt_hba_node_ex_cb>(
        node_ex_spec, pdb, [](vt_hba_node_ex_cb &) {},
        [&](const vt_hba_node_ex_cb &r) { *pnode_ex = r.node_ex; });
}

vt_drv_status vtfcapi_query_hbaport_ex(vt_priv_db *pdb, vt_hba_port_ex *pport_ex)
{
    // The answer reaches pport_ex only through the copy step, so after a status that is not copied
    // the caller still sees whatever it had put there.
    return vt_request<vt_hba_port_ex_cb>(
        port_ex_spec, pdb, [](vt_hba_port_ex_cb &) {},
        [&](const vt_hba_port_ex_cb &r) { *pport_ex = r.port_ex; });
}

vt_drv_status vtfcapi_query_driver(vt_priv_db *pdb, vt_query_driver_data *pdriver)
{
    return vt_request<vt_query_driver_cb>(
        driver_spec, pdb, [](vt_query_driver_cb &) {},
        [&](const vt_query_driver_cb &r) { *pdriver = r.query_driver; });
}

vt_drv_status vtfcapi_query_fw(vt_priv_db *pdb, vt_query_fw_data *pfw)
{
    return vt_request<vt_query_fw_cb>(
        fw_spec, pdb, [](vt_query_fw_cb &) {},
        [&](const vt_query_fw_cb &r) { *pfw = r.query_fw; });
}

vt_drv_status vtfcapi_query_discport(vt_priv_db *pdb, uint16_t disc_port_idx,
                                     vt_disc_port_op_data *pdisc_port)
{
    // The index travels in the record's inst field, and the answer comes back in the same record.
    return vt_request<vt_disc_port_op_cb>(
        discport_spec, pdb, [&](vt_disc_port_op_cb &r) { r.inst = disc_port_idx; },
        [&](const vt_disc_port_op_cb &r) {
            *pdisc_port = r.disc_port;
            // The record is const here, so the completion works on the caller's copy and has to
            // follow the assignment. The three identifier bytes start at id[1]; id[0] is not part
            // of them and stays as the driver sent it.
            vtfcapi_complete_port_id(&pdisc_port->id[1], pdisc_port->type, pdisc_port->loop_id);
        });
}

vt_drv_status vtfcapi_query_disctgt(vt_priv_db *pdb, uint16_t disc_tgt_id,
                                    vt_disc_target_op_data *pdisc_tgt)
{
    // Follows the same steps as the discovered port query: the target number goes into inst, the
    // answer is copied out, and the copy is then completed.
    return vt_request<vt_disc_target_op_cb>(
        disctgt_spec, pdb, [&](vt_disc_target_op_cb &r) { r.inst = disc_tgt_id; },
        [&](const vt_disc_target_op_cb &r) {
            *pdisc_tgt = r.disc_target;
            // Type and loop identifier are read from the copy, so this too must come after the
            // assignment.
            vtfcapi_complete_port_id(&pdisc_tgt->id[1], pdisc_tgt->type, pdisc_tgt->loop_id);
            // Being inside the copy step, this trace appears only when an answer was copied, so
            // the LUN count it prints is the driver's.
            vt_trace(disctgt_spec.name, "(%u): LUN count=%u", pdb->apihandle, pdisc_tgt->lun_count);
        });
}

vt_drv_status vtfcapi_get_port_summary(vt_priv_db *pdb, uint16_t /*pdb_type*/,
                                       vt_get_port_summary_data *pdev_data)
{
    /* The driver always returns every device it knows: nothing to select. */
    return vt_request<vt_get_port_summary_cb>(
        summary_spec, pdb, [](vt_get_port_summary_cb &) {},
        [&](const vt_get_port_summary_cb &r) {
            // The length is that of the record's own member and the function takes no buffer size,
            // so pdev_data must point to room for the complete summary, however few devices are
            // present.
            std::memcpy(pdev_data, &r.get_port_summary, sizeof(r.get_port_summary));
        });
}

vt_drv_status vtfcapi_port_param(vt_priv_db *pdb, void *port_param, uint32_t port_param_size)
{
    // One buffer serves as input and output, so the accessor tells the helper which part of the
    // record to exchange with it. Its explicit reference return type matters: a plain auto would
    // return a copy, and parameters written to that would never reach the record that is sent.
    return vt_request_inout<vt_update_port_param_cb>(
        param_spec, pdb, port_param, port_param_size,
        [](auto &r) -> auto & { return r.update_port_param; });
}
