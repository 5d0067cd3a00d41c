// Descriptions of simulated hosts (sim/HOSTS.md) that the suites build
// their hosts from: one physical port, one adapter, one virtual port, and a
// few whole hosts several suites share.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace vtfctest {

using nlohmann::json;

// One physical port of an adapter description; `last_byte` ends both its
// names (node 20:00:00:1b:7a:17:00:xx, port 21:00:00:1b:7a:17:00:xx).
inline json port(int function, uint64_t host_no, int last_byte) {
    char wwnn[32], wwpn[32];
    std::snprintf(wwnn, sizeof(wwnn), "20:00:00:1b:7a:17:00:%02x", last_byte);
    std::snprintf(wwpn, sizeof(wwpn), "21:00:00:1b:7a:17:00:%02x", last_byte);
    return json{{"function", function}, {"host_no", host_no}, {"wwnn", wwnn},
                {"wwpn", wwpn},         {"port_id", "0x010200"}, {"port_type", 1},
                {"state", "online"},    {"topology", "fabric"},  {"speed", 8},
                {"vmhba", host_no}};
}

// The description `d` with no port reporting events at first (the demo
// host's ports each start with some).
inline json without_events(json d) {
    for (auto &a : d["adapters"])
        for (auto &p : a["ports"]) p.erase("events");
    return d;
}

inline json adapter(const std::string &family, const std::string &model, int bus,
                    std::vector<json> ports) {
    return json{{"family", family},
                {"model", model},
                {"serial", "SN-" + model},
                {"manufacturer", "Vantrel"},
                {"pci", {{"domain", 0}, {"bus", bus}, {"device", 0}}},
                {"chip_revision", 2},
                {"flash_block_size", 65536},
                {"ports", ports}};
}

// An NPIV virtual port on `parent` (names 2x:00:00:1b:7a:17:80:xx).
inline json vport(uint64_t parent, uint64_t host_no, int last_byte) {
    char wwnn[32], wwpn[32];
    std::snprintf(wwnn, sizeof(wwnn), "20:00:00:1b:7a:17:80:%02x", last_byte);
    std::snprintf(wwpn, sizeof(wwpn), "21:00:00:1b:7a:17:80:%02x", last_byte);
    return json{{"parent_host_no", parent}, {"host_no", host_no}, {"wwnn", wwnn},
                {"wwpn", wwpn},             {"port_id", "0x010201"}};
}

// A dual-port BIRCH2 (host numbers 5 and 6) with one virtual port (9) on
// its first function.
inline json dual_port_host() {
    return json{{"name", "core-dual"},
                {"driver_version", "3.1.42.0-vm"},
                {"adapters", {adapter("BIRCH2", "VT2562", 4, {port(0, 5, 1), port(1, 6, 2)})}},
                {"vports", {vport(5, 9, 1)}}};
}

// One card of `family` with `nports` ports from host number
// `first_host_no`, functions 0, 1, ... unless `functions` says otherwise.
inline json card(const std::string &family, int nports, std::vector<int> functions = {},
                 uint64_t first_host_no = 10) {
    std::vector<json> ports;
    for (int i = 0; i < nports; ++i) {
        const int f = functions.empty() ? i : functions[size_t(i)];
        ports.push_back(port(f, first_host_no + uint64_t(i), 0x10 + i));
    }
    return adapter(family, "VT-" + family, 4, ports);
}

// A host of the one adapter `a`; `extra` adds or replaces top-level keys.
inline json host_of(const json &a, const json &extra = json::object()) {
    json d{{"name", "config-host"}, {"adapters", {a}}};
    for (auto it = extra.begin(); it != extra.end(); ++it) d[it.key()] = it.value();
    return d;
}

// A host of one card of `family` with `nports` physical ports, host numbers
// from `first_host_no`.
inline json one_card_host(const std::string &family, int nports, uint64_t first_host_no = 10) {
    json d = host_of(card(family, nports, {}, first_host_no));
    d["name"] = "flash-" + family;
    return d;
}

// Every chip family the library knows, in the order of its chip table.
inline const std::vector<std::string> kEveryFamily = {
    "ALDER1", "ALDER2",   "ASPEN1",   "ASPEN2",   "ACACIA1", "BIRCH1", "BIRCH2", "CEDAR1",
    "DOGWOOD1", "DOGWOOD2", "DOGWOOD3", "ELM1", "FIR1",    "FIR2",   "GINKGO1", "HAZEL1"};

// Physical ports of a card of `family` on the every-family host.
inline int every_family_ports(const std::string &family) { return family == "DOGWOOD1" ? 4 : 2; }
// First host number of card `i` of the every-family host.
inline uint64_t every_family_first_host_no(size_t i) { return 10 * (i + 1); }

// One card of every family (bus 4 + index, host numbers from 10 * (index +
// 1)), with `with_vports` one virtual port (500 + index) on the first port
// of each card.
inline json every_family_host(bool with_vports) {
    json cards = json::array(), vports = json::array();
    for (size_t i = 0; i < kEveryFamily.size(); ++i) {
        const std::string &family = kEveryFamily[i];
        const uint64_t first = every_family_first_host_no(i);
        std::vector<json> ports;
        for (int p = 0; p < every_family_ports(family); ++p)
            ports.push_back(port(p, first + uint64_t(p), int(i * 8) + p));
        cards.push_back(adapter(family, "VT-" + family, int(4 + i), ports));
        if (with_vports) vports.push_back(vport(first, 500 + i, int(i)));
    }
    json d{{"name", "every-family"}, {"adapters", cards}};
    if (with_vports) d["vports"] = vports;
    return d;
}

} // namespace vtfctest
