/*
 * Core, offered to the layers above: the driver request wrappers of the
 * port area: node and port queries and their extended forms, driver and
 * firmware queries, discovered ports and targets, the port summary and
 * port parameters, SCSI passthrough, target resolution, CT and ELS
 * passthrough, and event registration and fetch.
 *
 * Every wrapper takes the port record and returns the driver status
 * (EXT_STATUS_...) unchanged; translating it is the caller's business.
 * Each allocates its own request record and frees it before returning.
 */
#ifndef VT_WRAPPERS_PORT_H
#define VT_WRAPPERS_PORT_H

#include <cstdint>

#include "vt_ports.h"
#include "vt_status.h"
#include "vtnativefc_mgmt.h"

/* Node and port (VT_GET_HBA_NODE, VT_GET_HBA_PORT).  The answer is copied
 * on EXT_STATUS_OK and also on EXT_STATUS_DATA_OVERRUN / _UNDERRUN, which
 * callers accept as success; that status is returned.  The node query
 * reports one port for a physical port of a host driver build (driver
 * version containing "vm"). */
vt_drv_status vtfcapi_query_hbanode(vt_priv_db *pdb, vt_hba_node *phba_node);
vt_drv_status vtfcapi_query_hbaport(vt_priv_db *pdb, vt_hba_port *phba_port);

/* Extended node and port, driver and firmware data: copied on status 0. */
vt_drv_status vtfcapi_query_hbanode_ex(vt_priv_db *pdb, vt_hba_node_ex *pnode_ex);
vt_drv_status vtfcapi_query_hbaport_ex(vt_priv_db *pdb, vt_hba_port_ex *pport_ex);
vt_drv_status vtfcapi_query_driver(vt_priv_db *pdb, vt_query_driver_data *pdriver);
vt_drv_status vtfcapi_query_fw(vt_priv_db *pdb, vt_query_fw_data *pfw);

/* Discovered port / target by index; the port identifier of a loop device
 * reported without one is completed from its loop identifier.  The answer
 * is copied on EXT_STATUS_OK and also on EXT_STATUS_DATA_OVERRUN /
 * _UNDERRUN, which callers accept as success. */
vt_drv_status vtfcapi_query_discport(vt_priv_db *pdb, uint16_t disc_port_idx,
                                     vt_disc_port_op_data *pdisc_port);
vt_drv_status vtfcapi_query_disctgt(vt_priv_db *pdb, uint16_t disc_tgt_id,
                                    vt_disc_target_op_data *pdisc_tgt);
/* The whole port database; `pdb_type` is accepted and not sent. */
vt_drv_status vtfcapi_get_port_summary(vt_priv_db *pdb, uint16_t pdb_type,
                                       vt_get_port_summary_data *pdev_data);
/* Per-remote-port parameters (iDMA speed): `port_param` holds a
 * vt_update_port_param_data of `port_param_size` bytes, sent and, on
 * status 0, rewritten with the driver's answer. */
vt_drv_status vtfcapi_port_param(vt_priv_db *pdb, void *port_param, uint32_t port_param_size);

/* AL_PA of each loop identifier 0..126 (FC-AL). */
extern const uint8_t vt_loop_alpa[MAX_LOCAL_LOOP_IDS];
/* Completes a 3-byte port identifier (domain, area, AL_PA) of a device that
 * is not a fabric device (`type` lacks EXT_DEF_FABRIC_DEV), whose loop
 * identifier has an AL_PA and whose identifier is all zero. */
void vtfcapi_complete_port_id(uint8_t id3[3], uint16_t type, uint16_t loop_id);

/*
 * SCSI passthrough by bus, target, LUN.  One data direction per command:
 * none, read (presp_buf only) or write (preq_buf only); transfers are cut
 * to 256 KiB.  *presp_buf_size: in the room of presp_buf, out the bytes
 * read.  *psense_buf_size: in the room of psense_buf, out the sense bytes
 * copied on CHECK CONDITION.  A null size pointer is a room of 0 and is not
 * written.  *pscsi_stat: the SCSI status byte.  Read data is copied when
 * the driver moved some (a completed command, or one that ended in a SCSI
 * status); after any other driver status *presp_buf_size is 0.
 * Returns the driver status, or the VMware status when the invocation
 * failed; EXT_STATUS_INVALID_PARAM for a CDB over 16 bytes or two buffers.
 */
vt_drv_status vtfcapi_send_scsipt_n(vt_priv_db *pdb, const EXT_SCSI_ADDR *pscsi_addr,
                                    const uint8_t *pcdb, uint32_t cdb_len, const void *preq_buf,
                                    uint32_t req_buf_size, void *presp_buf,
                                    uint32_t *presp_buf_size, uint8_t *psense_buf,
                                    uint32_t *psense_buf_size, uint8_t *pscsi_stat);
/*
 * SCSI passthrough by port name and LUN (WWPN and Lun of pDestAddr).  The
 * caller checks the CDB length (at most 16).  RespBufSize is the room of
 * pRespBuf; pSenseBuf must be given, *SenseBufSize is its room in and the
 * sense bytes copied out.  *scsi_stat receives the SCSI status.  Read data
 * is copied as by the first core.  Returns the driver status,
 * EXT_STATUS_ERR when the invocation failed.  *pbytes_read, when given,
 * receives the read data bytes copied to pRespBuf (0 for other commands and
 * when the driver moved nothing): what a caller computes a residual from.
 */
vt_drv_status vtfcapi_send_fc_scsipt_n(vt_priv_db *pdb, const EXT_FC_SCSI_ADDR *pDestAddr,
                                       const uint8_t *pCdbBuf, uint32_t ValidCdbLen,
                                       const void *pReqBuf, uint32_t ReqBufSize, void *pRespBuf,
                                       uint32_t RespBufSize, uint8_t *pSenseBuf,
                                       uint32_t *SenseBufSize, uint32_t *scsi_stat,
                                       uint32_t *pbytes_read = nullptr);
/* Sends a passthrough record the caller built; returns the VMware status. */
vmk_ReturnStatus vtfcapi_send_fc_scsipt(vt_priv_db *pdb, vt_scsi_passthru_cb *pfc_scsi_pass);

/* Port name (at most 8 bytes of pwwpn_buf) to the driver's SCSI address. */
vt_drv_status vtfcapi_wwpn_to_scsiaddr(vt_priv_db *pdb, const uint8_t *pwwpn_buf, uint32_t buf_len,
                                       EXT_SCSI_ADDR *pscsi_addr);
/* Per-target LUN data (a TGT_LUN_DATA_LIST) into a list of
 * lun_data_list_len bytes; copies what the driver returned, never more.
 * *pbytes_returned (when given) receives the bytes copied, 0 on failure:
 * what vt_lun_list.h reads the list within. */
vt_drv_status vtfcapi_get_tgt_lun_data_list(vt_priv_db *pdb, void *plun_data_list,
                                            uint32_t lun_data_list_len,
                                            uint32_t *pbytes_returned = nullptr);

/* CT (FC-GS) passthrough.  *presp_buf_size: in the room of presp_buf, out
 * the response bytes returned (also with EXT_STATUS_DATA_OVERRUN and
 * _UNDERRUN, whose answers are copied).  The port must be online on a
 * fabric. */
vt_drv_status vtfcapi_send_ct_passthru(vt_priv_db *pdb, const void *preq_buf, uint32_t req_buf_size,
                                       void *presp_buf, uint32_t *presp_buf_size);
/* ELS passthrough: preq_buf is an EXT_ELS_PT_REQ followed by the payload,
 * req_buf_size counts both; resp_buf_size bytes of the reply are copied. */
vt_drv_status vtfcapi_send_els_passthru(vt_priv_db *pdb, const void *preq_buf,
                                        uint32_t req_buf_size, void *presp_buf,
                                        uint32_t resp_buf_size);

/* Asks the driver to start (1) or stop (0) queueing events for the port;
 * on success sets or clears HBA_EVENTS_ENABLED in pdb->features and stores
 * the driver's buffer length in *pbuf_len_needed (when given). */
vt_drv_status vtfcapi_async_event_reg(vt_priv_db *pdb, uint32_t enable, uint32_t *pbuf_len_needed);
/* Fetches up to 64 queued events into pevent_buf (room for
 * VT_AEN_GET_BUF_SIZE bytes); *buf_size receives the bytes copied.  Every
 * event carries the port's host number.  Logs at the event level only. */
vt_drv_status vtfcapi_async_event_get(vt_priv_db *pdb, EXT_ASYNC_EVENT *pevent_buf,
                                      uint32_t *buf_size);

#endif
