// vtfcli info: node, port, chip, driver and firmware properties of a port.
#include <cstdio>
#include <cstring>
#include <memory>

#include "cli.h"

namespace vtfcli {

namespace {

// Meanings of the boot-image validity bits, in bit order.
nlohmann::ordered_json valid_bits(HX_UINT32 v)
{
    // The order of this table is the order of the names in the output.
    static const struct {
        HX_UINT32 bit;
        const char *name;
    } bits[] = {{HXPGT_BI_FW_VALID, "firmware"},   {HXPGT_BI_EFI_VALID, "EFI"},
                {HXPGT_BI_FCODE_VALID, "FCode"},   {HXPGT_BI_BIOS_VALID, "BIOS"},
                {HXPGT_BI_VPD_SN_VALID, "VPD serial number"},
                {HXPGT_BI_MPI_VALID, "MPI"},       {HXPGT_BI_PEP_VALID, "PEP"}};
    // The value starts as an explicit array so that a word with none of these bits set gives an
    // empty list; a default-constructed JSON value would stay null.
    nlohmann::ordered_json names = nlohmann::ordered_json::array();
    for (const auto &b : bits)
        if (v & b.bit)
            names.push_back(b.name);
    return coded(hex(v, 4), names);
}

// The link-state words are the driver's.  Word 1 carries the link-up bit
// (0x8000) and the speed code in its low bits, word 6 the number of link
// resets since the port came up; words 2 and 3 have no meaning the driver
// defines, and are shown as they are.
nlohmann::ordered_json link_state1(HX_UINT16 w)
{
    // Without bit 0x8000 the text is just "link down" and the low byte is not decoded. With it,
    // 0x8003 gives "link up" followed by the text for speed code 3; the port state passed along is
    // a fixed OK because the link-up bit has already settled that question.
    std::string m = (w & 0x8000) ? "link up" : "link down";
    if (w & 0x8000)
        m += ", " + speed_text(w & 0xFF, HXPGT_PORTSTATE_OK);
    return coded(hex(w, 4), m);
}

// Expects exactly two levels, sections holding fields, as run_info builds them. Rows come out in
// insertion order because ordered_json keeps it, so moving an entry there moves it here.
void print_table(const nlohmann::ordered_json &j)
{
    for (auto &[section, fields] : j.items()) {
        std::printf("%s:\n", section.c_str());
        for (auto &[k, v] : fields.items()) {
            std::printf("  %-22s %s\n", k.c_str(), value_text(v).c_str());
        }
    }
}

// Reads the five property blocks one after another and formats them only when all have arrived. A
// failing call ends the command with the name of its block, so neither the table nor the JSON is
// printed half filled.
int run_info(int dev, bool json)
{
    // The structures are zeroed before the driver sees them, so a field it leaves alone reads as
    // zero or empty text.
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

    // The address is three bytes, most significant first: 0x01, 0x02, 0x03 become 0x010203. It is
    // later shown with six digits, two for each byte, so leading zeros stay visible.
    const uint32_t port_id = (uint32_t(port.PortID[0]) << 16) | (uint32_t(port.PortID[1]) << 8) |
                             port.PortID[2];
    // One object feeds both output forms, so a field added here appears in the table and in the
    // JSON. The nested braces become objects because each inner element is a pair that starts with
    // a string; an element of another shape would turn its whole section into an array. Fixed-size
    // character fields are passed with their sizeof, so the size follows the structure's
    // declaration.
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
          {"interface_type", coded(node.InterfaceType, interface_type_text(node.InterfaceType))},
          {"boot_image_valid", valid_bits(node.BIValid)},
          {"flash_fw_version", firmware_version_text(node.BIFwVersion, 4)},
          {"flash_efi_version", bootcode_version_text(node.BIEfiVersion)},
          {"flash_fcode_version", bootcode_version_text(node.BIFCodeVersion)}}},
        {"port",
         {{"wwpn", format_wwn(port.WWN)},
          {"port_id", hex(port_id, 6)},
          {"type", coded(port.PortType, port.PortType == HXPGT_PORTTYPE_TARGET      ? "target"
                                        : port.PortType == HXPGT_PORTTYPE_INITIATOR ? "initiator"
                                                                                    : "unknown")},
          {"state", coded(port.PortState, port_state_text(port.PortState))},
          {"connection",
           coded(port.ConnectionMode, connection_text(port.ConnectionMode, port.PortState))},
          {"discovered_ports", port.DiscPortCount},
          {"discovered_targets", port.DiscTargetCount},
          {"speed", coded(hex(port.PortSpeed, 2), speed_text(port.PortSpeed, port.PortState))},
          {"link_state1", link_state1(port.LinkState1)},
          {"link_state2", hex(port.LinkState2, 4)},
          {"link_state3", hex(port.LinkState3, 4)},
          {"link_state6", coded(hex(port.LinkState6, 4),
                                std::to_string(port.LinkState6) + " link resets")}}},
        {"chip",
         {{"vendor_id", hex(chip.VendorID, 4)},
          {"device_id", hex(chip.DeviceID, 4)},
          {"sub_vendor_id", hex(chip.SubVendorID, 4)},
          {"sub_system_id", hex(chip.SubSystemID, 4)},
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
        {"firmware", {{"version", firmware_version_text(fw.Version, 3)}}}};
    // Both forms carry the same values: a coded field keeps its raw number beside its meaning, and
    // the table leaves the rendering of such pairs to value_text.
    if (json)
        print_json(j);
    else
        print_table(j);
    return kOk;
}

} // namespace

void add_info_command(CLI::App &app, Global &g)
{
    auto *cmd = app.add_subcommand("info", "Show node, port, chip, driver and firmware "
                                           "properties of a port");
    struct Opts {
        HX_UINT32 instance = 0;
        bool json = false;
    };
    // The options live in a shared pointer because CLI11 stores references to them and fills them
    // during parsing, after this function has returned.
    auto o = std::make_shared<Opts>();
    add_instance_option(cmd, o->instance);
    cmd->add_flag("--json", o->json, "Print the properties as JSON");
    cmd->callback(device_command(g, o, [](int dev, Opts &op) { return run_info(dev, op.json); }));
}

} // namespace vtfcli
