// Adapter properties of the vendor API: node, port, chip, driver and
// firmware, against simulated driver answers (port types, states and
// topologies, partial answers, failed second queries, stale handles).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "caller_fill.h"
#include "retry_sleeps.h"
#include "log_capture.h"
#include "hxapi.h"
#include "vt_wrappers_port.h"

using namespace vtfctest;

namespace {

// Adds nothing to ConfigHost; it gives these tests a suite name of their own.
class HxProperties : public ConfigHost {};

// ================================================================ port

// One single-port adapter per port description, host numbers from 10.
json ports_host(const std::vector<json> &port_fields) {
    json adapters = json::array();
    int i = 0;
    for (const json &f : port_fields) {
        json p = vtfctest::port(0, 10 + uint64_t(i), 0x10 + i);
        // The fields given are laid over the defaults of port(), so a test names just the values
        // it cares about. A key present in both takes the test's value.
        for (auto it = f.begin(); it != f.end(); ++it) p[it.key()] = it.value();
        // Every port gets its own card, so the description at index i is opened as handle i + 1.
        adapters.push_back(vtfctest::adapter("BIRCH2", "VT2562", 4 + i, {p}));
        ++i;
    }
    return json{{"name", "props"}, {"adapters", adapters}};
}

TEST_F(HxProperties, PortTypeStateAndTopologyMapping) {
    // fields goes into the simulated port; the three numbers are what the property record should
    // hold afterwards.
    struct Case {
        json fields;
        uint8_t type, state, mode; // kFill: left as the caller had it
    };
    // States 0, 1 and 2 come out as 1, 2 and 3, and the unlisted state 5 as 2. Topologies 1 and 4
    // give mode 2, while 2 and 8 give mode 1. Topology 3 writes nothing although it equals 1 | 2,
    // so the value is matched as a whole and not bit by bit.
    const std::vector<Case> cases = {
        {{{"port_type", 1}, {"state", 0}, {"topology", 1}}, 1, 1, 2},
        {{{"port_type", 2}, {"state", 1}, {"topology", 4}}, 2, 2, 2},
        {{{"port_type", 0}, {"state", 2}, {"topology", 2}}, kFill, 3, 1},
        {{{"port_type", 7}, {"state", 5}, {"topology", 8}}, kFill, 2, 1},
        {{{"port_type", 1}, {"state", 0}, {"topology", 0}}, 1, 1, kFill},
        {{{"port_type", 1}, {"state", 0}, {"topology", 3}}, 1, 1, kFill},
    };
    std::vector<json> fields;
    // All rows share one host, which saves a load per row and makes row i reachable as handle i +
    // 1.
    for (const Case &c : cases) fields.push_back(c.fields);
    start(ports_host(fields));
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].fields.dump());
        // A fresh fill for every row, so that a field left alone reads kFill and not the previous
        // row's result.
        auto p = filled<DEVICEPORTPROPERTY>();
        EXPECT_EQ(HXGetHbaDevicePortProperty(int(i + 1), 0, &p), 0u);
        EXPECT_EQ(p.PortType, cases[i].type);
        EXPECT_EQ(p.PortState, cases[i].state);
        EXPECT_EQ(p.ConnectionMode, cases[i].mode);
    }
    // A caller that cleared the record reads 0 for an unknown port type.
    auto p = cleared<DEVICEPORTPROPERTY>();
    // Handle 3 is the row with port type 0. The 0 read back is the caller's own, since the call
    // does not write the field for that type.
    EXPECT_EQ(HXGetHbaDevicePortProperty(3, 0, &p), 0u);
    EXPECT_EQ(p.PortType, 0);
}

TEST_F(HxProperties, PortRecordFieldsAndTheUnwrittenOnes) {
    start(ports_host({{{"wwpn", "21:00:00:1b:7a:17:aa:bb"},
                       {"port_id", "0x0A0B0C"},
                       {"speed", 16},
                       {"disc_port_cnt", 7},
                       {"disc_tgt_cnt", 3},
                       {"link_state2", 0x1234},
                       {"link_state3", 0x5678}}}));
    auto p = filled<DEVICEPORTPROPERTY>();
    // The second argument is 99 here and 0 in the other tests; the call succeeds with either on a
    // card with a single port.
    EXPECT_EQ(HXGetHbaDevicePortProperty(1, 99, &p), 0u);
    const uint8_t wwpn[8] = {0x21, 0, 0, 0x1b, 0x7a, 0x17, 0xaa, 0xbb};
    EXPECT_EQ(0, std::memcmp(p.WWN, wwpn, 8));
    // The address is stored with its highest byte first: 0x0A0B0C becomes 0x0A, 0x0B, 0x0C.
    EXPECT_EQ(p.PortID[0], 0x0A);
    EXPECT_EQ(p.PortID[1], 0x0B);
    EXPECT_EQ(p.PortID[2], 0x0C);
    EXPECT_EQ(p.PortSpeed, uint32_t(HXPGT_PORTSPEED_16GBIT));
    EXPECT_EQ(p.DiscPortCount, 7);
    EXPECT_EQ(p.DiscTargetCount, 3);
    EXPECT_EQ(p.LinkState2, 0x1234);
    EXPECT_EQ(p.LinkState3, 0x5678);
    vt_hba_port_ex ex{};
    // The extended record is fetched directly through the wrapper, so the link states are compared
    // with what the driver reports and not with fixed numbers.
    ASSERT_EQ(vtfcapi_query_hbaport_ex(find_port(10), &ex), 0);
    EXPECT_EQ(p.LinkState1, ex.link_state1);
    EXPECT_EQ(p.LinkState6, ex.link_state6);
    // These fields are not filled in by the call, so a caller that wants zeros there has to clear
    // the record first.
    EXPECT_TRUE(all_fill(p.DeviceName, sizeof p.DeviceName));
    EXPECT_TRUE(all_fill(p.Reserved, sizeof p.Reserved));
}

// The names and address come from the driver's answer of this call, not
// from what load saw: a fabric login after load may have changed the
// address.
TEST_F(HxProperties, PortIdAndNameAreTheDriversCurrentAnswer) {
    start(ports_host({{{"wwpn", "21:00:00:1b:7a:17:aa:bb"}, {"port_id", "0x0A0B0C"}}}));
    vt_priv_db *pdb = find_port(10);
    ASSERT_NE(pdb, nullptr);
    const uint8_t stale_id[4] = {0, 0x01, 0x02, 0x03};
    // The library's stored copies are overwritten with other values. If the call answered from
    // them, PortID would read 01 02 03 and every byte of WWN would be 0x55.
    std::memcpy(pdb->port_id, stale_id, sizeof stale_id);
    std::memset(pdb->wwpn, 0x55, sizeof pdb->wwpn);
    auto p = filled<DEVICEPORTPROPERTY>();
    EXPECT_EQ(HXGetHbaDevicePortProperty(1, 0, &p), 0u);
    const uint8_t wwpn[8] = {0x21, 0, 0, 0x1b, 0x7a, 0x17, 0xaa, 0xbb};
    EXPECT_EQ(0, std::memcmp(p.WWN, wwpn, 8));
    EXPECT_EQ(p.PortID[0], 0x0A);
    EXPECT_EQ(p.PortID[1], 0x0B);
    EXPECT_EQ(p.PortID[2], 0x0C);
}

// The text fields of the public records are plain characters: callers use
// them (and HX_PINT8) as C strings without casts.
TEST(HxRecords, TextFieldsArePlainCharacters) {
    // std::is_same tells char from signed char and unsigned char, even though all three are one
    // byte wide. Changing the typedef to either of those stops the build here.
    static_assert(std::is_same<HX_INT8, char>::value, "HX_INT8 is a plain character");
    static_assert(std::is_same<HX_PINT8, char *>::value, "HX_PINT8 is a plain character pointer");
    static_assert(std::is_same<decltype(DEVICENODEPROPERTY::Model), char[32]>::value,
                  "text fields are plain character arrays");
    // The library's texts are usable as C strings without a cast.
    const char *text = HXGetErrorString(HXPGT_DEV_NOT_FOUND);
    EXPECT_STREQ(text, "Device not found");
}

TEST_F(HxProperties, PartialPortAnswersCountAsSuccess) {
    for (const char *st : {"EXT_STATUS_DATA_UNDERRUN", "EXT_STATUS_DATA_OVERRUN"}) {
        SCOPED_TRACE(st);
        start(ports_host({{{"disc_port_cnt", 4}, {"topology", 1}}}));
        // with_data lets the driver's answer arrive together with the status, which is the partial
        // answer this test is about.
        host->add_fault({{"callback", "VT_GET_HBA_PORT"}, {"driver_status", st},
                         {"with_data", true}});
        // Cleared and not filled, because LinkState1 is checked for being other than 0: a fill
        // pattern would pass that check without any write.
        auto p = cleared<DEVICEPORTPROPERTY>();
        EXPECT_EQ(HXGetHbaDevicePortProperty(1, 0, &p), 0u);
        EXPECT_EQ(p.DiscPortCount, 4);
        EXPECT_EQ(p.ConnectionMode, HXPGT_CONNECTIONMODE_LOOP);
        EXPECT_EQ(p.PortState, HXPGT_PORTSTATE_OK);
        EXPECT_NE(p.LinkState1, 0); // the online bit of the extended record
        // The same statuses on the extended query still succeed.
        host->add_fault({{"callback", "VT_GET_HBA_PORT_EX"}, {"driver_status", st},
                         {"with_data", true}});
        // Cleared again, so the values checked below must come from the second call.
        p = cleared<DEVICEPORTPROPERTY>();
        EXPECT_EQ(HXGetHbaDevicePortProperty(1, 0, &p), 0u);
        EXPECT_EQ(p.DiscPortCount, 4);
        EXPECT_NE(p.LinkState1, 0) << "the extended answer is used on this status too";
        // Each status gets a host of its own, so the faults of one round do not reach into the
        // next.
        vtfctest::LoadedHost::TearDown();
    }
}

TEST_F(HxProperties, PortQueryFailures) {
    start(ports_host({{{"disc_port_cnt", 4}}}));
    // The count of 1 uses the fault up with the first call, so the later call in this test gets
    // past the basic query and reaches the extended one.
    host->add_fault({{"callback", "VT_GET_HBA_PORT"}, {"driver_status", 9}, {"count", 1}});
    auto p = filled<DEVICEPORTPROPERTY>();
    {
        // The capture lives only in this block, so just the output of the first call is compared.
        LogCapture log(VT_DEBUG_LEVEL_3);
        EXPECT_EQ(HXGetHbaDevicePortProperty(1, 0, &p), HXPGT_DEV_NOT_FOUND);
        EXPECT_TRUE(log.has("HXGetHbaDevicePortProperty(1): query hba port failed, status=9\n"))
            << log.text();
    }
    EXPECT_TRUE(all_fill(&p, sizeof p));

    // The extended query fails: the first part is already in the record.
    host->add_fault({{"callback", "VT_GET_HBA_PORT_EX"}, {"driver_status", 1}, {"count", 1}});
    // The record still carries the fill from above. The basic answer therefore shows as
    // DiscPortCount 4, while the link states keep 0xEEEE, two fill bytes: on this failure the
    // caller is left with a half-written record.
    EXPECT_EQ(HXGetHbaDevicePortProperty(1, 0, &p), HXPGT_UNKNOWN);
    EXPECT_EQ(p.DiscPortCount, 4);
    EXPECT_EQ(p.LinkState1, 0xEEEE);
    EXPECT_EQ(p.LinkState6, 0xEEEE);
}

// ================================================================ node

json node_host(const std::string &family, const std::string &model,
               const std::string &driver_version = "3.1.42.0-vmw") {
    // One card with ports on hosts 10 and 11, and a virtual port 20 below host 10. Opened in that
    // order they are handles 1, 2 and 3.
    json a = vtfctest::adapter(family, model, 4,
                               {vtfctest::port(0, 10, 1), vtfctest::port(1, 11, 2)});
    return json{{"name", "node"},
                {"driver_version", driver_version},
                {"adapters", {a}},
                {"vports", {vtfctest::vport(10, 20, 1)}}};
}

TEST_F(HxProperties, NodeIdentityModelCutAndSerialFromTheAdapterRecord) {
    start(node_host("BIRCH2", "ABCDEFGHIJKLMNOPQRST"));
    auto n = filled<DEVICENODEPROPERTY>();
    EXPECT_EQ(HXGetHbaDeviceNodeProperty(1, &n), 0u);
    // Of the 20 letters 15 remain, and with the terminator they take 16 bytes. The second half of
    // the 32-byte field is not written at all.
    EXPECT_EQ(std::string(reinterpret_cast<char *>(n.Model)), "ABCDEFGHIJKLMNO");
    EXPECT_TRUE(all_fill(n.Model + 16, 16));
    EXPECT_EQ(0, std::memcmp(n.WWN, find_port(10)->wwnn, 8));
    EXPECT_EQ(std::string(reinterpret_cast<char *>(n.Manufacturer)), "Vantrel");
    // All 32 bytes are compared and not just the text, so whatever follows the terminator has to
    // match the adapter record too.
    EXPECT_EQ(0, std::memcmp(n.SerialNumber, find_port(10)->hw_info->serial_num, 32));
    // The record was filled beforehand, so these zeros are written by the call.
    EXPECT_EQ(n.DriverAttributes, 0u);
    EXPECT_EQ(n.FirmwareAttributes, 0u);
    EXPECT_TRUE(all_fill(n.MpiFwVersion, 4)); // not a DOGWOOD
    EXPECT_TRUE(all_fill(n.Reserved, sizeof n.Reserved));
}

TEST_F(HxProperties, NumberOfPortsIsOneForFibreChannelAndTheDriversCountForVirtual) {
    // The driver version with and without its suffix must give the same counts.
    for (const char *version : {"3.1.42.0", "3.1.42.0-vmw"}) {
        SCOPED_TRACE(version);
        start(node_host("BIRCH2", "VT2562", version));
        auto n = cleared<DEVICENODEPROPERTY>();
        EXPECT_EQ(HXGetHbaDeviceNodeProperty(1, &n), 0u);
        // The card has two ports, yet a physical port reports 1. The virtual port below reports 2.
        EXPECT_EQ(n.NumberOfPorts, 1);
        EXPECT_EQ(n.InterfaceType, EXT_DEF_FC_INTF_TYPE);
        n = cleared<DEVICENODEPROPERTY>();
        // The handle is taken from the port's own entry instead of being written out as 3, so the
        // check does not depend on the order of opening.
        const int vdev = int(find_port(20)->apihandle);
        EXPECT_EQ(HXGetHbaDeviceNodeProperty(vdev, &n), 0u);
        EXPECT_EQ(n.InterfaceType, EXT_DEF_VIRTUAL_FC_INTF_TYPE);
        EXPECT_EQ(n.NumberOfPorts, 2); // the parent card's two ports
        vtfctest::LoadedHost::TearDown();
    }
}

TEST_F(HxProperties, BootImageValidityBits) {
    // before is what the caller has in BIValid, after what it holds when the call returns.
    struct Case {
        const char *family;
        uint32_t before, after;
    };
    // The bits are added to the caller's value: 0x100 | 0x07 is 0x107 for BIRCH1. The DOGWOOD rows
    // gain 0x60 on top of 0x07, so 0x8 becomes 0x8 | 0x67 = 0x6F for DOGWOOD2.
    const std::vector<Case> cases = {
        {"ALDER2", 0, 0x0007},   {"BIRCH2", 0, 0x0007},   {"BIRCH1", 0x100, 0x0107},
        {"DOGWOOD1", 0, 0x0067}, {"DOGWOOD3", 0, 0x0067}, {"DOGWOOD2", 0x8, 0x006F},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.family);
        start(node_host(c.family, "VT"));
        auto n = cleared<DEVICENODEPROPERTY>();
        // BIValid is an input as well as a result, so a caller has to set it before the call;
        // leftover bits would survive.
        n.BIValid = c.before;
        EXPECT_EQ(HXGetHbaDeviceNodeProperty(1, &n), 0u);
        EXPECT_EQ(n.BIValid, c.after);
        vtfctest::LoadedHost::TearDown();
    }
}

TEST_F(HxProperties, DogwoodRunningVersionsAndAFailedExtendedQuery) {
    start(node_host("DOGWOOD1", "VT-DW1"));
    vt_hba_node_ex ex{};
    // The reference comes from the wrapper before any fault is set, so the two versions are
    // compared with the driver's own answer.
    ASSERT_EQ(vtfcapi_query_hbanode_ex(find_port(10), &ex), 0);
    auto n = filled<DEVICENODEPROPERTY>();
    EXPECT_EQ(HXGetHbaDeviceNodeProperty(1, &n), 0u);
    EXPECT_EQ(0, std::memcmp(n.MpiFwVersion, ex.mpi_version, 4));
    EXPECT_EQ(0, std::memcmp(n.PepFwVersion, ex.pep_version, 4));

    host->add_fault({{"callback", "VT_GET_HBA_NODE_EX"}, {"driver_status", 1}, {"count", 1}});
    n = filled<DEVICENODEPROPERTY>();
    // Bits are only ever added to this field in the call, so with the fill left in place the check
    // for exactly 0x0007 could not hold.
    n.BIValid = 0;
    {
        LogCapture log(VT_DEBUG_LEVEL_3);
        EXPECT_EQ(HXGetHbaDeviceNodeProperty(1, &n), HXPGT_UNKNOWN);
        EXPECT_TRUE(
            log.has("HXGetHbaDeviceNodeProperty(1): query hba node ex failed, status=1\n"))
            << log.text();
    }
    // Just 0x0007 is there, without the 0x60 of a full DOGWOOD answer: those bits depend on the
    // extended query. Model, WWN and InterfaceType are in place by then, so an error code here
    // does not mean an untouched record.
    EXPECT_EQ(n.BIValid, 0x0007u);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(n.Model)), "VT-DW1");
    EXPECT_EQ(0, std::memcmp(n.WWN, find_port(10)->wwnn, 8));
    EXPECT_EQ(n.InterfaceType, EXT_DEF_FC_INTF_TYPE);
    EXPECT_TRUE(all_fill(n.MpiFwVersion, 4));
    EXPECT_TRUE(all_fill(n.PepFwVersion, 4));
}

TEST_F(HxProperties, NodeQueryFailureLeavesTheRecord) {
    start(node_host("BIRCH2", "VT2562"));
    host->add_fault({{"callback", "VT_GET_HBA_NODE"}, {"driver_status", 9}, {"count", 1}});
    auto n = filled<DEVICENODEPROPERTY>();
    EXPECT_EQ(HXGetHbaDeviceNodeProperty(1, &n), HXPGT_DEV_NOT_FOUND);
    // The basic query comes before any write, so unlike a failed extended query this failure
    // leaves nothing behind.
    EXPECT_TRUE(all_fill(&n, sizeof n));
}

// ================================================================ chip, driver, firmware

TEST_F(HxProperties, ChipComesFromTheAdapterRecordWithoutADriverCall) {
    json a = vtfctest::adapter("BIRCH2", "VT2562", 9,
                               {vtfctest::port(0, 10, 1), vtfctest::port(1, 11, 2)});
    // The location replaces the adapter's default, with a domain other than 0 so that DomainNr
    // cannot match by accident.
    a["pci"] = {{"domain", 2}, {"bus", 9}, {"device", 5}};
    start(json{{"adapters", {a}}});
    auto c = filled<CHIPPROPERTY>();
    EXPECT_EQ(HXGetHbaDeviceChipProperty(2, &c), 0u);
    const vt_hw_info *hw = find_port(11)->hw_info;
    EXPECT_EQ(c.VendorID, hw->vendor_id);
    EXPECT_EQ(c.DeviceID, hw->device_id);
    EXPECT_EQ(c.PciBusNumber, 9);
    // The slot number packs device and function: device 5 and function 1 of the second port give
    // (5 << 3) | 1 = 41.
    EXPECT_EQ(c.PciSlotNumber, (5 << 3) | 1);
    EXPECT_EQ(c.DomainNr, 2);
    EXPECT_EQ(c.PortNumber, hw->port_num);
    // These three are really written as 0, since the record was filled before; Reserved1 and
    // Reserved are skipped.
    EXPECT_EQ(c.IoAddress, 0u);
    EXPECT_EQ(c.InterruptLevel, 0);
    EXPECT_EQ(c.OutMbx[7], 0);
    EXPECT_EQ(c.Reserved1, kFill);
    EXPECT_TRUE(all_fill(c.Reserved, sizeof c.Reserved));
    expect_requests({});
}

TEST_F(HxProperties, FirmwarePropertyWritesExactlyThreeBytes) {
    json a = vtfctest::adapter("BIRCH2", "VT2562", 4, {vtfctest::port(0, 10, 1)});
    a["fw_version"] = "9.2.3";
    start(json{{"adapters", {a}}});
    auto f = filled<FIRMWAREPROPERTY>();
    EXPECT_EQ(HXGetHbaDeviceFirmwareProperty(1, &f), 0u);
    EXPECT_EQ(f.Version[0], 9);
    EXPECT_EQ(f.Version[1], 2);
    EXPECT_EQ(f.Version[2], 3);
    // The version takes one byte for each of its three parts and has no terminator. The remaining
    // 29 bytes of the field stay as they were, so it must not be read as a C string.
    EXPECT_TRUE(all_fill(f.Version + 3, 29));
    EXPECT_EQ(f.Attributes, 0xEEEEEEEEu);
    EXPECT_TRUE(all_fill(f.Reserved, sizeof f.Reserved));

    host->add_fault({{"callback", "VT_QUERY_FW"}, {"driver_status", 9}, {"count", 1}});
    f = filled<FIRMWAREPROPERTY>();
    EXPECT_EQ(HXGetHbaDeviceFirmwareProperty(1, &f), HXPGT_DEV_NOT_FOUND);
    EXPECT_TRUE(all_fill(&f, sizeof f));
}

TEST_F(HxProperties, DriverPropertyAndItsFailure) {
    start(json{{"driver_version", "3.1.42.0-vmw"},
               {"adapters", {vtfctest::adapter("BIRCH2", "VT2562", 4, {vtfctest::port(0, 10, 1)})}}});
    auto d = filled<DRIVERPROPERTY>();
    EXPECT_EQ(HXGetHbaDeviceDriverProperty(1, &d), 0u);
    vt_query_driver_data q{};
    ASSERT_EQ(vtfcapi_query_driver(find_port(10), &q), 0);
    // The full 32 bytes are compared with a direct query of the same port, so the bytes after the
    // text count as well.
    EXPECT_EQ(0, std::memcmp(d.Version, q.Version, 32));
    EXPECT_EQ(d.NumberOfBus, q.NumOfBus);
    EXPECT_EQ(d.TargetsPerBus, q.TargetsPerBus);
    EXPECT_EQ(d.MaximumTransferLen, q.MaxTransferLen);
    EXPECT_EQ(d.DmaBitAddresses, q.DmaBitAddresses);
    EXPECT_EQ(d.InternalFlags[3], q.InternalFlags[3]);
    EXPECT_TRUE(all_fill(d.Reserved, sizeof d.Reserved));

    // This fault is set on vmk_status and not on driver_status as in the other tests, so it covers
    // a failure of the callback itself; the caller gets HXPGT_UNKNOWN.
    host->add_fault({{"callback", "VT_QUERY_DRIVER"}, {"vmk_status", "VMK_INVALID_MEMMAP"},
                     {"count", 1}});
    d = filled<DRIVERPROPERTY>();
    EXPECT_EQ(HXGetHbaDeviceDriverProperty(1, &d), HXPGT_UNKNOWN);
    EXPECT_TRUE(all_fill(&d, sizeof d));
}

TEST_F(HxProperties, StaleHandleCodesPerFunction) {
    start(node_host("BIRCH2", "VT2562"));
    // Handle 2 is open; 3 (the virtual port) is open as well; 9 never was.
    for (int dev : {0, 9, -1}) {
        SCOPED_TRACE(dev);
        auto n = filled<DEVICENODEPROPERTY>();
        auto p = filled<DEVICEPORTPROPERTY>();
        auto c = filled<CHIPPROPERTY>();
        auto d = filled<DRIVERPROPERTY>();
        auto f = filled<FIRMWAREPROPERTY>();
        // The node and port calls answer a bad handle with HXPGT_INVALID_HANDLE, the other three
        // with HXPGT_DEV_NOT_FOUND. Callers can tell the codes apart, so shared lookup code has to
        // keep this split.
        EXPECT_EQ(HXGetHbaDeviceNodeProperty(dev, &n), HXPGT_INVALID_HANDLE);
        EXPECT_EQ(HXGetHbaDevicePortProperty(dev, 0, &p), HXPGT_INVALID_HANDLE);
        EXPECT_EQ(HXGetHbaDeviceChipProperty(dev, &c), HXPGT_DEV_NOT_FOUND);
        EXPECT_EQ(HXGetHbaDeviceDriverProperty(dev, &d), HXPGT_DEV_NOT_FOUND);
        EXPECT_EQ(HXGetHbaDeviceFirmwareProperty(dev, &f), HXPGT_DEV_NOT_FOUND);
        EXPECT_TRUE(all_fill(&n, sizeof n));
        EXPECT_TRUE(all_fill(&p, sizeof p));
        EXPECT_TRUE(all_fill(&c, sizeof c));
        EXPECT_TRUE(all_fill(&d, sizeof d));
        EXPECT_TRUE(all_fill(&f, sizeof f));
    }
    expect_requests({});
    // A handle closed again is stale too.
    ASSERT_EQ(HXCloseDevice(2), 0u);
    // The close is kept out of the log, so the last check covers just the two calls on the closed
    // handle.
    host->clear_requests();
    auto c = filled<CHIPPROPERTY>();
    // Handle 2 was valid until the close, and the codes are the same as for a handle that was
    // never opened.
    EXPECT_EQ(HXGetHbaDeviceChipProperty(2, &c), HXPGT_DEV_NOT_FOUND);
    auto n = filled<DEVICENODEPROPERTY>();
    EXPECT_EQ(HXGetHbaDeviceNodeProperty(2, &n), HXPGT_INVALID_HANDLE);
    expect_requests({});
}

} // namespace
