// The OEM interface's port attributes against simulated hosts: the own
// port and the discovered ports by the shared translations, into the OEM's
// record (same layout as the published one); over- and underrun answers
// fill the record; busy and other failures leave it as it was.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "log_capture.h"
#include "oem_fixture.h"
#include "vt_hba_ports.h"
#include "vt_wrappers_port.h"
#include "vthba.h"

using nlohmann::json;
using vtfctest::bytes;

namespace {

// Copies an object's raw memory, padding included, so that two records of different types can be
// compared byte for byte. Both records must therefore start from the same fill, or bytes that
// nobody writes would differ.
bytes bytes_of(const void *p, size_t n) {
    const uint8_t *b = static_cast<const uint8_t *>(p);
    return bytes(b, b + n);
}

// A BIRCH2 port (10, vmhba 10) with three discovered ports, a second
// function (11) and a virtual port (90) on the first.
json ports_host() {
    json p = vtfctest::port(0, 10, 1);
    // The last WWPN byte is the port's index plus one (index 0 ends in 01, index 2 in 03). The
    // tests use it to tell which port answered, so keep that order when adding ports.
    p["targets"] = {{{"wwpn", "50:01:b7:a1:70:c8:0a:01"}, {"wwnn", "50:01:b7:a1:70:c0:0a:01"}},
                    {{"wwpn", "50:01:b7:a1:70:c8:0a:02"}, {"wwnn", "50:01:b7:a1:70:c0:0a:02"}},
                    {{"wwpn", "50:01:b7:a1:70:c8:0a:03"}, {"wwnn", "50:01:b7:a1:70:c0:0a:03"}}};
    json d = vtfctest::host_of(
        vtfctest::adapter("BIRCH2", "VT2562", 4, {p, vtfctest::port(1, 11, 2)}));
    d["vports"] = {vtfctest::vport(10, 90, 1)};
    return d;
}

// Loads the library on the host above for each test and supplies the expected records. These come
// from querying the simulated driver directly and running the shared translation, so they must be
// taken while the callback they use has no fault set.
class OemPorts : public oemtest::OemHost {
protected:
    void SetUp() override {
        // Reset before the library loads, so that a setting from the shell or an earlier test does
        // not carry over.
        unsetenv("VT_FCAPI_DEBUG");
        vt_debug = 0;
        use(ports_host());
        ASSERT_EQ(KVXFC_LoadLibrary(), HBA_STATUS_OK);
        // Drops what loading has sent; a later check for no requests then speaks for the test's
        // own calls.
        host->clear_requests();
    }
    // What the shared translation makes of the driver's answer now, on a
    // record that held `fill`.
    HBA_PORTATTRIBUTES own_expected(uint64_t host_no, uint8_t fill) {
        vt_priv_db *p = vtfctest::port_of(host_no);
        vt_hba_port rec{};
        // EXPECT rather than ASSERT, because the fatal form needs a function that returns void.
        EXPECT_EQ(vtfcapi_query_hbaport(p, &rec), EXT_STATUS_OK);
        HBA_PORTATTRIBUTES a;
        // Bytes the translation leaves alone keep this value, so callers pass the same fill they
        // put in the record under test.
        std::memset(&a, fill, sizeof a);
        vtfccapi_copy_hbaport_attributes(p, &rec, &a);
        return a;
    }
    // The index is already the 16-bit one the driver is asked for; a test with a wider index has
    // to reduce it first.
    HBA_PORTATTRIBUTES disc_expected(uint64_t host_no, uint16_t index, uint8_t fill) {
        vt_priv_db *p = vtfctest::port_of(host_no);
        vt_disc_port_op_data rec{};
        EXPECT_EQ(vtfcapi_query_discport(p, index, &rec), EXT_STATUS_OK);
        HBA_PORTATTRIBUTES a;
        std::memset(&a, fill, sizeof a);
        vtfccapi_copy_discport_attributes(p, &rec, &a);
        return a;
    }
};

TEST_F(OemPorts, OwnPortIsTheSharedTranslation) {
    for (uint64_t host_no : {10u, 11u, 90u}) {
        SCOPED_TRACE(host_no);
        const HBA_HANDLE h = open(host_no);
        // Taken once per port, outside the index loop, since the same record has to come back
        // whatever index is passed.
        const HBA_PORTATTRIBUTES want = own_expected(host_no, 0xA5);
        for (HBA_UINT32 portindex : {0u, 7u, 0xFFFFFFFFu}) { // not looked at
            KVXFC_PORTATTRIBUTES a;
            std::memset(&a, 0xA5, sizeof a);
            ASSERT_EQ(KVXFC_GetAdapterPortAttributes(h, portindex, &a), HBA_STATUS_OK);
            EXPECT_EQ(bytes_of(&a, sizeof a), bytes_of(&want, sizeof want));
        }
    }
    // The comparison above has the shared translation on both sides, so an error inside it would
    // cancel out. These literal values pin its result independently.
    const HBA_HANDLE h = open(10);
    KVXFC_PORTATTRIBUTES a;
    ASSERT_EQ(KVXFC_GetAdapterPortAttributes(h, 0, &a), HBA_STATUS_OK);
    const uint8_t wwpn[8] = {0x21, 0, 0, 0x1b, 0x7a, 0x17, 0, 0x01};
    EXPECT_EQ(std::memcmp(a.PortWWN.wwn, wwpn, 8), 0);
    EXPECT_STREQ(a.OSDeviceName, "vmhba10");
    EXPECT_EQ(a.PortSpeed, 0x10u) << "8 Gbit/s";
    EXPECT_EQ(a.NumberofDiscoveredPorts, 3u);
    EXPECT_EQ(a.PortMaxFrameSize, 2048u);
}

TEST_F(OemPorts, DiscoveredPortsByTheLowSixteenBitsOfTheIndex) {
    const HBA_HANDLE h = open(10);
    struct Case {
        HBA_UINT32 index;
        uint16_t port;
    };
    // The upper half of the index is dropped: 0x10001 asks for port 1 and 0xFFFF0002 for port 2,
    // the same record as plain index 2.
    for (const Case &c : {Case{0, 0}, Case{2, 2}, Case{0x10001, 1}, Case{0xFFFF0002u, 2}}) {
        SCOPED_TRACE(c.index);
        const HBA_PORTATTRIBUTES want = disc_expected(10, c.port, 0x3C);
        KVXFC_PORTATTRIBUTES a;
        std::memset(&a, 0x3C, sizeof a);
        ASSERT_EQ(KVXFC_GetDiscoveredPortAttributes(h, 0, c.index, &a), HBA_STATUS_OK);
        EXPECT_EQ(bytes_of(&a, sizeof a), bytes_of(&want, sizeof want));
        // Index 0x10001 gives port 1, whose WWPN ends in 02.
        EXPECT_EQ(a.PortWWN.wwn[7], c.port + 1);
        EXPECT_EQ(a.OSDeviceName[0], 0x3C) << "not written";
        EXPECT_EQ(a.FabricName.wwn[0], 0);
        EXPECT_EQ(a.FabricName.wwn[7], 0x3C) << "bytes 1 to 7 not written";
    }
}

// An over- or underrun answer is an answer: the record is filled from it,
// for the own port and for a discovered port alike.
TEST_F(OemPorts, OverAndUnderrunAnswersFillTheRecord) {
    const HBA_HANDLE h = open(10);
    for (const char *status : {"EXT_STATUS_DATA_OVERRUN", "EXT_STATUS_DATA_UNDERRUN"})
        for (bool disc : {false, true}) {
            SCOPED_TRACE(std::string(status) + (disc ? " discovered" : " own"));
            // Read before the faults are cleared, so the previous pass's fault may still be set.
            // Own and discovered ports alternate, so that fault names the other callback;
            // reordering the loops would break this.
            const HBA_PORTATTRIBUTES want = disc ? disc_expected(10, 1, 0) : own_expected(10, 0);
            host->clear_faults();
            fault({{"callback", disc ? "VT_GET_DISC_PORT" : "VT_GET_HBA_PORT"},
                   {"driver_status", status},
                   {"with_data", true}});
            KVXFC_PORTATTRIBUTES a;
            std::memset(&a, 0, sizeof a);
            const HBA_STATUS got = disc ? KVXFC_GetDiscoveredPortAttributes(h, 0, 1, &a)
                                        : KVXFC_GetAdapterPortAttributes(h, 0, &a);
            EXPECT_EQ(got, HBA_STATUS_OK);
            EXPECT_EQ(bytes_of(&a, sizeof a), bytes_of(&want, sizeof want));
            // The record began as zeros, so a nonzero byte shows that the match above is not
            // between two empty records.
            EXPECT_NE(a.PortWWN.wwn[0], 0) << "filled";
        }
}

TEST_F(OemPorts, BusyAndFailuresLeaveTheRecord) {
    const HBA_HANDLE h = open(10);
    struct Case {
        const char *what;
        bool disc;
        json fault;          // null: none
        // Used by the discovered port call; the own port call below passes 0 instead.
        HBA_UINT32 index;
        HBA_STATUS want;
        // Text the error log must contain, with %h standing for the handle, which is known only at
        // run time.
        const char *line;
    };
    const Case cases[] = {
        {"own port busy", false, {{"callback", "VT_GET_HBA_PORT"}, {"busy", 1}}, 0,
         HBA_STATUS_ERROR_BUSY, "KVXFC_GetAdapterPortAttributes(%h): driver returned busy."},
        {"discovered port busy", true, {{"callback", "VT_GET_DISC_PORT"}, {"busy", 1}}, 0,
         HBA_STATUS_ERROR_BUSY, "KVXFC_GetDiscoveredPortAttributes(%h): driver returned busy."},
        {"own port refused", false,
         {{"callback", "VT_GET_HBA_PORT"}, {"driver_status", "EXT_STATUS_DEVICE_OFFLINE"}}, 0,
         HBA_STATUS_ERROR_UNAVAILABLE, "KVXFC_GetAdapterPortAttributes(%h): vmkMgmt failed. stat="},
        {"no fourth discovered port", true, nullptr, 3, HBA_STATUS_ERROR_ILLEGAL_INDEX,
         "KVXFC_GetDiscoveredPortAttributes(%h): vmkMgmt failed. stat=9"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        host->clear_faults();
        // The last case needs no fault: the port has indexes 0 to 2, so index 3 is refused without
        // one.
        if (!c.fault.is_null()) fault(c.fault);
        KVXFC_PORTATTRIBUTES a;
        std::memset(&a, 0xEE, sizeof a);
        // A new capture for each case, so a line logged by an earlier case cannot satisfy this
        // one.
        vtfctest::LogCapture log(VT_LOG_ERROR);
        const HBA_STATUS got = c.disc ? KVXFC_GetDiscoveredPortAttributes(h, 0, c.index, &a)
                                      : KVXFC_GetAdapterPortAttributes(h, 0, &a);
        EXPECT_EQ(got, c.want);
        std::string line = c.line;
        // Each line in the table must contain %h; without it find returns npos and replace throws.
        line.replace(line.find("%h"), 2, std::to_string(h));
        EXPECT_TRUE(log.has(line)) << log.text();
        EXPECT_EQ(bytes_of(&a, sizeof a), bytes(sizeof a, 0xEE)) << "the record is untouched";
    }
}

TEST_F(OemPorts, NullRecordsAndStaleHandles) {
    const HBA_HANDLE h = open(10);
    KVXFC_PORTATTRIBUTES a;
    EXPECT_EQ(KVXFC_GetAdapterPortAttributes(h, 0, nullptr), HBA_STATUS_ERROR_ARG);
    EXPECT_EQ(KVXFC_GetDiscoveredPortAttributes(h, 0, 0, nullptr), HBA_STATUS_ERROR_ARG);
    // Nothing has been logged since setup, so this covers opening the handle as well as the two
    // refused calls.
    expect_requests({});
    std::memset(&a, 0xEE, sizeof a);
    // A handle that was not opened here, with a valid record, so that the handle alone is the
    // reason for the refusal.
    EXPECT_EQ(KVXFC_GetAdapterPortAttributes(h + 50, 0, &a), HBA_STATUS_ERROR_INVALID_HANDLE);
    EXPECT_EQ(KVXFC_GetDiscoveredPortAttributes(h + 50, 0, 0, &a),
              HBA_STATUS_ERROR_INVALID_HANDLE);
    EXPECT_EQ(bytes_of(&a, sizeof a), bytes(sizeof a, 0xEE));
    expect_requests({});
}

// Through both interfaces the same records, byte for byte.
TEST_F(OemPorts, TheSameRecordsAsTheSniaInterface) {
    for (uint64_t host_no : {10u, 90u}) {
        SCOPED_TRACE(host_no);
        const HBA_HANDLE h = open(host_no);
        KVXFC_PORTATTRIBUTES oem;
        HBA_PORTATTRIBUTES snia;
        // The same fill on both sides, so bytes that neither interface writes still compare equal.
        std::memset(&oem, 0x6B, sizeof oem);
        std::memset(&snia, 0x6B, sizeof snia);
        ASSERT_EQ(KVXFC_GetAdapterPortAttributes(h, 0, &oem), HBA_STATUS_OK);
        ASSERT_EQ(vthba_GetAdapterPortAttributes(h, 0, &snia), HBA_STATUS_OK);
        EXPECT_EQ(bytes_of(&oem, sizeof oem), bytes_of(&snia, sizeof snia));
    }
    const HBA_HANDLE h = open(10);
    // Covers the three discovered ports of the first function, indexes 0 to 2; both interfaces
    // take the same handle.
    for (HBA_UINT32 i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        KVXFC_PORTATTRIBUTES oem;
        HBA_PORTATTRIBUTES snia;
        std::memset(&oem, 0x6B, sizeof oem);
        std::memset(&snia, 0x6B, sizeof snia);
        ASSERT_EQ(KVXFC_GetDiscoveredPortAttributes(h, 0, i, &oem), HBA_STATUS_OK);
        ASSERT_EQ(vthba_GetDiscoveredPortAttributes(h, 0, i, &snia), HBA_STATUS_OK);
        EXPECT_EQ(bytes_of(&oem, sizeof oem), bytes_of(&snia, sizeof snia));
    }
}

} // namespace
