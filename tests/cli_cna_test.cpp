// vtfcli cna against simulated hosts: the FIR2 of the demo host, a Fibre
// Channel only port, and a driver without the converged interface.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli_run.h"
#include "vtfcsim/host.h"

namespace {

using clitest::cli;
using clitest::Result;

// The demo host: instance 2 is the FIR2's first port (fabric-provided MAC),
// instance 0 the BIRCH2's.
TEST(VtfcliCna, Fir2IdentityAndVersionsAsJson) {
    // With --json the whole of stdout is one JSON document, so it is parsed as it stands; the exit
    // code is asserted first because a failed run may print nothing to parse.
    Result r = cli({"--embedded", "cna", "-i", "2", "--json"});
    ASSERT_EQ(r.code, 0) << r.err;
    nlohmann::json j = nlohmann::json::parse(r.out);
    EXPECT_EQ(j["addressing"]["raw"], 0x8000);
    EXPECT_EQ(j["addressing"]["meaning"], "FPMA");
    // In a fabric-provided address the first three bytes are the FC-MAP, 0e:fc:00 by default, and
    // the last three are the port's FC_ID, so only the nine-character prefix is compared.
    EXPECT_EQ(j["vn_port_mac"].get<std::string>().substr(0, 9), "0e:fc:00:");
    EXPECT_TRUE(j["vlan_id"].is_number());
    // A FIR keeps no extra versions from the load: an empty list.
    ASSERT_TRUE(j["versions"].is_array());
    EXPECT_TRUE(j["versions"].empty());
    // The two dumps are opt-in: without --dcbx or --xgmac their keys are absent, not null or
    // empty.
    EXPECT_FALSE(j.contains("dcbx"));
    EXPECT_FALSE(j.contains("xgmac"));

    Result t = cli({"--embedded", "cna", "-i", "2"});
    ASSERT_EQ(t.code, 0) << t.err;
    EXPECT_NE(t.out.find("Versions       none reported"), std::string::npos) << t.out;
}

// A GINKGO1 asks the driver for its running MPI and PHY versions at load.
TEST(VtfcliCna, Ginkgo1ListsItsRunningVersions) {
    clitest::TempDir dir;
    // The extra brace level makes adapters and ports arrays of one object each; with one level
    // fewer nlohmann::json would read the pairs as a plain object.
    nlohmann::json h = {{"name", "ginkgo"},
                        {"adapters", {{{"family", "GINKGO1"}, {"ports", {{{"function", 0}, {"host_no", 5}}}}}}}};
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the CLI opens it.
    std::ofstream(dir.file("g.json")) << h.dump();
    Result r = cli({"--host", dir.file("g.json"), "cna", "-i", "0", "--json"});
    ASSERT_EQ(r.code, 0) << r.err;
    nlohmann::json j = nlohmann::json::parse(r.out);
    ASSERT_EQ(j["versions"].size(), 2u) << r.out;
    EXPECT_EQ(j["versions"][0]["region"]["raw"], 0x40);
    EXPECT_EQ(j["versions"][1]["region"]["raw"], 0x45);
    for (const auto &v : j["versions"]) {
        EXPECT_EQ(v["location"]["meaning"], "running") << v.dump();
        // Three bytes of two digits each with two separators make 3 * 2 + 2 = 8 characters.
        EXPECT_EQ(v["version"].get<std::string>().size(), 8u) << "three bytes";
    }
}

TEST(VtfcliCna, DumpsOnRequest) {
    Result j = cli({"--embedded", "cna", "-i", "2", "--json", "--dcbx", "--xgmac"});
    ASSERT_EQ(j.code, 0) << j.err;
    nlohmann::json d = nlohmann::json::parse(j.out);
    // 4,096 bytes each as "xx " text.
    EXPECT_EQ(d["dcbx"].get<std::string>().size(), 4096u * 3 - 1);
    // 4096 * 3 - 1 is 12287: two digits and a space for each byte, less the space after the last
    // one.
    EXPECT_EQ(d["xgmac"].get<std::string>().size(), 4096u * 3 - 1);

    Result t = cli({"--embedded", "cna", "-i", "2", "--dcbx"});
    ASSERT_EQ(t.code, 0) << t.err;
    EXPECT_NE(t.out.find("Addressing     FPMA"), std::string::npos) << t.out;
    EXPECT_NE(t.out.find("DCBX parameters (4096 bytes)"), std::string::npos) << t.out;
    // With 16 bytes to a row the last of 4096 starts at 4080, which is 0x0ff0. The leading newline
    // ties the match to the start of a row.
    EXPECT_NE(t.out.find("\n0ff0  "), std::string::npos) << "the dump's last row";
    EXPECT_EQ(t.out.find("XGMAC"), std::string::npos);
}

TEST(VtfcliCna, OwnMacAddressIsSpma) {
    clitest::TempDir dir;
    nlohmann::json h = vtfcsim::Host::demo_description();
    // Index 1 is the FIR2, whose first port is instance 2. The assignment replaces that port's
    // whole diag object in this copy of the description.
    h["adapters"][1]["ports"][0]["diag"] = {{"cna", {{"spma", true}, {"mac", "00:1b:7a:aa:bb:cc"}}}};
    std::ofstream(dir.file("spma.json")) << h.dump();
    Result r = cli({"--host", dir.file("spma.json"), "cna", "-i", "2", "--json"});
    ASSERT_EQ(r.code, 0) << r.err;
    nlohmann::json j = nlohmann::json::parse(r.out);
    EXPECT_EQ(j["addressing"]["meaning"], "SPMA");
    EXPECT_EQ(j["addressing"]["raw"], 0);
    EXPECT_EQ(j["vn_port_mac"], "00:1b:7a:aa:bb:cc");
}

// One port that must be refused. With unregistered set, the converged interface is also made to
// fail to register; message needs to be only a part of stderr.
struct Refused {
    const char *name;
    bool unregistered;
    const char *instance;
    const char *message;
};

TEST(VtfcliCna, PortsWithoutFcoeDataSaySo) {
    const Refused cases[] = {
        {"BIRCH2", false, "0", "vtfcli: this port is Fibre Channel only: no FCoE data"},
        {"virtual port on the BIRCH2", false, "4", "vtfcli: this port is Fibre Channel only"},
        {"no converged interface", true, "2",
         "vtfcli: the driver has no converged-adapter interface: no FCoE data"},
    };
    for (const Refused &c : cases) {
        SCOPED_TRACE(c.name);
        clitest::TempDir dir;
        nlohmann::json h = vtfcsim::Host::demo_description();
        // This case uses instance 2, which does show FCoE data in the plain demo, so the failed
        // registration is the only thing that can cause the refusal.
        if (c.unregistered) h["faults"] = {{{"register", "vtnativefc_cna"}, {"result", 5}}};
        std::ofstream(dir.file("h.json")) << h.dump();
        Result r = cli({"--host", dir.file("h.json"), "cna", "-i", c.instance});
        EXPECT_EQ(r.code, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
}

} // namespace
