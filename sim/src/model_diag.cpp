/*
 * The driver's diagnostics model: what the simulated vtnativefc answers for
 * board temperature, SerDes parameters and registers, the beacon, port
 * statistics, loopback and echo, the firmware dump, the Fibre Channel event
 * trace, priority QoS and the working QoS configuration, NPIV QoS of virtual
 * ports and their list, RNID, and the converged-adapter data of the CNA
 * interface.
 *
 * State is kept per card and per port (Model::area_state["diag"]) and built
 * from the description's "diag" sections on the first request.  Where the
 * content of a record is the firmware's own business (SerDes parameter
 * block, dump, trace, DCBX and XGMAC blocks) the model produces a fixed,
 * self-describing layout documented at the function that builds it.
 *
 * Converged-adapter callbacks on ports of Fibre Channel only cards, like
 * every request a port's hardware cannot serve, are answered
 * EXT_STATUS_NOT_SUPPORTED.
 */
#include "model_diag.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "bytes.h"
#include "util.h"
#include "vtnativefc_mgmt.h"

namespace vtfcsim {

using nlohmann::json;

namespace {

/* ------------------------------------------------------------------ */
/* Settings from the description                                        */
/* ------------------------------------------------------------------ */

constexpr uint32_t DEFAULT_FW_DUMP_SIZE = 0x28000; /* 160 KiB: fits one transfer */
constexpr uint32_t MAX_FW_DUMP_BYTES = 64u << 20;
constexpr uint32_t DEFAULT_FCE_TRACE_SIZE = FCET_SIZE;
constexpr uint16_t DEFAULT_FCOE_VLAN = 1002;

/* Unit types of RNID topology-discovery data. */
constexpr uint32_t RNID_UNIT_SWITCH = 0x04;
constexpr uint32_t RNID_UNIT_HBA = 0x07;
/* Error codes the host-side QoS records carry back. */
constexpr uint16_t NPIV_UNKNOWN_ERROR = 1;
constexpr uint16_t NPIV_WWPN_NOT_FOUND = 9;

using Mac = std::array<uint8_t, 6>;

struct CardSettings {
    bool has_temp = false;
    double board_temp = 0;
};

struct QosEntry {
    uint8_t type = VTA_QOS_TYPE_PRIO;
    uint8_t val = 0;
    uint8_t status = VTA_QOS_STATUS_ACTIVE;
    Wwn wwpn{};
};

struct PortSettings {
    bool beacon_on = false;
    uint32_t fw_dump_size = DEFAULT_FW_DUMP_SIZE;
    uint32_t fce_trace_size = DEFAULT_FCE_TRACE_SIZE;
    uint32_t loopback_resets = 0;
    uint16_t vlan_id = DEFAULT_FCOE_VLAN;
    bool has_mac = false;
    Mac mac{};
    bool spma = false;
    uint16_t qos_vendor = 0;
    std::vector<QosEntry> qos;
    uint16_t slo_type = VT_HOST_SIDE_QOS_UNDEFINED; /* virtual ports */
    uint16_t slo_value = 0;
};

Mac parse_mac(Obj &o, const char *key) {
    const json *v = o.get(key);
    std::string s = v->is_string() ? v->get<std::string>() : std::string();
    Mac m{};
    if (s.size() != 17) o.fail(key, "must be a MAC address \"0e:fc:00:01:01:00\"");
    for (size_t i = 0; i < 6; ++i) {
        if (i && s[3 * i - 1] != ':') o.fail(key, "must be a MAC address \"0e:fc:00:01:01:00\"");
        unsigned b = 0;
        for (size_t k = 0; k < 2; ++k) {
            char ch = s[3 * i + k];
            int d = (ch >= '0' && ch <= '9') ? ch - '0'
                    : (ch >= 'a' && ch <= 'f') ? ch - 'a' + 10
                    : (ch >= 'A' && ch <= 'F') ? ch - 'A' + 10
                                               : -1;
            if (d < 0) o.fail(key, "must be a MAC address \"0e:fc:00:01:01:00\"");
            b = b * 16 + unsigned(d);
        }
        m[i] = uint8_t(b);
    }
    return m;
}

void parse_card_settings(const json &j, const std::string &path, CardSettings &s) {
    Obj o(j, path);
    if (const json *t = o.get("board_temp")) {
        if (!t->is_number()) o.fail("board_temp", "must be a number (degrees Celsius)");
        double v = t->get<double>();
        if (!(v >= 0 && v <= 125)) o.fail("board_temp", "must be 0 to 125 (degrees Celsius)");
        s.has_temp = true;
        s.board_temp = v;
    }
    o.finish();
}

void parse_qos(const json &j, const std::string &path, PortSettings &s) {
    Obj o(j, path);
    s.qos_vendor = uint16_t(o.number("vendor", 2, VTA_QOS_VENDOR_VT));
    if (s.qos_vendor == 0) o.fail("vendor", "must be 1 (OEM) or 2 (vendor API)");
    if (const json *list = o.get("entries")) {
        if (!list->is_array()) o.fail("entries", "must be an array");
        for (size_t i = 0; i < list->size(); ++i) {
            Obj e((*list)[i], path + ".entries[" + std::to_string(i) + "]");
            QosEntry q;
            q.type = uint8_t(e.number("type", 2, VTA_QOS_TYPE_PRIO));
            if (q.type == 0) e.fail("type", "must be 1 (priority) or 2 (bandwidth)");
            q.val = uint8_t(e.number("val", 0xFF, 0));
            q.status = uint8_t(e.number("status", 2, VTA_QOS_STATUS_ACTIVE));
            if (!e.get("wwpn")) e.fail("wwpn", "is required");
            q.wwpn = e.wwn("wwpn", Wwn{});
            e.finish();
            s.qos.push_back(q);
        }
    }
    o.finish();
}

void parse_port_settings(const json &j, const std::string &path, const std::string &kind,
                         PortSettings &s) {
    Obj o(j, path);
    if (kind == "vport") {
        s.slo_type = uint16_t(o.number("slo_type", VT_HOST_SIDE_QOS_MAX_SLO_TYPES, 0));
        s.slo_value = uint16_t(o.number("slo_value", 0xFFFF, 0));
        o.finish();
        return;
    }
    if (o.get("beacon")) {
        std::string b = o.text("beacon", "off");
        if (b != "on" && b != "off") o.fail("beacon", "must be \"on\" or \"off\"");
        s.beacon_on = b == "on";
    }
    s.fw_dump_size = uint32_t(o.number("fw_dump_size", MAX_FW_DUMP_BYTES, DEFAULT_FW_DUMP_SIZE));
    s.fce_trace_size = uint32_t(o.number("fce_trace_size", FCET_DUMP_SIZE, DEFAULT_FCE_TRACE_SIZE));
    s.loopback_resets = uint32_t(o.number("loopback_resets", 1000, 0));
    if (const json *cna = o.get("cna")) {
        Obj c(*cna, path + ".cna");
        s.vlan_id = uint16_t(c.number("vlan_id", 4095, DEFAULT_FCOE_VLAN));
        if (c.get("mac")) {
            s.has_mac = true;
            s.mac = parse_mac(c, "mac");
        }
        s.spma = c.boolean("spma", false);
        c.finish();
    }
    if (const json *q = o.get("qos")) parse_qos(*q, path + ".qos", s);
    o.finish();
}

/* ------------------------------------------------------------------ */
/* State                                                                */
/* ------------------------------------------------------------------ */

struct CardState {
    double temp = 0;
};

struct PortState {
    PortSettings cfg;
    uint32_t beacon = EXT_DEF_GRN_BLINK_OFF;
    std::map<uint16_t, uint16_t> serdes;    /* registers written */
    std::map<uint32_t, uint32_t> serdes_ex;
    uint64_t traffic = 0;                   /* statistics queries while online */
    uint64_t stats_queries = 0;
    uint32_t fce_seq = 0;
    uint32_t loopback_resets = 0;
    bool prio_enabled = false;
    std::vector<uint8_t> prio_cfg;          /* the FCP priority configuration */
    uint16_t qos_vendor = 0;                /* the working QoS configuration */
    std::vector<QosEntry> qos;
    bool npiv_qos_enabled = false;
    uint16_t slo_type = 0, slo_value = 0;   /* a virtual port's objective */
    uint64_t in_mb = 0, out_mb = 0;         /* a virtual port's traffic */
    std::array<uint8_t, 2> rnid_ip_version{}, rnid_udp_port{};
    std::array<uint8_t, 16> rnid_ip{};
    uint64_t xgmac_queries = 0;
};

struct DiagState {
    std::vector<CardState> cards;
    std::map<uint64_t, PortState> ports;
};

DiagState &state_of(Model &m) {
    std::shared_ptr<void> &slot = m.area_state["diag"];
    if (!slot) {
        auto st = std::make_shared<DiagState>();
        for (size_t i = 0; i < m.cards.size(); ++i) {
            CardSettings cs;
            if (!m.cards[i].diag.is_null()) parse_card_settings(m.cards[i].diag, "diag", cs);
            /* a card without a setting runs a little warmer the further it
             * sits from the fans */
            st->cards.push_back({cs.has_temp ? cs.board_temp : 41.25 + 2.0 * double(i)});
        }
        for (const Port &p : m.ports) {
            PortState ps;
            if (!p.diag.is_null())
                parse_port_settings(p.diag, "diag",
                                    p.kind == PortKind::virtual_port ? "vport" : "port", ps.cfg);
            ps.beacon = ps.cfg.beacon_on ? EXT_DEF_GRN_BLINK_ON : EXT_DEF_GRN_BLINK_OFF;
            ps.loopback_resets = ps.cfg.loopback_resets;
            ps.qos_vendor = ps.cfg.qos_vendor;
            ps.qos = ps.cfg.qos;
            ps.slo_type = ps.cfg.slo_type;
            ps.slo_value = ps.cfg.slo_value;
            ps.in_mb = 64 * p.host_no;
            ps.out_mb = 32 * p.host_no;
            st->ports[p.host_no] = std::move(ps);
        }
        slot = st;
    }
    return *static_cast<DiagState *>(slot.get());
}

PortState &port_state(Context &c, const Port &p) { return state_of(c.model).ports[p.host_no]; }

const Card *card_of(const Model &m, const Port &p) {
    const Port *f = m.pci_port(p);
    return f ? &m.cards[size_t(f->card)] : nullptr;
}

bool family_in(const Card *card, std::initializer_list<const char *> names) {
    if (!card) return false;
    for (const char *n : names)
        if (card->family == n) return true;
    return false;
}

bool is_grove(const Card *card) {
    return family_in(card, {"ELM1", "FIR1", "FIR2", "GINKGO1", "HAZEL1"});
}

bool online(const Port &p) { return p.port_state == EXT_DEF_HBA_OK; }
bool fabric_attached(const Port &p) { return online(p) && (p.topology & 0xC) != 0; }

Wwn wwn_of(const uint8_t *b) {
    Wwn w;
    std::memcpy(w.data(), b, 8);
    return w;
}
bool wwn_zero(const Wwn &w) { return w == Wwn{}; }

/* The served port (physical or virtual) with this port name, else null. */
const Port *port_by_wwpn(const Model &m, const Wwn &w) {
    for (const Port &p : m.ports)
        if (p.wwpn == w && m.served(p.host_no)) return &p;
    return nullptr;
}
const Port *port_by_wwnn(const Model &m, const Wwn &w) {
    for (const Port &p : m.ports)
        if (p.wwnn == w && m.served(p.host_no)) return &p;
    return nullptr;
}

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

/* ------------------------------------------------------------------ */
/* Board temperature, SerDes, beacon                                    */
/* ------------------------------------------------------------------ */

uint32_t serve_board_temp(Context &c, vt_get_board_temp_cb &r) {
    const Port *p = c.model.served(r.host_no);
    if (!p) return EXT_STATUS_DEV_NOT_FOUND;
    const Card *card = card_of(c.model, *p);
    /* boards with a temperature sensor */
    if (!family_in(card, {"BIRCH1", "BIRCH2", "CEDAR1", "DOGWOOD1", "DOGWOOD2", "DOGWOOD3",
                          "FIR1", "FIR2", "GINKGO1", "HAZEL1"}))
        return EXT_STATUS_NOT_SUPPORTED;
    double t = state_of(c.model).cards[size_t(c.model.pci_port(*p)->card)].temp;
    double whole = std::floor(t);
    /* FracTemp: hundredths of a degree */
    long frac = std::lround((t - whole) * 100.0);
    if (frac > 99) frac = 99;
    std::memset(&r.get_board_temp, 0, sizeof r.get_board_temp);
    r.get_board_temp.IntTemp = uint16_t(whole);
    r.get_board_temp.FracTemp = uint16_t(frac);
    return EXT_STATUS_OK;
}

uint16_t serdes_reset_value(uint16_t addr) { return uint16_t(0x4000u | ((addr * 0x9E37u) & 0x0FFFu)); }
uint32_t serdes_ex_reset_value(uint32_t addr) { return 0x80000000u | ((addr * 0x9E3779B1u) >> 4); }

uint16_t serdes_read(PortState &s, uint16_t addr) {
    auto it = s.serdes.find(addr);
    return it != s.serdes.end() ? it->second : serdes_reset_value(addr);
}

/*
 * The SerDes parameter block (4096 bytes, little-endian):
 *   0  "SRDS"   4  u16 version 1   6  u16 lanes (one per port of the card)
 *   8  u32 line rate in Gbit/s of the asking port
 *  16  per lane, 32 bytes: u16 lane, u16 tx amplitude, u16 tx pre-emphasis,
 *      u16 tx post-emphasis, u16 rx CTLE, u16 rx DFE taps 1..5, u16 eye
 *      height (mV), u16 eye width (mUI), rest 0.
 * The transmit settings are the lane's SerDes registers 0x20/0x21/0x22.
 */
uint32_t serve_serdes_params(Context &c, vt_get_serdes_params_cb &r) {
    const Port *p = c.model.served(r.host_no);
    if (!p) return EXT_STATUS_DEV_NOT_FOUND;
    const Port *f = c.model.pci_port(*p);
    if (!f) return EXT_STATUS_NOT_SUPPORTED;
    const Card &card = c.model.cards[size_t(f->card)];
    uint8_t *b = r.get_serdes_params.Buffer;
    std::memset(b, 0, SERDES_PARAM_SIZE);
    std::memcpy(b, "SRDS", 4);
    put_le16(b + 4, 1);
    put_le16(b + 6, uint16_t(card.ports.size()));
    put_le32(b + 8, p->speed_gbit);
    for (size_t lane = 0; lane < card.ports.size() && 16 + 32 * (lane + 1) <= SERDES_PARAM_SIZE;
         ++lane) {
        const Port &lp = c.model.ports[card.ports[lane]];
        PortState &ls = port_state(c, lp);
        uint8_t *e = b + 16 + 32 * lane;
        put_le16(e + 0, uint16_t(lane));
        put_le16(e + 2, serdes_read(ls, 0x20));
        put_le16(e + 4, serdes_read(ls, 0x21));
        put_le16(e + 6, serdes_read(ls, 0x22));
        put_le16(e + 8, uint16_t(5 + lane));
        for (int t = 0; t < 5; ++t) put_le16(e + 10 + 2 * t, uint16_t(12 - 2 * t));
        put_le16(e + 20, online(lp) ? uint16_t(180 - 4 * lane) : 0);
        put_le16(e + 22, online(lp) ? uint16_t(620 - 10 * lane) : 0);
    }
    return EXT_STATUS_OK;
}

void keys_beacon(const Model &, const vt_beacon_cb &r, Request &req) {
    req.fields["is_get_beacon"] = uint32_t(r.is_get_beacon);
    req.fields["state"] = uint32_t(r.beacon_data.State);
}

/* The beacon LED belongs to the physical port; a virtual port reports its
 * parent's and cannot change it. */
uint32_t serve_beacon(Context &c, vt_beacon_cb &r) {
    r.detail_status = EXT_DSTATUS_NOADNL_INFO;
    const Port *p = c.model.served(r.host_no);
    if (!p) {
        r.detail_status = EXT_DSTATUS_HBA_INST;
        return EXT_STATUS_DEV_NOT_FOUND;
    }
    const Port *f = c.model.pci_port(*p);
    if (!f) return EXT_STATUS_NOT_SUPPORTED;
    PortState &s = port_state(c, *f);
    if (r.is_get_beacon == 1) {
        std::memset(&r.beacon_data, 0, sizeof r.beacon_data);
        r.beacon_data.State = s.beacon;
        return EXT_STATUS_OK;
    }
    if (r.is_get_beacon != 0) return EXT_STATUS_INVALID_PARAM;
    if (p->kind != PortKind::physical) {
        r.detail_status = EXT_DSTATUS_HBA_INST;
        return EXT_STATUS_INVALID_REQUEST;
    }
    uint32_t mode = r.beacon_data.State;
    if (mode != EXT_DEF_GRN_BLINK_ON && mode != EXT_DEF_GRN_BLINK_OFF) {
        r.detail_status = EXT_DSTATUS_REQUEST_LEN;
        return EXT_STATUS_INVALID_PARAM;
    }
    s.beacon = mode;
    return EXT_STATUS_OK;
}

void keys_serdes_reg(const Model &, const vt_serdes_reg_cb &r, Request &req) {
    req.fields["cmd"] = uint32_t(r.serdes_reg.cmd);
    req.fields["addr"] = uint32_t(r.serdes_reg.addr);
    req.fields["val"] = uint32_t(r.serdes_reg.val);
}

uint32_t serve_serdes_reg(Context &c, vt_serdes_reg_cb &r) {
    const Port *p = c.model.served(r.host_no);
    if (!p) return EXT_STATUS_DEV_NOT_FOUND;
    const Port *f = c.model.pci_port(*p);
    if (!f) return EXT_STATUS_NOT_SUPPORTED;
    PortState &s = port_state(c, *f);
    uint16_t addr = r.serdes_reg.addr;
    switch (r.serdes_reg.cmd) {
    case INT_SC_READ_SERDES_REG:
        r.serdes_reg.val = serdes_read(s, addr);
        return EXT_STATUS_OK;
    case INT_SC_WRITE_SERDES_REG:
        s.serdes[addr] = r.serdes_reg.val;
        return EXT_STATUS_OK;
    default:
        return EXT_STATUS_INVALID_PARAM;
    }
}

void keys_serdes_reg_ex(const Model &, const vt_serdes_reg_ex_cb &r, Request &req) {
    req.fields["cmd"] = uint32_t(r.serdes_reg_ex.cmd);
    req.fields["addr"] = uint32_t(r.serdes_reg_ex.addr);
    req.fields["val"] = uint32_t(r.serdes_reg_ex.val);
}

uint32_t serve_serdes_reg_ex(Context &c, vt_serdes_reg_ex_cb &r) {
    const Port *p = c.model.served(r.host_no);
    if (!p) return EXT_STATUS_DEV_NOT_FOUND;
    if (!is_grove(card_of(c.model, *p))) return EXT_STATUS_NOT_SUPPORTED;
    PortState &s = port_state(c, *c.model.pci_port(*p));
    uint32_t addr = r.serdes_reg_ex.addr;
    switch (r.serdes_reg_ex.cmd) {
    case INT_SC_READ_SERDES_REG: {
        auto it = s.serdes_ex.find(addr);
        r.serdes_reg_ex.val = it != s.serdes_ex.end() ? it->second : serdes_ex_reset_value(addr);
        return EXT_STATUS_OK;
    }
    case INT_SC_WRITE_SERDES_REG:
        s.serdes_ex[addr] = r.serdes_reg_ex.val;
        return EXT_STATUS_OK;
    default:
        return EXT_STATUS_INVALID_PARAM;
    }
}

/* ------------------------------------------------------------------ */
/* Statistics                                                           */
/* ------------------------------------------------------------------ */

/* Counters of one port.  Traffic grows with every query while the port is
 * online; error counters stay small and grow slowly. */
void fill_stats(Context &c, const Port &p, EXT_HBA_PORT_STAT &o) {
    PortState &s = port_state(c, p);
    ++s.stats_queries;
    if (online(p)) ++s.traffic;
    const uint64_t h = p.host_no, t = s.traffic;
    const uint64_t in_req = 40000 * h + 913 * t;
    const uint64_t out_req = 25000 * h + 607 * t;
    const uint64_t ctl_req = 100 + 3 * t;
    const uint64_t in_mb = in_req / 32, out_mb = out_req / 32;
    std::memset(&o, 0, sizeof o);
    o.ControllerErrorCount = 0;
    o.DeviceErrorCount = uint32_t(h % 3);
    o.TotalIoCount = uint32_t(in_req + out_req + ctl_req);
    o.TotalMBytes = uint32_t(in_mb + out_mb);
    o.TotalLipResets = (p.topology & 0x5) ? 2 : 0;
    o.TotalLinkFailures = 1 + (online(p) ? 0 : 1);
    o.TotalLossOfSync = uint32_t(3 + s.stats_queries / 8);
    o.TotalLossOfSignals = online(p) ? 1 : 2;
    o.PrimitiveSeqProtocolErrorCount = 0;
    o.InvalidTransmissionWordCount = uint32_t(12 + s.stats_queries / 4);
    o.InvalidCRCCount = 0;
    o.InputRequestCount = in_req;
    o.OutputRequestCount = out_req;
    o.ControlRequestCount = ctl_req;
    o.InputMBytes = in_mb;
    o.OutputMBytes = out_mb;
    o.TxFrames = uint32_t(3 * out_req + ctl_req + 16 * out_mb);
    o.RxFrames = uint32_t(3 * in_req + ctl_req + 16 * in_mb);
    o.NosCount = 1;
    o.DumpedFrames = 0;
}

void keys_stats(const Model &, const vt_get_stats_cb &r, Request &req) {
    req.fields["wwpn"] = format_wwn(wwn_of(r.get_stats.WWPN));
}

uint32_t serve_stats(Context &c, vt_get_stats_cb &r) {
    r.detailstatus = EXT_DSTATUS_NOADNL_INFO;
    const Port *p = c.model.served(r.host_no);
    if (!p) {
        r.detailstatus = EXT_DSTATUS_HBA_INST;
        return EXT_STATUS_DEV_NOT_FOUND;
    }
    if (r.sub_code == EXT_SC_GET_STATISTICS) {
        fill_stats(c, *p, r.get_stats.port_stats);
        return EXT_STATUS_OK;
    }
    if (r.sub_code != EXT_SC_GET_FC_STATISTICS) return EXT_STATUS_UNSUPPORTED_SUBCODE;
    /* A remote port: the other ports of this host are reachable through the
     * fabric and answer with their own counters. */
    Wwn w = wwn_of(r.get_stats.WWPN);
    if (wwn_zero(w)) return EXT_STATUS_INVALID_PARAM;
    const Port *q = port_by_wwpn(c.model, w);
    if (!q || q == p || !online(*p)) {
        r.detailstatus = EXT_DSTATUS_TARGET;
        return EXT_STATUS_DEV_NOT_FOUND;
    }
    fill_stats(c, *q, r.get_stats.port_stats);
    return EXT_STATUS_OK;
}

/* ------------------------------------------------------------------ */
/* Loopback and echo                                                    */
/* ------------------------------------------------------------------ */

void keys_loopback(const Model &, const vt_send_loopback_cb &r, Request &req) {
    req.fields["options"] = uint32_t(r.send_loopback.lb_req.Options);
    req.fields["transfer_count"] = uint32_t(r.send_loopback.lb_req.TransferCount);
    req.fields["iteration_count"] = uint32_t(r.send_loopback.lb_req.IterationCount);
}

/* The firmware's loopback test.  An external test on a port attached to a
 * fabric or point to point is run as an ELS ECHO; the others loop the
 * frames back inside the adapter (internal) or through the cable
 * (external).  The data comes back as it was sent. */
uint32_t serve_loopback(Context &c, vt_send_loopback_cb &r) {
    r.detailstatus = EXT_DSTATUS_NOADNL_INFO;
    const Port *p = c.model.served(r.host_no);
    if (!p) return EXT_STATUS_DEV_NOT_FOUND;
    if (r.sub_code != 0) return EXT_STATUS_UNSUPPORTED_SUBCODE;
    const INT_LOOPBACK_REQ &q = r.send_loopback.lb_req;
    INT_LOOPBACK_RSP &o = r.send_loopback.lb_rsp;
    const uint32_t rx_room = o.BufferLength;
    const uint16_t options = q.Options;
    const uint32_t count = q.TransferCount;
    const uint32_t iterations = q.IterationCount;

    std::memset(&o, 0, sizeof o);
    const bool external = (options & 0x02) != 0;
    const bool echo = external && (p->topology & (0x2 | 0x8)) != 0;
    o.CommandSent = echo ? INT_DEF_LB_ECHO_CMD : INT_DEF_LB_LOOPBACK_CMD;

    if (count == 0 || count > VT_VMKMGMT_MAX_LOOPBACK_BUFFER_SIZE || iterations == 0) {
        o.CompletionStatus = INT_DEF_LB_PARAM_ERR;
        return EXT_STATUS_OK;
    }
    PortState &s = port_state(c, *p);
    if (s.loopback_resets > 0) {
        /* the firmware's loopback engine is wedged: the driver asks for a
         * firmware reset */
        --s.loopback_resets;
        o.CompletionStatus = INT_DEF_LB_CMD_ERROR;
        o.CrcErrorCount = INT_DEF_LB_NEED_RESET;
        o.IterationCountLastError = 1;
        return EXT_STATUS_OK;
    }
    if (external && !online(*p)) {
        o.CompletionStatus = echo ? INT_DEF_LB_ECHO_CMD_ERR : INT_DEF_LB_LOOP_DOWN;
        return EXT_STATUS_OK;
    }
    uint32_t n = std::min(count, std::min(rx_room, VT_VMKMGMT_MAX_LOOPBACK_BUFFER_SIZE));
    std::memcpy(o.Buffer, q.Buffer, n);
    o.BufferLength = n;
    o.CompletionStatus = INT_DEF_LB_COMPLETE;
    return EXT_STATUS_OK;
}

/* ------------------------------------------------------------------ */
/* Firmware dump                                                        */
/* ------------------------------------------------------------------ */

/*
 * The firmware dump of a port (size from "fw_dump_size"):
 *   0  "VTFWDUMP"   8  u32 format 1   12  u32 dump size   16  u64 host number
 *  24  firmware version text (16 bytes)   40  chip family text (16 bytes)
 *  56  u32 PCI function   60  u32 0
 *  64.. register and memory words: word k = k * 0x9E3779B1 ^ (host number << 16)
 */
void fill_dump(const Model &m, const Port &p, uint32_t size, uint32_t offset, uint8_t *dst,
               uint32_t n) {
    uint8_t head[64] = {};
    std::memcpy(head, "VTFWDUMP", 8);
    put_le32(head + 8, 1);
    put_le32(head + 12, size);
    put_le64(head + 16, p.host_no);
    const Card *card = card_of(m, p);
    if (card) {
        std::memcpy(head + 24, card->fw_version.data(), std::min<size_t>(15, card->fw_version.size()));
        std::memcpy(head + 40, card->family.data(), std::min<size_t>(15, card->family.size()));
    }
    put_le32(head + 56, p.function);
    for (uint32_t i = 0; i < n; ++i) {
        uint32_t pos = offset + i;
        if (pos < sizeof head) {
            dst[i] = head[pos];
        } else {
            uint32_t w = (pos / 4) * 0x9E3779B1u ^ uint32_t(p.host_no << 16);
            dst[i] = uint8_t(w >> (8 * (pos % 4)));
        }
    }
}

void keys_fw_dump(const Model &, const vt_fw_dump_op_cb &r, Request &req) {
    req.fields["complete_length"] = uint32_t(r.fw_dump.complete_length);
    req.fields["length"] = uint32_t(r.fw_dump.length);
    req.fields["offset"] = uint32_t(r.fw_dump.offset);
}

uint32_t serve_fw_dump(Context &c, vt_fw_dump_op_cb &r) {
    const Port *p = c.model.served(r.host_no);
    if (!p) return EXT_STATUS_DEV_NOT_FOUND;
    if (p->kind != PortKind::physical) return EXT_STATUS_INVALID_REQUEST;
    if (r.sub_code != 0) return EXT_STATUS_UNSUPPORTED_SUBCODE;
    const uint32_t size = port_state(c, *p).cfg.fw_dump_size;
    const uint32_t room = r.fw_dump.complete_length;
    const uint32_t offset = r.fw_dump.offset;
    const uint32_t want = r.fw_dump.length;
    r.fw_dump.complete_length = size;
    if (room < size) {
        r.fw_dump.length = 0;
        return EXT_STATUS_BUFFER_TOO_SMALL;
    }
    if (offset > size) return EXT_STATUS_INVALID_PARAM;
    uint32_t n = std::min(want, std::min(size - offset, MAX_FW_DUMP_SIZE));
    fill_dump(c.model, *p, size, offset, r.fw_dump.buffer, n);
    r.fw_dump.length = n;
    return EXT_STATUS_OK;
}

/* ------------------------------------------------------------------ */
/* Fibre Channel event trace (FCE)                                      */
/* ------------------------------------------------------------------ */

/*
 * The trace: FCET_BYTES_PER_BUFFER-byte buffers, each
 *   0  "FCET"   4  u32 buffer index   8  u32 capture sequence (grows with
 *      every fetch)   12  u32 entries (21)
 *  16  21 entries of 48 bytes: u32 time stamp (us), u16 event (1 frame sent,
 *      2 frame received), u16 frame length, u32 S_ID, u32 D_ID, u8 R_CTL,
 *      u8 TYPE, u16 OX_ID, u16 RX_ID, rest 0.
 * cut off at the configured trace size.
 */
uint32_t serve_fce(Context &c, vt_get_fcet_dump_cb &r) {
    const Port *p = c.model.served(r.host_no);
    if (!p) return EXT_STATUS_DEV_NOT_FOUND;
    const Port *f = c.model.pci_port(*p);
    if (!f || !family_in(card_of(c.model, *p), {"BIRCH1", "BIRCH2", "CEDAR1", "DOGWOOD1",
                                                "DOGWOOD2", "DOGWOOD3", "ELM1", "GINKGO1"}))
        return EXT_STATUS_NOT_SUPPORTED;
    PortState &s = port_state(c, *f);
    const uint32_t size = s.cfg.fce_trace_size;
    const uint32_t seq = ++s.fce_seq;
    uint8_t *out = r.get_fcet_dump.response_buffer;
    std::memset(out, 0, FCET_DUMP_SIZE);
    std::vector<uint8_t> buf(FCET_BYTES_PER_BUFFER);
    for (uint32_t b = 0; b * FCET_BYTES_PER_BUFFER < size; ++b) {
        std::fill(buf.begin(), buf.end(), 0);
        std::memcpy(buf.data(), "FCET", 4);
        put_le32(buf.data() + 4, b);
        put_le32(buf.data() + 8, seq);
        put_le32(buf.data() + 12, 21);
        for (uint32_t e = 0; e < 21; ++e) {
            uint8_t *x = buf.data() + 16 + 48 * e;
            uint32_t k = b * 21 + e;
            bool sent = (k & 1) == 0;
            put_le32(x + 0, seq * 1000000u + k * 37u);
            put_le16(x + 4, sent ? 1 : 2);
            put_le16(x + 6, uint16_t(36 + (k % 8) * 256));
            put_le32(x + 8, sent ? f->port_id : 0xFFFFFCu);
            put_le32(x + 12, sent ? 0xFFFFFCu : f->port_id);
            x[16] = sent ? 0x06 : 0x07; /* unsolicited command / solicited data */
            x[17] = 0x08;               /* FCP */
            put_le16(x + 18, uint16_t(k));
            put_le16(x + 20, uint16_t(0xFFFF - k));
        }
        uint32_t n = std::min(FCET_BYTES_PER_BUFFER, size - b * FCET_BYTES_PER_BUFFER);
        std::memcpy(out + b * FCET_BYTES_PER_BUFFER, buf.data(), n);
    }
    r.get_fcet_dump.response_length = size;
    return EXT_STATUS_OK;
}

/* ------------------------------------------------------------------ */
/* QoS                                                                  */
/* ------------------------------------------------------------------ */

/* A working configuration from an OEM priority record ("KQOS", the record
 * the OEM interface hands to the driver and keeps in flash): every valid
 * entry with a destination port name becomes a priority entry. */
bool load_kqos(PortState &s, const uint8_t *rec, size_t len) {
    if (len < 16 || std::memcmp(rec, "KQOS", 4) != 0) return false;
    uint16_t num = get_le16(rec + 10);
    std::vector<QosEntry> entries;
    for (size_t i = 0; i < num && 16 + 32 * (i + 1) <= len; ++i) {
        const uint8_t *e = rec + 16 + 32 * i;
        uint16_t flags = get_le16(e);
        if (!(flags & 0x1) || !(flags & 0x80)) continue; /* entry valid, destination name valid */
        QosEntry q;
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
bool load_vqos(PortState &s, const uint8_t *rec, size_t len) {
    if (len < 16 || std::memcmp(rec, "VQOS", 4) != 0) return false;
    uint16_t num = get_le16(rec + 10);
    std::vector<QosEntry> entries;
    for (size_t i = 0; i < num && 16 + 32 * (i + 1) <= len; ++i) {
        const uint8_t *e = rec + 16 + 32 * i;
        QosEntry q;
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

void keys_fcp_prio(const Model &, const vt_fcp_prio_cb &r, Request &req) {
    req.fields["len"] = uint64_t(r.fcp_prio.len);
}

uint32_t serve_fcp_prio(Context &c, vt_fcp_prio_cb &r) {
    const Port *p = c.model.served(r.host_no);
    if (!p) return EXT_STATUS_DEV_NOT_FOUND;
    if (p->kind != PortKind::physical) return EXT_STATUS_INVALID_REQUEST;
    PortState &s = port_state(c, *p);
    const uint64_t len = r.fcp_prio.len;
    switch (r.sub_code) {
    case INT_SC_FCP_PRIO_DISABLE:
        s.prio_enabled = false;
        return EXT_STATUS_OK;
    case INT_SC_FCP_PRIO_ENABLE:
        s.prio_enabled = true;
        return EXT_STATUS_OK;
    case INT_SC_FCP_PRIO_GET_CONFIG:
        if (len > FCP_PRIO_CFG_SIZE) return EXT_STATUS_INVALID_PARAM;
        std::memset(r.fcp_prio.data, 0, sizeof r.fcp_prio.data);
        std::memcpy(r.fcp_prio.data, s.prio_cfg.data(), std::min<size_t>(size_t(len), s.prio_cfg.size()));
        return EXT_STATUS_OK;
    case INT_SC_FCP_PRIO_SET_CONFIG:
        if (len > FCP_PRIO_CFG_SIZE) return EXT_STATUS_INVALID_PARAM;
        s.prio_cfg.assign(r.fcp_prio.data, r.fcp_prio.data + len);
        load_kqos(s, s.prio_cfg.data(), s.prio_cfg.size());
        return EXT_STATUS_OK;
    default:
        return EXT_STATUS_UNSUPPORTED_SUBCODE;
    }
}

void keys_qos_config(const Model &, const vt_qos_config_cb &r, Request &req) {
    req.fields["valid_len"] = uint64_t(r.valid_len);
    req.fields["num_entries"] = uint32_t(r.config.num_entries);
}

/* The driver's working QoS configuration.  The caller's room is the smaller
 * of the entries it names and what valid_len holds; a configuration that
 * does not fit is answered EXT_STATUS_BUFFER_TOO_SMALL with the number of
 * entries held. */
uint32_t serve_qos_config(Context &c, vt_qos_config_cb &r) {
    const Port *p = c.model.served(r.host_no);
    if (!p) return EXT_STATUS_DEV_NOT_FOUND;
    if (p->kind != PortKind::physical) return EXT_STATUS_INVALID_REQUEST;
    PortState &s = port_state(c, *p);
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
        port_state(c, *p).npiv_qos_enabled = r.sub_code == INT_SC_HOST_SIDE_QOS_ENABLE;
        return EXT_STATUS_OK;
    case INT_SC_HOST_SIDE_QOS_SET:
    case INT_SC_HOST_SIDE_QOS_TUNE_SLO:
    case INT_SC_HOST_SIDE_QOS_GET: {
        const Port *v = vport_of(c.model, *p, param.WWPN, param.WWNN);
        if (!v) {
            param.ErrorCode = NPIV_WWPN_NOT_FOUND;
            return EXT_STATUS_DEV_NOT_FOUND;
        }
        PortState &vs = port_state(c, *v);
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
        PortState &vs = port_state(c, *v);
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

void keys_vport_list(const Model &, const vt_get_vport_list_cb &r, Request &req) {
    req.fields["num_of_entries"] = uint32_t(r.get_vport_list.NumOfEntries);
}

/* The served virtual ports of a physical port, in the driver's order.  The
 * caller's NumOfEntries is its room; a list that does not fit is answered
 * EXT_STATUS_BUFFER_TOO_SMALL with the number of virtual ports. */
uint32_t serve_vport_list(Context &c, vt_get_vport_list_cb &r) {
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

/* ------------------------------------------------------------------ */
/* RNID                                                                 */
/* ------------------------------------------------------------------ */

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
    PortState &s = port_state(c, p);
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

void keys_send_rnid(const Model &, const vt_send_els_rnid_cb &r, Request &req) {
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
uint32_t serve_send_rnid(Context &c, vt_send_els_rnid_cb &r) {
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

uint32_t serve_set_rnid(Context &c, vt_set_rnid_params_cb &r) {
    const Port *p = c.model.served(r.host_no);
    if (!p) return EXT_STATUS_DEV_NOT_FOUND;
    if (p->kind == PortKind::other) return EXT_STATUS_NOT_SUPPORTED;
    PortState &s = port_state(c, *p);
    std::memcpy(s.rnid_ip_version.data(), r.set_rnid_params.IPVersion, 2);
    std::memcpy(s.rnid_udp_port.data(), r.set_rnid_params.UDPPortNumber, 2);
    std::memcpy(s.rnid_ip.data(), r.set_rnid_params.IPAddress, 16);
    return EXT_STATUS_OK;
}

void keys_set_rnid(const Model &, const vt_set_rnid_params_cb &r, Request &req) {
    req.fields["ip_version"] = uint32_t(r.set_rnid_params.IPVersion[0]) << 8 |
                               r.set_rnid_params.IPVersion[1];
    req.fields["udp_port"] = uint32_t(r.set_rnid_params.UDPPortNumber[0]) << 8 |
                             r.set_rnid_params.UDPPortNumber[1];
}

/* The port's own RNID data (host byte order; the IP fields as they were
 * set). */
uint32_t serve_get_rnid(Context &c, vt_get_rnid_params_cb &r) {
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

/* ------------------------------------------------------------------ */
/* Converged-adapter data (CNA interface)                               */
/* ------------------------------------------------------------------ */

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
uint32_t serve_cna_port(Context &c, vt_cna_port_cb &r) {
    uint32_t st = EXT_STATUS_OK;
    const Port *p = fcoe_port(c, r.host_no, &st);
    if (!p) return st;
    const PortSettings &cfg = port_state(c, *c.model.pci_port(*p)).cfg;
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
uint32_t serve_dcbx(Context &c, vt_cna_dcbx_param_cb &r) {
    uint32_t st = EXT_STATUS_OK;
    const Port *p = fcoe_port(c, r.host_no, &st);
    if (!p) return st;
    const PortSettings &cfg = port_state(c, *c.model.pci_port(*p)).cfg;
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
uint32_t serve_xgmac(Context &c, vt_cna_xgmac_stats_cb &r) {
    uint32_t st = EXT_STATUS_OK;
    const Port *p = fcoe_port(c, r.host_no, &st);
    if (!p) return st;
    PortState &s = port_state(c, *p);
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

json diag_section(const json *value, const std::string &path, const char *kind) {
    if (!value) return json();
    if (std::string(kind) == "adapter") {
        CardSettings cs;
        parse_card_settings(*value, path, cs);
    } else {
        PortSettings ps;
        parse_port_settings(*value, path, kind, ps);
    }
    return *value;
}

bool diag_reload_qos(Model &model, uint64_t host_no, const uint8_t *record, size_t size) {
    const Port *p = model.find(host_no);
    if (!p || !record) return false;
    PortState &s = state_of(model).ports[host_no];
    return load_vqos(s, record, size) || load_kqos(s, record, size);
}

void register_diag_handlers(DispatchTable &fc, DispatchTable &cna) {
    fc.on(VT_GET_BOARD_TEMP, serve_board_temp);
    fc.on(VT_GET_SERDES_PARAMS, serve_serdes_params);
    fc.on(VT_BEACON, serve_beacon, keys_beacon);
    fc.on(VT_SERDES_REG_OP, serve_serdes_reg, keys_serdes_reg);
    fc.on(VT_GET_STATS, serve_stats, keys_stats);
    fc.on(VT_SEND_LOOPBACK, serve_loopback, keys_loopback);
    fc.on(VT_FW_DUMP_OP, serve_fw_dump, keys_fw_dump);
    fc.on(VT_GET_FCET_DUMP, serve_fce);
    fc.on(VT_FCP_PRIO_CFG_CMD, serve_fcp_prio, keys_fcp_prio);
    fc.on(VT_GET_QOS_CONFIG, serve_qos_config, keys_qos_config);
    fc.on(VT_HOST_SIDE_QOS, serve_host_side_qos, keys_host_side_qos);
    fc.on(VT_GET_VPORT_LIST, serve_vport_list, keys_vport_list);
    fc.on(VT_SEND_ELS_RNID, serve_send_rnid, keys_send_rnid);
    fc.on(VT_SET_RNID_PARAMS, serve_set_rnid, keys_set_rnid);
    fc.on(VT_GET_RNID_PARAMS, serve_get_rnid);
    cna.on(VT_QUERY_CNA_PORT, serve_cna_port);
    cna.on(VT_GET_DCBX_PARAM, serve_dcbx);
    cna.on(VT_GET_XGMAC_STATS, serve_xgmac);
    cna.on(VT_SERDES_REG_OP_EX, serve_serdes_reg_ex, keys_serdes_reg_ex);
}

} // namespace vtfcsim
