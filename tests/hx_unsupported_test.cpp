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

#include "hxapi.h"
#include "log_capture.h"
#include "retry_sleeps.h"

using namespace vtfctest;

namespace {

// Every log bit, the virtual-port one included.
constexpr uint32_t kEveryBit = VT_LOG_FILE | VT_LOG_TRACE | VT_LOG_ERROR | VT_LOG_EVENT | VT_LOG_VPORT;

struct Unserved {
    const char *name;
    std::function<HX_UINT32(int d, void *p)> call; // p in every pointer argument
};

const std::vector<Unserved> &unserved() {
    using U8 = HX_UINT8 *;
    using I8 = HX_PINT8;
    using TI = PTARGETINFORMATION;
    using DI = PDEVICEINFOENTRY;
    constexpr HX_UINT32 M = 0xFFFFFFFFu;
    constexpr HX_UINT16 M16 = 0xFFFF;
    static const std::vector<Unserved> v = {
        {"HXGetHbaDevicePortLunMask", [](int d, void *p) { return HXGetHbaDevicePortLunMask(d, M16, TI(p), M, U8(p), M); }},
        {"HXUpdateHbaDevicePortLunMask", [](int d, void *p) { return HXUpdateHbaDevicePortLunMask(d, M16, TI(p), M, U8(p), M); }},
        {"HXGetPositionalMap", [](int d, void *p) { return HXGetPositionalMap(d, M16, I8(p), M); }},
        {"HXSetMgmtAddress", [](int d, void *p) { return HXSetMgmtAddress(d, PMANAGEMENTADDRESS(p)); }},
        {"HXGetMgmtAddress", [](int d, void *p) { return HXGetMgmtAddress(d, p, M); }},
        {"HXGetDriverParameters", [](int d, void *p) { return HXGetDriverParameters(d, M16, PDRIVERNVRAMPARAMS(p)); }},
        {"HXGetFirmWare", [](int d, void *p) { return HXGetFirmWare(d, M16, M, I8(p)); }},
        {"HXGetFirmWareParameter", [](int d, void *p) { return HXGetFirmWareParameter(d, M16, M, U8(p)); }},
        {"HXGetFlash", [](int d, void *p) { return HXGetFlash(d, M16, M, U8(p)); }},
        {"HXResetStatistics", [](int d, void *) { return HXResetStatistics(d, M16); }},
        {"HXMapScsiTargetToVolumes", [](int, void *p) { return HXMapScsiTargetToVolumes(M16, TI(p), I8(p), M); }},
        {"HXEnableDebugTrace", [](int, void *p) { return HXEnableDebugTrace(static_cast<int *>(p), I8(p), M); }},
        {"HXGetFirmwareCode", [](int d, void *p) { return HXGetFirmwareCode(d, M16, U8(p), M); }},
        {"HXMapVolumeToScsiTarget", [](int, void *p) { return HXMapVolumeToScsiTarget(I8(p), static_cast<HX_PUINT16>(p), TI(p)); }},
        {"HXGetFirmwareParameters", [](int d, void *p) { return HXGetFirmwareParameters(d, M16, PFIRMWARENVRAMPARAMS(p)); }},
        {"HXSendElsRnid", [](int d, void *p) { return HXSendElsRnid(d, PFABRICADDRESS(p), M16, p, M); }},
        {"HXSwapTargetDevice", [](int d, void *p) { return HXSwapTargetDevice(d, DI(p), DI(p)); }},
        {"HXGetOptionRomOffset", [](int d, void *p) { return HXGetOptionRomOffset(d, M16, U8(p), M, M); }},
        {"HXUpdateOptionRomOffset", [](int d, void *p) { return HXUpdateOptionRomOffset(d, M16, U8(p), M, M); }},
        {"HXSetLunUdevName", [](int d, void *p) { return HXSetLunUdevName(d, M16, M16, M16, U8(p)); }},
        {"HXDeleteLunUdevName", [](int d, void *p) { return HXDeleteLunUdevName(d, M16, M16, M16, U8(p)); }},
        {"HXGetLunUdevName", [](int d, void *p) { return HXGetLunUdevName(d, M16, M16, M16, U8(p)); }},
        {"HXGetOptionRom", [](int d, void *p) { return HXGetOptionRom(d, M16, U8(p), M); }},
        {"HXUpdateOptionRom", [](int d, void *p) { return HXUpdateOptionRom(d, M16, U8(p), M); }},
        {"vta_get_os_device_name_by_handle", [](int d, void *p) { return vta_get_os_device_name_by_handle(d, M16, M16, I8(p)); }},
        {"HXDiagIO", [](int d, void *p) { return HXDiagIO(d, U8(p), M, U8(p), M, M, M, 0xFF); }},
        {"HXVportCreate", [](int d, void *p) { return HXVportCreate(d, U8(p), U8(p), VPO_VPORT_DISABLE, static_cast<HX_UINT32 *>(p)); }},
        {"HXVportDelete", [](int d, void *) { return HXVportDelete(d, M); }},
        {"HXVportModify", [](int d, void *) { return HXVportModify(d, M, VPO_TARGET_ENABLE); }},
        {"HXVsanCreate", [](int d, void *p) { return HXVsanCreate(d, static_cast<HX_UINT32 *>(p)); }},
        {"HXVsanDelete", [](int d, void *) { return HXVsanDelete(d, M); }},
        {"HXVsanBind", [](int d, void *) { return HXVsanBind(d, M, M); }},
        {"HXVsanUnbind", [](int d, void *) { return HXVsanUnbind(d, M, M); }},
        {"HXVsanGetinfo", [](int d, void *p) { return HXVsanGetinfo(d, M, static_cast<VSAN_INFO *>(p)); }},
    };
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
    ASSERT_EQ(unserved().size(), 34u);
    for (const Unserved &u : unserved()) {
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
    for (const Unserved &u : unserved()) {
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
    std::set<std::string> out;
    const std::string cmd = std::string("nm -D --defined-only '") + VTHXP_PATH + "'";
    FILE *p = popen(cmd.c_str(), "r");
    if (p == nullptr) return out;
    char line[512];
    while (std::fgets(line, sizeof line, p)) {
        char addr[64], type[8], name[400];
        if (std::sscanf(line, "%63s %7s %399s", addr, type, name) == 3 && (type[0] == 'T' || type[0] == 'i')) {
            std::string n = name;
            out.insert(n.substr(0, n.find('@')));
        }
    }
    EXPECT_EQ(pclose(p), 0) << cmd;
    return out;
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
