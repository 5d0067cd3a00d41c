// Vendor API device sessions: count, open, close and the version.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "loaded_host.h"
#include "log_capture.h"
#include "hxapi.h"
#include "vt_lifecycle.h"
#include "vt_ports.h"

using namespace vtfctest;

namespace {

// One dual-port card: two instances.
json two_port_host() {
    // Instance 0 is host number 5 and instance 1 is host number 6. A handle is the instance plus
    // one, so the tests meet these ports as handles 1 and 2.
    return json{{"adapters", {adapter("BIRCH2", "VT2562", 4, {port(0, 5, 1), port(1, 6, 2)})}}};
}

// SetUp loads nothing, so the first API call of a test decides whether the library gets loaded;
// load_library_done shows the outcome.
class HxSessions : public LoadedHost {
protected:
    void SetUp() override {
        // HXOpenDevice reads this variable into vt_debug, so a value inherited from the shell
        // would change the mask and the log texts compared below.
        unsetenv("VT_FCAPI_DEBUG");
        use(two_port_host());
    }
    void TearDown() override {
        unsetenv("VT_FCAPI_DEBUG");
        vt_debug = 0;
        LoadedHost::TearDown();
    }
};

TEST_F(HxSessions, CountLoadsTheLibraryAndReportsEveryInstance) {
    EXPECT_EQ(HXGetNumberOfAdapters(), 2u);
    EXPECT_EQ(load_library_done, 1);
    EXPECT_EQ(HXGetNumberOfAdapters(), 2u); // already loaded: no second discovery
    EXPECT_EQ(count("VT_GET_HBA_CNT"), 1u);
}

TEST_F(HxSessions, CountIsZeroWhenTheLoadFailsAndTheNextCallTriesAgain) {
    // With a count of 1 the fault hits one request, which lets the second call load and find both
    // instances.
    host->add_fault({{"callback", "VT_GET_HBA_CNT"}, {"driver_status", 1}, {"count", 1}});
    {
        LogCapture log(VT_DEBUG_LEVEL_3);
        EXPECT_EQ(HXGetNumberOfAdapters(), 0u);
        EXPECT_TRUE(log.has("HXGetNumberOfAdapters: load_lib failed.\n")) << log.text();
    }
    EXPECT_EQ(load_library_done, 0);
    EXPECT_EQ(HXGetNumberOfAdapters(), 2u);
}

TEST_F(HxSessions, CountOnAHostWithoutAdaptersIsZeroAndStaysLoaded) {
    use(json{{"adapters", json::array()}});
    LogCapture log(VT_DEBUG_LEVEL_3);
    // A failed load returns 0 as well; the log text and load_library_done, 1 here, tell the two
    // apart.
    EXPECT_EQ(HXGetNumberOfAdapters(), 0u);
    EXPECT_TRUE(log.has("HXGetNumberOfAdapters: No adapter found.\n")) << log.text();
    EXPECT_EQ(load_library_done, 1);
}

TEST_F(HxSessions, OpenGivesInstancePlusOneAndUnknownInstanceIsNotFound) {
    int d = 0;
    EXPECT_EQ(HXOpenDevice(1, &d), HXPGT_NONE);
    EXPECT_EQ(d, 2);
    // No open hands out this value, so finding it unchanged proves that the failed open left the
    // caller's variable alone.
    int d2 = -5;
    LogCapture log(VT_DEBUG_LEVEL_3);
    EXPECT_EQ(HXOpenDevice(2, &d2), HXPGT_DEV_NOT_FOUND);
    EXPECT_EQ(d2, -5);
    EXPECT_EQ(log.text(), "HXOpenDevice(2): get pdb failed.\n");
}

TEST_F(HxSessions, OpenTracesEntryAndResult) {
    setenv("VT_FCAPI_DEBUG", "2", 1);
    // The capture starts with mask 0 and the open itself switches tracing on. Catching the entry
    // line means the variable is read before the first trace.
    LogCapture log(0);
    int d = 0;
    ASSERT_EQ(HXOpenDevice(0, &d), HXPGT_NONE);
    const auto lines = log.lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "HXOpenDevice(0): entered.");
    EXPECT_EQ(lines.back(), "HXOpenDevice(0): exiting, rval=0");
}

TEST_F(HxSessions, OpenFailsWithUnknownWhenTheLoadFailsAndLeavesItUnloaded) {
    host->add_fault({{"register", "vtnativefc"}, {"result", 3}});
    int d = 0;
    LogCapture log(VT_DEBUG_LEVEL_3);
    EXPECT_EQ(HXOpenDevice(0, &d), HXPGT_UNKNOWN);
    EXPECT_EQ(load_library_done, 0);
    EXPECT_TRUE(log.has("HXOpenDevice: load_lib failed.\n")) << log.text();
    host->clear_faults();
    EXPECT_EQ(HXOpenDevice(0, &d), HXPGT_NONE);
    EXPECT_EQ(d, 1);
}

TEST_F(HxSessions, OpenWithoutPlaceForTheHandleIsRefusedBeforeLoading) {
    EXPECT_EQ(HXOpenDevice(0, nullptr), HXPGT_INVALID_PARAMETER);
    EXPECT_EQ(load_library_done, 0);
    expect_requests({});
}

// A handle of no open port is stale whether or not anything is open.
TEST_F(HxSessions, CloseWhileNothingIsOpenIsAStaleHandle) {
    // 1 and 2 would be this host's handles if its ports were open; 0, 99 and -1 match no instance.
    // The close does not load the library to find out.
    for (int dev : {0, 1, 2, 99, -1})
        EXPECT_EQ(HXCloseDevice(dev), HXPGT_DEV_NOT_FOUND) << dev; // not loaded
    EXPECT_EQ(load_library_done, 0);
    EXPECT_EQ(HXGetNumberOfAdapters(), 2u);
    for (int dev : {0, 1, 2, 99, -1})
        EXPECT_EQ(HXCloseDevice(dev), HXPGT_DEV_NOT_FOUND) << dev; // loaded, nothing open
    EXPECT_EQ(load_library_done, 1);
    LogCapture log(VT_DEBUG_LEVEL_3);
    EXPECT_EQ(HXCloseDevice(1), HXPGT_DEV_NOT_FOUND);
    EXPECT_EQ(log.text(), "HXCloseDevice(1): get pdb failed.\n");
}

TEST_F(HxSessions, LastCloseUnloads) {
    int a = 0, b = 0;
    ASSERT_EQ(HXOpenDevice(0, &a), HXPGT_NONE);
    // A second open of instance 0 returns the same handle and adds a use, so handle 1 takes two
    // closes: after the first its port still resolves, the second unloads the library.
    ASSERT_EQ(HXOpenDevice(0, &b), HXPGT_NONE);
    EXPECT_EQ(a, 1);
    EXPECT_EQ(b, 1);
    EXPECT_EQ(HXCloseDevice(1), HXPGT_NONE);
    EXPECT_EQ(load_library_done, 1);
    EXPECT_NE(vtfcapi_get_pdb_from_user_handle(1), nullptr);
    EXPECT_EQ(HXCloseDevice(1), HXPGT_NONE);
    EXPECT_EQ(load_library_done, 0);
    EXPECT_EQ(vtfcapi_first_pdb(), nullptr);
    // Opening again loads afresh.
    ASSERT_EQ(HXOpenDevice(1, &a), HXPGT_NONE);
    EXPECT_EQ(a, 2);
    EXPECT_EQ(load_library_done, 1);
}

TEST_F(HxSessions, CloseOfOnePortKeepsTheOtherOpenAndLoaded) {
    int a = 0, b = 0;
    HXOpenDevice(0, &a);
    HXOpenDevice(1, &b);
    EXPECT_EQ(HXCloseDevice(a), HXPGT_NONE);
    EXPECT_EQ(load_library_done, 1);
    EXPECT_EQ(vtfcapi_get_pdb_from_user_handle(static_cast<uint32_t>(b))->host_no, 6u);
    EXPECT_EQ(HXCloseDevice(b), HXPGT_NONE);
    EXPECT_EQ(load_library_done, 0);
}

TEST_F(HxSessions, CloseOfAnUnknownHandleWhileAnotherIsOpen) {
    int a = 0;
    HXOpenDevice(0, &a);
    {
        LogCapture log(VT_DEBUG_LEVEL_3);
        EXPECT_EQ(HXCloseDevice(2), HXPGT_DEV_NOT_FOUND); // port 1 is not open
        EXPECT_EQ(log.text(), "HXCloseDevice(2): get pdb failed.\n");
    }
    {
        LogCapture log(VT_DEBUG_LEVEL_3);
        EXPECT_EQ(HXCloseDevice(0), HXPGT_DEV_NOT_FOUND);
        // Handle 0 has no instance below it, so the lookup logs a line of its own before the close
        // reports its failure.
        EXPECT_EQ(log.text(), "vtfcapi_get_pdb_from_user_handle: Invalid handle.\n"
                              "HXCloseDevice(0): get pdb failed.\n");
    }
    {
        LogCapture log(VT_DEBUG_LEVEL_3);
        EXPECT_EQ(HXCloseDevice(-1), HXPGT_DEV_NOT_FOUND);
        // The handle is widened to 64 bits with its sign before printing, so -1 appears as 2^64 -
        // 1. Unlike 0, it draws no line from the lookup.
        EXPECT_EQ(log.text(), "HXCloseDevice(18446744073709551615): get pdb failed.\n");
    }
    EXPECT_EQ(load_library_done, 1);
    EXPECT_EQ(HXCloseDevice(a), HXPGT_NONE);
    EXPECT_EQ(load_library_done, 0);
}

TEST_F(HxSessions, OnlyOpenReadsTheDebugVariable) {
    setenv("VT_FCAPI_DEBUG", "0x6", 1);
    vt_debug = 0;
    EXPECT_EQ(HXGetNumberOfAdapters(), 2u);
    EXPECT_EQ(vt_debug, 0u);
    LogCapture log(0); // keeps the mask the open sets only while it runs
    int d = 0;
    EXPECT_EQ(HXOpenDevice(0, &d), HXPGT_NONE);
    EXPECT_EQ(vt_debug, 6u);
    EXPECT_TRUE(log.has("HXOpenDevice(0): entered.\n")) << log.text();
}

TEST(HxVersion, NumericVersionAndText) {
    // The upper bytes are 1, 2 and 0x0D, which is 13 in decimal: together they give the text
    // "v1.02 build13".
    const HX_UINT32 v = 0x01020D00u;
    EXPECT_EQ(HXGetVersion(nullptr, 0), v);
    EXPECT_EQ(HXGetVersion(nullptr, 64), v);

    char buf[32];
    memset(buf, 'Z', sizeof(buf));
    EXPECT_EQ(HXGetVersion(reinterpret_cast<HX_PINT8>(buf), sizeof(buf)), v);
    EXPECT_STREQ(buf, "v1.02 build13");
    EXPECT_EQ(buf[14], 'Z'); // exactly 14 bytes written

    memset(buf, 'Z', sizeof(buf));
    EXPECT_EQ(HXGetVersion(reinterpret_cast<HX_PINT8>(buf), 14), v);
    EXPECT_STREQ(buf, "v1.02 build13");
    EXPECT_EQ(buf[14], 'Z');
}

TEST(HxVersion, SmallBufferGetsTheTruncatedTextAndNothingBeyondItsSize) {
    struct Case {
        // The size includes the terminator: 13 leaves room for 12 characters, 5 for "v1.0" and 1
        // for the terminator alone.
        HX_UINT32 size;
        const char *text;
    } cases[] = {{13, "v1.02 build1"}, {5, "v1.0"}, {1, ""}};
    for (const Case &c : cases) {
        char buf[32];
        memset(buf, 'Z', sizeof(buf));
        EXPECT_EQ(HXGetVersion(reinterpret_cast<HX_PINT8>(buf), c.size), 0x01020D00u);
        EXPECT_STREQ(buf, c.text) << c.size;
        EXPECT_EQ(buf[c.size], 'Z') << c.size;
    }
    char buf[4];
    memset(buf, 'Z', sizeof(buf));
    // Size 0 has no room even for a terminator, so nothing is written, yet the number is still
    // returned.
    EXPECT_EQ(HXGetVersion(reinterpret_cast<HX_PINT8>(buf), 0), 0x01020D00u);
    EXPECT_EQ(memcmp(buf, "ZZZZ", 4), 0);
}

} // namespace
