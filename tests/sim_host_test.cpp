// The simulated host in process: registration checks, discovery records
// per description, faults, the request log, descriptions and controls.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "signatures.h"
#include "vtfcsim/host.h"

namespace {

using nlohmann::json;
using vtfctest::Session;
using vtfctest::Sig;

// Fixture for tests that go through a Session. Call use() before opening a Session, because a
// Session takes no host argument and reaches whichever host is installed in process at that
// moment. The fixture keeps its own pointer so a test can also question the host directly, through
// control(), requests(), describe() or add_fault().
class SimHost : public ::testing::Test {
protected:
    // May be called again within a test to swap in a second host. Sessions opened earlier stay
    // with the first one, as SessionsStayOnTheHostTheyWereOpenedOn checks.
    void use(const json &d) {
        host = vtfcsim::Host::from_json(d);
        vtfcsim::install_in_process(host);
    }
    // The installed host is process-wide state, so it is taken out again here. Otherwise a later
    // test could register against the host of an earlier one.
    void TearDown() override { vtfcsim::install_in_process(nullptr); }

    // Asks for the count, then for the host number at each index from 0 to count - 1. The result
    // keeps the index order, so callers can compare it with instance_order. The checks are EXPECT
    // rather than ASSERT because gtest's ASSERT macros return without a value and do not compile
    // in a function that returns one.
    std::vector<uint64_t> host_numbers(Session &s) {
        vt_hba_cnt_cb cnt{};
        EXPECT_EQ(s.call(VT_GET_HBA_CNT, cnt), VMK_OK);
        EXPECT_EQ(cnt.status, 0u);
        std::vector<uint64_t> out;
        for (uint64_t i = 0; i < cnt.hba_cnt; ++i) {
            vt_host_no_cb r{};
            r.inst = i;
            EXPECT_EQ(s.call(VT_GET_HOST_NO, r), VMK_OK);
            EXPECT_EQ(r.status, 0u);
            out.push_back(r.host_no);
        }
        return out;
    }
    // Sends one zeroed record keyed by host_no and returns it filled in. R must have a host_no
    // member and fit the callback id. Only the invoke result is checked here; the driver's own
    // status comes back in the record, so callers can expect an error there.
    template <class R> R query(Session &s, uint64_t id, uint64_t host_no) {
        R r{};
        r.host_no = host_no;
        EXPECT_EQ(s.call(id, r), VMK_OK);
        return r;
    }

    // Assigning a new host drops just this reference. A test that still needs the old host after a
    // second use() has to copy the pointer first.
    std::shared_ptr<vtfcsim::Host> host;
};

// Makes EXPECT_EQ compare characters. With a char array and a literal it would compare the two
// addresses. Reading stops at the first NUL, so the field has to be terminated.
std::string text(const char *field) { return std::string(field); }

// ---------------------------------------------------------------- signatures

TEST_F(SimHost, BothSignaturesRegisterAsTheDriverDeclaresThem) {
    use(vtfcsim::Host::demo_description());
    // CNA is registered first on purpose: the sessions listing is in registration order, and entry
    // 0 is checked below.
    Session cna(vtfctest::cna_sig(), VT_CNAAPI_COOKIE);
    Session fc(vtfctest::fc_sig(), VT_FCAPI_COOKIE);
    EXPECT_EQ(cna.rc(), 0);
    EXPECT_EQ(fc.rc(), 0);
    auto sessions = host->control({{"op", "sessions"}});
    ASSERT_EQ(sessions["sessions"].size(), 2u);
    EXPECT_EQ(sessions["sessions"][0]["signature"], "vtnativefc_cna");
    // The cookie given at registration comes back unchanged in the listing.
    EXPECT_EQ(sessions["sessions"][0]["cookie"], 402);
}

TEST_F(SimHost, SignaturesTheDriverDoesNotServeAreRefused) {
    use(vtfcsim::Host::demo_description());
    // One way to spoil a valid FC signature and the code that registration must then return. The
    // lambdas capture nothing, so they convert to plain function pointers.
    struct Case {
        const char *what;
        void (*spoil)(Sig &);
        int expected;
    };
    // The code tells how far the match got. An unknown name is VMK_NOT_FOUND, a known name with
    // the wrong vendor or version is VMK_NOT_SUPPORTED, and a difference in the callback table is
    // VMK_BAD_PARAM. Rows that replace or remove entries of cbs call fix() afterwards; rows that
    // edit an entry in place do not.
    const Case cases[] = {
        {"name", [](Sig &s) { std::strcpy(s.sig.name.string, "vtnativefcx"); }, VMK_NOT_FOUND},
        {"vendor", [](Sig &s) { std::strcpy(s.sig.vendor.string, "Vantrell"); }, VMK_NOT_SUPPORTED},
        {"version", [](Sig &s) { s.sig.version = 0x01000001; }, VMK_NOT_SUPPORTED},
        {"callback id", [](Sig &s) { s.find(VT_GET_HBA_NODE_EX)->callbackId = 58; }, VMK_BAD_PARAM},
        {"record size", [](Sig &s) { s.find(VT_GET_HBA_NODE)->parmSizes[0] = 808; }, VMK_BAD_PARAM},
        {"parameter type",
         [](Sig &s) { s.find(VT_GET_HBA_CNT)->parmTypes[0] = VMK_MGMT_PARMTYPE_INOUT; },
         VMK_BAD_PARAM},
        {"missing callback", [](Sig &s) { s.cbs.pop_back(); s.fix(); }, VMK_BAD_PARAM},
        {"duplicate callback",
         [](Sig &s) { s.cbs.back() = s.cbs.front(); s.fix(); }, VMK_BAD_PARAM},
        {"user location",
         [](Sig &s) { s.find(VT_BEACON)->location = VMK_MGMT_CALLBACK_USER; }, VMK_BAD_PARAM},
        {"asynchronous", [](Sig &s) { s.find(VT_BEACON)->synchronous = 0; }, VMK_BAD_PARAM},
        {"two parameters", [](Sig &s) { s.find(VT_BEACON)->numParms = 2; }, VMK_BAD_PARAM},
    };
    for (const Case &c : cases) {
        // A fresh signature for each row, so that a refusal comes from that row's change and not
        // from an earlier one.
        Sig s = vtfctest::fc_sig();
        c.spoil(s);
        Session session(s);
        EXPECT_EQ(session.rc(), c.expected) << c.what;
    }
    // the CNA table under the FC name does not match either
    Sig wrong = vtfctest::cna_sig();
    // Just the name is changed, so the lookup succeeds and the callback table is what fails:
    // VMK_BAD_PARAM, not VMK_NOT_FOUND.
    std::strcpy(wrong.sig.name.string, VT_INTERFACE_NAME);
    EXPECT_EQ(Session(wrong).rc(), VMK_BAD_PARAM);
    EXPECT_TRUE(host->control({{"op", "sessions"}})["sessions"].empty());
}

TEST_F(SimHost, RecordsOfTheWrongSizeOrForAnInstanceAreRefused) {
    use(vtfcsim::Host::demo_description());
    Sig s = vtfctest::fc_sig();
    uint64_t session = 0;
    // Registers on the host directly instead of through a Session, because the test has to choose
    // the session id, instance and record size of each invoke itself.
    ASSERT_EQ(host->register_signature(s.sig, 401, &session), 0);
    // Eight bytes longer than the record, so the oversized invoke below still points at memory the
    // test owns.
    std::vector<uint8_t> rec(VT_HBA_NODE_CB_SIZE + 8, 0);
    // The size must match exactly: four bytes short and eight bytes long are both refused.
    EXPECT_EQ(host->invoke(session, 0, VT_GET_HBA_NODE, rec.data(), VT_HBA_NODE_CB_SIZE - 4),
              VMK_BAD_PARAM);
    EXPECT_EQ(host->invoke(session, 0, VT_GET_HBA_NODE, rec.data(), VT_HBA_NODE_CB_SIZE + 8),
              VMK_BAD_PARAM);
    // The size is right here, so the nonzero instance alone causes the refusal.
    EXPECT_EQ(host->invoke(session, 3, VT_GET_HBA_NODE, rec.data(), VT_HBA_NODE_CB_SIZE),
              VMK_NOT_FOUND);
    // An unknown callback id on a live session is VMK_NOT_FOUND, while an unknown session, next,
    // is VMK_BAD_PARAM.
    EXPECT_EQ(host->invoke(session, 0, 99, rec.data(), 12), VMK_NOT_FOUND);
    EXPECT_EQ(host->invoke(session + 1, 0, VT_GET_HBA_CNT, rec.data(), 12), VMK_BAD_PARAM);
    host->unregister(session);
    // The same id that worked as a session above is refused once unregistered.
    EXPECT_EQ(host->invoke(session, 0, VT_GET_HBA_CNT, rec.data(), 12), VMK_BAD_PARAM);
    // None of the refused invokes reached the request log, so the log can be read as the requests
    // the host accepted.
    EXPECT_TRUE(host->requests().empty());
}

// ---------------------------------------------------------------- discovery

TEST_F(SimHost, DemoDiscoveryFollowsTheDescription) {
    use(vtfcsim::Host::demo_description());
    Session fc(vtfctest::fc_sig());
    ASSERT_EQ(fc.rc(), 0);
    EXPECT_EQ(host_numbers(fc), (std::vector<uint64_t>{5, 6, 7, 8, 9}));

    auto node = query<vt_hba_node_cb>(fc, VT_GET_HBA_NODE, 7);
    EXPECT_EQ(node.status, 0u);
    EXPECT_EQ(text(node.node.model), "VT8364");
    EXPECT_EQ(text(node.node.serial_num), "VTF2A10002");
    EXPECT_EQ(text(node.node.manufacturer), "Vantrel");
    EXPECT_EQ(text(node.node.driver_version), "3.1.42.0-vmw");
    EXPECT_EQ(text(node.node.running_fw_version), "7.12.03");
    EXPECT_EQ(text(node.node.running_bootcode_version), "3.42");
    EXPECT_EQ(node.node.port_count, 2);
    EXPECT_EQ(node.node.interface_type, EXT_DEF_FC_INTF_TYPE);
    const uint8_t wwnn7[8] = {0x20, 0, 0, 0x1b, 0x7a, 0x17, 0, 3};
    EXPECT_EQ(std::memcmp(node.node.wwnn, wwnn7, 8), 0);
    // The flash version is four binary bytes padded with zero, unlike the running version above,
    // which is text with a two-digit last part: 7, 12, 3, 0 against "7.12.03".
    const uint8_t fw[4] = {7, 12, 3, 0};
    EXPECT_EQ(std::memcmp(node.node.flash_fw_version, fw, 4), 0);

    auto port = query<vt_hba_port_cb>(fc, VT_GET_HBA_PORT, 6);
    EXPECT_EQ(port.status, 0u);
    const uint8_t wwpn6[8] = {0x21, 0, 0, 0x1b, 0x7a, 0x17, 0, 2};
    EXPECT_EQ(std::memcmp(port.port.wwpn, wwpn6, 8), 0);
    // A Fibre Channel port id has 24 bits. It sits in the last three bytes with a zero in front,
    // so this is 0x010200.
    const uint8_t pid[4] = {0, 0x01, 0x02, 0x00};
    EXPECT_EQ(std::memcmp(port.port.port_id, pid, 4), 0);
    EXPECT_EQ(port.port.port_state, EXT_DEF_HBA_OK);
    EXPECT_EQ(port.port.topology, RVC_CFG_F);
    EXPECT_EQ(port.port.port_speed, uint32_t(EXT_DEF_PORTSPEED_8GBIT));
    // One code, the top speed (codes are not bits to OR).
    EXPECT_EQ(port.port.port_supported_speed, uint32_t(EXT_DEF_PORTSPEED_8GBIT));
    EXPECT_EQ(port.port.os_device_name, 3u);

    auto down = query<vt_hba_port_cb>(fc, VT_GET_HBA_PORT, 8);
    EXPECT_EQ(down.port.port_state, EXT_DEF_HBA_LOOP_DOWN);
    // A port that is down reports speed 0, not the last or the top speed.
    EXPECT_EQ(down.port.port_speed, 0u);

    auto chip = query<vt_hba_chip_cb>(fc, VT_GET_HBA_CHIP, 8);
    EXPECT_EQ(chip.status, 0u);
    EXPECT_EQ(chip.chip.vendor_id, 0x7A17);
    EXPECT_EQ(chip.chip.device_id, 0xF102);
    EXPECT_EQ(chip.chip.pci_bus_num, 11);
    EXPECT_EQ(chip.chip.pci_dev_func, 3); // device 0, function 3
    // Function 3 goes with port number 2 here, so the port number cannot be worked out as function
    // + 1.
    EXPECT_EQ(chip.chip.port_num, 2u);
    EXPECT_EQ(chip.chip.flash_block_size, 65536u);

    auto birch = query<vt_hba_chip_cb>(fc, VT_GET_HBA_CHIP, 5);
    EXPECT_EQ(birch.chip.device_id, 0xB102);
    EXPECT_EQ(birch.chip.pci_bus_num, 4);
    EXPECT_EQ(birch.chip.pci_dev_func, 0);
    EXPECT_EQ(birch.chip.port_num, 1u);
}

TEST_F(SimHost, VirtualPortReportsItsParentsPciFunction) {
    use(vtfcsim::Host::demo_description());
    Session fc(vtfctest::fc_sig());
    auto parent = query<vt_hba_chip_cb>(fc, VT_GET_HBA_CHIP, 5);
    auto vport = query<vt_hba_chip_cb>(fc, VT_GET_HBA_CHIP, 9);
    EXPECT_EQ(vport.status, 0u);
    // The byte compare covers the whole chip record, so any field in which the virtual port
    // differed from its parent, host 5, would fail.
    EXPECT_EQ(std::memcmp(&parent.chip, &vport.chip, sizeof parent.chip), 0);

    auto node = query<vt_hba_node_cb>(fc, VT_GET_HBA_NODE, 9);
    // Unlike the chip record, the node record has values of the virtual port's own: the interface
    // type and the WWNN.
    EXPECT_EQ(node.node.interface_type, EXT_DEF_VIRTUAL_FC_INTF_TYPE);
    EXPECT_EQ(text(node.node.model), "VT2562");
    EXPECT_EQ(node.node.port_count, 2);
    const uint8_t wwnn[8] = {0x20, 0, 0, 0x1b, 0x7a, 0x17, 0x80, 1};
    EXPECT_EQ(std::memcmp(node.node.wwnn, wwnn, 8), 0);
    auto port = query<vt_hba_port_cb>(fc, VT_GET_HBA_PORT, 9);
    const uint8_t pid[4] = {0, 0x01, 0x01, 0x01};
    EXPECT_EQ(std::memcmp(port.port.port_id, pid, 4), 0);
    EXPECT_EQ(port.port.os_device_name, 64u);
}

TEST_F(SimHost, InstanceOrderAndUnservedHostNumbers) {
    // Built to tell apart things that coincide in a simple setup: the ports are listed against
    // their function order, a virtual port hangs on the second one, host 30 belongs to no adapter,
    // and instance_order leaves out 11 and puts the virtual port first.
    json d = {{"adapters",
               {{{"family", "DOGWOOD1"},
                 {"pci", {{"bus", 0x21}, {"device", 5}}},
                 {"ports", {{{"host_no", 11}, {"function", 3}}, {{"host_no", 12}, {"function", 1}}}}}}},
              {"vports", {{{"parent_host_no", 12}, {"host_no", 20}}}},
              {"instances", {{{"host_no", 30}}}},
              {"instance_order", {20, 30, 12}}};
    use(d);
    Session fc(vtfctest::fc_sig());
    EXPECT_EQ(host_numbers(fc), (std::vector<uint64_t>{20, 30, 12}));

    vt_host_no_cb beyond{};
    // Three instances have the indexes 0 to 2, so 3 is the first one past the end. The invoke
    // itself succeeds; the error is in the record's status.
    beyond.inst = 3;
    EXPECT_EQ(fc.call(VT_GET_HOST_NO, beyond), VMK_OK);
    EXPECT_EQ(beyond.status, uint32_t(EXT_STATUS_INVALID_PARAM));

    // 11 is described but not in the driver's order: not served
    EXPECT_EQ(query<vt_hba_node_cb>(fc, VT_GET_HBA_NODE, 11).status, uint32_t(EXT_STATUS_DEV_NOT_FOUND));
    EXPECT_EQ(query<vt_hba_chip_cb>(fc, VT_GET_HBA_CHIP, 11).status, uint32_t(EXT_STATUS_DEV_NOT_FOUND));

    auto chip = query<vt_hba_chip_cb>(fc, VT_GET_HBA_CHIP, 20);
    EXPECT_EQ(chip.chip.device_id, 0xD101);
    EXPECT_EQ(chip.chip.pci_bus_num, 0x21);
    // Virtual port 20 takes the address of its parent, host 12, at device 5, function 1: (5 << 3)
    // | 1 = 41.
    EXPECT_EQ(chip.chip.pci_dev_func, (5 << 3) | 1);
    EXPECT_EQ(chip.chip.port_num, 2u);

    // an instance of another interface type: node says so, no PCI identity
    auto other = query<vt_hba_node_cb>(fc, VT_GET_HBA_NODE, 30);
    EXPECT_EQ(other.status, 0u);
    EXPECT_EQ(other.node.interface_type, EXT_DEF_SCSI_INTF_TYPE);
    auto other_chip = query<vt_hba_chip_cb>(fc, VT_GET_HBA_CHIP, 30);
    // Host 30 is in the order, so it is served: the chip request succeeds with a zero device id,
    // where host 11 above gets a not-found status.
    EXPECT_EQ(other_chip.status, 0u);
    EXPECT_EQ(other_chip.chip.device_id, 0);
}

TEST_F(SimHost, EveryCallbackOfBothSignaturesIsServed) {
    use(vtfcsim::Host::demo_description());
    auto table = host->control({{"op", "callbacks"}});
    ASSERT_TRUE(table["ok"].get<bool>());
    // The fixed counts catch an entry dropped from the table, which the loop over the served flags
    // could not notice.
    ASSERT_EQ(table["callbacks"]["vtnativefc"].size(), 42u);
    ASSERT_EQ(table["callbacks"]["vtnativefc_cna"].size(), 5u);
    for (const char *sig : {"vtnativefc", "vtnativefc_cna"})
        for (const json &c : table["callbacks"][sig])
            EXPECT_TRUE(c["served"].get<bool>()) << sig << " " << c.dump();
}

// ---------------------------------------------------------------- faults

TEST_F(SimHost, DriverStatusFaultHitsOnlyItsHostNumber) {
    json d = vtfcsim::Host::demo_description();
    d["faults"] = {{{"callback", "VT_GET_HBA_NODE"}, {"host_no", 6}, {"driver_status", 9}}};
    use(d);
    Session fc(vtfctest::fc_sig());
    EXPECT_EQ(query<vt_hba_node_cb>(fc, VT_GET_HBA_NODE, 5).status, 0u);
    // A driver_status fault leaves the invoke result at VMK_OK, which query() checks, and shows up
    // in the record alone.
    auto hit = query<vt_hba_node_cb>(fc, VT_GET_HBA_NODE, 6);
    EXPECT_EQ(hit.status, 9u);
    EXPECT_EQ(hit.node.model[0], 0) << "a failed request carries no data";
    EXPECT_EQ(query<vt_hba_node_cb>(fc, VT_GET_HBA_NODE, 6).status, 9u) << "no count: always";
    EXPECT_EQ(query<vt_hba_port_cb>(fc, VT_GET_HBA_PORT, 6).status, 0u);
}

TEST_F(SimHost, VmkStatusFaultFailsTheInvokeAndLeavesTheRecord) {
    json d = vtfcsim::Host::demo_description();
    // Both faults hit the same callback, the first by name and the second by its id, 20. Each has
    // count 1, so three calls in a row get the first fault, the second fault and then a normal
    // answer. A status can be given as a name or as a hex text.
    d["faults"] = {{{"callback", "VT_GET_HBA_CHIP"}, {"vmk_status", "VMK_INVALID_MEMMAP"}, {"count", 1}},
                   {{"callback", 20}, {"vmk_status", "0x0bad0001"}, {"count", 1}}};
    use(d);
    Session fc(vtfctest::fc_sig());
    vt_hba_chip_cb r;
    // A nonzero fill shows any write to the record, even one that only clears it. After the failed
    // invoke the record must match a second one prepared the same way.
    std::memset(&r, 0x33, sizeof r);
    r.host_no = 5;
    EXPECT_EQ(fc.call(VT_GET_HBA_CHIP, r), VMK_INVALID_MEMMAP);
    vt_hba_chip_cb expect;
    std::memset(&expect, 0x33, sizeof expect);
    expect.host_no = 5;
    EXPECT_EQ(std::memcmp(&r, &expect, sizeof r), 0);
    EXPECT_EQ(fc.call(VT_GET_HBA_CHIP, r), VMK_FAILURE) << "the next fault, given by id";
    r = vt_hba_chip_cb{};
    r.host_no = 5;
    EXPECT_EQ(fc.call(VT_GET_HBA_CHIP, r), VMK_OK);
    EXPECT_EQ(r.chip.device_id, 0xB102);
    EXPECT_TRUE(host->describe()["faults"].empty()) << "used-up faults are gone";
}

TEST_F(SimHost, BusyThenServedAndCountedFaults) {
    use(vtfcsim::Host::demo_description());
    host->add_fault({{"callback", "VT_GET_HBA_PORT"}, {"busy", 3}});
    host->add_fault({{"callback", "VT_GET_HBA_PORT"}, {"driver_status", "EXT_STATUS_ERR"}, {"count", 2}});
    Session fc(vtfctest::fc_sig());
    std::vector<uint32_t> seen;
    // Faults on one callback are used up in the order they were added. Busy 3 gives status 2 on
    // calls 1 to 3, the counted error gives 1 on calls 4 and 5, and calls 6 and 7 are served.
    for (int i = 0; i < 7; ++i) seen.push_back(query<vt_hba_port_cb>(fc, VT_GET_HBA_PORT, 5).status);
    EXPECT_EQ(seen, (std::vector<uint32_t>{2, 2, 2, 1, 1, 0, 0}));
}

TEST_F(SimHost, CnaFaultsNameTheirSignature) {
    use(vtfcsim::Host::demo_description());
    // The signature is needed because this callback belongs to the CNA table. Without it the fault
    // is refused, as the last row of BadDescriptionsNameTheField shows.
    host->add_fault({{"callback", "VT_QUERY_CNA_PORT"}, {"signature", "vtnativefc_cna"}, {"driver_status", 4}});
    Session fc(vtfctest::fc_sig());
    Session cna(vtfctest::cna_sig(), VT_CNAAPI_COOKIE);
    // same id 16, other signature: untouched
    vt_hba_cnt_cb cnt{};
    ASSERT_EQ(fc.call(VT_GET_HBA_CNT, cnt), VMK_OK);
    EXPECT_EQ(cnt.status, 0u);
    EXPECT_EQ(cnt.hba_cnt, 5u);
    std::vector<uint8_t> rec(VT_CNA_PORT_CB_SIZE, 0);
    ASSERT_EQ(cna.call_raw(VT_QUERY_CNA_PORT, rec.data()), VMK_OK);
    uint32_t st;
    // The record is a raw byte buffer here, so the status is copied out from offset 136 instead of
    // being read through a cast pointer.
    std::memcpy(&st, rec.data() + 136, 4);
    EXPECT_EQ(st, 4u);
}

TEST_F(SimHost, RegistrationRefusalOfEitherSignature) {
    json d = vtfcsim::Host::demo_description();
    // Without a count the refusal repeats, so both CNA attempts below get 5. With count 1 the
    // second FC attempt registers. The result value reaches the caller unchanged.
    d["faults"] = {{{"register", "vtnativefc_cna"}, {"result", 5}},
                   {{"register", "vtnativefc"}, {"result", 0x0BAD0006}, {"count", 1}}};
    use(d);
    EXPECT_EQ(Session(vtfctest::cna_sig(), 402).rc(), 5);
    EXPECT_EQ(Session(vtfctest::cna_sig(), 402).rc(), 5);
    EXPECT_EQ(Session(vtfctest::fc_sig()).rc(), 0x0BAD0006);
    EXPECT_EQ(Session(vtfctest::fc_sig()).rc(), 0);
}

TEST_F(SimHost, RequestLogNamesEveryRequestWithItsKeys) {
    json d = vtfcsim::Host::demo_description();
    // The fault is keyed by host number although the request carries an instance index. The host
    // has to resolve index 2 to host 7 before it looks for a matching fault.
    d["faults"] = {{{"callback", "VT_GET_HOST_NO"}, {"host_no", 7}, {"driver_status", 1}}};
    use(d);
    Session fc(vtfctest::fc_sig());
    vt_host_no_cb h{};
    h.inst = 2;
    fc.call(VT_GET_HOST_NO, h); // instance 2 is host 7: faulted
    EXPECT_EQ(h.status, 1u);
    query<vt_hba_node_cb>(fc, VT_GET_HBA_NODE, 9);
    std::vector<uint8_t> reset(VT_RESET_FW_CB_SIZE, 0);
    // The raw record has the host number at offset 0, the sub code at 8 and the status at 12.
    // Setting one byte of each number is enough on a little-endian machine.
    reset[0] = 6;
    reset[8] = 0x21;
    fc.call_raw(VT_RESET_FW, reset.data());

    auto log = host->requests();
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0].callback, "VT_GET_HOST_NO");
    EXPECT_EQ(log[0].callback_id, uint64_t(VT_GET_HOST_NO));
    EXPECT_EQ(log[0].signature, "vtnativefc");
    // The fields hold the keys the caller sent, while host_no is the number the host resolved from
    // them: inst 2 gives host 7, even though the request was faulted.
    EXPECT_EQ(log[0].fields, (json{{"inst", 2}}));
    EXPECT_EQ(log[0].host_no, 7u);
    EXPECT_EQ(log[0].driver_status, 1u);
    EXPECT_EQ(log[1].callback, "VT_GET_HBA_NODE");
    EXPECT_EQ(log[1].host_no, 9u);
    EXPECT_EQ(log[1].fields, (json{{"host_no", 9}}));
    EXPECT_EQ(log[1].vmk_status, 0);
    EXPECT_EQ(log[1].driver_status, 0u);
    EXPECT_EQ(log[2].fields, (json{{"host_no", 6}, {"sub_code", 0x21}}));
    uint32_t reset_status;
    std::memcpy(&reset_status, reset.data() + 12, 4);
    // Compares the log with the status the caller received, without fixing what that status is.
    EXPECT_EQ(log[2].driver_status, reset_status);

    auto viaControl = host->control({{"op", "requests"}});
    ASSERT_TRUE(viaControl["ok"].get<bool>());
    // The control reply carries the same log as JSON, and request_from_json turns an entry back
    // into a request record.
    EXPECT_EQ(vtfcsim::request_from_json(viaControl["requests"][1]).host_no, 9u);
    EXPECT_EQ(viaControl["requests"][2]["callback"], "VT_RESET_FW");
    host->clear_requests();
    EXPECT_TRUE(host->requests().empty());
}

TEST_F(SimHost, RequestLogKeepsTheLatestTenThousand) {
    use(vtfcsim::Host::demo_description());
    Session fc(vtfctest::fc_sig());
    // The demo host has five instances, so indexes from 5 up are past the end. They are logged all
    // the same, which is what fills the log.
    for (uint64_t i = 0; i < 10005; ++i) {
        vt_host_no_cb h{};
        h.inst = i;
        fc.call(VT_GET_HOST_NO, h);
    }
    auto log = host->requests();
    ASSERT_EQ(log.size(), 10000u);
    // 10005 requests into 10000 places push out the oldest five, inst 0 to 4, so the log now runs
    // from 5 to 10004.
    EXPECT_EQ(log.front().fields["inst"], 5);
    EXPECT_EQ(log.back().fields["inst"], 10004);
}

TEST_F(SimHost, SessionsStayOnTheHostTheyWereOpenedOn) {
    use(vtfcsim::Host::demo_description());
    // Holds the first host past the second use(), so that its log can still be read at the end.
    auto first = host;
    Session old(vtfctest::fc_sig());
    ASSERT_EQ(old.rc(), 0);
    use({{"adapters", {{{"family", "ALDER1"}}}}});
    Session fresh(vtfctest::fc_sig());
    vt_hba_cnt_cb a{}, b{};
    old.call(VT_GET_HBA_CNT, a);
    fresh.call(VT_GET_HBA_CNT, b);
    EXPECT_EQ(a.hba_cnt, 5u);
    EXPECT_EQ(b.hba_cnt, 1u);
    // One request in each log shows that each session's call went to its own host, not just that
    // the counts differ.
    EXPECT_EQ(first->requests().size(), 1u);
    EXPECT_EQ(host->requests().size(), 1u);
}

// ---------------------------------------------------------------- descriptions

TEST(SimDescription, DemoFileIsTheBuiltInDemo) {
    std::ifstream in(VTFCSIM_DEMO_JSON);
    ASSERT_TRUE(in.good());
    // Compares parsed JSON, so layout and key order in the file do not matter, but a changed value
    // has to be changed in both places.
    EXPECT_EQ(json::parse(in), vtfcsim::Host::demo_description());
}

TEST(SimDescription, EffectiveDescriptionRebuildsTheSameHost) {
    json d = vtfcsim::Host::demo_description();
    d["instances"] = {{{"host_no", 40}, {"interface_type", 2}}};
    d.erase("instance_order"); // the default order takes the instance in
    d["faults"] = {{{"callback", "VT_READ_NVRAM"}, {"busy", 3}},
                   {{"register", "vtnativefc_cna"}, {"result", 5}}};
    auto a = vtfcsim::Host::from_json(d)->describe();
    // describe() writes out the defaults it filled in, so feeding its result back must change
    // nothing. Comparing with d instead would fail, because d leaves out instance_order.
    auto b = vtfcsim::Host::from_json(a)->describe();
    EXPECT_EQ(a, b);
    // Faults that have not been used up are part of the description, registration refusals
    // included.
    EXPECT_EQ(a["faults"].size(), 2u);
    EXPECT_EQ(a["instance_order"], (json{5, 6, 7, 8, 9, 40}));
}

TEST(SimDescription, DefaultsFillEverythingButTheAdapterList) {
    // One empty adapter and one empty virtual port, so whatever appears below was filled in by
    // default.
    auto d = vtfcsim::Host::from_json({{"adapters", {json::object()}}, {"vports", {json::object()}}})->describe();
    const json &a = d["adapters"][0];
    EXPECT_EQ(a["family"], "BIRCH2");
    EXPECT_EQ(a["device_id"], "0xB102");
    EXPECT_EQ(a["model"], "VT2562");
    EXPECT_EQ(a["serial"], "VTB2A10001");
    EXPECT_EQ(d["driver_version"], "3.1.42.0-vmw");
    ASSERT_EQ(a["ports"].size(), 2u);
    EXPECT_EQ(a["ports"][1]["function"], 1);
    EXPECT_EQ(a["ports"][1]["port_num"], 2);
    EXPECT_NE(a["ports"][0]["wwpn"], a["ports"][1]["wwpn"]);
    EXPECT_NE(a["ports"][0]["host_no"], a["ports"][1]["host_no"]);
    // A virtual port without a parent goes to the first port of the first adapter.
    EXPECT_EQ(d["vports"][0]["parent_host_no"], a["ports"][0]["host_no"]);
    // Two ports from the default BIRCH2 adapter plus the one virtual port.
    EXPECT_EQ(d["instance_order"].size(), 3u);

    // defaults step around numbers given explicitly
    auto e = vtfcsim::Host::from_json(
                 {{"adapters", {{{"ports", {json::object(), {{"host_no", 1}}}}}}}})
                 ->describe();
    // The first port has no number and the second claims 1, so the first gets 2. Explicit numbers
    // must therefore be known before defaults are handed out, even when they come later in the
    // list.
    EXPECT_EQ(e["adapters"][0]["ports"][0]["host_no"], 2);
    EXPECT_EQ(e["adapters"][0]["ports"][1]["host_no"], 1);

    auto unknown = vtfcsim::Host::from_json({{"adapters", {{{"device_id", "0x1234"}}}}})->describe();
    // A device id that belongs to no known family is kept as given, and no family is made up for
    // it.
    EXPECT_FALSE(unknown["adapters"][0].contains("family"));
    EXPECT_EQ(unknown["adapters"][0]["device_id"], "0x1234");
}

TEST(SimDescription, VersionsAreDottedTextsOrArrays) {
    auto d = vtfcsim::Host::from_json(
                 {{"adapters",
                   {{{"flash_fw_version", "9.1.2"},
                     {"flash_bios_version", json::array({4, 2})},
                     {"flash_fcode_version", "255.0.0.7"},
                     {"flash_efi_version", ""}}}}})
                 ->describe();
    const json &a = d["adapters"][0];
    EXPECT_EQ(a["flash_fw_version"], "9.1.2.0");
    EXPECT_EQ(a["flash_bios_version"], "4.2.0.0");
    EXPECT_EQ(a["flash_fcode_version"], "255.0.0.7");
    EXPECT_EQ(a["flash_efi_version"], "0.0.0.0");
}

TEST(SimDescription, BadDescriptionsNameTheField) {
    // A description to be refused and a text that the error message has to contain, so that a user
    // can find the faulty entry.
    struct Case {
        json d;
        const char *mentions;
    };
    // An empty adapter list is valid, so the rows with json::array() fail on their second field
    // alone; an absent list, in the first row, is an error. Several rows sit just past a limit:
    // device 32 when PCI allows 0 to 31, 256 in a one-byte version part, five version parts
    // instead of four. A fault must have an effect, so VMK_OK and result 0 are refused too.
    const Case cases[] = {
        {json::object(), "adapters"},
        {{{"adapters", {{{"family", "OAK1"}}}}}, "family"},
        {{{"adapters", {{{"modle", "x"}}}}}, "modle"},
        {{{"adapters", {{{"ports", {{{"host_no", 3}}, {{"host_no", 3}}}}}}}}, "host_no"},
        {{{"adapters", {{{"ports", {{{"function", 0}}, {{"function", 0}}}}}}}}, "function"},
        {{{"adapters", {{{"ports", {{{"wwpn", "21:00:00:1b:7a:17:00"}}}}}}}}, "wwpn"},
        {{{"adapters", {{{"ports", {{{"state", "up"}}}}}}}}, "state"},
        {{{"adapters", {{{"ports", {{{"speed", 3}}}}}}}}, "speed"},
        {{{"adapters", {{{"pci", {{"device", 32}}}}}}}, "device"},
        {{{"adapters", {{{"flash_fw_version", "8.7.0.1.2"}}}}}, "flash_fw_version"},
        {{{"adapters", {{{"flash_bios_version", "3..5"}}}}}, "flash_bios_version"},
        {{{"adapters", {{{"flash_efi_version", "6.10."}}}}}, "flash_efi_version"},
        {{{"adapters", {{{"flash_fcode_version", json::array({1, 256})}}}}}, "flash_fcode_version"},
        {{{"adapters", {{{"flash_fw_version", 8}}}}}, "flash_fw_version"},
        {{{"adapters", {{{"family", "ELM1"}, {"flash", {{"mpi_version", "1.x"}}}}}}}, "mpi_version"},
        {{{"adapters", json::array()}, {"vports", {{{"parent_host_no", 4}}}}}, "parent_host_no"},
        {{{"adapters", json::array()}, {"instance_order", {4}}}, "instance_order"},
        {{{"adapters", json::array()}, {"faults", {{{"callback", "VT_NOPE"}, {"driver_status", 1}}}}}, "callback"},
        {{{"adapters", json::array()}, {"faults", {{{"callback", "VT_BEACON"}}}}}, "driver_status"},
        {{{"adapters", json::array()}, {"faults", {{{"callback", "VT_BEACON"}, {"vmk_status", "VMK_OK"}}}}}, "vmk_status"},
        {{{"adapters", json::array()}, {"faults", {{{"register", "vtnativefc"}, {"result", 0}}}}}, "result"},
        {{{"adapters", json::array()}, {"faults", {{{"callback", "VT_QUERY_CNA_PORT"}, {"busy", 1}}}}}, "callback"},
    };
    for (const Case &c : cases) {
        try {
            vtfcsim::Host::from_json(c.d);
            // Reached only if from_json did not throw. ADD_FAILURE does not end the test, so the
            // remaining rows still run.
            ADD_FAILURE() << "accepted: " << c.d.dump();
        } catch (const std::invalid_argument &e) {
            EXPECT_NE(std::string(e.what()).find(c.mentions), std::string::npos)
                << c.d.dump() << " -> " << e.what();
        }
    }
}

TEST(SimDescription, FromFileReportsThePath) {
    // A file that cannot be read raises the same exception type as a bad description, so callers
    // need one handler for both.
    EXPECT_THROW(vtfcsim::Host::from_file("/nonexistent/host.json"), std::invalid_argument);
    auto h = vtfcsim::Host::from_file(VTFCSIM_DEMO_JSON);
    EXPECT_EQ(h->describe()["name"], "vtfcsim-demo");
}

TEST(SimControl, VerbsAndTheirErrors) {
    // This host is not installed in process; control() is called on it directly, so no fixture or
    // Session is needed.
    auto h = vtfcsim::Host::demo();
    EXPECT_TRUE(h->control({{"op", "add_fault"}, {"fault", {{"callback", "VT_BEACON"}, {"busy", 2}}}})["ok"].get<bool>());
    auto d = h->control({{"op", "describe"}});
    ASSERT_TRUE(d["ok"].get<bool>());
    EXPECT_EQ(d["description"]["faults"][0]["busy"], 2);
    EXPECT_TRUE(h->control({{"op", "clear_faults"}})["ok"].get<bool>());
    EXPECT_TRUE(h->describe()["faults"].empty());
    EXPECT_TRUE(h->control({{"op", "clear_requests"}})["ok"].get<bool>());

    // The same mistake that makes from_json throw is returned here as ok false with an error text
    // naming the field. A busy count of 0 would have no effect, so it is refused.
    auto bad = h->control({{"op", "add_fault"}, {"fault", {{"callback", "VT_BEACON"}, {"busy", 0}}}});
    EXPECT_FALSE(bad["ok"].get<bool>());
    EXPECT_NE(bad["error"].get<std::string>().find("busy"), std::string::npos);
    EXPECT_FALSE(h->control({{"op", "reboot"}})["ok"].get<bool>());
    // A request that is not even an object also gets an ordinary reply with ok false, not an
    // exception.
    EXPECT_FALSE(h->control(json::array())["ok"].get<bool>());
}

} // namespace
