// vtfcli: manage Vantrel Fibre Channel and converged adapters through
// libvthxp.  Runs against the simulated host: a running simulator daemon,
// or, when none answers, a host simulated inside the CLI itself.
#include <cstdio>

#include "cli.h"

int main(int argc, char **argv)
{
    CLI::App app{"vtfcli: manage Vantrel Fibre Channel and converged network adapters.\n"
                 "Talks to the simulator daemon when one runs at the socket, otherwise\n"
                 "simulates the built-in demo host (or --host FILE) inside the CLI."};
    app.require_subcommand(1);
    app.set_version_flag("--version", std::string("vtfcli (libvthxp ") + API_VERSION_STR + ")");

    vtfcli::Global g;
    app.add_option("--socket", g.socket,
                   "Simulator daemon socket (default: $VTFC_SIM_SOCKET or /tmp/vtfcsim.sock)");
    app.add_option("--host", g.host_file,
                   "Simulate the host described in this JSON file inside the CLI")
        ->check(CLI::ExistingFile);
    app.add_flag("--embedded", g.embedded,
                 "Simulate the host inside the CLI even when a daemon is running");
    app.add_flag("-v,--verbose", g.verbose, "Say which simulated host is used");

    vtfcli::add_list_command(app, g);
    vtfcli::add_info_command(app, g);
    vtfcli::add_flash_command(app, g);
    vtfcli::add_vpd_command(app, g);
    vtfcli::add_nvram_command(app, g);
    app.footer("A host simulated inside the CLI lives only as long as the command: changes\n"
               "(flash, VPD, NVRAM) persist when a simulator daemon serves the socket.");

    CLI11_PARSE(app, argc, argv);
    return 0;
}
