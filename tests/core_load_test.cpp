// Library load and adapter discovery against simulated hosts.

#include <gtest/gtest.h>

#include <sys/ipc.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>

#include <algorithm>
#include <string>
#include <vector>

#include "alloc_seam.h"
#include "host_fronts.h"
#include "loaded_host.h"
#include "log_capture.h"
#include "vt_channel.h"
#include "vt_lifecycle.h"
#include "vt_ports.h"
#include "vt_sem.h"

using namespace vtfctest;

// The flash semaphore's key refused on request, as on a host without
// System V IPC; every other semget goes to the kernel.
static bool g_fail_flash_semget = false;
// Defining semget in the test program makes the library's calls resolve here instead of to the C
// library. The flag limits the refusal to the flash key, so other semaphores keep working while it
// is set.
extern "C" int semget(key_t key, int nsems, int flags) {
    if (g_fail_flash_semget && key == VT_FLASH_SEMKEY) {
        // The caller reports errno in its log message, so a failure has to set it as the real
        // function would.
        errno = ENOSYS;
        return -1;
    }
    // The raw system call is needed because calling semget by name would re-enter this function
    // without end. syscall also returns -1 and sets errno on failure, so callers see the usual
    // convention.
    return static_cast<int>(syscall(SYS_semget, key, nsems, flags));
}

namespace {

class CoreLoad : public LoadedHost {
protected:
    // The host of `description` behind a recording front; the tests load.
    RecordingBackend &record(const json &description) {
        // The description is installed before the recorder is put in front of it. A test may call
        // this repeatedly, as the loops over failure values do; backend_ then refers to the latest
        // recorder, and events of earlier rounds are no longer looked at.
        use(description);
        backend_ = &front<RecordingBackend>();
        return *backend_;
    }

    void TearDown() override {
        // Pending allocation failures are cleared first, so that tearing down the host cannot run
        // into one when a fatal assertion ended the test early. The pointer is dropped last, once
        // the base class has finished with the host.
        alloc_seam::reset();
        LoadedHost::TearDown();
        backend_ = nullptr;
    }

    // Walks the port list from its head, so the position of a number in the result is that port's
    // instance number. An empty list gives an empty vector.
    static std::vector<uint64_t> host_numbers() {
        std::vector<uint64_t> out;
        for (vt_priv_db *p = vtfcapi_first_pdb(); p; p = vtfcapi_next_pdb(p))
            out.push_back(p->host_no);
        return out;
    }

    // Renders each registration as signature/cookie=result, for example "vtnativefc/401=0", so one
    // comparison checks order, cookie and outcome together. record() must have been called first,
    // since backend_ is dereferenced unchecked.
    std::vector<std::string> registered_in_order() const {
        std::vector<std::string> out;
        for (auto &e : backend_->events())
            if (e.what == "register")
                out.push_back(e.signature + "/" + std::to_string(e.cookie) + "=" +
                              std::to_string(e.result));
        return out;
    }
    std::vector<std::string> destroyed_in_order() const {
        std::vector<std::string> out;
        for (auto &e : backend_->events())
            if (e.what == "unregister")
                out.push_back(e.signature);
        return out;
    }

    // Borrowed from the fixture's host setup and null until record() is called.
    RecordingBackend *backend_ = nullptr;
};

TEST_F(CoreLoad, DualPortCardWithVirtualPortGivesThreeInstancesInDriverOrder) {
    record(dual_port_host());
    ASSERT_EQ(vtfcapi_load_lib(), 0u);
    EXPECT_EQ(load_library_done, 1);
    EXPECT_EQ(host_numbers(), (std::vector<uint64_t>{5, 6, 9}));
    // Three instances but two adapter records, because virtual port 9 uses the record of host 5
    // instead of getting its own.
    EXPECT_EQ(vtfcapi_hw_info_count(), 2u);

    vt_priv_db *p0 = vtfcapi_get_pdb_from_user_instance(0);
    vt_priv_db *p1 = vtfcapi_get_pdb_from_user_instance(1);
    vt_priv_db *v = vtfcapi_get_pdb_from_user_instance(2);
    ASSERT_TRUE(p0 && p1 && v);

    EXPECT_EQ(p0->interface_type, EXT_DEF_FC_INTF_TYPE);
    EXPECT_EQ(v->interface_type, EXT_DEF_VIRTUAL_FC_INTF_TYPE);
    EXPECT_EQ(p0->parent, nullptr);
    EXPECT_EQ(v->parent, p0);
    EXPECT_EQ(v->hw_info, p0->hw_info); // a virtual port shares its parent's adapter record
    EXPECT_NE(p0->hw_info, p1->hw_info);

    // The ports' names differ in their last byte, 01 for host 5 and 02 for host 6. The virtual
    // port repeats its parent's last byte and is told apart by 0x80 in the byte before it.
    const uint8_t wwnn0[8] = {0x20, 0, 0, 0x1b, 0x7a, 0x17, 0, 0x01};
    const uint8_t wwpn1[8] = {0x21, 0, 0, 0x1b, 0x7a, 0x17, 0, 0x02};
    const uint8_t vwwpn[8] = {0x21, 0, 0, 0x1b, 0x7a, 0x17, 0x80, 0x01};
    EXPECT_EQ(0, memcmp(p0->wwnn, wwnn0, 8));
    EXPECT_EQ(0, memcmp(p1->wwpn, wwpn1, 8));
    EXPECT_EQ(0, memcmp(v->wwpn, vwwpn, 8));
    // The address occupies bytes 1 to 3, most significant first: 01 02 00 is 0x010200, which the
    // record dump prints as 10200h.
    EXPECT_EQ(p0->port_id[1], 0x01);
    EXPECT_EQ(p0->port_id[2], 0x02);
    EXPECT_EQ(p0->port_id[3], 0x00);
    EXPECT_EQ(p0->port_type, 1);
    EXPECT_EQ(p0->port_state, EXT_DEF_HBA_OK);
    EXPECT_EQ(p0->topology, RVC_CFG_F);
    EXPECT_EQ(p0->apihandle, 0u);
    EXPECT_EQ(p0->open_cnt, 0u);

    const vt_hw_info *h0 = p0->hw_info;
    const vt_hw_info *h1 = p1->hw_info;
    EXPECT_EQ(h0->vendor_id, VT_PCI_VENDOR_ID);
    EXPECT_EQ(h0->device_id, 0xB102);
    EXPECT_EQ(h0->pci_bus_num, 4);
    EXPECT_EQ(h0->pci_dev_num, 0);
    EXPECT_EQ(h0->pci_func_num, 0);
    EXPECT_EQ(h1->pci_func_num, 1);
    EXPECT_EQ(h0->chip_revision, 2);
    EXPECT_EQ(h0->flash_block_size, 65536u);
    EXPECT_STREQ(h0->model, "VT2562");
    EXPECT_STREQ(h0->serial_num, "SN-VT2562");
    EXPECT_EQ(h0->family, VT_CHIP_BIRCH2);
    // The family is kept in the adapter record, so asking the virtual port also shows that the
    // shared record is usable through it.
    EXPECT_TRUE(IS_BIRCH2(v));
    // The adapter list is in discovery order too.
    EXPECT_EQ(vtfcapi_first_hw_info(), h0);
    EXPECT_EQ(vtfcapi_next_hw_info(h0), h1);
}

// The count, then per instance its host number and the node, port and chip
// queries of that host number; a physical port's flash layout table is read
// (BIRCH2 keeps it at 0x141000) before the next instance is asked for.
TEST_F(CoreLoad, DiscoveryAsksTheCountThenEachInstanceInTurn) {
    record(dual_port_host());
    ASSERT_EQ(vtfcapi_load_lib(), 0u);
    const json flt = {{"start_addr", 0x141000}, {"region_len", 4096}};
    // The host number requests carry -1 because the host number is what they ask for. Host 9 has
    // no flash read at the end: it takes over its parent's adapter record, so there is no layout
    // of its own to find.
    expect_requests({{"VT_GET_HBA_CNT"},
                     {"VT_GET_HOST_NO", -1, {{"inst", 0}}},
                     {"VT_GET_HBA_NODE", 5},
                     {"VT_GET_HBA_PORT", 5},
                     {"VT_GET_HBA_CHIP", 5},
                     {"VT_READ_FLASH", 5, flt},
                     {"VT_GET_HOST_NO", -1, {{"inst", 1}}},
                     {"VT_GET_HBA_NODE", 6},
                     {"VT_GET_HBA_PORT", 6},
                     {"VT_GET_HBA_CHIP", 6},
                     {"VT_READ_FLASH", 6, flt},
                     {"VT_GET_HOST_NO", -1, {{"inst", 2}}},
                     {"VT_GET_HBA_NODE", 9},
                     {"VT_GET_HBA_PORT", 9},
                     {"VT_GET_HBA_CHIP", 9}});
}

TEST_F(CoreLoad, DriverOrderIsKeptWhenAVirtualPortComesBetweenPhysicalPorts) {
    json d = dual_port_host();
    // Instance numbers must follow the driver's order and not be regrouped by port type. The
    // parent, host 5, still comes before its virtual port here, which is what allows the two to be
    // linked.
    d["instance_order"] = json::array({5u, 9u, 6u});
    record(d);
    ASSERT_EQ(vtfcapi_load_lib(), 0u);
    EXPECT_EQ(host_numbers(), (std::vector<uint64_t>{5, 9, 6}));
    EXPECT_EQ(vtfcapi_get_pdb_from_user_instance(1)->parent, vtfcapi_get_pdb_from_user_instance(0));
}

TEST_F(CoreLoad, VirtualPortListedBeforeItsParentIsDropped) {
    json d = dual_port_host();
    // A parent is searched among the ports already on the list, and that list is empty when host 9
    // comes up. The load still succeeds, and hosts 5 and 6 become instances 0 and 1.
    d["instance_order"] = json::array({9u, 5u, 6u});
    record(d);
    LogCapture log(VT_DEBUG_LEVEL_3);
    ASSERT_EQ(vtfcapi_load_lib(), 0u);
    EXPECT_EQ(host_numbers(), (std::vector<uint64_t>{5, 6}));
    EXPECT_TRUE(log.has("vtfcapi_load_lib: phy port not found for vport.\n")) << log.text();
}

// A failed node, port or chip query (driver status or VMware status) drops
// only that instance; the later instances move down.  Nothing is logged.
struct QueryFault {
    // Names the query to fail. It is merged into the fault by the test body and also supplies the
    // first half of the generated test name.
    const char *callback;
    json fault; // without "callback"
};

// gtest finds this by argument-dependent lookup, so it must stay in the namespace of QueryFault.
// Without it a failing case would be shown as raw bytes instead of its query and fault.
void PrintTo(const QueryFault &q, std::ostream *os) { *os << q.callback << " " << q.fault.dump(); }

class CoreLoadQueryFault : public CoreLoad, public ::testing::WithParamInterface<QueryFault> {};

TEST_P(CoreLoadQueryFault, DropsOnlyThatInstanceSilently) {
    json d = dual_port_host();
    // Host 7 is added so that a physical port follows the failing one. Without a fault the order
    // would be 5, 6, 7, 9; losing host 6 moves 7 to instance 1 and 9 to instance 2.
    d["adapters"].push_back(adapter("CEDAR1", "VT1610", 7, {port(0, 7, 3)}));
    json f = GetParam().fault;
    f["callback"] = GetParam().callback;
    d["faults"] = {f};
    record(d);
    LogCapture log(VT_DEBUG_LEVEL_3);
    ASSERT_EQ(vtfcapi_load_lib(), 0u);
    EXPECT_EQ(load_library_done, 1);
    // Default order: physical ports 5, 6, 7, then the virtual port 9.
    EXPECT_EQ(host_numbers(), (std::vector<uint64_t>{5, 7, 9}));
    EXPECT_EQ(vtfcapi_get_pdb_from_user_instance(1)->host_no, 7u);
    // The adapter records of hosts 5 and 7. A chip query that fails for host 6 must not leave a
    // record behind for a port that was dropped.
    EXPECT_EQ(vtfcapi_hw_info_count(), 2u);
    // Discovery says nothing; the only error-level line is the shared
    // database join's slot assignment, which every load writes.
    EXPECT_EQ(log.text(), "vtfcapi_open_database: assigned api_lib_instance=0\n");
}

// Each of the three queries fails once through the driver's status and once through the VMware
// status. The driver values differ, 1, 9 and 2, so that the drop does not hinge on one particular
// code. Host 6 is the target because no virtual port depends on it.
INSTANTIATE_TEST_SUITE_P(
    Queries, CoreLoadQueryFault,
    ::testing::Values(QueryFault{"VT_GET_HBA_NODE", {{"host_no", 6}, {"driver_status", 1}}},
                      QueryFault{"VT_GET_HBA_PORT", {{"host_no", 6}, {"driver_status", 9}}},
                      QueryFault{"VT_GET_HBA_CHIP", {{"host_no", 6}, {"driver_status", 2}}},
                      QueryFault{"VT_GET_HBA_NODE", {{"host_no", 6}, {"vmk_status", "VMK_FAILURE"}}},
                      QueryFault{"VT_GET_HBA_PORT", {{"host_no", 6}, {"vmk_status", "VMK_FAILURE"}}},
                      QueryFault{"VT_GET_HBA_CHIP",
                                 {{"host_no", 6}, {"vmk_status", "VMK_INVALID_MEMMAP"}}}),
    [](const ::testing::TestParamInfo<QueryFault> &i) {
        // "VT_GET_HBA_" is 11 characters long, so the rest is the query's own word. With the
        // lower-casing and the suffix, VT_GET_HBA_NODE becomes "NodeDriver" or "NodeVmk". gtest
        // needs these names to be unique and made of letters and digits.
        std::string what = std::string(i.param.callback).substr(11); // "NODE"
        // Starts at 1 to keep the capital. The cast to unsigned char is there because tolower is
        // undefined for negative values other than EOF.
        for (size_t k = 1; k < what.size(); ++k)
            what[k] = static_cast<char>(std::tolower(static_cast<unsigned char>(what[k])));
        return what + (i.param.fault.contains("vmk_status") ? "Vmk" : "Driver");
    });

TEST_F(CoreLoad, HostNumberQueryThatDoesNotReachTheDriverDropsTheInstance) {
    json d = dual_port_host();
    // Only the first host-number request fails (instance 0, host 5); its
    // zero-filled record must not be taken for host number 0.
    d["faults"] = {{{"callback", "VT_GET_HOST_NO"}, {"vmk_status", "VMK_FAILURE"}, {"count", 1}}};
    record(d);
    ASSERT_EQ(vtfcapi_load_lib(), 0u);
    // Host 6 stays; the virtual port 9 has lost its parent 5.
    EXPECT_EQ(host_numbers(), (std::vector<uint64_t>{6}));
    // The node queries show which host numbers discovery went on with. There is no 0 among them,
    // so the failed reply was not used, and 9 was queried in full before its missing parent caused
    // the drop.
    std::vector<uint64_t> asked;
    for (auto &r : host->requests())
        if (r.callback == "VT_GET_HBA_NODE")
            asked.push_back(r.host_no);
    EXPECT_EQ(asked, (std::vector<uint64_t>{6, 9}));
}

TEST_F(CoreLoad, FailureOnTheLastInstanceStillLoadsTheOthersAndReportsSuccess) {
    json d = dual_port_host();
    // Host 9 is the last instance, so its failure is the last status the discovery loop sees. That
    // status must not become the result of the whole load.
    d["faults"] = {{{"callback", "VT_GET_HBA_CHIP"}, {"host_no", 9}, {"vmk_status", "VMK_FAILURE"}}};
    record(d);
    EXPECT_EQ(vtfcapi_load_lib(), 0u);
    EXPECT_EQ(load_library_done, 1);
    EXPECT_EQ(host_numbers(), (std::vector<uint64_t>{5, 6}));
}

TEST_F(CoreLoad, UnsupportedDeviceIdDropsThePortAndItsVirtualPorts) {
    json d = dual_port_host();
    json odd = adapter("BIRCH1", "VT9999", 9, {port(0, 20, 5)});
    // The identifier set by adapter() is replaced with one the library does not support. Port 20
    // is dropped for that reason, and its virtual port 21 then finds no parent, which gives the
    // two different log messages checked below.
    odd["device_id"] = "0x1234";
    d["adapters"].push_back(odd);
    d["vports"].push_back(vport(20, 21, 5));
    record(d);
    LogCapture log(VT_DEBUG_LEVEL_3);
    ASSERT_EQ(vtfcapi_load_lib(), 0u);
    EXPECT_EQ(host_numbers(), (std::vector<uint64_t>{5, 6, 9}));
    // The rejected card must not leave an adapter record behind, so the count stays at the two
    // ports of the first card.
    EXPECT_EQ(vtfcapi_hw_info_count(), 2u);
    EXPECT_TRUE(log.has("vtfcapi_load_lib: Unsupported device_id=1234h\n")) << log.text();
    EXPECT_TRUE(log.has("vtfcapi_load_lib: phy port not found for vport.\n")) << log.text();
}

// Unload takes the sessions down in the reverse of the order in which load registered them, then
// leaves both lists empty and the load flag at 0.
TEST_F(CoreLoad, RegistersCnaThenFcAndUnloadDestroysFcThenCna) {
    record(dual_port_host());
    ASSERT_EQ(vtfcapi_load_lib(), 0u);
    EXPECT_EQ(vt_cna_callbacks_supported, 1);
    EXPECT_EQ(registered_in_order(),
              (std::vector<std::string>{"vtnativefc_cna/402=0", "vtnativefc/401=0"}));
    EXPECT_EQ(vtfcapi_unload_lib(), 0u);
    EXPECT_EQ(load_library_done, 0);
    EXPECT_EQ(vtfcapi_first_pdb(), nullptr);
    EXPECT_EQ(vtfcapi_first_hw_info(), nullptr);
    EXPECT_EQ(destroyed_in_order(), (std::vector<std::string>{"vtnativefc", "vtnativefc_cna"}));
    // live() holds the sessions that were registered and not yet destroyed, so an empty result
    // means that unload released both.
    EXPECT_TRUE(backend_->live().empty());
}

TEST_F(CoreLoad, CnaRegistrationFailureStillLoadsAndUnloadDestroysOnlyTheFcHandle) {
    json d = dual_port_host();
    // The CNA session is optional: when it fails, the flag goes to 0 and discovery continues over
    // the FC session. Unload must then skip the handle that was never obtained, which the destroy
    // list below confirms.
    d["faults"] = {{{"register", "vtnativefc_cna"}, {"result", 5}}};
    record(d);
    LogCapture log(VT_DEBUG_LEVEL_3);
    ASSERT_EQ(vtfcapi_load_lib(), 0u);
    EXPECT_EQ(vt_cna_callbacks_supported, 0);
    EXPECT_EQ(host_numbers(), (std::vector<uint64_t>{5, 6, 9}));
    EXPECT_TRUE(log.has(": CNA vmw init failed. ret=5\n")) << log.text();
    vtfcapi_unload_lib();
    EXPECT_EQ(destroyed_in_order(), (std::vector<std::string>{"vtnativefc"}));
    EXPECT_TRUE(backend_->live().empty());
}

TEST_F(CoreLoad, FcRegistrationFailureReturnsItsValueAndDiscoversNothing) {
    // One positive and one negative value, because the int result is widened to 64 bits with its
    // sign. -3 must come back as 18446744073709551613; passing through an unsigned 32-bit value
    // would give 4294967293 instead.
    for (int result : {7, -3}) {
        json d = dual_port_host();
        d["faults"] = {{{"register", "vtnativefc"}, {"result", result}}};
        record(d);
        LogCapture log(VT_DEBUG_LEVEL_3);
        EXPECT_EQ(vtfcapi_load_lib(), static_cast<uint64_t>(static_cast<int64_t>(result)));
        EXPECT_EQ(load_library_done, 0);
        EXPECT_EQ(vtfcapi_first_pdb(), nullptr);
        // An empty expectation means that not even the instance count was asked for.
        expect_requests({});
        EXPECT_TRUE(log.has(": vmw init failed. ret=" +
                            std::to_string(static_cast<uint64_t>(static_cast<int64_t>(result))) +
                            "\n"))
            << log.text();
        // The failed load leaves load_library_done at 0, so the channel is closed directly before
        // the next round installs another host.
        vtfcapi_channel_close();
    }
}

TEST_F(CoreLoad, HostWithoutInstancesLoadsWithEmptyLists) {
    // A count of zero is a valid answer and not an error. The load succeeds with both lists empty
    // and stops after the count request.
    record(json{{"adapters", json::array()}});
    ASSERT_EQ(vtfcapi_load_lib(), 0u);
    EXPECT_EQ(load_library_done, 1);
    EXPECT_EQ(vtfcapi_first_pdb(), nullptr);
    EXPECT_EQ(vtfcapi_first_hw_info(), nullptr);
    EXPECT_EQ(count("VT_GET_HOST_NO"), 0u);
    expect_requests({{"VT_GET_HBA_CNT"}});
}

TEST_F(CoreLoad, CountFailureFailsTheLoad) {
    struct Case {
        json fault;
        // The failing status is passed through as the load's result, whether it came from the
        // driver (2) or from VMware (VMK_FAILURE).
        uint64_t expect;
    } cases[] = {
        {{{"callback", "VT_GET_HBA_CNT"}, {"driver_status", 2}}, 2},
        {{{"callback", "VT_GET_HBA_CNT"}, {"vmk_status", "VMK_FAILURE"}}, VMK_FAILURE},
    };
    for (const Case &c : cases) {
        json d = dual_port_host();
        d["faults"] = {c.fault};
        record(d);
        LogCapture log(VT_DEBUG_LEVEL_3);
        EXPECT_EQ(vtfcapi_load_lib(), c.expect) << c.fault.dump();
        EXPECT_EQ(load_library_done, 0);
        EXPECT_EQ(vtfcapi_first_pdb(), nullptr);
        // With no count there is no range to walk, so no host number may be requested.
        EXPECT_EQ(count("VT_GET_HOST_NO"), 0u);
        EXPECT_TRUE(log.has("vtfcapi_load_lib: get hba count failed.\n")) << log.text();
        vtfcapi_channel_close();
    }
}

// Allocation failure of the n-th port or adapter record.
struct AllocCase {
    const char *name;
    // The seam selects allocations by their size. A case is reliable as long as no other
    // allocation during the load has the same size as the record it targets.
    size_t size;
    // How many allocations of that size succeed before the failing one. For ports, 0 hits host 5,
    // 1 hits host 6 and 2 hits the virtual port 9.
    long skip;
    const char *message;
};

void PrintTo(const AllocCase &c, std::ostream *os) { *os << c.name; }

class CoreLoadAlloc : public CoreLoad, public ::testing::WithParamInterface<AllocCase> {};

TEST_P(CoreLoadAlloc, ReturnsNoMemoryWithAllRecordsFreed) {
    RecordingBackend &b = record(dual_port_host());
    LogCapture log(VT_DEBUG_LEVEL_3);
    // Exactly one allocation fails, after the skipped ones. With VirtualPort, two port records and
    // two adapter records already exist at that point, and the failed load has to release them.
    alloc_seam::fail_size(GetParam().size, 1, GetParam().skip);
    EXPECT_EQ(vtfcapi_load_lib(), uint64_t{EXT_STATUS_NO_MEMORY});
    // Proves that the fault really fired; if the sizes or the order of allocation changed, the
    // case could otherwise test nothing. It is read before the reset below clears the seam.
    EXPECT_EQ(alloc_seam::failures(), 1);
    alloc_seam::reset();
    EXPECT_EQ(load_library_done, 0);
    EXPECT_EQ(vtfcapi_first_pdb(), nullptr);
    EXPECT_EQ(vtfcapi_first_hw_info(), nullptr);
    EXPECT_TRUE(log.has(GetParam().message)) << log.text();
    // The sessions stay registered until the next load, which starts over.
    EXPECT_EQ(b.live().size(), 2u);
    // The retry runs on the same host and recorder. Two live sessions afterwards, not four, show
    // that the old ones were given up before new ones were registered.
    ASSERT_EQ(vtfcapi_load_lib(), 0u);
    EXPECT_EQ(host_numbers(), (std::vector<uint64_t>{5, 6, 9}));
    EXPECT_EQ(b.live().size(), 2u);
}

// Three port records but two adapter records are allocated for this host, since the virtual port
// shares one. That is why there is no third adapter case.
INSTANTIATE_TEST_SUITE_P(
    Records, CoreLoadAlloc,
    ::testing::Values(AllocCase{"FirstPort", sizeof(vt_priv_db), 0, ": pdb alloc failed.\n"},
                      AllocCase{"SecondPort", sizeof(vt_priv_db), 1, ": pdb alloc failed.\n"},
                      AllocCase{"VirtualPort", sizeof(vt_priv_db), 2, ": pdb alloc failed.\n"},
                      AllocCase{"FirstAdapter", sizeof(vt_hw_info), 0, ": hw_info alloc failed.\n"},
                      AllocCase{"SecondAdapter", sizeof(vt_hw_info), 1,
                                ": hw_info alloc failed.\n"}),
    [](const ::testing::TestParamInfo<AllocCase> &i) { return i.param.name; });

TEST_F(CoreLoad, OtherInterfaceTypeIsKeptWithoutAdapterRecord) {
    json d = dual_port_host();
    // Adds an instance that is neither a physical nor a virtual FC port. It comes after the
    // virtual port 9 and becomes instance 3.
    d["instances"] = {{{"host_no", 30}, {"interface_type", EXT_DEF_SCSI_INTF_TYPE}}};
    record(d);
    LogCapture log(VT_DEBUG_LEVEL_2 | VT_DEBUG_LEVEL_3);
    ASSERT_EQ(vtfcapi_load_lib(), 0u);
    EXPECT_EQ(host_numbers(), (std::vector<uint64_t>{5, 6, 9, 30}));
    vt_priv_db *other = vtfcapi_get_pdb_from_user_instance(3);
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(other->interface_type, EXT_DEF_SCSI_INTF_TYPE);
    EXPECT_EQ(other->hw_info, nullptr);
    EXPECT_EQ(other->parent, nullptr);
    EXPECT_EQ(vtfcapi_hw_info_count(), 2u);
    // The record has a null hw_info, so these macros must answer false without reading through it.
    EXPECT_FALSE(IS_RVC_SUPPORTED(other));
    EXPECT_FALSE(IS_MEZZ_A(other) || IS_MEZZ_B(other));
    // Four records printed, only three with adapter lines.
    size_t headings = 0, vendor_lines = 0;
    // The comparisons add 0 or 1 per line. The heading must match in full, while rfind with
    // position 0 tests for a prefix, because the vendor value follows the label.
    for (const std::string &l : log.lines()) {
        headings += l == "API Private Data:";
        vendor_lines += l.rfind(" Vendor ID: ", 0) == 0;
    }
    EXPECT_EQ(headings, 4u);
    // Hosts 5 and 6 and also the virtual port 9, which prints its parent's adapter record.
    EXPECT_EQ(vendor_lines, 3u);
    // 30 is 1 * 16 + 14, hence 1Eh. Values below ten are printed as a bare digit, so host 5
    // appears as "5" in the dump of a physical port.
    EXPECT_TRUE(log.has(" host no: 1Eh\n")) << log.text();
    EXPECT_TRUE(log.has(" Interface Type: 2\n"));
}

TEST_F(CoreLoad, TraceFramesTheLoadWithTheApiVersion) {
    record(json{{"adapters", json::array()}});
    api_flash_sem_id = -1; // obtained again (the same set) by this load
    LogCapture log(VT_DEBUG_LEVEL_2);
    ASSERT_EQ(vtfcapi_load_lib(), 0u);
    ASSERT_NE(api_flash_sem_id, -1);
    const std::vector<std::string> lines = log.lines();
    // Fatal, since the first three lines and the last one are indexed next. Four is the minimum
    // for these to be separate lines.
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[0], "vtfcapi_load_lib: entered");
    EXPECT_EQ(lines[1], "vtfcapi_load_lib: API Version: v1.02 build13");
    EXPECT_EQ(lines[2], "vtfcapi_load_lib: got api_flash_sem_id=" + std::to_string(api_flash_sem_id));
    EXPECT_EQ(lines.back(), "vtfcapi_load_lib: exiting.");
}

TEST_F(CoreLoad, FlashSemaphoreUnavailableReturnsOneAndRegistersNothing) {
    RecordingBackend &b = record(dual_port_host());
    // -1 stands for "not obtained". It has to be restored here because an earlier load in the same
    // process may have set the id, and the refusal matters only if this load asks for the
    // semaphore.
    api_flash_sem_id = -1;
    g_fail_flash_semget = true;
    LogCapture log(VT_DEBUG_LEVEL_3);
    EXPECT_EQ(vtfcapi_load_lib(), 1u);
    // The flag is global to the test program, so it is cleared right after the one call that needs
    // it; otherwise the retry below and later tests would be refused too.
    g_fail_flash_semget = false;
    EXPECT_EQ(api_flash_sem_id, -1);
    EXPECT_EQ(load_library_done, 0);
    // The semaphore is obtained before any session is registered, so this failure leaves nothing
    // to undo on the driver's side.
    EXPECT_TRUE(b.events().empty());
    EXPECT_EQ(log.text(),
              "vtfcapi_load_lib: WARNING - semget function not supported.\n"
              " Failed creation of flash semaphore. errno=" +
                  std::to_string(ENOSYS) + "\n");
    // The next load obtains it.
    EXPECT_EQ(vtfcapi_load_lib(), 0u);
    // A failed attempt is not remembered: the id was left at -1, and the retry obtains the
    // semaphore and completes the load.
    EXPECT_NE(api_flash_sem_id, -1);
}

TEST_F(CoreLoad, PrintsEveryFieldOfAPhysicalPort) {
    record(dual_port_host());
    LogCapture log(VT_DEBUG_LEVEL_2);
    ASSERT_EQ(vtfcapi_load_lib(), 0u);
    const std::vector<std::string> lines = log.lines();
    // The first heading belongs to instance 0, host 5, as records are printed in list order. The
    // later ones are not examined here.
    auto at = std::find(lines.begin(), lines.end(), "API Private Data:");
    ASSERT_NE(at, lines.end());
    const std::vector<std::string> expect = {
        "API Private Data:",
        " host no: 5",
        " apihandle: 0",
        " open_cnt: 0",
        " WWNN:  20h 0 0 1Bh 7Ah 17h 0 1",
        " WWPN:  21h 0 0 1Bh 7Ah 17h 0 1",
        " Port ID: 10200h",
        " Port type: 1",
        " Port state: 0",
        " Topology: 8",
        " Interface Type: 1",
        " Flash block: 65536",
        " Vendor ID: 7A17h",
        " Device ID: B102h",
    };
    // Must be fatal, because at[] is indexed up to 23 below without further checks: 14 lines
    // compared in full, then 10 compared by label.
    ASSERT_GE(static_cast<size_t>(lines.end() - at), size_t{24});
    for (size_t i = 0; i < expect.size(); ++i)
        EXPECT_EQ(at[i], expect[i]) << i;
    const char *labels[] = {" Sub Vendor ID: ", " Sub System ID: ", " PCI Domain: ", " PCI Bus: ",
                            " PCI Device: ",    " PCI Function: ",  " Chip Revision: ",
                            " Port Num: ",      " Serial Num: ",    " Model: "};
    // These lines continue at offset 14, after the fully compared ones. The label is required as a
    // prefix; the values fixed by this host are checked separately below, so at[17] is the bus
    // line, 14 + 3.
    for (size_t i = 0; i < 10; ++i)
        EXPECT_EQ(at[14 + i].rfind(labels[i], 0), 0u) << at[14 + i];
    EXPECT_EQ(at[16], " PCI Domain: 0");
    EXPECT_EQ(at[17], " PCI Bus: 4");
    EXPECT_EQ(at[19], " PCI Function: 0");
    EXPECT_EQ(at[20], " Chip Revision: 2");
    EXPECT_EQ(at[22], " Serial Num: SN-VT2562");
    EXPECT_EQ(at[23], " Model: VT2562");
}

} // namespace
