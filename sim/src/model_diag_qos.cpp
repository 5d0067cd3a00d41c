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

/* What is wrong with a QoS record as the driver finds it (in the port's
 * QoS flash region, or handed over by the OEM interface), or null when it
 * may become the working copy: "VQOS" (vendor API) or "KQOS" (OEM)
 * signature, version 1, 32-byte entries that fit the record, and the
 * 16-bit words of its first `length` bytes adding up to 0 (a length below
 * 2 has no checksum to check). */
const char *record_problem(const uint8_t *rec, size_t len) {
    if (len < 16) return "shorter than its header";
    if (std::memcmp(rec, "VQOS", 4) != 0 && std::memcmp(rec, "KQOS", 4) != 0)
        return "no QoS signature";
    if (get_le16(rec + 4) != 1) return "version is not 1";
    const size_t length = get_le16(rec + 6);
    const uint16_t num = get_le16(rec + 10);
    if (num != 0 && get_le16(rec + 12) != sizeof(vt_qos_entry)) return "entry size is not 32";
    if (16 + size_t(num) * 32 > len) return "more entries than the record holds";
    if (length > len) return "length beyond the record";
    uint16_t sum = 0;
    for (size_t i = 0; i + 1 < length; i += 2) sum = uint16_t(sum + get_le16(rec + i));
    if (length >= 2 && sum != 0) return "checksum does not add up";
    return nullptr;
}

/* An entry's status: active when its port name is a served virtual port of
 * the port, else no such virtual port. */
uint8_t entry_status(const Model &m, const Port *parent, const Wwn &wwpn) {
    if (parent) {
        const Port *v = port_by_wwpn(m, wwpn);
        if (v && v->kind == PortKind::virtual_port && v->parent_host_no == parent->host_no)
            return VTA_QOS_STATUS_ACTIVE;
    }
    return VTA_QOS_STATUS_NO_VPORT;
}

/* A working configuration from an OEM priority record ("KQOS", the record
 * the OEM interface hands to the driver and keeps in flash): every valid
 * entry with a destination port name becomes a priority entry.  The record
 * is checked first (record_problem). */
bool load_kqos(const Model &m, const Port *p, DiagPort &s, const uint8_t *rec, size_t len) {
    if (len < 16 || std::memcmp(rec, "KQOS", 4) != 0 || record_problem(rec, len)) return false;
    uint16_t num = get_le16(rec + 10);
    std::vector<DiagQosEntry> entries;
    for (size_t i = 0; i < num && 16 + 32 * (i + 1) <= len; ++i) {
        const uint8_t *e = rec + 16 + 32 * i;
        uint16_t flags = get_le16(e);
        if (!(flags & 0x1) || !(flags & 0x80)) continue; /* entry valid, destination name valid */
        DiagQosEntry q;
        q.type = VTA_QOS_TYPE_PRIO;
        q.val = e[2];
        std::memcpy(q.wwpn.data(), e + 24, 8);
        q.status = entry_status(m, p, q.wwpn);
        entries.push_back(q);
    }
    s.qos = std::move(entries);
    s.qos_vendor = VTA_QOS_VENDOR_KV;
    s.prio_enabled = (rec[14] & 0x1) != 0;
    return true;
}

/* The same from a vendor API record ("VQOS": value before type). */
bool load_vqos(const Model &m, const Port *p, DiagPort &s, const uint8_t *rec, size_t len) {
    if (len < 16 || std::memcmp(rec, "VQOS", 4) != 0 || record_problem(rec, len)) return false;
    uint16_t num = get_le16(rec + 10);
    std::vector<DiagQosEntry> entries;
    for (size_t i = 0; i < num && 16 + 32 * (i + 1) <= len; ++i) {
        const uint8_t *e = rec + 16 + 32 * i;
        DiagQosEntry q;
        q.val = e[2];
        q.type = e[3];
        std::memcpy(q.wwpn.data(), e + 16, 8);
        q.status = entry_status(m, p, q.wwpn);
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
        /* the bytes are kept as given; only a sound "KQOS" record becomes
         * the working configuration */
        if (!load_kqos(c.model, p, s, s.prio_cfg.data(), s.prio_cfg.size()) && len >= 4 &&
            std::memcmp(r.fcp_prio.data, "KQOS", 4) == 0)
            c.request.fields["qos_refused"] =
                record_problem(s.prio_cfg.data(), s.prio_cfg.size());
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
    return load_vqos(model, p, s, record, size) || load_kqos(model, p, s, record, size);
}

uint8_t diag_qos_region(const std::string &family, unsigned function) {
    if (family.rfind("DOGWOOD", 0) == 0) {
        switch (function) {
        case 1: return 0x88; /* KV_QOS_1 */
        case 2: return 0x3C; /* KV_QOS_2 */
        case 3: return 0x3D; /* KV_QOS_3 */
        default: return 0x87; /* KV_QOS_0 */
        }
    }
    return function & 1 ? 0x88 : 0x87;
}

uint32_t diag_qos_restart(Model &model, const Port &phys, bool vport_qos,
                          const std::vector<uint8_t> *region, Request &request) {
    DiagPort &s = diag_area(model).ports[phys.host_no];
    if (!region) {
        request.fields["qos"] = "no QoS region";
        return EXT_STATUS_OK;
    }
    const std::vector<uint8_t> &r = *region;
    const bool erased = r.size() >= 4 && std::all_of(r.begin(), r.begin() + 4,
                                                      [](uint8_t b) { return b == 0xFF; });
    if (erased) {
        /* Nothing stored: asked to reapply, the driver holds no
         * configuration; a firmware restart keeps what it held. */
        if (vport_qos) {
            s.qos.clear();
            s.qos_vendor = 0;
            request.fields["qos"] = "no configuration stored";
        }
        return EXT_STATUS_OK;
    }
    if (const char *why = record_problem(r.data(), r.size())) {
        request.fields["qos"] = std::string("not reloaded: ") + why;
        return vport_qos ? EXT_STATUS_INVALID_CFG : EXT_STATUS_OK;
    }
    if (!load_vqos(model, &phys, s, r.data(), r.size()))
        load_kqos(model, &phys, s, r.data(), r.size());
    request.fields["qos"] = text_format("reloaded %u entries", unsigned(s.qos.size()));
    return EXT_STATUS_OK;
}

void register_diag_qos_handlers(DispatchTable &fc) {
    fc.on(VT_FCP_PRIO_CFG_CMD, serve_fcp_prio_cfg_cmd, keys_fcp_prio_cfg_cmd);
    fc.on(VT_GET_QOS_CONFIG, serve_get_qos_config, keys_get_qos_config);
    fc.on(VT_HOST_SIDE_QOS, serve_host_side_qos, keys_host_side_qos);
    fc.on(VT_GET_VPORT_LIST, serve_get_vport_list, keys_get_vport_list);
}

} // namespace vtfcsim
