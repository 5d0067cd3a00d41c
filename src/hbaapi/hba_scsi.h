/* SNIA HBA API, inside src/hbaapi: the SCSI commands sent to a target named
 * by its port name (hba_scsi.cpp) and the FCP target mapping built from
 * them (hba_mapping.cpp).
 *
 * The vt_hba_... functions work on a port the calling entry point already
 * holds (no second look-up of the handle): the mapping's REPORT LUNS write
 * the lines of vthba_SendReportLUNs with the caller's handle, and a close
 * meanwhile does not end them half way. */
#ifndef HBA_SCSI_H
#define HBA_SCSI_H

#include <cstdint>

#include "vt_hba_status.h"
#include "vt_ports.h"
#include "vthba.h"
#include "vtnativefc_mgmt.h"

/* Room of the sense buffers: the most a driver record carries. */
inline constexpr uint32_t VT_HBA_SENSE_ROOM = MAX_SENSE_LEN;

/* The target's port name to its SCSI address on the port; on failure the
 * error line of `fn` and the code to return (a port name the driver does
 * not know: HBA_STATUS_ERROR_ILLEGAL_WWN). */
HBA_STATUS vt_hba_resolve(const char *fn, HBA_HANDLE Device, vt_priv_db *pdb, const HBA_WWN &wwpn,
                          EXT_SCSI_ADDR *addr);

/* The LUN of an FCP LUN (its 8 bytes as they lie in memory): flat space
 * addressing (bit 0x40 of byte 0) keeps bytes 0 and 1, the 0x40 included;
 * otherwise byte 1. */
uint16_t vt_hba_lun_of(HBA_UINT64 fcLUN);

/* vthba_SendReportLUNs on a port the caller holds, with its lines;
 * `received` (when given) gets the bytes the target sent. */
HBA_STATUS vt_hba_report_luns(HBA_HANDLE Device, vt_priv_db *pdb, const HBA_WWN &PortWWN,
                              void *pRspBuffer, HBA_UINT32 RspBufferSize, void *pSenseBuffer,
                              HBA_UINT32 SenseBufferSize, uint32_t *received = nullptr);

/* Where the mapping's entries go: the caller's V1 or V2 record. */
struct vt_hba_mapping_out {
    HBA_FCPTARGETMAPPING *v1;
    HBA_FCPTARGETMAPPINGV2 *v2;
};

/* The target mapping on a held port, into either record (the V1 record's
 * functions below are this with a V1 record).  room: the entries the
 * record holds; *number: set to the entries that exist. */
HBA_STATUS vt_hba_target_mapping(HBA_HANDLE Device, vt_priv_db *pdb, uint32_t room,
                                 uint32_t *number, const vt_hba_mapping_out &out);

HBA_STATUS vtfcapi_check_all_entries(HBA_HANDLE Device, vt_priv_db *pdb, HBA_UINT32 *entry_cnt,
                                     HBA_UINT32 tgt_cnt, HBA_UINT8 get_count_only,
                                     HBA_FCPTARGETMAPPING *pmapping);
HBA_STATUS vtfcapi_fcp_target_mapping(HBA_HANDLE Device, vt_priv_db *pdb, HBA_WWN hbaPortWWN,
                                      HBA_FCPTARGETMAPPING *pmapping);

/* The passthrough by SCSI address: not a table slot (the table's commands
 * name targets by port name), exported with the other vthba_ names. */
extern "C" HBA_STATUS vthba_SendScsiPassThru(HBA_HANDLE Device, EXT_SCSI_ADDR scsi_addr,
                                             HBA_UINT8 *pCdbBuf, HBA_UINT32 ValidCdbLen,
                                             void *pReqBuf, HBA_UINT32 ReqBufSize,
                                             void *pRespBuf, HBA_UINT32 *RespBufSize,
                                             HBA_UINT8 *pSenseBuf, HBA_UINT32 SenseBufSize);

#endif
