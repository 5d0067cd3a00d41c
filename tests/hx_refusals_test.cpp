// Vendor API calls that refuse what a careless caller passes: a null
// property record with a valid handle, an NVRAM image whose declared size
// is far beyond its region, a close of a handle that is not open.  Each is
// refused with a code before the driver is asked or the caller's buffer is
// touched.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "retry_sleeps.h"
#include "log_capture.h"
#include "hxapi.h"

using namespace vtfctest;

namespace {

constexpr uint64_t kPort0 = 10;

class HxRefusals : public ConfigHost {};

// A physical BIRCH2 port, a converged DOGWOOD2 port and a virtual port on
// the BIRCH2: instances in discovery order, handles 1 to 3.
json mixed_host() {
    return json{{"name", "refusals"},
                {"adapters",
                 {vtfctest::adapter("BIRCH2", "VT2562", 4, {vtfctest::port(0, 10, 0x10)}),
                  vtfctest::adapter("DOGWOOD2", "VT8362", 5, {vtfctest::port(0, 11, 0x11)})}},
                {"vports", {vtfctest::vport(10, 12, 0x12)}}};
}

struct PropertyCall {
    const char *name;
    std::function<HX_UINT32(int device, bool with_record)> call;
};

const std::vector<PropertyCall> &property_calls() {
    static const std::vector<PropertyCall> calls = {
        {"HXGetHbaDeviceNodeProperty",
         [](int d, bool rec) {
             DEVICENODEPROPERTY p{};
             return HXGetHbaDeviceNodeProperty(d, rec ? &p : nullptr);
         }},
        {"HXGetHbaDevicePortProperty",
         [](int d, bool rec) {
             DEVICEPORTPROPERTY p{};
             return HXGetHbaDevicePortProperty(d, 0, rec ? &p : nullptr);
         }},
        {"HXGetHbaDeviceChipProperty",
         [](int d, bool rec) {
             CHIPPROPERTY p{};
             return HXGetHbaDeviceChipProperty(d, rec ? &p : nullptr);
         }},
        {"HXGetHbaDeviceDriverProperty",
         [](int d, bool rec) {
             DRIVERPROPERTY p{};
             return HXGetHbaDeviceDriverProperty(d, rec ? &p : nullptr);
         }},
        {"HXGetHbaDeviceFirmwareProperty",
         [](int d, bool rec) {
             FIRMWAREPROPERTY p{};
             return HXGetHbaDeviceFirmwareProperty(d, rec ? &p : nullptr);
         }},
    };
    return calls;
}

// A null record is refused on every kind of port before any driver
// request; the same call with a record succeeds, so the handle is good.
TEST_F(HxRefusals, NullPropertyRecordIsAnInvalidParameterBeforeAnyRequest) {
    start(mixed_host());
    ASSERT_EQ(HXGetNumberOfAdapters(), 3u);
    for (const PropertyCall &c : property_calls()) {
        for (int device : {1, 2, 3}) {
            SCOPED_TRACE(std::string(c.name) + " on handle " + std::to_string(device));
            host->clear_requests();
            {
                LogCapture log(VT_DEBUG_LEVEL_3);
                EXPECT_EQ(c.call(device, false), HXPGT_INVALID_PARAMETER);
                EXPECT_EQ(log.text(), std::string(c.name) + "(" + std::to_string(device) +
                                          "): Invalid parameter.\n");
            }
            expect_requests({});
            EXPECT_EQ(c.call(device, true), 0u);
        }
    }
}

// The argument check comes before the handle: a null record with a stale
// handle is an invalid parameter too.
TEST_F(HxRefusals, NullPropertyRecordWithAStaleHandleIsAnInvalidParameter) {
    start(mixed_host());
    for (const PropertyCall &c : property_calls()) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.call(99, false), HXPGT_INVALID_PARAMETER);
    }
}

// CEDAR1 with NVRAM_0 (0x200 bytes) at 0x310000.
std::vector<flt_entry> cedar_nvram_layout() {
    return {{0x15, 0x310000, 0x200}, {0x17, 0x320000, 0x200}, {0x1C, 0x3F1000, 0x1000}};
}

// A declared size far beyond the region is refused on the region's size
// alone: nothing of the caller's (exactly sized) buffer is read or written,
// the checksum included, and nothing is written to flash.
TEST_F(HxRefusals, NvramUpdateOfAHugeDeclaredSizeTouchesNothing) {
    start(host_of(card("CEDAR1", 2)), [&](vtfcsim::Host &h) {
        vtfctest::write_flash(h, kPort0, 0x3F1000, make_flt(cedar_nvram_layout()));
        vtfctest::write_flash(h, kPort0, 0x310000, bytes(512, 0x5A));
    });
    struct Case {
        HX_UINT32 declared;
        HX_UINT32 ret;
    };
    for (const Case &c : {Case{0xFFFFFFFFu, HXPGT_OPT_ROM_SIZE_TOO_BIG},
                          Case{0x80000000u, HXPGT_OPT_ROM_SIZE_TOO_BIG},
                          Case{0x204u, HXPGT_OPT_ROM_SIZE_TOO_BIG},
                          Case{0x1FCu, HXPGT_BUFFER_TOO_SMALL}}) {
        SCOPED_TRACE(c.declared);
        host->clear_requests();
        std::vector<uint8_t> buf(16, 0xA5); // far smaller than declared
        EXPECT_EQ(HXUpdateNVRam(1, 0, 0, buf.data(), c.declared), c.ret);
        EXPECT_EQ(buf, std::vector<uint8_t>(16, 0xA5));
        expect_requests({}); // no flash write, no restart
    }
    EXPECT_EQ(vtfctest::read_flash(*host, kPort0, 0x310000, 512), bytes(512, 0x5A));
}

// Closing a handle that is not open is a stale handle, whatever else is
// open; only open handles close.
TEST_F(HxRefusals, CloseOfAHandleNotOpenIsAStaleHandle) {
    start(mixed_host()); // every instance open once
    for (int device : {1, 2, 3})
        EXPECT_EQ(HXCloseDevice(device), 0u) << device;
    EXPECT_EQ(load_library_done, 0);
    for (int device : {1, 2, 3, 0, -1, 99}) {
        LogCapture log(VT_DEBUG_LEVEL_3);
        EXPECT_EQ(HXCloseDevice(device), HXPGT_DEV_NOT_FOUND) << device;
        EXPECT_TRUE(log.has("HXCloseDevice(")) << log.text();
        EXPECT_TRUE(log.has("): get pdb failed.\n")) << log.text();
    }
}

} // namespace
