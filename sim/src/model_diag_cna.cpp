/* Diagnostics model (model_diag.h): the converged-adapter (CNA) interface:
 * the FCoE port, DCBX parameters, XGMAC statistics and the extended SerDes
 * registers.  Converged-adapter callbacks on ports of Fibre Channel only
 * cards, like every request a port's hardware cannot serve, are answered
 * EXT_STATUS_NOT_SUPPORTED. */
#include "model_diag.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "bytes.h"
#include "util.h"
#include "vtnativefc_mgmt.h"

namespace vtfcsim {
namespace {

bool is_grove(const Card *card) {
    return family_in(card, {"ELM1", "FIR1", "FIR2", "GINKGO1", "HAZEL1"});
}

uint32_t serdes_ex_reset_value(uint32_t addr) { return 0x80000000u | ((addr * 0x9E3779B1u) >> 4); }

void keys_serdes_reg_op_ex(const Model &, const vt_serdes_reg_ex_cb &r, Request &req) {
    req.fields["cmd"] = uint32_t(r.serdes_reg_ex.cmd);
    req.fields["addr"] = uint32_t(r.serdes_reg_ex.addr);
    req.fields["val"] = uint32_t(r.serdes_reg_ex.val);
}

uint32_t serve_serdes_reg_op_ex(Context &c, vt_serdes_reg_ex_cb &r) {
    const Port *p = c.model.served(r.host_no);
    if (!p) return EXT_STATUS_DEV_NOT_FOUND;
    if (!is_grove(card_of(c.model, *p))) return EXT_STATUS_NOT_SUPPORTED;
    DiagPort &s = diag_port(c, *c.model.pci_port(*p));
    uint32_t addr = r.serdes_reg_ex.addr;
    switch (r.serdes_reg_ex.cmd) {
    case INT_SC_READ_SERDES_REG: {
        auto it = s.serdes_ex.find(addr);
        r.serdes_reg_ex.val = it != s.serdes_ex.end() ? it->second : serdes_ex_reset_value(addr);
        return EXT_STATUS_OK;
    }
    case INT_SC_WRITE_SERDES_REG:
        s.serdes_ex[addr] = r.serdes_reg_ex.val;
        c.request.change = text_format("wrote SerDes register 0x%08x: 0x%08x", unsigned(addr),
                                       unsigned(r.serdes_reg_ex.val));
        return EXT_STATUS_OK;
    default:
        return EXT_STATUS_INVALID_PARAM;
    }
}

/* The FCoE port of a converged card, or null (then the request is
 * answered EXT_STATUS_NOT_SUPPORTED). */
const Port *fcoe_port(Context &c, uint64_t host_no, uint32_t *status) {
    const Port *p = c.model.served(host_no);
    if (!p) {
        *status = EXT_STATUS_DEV_NOT_FOUND;
        return nullptr;
    }
    if (!is_grove(card_of(c.model, *p))) {
        *status = EXT_STATUS_NOT_SUPPORTED;
        return nullptr;
    }
    return p;
}

/* VLAN from the description (default 1002); the VN_Port MAC address is
 * fabric-provided (FC-MAP 0E:FC:00 and the port's FC address) unless the
 * physical port is set to a server-provided one ("spma" and "mac"). */
uint32_t serve_query_cna_port(Context &c, vt_cna_port_cb &r) {
    uint32_t st = EXT_STATUS_OK;
    const Port *p = fcoe_port(c, r.host_no, &st);
    if (!p) return st;
    const DiagPortSettings &cfg = diag_port(c, *c.model.pci_port(*p)).cfg;
    vt_cna_port &o = r.cna_port;
    std::memset(&o, 0, sizeof o);
    o.vlan_id = cfg.vlan_id;
    const bool spma = cfg.spma && p->kind == PortKind::physical;
    if (spma && cfg.has_mac) {
        std::memcpy(o.vn_port_mac_address, cfg.mac.data(), 6);
    } else if (spma) {
        const uint8_t mac[6] = {0x00, 0x1b, 0x7a, uint8_t(p->host_no >> 16), uint8_t(p->host_no >> 8),
                                uint8_t(p->host_no)};
        std::memcpy(o.vn_port_mac_address, mac, 6);
    } else {
        const uint8_t mac[6] = {0x0e, 0xfc, 0x00, uint8_t(p->port_id >> 16), uint8_t(p->port_id >> 8),
                                uint8_t(p->port_id)};
        std::memcpy(o.vn_port_mac_address, mac, 6);
    }
    o.fabric_param = spma ? VT_CNA_FABRIC_PARAM_SPMA : 0;
    return EXT_STATUS_OK;
}

/*
 * The DCBX block (4096 bytes, little-endian):
 *   0  "DCBX"   4  u16 version 1   6  u16 bytes used (64)
 *   8  u8 operational (1 when the link is up)   9  u8 willing (1)
 *  10  u8 PFC enabled priorities (bit 3)   11  u8 FCoE priority (3)
 *  12  8 bytes priority -> ETS group (priority 3: group 1, others 0)
 *  20  8 bytes ETS group bandwidth % (50, 50, 0 ...)
 *  28  u16 FCoE ethertype 0x8906   30  u16 FIP ethertype 0x8914
 *  32  u16 VLAN   34  u16 0
 *  36  the peer's (switch's) values of 10..35, the same settings.
 */
uint32_t serve_get_dcbx_param(Context &c, vt_cna_dcbx_param_cb &r) {
    uint32_t st = EXT_STATUS_OK;
    const Port *p = fcoe_port(c, r.host_no, &st);
    if (!p) return st;
    const DiagPortSettings &cfg = diag_port(c, *c.model.pci_port(*p)).cfg;
    uint8_t *b = r.cna_dcbx_param.dcbx_param;
    std::memset(b, 0, DCBX_PARAM_BUFFER_SIZE);
    std::memcpy(b, "DCBX", 4);
    put_le16(b + 4, 1);
    put_le16(b + 6, 64);
    b[8] = online(*p) ? 1 : 0;
    b[9] = 1;
    uint8_t *local = b + 10;
    local[0] = 0x08;
    local[1] = 3;
    for (int i = 0; i < 8; ++i) local[2 + i] = i == 3 ? 1 : 0;
    local[10] = 50;
    local[11] = 50;
    put_le16(local + 18, 0x8906);
    put_le16(local + 20, 0x8914);
    put_le16(local + 22, cfg.vlan_id);
    std::memcpy(b + 36, local, 26);
    return EXT_STATUS_OK;
}

/*
 * XGMAC statistics: 64-bit counters from offset 0, in this order: frames
 * sent, frames received, bytes sent, bytes received, multicast sent,
 * multicast received, pause frames sent, pause frames received, FCS errors,
 * undersize frames, oversize frames, jabbers; the rest of the block is 0.
 * Traffic grows with every query while the link is up.
 */
uint32_t serve_get_xgmac_stats(Context &c, vt_cna_xgmac_stats_cb &r) {
    uint32_t st = EXT_STATUS_OK;
    const Port *p = fcoe_port(c, r.host_no, &st);
    if (!p) return st;
    DiagPort &s = diag_port(c, *p);
    if (online(*p)) ++s.xgmac_queries;
    const uint64_t t = s.xgmac_queries, h = p->host_no;
    const uint64_t tx = 250000 * h + 48211 * t, rx = 310000 * h + 52377 * t;
    const uint64_t v[12] = {tx, rx, tx * 1100, rx * 1180, 40 * h + t, 55 * h + t, 2 * t, 3 * t,
                            h % 2, 0, 1, 0};
    uint8_t *b = r.cna_xgmac_stats.xgmac_stats;
    std::memset(b, 0, XGMAC_STATS_BUFFER_SIZE);
    for (size_t i = 0; i < 12; ++i) put_le64(b + 8 * i, v[i]);
    return EXT_STATUS_OK;
}

} // namespace

void register_diag_cna_handlers(DispatchTable &cna) {
    cna.on(VT_QUERY_CNA_PORT, serve_query_cna_port);
    cna.on(VT_GET_DCBX_PARAM, serve_get_dcbx_param);
    cna.on(VT_GET_XGMAC_STATS, serve_get_xgmac_stats);
    cna.on(VT_SERDES_REG_OP_EX, serve_serdes_reg_op_ex, keys_serdes_reg_op_ex);
}

} // namespace vtfcsim
