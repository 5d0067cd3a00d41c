// vtfcli vport list: the demo host's virtual port on the BIRCH2's first
// port, in the CLI and behind vtfcsimd, against what `vtfcli list` says of
// the same port; hosts built here with virtual ports on several parents (a
// virtual port discovered before its parent, one whose link is down), none
// at all, and one whose properties cannot be read.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli_run.h"
#include "sim_daemon.h"

namespace {

using clitest::cli;
using clitest::contains;
using clitest::Result;
using nlohmann::json;

const json *by_wwpn(const json &list, const std::string &wwpn) {
    for (const json &e : list)
        if (e.value("wwpn", "") == wwpn) return &e;
    return nullptr;
}

// The demo host's virtual port, whichever way vtfcli reaches the host.
TEST(VportList, DemoHostsVirtualPortOnTheBirch2sFirstPort) {
    vtfctest::Daemon daemon("--foreground");
    ASSERT_TRUE(daemon.ready());
    struct Way {
        const char *what;
        std::vector<std::string> args;
        clitest::Env env;
    } ways[] = {
        {"built-in demo host", {"--embedded"}, {}},
        {"through the daemon", {}, {{"VTFC_SIM_SOCKET", daemon.socket()}}},
    };
    for (const Way &w : ways) {
        SCOPED_TRACE(w.what);
        auto args = [&](std::vector<std::string> more) {
            std::vector<std::string> a = w.args;
            a.insert(a.end(), more.begin(), more.end());
            return a;
        };
        Result r = cli(args({"vport", "list", "--json"}), w.env);
        ASSERT_EQ(r.code, 0) << r.err;
        const json vports = json::parse(r.out);
        ASSERT_TRUE(vports.is_array());
        const json *v = by_wwpn(vports, "21:00:00:1b:7a:17:80:01");
        ASSERT_NE(v, nullptr) << r.out;
        EXPECT_EQ((*v)["wwnn"], "20:00:00:1b:7a:17:80:01");
        EXPECT_EQ((*v)["port_id"], "0x010101");
        EXPECT_EQ((*v)["state"]["meaning"], "online");
        EXPECT_EQ((*v)["parent"]["instance"], 0);
        EXPECT_EQ((*v)["parent"]["wwpn"], "21:00:00:1b:7a:17:00:01") << "the BIRCH2's first port";

        // What `vtfcli list` says of the same ports.
        Result l = cli(args({"list", "--json"}), w.env);
        ASSERT_EQ(l.code, 0) << l.err;
        const json all = json::parse(l.out);
        size_t virtual_ports = 0;
        for (const json &p : all) {
            if (p["type"] != "virtual") {
                EXPECT_EQ(by_wwpn(vports, p["wwpn"]), nullptr) << "a physical port listed";
                continue;
            }
            ++virtual_ports;
            const json *mine = by_wwpn(vports, p["wwpn"]);
            ASSERT_NE(mine, nullptr) << p.dump();
            EXPECT_EQ((*mine)["instance"], p["instance"]);
            EXPECT_EQ((*mine)["parent"]["instance"], p["parent"]);
            EXPECT_EQ((*mine)["pci"], p["pci"]);
        }
        EXPECT_EQ(vports.size(), virtual_ports) << "every virtual port, nothing else";

        Result t = cli(args({"vport", "list"}), w.env);
        ASSERT_EQ(t.code, 0) << t.err;
        EXPECT_TRUE(contains(t.out, "PARENT WWPN")) << t.out;
        EXPECT_TRUE(contains(t.out, "21:00:00:1b:7a:17:80:01  0x010101  online     0       "
                                    "21:00:00:1b:7a:17:00:01\n"))
            << t.out;
    }
}

class VportHosts : public ::testing::Test {
protected:
    std::string host_file(const json &d) {
        const std::string p = dir_.path() + "/host" + std::to_string(++n_) + ".json";
        std::ofstream(p) << d.dump(2);
        return p;
    }
    clitest::TempDir dir_;
    int n_ = 0;
};

json birch2(int bus, uint64_t first_host_no) {
    return json{{"family", "BIRCH2"},
                {"pci", {{"domain", 0}, {"bus", bus}, {"device", 0}}},
                {"ports",
                 {{{"function", 0}, {"host_no", first_host_no}},
                  {{"function", 1}, {"host_no", first_host_no + 1}}}}};
}

// Parents matched by PCI location on two cards of the same family (the
// same functions on both), a virtual port whose link is down, and one the
// driver lists before its parent: the library's discovery drops that one,
// so it is not listed.
TEST_F(VportHosts, EachVirtualPortWithItsOwnParent) {
    const json d{
        {"name", "vports"},
        {"adapters", {birch2(4, 5), birch2(7, 20)}},
        {"vports",
         {{{"parent_host_no", 21}, {"host_no", 30}, {"wwpn", "21:00:00:1b:7a:17:80:30"},
           {"wwnn", "20:00:00:1b:7a:17:80:30"}, {"port_id", "0x020231"}},
          {{"parent_host_no", 5}, {"host_no", 31}, {"wwpn", "21:00:00:1b:7a:17:80:31"},
           {"state", "loop_down"}},
          {{"parent_host_no", 6}, {"host_no", 32}, {"wwpn", "21:00:00:1b:7a:17:80:32"}},
          {{"parent_host_no", 20}, {"host_no", 33}, {"wwpn", "21:00:00:1b:7a:17:80:33"}}}},
        {"instance_order", {33, 5, 6, 20, 21, 30, 31, 32}}};
    Result r = cli({"--host", host_file(d), "vport", "list", "--json"});
    ASSERT_EQ(r.code, 0) << r.err;
    const json v = json::parse(r.out);
    EXPECT_EQ(v.size(), 3u) << r.out;
    EXPECT_EQ(by_wwpn(v, "21:00:00:1b:7a:17:80:33"), nullptr)
        << "listed before its parent: not discovered";
    struct Row {
        const char *wwpn;
        int instance;
        int parent;
        const char *parent_wwpn;
        const char *state;
    } rows[] = {
        // instances 5 6 20 21 30 31 32; physical names count from 1
        {"21:00:00:1b:7a:17:80:30", 4, 3, "21:00:00:1b:7a:17:00:04", "online"},
        {"21:00:00:1b:7a:17:80:31", 5, 0, "21:00:00:1b:7a:17:00:01", "link down"},
        {"21:00:00:1b:7a:17:80:32", 6, 1, "21:00:00:1b:7a:17:00:02", "online"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.wwpn);
        const json *e = by_wwpn(v, row.wwpn);
        ASSERT_NE(e, nullptr) << r.out;
        EXPECT_EQ((*e)["instance"], row.instance);
        EXPECT_EQ((*e)["parent"]["instance"], row.parent);
        EXPECT_EQ((*e)["parent"]["wwpn"], row.parent_wwpn);
        EXPECT_EQ((*e)["state"]["meaning"], row.state);
    }
    const json *first = by_wwpn(v, rows[0].wwpn);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ((*first)["wwnn"], "20:00:00:1b:7a:17:80:30");
    EXPECT_EQ((*first)["port_id"], "0x020231");
    EXPECT_EQ((*first)["pci"], "0000:07:00.1") << "the second card's function 1, not the first's";
}

TEST_F(VportHosts, NoVirtualPortsAndPortsThatCannotBeRead) {
    const json none{{"name", "none"}, {"adapters", {birch2(4, 5)}}};
    const std::string f = host_file(none);
    Result j = cli({"--host", f, "vport", "list", "--json"});
    ASSERT_EQ(j.code, 0) << j.err;
    EXPECT_EQ(json::parse(j.out), json::array());
    Result t = cli({"--host", f, "vport", "list"});
    ASSERT_EQ(t.code, 0) << t.err;
    EXPECT_EQ(t.out, "No virtual ports found.\n");

    // The node query of the first virtual port answers at discovery, then
    // fails: the command names it and fails, and still lists the other.
    json broken{{"name", "broken"},
                {"adapters", {birch2(4, 5)}},
                {"vports", {{{"parent_host_no", 5}, {"host_no", 9}},
                            {{"parent_host_no", 6}, {"host_no", 10}}}},
                {"faults", {{{"callback", "VT_GET_HBA_NODE"}, {"host_no", 9},
                             {"driver_status", "EXT_STATUS_ERR"}, {"after", 1}}}}};
    Result b = cli({"--host", host_file(broken), "vport", "list", "--json"});
    EXPECT_EQ(b.code, 1) << b.err;
    EXPECT_TRUE(contains(b.err, "vtfcli: port 2: node property: ")) << b.err;
    const json listed = json::parse(b.out);
    ASSERT_EQ(listed.size(), 1u) << b.out;
    EXPECT_EQ(listed[0]["instance"], 3);
    EXPECT_EQ(listed[0]["parent"]["instance"], 1);

    // `vport` alone shows its commands.
    Result h = cli({"--host", f, "vport"});
    EXPECT_EQ(h.code, 0);
    EXPECT_TRUE(contains(h.out, "list")) << h.out;
    Result bad = cli({"--host", f, "vport", "lst"});
    EXPECT_EQ(bad.code, 2);
    EXPECT_TRUE(contains(bad.err, "did you mean 'list'")) << bad.err;
}

} // namespace
