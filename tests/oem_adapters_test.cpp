// The OEM interface's library and adapter calls against simulated hosts:
// load (and what it answers when the library is loaded without a ready
// shared database), count, names (the SNIA interface's), open and close
// (handles shared with the SNIA interface), and the extended adapter
// attributes (the SNIA translation, then the PCI identity of the port's
// function; busy and failed node queries).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "alloc_seam.h"
#include "log_capture.h"
#include "oem_fixture.h"
#include "vt_shdb.h"
#include "vthba.h"

using nlohmann::json;
using vtfctest::bytes;

namespace {

// A card whose PCI identity every field of the extended attributes shows:
// vendor 0x7A17, device D, sub-vendor 0x1590, sub-system 0x00F1, domain
// 0x0102, bus 0x13, device `dev`, its ports on functions `functions`
// (host numbers 10..), and a virtual port (90) on the second port.
json pci_host(const std::string &family, std::vector<int> functions, int dev = 0) {
    // The port count comes from the length of `functions`, so {0, 1} makes a two-port card with
    // hosts 10 and 11, and {0, 1, 2, 3} one that runs up to host 13.
    json a = vtfctest::card(family, int(functions.size()), functions);
    a["sub_vendor_id"] = "0x1590";
    a["sub_system_id"] = "0x00F1";
    a["pci"] = {{"domain", 0x0102}, {"bus", 0x13}, {"device", dev}};
    json d = vtfctest::host_of(a);
    // The virtual port hangs on host 11, so `functions` needs at least two entries for its parent
    // to exist.
    d["vports"] = {vtfctest::vport(11, 90, 1)};
    return d;
}

// Copies raw memory, padding included, so that comparing two results also catches a write outside
// the named fields, which a comparison by field would miss.
bytes bytes_of(const void *p, size_t n) {
    const uint8_t *b = static_cast<const uint8_t *>(p);
    return bytes(b, b + n);
}

class OemAdapters : public oemtest::OemHost {
protected:
    // Clears the debug variable and the log mask before the load, so that logging starts from the
    // same state whatever the shell or an earlier test set. The requests of the load itself are
    // dropped at the end, which leaves a later expect_requests to see just the test's own calls.
    void start_pci(const json &d) {
        unsetenv("VT_FCAPI_DEBUG");
        vt_debug = 0;
        use(d);
        ASSERT_EQ(KVXFC_LoadLibrary(), HBA_STATUS_OK);
        host->clear_requests();
    }
};

// ================================================================ library

TEST_F(OemAdapters, VersionLoadAndCount) {
    EXPECT_EQ(KVXFC_GetVersion(), 2u);
    use(vtfctest::dual_port_host());
    EXPECT_EQ(KVXFC_GetNumberOfAdapters(), 0u) << "nothing loaded yet";
    ASSERT_EQ(KVXFC_LoadLibrary(), HBA_STATUS_OK);
    EXPECT_TRUE(vtfcapi_shared_db_ready());
    EXPECT_EQ(KVXFC_GetNumberOfAdapters(), 3u);
    host->clear_requests();
    vtfctest::LogCapture log(VT_LOG_ERROR);
    // A repeated load still answers OK and sends no request; the notice appears under the error
    // bit although nothing failed.
    EXPECT_EQ(KVXFC_LoadLibrary(), HBA_STATUS_OK);
    EXPECT_TRUE(log.has("KVXFC_LoadLibrary: already loaded.")) << log.text();
    expect_requests({});
    // One free undoes both successful loads: loads are not counted, so load_library_done drops
    // straight to 0 and the adapter count with it.
    EXPECT_EQ(KVXFC_FreeLibrary(), HBA_STATUS_OK);
    EXPECT_EQ(load_library_done, 0);
    EXPECT_EQ(KVXFC_GetNumberOfAdapters(), 0u);
}

// An empty port list is no failure of this interface's load.
TEST_F(OemAdapters, LoadOfAHostWithoutPorts) {
    use(json{{"name", "empty"}, {"adapters", json::array()}});
    vtfctest::LogCapture log(VT_LOG_ERROR);
    EXPECT_EQ(KVXFC_LoadLibrary(), HBA_STATUS_OK);
    EXPECT_FALSE(log.has("no adapters found")) << log.text();
    EXPECT_EQ(KVXFC_GetNumberOfAdapters(), 0u);
}

// Loaded (by another interface, say) while the shared database is not
// ready: no second load, and the answers of the two interfaces agree
// where they must; the OEM count does not look at whether the library is
// loaded.
TEST_F(OemAdapters, LoadedWithoutTheSharedDatabase) {
    use(vtfctest::dual_port_host());
    ASSERT_EQ(load(), 0u);
    // Closing the database by hand leaves load_library_done at 1, which gives the half-ready state
    // under test: the port lists exist, but the readiness check fails.
    vtfcapi_close_database(api_shm_fildes);
    ASSERT_FALSE(vtfcapi_shared_db_ready());
    ASSERT_EQ(load_library_done, 1);
    host->clear_requests();

    vtfctest::LogCapture log(VT_LOG_ERROR);
    const HBA_STATUS oem = KVXFC_LoadLibrary();
    EXPECT_EQ(oem, HBA_STATUS_ERROR);
    EXPECT_EQ(oem, vthba_LoadLibrary()) << "the SNIA load's answer";
    expect_requests({});
    // Still three ports: a load that had run again could have added to the lists or rebuilt them.
    EXPECT_EQ(vtfcapi_pdb_count(), 3u) << "the lists are the first load's";

    EXPECT_EQ(KVXFC_GetNumberOfAdapters(), 0u);
    EXPECT_EQ(vthba_GetNumberOfAdapters(), 3u) << "which consults load_library_done";
    EXPECT_TRUE(log.has("KVXFC_GetNumberOfAdapters: error in shared database setup. Exiting."));
    char name[256] = "untouched";
    EXPECT_EQ(KVXFC_GetAdapterName(0, name), HBA_STATUS_ERROR);
    EXPECT_STREQ(name, "untouched");
    // This name belongs to index 0 and would open handle 1 with a ready database, so the 0 comes
    // from the missing database and not from a wrong name.
    char n0[] = "vantrel-VT2562-0";
    EXPECT_EQ(KVXFC_OpenAdapter(n0), 0u);
}

// ================================================================ names

TEST_F(OemAdapters, NamesAreTheSnias) {
    json d = vtfctest::dual_port_host();
    // The added card has two ports, hosts 20 and 21. Physical ports are numbered first across the
    // cards and virtual ones last: hosts 5 and 6 style entries take indexes 0 and 1, host 21 gets
    // 3, and virtual host 9 moves back to 4, five in total.
    d["adapters"].push_back(vtfctest::card("DOGWOOD1", 2, {}, 20));
    start_pci(d);
    const HBA_UINT32 n = KVXFC_GetNumberOfAdapters();
    ASSERT_EQ(n, vthba_GetNumberOfAdapters());
    ASSERT_EQ(n, 5u);
    for (HBA_UINT32 i = 0; i < n; ++i) {
        SCOPED_TRACE(i);
        char oem[256], snia[256];
        // The fill makes a write past the terminator visible: the byte at strlen + 1 must still be
        // 0x5A. A call that cleared or padded the whole 256-byte buffer would fail here.
        std::memset(oem, 0x5A, sizeof oem);
        ASSERT_EQ(KVXFC_GetAdapterName(i, oem), HBA_STATUS_OK);
        ASSERT_EQ(vthba_GetAdapterName(i, snia), HBA_STATUS_OK);
        EXPECT_STREQ(oem, snia);
        EXPECT_EQ(oem[std::strlen(oem) + 1], 0x5A) << "nothing after the NUL";
        // Open by that name: the port of that index.
        const HBA_HANDLE h = KVXFC_OpenAdapter(oem);
        // Handles are the port index plus one, which leaves 0 free to mean that the open failed.
        EXPECT_EQ(h, i + 1);
        KVXFC_CloseAdapter(h);
    }
    EXPECT_EQ(name_of(5), "vantrel-VT2562-0");
    EXPECT_EQ(name_of(21), "vantrel-VT-DOGWOOD1-3");
    EXPECT_EQ(name_of(9), "vantrel-VT2562-4") << "the virtual port, after the physical ones";
    vtfctest::LogCapture log(VT_LOG_ERROR);
    char name[256] = "untouched";
    // Indexes run from 0 to n - 1, so n is the first one out of range; the caller's buffer must
    // keep its text.
    EXPECT_EQ(KVXFC_GetAdapterName(n, name), HBA_STATUS_ERROR);
    EXPECT_STREQ(name, "untouched");
    EXPECT_TRUE(log.has("KVXFC_GetAdapterName: get pdb failed")) << log.text();
    EXPECT_EQ(KVXFC_GetAdapterName(0, nullptr), HBA_STATUS_ERROR_ARG);
    char unknown[] = "vantrel-VT2562-9";
    EXPECT_EQ(KVXFC_OpenAdapter(unknown), 0u);
    EXPECT_TRUE(log.has("KVXFC_OpenAdapter: pdb not found"));
    EXPECT_EQ(KVXFC_OpenAdapter(nullptr), 0u);
}

// A handle of one interface is good in the other; closed, it is stale in
// both.
TEST_F(OemAdapters, HandlesAreShared) {
    start_pci(vtfctest::dual_port_host());
    char name[] = "vantrel-VT2562-1";
    const HBA_HANDLE h = vthba_OpenAdapter(name);
    // Index 1 gives handle 2 even though this is the first handle the test opens: the value
    // follows the port, not the number of opens.
    ASSERT_EQ(h, 2u);
    KVXFC_ADAPTERATTRIBUTES a;
    EXPECT_EQ(KVXFC_GetAdapterAttributes(h, &a), HBA_STATUS_OK);
    KVXFC_CloseAdapter(h);
    HBA_ADAPTERATTRIBUTES s;
    EXPECT_EQ(vthba_GetAdapterAttributes(h, &s), HBA_STATUS_ERROR_INVALID_HANDLE);
    vtfctest::LogCapture log(VT_LOG_ERROR);
    EXPECT_EQ(KVXFC_GetAdapterAttributes(h, &a), HBA_STATUS_ERROR_INVALID_HANDLE);
    EXPECT_TRUE(log.has("KVXFC_GetAdapterAttributes(2): get pdb failed.")) << log.text();
    // Closing a stale handle does no more than log; the test reads no status from the close, so
    // the log line is the evidence.
    KVXFC_CloseAdapter(h);
    EXPECT_TRUE(log.has("KVXFC_CloseAdapter(2): get pdb failed."));
}

// ================================================================ attributes

TEST_F(OemAdapters, PciIdentityOfThePortsFunction) {
    struct Case {
        const char *what;
        const char *family;
        std::vector<int> functions;
        int dev;
        uint64_t host_no;
        // Device number in the upper five bits, function in the lower three: device 5, function 2
        // gives 5 << 3 | 2 = 0x2A.
        uint8_t dev_func;
    };
    // Host numbers count up from 10 in the order of `functions`, so host 12 is the port on
    // function 2. Host 90 is the virtual port on host 11 and must report that port's function, 1.
    const Case cases[] = {
        {"bus 0x13, device 0, function 1", "BIRCH2", {0, 1}, 0, 11, 0x01},
        {"a virtual port: its physical function", "BIRCH2", {0, 1}, 0, 90, 0x01},
        {"DOGWOOD function 2", "DOGWOOD1", {0, 1, 2, 3}, 0, 12, 0x02},
        {"DOGWOOD function 3", "DOGWOOD1", {0, 1, 2, 3}, 0, 13, 0x03},
        {"device 5, function 2", "DOGWOOD2", {0, 1, 2, 3}, 5, 12, 0x2A},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        start_pci(pci_host(c.family, c.functions, c.dev));
        const vt_priv_db *p = vtfctest::port_of(c.host_no);
        ASSERT_NE(p, nullptr);
        // The expected device ID is taken from the library's own port record, which spares the
        // table a column per family.
        const uint16_t device_id = p->hw_info->device_id;
        const HBA_HANDLE h = open(c.host_no);
        KVXFC_ADAPTERATTRIBUTES a;
        std::memset(&a, 0xEE, sizeof a);
        ASSERT_EQ(KVXFC_GetAdapterAttributes(h, &a), HBA_STATUS_OK);
        // Device ID in the high half, vendor in the low half. SubsystemID is packed the same way:
        // sub-system 0x00F1 above sub-vendor 0x1590 gives 0x00F11590.
        EXPECT_EQ(a.VendorSpecificID, uint32_t(device_id) << 16 | 0x7A17u);
        EXPECT_EQ(a.SubsystemID, 0x00F11590u);
        EXPECT_EQ(a.BusID, 0x13);
        EXPECT_EQ(a.DevFuncID, c.dev_func);
        EXPECT_EQ(a.DomainID, 0x02) << "the domain's low byte";
        // One port even on a four-port card, since a handle stands for a single port.
        EXPECT_EQ(a.NumberOfPorts, 1u);
        // The SNIA part takes 2,192 bytes, SubsystemID four more and the bus, function and domain
        // bytes three, which makes 2,199. The byte at that offset belongs to no field and must
        // keep the fill.
        EXPECT_EQ(reinterpret_cast<uint8_t *>(&a)[2199], 0xEE) << "the alignment byte";
        // Without the unload the next case's load would answer "already loaded" and keep the ports
        // of this host.
        unload();
    }
}

// The first 2,192 bytes are the SNIA interface's attributes (but for
// VendorSpecificID); both OEM calls give the same record.
TEST_F(OemAdapters, BothCallsAreTheSniaAttributesExtended) {
    for (uint64_t host_no : {10u, 11u, 90u}) {
        SCOPED_TRACE(host_no);
        start_pci(pci_host("BIRCH2", {0, 1}));
        const HBA_HANDLE h = open(host_no);
        KVXFC_ADAPTERATTRIBUTES one, two;
        HBA_ADAPTERATTRIBUTES snia;
        // The three records get the same fill, so bytes that no call writes compare equal and do
        // not hide or fake a difference.
        std::memset(&one, 0xA5, sizeof one);
        std::memset(&two, 0xA5, sizeof two);
        std::memset(&snia, 0xA5, sizeof snia);
        ASSERT_EQ(KVXFC_GetAdapterAttributes(h, &one), HBA_STATUS_OK);
        ASSERT_EQ(KVXFC_GetAdapterAttributes2(h, &two), HBA_STATUS_OK);
        ASSERT_EQ(vthba_GetAdapterAttributes(h, &snia), HBA_STATUS_OK);
        EXPECT_EQ(bytes_of(&one, sizeof one), bytes_of(&two, sizeof two));
        EXPECT_EQ(snia.VendorSpecificID, 0u);
        // The SNIA call leaves this field 0 where the OEM calls put the PCI IDs. Copying it over
        // removes the one permitted difference, so the comparison below can cover the whole SNIA
        // record, which relies on that record being the start of the OEM one.
        snia.VendorSpecificID = one.VendorSpecificID;
        EXPECT_EQ(bytes_of(&one, sizeof snia), bytes_of(&snia, sizeof snia));
        EXPECT_STREQ(one.DriverName, "vtnativefc");
        EXPECT_STREQ(one.Model, "VT-BIRCH2");
        unload();
    }
}

TEST_F(OemAdapters, NodeQueryBusyOrFailedLeavesTheRecord) {
    struct Case {
        const char *what;
        json fault;
        HBA_STATUS want;
        // The text after the handle; the function name is left out because both calls are checked
        // against the same entry.
        std::string line;
    };
    const Case cases[] = {
        {"busy", {{"callback", "VT_GET_HBA_NODE"}, {"busy", 1}}, HBA_STATUS_ERROR_BUSY,
         "): driver returned busy."},
        {"no such device",
         {{"callback", "VT_GET_HBA_NODE"}, {"driver_status", "EXT_STATUS_DEV_NOT_FOUND"}},
         HBA_STATUS_ERROR_ILLEGAL_INDEX, "): vmkMgmt failed. stat=9"},
    };
    start_pci(vtfctest::dual_port_host());
    // Opened before a fault is set, so the fault is left for the attribute call.
    const HBA_HANDLE h = open(5);
    for (const Case &c : cases)
        for (auto *call : {KVXFC_GetAdapterAttributes, KVXFC_GetAdapterAttributes2}) {
            SCOPED_TRACE(c.what);
            // The fault is set afresh for each call: a count such as {"busy", 1} may be spent by
            // the first one, and a leftover from the previous case must not answer the next.
            host->clear_faults();
            fault(c.fault);
            KVXFC_ADAPTERATTRIBUTES a;
            std::memset(&a, 0xEE, sizeof a);
            vtfctest::LogCapture log(VT_LOG_ERROR);
            EXPECT_EQ(call(h, &a), c.want);
            EXPECT_TRUE(log.has("(" + std::to_string(h) + c.line)) << log.text();
            EXPECT_EQ(bytes_of(&a, sizeof a), bytes(sizeof a, 0xEE)) << "the record is untouched";
        }
}

TEST_F(OemAdapters, AllocationFailureAndNullRecord) {
    start_pci(vtfctest::dual_port_host());
    const HBA_HANDLE h = open(5);
    KVXFC_ADAPTERATTRIBUTES a;
    std::memset(&a, 0xEE, sizeof a);
    {
        alloc_seam::Guard g;
        // Picks the failing allocation by its size, that of the node query's buffer. The failure
        // count of 1 below shows that the error came from this allocation and that it was not
        // tried again.
        alloc_seam::fail_size(sizeof(vt_hba_node));
        vtfctest::LogCapture log(VT_LOG_ERROR);
        EXPECT_EQ(KVXFC_GetAdapterAttributes(h, &a), HBA_STATUS_ERROR);
        EXPECT_TRUE(log.has("KVXFC_GetAdapterAttributes(1): mem alloc failed.")) << log.text();
        EXPECT_EQ(alloc_seam::failures(), 1);
    }
    EXPECT_EQ(bytes_of(&a, sizeof a), bytes(sizeof a, 0xEE));
    // Requests made so far are dropped so that the check at the end proves a null record is
    // refused before the driver is asked.
    host->clear_requests();
    EXPECT_EQ(KVXFC_GetAdapterAttributes(h, nullptr), HBA_STATUS_ERROR_ARG);
    EXPECT_EQ(KVXFC_GetAdapterAttributes2(h, nullptr), HBA_STATUS_ERROR_ARG);
    expect_requests({});
}

} // namespace
