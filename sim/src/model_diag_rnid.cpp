/* Diagnostics model (model_diag.h): RNID.  Send RNID is answered by the
 * switch for the fabric name (or the fabric controller's address) and by
 * the host's other fabric-attached ports for their names; each port keeps
 * the RNID data set on it. */
#include "model_diag.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "bytes.h"
#include "util.h"
#include "vtnativefc_mgmt.h"

namespace vtfcsim {
namespace {

/* Unit types of RNID topology-discovery data. */
constexpr uint32_t RNID_UNIT_SWITCH = 0x04;
constexpr uint32_t RNID_UNIT_HBA = 0x07;

const Port *port_by_wwnn(const Model &m, const Wwn &w) {
    for (const Port &p : m.ports)
        if (p.wwnn == w && m.served(p.host_no)) return &p;
    return nullptr;
}

/* One node's identification as an RNID reply carries it. */
struct RnidNode {
    Wwn port_name{}, node_name{};
    uint32_t unit_type = 0;
    uint32_t port_number = 0;
    uint32_t attached = 0;
    std::array<uint8_t, 2> ip_version{}, udp_port{};
    std::array<uint8_t, 16> ip{};
};

uint32_t attached_nodes(const Model &m, const Port &p) {
    if (!fabric_attached(p)) return 0;
    uint32_t n = 0;
    for (const Port &q : m.ports)
        if (q.kind != PortKind::other && m.served(q.host_no) && fabric_attached(q)) ++n;
    return n;
}

RnidNode host_node(Context &c, const Port &p) {
    DiagPort &s = diag_port(c, p);
    RnidNode n;
    n.port_name = p.wwpn;
    n.node_name = p.wwnn;
    n.unit_type = RNID_UNIT_HBA;
    n.port_number = p.port_id;
    n.attached = fabric_attached(p) ? 1 : 0;
    n.ip_version = s.rnid_ip_version;
    n.udp_port = s.rnid_udp_port;
    n.ip = s.rnid_ip;
    return n;
}

/* The fabric-side node: the switch the port is logged in to.  Its node name
 * is the fabric name; it reports the switch port the adapter port is
 * cabled to and its management address 10.20.0.1 (IPv4 in the last four
 * bytes), SNMP port 161. */
RnidNode switch_node(const Model &m, const Port &p) {
    RnidNode n;
    n.node_name = p.fabric_name;
    n.port_name = p.fabric_name;
    n.port_name[0] = 0x20;
    n.port_name[7] = uint8_t((p.port_id >> 8) & 0xFF);
    n.unit_type = RNID_UNIT_SWITCH;
    n.port_number = (p.port_id >> 8) & 0xFF;
    n.attached = attached_nodes(m, p);
    n.ip_version = {0x00, 0x01};
    n.udp_port = {0x00, 0xA1};
    n.ip = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 10, 20, 0, 1};
    return n;
}

void keys_send_els_rnid(const Model &, const vt_send_els_rnid_cb &r, Request &req) {
    const EXT_RNID_REQ &q = r.send_els_rnid.rnid_req;
    req.fields["type"] = uint32_t(q.Addr.Type);
    req.fields["wwn"] = format_wwn(wwn_of(q.Addr.FcAddr.WWNN));
    req.fields["data_format"] = uint32_t(q.DataFormat);
}

/*
 * The reply (72 bytes, as received on the wire, big-endian):
 *   0  0x02 (LS_ACC), 0, 0, 0   4  data format   5  common length (16)
 *   6  0   7  specific length (36 for topology discovery, else 0)
 *   8  N_Port name   16  node name
 *  topology discovery data:
 *  24  unit type (4)   28  physical port number (4)   32  attached nodes (4)
 *  36  IP version (2)   38  UDP port (2)   40  IP address (16)
 *  56  reserved (2)   58  topology discovery flags (2)
 *  60..71  0
 */
uint32_t serve_send_els_rnid(Context &c, vt_send_els_rnid_cb &r) {
    const Port *p = c.model.served(r.host_no);
    if (!p) return EXT_STATUS_DEV_NOT_FOUND;
    if (!fabric_attached(*p)) return EXT_STATUS_DEVICE_OFFLINE;
    const EXT_RNID_REQ &q = r.send_els_rnid.rnid_req;
    const Wwn w = wwn_of(q.Addr.FcAddr.WWNN);
    const Port *other = nullptr;
    bool to_switch = false;
    switch (q.Addr.Type) {
    case EXT_DEF_TYPE_FABRIC:
        to_switch = true;
        break;
    case EXT_DEF_TYPE_WWNN:
        to_switch = w == p->fabric_name;
        if (!to_switch) other = port_by_wwnn(c.model, w);
        break;
    case EXT_DEF_TYPE_WWPN:
        to_switch = w == switch_node(c.model, *p).port_name;
        if (!to_switch) other = port_by_wwpn(c.model, w);
        break;
    case EXT_DEF_TYPE_PORTID: {
        uint32_t id = (uint32_t(q.Addr.FcAddr.Id[1]) << 16) | (uint32_t(q.Addr.FcAddr.Id[2]) << 8) |
                      q.Addr.FcAddr.Id[3];
        to_switch = id == 0xFFFFFE;
        if (!to_switch)
            for (const Port &x : c.model.ports)
                if (x.kind != PortKind::other && x.port_id == id && c.model.served(x.host_no))
                    other = &x;
        break;
    }
    default:
        return EXT_STATUS_INVALID_PARAM;
    }
    if (!to_switch && (!other || !fabric_attached(*other))) return EXT_STATUS_DEV_NOT_FOUND;
    RnidNode n = to_switch ? switch_node(c.model, *p) : host_node(c, *other);

    uint8_t *b = r.send_els_rnid.response_buffer;
    std::memset(b, 0, SEND_RNID_RSP_SIZE);
    const bool topo = q.DataFormat == EXT_DEF_RNID_DFORMAT_TOPO_DISC;
    b[0] = 0x02;
    b[4] = topo ? EXT_DEF_RNID_DFORMAT_TOPO_DISC : EXT_DEF_RNID_DFORMAT_NONE;
    b[5] = 16;
    b[7] = topo ? 36 : 0;
    std::memcpy(b + 8, n.port_name.data(), 8);
    std::memcpy(b + 16, n.node_name.data(), 8);
    if (topo) {
        put_be32(b + 24, n.unit_type);
        put_be32(b + 28, n.port_number);
        put_be32(b + 32, n.attached);
        std::memcpy(b + 36, n.ip_version.data(), 2);
        std::memcpy(b + 38, n.udp_port.data(), 2);
        std::memcpy(b + 40, n.ip.data(), 16);
        put_be16(b + 58, 0);
    }
    return EXT_STATUS_OK;
}

uint32_t serve_set_rnid_params(Context &c, vt_set_rnid_params_cb &r) {
    const Port *p = c.model.served(r.host_no);
    if (!p) return EXT_STATUS_DEV_NOT_FOUND;
    if (p->kind == PortKind::other) return EXT_STATUS_NOT_SUPPORTED;
    DiagPort &s = diag_port(c, *p);
    std::memcpy(s.rnid_ip_version.data(), r.set_rnid_params.IPVersion, 2);
    std::memcpy(s.rnid_udp_port.data(), r.set_rnid_params.UDPPortNumber, 2);
    std::memcpy(s.rnid_ip.data(), r.set_rnid_params.IPAddress, 16);
    c.request.change = "set RNID data";
    return EXT_STATUS_OK;
}

void keys_set_rnid_params(const Model &, const vt_set_rnid_params_cb &r, Request &req) {
    req.fields["ip_version"] = uint32_t(r.set_rnid_params.IPVersion[0]) << 8 |
                               r.set_rnid_params.IPVersion[1];
    req.fields["udp_port"] = uint32_t(r.set_rnid_params.UDPPortNumber[0]) << 8 |
                             r.set_rnid_params.UDPPortNumber[1];
}

/* The port's own RNID data (host byte order; the IP fields as they were
 * set). */
uint32_t serve_get_rnid_params(Context &c, vt_get_rnid_params_cb &r) {
    const Port *p = c.model.served(r.host_no);
    if (!p) return EXT_STATUS_DEV_NOT_FOUND;
    if (p->kind == PortKind::other) return EXT_STATUS_NOT_SUPPORTED;
    RnidNode n = host_node(c, *p);
    EXT_RNID_DATA &d = r.get_rnid_params;
    std::memset(&d, 0, sizeof d);
    std::memcpy(d.WWN, n.node_name.data(), 8);
    std::memcpy(d.WWN + 8, n.port_name.data(), 8);
    d.UnitType = n.unit_type;
    d.PortId = n.port_number;
    d.NumOfAttachedNodes = n.attached;
    uint8_t *raw = reinterpret_cast<uint8_t *>(&d);
    std::memcpy(raw + offsetof(EXT_RNID_DATA, IPVersion), n.ip_version.data(), 2);
    std::memcpy(raw + offsetof(EXT_RNID_DATA, UDPPortNumber), n.udp_port.data(), 2);
    std::memcpy(d.IPAddress, n.ip.data(), 16);
    d.TopoDiscFlags = 0;
    return EXT_STATUS_OK;
}

} // namespace

void register_diag_rnid_handlers(DispatchTable &fc) {
    fc.on(VT_SEND_ELS_RNID, serve_send_els_rnid, keys_send_els_rnid);
    fc.on(VT_SET_RNID_PARAMS, serve_set_rnid_params, keys_set_rnid_params);
    fc.on(VT_GET_RNID_PARAMS, serve_get_rnid_params);
}

} // namespace vtfcsim
