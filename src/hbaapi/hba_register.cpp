// The two registration functions a SNIA HBA API loader calls: they fill
// the loader's entry-point table slot by slot and do nothing else (no
// load, no log line; any number of calls).  A null table is refused with
// HBA_STATUS_ERROR_ARG rather than written through.
//
// The first 24 slots are the same in both tables and are filled by one
// template; the V2 table's own slots follow.  RemoveCallbackHandler and
// RegisterForAdapterPortEventsHandler are not ours to fill: they keep what
// the caller had in them.
//
// Each group of slots names the file whose functions fill it.  A slot
// whose function is not built yet holds null (the loader answers such a
// slot itself) until that file's work fills it in its group.

#include "vthba.h"

namespace {

template <typename Table> void fill_common(Table *t)
{
    // Library, adapters, adapter attributes (hba_adapters.cpp).
    t->GetVersionHandler = vthba_GetVersion;
    t->LoadLibraryHandler = vthba_LoadLibrary;
    t->FreeLibraryHandler = vthba_FreeLibrary;
    t->GetNumberOfAdaptersHandler = vthba_GetNumberOfAdapters;
    t->GetAdapterNameHandler = vthba_GetAdapterName;
    t->OpenAdapterHandler = vthba_OpenAdapter;
    t->CloseAdapterHandler = vthba_CloseAdapter;
    t->GetAdapterAttributesHandler = vthba_GetAdapterAttributes;

    // ---- ports and statistics (hba_ports.cpp): begin
    t->GetAdapterPortAttributesHandler = vthba_GetAdapterPortAttributes;
    t->GetPortStatisticsHandler = vthba_GetPortStatistics;
    t->GetDiscoveredPortAttributesHandler = vthba_GetDiscoveredPortAttributes;
    t->GetPortAttributesByWWNHandler = vthba_GetPortAttributesByWWN;
    // ---- ports and statistics: end

    // ---- fabric services (hba_fabric.cpp): begin
    t->SendCTPassThruHandler = vthba_SendCTPassThru;
    // ---- fabric services: end

    // Calls that do nothing (hba_unsupported.cpp).
    t->RefreshInformationHandler = vthba_RefreshInformation;
    t->ResetStatisticsHandler = vthba_ResetStatistics;

    // ---- target mapping (hba_mapping.cpp): begin
    t->GetFcpTargetMappingHandler = vthba_GetFcpTargetMapping;
    // ---- target mapping: end

    t->GetFcpPersistentBindingHandler = vthba_GetFcpPersistentBinding; // not served

    // ---- events, RNID (hba_events.cpp, hba_fabric.cpp): begin
    t->GetEventBufferHandler = vthba_GetEventBuffer;
    t->SetRNIDMgmtInfoHandler = vthba_SetRNIDMgmtInfo;
    t->GetRNIDMgmtInfoHandler = vthba_GetRNIDMgmtInfo;
    t->SendRNIDHandler = vthba_SendRNID;
    // ---- events, RNID: end

    // ---- SCSI commands (hba_scsi.cpp): begin
    t->ScsiInquiryHandler = vthba_SendScsiInquiry;
    t->ReportLUNsHandler = vthba_SendReportLUNs;
    t->ReadCapacityHandler = vthba_SendReadCapacity;
    // ---- SCSI commands: end
}

} // namespace

extern "C" {

HBA_STATUS HBA_RegisterLibrary(HBA_ENTRYPOINTS *entrypoints)
{
    if (entrypoints == nullptr)
        return HBA_STATUS_ERROR_ARG;
    fill_common(entrypoints);
    return HBA_STATUS_OK;
}

HBA_STATUS HBA_RegisterLibraryV2(HBA_ENTRYPOINTSV2 *entrypoints)
{
    if (entrypoints == nullptr)
        return HBA_STATUS_ERROR_ARG;
    HBA_ENTRYPOINTSV2 *t = entrypoints;
    fill_common(t);

    t->OpenAdapterByWWNHandler = vthba_OpenAdapterByWWN; // not served

    // ---- target mapping V2 (hba_mapping.cpp): begin
    t->GetFcpTargetMappingV2Handler = vthba_FcpTargetMappingV2;
    // ---- target mapping V2: end

    // ---- fabric services V2 (hba_fabric.cpp): begin
    t->SendCTPassThruV2Handler = vthba_SendCTPassThruV2;
    // ---- fabric services V2: end

    t->RefreshAdapterConfigurationHandler = vthba_RefreshAdapterConfiguration; // does nothing

    // Persistent bindings and the V2 RNID: not served (hba_unsupported.cpp).
    t->GetBindingCapabilityHandler = vthba_GetBindingCapability;
    t->GetBindingSupportHandler = vthba_GetBindingSupport;
    t->SetBindingSupportHandler = vthba_SetBindingSupport;
    t->SetPersistentBindingV2Handler = vthba_SetPersistentBindingV2;
    t->GetPersistentBindingV2Handler = vthba_GetPersistentBindingV2;
    t->RemovePersistentBindingHandler = vthba_RemovePersistentBinding;
    t->RemoveAllPersistentBindingsHandler = vthba_RemoveAllPersistentBindings;
    t->SendRNIDV2Handler = vthba_SendRNIDV2;

    // ---- SCSI commands V2 (hba_scsi.cpp): begin
    t->ScsiInquiryV2Handler = vthba_ScsiInquiryV2;
    t->ScsiReportLUNsV2Handler = vthba_ScsiReportLUNsV2;
    t->ScsiReadCapacityV2Handler = vthba_ScsiReadCapacityV2;
    // ---- SCSI commands V2: end

    t->GetVendorLibraryAttributesHandler = vthba_GetVendorLibraryAttributes;
    // RemoveCallbackHandler: left as the caller had it.
    t->RegisterForAdapterAddEventsHandler = vthba_RegisterForAdapterAddEvents;
    t->RegisterForAdapterEventsHandler = vthba_RegisterForAdapterEvents;
    // RegisterForAdapterPortEventsHandler: left as the caller had it.
    t->RegisterForAdapterPortStatEventsHandler = vthba_RegisterForAdapterPortStatEvents;
    t->RegisterForTargetEventsHandler = vthba_RegisterForTargetEvents;
    t->RegisterForLinkEventsHandler = vthba_RegisterForLinkEvents;
    t->SendRPLHandler = vthba_SendRPL;
    t->SendRPSHandler = vthba_SendRPS;
    t->SendSRLHandler = vthba_SendSRL;
    t->SendLIRRHandler = vthba_SendLIRR;

    // ---- FC-4 statistics (hba_ports.cpp): begin
    t->GetFC4StatisticsHandler = vthba_GetFC4Statistics;
    // ---- FC-4 statistics: end

    t->GetFCPStatisticsHandler = vthba_GetFCPStatistics; // not served

    // ---- RLS (hba_fabric.cpp): begin
    t->SendRLSHandler = vthba_SendRLS;
    // ---- RLS: end
    return HBA_STATUS_OK;
}

} // extern "C"
