// The simulated driver's port record: the supported speed is one code, the
// port's top speed, as the record defines it (codes are not bits: OR-ing
// 2, 4 and 8 Gbit/s gives 0xE, which is no speed).
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "signatures.h"
#include "vtfcsim/host.h"

namespace {

using nlohmann::json;
using vtfctest::Session;

// Each test asks through `port_of`, which leaves its host in `host` so that the test can also read
// the effective description.
class SimPortSpeed : public ::testing::Test {
protected:
    vt_hba_port port_of(const json &description, uint64_t host_no) {
        // The host has to be installed before the session opens, since the session attaches to the
        // host in place at that moment. A second call in the same test replaces the first host.
        host = vtfcsim::Host::from_json(description);
        vtfcsim::install_in_process(host);
        Session fc(vtfctest::fc_sig(), VT_FCAPI_COOKIE);
        vt_hba_port_cb r{};
        r.host_no = host_no;
        // These are EXPECT checks because ASSERT returns without a value and so can't be used in a
        // function that returns one.
        EXPECT_EQ(fc.call(VT_GET_HBA_PORT, r), VMK_OK);
        EXPECT_EQ(r.status, 0u);
        return r.port;
    }
    void TearDown() override { vtfcsim::install_in_process(nullptr); }
    std::shared_ptr<vtfcsim::Host> host;
};

// Sets `host_no` to 5 over whatever `port` holds. With no `port` given, the speed can only come
// from the family.
json one_port(const std::string &family, const json &port = json::object()) {
    json p = port;
    p["host_no"] = 5;
    return json{{"adapters", json::array({{{"family", family}, {"ports", json::array({p})}}})}};
}

// No speed is described here, so both the supported and the current speed must follow from the
// family name.
TEST_F(SimPortSpeed, EachFamilyReportsItsTopSpeed) {
    const struct {
        const char *family;
        uint32_t code;
    } rows[] = {
        {"ALDER1", EXT_DEF_PORTSPEED_4GBIT},    {"ASPEN2", EXT_DEF_PORTSPEED_4GBIT},
        {"ACACIA1", EXT_DEF_PORTSPEED_4GBIT},   {"BIRCH1", EXT_DEF_PORTSPEED_8GBIT},
        {"BIRCH2", EXT_DEF_PORTSPEED_8GBIT},    {"CEDAR1", EXT_DEF_PORTSPEED_16GBIT},
        {"DOGWOOD1", EXT_DEF_PORTSPEED_16GBIT}, {"DOGWOOD2", EXT_DEF_PORTSPEED_32GBIT},
        {"DOGWOOD3", EXT_DEF_PORTSPEED_32GBIT}, {"ELM1", EXT_DEF_PORTSPEED_10GBIT},
        {"FIR2", EXT_DEF_PORTSPEED_10GBIT},     {"HAZEL1", EXT_DEF_PORTSPEED_10GBIT},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.family);
        const vt_hba_port p = port_of(one_port(r.family), 5);
        EXPECT_EQ(p.port_supported_speed, r.code);
        // A port running at its top speed reports the same code twice.
        EXPECT_EQ(p.port_speed, r.code);
    }
}

// A list gives the code of its largest speed, whatever the order: [16, 4, 8] gives the 16 Gbit/s
// code. A plain number goes into the record untouched, so 14 stays 14.
TEST_F(SimPortSpeed, DescriptionsGiveTheCodeOrTheSpeeds) {
    const struct {
        json given;
        uint32_t code;
    } rows[] = {
        {json::parse("[2, 4, 8]"), EXT_DEF_PORTSPEED_8GBIT},
        {json::parse("[16, 4, 8]"), EXT_DEF_PORTSPEED_16GBIT},
        {json::parse("[10]"), EXT_DEF_PORTSPEED_10GBIT},
        {json::parse("[8, 16, 32]"), EXT_DEF_PORTSPEED_32GBIT},
        // A number is the record's value, also one that is no code.
        {0x16, 0x16},
        {14, 14},
        {0, 0},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.given.dump());
        const vt_hba_port p = port_of(one_port("BIRCH2", {{"supported_speed", r.given}}), 5);
        EXPECT_EQ(p.port_supported_speed, r.code);
        // `describe()` gives back the code even where a list went in, so [2, 4, 8] doesn't come
        // back as a list.
        EXPECT_EQ(host->describe()["adapters"][0]["ports"][0]["supported_speed"], r.code)
            << "the effective description holds the record's value";
    }
}

// Each call builds and installs a new host from the same description; only the port asked for
// differs.
TEST_F(SimPortSpeed, TheDemoHostsFibreChannelAndConvergedPorts) {
    const json demo = vtfcsim::Host::demo_description();
    EXPECT_EQ(port_of(demo, 5).port_supported_speed, uint32_t(EXT_DEF_PORTSPEED_8GBIT));
    EXPECT_EQ(port_of(demo, 7).port_supported_speed, uint32_t(EXT_DEF_PORTSPEED_10GBIT));
}

} // namespace
