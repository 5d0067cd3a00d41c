/* Port-side model: description of remote ports and events, their working
 * state, and the callbacks answering from them: extended node and port
 * records, driver and firmware data, discovered ports and targets, the port
 * summary, per-remote-port parameters, target resolution, LUN data and the
 * asynchronous event queue. */
#include "model_port.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <stdexcept>

#include "chips.h"
#include "flash_image.h"

namespace vtfcsim {

using nlohmann::json;

namespace {

// Pairs a readable event name with the event code parse_event stores for it.
struct EventName {
    const char *name;
    uint32_t code;
};
// parse_event searches this table from top to bottom by exact, case-sensitive match. A name must
// not start with a digit, because parse_event treats such a string as a number and would not look
// it up here.
const EventName event_names[] = {
    {"lip", EXT_DEF_LIP_OCCURRED},
    {"link_up", EXT_DEF_LINK_UP},
    {"link_down", EXT_DEF_LINK_DOWN},
    {"lip_reset", EXT_DEF_LIP_RESET},
    {"device_update", EXT_DEF_DEVICE_UPDATE},
    {"rscn", EXT_DEF_RSCN},
    {"firmware_restart_done", EXT_DEF_FIRMWARE_RESTART_DONE},
    {"dport_diagnosis", EXT_DEF_DPORT_DIAGNOSIS},
    {"els", EXT_DEF_ELS},
};

// Keeps the low 24 bits and pads to six digits, so 0x1A000 becomes "0x01A000". The text goes into
// the normalised JSON and is read back with parse_number by event_of and remote_of.
std::string hex24(uint32_t v) {
    char b[16];
    std::snprintf(b, sizeof b, "0x%06X", v & 0xFFFFFFu);
    return b;
}

// The kind byte separates node names (0xc0) from port names (0xc8) of the same target. The last
// two bytes hold 12 bits of the host number and 4 bits of the index: host 3, index 1 gives 0x0031.
// Default names are therefore distinct for host numbers 0 to 4095 and indexes 0 to 15.
Wwn target_wwn(uint8_t kind, uint64_t host_no, size_t i) {
    /* NAA 5 names of a storage array under the simulator's prefix */
    uint16_t seq = uint16_t(((host_no & 0xFFF) << 4) | (i & 0xF));
    return Wwn{0x50, 0x01, 0xb7, 0xa1, 0x70, kind, uint8_t(seq >> 8), uint8_t(seq)};
}

bool fabric_topology(uint16_t t) { return t == RVC_CFG_F || t == RVC_CFG_FL; }

/* One event of a description or of the add_event verb. */
json parse_event(const json &e, const std::string &path) {
    Obj o(e, path);
    const json *c = o.get("code");
    if (!c) o.fail("code", "is required (a number or a name such as \"link_up\")");
    uint32_t code = 0;
    // Only a string that does not start with a digit is looked up as a name; an empty string or
    // one such as "0x12" goes to the number branch below. The cast to unsigned char is needed
    // because isdigit is undefined for negative char values.
    if (c->is_string() && !c->get<std::string>().empty() &&
        !std::isdigit(static_cast<unsigned char>(c->get<std::string>()[0]))) {
        std::string s = c->get<std::string>();
        bool found = false;
        for (const auto &n : event_names)
            if (s == n.name) {
                code = n.code;
                found = true;
            }
        if (!found) o.fail("code", "is not a known event name: \"" + s + "\"");
    } else {
        code = uint32_t(o.number("code", 0xFFFFFFFF, 0));
        if (code == 0) o.fail("code", "must not be 0 (0 marks an empty record)");
    }
    // The result is a normalised event in which all three keys are present, which event_of relies
    // on when it reads them with at().
    json out;
    out["code"] = code;
    out["rscn_info"] = hex24(uint32_t(o.number("rscn_info", 0xFFFFFF, 0)));
    out["addr_format"] = o.number("addr_format", 0xFF, 0);
    o.finish();
    return out;
}

// Turns an event normalised by parse_event into the binary record handed to callers. A raw
// description entry will not do, since at() throws on a missing key.
EXT_ASYNC_EVENT event_of(const json &e) {
    EXT_ASYNC_EVENT ev;
    // Records are later copied out byte for byte by serve_aen_get, so unused payload bytes must
    // start as zero.
    std::memset(&ev, 0, sizeof ev);
    ev.AsyncEventCode = e.at("code").get<uint32_t>();
    uint64_t info = 0;
    // The result needs no check, because parse_event wrote this text itself through hex24.
    parse_number(e.at("rscn_info"), &info);
    put_be24(ev.Payload.RSCN.RSCNInfo, uint32_t(info));
    ev.Payload.RSCN.AddrFormat = e.at("addr_format").get<uint8_t>();
    /* The host number is the library's to fill in. */
    return ev;
}

void queue_event(PortSan &s, const EXT_ASYNC_EVENT &ev) {
    // The new event is appended before the queue is trimmed, so at the limit the oldest events are
    // dropped and the newest one is kept.
    s.events.push_back(ev);
    while (s.events.size() > SIM_EVENT_QUEUE_LIMIT) s.events.pop_front();
}

// Builds the working state of one remote port from JSON that port_san_section has already checked
// and filled with defaults. It reads with at(), which throws on a missing key, so a field added
// here must also be written there.
RemotePort remote_of(const json &t) {
    RemotePort r;
    // Wraps the bare value in an object with a single key so that Obj's WWN parsing can be reused.
    // The empty Wwn is only the fallback argument, as the key is present.
    auto wwn = [](const json &v) {
        json holder = {{"w", v}};
        Obj o(holder, "");
        return o.wwn("w", Wwn{});
    };
    r.wwnn = wwn(t.at("wwnn"));
    r.wwpn = wwn(t.at("wwpn"));
    uint64_t n = 0;
    parse_number(t.at("port_id"), &n);
    r.port_id = uint32_t(n);
    r.loop_id = t.at("loop_id").get<uint16_t>();
    r.type = t.at("type").get<uint16_t>();
    r.bus = t.at("bus").get<uint16_t>();
    r.target_id = t.at("target_id").get<uint16_t>();
    r.luns = t.at("luns").get<std::vector<uint16_t>>();
    r.offline = t.at("offline").get<bool>();
    const json &rl = t.at("reject_report_luns");
    // Folds the JSON forms into three states: false is 0, true or "fixed" is 1, "descriptor" is 2.
    // The string test comes first because get<bool>() throws on a string.
    r.reject_report_luns = rl.is_string() ? (rl == "descriptor" ? 2 : 1) : (rl.get<bool>() ? 1 : 0);
    r.vendor = t.at("vendor").get<std::string>();
    r.product = t.at("product").get<std::string>();
    r.revision = t.at("revision").get<std::string>();
    r.block_size = t.at("block_size").get<uint32_t>();
    r.blocks = t.at("blocks").get<uint64_t>();
    r.echo_reject_reason = t.at("echo_reject_reason").get<uint8_t>();
    r.echo_reject_explanation = t.at("echo_reject_explanation").get<uint8_t>();
    r.echo_reject_vendor = t.at("echo_reject_vendor").get<uint8_t>();
    // -1 stands for "not set", as every value from 0 to 255 is a possible reply byte.
    r.echo_reply = t.at("echo_reply").is_null() ? -1 : t.at("echo_reply").get<int>();
    uint32_t code = 0;
    // The JSON holds Gbit/s while the working state holds the interface's speed code. The return
    // value is not checked because port_san_section has already refused speeds that speed_code
    // does not know.
    speed_code(t.at("idma_speed").get<unsigned>(), &code);
    r.idma_speed = uint16_t(code);
    target_lun_state(t, r);
    r.sense_length = t.at("sense_length").get<uint16_t>();
    return r;
}

// Builds a port's working state from its normalised description. A port whose san is null gets no
// remote ports, no events and the default quirks.
PortSan san_of(const json &san) {
    PortSan s;
    if (san.is_null()) return s;
    for (const json &t : san.at("targets")) s.remotes.push_back(remote_of(t));
    // Described events go to pending, not to the live queue; serve_aen_reg moves them over when
    // the port first registers.
    for (const json &e : san.at("events")) s.pending.push_back(event_of(e));
    const json &q = san.at("quirks");
    s.quirks.lun_list_ignores_length = q.at("lun_list_ignores_length").get<bool>();
    s.quirks.sense_ignores_length = q.at("sense_ignores_length").get<bool>();
    quirk_lun_state(q, s.quirks);
    return s;
}

} // namespace

bool RemotePort::has_lun(uint16_t lun) const {
    return std::find(luns.begin(), luns.end(), lun) != luns.end();
}

// Checks the "targets", "events" and "quirks" of a port description and stores them in p.san with
// every default written out, ready for san_of and describe_port_san. The defaults depend on the
// port's kind, state, topology, speed, host number and port id, so those fields must be set before
// this call.
void port_san_section(Obj &o, Port &p) {
    const bool online = p.port_state == EXT_DEF_HBA_OK;
    const bool fabric = fabric_topology(p.topology);
    const json *tl = o.get("targets");
    if (tl && !tl->is_array()) o.fail("targets", "must be an array");
    // Declared outside the if block because tl may point to it throughout the loop below.
    json defaults = json::array();
    if (!tl) {
        /* An online physical port sees a small storage array: two targets
         * on a fabric or loop, one on a point-to-point link. */
        size_t n = p.kind == PortKind::physical && online ? (p.topology == RVC_CFG_N ? 1 : 2) : 0;
        // Empty objects pass through the same defaulting code as a described target that names no
        // fields. An explicitly empty "targets" array skips this and leaves the port with no
        // targets.
        for (size_t i = 0; i < n; ++i) defaults.push_back(json::object());
        tl = &defaults;
    }
    // A port without a speed lends its targets 8 Gbit/s as the default iDMA speed, since 0 would
    // be refused below.
    unsigned link_gbit = p.speed_gbit ? p.speed_gbit : 8;
    json targets = json::array();
    // Counts SCSI devices only, so default target ids have no gaps: a disk, a non-SCSI port and a
    // disk get 0, 0xFFFF and 1. It also advances when a target names its own id.
    uint16_t scsi_seq = 0;
    for (size_t i = 0; i < tl->size(); ++i) {
        Obj t((*tl)[i], o.path() + ".targets[" + std::to_string(i) + "]");
        json j;
        j["wwnn"] = format_wwn(t.wwn("wwnn", target_wwn(0xc0, p.host_no, i)));
        j["wwpn"] = format_wwn(t.wwn("wwpn", target_wwn(0xc8, p.host_no, i)));
        uint16_t dflt_type = uint16_t(EXT_DEF_TARGET_DEV | (fabric ? EXT_DEF_FABRIC_DEV : 0));
        uint16_t type = uint16_t(t.number("type", 0xFFFF, dflt_type));
        j["type"] = type;
        /* Fabric devices have fabric addresses in the port's domain; loop
         * and point-to-point devices are reported by loop id alone. */
        uint32_t domain = (p.port_id >> 16) & 0xFF;
        // A port whose address has no domain yet still needs plausible addresses for its targets,
        // so domain 1 is assumed.
        if (domain == 0) domain = 1;
        // The default area byte is 0xA0 plus the index: behind a port with id 0x010200, the target
        // at index 1 gets 0x01A100.
        uint32_t dflt_id = fabric ? (domain << 16) | uint32_t((0xA0 + i) & 0xFF) << 8 : 0;
        j["port_id"] = hex24(uint32_t(t.number("port_id", 0xFFFFFF, dflt_id)));
        j["loop_id"] = t.number("loop_id", 0xFFFF, fabric ? 0x81 + i : 1 + i);
        bool scsi = (type & (EXT_DEF_TARGET_DEV | EXT_DEF_TAPE_DEV)) != 0;
        j["bus"] = t.number("bus", 0xFFFF, 0);
        j["target_id"] = t.number("target_id", 0xFFFF, scsi ? scsi_seq : 0xFFFF);
        if (scsi) ++scsi_seq;
        std::vector<uint16_t> luns;
        if (const json *lv = t.get("luns")) {
            if (!lv->is_array()) t.fail("luns", "must be an array of LUN numbers");
            for (const json &l : *lv) {
                uint64_t n = 0;
                // The range is checked on the 64-bit value before it is narrowed; otherwise 65536
                // would wrap to LUN 0. The bound matters later too, as serve_get_lun_by_q uses the
                // LUN number as an index into an entry's Data.
                if (!parse_number(l, &n) || n >= MAX_LUN_DATA_SIZE)
                    t.fail("luns", "must hold LUN numbers 0..4095");
                if (std::find(luns.begin(), luns.end(), uint16_t(n)) != luns.end())
                    t.fail("luns", "names LUN " + std::to_string(n) + " twice");
                luns.push_back(uint16_t(n));
            }
            // Sorting makes the first element the lowest LUN, which serve_get_port_summary reports
            // as the base LUN: [5, 2] yields 2.
            std::sort(luns.begin(), luns.end());
        } else if (scsi) {
            // This default applies only when "luns" is absent; an explicitly empty list stays
            // empty.
            luns = {0, 1};
        }
        j["luns"] = luns;
        j["offline"] = t.boolean("offline", false);
        const json *rl = t.get("reject_report_luns");
        if (!rl) j["reject_report_luns"] = false;
        else if (rl->is_boolean()) j["reject_report_luns"] = *rl;
        else if (rl->is_string() && (*rl == "fixed" || *rl == "descriptor")) j["reject_report_luns"] = *rl;
        else t.fail("reject_report_luns", "must be true, false, \"fixed\" or \"descriptor\"");
        j["vendor"] = t.text("vendor", "VTSIM");
        j["product"] = t.text("product", (type & EXT_DEF_TAPE_DEV) ? "SIMTAPE" : "SIMDISK");
        j["revision"] = t.text("revision", "0100");
        uint64_t bs = t.number("block_size", 0xFFFFFFFF, 512);
        if (bs == 0) t.fail("block_size", "must not be 0");
        j["block_size"] = bs;
        j["blocks"] = t.number("blocks", UINT64_MAX, 2097152); /* 1 GiB of 512-byte blocks */
        j["echo_reject_reason"] = t.number("echo_reject_reason", 0xFF, 0);
        j["echo_reject_explanation"] = t.number("echo_reject_explanation", 0xFF, 0);
        j["echo_reject_vendor"] = t.number("echo_reject_vendor", 0xFF, 0);
        /* null: the reply byte follows from the reject reason */
        const json *er = t.get("echo_reply");
        // An explicit null counts the same as an absent key. It is stored as null and becomes -1
        // in remote_of.
        if (er && !er->is_null()) j["echo_reply"] = t.number("echo_reply", 0xFF, 0);
        else j["echo_reply"] = nullptr;
        unsigned idma = unsigned(t.number("idma_speed", 1000, link_gbit));
        uint32_t code = 0;
        // Zero is refused separately, whatever speed_code makes of it, because it is not a usable
        // speed towards a remote port.
        if (!speed_code(idma, &code) || idma == 0)
            t.fail("idma_speed", "must be 1, 2, 4, 8, 10, 16 or 32 (Gbit/s)");
        j["idma_speed"] = idma;
        // The completed object j is what target_lun_state receives in remote_of, so the two
        // functions must agree on their keys.
        target_lun_fields(t, j);
        uint64_t sl = t.number("sense_length", 252, 18);
        // The call above is given only an upper limit and a default, so the lower limit needs its
        // own check.
        if (sl < 18) t.fail("sense_length", "must be 18 to 252");
        j["sense_length"] = sl;
        t.finish();
        targets.push_back(j);
    }

    json events = json::array();
    if (const json *ev = o.get("events")) {
        if (!ev->is_array()) o.fail("events", "must be an array");
        for (size_t i = 0; i < ev->size(); ++i)
            events.push_back(parse_event((*ev)[i], o.path() + ".events[" + std::to_string(i) + "]"));
    }

    json quirks = json::object();
    const json *qv = o.get("quirks");
    if (qv && !qv->is_object()) o.fail("quirks", "must be an object");
    json noquirks = json::object();
    // An absent "quirks" is read as an empty object, which gives each quirk its default. The empty
    // object is a named variable so that it outlives q.
    Obj q(qv ? *qv : noquirks, o.path() + ".quirks");
    quirks["lun_list_ignores_length"] = q.boolean("lun_list_ignores_length", false);
    quirks["sense_ignores_length"] = q.boolean("sense_ignores_length", false);
    quirk_lun_fields(q, quirks);
    q.finish();

    p.san = {{"targets", targets}, {"events", events}, {"quirks", quirks}};
    // A count given in the description is left alone, even if it differs from the number of
    // targets; only a missing one is derived.
    if (!o.get("disc_port_cnt")) p.disc_port_cnt = uint16_t(targets.size());
    if (!o.get("disc_tgt_cnt")) {
        uint16_t n = 0;
        // The comparison adds 1 for a target or tape device and 0 for any other type, the same
        // test that decides the default LUNs above.
        for (const json &t : targets)
            n += (t["type"].get<uint16_t>() & (EXT_DEF_TARGET_DEV | EXT_DEF_TAPE_DEV)) != 0;
        p.disc_tgt_cnt = n;
    }
}

// Writes out the normalised description, not the working state, so an iDMA speed set through
// serve_update_port_param does not appear here. Indexing a const json needs the keys to exist;
// port_san_section stores all three together.
void describe_port_san(json &j, const Port &p) {
    if (p.san.is_null()) return;
    j["targets"] = p.san["targets"];
    j["events"] = p.san["events"];
    j["quirks"] = p.san["quirks"];
}

// Returns the working state of all ports, built from their descriptions on first use and kept in
// the model. After that, changes to a port's san no longer reach it. The cast at the end is valid
// only as long as the "port" slot holds nothing but a PortArea.
PortArea &port_area(Model &m) {
    std::shared_ptr<void> &slot = m.area_state["port"];
    if (!slot) {
        auto area = std::make_shared<PortArea>();
        for (const Port &p : m.ports) area->ports[p.host_no] = san_of(p.san);
        // The slot is filled only once the area is complete, so an exception during building
        // leaves it empty and the next call starts afresh.
        slot = area;
    }
    return *static_cast<PortArea *>(slot.get());
}

// Finds the working state of a port, or returns null if the host number is not served or had no
// port when the area was built. The pointer refers to the stored state, so changes made through it
// last.
PortSan *port_san(Model &m, uint64_t host_no) {
    if (!m.served(host_no)) return nullptr;
    PortArea &a = port_area(m);
    auto it = a.ports.find(host_no);
    return it == a.ports.end() ? nullptr : &it->second;
}

EXT_ASYNC_EVENT port_event(const json &e, const std::string &path) {
    return event_of(parse_event(e, path));
}

bool port_raise_event(PortSan &s, const EXT_ASYNC_EVENT &ev) {
    // An event raised while nobody is registered is dropped; it is not saved in pending for a
    // later registration.
    if (!s.aen_registered) return false;
    queue_event(s, ev);
    return true;
}

json port_add_event(Model &m, const json &command) {
    // Presence is tested first because indexing a const json with a missing key is undefined.
    if (!command.contains("host_no") || !command.contains("event"))
        return {{"ok", false}, {"error", "add_event needs \"host_no\" and \"event\""}};
    uint64_t host_no = 0;
    if (!parse_number(command["host_no"], &host_no))
        return {{"ok", false}, {"error", "add_event: \"host_no\" must be a number"}};
    PortSan *s = port_san(m, host_no);
    if (!s)
        return {{"ok", false}, {"error", "add_event: no port with host number " +
                                             std::to_string(host_no)}};
    // The event is parsed before registration is looked at, so a malformed event is refused even
    // on a port that would not queue it.
    EXT_ASYNC_EVENT ev = event_of(parse_event(command["event"], "event"));
    if (!s->aen_registered) return {{"ok", true}, {"queued", false}};
    queue_event(*s, ev);
    // The length is taken after trimming, so it stays at the queue limit once old events are being
    // dropped.
    return {{"ok", true}, {"queued", true}, {"queue_length", s->events.size()}};
}

namespace {

/* Extended node record: the MPI and PEP firmware that only DOGWOOD cards
 * run; other cards report zeros. */
uint32_t serve_get_hba_node_ex(Context &c, vt_hba_node_ex_cb &r) {
    const Port *p = c.model.served(r.host_no);
    if (!p) return EXT_STATUS_DEV_NOT_FOUND;
    std::memset(&r.node_ex, 0, sizeof r.node_ex);
    const Port *f = c.model.pci_port(*p);
    // rfind with start position 0 tests whether the family name begins with "DOGWOOD", so longer
    // names with that prefix match too. Without a PCI port the record stays all zero and the call
    // still succeeds.
    if (f && c.model.cards[size_t(f->card)].family.rfind("DOGWOOD", 0) == 0)
        flashimg::dogwood_running_versions(c.model.cards[size_t(f->card)],
                                           r.node_ex.mpi_version, r.node_ex.pep_version);
    return EXT_STATUS_OK;
}

/* Extended port record: the firmware's link-state words 1 and 6.  Word 1
 * carries the link-up bit (0x8000) and the speed code, word 6 the count of
 * link resets since the port came up (none here). */
uint32_t serve_get_hba_port_ex(Context &c, vt_hba_port_ex_cb &r) {
    const Port *p = c.model.served(r.host_no);
    if (!p) return EXT_STATUS_DEV_NOT_FOUND;
    std::memset(&r.port_ex, 0, sizeof r.port_ex);
    uint32_t code = 0;
    speed_code(p->speed_gbit, &code);
    // The speed code is filled in whatever the port state is; only the link-up bit depends on it.
    r.port_ex.link_state1 = uint16_t((p->port_state == EXT_DEF_HBA_OK ? 0x8000 : 0) | code);
    r.port_ex.link_state6 = 0;
    return EXT_STATUS_OK;
}

/* Driver data: the driver's version and the limits of its SCSI layer. */
uint32_t serve_query_driver(Context &c, vt_query_driver_cb &r) {
    if (!c.model.served(r.host_no)) return EXT_STATUS_DEV_NOT_FOUND;
    vt_query_driver_data &d = r.query_driver;
    std::memset(&d, 0, sizeof d);
    put_text(reinterpret_cast<char *>(d.Version), sizeof d.Version, c.model.driver_version);
    d.NumOfBus = 1;
    d.TargetsPerBus = 256;
    d.LunsPerTarget = 256;
    d.MaxTransferLen = VT_VMKMGMT_MAX_BUFFER_SIZE;
    d.MaxDataSegments = 128;
    d.DmaBitAddresses = 64;
    d.IoMapType = 1; /* memory mapped */
    d.Attrib = 0;
    return EXT_STATUS_OK;
}

/* Firmware data: the running firmware version as bytes (major, minor,
 * sub-minor) taken from the card's version text "8.07.00". */
uint32_t serve_query_fw(Context &c, vt_query_fw_cb &r) {
    const Port *p = c.model.served(r.host_no);
    if (!p) return EXT_STATUS_DEV_NOT_FOUND;
    vt_query_fw_data &d = r.query_fw;
    std::memset(&d, 0, sizeof d);
    const Port *f = c.model.pci_port(*p);
    if (f) {
        const Version4 v = version_of_text(c.model.cards[size_t(f->card)].fw_version);
        // Only the first three parts of the version are copied. Without a PCI port the version and
        // attributes stay zero and the status is still OK.
        std::memcpy(d.Version, v.data(), 3);
        d.Attrib = 0x0002; /* initiator mode */
    }
    return EXT_STATUS_OK;
}

// Writes a 24-bit port id into a four-byte field as a zero byte followed by the id in big-endian
// order: 0x01A100 becomes 00 01 A1 00.
void fill_id(uint8_t id[4], uint32_t port_id) {
    id[0] = 0;
    put_be24(id + 1, port_id);
}

void keys_get_disc_port(const Model &, const vt_disc_port_op_cb &r, Request &req) {
    req.fields = {{"host_no", r.host_no}, {"inst", r.inst}};
}
void keys_get_disc_target(const Model &, const vt_disc_target_op_cb &r, Request &req) {
    req.fields = {{"host_no", r.host_no}, {"inst", r.inst}};
}

uint32_t serve_get_disc_port(Context &c, vt_disc_port_op_cb &r) {
    PortSan *s = port_san(c.model, r.host_no);
    if (!s) return EXT_STATUS_DEV_NOT_FOUND;
    uint16_t idx = uint16_t(r.inst);
    // The instance is a zero-based index over all remote ports, including offline and non-SCSI
    // ones. A caller can count up from 0 until it gets this status, which marks the end of the
    // list.
    if (idx >= s->remotes.size()) return EXT_STATUS_DEV_NOT_FOUND;
    const RemotePort &t = s->remotes[idx];
    vt_disc_port_op_data &d = r.disc_port;
    std::memset(&d, 0, sizeof d);
    std::memcpy(d.wwnn, t.wwnn.data(), 8);
    std::memcpy(d.wwpn, t.wwpn.data(), 8);
    fill_id(d.id, t.port_id);
    d.type = t.type;
    d.status = t.offline ? EXT_DEF_TGTSTAT_OFFLINE : EXT_DEF_TGTSTAT_IN_CFG;
    d.bus = t.bus;
    d.target_id = t.target_id;
    d.local = 0;
    d.loop_id = t.loop_id;
    return EXT_STATUS_OK;
}

/* Targets are the SCSI devices among the remote ports, in the same order. */
const RemotePort *nth_target(const PortSan &s, size_t n) {
    // Because && stops early, n is counted down only for SCSI devices: with a disk, a non-SCSI
    // port and a disk, n = 1 returns the third entry.
    for (const RemotePort &t : s.remotes)
        if (t.is_scsi() && n-- == 0) return &t;
    return nullptr;
}

uint32_t serve_get_disc_target(Context &c, vt_disc_target_op_cb &r) {
    PortSan *s = port_san(c.model, r.host_no);
    if (!s) return EXT_STATUS_DEV_NOT_FOUND;
    // The instance counts SCSI devices only, so the same number can name a different port here
    // than in serve_get_disc_port.
    const RemotePort *t = nth_target(*s, uint16_t(r.inst));
    if (!t) return EXT_STATUS_DEV_NOT_FOUND;
    vt_disc_target_op_data &d = r.disc_target;
    std::memset(&d, 0, sizeof d);
    std::memcpy(d.wwnn, t->wwnn.data(), 8);
    std::memcpy(d.wwpn, t->wwpn.data(), 8);
    fill_id(d.id, t->port_id);
    d.type = t->type;
    d.status = t->offline ? EXT_DEF_TGTSTAT_OFFLINE : EXT_DEF_TGTSTAT_IN_CFG;
    d.bus = t->bus;
    d.target_id = t->target_id;
    d.lun_count = uint16_t(t->luns.size());
    d.loop_id = t->loop_id;
    return EXT_STATUS_OK;
}

uint32_t serve_get_port_summary(Context &c, vt_get_port_summary_cb &r) {
    PortSan *s = port_san(c.model, r.host_no);
    if (!s) return EXT_STATUS_DEV_NOT_FOUND;
    vt_get_port_summary_data &d = r.get_port_summary;
    std::memset(&d, 0, sizeof d);
    // Counts the whole entries the fixed response buffer can hold; remote ports beyond that are
    // left out and the call still succeeds.
    const size_t room = sizeof d.response_buffer / sizeof(EXT_DEVICEDATAENTRY);
    uint32_t n = 0;
    for (const RemotePort &t : s->remotes) {
        if (n == room) break;
        // The entry is built in a local and then copied, so the byte buffer need not be aligned
        // for the structure.
        EXT_DEVICEDATAENTRY e;
        std::memset(&e, 0, sizeof e);
        std::memcpy(e.NodeWWN, t.wwnn.data(), 8);
        std::memcpy(e.PortWWN, t.wwpn.data(), 8);
        put_be24(e.PortID, t.port_id);
        e.ControlFlags = uint8_t(t.type & EXT_DEF_FABRIC_DEV);
        e.TargetAddress.Bus = t.bus;
        e.TargetAddress.Target = t.target_id;
        e.TargetAddress.Lun = 0;
        e.DeviceFlags = t.type;
        e.LoopID = t.loop_id;
        // The list is sorted, so its front is the lowest LUN; a port without LUNs reports 0.
        e.BaseLunNumber = t.luns.empty() ? 0 : t.luns.front();
        std::memcpy(d.response_buffer + n * sizeof e, &e, sizeof e);
        ++n;
    }
    d.TotalDevices = n;
    d.ReturnListEntryCount = n;
    d.response_length = uint32_t(n * sizeof(EXT_DEVICEDATAENTRY));
    return EXT_STATUS_OK;
}

// Returns the first match in list order, so if two remote ports were described with the same name,
// the earlier one answers.
RemotePort *remote_by_wwpn(PortSan &s, const uint8_t *wwpn) {
    for (RemotePort &t : s.remotes)
        if (std::memcmp(t.wwpn.data(), wwpn, 8) == 0) return &t;
    return nullptr;
}

void keys_update_port_param(const Model &, const vt_update_port_param_cb &r, Request &req) {
    Wwn w;
    std::memcpy(w.data(), r.update_port_param.FCScsiAddr.WWPN, 8);
    req.fields = {{"host_no", r.host_no},
                  {"wwpn", format_wwn(w)},
                  {"mode", r.update_port_param.Mode},
                  {"speed", r.update_port_param.Speed}};
}

/* The iDMA speed towards one remote port: Mode 0 reads it, any other mode
 * sets it to Speed.  The answer carries the speed in force. */
uint32_t serve_update_port_param(Context &c, vt_update_port_param_cb &r) {
    PortSan *s = port_san(c.model, r.host_no);
    if (!s) return EXT_STATUS_DEV_NOT_FOUND;
    vt_update_port_param_data &d = r.update_port_param;
    RemotePort *t = remote_by_wwpn(*s, d.FCScsiAddr.WWPN);
    if (!t) return EXT_STATUS_DEV_NOT_FOUND;
    if (d.Mode != 0) {
        unsigned gbit = 0;
        // Speed arrives as a code. It is checked before anything is stored, so a refused request
        // leaves the old speed in force. The Gbit/s value is needed only for the change text.
        if (d.Speed == 0 || !speed_gbit(d.Speed, &gbit)) return EXT_STATUS_INVALID_PARAM;
        t->idma_speed = d.Speed;
        c.request.change = "set iDMA speed towards " + format_wwn(t->wwpn) + ": " +
                           std::to_string(gbit) + " Gbit/s";
    }
    d.Speed = t->idma_speed;
    return EXT_STATUS_OK;
}

void keys_wwpn_to_scsiaddr(const Model &, const vt_wwpn_to_scsiaddr_cb &r, Request &req) {
    Wwn w;
    std::memcpy(w.data(), r.wwpn_to_scsiaddr.wwpn, 8);
    const EXT_SCSI_ADDR &a = r.wwpn_to_scsiaddr.scsi_addr;
    /* the address field as it arrived: a request carries only the name */
    req.fields = {{"host_no", r.host_no},
                  {"wwpn", format_wwn(w)},
                  {"scsi_addr_in", {a.Bus, a.Target, a.Lun}}};
}

uint32_t serve_wwpn_to_scsiaddr(Context &c, vt_wwpn_to_scsiaddr_cb &r) {
    PortSan *s = port_san(c.model, r.host_no);
    if (!s) return EXT_STATUS_DEV_NOT_FOUND;
    RemotePort *t = remote_by_wwpn(*s, r.wwpn_to_scsiaddr.wwpn);
    // A remote port that is not a SCSI device has no bus and target address to report, so it is
    // answered like an unknown name.
    if (!t || !t->is_scsi()) return EXT_STATUS_DEV_NOT_FOUND;
    r.wwpn_to_scsiaddr.scsi_addr.Bus = t->bus;
    r.wwpn_to_scsiaddr.scsi_addr.Target = t->target_id;
    r.wwpn_to_scsiaddr.scsi_addr.Lun = 0;
    return EXT_STATUS_OK;
}

void keys_get_lun_by_q(const Model &, const vt_get_lun_by_q_cb &r, Request &req) {
    req.fields = {{"host_no", r.host_no}, {"response_length", r.get_lun_by_q.response_length}};
}

/* The LUN data of every target: as many whole entries as the length asked
 * for holds (all of them with the quirk). */
uint32_t serve_get_lun_by_q(Context &c, vt_get_lun_by_q_cb &r) {
    PortSan *s = port_san(c.model, r.host_no);
    if (!s) return EXT_STATUS_DEV_NOT_FOUND;
    vt_get_lun_by_q_data &d = r.get_lun_by_q;
    // The caller's length is capped at the buffer's real size, so an oversized request cannot make
    // the loop write past the end.
    uint32_t room = std::min<uint32_t>(d.response_length, sizeof d.response_buffer);
    if (s->quirks.lun_list_ignores_length) room = sizeof d.response_buffer;
    const uint32_t head = offsetof(TGT_LUN_DATA_LIST, DataEntry);
    if (room < head) return EXT_STATUS_BUFFER_TOO_SMALL;
    // Clearing the whole buffer makes the Data byte of each LUN a target lacks read as zero, since
    // the loop fills in only the LUNs it has.
    std::memset(d.response_buffer, 0, sizeof d.response_buffer);
    TGT_LUN_DATA_LIST &list = *reinterpret_cast<TGT_LUN_DATA_LIST *>(d.response_buffer);
    list.Version = 1;
    uint16_t n = 0;
    for (const RemotePort &t : s->remotes) {
        if (!t.is_scsi()) continue;
        // Tests whether one more entry still fits before taking it: room for the header and two
        // and a half entries yields two. The target that does not fit ends the list.
        if (n == TGT_LUN_DATA_LIST_MAX_ENTRIES || head + (n + 1u) * sizeof(TGT_LUN_DATA_ENTRY) > room)
            break;
        TGT_LUN_DATA_ENTRY &e = list.DataEntry[n++];
        std::memcpy(e.NodeName, t.wwnn.data(), 8);
        std::memcpy(e.PortName, t.wwpn.data(), 8);
        e.LunCount = uint16_t(t.luns.size());
        // This and the following narrowing casts keep only the low byte, so a described target id
        // of 0x102 is reported as 0x02.
        e.BusNumber = uint8_t(t.bus);
        e.TargetId = uint8_t(t.target_id);
        e.DevType = uint8_t(t.type); /* the device bits (EXT_DEF_FABRIC_DEV ...) */
        e.LoopId = uint8_t(t.loop_id);
        fill_id(e.PortId, t.port_id);
        // Data is indexed by LUN number, not by position in the list: LUNs 0 and 5 set bytes 0 and
        // 5.
        for (uint16_t l : t.luns) e.Data[l] = lun_data_byte(t, l);
    }
    list.EntryCount = n;
    d.response_length = head + n * uint32_t(sizeof(TGT_LUN_DATA_ENTRY));
    // A negative value means the quirk is off. When it is on, only the count and the length
    // change; the entries filled in above stay as they are.
    if (s->quirks.lun_list_entry_count >= 0) {
        /* A driver that claims more than it filled in. */
        list.EntryCount = uint16_t(s->quirks.lun_list_entry_count);
        d.response_length = room;
    }
    return EXT_STATUS_OK;
}

void keys_aen_reg(const Model &, const vt_aen_reg_cb &r, Request &req) {
    req.fields = {{"host_no", r.host_no}, {"enable", r.aen_reg.Enable}};
}

/* Registration starts (Enable 1) or stops (0) event queueing for the
 * port; stopping also discards what was queued.  The first registration
 * queues the events the description gave the port. */
uint32_t serve_aen_reg(Context &c, vt_aen_reg_cb &r) {
    PortSan *s = port_san(c.model, r.host_no);
    if (!s) return EXT_STATUS_DEV_NOT_FOUND;
    if (r.aen_reg.Enable > 1) return EXT_STATUS_INVALID_PARAM;
    // Enabling a port that is already registered keeps its queue as it is.
    s->aen_registered = r.aen_reg.Enable == 1;
    c.request.change = s->aen_registered ? "events registered" : "events unregistered";
    if (s->aen_registered) {
        for (const EXT_ASYNC_EVENT &ev : s->pending) queue_event(*s, ev);
        // Emptied after the move so that a later registration does not deliver the described
        // events a second time.
        s->pending.clear();
    } else {
        // Only the live queue is discarded. Described events still in pending survive a stop that
        // comes before the first start.
        s->events.clear();
    }
    r.aen_reg.BufLength = uint16_t(EXT_DEF_MAX_AEN_PER_PORT * sizeof(EXT_ASYNC_EVENT));
    return EXT_STATUS_OK;
}

void keys_aen_get(const Model &, const vt_aen_get_cb &r, Request &req) {
    req.fields = {{"host_no", r.host_no}, {"response_length", r.aen_get.response_length}};
}

/* Hands out the oldest queued events that fit the room asked for (at most
 * 64) and removes them from the queue; none when nothing is queued. */
uint32_t serve_aen_get(Context &c, vt_aen_get_cb &r) {
    PortSan *s = port_san(c.model, r.host_no);
    if (!s) return EXT_STATUS_DEV_NOT_FOUND;
    vt_aen_get_data &d = r.aen_get;
    // The division counts whole records, so a length of two and a half records hands out two. A
    // length shorter than one record gives an empty answer with status OK and leaves the queue
    // untouched.
    size_t fit = std::min<size_t>(d.response_length / sizeof(EXT_ASYNC_EVENT),
                                  EXT_DEF_MAX_AEN_PER_PORT);
    size_t n = std::min(fit, s->events.size());
    for (size_t i = 0; i < n; ++i) {
        // Each record is copied before it is popped, because popping destroys the element that
        // front() refers to.
        std::memcpy(d.data_buffer + i * sizeof(EXT_ASYNC_EVENT), &s->events.front(),
                    sizeof(EXT_ASYNC_EVENT));
        s->events.pop_front();
    }
    d.response_length = uint16_t(n * sizeof(EXT_ASYNC_EVENT));
    // Records how many events were handed out, which is known only after serving and so cannot
    // come from keys_aen_get.
    c.request.fields["events"] = n;
    return EXT_STATUS_OK;
}

} // namespace

void register_port_handlers(DispatchTable &t) {
    t.on(VT_GET_HBA_NODE_EX, serve_get_hba_node_ex);
    t.on(VT_GET_HBA_PORT_EX, serve_get_hba_port_ex);
    t.on(VT_QUERY_DRIVER, serve_query_driver);
    t.on(VT_QUERY_FW, serve_query_fw);
    t.on(VT_GET_DISC_PORT, serve_get_disc_port, keys_get_disc_port);
    t.on(VT_GET_DISC_TARGET, serve_get_disc_target, keys_get_disc_target);
    t.on(VT_GET_PORT_SUMMARY, serve_get_port_summary);
    t.on(VT_UPDATE_PORT_PARAM, serve_update_port_param, keys_update_port_param);
    t.on(VT_WWPN_TO_SCSIADDR, serve_wwpn_to_scsiaddr, keys_wwpn_to_scsiaddr);
    t.on(VT_GET_LUN_BY_Q, serve_get_lun_by_q, keys_get_lun_by_q);
    t.on(VT_AEN_REG, serve_aen_reg, keys_aen_reg);
    t.on(VT_AEN_GET, serve_aen_get, keys_aen_get);
    // The SCSI and fabric callbacks are added to the same table, so this one call covers the whole
    // port side.
    register_port_scsi_handlers(t);
    register_port_fabric_handlers(t);
}

} // namespace vtfcsim
