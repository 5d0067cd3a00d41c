// The library driven by Debian's SNIA HBA API loader (libHBAAPI.so.2), as
// a management application would: a client program (hba_loader_client.c)
// in a mount namespace of its own, with a private hba.conf bound over
// /etc/hba.conf, loads through the loader, which finds the library by that
// file, against the demo host served by vtfcsimd.  The file also names a
// library that does not exist: the loader skips it and nothing changes.
//
// Where no mount namespace can be had (the isolated suites' fallback), the
// tests are skipped: the machine's /etc/hba.conf is never touched.
//
// What the host has is read from the daemon's effective description, so
// the expectations follow the demo host whatever it holds.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "events_test_util.h"
#include "sim_daemon.h"
#include "vtfcsim/host.h"

namespace {

using nlohmann::json;

std::vector<std::string> words(const std::string &s) {
    std::vector<std::string> out;
    std::istringstream in(s);
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}
std::vector<std::string> split(const std::string &s, char sep) {
    std::vector<std::string> out;
    std::string cur;
    for (char c : s) {
        if (c == sep) {
            out.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    out.push_back(cur);
    return out;
}
// "21:00:00:1b:..." as the client's 16 hex digits.
std::string hex_wwn(const std::string &colons) {
    std::string out;
    for (char c : colons)
        if (c != ':') out += char(std::tolower(static_cast<unsigned char>(c)));
    return out;
}
// A 24-bit port id as the record carries it (byte 0 unused, bytes 1..3 the
// address, big-endian), read as the host's 32-bit word, as the client shows
// it.
std::string record_fcid(uint32_t id) {
    const uint32_t v = ((id >> 16) & 0xFF) << 8 | ((id >> 8) & 0xFF) << 16 | (id & 0xFF) << 24;
    char b[16];
    std::snprintf(b, sizeof b, "%06x", v);
    return b;
}
uint32_t num(const json &v) {
    return v.is_string() ? uint32_t(std::stoul(v.get<std::string>(), nullptr, 0)) : v.get<uint32_t>();
}

// One SNIA adapter of the demo host: a physical port or a virtual port.
struct Adapter {
    uint64_t host_no;
    std::string model, serial, manufacturer, fw, wwnn, wwpn;
    json targets; // the discovered ports (physical ports only)
    uint32_t vmhba;
};

class HbaLoader : public ::testing::Test {
protected:
    void SetUp() override {
        if (const char *n = std::getenv("VTFC_NO_NAMESPACES"); n && std::string(n) != "0")
            GTEST_SKIP() << "VTFC_NO_NAMESPACES is set: no private /etc/hba.conf, the loader "
                            "would read the machine's";
        daemon_ = std::make_unique<vtfctest::Daemon>("--demo");
        ASSERT_TRUE(daemon_->ready());
        describe();
        conf_ = daemon_->dir() + "/hba.conf";
        FILE *f = std::fopen(conf_.c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fprintf(f, "# a private loader file\norg.example.missing\t/nonexistent/libmissing.so\n"
                        "com.vantrel.vthxp\t%s\n",
                     VTHXP_PATH);
        std::fclose(f);
        client_ = std::make_unique<evtest::Helper>(
            std::vector<std::string>{CLIENT_PATH, "--conf", conf_},
            std::vector<std::string>{"VTFC_SIM_SOCKET=" + daemon_->socket()});
        const std::string first = client_->reply(20000);
        if (first.rfind("skip", 0) == 0)
            GTEST_SKIP() << "the loader client cannot have a private /etc/hba.conf (" << first
                         << "): skipped rather than touch the machine's";
        ASSERT_EQ(first, "ready");
    }
    void TearDown() override {
        if (client_) client_->ask("quit");
        client_.reset();
        daemon_.reset();
    }

    // The client's answer to `cmd`, its words after "ok".
    std::vector<std::string> ask(const std::string &cmd) {
        const std::string r = client_->ask(cmd, 30000);
        std::vector<std::string> w = words(r);
        EXPECT_FALSE(w.empty()) << cmd << ": no answer";
        if (w.empty()) return {};
        EXPECT_EQ(w[0], "ok") << cmd << ": " << r;
        w.erase(w.begin());
        return w;
    }
    std::string raw(const std::string &cmd) { return client_->ask(cmd, 30000); }
    json control(const json &c) { return vtfcsim::daemon_control(c, daemon_->socket()); }

    void describe() {
        const json d = control({{"op", "describe"}})["description"];
        for (const json &a : d["adapters"])
            for (const json &p : a["ports"])
                phys_.push_back({p["host_no"].get<uint64_t>(), a["model"], a["serial"],
                                 a["manufacturer"], a["fw_version"], p["wwnn"], p["wwpn"],
                                 p.value("targets", json::array()), num(p["vmhba"])});
        driver_version_ = d["driver_version"];
        // The port list is the driver's instance order.
        for (const json &h : d["instance_order"]) {
            const uint64_t host = h.get<uint64_t>();
            bool found = false;
            for (const Adapter &p : phys_)
                if (p.host_no == host) {
                    order_.push_back(p);
                    found = true;
                }
            if (found) continue;
            for (const json &v : d["vports"])
                if (v["host_no"].get<uint64_t>() == host) {
                    const Adapter *parent = nullptr;
                    for (const Adapter &p : phys_)
                        if (p.host_no == v["parent_host_no"].get<uint64_t>()) parent = &p;
                    ASSERT_NE(parent, nullptr);
                    order_.push_back({host, parent->model, parent->serial, parent->manufacturer,
                                      parent->fw, v["wwnn"], v["wwpn"],
                                      v.value("targets", json::array()), num(v["vmhba"])});
                }
        }
        ASSERT_FALSE(order_.empty());
    }
    std::string name_of(size_t i) const {
        return "vantrel-" + order_[i].model + "-" + std::to_string(i);
    }
    // Loads (the count is what makes the loader learn the adapters'
    // names) and opens adapter `i`; the loader's handle.
    void load() {
        EXPECT_EQ(ask("load"), std::vector<std::string>{"0"});
        EXPECT_EQ(ask("count"), std::vector<std::string>{std::to_string(order_.size())});
    }
    std::string open(size_t i) {
        load();
        const std::vector<std::string> h = ask("open " + name_of(i));
        EXPECT_EQ(h.size(), 1u);
        EXPECT_NE(h.empty() ? "0" : h[0], "0") << name_of(i);
        return h.empty() ? "0" : h[0];
    }
    // The first physical adapter index with discovered targets.
    size_t with_targets() const {
        for (size_t i = 0; i < order_.size(); ++i)
            if (!order_[i].targets.empty()) return i;
        ADD_FAILURE() << "the demo host has no port with targets";
        return 0;
    }

    std::unique_ptr<vtfctest::Daemon> daemon_;
    std::unique_ptr<evtest::Helper> client_;
    std::string conf_, driver_version_;
    std::vector<Adapter> phys_, order_;
};

TEST_F(HbaLoader, LoadsCountsNamesOpensAndFreesTwice) {
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        EXPECT_EQ(ask("load"), std::vector<std::string>{"0"});
        // Only this library's adapters: the missing one added none.
        EXPECT_EQ(ask("count"), std::vector<std::string>{std::to_string(order_.size())});
        std::vector<std::string> handles;
        for (size_t i = 0; i < order_.size(); ++i) {
            EXPECT_EQ(ask("name " + std::to_string(i)),
                      (std::vector<std::string>{"0", name_of(i)}));
            const std::vector<std::string> lib = ask("libattr " + std::to_string(i));
            ASSERT_EQ(lib.size(), 2u);
            EXPECT_EQ(lib[0], "2") << "the library's interface version";
            EXPECT_EQ(lib[1], VTHXP_PATH);
            const std::vector<std::string> h = ask("open " + name_of(i));
            ASSERT_EQ(h.size(), 1u);
            EXPECT_NE(h[0], "0");
            handles.push_back(h[0]);
        }
        // A name the library does not have.
        EXPECT_EQ(ask("open vantrel-NOSUCH-0"), std::vector<std::string>{"0"});
        for (const std::string &h : handles) ask("close " + h);
        EXPECT_EQ(ask("free"), std::vector<std::string>{"0"});
    }
    EXPECT_EQ(raw("quit"), "ok");
    client_.reset();
}

TEST_F(HbaLoader, AdapterAttributesOfEveryAdapter) {
    load();
    for (size_t i = 0; i < order_.size(); ++i) {
        SCOPED_TRACE(name_of(i));
        const std::vector<std::string> h = ask("open " + name_of(i));
        ASSERT_EQ(h.size(), 1u);
        const std::string r = raw("attr " + h[0]);
        const std::vector<std::string> f = split(r, '|');
        ASSERT_EQ(f.size(), 14u) << r;
        EXPECT_EQ(f[0], "ok 0");
        const Adapter &a = order_[i];
        EXPECT_EQ(f[1], a.manufacturer);
        EXPECT_EQ(f[2], a.serial);
        EXPECT_EQ(f[3], a.model);
        EXPECT_FALSE(f[4].empty()) << "ModelDescription";
        EXPECT_EQ(f[5], hex_wwn(a.wwnn));
        EXPECT_EQ(f[6], a.model + " HBA Driver");
        EXPECT_EQ(f[8], "v." + driver_version_);
        EXPECT_EQ(f[10], "v." + a.fw);
        EXPECT_EQ(f[11], "0");
        EXPECT_EQ(f[12], "1");
        EXPECT_EQ(f[13], "vtnativefc");
    }
}

TEST_F(HbaLoader, PortsDiscoveredPortsAndStatistics) {
    load();
    for (size_t i = 0; i < order_.size(); ++i) {
        SCOPED_TRACE(name_of(i));
        const Adapter &a = order_[i];
        const std::string h = ask("open " + name_of(i)).at(0);
        std::vector<std::string> p = ask("port " + h);
        ASSERT_EQ(p.size(), 12u);
        EXPECT_EQ(p[0], "0");
        EXPECT_EQ(p[1], hex_wwn(a.wwnn));
        EXPECT_EQ(p[2], hex_wwn(a.wwpn));
        EXPECT_EQ(p[9], "vmhba" + std::to_string(a.vmhba));
        EXPECT_EQ(p[11], std::to_string(a.targets.size()));
        // By its own name: the same record.
        std::vector<std::string> byname = ask("bywwn " + h + " " + hex_wwn(a.wwpn));
        EXPECT_EQ(byname, p);
        for (size_t t = 0; t < a.targets.size(); ++t) {
            const std::vector<std::string> d = ask("disc " + h + " " + std::to_string(t));
            ASSERT_EQ(d.size(), 12u);
            EXPECT_EQ(d[0], "0");
            EXPECT_EQ(d[2], hex_wwn(a.targets[t]["wwpn"]));
            EXPECT_EQ(d[3], record_fcid(num(a.targets[t]["port_id"])));
        }
        // One past the last discovered port.
        EXPECT_EQ(ask("disc " + h + " " + std::to_string(a.targets.size())).at(0), "6");
        EXPECT_EQ(ask("stats " + h).at(0), "0");
        // FC-4 statistics of SCSI-FCP, by either code; another type is not
        // served.
        EXPECT_EQ(ask("fc4 " + h + " " + hex_wwn(a.wwpn) + " 8").at(0), "0");
        EXPECT_EQ(ask("fc4 " + h + " " + hex_wwn(a.wwpn) + " 1").at(0), "0");
        EXPECT_NE(ask("fc4 " + h + " " + hex_wwn(a.wwpn) + " 5").at(0), "0");
    }
}

TEST_F(HbaLoader, ScsiCommandsAndTargetMapping) {
    const size_t i = with_targets();
    const Adapter &a = order_[i];
    const std::string h = open(i);
    const json &t = a.targets[0];
    const std::string tw = hex_wwn(t["wwpn"]), pw = hex_wwn(a.wwpn);
    // INQUIRY: the target's vendor in bytes 8..15.
    std::vector<std::string> r = ask("inquiry " + h + " " + tw + " 0");
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(r[0], "0");
    std::string vendor;
    for (size_t k = 8; k < 16; ++k)
        vendor += char(std::stoi(r[1].substr(2 * k, 2), nullptr, 16));
    EXPECT_EQ(vendor.substr(0, t["vendor"].get<std::string>().size()), t["vendor"]);
    // READ CAPACITY: the last block and the block size, big-endian.
    r = ask("readcap " + h + " " + tw + " 0");
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(r[0], "0");
    char want[32];
    std::snprintf(want, sizeof want, "%08x%08x", num(t["blocks"]) - 1, num(t["block_size"]));
    EXPECT_EQ(r[1], want);
    // REPORT LUNS: the list length is 8 per LUN.
    r = ask("luns " + h + " " + tw);
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(r[0], "0");
    const uint32_t luns = uint32_t(t["luns"].size());
    EXPECT_EQ(std::stoul(r[1].substr(0, 8), nullptr, 16), 8u * luns);
    // The V2 forms: GOOD status and the bytes received.
    r = ask("inquiry2 " + h + " " + pw + " " + tw + " 0");
    ASSERT_EQ(r.size(), 5u);
    EXPECT_EQ(r[0], "0");
    EXPECT_EQ(r[1], "0");
    r = ask("readcap2 " + h + " " + pw + " " + tw + " 0");
    ASSERT_EQ(r.size(), 5u);
    EXPECT_EQ(r[0], "0");
    EXPECT_EQ(r[3], want);
    r = ask("luns2 " + h + " " + pw + " " + tw);
    ASSERT_EQ(r.size(), 5u);
    EXPECT_EQ(r[0], "0");
    EXPECT_EQ(std::stoul(r[3].substr(0, 8), nullptr, 16), 8u * luns);
    // An unknown target.
    EXPECT_NE(ask("inquiry " + h + " 0102030405060708 0").at(0), "0");

    // The mapping: with no room, the count and MORE_DATA; with room for
    // all, every LUN of every SCSI target.
    uint32_t all = 0;
    for (const json &x : a.targets) all += uint32_t(x["luns"].size());
    for (const char *form : {"map", "map2"}) {
        SCOPED_TRACE(form);
        const std::string pre = std::string(form) + " " + h + (form[3] ? " " + pw : "") + " ";
        r = ask(pre + "0");
        ASSERT_GE(r.size(), 2u);
        EXPECT_EQ(r[0], "7") << "HBA_STATUS_ERROR_MORE_DATA";
        EXPECT_EQ(r[1], std::to_string(all));
        r = ask(pre + std::to_string(all));
        ASSERT_EQ(r.size(), 2u + all);
        EXPECT_EQ(r[0], "0");
        size_t k = 2;
        for (const json &x : a.targets)
            for (const json &lun : x["luns"]) {
                const std::vector<std::string> e = split(r[k++], ',');
                ASSERT_EQ(e.size(), 3u);
                EXPECT_EQ(e[2], hex_wwn(x["wwpn"]));
                (void)lun;
            }
    }
}

TEST_F(HbaLoader, FabricRnidManagementInformationAndRls) {
    const size_t i = with_targets();
    const Adapter &a = order_[i];
    const std::string h = open(i);
    const std::string pw = hex_wwn(a.wwpn), tw = hex_wwn(a.targets[0]["wwpn"]);
    // GID_FT: accepted (0x8002), listing the targets' port ids.
    for (const std::string &cmd : {"ct " + h, "ct2 " + h + " " + pw}) {
        SCOPED_TRACE(cmd);
        const std::vector<std::string> r = ask(cmd);
        ASSERT_EQ(r.size(), 3u);
        EXPECT_EQ(r[0], "0");
        EXPECT_EQ(r[2].substr(16, 4), "8002");
        char id[8];
        std::snprintf(id, sizeof id, "%06x", num(a.targets[0]["port_id"]));
        EXPECT_NE(r[2].find(id, 32), std::string::npos) << r[2];
    }
    // RNID of another port on the fabric (the next physical port of the
    // card): its answer carries that port's name at byte 8.
    const Adapter *peer = nullptr;
    for (const Adapter &p : phys_)
        if (peer == nullptr && p.wwpn != a.wwpn && p.model == a.model) peer = &p;
    ASSERT_NE(peer, nullptr);
    std::vector<std::string> r = ask("rnid " + h + " " + hex_wwn(peer->wwpn));
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(r[0], "0");
    ASSERT_GE(r[2].size(), 32u);
    EXPECT_EQ(r[2].substr(16, 16), hex_wwn(peer->wwpn));
    // Management information: the IP address set, then read back.
    r = ask("setmgmt " + h + " 0x40");
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(r[0], "0");
    EXPECT_EQ(r[2], "404142434445464748494a4b4c4d4e4f");
    // RLS of the port itself and of a remote port: an LS_ACC of 28 bytes;
    // of a port nobody knows: an unknown name.
    for (const std::string &dest : {pw, hex_wwn(peer->wwpn)}) {
        SCOPED_TRACE(dest);
        r = ask("rls " + h + " " + pw + " " + dest);
        ASSERT_EQ(r.size(), 3u);
        EXPECT_EQ(r[0], "0");
        EXPECT_EQ(r[2].substr(0, 2), "02");
    }
    r = ask("rls " + h + " " + pw + " 50060e8012345678");
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(r[0], "5") << "HBA_STATUS_ERROR_ILLEGAL_WWN";
}

// Events reach this process's ring once another process (using the vendor
// API) has enabled them: its event thread delivers to every instance.
TEST_F(HbaLoader, EventsAfterAnotherProcessEnabledThem) {
    const std::string h = open(0);
    ASSERT_EQ(order_[0].host_no, 5u) << "the helper enables events on instance 0";
    evtest::Helper other({EVENTS_HELPER_PATH},
                           {"VTFC_SIM_SOCKET=" + daemon_->socket(),
                            std::string("LD_PRELOAD=") + SCALED_SLEEP_PATH, "VTFC_SLEEP_US=1000"});
    ASSERT_EQ(other.ask("open").rfind("ok", 0), 0u);
    ASSERT_EQ(other.ask("enable").rfind("ok", 0), 0u);
    json q = control({{"op", "add_event"},
                      {"host_no", order_[0].host_no},
                      {"event", {{"code", "rscn"}, {"rscn_info", "0x010203"}, {"addr_format", 0}}}});
    ASSERT_EQ(q["ok"], true) << q.dump();
    std::vector<std::string> got;
    std::vector<std::string> seen;
    ASSERT_TRUE(evtest::wait_for(
        [&] {
            got = ask("events " + h + " 64");
            for (size_t k = 2; k < got.size(); ++k) seen.push_back(got[k]);
            // The RSCN (code 5) of the injected address, which the event
            // record carries as the driver's record holds it.
            char want[32];
            std::snprintf(want, sizeof want, "5:%lx", std::stoul(record_fcid(0x010203), nullptr, 16));
            for (const std::string &e : seen)
                if (e == want) return true;
            return false;
        },
        15000))
        << "events seen: " << ::testing::PrintToString(seen);
    other.ask("exit");
}

// The unserved slots answer as the loader makes of a vendor library that
// does not serve them; none reaches the driver.
TEST_F(HbaLoader, UnservedAndDoNothingSlotsSendNothing) {
    const std::string h = open(0);
    control({{"op", "clear_requests"}});
    const std::vector<std::string> r = ask("stubs " + h + " " + hex_wwn(order_[0].wwpn));
    ASSERT_EQ(r.size(), 22u) << ::testing::PrintToString(r);
    // Through the adapter's handle the loader passes the library's answer
    // on: not supported.  Opening by WWN and the adapter-add registration
    // the loader answers itself over all libraries.
    const std::vector<size_t> through_handle = {0, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15,
                                                17, 18, 19};
    for (size_t k : through_handle) EXPECT_EQ(r[k], "2") << "call " << k;
    EXPECT_NE(r[1], "0") << "OpenAdapterByWWN";
    EXPECT_EQ(r[20], "handle=0");
    EXPECT_EQ(r[21], "size=256") << "no unserved call wrote the caller's size";
    EXPECT_EQ(ask("noops " + h).size(), 0u);
    EXPECT_EQ(ask("refresh_config").size(), 1u);
    const json log = control({{"op", "requests"}});
    EXPECT_TRUE(log["requests"].empty()) << log.dump();
}

// vtfc-hbalist through the same private file: every adapter of the demo
// host with its library, attributes and port; the missing library adds
// nothing.
TEST_F(HbaLoader, HbaListShowsTheDemoHost) {
    client_->ask("quit");
    client_.reset();
    evtest::Helper list({CLIENT_PATH, "--conf", conf_, "--exec", HBALIST_PATH},
                        {"VTFC_SIM_SOCKET=" + daemon_->socket()});
    ASSERT_EQ(list.reply(20000), "ready");
    std::string out;
    for (std::string l; !(l = list.reply(20000)).empty();) out += l + "\n";
    EXPECT_NE(out.find(std::to_string(order_.size()) + " adapters\n"), std::string::npos) << out;
    for (size_t i = 0; i < order_.size(); ++i) {
        SCOPED_TRACE(name_of(i));
        const std::string head = "adapter " + std::to_string(i) + ": " + name_of(i) + "\n";
        const size_t at = out.find(head);
        ASSERT_NE(at, std::string::npos) << out;
        const size_t end = out.find("\nadapter ", at + 1);
        const std::string block = out.substr(at, end == std::string::npos ? std::string::npos
                                                                           : end - at);
        EXPECT_NE(block.find(std::string("library:            ") + VTHXP_PATH), std::string::npos);
        EXPECT_NE(block.find("SerialNumber:       " + order_[i].serial + "\n"), std::string::npos)
            << block;
        EXPECT_NE(block.find("DriverName:         vtnativefc\n"), std::string::npos);
        std::string wwpn = order_[i].wwpn;
        for (char &c : wwpn) c = char(std::tolower(static_cast<unsigned char>(c)));
        EXPECT_NE(block.find("PortWWN:          " + wwpn + "\n"), std::string::npos) << block;
        EXPECT_EQ(block.find("NOT_SUPPORTED"), std::string::npos) << block;
    }
    EXPECT_EQ(out.find("missing"), std::string::npos);
}

// After `cmake --install` into a private prefix, registering in a private
// hba.conf: the installed vtfc-hbalist, through the loader and the line the
// install wrote, lists the demo host from the installed library.
TEST_F(HbaLoader, InstalledHbaListShowsTheDemoHost) {
    client_->ask("quit");
    client_.reset();
    const std::string prefix = daemon_->dir() + "/prefix", conf = daemon_->dir() + "/installed.conf";
    const std::string cmd = "env -u VTFC_NO_HBA_CONF -u DESTDIR VTFC_HBA_CONF='" + conf + "' '" +
                            CMAKE_COMMAND + "' --install '" + BUILD_DIR + "' --prefix '" + prefix +
                            "' > '" + daemon_->dir() + "/install.log' 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    const std::string lib = prefix + "/" + LIBDIR + "/libvthxp.so.1";
    std::string text;
    {
        FILE *f = std::fopen(conf.c_str(), "r");
        ASSERT_NE(f, nullptr);
        char buf[1024];
        while (std::fgets(buf, sizeof buf, f)) text += buf;
        std::fclose(f);
    }
    EXPECT_EQ(text, "com.vantrel.vthxp\t" + lib + "\n");
    // The installed library finds the installed stand-in beside it; the
    // installed vtfc-hbalist finds the loader this tree links (a 32-bit
    // tree's is unpacked in its build directory, not on the system).
    const std::string loader = HBAAPI_LIB;
    const std::string loader_dir = loader.substr(0, loader.rfind('/'));
    evtest::Helper list({CLIENT_PATH, "--conf", conf, "--exec", prefix + "/bin/vtfc-hbalist"},
                        {"VTFC_SIM_SOCKET=" + daemon_->socket(),
                         "LD_LIBRARY_PATH=" + prefix + "/" + LIBDIR + ":" + loader_dir});
    ASSERT_EQ(list.reply(20000), "ready");
    std::string out;
    for (std::string l; !(l = list.reply(20000)).empty();) out += l + "\n";
    EXPECT_NE(out.find(std::to_string(order_.size()) + " adapters\n"), std::string::npos) << out;
    for (size_t i = 0; i < order_.size(); ++i) {
        EXPECT_NE(out.find("adapter " + std::to_string(i) + ": " + name_of(i) + "\n"),
                  std::string::npos)
            << out;
    }
    EXPECT_NE(out.find("library:            " + lib + "\n"), std::string::npos) << out;
}

} // namespace
