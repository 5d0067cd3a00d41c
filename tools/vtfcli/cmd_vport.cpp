// vtfcli vport list: the NPIV virtual ports the library discovered, each
// with its parent physical port (instance and port name), its node and port
// names, port id and state.
#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "cli.h"

namespace vtfcli {

namespace {

struct Port {
    HX_UINT32 instance = 0;
    bool is_virtual = false;
    std::string wwnn, wwpn, port_id, pci;
    HX_UINT8 state = 0;
    std::string error; // why the port's properties could not be read
};

Port read_port(HX_UINT32 instance, const Device &dev)
{
    Port p;
    p.instance = instance;
    if (!dev.ok()) {
        p.error = "open failed: " + status_text(dev.status());
        return p;
    }
    DEVICENODEPROPERTY node{};
    DEVICEPORTPROPERTY port{};
    CHIPPROPERTY chip{};
    if (HX_UINT32 st = HXGetHbaDeviceNodeProperty(dev.handle(), &node)) {
        p.error = "node property: " + status_text(st);
        return p;
    }
    if (HX_UINT32 st = HXGetHbaDevicePortProperty(dev.handle(), 0, &port)) {
        p.error = "port property: " + status_text(st);
        return p;
    }
    if (HX_UINT32 st = HXGetHbaDeviceChipProperty(dev.handle(), &chip)) {
        p.error = "chip property: " + status_text(st);
        return p;
    }
    p.is_virtual = node.InterfaceType == HXP_INTF_TYPE_VIRTUAL_FC;
    p.wwnn = format_wwn(node.WWN);
    p.wwpn = format_wwn(port.WWN);
    p.port_id = hex((uint32_t(port.PortID[0]) << 16) | (uint32_t(port.PortID[1]) << 8) |
                        port.PortID[2],
                    6);
    p.pci = format_pci(chip);
    p.state = port.PortState;
    return p;
}

// The driver reports a virtual port with its parent's chip record: the
// parent is the physical port at the same PCI location (function
// included).  Null when no physical port there could be read.
const Port *parent_of(const Port &v, const std::vector<Port> &ports)
{
    for (const Port &p : ports)
        if (!p.is_virtual && p.error.empty() && p.pci == v.pci)
            return &p;
    return nullptr;
}

int run_vport_list(Global &g, bool json)
{
    if (int rc = attach_host(g))
        return rc;
    errno = 0;
    const HX_UINT32 count = HXGetNumberOfAdapters();
    if (count == 0) {
        // No port, or the library did not load: opening a port tells.
        Device probe(0);
        if (probe.status() != HXPGT_DEV_NOT_FOUND && !probe.ok())
            return open_failure(probe, 0);
    }
    // Every device stays open until all are read: closing the last one
    // unloads the library, and the next open would discover again.
    std::vector<std::unique_ptr<Device>> devices;
    for (HX_UINT32 i = 0; i < count; ++i)
        devices.push_back(std::make_unique<Device>(i));
    std::vector<Port> ports;
    for (HX_UINT32 i = 0; i < count; ++i)
        ports.push_back(read_port(i, *devices[i]));
    devices.clear();

    // A port that could not be read might be a virtual one: say so, and
    // fail the command, rather than leave it out silently.
    int rc = kOk;
    std::vector<const Port *> shown;
    for (const Port &p : ports) {
        if (!p.error.empty()) {
            std::fprintf(stderr, "vtfcli: port %u: %s\n", p.instance, p.error.c_str());
            rc = kFailed;
        } else if (p.is_virtual) {
            shown.push_back(&p);
        }
    }

    if (json) {
        nlohmann::ordered_json out = nlohmann::ordered_json::array();
        for (const Port *v : shown) {
            const Port *parent = parent_of(*v, ports);
            nlohmann::ordered_json o{{"instance", v->instance},
                                     {"wwnn", v->wwnn},
                                     {"wwpn", v->wwpn},
                                     {"port_id", v->port_id},
                                     {"state", coded(v->state, port_state_text(v->state))},
                                     {"pci", v->pci}};
            o["parent"] = parent ? nlohmann::ordered_json{{"instance", parent->instance},
                                                          {"wwpn", parent->wwpn}}
                                 : nlohmann::ordered_json(nullptr);
            out.push_back(o);
        }
        print_json(out);
        return rc;
    }
    if (shown.empty()) {
        std::printf("No virtual ports found.\n");
        return rc;
    }
    std::printf("%-4s  %-23s  %-23s  %-8s  %-9s  %-6s  %s\n", "INST", "WWNN", "WWPN", "PORT ID",
                "STATE", "PARENT", "PARENT WWPN");
    for (const Port *v : shown) {
        const Port *parent = parent_of(*v, ports);
        std::printf("%-4u  %-23s  %-23s  %-8s  %-9s  %-6s  %s\n", v->instance, v->wwnn.c_str(),
                    v->wwpn.c_str(), v->port_id.c_str(), port_state_text(v->state).c_str(),
                    parent ? std::to_string(parent->instance).c_str() : "-",
                    parent ? parent->wwpn.c_str() : "-");
    }
    return rc;
}

} // namespace

void add_vport_command(CLI::App &app, Global &g)
{
    auto *vport = app.add_subcommand("vport", "NPIV virtual ports");
    vport->callback([vport]() {
        if (vport->get_subcommands().empty())
            std::printf("%s", vport->help("vtfcli").c_str());
    });
    auto *list = vport->add_subcommand(
        "list", "List the virtual ports with their parent port (instance and port name), "
                "node and port names, port id and state");
    auto json = std::make_shared<bool>(false);
    list->add_flag("--json", *json, "Print the list as JSON (state raw beside its meaning)");
    list->callback([&g, json]() {
        int rc = run_vport_list(g, *json);
        if (rc != 0)
            throw CLI::RuntimeError(rc);
    });
}

} // namespace vtfcli
