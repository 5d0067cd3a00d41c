// vtfcli temp and beacon: a board's temperature and a port's identification
// beacon (the blinking LED).
#include <cstdio>
#include <memory>
#include <string>

#include "cli.h"

namespace vtfcli {

namespace {

// Implements two small commands, one that reads a board's temperature and one that reads or
// switches a port's beacon. Each is registered with its own option block, and its callback hands
// an opened device and the parsed options to a run function. That function calls the driver
// library, stops at the first nonzero status with a message, and prints either text or JSON. The
// beacon command changes the mode first and then reads it back, so what it prints is the port's
// answer and not the request.
int run_temp(int dev, bool json)
{
    BOARD_TEMP t{};
    if (HX_UINT32 st = HXGetBoardTemp(dev, 0, &t, sizeof t))
        return fail("read the board temperature", st);
    // FracTemp counts hundredths of a degree.
    const double celsius = t.IntTemp + t.FracTemp / 100.0;
    if (json) {
        print_json(nlohmann::ordered_json{
            {"int_temp", t.IntTemp}, {"frac_temp", t.FracTemp}, {"celsius", celsius}});
        return 0;
    }
    // The fraction is padded to two digits because it counts hundredths: 45 and 7 print as 45.07,
    // where an unpadded 45.7 would read as seven tenths.
    std::printf("%u.%02u °C\n", unsigned(t.IntTemp), unsigned(t.FracTemp % 100));
    return 0;
}

std::string beacon_text(HX_UINT32 mode)
{
    switch (mode) {
    case HXPGT_BEACON_ON: return "on";
    case HXPGT_BEACON_OFF: return "off";
    default: return "unknown";
    }
}

int run_beacon(int dev, const std::string &action, bool json)
{
    // An action other than these two falls through to the read below, which is how "status" works
    // without changing anything.
    if (action == "on" || action == "off") {
        const HX_UINT32 mode = action == "on" ? HXPGT_BEACON_ON : HXPGT_BEACON_OFF;
        if (HX_UINT32 st = HXUpdateBeaconControl(dev, mode))
            return fail("turn the beacon " + action, st);
    }
    HX_UINT32 mode = 0;
    if (HX_UINT32 st = HXGetBeaconControl(dev, &mode))
        return fail("read the beacon", st);
    if (json) {
        print_json(nlohmann::ordered_json{{"beacon", coded(mode, beacon_text(mode))}});
        return 0;
    }
    std::printf("beacon %s\n", beacon_text(mode).c_str());
    return 0;
}

} // namespace

void add_hardware_commands(CLI::App &app, Global &g)
{
    {
        auto *cmd = app.add_subcommand(
            "temp", "Show the board temperature (degrees Celsius; the fraction is read as "
                    "hundredths of a degree)");
        // Both blocks declare their own Opts, cmd and o, so the braces around them keep the names
        // apart.
        struct Opts {
            HX_UINT32 instance = 0;
            bool json = false;
        };
        auto o = std::make_shared<Opts>();
        add_instance_option(cmd, o->instance);
        cmd->add_flag("--json", o->json, "Print the raw fields and the temperature as JSON");
        cmd->callback(
            device_command(g, o, [](int dev, Opts &op) { return run_temp(dev, op.json); }));
    }
    {
        auto *cmd = app.add_subcommand(
            "beacon", "Turn a port's identification beacon on or off, or show it");
        struct Opts {
            HX_UINT32 instance = 0;
            std::string action = "status";
            bool json = false;
        };
        auto o = std::make_shared<Opts>();
        cmd->add_option("action", o->action, "on, off or status (the default)")
            ->check(CLI::IsMember({"on", "off", "status"}));
        add_instance_option(cmd, o->instance);
        cmd->add_flag("--json", o->json, "Print the beacon mode as JSON");
        cmd->callback(device_command(g, o, [&g](int dev, Opts &op) {
            // Showing the beacon changes nothing, so just "on" and "off" come here, before the
            // mode is updated.
            if (op.action != "status")
                note_change_ends(g);
            return run_beacon(dev, op.action, op.json);
        }));
    }
}

} // namespace vtfcli
