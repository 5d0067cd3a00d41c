// Entry points of the SNIA table this library does not serve, and the
// three that have nothing to do.  The unserved ones take their slot's
// arguments, look at none of them, write nothing, log nothing and answer
// HBA_STATUS_ERROR_NOT_SUPPORTED; persistent bindings, opening by WWN, the
// V2 RNID, RPL, RPS, SRL, LIRR, FCP statistics and the callback
// registrations are not offered.  Adapter information is read from the
// driver on every call, so refreshing it, the adapter configuration or the
// statistics has no effect either.

#include "vthba.h"

extern "C" {

void vthba_RefreshInformation(HBA_HANDLE) {}

void vthba_ResetStatistics(HBA_HANDLE, HBA_UINT32) {}

void vthba_RefreshAdapterConfiguration() {}

// The library attributes record is left as the caller had it; the result
// is the library's interface version.
HBA_UINT32 vthba_GetVendorLibraryAttributes(HBA_LIBRARYATTRIBUTES *) { return HBA_LIBVERSION; }

HBA_STATUS vthba_GetFcpPersistentBinding(HBA_HANDLE, HBA_FCPBINDING *)
{
    return HBA_STATUS_ERROR_NOT_SUPPORTED;
}

HBA_STATUS vthba_OpenAdapterByWWN(HBA_HANDLE *, HBA_WWN) { return HBA_STATUS_ERROR_NOT_SUPPORTED; }

HBA_STATUS vthba_GetBindingCapability(HBA_HANDLE, HBA_WWN, HBA_BIND_CAPABILITY *)
{
    return HBA_STATUS_ERROR_NOT_SUPPORTED;
}

HBA_STATUS vthba_GetBindingSupport(HBA_HANDLE, HBA_WWN, HBA_BIND_CAPABILITY *)
{
    return HBA_STATUS_ERROR_NOT_SUPPORTED;
}

HBA_STATUS vthba_SetBindingSupport(HBA_HANDLE, HBA_WWN, HBA_BIND_CAPABILITY)
{
    return HBA_STATUS_ERROR_NOT_SUPPORTED;
}

HBA_STATUS vthba_SetPersistentBindingV2(HBA_HANDLE, HBA_WWN, const HBA_FCPBINDING2 *)
{
    return HBA_STATUS_ERROR_NOT_SUPPORTED;
}

HBA_STATUS vthba_GetPersistentBindingV2(HBA_HANDLE, HBA_WWN, HBA_FCPBINDING2 *)
{
    return HBA_STATUS_ERROR_NOT_SUPPORTED;
}

HBA_STATUS vthba_RemovePersistentBinding(HBA_HANDLE, HBA_WWN, const HBA_FCPBINDING2 *)
{
    return HBA_STATUS_ERROR_NOT_SUPPORTED;
}

HBA_STATUS vthba_RemoveAllPersistentBindings(HBA_HANDLE, HBA_WWN)
{
    return HBA_STATUS_ERROR_NOT_SUPPORTED;
}

HBA_STATUS vthba_SendRNIDV2(HBA_HANDLE, HBA_WWN, HBA_WWN, HBA_UINT32, HBA_UINT32, void *,
                            HBA_UINT32 *)
{
    return HBA_STATUS_ERROR_NOT_SUPPORTED;
}

HBA_STATUS vthba_RegisterForAdapterAddEvents(void (*)(void *, HBA_WWN, HBA_UINT32), void *,
                                             HBA_CALLBACKHANDLE *)
{
    return HBA_STATUS_ERROR_NOT_SUPPORTED;
}

HBA_STATUS vthba_RegisterForAdapterEvents(void (*)(void *, HBA_WWN, HBA_UINT32), void *,
                                          HBA_HANDLE, HBA_CALLBACKHANDLE *)
{
    return HBA_STATUS_ERROR_NOT_SUPPORTED;
}

HBA_STATUS vthba_RegisterForAdapterPortStatEvents(void (*)(void *, HBA_WWN, HBA_UINT32), void *,
                                                  HBA_HANDLE, HBA_WWN, HBA_PORTSTATISTICS,
                                                  HBA_UINT32, HBA_CALLBACKHANDLE *)
{
    return HBA_STATUS_ERROR_NOT_SUPPORTED;
}

HBA_STATUS vthba_RegisterForTargetEvents(void (*)(void *, HBA_WWN, HBA_WWN, HBA_UINT32), void *,
                                         HBA_HANDLE, HBA_WWN, HBA_WWN, HBA_CALLBACKHANDLE *,
                                         HBA_UINT32)
{
    return HBA_STATUS_ERROR_NOT_SUPPORTED;
}

HBA_STATUS vthba_RegisterForLinkEvents(void (*)(void *, HBA_WWN, HBA_UINT32, void *, HBA_UINT32),
                                       void *, void *, HBA_UINT32, HBA_HANDLE,
                                       HBA_CALLBACKHANDLE *)
{
    return HBA_STATUS_ERROR_NOT_SUPPORTED;
}

HBA_STATUS vthba_SendRPL(HBA_HANDLE, HBA_WWN, HBA_WWN, HBA_UINT32, HBA_UINT32, void *,
                         HBA_UINT32 *)
{
    return HBA_STATUS_ERROR_NOT_SUPPORTED;
}

HBA_STATUS vthba_SendRPS(HBA_HANDLE, HBA_WWN, HBA_WWN, HBA_UINT32, HBA_WWN, HBA_UINT32, void *,
                         HBA_UINT32 *)
{
    return HBA_STATUS_ERROR_NOT_SUPPORTED;
}

HBA_STATUS vthba_SendSRL(HBA_HANDLE, HBA_WWN, HBA_WWN, HBA_UINT32, void *, HBA_UINT32 *)
{
    return HBA_STATUS_ERROR_NOT_SUPPORTED;
}

HBA_STATUS vthba_SendLIRR(HBA_HANDLE, HBA_WWN, HBA_WWN, HBA_UINT8, HBA_UINT8, void *,
                          HBA_UINT32 *)
{
    return HBA_STATUS_ERROR_NOT_SUPPORTED;
}

HBA_STATUS vthba_GetFCPStatistics(HBA_HANDLE, const HBA_SCSIID *, HBA_FC4STATISTICS *)
{
    return HBA_STATUS_ERROR_NOT_SUPPORTED;
}

} // extern "C"
