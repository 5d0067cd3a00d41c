// vtfcli: manage Vantrel Fibre Channel and converged adapters through
// libvthxp.  Runs against the simulated host: a running simulator daemon,
// or, when none answers, a host simulated inside the CLI itself.
//
// Conventions every command follows:
//  - exit codes: 0 success, 1 the operation failed, 2 usage (the command
//    line is wrong), 3 no such adapter port or no host; never a parser's
//    own codes;
//  - messages about failures go to stderr and begin with "vtfcli:";
//    results go to stdout;
//  - numbers are decimal unless written with 0x; each field is printed in
//    one base in the table and in JSON alike (identifiers, codes and bit
//    sets in hexadecimal, JSON giving them as "0x..." texts; counts and
//    sizes in decimal);
//  - coded values are shown with their meaning in the table, and JSON keeps
//    the raw value beside it ({"raw": ..., "meaning": ...}).
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "cli.h"

namespace {

const char kFooter[] =
    "Exit status: 0 success; 1 the operation failed; 2 usage error (unknown\n"
    "command or option, bad number, value out of range); 3 no such adapter port,\n"
    "or no host (no simulator daemon answers at the socket named).\n"
    "\n"
    "Numbers are decimal unless written with 0x.  Run `vtfcli COMMAND --help` for\n"
    "a command's options.\n"
    "\n"
    "Where vtfcli talks to: --socket PATH or VTFC_SIM_SOCKET=PATH names a simulator\n"
    "daemon, which must answer there.  Without either, the daemon at\n"
    "/tmp/vtfcsim.sock is used when one answers, else the built-in demo host is\n"
    "simulated inside vtfcli: then a change (NVRAM) ends with the command, and the\n"
    "command says so.  --host FILE simulates the host that FILE describes inside\n"
    "vtfcli; --embedded the demo host, even when a daemon runs.";

std::string name_of(const std::string &arg)
{
    size_t eq = arg.find('=');
    if (arg.rfind("--", 0) == 0)
        return eq == std::string::npos ? arg : arg.substr(0, eq);
    return arg.substr(0, 2); // -i5: option -i with its value attached
}

// Walks the command words of argv the way the parser will and refuses a
// word that names no command where a command is expected, naming the
// nearest command.  Returns kOk or kUsage.
int check_command_words(CLI::App &app, int argc, char **argv)
{
    CLI::App *cur = &app;
    std::string path = "vtfcli";
    for (int i = 1; i < argc; ++i) {
        const std::string tok = argv[i];
        if (tok == "--")
            break;
        if (tok.size() > 1 && tok[0] == '-') {
            const std::string name = name_of(tok);
            const CLI::Option *opt = cur->get_option_no_throw(name);
            const bool attached = name.size() < tok.size();
            if (opt != nullptr && opt->get_items_expected_max() > 0 && !attached)
                ++i; // the option's value
            continue;
        }
        auto subs = cur->get_subcommands([](CLI::App *) { return true; });
        if (subs.empty())
            break; // a command's own arguments from here on
        CLI::App *next = nullptr;
        std::vector<std::string> names;
        for (CLI::App *s : subs) {
            names.push_back(s->get_name());
            if (s->check_name(tok))
                next = s;
        }
        if (next == nullptr) {
            std::string msg = "vtfcli: unknown " +
                              (cur == &app ? std::string() : path.substr(7) + " ") +
                              "command '" + tok + "'";
            std::string near = vtfcli::nearest(tok, names);
            if (!near.empty())
                msg += "; did you mean '" + near + "'?";
            std::fprintf(stderr, "%s\nRun '%s --help' for the commands.\n", msg.c_str(),
                         path.c_str());
            return vtfcli::kUsage;
        }
        cur = next;
        path += " " + tok;
    }
    return vtfcli::kOk;
}

// The command path of the deepest subcommand the parser selected.
std::string command_path(const CLI::App &app)
{
    std::string path = "vtfcli";
    const CLI::App *cur = &app;
    while (!cur->get_subcommands().empty()) {
        cur = cur->get_subcommands().front();
        path += " " + cur->get_name();
    }
    return path;
}

} // namespace

int main(int argc, char **argv)
{
    CLI::App app{"vtfcli: manage Vantrel Fibre Channel and converged network adapters.\n"
                 "Talks to the simulator daemon when one runs at the socket, otherwise\n"
                 "simulates the built-in demo host (or --host FILE) inside the CLI.",
                 "vtfcli"};
    app.set_version_flag("--version", std::string("vtfcli ") + VTFC_VERSION + " (libvthxp " +
                                          API_VERSION_STR + ")");

    vtfcli::Global g;
    auto *socket = app.add_option("--socket", g.socket,
                                  "Simulator daemon socket; it must answer there (default: "
                                  "$VTFC_SIM_SOCKET, else /tmp/vtfcsim.sock)");
    auto *host = app.add_option("--host", g.host_file,
                                "Simulate the host described in this JSON file inside the CLI")
                     ->check(CLI::ExistingFile);
    auto *embedded = app.add_flag("--embedded", g.embedded,
                                  "Simulate the demo host inside the CLI even when a daemon runs");
    socket->excludes(host);
    socket->excludes(embedded);
    host->excludes(embedded);
    app.add_flag("-v,--verbose", g.verbose, "Say which simulated host is used");

    vtfcli::add_list_command(app, g);
    vtfcli::add_info_command(app, g);
    vtfcli::add_flash_command(app, g);
    vtfcli::add_vpd_command(app, g);
    vtfcli::add_cna_command(app, g);
    vtfcli::add_nvram_command(app, g);
    vtfcli::add_hardware_commands(app, g);
    vtfcli::add_events_command(app, g);
    vtfcli::add_targets_command(app, g);
    vtfcli::add_luns_command(app, g);
    vtfcli::add_scsi_command(app, g);
    vtfcli::add_vport_command(app, g);
    app.footer(kFooter);

    if (argc <= 1) {
        std::cout << app.help();
        return vtfcli::kOk;
    }
    // "vtfcli [OPTIONS] help [COMMAND...]" is "vtfcli [OPTIONS] [COMMAND...] --help".
    std::vector<char *> args(argv, argv + argc);
    static char help_flag[] = "--help";
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string tok = args[i];
        if (tok.size() > 1 && tok[0] == '-') {
            const CLI::Option *opt = app.get_option_no_throw(name_of(tok));
            if (opt != nullptr && opt->get_items_expected_max() > 0 && name_of(tok) == tok)
                ++i;
            continue;
        }
        if (tok == "help") {
            args.erase(args.begin() + static_cast<long>(i));
            args.push_back(help_flag);
        }
        break;
    }
    argc = static_cast<int>(args.size());
    argv = args.data();
    if (int rc = check_command_words(app, argc, argv))
        return rc;
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp &) {
        std::cout << app.help();
        return vtfcli::kOk;
    } catch (const CLI::CallForAllHelp &) {
        std::cout << app.help("", CLI::AppFormatMode::All);
        return vtfcli::kOk;
    } catch (const CLI::CallForVersion &e) {
        std::cout << e.what() << "\n";
        return vtfcli::kOk;
    } catch (const CLI::RuntimeError &e) {
        // A command's own exit code (the command has said why).
        return e.get_exit_code();
    } catch (const CLI::ParseError &e) {
        const std::string path = command_path(app);
        std::fprintf(stderr, "vtfcli: %s\nRun '%s --help' for its usage.\n", e.what(),
                     path.c_str());
        return vtfcli::kUsage;
    }
    return vtfcli::kOk;
}
