// Port-area request wrappers against a simulated host: the node query's
// port count rule, answers handed back with over/underrun, SCSI passthrough
// to the simulated targets (direction and length rules, data, sense), the
// target resolution limits, discovered ports and loop addresses, port
// parameters, CT and ELS through the fabric model, and the event requests.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "alloc_seam.h"
#include "ct_requests.h"
#include "host_fronts.h"
#include "loaded_host.h"
#include "log_capture.h"
#include "sleep_seam.h"
#include "vt_lifecycle.h"
#include "vt_wrappers_port.h"

using namespace vtfctest;

namespace {

// Output buffers are filled with this byte before a call, so a byte that still holds it afterwards
// was not written. Four of them read as one 32-bit word give the 0xA5A5A5A5 that the event tests
// look for.
constexpr uint8_t kPattern = 0xA5;

// The text forms go into the host description and are compared with the recorded request fields;
// the byte forms below go into address records. The two must change together: "a0:01" here is
// 0xa0, 0x01 there.
const char kT0Wwpn[] = "50:00:00:00:00:00:a0:01";
const char kT0Wwnn[] = "50:00:00:00:00:00:a0:00";
const char kT1Wwpn[] = "50:00:00:00:00:00:a1:01";
const uint8_t kT0WwpnBytes[8] = {0x50, 0, 0, 0, 0, 0, 0xa0, 0x01};
const uint8_t kT0WwnnBytes[8] = {0x50, 0, 0, 0, 0, 0, 0xa0, 0x00};
const uint8_t kT1WwpnBytes[8] = {0x50, 0, 0, 0, 0, 0, 0xa1, 0x01};

// Port 5 (fabric): T0 with LUNs 0 and 3, T1 rejecting REPORT LUNS and ELS
// ECHO.  Port 6 (private loop): loop devices reported by loop id.  Virtual
// port 9 rides on port 5.
json host_description(const std::string &driver_version = "3.1.42.0-vmw")
{
    json p5 = port(0, 5, 1);
    // The order matters: tests reach T0 as target 0 and T1 as target 1, and the name server answer
    // lists them in this order. T0's LUNs leave a gap at 1 and 2, which lets tests tell a count of
    // LUNs (2) from a highest LUN (3).
    p5["targets"] = json::array(
        {{{"wwnn", kT0Wwnn}, {"wwpn", kT0Wwpn}, {"port_id", "0x01a000"}, {"luns", {0, 3}},
          {"vendor", "ACME"}, {"product", "ARRAY"}, {"revision", "R100"}, {"blocks", 1000},
          {"block_size", 4096}},
         {{"wwnn", "50:00:00:00:00:00:a1:00"}, {"wwpn", kT1Wwpn}, {"port_id", "0x01a100"},
          {"luns", {0}}, {"reject_report_luns", true}, {"echo_reject_reason", 0x0B}}});
    json p6 = port(1, 6, 2);
    p6["topology"] = "loop";
    // The loop test asks for these entries by position, 0 to 4, and uses 5 as the first index past
    // the end. Add new devices at the end, and move that index with them.
    p6["targets"] = json::array({
        {{"loop_id", 3}, {"type", EXT_DEF_TARGET_DEV}},                      // completed
        {{"loop_id", 3}, {"type", EXT_DEF_TARGET_DEV | EXT_DEF_FABRIC_DEV}}, // fabric: kept
        {{"loop_id", 3}, {"port_id", "0x0000ef"}, {"type", EXT_DEF_TARGET_DEV}}, // has one
        {{"loop_id", 127}, {"type", EXT_DEF_TARGET_DEV}},                    // no AL_PA
        {{"loop_id", 4}, {"type", EXT_DEF_TARGET_DEV}, {"offline", true}},
    });
    json a = adapter("BIRCH2", "VT2562", 4, {p5, p6});
    // The firmware query test expects this text back as the three numbers 8, 7 and 0.
    a["fw_version"] = "8.07.00";
    // The driver version is the one part a test can vary through the parameter, because the port
    // count rule depends on it.
    return json{{"name", "port-wrappers"},
                {"driver_version", driver_version},
                {"adapters", {a}},
                {"vports", {vport(5, 9, 1)}}};
}

// The library loaded against one simulated host for the life of a test.
class PortTest : public LoadedHost {
protected:
    // Hides the base class's load, so tests of this fixture get the status check with the call.
    // ASSERT_EQ needs a void function, and a failure in it returns from this helper, not from the
    // test that called it.
    void load(const json &description) { ASSERT_EQ(LoadedHost::load(description), 0u); }
    void SetUp() override { sleep_seam::set_real_pause_us(1000); }
    // The allocation seam is reset before the base class tears down and the sleep seam after it,
    // so the base teardown still runs with the pause that SetUp chose.
    void TearDown() override
    {
        alloc_seam::reset();
        LoadedHost::TearDown();
        sleep_seam::reset();
    }

    // As a member it exists before SetUp and outlives TearDown, so loading and unloading are
    // covered too. A test that wants to read the log opens a second LogCapture in an inner scope.
    LogCapture quiet_{0}; // keeps the log file away from the default path
};

// ---------------------------------------------------------------- node, port

struct VmCase {
    // Becomes the last part of the test's name, so it must be unique among the cases and hold just
    // letters, digits and underscores, as GoogleTest requires.
    const char *name;
    const char *driver_version;
    // Chooses the kind of port: 5 and 6 are physical, 9 is the virtual port on top of 5.
    uint64_t host_no;
    // The count the caller should see after the library's rule has been applied, not the one the
    // driver reported.
    uint16_t port_count;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// VmCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const VmCase &c, std::ostream *os) { *os << c.name; }

class NodePortCount : public PortTest, public ::testing::WithParamInterface<VmCase> {};

// The cases pin the rule down from both sides: a physical port is reported as one port when the
// driver version contains a lower-case "vm", and otherwise the driver's count passes through.
TEST_P(NodePortCount, PhysicalPortOfAHostDriverBuildIsOnePort)
{
    const VmCase &c = GetParam();
    load(host_description(c.driver_version));
    vt_hba_node node;
    // With the record full of the pattern, the count and both strings below, terminators included,
    // must have come from the call.
    std::memset(&node, kPattern, sizeof node);
    ASSERT_EQ(vtfcapi_query_hbanode(port_of(c.host_no), &node), EXT_STATUS_OK);
    EXPECT_EQ(node.port_count, c.port_count);
    EXPECT_STREQ(node.driver_version, c.driver_version);
    EXPECT_STREQ(node.model, "VT2562");
}

// Rows differ from the first in one respect at a time. Port 5 gets 1 with "-vmw" but 2 with
// "-lnx", and port 9 keeps 2 even with "-vmw". "v.m" shows that the two letters must be adjacent.
INSTANTIATE_TEST_SUITE_P(
    DriverVersions, NodePortCount,
    ::testing::Values(VmCase{"PhysicalVmw", "3.1.42.0-vmw", 5, 1}, // the driver said 2
                      VmCase{"VirtualVmw", "3.1.42.0-vmw", 9, 2},  // keeps the count
                      VmCase{"PhysicalJustVm", "vm", 6, 1},
                      VmCase{"PhysicalOtherBuild", "3.1.42.0-lnx", 5, 2},
                      VmCase{"PhysicalUpperCase", "3.1.42.0-VMW", 5, 2}, // case matters
                      VmCase{"PhysicalApart", "3.1.v.m", 5, 2}),
    [](const ::testing::TestParamInfo<VmCase> &i) { return std::string(i.param.name); });

TEST_F(PortTest, NodeAndPortAnswersAreHandedBackWithOverrunAndUnderrun)
{
    load(host_description());
    for (uint32_t st : {EXT_STATUS_DATA_OVERRUN, EXT_STATUS_DATA_UNDERRUN}) {
        // The faults set below carry no count, so those of the previous status are cleared before
        // the next pair is added.
        host->clear_faults();
        // with_data makes the simulated driver fill in its answer although it reports a failure
        // status, which is what an overrun or underrun looks like to the library.
        fault({{"callback", "VT_GET_HBA_NODE"}, {"driver_status", st}, {"with_data", true}});
        fault({{"callback", "VT_GET_HBA_PORT"}, {"driver_status", st}, {"with_data", true}});
        vt_hba_node node;
        std::memset(&node, kPattern, sizeof node);
        EXPECT_EQ(vtfcapi_query_hbanode(port_of(5), &node), static_cast<int32_t>(st));
        EXPECT_STREQ(node.model, "VT2562");
        EXPECT_EQ(node.port_count, 1) << "the port count rule applies to this answer too";
        vt_hba_port prt;
        std::memset(&prt, kPattern, sizeof prt);
        EXPECT_EQ(vtfcapi_query_hbaport(port_of(5), &prt), static_cast<int32_t>(st));
        EXPECT_EQ(prt.wwpn[7], 0x01);
        // T0 and T1, the two targets described for port 5.
        EXPECT_EQ(prt.disc_port_cnt, 2);
    }
    // Any other failure hands back nothing, answered or not.
    host->clear_faults();
    fault({{"callback", "VT_GET_HBA_NODE"}, {"driver_status", 16}, {"with_data", true}});
    vt_hba_node node;
    std::memset(&node, kPattern, sizeof node);
    EXPECT_EQ(vtfcapi_query_hbanode(port_of(5), &node), 16);
    // The whole record is compared byte by byte, so a partial copy of the answer would show up
    // wherever it landed.
    const uint8_t *b = reinterpret_cast<const uint8_t *>(&node);
    EXPECT_TRUE(std::all_of(b, b + sizeof node, [](uint8_t x) { return x == kPattern; }));
}

TEST_F(PortTest, DriverFirmwareAndExtendedRecords)
{
    load(host_description());
    vt_query_driver_data drv{};
    ASSERT_EQ(vtfcapi_query_driver(port_of(5), &drv), EXT_STATUS_OK);
    EXPECT_STREQ(reinterpret_cast<const char *>(drv.Version), "3.1.42.0-vmw");
    EXPECT_EQ(drv.MaxTransferLen, VT_VMKMGMT_MAX_BUFFER_SIZE);
    vt_query_fw_data fw{};
    ASSERT_EQ(vtfcapi_query_fw(port_of(5), &fw), EXT_STATUS_OK);
    EXPECT_EQ(fw.Version[0], 8);
    EXPECT_EQ(fw.Version[1], 7);
    EXPECT_EQ(fw.Version[2], 0);
    vt_hba_port_ex ex{};
    ASSERT_EQ(vtfcapi_query_hbaport_ex(port_of(5), &ex), EXT_STATUS_OK);
    EXPECT_EQ(ex.link_state1, 0x8000 | EXT_DEF_PORTSPEED_8GBIT);
    // Only a DOGWOOD runs MPI and PEP firmware.
    vt_hba_node_ex nex;
    std::memset(&nex, kPattern, sizeof nex);
    ASSERT_EQ(vtfcapi_query_hbanode_ex(port_of(5), &nex), EXT_STATUS_OK);
    // An OR is zero only if each of its bytes is. As the record was filled with the pattern, the
    // zeros must have been written by the query; bytes merely left alone would fail here.
    EXPECT_EQ(nex.mpi_version[0] | nex.mpi_version[1] | nex.pep_version[0], 0);
}

TEST_F(PortTest, DogwoodReportsMpiAndPepVersions)
{
    // This test builds its own host, a single DOGWOOD1 adapter whose port has host number 11,
    // since the usual description has no such card.
    load(json{{"adapters", {adapter("DOGWOOD1", "VT2694", 7, {port(0, 11, 7)})}}});
    vt_hba_node_ex nex{};
    ASSERT_EQ(vtfcapi_query_hbanode_ex(port_of(11), &nex), EXT_STATUS_OK);
    // The OR asks for at least one non-zero byte in the version, so the test does not depend on
    // which version the simulated host reports.
    EXPECT_NE(nex.mpi_version[0] | nex.mpi_version[1], 0);
    EXPECT_NE(nex.pep_version[0] | nex.pep_version[1], 0);
}

// ------------------------------------------------- discovered ports, targets

TEST_F(PortTest, LoopDevicesWithoutAnAddressGetTheirAlpa)
{
    load(host_description());
    struct Want {
        // Position in port 6's target list, sent to the driver as the instance to look up.
        uint16_t index;
        // The address as three bytes, most significant first. On a private loop the last one is
        // the AL_PA. They are compared from id[1] on, as id[0] is not part of the 24-bit address.
        uint8_t id[3];
    } wants[] = {
        {0, {0x00, 0x00, 0xE2}}, // loop id 3, no address: completed
        {1, {0x00, 0x00, 0x00}}, // a fabric device keeps its zero address
        {2, {0x00, 0x00, 0xEF}}, // an address of its own is kept
        {3, {0x00, 0x00, 0x00}}, // loop id 127 has no AL_PA
    };
    // Both queries must complete an address in the same way, so each index is asked as a
    // discovered port and again as a discovered target. Loop id 3 gives 0xE2, which is
    // vt_loop_alpa[3].
    for (const Want &w : wants) {
        vt_disc_port_op_data d{};
        ASSERT_EQ(vtfcapi_query_discport(port_of(6), w.index, &d), EXT_STATUS_OK);
        EXPECT_EQ(0, std::memcmp(&d.id[1], w.id, 3)) << "discovered port " << w.index;
        vt_disc_target_op_data t{};
        ASSERT_EQ(vtfcapi_query_disctgt(port_of(6), w.index, &t), EXT_STATUS_OK);
        EXPECT_EQ(0, std::memcmp(&t.id[1], w.id, 3)) << "discovered target " << w.index;
    }
    // The last recorded request belongs to the last row of the table, so its instance is 3.
    EXPECT_EQ(sent(VT_GET_DISC_PORT).back().fields["inst"], 3);
    // The offline target says so; an index past the last is the driver's
    // to refuse.
    vt_disc_target_op_data off{};
    ASSERT_EQ(vtfcapi_query_disctgt(port_of(6), 4, &off), EXT_STATUS_OK);
    EXPECT_EQ(off.status & 3, EXT_DEF_TGTSTAT_OFFLINE);
    vt_disc_port_op_data none;
    // The refused query must leave the record as it was, which the first port name byte confirms.
    std::memset(&none, kPattern, sizeof none);
    EXPECT_EQ(vtfcapi_query_discport(port_of(6), 5, &none), EXT_STATUS_DEV_NOT_FOUND);
    EXPECT_EQ(none.wwpn[0], kPattern);
}

TEST_F(PortTest, AlpaTableFollowsTheLoopStandard)
{
    EXPECT_EQ(vt_loop_alpa[0], 0xEF);
    EXPECT_EQ(vt_loop_alpa[1], 0xE8);
    EXPECT_EQ(vt_loop_alpa[3], 0xE2);
    EXPECT_EQ(vt_loop_alpa[125], 0x01);
    EXPECT_EQ(vt_loop_alpa[126], 0x00);
    // Strict descent catches a swapped or repeated byte between the sampled entries above. It also
    // means that no two loop ids share an AL_PA.
    for (int i = 1; i < MAX_LOCAL_LOOP_IDS; ++i)
        EXPECT_LT(vt_loop_alpa[i], vt_loop_alpa[i - 1]) << "loop id " << i;
}

TEST_F(PortTest, TargetAndSummaryDescribeTheSimulatedTargets)
{
    load(host_description());
    vt_disc_target_op_data t{};
    ASSERT_EQ(vtfcapi_query_disctgt(port_of(5), 0, &t), EXT_STATUS_OK);
    EXPECT_EQ(0, std::memcmp(t.wwpn, kT0WwpnBytes, 8));
    // LUNs 0 and 3 make two; a count derived from the highest LUN would give 4.
    EXPECT_EQ(t.lun_count, 2);
    EXPECT_EQ(t.type, EXT_DEF_TARGET_DEV | EXT_DEF_FABRIC_DEV);

    auto sum = std::make_unique<vt_get_port_summary_data>();
    ASSERT_EQ(vtfcapi_get_port_summary(port_of(5), 0, sum.get()), EXT_STATUS_OK);
    ASSERT_EQ(sum->TotalDevices, 2u);
    EXT_DEVICEDATAENTRY e[2];
    // The entries sit in a plain byte buffer, so they are copied into properly typed and aligned
    // records before their fields are read.
    std::memcpy(e, sum->response_buffer, sizeof e);
    EXPECT_EQ(0, std::memcmp(e[1].PortWWN, kT1WwpnBytes, 8));
    // T1's port_id "0x01a100" from the description, most significant byte first.
    const uint8_t id[3] = {0x01, 0xa1, 0x00};
    EXPECT_EQ(0, std::memcmp(e[1].PortID, id, 3));
    EXPECT_EQ(e[1].TargetAddress.Target, 1);
}

TEST_F(PortTest, PortParameterReadSetAndBounds)
{
    load(host_description());
    // A zeroed record has Mode 0, which reads the speed of the port named by WWPN; Mode 1 further
    // down sets it.
    vt_update_port_param_data p{};
    std::memcpy(p.FCScsiAddr.WWPN, kT0WwpnBytes, 8);
    ASSERT_EQ(vtfcapi_port_param(port_of(5), &p, sizeof p), EXT_STATUS_OK);
    EXPECT_EQ(p.Speed, EXT_DEF_PORTSPEED_8GBIT);

    p.Mode = 1;
    p.Speed = EXT_DEF_PORTSPEED_10GBIT;
    ASSERT_EQ(vtfcapi_port_param(port_of(5), &p, sizeof p), EXT_STATUS_OK);
    // Read back through a fresh record, so the 10 Gbit value must come from the simulated host and
    // not be left over in p.
    vt_update_port_param_data q{};
    std::memcpy(q.FCScsiAddr.WWPN, kT0WwpnBytes, 8);
    ASSERT_EQ(vtfcapi_port_param(port_of(5), &q, sizeof q), EXT_STATUS_OK);
    EXPECT_EQ(q.Speed, EXT_DEF_PORTSPEED_10GBIT);

    // A refused speed leaves the caller's record as it was.
    q.Mode = 1;
    q.Speed = 3;
    // Taken after Mode and Speed were changed, so the comparison covers the record exactly as it
    // was passed in.
    vt_update_port_param_data before = q;
    EXPECT_EQ(vtfcapi_port_param(port_of(5), &q, sizeof q), EXT_STATUS_INVALID_PARAM);
    EXPECT_EQ(0, std::memcmp(&q, &before, sizeof q));

    // A caller size beyond the record moves only the record's 26 bytes.
    uint8_t big[40];
    std::memset(big, kPattern, sizeof big);
    // The first 26 bytes must be a valid read request, hence the zeros, while bytes 26 to 39 keep
    // the pattern. Those 14 bytes would show a copy that used the caller's size of 40.
    std::memset(big, 0, sizeof(vt_update_port_param_data));
    std::memcpy(big + offsetof(vt_update_port_param_data, FCScsiAddr.WWPN), kT0WwpnBytes, 8);
    ASSERT_EQ(vtfcapi_port_param(port_of(5), big, sizeof big), EXT_STATUS_OK);
    EXPECT_TRUE(std::all_of(big + 26, big + 40, [](uint8_t x) { return x == kPattern; }));
}

// ------------------------------------------------------------- SCSI passthrough

struct ScsiResult {
    int32_t status;
    // The starting value stands for "not written": tests expect 0xEE to survive when a request is
    // refused or finds no target.
    uint8_t scsi_stat = 0xEE;
    // Both sizes go in as the caller's room and come back as the number of bytes returned.
    uint32_t resp_size = 0;
    uint32_t sense_size = 0;
    std::vector<uint8_t> resp, sense;
};

// Sends one command that reads data or moves none, through the core that addresses by bus, target
// and LUN. Whatever came back is returned with the buffers, so a test can look past the reported
// sizes for stray writes.
ScsiResult scsi(vt_priv_db *p, uint16_t target, uint16_t lun, std::vector<uint8_t> cdb,
                uint32_t resp_room, uint32_t sense_room = 32)
{
    ScsiResult r;
    // At least one byte is allocated so that the vector is not empty even with no room; in that
    // case the call below gets a null response pointer instead.
    r.resp.assign(std::max<uint32_t>(resp_room, 1), kPattern);
    // Sixteen spare bytes follow the room offered for sense. With sense_room 8 the vector has 24
    // bytes, and 8 to 23 must keep the pattern.
    r.sense.assign(std::max<uint32_t>(sense_room, 1) + 16, kPattern);
    EXT_SCSI_ADDR a{0, target, lun};
    r.resp_size = resp_room;
    r.sense_size = sense_room;
    r.status = vtfcapi_send_scsipt_n(p, &a, cdb.data(), static_cast<uint32_t>(cdb.size()),
                                     nullptr, 0, resp_room ? r.resp.data() : nullptr,
                                     &r.resp_size, r.sense.data(), &r.sense_size, &r.scsi_stat);
    return r;
}

TEST_F(PortTest, CdbOverSixteenBytesIsRefusedWithoutARequest)
{
    load(host_description());
    // Requests recorded so far are dropped, so the empty list expected below speaks for these
    // calls alone.
    host->clear_requests();
    std::vector<uint8_t> cdb(17, 0);
    cdb[0] = 0x12;
    ScsiResult r = scsi(port_of(5), 0, 0, cdb, 36);
    EXPECT_EQ(r.status, EXT_STATUS_INVALID_PARAM);
    EXPECT_EQ(r.scsi_stat, 0xEE);
    expect_requests({});

    EXT_FC_SCSI_ADDR fa{};
    std::memcpy(fa.WWPN, kT0WwpnBytes, 8);
    uint8_t resp[36], sense[32];
    // The core that addresses by port name differs in its interface: the response room is passed
    // by value, so no response length comes back, and the SCSI status is 32 bits wide instead of
    // 8.
    uint32_t sense_size = sizeof sense, fstat = 0xEE;
    EXPECT_EQ(vtfcapi_send_fc_scsipt_n(port_of(5), &fa, cdb.data(), 17, nullptr, 0, resp, 36, sense,
                                       &sense_size, &fstat),
              EXT_STATUS_INVALID_PARAM);
    expect_requests({});

    // Sixteen bytes go out.
    cdb.resize(16);
    EXPECT_NE(scsi(port_of(5), 0, 0, cdb, 36).status, EXT_STATUS_INVALID_PARAM);
    // Exactly one request in the record also confirms that neither of the 17-byte attempts was
    // sent.
    ASSERT_EQ(sent(VT_SCSI_PASSTHRU).size(), 1u);
    EXPECT_EQ(sent(VT_SCSI_PASSTHRU)[0].fields["cdb_length"], 16);
}

TEST_F(PortTest, BothDataBuffersAreRefusedByBothCores)
{
    load(host_description());
    host->clear_requests();
    const uint8_t cdb[6] = {0x12, 0, 0, 0, 36, 0};
    // A command moves data one way at most, so a request buffer together with a response buffer is
    // contradictory and must be turned down before anything is sent.
    uint8_t req[8] = {}, resp[36], sense[32];
    uint32_t resp_size = 36, sense_size = 32;
    uint8_t stat = 0xEE;
    EXT_SCSI_ADDR a{0, 0, 0};
    EXPECT_EQ(vtfcapi_send_scsipt_n(port_of(5), &a, cdb, 6, req, 8, resp, &resp_size, sense,
                                    &sense_size, &stat),
              EXT_STATUS_INVALID_PARAM);
    // The address is left zeroed because the buffers should be rejected before the target matters.
    EXT_FC_SCSI_ADDR fa{};
    uint32_t fstat = 0;
    EXPECT_EQ(vtfcapi_send_fc_scsipt_n(port_of(5), &fa, cdb, 6, req, 8, resp, 36, sense,
                                       &sense_size, &fstat),
              EXT_STATUS_INVALID_PARAM);
    expect_requests({});
}

TEST_F(PortTest, TransfersAreCutToOneRequestBuffer)
{
    load(host_description());
    // REPORT LUNS with an allocation length of 300,000 bytes.
    std::vector<uint8_t> cdb(12, 0);
    // REPORT LUNS keeps its allocation length big-endian in bytes 6 to 9: 0x000493E0 is 4 * 65,536
    // + 37,856 = 300,000.
    cdb[0] = 0xA0;
    cdb[6] = 0x00;
    cdb[7] = 0x04;
    cdb[8] = 0x93;
    cdb[9] = 0xE0;
    ScsiResult r = scsi(port_of(5), 0, 0, cdb, 300000);
    auto reqs = sent(VT_SCSI_PASSTHRU);
    ASSERT_EQ(reqs.size(), 1u);
    // 300,000 is cut to 262,144, which is 256 KiB. The CDB itself still names the larger
    // allocation length.
    EXPECT_EQ(reqs[0].fields["length"], 262144);
    EXPECT_EQ(reqs[0].fields["direction"], EXT_DEF_SCSI_PASSTHRU_DATA_IN);
    EXPECT_EQ(r.status, EXT_STATUS_DATA_UNDERRUN); // the target sent less
    EXPECT_EQ(r.scsi_stat, 0);
    // Eight header bytes plus two LUN entries of eight. Byte 3 holds the list length, 16, and byte
    // 17 holds the second LUN, 3.
    ASSERT_EQ(r.resp_size, 24u);
    const uint8_t want[24] = {0, 0, 0, 16, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                              0, 3, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(0, std::memcmp(r.resp.data(), want, 24));
    EXPECT_EQ(r.resp[24], kPattern);

    // A write of 300,000 bytes sends 262,144 of them.
    host->clear_requests();
    std::vector<uint8_t> data(300000, 0x5A);
    // WRITE BUFFER. How the simulated disk answers it is not checked; the test looks at the length
    // and direction of the request that went out.
    const uint8_t wcdb[10] = {0x3B, 0x02};
    EXT_SCSI_ADDR a{0, 0, 0};
    uint32_t resp_size = 0, sense_size = 0;
    uint8_t stat = 0;
    vtfcapi_send_scsipt_n(port_of(5), &a, wcdb, 10, data.data(), 300000, nullptr, &resp_size,
                          nullptr, &sense_size, &stat);
    reqs = sent(VT_SCSI_PASSTHRU);
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].fields["length"], 262144);
    EXPECT_EQ(reqs[0].fields["direction"], EXT_DEF_SCSI_PASSTHRU_DATA_OUT);
}

TEST_F(PortTest, InquiryReturnsTheTargetsStandardData)
{
    load(host_description());
    ScsiResult r = scsi(port_of(5), 0, 0, {0x12, 0, 0, 0, 36, 0}, 36);
    ASSERT_EQ(r.status, EXT_STATUS_OK);
    EXPECT_EQ(r.scsi_stat, 0);
    ASSERT_EQ(r.resp_size, 36u);
    EXPECT_EQ(r.resp[0], 0x00); // disk, LUN present
    // The additional length counts the bytes that follow it: 36 - 5 = 31.
    EXPECT_EQ(r.resp[4], 31);
    // Vendor, product and revision are fixed fields of 8, 16 and 4 characters padded with spaces,
    // 28 in all, which fills bytes 8 to 35.
    EXPECT_EQ(std::string(r.resp.begin() + 8, r.resp.begin() + 36),
              "ACME    ARRAY           R100");
    EXPECT_EQ(sent(VT_SCSI_PASSTHRU)[0].fields["sub_code"], EXT_SC_SEND_SCSI_PASSTHRU);

    // A larger buffer gets the same 36 bytes and the residual.
    r = scsi(port_of(5), 0, 0, {0x12, 0, 0, 0, 255, 0}, 255);
    // 255 bytes were asked for and 36 came, so the status is an underrun although the command
    // succeeded; the size returned tells how much of the buffer is valid.
    EXPECT_EQ(r.status, EXT_STATUS_DATA_UNDERRUN);
    EXPECT_EQ(r.resp_size, 36u);
    EXPECT_EQ(r.resp[36], kPattern);

    // LUN 1 of T0 (LUNs 0 and 3) is not connected; LUN 4 does not exist.
    EXPECT_EQ(scsi(port_of(5), 0, 1, {0x12, 0, 0, 0, 36, 0}, 36).resp[0], 0x20);
    // The top three bits of byte 0 are the peripheral qualifier and the low five the device type.
    // 0x20 is qualifier 1 with a disk type, while 0x7F is qualifier 3 with the type for "none".
    EXPECT_EQ(scsi(port_of(5), 0, 4, {0x12, 0, 0, 0, 36, 0}, 36).resp[0], 0x7F);

    // The same by port name.
    host->clear_requests();
    EXT_FC_SCSI_ADDR fa{};
    std::memcpy(fa.WWPN, kT0WwpnBytes, 8);
    fa.Lun = 3;
    const uint8_t cdb[6] = {0x12, 0, 0, 0, 36, 0};
    uint8_t resp[36], sense[32];
    uint32_t sense_size = sizeof sense, stat = 0xEE;
    ASSERT_EQ(vtfcapi_send_fc_scsipt_n(port_of(5), &fa, cdb, 6, nullptr, 0, resp, 36, sense,
                                       &sense_size, &stat),
              EXT_STATUS_OK);
    EXPECT_EQ(stat, 0u);
    EXPECT_EQ(std::string(resp + 8, resp + 12), "ACME");
    auto reqs = sent(VT_SCSI_PASSTHRU);
    ASSERT_EQ(reqs.size(), 1u);
    // The two cores use the same callback and are told apart by the sub code. This one carries the
    // port name and LUN instead of a target number.
    EXPECT_EQ(reqs[0].fields["sub_code"], EXT_SC_SEND_FC_SCSI_PASSTHRU);
    EXPECT_EQ(reqs[0].fields["wwpn"], kT0Wwpn);
    EXPECT_EQ(reqs[0].fields["lun"], 3);
}

TEST_F(PortTest, OtherCommandsOfTheSimulatedDisk)
{
    load(host_description());
    // READ CAPACITY(10) returns the address of the last block, not the number of blocks, so the
    // 1000 blocks described for T0 come back as 999, or 0x03E7.
    ScsiResult cap = scsi(port_of(5), 0, 3, {0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 8);
    ASSERT_EQ(cap.status, EXT_STATUS_OK);
    const uint8_t want[8] = {0, 0, 0x03, 0xE7, 0, 0, 0x10, 0x00}; // LBA 999, 4096 bytes
    EXPECT_EQ(0, std::memcmp(cap.resp.data(), want, 8));

    // TEST UNIT READY moves no data. With a room of 0 the helper passes no response buffer, and
    // with neither buffer present the direction becomes "none".
    ScsiResult tur = scsi(port_of(5), 0, 0, {0, 0, 0, 0, 0, 0}, 0);
    EXPECT_EQ(tur.status, EXT_STATUS_OK);
    EXPECT_EQ(tur.scsi_stat, 0);
    EXPECT_EQ(sent(VT_SCSI_PASSTHRU).back().fields["direction"],
              EXT_DEF_SCSI_PASSTHRU_DATA_NONE);

    // No such target: the driver's status, no SCSI status.
    ScsiResult none = scsi(port_of(5), 7, 0, {0, 0, 0, 0, 0, 0}, 0);
    EXPECT_EQ(none.status, EXT_STATUS_DEV_NOT_FOUND);
    EXPECT_EQ(none.scsi_stat, 0xEE);
}

TEST_F(PortTest, UnsupportedCommandGivesCheckConditionWithFixedSense)
{
    load(host_description());
    // READ(10) is not among the simulated disk's commands.
    ScsiResult r = scsi(port_of(5), 0, 0, {0x28, 0, 0, 0, 0, 0, 0, 0, 1, 0}, 512);
    // The request reached the target and the target refused the command, so the library's status
    // points the caller to the SCSI status and the sense data.
    EXPECT_EQ(r.status, EXT_STATUS_SCSI_STATUS);
    EXPECT_EQ(r.scsi_stat, EXT_DSTATUS_CHECK_CONDITION);
    ASSERT_EQ(r.sense_size, 18u);
    EXPECT_EQ(r.sense[0], 0x70);
    EXPECT_EQ(r.sense[2] & 0x0F, 0x05); // ILLEGAL REQUEST
    EXPECT_EQ(r.sense[12], 0x20);       // invalid command operation code
    // 512 bytes of room were offered, but a command that failed returned no data, so the size
    // drops to 0.
    EXPECT_EQ(r.resp_size, 0u);

    // A 16-byte sense buffer gets 16 bytes.
    r = scsi(port_of(5), 0, 0, {0x28, 0, 0, 0, 0, 0, 0, 0, 1, 0}, 512, 16);
    // The 18 bytes of sense are cut to the room of 16. Byte 16 lies in the spare part of the
    // helper's buffer and must be untouched.
    EXPECT_EQ(r.sense_size, 16u);
    EXPECT_EQ(r.sense[16], kPattern);

    // T1 rejects REPORT LUNS the same way.
    std::vector<uint8_t> rl(12, 0);
    rl[0] = 0xA0;
    // Allocation length 255 in the last of the four length bytes, matching the room passed below.
    rl[9] = 0xFF;
    r = scsi(port_of(5), 1, 0, rl, 255);
    EXPECT_EQ(r.status, EXT_STATUS_SCSI_STATUS);
    EXPECT_EQ(r.sense[0], 0x70);
    EXPECT_EQ(r.sense[2] & 0x0F, 0x05);

    // By port name the sense comes back with its length.
    EXT_FC_SCSI_ADDR fa{};
    std::memcpy(fa.WWPN, kT1WwpnBytes, 8);
    uint8_t resp[255], sense[64];
    uint32_t sense_size = sizeof sense, stat = 0;
    EXPECT_EQ(vtfcapi_send_fc_scsipt_n(port_of(5), &fa, rl.data(), 12, nullptr, 0, resp, 255,
                                       sense, &sense_size, &stat),
              EXT_STATUS_SCSI_STATUS);
    EXPECT_EQ(stat, uint32_t(EXT_DSTATUS_CHECK_CONDITION));
    EXPECT_EQ(sense_size, 18u);
    EXPECT_EQ(sense[2] & 0x0F, 0x05);
}

TEST_F(PortTest, SenseBeyondTheCallersRoomIsNeverCopied)
{
    // A driver that hands back all of its sense data whatever it was asked.
    json d = host_description();
    d["adapters"][0]["ports"][0]["quirks"] = {{"sense_ignores_length", true}};
    load(d);
    // Room for 8 bytes of sense while the driver hands back its full 18, so the library has to do
    // the cutting itself.
    ScsiResult r = scsi(port_of(5), 0, 0, {0x28, 0, 0, 0, 0, 0, 0, 0, 1, 0}, 512, 8);
    EXPECT_EQ(r.status, EXT_STATUS_SCSI_STATUS);
    EXPECT_EQ(r.sense_size, 8u);
    EXPECT_EQ(r.sense[0], 0x70);
    EXPECT_TRUE(std::all_of(r.sense.begin() + 8, r.sense.end(),
                            [](uint8_t x) { return x == kPattern; }));

    EXT_FC_SCSI_ADDR fa{};
    std::memcpy(fa.WWPN, kT0WwpnBytes, 8);
    const uint8_t cdb[10] = {0x28};
    uint8_t resp[512], sense[32];
    std::memset(sense, kPattern, sizeof sense);
    // The array has 32 bytes but the call is told of 8, which leaves 24 bytes behind the room to
    // show an overrun.
    uint32_t sense_size = 8, stat = 0;
    EXPECT_EQ(vtfcapi_send_fc_scsipt_n(port_of(5), &fa, cdb, 10, nullptr, 0, resp, 512, sense,
                                       &sense_size, &stat),
              EXT_STATUS_SCSI_STATUS);
    EXPECT_EQ(sense_size, 8u);
    EXPECT_TRUE(std::all_of(sense + 8, sense + 32, [](uint8_t x) { return x == kPattern; }));
}

TEST_F(PortTest, FailedInvocationOfTheFcCoreWritesNothingBack)
{
    load(host_description());
    // vmk_status makes the call into the driver fail, unlike driver_status, which is a status
    // inside a delivered answer. With no answer to trust, the caller gets EXT_STATUS_ERR and its
    // buffers stay as they were.
    fault({{"callback", "VT_SCSI_PASSTHRU"}, {"vmk_status", "VMK_FAILURE"}});
    EXT_FC_SCSI_ADDR fa{};
    std::memcpy(fa.WWPN, kT0WwpnBytes, 8);
    const uint8_t cdb[6] = {0x12, 0, 0, 0, 36, 0};
    uint8_t resp[36], sense[32];
    std::memset(resp, kPattern, sizeof resp);
    uint32_t sense_size = sizeof sense, stat = 0xEE;
    EXPECT_EQ(vtfcapi_send_fc_scsipt_n(port_of(5), &fa, cdb, 6, nullptr, 0, resp, 36, sense,
                                       &sense_size, &stat),
              EXT_STATUS_ERR);
    EXPECT_EQ(stat, 0xEEu);
    EXPECT_TRUE(std::all_of(resp, resp + 36, [](uint8_t x) { return x == kPattern; }));
}

// ---------------------------------------------------------- target resolution

TEST_F(PortTest, PortNameCopyStopsAtEightBytes)
{
    load(host_description());
    uint8_t name[20];
    // Bytes 8 to 19 stay 0xFF, so if more than the eight bytes of a port name were copied, the
    // surplus would show in the address that follows it in the request.
    std::memset(name, 0xFF, sizeof name);
    std::memcpy(name, kT1WwpnBytes, 8);
    EXT_SCSI_ADDR a;
    // The pattern does two jobs: the zero Bus and Lun below must have been written by the call,
    // and none of the caller's old contents may appear in the request's scsi_addr_in.
    std::memset(&a, kPattern, sizeof a);
    ASSERT_EQ(vtfcapi_wwpn_to_scsiaddr(port_of(5), name, sizeof name, &a), EXT_STATUS_OK);
    EXPECT_EQ(a.Bus, 0);
    EXPECT_EQ(a.Target, 1);
    EXPECT_EQ(a.Lun, 0);
    auto reqs = sent(VT_WWPN_TO_SCSIADDR);
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].fields["wwpn"], kT1Wwpn);
    EXPECT_EQ(reqs[0].fields["scsi_addr_in"], json::array({0, 0, 0}))
        << "bytes past the port name reached the record";

    // A shorter name is taken as given.
    ASSERT_EQ(vtfcapi_wwpn_to_scsiaddr(port_of(5), name, 4, &a), EXT_STATUS_DEV_NOT_FOUND);
    // Four bytes were given, so the rest of the name is zero and T1's closing a1:01 is missing. No
    // target has that name, hence the refusal.
    EXPECT_EQ(sent(VT_WWPN_TO_SCSIADDR).back().fields["wwpn"], "50:00:00:00:00:00:00:00");
}

TEST_F(PortTest, LunListMatchesTheTargets)
{
    load(host_description());
    auto list = std::make_unique<TGT_LUN_DATA_LIST>();
    ASSERT_EQ(vtfcapi_get_tgt_lun_data_list(port_of(5), list.get(), sizeof *list), EXT_STATUS_OK);
    EXPECT_EQ(sent(VT_GET_LUN_BY_Q)[0].fields["response_length"], TGT_LUN_DATA_LIST_MAX_SIZE);
    ASSERT_EQ(list->EntryCount, 2);
    const TGT_LUN_DATA_ENTRY &e = list->DataEntry[0];
    EXPECT_EQ(0, std::memcmp(e.PortName, kT0WwpnBytes, 8));
    EXPECT_EQ(0, std::memcmp(e.NodeName, kT0WwnnBytes, 8));
    EXPECT_EQ(e.LunCount, 2);
    // Data is indexed by LUN number, so LUN 3 is found at Data[3], while LunCount above says how
    // many LUNs there are.
    EXPECT_EQ(e.Data[0] & LUN_DATA_ENABLED, LUN_DATA_ENABLED);
    EXPECT_EQ(e.Data[1] & LUN_DATA_ENABLED, 0);
    EXPECT_EQ(e.Data[3] & LUN_DATA_ENABLED, LUN_DATA_ENABLED);
    EXPECT_EQ(list->DataEntry[1].TargetId, 1);

    // More room than the record has is not offered to the driver.
    std::vector<uint8_t> huge(2000000, kPattern);
    ASSERT_EQ(vtfcapi_get_tgt_lun_data_list(port_of(5), huge.data(), 2000000), EXT_STATUS_OK);
    EXPECT_EQ(sent(VT_GET_LUN_BY_Q).back().fields["response_length"],
              VT_VMKMGMT_MAX_LUNQ_BUFFER_SIZE);
}

TEST_F(PortTest, LunListCopyNeverExceedsTheCallersLength)
{
    // A driver that returns its whole list whatever length it was given.
    json d = host_description();
    // With this quirk the limit of 100 bytes has to be kept by the library's copy, as the driver
    // does not keep it.
    d["adapters"][0]["ports"][0]["quirks"] = {{"lun_list_ignores_length", true}};
    load(d);
    std::vector<uint8_t> buf(16384, kPattern); // more than the whole list
    ASSERT_EQ(vtfcapi_get_tgt_lun_data_list(port_of(5), buf.data(), 100), EXT_STATUS_OK);
    EXPECT_EQ(sent(VT_GET_LUN_BY_Q)[0].fields["response_length"], 100);
    uint16_t entries = 0;
    // The count sits in bytes 2 and 3 of the header. It is the driver's claim about its whole
    // list: an entry has a data byte for each of 4,096 LUNs, so 100 bytes hold no complete one.
    std::memcpy(&entries, buf.data() + 2, 2);
    EXPECT_EQ(entries, 2); // the driver's answer, cut at 100 bytes
    EXPECT_TRUE(std::all_of(buf.begin() + 100, buf.end(), [](uint8_t x) { return x == kPattern; }));
}

// ------------------------------------------------------------ CT and ELS

TEST_F(PortTest, NameServerQueriesThroughCtPassthrough)
{
    load(host_description());
    std::vector<uint8_t> resp(256, kPattern);
    uint32_t size = 256;
    auto req = vtfctest::name_server_request(0x0171, {0, 0, 0, 0x08}); // GID_FT, SCSI-FCP
    ASSERT_EQ(vtfcapi_send_ct_passthru(port_of(5), req.data(), uint32_t(req.size()), resp.data(),
                                       &size),
              EXT_STATUS_OK);
    // A 16-byte CT header and three 4-byte entries, 28 bytes.
    ASSERT_EQ(size, 16u + 3 * 4);
    EXPECT_EQ(resp[8], 0x80); // accept
    EXPECT_EQ(resp[9], 0x02);
    // An entry is a control byte followed by a 3-byte address. The top bit of the control byte
    // ends the list, so it is set on T1 alone.
    const uint8_t ids[12] = {0x00, 0x01, 0x02, 0x00,  // the port itself
                             0x00, 0x01, 0xa0, 0x00,  // T0
                             0x80, 0x01, 0xa1, 0x00}; // T1, last entry
    EXPECT_EQ(0, std::memcmp(resp.data() + 16, ids, 12));
    EXPECT_EQ(resp[28], kPattern);
    auto reqs = sent(VT_MSIOCB_PASSTHRU);
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].fields["sub_code"], EXT_CC_SEND_FCCT_PASSTHRU);
    EXPECT_EQ(reqs[0].fields["request_length"], 20);
    EXPECT_EQ(reqs[0].fields["response_length"], 256);

    // GPN_ID and GNN_ID of T0.
    size = 256;
    req = vtfctest::name_server_request(0x0112, {0, 0x01, 0xa0, 0x00});
    ASSERT_EQ(vtfcapi_send_ct_passthru(port_of(5), req.data(), 20, resp.data(), &size), 0);
    // The 16-byte header and one 8-byte port name.
    ASSERT_EQ(size, 24u);
    EXPECT_EQ(0, std::memcmp(resp.data() + 16, kT0WwpnBytes, 8));
    // size is both input and output. After the last call it holds 24, which would be taken as the
    // room for this one if it were not set again.
    size = 256;
    req = vtfctest::name_server_request(0x0113, {0, 0x01, 0xa0, 0x00});
    ASSERT_EQ(vtfcapi_send_ct_passthru(port_of(5), req.data(), 20, resp.data(), &size), 0);
    EXPECT_EQ(0, std::memcmp(resp.data() + 16, kT0WwnnBytes, 8));

    // An unknown address is rejected by the name server.
    size = 256;
    req = vtfctest::name_server_request(0x0112, {0, 0x0e, 0x0e, 0x0e});
    ASSERT_EQ(vtfcapi_send_ct_passthru(port_of(5), req.data(), 20, resp.data(), &size), 0);
    // The call itself returned 0: its status covers the delivery of the request, while the name
    // server's refusal is in the payload. Code 0x8001 in bytes 8 and 9 is a reject, 0x8002 an
    // accept.
    EXPECT_EQ(resp[8], 0x80);
    EXPECT_EQ(resp[9], 0x01);

    // The response never outgrows the caller's room.
    std::vector<uint8_t> small(64, kPattern);
    // The full answer takes 28 bytes, so a room of 20 holds the header and the first entry.
    size = 20;
    req = vtfctest::name_server_request(0x0171, {0, 0, 0, 0x08});
    ASSERT_EQ(vtfcapi_send_ct_passthru(port_of(5), req.data(), 20, small.data(), &size), 0);
    EXPECT_EQ(size, 20u);
    EXPECT_TRUE(std::all_of(small.begin() + 20, small.end(), [](uint8_t x) { return x == kPattern; }));
}

TEST_F(PortTest, CtPassthroughNeedsAPortOnlineOnAFabric)
{
    load(host_description());
    auto req = vtfctest::name_server_request(0x0171, {0, 0, 0, 0x08});
    std::vector<uint8_t> resp(64, kPattern);
    uint32_t size = 64;
    // Port 6 is on a private loop.
    EXPECT_EQ(vtfcapi_send_ct_passthru(port_of(6), req.data(), 20, resp.data(), &size),
              EXT_STATUS_ERR);
    vt_priv_db *p5 = port_of(5);
    // Changed directly in the library's own record, as this is the state that the wrapper checks
    // before it sends.
    p5->port_state = EXT_DEF_HBA_LOOP_DOWN;
    EXPECT_EQ(vtfcapi_send_ct_passthru(p5, req.data(), 20, resp.data(), &size), EXT_STATUS_ERR);
    // Put back so that the oversized request below is turned down for its length and not for the
    // port's state.
    p5->port_state = EXT_DEF_HBA_OK;
    // A request longer than the 16-bit length field is not sent.
    std::vector<uint8_t> big(70000, 0);
    EXPECT_EQ(vtfcapi_send_ct_passthru(p5, big.data(), 70000, resp.data(), &size),
              EXT_STATUS_INVALID_PARAM);
    // Covers all three refusals above: the loop port, the port that is down and the oversized
    // request.
    EXPECT_TRUE(sent(VT_MSIOCB_PASSTHRU).empty());
    EXPECT_EQ(size, 64u);
}

// Builds an ECHO request the way the wrapper takes it: the destination record, a 4-byte command
// word whose first byte is the ELS command, then the data to be echoed.
std::vector<uint8_t> els_echo(const uint8_t *wwpn, std::vector<uint8_t> data)
{
    EXT_ELS_PT_REQ dst{};
    std::memcpy(dst.WWPN, wwpn, 8);
    // Marks the port name as the part of the destination record that has been filled in.
    dst.ValidMask = EXT_DEF_WWPN_VALID;
    std::vector<uint8_t> r(sizeof dst + 4 + data.size(), 0);
    std::memcpy(r.data(), &dst, sizeof dst);
    r[sizeof dst] = ELS_CMD_ECHO;
    // An empty vector may hand out a null pointer, which memcpy must not be given even for zero
    // bytes.
    if (!data.empty())
        std::memcpy(r.data() + sizeof dst + 4, data.data(), data.size());
    return r;
}

TEST_F(PortTest, ElsEchoThroughTheFabricModel)
{
    load(host_description());
    auto req = els_echo(kT0WwpnBytes, {'p', 'i', 'n', 'g', 1, 2, 3, 4});
    std::vector<uint8_t> resp(16, kPattern);
    ASSERT_EQ(vtfcapi_send_els_passthru(port_of(5), req.data(), uint32_t(req.size()), resp.data(), 12),
              EXT_STATUS_OK);
    // An accepted ECHO returns a 4-byte accept word and the same data, so 8 bytes of data need a
    // room of 12.
    const uint8_t want[12] = {ELS_STAT_LS_ACC, 0, 0, 0, 'p', 'i', 'n', 'g', 1, 2, 3, 4};
    EXPECT_EQ(0, std::memcmp(resp.data(), want, 12));
    EXPECT_EQ(resp[12], kPattern);
    auto reqs = sent(VT_MSIOCB_PASSTHRU);
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].fields["sub_code"], EXT_CC_SEND_ELS_PASSTHRU);
    // The 32-byte destination record, the 4-byte command word and 8 bytes of data.
    EXPECT_EQ(reqs[0].fields["request_length"], 32 + 12);
    EXPECT_EQ(reqs[0].fields["wwpn"], kT0Wwpn);
    EXPECT_EQ(reqs[0].fields["els_command"], ELS_CMD_ECHO);

    // T1 rejects ECHO with reason 0x0B.
    req = els_echo(kT1WwpnBytes, {1, 2, 3, 4});
    ASSERT_EQ(vtfcapi_send_els_passthru(port_of(5), req.data(), uint32_t(req.size()), resp.data(), 8),
              EXT_STATUS_OK);
    // As with CT, a refusal by the remote port is a delivered answer: the call returns
    // EXT_STATUS_OK, and the reject code in byte 0 and the reason in byte 5 tell the rest.
    EXPECT_EQ(resp[0], ELS_STAT_LS_RJT);
    EXPECT_EQ(resp[5], 0x0B);

    // No such remote port; a request too short for its destination record.
    const uint8_t nobody[8] = {0x50, 9, 9, 9, 9, 9, 9, 9};
    req = els_echo(nobody, {});
    EXPECT_EQ(vtfcapi_send_els_passthru(port_of(5), req.data(), uint32_t(req.size()), resp.data(), 8),
              EXT_STATUS_DEV_NOT_FOUND);
    host->clear_requests();
    // 20 bytes are fewer than the 32 of the destination record, so there is no complete address to
    // read.
    EXPECT_EQ(vtfcapi_send_els_passthru(port_of(5), req.data(), 20, resp.data(), 8),
              EXT_STATUS_INVALID_PARAM);
    expect_requests({});
}

// ----------------------------------------------------------------- events

TEST_F(PortTest, EventRegistrationChangesTheFeatureBitOnlyOnSuccess)
{
    load(host_description());
    vt_priv_db *p = port_of(5);
    ASSERT_EQ(p->features & HBA_EVENTS_ENABLED, 0u);

    uint32_t need = 0;
    ASSERT_EQ(vtfcapi_async_event_reg(p, 1, &need), EXT_STATUS_OK);
    EXPECT_EQ(p->features & HBA_EVENTS_ENABLED, HBA_EVENTS_ENABLED);
    // The room a fetch needs: 64 events of 16 bytes.
    EXPECT_EQ(need, 1024u);
    EXPECT_EQ(sent(VT_AEN_REG).back().fields["enable"], 1);

    // A refused stop keeps events enabled; so does a failed invocation.
    fault({{"callback", "VT_AEN_REG"}, {"driver_status", 16}, {"count", 1}});
    // The fault has a count of 1, so it is used up by this call and the next failure can be set up
    // on its own.
    EXPECT_EQ(vtfcapi_async_event_reg(p, 0, nullptr), 16);
    EXPECT_EQ(p->features & HBA_EVENTS_ENABLED, HBA_EVENTS_ENABLED);
    fault({{"callback", "VT_AEN_REG"}, {"vmk_status", "VMK_FAILURE"}, {"count", 1}});
    EXPECT_EQ(vtfcapi_async_event_reg(p, 0, nullptr), EXT_STATUS_ERR);
    EXPECT_EQ(p->features & HBA_EVENTS_ENABLED, HBA_EVENTS_ENABLED);

    // With both faults spent, the same stop request now succeeds and clears the bit.
    ASSERT_EQ(vtfcapi_async_event_reg(p, 0, nullptr), EXT_STATUS_OK);
    EXPECT_EQ(p->features & HBA_EVENTS_ENABLED, 0u);

    // A refused start leaves them disabled, and the length unwritten.
    fault({{"callback", "VT_AEN_REG"}, {"driver_status", 16}, {"count", 1}});
    // A marker value: 77 must survive the refused start, since the needed length is written on
    // success alone.
    need = 77;
    EXPECT_EQ(vtfcapi_async_event_reg(p, 1, &need), 16);
    EXPECT_EQ(p->features & HBA_EVENTS_ENABLED, 0u);
    EXPECT_EQ(need, 77u);
    fault({{"callback", "VT_AEN_REG"}, {"vmk_status", "VMK_INVALID_MEMMAP"}, {"count", 1}});
    EXPECT_EQ(vtfcapi_async_event_reg(p, 1, &need), EXT_STATUS_ERR);
    EXPECT_EQ(p->features & HBA_EVENTS_ENABLED, 0u);
}

class EventFetch : public PortTest {
protected:
    // Registers port `host_no` with the driver and queues `codes` on it.
    vt_priv_db *with_events(uint64_t host_no, std::vector<json> events)
    {
        // Registration has to come first, because the simulated driver does not queue events for a
        // port that nobody registered. EXPECT is used here because ASSERT cannot be used in a
        // function that returns a value.
        vt_priv_db *p = port_of(host_no);
        EXPECT_EQ(vtfcapi_async_event_reg(p, 1, nullptr), EXT_STATUS_OK);
        // Fetch by hand only: no background polling of this port.
        p->features &= ~HBA_EVENTS_ENABLED;
        // Clearing the bit changed the library's record only. The driver still counts the port as
        // registered, so these events are accepted.
        for (const json &e : events) {
            json reply = host->control({{"op", "add_event"}, {"host_no", host_no}, {"event", e}});
            EXPECT_EQ(reply["queued"], true) << reply.dump();
        }
        return p;
    }
};

TEST_F(EventFetch, EveryEventCarriesThePortsHostNumber)
{
    load(host_description());
    vt_priv_db *p = with_events(
        5, {{{"code", "link_up"}},
            {{"code", "rscn"}, {"rscn_info", "0x010203"}, {"addr_format", 1}},
            {{"code", EXT_DEF_ELS}}});
    EXT_ASYNC_EVENT ev[EXT_DEF_MAX_AEN_PER_PORT];
    std::memset(ev, kPattern, sizeof ev);
    uint32_t size = 0;
    ASSERT_EQ(vtfcapi_async_event_get(p, ev, &size), EXT_STATUS_OK);
    // Three events of 16 bytes.
    ASSERT_EQ(size, 48u);
    EXPECT_EQ(sent(VT_AEN_GET)[0].fields["response_length"], 1024);
    EXPECT_EQ(ev[0].AsyncEventCode, EXT_DEF_LINK_UP);
    EXPECT_EQ(ev[1].AsyncEventCode, EXT_DEF_RSCN);
    const uint8_t info[3] = {0x01, 0x02, 0x03};
    EXPECT_EQ(0, std::memcmp(ev[1].Payload.RSCN.RSCNInfo, info, 3));
    EXPECT_EQ(ev[1].Payload.RSCN.AddrFormat, 1);
    EXPECT_EQ(ev[2].AsyncEventCode, EXT_DEF_ELS);
    // The ELS event is included: the host number is found at the same place in the payload
    // whatever the event code.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(ev[i].Payload.RSCN.host_no, 5u) << "event " << i;
    EXPECT_EQ(ev[3].AsyncEventCode, 0xA5A5A5A5u) << "only what the driver returned is written";

    // The driver's queue is drained.
    ASSERT_EQ(vtfcapi_async_event_get(p, ev, &size), EXT_STATUS_OK);
    EXPECT_EQ(size, 0u);
}

TEST_F(EventFetch, AtMostSixtyFourEventsPerFetch)
{
    load(host_description());
    // Six more than one fetch can return, so the second fetch has a remainder of 6 * 16 = 96
    // bytes.
    std::vector<json> many(70, json{{"code", "lip"}});
    vt_priv_db *p = with_events(6, many);
    // One slot more than a fetch may fill; slot 64 keeps the pattern if the limit holds.
    EXT_ASYNC_EVENT ev[EXT_DEF_MAX_AEN_PER_PORT + 1];
    std::memset(ev, kPattern, sizeof ev);
    uint32_t size = 0;
    ASSERT_EQ(vtfcapi_async_event_get(p, ev, &size), EXT_STATUS_OK);
    EXPECT_EQ(size, 1024u);
    EXPECT_EQ(ev[63].Payload.RSCN.host_no, 6u);
    EXPECT_EQ(ev[64].AsyncEventCode, 0xA5A5A5A5u);
    ASSERT_EQ(vtfcapi_async_event_get(p, ev, &size), EXT_STATUS_OK);
    EXPECT_EQ(size, 6u * 16);
}

TEST_F(EventFetch, HostNumberIsItsLow32Bits)
{
    // The host number needs 33 bits. The event's field has 32, so 0x100000007 is reported as 7.
    json big = port(0, 0x100000007ull, 1);
    big["vmhba"] = 7;
    load(json{{"adapters", {adapter("BIRCH2", "VT2562", 4, {big})}}});
    vt_priv_db *p = with_events(0x100000007ull, {{{"code", "link_down"}}});
    EXT_ASYNC_EVENT ev[EXT_DEF_MAX_AEN_PER_PORT];
    uint32_t size = 0;
    ASSERT_EQ(vtfcapi_async_event_get(p, ev, &size), EXT_STATUS_OK);
    ASSERT_EQ(size, 16u);
    EXPECT_EQ(ev[0].Payload.RSCN.host_no, 7u);
}

TEST_F(EventFetch, LogsOnlyAtTheEventLevel)
{
    load(host_description());
    vt_priv_db *p = with_events(5, {{{"code", "link_up"}}});
    EXT_ASYNC_EVENT ev[EXT_DEF_MAX_AEN_PER_PORT];
    uint32_t size = 0;
    {
        // Success, refusal and failed call are each run with levels 2 and 3 on, and none of them
        // may log anything. The first fetch also takes the one queued event.
        LogCapture log(VT_DEBUG_LEVEL_2 | VT_DEBUG_LEVEL_3);
        ASSERT_EQ(vtfcapi_async_event_get(p, ev, &size), EXT_STATUS_OK);
        fault({{"callback", "VT_AEN_GET"}, {"driver_status", 16}, {"count", 1}});
        EXPECT_EQ(vtfcapi_async_event_get(p, ev, &size), 16);
        fault({{"callback", "VT_AEN_GET"}, {"vmk_status", "VMK_INVALID_MEMMAP"}, {"count", 1}});
        EXPECT_EQ(vtfcapi_async_event_get(p, ev, &size), EXT_STATUS_ERR);
        EXPECT_EQ(log.text(), "");
    }
    {
        LogCapture log(VT_DEBUG_LEVEL_4);
        ASSERT_EQ(vtfcapi_async_event_get(p, ev, &size), EXT_STATUS_OK);
        fault({{"callback", "VT_AEN_GET"}, {"driver_status", 16}, {"count", 1}});
        EXPECT_EQ(vtfcapi_async_event_get(p, ev, &size), 16);
        fault({{"callback", "VT_AEN_GET"}, {"vmk_status", "VMK_INVALID_MEMMAP"}, {"count", 1}});
        EXPECT_EQ(vtfcapi_async_event_get(p, ev, &size), EXT_STATUS_ERR);
        // The messages start with the function name and the port's handle, so the prefix is built
        // from the record instead of being written out.
        const std::string h = "vtfcapi_async_event_get(" + std::to_string(p->apihandle);
        EXPECT_TRUE(log.has(h + "): entered.")) << log.text();
        // Length 0 because the event was already fetched in the block above; swapping the two
        // blocks would change this number.
        EXPECT_TRUE(log.has(h + "): RspLen=0")) << log.text();
        EXPECT_TRUE(log.has(h + "): exiting. status=0")) << log.text();
        EXPECT_TRUE(log.has(h + "): get aen failed, status=16")) << log.text();
        // The log shows the raw kernel status of the injected fault in decimal, while the caller
        // just gets EXT_STATUS_ERR.
        EXPECT_TRUE(log.has(h + "): user<-->kernel MAPPING IS NOT CORRECT.status=195887123"))
            << log.text();
    }
}

// ------------------------------------------------ answers claiming too much

// The library loaded behind an AnswerRewrite, so that a test can make the
// driver claim more than it was asked for: what reaches the caller is
// bounded by the caller's room, whatever the answer says.
class DriverClaims : public PortTest {
protected:
    void load_rewriting(const json &description)
    {
        use(description);
        // The rewriter is put in place before the library loads, and each test adds its rewrite
        // after that, so loading works with unaltered answers.
        rewrite_ = &front<AnswerRewrite>();
        ASSERT_EQ(LoadedHost::load(), 0u);
    }
    // True if nothing was written at or after `from`, which must not be larger than the buffer. An
    // empty tail counts as untouched.
    static bool pattern_from(const std::vector<uint8_t> &b, size_t from)
    {
        return std::all_of(b.begin() + from, b.end(), [](uint8_t x) { return x == kPattern; });
    }
    // Null until load_rewriting has run, so a test must call that before it adds a rewrite.
    AnswerRewrite *rewrite_ = nullptr;
};

TEST_F(DriverClaims, CtResponseLengthBeyondTheRoomIsCutToTheRoom)
{
    load_rewriting(host_description());
    rewrite_->on<vt_msiocb_passthru_cb>(VT_MSIOCB_PASSTHRU, [](vt_msiocb_passthru_cb &r) {
        // The claim is 65,535 bytes, the true answer 28 and the caller's room 20. The smallest of
        // them must decide both the copy and the size reported.
        r.msiocb_passthru.response_length = 0xFFFF;
    });
    std::vector<uint8_t> resp(256, kPattern);
    uint32_t size = 20;
    auto req = vtfctest::name_server_request(0x0171, {0, 0, 0, 0x08}); // GID_FT: 28 bytes of answer
    ASSERT_EQ(vtfcapi_send_ct_passthru(port_of(5), req.data(), 20, resp.data(), &size),
              EXT_STATUS_OK);
    EXPECT_EQ(size, 20u);
    EXPECT_EQ(resp[8], 0x80);
    EXPECT_TRUE(pattern_from(resp, 20));
}

TEST_F(DriverClaims, EventAnswerBeyondSixtyFourEventsIsCut)
{
    load_rewriting(host_description());
    vt_priv_db *p = port_of(5);
    ASSERT_EQ(vtfcapi_async_event_reg(p, 1, nullptr), EXT_STATUS_OK);
    p->features &= ~HBA_EVENTS_ENABLED; // fetched by hand only
    ASSERT_EQ(host->control({{"op", "add_event"}, {"host_no", 5}, {"event", {{"code", "link_up"}}}})
                  ["queued"],
              true);
    rewrite_->on<vt_aen_get_cb>(VT_AEN_GET, [](vt_aen_get_cb &r) {
        r.aen_get.response_length = 0xFFFF;
    });
    // Room for 80 events, 16 more than a fetch may return, so an overrun lands inside the buffer
    // where it can be seen.
    std::vector<uint8_t> buf(80 * sizeof(EXT_ASYNC_EVENT), kPattern);
    auto *ev = reinterpret_cast<EXT_ASYNC_EVENT *>(buf.data());
    uint32_t size = 0;
    ASSERT_EQ(vtfcapi_async_event_get(p, ev, &size), EXT_STATUS_OK);
    EXPECT_EQ(size, VT_AEN_GET_BUF_SIZE);
    EXPECT_EQ(ev[0].AsyncEventCode, EXT_DEF_LINK_UP);
    // One event was queued, yet the last of the 64 slots carries the host number too: the driver's
    // claim is followed up to the limit and no further.
    EXPECT_EQ(ev[EXT_DEF_MAX_AEN_PER_PORT - 1].Payload.RSCN.host_no, 5u);
    EXPECT_TRUE(pattern_from(buf, VT_AEN_GET_BUF_SIZE));
}

TEST_F(DriverClaims, ScsiDataBeyondWhatWasAskedIsCutToTheRoom)
{
    load_rewriting(host_description());
    rewrite_->on<vt_scsi_passthru_cb>(VT_SCSI_PASSTHRU, [](vt_scsi_passthru_cb &r) {
        // The answer claims a full request buffer although 36 bytes were asked for; the 512-byte
        // buffer leaves space behind those 36 to catch a longer copy.
        r.scsi_passthru.length = VT_VMKMGMT_MAX_BUFFER_SIZE;
    });
    const uint8_t cdb[6] = {0x12, 0, 0, 0, 36, 0};
    std::vector<uint8_t> resp(512, kPattern);
    uint8_t sense[32];
    uint32_t resp_size = 36, sense_size = sizeof sense;
    uint8_t stat = 0xEE;
    EXT_SCSI_ADDR a{0, 0, 0};
    ASSERT_EQ(vtfcapi_send_scsipt_n(port_of(5), &a, cdb, 6, nullptr, 0, resp.data(), &resp_size,
                                    sense, &sense_size, &stat),
              EXT_STATUS_OK);
    EXPECT_EQ(resp_size, 36u);
    EXPECT_EQ(std::string(resp.begin() + 8, resp.begin() + 12), "ACME");
    EXPECT_TRUE(pattern_from(resp, 36));

    // Filled again because the first call left "ACME" in the buffer, which would let the check of
    // the second core pass without any copy.
    std::fill(resp.begin(), resp.end(), kPattern);
    EXT_FC_SCSI_ADDR fa{};
    std::memcpy(fa.WWPN, kT0WwpnBytes, 8);
    uint32_t fstat = 0xEE;
    sense_size = sizeof sense;
    ASSERT_EQ(vtfcapi_send_fc_scsipt_n(port_of(5), &fa, cdb, 6, nullptr, 0, resp.data(), 36, sense,
                                       &sense_size, &fstat),
              EXT_STATUS_OK);
    EXPECT_EQ(std::string(resp.begin() + 8, resp.begin() + 12), "ACME");
    EXPECT_TRUE(pattern_from(resp, 36));
}

TEST_F(PortTest, ScsiSizePointersLeftOutMeanNoRoom)
{
    load(host_description());
    // READ(10) ends in CHECK CONDITION: with no sense size there is no room
    // for the sense, and no response size means no room for data.
    const uint8_t cdb[10] = {0x28, 0, 0, 0, 0, 0, 0, 0, 1, 0};
    uint8_t resp[64], sense[32];
    std::memset(resp, kPattern, sizeof resp);
    std::memset(sense, kPattern, sizeof sense);
    uint8_t stat = 0xEE;
    EXT_SCSI_ADDR a{0, 0, 0};
    // Both buffers are real but their sizes are null. The SCSI status still has to arrive, as it
    // does not depend on either size.
    EXPECT_EQ(vtfcapi_send_scsipt_n(port_of(5), &a, cdb, 10, nullptr, 0, resp, nullptr, sense,
                                    nullptr, &stat),
              EXT_STATUS_SCSI_STATUS);
    EXPECT_EQ(stat, EXT_DSTATUS_CHECK_CONDITION);
    EXPECT_TRUE(std::all_of(resp, resp + sizeof resp, [](uint8_t x) { return x == kPattern; }));
    EXPECT_TRUE(std::all_of(sense, sense + sizeof sense, [](uint8_t x) { return x == kPattern; }));
    auto reqs = sent(VT_SCSI_PASSTHRU);
    ASSERT_EQ(reqs.size(), 1u);
    // Without a response size the driver is asked for no data at all.
    EXPECT_EQ(reqs[0].fields["length"], 0);
}

// ------------------------------------------------------ host description

TEST(PortDescription, BadTargetsAndEventsAreNamed)
{
    json d = host_description();
    d["adapters"][0]["ports"][0]["targets"][0]["luns"] = {0, 5000};
    // Written as try and catch instead of EXPECT_THROW because the message matters too: it must
    // name the place in the description, here targets[0].luns.
    try {
        vtfcsim::Host::from_json(d);
        FAIL() << "a LUN beyond 4095 was accepted";
    } catch (const std::invalid_argument &e) {
        EXPECT_NE(std::string(e.what()).find("targets[0].luns"), std::string::npos) << e.what();
    }
    // Starts again from a good description, so the bad LUN of the first part cannot be what causes
    // the second exception.
    d = host_description();
    d["adapters"][0]["ports"][0]["events"] = {{{"code", "link_sideways"}}};
    EXPECT_THROW(vtfcsim::Host::from_json(d), std::invalid_argument);

    auto host = vtfcsim::Host::from_json(host_description());
    EXPECT_EQ(host->control({{"op", "add_event"}, {"host_no", 77}, {"event", {{"code", 1}}}})["ok"],
              false);
    // Events of a port nobody registered for are not queued.
    EXPECT_EQ(host->control({{"op", "add_event"}, {"host_no", 5}, {"event", {{"code", 1}}}})["queued"],
              false);
    // Defaults: an online physical port sees two targets; its port record
    // counts them.
    json eff = vtfcsim::Host::demo()->describe();
    EXPECT_EQ(eff["adapters"][0]["ports"][0]["targets"].size(), 2u);
    EXPECT_EQ(eff["adapters"][0]["ports"][0]["disc_tgt_cnt"], 2);
    EXPECT_EQ(eff["adapters"][1]["ports"][1]["targets"].size(), 0u); // link down

    // The effective description describes the same host.
    json first = vtfcsim::Host::from_json(host_description())->describe();
    // The effective description has the defaults filled in. Loading it and describing the host
    // again must give the same text, so defaults may not shift or be added twice.
    EXPECT_EQ(vtfcsim::Host::from_json(first)->describe(), first);
}

} // namespace
