// What vtfcsimd tells: the line saying it is ready and where, the
// time-stamped running log of -v (requests, state changes, faults used),
// --control for shell users, and its help.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell_command.h"
#include "signatures.h"
#include "sim_daemon.h"
#include "vmk_mgmt_backend.h"
#include "vtfcsim/host.h"

namespace {

using nlohmann::json;
using vtfctest::Daemon;

// A file that is missing or can't be opened gives an empty string and no error, so a caller that
// polls simply finds nothing yet.
std::string read_file(const std::string &path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Text after the last newline counts as a line of its own: "a\n" gives one line, "a\nb" two, and
// empty text none.
std::vector<std::string> lines_of(const std::string &text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

// A shell command's output and exit status (tests/support/shell_command.h).
using Result = vtfctest::CommandResult;
Result run(const std::string &cmd) { return vtfctest::run_command(cmd); }

const std::string kDaemon = VTFCSIMD_PATH;

// A daemon whose standard error goes to a file in a directory of its own.
struct LoggedDaemon {
    // The redirection is part of the argument text, so Daemon has to start its command through a
    // shell for the log to be written.
    explicit LoggedDaemon(const std::string &args)
        : dir(make_dir()), log(dir + "/stderr.log"), daemon(args + " 2>" + log) {}
    // This body runs while the daemon member still exists. The log goes first because rmdir
    // removes only an empty directory.
    ~LoggedDaemon() { std::remove(log.c_str()), ::rmdir(dir.c_str()); }
    // mkdtemp replaces the X's in place, so it needs a writable array. The name is copied into the
    // returned string before that array goes away.
    static std::string make_dir() {
        char t[] = "/tmp/vtfcsimd-log-XXXXXX";
        return ::mkdtemp(t);
    }
    // Reads the file anew at each call, so two calls can differ while the daemon is still writing.
    std::string text() { return read_file(log); }
    // Waits until the log holds `what`.
    bool shows(const std::string &what) {
        return Daemon::wait_for([&] { return text().find(what) != std::string::npos; });
    }
    // Members are initialized in the order of their declaration: log is built from dir, and the
    // daemon's arguments from log. Moving daemon up would start it with a string not yet
    // constructed.
    std::string dir, log;
    Daemon daemon;
};

// Milliseconds take exactly three digits, and at least one character must follow the prefix. The
// ready line without -v carries no stamp and would not match.
const std::regex kStamp(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} vtfcsimd: .+$)");

TEST(DaemonLog, SaysWhenItIsReadyAndWhere) {
    // Both numbers come back in the ready line checked below, which shows that the options took
    // effect and were not merely accepted.
    LoggedDaemon d("--max-clients 9 --stall-timeout 1234");
    ASSERT_TRUE(d.daemon.ready());
    ASSERT_TRUE(d.shows("ready"));
    // once it says so, it serves
    EXPECT_TRUE(vtfcsim::daemon_control({{"op", "ping"}}, d.daemon.socket())["ok"].get<bool>());
    // The log is read after the ping, so the count of one also shows that a control request leaves
    // no line here.
    const auto lines = lines_of(d.text());
    ASSERT_EQ(lines.size(), 1u) << d.text();
    const std::string name = vtfcsim::Host::demo_description().value("name", "");
    EXPECT_TRUE(std::regex_match(
        lines[0], std::regex("vtfcsimd: ready on " + d.daemon.socket() + ": host " + name +
                             R"(, pid \d+ \(at most 9 clients, stall timeout 1234 ms\))")))
        << lines[0];
    // without -v the requests leave no line
    {
        vmkmgmt::set_backend(nullptr);
        ::setenv(VMK_MGMT_SOCKET_ENV, d.daemon.socket().c_str(), 1);
        vtfctest::Session s(vtfctest::fc_sig());
        vt_hba_cnt_cb cnt{};
        EXPECT_EQ(s.call(VT_GET_HBA_CNT, cnt), VMK_OK);
        ::unsetenv(VMK_MGMT_SOCKET_ENV);
    }
    // Stopping before the last read lets anything written at shutdown reach the file. The count
    // stays at one, so without -v the shutdown is not logged either.
    EXPECT_EQ(d.daemon.stop(), 0);
    EXPECT_EQ(lines_of(d.text()).size(), 1u) << d.text();
}

TEST(DaemonLog, DaemonizedItSaysSoBeforeTheLauncherReturns) {
    char t[] = "/tmp/vtfcsimd-bg-XXXXXX";
    const std::string dir = ::mkdtemp(t);
    const std::string sock = dir + "/s", pidf = dir + "/pid", err = dir + "/err";
    // The log is read once, without polling: the ready line has to be there by the time the
    // launcher exits with 0.
    ASSERT_EQ(std::system((kDaemon + " -d -s " + sock + " -p " + pidf + " 2>" + err).c_str()), 0);
    EXPECT_NE(read_file(err).find("vtfcsimd: ready on " + sock), std::string::npos)
        << read_file(err);
    // An unreadable pid file leaves 0 here. The check above 1 matters because kill with 0 signals
    // the test's whole process group, and 1 is the init process.
    pid_t pid = 0;
    std::ifstream(pidf) >> pid;
    ASSERT_GT(pid, 1);
    ::kill(pid, SIGTERM);
    // The daemon is not a child of this process and can't be waited for, so the removal of its
    // socket serves as the sign that it has shut down.
    EXPECT_TRUE(Daemon::wait_for([&] { return !Daemon::exists(sock); }));
    std::remove(err.c_str());
    ::rmdir(dir.c_str());
}

// A session's requests through the library's stand-in: one line for each
// request with its callback, host number and status, one for each state
// change and one for each fault used, every line time-stamped.
TEST(DaemonLog, VerboseLogsRequestsStateChangesAndFaults) {
    LoggedDaemon d("-v");
    ASSERT_TRUE(d.daemon.ready());
    ASSERT_TRUE(d.shows("ready"));
    // The fault is added before the session opens, so its line precedes the registration. It is
    // bound to host 6 with a count of 1: host 5 stays unaffected and the log must end the fault's
    // line with "used up".
    vtfcsim::daemon_control({{"op", "add_fault"},
                             {"fault", {{"callback", "VT_GET_HBA_NODE"},
                                        {"host_no", 6},
                                        {"driver_status", 22},
                                        {"count", 1}}}},
                            d.daemon.socket());
    vmkmgmt::set_backend(nullptr);
    ::setenv(VMK_MGMT_SOCKET_ENV, d.daemon.socket().c_str(), 1);
    {
        // The session closes at the end of this scope, which puts its "ended" line before those of
        // the refused control request and the shutdown.
        vtfctest::Session s(vtfctest::fc_sig());
        ASSERT_EQ(s.rc(), 0);
        vt_hba_node_cb node{};
        node.host_no = 5;
        EXPECT_EQ(s.call(VT_GET_HBA_NODE, node), VMK_OK);
        // Clearing the record keeps the previous reply's data and status out of the next request.
        node = {};
        node.host_no = 6;
        // The call itself succeeds although the fault is used: a driver_status fault shows in the
        // record's status, not in the returned value. The same goes for the unknown host 99.
        EXPECT_EQ(s.call(VT_GET_HBA_NODE, node), VMK_OK);
        node = {};
        node.host_no = 99;
        EXPECT_EQ(s.call(VT_GET_HBA_NODE, node), VMK_OK);
        // make_unique zeroes the record, so only the fields set below differ from 0. The length of
        // 512 comes back in the log as "wrote NVRAM (512 bytes)".
        auto nv = std::make_unique<vt_nvram_cb>();
        nv->host_no = 5;
        nv->nvram.len = 512;
        EXPECT_EQ(s.call(VT_WRITE_NVRAM, *nv), VMK_OK);
        EXPECT_EQ(nv->status, 0u);
        vt_reset_fw_cb reset{};
        reset.host_no = 5;
        reset.sub_code = INT_SC_RESET_FC_FW;
        EXPECT_EQ(s.call(VT_RESET_FW, reset), VMK_OK);
        // This request has no host number, so its expected log line has no "host" part.
        vt_hba_cnt_cb cnt{};
        EXPECT_EQ(s.call(VT_GET_HBA_CNT, cnt), VMK_OK);
    }
    ::unsetenv(VMK_MGMT_SOCKET_ENV);
    vtfcsim::daemon_control({{"op", "nope"}}, d.daemon.socket());
    // The log is read only after the daemon has exited, so its last lines are complete.
    EXPECT_EQ(d.daemon.stop(), 0);

    const auto lines = lines_of(d.text());
    for (const std::string &l : lines) EXPECT_TRUE(std::regex_match(l, kStamp)) << l;
    // in this order (other lines between them are connections coming and
    // going)
    const char *expected[] = {
        R"(vtfcsimd: ready on .*)",
        R"(vtfcsimd: client (\d+): control add_fault: ok)",
        R"(vtfcsimd: client (\d+): registered vtnativefc \(session \d+\))",
        R"(vtfcsimd: client (\d+): VT_GET_HBA_NODE host 5: EXT_STATUS_OK)",
        R"(vtfcsimd: client (\d+): VT_GET_HBA_NODE host 6: EXT_STATUS_DEVICE_OFFLINE)",
        R"(vtfcsimd: client (\d+): VT_GET_HBA_NODE host 6: fault used: .*"driver_status":22.*, used up)",
        R"(vtfcsimd: client (\d+): VT_GET_HBA_NODE host 99: EXT_STATUS_DEV_NOT_FOUND)",
        R"(vtfcsimd: client (\d+): VT_WRITE_NVRAM host 5: EXT_STATUS_OK)",
        R"(vtfcsimd: client (\d+): VT_WRITE_NVRAM host 5: wrote NVRAM \(512 bytes\))",
        R"(vtfcsimd: client (\d+): VT_RESET_FW host 5: EXT_STATUS_OK)",
        R"(vtfcsimd: client (\d+): VT_RESET_FW host 5: restarted fc_fw: .*running_fw_version.*)",
        R"(vtfcsimd: client (\d+): VT_GET_HBA_CNT: EXT_STATUS_OK)",
        R"(vtfcsimd: client (\d+): session \d+ of vtnativefc ended)",
        R"(vtfcsimd: client (\d+): control nope: failed: unknown op "nope")",
        R"(vtfcsimd: shutting down)",
    };
    // Index of the next line to look at. It only moves forward, which is what makes the check one
    // of order.
    size_t at = 0;
    std::string session_client;
    for (const char *e : expected) {
        // regex_match must cover the whole line, so the leading ".* " takes up the time stamp.
        const std::regex re(std::string(".* ") + e);
        while (at < lines.size() && !std::regex_match(lines[at], re)) ++at;
        // Stops the test here, since the code below would otherwise index past the last line.
        ASSERT_LT(at, lines.size()) << "no line (in order) matching: " << e << "\n" << d.text();
        std::smatch m;
        // Matches again to fill the capture groups, where m[1] is the client number.
        std::regex_match(lines[at], m, re);
        // the session's lines name its client
        if (std::string(e).find("VT_") != std::string::npos ||
            std::string(e).find("session") != std::string::npos) {
            // The registration is the first pattern to get here and sets the number that later
            // ones must repeat. Control requests are left out because they arrive on connections
            // of their own.
            if (session_client.empty()) session_client = m[1];
            EXPECT_EQ(m[1], session_client) << lines[at];
        }
        // Steps past the matched line so that one line can't satisfy two patterns.
        ++at;
    }
    // a read changes nothing: its status line is all there is of it
    size_t node5 = 0;
    for (const std::string &l : lines) node5 += l.find("VT_GET_HBA_NODE host 5") != std::string::npos;
    EXPECT_EQ(node5, 1u) << d.text();
}

TEST(DaemonControl, SendsOneRequestAndPrintsTheReply) {
    Daemon d;
    ASSERT_TRUE(d.ready());
    const std::string to = kDaemon + " --socket " + d.socket() + " --control ";
    struct Case {
        const char *what;
        std::string cmd;
        int status;
        std::string out; // a part of what is printed (stdout and stderr)
    };
    // The statuses tell the outcomes apart: 0 for a request carried out, 1 for one the daemon
    // refused, 2 for wrong usage and 3 when no daemon answers. The refused op is expected with
    // backslashes before its quotes because the error is printed inside JSON text.
    const Case cases[] = {
        {"ping", to + "'{\"op\": \"ping\"}'", 0, "\"ok\": true"},
        {"a refused op", to + "'{\"op\": \"nope\"}'", 1, "unknown op \\\"nope\\\""},
        {"not JSON", to + "'{op: ping'", 2, "vtfcsimd: --control: not valid JSON"},
        {"from standard input", "echo '{\"op\": \"sessions\"}' | " + to + "-", 0, "\"sessions\": []"},
        {"no daemon", kDaemon + " --socket " + d.dir() + "/none.sock --control '{\"op\": \"ping\"}'",
         3, "vtfcsimd: no simulator daemon at " + d.dir() + "/none.sock"},
        {"with an option of the daemon", to + "'{\"op\": \"ping\"}' --max-clients 3", 2,
         "--max-clients is an option of the daemon itself"},
    };
    for (const Case &c : cases) {
        // In the piped case the added redirection applies to the last command, which is the one
        // under test.
        Result r = run(c.cmd + " 2>&1");
        EXPECT_EQ(r.status, c.status) << c.what << ": " << r.out;
        EXPECT_NE(r.out.find(c.out), std::string::npos) << c.what << ": " << r.out;
    }
    // the reply is the daemon's, as JSON; a change made through it stays
    Result add = run(to + "'{\"op\": \"add_fault\", \"fault\": {\"callback\": \"VT_GET_HBA_PORT\", "
                          "\"driver_status\": 1}}'");
    ASSERT_EQ(add.status, 0) << add.out;
    EXPECT_EQ(json::parse(add.out), json({{"ok", true}}));
    // Each command is a separate process with its own connection, so finding the fault here shows
    // that the daemon keeps it after the one that added it has gone.
    Result desc = run(to + "'{\"op\": \"describe\"}'");
    ASSERT_EQ(desc.status, 0);
    auto faults = json::parse(desc.out)["description"]["faults"];
    ASSERT_EQ(faults.size(), 1u) << desc.out;
    EXPECT_EQ(faults[0]["callback"], "VT_GET_HBA_PORT");
}

TEST(DaemonHelp, NamesEveryOptionTheLimitsAndTheExitStatuses) {
    Result r = run(kDaemon + " --help");
    EXPECT_EQ(r.status, 0);
    for (const char *part :
         {"--socket", "--host", "--demo", "--foreground", "--daemonize", "--pid-file", "--verbose",
          "--max-clients", "=64", "--stall-timeout", "=10000", "--print-demo", "--control",
          VMK_MGMT_SOCKET_ENV, VMK_MGMT_DEFAULT_SOCKET, "vtfcsimd: ready on SOCKET", "Examples:",
          "Limits:", "256 KiB", "Exit status:", "sim/HOSTS.md"})
        EXPECT_NE(r.out.find(part), std::string::npos) << part;
    Result bad = run(kDaemon + " --no-such-option 2>&1");
    EXPECT_EQ(bad.status, 2);
    // rfind with position 0 looks only at the start of the text, so this checks that the message
    // begins with the prefix.
    EXPECT_EQ(bad.out.rfind("vtfcsimd: ", 0), 0u) << bad.out;
    EXPECT_NE(bad.out.find("--help"), std::string::npos) << bad.out;
}

} // namespace
