// vtfcli info: node, port, chip, driver and firmware properties of a port.
#include <cstdio>
#include <cstring>
#include <memory>

#include "cli.h"

namespace vtfcli {

namespace {

std::string version4(const HX_UINT8 *v) { return hex_bytes(v, 4); }

std::string hex16(HX_UINT16 v)
{
    char b[8];
    std::snprintf(b, sizeof(b), "0x%04x", v);
    return b;
}

const char *port_state(HX_UINT8 s)
{
    switch (s) {
    case HXPGT_PORTSTATE_OK: return "online";
    case HXPGT_PORTSTATE_SUSPENDED: return "suspended";
    case HXPGT_PORTSTATE_LOOP_DOWN: return "loop down";
    default: return "unknown";
    }
}

const char *connection(HX_UINT8 m)
{
    switch (m) {
    case HXPGT_CONNECTIONMODE_P2P: return "point-to-point";
    case HXPGT_CONNECTIONMODE_LOOP: return "loop";
    default: return "unknown";
    }
}

std::string speed(HX_UINT32 code)
{
    switch (code) {
    case HXPGT_PORTSPEED_1GBIT: return "1 Gbit/s";
    case HXPGT_PORTSPEED_2GBIT: return "2 Gbit/s";
    case HXPGT_PORTSPEED_4GBIT: return "4 Gbit/s";
    case HXPGT_PORTSPEED_8GBIT: return "8 Gbit/s";
    case HXPGT_PORTSPEED_10GBIT: return "10 Gbit/s";
    case HXPGT_PORTSPEED_16GBIT: return "16 Gbit/s";
    case HXPGT_PORTSPEED_32GBIT: return "32 Gbit/s";
    default: return "unknown (" + std::to_string(code) + ")";
    }
}

int run_info(int dev, bool json)
{
    DEVICENODEPROPERTY node{};
    DEVICEPORTPROPERTY port{};
    CHIPPROPERTY chip{};
    DRIVERPROPERTY drv{};
    FIRMWAREPROPERTY fw{};
    if (HX_UINT32 st = HXGetHbaDeviceNodeProperty(dev, &node))
        return fail("node property", st);
    if (HX_UINT32 st = HXGetHbaDevicePortProperty(dev, 0, &port))
        return fail("port property", st);
    if (HX_UINT32 st = HXGetHbaDeviceChipProperty(dev, &chip))
        return fail("chip property", st);
    if (HX_UINT32 st = HXGetHbaDeviceDriverProperty(dev, &drv))
        return fail("driver property", st);
    if (HX_UINT32 st = HXGetHbaDeviceFirmwareProperty(dev, &fw))
        return fail("firmware property", st);

    char portid[16];
    std::snprintf(portid, sizeof(portid), "%02x%02x%02x", port.PortID[0], port.PortID[1],
                  port.PortID[2]);
    char fwver[16];
    std::snprintf(fwver, sizeof(fwver), "%u.%02u.%02u", fw.Version[0], fw.Version[1],
                  fw.Version[2]);
    nlohmann::ordered_json j = {
        {"node",
         {{"wwnn", format_wwn(node.WWN)},
          {"manufacturer", text_field(node.Manufacturer, sizeof(node.Manufacturer))},
          {"model", text_field(node.Model, sizeof(node.Model))},
          {"serial_number", text_field(node.SerialNumber, sizeof(node.SerialNumber))},
          {"driver_version", text_field(node.DriverVersion, sizeof(node.DriverVersion))},
          {"firmware_version", text_field(node.FirmwareVersion, sizeof(node.FirmwareVersion))},
          {"option_rom_version", text_field(node.OptionRomVersion, sizeof(node.OptionRomVersion))},
          {"number_of_ports", node.NumberOfPorts},
          {"interface_type", node.InterfaceType},
          {"boot_image_valid", node.BIValid},
          {"flash_fw_version", version4(node.BIFwVersion)},
          {"flash_efi_version", version4(node.BIEfiVersion)},
          {"flash_fcode_version", version4(node.BIFCodeVersion)}}},
        {"port",
         {{"wwpn", format_wwn(port.WWN)},
          {"port_id", portid},
          {"type", port.PortType == HXPGT_PORTTYPE_TARGET ? "target" : "initiator"},
          {"state", port_state(port.PortState)},
          {"connection", connection(port.ConnectionMode)},
          {"discovered_ports", port.DiscPortCount},
          {"discovered_targets", port.DiscTargetCount},
          {"speed", speed(port.PortSpeed)},
          {"link_states",
           {port.LinkState1, port.LinkState2, port.LinkState3, port.LinkState6}}}},
        {"chip",
         {{"vendor_id", hex16(chip.VendorID)},
          {"device_id", hex16(chip.DeviceID)},
          {"sub_vendor_id", hex16(chip.SubVendorID)},
          {"sub_system_id", hex16(chip.SubSystemID)},
          {"pci", format_pci(chip)},
          {"revision", chip.ChipType},
          {"port_number", chip.PortNumber}}},
        {"driver",
         {{"version", text_field(drv.Version, sizeof(drv.Version))},
          {"buses", drv.NumberOfBus},
          {"targets_per_bus", drv.TargetsPerBus},
          {"luns_per_target", drv.LunsPerTarget},
          {"max_transfer", drv.MaximumTransferLen},
          {"max_segments", drv.MaximumDataSegments}}},
        {"firmware", {{"version", fwver}}}};
    if (json) {
        print_json(j);
        return 0;
    }
    for (auto &[section, fields] : j.items()) {
        std::printf("%s:\n", section.c_str());
        for (auto &[k, v] : fields.items())
            std::printf("  %-22s %s\n", k.c_str(),
                        v.is_string() ? v.get<std::string>().c_str() : v.dump().c_str());
    }
    return 0;
}

} // namespace

void add_info_command(CLI::App &app, const Global &g)
{
    auto *cmd = app.add_subcommand("info", "Show node, port, chip, driver and firmware "
                                           "properties of a port");
    struct Opts {
        HX_UINT32 instance = 0;
        bool json = false;
    };
    auto o = std::make_shared<Opts>();
    add_instance_option(cmd, o->instance);
    cmd->add_flag("--json", o->json, "Print the properties as JSON");
    cmd->callback(device_command(g, o, [](int dev, Opts &op) { return run_info(dev, op.json); }));
}

} // namespace vtfcli
