// vtfcli events: a port's asynchronous events as they arrive.
//
// The library's event thread fetches the events of enabled ports about
// every 15 seconds into this process's ring of the shared database; the
// command enables events on the port, takes what arrived once a second and
// prints each event.  It ends after one polling interval (or --wait S), or,
// with --follow, at SIGINT or SIGTERM; either way the device is closed, so
// the library leaves the shared database and the process's slot is free.
#include <csignal>
#include <cstdio>
#include <ctime>
#include <memory>
#include <string>

#include <unistd.h>

#include "cli.h"

namespace vtfcli {

namespace {

// One polling interval of the library's event thread, in seconds, and a
// second to take what the pass delivered.
constexpr unsigned kDefaultWait = 16;

volatile std::sig_atomic_t g_stop = 0;

void on_stop(int) { g_stop = 1; }

const char *event_name(HX_UINT32 driver_code)
{
    switch (driver_code) {
    case 0x8010: return "lip";
    case 0x8011: return "link_up";
    case 0x8012: return "link_down";
    case 0x8013: return "lip_reset";
    case 0x8014: return "device_update";
    case 0x8015: return "rscn";
    case 0x8060: return "firmware_restart_done";
    case 0x8080: return "dport_diagnosis";
    case 0x8200: return "els";
    default: return nullptr;
    }
}

constexpr HX_UINT32 kRscn = 0x8015;

std::string now_text()
{
    char buf[32];
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
    return buf;
}

struct Opts {
    HX_UINT32 instance = 0;
    bool follow = false;
    bool json = false;
    unsigned wait = kDefaultWait;
};

void print_event(const Opts &o, const std::string &wwpn, const ASYNCEVENTDETAIL &e)
{
    const char *name = event_name(e.DriverCode);
    const std::string shown = name ? name : hex(e.DriverCode, 4);
    const std::string time = now_text();
    if (o.json) {
        nlohmann::ordered_json j = {{"time", time},
                                    {"instance", o.instance},
                                    {"wwpn", wwpn},
                                    {"event", coded(hex(e.DriverCode, 4), shown)}};
        if (e.DriverCode == kRscn)
            j["rscn"] = {{"address", hex(e.RSCNAddress, 6)}, {"format", e.AddrFormat}};
        std::printf("%s\n", j.dump().c_str());
    } else {
        std::printf("%s  port %u  %s  %s", time.c_str(), unsigned(o.instance), wwpn.c_str(),
                    shown.c_str());
        if (e.DriverCode == kRscn)
            std::printf("  address %s format %u", hex(e.RSCNAddress, 6).c_str(),
                        unsigned(e.AddrFormat));
        std::printf("\n");
    }
    std::fflush(stdout);
}

int run_events(int dev, const Opts &o)
{
    DEVICEPORTPROPERTY port{};
    if (HX_UINT32 st = HXGetHbaDevicePortProperty(dev, 0, &port))
        return fail("read the port's properties", st);
    const std::string wwpn = format_wwn(port.WWN);
    if (HX_UINT32 st = HXEnableAen(dev))
        return fail("enable events on port " + std::to_string(o.instance), st);

    struct sigaction sa {};
    sa.sa_handler = on_stop;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);

    if (isatty(STDERR_FILENO)) {
        std::fprintf(stderr,
                     "vtfcli: events of port %u: the library fetches them about every 15 "
                     "seconds; %s\n",
                     unsigned(o.instance),
                     o.follow ? "Ctrl-C ends." : ("ending after " + std::to_string(o.wait) +
                                                  " seconds (--follow to keep going).")
                                                     .c_str());
    }
    for (unsigned waited = 0; !g_stop && (o.follow || waited < o.wait); ++waited) {
        sleep(1); // cut short by a stop signal
        ASYNCEVENTDETAIL ev[64];
        HX_UINT32 n = 0;
        const HX_UINT32 st = HXGetAenDetail(dev, ev, sizeof ev, &n);
        if (st == HXPGT_PERSISTENT_STORAGE_ERROR)
            return fail("events need the library's shared database (/tmp/vtnative_shared.dat), "
                        "which this process could not join (see VT_FCAPI_DEBUG=4 for why)");
        if (st != 0)
            return fail("read events", st);
        for (HX_UINT32 i = 0; i < n; ++i)
            print_event(o, wwpn, ev[i]);
    }
    return kOk;
}

} // namespace

void add_events_command(CLI::App &app, Global &g)
{
    auto *cmd = app.add_subcommand(
        "events", "Show a port's asynchronous events (link, loop, RSCN, firmware) as they come");
    auto o = std::make_shared<Opts>();
    add_instance_option(cmd, o->instance);
    auto *follow =
        cmd->add_flag("--follow", o->follow, "Keep going until interrupted (SIGINT or SIGTERM)");
    cmd->add_flag("--json", o->json, "One JSON object per event and line");
    cmd->add_option("--wait", o->wait,
                    "Seconds to wait without --follow (default 16: one polling interval)")
        ->transform(number_check(86400))
        ->excludes(follow);
    cmd->footer("The library fetches a port's events about every 15 seconds, so an event\n"
                "shows up to 16 seconds after it happened.  Each line: time, port, WWPN,\n"
                "event, and for an RSCN the affected address and its format.  Ending closes\n"
                "the port, so the library leaves its shared database (exit 0).");
    cmd->callback(device_command(g, o, [](int dev, Opts &op) { return run_events(dev, op); }));
}

} // namespace vtfcli
