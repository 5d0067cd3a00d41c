// vtfcli list: the adapter ports, physical and virtual, in instance order.
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "cli.h"

namespace vtfcli {

// DEVICENODEPROPERTY.InterfaceType carries the driver's interface type
// through; 3 is a virtual (NPIV) port.
constexpr HX_UINT16 kVirtualPortInterface = 3;

namespace {

struct PortRow {
    HX_UINT32 instance = 0;
    bool is_virtual = false;
    std::string wwnn, wwpn, model, pci;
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
    return row;
}

int run_list(const Global &g, bool json)
{
    if (!attach_host(g))
        return 2;
    HX_UINT32 count = HXGetNumberOfAdapters();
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

    int rc = 0;
    if (json) {
        nlohmann::json out = nlohmann::json::array();
        for (const auto &r : rows) {
            nlohmann::json o{{"instance", r.instance}};
            if (!r.error.empty()) {
                o["error"] = r.error;
                rc = 1;
            } else {
                o["type"] = r.is_virtual ? "virtual" : "physical";
                o["wwnn"] = r.wwnn;
                o["wwpn"] = r.wwpn;
                o["model"] = r.model;
                o["pci"] = r.pci;
            }
            out.push_back(o);
        }
        print_json(out);
        return rc;
    }
    if (rows.empty()) {
        std::printf("No adapter ports found.\n");
        return 0;
    }
    std::printf("%-4s  %-8s  %-23s  %-23s  %-16s  %s\n", "INST", "TYPE", "WWNN", "WWPN", "MODEL",
                "PCI");
    for (const auto &r : rows) {
        if (!r.error.empty()) {
            std::printf("%-4u  %s\n", r.instance, r.error.c_str());
            rc = 1;
            continue;
        }
        std::printf("%-4u  %-8s  %-23s  %-23s  %-16s  %s\n", r.instance,
                    r.is_virtual ? "virtual" : "physical", r.wwnn.c_str(), r.wwpn.c_str(),
                    r.model.c_str(), r.pci.c_str());
    }
    return rc;
}

} // namespace

void add_list_command(CLI::App &app, const Global &g)
{
    auto *cmd = app.add_subcommand("list", "List the adapter ports (physical and NPIV virtual)");
    auto json = std::make_shared<bool>(false);
    cmd->add_flag("--json", *json, "Print the list as JSON");
    cmd->callback([&g, json]() {
        int rc = run_list(g, *json);
        if (rc != 0)
            throw CLI::RuntimeError(rc);
    });
}

} // namespace vtfcli
