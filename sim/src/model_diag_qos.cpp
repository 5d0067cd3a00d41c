/* Diagnostics model (model_diag.h): priority QoS and the working QoS
 * configuration of a physical port, NPIV QoS of its virtual ports and their
 * list. */
#include "model_diag.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "bytes.h"
#include "util.h"
#include "vtnativefc_mgmt.h"

namespace vtfcsim {
namespace {

/* Error codes the host-side QoS records carry back. */
constexpr uint16_t NPIV_UNKNOWN_ERROR = 1;
constexpr uint16_t NPIV_WWPN_NOT_FOUND = 9;

/* A served virtual port of physical port `parent` named by its port name
 * (and node name, unless that is zero). */
const Port *vport_of(const Model &m, const Port &parent, const uint8_t *wwpn, const uint8_t *wwnn) {
    Wwn pn = wwn_of(wwpn), nn = wwn_of(wwnn);
    for (const Port &p : m.ports)
        if (p.kind == PortKind::virtual_port && p.parent_host_no == parent.host_no &&
            m.served(p.host_no) && p.wwpn == pn && (wwn_zero(nn) || p.wwnn == nn))
            return &p;
    return nullptr;
}

/* A working configuration from an OEM priority record ("KQOS", the record
 * the OEM interface hands to the driver and keeps in flash): every valid
 * entry with a destination port name becomes a priority entry. */
bool load_kqos(DiagPort &s, const uint8_t *rec, size_t len) {
    if (len < 16 || std::memcmp(rec, "KQOS", 4) != 0) return false;
    uint16_t num = get_le16(rec + 10);
    std::vector<DiagQosEntry> entries;
    for (size_t i = 0; i < num && 16 + 32 * (i + 1) <= len; ++i) {
        const uint8_t *e = rec + 16 + 32 * i;
        uint16_t flags = get_le16(e);
        if (!(flags & 0x1) || !(flags & 0x80)) continue; /* entry valid, destination name valid */
        DiagQosEntry q;
        q.type = VTA_QOS_TYPE_PRIO;
        q.val = e[2];
        q.status = VTA_QOS_STATUS_ACTIVE;
        std::memcpy(q.wwpn.data(), e + 24, 8);
        entries.push_back(q);
    }
    s.qos = std::move(entries);
    s.qos_vendor = VTA_QOS_VENDOR_KV;
    s.prio_enabled = (rec[14] & 0x1) != 0;
    return true;
}

/* The same from a vendor API record ("VQOS": value before type). */
bool load_vqos(DiagPort &s, const uint8_t *rec, size_t len) {
    if (len < 16 || std::memcmp(rec, "VQOS", 4) != 0) return false;
    uint16_t num = get_le16(rec + 10);
    std::vector<DiagQosEntry> entries;
    for (size_t i = 0; i < num && 16 + 32 * (i + 1) <= len; ++i) {
        const uint8_t *e = rec + 16 + 32 * i;
        DiagQosEntry q;
        q.val = e[2];
        q.type = e[3];
        q.status = VTA_QOS_STATUS_ACTIVE;
        std::memcpy(q.wwpn.data(), e + 16, 8);
        entries.push_back(q);
    }
    s.qos = std::move(entries);
    s.qos_vendor = VTA_QOS_VENDOR_VT;
    return true;
}

void keys_fcp_prio_cfg_cmd(const Model &, const vt_fcp_prio_cb &r, Request &req) {
    req.fields["len"] = uint64_t(r.fcp_prio.len);
}

uint32_t serve_fcp_prio_cfg_cmd(Context &c, vt_fcp_prio_cb &r) {
    const Port *p = c.model.served(r.host_no);
    if (!p) return EXT_STATUS_DEV_NOT_FOUND;
    if (p->kind != PortKind::physical) return EXT_STATUS_INVALID_REQUEST;
    DiagPort &s = diag_port(c, *p);
    const uint64_t len = r.fcp_prio.len;
    switch (r.sub_code) {
    case INT_SC_FCP_PRIO_DISABLE:
        s.prio_enabled = false;
        c.request.change = "priority QoS disabled";
        return EXT_STATUS_OK;
    case INT_SC_FCP_PRIO_ENABLE:
        s.prio_enabled = true;
        c.request.change = "priority QoS enabled";
        return EXT_STATUS_OK;
    case INT_SC_FCP_PRIO_GET_CONFIG:
        if (len > FCP_PRIO_CFG_SIZE) return EXT_STATUS_INVALID_PARAM;
        std::memset(r.fcp_prio.data, 0, sizeof r.fcp_prio.data);
        /* nothing set yet: an empty configuration (no copy from its null
         * data pointer) */
        if (!s.prio_cfg.empty())
            std::memcpy(r.fcp_prio.data, s.prio_cfg.data(),
                        std::min<size_t>(size_t(len), s.prio_cfg.size()));
        return EXT_STATUS_OK;
    case INT_SC_FCP_PRIO_SET_CONFIG:
        if (len > FCP_PRIO_CFG_SIZE) return EXT_STATUS_INVALID_PARAM;
        s.prio_cfg.assign(r.fcp_prio.data, r.fcp_prio.data + len);
        load_kqos(s, s.prio_cfg.data(), s.prio_cfg.size());
        c.request.change = text_format("set the priority configuration (%u bytes)", unsigned(len));
        return EXT_STATUS_OK;
    default:
        return EXT_STATUS_UNSUPPORTED_SUBCODE;
    }
}

void keys_get_qos_config(const Model &, const vt_qos_config_cb &r, Request &req) {
    req.fields["valid_len"] = uint64_t(r.valid_len);
    req.fields["num_entries"] = uint32_t(r.config.num_entries);
}

/* The driver's working QoS configuration.  The caller's room is the smaller
 * of the entries it names and what valid_len holds; a configuration that
 * does not fit is answered EXT_STATUS_BUFFER_TOO_SMALL with the number of
 * entries held. */
uint32_t serve_get_qos_config(Context &c, vt_qos_config_cb &r) {
    const Port *p = c.model.served(r.host_no);
    if (!p) return EXT_STATUS_DEV_NOT_FOUND;
    if (p->kind != PortKind::physical) return EXT_STATUS_INVALID_REQUEST;
    DiagPort &s = diag_port(c, *p);
    uint64_t valid = std::min<uint64_t>(r.valid_len, sizeof r.config);
    uint64_t room = valid >= 4 ? (valid - 4) / sizeof(vt_qos_entry) : 0;
    room = std::min<uint64_t>(room, r.config.num_entries);
    r.config.qos_vendor = s.qos_vendor;
    r.config.num_entries = uint16_t(s.qos.size());
    if (s.qos.size() > room) return EXT_STATUS_BUFFER_TOO_SMALL;
    for (size_t i = 0; i < s.qos.size(); ++i) {
        vt_qos_entry e{};
        e.type = s.qos[i].type;
        e.val = s.qos[i].val;
        e.status = s.qos[i].status;
        std::memcpy(e.wwpn, s.qos[i].wwpn.data(), 8);
        std::memcpy(r.config.buffer + i * sizeof e, &e, sizeof e);
    }
    return EXT_STATUS_OK;
}

/* ------------------------------------------------------------------ */
/* NPIV QoS and the virtual-port list                                   */
/* ------------------------------------------------------------------ */

void keys_host_side_qos(const Model &, const vt_host_side_qos_cb &r, Request &req) {
    const uint8_t *w = r.sub_code == INT_SC_HOST_SIDE_QOS_GET_PERF ? r.host_side_qos.qos_perf.WWPN
                                                                   : r.host_side_qos.qos_param.WWPN;
    req.fields["wwpn"] = format_wwn(wwn_of(w));
    req.fields["slo_type"] = uint32_t(r.host_side_qos.qos_param.SloType);
    req.fields["slo_value"] = uint32_t(r.host_side_qos.qos_param.SloValue);
}

/* Requests name the virtual port (of the addressed physical port) inside
 * the record; the answer's ErrorCode says what went wrong with it. */
uint32_t serve_host_side_qos(Context &c, vt_host_side_qos_cb &r) {
    const Port *p = c.model.served(r.host_no);
    if (!p) return EXT_STATUS_DEV_NOT_FOUND;
    if (p->kind != PortKind::physical) return EXT_STATUS_INVALID_REQUEST;
    EXT_HOST_SIDE_QOS_PARAM &param = r.host_side_qos.qos_param;
    EXT_HOST_SIDE_QOS_PERF &perf = r.host_side_qos.qos_perf;
    switch (r.sub_code) {
    case INT_SC_HOST_SIDE_QOS_COMP_REG:
    case INT_SC_HOST_SIDE_QOS_GET_CAP:
        return EXT_STATUS_OK;
    case INT_SC_HOST_SIDE_QOS_ENABLE:
    case INT_SC_HOST_SIDE_QOS_DISABLE:
        diag_port(c, *p).npiv_qos_enabled = r.sub_code == INT_SC_HOST_SIDE_QOS_ENABLE;
        c.request.change = r.sub_code == INT_SC_HOST_SIDE_QOS_ENABLE ? "NPIV QoS enabled"
                                                                     : "NPIV QoS disabled";
        return EXT_STATUS_OK;
    case INT_SC_HOST_SIDE_QOS_SET:
    case INT_SC_HOST_SIDE_QOS_TUNE_SLO:
    case INT_SC_HOST_SIDE_QOS_GET: {
        const Port *v = vport_of(c.model, *p, param.WWPN, param.WWNN);
        if (!v) {
            param.ErrorCode = NPIV_WWPN_NOT_FOUND;
            return EXT_STATUS_DEV_NOT_FOUND;
        }
        DiagPort &vs = diag_port(c, *v);
        if (r.sub_code == INT_SC_HOST_SIDE_QOS_GET) {
            std::memcpy(param.WWNN, v->wwnn.data(), 8);
            param.SloType = vs.slo_type;
            param.SloValue = vs.slo_value;
        } else {
            if (param.SloType > VT_HOST_SIDE_QOS_MAX_SLO_TYPES) {
                param.ErrorCode = NPIV_UNKNOWN_ERROR;
                return EXT_STATUS_INVALID_PARAM;
            }
            vs.slo_type = param.SloType;
            vs.slo_value = param.SloValue;
            c.request.change = "set NPIV QoS of " + format_wwn(v->wwpn) +
                               text_format(": type %u, value %u", unsigned(vs.slo_type),
                                           unsigned(vs.slo_value));
        }
        param.ErrorCode = 0;
        return EXT_STATUS_OK;
    }
    case INT_SC_HOST_SIDE_QOS_GET_PERF: {
        const Port *v = vport_of(c.model, *p, perf.WWPN, perf.WWNN);
        if (!v) {
            perf.ErrorCode = NPIV_WWPN_NOT_FOUND;
            return EXT_STATUS_DEV_NOT_FOUND;
        }
        DiagPort &vs = diag_port(c, *v);
        if (online(*v)) {
            vs.in_mb += 37 + vs.slo_value / 4;
            vs.out_mb += 21 + vs.slo_value / 8;
        }
        std::memcpy(perf.WWNN, v->wwnn.data(), 8);
        perf.InputMegaBytes = vs.in_mb;
        perf.OutputMegaBytes = vs.out_mb;
        perf.ErrorCode = 0;
        return EXT_STATUS_OK;
    }
    default:
        return EXT_STATUS_UNSUPPORTED_SUBCODE;
    }
}

void keys_get_vport_list(const Model &, const vt_get_vport_list_cb &r, Request &req) {
    req.fields["num_of_entries"] = uint32_t(r.get_vport_list.NumOfEntries);
}

/* The served virtual ports of a physical port, in the driver's order.  The
 * caller's NumOfEntries is its room; a list that does not fit is answered
 * EXT_STATUS_BUFFER_TOO_SMALL with the number of virtual ports. */
uint32_t serve_get_vport_list(Context &c, vt_get_vport_list_cb &r) {
    const Port *p = c.model.served(r.host_no);
    if (!p) return EXT_STATUS_DEV_NOT_FOUND;
    if (p->kind != PortKind::physical) return EXT_STATUS_INVALID_REQUEST;
    std::vector<const Port *> list;
    for (uint64_t h : c.model.order) {
        const Port *v = c.model.find(h);
        if (v && v->kind == PortKind::virtual_port && v->parent_host_no == p->host_no)
            list.push_back(v);
    }
    vt_get_vport_list_data &d = r.get_vport_list;
    size_t room = std::min<size_t>(d.NumOfEntries, VT_MAX_VPORT_LIST_ENTRIES);
    d.NumOfEntries = uint16_t(list.size());
    if (list.size() > room) return EXT_STATUS_BUFFER_TOO_SMALL;
    std::memset(d.VP, 0, sizeof d.VP);
    for (size_t i = 0; i < list.size(); ++i) {
        std::memcpy(d.VP[i].WWPN, list[i]->wwpn.data(), 8);
        std::memcpy(d.VP[i].WWNN, list[i]->wwnn.data(), 8);
    }
    return EXT_STATUS_OK;
}

} // namespace

bool diag_reload_qos(Model &model, uint64_t host_no, const uint8_t *record, size_t size) {
    const Port *p = model.find(host_no);
    if (!p || !record) return false;
    DiagPort &s = diag_area(model).ports[host_no];
    return load_vqos(s, record, size) || load_kqos(s, record, size);
}

void register_diag_qos_handlers(DispatchTable &fc) {
    fc.on(VT_FCP_PRIO_CFG_CMD, serve_fcp_prio_cfg_cmd, keys_fcp_prio_cfg_cmd);
    fc.on(VT_GET_QOS_CONFIG, serve_get_qos_config, keys_get_qos_config);
    fc.on(VT_HOST_SIDE_QOS, serve_host_side_qos, keys_host_side_qos);
    fc.on(VT_GET_VPORT_LIST, serve_get_vport_list, keys_get_vport_list);
}

} // namespace vtfcsim
