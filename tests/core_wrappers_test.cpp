// One table-driven suite over every driver request wrapper: each row (see
// wrapper_case.h) is run against the demo host for the behaviour every
// wrapper shares: a successful answer is copied out, a driver failure
// leaves the caller's storage untouched and comes back unchanged, a failed
// invocation is never reported as success, and an allocation failure sends
// nothing to the driver.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "alloc_seam.h"
#include "loaded_host.h"
#include "log_capture.h"
#include "sim_daemon.h"
#include "vmk_mgmt_backend.h"
#include "vt_channel.h"
#include "vt_flash_io.h"
#include "vt_lifecycle.h"
#include "vt_ports.h"
#include "vtfcsim/host.h"
#include "wrapper_case.h"

namespace {

// Runs every request wrapper of the library through the same checks, with the rows of four case
// tables joined here into one list. A fixture loads the library once per suite, picks the port a
// row asks for, optionally plants a fault for the row's callback and signature, calls the wrapper
// with a patterned buffer, and then inspects the result, the buffer and the request log. A second
// fixture repeats part of this over a daemon's socket. Faults and logged requests are shared
// between tests, so they are cleared before each one. The last tests check that the tables
// themselves are complete.
std::vector<WrapperCase> all_cases()
{
    std::vector<WrapperCase> all;
    for (auto part : {core_wrapper_cases(), port_wrapper_cases(), diag_wrapper_cases(),
                      flash_wrapper_cases()})
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

// The demo host's port of a kind: "" a BIRCH2 physical port, "cna" a port
// of the converged card, "vport" the NPIV port.
vt_priv_db *demo_port_for(const std::string &which)
{
    // Walks the library's own port list, so the library must be loaded first. The first port that
    // fits is returned.
    for (vt_priv_db *p = vtfcapi_first_pdb(); p; p = vtfcapi_next_pdb(p)) {
        bool virt = p->interface_type == EXT_DEF_VIRTUAL_FC_INTF_TYPE;
        if (which == "vport" && virt)
            return p;
        // The virtual port is excluded here and in the next test, so an NPIV port is never
        // returned as a physical one, whatever chip it reports.
        if (which == "cna" && !virt && IS_GROVE(p))
            return p;
        if (which.empty() && !virt && IS_BIRCH(p))
            return p;
    }
    // Reached for an unknown kind too, so callers must check for null before using the port.
    return nullptr;
}

// The text form of a signature, used both to plant faults and to match logged requests; the two
// must agree with the simulator's spelling.
const char *sig_name(vt_sig s) { return s == vt_sig::cna ? "vtnativefc_cna" : "vtnativefc"; }

class Wrappers : public ::testing::TestWithParam<WrapperCase> {
protected:
    // One load of the demo host for the whole suite.
    static vtfctest::SimulatedHost &sim()
    {
        // Built on first use and then kept, so the suites based on this fixture share one object
        // while each loads and unloads the library itself.
        static vtfctest::SimulatedHost s;
        return s;
    }
    static void SetUpTestSuite()
    {
        sim().use(vtfcsim::Host::demo());
        ASSERT_EQ(sim().load(), 0u);
    }
    static void TearDownTestSuite() { sim().unload(); }
    void SetUp() override
    {
        sim().host->clear_faults();
        // Without this, sent() would also count requests of earlier tests, and the checks for
        // exactly one or none would fail.
        sim().host->clear_requests();
    }
    void TearDown() override
    {
        // Runs even when an ASSERT ended the test early, so an armed allocation failure cannot
        // reach the next test.
        alloc_seam::reset();
        sim().host->clear_faults();
    }

    static vt_priv_db *port_for(const std::string &which) { return demo_port_for(which); }

    // Matches the callback together with the signature, because the number alone need not be
    // unique between the two signatures.
    size_t sent(const WrapperCase &c) { return sim().sent(c.callback, sig_name(c.sig)).size(); }

    // Takes the fault by value and adds the row's callback and signature, so only this wrapper's
    // request is hit.
    void fault(const WrapperCase &c, nlohmann::json f)
    {
        f["callback"] = c.callback;
        f["signature"] = sig_name(c.sig);
        sim().fault(f);
    }

    void expect_failed_invocation(const WrapperCase &c, const nlohmann::json &vmk_status,
                                  int64_t expected);
};

// Not zero, so that a wrapper which merely clears the buffer is also seen as having written to it.
constexpr uint8_t kPattern = 0xA5;

struct Storage {
    // At least one byte, so data() is a usable pointer even for rows with no output.
    explicit Storage(size_t n) : bytes(std::max<size_t>(n, 1), kPattern) {}
    bool untouched() const
    {
        return std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b == kPattern; });
    }
    std::vector<uint8_t> bytes;
};

TEST_P(Wrappers, SuccessCopiesTheAnswer)
{
    const WrapperCase &c = GetParam();
    vt_priv_db *pdb = port_for(c.port);
    ASSERT_NE(pdb, nullptr) << "no port of kind '" << c.port << "' on the demo host";
    Storage out(c.out_size);
    EXPECT_EQ(c.call(pdb, out.bytes.data()), 0);
    // More than one request fails as well as none: a hidden retry or an extra query would show
    // here.
    EXPECT_EQ(sent(c), 1u) << c.name << " must send exactly one request here";
    if (c.copies) {
        EXPECT_FALSE(out.untouched()) << c.name << " copied nothing";
    }
}

TEST_P(Wrappers, DriverFailureLeavesStorageAndComesBackUnchanged)
{
    const WrapperCase &c = GetParam();
    vt_priv_db *pdb = port_for(c.port);
    ASSERT_NE(pdb, nullptr);
    fault(c, {{"driver_status", EXT_STATUS_BUFFER_TOO_SMALL}});
    Storage out(c.out_size);
    EXPECT_EQ(c.call(pdb, out.bytes.data()), c.on_status16);
    // The expected value comes from the row, since not every wrapper need hand back the driver's
    // status as it is.
    if (c.untouched_on_status16) {
        EXPECT_TRUE(out.untouched()) << c.name << " wrote the caller's storage on failure";
    }
}

// The invocation fails with `vmk_status`: the row's expected result, never
// success, and nothing copied from a record the driver never wrote.
void Wrappers::expect_failed_invocation(const WrapperCase &c, const nlohmann::json &vmk_status,
                                        int64_t expected)
{
    // An ASSERT leaves only this helper, not the calling test, which is why both callers end with
    // this call.
    vt_priv_db *pdb = port_for(c.port);
    ASSERT_NE(pdb, nullptr);
    fault(c, {{"vmk_status", vmk_status}});
    Storage out(c.out_size);
    int64_t r = c.call(pdb, out.bytes.data());
    EXPECT_EQ(r, expected);
    // Not redundant: it fails even if a row's expected value were itself zero.
    EXPECT_NE(r, 0) << c.name << " reported a failed invocation as success";
    if (c.copies) {
        EXPECT_TRUE(out.untouched()) << c.name << " copied a record the driver never wrote";
    }
}

TEST_P(Wrappers, MappingFailureIsNeverSuccess)
{
    expect_failed_invocation(GetParam(), "VMK_INVALID_MEMMAP", GetParam().on_memmap);
}

TEST_P(Wrappers, OtherInvocationFailureIsNeverSuccess)
{
    expect_failed_invocation(GetParam(), VMK_FAILURE, GetParam().on_vmk_other);
}

TEST_P(Wrappers, AllocationFailureSendsNothing)
{
    const WrapperCase &c = GetParam();
    vt_priv_db *pdb = port_for(c.port);
    ASSERT_NE(pdb, nullptr);
    // The failing allocation is picked by its size: the row's own if it gives one, otherwise the
    // size of the callback's record.
    size_t bytes = c.alloc_size ? c.alloc_size : vtfcapi_callback_size(c.sig, c.callback);
    ASSERT_GT(bytes, 0u);
    Storage out(c.out_size);
    // A flash transfer would take the spare record and allocate nothing:
    // without it, the transfer must allocate, and that allocation fails.
    vtfcapi_flash_record_cache_free();
    alloc_seam::Guard guard;
    alloc_seam::fail_size(bytes, 1);
    EXPECT_EQ(c.call(pdb, out.bytes.data()), EXT_STATUS_NO_MEMORY);
    // Disarmed before the checks, whose own allocations should not meet the planted failure.
    alloc_seam::reset();
    EXPECT_EQ(sent(c), 0u) << c.name << " sent a request without its record";
    if (c.copies) {
        EXPECT_TRUE(out.untouched());
    }
}

// Status rule of each wrapper that decides by the record's status.  Rule B
// wrappers catch VMK_INVALID_MEMMAP first with a message of their own and no
// exit trace; rule A wrappers report it like any other failed invocation.
const std::vector<std::string> kRuleA = {
    "vtfcapi_query_hbanode", "vtfcapi_query_hbaport", "vtfcapi_query_hbanode_ex",
    "vtfcapi_query_hbaport_ex", "vtfcapi_query_discport", "vtfcapi_query_disctgt",
    "vtfcapi_port_param", "vtfcapi_get_fw_dump", "vtfcapi_serdes_reg_ops",
    "vtfcapi_serdes_reg_ops_ex", "vtfcapi_activate_region", "vtfcapi_get_nvram",
    "vtfcapi_set_nvram", "vtfcapi_get_vpd", "vtfcapi_set_vpd", "vtfcapi_get_i2c_buffer",
    "vtfcapi_set_i2c_buffer", "vtfcapi_query_adapter_versions", "vtfcapi_enable_disable_qos",
    "vtfcapi_get_qos_config", "vtfcapi_set_qos_config", "vtfcapi_get_qos",
    "vtfcapi_enable_disable_npiv_qos", "vtfcapi_get_npiv_qos_config",
    "vtfcapi_set_npiv_qos_config", "vtfcapi_get_npiv_qos_perf", "vtfcapi_get_npiv_qos_list",
    "vtfcapi_query_cnaport", "vtfcapi_get_dcbx_param", "vtfcapi_get_xgmac_stats",
};
// Names must match the rows exactly; a misspelt one drops out of the filter and is caught by the
// table test near the end.
const std::vector<std::string> kRuleB = {
    "vtfcapi_query_driver", "vtfcapi_query_fw", "vtfcapi_get_port_summary",
    "vtfcapi_wwpn_to_scsiaddr", "vtfcapi_get_tgt_lun_data_list", "vtfcapi_send_ct_passthru",
    "vtfcapi_send_els_passthru", "vtfcapi_async_event_reg", "vtfcapi_async_event_get",
    "vtfcapi_get_statistics", "vtfcapi_get_port_statistics", "vtfcapi_loopback_test",
    "vtfcapi_get_fce_buffer", "vtfcapi_get_board_temp", "vtfcapi_read_serdes_params",
    "vtfcapi_get_beacon", "vtfcapi_set_beacon", "vtfcapi_send_rnid", "vtfcapi_set_rnid_info",
    "vtfcapi_get_rnid_info",
};

bool listed(const std::vector<std::string> &v, const std::string &n)
{
    return std::find(v.begin(), v.end(), n) != v.end();
}

std::vector<WrapperCase> rule_ab_cases()
{
    std::vector<WrapperCase> v;
    for (const auto &c : all_cases())
        if (listed(kRuleA, c.name) || listed(kRuleB, c.name))
            v.push_back(c);
    return v;
}

// A suite of its own, so that it can run on the listed rows only.
class WrapperRules : public Wrappers {};

TEST_P(WrapperRules, MappingFailureIsReportedByTheWrappersStatusRule)
{
    const WrapperCase &c = GetParam();
    vt_priv_db *pdb = port_for(c.port);
    ASSERT_NE(pdb, nullptr);
    fault(c, {{"vmk_status", "VMK_INVALID_MEMMAP"}});
    Storage out(c.out_size);
    // Left without the closing bracket, which each search adds: handle 1 then cannot match a line
    // about handle 10.
    const std::string h = c.name + "(" + std::to_string(pdb->apihandle);
    vtfctest::LogCapture log(VT_DEBUG_LEVEL_2 | VT_DEBUG_LEVEL_3 | VT_DEBUG_LEVEL_4);
    // Both rules return the same value, so only the log tells them apart.
    EXPECT_EQ(c.call(pdb, out.bytes.data()), EXT_STATUS_ERR);
    const bool mapping = log.has(h + "): user<-->kernel MAPPING IS NOT CORRECT.status=195887123");
    if (listed(kRuleB, c.name)) {
        EXPECT_TRUE(mapping) << log.text();
        EXPECT_FALSE(log.has(h + "): exiting")) << "rule B ends without an exit trace\n"
                                                << log.text();
    } else {
        EXPECT_FALSE(mapping) << log.text();
        EXPECT_TRUE(log.has(h + "): management call failed. vmk status=")) << log.text();
    }
}

INSTANTIATE_TEST_SUITE_P(RuleAB, WrapperRules, ::testing::ValuesIn(rule_ab_cases()),
                         [](const ::testing::TestParamInfo<WrapperCase> &i) {
                             // The row's name becomes the test's name, so it must be unique and
                             // hold only letters, digits and underscores.
                             return i.param.name;
                         });

INSTANTIATE_TEST_SUITE_P(AllWrappers, Wrappers, ::testing::ValuesIn(all_cases()),
                         [](const ::testing::TestParamInfo<WrapperCase> &i) {
                             return i.param.name;
                         });

// The same wrappers through the simulator daemon's socket, as an outside
// process on a real host reaches the driver: every row's request arrives
// and is answered, and a failed invocation is still never success.
class WrappersThroughDaemon : public ::testing::TestWithParam<WrapperCase> {
protected:
    static void SetUpTestSuite()
    {
        daemon_ = new vtfctest::Daemon("--foreground");
        // The daemon must be ready and its socket named in the environment before the library is
        // loaded below.
        ASSERT_TRUE(daemon_->ready());
        ::setenv(VMK_MGMT_SOCKET_ENV, daemon_->socket().c_str(), 1);
        vtfcsim::install_in_process(nullptr);
        ASSERT_EQ(vtfcapi_load_lib(), 0u);
    }
    static void TearDownTestSuite()
    {
        // Unloaded while the daemon still runs and the variable is still set.
        vtfcapi_unload_lib();
        ::unsetenv(VMK_MGMT_SOCKET_ENV);
        delete daemon_;
        daemon_ = nullptr;
    }
    nlohmann::json control(nlohmann::json command)
    {
        return vtfcsim::daemon_control(command, daemon_->socket());
    }
    void SetUp() override
    {
        // Faults and the request log live in the daemon's process, so they are cleared by command.
        control({{"op", "clear_faults"}});
        control({{"op", "clear_requests"}});
    }
    void TearDown() override { control({{"op", "clear_faults"}}); }
    size_t sent(const WrapperCase &c)
    {
        size_t n = 0;
        // Kept in a variable because at() returns a reference into it; looping over a temporary
        // would leave that reference dangling.
        const nlohmann::json log = control({{"op", "requests"}});
        for (const auto &r : log.at("requests"))
            n += r.at("callback_id").get<uint64_t>() == c.callback &&
                 r.at("signature").get<std::string>() == sig_name(c.sig);
        return n;
    }
    static vtfctest::Daemon *daemon_;
};

vtfctest::Daemon *WrappersThroughDaemon::daemon_ = nullptr;

TEST_P(WrappersThroughDaemon, AnswerArrivesThroughTheSocket)
{
    const WrapperCase &c = GetParam();
    vt_priv_db *pdb = demo_port_for(c.port);
    ASSERT_NE(pdb, nullptr);
    Storage out(c.out_size);
    EXPECT_EQ(c.call(pdb, out.bytes.data()), 0);
    EXPECT_EQ(sent(c), 1u);
    if (c.copies) {
        EXPECT_FALSE(out.untouched()) << c.name << " copied nothing";
    }
}

TEST_P(WrappersThroughDaemon, MappingFailureIsNeverSuccess)
{
    const WrapperCase &c = GetParam();
    vt_priv_db *pdb = demo_port_for(c.port);
    ASSERT_NE(pdb, nullptr);
    // The fault is nested under its own key, beside the operation.
    control({{"op", "add_fault"},
             {"fault",
              {{"callback", c.callback}, {"signature", sig_name(c.sig)},
               {"vmk_status", "VMK_INVALID_MEMMAP"}}}});
    Storage out(c.out_size);
    EXPECT_EQ(c.call(pdb, out.bytes.data()), c.on_memmap);
}

INSTANTIATE_TEST_SUITE_P(AllWrappers, WrappersThroughDaemon, ::testing::ValuesIn(all_cases()),
                         [](const ::testing::TestParamInfo<WrapperCase> &i) {
                             return i.param.name;
                         });

TEST(WrapperTable, EveryWrapperOfRulesAAndBHasARow)
{
    const auto rows = rule_ab_cases();
    // Together with the search below, equal totals mean one row for each listed name, with no
    // duplicates.
    EXPECT_EQ(rows.size(), kRuleA.size() + kRuleB.size());
    for (const auto *list : {&kRuleA, &kRuleB})
        for (const auto &n : *list)
            EXPECT_TRUE(std::any_of(rows.begin(), rows.end(),
                                    [&](const WrapperCase &c) { return c.name == n; }))
                << "no row for " << n;
}

TEST(WrapperTable, EveryCallbackOfTheCatalogueHasAWrapperRow)
{
    std::vector<std::pair<vt_sig, uint64_t>> seen;
    for (const auto &c : all_cases())
        seen.emplace_back(c.sig, c.callback);
    // Both ends are included, so a callback added within the range needs a row, or an exception
    // like the two here.
    for (uint64_t id = VT_GET_HBA_NODE; id <= VT_GET_HBA_NODE_EX; ++id)
        if (id != VT_GET_HOST_NO && id != VT_GET_HBA_CHIP) {
            EXPECT_NE(std::find(seen.begin(), seen.end(), std::make_pair(vt_sig::fc, id)),
                      seen.end())
                << "no wrapper row for FC callback " << id;
        }
    for (uint64_t id = VT_QUERY_CNA_PORT; id <= VT_SERDES_REG_OP_EX; ++id)
        EXPECT_NE(std::find(seen.begin(), seen.end(), std::make_pair(vt_sig::cna, id)),
                  seen.end())
            << "no wrapper row for CNA callback " << id;
}

} // namespace
