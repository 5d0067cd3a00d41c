// The vendor entry points that serve nothing: each answers
// HXPGT_COMMAND_NOT_SUPPORTED whatever it is given.  One list for every
// test that walks them.
#pragma once

#include <functional>
#include <vector>

#include "hxapi.h"

namespace vtfctest {

// Suites that check entry points serving nothing walk one shared table, where each row pairs an
// entry point's name with a lambda that calls it. The lambda takes just a handle and one pointer
// and fills in the other arguments itself, so calls with very different signatures fit one
// std::function type and one loop can make them all. Nothing here judges the answer: the returned
// HX_UINT32 goes back to the caller, who compares it and can name the row in a failure message.
struct UnservedEntryPoint {
    const char *name;
    // Called with handle `d`, `p` in every pointer argument and all ones
    // in every scalar.
    std::function<HX_UINT32(int d, void *p)> call;
};

// The vector is built on the first call and every later call returns the same one, so a caller may
// hold the reference across tests. Each new row must keep the (int, void *) shape even when its
// entry point takes no handle or no pointer; such rows leave that parameter unnamed, as
// HXMapScsiTargetToVolumes and HXResetStatistics do.
inline const std::vector<UnservedEntryPoint> &unserved_entry_points() {
    using U8 = HX_UINT8 *;
    using I8 = HX_PINT8;
    using TI = PTARGETINFORMATION;
    using DI = PDEVICEINFOENTRY;
    // Rows also pass this as a buffer length, whatever size the memory behind `p` has, so the
    // table suits only entry points that answer without using their buffers. Being constexpr and
    // passed by value, it needs no capture in the lambdas.
    constexpr HX_UINT32 M = 0xFFFFFFFFu;
    constexpr HX_UINT16 M16 = 0xFFFF;
    // The short aliases work as casts from void * to the parameter's type. Where an entry point
    // takes several pointers they all get the same `p`: HXSwapTargetDevice receives one entry
    // twice, and HXDiagIO one buffer as both of its data arguments.
    static const std::vector<UnservedEntryPoint> v = {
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
        {"HXVportCreate", [](int d, void *p) { return HXVportCreate(d, U8(p), U8(p), VPORT_OPTIONS(M), static_cast<HX_UINT32 *>(p)); }},
        {"HXVportDelete", [](int d, void *) { return HXVportDelete(d, M); }},
        {"HXVportModify", [](int d, void *) { return HXVportModify(d, M, VPORT_OPTIONS(M)); }},
        {"HXVsanCreate", [](int d, void *p) { return HXVsanCreate(d, static_cast<HX_UINT32 *>(p)); }},
        {"HXVsanDelete", [](int d, void *) { return HXVsanDelete(d, M); }},
        {"HXVsanBind", [](int d, void *) { return HXVsanBind(d, M, M); }},
        {"HXVsanUnbind", [](int d, void *) { return HXVsanUnbind(d, M, M); }},
        {"HXVsanGetinfo", [](int d, void *p) { return HXVsanGetinfo(d, M, static_cast<VSAN_INFO *>(p)); }},
    };
    return v;
}

} // namespace vtfctest
