// vtfcli list: the adapter ports, physical and virtual, in instance order,
// with their state, speed, address and, for a virtual port, its parent.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "cli.h"

namespace vtfcli {

namespace {

struct PortRow {
    HX_UINT32 instance = 0;
    bool is_virtual = false;
    std::string wwnn, wwpn, model, pci, port_id;
    HX_UINT8 state = 0;
    HX_UINT32 speed = 0;
    long parent = -1;  // instance of a virtual port's parent, -1 when none
    std::string error; // why the port's properties could not be read
};

PortRow read_port(HX_UINT32 instance, const Device &dev)
{
    PortRow row;
    row.instance = instance;
    if (!dev.ok()) {
        row.error = "open failed: " + status_text(dev.status());
        return row;
    }
    DEVICENODEPROPERTY node{};
    DEVICEPORTPROPERTY port{};
    CHIPPROPERTY chip{};
    HX_UINT32 st = HXGetHbaDeviceNodeProperty(dev.handle(), &node);
    if (st != 0) {
        row.error = "node property: " + status_text(st);
        return row;
    }
    st = HXGetHbaDevicePortProperty(dev.handle(), 0, &port);
    if (st != 0) {
        row.error = "port property: " + status_text(st);
        return row;
    }
    st = HXGetHbaDeviceChipProperty(dev.handle(), &chip);
    if (st != 0) {
        row.error = "chip property: " + status_text(st);
        return row;
    }
    row.is_virtual = node.InterfaceType == kVirtualPortInterface;
    row.wwnn = format_wwn(node.WWN);
    row.wwpn = format_wwn(port.WWN);
    row.model = text_field(node.Model, sizeof(node.Model));
    row.pci = format_pci(chip);
    row.port_id = hex((uint32_t(port.PortID[0]) << 16) | (uint32_t(port.PortID[1]) << 8) |
                          port.PortID[2],
                      6);
    row.state = port.PortState;
    row.speed = port.PortSpeed;
    return row;
}

// A virtual port rides on the physical port of the same PCI function: the
// driver reports the parent's PCI location for it.
void find_parents(std::vector<PortRow> &rows)
{
    for (auto &v : rows) {
        if (!v.is_virtual || !v.error.empty())
            continue;
        for (const auto &p : rows)
            if (!p.is_virtual && p.error.empty() && p.pci == v.pci) {
                v.parent = p.instance;
                break;
            }
    }
}

int run_list(Global &g, bool json)
{
    if (int rc = attach_host(g))
        return rc;
    errno = 0;
    HX_UINT32 count = HXGetNumberOfAdapters();
    if (count == 0) {
        // No port, or the library did not load: opening a port tells.
        Device probe(0);
        if (probe.status() != HXPGT_DEV_NOT_FOUND && !probe.ok())
            return open_failure(probe, 0);
    }
    // Every device stays open until the listing is complete: closing the
    // last open device unloads the library, and the next open would load
    // it (and discover every port) again.
    std::vector<std::unique_ptr<Device>> devices;
    for (HX_UINT32 i = 0; i < count; ++i)
        devices.push_back(std::make_unique<Device>(i));
    std::vector<PortRow> rows;
    for (HX_UINT32 i = 0; i < count; ++i)
        rows.push_back(read_port(i, *devices[i]));
    devices.clear();
    find_parents(rows);

    int rc = kOk;
    if (json) {
        nlohmann::ordered_json out = nlohmann::ordered_json::array();
        for (const auto &r : rows) {
            nlohmann::ordered_json o{{"instance", r.instance}};
            if (!r.error.empty()) {
                o["error"] = r.error;
                rc = kFailed;
            } else {
                o["type"] = r.is_virtual ? "virtual" : "physical";
                o["state"] = coded(r.state, port_state_text(r.state));
                o["speed"] = coded(hex(r.speed, 2), speed_text(r.speed, r.state));
                o["port_id"] = r.port_id;
                o["wwnn"] = r.wwnn;
                o["wwpn"] = r.wwpn;
                o["model"] = r.model;
                o["pci"] = r.pci;
                o["parent"] = r.parent >= 0 ? nlohmann::ordered_json(r.parent) : nullptr;
            }
            out.push_back(o);
        }
        print_json(out);
        return rc;
    }
    if (rows.empty()) {
        std::printf("No adapter ports found.\n");
        return kOk;
    }
    std::printf("%-4s  %-8s  %-9s  %-9s  %-8s  %-23s  %-8s  %-12s  %s\n", "INST", "TYPE", "STATE",
                "SPEED", "PORT ID", "WWPN", "MODEL", "PCI", "PARENT");
    for (const auto &r : rows) {
        if (!r.error.empty()) {
            std::printf("%-4u  %s\n", r.instance, r.error.c_str());
            rc = kFailed;
            continue;
        }
        std::printf("%-4u  %-8s  %-9s  %-9s  %-8s  %-23s  %-8s  %-12s  %s\n", r.instance,
                    r.is_virtual ? "virtual" : "physical", port_state_text(r.state).c_str(),
                    speed_text(r.speed, r.state).c_str(), r.port_id.c_str(), r.wwpn.c_str(),
                    r.model.c_str(), r.pci.c_str(),
                    r.parent >= 0 ? std::to_string(r.parent).c_str() : "-");
    }
    return rc;
}

} // namespace

void add_list_command(CLI::App &app, Global &g)
{
    auto *cmd = app.add_subcommand("list", "List the adapter ports (physical and NPIV virtual) "
                                           "with state, speed, port id and parent");
    auto json = std::make_shared<bool>(false);
    cmd->add_flag("--json", *json, "Print the list as JSON");
    cmd->callback([&g, json]() {
        int rc = run_list(g, *json);
        if (rc != 0)
            throw CLI::RuntimeError(rc);
    });
}

} // namespace vtfcli
