// The vendor API's entry points that serve nothing, its virtual-port calls
// of the older interface, and the list of every vendor entry point the
// shared library must export.

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "dynamic_symbols.h"
#include "hxapi.h"
#include "log_capture.h"
#include "retry_sleeps.h"
#include "unserved_entry_points.h"

using namespace vtfctest;

namespace {

// Every log bit, the virtual-port one included.
constexpr uint32_t kEveryBit = VT_LOG_FILE | VT_LOG_TRACE | VT_LOG_ERROR | VT_LOG_EVENT | VT_LOG_VPORT;

// The unserved entry points, and the two virtual-port ones once more with
// options a caller would really pass.
std::vector<UnservedEntryPoint> unserved_calls() {
    std::vector<UnservedEntryPoint> v = unserved_entry_points();
    v.push_back({"HXVportCreate (disable)", [](int d, void *p) {
                     return HXVportCreate(d, static_cast<HX_UINT8 *>(p), static_cast<HX_UINT8 *>(p),
                                          VPO_VPORT_DISABLE, static_cast<HX_UINT32 *>(p));
                 }});
    v.push_back({"HXVportModify (target enable)",
                 [](int d, void *) { return HXVportModify(d, 0xFFFFFFFFu, VPO_TARGET_ENABLE); }});
    return v;
}

// A FIR2 port and a BIRCH2 port, handles 1 and 2, with a virtual port (3).
json small_host() {
    return json{{"name", "unserved"},
                {"adapters",
                 {adapter("FIR2", "VT8364", 5, {port(0, 11, 0x11)}),
                  adapter("BIRCH2", "VT2562", 4, {port(0, 10, 0x10)})}},
                {"vports", {vport(10, 12, 0x12)}}};
}

class HxUnserved : public ConfigHost {
protected:
    void SetUp() override {
        ConfigHost::SetUp();
        start(small_host());
    }
};

// With every log bit set: the same code for good, stale and absurd handles
// and for null or real pointers, no byte of the caller's written, no
// request, not one log line.
TEST_F(HxUnserved, EveryOneAnswersNotSupportedAndDoesNothingElse) {
    ASSERT_EQ(unserved_entry_points().size(), 34u);
    for (const UnservedEntryPoint &u : unserved_calls()) {
        for (int d : {1, 2, 3, 0, -1, 9999, INT_MIN}) {
            for (bool null : {false, true}) {
                SCOPED_TRACE(std::string(u.name) + " handle " + std::to_string(d) +
                             (null ? " null" : ""));
                LogCapture log(kEveryBit);
                std::vector<uint8_t> buf(sizeof(VSAN_INFO), 0x5C);
                EXPECT_EQ(u.call(d, null ? nullptr : buf.data()), 0x20000066u);
                // Lines of the loaded library's event thread are not the call's.
                for (const std::string &l : log.lines())
                    EXPECT_EQ(l.rfind("vtfcapi_event_thread", 0), 0u) << l;
                EXPECT_EQ(buf, std::vector<uint8_t>(sizeof(VSAN_INFO), 0x5C));
            }
        }
    }
    expect_requests({});
}

// Before any load as well: nothing is loaded by them.
TEST(HxUnservedUnloaded, AnswerWithoutLoadingTheLibrary) {
    ASSERT_EQ(load_library_done, 0);
    for (const UnservedEntryPoint &u : unserved_calls()) {
        SCOPED_TRACE(u.name);
        EXPECT_EQ(u.call(1, nullptr), HXPGT_COMMAND_NOT_SUPPORTED);
        EXPECT_EQ(load_library_done, 0);
    }
}

// ---------------------------------------------------------------- virtual-port calls

struct VportCall {
    const char *name;
    std::function<HX_UINT32(int d, uint8_t *p)> call;
};

const std::vector<VportCall> &vport_calls() {
    static const std::vector<VportCall> v = {
        {"HXCreateVport",
         [](int d, uint8_t *p) { return HXCreateVport(d, p, p + 8, 0, reinterpret_cast<HX_UINT32 *>(p + 16)); }},
        {"HXDeleteVport", [](int d, uint8_t *) { return HXDeleteVport(d, 7); }},
        {"HXVportGetinfo",
         [](int d, uint8_t *p) { return HXVportGetinfo(d, 7, reinterpret_cast<VPORT_INFO *>(p)); }},
    };
    return v;
}

TEST_F(HxUnserved, VirtualPortCallsTraceOnlyUnderTheVirtualPortBit) {
    struct Mask {
        uint32_t bits;
        bool traced;
    };
    for (const VportCall &c : vport_calls())
        for (const Mask m : {Mask{VT_LOG_VPORT, true}, Mask{kEveryBit, true},
                             Mask{kEveryBit & ~VT_LOG_VPORT, false}, Mask{0, false}})
            for (int d : {3, 9999}) {
                SCOPED_TRACE(std::string(c.name) + " mask " + std::to_string(m.bits) + " handle " +
                             std::to_string(d));
                LogCapture log(m.bits);
                std::vector<uint8_t> buf(sizeof(VPORT_INFO), 0x5C);
                EXPECT_EQ(c.call(d, buf.data()), HXPGT_COMMAND_NOT_SUPPORTED);
                EXPECT_EQ(buf, std::vector<uint8_t>(sizeof(VPORT_INFO), 0x5C));
                const std::string h = std::string(c.name) + "(" + std::to_string(d);
                // The event thread of the loaded library may log beside the
                // call (event bit): only the call's own lines count.
                std::vector<std::string> lines;
                for (const std::string &l : log.lines())
                    if (l.rfind("vtfcapi_event_thread", 0) != 0) lines.push_back(l);
                if (m.traced) {
                    ASSERT_EQ(lines.size(), 2u) << log.text();
                    EXPECT_NE(lines[0].find(h + "): entered."), std::string::npos) << lines[0];
                    EXPECT_NE(lines[1].find(h + "): exiting."), std::string::npos) << lines[1];
                } else {
                    EXPECT_TRUE(lines.empty()) << log.text();
                }
            }
    expect_requests({});
}

// ---------------------------------------------------------------- exports

// Every vendor API entry point of this library.  Entry points of work still
// to land join the list with it.
const char *const kVendorEntryPoints[] = {
    // status codes
    "HXXlateHXPErr", "HXGetErrorString",
    // device sessions
    "HXGetNumberOfAdapters", "HXOpenDevice", "HXCloseDevice", "HXGetVersion",
    // adapter properties
    "HXGetHbaDeviceNodeProperty", "HXGetHbaDevicePortProperty", "HXGetHbaDeviceChipProperty",
    "HXGetHbaDeviceDriverProperty", "HXGetHbaDeviceFirmwareProperty",
    // flash, VPD, NVRAM
    "HXGetOptionRomLayout", "HXGetOptionRomEx", "HXGetVpd", "HXUpdateVpd", "HXGetNVRam",
    "HXUpdateNVRam", "HXGetVariableValue", "HXSetVariableValue",
    // SCSI passthrough, discovered ports and targets, port database, iDMA
    "HXSendScsiPassThru", "HXSendScsiPassThruFC", "HXSendScsiInquiryCmd",
    "HXSendScsiInquiryCmdFC", "HXSendScsiReadCapacityCmd", "HXSendScsiReadCapacityCmdFC",
    "HXSendScsiReportLunsCmd", "HXSendScsiReportLunsCmdFC", "HXGetDiscPortProperty",
    "HXGetDiscTargetProperty", "HXGetPortDatabase", "HXGetTargetIDMALinkSpeed",
    "HXSetTargetIDMALinkSpeed",
    // converged adapters, Corra, virtual ports
    "HXGetCnaPortData", "HXCorraMgt", "HXCreateVport", "HXDeleteVport", "HXVportGetinfo",
    // entry points not served
    "HXGetHbaDevicePortLunMask", "HXUpdateHbaDevicePortLunMask", "HXGetPositionalMap",
    "HXSetMgmtAddress", "HXGetMgmtAddress", "HXGetDriverParameters", "HXGetFirmWare",
    "HXGetFirmWareParameter", "HXGetFlash", "HXResetStatistics", "HXMapScsiTargetToVolumes",
    "HXEnableDebugTrace", "HXGetFirmwareCode", "HXMapVolumeToScsiTarget",
    "HXGetFirmwareParameters", "HXSendElsRnid", "HXSwapTargetDevice", "HXGetOptionRomOffset",
    "HXUpdateOptionRomOffset", "HXSetLunUdevName", "HXDeleteLunUdevName", "HXGetLunUdevName",
    "HXGetOptionRom", "HXUpdateOptionRom", "vta_get_os_device_name_by_handle", "HXDiagIO",
    "HXVportCreate", "HXVportDelete", "HXVportModify", "HXVsanCreate", "HXVsanDelete",
    "HXVsanBind", "HXVsanUnbind", "HXVsanGetinfo",
};

// The functions libvthxp.so exports (defined text symbols of its dynamic
// table), without their version suffix.
std::set<std::string> exported_functions() {
    return vtfctest::dynamic_symbol_names(VTHXP_PATH, "Ti");
}

TEST(VendorExports, EveryVendorEntryPointIsAnExportedFunction) {
    const std::set<std::string> exported = exported_functions();
    ASSERT_FALSE(exported.empty()) << VTHXP_PATH;
    std::set<std::string> listed;
    for (const char *fn : kVendorEntryPoints) {
        EXPECT_TRUE(listed.insert(fn).second) << fn << " listed twice";
        EXPECT_EQ(exported.count(fn), 1u) << fn << " is not exported as a function";
    }
    // Nothing of the library's inside leaks out beside them, the SNIA
    // vendor library's registrations and vthba_ entry points (listed in
    // tests/hostile_hba_test.cpp) and the OEM interface's KVXFC_ functions
    // (listed in tests/oem_exports_test.cpp).
    auto snia = [](const std::string &fn) {
        return fn == "HBA_RegisterLibrary" || fn == "HBA_RegisterLibraryV2" ||
               fn.rfind("vthba_", 0) == 0;
    };
    auto oem = [](const std::string &fn) { return fn.rfind("KVXFC_", 0) == 0; };
    for (const std::string &fn : exported)
        EXPECT_TRUE(fn.rfind("HX", 0) == 0 || listed.count(fn) || snia(fn) || oem(fn))
            << fn << " is exported";
    EXPECT_EQ(exported.count("vtfcapi_load_lib"), 0u);
}

} // namespace
