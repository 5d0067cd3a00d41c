/*
 * Host descriptions (sim/HOSTS.md): parsing with defaults, validation with
 * messages that name the field, and the effective description.
 */
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <stdexcept>

#include "chips.h"
#include "flash_image.h"
#include "model.h"
#include "model_port.h"
#include "util.h"

namespace vtfcsim {

using nlohmann::json;

namespace {

constexpr const char *DEFAULT_HOST_NAME = "vtfcsim-host";
/* Host driver builds carry the platform suffix "-vmw". */
constexpr const char *DEFAULT_DRIVER_VERSION = "3.1.42.0-vmw";
// These are the lowest values tried for defaults; NumberPool skips upward past numbers that are
// already taken. With vmhba 2 taken explicitly, the first defaulted physical port gets vmhba 3.
constexpr uint64_t FIRST_HOST_NO = 1;
constexpr uint32_t FIRST_VMHBA = 2;       /* vmhba0/1: the host's local controllers */
constexpr uint32_t FIRST_VPORT_VMHBA = 64;
constexpr uint16_t FIRST_PCI_BUS = 4;

// One row pairs the spelling used in a description with the value stored in the Port. named_u16
// reads a table forwards and named_out reads it backwards, so names and values must each stay
// unique within a table.
struct StateName {
    const char *name;
    uint16_t value;
};
const StateName state_names[] = {{"online", 0}, {"suspended", 1}, {"loop_down", 2}};
const StateName topology_names[] = {
    {"loop", 0x1}, {"ptp", 0x2}, {"public_loop", 0x4}, {"fabric", 0x8}};

// Accepts either a table name or a plain number up to 0xFFFF. With topology_names, "fabric" gives
// 0x8, while the number 8 gives the same value without a lookup. A number need not be in the
// table, but an unknown string is refused with the list of allowed names. The caller passes the
// row count n, which has to match the table.
uint16_t named_u16(Obj &o, const char *key, const StateName *names, size_t n,
                   uint16_t dflt) {
    const json *v = o.get(key);
    if (!v) return dflt;
    if (v->is_string()) {
        std::string s = v->get<std::string>();
        for (size_t i = 0; i < n; ++i)
            if (s == names[i].name) return names[i].value;
        std::string allowed;
        for (size_t i = 0; i < n; ++i) allowed += std::string(i ? ", " : "") + names[i].name;
        o.fail(key, "must be one of " + allowed + " or a number");
    }
    return uint16_t(o.number(key, 0xFFFF, dflt));
}

// Falls back to the bare number when no row matches, so a value that named_u16 took as a number is
// still written in a form it can read back.
json named_out(uint16_t v, const StateName *names, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (names[i].value == v) return names[i].name;
    return v;
}

// Missing trailing parts become zero: [6, 10] yields 6.10.0.0. Unlike version_of_text, malformed
// input is an error here, because the value comes from a field meant to hold just a version.
Version4 version4(Obj &o, const char *key, const Version4 &dflt) {
    const json *v = o.get(key);
    if (!v) return dflt;
    std::vector<uint8_t> n;
    if (!parse_version_numbers(*v, 4, &n))
        o.fail(key, "must be a dotted version \"a.b.c.d\" or an array of up to 4 numbers 0..255");
    Version4 out{};
    std::copy(n.begin(), n.end(), out.begin());
    return out;
}

std::string version_text(const Version4 &v) {
    char b[32];
    std::snprintf(b, sizeof b, "%u.%u.%u.%u", v[0], v[1], v[2], v[3]);
    return b;
}

// The width counts digits without the "0x" and pads with zeros, so hex(0x10100, 6) gives
// "0x010100". Wider values are not cut.
std::string hex(uint64_t v, int width) {
    char b[32];
    std::snprintf(b, sizeof b, "0x%0*llX", width, static_cast<unsigned long long>(v));
    return b;
}

// The sequence number fills the last two bytes, high byte first. First byte 0x20 marks default
// node names and 0x21 default port names. Callers keep the ranges apart: physical ports count from
// 1, virtual ports set 0x8000 and other instances 0xC000, so the first virtual port's node name is
// 20:00:00:1b:7a:17:80:01.
Wwn make_wwn(uint8_t first, uint16_t seq) {
    /* NAA 2 names under the simulator's own prefix 00:1b:7a */
    return Wwn{first, 0x00, 0x00, 0x1b, 0x7a, 0x17, uint8_t(seq >> 8), uint8_t(seq)};
}

// The default fabric name is shared, so ports on a fabric topology appear attached to the same
// fabric unless the description says otherwise.
const Wwn FABRIC_NAME = {0x10, 0x00, 0x00, 0x1b, 0x7a, 0xfa, 0x00, 0x01};

/* Port-record attributes common to physical, virtual and other ports. */
void parse_port_attrs(Obj &o, Port &p, const Port &dflt) {
    // Each field takes the described value or the one in dflt. The caller prepares dflt with the
    // values suited to the kind of port; fields of p that are not assigned here, such as host_no
    // and card, remain the caller's job.
    p.wwnn = o.wwn("wwnn", dflt.wwnn);
    p.wwpn = o.wwn("wwpn", dflt.wwpn);
    p.port_id = uint32_t(o.number("port_id", 0xFFFFFF, dflt.port_id));
    p.port_type = uint16_t(o.number("port_type", 0xFFFF, dflt.port_type));
    p.port_state = named_u16(o, "state", state_names, 3, dflt.port_state);
    p.topology = named_u16(o, "topology", topology_names, 4, dflt.topology);
    p.speed_gbit = unsigned(o.number("speed", 1000, dflt.speed_gbit));
    // The code itself is discarded; the call only checks that the speed is one of the known steps.
    // It runs on the default too, so a family's or parent's speed must also have a code.
    uint32_t code = 0;
    if (!speed_code(p.speed_gbit, &code))
        o.fail("speed", "must be 0, 1, 2, 4, 8, 10, 16 or 32 (Gbit/s)");
    // Two forms are accepted. An array lists speeds in Gbit/s, and anything else is read as the
    // finished code, which is the form describe_port_attrs writes.
    const json *sup = o.get("supported_speed");
    if (sup && sup->is_array()) {
        /* Speeds in Gbit/s: the record holds the code of the top one. */
        p.supported_speed = 0;
        // Tracks the highest speed seen so that the order of the list does not matter: [16, 8, 32]
        // and [32, 16, 8] both store the code for 32. An empty list leaves the code at 0.
        unsigned top = 0;
        for (const json &e : *sup) {
            uint32_t c = 0;
            if (!e.is_number_unsigned() || !speed_code(unsigned(e.get<uint64_t>()), &c) || c == 0)
                o.fail("supported_speed", "must list speeds 1, 2, 4, 8, 10, 16 or 32 (Gbit/s)");
            if (unsigned(e.get<uint64_t>()) > top) {
                top = unsigned(e.get<uint64_t>());
                p.supported_speed = c;
            }
        }
    } else {
        p.supported_speed = uint32_t(o.number("supported_speed", 0xFFFFFFFF, dflt.supported_speed));
    }
    p.vmhba = uint32_t(o.number("vmhba", 0xFFFFFFFF, dflt.vmhba));
    // Needs the topology read above. Only fabric (0x8) and public_loop (0x4) inherit the default
    // fabric name; loop and ptp ports get an all-zero one unless fabric_name is given.
    bool fabric = p.topology == 0x8 || p.topology == 0x4;
    p.fabric_name = o.wwn("fabric_name", fabric ? dflt.fabric_name : Wwn{});
    p.fc4_supported = uint8_t(o.number("fc4_supported", 0xFF, dflt.fc4_supported));
    p.fc4_active = uint8_t(o.number("fc4_active", 0xFF, dflt.fc4_active));
    p.disc_port_cnt = uint16_t(o.number("disc_port_cnt", 0xFFFF, dflt.disc_port_cnt));
    p.disc_tgt_cnt = uint16_t(o.number("disc_tgt_cnt", 0xFFFF, dflt.disc_tgt_cnt));
    p.disc_port_name_type =
        uint16_t(o.number("disc_port_name_type", 0xFFFF, dflt.disc_port_name_type));
    p.link_state2 = uint16_t(o.number("link_state2", 0xFFFF, dflt.link_state2));
    p.link_state3 = uint16_t(o.number("link_state3", 0xFFFF, dflt.link_state3));
}

// Mirrors parse_port_attrs key for key. A field added to one needs adding to the other, or it
// would be lost when an effective description is read back in.
void describe_port_attrs(json &j, const Port &p) {
    j["wwnn"] = format_wwn(p.wwnn);
    j["wwpn"] = format_wwn(p.wwpn);
    j["port_id"] = hex(p.port_id, 6);
    j["port_type"] = p.port_type;
    j["state"] = named_out(p.port_state, state_names, 3);
    j["topology"] = named_out(p.topology, topology_names, 4);
    j["speed"] = p.speed_gbit;
    j["supported_speed"] = p.supported_speed;
    j["vmhba"] = p.vmhba;
    j["fabric_name"] = format_wwn(p.fabric_name);
    j["fc4_supported"] = p.fc4_supported;
    j["fc4_active"] = p.fc4_active;
    j["disc_port_cnt"] = p.disc_port_cnt;
    j["disc_tgt_cnt"] = p.disc_tgt_cnt;
    j["disc_port_name_type"] = p.disc_port_name_type;
    j["link_state2"] = p.link_state2;
    j["link_state3"] = p.link_state3;
}

/* Hands out numbers not taken explicitly, counting up from `first`. */
struct NumberPool {
    std::set<uint64_t> taken;
    // Returns the lowest free number at or above first and marks it taken at once. With {5} taken,
    // successive calls with first = 4 return 4, 6 and 7. Explicit numbers have to be in the set
    // before the first call.
    uint64_t next(uint64_t first) {
        uint64_t n = first;
        while (taken.count(n)) ++n;
        taken.insert(n);
        return n;
    }
};

} // namespace

std::string format_wwn(const Wwn &w) {
    // Eight pairs of digits and seven colons make 23 characters, so 24 bytes hold the text and its
    // terminator exactly.
    char b[24];
    std::snprintf(b, sizeof b, "%02x:%02x:%02x:%02x:%02x:%02x:%02x:%02x", w[0], w[1], w[2],
                  w[3], w[4], w[5], w[6], w[7]);
    return b;
}

Version4 version_of_text(const std::string &text) {
    Version4 v{};
    size_t i = 0, k = 0;
    while (k < 4 && i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) {
        unsigned long n = 0;
        while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])))
            n = n * 10 + unsigned(text[i++] - '0');
        // Each part keeps just its low eight bits, so a part of 256 is stored as 0.
        v[k++] = uint8_t(n & 0xFF);
        if (i < text.size() && text[i] == '.') ++i;
        else break;
    }
    return v;
}

// Searches all ports, including those that instance_order leaves out. The pointer refers into the
// ports vector, so adding a port can invalidate it.
const Port *Model::find(uint64_t host_no) const {
    for (const auto &p : ports)
        if (p.host_no == host_no) return &p;
    return nullptr;
}

// Finds a port only if its host number is listed in order. A port left out of instance_order still
// exists in the model, for example as the parent of a virtual port, but is not returned here.
const Port *Model::served(uint64_t host_no) const {
    for (uint64_t h : order)
        if (h == host_no) return find(host_no);
    return nullptr;
}

Port *Model::served(uint64_t host_no) {
    // The cast only removes the const added for the call to the const overload; this object is
    // itself non-const, so writing through the result is allowed.
    return const_cast<Port *>(static_cast<const Model *>(this)->served(host_no));
}

// Gives the port whose PCI function p sits on: a physical port is its own, a virtual port uses its
// parent's, and any other instance has none, which yields null.
const Port *Model::pci_port(const Port &p) const {
    if (p.kind == PortKind::physical) return &p;
    if (p.kind == PortKind::virtual_port) {
        const Port *parent = find(p.parent_host_no);
        return parent && parent->kind == PortKind::physical ? parent : nullptr;
    }
    return nullptr;
}

// Works in a fixed order: reserve the explicit numbers, build cards with their physical ports,
// then virtual ports, which look up their parents, then other instances, and finally the serving
// order, which may name any of them. Problems are reported by exception, so a caller never
// receives a partly built model.
Model parse_description(const json &description) {
    Obj top(description, "host");
    top.allow("faults"); /* the host's business, not the model's */
    Model m;
    m.name = top.text("name", DEFAULT_HOST_NAME);
    m.driver_version = top.text("driver_version", DEFAULT_DRIVER_VERSION);
    if (m.driver_version.size() > 127) top.fail("driver_version", "is longer than 127 characters");

    const json *adapters = top.get("adapters");
    if (!adapters) throw std::invalid_argument("host: \"adapters\" is required");
    if (!adapters->is_array()) top.fail("adapters", "must be an array");
    // Stands in for a missing vports or instances list so the loops below simply run zero times.
    // The pointers refer to this object, so it has to live as long as they are used.
    const json empty = json::array();
    const json *vports = top.get("vports");
    if (vports && !vports->is_array()) top.fail("vports", "must be an array");
    const json *instances = top.get("instances");
    if (instances && !instances->is_array()) top.fail("instances", "must be an array");
    if (!vports) vports = &empty;
    if (!instances) instances = &empty;

    /* Explicit host numbers, vmhba numbers and PCI buses first, so that
     * defaults never collide with them. */
    NumberPool hosts, vmhbas, buses;
    // Reserves numbers across all three lists before any default is handed out. Without this pass,
    // a first port lacking host_no would receive 1 even if a later port asks for 1 explicitly. The
    // nested form looks inside each adapter's ports and also collects PCI buses.
    auto take_explicit = [&](const json &list, const std::string &what, bool nested) {
        for (size_t i = 0; i < list.size(); ++i) {
            const json &e = list[i];
            std::vector<std::pair<const json *, std::string>> items;
            if (nested) {
                // Wrongly shaped entries are passed over here; the main loop below checks the
                // shape of ports and pci and reports it with the field's name.
                if (e.is_object() && e.contains("ports") && e["ports"].is_array())
                    for (size_t k = 0; k < e["ports"].size(); ++k)
                        items.push_back({&e["ports"][k], what + "[" + std::to_string(i) +
                                                             "].ports[" + std::to_string(k) + "]"});
                if (e.is_object() && e.contains("pci") && e["pci"].is_object() &&
                    e["pci"].contains("bus")) {
                    uint64_t bus = 0;
                    if (parse_number(e["pci"]["bus"], &bus)) buses.taken.insert(bus);
                }
            } else {
                items.push_back({&e, what + "[" + std::to_string(i) + "]"});
            }
            for (auto &it : items) {
                Obj o(*it.first, it.second);
                // This pass reads just host_no and vmhba, so the remaining keys must not count as
                // errors yet. The full read of the same object comes later.
                o.allow_all();
                if (o.get("host_no")) {
                    uint64_t h = o.number("host_no", UINT64_MAX, 0);
                    // Host numbers identify ports throughout the model, so a duplicate is refused
                    // across adapters, vports and instances alike. A repeated vmhba number is
                    // merely reserved once.
                    if (!hosts.taken.insert(h).second)
                        o.fail("host_no", "is used twice (" + std::to_string(h) + ")");
                }
                if (o.get("vmhba")) vmhbas.taken.insert(o.number("vmhba", 0xFFFFFFFF, 0));
            }
        }
    };
    take_explicit(*adapters, "adapters", true);
    take_explicit(*vports, "vports", false);
    take_explicit(*instances, "instances", false);

    uint16_t phys_seq = 0;
    for (size_t ci = 0; ci < adapters->size(); ++ci) {
        Obj a((*adapters)[ci], "adapters[" + std::to_string(ci) + "]");
        Card c;
        // The family can come from the name, from the device id or from the BIRCH2 default, in
        // that order. A given name wins even when device_id belongs to another family. An unknown
        // device_id without a name leaves fam null and the family text empty, which is why the
        // defaults below carry a fallback for a null fam.
        const Family *fam = nullptr;
        if (a.get("family")) {
            c.family = a.text("family", "");
            fam = family_by_name(c.family);
            if (!fam) a.fail("family", "is not a known family (ALDER1 ... HAZEL1): \"" + c.family + "\"");
        }
        if (a.get("device_id")) {
            c.device_id = uint16_t(a.number("device_id", 0xFFFF, 0));
            if (!fam) {
                fam = family_by_device_id(c.device_id);
                c.family = fam ? fam->name : "";
            }
        } else {
            if (!fam) {
                fam = family_by_name("BIRCH2");
                c.family = fam->name;
            }
            c.device_id = fam->device_id;
        }
        c.vendor_id = uint16_t(a.number("vendor_id", 0xFFFF, SIM_PCI_VENDOR));
        c.sub_vendor_id = uint16_t(a.number("sub_vendor_id", 0xFFFF, SIM_PCI_VENDOR));
        c.sub_system_id = uint16_t(a.number("sub_system_id", 0xFFFF, c.device_id & 0x0FFF));

        const json *pcij = a.get("pci");
        if (pcij && !pcij->is_object()) a.fail("pci", "must be an object");
        json pci_default = json::object();
        // An absent pci section is read as an empty object, so the same calls produce its
        // defaults.
        Obj pci(pcij ? *pcij : pci_default, a.path() + ".pci");
        c.pci_domain = uint16_t(pci.number("domain", 0xFFFF, 0));
        // The pool is asked only when no bus is given; otherwise a number would be used up
        // needlessly. Cards without a bus get 4, 5 and so on, skipping explicit ones.
        c.pci_bus = pci.get("bus") ? uint16_t(pci.number("bus", 0xFF, 0))
                                   : uint16_t(buses.next(FIRST_PCI_BUS));
        c.pci_device = uint16_t(pci.number("device", 31, 0));
        c.pci_slot = uint16_t(pci.number("slot", 0xFFFF, ci + 1));
        pci.finish();

        c.chip_revision = uint16_t(a.number("chip_revision", 0xFFFF, 2));
        c.flash_block_size = uint32_t(a.number("flash_block_size", 0xFFFFFFFF, 0x10000));
        uint32_t cap = fam ? fam->pcie_link_cap : 0x82;
        c.pcie_link_cap = uint32_t(a.number("pcie_link_cap", 0xFFFFFFFF, cap));
        // By default the link status is the low ten bits of the capability value, so a description
        // that changes only pcie_link_cap changes both.
        c.pcie_link_stat = uint16_t(a.number("pcie_link_stat", 0xFFFF, c.pcie_link_cap & 0x3FF));
        c.model = a.text("model", fam ? fam->model : "VT0000");
        char serial[32];
        const std::string &fn = c.family.empty() ? std::string("X0") : c.family;
        // Built from the first and last characters of the family name and the card's position: a
        // BIRCH2 in first place gives VTB2A10001, a FIR2 in second place VTF2A10002. A card
        // without a family uses X and 0.
        std::snprintf(serial, sizeof serial, "VT%c%cA%05u", fn.front(), fn.back(),
                      unsigned(10001 + ci));
        c.serial = a.text("serial", serial);
        c.manufacturer = a.text("manufacturer", "Vantrel");
        /* A card runs, and its driver reports, the versions its flash holds
         * unless the description says otherwise (flash_image.h). */
        const json *flash = a.get("flash");
        c.fw_version = a.text("fw_version", flashimg::running_version_default(
                                                flash, "fw", fam ? fam->fw_version : "1.00.00"));
        c.bootcode_version = a.text(
            "bootcode_version",
            flashimg::running_version_default(flash, "bios",
                                              fam ? fam->bootcode_version : "1.00"));
        for (const char *k : {"model", "serial", "manufacturer", "fw_version", "bootcode_version"})
            if (a.get(k) && a.text(k, "").size() > 127) a.fail(k, "is longer than 127 characters");
        c.flash_versions_valid = uint32_t(a.number("flash_versions_valid", 0xFFFFFFFF, 0xF));
        // The boot code version is the fallback for both the BIOS and the FCode flash versions, so
        // it has to be settled before them. "3.05" becomes 3.5.0.0.
        Version4 bios = version_of_text(c.bootcode_version);
        c.flash_fw_version = version4(
            a, "flash_fw_version",
            flashimg::flash_version_default(flash, "fw", version_of_text(c.fw_version)));
        c.flash_bios_version =
            version4(a, "flash_bios_version", flashimg::flash_version_default(flash, "bios", bios));
        c.flash_fcode_version = version4(a, "flash_fcode_version",
                                         flashimg::flash_version_default(flash, "fcode", bios));
        c.flash_efi_version = version4(
            a, "flash_efi_version",
            flashimg::flash_version_default(flash, "efi", Version4{6, 10, 0, 0}));
        c.diag = diag_section(a.get("diag"), a.path() + ".diag", "adapter");
        c.flash = flash_section(a.get("flash"), a.path() + ".flash");
        flashimg::check_flash_contents(c, a.path() + ".flash");

        const json *portsj = a.get("ports");
        // Declared outside the branch because portsj may point to it for the rest of this
        // iteration. When ports is absent, the card gets one empty port object per port of its
        // family, or two for an unknown family.
        json default_ports = json::array();
        if (!portsj) {
            for (unsigned i = 0; i < (fam ? fam->ports : 2u); ++i) default_ports.push_back(json::object());
            portsj = &default_ports;
        }
        if (!portsj->is_array() || portsj->empty())
            a.fail("ports", "must be a non-empty array");
        std::set<unsigned> functions;
        for (size_t pi = 0; pi < portsj->size(); ++pi) {
            Obj o((*portsj)[pi], a.path() + ".ports[" + std::to_string(pi) + "]");
            Port p;
            p.kind = PortKind::physical;
            p.interface_type = 1;
            // The card is appended only after its ports are built, so the current size of m.cards
            // is the index it is about to receive.
            p.card = int(m.cards.size());
            p.function = uint8_t(o.number("function", 7, pi));
            // The default function is the position in the list, so it can clash with an explicit
            // one: a first port with function 1 followed by a port without a function is refused.
            if (!functions.insert(p.function).second)
                o.fail("function", "is used twice on this card");
            p.port_num = uint32_t(o.number("port_num", 0xFFFFFFFF, pi + 1));
            p.host_no = o.get("host_no") ? o.number("host_no", UINT64_MAX, 0)
                                         : hosts.next(FIRST_HOST_NO);
            // d carries this port's defaults into parse_port_attrs, which copies the described or
            // default values into p.
            Port d;
            ++phys_seq;
            d.wwnn = make_wwn(0x20, phys_seq);
            d.wwpn = make_wwn(0x21, phys_seq);
            // The sequence number goes in the middle byte: the first port gets 0x010100, the
            // second 0x010200. It counts across cards, so ports on different cards also get
            // different names. Only its low eight bits are used here, while the WWNs use all
            // sixteen.
            d.port_id = 0x010000u | (uint32_t(phys_seq & 0xFF) << 8);
            d.port_type = 1;
            d.port_state = 0;
            d.topology = 0x8;
            d.speed_gbit = fam ? fam->speed_gbit : 8;
            d.supported_speed = fam ? supported_speed_code(*fam) : EXT_DEF_PORTSPEED_8GBIT;
            // An explicit vmhba was reserved earlier, so the zero is a placeholder that
            // parse_port_attrs replaces. Calling the pool regardless would leave gaps in the
            // default numbering.
            d.vmhba = o.get("vmhba") ? 0 : uint32_t(vmhbas.next(FIRST_VMHBA));
            d.fabric_name = FABRIC_NAME;
            d.fc4_supported = 0x1;
            d.fc4_active = 0x1;
            parse_port_attrs(o, p, d);
            // Function numbers run from 0 to 7, so eight slots per card keep the default address
            // ranges of different functions apart. Function 2 of the second card has slot 10: I/O
            // at 0x2A00, memory at 0xE00A0000 and interrupt level 42.
            unsigned slot = unsigned(ci) * 8 + p.function;
            p.io_addr = uint32_t(o.number("io_addr", 0xFFFFFFFF, 0x2000 + 0x100 * slot));
            p.io_addr_len = uint32_t(o.number("io_addr_len", 0xFFFFFFFF, 0x100));
            p.mem_addr = uint32_t(o.number("mem_addr", 0xFFFFFFFF, 0xE0000000u + 0x10000u * slot));
            p.mem_addr_len = uint32_t(o.number("mem_addr_len", 0xFFFFFFFF, 0x4000));
            p.interrupt_level = uint16_t(o.number("interrupt_level", 0xFFFF, 32 + slot % 200));
            p.diag = diag_section(o.get("diag"), o.path() + ".diag", "port");
            port_san_section(o, p);
            o.finish();
            // Cards refer to ports by index because m.ports keeps growing and pointers into it
            // would not stay valid. The index has to be taken before the push below.
            c.ports.push_back(m.ports.size());
            m.ports.push_back(p);
        }
        a.finish();
        m.cards.push_back(std::move(c));
    }

    // Counts virtual ports per parent for the default port ids. WWNs use the position in the whole
    // vports list instead, so they differ between parents as well.
    std::map<uint64_t, unsigned> vports_per_parent;
    for (size_t vi = 0; vi < vports->size(); ++vi) {
        Obj o((*vports)[vi], "vports[" + std::to_string(vi) + "]");
        Port p;
        p.kind = PortKind::virtual_port;
        p.interface_type = 3;
        // At this point the list holds only physical ports and virtual ports that follow them, so
        // its front, if any, is physical. Virtual ports without parent_host_no attach to it.
        const Port *first_phys = m.ports.empty() ? nullptr : &m.ports.front();
        if (!o.get("parent_host_no") && !first_phys)
            o.fail("parent_host_no", "is required when the host has no physical port");
        p.parent_host_no = o.number("parent_host_no", UINT64_MAX, first_phys ? first_phys->host_no : 0);
        const Port *parent = m.find(p.parent_host_no);
        // A parent must already be in the model and be physical. Another virtual port is refused,
        // and so is an instance, since those are added later.
        if (!parent || parent->kind != PortKind::physical)
            o.fail("parent_host_no", "names no physical port (" + std::to_string(p.parent_host_no) + ")");
        p.card = parent->card;
        p.function = parent->function;
        p.port_num = parent->port_num;
        p.host_no = o.get("host_no") ? o.number("host_no", UINT64_MAX, 0) : hosts.next(FIRST_HOST_NO);
        // Starts from a copy of the parent, so topology, speed, state and the other shared
        // attributes follow the parent unless overridden. A copy is needed, as the push below may
        // move the ports that parent points into.
        Port d = *parent;
        unsigned nth = ++vports_per_parent[p.parent_host_no];
        d.wwnn = make_wwn(0x20, uint16_t(0x8000 | (vi + 1)));
        d.wwpn = make_wwn(0x21, uint16_t(0x8000 | (vi + 1)));
        // Keeps the upper two bytes of the parent's port id and adds the virtual port's count to
        // the low byte alone: parent 0x010100 gives 0x010101, then 0x010102. The low byte wraps
        // without carrying into the others.
        d.port_id = (parent->port_id & 0xFFFF00u) | ((parent->port_id + nth) & 0xFFu);
        d.vmhba = o.get("vmhba") ? 0 : uint32_t(vmhbas.next(FIRST_VPORT_VMHBA));
        d.disc_port_cnt = d.disc_tgt_cnt = 0;
        // A parent on a loop or ptp topology may have no fabric name to pass on. This supplies one
        // for a virtual port that sets its own topology to fabric.
        if (d.fabric_name == Wwn{}) d.fabric_name = FABRIC_NAME;
        parse_port_attrs(o, p, d);
        p.diag = diag_section(o.get("diag"), o.path() + ".diag", "vport");
        port_san_section(o, p);
        o.finish();
        m.ports.push_back(p);
    }

    for (size_t ii = 0; ii < instances->size(); ++ii) {
        Obj o((*instances)[ii], "instances[" + std::to_string(ii) + "]");
        Port p;
        p.kind = PortKind::other;
        p.interface_type = uint16_t(o.number("interface_type", 0xFFFF, 2));
        // Types 1 and 3 are set by the loops above together with a card and a function, which
        // these instances do not have.
        if (p.interface_type == 1 || p.interface_type == 3)
            o.fail("interface_type", "must not be 1 or 3 (those are adapters and vports)");
        p.host_no = o.get("host_no") ? o.number("host_no", UINT64_MAX, 0) : hosts.next(FIRST_HOST_NO);
        p.model = o.text("model", "");
        if (p.model.size() > 127) o.fail("model", "is longer than 127 characters");
        p.port_count = uint16_t(o.number("port_count", 0xFFFF, 1));
        Port d;
        d.wwnn = make_wwn(0x20, uint16_t(0xC000 | (ii + 1)));
        d.wwpn = make_wwn(0x21, uint16_t(0xC000 | (ii + 1)));
        d.port_type = 1;
        d.topology = 0x8;
        d.speed_gbit = 0;
        d.supported_speed = 0;
        d.vmhba = o.get("vmhba") ? 0 : uint32_t(vmhbas.next(FIRST_VMHBA));
        parse_port_attrs(o, p, d);
        o.finish();
        m.ports.push_back(p);
    }

    // A given list may leave ports out, which hides them from Model::served; an empty list hides
    // all of them. Each entry must name an existing port once. Without the key, all ports are
    // listed as built: physical ports card by card, then virtual ports, then other instances.
    const json *order = top.get("instance_order");
    if (order) {
        if (!order->is_array()) top.fail("instance_order", "must be an array of host numbers");
        std::set<uint64_t> seen;
        for (size_t i = 0; i < order->size(); ++i) {
            const json &e = (*order)[i];
            uint64_t n = 0;
            if (!parse_number(e, &n)) top.fail("instance_order", "must hold host numbers");
            if (!m.find(n))
                top.fail("instance_order", "names host number " + std::to_string(n) +
                                               ", which no port has");
            if (!seen.insert(n).second)
                top.fail("instance_order", "names host number " + std::to_string(n) + " twice");
            m.order.push_back(n);
        }
    } else {
        for (const auto &p : m.ports) m.order.push_back(p.host_no);
    }
    top.finish();
    return m;
}

// Writes the model with its defaults spelled out, under the same keys that parse_description
// reads. The faults list is not part of the model and so is not written.
json describe_model(const Model &m) {
    json d;
    d["name"] = m.name;
    d["driver_version"] = m.driver_version;
    d["adapters"] = json::array();
    for (const Card &c : m.cards) {
        json a;
        // An unknown device has an empty family, which a reader would try to look up as a name.
        // Leaving the key out lets device_id, written below, decide again.
        if (!c.family.empty()) a["family"] = c.family;
        a["model"] = c.model;
        a["serial"] = c.serial;
        a["manufacturer"] = c.manufacturer;
        a["vendor_id"] = hex(c.vendor_id, 4);
        a["device_id"] = hex(c.device_id, 4);
        a["sub_vendor_id"] = hex(c.sub_vendor_id, 4);
        a["sub_system_id"] = hex(c.sub_system_id, 4);
        a["pci"] = {{"domain", c.pci_domain}, {"bus", c.pci_bus}, {"device", c.pci_device},
                    {"slot", c.pci_slot}};
        a["chip_revision"] = c.chip_revision;
        a["flash_block_size"] = c.flash_block_size;
        a["pcie_link_cap"] = hex(c.pcie_link_cap, 4);
        a["pcie_link_stat"] = hex(c.pcie_link_stat, 4);
        a["fw_version"] = c.fw_version;
        a["bootcode_version"] = c.bootcode_version;
        a["flash_versions_valid"] = c.flash_versions_valid;
        a["flash_fw_version"] = version_text(c.flash_fw_version);
        a["flash_bios_version"] = version_text(c.flash_bios_version);
        a["flash_fcode_version"] = version_text(c.flash_fcode_version);
        a["flash_efi_version"] = version_text(c.flash_efi_version);
        if (!c.diag.is_null()) a["diag"] = c.diag;
        if (!c.flash.is_null()) a["flash"] = c.flash;
        a["ports"] = json::array();
        // Follows the card's indexes into m.ports, so the ports appear under their own card in the
        // order they were described.
        for (size_t pi : c.ports) {
            const Port &p = m.ports[pi];
            json j;
            j["function"] = p.function;
            j["port_num"] = p.port_num;
            j["host_no"] = p.host_no;
            describe_port_attrs(j, p);
            j["io_addr"] = hex(p.io_addr, 4);
            j["io_addr_len"] = hex(p.io_addr_len, 4);
            j["mem_addr"] = hex(p.mem_addr, 8);
            j["mem_addr_len"] = hex(p.mem_addr_len, 4);
            j["interrupt_level"] = p.interrupt_level;
            if (!p.diag.is_null()) j["diag"] = p.diag;
            describe_port_san(j, p);
            a["ports"].push_back(j);
        }
        d["adapters"].push_back(a);
    }
    d["vports"] = json::array();
    d["instances"] = json::array();
    // Physical ports were already written under their cards, so this pass picks out the other two
    // kinds and keeps their relative order.
    for (const Port &p : m.ports) {
        if (p.kind == PortKind::virtual_port) {
            json j;
            j["parent_host_no"] = p.parent_host_no;
            j["host_no"] = p.host_no;
            describe_port_attrs(j, p);
            if (!p.diag.is_null()) j["diag"] = p.diag;
            describe_port_san(j, p);
            d["vports"].push_back(j);
        } else if (p.kind == PortKind::other) {
            json j;
            j["host_no"] = p.host_no;
            j["interface_type"] = p.interface_type;
            j["model"] = p.model;
            j["port_count"] = p.port_count;
            describe_port_attrs(j, p);
            d["instances"].push_back(j);
        }
    }
    // Written even when it was defaulted, so that ports left out of the order stay left out when
    // this description is parsed again.
    d["instance_order"] = m.order;
    return d;
}

} // namespace vtfcsim
