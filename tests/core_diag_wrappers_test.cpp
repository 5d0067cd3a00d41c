// Diagnostics-area request wrappers against the simulated host: what each
// wrapper sends (sub codes, sizes, names), how much it copies back (never
// more than the caller's storage or the record holds), and the behaviour of
// the driver model behind them (loopback echo, beacon, QoS stores,
// statistics, converged-adapter data, RNID, dump and trace).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "caller_fill.h"
#include "host_fronts.h"
#include "loaded_host.h"
#include "log_capture.h"
#include "vmk_mgmt_backend.h"
#include "vt_channel.h"
#include "vt_flash_io.h"
#include "vt_lifecycle.h"
#include "vt_ports.h"
#include "vt_log.h"
#include "vt_wrappers_diag.h"
#include "vtfcsim/host.h"

namespace {

using nlohmann::json;
using vtfctest::port_of;

// Reads a (possibly packed) field by value.
template <typename T> T val(T x) { return x; }

// Tests fill a caller's storage with this byte before a call, and a byte that still holds it
// afterwards counts as not written. A driver answer that happened to contain 0xA5 would look
// untouched, so ranges are checked as a whole rather than byte by byte.
constexpr uint8_t kPat = 0xA5;

// True when the n bytes from p on still hold the fill value. The callers mostly pass the tail of a
// buffer, from the first byte a wrapper had no right to touch up to the end.
bool all_pattern(const uint8_t *p, size_t n)
{
    return vtfctest::all_bytes(p, n, kPat);
}

// Turns a colon-separated name into its bytes. The index moves by 3, two hex digits and the
// separator, so the 23 characters of "20:00:00:1b:7a:17:00:01" give i = 0, 3, ... 21 and eight
// bytes. Callers copy eight bytes out of the result, so the text must have eight pairs; std::stoul
// throws on a pair that is not hexadecimal.
std::vector<uint8_t> wwn(const std::string &text)
{
    std::vector<uint8_t> w;
    for (size_t i = 0; i < text.size(); i += 3)
        w.push_back(uint8_t(std::stoul(text.substr(i, 2), nullptr, 16)));
    return w;
}

const std::string kP5Wwnn = "20:00:00:1b:7a:17:00:01";
const std::string kP5Wwpn = "21:00:00:1b:7a:17:00:01";
const std::string kP6Wwpn = "21:00:00:1b:7a:17:00:02";
const std::string kVportWwpn = "21:00:00:1b:7a:17:80:01";
const std::string kVportWwnn = "20:00:00:1b:7a:17:80:01";
const std::string kFabricName = "10:00:00:1b:7a:fa:00:01";

// 614400 bytes, or 0x96000: more than two chunks of 0x40000, so reading the dump of port 6 takes a
// third, shorter chunk of 0x16000 bytes.
constexpr uint32_t kDump6 = 600 * 1024;

// The demo host with diagnostics settings: a BIRCH2 (ports 5, 6, virtual
// port 9 on 5) and a converged FIR2 (ports 7, 8; 8 is down).
json diag_host()
{
    // Starts from the demo description and adds settings by array index, so the result depends on
    // the order of adapters, ports and virtual ports there. Tests change the returned copy freely,
    // as it is built anew for each call.
    json j = vtfcsim::Host::demo_description();
    j["adapters"][0]["diag"] = {{"board_temp", 47.25}};
    // Five entries whose val runs from 1 to 5 and whose port name ends in 00 to 04, so that a test
    // can tell from the value alone that entry i came back in place i.
    json entries = json::array();
    for (int i = 0; i < 5; ++i)
        entries.push_back({{"type", 1}, {"val", i + 1}, {"status", 1},
                           {"wwpn", "50:06:0e:80:00:00:00:0" + std::to_string(i)}});
    j["adapters"][0]["ports"][0]["diag"] = {{"qos", {{"vendor", 2}, {"entries", entries}}}};
    // Index 1 is port 6. Its dump size forces a read in chunks, its trace is 0x20000 bytes (128
    // KiB), and its loopback tests ask for a reset until two firmware restarts have taken place.
    j["adapters"][0]["ports"][1]["diag"] = {{"beacon", "on"},
                                            {"fw_dump_size", kDump6},
                                            {"fce_trace_size", 0x20000},
                                            {"loopback_resets", 2}};
    // Port 7 gets a dump of size 0, which is a valid answer and not an error; the empty-dump test
    // relies on it.
    j["adapters"][1]["ports"][0]["diag"] = {{"cna", {{"vlan_id", 1010}}}, {"fw_dump_size", 0}};
    j["adapters"][1]["ports"][1]["diag"] = {
        {"cna", {{"spma", true}, {"mac", "00:1b:7a:aa:bb:cc"}}}};
    j["vports"][0]["diag"] = {{"slo_type", 2}, {"slo_value", 25}};
    return j;
}

// In front of the simulated host: lets a test make the driver misbehave on
// the n-th firmware-dump request (fail the invocation, or rewrite the
// answer).
class DumpTweak : public vtfctest::HostFront {
public:
    using HostFront::HostFront;
    // Passes each call on to the host, but counts the firmware-dump requests and may fail one or
    // change its answer. Requests for other callbacks go straight through and do not move the
    // counter, so call numbers in a test are chunk numbers.
    vmk_ReturnStatus invoke(uint64_t session, uint64_t instance_id, uint64_t callback_id,
                            void *record, size_t size) override
    {
        // The size is compared as well as the id, because the record is later cast to
        // vt_fw_dump_op_cb; a shorter record would be read and written past its end.
        if (callback_id != VT_FW_DUMP_OP || size != sizeof(vt_fw_dump_op_cb))
            return host_->invoke(session, instance_id, callback_id, record, size);
        // Counted before the failure check, so a request that is failed here still shows in dumps.
        // The first dump request is number 1.
        int n = ++dumps;
        // Returns without calling the host, so the record stays as the wrapper filled it and no
        // driver answer exists for this chunk.
        if (n == fail_call)
            return VMK_FAILURE;
        vmk_ReturnStatus rc = host_->invoke(session, instance_id, callback_id, record, size);
        // An empty std::function tests false, so without a rewrite the host's answer passes
        // unchanged. The rewrite comes after the host call, as the host would otherwise fill in
        // its own answer over it, and runs whatever status the host returned.
        if (rewrite)
            rewrite(n, *static_cast<vt_fw_dump_op_cb *>(record));
        return rc;
    }

    int dumps = 0;
    // Number of the dump request to fail. The count starts at 1, so the default 0 matches no
    // request.
    int fail_call = 0;
    // Receives the request number, from 1, and the answered record, which it may change before the
    // wrapper sees it.
    std::function<void(int, vt_fw_dump_op_cb &)> rewrite;
};

// Loads the library on the diagnostics host before each test and forgets the requests made while
// loading, so that a test counts just its own. Derived fixtures change the host through
// description() or put a front before it through install(); both are called from SetUp(), when the
// derived object is complete and virtual calls reach its overrides.
class DiagWrappers : public vtfctest::LoadedHost {
protected:
    void SetUp() override
    {
        std::snprintf(vtlog_path, sizeof vtlog_path, "/tmp/vt_diag_wrappers_test.log");
        // The order matters: use() sets up the host, install() puts a front before it, and load()
        // then runs through that front. Requests are cleared last because loading sends some of
        // its own.
        use(description());
        install();
        ASSERT_EQ(load(), 0u);
        host->clear_requests();
    }
    virtual json description() { return diag_host(); }
    // Puts a front between the stand-in and the host (none: in process).
    virtual void install() {}

    // Adds a fault for one callback of one interface. The signature is needed beside the id, since
    // the same id names different callbacks on the two interfaces. The settings are taken by
    // value, so the two keys added here do not show in the caller's object.
    void fault(uint64_t callback, json f, const std::string &sig = "vtnativefc")
    {
        f["callback"] = callback;
        f["signature"] = sig;
        host->add_fault(f);
    }
};

// ---------------------------------------------------------------------
// Records
// ---------------------------------------------------------------------

TEST(DiagRecords, EveryRecordHasItsCatalogueSize)
{
    // A row ties an interface and id to the C record the wrappers use for it. The channel refuses
    // a record whose size differs from the catalogue's, so a record that grew or lost a byte of
    // padding would make its wrapper fail on every call; this test points at the record itself.
    struct Row {
        vt_sig sig;
        uint64_t id;
        size_t size;
    } rows[] = {
        {vt_sig::fc, VT_GET_BOARD_TEMP, sizeof(vt_get_board_temp_cb)},
        {vt_sig::fc, VT_GET_SERDES_PARAMS, sizeof(vt_get_serdes_params_cb)},
        {vt_sig::fc, VT_BEACON, sizeof(vt_beacon_cb)},
        {vt_sig::fc, VT_SERDES_REG_OP, sizeof(vt_serdes_reg_cb)},
        {vt_sig::cna, VT_SERDES_REG_OP_EX, sizeof(vt_serdes_reg_ex_cb)},
        {vt_sig::fc, VT_GET_STATS, sizeof(vt_get_stats_cb)},
        {vt_sig::fc, VT_SEND_LOOPBACK, sizeof(vt_send_loopback_cb)},
        {vt_sig::fc, VT_FW_DUMP_OP, sizeof(vt_fw_dump_op_cb)},
        {vt_sig::fc, VT_GET_FCET_DUMP, sizeof(vt_get_fcet_dump_cb)},
        {vt_sig::fc, VT_FCP_PRIO_CFG_CMD, sizeof(vt_fcp_prio_cb)},
        {vt_sig::fc, VT_GET_QOS_CONFIG, sizeof(vt_qos_config_cb)},
        {vt_sig::fc, VT_HOST_SIDE_QOS, sizeof(vt_host_side_qos_cb)},
        {vt_sig::fc, VT_GET_VPORT_LIST, sizeof(vt_get_vport_list_cb)},
        {vt_sig::cna, VT_QUERY_CNA_PORT, sizeof(vt_cna_port_cb)},
        {vt_sig::cna, VT_GET_DCBX_PARAM, sizeof(vt_cna_dcbx_param_cb)},
        {vt_sig::cna, VT_GET_XGMAC_STATS, sizeof(vt_cna_xgmac_stats_cb)},
        {vt_sig::fc, VT_SEND_ELS_RNID, sizeof(vt_send_els_rnid_cb)},
        {vt_sig::fc, VT_SET_RNID_PARAMS, sizeof(vt_set_rnid_params_cb)},
        {vt_sig::fc, VT_GET_RNID_PARAMS, sizeof(vt_get_rnid_params_cb)},
    };
    for (const Row &r : rows)
        EXPECT_EQ(vtfcapi_callback_size(r.sig, r.id), r.size) << "callback " << r.id;
}

TEST(DiagHostDescription, BadDiagnosticsSettingsAreRefusedByName)
{
    // Each case breaks one setting through edit and names the text that the error message must
    // contain, so that a user can find the bad setting in a long description.
    struct Case {
        const char *what;
        std::function<void(json &)> edit;
        const char *field;
    } cases[] = {
        {"temperature as text", [](json &j) { j["adapters"][0]["diag"] = {{"board_temp", "hot"}}; },
         "adapters[0].diag.board_temp"},
        {"misspelt field", [](json &j) { j["adapters"][0]["ports"][0]["diag"] = {{"beakon", "on"}}; },
         "beakon"},
        {"beacon mode", [](json &j) { j["adapters"][0]["ports"][0]["diag"] = {{"beacon", "blink"}}; },
         "beacon"},
        {"VLAN", [](json &j) { j["adapters"][1]["ports"][0]["diag"] = {{"cna", {{"vlan_id", 5000}}}}; },
         "vlan_id"},
        {"MAC", [](json &j) { j["adapters"][1]["ports"][0]["diag"] = {{"cna", {{"mac", "0e:fc"}}}}; },
         "mac"},
        {"objective type", [](json &j) { j["vports"][0]["diag"] = {{"slo_type", 4}}; }, "slo_type"},
        {"QoS entry name", [](json &j) {
             j["adapters"][0]["ports"][0]["diag"] = {{"qos", {{"entries", {{{"val", 1}}}}}}};
         }, "wwpn"},
    };
    for (const Case &c : cases) {
        // A fresh description for each case: a bad setting left over from the case before could
        // cause the refusal and hide that the new one was accepted.
        json j = vtfcsim::Host::demo_description();
        c.edit(j);
        try {
            vtfcsim::Host::from_json(j);
            // Reached only when from_json() did not throw. An exception of a type other than
            // std::invalid_argument is not caught here and fails the test as well.
            ADD_FAILURE() << c.what << ": accepted";
        } catch (const std::invalid_argument &e) {
            EXPECT_NE(std::string(e.what()).find(c.field), std::string::npos)
                << c.what << ": " << e.what();
        }
    }
    // Settings are part of the effective description.
    auto host = vtfcsim::Host::from_json(diag_host());
    // The exact comparison of a floating-point value works because 47.25 has an exact binary form.
    EXPECT_EQ(host->describe()["adapters"][0]["diag"]["board_temp"], 47.25);
    EXPECT_EQ(host->describe()["vports"][0]["diag"]["slo_value"], 25);
}

// ---------------------------------------------------------------------
// Temperature, SerDes, beacon
// ---------------------------------------------------------------------

TEST_F(DiagWrappers, BoardTemperatureIsTheCardsAndCopiesNoMoreThanAsked)
{
    // Port 6 is asked although the setting belongs to the adapter, so the value must come from the
    // card. 47.25 splits into 47 whole degrees and 25 hundredths.
    vt_get_board_temp_data t;
    std::memset(&t, kPat, sizeof t);
    ASSERT_EQ(vtfcapi_get_board_temp(port_of(6), &t, sizeof t), 0);
    EXPECT_EQ(val(t.IntTemp), 47);
    EXPECT_EQ(val(t.FracTemp), 25);

    std::memset(&t, kPat, sizeof t);
    // Two bytes of room hold the whole degrees and nothing more; the fraction behind them must
    // keep the fill.
    ASSERT_EQ(vtfcapi_get_board_temp(port_of(5), &t, 2), 0);
    EXPECT_EQ(val(t.IntTemp), 47);
    EXPECT_TRUE(all_pattern(reinterpret_cast<uint8_t *>(&t) + 2, sizeof t - 2));
}

TEST_F(DiagWrappers, SerdesRegisterWriteIsReadBackOnThatPortOnly)
{
    // Writes 0x1234 on port 5 and reads with a val of 0, so the value seen afterwards can only
    // have come from the driver. The same read on port 6 must not return it, as each port has its
    // own registers.
    vt_serdes_reg w{INT_SC_WRITE_SERDES_REG, 0x30, 0x1234};
    ASSERT_EQ(vtfcapi_serdes_reg_ops(port_of(5), &w, sizeof w), 0);
    vt_serdes_reg r{INT_SC_READ_SERDES_REG, 0x30, 0};
    ASSERT_EQ(vtfcapi_serdes_reg_ops(port_of(5), &r, sizeof r), 0);
    EXPECT_EQ(val(r.val), 0x1234);

    vt_serdes_reg other{INT_SC_READ_SERDES_REG, 0x30, 0};
    ASSERT_EQ(vtfcapi_serdes_reg_ops(port_of(6), &other, sizeof other), 0);
    EXPECT_NE(val(other.val), 0x1234);

    // Requests are listed in the order sent: the write is 0, the read on port 5 is 1 and the read
    // on port 6 is 2.
    auto reqs = sent(VT_SERDES_REG_OP);
    ASSERT_EQ(reqs.size(), 3u);
    EXPECT_EQ(reqs[0].fields["cmd"], INT_SC_WRITE_SERDES_REG);
    EXPECT_EQ(reqs[0].fields["addr"], 0x30);
    EXPECT_EQ(reqs[0].fields["val"], 0x1234);
    EXPECT_EQ(reqs[1].fields["cmd"], INT_SC_READ_SERDES_REG);
    EXPECT_EQ(reqs[0].host_no, 5u);
    EXPECT_EQ(reqs[2].host_no, 6u);

    // A caller record of 4 bytes gets 4 bytes back, not the value.
    uint8_t small[sizeof(vt_serdes_reg)];
    // The record takes six bytes, of which the first four, command and address, are filled in
    // here. The last two keep the fill, so a wrapper that copied the full record in or out despite
    // the size of 4 would show up.
    std::memset(small, kPat, sizeof small);
    vt_serdes_reg req{INT_SC_READ_SERDES_REG, 0x30, 0};
    std::memcpy(small, &req, 4);
    ASSERT_EQ(vtfcapi_serdes_reg_ops(port_of(5), reinterpret_cast<vt_serdes_reg *>(small), 4), 0);
    EXPECT_TRUE(all_pattern(small + 4, 2));
    // ... and only those 4 bytes went to the driver: the value read 0.
    EXPECT_EQ(sent(VT_SERDES_REG_OP).back().fields["val"], 0);
}

TEST_F(DiagWrappers, ExtendedSerdesRegistersGoThroughTheCnaInterface)
{
    // The address 0x10020 and the value 0xCAFE0001 both need more than 16 bits, so a path that cut
    // either down to the width of the plain register record would not read the value back.
    vt_serdes_reg_ex w{INT_SC_WRITE_SERDES_REG, 0x10020, 0xCAFE0001u};
    ASSERT_EQ(vtfcapi_serdes_reg_ops_ex(port_of(7), &w, sizeof w), 0);
    vt_serdes_reg_ex r{INT_SC_READ_SERDES_REG, 0x10020, 0};
    ASSERT_EQ(vtfcapi_serdes_reg_ops_ex(port_of(7), &r, sizeof r), 0);
    EXPECT_EQ(val(r.val), 0xCAFE0001u);
    // Both on the converged interface (id 20 of the FC interface is another
    // callback).
    expect_requests({{"VT_SERDES_REG_OP_EX", 7, {}, "vtnativefc_cna"},
                     {"VT_SERDES_REG_OP_EX", 7, {}, "vtnativefc_cna"}});

    // A Fibre Channel only card has no such registers.
    vt_serdes_reg_ex fc{INT_SC_READ_SERDES_REG, 0x10020, 0x77};
    // The 0x77 put into the record beforehand must survive: a refused request copies nothing back.
    EXPECT_EQ(vtfcapi_serdes_reg_ops_ex(port_of(5), &fc, sizeof fc), EXT_STATUS_NOT_SUPPORTED);
    EXPECT_EQ(val(fc.val), 0x77u);
}

TEST_F(DiagWrappers, SerdesParametersCopyAtMostTheBlockAndTheCallersRoom)
{
    // Larger than the parameter block on purpose, so the block is the limit here, while the second
    // call with 100 bytes makes the caller's size the limit. The buffer must stay larger than
    // SERDES_PARAM_SIZE, or the unsigned subtraction below would wrap.
    std::vector<uint8_t> buf(5000, kPat);
    ASSERT_EQ(vtfcapi_read_serdes_params(port_of(5), buf.data(), uint32_t(buf.size())), 0);
    EXPECT_EQ(std::memcmp(buf.data(), "SRDS", 4), 0);
    EXPECT_TRUE(all_pattern(buf.data() + SERDES_PARAM_SIZE, buf.size() - SERDES_PARAM_SIZE));

    std::fill(buf.begin(), buf.end(), kPat);
    ASSERT_EQ(vtfcapi_read_serdes_params(port_of(5), buf.data(), 100), 0);
    EXPECT_EQ(std::memcmp(buf.data(), "SRDS", 4), 0);
    EXPECT_TRUE(all_pattern(buf.data() + 100, buf.size() - 100));
}

TEST_F(DiagWrappers, BeaconSetThenGet)
{
    // Port 6 is described with its beacon on, so the first query finds it blinking without a set
    // before it. The value 0xDEAD in detail tells an untouched status from one set to 0.
    vt_beacon_data b{};
    uint32_t detail = 0xDEAD;
    ASSERT_EQ(vtfcapi_get_beacon(port_of(6), &b, &detail), 0);
    EXPECT_EQ(val(b.State), EXT_DEF_GRN_BLINK_ON);
    EXPECT_EQ(detail, 0xDEADu) << "a successful query leaves the detail status alone";

    vt_beacon_data off{};
    off.State = EXT_DEF_GRN_BLINK_OFF;
    ASSERT_EQ(vtfcapi_set_beacon(port_of(6), off, &detail), 0);
    ASSERT_EQ(vtfcapi_get_beacon(port_of(6), &b, &detail), 0);
    EXPECT_EQ(val(b.State), EXT_DEF_GRN_BLINK_OFF);

    // Taken after get, set and get; the list is a snapshot used for these three, and the later
    // requests are looked up afresh with sent().
    auto reqs = sent(VT_BEACON);
    ASSERT_EQ(reqs.size(), 3u);
    EXPECT_EQ(reqs[0].fields["is_get_beacon"], 1);
    EXPECT_EQ(reqs[1].fields["is_get_beacon"], 0);
    EXPECT_EQ(reqs[1].fields["state"], EXT_DEF_GRN_BLINK_OFF);

    // The mode is passed on unchecked; the driver refuses it and its detail
    // status comes back.
    vt_beacon_data bad{};
    // A value that is none of the known modes. The refusal has to come from the driver, and the
    // request list proves that the wrapper really sent it.
    bad.State = 0x1234;
    EXPECT_EQ(vtfcapi_set_beacon(port_of(6), bad, &detail), EXT_STATUS_INVALID_PARAM);
    EXPECT_EQ(detail, uint32_t(EXT_DSTATUS_REQUEST_LEN));
    EXPECT_EQ(sent(VT_BEACON).back().fields["state"], 0x1234);

    // The LED is the physical port's: a virtual port shows it, cannot set it.
    vt_beacon_data on{};
    // Port 9 is the virtual port on port 5. Turning the beacon on through port 5 and reading it
    // through port 9 shows that both look at one LED; the attempt to switch it off through port 9
    // then fails with its own detail status.
    on.State = EXT_DEF_GRN_BLINK_ON;
    ASSERT_EQ(vtfcapi_set_beacon(port_of(5), on, &detail), 0);
    ASSERT_EQ(vtfcapi_get_beacon(port_of(9), &b, &detail), 0);
    EXPECT_EQ(val(b.State), EXT_DEF_GRN_BLINK_ON);
    EXPECT_EQ(vtfcapi_set_beacon(port_of(9), off, &detail), EXT_STATUS_INVALID_REQUEST);
    EXPECT_EQ(detail, uint32_t(EXT_DSTATUS_HBA_INST));
}

TEST_F(DiagWrappers, BeaconFailuresWithoutADriverAnswerReportNoDetail)
{
    // The fault makes the call itself fail, so no detail status exists. The wrapper must overwrite
    // 0xDEAD with 0, so that a caller does not take a stale value for one the driver gave.
    fault(VT_BEACON, {{"vmk_status", "VMK_INVALID_MEMMAP"}});
    vt_beacon_data b{};
    uint32_t detail = 0xDEAD;
    EXPECT_EQ(vtfcapi_get_beacon(port_of(5), &b, &detail), EXT_STATUS_ERR);
    EXPECT_EQ(detail, 0u);
}

// ---------------------------------------------------------------------
// Statistics
// ---------------------------------------------------------------------

TEST_F(DiagWrappers, StatisticsComeFromTheDriverAndGrow)
{
    // Left unset because the calls fill them. The two readings come one after the other, and the
    // I/O, request and frame counters must have grown between them, while the count of invalid
    // words may stay equal.
    EXT_HBA_PORT_STAT a, b;
    uint32_t detail = 0xDEAD;
    ASSERT_EQ(vtfcapi_get_statistics(port_of(5), &a, &detail), 0);
    // Unlike a successful beacon query, a successful statistics query sets the detail to 0.
    EXPECT_EQ(detail, 0u);
    ASSERT_EQ(vtfcapi_get_statistics(port_of(5), &b, &detail), 0);
    EXPECT_GT(val(b.TotalIoCount), val(a.TotalIoCount));
    EXPECT_GT(val(b.InputRequestCount), val(a.InputRequestCount));
    EXPECT_GT(val(b.TxFrames), val(a.TxFrames));
    EXPECT_GE(val(b.InvalidTransmissionWordCount), val(a.InvalidTransmissionWordCount));

    auto reqs = sent(VT_GET_STATS);
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[0].fields["sub_code"], EXT_SC_GET_STATISTICS);
    EXPECT_EQ(reqs[0].fields["wwpn"], "00:00:00:00:00:00:00:00");
}

TEST_F(DiagWrappers, RemotePortStatisticsNameThePortAndHandBackTheDetail)
{
    // The destination names port 6 by its port name, and the type must say so, as the address can
    // hold other kinds of name. The request still goes out through port 5, which host_no confirms.
    EXT_DEST_ADDR dest{};
    std::memcpy(dest.DestAddr.WWPN, wwn(kP6Wwpn).data(), 8);
    dest.DestType = EXT_DEF_DESTTYPE_WWPN;
    EXT_HBA_PORT_STAT s;
    uint32_t detail = 0xDEAD;
    ASSERT_EQ(vtfcapi_get_port_statistics(port_of(5), &dest, &s, &detail), 0);
    EXPECT_GT(val(s.TotalIoCount), 0u);
    auto reqs = sent(VT_GET_STATS);
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].fields["sub_code"], EXT_SC_GET_FC_STATISTICS);
    EXPECT_EQ(reqs[0].fields["wwpn"], kP6Wwpn);
    EXPECT_EQ(reqs[0].host_no, 5u);

    // A port the adapter cannot reach: the detail comes back with the
    // failure, the caller's counters stay as they were.
    std::memcpy(dest.DestAddr.WWPN, wwn("50:06:0e:80:12:34:56:78").data(), 8);
    // The counters are filled with the pattern first, so that a copy made in spite of the failure
    // would be seen. The detail, by contrast, has to come back together with the error.
    std::memset(&s, kPat, sizeof s);
    EXPECT_EQ(vtfcapi_get_port_statistics(port_of(5), &dest, &s, &detail), EXT_STATUS_DEV_NOT_FOUND);
    EXPECT_EQ(detail, uint32_t(EXT_DSTATUS_TARGET));
    EXPECT_TRUE(all_pattern(reinterpret_cast<uint8_t *>(&s), sizeof s));

    // No driver answer: no detail either.
    fault(VT_GET_STATS, {{"vmk_status", "VMK_INVALID_MEMMAP"}});
    // Set again because the failure above left a real detail status in it; the 0 checked below
    // must come from this call.
    detail = 0xDEAD;
    EXPECT_EQ(vtfcapi_get_statistics(port_of(5), &s, &detail), EXT_STATUS_ERR);
    EXPECT_EQ(detail, 0u);
}

// ---------------------------------------------------------------------
// Loopback
// ---------------------------------------------------------------------

struct Loopback {
    // Both records live on the heap, as each contains a full-size data buffer and a test makes
    // several of them. They are freed with the Loopback object.
    std::unique_ptr<INT_LOOPBACK_REQ> req{new INT_LOOPBACK_REQ()};
    std::unique_ptr<INT_LOOPBACK_RSP> rsp{new INT_LOOPBACK_RSP()};
    // Prepares a request of the given number of bytes and a response with room for rx_room bytes.
    // The data is (i * 7 + 3) mod 256, so it starts 3, 10, 17; as 7 is odd, 256 bytes in a row are
    // all different, and a shifted echo would not compare equal. The bytes must fit the request's
    // buffer.
    Loopback(uint16_t options, uint32_t bytes, uint32_t rx_room = VT_VMKMGMT_MAX_LOOPBACK_BUFFER_SIZE)
    {
        std::memset(req.get(), 0, sizeof *req);
        std::memset(rsp.get(), kPat, sizeof *rsp);
        req->Options = options;
        req->TransferCount = req->BufferLength = bytes;
        req->IterationCount = 1;
        for (uint32_t i = 0; i < bytes; ++i)
            req->Buffer[i] = uint8_t(i * 7 + 3);
        // Has to follow the memset above, which would overwrite it. The field goes in as the room
        // for the echo and comes back as the number of bytes received.
        rsp->BufferLength = rx_room;
    }
    // Compares the first n bytes sent with those received; n must not exceed the data buffer.
    bool echoed(uint32_t n) const { return std::memcmp(req->Buffer, rsp->Buffer, n) == 0; }
};

TEST_F(DiagWrappers, LoopbackEchoesTheData)
{
    // An internal test of 4096 bytes. The response began as fill bytes with a large room, so the
    // length of 4096 and the error count of 0 must both have been written by the call.
    Loopback internal(0x00, 4096);
    ASSERT_EQ(vtfcapi_loopback_test(port_of(5), internal.req.get(), internal.rsp.get()), 0);
    EXPECT_EQ(val(internal.rsp->CompletionStatus), INT_DEF_LB_COMPLETE);
    EXPECT_EQ(val(internal.rsp->CommandSent), INT_DEF_LB_LOOPBACK_CMD);
    EXPECT_EQ(val(internal.rsp->BufferLength), 4096u);
    EXPECT_EQ(val(internal.rsp->CrcErrorCount), 0);
    EXPECT_TRUE(internal.echoed(4096));

    auto reqs = sent(VT_SEND_LOOPBACK);
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].fields["sub_code"], 0);
    EXPECT_EQ(reqs[0].fields["transfer_count"], 4096);

    // An external test on a fabric port is an ECHO, answered the same way.
    Loopback external(0x02, VT_VMKMGMT_MAX_LOOPBACK_BUFFER_SIZE);
    ASSERT_EQ(vtfcapi_loopback_test(port_of(5), external.req.get(), external.rsp.get()), 0);
    EXPECT_EQ(val(external.rsp->CommandSent), INT_DEF_LB_ECHO_CMD);
    EXPECT_EQ(val(external.rsp->CompletionStatus), INT_DEF_LB_COMPLETE);
    EXPECT_TRUE(external.echoed(VT_VMKMGMT_MAX_LOOPBACK_BUFFER_SIZE));

    // The receive room limits the echo.
    Loopback small(0x00, 4096, 100);
    ASSERT_EQ(vtfcapi_loopback_test(port_of(5), small.req.get(), small.rsp.get()), 0);
    EXPECT_EQ(val(small.rsp->BufferLength), 100u);
    EXPECT_TRUE(small.echoed(100));
    EXPECT_NE(small.rsp->Buffer[100], small.req->Buffer[100]);
}

TEST_F(DiagWrappers, LoopbackReportsTheFirmwaresOutcome)
{
    // Port 6 asks for a firmware reset until its firmware has restarted
    // twice; each restart brings it one nearer.
    for (int i = 0; i < 2; ++i) {
        Loopback lb(0x00, 64);
        ASSERT_EQ(vtfcapi_loopback_test(port_of(6), lb.req.get(), lb.rsp.get()), 0);
        EXPECT_EQ(val(lb.rsp->CrcErrorCount), INT_DEF_LB_NEED_RESET);
        EXPECT_EQ(val(lb.rsp->CompletionStatus), INT_DEF_LB_CMD_ERROR);
        Loopback again(0x00, 64);
        ASSERT_EQ(vtfcapi_loopback_test(port_of(6), again.req.get(), again.rsp.get()), 0);
        EXPECT_EQ(val(again.rsp->CrcErrorCount), INT_DEF_LB_NEED_RESET)
            << "the request persists until the firmware restarts";
        ASSERT_EQ(vtfcapi_activate_region(port_of(6), RESET_FC_FW), 0);
    }
    Loopback ok(0x00, 64);
    ASSERT_EQ(vtfcapi_loopback_test(port_of(6), ok.req.get(), ok.rsp.get()), 0);
    EXPECT_EQ(val(ok.rsp->CompletionStatus), INT_DEF_LB_COMPLETE);

    // Port 8's link is down: the echo cannot go out.
    Loopback down(0x02, 64);
    ASSERT_EQ(vtfcapi_loopback_test(port_of(8), down.req.get(), down.rsp.get()), 0);
    EXPECT_EQ(val(down.rsp->CompletionStatus), INT_DEF_LB_ECHO_CMD_ERR);

    // A failed request leaves the caller's response record alone.
    fault(VT_SEND_LOOPBACK, {{"driver_status", EXT_STATUS_DATA_CMP_FAILED}});
    // Here the driver itself reports an error, so the return value carries it and the response
    // buffer keeps its fill.
    Loopback failed(0x00, 64);
    EXPECT_EQ(vtfcapi_loopback_test(port_of(5), failed.req.get(), failed.rsp.get()),
              EXT_STATUS_DATA_CMP_FAILED);
    EXPECT_TRUE(all_pattern(failed.rsp->Buffer, 64));
}

// ---------------------------------------------------------------------
// Firmware dump and trace
// ---------------------------------------------------------------------

TEST_F(DiagWrappers, FirmwareDumpComesInChunks)
{
    // One MiB of room for a dump of 600 KiB, so the dump's own size ends the transfer and
    // everything behind it must keep the fill.
    std::vector<uint8_t> buf(1024 * 1024, kPat);
    uint32_t size = uint32_t(buf.size());
    ASSERT_EQ(vtfcapi_get_fw_dump(port_of(6), buf.data(), &size), 0);
    EXPECT_EQ(size, kDump6);
    EXPECT_EQ(std::memcmp(buf.data(), "VTFWDUMP", 8), 0);
    uint32_t in_dump = 0;
    // The dump carries its own length at offset 12. It is copied out with memcpy because a byte
    // buffer cannot be read as an integer directly.
    std::memcpy(&in_dump, buf.data() + 12, 4);
    EXPECT_EQ(in_dump, kDump6);
    EXPECT_FALSE(all_pattern(buf.data() + kDump6 - 64, 64)) << "the last chunk arrived";
    EXPECT_TRUE(all_pattern(buf.data() + kDump6, buf.size() - kDump6));

    auto reqs = sent(VT_FW_DUMP_OP);
    ASSERT_EQ(reqs.size(), 3u);
    // Chunks are at most 0x40000 bytes: 0 to 0x40000, 0x40000 to 0x80000, then the remaining
    // 0x16000 bytes up to 0x96000.
    const uint32_t offsets[] = {0, 0x40000, 0x80000};
    const uint32_t lengths[] = {0x40000, 0x40000, kDump6 - 0x80000};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(reqs[i].fields["offset"], offsets[i]);
        EXPECT_EQ(reqs[i].fields["length"], lengths[i]);
        EXPECT_EQ(reqs[i].fields["sub_code"], 0);
    }
    // The first request announces the caller's room, 1 MiB, as the dump's size is not known yet.
    // From the second on, the size learned from the first answer is sent instead.
    EXPECT_EQ(reqs[0].fields["complete_length"], 1024 * 1024);
    EXPECT_EQ(reqs[1].fields["complete_length"], kDump6);
}

TEST_F(DiagWrappers, FirmwareDumpTooBigForTheBufferGivesTheSizeNeeded)
{
    // 100 KiB cannot hold the 600 KiB dump. The first answer already tells the size needed, so a
    // single request is enough, and the caller can try again with a buffer of that size.
    std::vector<uint8_t> buf(100 * 1024, kPat);
    uint32_t size = uint32_t(buf.size());
    EXPECT_EQ(vtfcapi_get_fw_dump(port_of(6), buf.data(), &size), EXT_STATUS_BUFFER_TOO_SMALL);
    EXPECT_EQ(size, kDump6);
    EXPECT_TRUE(all_pattern(buf.data(), buf.size()));
    EXPECT_EQ(sent(VT_FW_DUMP_OP).size(), 1u);
}

TEST_F(DiagWrappers, AnEmptyDumpIsAnEmptyAnswer)
{
    // Port 7 is described with a dump of 0 bytes. The call succeeds, sets the size to 0 and stops
    // after one request, as there is no chunk to follow.
    uint8_t buf[16];
    std::memset(buf, kPat, sizeof buf);
    uint32_t size = sizeof buf;
    EXPECT_EQ(vtfcapi_get_fw_dump(port_of(7), buf, &size), 0);
    EXPECT_EQ(size, 0u);
    EXPECT_TRUE(all_pattern(buf, sizeof buf));
    EXPECT_EQ(sent(VT_FW_DUMP_OP).size(), 1u);
}

class DiagDumpDriver : public DiagWrappers {
protected:
    // Puts the tweak before the host while SetUp() runs and keeps a pointer to it, so that each
    // test can arm it afterwards. The fixture does not delete it.
    void install() override { tweak_ = &front<DumpTweak>(); }
    DumpTweak *tweak_ = nullptr;
};

TEST_F(DiagDumpDriver, AChunkThatNeverReachedTheDriverFailsTheDump)
{
    // The second of three chunks fails, after the first has already been copied. The caller's size
    // must stay at 1 MiB, since a changed value could be mistaken for the length of a usable dump.
    tweak_->fail_call = 2;
    std::vector<uint8_t> buf(1024 * 1024, kPat);
    uint32_t size = uint32_t(buf.size());
    EXPECT_EQ(vtfcapi_get_fw_dump(port_of(6), buf.data(), &size), EXT_STATUS_ERR);
    EXPECT_EQ(size, 1024u * 1024u) << "the size is not reported for a failed dump";
    EXPECT_EQ(tweak_->dumps, 2);
}

TEST_F(DiagDumpDriver, AChunkWithoutDataEndsTheDumpAsAFailure)
{
    // A chunk of length 0 would leave the offset where it was, and asking again could go on for
    // ever. The count of 2 shows that the wrapper gives up at once.
    tweak_->rewrite = [](int n, vt_fw_dump_op_cb &r) {
        if (n == 2)
            r.fw_dump.length = 0;
    };
    std::vector<uint8_t> buf(1024 * 1024, kPat);
    uint32_t size = uint32_t(buf.size());
    EXPECT_EQ(vtfcapi_get_fw_dump(port_of(6), buf.data(), &size), EXT_STATUS_ERR);
    EXPECT_EQ(tweak_->dumps, 2) << "no endless loop on a chunk without data";
}

TEST_F(DiagDumpDriver, ADumpThatShrinksMidwayFailsWithoutWritingFurther)
{
    // The first answer gives a size of 0x96000 and delivers 0x40000 bytes; the second then claims
    // 0x30000 in total. The bytes still to come would be 0x30000 - 0x40000, which wraps to a huge
    // number in unsigned arithmetic, so the wrapper has to stop instead of copying.
    tweak_->rewrite = [](int n, vt_fw_dump_op_cb &r) {
        if (n == 2)
            r.fw_dump.complete_length = 0x30000; // below the 0x40000 already received
    };
    std::vector<uint8_t> buf(1024 * 1024, kPat);
    uint32_t size = uint32_t(buf.size());
    EXPECT_EQ(vtfcapi_get_fw_dump(port_of(6), buf.data(), &size), EXT_STATUS_ERR);
    EXPECT_EQ(tweak_->dumps, 2);
    EXPECT_TRUE(all_pattern(buf.data() + 0x40000, buf.size() - 0x40000));
}

TEST_F(DiagDumpDriver, TheDumpIsNeverWrittenPastTheCallersBuffer)
{
    // A driver delivering more than was asked for: only the dump's own
    // bytes land in the buffer.
    tweak_->rewrite = [](int, vt_fw_dump_op_cb &r) { r.fw_dump.length = MAX_FW_DUMP_SIZE; };
    // 200 KiB is 0x32000 and the dump of port 5 is 0x28000, so the 0xA000 bytes between them
    // reveal a copy that trusted the length in the answer.
    std::vector<uint8_t> buf(200 * 1024, kPat);
    uint32_t size = uint32_t(buf.size());
    ASSERT_EQ(vtfcapi_get_fw_dump(port_of(5), buf.data(), &size), 0);
    EXPECT_EQ(size, uint32_t(0x28000));
    EXPECT_TRUE(all_pattern(buf.data() + 0x28000, buf.size() - 0x28000));

    // A driver claiming, with success, a dump bigger than the buffer.
    tweak_->rewrite = [](int, vt_fw_dump_op_cb &r) { r.fw_dump.complete_length = 300 * 1024; };
    // The part above wrote a dump into the buffer, so it is filled again before checking that the
    // refused call writes nothing.
    std::fill(buf.begin(), buf.end(), kPat);
    size = uint32_t(buf.size());
    EXPECT_EQ(vtfcapi_get_fw_dump(port_of(5), buf.data(), &size), EXT_STATUS_BUFFER_TOO_SMALL);
    EXPECT_EQ(size, 300u * 1024u);
    EXPECT_TRUE(all_pattern(buf.data(), buf.size()));
}

TEST_F(DiagWrappers, TraceBufferNeedsRoomForTheWholeTrace)
{
    // The trace of port 6 takes 0x20000 bytes. A room of 0x1FFFF is one byte short and the whole
    // trace is refused, not cut; the size then says how much is needed.
    std::vector<uint8_t> buf(0x30000, kPat);
    uint32_t size = 0x1FFFF;
    EXPECT_EQ(vtfcapi_get_fce_buffer(port_of(6), buf.data(), &size), EXT_STATUS_BUFFER_TOO_SMALL);
    EXPECT_EQ(size, 0x20000u);
    EXPECT_TRUE(all_pattern(buf.data(), buf.size()));

    size = 0x30000;
    // The trace is made of 1 KiB buffers that each begin with a mark, and the last one starts at
    // 0x20000 - 0x400 = 0x1FC00. Finding the mark there shows that the copy went right to the end
    // of the trace.
    ASSERT_EQ(vtfcapi_get_fce_buffer(port_of(6), buf.data(), &size), 0);
    EXPECT_EQ(size, 0x30000u) << "the caller's size is left as it was";
    EXPECT_EQ(std::memcmp(buf.data(), "FCET", 4), 0);
    EXPECT_EQ(std::memcmp(buf.data() + 0x1FC00, "FCET", 4), 0) << "the last 1 KiB buffer";
    EXPECT_TRUE(all_pattern(buf.data() + 0x20000, 0x10000));

    // The converged FIR2 keeps no trace.
    size = 0x30000;
    EXPECT_EQ(vtfcapi_get_fce_buffer(port_of(7), buf.data(), &size), EXT_STATUS_NOT_SUPPORTED);
}

// A driver whose trace claims more than the record's trace buffer holds:
// no more than that buffer reaches the caller, however large its room.
class DiagRewrite : public DiagWrappers {
protected:
    // Works like the dump fixture, but with a general front that rewrites the answer to a chosen
    // callback.
    void install() override { rewrite_ = &front<vtfctest::AnswerRewrite>(); }
    vtfctest::AnswerRewrite *rewrite_ = nullptr;
};

TEST_F(DiagRewrite, TraceLongerThanTheRecordCopiesTheRecordOnly)
{
    // The claimed length lies 0x10000 above the record's trace buffer, and the caller's room
    // another 0x10000 above that. Neither number stops the copy in time, so the wrapper has to
    // apply the record's own limit.
    rewrite_->on<vt_get_fcet_dump_cb>(VT_GET_FCET_DUMP, [](vt_get_fcet_dump_cb &r) {
        r.get_fcet_dump.response_length = FCET_DUMP_SIZE + 0x10000;
    });
    std::vector<uint8_t> buf(FCET_DUMP_SIZE + 0x20000, kPat);
    uint32_t size = uint32_t(buf.size());
    ASSERT_EQ(vtfcapi_get_fce_buffer(port_of(6), buf.data(), &size), 0);
    EXPECT_EQ(std::memcmp(buf.data(), "FCET", 4), 0);
    EXPECT_TRUE(all_pattern(buf.data() + FCET_DUMP_SIZE, buf.size() - FCET_DUMP_SIZE));
}

// ---------------------------------------------------------------------
// QoS
// ---------------------------------------------------------------------

// An OEM priority record: header, then entries with a tag and a
// destination port name.
std::vector<uint8_t> kqos_record(const std::vector<std::pair<uint8_t, std::string>> &entries)
{
    // A header of 16 bytes and 32 bytes for each entry, so two entries make 80. The length is
    // stored in the single byte r[6], which limits this helper to seven entries (240 bytes); eight
    // would need 272.
    std::vector<uint8_t> r(16 + 32 * entries.size(), 0);
    std::memcpy(r.data(), "KQOS", 4);
    r[4] = 1;
    r[6] = uint8_t(r.size());
    r[10] = uint8_t(entries.size());
    r[12] = 0x20;
    r[14] = 0x1; // enable
    for (size_t i = 0; i < entries.size(); ++i) {
        // Entry i starts at 16 + 32 * i. Its port name fills the last eight bytes, offsets 24 to
        // 31.
        uint8_t *e = r.data() + 16 + 32 * i;
        e[0] = 0x83; // entry, tag and destination name valid
        e[2] = entries[i].first;
        std::memcpy(e + 24, wwn(entries[i].second).data(), 8);
    }
    // The checksum makes the record's 16-bit words add up to 0 (the driver
    // takes no record that does not).
    uint16_t sum = 0;
    // Adds the record up as little-endian 16-bit words, wrapping at 65536. This must come after
    // the other fields are set and while the checksum bytes 8 and 9 are still 0, or they would
    // count towards the sum.
    for (size_t i = 0; i + 1 < r.size(); i += 2)
        sum = uint16_t(sum + (r[i] | r[i + 1] << 8));
    // Stores the negated sum, low byte first. For a sum of 0x1234 that is 0xEDCC, kept as CC ED,
    // and 0x1234 + 0xEDCC wraps to 0.
    r[8] = uint8_t(uint16_t(0u - sum));
    r[9] = uint8_t(uint16_t(0u - sum) >> 8);
    return r;
}

TEST_F(DiagWrappers, PriorityQosConfigSetThenGet)
{
    auto rec = kqos_record({{3, "50:06:0e:80:00:00:00:aa"}, {6, "50:06:0e:80:00:00:00:bb"}});
    ASSERT_EQ(vtfcapi_set_qos_config(port_of(6), rec.data(), uint32_t(rec.size())), 0);
    // Asks for 512 bytes although 80 were set. The rest must come back as zeros from the driver's
    // area and not as the fill, since the read returns as many bytes as asked for, not just the
    // record.
    std::vector<uint8_t> back(512, kPat);
    ASSERT_EQ(vtfcapi_get_qos_config(port_of(6), back.data(), 512), 0);
    EXPECT_EQ(std::memcmp(back.data(), rec.data(), rec.size()), 0);
    for (size_t i = rec.size(); i < 512; ++i)
        ASSERT_EQ(back[i], 0) << "byte " << i;

    auto reqs = sent(VT_FCP_PRIO_CFG_CMD);
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[0].fields["sub_code"], INT_SC_FCP_PRIO_SET_CONFIG);
    EXPECT_EQ(reqs[0].fields["len"], rec.size());
    EXPECT_EQ(reqs[1].fields["sub_code"], INT_SC_FCP_PRIO_GET_CONFIG);
    EXPECT_EQ(reqs[1].fields["len"], 512);

    // The driver now works with that configuration, as the OEM's.
    std::vector<uint8_t> buf(4 + 32 * 4, kPat);
    auto *cfg = reinterpret_cast<vt_qos_config *>(buf.data());
    cfg->num_entries = 4;
    ASSERT_EQ(vtfcapi_get_qos(port_of(6), cfg, uint32_t(buf.size())), 0);
    EXPECT_EQ(val(cfg->qos_vendor), VTA_QOS_VENDOR_KV);
    ASSERT_EQ(val(cfg->num_entries), 2);
    // Entry 1 is the second one set, with tag 6 and the name ending in bb. It is copied out
    // because the bytes in the buffer need not be aligned for the structure.
    vt_qos_entry e1;
    std::memcpy(&e1, cfg->buffer + 32, sizeof e1);
    EXPECT_EQ(e1.type, VTA_QOS_TYPE_PRIO);
    EXPECT_EQ(e1.val, 6);
    EXPECT_EQ(std::memcmp(e1.wwpn, wwn("50:06:0e:80:00:00:00:bb").data(), 8), 0);
}

TEST_F(DiagWrappers, PriorityQosSubCodesAndSizes)
{
    // The bits above the low byte make no difference: 0x101 enables just as 1 does, and 0x100
    // disables just as 0 does. The flag 2 disables too, so the wrapper does not treat every
    // nonzero value as on.
    struct {
        uint32_t flag;
        uint32_t sub;
    } flags[] = {{1, INT_SC_FCP_PRIO_ENABLE}, {0x101, INT_SC_FCP_PRIO_ENABLE},
                 {0, INT_SC_FCP_PRIO_DISABLE}, {0x100, INT_SC_FCP_PRIO_DISABLE},
                 {2, INT_SC_FCP_PRIO_DISABLE}};
    for (auto f : flags) {
        host->clear_requests();
        ASSERT_EQ(vtfcapi_enable_disable_qos(port_of(5), f.flag), 0);
        auto reqs = sent(VT_FCP_PRIO_CFG_CMD);
        ASSERT_EQ(reqs.size(), 1u);
        EXPECT_EQ(reqs[0].fields["sub_code"], f.sub) << "flag " << f.flag;
        EXPECT_EQ(reqs[0].fields["len"], 0);
    }

    host->clear_requests();
    // One byte above the limit is refused before anything is sent, while a record of exactly the
    // limit goes through. The two calls together pin down the boundary.
    std::vector<uint8_t> big(FCP_PRIO_CFG_SIZE + 1, 0);
    EXPECT_EQ(vtfcapi_set_qos_config(port_of(5), big.data(), FCP_PRIO_CFG_SIZE + 1),
              EXT_STATUS_INVALID_PARAM);
    expect_requests({});
    EXPECT_EQ(vtfcapi_set_qos_config(port_of(5), big.data(), FCP_PRIO_CFG_SIZE), 0);

    // A read bigger than the configuration area asks for, and copies, no
    // more than the area holds.
    host->clear_requests();
    // 0x9000 is 36864 and the configuration area holds 32768, so the last 4096 bytes of the buffer
    // must keep the fill.
    std::vector<uint8_t> out(0x9000, kPat);
    ASSERT_EQ(vtfcapi_get_qos_config(port_of(5), out.data(), 0x9000), 0);
    EXPECT_EQ(sent(VT_FCP_PRIO_CFG_CMD).at(0).fields["len"], FCP_PRIO_CFG_SIZE);
    EXPECT_TRUE(all_pattern(out.data() + FCP_PRIO_CFG_SIZE, 0x9000 - FCP_PRIO_CFG_SIZE));
}

TEST_F(DiagWrappers, WorkingQosConfigCountsEntriesWhenTheRoomIsShort)
{
    // Room for two entries on port 5, which has five. The call fails but num_entries still comes
    // back as 5, so the caller learns how much to allocate: 4 + 32 * 5 = 164 bytes, as done next.
    std::vector<uint8_t> buf(4 + 32 * 2, kPat);
    auto *cfg = reinterpret_cast<vt_qos_config *>(buf.data());
    cfg->num_entries = 2;
    EXPECT_EQ(vtfcapi_get_qos(port_of(5), cfg, uint32_t(buf.size())), EXT_STATUS_BUFFER_TOO_SMALL);
    EXPECT_EQ(val(cfg->num_entries), 5) << "the answer is copied whatever the status";
    auto reqs = sent(VT_GET_QOS_CONFIG);
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].fields["valid_len"], buf.size());
    EXPECT_EQ(reqs[0].fields["num_entries"], 2);

    std::vector<uint8_t> full(4 + 32 * 5, kPat);
    cfg = reinterpret_cast<vt_qos_config *>(full.data());
    cfg->num_entries = 5;
    ASSERT_EQ(vtfcapi_get_qos(port_of(5), cfg, uint32_t(full.size())), 0);
    EXPECT_EQ(val(cfg->num_entries), 5);
    EXPECT_EQ(val(cfg->qos_vendor), VTA_QOS_VENDOR_VT);
    for (int i = 0; i < 5; ++i) {
        vt_qos_entry e;
        std::memcpy(&e, cfg->buffer + 32 * i, sizeof e);
        EXPECT_EQ(e.val, i + 1);
        EXPECT_EQ(e.status, VTA_QOS_STATUS_ACTIVE);
    }

    // A size beyond the record is limited to the record.
    host->clear_requests();
    // 4096 bytes more than the whole record. The size sent and the copy back must both stop at the
    // record, while num_entries still limits the entries to 5.
    const size_t over = sizeof(vt_qos_config) + 4096;
    std::vector<uint8_t> huge(over, kPat);
    cfg = reinterpret_cast<vt_qos_config *>(huge.data());
    cfg->num_entries = 5;
    ASSERT_EQ(vtfcapi_get_qos(port_of(5), cfg, uint32_t(over)), 0);
    EXPECT_EQ(sent(VT_GET_QOS_CONFIG).at(0).fields["valid_len"], sizeof(vt_qos_config));
    EXPECT_TRUE(all_pattern(huge.data() + sizeof(vt_qos_config), 4096));
}

// A parameter record that names the virtual port of port 5 and leaves the objective at 0. Tests
// take a new one before each read, so an objective found in it afterwards was put there by the
// driver.
EXT_HOST_SIDE_QOS_PARAM vport_param()
{
    EXT_HOST_SIDE_QOS_PARAM p{};
    std::memcpy(p.Signature, "KQVP", 4);
    p.Version = 1;
    std::memcpy(p.WWPN, wwn(kVportWwpn).data(), 8);
    std::memcpy(p.WWNN, wwn(kVportWwnn).data(), 8);
    return p;
}

TEST_F(DiagWrappers, NpivQosObjectiveSetThenGet)
{
    // The virtual port is described with slo_type 2 and slo_value 25, which come back as a
    // bandwidth objective of 25 before anything has been set.
    EXT_HOST_SIDE_QOS_PARAM p = vport_param();
    ASSERT_EQ(vtfcapi_get_npiv_qos_config(port_of(5), &p, sizeof p), 0);
    EXPECT_EQ(val(p.SloType), VT_HOST_SIDE_QOS_TYPE_BW);
    EXPECT_EQ(val(p.SloValue), 25);

    EXT_HOST_SIDE_QOS_PARAM s = vport_param();
    s.SloType = VT_HOST_SIDE_QOS_TYPE_THRUPUT;
    s.SloValue = 60;
    ASSERT_EQ(vtfcapi_set_npiv_qos_config(port_of(5), &s, sizeof s), 0);
    p = vport_param();
    ASSERT_EQ(vtfcapi_get_npiv_qos_config(port_of(5), &p, sizeof p), 0);
    EXPECT_EQ(val(p.SloType), VT_HOST_SIDE_QOS_TYPE_THRUPUT);
    EXPECT_EQ(val(p.SloValue), 60);

    // The flag 7 enables here, as the expected sub codes below show, whereas the priority QoS
    // wrapper disables for a nonzero flag such as 2. The two flags must not be handled alike.
    ASSERT_EQ(vtfcapi_enable_disable_npiv_qos(port_of(5), 7), 0);
    ASSERT_EQ(vtfcapi_enable_disable_npiv_qos(port_of(5), 0), 0);
    EXT_HOST_SIDE_QOS_PERF perf{};
    std::memcpy(perf.WWPN, wwn(kVportWwpn).data(), 8);
    ASSERT_EQ(vtfcapi_get_npiv_qos_perf(port_of(5), &perf, sizeof perf), 0);
    uint64_t in1 = val(perf.InputMegaBytes);
    ASSERT_EQ(vtfcapi_get_npiv_qos_perf(port_of(5), &perf, sizeof perf), 0);
    EXPECT_GT(val(perf.InputMegaBytes), in1);

    auto reqs = sent(VT_HOST_SIDE_QOS);
    ASSERT_EQ(reqs.size(), 7u);
    // In the order of the calls above: get, set, get, enable, disable and two performance queries.
    // Requests 1 and 5, a set and a performance query, are also checked for the port they name.
    const uint32_t subs[] = {INT_SC_HOST_SIDE_QOS_GET,    INT_SC_HOST_SIDE_QOS_SET,
                             INT_SC_HOST_SIDE_QOS_GET,    INT_SC_HOST_SIDE_QOS_ENABLE,
                             INT_SC_HOST_SIDE_QOS_DISABLE, INT_SC_HOST_SIDE_QOS_GET_PERF,
                             INT_SC_HOST_SIDE_QOS_GET_PERF};
    for (size_t i = 0; i < 7; ++i)
        EXPECT_EQ(reqs[i].fields["sub_code"], subs[i]) << "request " << i;
    EXPECT_EQ(reqs[1].fields["wwpn"], kVportWwpn);
    EXPECT_EQ(reqs[5].fields["wwpn"], kVportWwpn);

    // A name that is no virtual port of this port: the caller's record
    // stays as it was.
    EXT_HOST_SIDE_QOS_PARAM unknown = vport_param();
    // Changes the last byte of the name from 01 to 77, which matches no virtual port. The value 99
    // set next would be replaced if the wrapper copied the answer in spite of the error.
    unknown.WWPN[7] = 0x77;
    unknown.SloValue = 99;
    EXPECT_EQ(vtfcapi_get_npiv_qos_config(port_of(5), &unknown, sizeof unknown),
              EXT_STATUS_DEV_NOT_FOUND);
    EXPECT_EQ(val(unknown.SloValue), 99);
}

TEST_F(DiagWrappers, NpivQosCopiesNoMoreThanTheRecord)
{
    // 40 bytes are more than the record, and the wrapper is told that all 40 are there. The bytes
    // behind the record must keep the fill, while the 25 read from the front shows that the copy
    // did take place.
    uint8_t buf[40];
    std::memset(buf, kPat, sizeof buf);
    EXT_HOST_SIDE_QOS_PARAM p = vport_param();
    std::memcpy(buf, &p, sizeof p);
    ASSERT_EQ(vtfcapi_get_npiv_qos_config(port_of(5), reinterpret_cast<EXT_HOST_SIDE_QOS_PARAM *>(buf),
                                          sizeof buf),
              0);
    EXPECT_TRUE(all_pattern(buf + sizeof p, sizeof buf - sizeof p));
    EXT_HOST_SIDE_QOS_PARAM got;
    std::memcpy(&got, buf, sizeof got);
    EXPECT_EQ(val(got.SloValue), 25);
}

TEST_F(DiagWrappers, VirtualPortListIsTheHostsVirtualPorts)
{
    // A list with room for four entries: header, then 32-byte entries.
    std::vector<uint8_t> buf(8 + 32 * 4, 0);
    // Reads the 16-bit count at offset 6, which means room for entries on the way in and entries
    // found on the way out. It is read after each call because the wrapper overwrites it.
    auto entries = [&buf]() { uint16_t n; std::memcpy(&n, buf.data() + 6, 2); return n; };
    const uint16_t room = 4;
    std::memcpy(buf.data() + 6, &room, 2);
    ASSERT_EQ(vtfcapi_get_npiv_qos_list(port_of(5), buf.data(), uint32_t(buf.size())), 0);
    ASSERT_EQ(entries(), 1);
    // The first entry follows the 8-byte header: port name at offset 8, node name at 16.
    EXPECT_EQ(std::memcmp(buf.data() + 8, wwn(kVportWwpn).data(), 8), 0);
    EXPECT_EQ(std::memcmp(buf.data() + 16, wwn(kVportWwnn).data(), 8), 0);

    // Port 6 has no virtual ports.
    std::fill(buf.begin(), buf.end(), 0);
    std::memcpy(buf.data() + 6, &room, 2);
    ASSERT_EQ(vtfcapi_get_npiv_qos_list(port_of(6), buf.data(), uint32_t(buf.size())), 0);
    EXPECT_EQ(entries(), 0);

    // A size beyond the list record copies the record only.
    std::vector<uint8_t> huge(sizeof(vt_get_vport_list_data) + 64, kPat);
    std::memcpy(huge.data() + 6, &room, 2);
    ASSERT_EQ(vtfcapi_get_npiv_qos_list(port_of(5), huge.data(), uint32_t(huge.size())), 0);
    EXPECT_TRUE(all_pattern(huge.data() + sizeof(vt_get_vport_list_data), 64));
}

// ---------------------------------------------------------------------
// Converged-adapter data
// ---------------------------------------------------------------------

TEST_F(DiagWrappers, CnaQueriesOnAConvergedPort)
{
    // Port 7 has a VLAN set and no MAC address of its own, so its address is built from the
    // fabric's prefix and the port id: 0e:fc:00 followed by 02:01:00 for port id 0x020100.
    vt_cna_port cp;
    std::memset(&cp, kPat, sizeof cp);
    ASSERT_EQ(vtfcapi_query_cnaport(port_of(7), &cp), 0);
    EXPECT_EQ(val(cp.vlan_id), 1010);
    const uint8_t fpma[6] = {0x0e, 0xfc, 0x00, 0x02, 0x01, 0x00}; // FC-MAP + 0x020100
    EXPECT_EQ(std::memcmp(cp.vn_port_mac_address, fpma, 6), 0);
    EXPECT_EQ(val(cp.fabric_param) & VT_CNA_FABRIC_PARAM_SPMA, 0);

    // The same record is used again. Port 8 is described with spma and a MAC address, so that
    // address must come back as given and the flag must be set.
    ASSERT_EQ(vtfcapi_query_cnaport(port_of(8), &cp), 0);
    const uint8_t spma[6] = {0x00, 0x1b, 0x7a, 0xaa, 0xbb, 0xcc};
    EXPECT_EQ(std::memcmp(cp.vn_port_mac_address, spma, 6), 0);
    EXPECT_NE(val(cp.fabric_param) & VT_CNA_FABRIC_PARAM_SPMA, 0);
    EXPECT_EQ(sent(VT_QUERY_CNA_PORT, "vtnativefc_cna").size(), 2u);

    std::vector<uint8_t> dcbx(10000, kPat);
    // The size goes in as the caller's room and comes back as the number of bytes copied: cut to
    // the parameter block for 10000, and kept at 64 when the room is the smaller of the two.
    uint32_t size = 10000;
    ASSERT_EQ(vtfcapi_get_dcbx_param(port_of(7), dcbx.data(), &size), 0);
    EXPECT_EQ(size, DCBX_PARAM_BUFFER_SIZE);
    EXPECT_EQ(std::memcmp(dcbx.data(), "DCBX", 4), 0);
    EXPECT_TRUE(all_pattern(dcbx.data() + DCBX_PARAM_BUFFER_SIZE, 10000 - DCBX_PARAM_BUFFER_SIZE));
    std::fill(dcbx.begin(), dcbx.end(), kPat);
    size = 64;
    ASSERT_EQ(vtfcapi_get_dcbx_param(port_of(7), dcbx.data(), &size), 0);
    EXPECT_EQ(size, 64u);
    EXPECT_TRUE(all_pattern(dcbx.data() + 64, 100));

    // The first eight bytes hold a counter that grows between the two readings, which shows that
    // the second call asked the driver again.
    std::vector<uint8_t> x1(XGMAC_STATS_BUFFER_SIZE), x2(XGMAC_STATS_BUFFER_SIZE);
    ASSERT_EQ(vtfcapi_get_xgmac_stats(port_of(7), x1.data(), uint32_t(x1.size())), 0);
    ASSERT_EQ(vtfcapi_get_xgmac_stats(port_of(7), x2.data(), uint32_t(x2.size())), 0);
    uint64_t tx1, tx2;
    std::memcpy(&tx1, x1.data(), 8);
    std::memcpy(&tx2, x2.data(), 8);
    EXPECT_GT(tx2, tx1);
    std::vector<uint8_t> x3(32, kPat);
    ASSERT_EQ(vtfcapi_get_xgmac_stats(port_of(7), x3.data(), 16), 0);
    EXPECT_TRUE(all_pattern(x3.data() + 16, 16));
}

TEST_F(DiagWrappers, FibreChannelOnlyPortsRefuseTheCnaQueries)
{
    // Both the record and the buffers are filled first, as a refusal must leave the caller's
    // storage and size alone on these ports.
    vt_cna_port cp;
    std::memset(&cp, kPat, sizeof cp);
    EXPECT_EQ(vtfcapi_query_cnaport(port_of(5), &cp), EXT_STATUS_NOT_SUPPORTED);
    EXPECT_TRUE(all_pattern(reinterpret_cast<uint8_t *>(&cp), sizeof cp));
    std::vector<uint8_t> buf(64, kPat);
    uint32_t size = 64;
    EXPECT_EQ(vtfcapi_get_dcbx_param(port_of(5), buf.data(), &size), EXT_STATUS_NOT_SUPPORTED);
    EXPECT_EQ(size, 64u);
    EXPECT_EQ(vtfcapi_get_xgmac_stats(port_of(6), buf.data(), 64), EXT_STATUS_NOT_SUPPORTED);
    EXPECT_TRUE(all_pattern(buf.data(), buf.size()));
}

class DiagWithoutCna : public DiagWrappers {
protected:
    // Makes the registration of the converged interface fail with result 5. SetUp() still requires
    // load() to return 0, so the library has to load without this interface.
    json description() override
    {
        json j = diag_host();
        j["faults"] = json::array({{{"register", "vtnativefc_cna"}, {"result", 5}}});
        return j;
    }
};

TEST_F(DiagWithoutCna, CnaRequestsFailWithoutBeingSent)
{
    // With the interface marked as not there, wrappers for it must fail with a general error
    // before sending. Port 7 is a converged port, so the error does not come from the kind of
    // port.
    ASSERT_EQ(vt_cna_callbacks_supported, 0);
    vt_cna_port cp;
    std::memset(&cp, kPat, sizeof cp);
    EXPECT_EQ(vtfcapi_query_cnaport(port_of(7), &cp), EXT_STATUS_ERR);
    EXPECT_TRUE(all_pattern(reinterpret_cast<uint8_t *>(&cp), sizeof cp));
    vt_serdes_reg_ex r{INT_SC_READ_SERDES_REG, 0x10, 0};
    EXPECT_EQ(vtfcapi_serdes_reg_ops_ex(port_of(7), &r, sizeof r), EXT_STATUS_ERR);
    expect_requests({});
}

// ---------------------------------------------------------------------
// RNID
// ---------------------------------------------------------------------

TEST_F(DiagWrappers, RnidParametersSetThenGet)
{
    EXT_SET_RNID_REQ set{};
    set.IPVersion[1] = 0x01;
    set.UDPPortNumber[0] = 0x1F;
    set.UDPPortNumber[1] = 0x90;
    const uint8_t ip[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 10, 1, 2, 3};
    std::memcpy(set.IPAddress, ip, 16);
    ASSERT_EQ(vtfcapi_set_rnid_info(port_of(5), &set, sizeof set), 0);

    EXT_RNID_DATA d;
    std::memset(&d, kPat, sizeof d);
    ASSERT_EQ(vtfcapi_get_rnid_info(port_of(5), &d, sizeof d), 0);
    // The 16-byte name is the node name followed by the port name of port 5, neither of which was
    // set by the test.
    EXPECT_EQ(std::memcmp(d.WWN, wwn(kP5Wwnn).data(), 8), 0);
    EXPECT_EQ(std::memcmp(d.WWN + 8, wwn(kP5Wwpn).data(), 8), 0);
    EXPECT_EQ(val(d.UnitType), 7u);
    EXPECT_EQ(val(d.PortId), 0x010100u);
    // Version and UDP port are compared at byte offsets 28 and 30, so this also holds the record
    // to its layout and not just to its values.
    const uint8_t *raw = reinterpret_cast<const uint8_t *>(&d);
    EXPECT_EQ(std::memcmp(raw + 28, set.IPVersion, 2), 0);
    EXPECT_EQ(std::memcmp(raw + 30, set.UDPPortNumber, 2), 0);
    EXPECT_EQ(std::memcmp(d.IPAddress, ip, 16), 0);

    // Another port keeps its own.
    ASSERT_EQ(vtfcapi_get_rnid_info(port_of(6), &d, sizeof d), 0);
    EXPECT_NE(std::memcmp(d.IPAddress, ip, 16), 0);

    // Copy limit: the caller's size, at most the record.
    uint8_t small[64];
    std::memset(small, kPat, sizeof small);
    // Twenty bytes end inside the record, so the caller's size is the limit. With the full 64
    // bytes below, the record is the limit.
    ASSERT_EQ(vtfcapi_get_rnid_info(port_of(5), small, 20), 0);
    EXPECT_TRUE(all_pattern(small + 20, sizeof small - 20));
    std::memset(small, kPat, sizeof small);
    ASSERT_EQ(vtfcapi_get_rnid_info(port_of(5), small, sizeof small), 0);
    EXPECT_TRUE(all_pattern(small + sizeof(EXT_RNID_DATA), sizeof small - sizeof(EXT_RNID_DATA)));

    // A short parameter record is refused before anything is sent.
    host->clear_requests();
    // One byte short. Sending it would mean reading a byte that the caller did not provide, so the
    // wrapper refuses the record itself.
    EXPECT_EQ(vtfcapi_set_rnid_info(port_of(5), &set, sizeof set - 1), EXT_STATUS_BUFFER_TOO_SMALL);
    expect_requests({});
}

TEST_F(DiagWrappers, SendRnidIsAnsweredByTheFabricSideNode)
{
    EXT_RNID_REQ req{};
    // The node is addressed by its node name, which is why the reply is checked for that name at
    // offset 16; further down a port name is used and found at offset 8.
    std::memcpy(req.Addr.FcAddr.WWNN, wwn(kFabricName).data(), 8);
    req.Addr.Type = EXT_DEF_TYPE_WWNN;
    req.DataFormat = EXT_DEF_RNID_DFORMAT_TOPO_DISC;
    std::vector<uint8_t> rsp(100, kPat);
    uint32_t size = 100;
    ASSERT_EQ(vtfcapi_send_rnid(port_of(5), &req, rsp.data(), &size), 0);
    // The size stays at the caller's 100 although fewer bytes were written, so a caller cannot
    // take the reply's length from it.
    EXPECT_EQ(size, 100u);
    EXPECT_EQ(rsp[0], 0x02);
    EXPECT_EQ(rsp[4], EXT_DEF_RNID_DFORMAT_TOPO_DISC);
    EXPECT_EQ(std::memcmp(rsp.data() + 16, wwn(kFabricName).data(), 8), 0);
    EXPECT_EQ(rsp[27], 0x04) << "unit type: switch";
    EXPECT_TRUE(all_pattern(rsp.data() + SEND_RNID_RSP_SIZE, 100 - SEND_RNID_RSP_SIZE));

    auto reqs = sent(VT_SEND_ELS_RNID);
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].fields["type"], EXT_DEF_TYPE_WWNN);
    EXPECT_EQ(reqs[0].fields["data_format"], EXT_DEF_RNID_DFORMAT_TOPO_DISC);
    EXPECT_EQ(reqs[0].fields["wwn"], kFabricName);

    // Too little room for the reply: nothing written, the size kept.
    std::fill(rsp.begin(), rsp.end(), kPat);
    // The reply needs SEND_RNID_RSP_SIZE bytes and 64 are too few. The size is not raised to the
    // need, unlike with the firmware dump and the trace.
    size = 64;
    EXPECT_EQ(vtfcapi_send_rnid(port_of(5), &req, rsp.data(), &size), EXT_STATUS_BUFFER_TOO_SMALL);
    EXPECT_EQ(size, 64u);
    EXPECT_TRUE(all_pattern(rsp.data(), rsp.size()));

    // Another port of the host answers with its own identification.
    EXT_SET_RNID_REQ set{};
    // Sets the last byte of port 6's address to 9. The reply carries the address in its bytes 40
    // to 55, so the 9 turns up at offset 55 when port 5 asks.
    set.IPAddress[15] = 9;
    ASSERT_EQ(vtfcapi_set_rnid_info(port_of(6), &set, sizeof set), 0);
    EXT_RNID_REQ to6{};
    std::memcpy(to6.Addr.FcAddr.WWPN, wwn(kP6Wwpn).data(), 8);
    to6.Addr.Type = EXT_DEF_TYPE_WWPN;
    to6.DataFormat = EXT_DEF_RNID_DFORMAT_TOPO_DISC;
    // Room for exactly the reply, which must be enough; it also replaces the 64 left over from the
    // refused call.
    size = SEND_RNID_RSP_SIZE;
    ASSERT_EQ(vtfcapi_send_rnid(port_of(5), &to6, rsp.data(), &size), 0);
    EXPECT_EQ(std::memcmp(rsp.data() + 8, wwn(kP6Wwpn).data(), 8), 0);
    EXPECT_EQ(rsp[27], 0x07) << "unit type: HBA";
    EXPECT_EQ(rsp[55], 9) << "its IP address as set";
}

// ---------------------------------------------------------------------
// Messages
// ---------------------------------------------------------------------

TEST_F(DiagWrappers, MessagesNameTheWrapperAndTheHandle)
{
    // Messages carry the handle in parentheses after the wrapper's name, so the expected texts are
    // built from it. The capture has to exist before the calls whose messages are looked for.
    vt_priv_db *p = port_of(5);
    const std::string h = std::to_string(p->apihandle);
    vtfctest::LogCapture log;

    fault(VT_GET_BOARD_TEMP, {{"vmk_status", "VMK_INVALID_MEMMAP"}});
    vt_get_board_temp_data t{};
    EXPECT_EQ(vtfcapi_get_board_temp(p, &t, sizeof t), EXT_STATUS_ERR);
    // The status is printed in decimal: 195887123 is 0xBAD0013. The next check makes sure that a
    // failed call does not also report a normal exit.
    EXPECT_TRUE(log.has("vtfcapi_get_board_temp(" + h +
                        "): user<-->kernel MAPPING IS NOT CORRECT.status=195887123"))
        << log.text();
    EXPECT_FALSE(log.has("vtfcapi_get_board_temp(" + h + "): exiting."));

    std::vector<uint8_t> big(FCP_PRIO_CFG_SIZE + 1, 0);
    vtfcapi_set_qos_config(p, big.data(), FCP_PRIO_CFG_SIZE + 1);
    // 32769 is one more than the 32768 bytes of the configuration area. The misspelt words are
    // part of the expected text and must match the wrapper's message.
    EXPECT_TRUE(log.has("vtfcapi_set_qos_config(" + h + "): more data then expected. size=32769"));

    fault(VT_GET_SERDES_PARAMS, {{"driver_status", EXT_STATUS_BUFFER_TOO_SMALL}});
    uint8_t buf[16];
    EXPECT_EQ(vtfcapi_read_serdes_params(p, buf, sizeof buf), EXT_STATUS_BUFFER_TOO_SMALL);
    EXPECT_TRUE(log.has("vtfcapi_read_serdes_params(" + h + "): get serdes params failed, status="));
    // The 16 here is the driver's status for a buffer that is too small; that the buffer also has
    // 16 bytes is a coincidence.
    EXPECT_TRUE(log.has("vtfcapi_read_serdes_params(" + h + "): exiting. status=16"));

    std::vector<uint8_t> dump(16);
    uint32_t size = 16;
    // Sixteen bytes are far too few for the dump of port 6, so the message must give its real
    // length, 614400, for whoever reads the log.
    EXPECT_EQ(vtfcapi_get_fw_dump(port_of(6), dump.data(), &size), EXT_STATUS_BUFFER_TOO_SMALL);
    EXPECT_TRUE(log.has("vtfcapi_get_fw_dump: get fw dump failed. status="));
    EXPECT_TRUE(log.has("): buffer too small, actual_length=" + std::to_string(kDump6)));
}

} // namespace
