// Where vtfcli talks to and what it says about it: a named socket must
// answer, the built-in host is used only when none is named, a change on a
// host inside the command says it ends with it; a user who may not take
// the host's adapter lock is told so; the connection each kind of port of
// a host description reports.
#include <gtest/gtest.h>

#include <grp.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli_run.h"
#include "sim_daemon.h"
#include "signatures.h"

namespace {

using clitest::cli;
using clitest::contains;
using clitest::Result;

// A socket with nothing behind it, named by the variable or by the option,
// fails the command (exit 3) and nothing runs on a host of the CLI's own.
TEST(VtfcliHost, ADeadSocketFailsWhicheverWayItIsNamed)
{
    clitest::TempDir dir;
    const std::string dead = dir.file("dead.sock");
    const std::string missing = dir.file("missing.sock");
    ASSERT_TRUE(clitest::make_dead_socket(dead));
    struct Case {
        const char *name;
        std::vector<std::string> args;
        clitest::Env env;
        std::string message;
    };
    const std::vector<std::string> set{"nvram", "set", "-i", "0", "EnableADISC", "1"};
    auto with = [](std::vector<std::string> a, const std::vector<std::string> &b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    const Case cases[] = {
        {"variable, dead socket", {"list"}, {{"VTFC_SIM_SOCKET", dead}},
         "vtfcli: no simulator daemon answers at " + dead + " (named by VTFC_SIM_SOCKET)\n"},
        {"variable, no file", {"list"}, {{"VTFC_SIM_SOCKET", missing}},
         "vtfcli: no simulator daemon answers at " + missing + " (named by VTFC_SIM_SOCKET)\n"},
        {"variable, a change", set, {{"VTFC_SIM_SOCKET", dead}},
         "vtfcli: no simulator daemon answers at " + dead + " (named by VTFC_SIM_SOCKET)\n"},
        {"option, dead socket", {"--socket", dead, "list"}, {},
         "vtfcli: no simulator daemon answers at " + dead + "\n"},
        {"option, a change", with({"--socket", dead}, set), {},
         "vtfcli: no simulator daemon answers at " + dead + "\n"},
        {"option wins over the variable", {"--socket", dead, "info", "-i", "0"},
         {{"VTFC_SIM_SOCKET", missing}}, "vtfcli: no simulator daemon answers at " + dead + "\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Result r = cli(c.args, c.env);
        EXPECT_EQ(r.code, 3);
        EXPECT_EQ(r.err, c.message);
        EXPECT_EQ(r.out, "") << "nothing listed, nothing written";
    }
}

// --host and --socket name two different hosts: refused as a usage error.
TEST(VtfcliHost, HostAndSocketTogetherAreRefused)
{
    clitest::TempDir dir;
    ASSERT_TRUE(dir.write("h.json", R"({"adapters": [{"family": "BIRCH2"}]})"));
    Result r = cli({"--host", dir.file("h.json"), "--socket", dir.file("s.sock"), "list"});
    EXPECT_EQ(r.code, 2);
    EXPECT_TRUE(contains(r.err, "vtfcli: --socket excludes --host")) << r.err;
    EXPECT_EQ(r.out, "");
}

// The built-in host: used when no socket is named and no daemon answers at
// the default one; a change on it says that it ends with the command, a
// read says nothing of the kind.  With a daemon named, the change persists
// and nothing is said.
TEST(VtfcliHost, AChangeOnAHostInsideTheCommandSaysItEndsWithIt)
{
    const std::string note = "so the change ends with it (run vtfcsimd to keep changes)";
    Result set = cli({"--embedded", "nvram", "set", "-i", "0", "RetryCount", "9"});
    EXPECT_EQ(set.code, 0) << set.err;
    EXPECT_TRUE(contains(set.err, "vtfcli: note: the built-in demo host is simulated inside this "
                                  "command, " + note))
        << set.err;
    EXPECT_TRUE(contains(set.out, "RetryCount is now 9")) << set.out;
    // The change ended with that command: the next one sees the demo's 8.
    Result again = cli({"--embedded", "nvram", "get", "-i", "0", "RetryCount"});
    EXPECT_EQ(again.out, "RetryCount 8\n");
    EXPECT_FALSE(contains(again.err, "note:")) << "a read changes nothing: " << again.err;

    if (clitest::answers("/tmp/vtfcsim.sock")) {
        GTEST_SKIP() << "a daemon answers at the default socket on this host";
    }
    Result plain = cli({"nvram", "set", "-i", "0", "RetryCount", "9"});
    EXPECT_EQ(plain.code, 0) << plain.err;
    EXPECT_TRUE(contains(plain.err, note)) << "no socket named, no daemon: the built-in host";

    vtfctest::Daemon d("--foreground");
    ASSERT_TRUE(d.ready());
    const clitest::Env env{{"VTFC_SIM_SOCKET", d.socket()}};
    Result kept = cli({"nvram", "set", "-i", "0", "RetryCount", "9"}, env);
    EXPECT_EQ(kept.code, 0) << kept.err;
    EXPECT_EQ(kept.err, "") << "nothing to say: the daemon keeps the change";
    EXPECT_EQ(cli({"nvram", "get", "-i", "0", "RetryCount"}, env).out, "RetryCount 9\n");
}

// The host's semaphore sets are created mode 0644 by root; a user who may
// not take them is told so, with exit 1, by every command that reaches the
// adapters (the listing used to say "No adapter ports found." and exit 0).
TEST(VtfcliHost, AUserWithoutTheAdapterLockIsTold)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to create the sets and drop to another user";
    // Root creates the host's sets (as any earlier use of the library would).
    Result root = cli({"--embedded", "list"});
    ASSERT_EQ(root.code, 0) << root.err;
    auto as_nobody = [] {
        return ::setgroups(0, nullptr) == 0 && ::setgid(65534) == 0 && ::setuid(65534) == 0;
    };
    // A user namespace that maps only this user cannot switch to another.
    Result probe = clitest::run({"/bin/true"}, {}, as_nobody);
    if (probe.code == 126)
        GTEST_SKIP() << "cannot drop to another user here";
    const std::vector<std::vector<std::string>> commands = {
        {"--embedded", "list"},
        {"--embedded", "list", "--json"},
        {"--embedded", "info", "-i", "0"},
        {"--embedded", "nvram", "set", "-i", "0", "RetryCount", "9"},
    };
    for (const auto &args : commands) {
        SCOPED_TRACE(args[1]);
        Result r = cli(args, {}, as_nobody);
        EXPECT_EQ(r.code, 1) << r.out << r.err;
        EXPECT_EQ(r.err, "vtfcli: cannot open the adapter lock: permission denied; run as root\n");
        EXPECT_EQ(r.out, "");
    }
    // The library also logs the failed load, at the error level.
    Result logged = cli({"--embedded", "info", "-i", "0"}, {{"VT_FCAPI_DEBUG", "4"}}, as_nobody);
    EXPECT_TRUE(contains(logged.err, "Failed creation of flash semaphore. errno=13")) << logged.err;
}

// The connection a port reports, for each kind of port a host description
// can give.  The vendor API's connection mode is loop (private and public
// loops) or point-to-point (a port attached to a fabric and one cabled to
// another N_Port alike); a port whose link is down has no connection.
TEST(VtfcliHost, ConnectionFollowsEachKindOfPort)
{
    struct Kind {
        const char *name;
        const char *port; // the port's description
        int mode;         // ConnectionMode raw
        const char *connection;
        const char *state;
        const char *speed;
    };
    const Kind kinds[] = {
        {"private loop", R"({"topology": "loop", "speed": 4})", 2, "loop", "online", "4 Gbit/s"},
        {"public loop", R"({"topology": "public_loop", "speed": 4})", 2, "loop", "online",
         "4 Gbit/s"},
        {"point-to-point", R"({"topology": "ptp", "speed": 8})", 1, "fabric or point-to-point",
         "online", "8 Gbit/s"},
        {"fabric", R"({"topology": "fabric", "speed": 8})", 1, "fabric or point-to-point",
         "online", "8 Gbit/s"},
        {"fabric, link down", R"({"topology": "fabric", "state": "loop_down", "speed": 0})", 1,
         "link down", "link down", "link down"},
        {"loop, link down", R"({"topology": "loop", "state": "loop_down", "speed": 0})", 2,
         "link down", "link down", "link down"},
        {"suspended", R"({"topology": "ptp", "state": "suspended", "speed": 8})", 1,
         "fabric or point-to-point", "suspended", "8 Gbit/s"},
    };
    // One dual-port card per two kinds.
    nlohmann::json desc = {{"adapters", nlohmann::json::array()}};
    const size_t n = sizeof kinds / sizeof kinds[0];
    for (size_t i = 0; i < n; i += 2) {
        nlohmann::json card = {{"family", "BIRCH2"}, {"ports", nlohmann::json::array()}};
        for (size_t k = i; k < std::min(n, i + 2); ++k)
            card["ports"].push_back(nlohmann::json::parse(kinds[k].port));
        desc["adapters"].push_back(card);
    }
    clitest::TempDir dir;
    ASSERT_TRUE(dir.write("kinds.json", desc.dump()));
    Result list = cli({"--host", dir.file("kinds.json"), "list", "--json"});
    ASSERT_EQ(list.code, 0) << list.err;
    auto ports = nlohmann::json::parse(list.out);
    ASSERT_EQ(ports.size(), n);
    for (size_t i = 0; i < n; ++i) {
        const Kind &k = kinds[i];
        SCOPED_TRACE(k.name);
        Result r = cli({"--host", dir.file("kinds.json"), "info", "-i", std::to_string(i), "--json"});
        ASSERT_EQ(r.code, 0) << r.err;
        auto port = nlohmann::json::parse(r.out).at("port");
        EXPECT_EQ(port.at("connection"),
                  nlohmann::json({{"raw", k.mode}, {"meaning", k.connection}}));
        EXPECT_EQ(port.at("state").at("meaning"), k.state);
        EXPECT_EQ(port.at("speed").at("meaning"), k.speed);
        EXPECT_EQ(ports[i].at("state").at("meaning"), k.state);
        EXPECT_EQ(ports[i].at("speed").at("meaning"), k.speed);
        Result t = cli({"--host", dir.file("kinds.json"), "info", "-i", std::to_string(i)});
        EXPECT_TRUE(contains(t.out, std::string("connection             ") + k.connection + " (" +
                                        std::to_string(k.mode) + ")"))
            << t.out;
    }
}

} // namespace
