// OEM interface, registration: the agent's table of the 25 entry points.

#include "kvxfcapi.h"

// Hands the library's entry points to a caller as function pointers in a table the caller owns; a
// repeated call just stores the same pointers again.
extern "C" HBA_STATUS KVXFC_RegisterLibrary(PKVXFC_ENTRYPOINTS entrypoints)
{
    // Loads nothing and logs nothing; a null table has nothing to fill.
    if (entrypoints == nullptr)
        return HBA_STATUS_ERROR_ARG;
    // Binding the reference dereferences the pointer, so it must stay below the null check.
    KVXFC_EntryPoints &t = *entrypoints;
    t.GetVersionHandler = KVXFC_GetVersion;
    t.LoadLibraryHandler = KVXFC_LoadLibrary;
    t.FreeLibraryHandler = KVXFC_FreeLibrary;
    t.GetNumberOfAdaptersHandler = KVXFC_GetNumberOfAdapters;
    t.GetAdapterNameHandler = KVXFC_GetAdapterName;
    t.OpenAdapterHandler = KVXFC_OpenAdapter;
    t.CloseAdapterHandler = KVXFC_CloseAdapter;
    t.GetAdapterAttributesHandler = KVXFC_GetAdapterAttributes;
    t.GetAdapterPortAttributesHandler = KVXFC_GetAdapterPortAttributes;
    t.GetDiscoveredPortAttributesHandler = KVXFC_GetDiscoveredPortAttributes;
    t.GetAdapterAttributes2Handler = KVXFC_GetAdapterAttributes2;
    t.SendScsiCommandHandler = KVXFC_SendScsiCommand;
    // The four enable and disable functions share one signature, so the compiler would not notice
    // two of them swapped here.
    t.QosEnableHandler = KVXFC_QosEnable;
    t.QosDisableHandler = KVXFC_QosDisable;
    t.QosGetConfigHandler = KVXFC_QosGetConfig;
    t.QosSetConfigHandler = KVXFC_QosSetConfig;
    t.NpivQosCompRegisterHandler = KVXFC_NpivQosCompRegister;
    t.NpivQosGetCapHandler = KVXFC_NpivQosGetCap;
    // Set, get and tune also share a signature; match each handler by name.
    t.NpivSetQosHandler = KVXFC_NpivSetQos;
    t.NpivGetQosHandler = KVXFC_NpivGetQos;
    t.NpivEnableQosHandler = KVXFC_NpivEnableQos;
    t.NpivDisableQosHandler = KVXFC_NpivDisableQos;
    t.NpivQosGetPerfHandler = KVXFC_NpivQosGetPerf;
    t.NpivQosTuneSloHandler = KVXFC_NpivQosTuneSlo;
    t.NpivQosGetListHandler = KVXFC_NpivQosGetList;
    // Success means only that the table is filled: no adapter or driver was asked.
    return HBA_STATUS_OK;
}
