// vtfcli sfp: the port's optical module, its SFF-8472 serial ID and
// diagnostics pages decoded (sfp.h), or both pages dumped with --raw.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "cli.h"
#include "sfp.h"

namespace vtfcli {

namespace {

// json and raw may be given together; run_sfp tests raw first, so the dump wins.
struct Opts {
    HX_UINT32 instance = 0;
    bool json = false;
    bool raw = false;
};

// p must point to a full 256-byte page: 16 rows of 16 bytes are printed, at offsets 00 to f0.
void dump_page(const char *title, const HX_UINT8 *p)
{
    std::printf("%s\n", title);
    for (size_t off = 0; off < 256; off += 16)
        std::printf("%02zx  %s\n", off, hex_bytes(p + off, 16).c_str());
}

std::string oui_text(const uint8_t *o)
{
    // Three bytes need 8 characters and the terminator, so 16 is ample.
    char b[16];
    std::snprintf(b, sizeof b, "%02x:%02x:%02x", o[0], o[1], o[2]);
    return b;
}

// The date code YYMMDD as 20YY-MM-DD, with a lot code after it if any.
std::string date_text(const std::string &d)
{
    // A code too short to hold a date is returned as it is, which also keeps the substr calls
    // below in range.
    if (d.size() < 6)
        return d;
    // For example, 190412A1 becomes "2019-04-12 lot A1". Only the text output uses this form; the
    // JSON carries the code as decoded.
    std::string s = "20" + d.substr(0, 2) + "-" + d.substr(2, 2) + "-" + d.substr(4, 2);
    if (d.size() > 6)
        s += " lot " + d.substr(6);
    return s;
}

// Builds the object for one measured quantity, with the raw word beside the converted value. Pass
// power only for values in mW, since the dBm figure is derived from them.
nlohmann::ordered_json monitor_json(const SfpMonitor &m, const char *unit, bool power)
{
    nlohmann::ordered_json j{{"raw", hex(m.raw, 4)},
                             {"value", m.value},
                             {"unit", unit}};
    if (power)
        j["dbm"] = m.value > 0 ? nlohmann::ordered_json(10.0 * std::log10(m.value))
                               : nlohmann::ordered_json("no light");
    j["thresholds"] = {{"high_alarm", m.high_alarm},
                       {"low_alarm", m.low_alarm},
                       {"high_warning", m.high_warning},
                       {"low_warning", m.low_warning}};
    // Filled in whether or not the module implements the flags; "flags_implemented" at the top
    // level tells a reader which it is.
    j["state"] = sfp_state_text(m);
    return j;
}

// fmt must hold exactly one floating-point conversion, because it formats the value and is
// repeated for the thresholds.
void print_monitor(const char *name, const SfpMonitor &m, const char *fmt, const char *unit,
                   bool power, bool flags)
{
    char value[64];
    std::snprintf(value, sizeof value, fmt, m.value);
    std::string line = std::string(value) + " " + unit;
    if (power)
        line += " (" + dbm_text(m.value) + ")";
    char th[160];
    // "%.2f" turns into "%.2f/%.2f/%.2f/%.2f". The string is built at run time, so the compiler
    // cannot check it against the arguments: four conversions need the four values below.
    std::string f = std::string(fmt) + "/" + fmt + "/" + fmt + "/" + fmt;
    // Ordered from the low alarm up to the high alarm, as the "low ... high" label in the printed
    // line says.
    std::snprintf(th, sizeof th, f.c_str(), m.low_alarm, m.low_warning, m.high_warning,
                  m.high_alarm);
    std::printf("  %-12s %-28s %s   [alarm/warning low %s high]\n", name, line.c_str(),
                flags ? sfp_state_text(m).c_str() : "(no flags)", th);
}

// Reads both pages with one call, then either dumps them or decodes them once into s, from which
// the JSON and the text are both produced.
int run_sfp(int dev, const Opts &o)
{
    HX_SFP_DATA d;
    std::memset(&d, 0, sizeof d);
    if (HX_UINT32 st = HXGetSFPData(dev, 0, &d, sizeof d)) {
        // This status gets its own wording, since it means that no module answers and not that a
        // read went wrong.
        if (st == HXPGT_DEV_NOT_FOUND)
            return fail("no optical module answers in this port", st);
        return fail("read the optical module", st);
    }
    // Taken before decoding, so the dump shows the bytes exactly as the library delivered them.
    if (o.raw) {
        dump_page("page 0xA0 (serial ID)", d.SFPDataA0);
        dump_page("page 0xA2 (diagnostics)", d.SFPDataA2);
        return 0;
    }
    const SfpInfo s = decode_sfp(d.SFPDataA0, d.SFPDataA2);
    if (o.json) {
        nlohmann::ordered_json j{
            {"identifier", coded(hex(s.identifier, 2), sfp_identifier_text(s.identifier))},
            {"connector", coded(hex(s.connector, 2), sfp_connector_text(s.connector))},
            {"vendor", s.vendor},
            {"oui", oui_text(s.oui)},
            {"part", s.part},
            {"revision", s.revision},
            {"serial", s.serial},
            {"date", s.date}};
        // A cable has a length and other modules a wavelength, so the output holds one of "cable"
        // and "wavelength_nm" and never both.
        if (s.cable)
            j["cable"] = {{"kind", s.active_cable ? "active" : "passive copper"},
                          {"length_m", s.cable_length_m}};
        else
            j["wavelength_nm"] = s.wavelength_nm;
        j["rate_mbd"] = s.rate_mbd;
        j["check_codes_valid"] = {{"base", s.cc_base_ok}, {"extended", s.cc_ext_ok}};
        j["diagnostics"] = s.diagnostics;
        // These keys are absent without diagnostics, so a reader should look at "diagnostics"
        // before asking for a temperature or a power.
        if (s.diagnostics) {
            j["monitoring_type"] = coded(hex(s.dm_type, 2), s.external ? "externally calibrated"
                                                                       : "internally calibrated");
            // Adds a third member to the object assigned above. It has to come after that
            // assignment, which would otherwise replace the object and drop it.
            j["check_codes_valid"]["diagnostics"] = s.cc_dmi_ok;
            j["flags_implemented"] = s.flags;
            j["temperature"] = monitor_json(s.temperature, "C", false);
            j["vcc"] = monitor_json(s.vcc, "V", false);
            j["bias"] = monitor_json(s.bias, "mA", false);
            j["tx_power"] = monitor_json(s.tx_power, "mW", true);
            j["rx_power"] = monitor_json(s.rx_power, "mW", true);
        }
        print_json(j);
        return 0;
    }
    std::printf("identifier   %s (%s)\n", hex(s.identifier, 2).c_str(),
                sfp_identifier_text(s.identifier).c_str());
    std::printf("connector    %s (%s)\n", hex(s.connector, 2).c_str(),
                sfp_connector_text(s.connector).c_str());
    std::printf("vendor       %s (OUI %s)\n", s.vendor.c_str(), oui_text(s.oui).c_str());
    std::printf("part         %s revision %s\n", s.part.c_str(), s.revision.c_str());
    std::printf("serial       %s\n", s.serial.c_str());
    std::printf("date         %s\n", date_text(s.date).c_str());
    if (s.cable)
        std::printf("cable        %s, %u m\n", s.active_cable ? "active" : "passive copper",
                    s.cable_length_m);
    else
        std::printf("wavelength   %u nm\n", s.wavelength_nm);
    std::printf("rate         %u MBd\n", s.rate_mbd);
    // Invalid check codes bring a warning only; the fields are still printed, as they may be
    // partly readable.
    if (!s.cc_base_ok || !s.cc_ext_ok)
        std::printf("check codes  %s\n", "NOT VALID: the serial ID data may be damaged");
    // The measurements below mean nothing without diagnostics, so the command ends here, and with
    // success: such a module is not an error.
    if (!s.diagnostics) {
        std::printf("diagnostics  none: the module does not implement digital diagnostics\n");
        return 0;
    }
    std::printf("diagnostics  %s%s\n", s.external ? "externally calibrated" : "internally calibrated",
                s.cc_dmi_ok ? "" : " (check code NOT VALID)");
    // Each quantity has its own number of decimals, used for its value and thresholds alike. Only
    // the two optical powers ask for a dBm figure.
    print_monitor("temperature", s.temperature, "%.2f", "°C", false, s.flags);
    print_monitor("vcc", s.vcc, "%.4f", "V", false, s.flags);
    print_monitor("bias", s.bias, "%.3f", "mA", false, s.flags);
    print_monitor("tx power", s.tx_power, "%.4f", "mW", true, s.flags);
    print_monitor("rx power", s.rx_power, "%.4f", "mW", true, s.flags);
    return 0;
}

} // namespace

void add_sfp_command(CLI::App &app, Global &g)
{
    auto *cmd = app.add_subcommand(
        "sfp", "Show the port's optical module (SFF-8472): identity, wavelength or cable, rate, "
               "and temperature, Vcc, laser bias, Tx and Rx power (mW and dBm; zero power is "
               "\"no light\") with their alarm and warning states, calibration applied");
    // The flags below write into this object during parsing, after this function has returned,
    // hence the shared pointer.
    auto o = std::make_shared<Opts>();
    add_instance_option(cmd, o->instance);
    cmd->add_flag("--json", o->json, "Print the decoded fields as JSON (raw words beside values)");
    cmd->add_flag("--raw", o->raw, "Dump both pages (0xA0 and 0xA2) in hex instead");
    cmd->callback(device_command(g, o, [](int dev, Opts &op) { return run_sfp(dev, op); }));
}

} // namespace vtfcli
