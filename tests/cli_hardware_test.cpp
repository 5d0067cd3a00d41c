// vtfcli temp and beacon on the built-in demo host, run as a user would.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli_run.h"

namespace {

clitest::Result vtfcli(const std::vector<std::string> &args) {
    std::vector<std::string> argv = {VTFCLI_PATH, "--embedded"};
    argv.insert(argv.end(), args.begin(), args.end());
    return clitest::run(argv);
}

// The demo's first card (BIRCH2) is at 41.25 degrees, the second (FIR2) at
// 43.25: 41.25 + 2 per card.
TEST(VtfcliHardware, TempInTextAndJson) {
    auto t = vtfcli({"temp", "-i", "0"});
    EXPECT_EQ(t.code, 0) << t.err;
    EXPECT_EQ(t.out, "41.25 °C\n");
    auto j = vtfcli({"temp", "-i", "2", "--json"});
    ASSERT_EQ(j.code, 0) << j.err;
    auto doc = nlohmann::json::parse(j.out);
    EXPECT_EQ(doc.at("int_temp"), 43);
    EXPECT_EQ(doc.at("frac_temp"), 25);
    EXPECT_DOUBLE_EQ(doc.at("celsius").get<double>(), 43.25);
}

TEST(VtfcliHardware, TempHelpSaysHundredths) {
    auto h = vtfcli({"temp", "--help"});
    EXPECT_EQ(h.code, 0);
    EXPECT_NE(h.out.find("hundredths"), std::string::npos) << h.out;
}

TEST(VtfcliHardware, BeaconOnStatusAndRefusals) {
    auto on = vtfcli({"beacon", "on", "-i", "0"});
    EXPECT_EQ(on.code, 0) << on.err;
    EXPECT_EQ(on.out, "beacon on\n");
    EXPECT_NE(on.err.find("the change ends with it"), std::string::npos) << on.err;
    auto st = vtfcli({"beacon", "status", "-i", "1", "--json"});
    ASSERT_EQ(st.code, 0) << st.err;
    auto doc = nlohmann::json::parse(st.out);
    EXPECT_EQ(doc.at("beacon").at("raw"), 0x01ED00FF);
    EXPECT_EQ(doc.at("beacon").at("meaning"), "off");
    // The virtual port (instance 4) cannot change its parent's LED.
    auto v = vtfcli({"beacon", "on", "-i", "4"});
    EXPECT_EQ(v.code, 1);
    EXPECT_NE(v.err.find("vtfcli: turn the beacon on: Command not supported"), std::string::npos)
        << v.err;
    auto bad = vtfcli({"beacon", "blink", "-i", "0"});
    EXPECT_EQ(bad.code, 2) << bad.err;
    auto none = vtfcli({"beacon", "-i", "99"});
    EXPECT_EQ(none.code, 3) << none.err;
}

} // namespace
