// Port QoS through the OEM interface against the simulated driver: the
// record's checks (size, signature, version, checksum) before any request,
// the persistent copy in the QoS region chosen by chip and PCI function
// (flash first, then the driver; a failed flash write leaves the driver
// alone), reads from flash and from the driver, and the switch.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "alloc_seam.h"
#include "log_capture.h"
#include "oem_fixture.h"

using oemtest::QosRecord;
using vtfctest::bytes;
using vtfctest::Req;
using nlohmann::json;

namespace {

// One card of `family` with `nports` ports (functions 0.., host numbers
// 10..) and a virtual port (90) on the first.
json qos_host(const std::string &family, int nports = 4) {
    json d = vtfctest::host_of(vtfctest::card(family, nports));
    d["vports"] = {vtfctest::vport(10, 90, 1)};
    return d;
}

class OemQos : public oemtest::OemHost {
protected:
    // The simulator's own flash layouts (no FLT of the test's).
    void start_default(const json &d) {
        unsetenv("VT_FCAPI_DEBUG");
        vt_debug = 0;
        use(d);
        ASSERT_EQ(KVXFC_LoadLibrary(), HBA_STATUS_OK);
        host->clear_requests();
    }
};

// ================================================================ checks

// Length 16 with a good checksum passes; a change of any byte that the
// checksum covers (after signature and version, which have their own
// refusals) makes it fail, before anything is sent.
TEST_F(OemQos, ChecksumOverTheHeader) {
    start_default(qos_host("BIRCH2", 2));
    const HBA_HANDLE h = open(10);
    {
        QosRecord q(0, KV_QOS_ATTR_ENABLE);
        ASSERT_EQ(q.get16(6), 16);
        EXPECT_EQ(KVXFC_QosSetConfig(h, q.size, q.cfg()), HBA_STATUS_OK);
        expect_requests({{"VT_FCP_PRIO_CFG_CMD", 10, {{"len", 16}}}});
    }
    for (size_t at = 6; at < 16; ++at) {
        SCOPED_TRACE("byte " + std::to_string(at));
        host->clear_requests();
        QosRecord q(0, KV_QOS_ATTR_ENABLE);
        q.mem[at] = uint8_t(q.mem[at] + 1);
        vtfctest::LogCapture log(VT_LOG_ERROR);
        EXPECT_EQ(KVXFC_QosSetConfig(h, q.size, q.cfg()), HBA_STATUS_ERROR_ARG);
        EXPECT_TRUE(log.has("KVXFC_QosSetConfig(" + std::to_string(h) + "): Invalid Checksum."))
            << log.text();
        expect_requests({});
    }
}

TEST_F(OemQos, LengthDecidesWhatTheChecksumCovers) {
    start_default(qos_host("BIRCH2", 2));
    const HBA_HANDLE h = open(10);
    struct Case {
        const char *what;
        int length;       // -1: as sealed
        int bad_checksum; // added to the checksum after sealing
        uint32_t size;    // the caller's size; 0: the record's
        HBA_STATUS want;
    };
    const Case cases[] = {
        {"sealed over the whole record", -1, 0, 0, HBA_STATUS_OK},
        {"length 0: no checksum at all", 0, 0x1234, 0, HBA_STATUS_OK},
        {"length 1: no whole word", 1, 0x1234, 0, HBA_STATUS_OK},
        {"length 16 of 48", 16, 0, 0, HBA_STATUS_OK},
        {"sealed, then the checksum changed", -1, 1, 0, HBA_STATUS_ERROR_ARG},
        // Words past the caller's size are not read: sealed over 64 bytes
        // whose last 16 are past the 48 given, the record is refused.
        {"length beyond the size", 64, 0, 48, HBA_STATUS_ERROR_ARG},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        host->clear_requests();
        QosRecord q(1, KV_QOS_ATTR_ENABLE, 64);
        if (c.length >= 0) {
            if (c.length == 64) std::memset(q.mem.data() + 48, 0, 16);
            q.seal(uint16_t(c.length));
        }
        q.put16(8, uint16_t(q.get16(8) + c.bad_checksum));
        const uint32_t size = c.size ? c.size : q.size;
        EXPECT_EQ(KVXFC_QosSetConfig(h, size, q.cfg()), c.want);
        EXPECT_EQ(count("VT_FCP_PRIO_CFG_CMD"), c.want == HBA_STATUS_OK ? 1u : 0u);
    }
}

// Sizes, signatures and versions, refused before the handle is looked at
// (a stale handle would say otherwise) and before any request.
TEST_F(OemQos, RecordRefusals) {
    start_default(qos_host("BIRCH2", 2));
    const HBA_HANDLE h = open(10);
    struct Case {
        const char *what;
        bool set;
        uint32_t size;
        int signature_byte; // -1: "KQOS"
        uint16_t version;
        bool null;
        HBA_STATUS want;
        const char *line;
    };
    const Case cases[] = {
        {"get 0x8001 bytes", false, 0x8001, -1, 1, false, HBA_STATUS_ERROR_ARG,
         "): Zero sized or NULL buffer."},
        {"get 0 bytes", false, 0, -1, 1, false, HBA_STATUS_ERROR_ARG,
         "): Zero sized or NULL buffer."},
        {"get 15 bytes: shorter than the header", false, 15, -1, 1, false,
         HBA_STATUS_ERROR_ARG, "): Zero sized or NULL buffer."},
        {"get a null record", false, 64, -1, 1, true, HBA_STATUS_ERROR_ARG,
         "): Zero sized or NULL buffer."},
        {"get a bad signature", false, 64, 'X', 1, false, HBA_STATUS_ERROR_ARG,
         "): Invalid Signature."},
        {"set 0x8001 bytes: beyond the driver's limit", true, 0x8001, -1, 1, false,
         HBA_STATUS_ERROR_ARG, "): buffer too big. size=8001h"},
        {"set 15 bytes", true, 15, -1, 1, false, HBA_STATUS_ERROR_ARG,
         "): Zero sized or NULL buffer."},
        {"set 0 bytes", true, 0, -1, 1, false, HBA_STATUS_ERROR_ARG,
         "): Zero sized or NULL buffer."},
        {"set a null record", true, 64, -1, 1, true, HBA_STATUS_ERROR_ARG,
         "): Zero sized or NULL buffer."},
        {"set a bad signature", true, 64, 'q', 1, false, HBA_STATUS_ERROR_ARG,
         "): Invalid Signature."},
        {"set version 2", true, 64, -1, 2, false, HBA_STATUS_ERROR_ARG,
         "): Invalid header version."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        host->clear_requests();
        QosRecord q(1, KV_QOS_ATTR_ENABLE, 0x8001);
        if (c.signature_byte >= 0) q.mem[1] = uint8_t(c.signature_byte);
        q.put16(4, c.version);
        q.seal(0);
        vtfctest::LogCapture log(VT_LOG_ERROR);
        for (HBA_HANDLE dev : {h, HBA_HANDLE(777)}) {
            KV_QOS_CONFIG *rec = c.null ? nullptr : q.cfg();
            const HBA_STATUS got = c.set ? KVXFC_QosSetConfig(dev, c.size, rec)
                                         : KVXFC_QosGetConfig(dev, c.size, rec);
            EXPECT_EQ(got, c.want) << "handle " << dev;
        }
        EXPECT_TRUE(log.has(c.line)) << log.text();
        EXPECT_FALSE(log.has("get pdb failed")) << "refused before the handle";
        expect_requests({});
    }
}

TEST_F(OemQos, ReadOfTheLargestRecordIsAccepted) {
    start_default(qos_host("BIRCH2", 2));
    const HBA_HANDLE h = open(10);
    QosRecord q(0, 0, KV_QOS_CFG_SIZE);
    EXPECT_EQ(KVXFC_QosGetConfig(h, KV_QOS_CFG_SIZE, q.cfg()), HBA_STATUS_OK);
    expect_requests({{"VT_FCP_PRIO_CFG_CMD", 10, {{"len", 0x8000}}}});
    QosRecord s(0, 0, KV_QOS_CFG_SIZE);
    s.seal(0);
    EXPECT_EQ(KVXFC_QosSetConfig(h, KV_QOS_CFG_SIZE, s.cfg()), HBA_STATUS_OK);
}

// Every port QoS call on a virtual port, and on a stale handle.
TEST_F(OemQos, VirtualPortsAndStaleHandles) {
    start_default(qos_host("BIRCH2", 2));
    const HBA_HANDLE v = open(90);
    QosRecord q(1, KV_QOS_ATTR_PERSIST);
    struct Call {
        const char *fn;
        std::function<HBA_STATUS(HBA_HANDLE)> run;
    };
    const Call calls[] = {
        {"KVXFC_QosEnable", [](HBA_HANDLE d) { return KVXFC_QosEnable(d); }},
        {"KVXFC_QosDisable", [](HBA_HANDLE d) { return KVXFC_QosDisable(d); }},
        {"KVXFC_QosGetConfig",
         [&](HBA_HANDLE d) { return KVXFC_QosGetConfig(d, q.size, q.cfg()); }},
        {"KVXFC_QosSetConfig",
         [&](HBA_HANDLE d) { return KVXFC_QosSetConfig(d, q.size, q.cfg()); }},
    };
    for (const Call &c : calls) {
        SCOPED_TRACE(c.fn);
        q = QosRecord(1, KV_QOS_ATTR_PERSIST);
        vtfctest::LogCapture log(VT_LOG_ERROR);
        EXPECT_EQ(c.run(v), HBA_STATUS_ERROR_ARG);
        EXPECT_TRUE(log.has(std::string(c.fn) + "(" + std::to_string(v) +
                            "): Not supported for vport."))
            << log.text();
        EXPECT_EQ(c.run(v + 100), HBA_STATUS_ERROR_INVALID_HANDLE);
        EXPECT_TRUE(log.has(std::string(c.fn) + "(" + std::to_string(v + 100) +
                            "): get pdb failed."));
        expect_requests({});
    }
}

// ================================================================ persistent

// The region by chip and PCI function: the record lands there (the rest
// of the region cleared, the other QoS regions untouched), written before
// the driver is told; both reads give it back.
TEST_F(OemQos, PersistentSetGoesToTheRegionOfTheFunctionThenToTheDriver) {
    struct Case {
        const char *family;
        int nports;
        uint64_t host_no; // function = host_no - 10
        uint32_t at;
        std::vector<uint32_t> others;
    };
    const Case cases[] = {
        {"BIRCH1", 2, 11, 0x0F8000, {0x0F0000}},
        {"BIRCH2", 2, 10, 0x0F0000, {0x0F8000}},
        {"ALDER2", 2, 11, 0x048000, {0x040000}},
        {"CEDAR1", 2, 10, 0x1B0000, {0x1B8000}},
        {"DOGWOOD1", 4, 10, 0x1B0000, {0x1B8000, 0x1C0000, 0x1C8000}},
        {"DOGWOOD2", 4, 11, 0x1B8000, {0x1B0000, 0x1C0000, 0x1C8000}},
        {"DOGWOOD3", 4, 12, 0x1C0000, {0x1B0000, 0x1B8000, 0x1C8000}},
        {"DOGWOOD1", 4, 13, 0x1C8000, {0x1B0000, 0x1B8000, 0x1C0000}},
    };
    constexpr uint32_t kRegion = 0x8000;
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.family) + " function " + std::to_string(c.host_no - 10));
        start_default(qos_host(c.family, c.nports));
        const HBA_HANDLE h = open(c.host_no);
        vtfctest::write_flash(*host, c.host_no, c.at, bytes(kRegion, 0x5A));
        for (uint32_t o : c.others) vtfctest::write_flash(*host, c.host_no, o, bytes(64, 0x77));
        host->clear_requests();

        QosRecord q(2, KV_QOS_ATTR_PERSIST | KV_QOS_ATTR_ENABLE);
        ASSERT_EQ(KVXFC_QosSetConfig(h, q.size, q.cfg()), HBA_STATUS_OK);

        const auto &log = host->requests();
        ASSERT_FALSE(log.empty());
        size_t first_write = log.size(), prio = log.size();
        for (size_t i = 0; i < log.size(); ++i) {
            if (log[i].callback == "VT_WRITE_FLASH" && first_write == log.size()) first_write = i;
            if (log[i].callback == "VT_FCP_PRIO_CFG_CMD") prio = i;
        }
        ASSERT_LT(first_write, log.size()) << "no flash write";
        ASSERT_LT(prio, log.size()) << "the driver was not told";
        EXPECT_LT(first_write, prio) << "flash first, then the driver";
        EXPECT_EQ(log.back().callback, "VT_FCP_PRIO_CFG_CMD");
        EXPECT_EQ(log.back().fields.value("len", 0u), q.size);
        EXPECT_EQ(count("VT_FCP_PRIO_CFG_CMD"), 1u);

        const bytes region = vtfctest::read_flash(*host, c.host_no, c.at, kRegion);
        EXPECT_EQ(bytes(region.begin(), region.begin() + q.size), q.record());
        EXPECT_EQ(bytes(region.begin() + q.size, region.end()), bytes(kRegion - q.size, 0))
            << "no older record stays behind the new one";
        for (uint32_t o : c.others)
            EXPECT_EQ(vtfctest::read_flash(*host, c.host_no, o, 64), bytes(64, 0x77)) << o;

        // Read back from flash (the record asks for the persistent copy)
        // and from the driver.
        QosRecord from_flash(0, KV_QOS_ATTR_PERSIST, q.size);
        ASSERT_EQ(KVXFC_QosGetConfig(h, q.size, from_flash.cfg()), HBA_STATUS_OK);
        EXPECT_EQ(bytes(from_flash.mem.begin(), from_flash.mem.begin() + q.size), q.record());
        QosRecord from_driver(0, 0, q.size);
        ASSERT_EQ(KVXFC_QosGetConfig(h, q.size, from_driver.cfg()), HBA_STATUS_OK);
        EXPECT_EQ(bytes(from_driver.mem.begin(), from_driver.mem.begin() + q.size), q.record());
        unload();
    }
}

// The region is bigger than the caller's record: the read gives the
// caller exactly its size, never the bytes after it.
TEST_F(OemQos, PersistentReadStopsAtTheCallersSize) {
    start_default(qos_host("BIRCH2", 2));
    const HBA_HANDLE h = open(10);
    bytes content(0x8000);
    for (size_t i = 0; i < content.size(); ++i) content[i] = uint8_t(i * 7 + 1);
    std::memcpy(content.data(), "KQOS", 4);
    vtfctest::write_flash(*host, 10, 0x0F0000, content);
    for (uint32_t size : {16u, 48u, 0x1000u}) {
        SCOPED_TRACE(size);
        QosRecord q(0, KV_QOS_ATTR_PERSIST, size + 64);
        ASSERT_EQ(KVXFC_QosGetConfig(h, size, q.cfg()), HBA_STATUS_OK);
        EXPECT_EQ(bytes(q.mem.begin(), q.mem.begin() + size),
                  bytes(content.begin(), content.begin() + size));
        EXPECT_EQ(bytes(q.mem.begin() + size, q.mem.end()), bytes(64, 0xEE)) << "past the size";
    }
}

TEST_F(OemQos, FailedFlashWriteLeavesTheDriverAlone) {
    start_default(qos_host("BIRCH2", 2));
    const HBA_HANDLE h = open(11);
    fault({{"callback", "VT_WRITE_FLASH"}, {"driver_status", "EXT_STATUS_DEV_NOT_FOUND"}});
    QosRecord q(1, KV_QOS_ATTR_PERSIST);
    vtfctest::LogCapture log(VT_LOG_ERROR);
    EXPECT_EQ(KVXFC_QosSetConfig(h, q.size, q.cfg()), HBA_STATUS_ERROR_ILLEGAL_INDEX);
    EXPECT_TRUE(log.has("KVXFC_QosSetConfig(" + std::to_string(h) +
                        "): flash write failed. status="))
        << log.text();
    EXPECT_GE(count("VT_WRITE_FLASH"), 1u);
    EXPECT_EQ(count("VT_FCP_PRIO_CFG_CMD"), 0u) << "the driver is not told";
}

// A record larger than the region, with the persistent bit: refused
// before the flash is read or written (the flash keeps its content).
TEST_F(OemQos, PersistentSetLargerThanTheRegionIsRefusedBeforeTheFlash) {
    auto layout = vtfctest::small_layout();
    layout.push_back({0x87, 0x100000, 0x4000});
    start(qos_host("DOGWOOD1"), layout);
    const HBA_HANDLE h = open(10);
    vtfctest::write_flash(*host, 10, 0x100000, bytes(0x4000, 0x5A));
    host->clear_requests();
    QosRecord q(0x200, KV_QOS_ATTR_PERSIST); // 16 + 32 * 512 = 0x4010 bytes
    q.seal(0);
    vtfctest::LogCapture log(VT_LOG_ERROR | VT_LOG_TRACE);
    EXPECT_EQ(KVXFC_QosSetConfig(h, q.size, q.cfg()), HBA_STATUS_ERROR_ARG);
    EXPECT_TRUE(log.has(": size=4000h")) << log.text();
    expect_requests({});
    EXPECT_EQ(vtfctest::read_flash(*host, 10, 0x100000, 0x4000), bytes(0x4000, 0x5A));
    // A record that fits goes through.
    QosRecord fits(0x1FF, KV_QOS_ATTR_PERSIST);
    fits.seal(0);
    EXPECT_EQ(KVXFC_QosSetConfig(h, fits.size, fits.cfg()), HBA_STATUS_OK);
    EXPECT_EQ(vtfctest::read_flash(*host, 10, 0x100000, 4), bytes({'K', 'Q', 'O', 'S'}));
}

TEST_F(OemQos, MissingRegion) {
    start(qos_host("DOGWOOD1"), vtfctest::small_layout());
    const HBA_HANDLE h = open(12);
    QosRecord q(1, KV_QOS_ATTR_PERSIST);
    vtfctest::LogCapture log(VT_LOG_ERROR);
    EXPECT_EQ(KVXFC_QosSetConfig(h, q.size, q.cfg()), HBA_STATUS_ERROR);
    q = QosRecord(1, KV_QOS_ATTR_PERSIST);
    EXPECT_EQ(KVXFC_QosGetConfig(h, q.size, q.cfg()), HBA_STATUS_ERROR);
    EXPECT_TRUE(log.has("KVXFC_QosSetConfig(" + std::to_string(h) + "): Region not found"));
    EXPECT_TRUE(log.has("KVXFC_QosGetConfig(" + std::to_string(h) + "): Region not found"));
    expect_requests({});
    // Without the persistent bit the driver alone is asked.
    q = QosRecord(1, KV_QOS_ATTR_ENABLE);
    EXPECT_EQ(KVXFC_QosSetConfig(h, q.size, q.cfg()), HBA_STATUS_OK);
    expect_requests({{"VT_FCP_PRIO_CFG_CMD", 12}});
}

// A driver that fails the configuration: the translated status.
TEST_F(OemQos, DriverFailures) {
    start_default(qos_host("BIRCH2", 2));
    const HBA_HANDLE h = open(10);
    fault({{"callback", "VT_FCP_PRIO_CFG_CMD"}, {"driver_status", "EXT_STATUS_BUSY"}});
    QosRecord q(1, KV_QOS_ATTR_ENABLE);
    vtfctest::LogCapture log(VT_LOG_ERROR);
    EXPECT_EQ(KVXFC_QosSetConfig(h, q.size, q.cfg()), HBA_STATUS_ERROR_BUSY);
    EXPECT_TRUE(log.has("): driver cache failed. status=2")) << log.text();
    EXPECT_EQ(KVXFC_QosGetConfig(h, q.size, q.cfg()), HBA_STATUS_ERROR_BUSY);
    EXPECT_EQ(KVXFC_QosEnable(h), HBA_STATUS_ERROR_BUSY);
    EXPECT_TRUE(log.has("KVXFC_QosEnable(" + std::to_string(h) + "): failed. status=2"));
}

// The region's work buffer cannot be had: nothing read or written, the
// driver not told, the caller's record as it was.
TEST_F(OemQos, PersistentCallsWithoutMemory) {
    start_default(qos_host("BIRCH2", 2));
    const HBA_HANDLE h = open(10);
    for (bool set : {false, true}) {
        SCOPED_TRACE(set ? "set" : "get");
        host->clear_requests();
        QosRecord q(1, KV_QOS_ATTR_PERSIST);
        const bytes before = q.record();
        alloc_seam::Guard g;
        alloc_seam::fail_size(0x8000); // the region's size
        vtfctest::LogCapture log(VT_LOG_ERROR);
        const HBA_STATUS got = set ? KVXFC_QosSetConfig(h, q.size, q.cfg())
                                   : KVXFC_QosGetConfig(h, q.size, q.cfg());
        EXPECT_EQ(got, HBA_STATUS_ERROR);
        EXPECT_EQ(alloc_seam::failures(), 1);
        EXPECT_TRUE(log.has("(" + std::to_string(h) + "): mem alloc failed.")) << log.text();
        expect_requests({});
        if (set) {
            EXPECT_EQ(q.record(), before);
        }
    }
}

// ================================================================ switch

TEST_F(OemQos, EnableAndDisableTheDriversPriorityQos) {
    start_default(qos_host("CEDAR1", 2));
    const HBA_HANDLE h = open(11);
    EXPECT_EQ(KVXFC_QosEnable(h), HBA_STATUS_OK);
    EXPECT_EQ(KVXFC_QosDisable(h), HBA_STATUS_OK);
    const auto log = requests_of("VT_FCP_PRIO_CFG_CMD");
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].host_no, 11u);
    EXPECT_EQ(log[0].change, "priority QoS enabled");
    EXPECT_EQ(log[1].change, "priority QoS disabled");
}

} // namespace
