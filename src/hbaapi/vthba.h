/* SNIA HBA API vendor library, inside src/hbaapi: the entry points the
 * registration places in the loader's table, one per slot, with the
 * signatures of the published vendor table.  They are exported under these
 * names as well. */
#ifndef VTHBA_H
#define VTHBA_H

#include <time.h> /* hbaapi.h uses time_t without including it */
#include <hbaapi.h>
#include <vendorhbaapi.h>

extern "C" {

/* Library, adapters, adapter attributes (hba_adapters.cpp). */
HBA_UINT32 vthba_GetVersion();
/* When the library is already loaded but the shared database is not ready, this answers
   VT_HBA_LOADED_WITHOUT_DB, which is HBA_STATUS_ERROR, so a failure here does not prove that
   nothing is loaded. */
HBA_STATUS vthba_LoadLibrary();
HBA_STATUS vthba_FreeLibrary();
HBA_UINT32 vthba_GetNumberOfAdapters();
/* No buffer size is passed, so the caller must bring room for VT_HBA_NAME_MAX + 1 bytes: 8 + 127 +
   1 + 10 = 146 characters and the NUL, 147 in all. */
HBA_STATUS vthba_GetAdapterName(HBA_UINT32 adapterindex, char *adaptername);
/* The name carries the port's index in the port list and is made anew on request, so a port whose
   index changes no longer answers to its earlier name. */
HBA_HANDLE vthba_OpenAdapter(char *adaptername);
void vthba_CloseAdapter(HBA_HANDLE Device);
/* An adapter here is one port: the attributes carry NumberOfPorts 1. HardwareVersion comes from
   the VPD; when that read fails the field stays empty and the other attributes are still filled. */
HBA_STATUS vthba_GetAdapterAttributes(HBA_HANDLE Device, HBA_ADAPTERATTRIBUTES *hbaattributes);

/* Ports and statistics (hba_ports.cpp). */
HBA_STATUS vthba_GetAdapterPortAttributes(HBA_HANDLE Device, HBA_UINT32 portindex,
                                          HBA_PORTATTRIBUTES *portattributes);
/* vthba_ResetStatistics does nothing, so a caller that wants the counts of an interval must
   subtract two readings. */
HBA_STATUS vthba_GetPortStatistics(HBA_HANDLE Device, HBA_UINT32 portindex,
                                   HBA_PORTSTATISTICS *portstatistics);
/* The discovered index runs from 0 to NumberofDiscoveredPorts - 1 of the port's own attributes. */
HBA_STATUS vthba_GetDiscoveredPortAttributes(HBA_HANDLE Device, HBA_UINT32 portindex,
                                             HBA_UINT32 discoveredportindex,
                                             HBA_PORTATTRIBUTES *portattributes);
/* For a discovered port, vthba_GetDiscPortAttrByWWN walks the ports in order after one port query,
   so the cost grows with the number of ports, and an unknown name ends in
   HBA_STATUS_ERROR_ILLEGAL_WWN. */
HBA_STATUS vthba_GetPortAttributesByWWN(HBA_HANDLE Device, HBA_WWN PortWWN,
                                        HBA_PORTATTRIBUTES *portattributes);
HBA_STATUS vthba_GetFC4Statistics(HBA_HANDLE Device, HBA_WWN portWWN, HBA_UINT8 FC4type,
                                  HBA_FC4STATISTICS *statistics);

/* Fabric services, RNID, RLS, events (hba_fabric.cpp, hba_events.cpp). */
HBA_STATUS vthba_SendCTPassThru(HBA_HANDLE Device, void *pReqBuffer, HBA_UINT32 ReqBufferSize,
                                void *pRspBuffer, HBA_UINT32 RspBufferSize);
/* The response size is a pointer here, so the call can report a length back; vthba_SendCTPassThru
   takes it by value and cannot. */
HBA_STATUS vthba_SendCTPassThruV2(HBA_HANDLE Device, HBA_WWN hbaPortWWN, void *pReqBuffer,
                                  HBA_UINT32 ReqBufferSize, void *pRspBuffer,
                                  HBA_UINT32 *pRspBufferSize);
HBA_STATUS vthba_GetEventBuffer(HBA_HANDLE Device, HBA_EVENTINFO *EventBuffer,
                                HBA_UINT32 *EventBufferCount);
HBA_STATUS vthba_SetRNIDMgmtInfo(HBA_HANDLE Device, HBA_MGMTINFO *pInfo);
HBA_STATUS vthba_GetRNIDMgmtInfo(HBA_HANDLE Device, HBA_MGMTINFO *pInfo);
HBA_STATUS vthba_SendRNID(HBA_HANDLE Device, HBA_WWN wwn, HBA_WWNTYPE wwntype, void *pRspBuffer,
                          HBA_UINT32 *RspBufferSize);
/* vtfcapi_send_rls builds the answer: 4 bytes of header and six 4-byte counters, 28 in all. A
   buffer of 27 bytes gets HBA_STATUS_ERROR_MORE_DATA, and a failed query sets the size to 0. */
HBA_STATUS vthba_SendRLS(HBA_HANDLE Device, HBA_WWN hbaPortWWN, HBA_WWN destWWN,
                         void *pRspBuffer, HBA_UINT32 *pRspBufferSize);

/* SCSI commands and target mapping (hba_scsi.cpp, hba_mapping.cpp). */
HBA_STATUS vthba_GetFcpTargetMapping(HBA_HANDLE Device, HBA_FCPTARGETMAPPING *mapping);
/* The caller sets the number of entries its record has room for and gets back the number that
   exist, which can be larger. On x86_64, ten V2 entries need 8 + 10 * 560 = 5608 bytes; V1 entries
   are 304 bytes, as they lack the 256-byte LUID. */
HBA_STATUS vthba_FcpTargetMappingV2(HBA_HANDLE Device, HBA_WWN hbaPortWWN,
                                    HBA_FCPTARGETMAPPINGV2 *pmapping);
/* fcLUN is read as 8 bytes in memory order, not as a number: bytes 00 05 at the front mean LUN 5,
   while 40 05 keeps both bytes with the 0x40. */
HBA_STATUS vthba_SendScsiInquiry(HBA_HANDLE Device, HBA_WWN PortWWN, HBA_UINT64 fcLUN,
                                 HBA_UINT8 EVPD, HBA_UINT32 PageCode, void *pRspBuffer,
                                 HBA_UINT32 RspBufferSize, void *pSenseBuffer,
                                 HBA_UINT32 SenseBufferSize);
/* No LUN is passed, as the command goes to the target as a whole. The target mapping uses
   vt_hba_report_luns instead, because it already holds the port and must not look up the handle
   again. By the SCSI format the answer is an 8-byte header and 8 bytes per LUN, so 16 LUNs need
   136 bytes. */
HBA_STATUS vthba_SendReportLUNs(HBA_HANDLE Device, HBA_WWN portWWN, void *pRspBuffer,
                                HBA_UINT32 RspBufferSize, void *pSenseBuffer,
                                HBA_UINT32 SenseBufferSize);
HBA_STATUS vthba_SendReadCapacity(HBA_HANDLE Device, HBA_WWN portWWN, HBA_UINT64 fcLUN,
                                  void *pRspBuffer, HBA_UINT32 RspBufferSize,
                                  void *pSenseBuffer, HBA_UINT32 SenseBufferSize);
/* The V2 commands name both the local and the discovered port, and have separate pointers for the
   SCSI status and both sizes. CDB_Byte1 and CDB_Byte2 take the place of EVPD and PageCode. */
HBA_STATUS vthba_ScsiInquiryV2(HBA_HANDLE Device, HBA_WWN hbaPortWWN, HBA_WWN discoveredPortWWN,
                               HBA_UINT64 fcLUN, HBA_UINT8 CDB_Byte1, HBA_UINT8 CDB_Byte2,
                               void *pRspBuffer, HBA_UINT32 *pRspBufferSize,
                               HBA_UINT8 *pScsiStatus, void *pSenseBuffer,
                               HBA_UINT32 *pSenseBufferSize);
HBA_STATUS vthba_ScsiReportLUNsV2(HBA_HANDLE Device, HBA_WWN hbaPortWWN,
                                  HBA_WWN discoveredPortWWN, void *pRespBuffer,
                                  HBA_UINT32 *pRespBufferSize, HBA_UINT8 *pScsiStatus,
                                  void *pSenseBuffer, HBA_UINT32 *pSenseBufferSize);
HBA_STATUS vthba_ScsiReadCapacityV2(HBA_HANDLE Device, HBA_WWN hbaPortWWN,
                                    HBA_WWN discoveredPortWWN, HBA_UINT64 fcLUN,
                                    void *pRspBuffer, HBA_UINT32 *pRspBufferSize,
                                    HBA_UINT8 *pScsiStatus, void *pSenseBuffer,
                                    HBA_UINT32 *pSenseBufferSize);

/* Kept but not served, and the calls that do nothing (hba_unsupported.cpp). */
void vthba_RefreshInformation(HBA_HANDLE Device);
/* The counters keep running, and with no return value the caller cannot learn that nothing was
   reset. */
void vthba_ResetStatistics(HBA_HANDLE Device, HBA_UINT32 portindex);
void vthba_RefreshAdapterConfiguration();
/* The result is HBA_LIBVERSION even though the record is not filled, so a caller that reads the
   record finds whatever it held before. */
HBA_UINT32 vthba_GetVendorLibraryAttributes(HBA_LIBRARYATTRIBUTES *attributes);
HBA_STATUS vthba_GetFcpPersistentBinding(HBA_HANDLE Device, HBA_FCPBINDING *binding);
HBA_STATUS vthba_OpenAdapterByWWN(HBA_HANDLE *pHandle, HBA_WWN wwn);
/* The flags are not written on the refusal, so they must not be read unless the status is
   HBA_STATUS_OK. */
HBA_STATUS vthba_GetBindingCapability(HBA_HANDLE Device, HBA_WWN hbaPortWWN,
                                      HBA_BIND_CAPABILITY *pFlags);
HBA_STATUS vthba_GetBindingSupport(HBA_HANDLE Device, HBA_WWN hbaPortWWN,
                                   HBA_BIND_CAPABILITY *pFlags);
HBA_STATUS vthba_SetBindingSupport(HBA_HANDLE Device, HBA_WWN hbaPortWWN,
                                   HBA_BIND_CAPABILITY flags);
HBA_STATUS vthba_SetPersistentBindingV2(HBA_HANDLE Device, HBA_WWN hbaPortWWN,
                                        const HBA_FCPBINDING2 *binding);
/* The binding's entry count is left alone too; it does not become 0 to say that there are no
   bindings. */
HBA_STATUS vthba_GetPersistentBindingV2(HBA_HANDLE Device, HBA_WWN hbaPortWWN,
                                        HBA_FCPBINDING2 *binding);
HBA_STATUS vthba_RemovePersistentBinding(HBA_HANDLE Device, HBA_WWN hbaPortWWN,
                                         const HBA_FCPBINDING2 *binding);
HBA_STATUS vthba_RemoveAllPersistentBindings(HBA_HANDLE Device, HBA_WWN hbaPortWWN);
/* The response size keeps the caller's value, unlike a failed RLS query, which sets it to 0. */
HBA_STATUS vthba_SendRNIDV2(HBA_HANDLE Device, HBA_WWN hbaPortWWN, HBA_WWN destWWN,
                            HBA_UINT32 destFCID, HBA_UINT32 NodeIdDataFormat, void *pRspBuffer,
                            HBA_UINT32 *pRspBufferSize);
/* The callback and userData are not stored, so the callback is not called, and callbackHandle
   stays unset: there is no registration to remove later. */
HBA_STATUS vthba_RegisterForAdapterAddEvents(void (*callback)(void *, HBA_WWN, HBA_UINT32),
                                             void *userData,
                                             HBA_CALLBACKHANDLE *callbackHandle);
HBA_STATUS vthba_RegisterForAdapterEvents(void (*callback)(void *, HBA_WWN, HBA_UINT32),
                                          void *userData, HBA_HANDLE Device,
                                          HBA_CALLBACKHANDLE *callbackHandle);
/* The statistics record goes by value, all 120 bytes of it, so the signature must keep that form
   to match its slot. */
HBA_STATUS vthba_RegisterForAdapterPortStatEvents(void (*callback)(void *, HBA_WWN, HBA_UINT32),
                                                  void *userData, HBA_HANDLE Device,
                                                  HBA_WWN PortWWN, HBA_PORTSTATISTICS stats,
                                                  HBA_UINT32 statType,
                                                  HBA_CALLBACKHANDLE *callbackHandle);
/* allTargets comes after callbackHandle, not beside the port names; the order is part of the
   slot's signature. */
HBA_STATUS vthba_RegisterForTargetEvents(void (*callback)(void *, HBA_WWN, HBA_WWN, HBA_UINT32),
                                         void *userData, HBA_HANDLE Device, HBA_WWN hbaPortWWN,
                                         HBA_WWN discoveredPortWWN,
                                         HBA_CALLBACKHANDLE *callbackHandle,
                                         HBA_UINT32 allTargets);
HBA_STATUS vthba_RegisterForLinkEvents(void (*callback)(void *, HBA_WWN, HBA_UINT32, void *,
                                                        HBA_UINT32),
                                       void *userData, void *pRLIRBuffer,
                                       HBA_UINT32 RLIRBufferSize, HBA_HANDLE Device,
                                       HBA_CALLBACKHANDLE *callbackHandle);
HBA_STATUS vthba_SendRPL(HBA_HANDLE Device, HBA_WWN hbaPortWWN, HBA_WWN agent_wwn,
                         HBA_UINT32 agent_domain, HBA_UINT32 portindex, void *pRspBuffer,
                         HBA_UINT32 *pRspBufferSize);
/* The arguments from agent_wwn on have the order that vtfcapi_send_rls takes, but this entry does
   not reach it; link error counters are served through vthba_SendRLS. */
HBA_STATUS vthba_SendRPS(HBA_HANDLE Device, HBA_WWN hbaPortWWN, HBA_WWN agent_wwn,
                         HBA_UINT32 agent_domain, HBA_WWN object_wwn,
                         HBA_UINT32 object_port_number, void *pRspBuffer,
                         HBA_UINT32 *pRspBufferSize);
HBA_STATUS vthba_SendSRL(HBA_HANDLE Device, HBA_WWN hbaPortWWN, HBA_WWN wwn, HBA_UINT32 domain,
                         void *pRspBuffer, HBA_UINT32 *pRspBufferSize);
HBA_STATUS vthba_SendLIRR(HBA_HANDLE Device, HBA_WWN sourceWWN, HBA_WWN destWWN,
                          HBA_UINT8 function, HBA_UINT8 type, void *pRspBuffer,
                          HBA_UINT32 *pRspBufferSize);
/* Statistics per logical unit are refused; vthba_GetFC4Statistics takes a port name and an FC-4
   type instead. */
HBA_STATUS vthba_GetFCPStatistics(HBA_HANDLE Device, const HBA_SCSIID *lunit,
                                  HBA_FC4STATISTICS *statistics);

} /* extern "C" */

#endif
