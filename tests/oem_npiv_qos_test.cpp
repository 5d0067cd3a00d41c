// NPIV QoS through the OEM interface against the simulated driver: the
// common checks in their order (record, signature, version, handle,
// adapter family, port kind, the virtual port named in the record), the
// objectives set, tuned and read back, the counters, the list of virtual
// ports (at most 256), the switch, and the capability and registration
// answers that need no driver.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <type_traits>
#include <vector>

#include "log_capture.h"
#include "oem_fixture.h"

using nlohmann::json;
using vtfctest::bytes;
using vtfctest::Req;

namespace {

// Two physical ports of `family` (10, 11) with one virtual port each
// (90 on 10, 91 on 11), and a CEDAR1 (20) with a virtual port (92).
json npiv_host(const std::string &family) {
    // The second card gets a PCI bus and port names of its own, to keep it apart from the card of
    // the tested family.
    json cedar = vtfctest::card("CEDAR1", 1, {}, 20);
    cedar["pci"]["bus"] = 7;
    cedar["ports"][0]["wwnn"] = "20:00:00:1b:7a:17:00:c0";
    cedar["ports"][0]["wwpn"] = "21:00:00:1b:7a:17:00:c0";
    // The last argument of each vport is the final byte of its names: host 90 gets 0x10, so its
    // port name is 21:00:00:1b:7a:17:80:10, which is what wwn(0x21, 0x10) builds.
    json d{{"name", "npiv"},
           {"adapters", {vtfctest::card(family, 2), cedar}},
           {"vports",
            {vtfctest::vport(10, 90, 0x10), vtfctest::vport(11, 91, 0x11),
             vtfctest::vport(20, 92, 0x20)}}};
    return d;
}

// Builds the names the virtual ports of npiv_host carry; for example wwn(0x20, 0x11) is
// 20:00:00:1b:7a:17:80:11, the node name of host 91.
HBA_WWN wwn(uint8_t kind, uint8_t last) { // kind 0x20 node, 0x21 port
    return HBA_WWN{{kind, 0, 0, 0x1b, 0x7a, 0x17, 0x80, last}};
}

// Starts a record with 0xEE in every byte, so that a field a call writes can be told from one it
// leaves alone, then sets the valid signature and version that the common checks ask for.
template <typename Rec> Rec npiv_record(uint8_t vport_last) {
    Rec r;
    std::memset(&r, 0xEE, sizeof r);
    std::memcpy(r.Signature, "KQVP", 4);
    r.Version = 1;
    // The branch is dropped at compile time for these three record types, so they need no WWPN and
    // WWNN members of their own; a plain if would have to compile for them too. For them
    // vport_last has no effect.
    if constexpr (!std::is_same_v<Rec, KV_NPIV_QOS_CAP> && !std::is_same_v<Rec, KV_NPIV_QOS_PROP> &&
                  !std::is_same_v<Rec, KV_NPIV_QOS_LIST>) {
        r.WWPN = wwn(0x21, vport_last);
        r.WWNN = wwn(0x20, vport_last);
    }
    return r;
}

// A complete objective record: the fields npiv_record left at 0xEE are given definite values here,
// so the only things that vary are the port, the type and the value.
KV_NPIV_QOS_PARAM param(uint8_t vport_last, uint16_t type, uint16_t value) {
    auto p = npiv_record<KV_NPIV_QOS_PARAM>(vport_last);
    p.ErrorCode = 0;
    p.SloType = type;
    p.SloValue = value;
    std::memset(p.Reserved, 0, sizeof p.Reserved);
    return p;
}

class OemNpiv : public oemtest::OemHost {
protected:
    // Unlike start() of the base class, this gives no card an FLT. The load sends requests of its
    // own, and they are dropped so that a test sees only what it caused itself.
    void start_npiv(const std::string &family = "BIRCH1") {
        unsetenv("VT_FCAPI_DEBUG");
        vt_debug = 0;
        use(npiv_host(family));
        ASSERT_EQ(KVXFC_LoadLibrary(), HBA_STATUS_OK);
        host->clear_requests();
    }
};

// ================================================================ checks

// The common checks of set, get, tune and performance, each row on every
// one of the four; nothing reaches the driver.
TEST_F(OemNpiv, CommonChecksInOrder) {
    start_npiv("ALDER2");
    // One handle for each way a port can fit or not: a physical port of the tested family, its
    // virtual port, and a physical port of the unsupported family.
    const HBA_HANDLE phys = open(10), vport = open(90), cedar = open(20);
    // One faulty call and the answer it must get. "%h" in the log text stands for the handle,
    // whose number is known only once the port has been opened.
    struct Case {
        const char *what;
        const HBA_HANDLE *dev;
        uint8_t vport_last;
        int signature_byte; // -1: "KQVP"
        uint16_t version;
        bool null;
        HBA_STATUS want;
        std::string line; // after the function name
    };
    // A handle number that none of the opens above is expected to have returned.
    HBA_HANDLE stale = 200;
    // Rows with two faults at once pin the order of the checks: a bad signature on a stale handle
    // must give ERROR_ARG, not INVALID_HANDLE. The name ending in 0x11 does exist, but on port 11,
    // so port 10 must refuse it just like 0x55, which exists nowhere.
    const Case cases[] = {
        {"null record", &phys, 0x10, -1, 1, true, HBA_STATUS_ERROR_ARG, "(%h): NULL buffer."},
        {"bad signature", &phys, 0x10, 'X', 1, false, HBA_STATUS_ERROR_ARG, ": Invalid Signature."},
        {"version 2", &phys, 0x10, -1, 2, false, HBA_STATUS_ERROR_ARG,
         ": Invalid header version."},
        {"bad signature before a stale handle", &stale, 0x10, 'X', 1, false,
         HBA_STATUS_ERROR_ARG, ": Invalid Signature."},
        {"stale handle", &stale, 0x10, -1, 1, false, HBA_STATUS_ERROR_INVALID_HANDLE,
         "(%h): get pdb failed."},
        {"CEDAR1 port", &cedar, 0x20, -1, 1, false, HBA_STATUS_ERROR_NOT_SUPPORTED,
         "(%h): HBA not supported."},
        {"a virtual-port handle", &vport, 0x10, -1, 1, false, HBA_STATUS_ERROR_ARG,
         "(%h): Not supported for virtual port."},
        {"another parent's virtual port", &phys, 0x11, -1, 1, false, HBA_STATUS_ERROR_ARG,
         "(%h): Invalid vport WWNN/WWPN."},
        {"names of no virtual port", &phys, 0x55, -1, 1, false, HBA_STATUS_ERROR_ARG,
         "(%h): Invalid vport WWNN/WWPN."},
    };
    // The lambdas hide the record type behind a void pointer, so one loop can drive all four
    // functions; perf tells which of the two record types to hand over.
    struct Fn {
        const char *name;
        std::function<HBA_STATUS(HBA_HANDLE, void *)> run;
        bool perf;
    };
    const Fn fns[] = {
        {"KVXFC_NpivSetQos",
         [](HBA_HANDLE d, void *r) { return KVXFC_NpivSetQos(d, (KV_NPIV_QOS_PARAM *)r); }, false},
        {"KVXFC_NpivGetQos",
         [](HBA_HANDLE d, void *r) { return KVXFC_NpivGetQos(d, (KV_NPIV_QOS_PARAM *)r); }, false},
        {"KVXFC_NpivQosTuneSlo",
         [](HBA_HANDLE d, void *r) { return KVXFC_NpivQosTuneSlo(d, (KV_NPIV_QOS_PARAM *)r); },
         false},
        {"KVXFC_NpivQosGetPerf",
         [](HBA_HANDLE d, void *r) { return KVXFC_NpivQosGetPerf(d, (KV_NPIV_QOS_PERF *)r); },
         true},
    };
    // Four functions times nine rows make 36 calls. The records are built afresh for each, because
    // the faults are patched straight into their bytes.
    for (const Fn &fn : fns)
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(fn.name) + ": " + c.what);
            KV_NPIV_QOS_PARAM p = param(c.vport_last, VT_NPIV_QOS_TYPE_BW, 40);
            KV_NPIV_QOS_PERF q = npiv_record<KV_NPIV_QOS_PERF>(c.vport_last);
            uint8_t *rec = fn.perf ? reinterpret_cast<uint8_t *>(&q) : reinterpret_cast<uint8_t *>(&p);
            // Byte 2 is the third letter of the signature, so 'X' turns "KQVP" into "KQXP".
            if (c.signature_byte >= 0) rec[2] = uint8_t(c.signature_byte);
            // The version follows the four signature bytes. Writing its low byte is enough, since
            // npiv_record set the version to 1 and the high byte is already 0.
            rec[4] = uint8_t(c.version);
            const bytes before(rec, rec + (fn.perf ? sizeof q : sizeof p));
            vtfctest::LogCapture log(VT_LOG_ERROR);
            EXPECT_EQ(fn.run(*c.dev, c.null ? nullptr : rec), c.want);
            std::string line = c.line;
            // With handle 3, "(%h): NULL buffer." becomes "(3): NULL buffer.". The signature and
            // version messages name no handle and stay as they are.
            const size_t at = line.find("%h");
            if (at != std::string::npos) line.replace(at, 2, std::to_string(*c.dev));
            // The tune's own line, then the set's: either names the line.
            const std::string inner = std::string(fn.name) == "KVXFC_NpivQosTuneSlo"
                                          ? "KVXFC_NpivSetQos" : fn.name;
            EXPECT_TRUE(log.has(inner + line)) << log.text();
            EXPECT_EQ(bytes(rec, rec + before.size()), before) << "the record is untouched";
            expect_requests({});
        }
}

// ================================================================ set, tune, get

TEST_F(OemNpiv, SetThenGetTheObjective) {
    start_npiv();
    const HBA_HANDLE h = open(11);
    KV_NPIV_QOS_PARAM p = param(0x11, VT_NPIV_QOS_TYPE_LATENCY, 250);
    ASSERT_EQ(KVXFC_NpivSetQos(h, &p), HBA_STATUS_OK);
    // Type and value start at 0, so the 250 checked below can only have come from the driver's
    // answer.
    KV_NPIV_QOS_PARAM g = param(0x11, 0, 0);
    ASSERT_EQ(KVXFC_NpivGetQos(h, &g), HBA_STATUS_OK);
    EXPECT_EQ(g.SloType, VT_NPIV_QOS_TYPE_LATENCY);
    EXPECT_EQ(g.SloValue, 250);
    EXPECT_EQ(std::memcmp(g.WWNN.wwn, wwn(0x20, 0x11).wwn, 8), 0);
    // Both calls use the same request on the physical port's host. The set carries type and value,
    // while for the get only the name of the virtual port is expected.
    expect_requests({{"VT_HOST_SIDE_QOS", 11,
                      {{"wwpn", "21:00:00:1b:7a:17:80:11"}, {"slo_type", 1}, {"slo_value", 250}}},
                     {"VT_HOST_SIDE_QOS", 11, {{"wwpn", "21:00:00:1b:7a:17:80:11"}}}});
}

// Tuning is setting: the same requests, the same outcome, the same result
// when the driver refuses.
TEST_F(OemNpiv, TuneIsSet) {
    struct Case {
        uint16_t type, value;
    };
    // The refused type 7 is included so that set and tune are compared on failure as well: same
    // status, and the same objective in force afterwards.
    for (const Case &c : {Case{VT_NPIV_QOS_TYPE_BW, 60}, Case{VT_NPIV_QOS_TYPE_THRUPUT, 9},
                          Case{7, 1} /* refused by the driver */}) {
        SCOPED_TRACE(c.type);
        std::vector<json> fields[2];
        // Index 0 holds the pass that sets, index 1 the pass that tunes.
        HBA_STATUS got[2];
        uint16_t stored[2][2];
        for (int tune = 0; tune < 2; ++tune) {
            // Each pass gets a newly built host, so the tune cannot find an objective left over
            // from the set.
            start_npiv();
            const HBA_HANDLE h = open(10);
            KV_NPIV_QOS_PARAM p = param(0x10, c.type, c.value);
            got[tune] = tune ? KVXFC_NpivQosTuneSlo(h, &p) : KVXFC_NpivSetQos(h, &p);
            // The requests are copied before the read-back below sends one more, which is why
            // exactly one is expected per pass.
            for (const auto &r : host->requests()) fields[tune].push_back(r.fields);
            KV_NPIV_QOS_PARAM g = param(0x10, 0, 0);
            EXPECT_EQ(KVXFC_NpivGetQos(h, &g), HBA_STATUS_OK);
            stored[tune][0] = g.SloType;
            stored[tune][1] = g.SloValue;
            // Ends this pass's load, so that the next start_npiv begins from nothing.
            unload();
        }
        EXPECT_EQ(got[0], got[1]);
        EXPECT_EQ(fields[0], fields[1]);
        ASSERT_EQ(fields[0].size(), 1u);
        EXPECT_EQ(stored[0][0], stored[1][0]);
        EXPECT_EQ(stored[0][1], stored[1][1]);
    }
}

TEST_F(OemNpiv, DriverRefusalIsTranslated) {
    start_npiv();
    const HBA_HANDLE h = open(10);
    // The record passes the library's own checks, so the request does go out. The driver's status
    // 6 appears in the log, while the caller gets HBA_STATUS_ERROR_ARG.
    KV_NPIV_QOS_PARAM p = param(0x10, 9, 1); // no such objective type
    vtfctest::LogCapture log(VT_LOG_ERROR);
    EXPECT_EQ(KVXFC_NpivSetQos(h, &p), HBA_STATUS_ERROR_ARG);
    EXPECT_TRUE(log.has("KVXFC_NpivSetQos(" + std::to_string(h) +
                        "): set driver cache failed. status=6"))
        << log.text();
}

TEST_F(OemNpiv, PerformanceCounters) {
    start_npiv("BIRCH2");
    const HBA_HANDLE h = open(10);
    // b is copied from a before either call, so both calls start from the same record and a
    // difference between them comes from the answers.
    KV_NPIV_QOS_PERF a = npiv_record<KV_NPIV_QOS_PERF>(0x10), b = a;
    ASSERT_EQ(KVXFC_NpivQosGetPerf(h, &a), HBA_STATUS_OK);
    ASSERT_EQ(KVXFC_NpivQosGetPerf(h, &b), HBA_STATUS_OK);
    EXPECT_GT(a.InputMegaBytes, 0u);
    EXPECT_GT(b.InputMegaBytes, a.InputMegaBytes) << "the counters grow while traffic flows";
    EXPECT_GT(b.OutputMegaBytes, a.OutputMegaBytes);
    // ErrorCode was 0xEEEE before the call, so this also shows that the call fills it in.
    EXPECT_EQ(a.ErrorCode, VT_NPIV_SUCCESS);
    EXPECT_EQ(count("VT_HOST_SIDE_QOS", 10), 2u);
}

// ================================================================ list

TEST_F(OemNpiv, ListOfTheVirtualPorts) {
    start_npiv();
    const HBA_HANDLE h = open(10);
    struct Case {
        uint16_t entries;
        HBA_STATUS want;
    };
    // Room of 8 + 32 * 256 bytes and 64 more: a NumOfEntries above 256 is
    // asked for as 256, and nothing past 8,200 bytes is touched.
    for (const Case &c : {Case{1, HBA_STATUS_OK}, Case{2, HBA_STATUS_OK}, Case{256, HBA_STATUS_OK},
                          Case{300, HBA_STATUS_OK}, Case{0xFFFF, HBA_STATUS_OK},
                          Case{0, HBA_STATUS_ERROR_ARG}}) {
        SCOPED_TRACE(c.entries);
        host->clear_requests();
        // 8 header bytes and 256 entries of 32 make 8,200; the 64 bytes behind them are a guard
        // that must still read 0xEE.
        std::vector<uint8_t> mem(8200 + 64, 0xEE);
        auto *list = reinterpret_cast<KV_NPIV_QOS_LIST *>(mem.data());
        std::memcpy(list->Signature, "KQVP", 4);
        list->Version = 1;
        // On the way in this is the room the caller offers, on return the number of ports found.
        // Offering 300 therefore still comes back as 1.
        list->NumOfEntries = c.entries;
        vtfctest::LogCapture log(VT_LOG_ERROR);
        ASSERT_EQ(KVXFC_NpivQosGetList(h, list), c.want);
        // This is checked before the refused case leaves the loop, so it covers that case as well.
        EXPECT_EQ(bytes(mem.begin() + 8200, mem.end()), bytes(64, 0xEE)) << "past 8,200 bytes";
        if (c.want != HBA_STATUS_OK) {
            EXPECT_TRUE(log.has("KVXFC_NpivQosGetList: Invalid number of entries."));
            expect_requests({});
            continue;
        }
        expect_requests({{"VT_GET_VPORT_LIST", 10}});
        EXPECT_EQ(list->NumOfEntries, 1);
        // Host 90 is the only virtual port on port 10; those of the other physical ports, 91 and
        // 92, must not be listed.
        EXPECT_EQ(std::memcmp(list->Vp[0].WWPN.wwn, wwn(0x21, 0x10).wwn, 8), 0);
        EXPECT_EQ(std::memcmp(list->Vp[0].WWNN.wwn, wwn(0x20, 0x10).wwn, 8), 0);
    }
}

TEST_F(OemNpiv, ListChecks) {
    start_npiv();
    const HBA_HANDLE v = open(90), cedar = open(20);
    // One record serves all the calls. It is valid apart from the fault each call brings, until
    // the version is changed for the last one.
    auto list = npiv_record<KV_NPIV_QOS_LIST>(0);
    list.NumOfEntries = 1;
    EXPECT_EQ(KVXFC_NpivQosGetList(v, &list), HBA_STATUS_ERROR_ARG);
    EXPECT_EQ(KVXFC_NpivQosGetList(cedar, &list), HBA_STATUS_ERROR_NOT_SUPPORTED);
    EXPECT_EQ(KVXFC_NpivQosGetList(v, nullptr), HBA_STATUS_ERROR_ARG);
    list.Version = 3;
    EXPECT_EQ(KVXFC_NpivQosGetList(v, &list), HBA_STATUS_ERROR_ARG);
    expect_requests({});
}

// ================================================================ switch

TEST_F(OemNpiv, EnableAndDisable) {
    start_npiv();
    const HBA_HANDLE h = open(11), v = open(91), cedar = open(20);
    EXPECT_EQ(KVXFC_NpivEnableQos(h), HBA_STATUS_OK);
    EXPECT_EQ(KVXFC_NpivDisableQos(h), HBA_STATUS_OK);
    const auto log = requests_of("VT_HOST_SIDE_QOS");
    ASSERT_EQ(log.size(), 2u);
    // The two requests have the same name, so the change each one made in the simulated driver
    // tells them apart, in the order of the calls.
    EXPECT_EQ(log[0].change, "NPIV QoS enabled");
    EXPECT_EQ(log[1].change, "NPIV QoS disabled");
    // Forgets the two accepted requests, so that the empty list expected at the end speaks for the
    // refusals alone.
    host->clear_requests();
    EXPECT_EQ(KVXFC_NpivEnableQos(v), HBA_STATUS_ERROR_ARG);
    EXPECT_EQ(KVXFC_NpivDisableQos(cedar), HBA_STATUS_ERROR_NOT_SUPPORTED);
    EXPECT_EQ(KVXFC_NpivDisableQos(300), HBA_STATUS_ERROR_INVALID_HANDLE);
    expect_requests({});
}

// ================================================================ answered here

TEST_F(OemNpiv, CapabilityAndRegistrationWithoutTheDriver) {
    for (const char *family : {"BIRCH1", "ASPEN2"}) {
        SCOPED_TRACE(family);
        start_npiv(family);
        // These two calls want a virtual port, the reverse of set and get, which refuse one.
        const HBA_HANDLE v = open(90);
        // The library's own entry for the same port, against which the identifiers in the
        // registration answer are compared.
        const vt_priv_db *p = vtfctest::port_of(90);
        ASSERT_NE(p, nullptr);

        KV_NPIV_QOS_CAP cap;
        std::memset(&cap, 0xEE, sizeof cap);
        ASSERT_EQ(KVXFC_NpivQosGetCap(v, &cap), HBA_STATUS_OK);
        EXPECT_EQ(std::memcmp(cap.Signature, "KQVP", 4), 0);
        EXPECT_EQ(cap.Version, 1);
        EXPECT_EQ(cap.NumOfCap, 1);
        EXPECT_EQ(cap.Cap[0], VT_NPIV_CAP_QUANT_BW_ONLY);
        // What is not named keeps the caller's bytes.
        EXPECT_EQ(cap.ErrorCode, 0xEEEE);
        // 0xEEEE is two untouched fill bytes read as one 16-bit field.
        EXPECT_EQ(cap.NumOfVps, 0xEEEE);
        EXPECT_EQ(cap.NumOfQosVps, 0xEEEE);
        // Starts at 1, because Cap[0] holds the single capability reported.
        for (int i = 1; i < KV_NPIV_QOS_MAX_CAP; ++i) EXPECT_EQ(cap.Cap[i], 0xEEEE) << i;
        for (uint16_t r : cap.Reserved) EXPECT_EQ(r, 0xEEEE);

        KV_NPIV_QOS_PROP prop;
        std::memset(&prop, 0xEE, sizeof prop);
        ASSERT_EQ(KVXFC_NpivQosCompRegister(v, &prop), HBA_STATUS_OK);
        EXPECT_EQ(std::memcmp(prop.Signature, "KQVP", 4), 0);
        EXPECT_EQ(prop.Version, 1);
        EXPECT_EQ(prop.CompType, CNTLR_CLASS_FIBRE_CHANNEL);
        EXPECT_EQ(prop.VendorId, p->hw_info->vendor_id);
        EXPECT_EQ(prop.DeviceId, p->hw_info->device_id);
        // The vendor is compared with a fixed number too, so that a wrong value in the library's
        // entry could not confirm itself.
        EXPECT_EQ(prop.VendorId, 0x7A17);
        EXPECT_EQ(prop.ErrorCode, 0xEEEE);
        for (uint16_t r : prop.Reserved) EXPECT_EQ(r, 0xEEEE);
        expect_requests({});
        // Releases this family's host before the next one is built.
        unload();
    }
}

TEST_F(OemNpiv, CapabilityAndRegistrationRefusals) {
    start_npiv();
    const HBA_HANDLE phys = open(10), cedar_v = open(92);
    struct Case {
        const char *what;
        HBA_HANDLE dev;
        bool null;
        HBA_STATUS want;
        const char *line;
    };
    // The null record is passed with a physical port, which is a fault as well. Both give
    // ERROR_ARG, so it is the log line that shows the null check comes first.
    const Case cases[] = {
        {"physical port", phys, false, HBA_STATUS_ERROR_ARG, "): Not supported for physical port."},
        {"CEDAR1 virtual port", cedar_v, false, HBA_STATUS_ERROR_NOT_SUPPORTED,
         "): HBA not supported."},
        {"null record", phys, true, HBA_STATUS_ERROR_ARG, "): NULL buffer."},
        {"stale handle", 300, false, HBA_STATUS_ERROR_INVALID_HANDLE, "): get pdb failed."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        KV_NPIV_QOS_CAP cap;
        KV_NPIV_QOS_PROP prop;
        std::memset(&cap, 0xEE, sizeof cap);
        std::memset(&prop, 0xEE, sizeof prop);
        vtfctest::LogCapture log(VT_LOG_ERROR);
        EXPECT_EQ(KVXFC_NpivQosGetCap(c.dev, c.null ? nullptr : &cap), c.want);
        EXPECT_EQ(KVXFC_NpivQosCompRegister(c.dev, c.null ? nullptr : &prop), c.want);
        // The closing parenthesis is cut off again below, because each expected text begins with
        // it: "(3" and "): NULL buffer." join to "(3): NULL buffer.".
        const std::string h = "(" + std::to_string(c.dev) + ")";
        EXPECT_TRUE(log.has("KVXFC_NpivQosGetCap" + h.substr(0, h.size() - 1) + c.line))
            << log.text();
        EXPECT_TRUE(log.has("KVXFC_NpivQosCompRegister" + h.substr(0, h.size() - 1) + c.line));
        // A refused call must leave the caller's whole record alone, so it is compared with a
        // second one filled the same way.
        KV_NPIV_QOS_CAP untouched;
        std::memset(&untouched, 0xEE, sizeof untouched);
        EXPECT_EQ(std::memcmp(&cap, &untouched, sizeof cap), 0);
        expect_requests({});
    }
}

} // namespace
