/*
 * The driver's diagnostics model (the overview of its files is in
 * model_diag.h): the description's "diag" sections and the state built from
 * them, and what the simulated vtnativefc answers for board temperature,
 * SerDes parameters and registers, the beacon, port statistics, loopback and
 * echo, the firmware dump and the Fibre Channel event trace.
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

constexpr uint32_t MAX_FW_DUMP_BYTES = 64u << 20;

// Checked values of a card's "diag" object. has_temp tells a configured 0 degrees from an absent
// setting, for which diag_area works out a temperature itself.
struct CardSettings {
    bool has_temp = false;
    double board_temp = 0;
};

// Reads six pairs of hex digits, in either letter case, separated by colons. Digit k of byte i
// sits at index 3 * i + k, which is why the length must be exactly 17 before anything is indexed.
// The key must be present, because the pointer from get is used untested; parse_port_settings
// checks that first.
Mac parse_mac(Obj &o, const char *key) {
    const json *v = o.get(key);
    std::string s = v->is_string() ? v->get<std::string>() : std::string();
    Mac m{};
    if (s.size() != 17) o.fail(key, "must be a MAC address \"0e:fc:00:01:01:00\"");
    for (size_t i = 0; i < 6; ++i) {
        // The colon of byte i comes just before its digits: index 2 for i = 1, index 14 for i = 5.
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
        // Written as a negated range so that NaN, for which both comparisons are false, is refused
        // too.
        if (!(v >= 0 && v <= 125)) o.fail("board_temp", "must be 0 to 125 (degrees Celsius)");
        s.has_temp = true;
        s.board_temp = v;
    }
    o.finish();
}

void parse_qos(const json &j, const std::string &path, DiagPortSettings &s) {
    Obj o(j, path);
    s.qos_vendor = uint16_t(o.number("vendor", 2, VTA_QOS_VENDOR_VT));
    // Zero passes the upper bound of 2 given to number, so it needs its own check.
    if (s.qos_vendor == 0) o.fail("vendor", "must be 1 (OEM) or 2 (vendor API)");
    if (const json *list = o.get("entries")) {
        if (!list->is_array()) o.fail("entries", "must be an array");
        for (size_t i = 0; i < list->size(); ++i) {
            Obj e((*list)[i], path + ".entries[" + std::to_string(i) + "]");
            DiagQosEntry q;
            q.type = uint8_t(e.number("type", 2, VTA_QOS_TYPE_PRIO));
            if (q.type == 0) e.fail("type", "must be 1 (priority) or 2 (bandwidth)");
            q.val = uint8_t(e.number("val", 0xFF, 0));
            q.status = uint8_t(e.number("status", 2, VTA_QOS_STATUS_ACTIVE));
            // Checked before the value is read, so that a missing name is an error and does not
            // turn into the empty Wwn passed as the default.
            if (!e.get("wwpn")) e.fail("wwpn", "is required");
            q.wwpn = e.wwn("wwpn", Wwn{});
            e.finish();
            s.qos.push_back(q);
        }
    }
    o.finish();
}

// Parses one port's "diag" object into s. A virtual port takes just the two slo settings and
// leaves early; other kinds take the beacon, dump, trace, loopback, cna and qos settings. Fields
// that are not parsed for a kind keep the defaults of DiagPortSettings.
void parse_port_settings(const json &j, const std::string &path, const std::string &kind,
                         DiagPortSettings &s) {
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
    // The limit matters to serve_get_fcet_dump, which copies this many bytes into a response
    // buffer that it clears for FCET_DUMP_SIZE bytes.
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

} // namespace

/* ------------------------------------------------------------------ */
/* State                                                                */
/* ------------------------------------------------------------------ */

DiagArea &diag_area(Model &m) {
    // Indexing creates an empty pointer on first use, so the state is built once per model, on the
    // first request that needs it, and later calls return the same object with the changes made by
    // the handlers.
    std::shared_ptr<void> &slot = m.area_state["diag"];
    if (!slot) {
        auto st = std::make_shared<DiagArea>();
        // Entries are added in card order, so a card has the same index here as in Model::cards;
        // serve_get_board_temp relies on that. Without settings, card 0 runs at 41.25 degrees and
        // card 2 at 45.25.
        for (size_t i = 0; i < m.cards.size(); ++i) {
            CardSettings cs;
            if (!m.cards[i].diag.is_null()) parse_card_settings(m.cards[i].diag, "diag", cs);
            /* a card without a setting runs a little warmer the further it
             * sits from the fans */
            st->cards.push_back({cs.has_temp ? cs.board_temp : 41.25 + 2.0 * double(i)});
        }
        // The state is keyed by host number, not by position, so virtual ports and other instances
        // get entries of their own next to the physical ports.
        for (const Port &p : m.ports) {
            DiagPort ps;
            if (!p.diag.is_null())
                parse_port_settings(p.diag, "diag",
                                    p.kind == PortKind::virtual_port ? "vport" : "port", ps.cfg);
            // Values that requests may change are copied out of cfg into live fields: serve_beacon
            // sets the beacon and serve_send_loopback counts loopback_resets down, while cfg keeps
            // what was configured.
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
        // Stored only when complete. If a parser throws above, the slot stays null and the next
        // call starts the build again.
        slot = st;
    }
    // The map holds untyped pointers, so this cast is valid only as long as nothing else stores a
    // different type under "diag".
    return *static_cast<DiagArea *>(slot.get());
}

// Returns the live state of exactly the port passed in. Handlers for things that belong to the
// physical port, such as the beacon and SerDes registers, must pass the result of pci_port;
// otherwise a virtual port would use its own separate entry.
DiagPort &diag_port(Context &c, const Port &p) { return diag_area(c.model).ports[p.host_no]; }

// A virtual port resolves to its parent's card. The result is null for an instance without an
// adapter, which family_in accepts.
const Card *card_of(const Model &m, const Port &p) {
    const Port *f = m.pci_port(p);
    return f ? &m.cards[size_t(f->card)] : nullptr;
}

// A null card belongs to no family, so the result of card_of can be passed in directly.
bool family_in(const Card *card, std::initializer_list<const char *> names) {
    if (!card) return false;
    for (const char *n : names)
        if (card->family == n) return true;
    return false;
}

// Matches only ports in the driver's instance order. A described port that is not served is
// skipped even when its name fits, and the first match in model order wins.
const Port *port_by_wwpn(const Model &m, const Wwn &w) {
    for (const Port &p : m.ports)
        if (p.wwpn == w && m.served(p.host_no)) return &p;
    return nullptr;
}

namespace {

/* ------------------------------------------------------------------ */
/* Board temperature, SerDes, beacon                                    */
/* ------------------------------------------------------------------ */

uint32_t serve_get_board_temp(Context &c, vt_get_board_temp_cb &r) {
    const Port *p = c.model.served(r.host_no);
    if (!p) return EXT_STATUS_DEV_NOT_FOUND;
    const Card *card = card_of(c.model, *p);
    /* boards with a temperature sensor */
    if (!family_in(card, {"BIRCH1", "BIRCH2", "CEDAR1", "DOGWOOD1", "DOGWOOD2", "DOGWOOD3",
                          "FIR1", "FIR2", "GINKGO1", "HAZEL1"}))
        return EXT_STATUS_NOT_SUPPORTED;
    // pci_port cannot be null here: family_in has already turned away a null card, and card_of
    // gives a card only when pci_port found a port.
    double t = diag_area(c.model).cards[size_t(c.model.pci_port(*p)->card)].temp;
    // 41.25 splits into 41 whole degrees and 25 hundredths.
    double whole = std::floor(t);
    /* FracTemp: hundredths of a degree */
    long frac = std::lround((t - whole) * 100.0);
    // A fraction such as 0.996 rounds to 100 hundredths, which would no longer fit the field's
    // meaning, so it is held at 99.
    if (frac > 99) frac = 99;
    std::memset(&r.get_board_temp, 0, sizeof r.get_board_temp);
    r.get_board_temp.IntTemp = uint16_t(whole);
    r.get_board_temp.FracTemp = uint16_t(frac);
    return EXT_STATUS_OK;
}

// Gives an unwritten register a repeatable value that depends only on its address. The top four
// bits are 4 and the low twelve come from the product: 0x20 * 0x9E37 = 0x13C6E0, so register 0x20
// reads 0x46E0.
uint16_t serdes_reset_value(uint16_t addr) { return uint16_t(0x4000u | ((addr * 0x9E37u) & 0x0FFFu)); }

// Only written registers are in the map. Looking up with find keeps a plain read from adding an
// entry.
uint16_t serdes_read(DiagPort &s, uint16_t addr) {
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
uint32_t serve_get_serdes_params(Context &c, vt_get_serdes_params_cb &r) {
    const Port *p = c.model.served(r.host_no);
    if (!p) return EXT_STATUS_DEV_NOT_FOUND;
    // A virtual port is answered with the lanes of its parent's card, though the line rate at
    // offset 8 is the asking port's own speed.
    const Port *f = c.model.pci_port(*p);
    if (!f) return EXT_STATUS_NOT_SUPPORTED;
    const Card &card = c.model.cards[size_t(f->card)];
    uint8_t *b = r.get_serdes_params.Buffer;
    std::memset(b, 0, SERDES_PARAM_SIZE);
    std::memcpy(b, "SRDS", 4);
    put_le16(b + 4, 1);
    put_le16(b + 6, uint16_t(card.ports.size()));
    put_le32(b + 8, p->speed_gbit);
    // The second condition stops before a lane record would cross the end of the block; in 4096
    // bytes there is room for 127 lanes after the 16-byte header.
    for (size_t lane = 0; lane < card.ports.size() && 16 + 32 * (lane + 1) <= SERDES_PARAM_SIZE;
         ++lane) {
        const Port &lp = c.model.ports[card.ports[lane]];
        // Each lane reads the register state of its own port, so a value written through
        // serve_serdes_reg_op shows up in that lane's transmit settings.
        DiagPort &ls = diag_port(c, lp);
        uint8_t *e = b + 16 + 32 * lane;
        put_le16(e + 0, uint16_t(lane));
        put_le16(e + 2, serdes_read(ls, 0x20));
        put_le16(e + 4, serdes_read(ls, 0x21));
        put_le16(e + 6, serdes_read(ls, 0x22));
        put_le16(e + 8, uint16_t(5 + lane));
        // The five taps come out as 12, 10, 8, 6 and 4 on each lane.
        for (int t = 0; t < 5; ++t) put_le16(e + 10 + 2 * t, uint16_t(12 - 2 * t));
        // The eye is open only while the lane's port is online: lane 1 then reports 176 mV and 610
        // mUI, otherwise both are 0.
        put_le16(e + 20, online(lp) ? uint16_t(180 - 4 * lane) : 0);
        put_le16(e + 22, online(lp) ? uint16_t(620 - 10 * lane) : 0);
    }
    return EXT_STATUS_OK;
}

// Records the parameters of a beacon request. State is recorded for a query too, although
// serve_beacon reads it only when setting.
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
    DiagPort &s = diag_port(c, *f);
    // 1 asks for the state and 0 sets it; other values are refused. The query is answered before
    // the check for a physical port, which is what lets a virtual port read the LED.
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
    // Set only after the new state is stored, so queries and refused requests report no change.
    c.request.change = mode == EXT_DEF_GRN_BLINK_ON ? "beacon on" : "beacon off";
    return EXT_STATUS_OK;
}

void keys_serdes_reg_op(const Model &, const vt_serdes_reg_cb &r, Request &req) {
    req.fields["cmd"] = uint32_t(r.serdes_reg.cmd);
    req.fields["addr"] = uint32_t(r.serdes_reg.addr);
    req.fields["val"] = uint32_t(r.serdes_reg.val);
}

// Reads or writes one SerDes register of the physical port, so a virtual port reaches its parent's
// registers.
uint32_t serve_serdes_reg_op(Context &c, vt_serdes_reg_cb &r) {
    const Port *p = c.model.served(r.host_no);
    if (!p) return EXT_STATUS_DEV_NOT_FOUND;
    const Port *f = c.model.pci_port(*p);
    if (!f) return EXT_STATUS_NOT_SUPPORTED;
    DiagPort &s = diag_port(c, *f);
    uint16_t addr = r.serdes_reg.addr;
    switch (r.serdes_reg.cmd) {
    case INT_SC_READ_SERDES_REG:
        r.serdes_reg.val = serdes_read(s, addr);
        return EXT_STATUS_OK;
    case INT_SC_WRITE_SERDES_REG:
        // From now on this value replaces the computed reset value, both for single reads and, for
        // registers 0x20 to 0x22, in the parameter block.
        s.serdes[addr] = r.serdes_reg.val;
        c.request.change = text_format("wrote SerDes register 0x%04x: 0x%04x", unsigned(addr),
                                       unsigned(r.serdes_reg.val));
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
    DiagPort &s = diag_port(c, p);
    // Counted before the values are computed, so the current query is already included. The
    // counters belong to p, so asking for a remote port's statistics advances that port's
    // counters, not the asker's.
    ++s.stats_queries;
    if (online(p)) ++s.traffic;
    const uint64_t h = p.host_no, t = s.traffic;
    // The host number sets the base, keeping ports apart, and traffic adds the growth. Host 2 with
    // traffic at 1 gives 80913 input, 50607 output and 103 control requests, and 2528 and 1581
    // megabytes.
    const uint64_t in_req = 40000 * h + 913 * t;
    const uint64_t out_req = 25000 * h + 607 * t;
    const uint64_t ctl_req = 100 + 3 * t;
    const uint64_t in_mb = in_req / 32, out_mb = out_req / 32;
    std::memset(&o, 0, sizeof o);
    o.ControllerErrorCount = 0;
    o.DeviceErrorCount = uint32_t(h % 3);
    o.TotalIoCount = uint32_t(in_req + out_req + ctl_req);
    o.TotalMBytes = uint32_t(in_mb + out_mb);
    // Topology bits 0x1 and 0x4 are the ones serve_send_loopback does not treat as fabric or point
    // to point; only they show LIP resets.
    o.TotalLipResets = (p.topology & 0x5) ? 2 : 0;
    o.TotalLinkFailures = 1 + (online(p) ? 0 : 1);
    // Integer division makes this rise by one every eighth query, and the invalid word count below
    // every fourth, whether or not the port is online.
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

// The name is recorded for both sub codes, though only EXT_SC_GET_FC_STATISTICS uses it to pick a
// port.
void keys_get_stats(const Model &, const vt_get_stats_cb &r, Request &req) {
    req.fields["wwpn"] = format_wwn(wwn_of(r.get_stats.WWPN));
}

uint32_t serve_get_stats(Context &c, vt_get_stats_cb &r) {
    r.detailstatus = EXT_DSTATUS_NOADNL_INFO;
    const Port *p = c.model.served(r.host_no);
    if (!p) {
        r.detailstatus = EXT_DSTATUS_HBA_INST;
        return EXT_STATUS_DEV_NOT_FOUND;
    }
    // A port's own statistics need neither a WWPN nor a working link.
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
    // The target must be a served port other than the asker, and the asker must be online to reach
    // it.
    if (!q || q == p || !online(*p)) {
        r.detailstatus = EXT_DSTATUS_TARGET;
        return EXT_STATUS_DEV_NOT_FOUND;
    }
    // Must run before remote_link_errors, because it clears the whole structure.
    fill_stats(c, *q, r.get_stats.port_stats);
    /* The link error counters come from the remote port itself. */
    remote_link_errors(*q, r.get_stats.port_stats);
    return EXT_STATUS_OK;
}

/* ------------------------------------------------------------------ */
/* Loopback and echo                                                    */
/* ------------------------------------------------------------------ */

void keys_send_loopback(const Model &, const vt_send_loopback_cb &r, Request &req) {
    // Only the sizes and options are recorded; the test data itself is left out.
    req.fields["options"] = uint32_t(r.send_loopback.lb_req.Options);
    req.fields["transfer_count"] = uint32_t(r.send_loopback.lb_req.TransferCount);
    req.fields["iteration_count"] = uint32_t(r.send_loopback.lb_req.IterationCount);
}

/* The firmware's loopback test.  An external test on a port attached to a
 * fabric or point to point is run as an ELS ECHO; the others loop the
 * frames back inside the adapter (internal) or through the cable
 * (external).  The data comes back as it was sent. */
uint32_t serve_send_loopback(Context &c, vt_send_loopback_cb &r) {
    r.detailstatus = EXT_DSTATUS_NOADNL_INFO;
    const Port *p = c.model.served(r.host_no);
    if (!p) return EXT_STATUS_DEV_NOT_FOUND;
    if (r.sub_code != 0) return EXT_STATUS_UNSUPPORTED_SUBCODE;
    const INT_LOOPBACK_REQ &q = r.send_loopback.lb_req;
    INT_LOOPBACK_RSP &o = r.send_loopback.lb_rsp;
    // BufferLength carries the caller's room on entry and the returned length on exit, so it has
    // to be saved before the response is cleared.
    const uint32_t rx_room = o.BufferLength;
    const uint16_t options = q.Options;
    const uint32_t count = q.TransferCount;
    const uint32_t iterations = q.IterationCount;

    std::memset(&o, 0, sizeof o);
    const bool external = (options & 0x02) != 0;
    // Only external tests can become an echo: option 0x02 with topology 0x2 does, while the same
    // option with topology 0x1 stays a cable loopback.
    const bool echo = external && (p->topology & (0x2 | 0x8)) != 0;
    o.CommandSent = echo ? INT_DEF_LB_ECHO_CMD : INT_DEF_LB_LOOPBACK_CMD;

    // From here on a failed test is reported in CompletionStatus while the request itself returns
    // EXT_STATUS_OK, so callers have to look at both.
    if (count == 0 || count > VT_VMKMGMT_MAX_LOOPBACK_BUFFER_SIZE || iterations == 0) {
        o.CompletionStatus = INT_DEF_LB_PARAM_ERR;
        return EXT_STATUS_OK;
    }
    DiagPort &s = diag_port(c, *p);
    // Comes before the link check, so internal tests are affected as well. With loopback_resets at
    // 2, the first two valid tests ask for a reset and the third runs.
    if (s.loopback_resets > 0) {
        /* the firmware's loopback engine is wedged: the driver asks for a
         * firmware reset */
        --s.loopback_resets;
        o.CompletionStatus = INT_DEF_LB_CMD_ERROR;
        o.CrcErrorCount = INT_DEF_LB_NEED_RESET;
        o.IterationCountLastError = 1;
        return EXT_STATUS_OK;
    }
    // An internal test never leaves the adapter, so it works without a link.
    if (external && !online(*p)) {
        o.CompletionStatus = echo ? INT_DEF_LB_ECHO_CMD_ERR : INT_DEF_LB_LOOP_DOWN;
        return EXT_STATUS_OK;
    }
    // The copy is limited by the data sent, the caller's room and the buffer size: 2048 bytes sent
    // with room for 512 return 512. One copy stands for the whole run, whatever the iteration
    // count.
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
    // The header is rebuilt on each call and the rest is computed from the position, so any piece
    // of the dump can be produced without storing it. The caller must keep offset + n within size.
    uint8_t head[64] = {};
    std::memcpy(head, "VTFWDUMP", 8);
    put_le32(head + 8, 1);
    put_le32(head + 12, size);
    put_le64(head + 16, p.host_no);
    const Card *card = card_of(m, p);
    if (card) {
        // At most 15 characters are copied into a zeroed 16-byte field, so the text stays
        // null-terminated. Without a card both texts stay empty.
        std::memcpy(head + 24, card->fw_version.data(), std::min<size_t>(15, card->fw_version.size()));
        std::memcpy(head + 40, card->family.data(), std::min<size_t>(15, card->family.size()));
    }
    put_le32(head + 56, p.function);
    for (uint32_t i = 0; i < n; ++i) {
        uint32_t pos = offset + i;
        if (pos < sizeof head) {
            dst[i] = head[pos];
        } else {
            // The position alone selects the word and, little-endian, the byte in it, so pieces
            // join up at unaligned offsets too. For host 1, position 65 is byte 1 of word 16: the
            // word is 0xE3769B10 and the byte 0x9B.
            uint32_t w = (pos / 4) * 0x9E3779B1u ^ uint32_t(p.host_no << 16);
            dst[i] = uint8_t(w >> (8 * (pos % 4)));
        }
    }
}

// Records the caller's sizes and offset, which together tell one piece of a dump from another.
void keys_fw_dump_op(const Model &, const vt_fw_dump_op_cb &r, Request &req) {
    req.fields["complete_length"] = uint32_t(r.fw_dump.complete_length);
    req.fields["length"] = uint32_t(r.fw_dump.length);
    req.fields["offset"] = uint32_t(r.fw_dump.offset);
}

uint32_t serve_fw_dump_op(Context &c, vt_fw_dump_op_cb &r) {
    const Port *p = c.model.served(r.host_no);
    if (!p) return EXT_STATUS_DEV_NOT_FOUND;
    if (p->kind != PortKind::physical) return EXT_STATUS_INVALID_REQUEST;
    if (r.sub_code != 0) return EXT_STATUS_UNSUPPORTED_SUBCODE;
    const uint32_t size = diag_port(c, *p).cfg.fw_dump_size;
    const uint32_t room = r.fw_dump.complete_length;
    const uint32_t offset = r.fw_dump.offset;
    const uint32_t want = r.fw_dump.length;
    // The field is the caller's room on entry and the dump size on exit. It is written before the
    // room is judged, so a caller whose buffer is too small learns the size to allocate.
    r.fw_dump.complete_length = size;
    // The room must cover the entire dump, even when only a piece is requested.
    if (room < size) {
        r.fw_dump.length = 0;
        return EXT_STATUS_BUFFER_TOO_SMALL;
    }
    // Keeps size - offset below from wrapping. An offset equal to the size is accepted and returns
    // a length of 0, which marks the end.
    if (offset > size) return EXT_STATUS_INVALID_PARAM;
    // A request for 4096 bytes at offset 99000 of a 100000-byte dump returns at most the remaining
    // 1000.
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
uint32_t serve_get_fcet_dump(Context &c, vt_get_fcet_dump_cb &r) {
    const Port *p = c.model.served(r.host_no);
    if (!p) return EXT_STATUS_DEV_NOT_FOUND;
    const Port *f = c.model.pci_port(*p);
    if (!f || !family_in(card_of(c.model, *p), {"BIRCH1", "BIRCH2", "CEDAR1", "DOGWOOD1",
                                                "DOGWOOD2", "DOGWOOD3", "ELM1", "GINKGO1"}))
        return EXT_STATUS_NOT_SUPPORTED;
    // The trace belongs to the physical port, so its virtual ports share the size setting and the
    // capture sequence.
    DiagPort &s = diag_port(c, *f);
    const uint32_t size = s.cfg.fce_trace_size;
    const uint32_t seq = ++s.fce_seq;
    uint8_t *out = r.get_fcet_dump.response_buffer;
    // Clears the full response, so bytes beyond the configured size read as zero.
    std::memset(out, 0, FCET_DUMP_SIZE);
    std::vector<uint8_t> buf(FCET_BYTES_PER_BUFFER);
    // Rounds up to whole buffers. A buffer must hold the 16-byte header and 21 entries of 48
    // bytes, 1024 bytes together.
    for (uint32_t b = 0; b * FCET_BYTES_PER_BUFFER < size; ++b) {
        std::fill(buf.begin(), buf.end(), 0);
        std::memcpy(buf.data(), "FCET", 4);
        put_le32(buf.data() + 4, b);
        put_le32(buf.data() + 8, seq);
        put_le32(buf.data() + 12, 21);
        for (uint32_t e = 0; e < 21; ++e) {
            uint8_t *x = buf.data() + 16 + 48 * e;
            // Numbers the entries across buffers, so buffer 1 starts at 21. Even entries are sent
            // frames and odd ones received, which also swaps S_ID and D_ID below.
            uint32_t k = b * 21 + e;
            bool sent = (k & 1) == 0;
            // Each fetch starts one second later and entries are 37 us apart: entry 2 of sequence
            // 1 is stamped 1000074.
            put_le32(x + 0, seq * 1000000u + k * 37u);
            put_le16(x + 4, sent ? 1 : 2);
            // Lengths cycle through eight values, from 36 to 1828 bytes.
            put_le16(x + 6, uint16_t(36 + (k % 8) * 256));
            put_le32(x + 8, sent ? f->port_id : 0xFFFFFCu);
            put_le32(x + 12, sent ? 0xFFFFFCu : f->port_id);
            x[16] = sent ? 0x06 : 0x07; /* unsolicited command / solicited data */
            x[17] = 0x08;               /* FCP */
            put_le16(x + 18, uint16_t(k));
            put_le16(x + 20, uint16_t(0xFFFF - k));
        }
        // Shortens the last buffer to what is left: with 1024-byte buffers, a size of 2500 is
        // copied as 1024, 1024 and 452 bytes.
        uint32_t n = std::min(FCET_BYTES_PER_BUFFER, size - b * FCET_BYTES_PER_BUFFER);
        std::memcpy(out + b * FCET_BYTES_PER_BUFFER, buf.data(), n);
    }
    r.get_fcet_dump.response_length = size;
    return EXT_STATUS_OK;
}

} // namespace

// Parses the section only for its errors, with path naming the place in the description. The
// parsed values are dropped and the JSON is returned unchanged, because diag_area parses it again
// when it builds the state. An absent section gives null, which diag_area takes as all defaults.
json diag_section(const json *value, const std::string &path, const char *kind) {
    if (!value) return json();
    if (std::string(kind) == "adapter") {
        CardSettings cs;
        parse_card_settings(*value, path, cs);
    } else {
        DiagPortSettings ps;
        parse_port_settings(*value, path, kind, ps);
    }
    return *value;
}

// Registers the handlers by request code. The optional third argument records a request's own
// parameters; the codes registered here without one read only the host number. The cna table
// receives just the handlers added by register_diag_cna_handlers.
void register_diag_handlers(DispatchTable &fc, DispatchTable &cna) {
    fc.on(VT_GET_BOARD_TEMP, serve_get_board_temp);
    fc.on(VT_GET_SERDES_PARAMS, serve_get_serdes_params);
    fc.on(VT_BEACON, serve_beacon, keys_beacon);
    fc.on(VT_SERDES_REG_OP, serve_serdes_reg_op, keys_serdes_reg_op);
    fc.on(VT_GET_STATS, serve_get_stats, keys_get_stats);
    fc.on(VT_SEND_LOOPBACK, serve_send_loopback, keys_send_loopback);
    fc.on(VT_FW_DUMP_OP, serve_fw_dump_op, keys_fw_dump_op);
    fc.on(VT_GET_FCET_DUMP, serve_get_fcet_dump);
    register_diag_qos_handlers(fc);
    register_diag_rnid_handlers(fc);
    register_diag_cna_handlers(cna);
}

} // namespace vtfcsim
