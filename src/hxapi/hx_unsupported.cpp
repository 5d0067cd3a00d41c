// Entry points of the vendor API that this library keeps for callers built
// against the full interface but does not serve.
//
// The three virtual-port calls of the older interface trace their entry and
// exit under the virtual-port log bit; every other one returns
// HXPGT_COMMAND_NOT_SUPPORTED at once: no handle lookup, no argument read,
// no log line, so a stale handle or null pointers give the same code.
#include "hxapi.h"
#include "vt_log.h"

namespace {

// The virtual-port calls' frame: their two lines around nothing.
HX_UINT32 vport_not_supported(const char *fn, int device)
{
    // The cast to 32 bits comes first, so a negative handle is not sign-extended: -1 becomes
    // 4,294,967,295 and not a 64-bit value. The handle is only printed, not looked up.
    const uint64_t h = static_cast<uint32_t>(device);
    // Both lines are written back to back, as there is no work between them.
    vt_vport(fn, "(%u): entered.", h);
    vt_vport(fn, "(%u): exiting.", h);
    return HXPGT_COMMAND_NOT_SUPPORTED;
}

} // namespace

extern "C" {

HX_UINT32 HXCreateVport(int Device, HX_PUINT8, HX_PUINT8, HX_UINT32, HX_UINT32 *)
{
    // __func__ is taken here and not in the helper, so the log names the entry point that was
    // called. The output pointer is not written, and the caller's variable keeps its value.
    return vport_not_supported(__func__, Device);
}
HX_UINT32 HXDeleteVport(int Device, HX_UINT32)
{
    return vport_not_supported(__func__, Device);
}
// The VPORT_INFO record is left as the caller had it, so only the return code tells that there is
// nothing to read.
HX_UINT32 HXVportGetinfo(int Device, HX_UINT32, VPORT_INFO *)
{
    return vport_not_supported(__func__, Device);
}

// Parameters without names cannot be used by the body, which makes it plain that the mask buffer
// is neither read nor filled.
HX_UINT32 HXGetHbaDevicePortLunMask(int, HX_UINT16, PTARGETINFORMATION, HX_UINT32, HX_UINT8 *,
                                    HX_UINT32)
{
    return HXPGT_COMMAND_NOT_SUPPORTED;
}
HX_UINT32 HXUpdateHbaDevicePortLunMask(int, HX_UINT16, PTARGETINFORMATION, HX_UINT32,
                                       HX_UINT8 *, HX_UINT32)
{
    return HXPGT_COMMAND_NOT_SUPPORTED;
}
HX_UINT32 HXGetPositionalMap(int, HX_UINT16, HX_PINT8, HX_UINT32)
{
    return HXPGT_COMMAND_NOT_SUPPORTED;
}
HX_UINT32 HXSetMgmtAddress(int, PMANAGEMENTADDRESS) { return HXPGT_COMMAND_NOT_SUPPORTED; }
HX_UINT32 HXGetMgmtAddress(int, void *, HX_UINT32) { return HXPGT_COMMAND_NOT_SUPPORTED; }
HX_UINT32 HXGetDriverParameters(int, HX_UINT16, PDRIVERNVRAMPARAMS)
{
    return HXPGT_COMMAND_NOT_SUPPORTED;
}
// C linkage allows no overloading, so HXGetFirmWare and HXGetFirmwareCode are separate symbols,
// and the difference in spelling has to stay.
HX_UINT32 HXGetFirmWare(int, HX_UINT16, HX_UINT32, HX_PINT8) { return HXPGT_COMMAND_NOT_SUPPORTED; }
HX_UINT32 HXGetFirmWareParameter(int, HX_UINT16, HX_UINT32, HX_UINT8 *)
{
    return HXPGT_COMMAND_NOT_SUPPORTED;
}
HX_UINT32 HXGetFlash(int, HX_UINT16, HX_UINT32, HX_UINT8 *) { return HXPGT_COMMAND_NOT_SUPPORTED; }
// The counters cannot be set back through this call. To count over a period, a caller subtracts
// two HXGetStatistics readings: an IOCount of 1,000 and later 1,250 means 250.
HX_UINT32 HXResetStatistics(int, HX_UINT16) { return HXPGT_COMMAND_NOT_SUPPORTED; }
HX_UINT32 HXMapScsiTargetToVolumes(HX_UINT16, PTARGETINFORMATION, HX_PINT8, HX_UINT32)
{
    return HXPGT_COMMAND_NOT_SUPPORTED;
}
// Nothing is stored through the int pointer, so the caller must not use that variable as a result.
HX_UINT32 HXEnableDebugTrace(int *, HX_PINT8, HX_UINT32) { return HXPGT_COMMAND_NOT_SUPPORTED; }
HX_UINT32 HXGetFirmwareCode(int, HX_UINT16, HX_PUINT8, HX_UINT32)
{
    return HXPGT_COMMAND_NOT_SUPPORTED;
}
HX_UINT32 HXMapVolumeToScsiTarget(HX_PINT8, HX_PUINT16, PTARGETINFORMATION)
{
    return HXPGT_COMMAND_NOT_SUPPORTED;
}
HX_UINT32 HXGetFirmwareParameters(int, HX_UINT16, PFIRMWARENVRAMPARAMS)
{
    return HXPGT_COMMAND_NOT_SUPPORTED;
}
// No frame is sent, and the reply buffer stays untouched.
HX_UINT32 HXSendElsRnid(int, PFABRICADDRESS, HX_UINT16, HX_PVOID, HX_UINT32)
{
    return HXPGT_COMMAND_NOT_SUPPORTED;
}
HX_UINT32 HXSwapTargetDevice(int, PDEVICEINFOENTRY, PDEVICEINFOENTRY)
{
    return HXPGT_COMMAND_NOT_SUPPORTED;
}
HX_UINT32 HXGetOptionRomOffset(int, HX_UINT16, HX_PUINT8, HX_UINT32, HX_UINT32)
{
    return HXPGT_COMMAND_NOT_SUPPORTED;
}
// The image is not read and nothing is written to the adapter.
HX_UINT32 HXUpdateOptionRomOffset(int, HX_UINT16, HX_PUINT8, HX_UINT32, HX_UINT32)
{
    return HXPGT_COMMAND_NOT_SUPPORTED;
}
HX_UINT32 HXSetLunUdevName(int, HX_UINT16, HX_UINT16, HX_UINT16, HX_UINT8 *)
{
    return HXPGT_COMMAND_NOT_SUPPORTED;
}
HX_UINT32 HXDeleteLunUdevName(int, HX_UINT16, HX_UINT16, HX_UINT16, HX_UINT8 *)
{
    return HXPGT_COMMAND_NOT_SUPPORTED;
}
HX_UINT32 HXGetLunUdevName(int, HX_UINT16, HX_UINT16, HX_UINT16, HX_UINT8 *)
{
    return HXPGT_COMMAND_NOT_SUPPORTED;
}
HX_UINT32 HXGetOptionRom(int, HX_UINT16, HX_PUINT8, HX_UINT32) { return HXPGT_COMMAND_NOT_SUPPORTED; }
HX_UINT32 HXUpdateOptionRom(int, HX_UINT16, HX_PUINT8, HX_UINT32)
{
    return HXPGT_COMMAND_NOT_SUPPORTED;
}
// The odd name is part of the interface: with C linkage callers bind to this exact spelling.
HX_UINT32 vta_get_os_device_name_by_handle(int, HX_UINT16, HX_UINT16, HX_INT8 *)
{
    return HXPGT_COMMAND_NOT_SUPPORTED;
}
HX_UINT32 HXDiagIO(int, HX_UINT8 *, HX_UINT32, HX_UINT8 *, HX_UINT32, HX_UINT32, HX_UINT32,
                   HX_UINT8)
{
    return HXPGT_COMMAND_NOT_SUPPORTED;
}
// Unlike HXCreateVport, this one writes no log lines. VPORT_OPTIONS is passed by value, so
// changing its size or layout can break callers already built, even though the body ignores it.
HX_UINT32 HXVportCreate(int, const HX_UINT8 *, const HX_UINT8 *, VPORT_OPTIONS, HX_UINT32 *)
{
    return HXPGT_COMMAND_NOT_SUPPORTED;
}
HX_UINT32 HXVportDelete(int, HX_UINT32) { return HXPGT_COMMAND_NOT_SUPPORTED; }
HX_UINT32 HXVportModify(int, HX_UINT32, VPORT_OPTIONS) { return HXPGT_COMMAND_NOT_SUPPORTED; }
// No identifier is handed back through the pointer; the caller's variable is unchanged.
HX_UINT32 HXVsanCreate(int, HX_UINT32 *) { return HXPGT_COMMAND_NOT_SUPPORTED; }
HX_UINT32 HXVsanDelete(int, HX_UINT32) { return HXPGT_COMMAND_NOT_SUPPORTED; }
HX_UINT32 HXVsanBind(int, HX_UINT32, HX_UINT32) { return HXPGT_COMMAND_NOT_SUPPORTED; }
HX_UINT32 HXVsanUnbind(int, HX_UINT32, HX_UINT32) { return HXPGT_COMMAND_NOT_SUPPORTED; }
HX_UINT32 HXVsanGetinfo(int, HX_UINT32, VSAN_INFO *) { return HXPGT_COMMAND_NOT_SUPPORTED; }

} // extern "C"
