/*
 * Core, offered to the layers above: the driver request wrappers of the
 * diagnostics area: board temperature, SerDes, beacon, statistics,
 * loopback, firmware dump and trace, QoS, converged-adapter data and RNID.
 *
 * Every wrapper takes the port record, builds one request record (the dump
 * several in turn), invokes its callback and returns the driver status
 * unchanged: EXT_STATUS_NO_MEMORY when the record cannot be allocated,
 * EXT_STATUS_ERR when the request did not reach the driver.  Answers are
 * copied to the caller's storage only as each wrapper says, never beyond the
 * size the caller gives nor beyond the record's field.
 */
#ifndef VT_WRAPPERS_DIAG_H
#define VT_WRAPPERS_DIAG_H

#include <cstddef>
#include <cstdint>

#include "vt_ports.h"
#include "vt_status.h"
#include "vtnativefc_mgmt.h"

/* Destination of a request, as the interfaces hand it to the statistics
 * wrappers.  Not a driver record: the driver sees only the port name. */
#define EXT_DEF_DESTTYPE_WWNN 1
#define EXT_DEF_DESTTYPE_WWPN 2
#define EXT_DEF_DESTTYPE_PORTID 3
#define EXT_DEF_DESTTYPE_FABRIC 4
#define EXT_DEF_DESTTYPE_SCSI 5

typedef struct VT_PACKED EXT_DEST_ADDR {
    union VT_PACKED {
        uint8_t WWNN[8];
        uint8_t WWPN[8];
        uint8_t Id[4];
        struct VT_PACKED {
            uint16_t Bus;
            uint16_t Target;
        } ScsiAddr;
    } DestAddr;
    uint16_t DestType; /* EXT_DEF_DESTTYPE_... */
    uint16_t Lun;
    uint16_t Padding[2];
} EXT_DEST_ADDR;
static_assert(sizeof(EXT_DEST_ADDR) == 16, "EXT_DEST_ADDR size");
static_assert(offsetof(EXT_DEST_ADDR, DestType) == 8, "EXT_DEST_ADDR.DestType");

/* ---- Hardware: temperature, SerDes, beacon ---- */

/* Copies min(size, 64) bytes of the driver's temperature record. */
vt_drv_status vtfcapi_get_board_temp(vt_priv_db *pdb, vt_get_board_temp_data *pboard_temp,
                                     uint32_t size);
/* Copies min(buf_size, SERDES_PARAM_SIZE) bytes of the parameter block. */
vt_drv_status vtfcapi_read_serdes_params(vt_priv_db *pdb, uint8_t *pbuf, uint32_t buf_size);
/* Query: on success the beacon data is copied to *pbeacon_st; on a failure
 * *detail_status receives the driver's detail status (0 when the driver
 * did not answer). */
vt_drv_status vtfcapi_get_beacon(vt_priv_db *pdb, vt_beacon_data *pbeacon_st,
                                 uint32_t *detail_status);
/* Set: sends the beacon data; *detail_status as for the query. */
vt_drv_status vtfcapi_set_beacon(vt_priv_db *pdb, vt_beacon_data beacon_st,
                                 uint32_t *detail_status);
/* One SerDes register access through the FC interface: the caller's
 * record (min(size, 6) bytes) goes in and comes back on success. */
vt_drv_status vtfcapi_serdes_reg_ops(vt_priv_db *pdb, vt_serdes_reg *serdes_reg,
                                     uint32_t serdes_reg_size);
/* The same with 32-bit address and value, through the CNA interface. */
vt_drv_status vtfcapi_serdes_reg_ops_ex(vt_priv_db *pdb, vt_serdes_reg_ex *serdes_reg,
                                        uint32_t serdes_reg_size);

/* ---- Statistics, loopback, dump, trace ---- */

/* Counters of the adapter port.  *pext_dstat always receives the driver's
 * detail status (0 when the driver did not answer). */
vt_drv_status vtfcapi_get_statistics(vt_priv_db *pdb, EXT_HBA_PORT_STAT *pstats,
                                     uint32_t *pext_dstat);
/* Counters of the remote port named by the 8 bytes of DestAddr. */
vt_drv_status vtfcapi_get_port_statistics(vt_priv_db *pdb, const EXT_DEST_ADDR *pextdestaddr,
                                          EXT_HBA_PORT_STAT *pstats, uint32_t *pext_dstat);
/* Runs one loopback/echo: the whole request and response records go in,
 * the response record comes back on success. */
vt_drv_status vtfcapi_loopback_test(vt_priv_db *pdb, const INT_LOOPBACK_REQ *plb_req,
                                    INT_LOOPBACK_RSP *plb_rsp);
/* Firmware dump into pbuf, in chunks of up to MAX_FW_DUMP_SIZE.  In:
 * *pbuf_size is the room at pbuf; out: the dump size (also the size needed
 * when EXT_STATUS_BUFFER_TOO_SMALL is returned). */
vt_drv_status vtfcapi_get_fw_dump(vt_priv_db *pdb, uint8_t *pbuf, uint32_t *pbuf_size);
/* Firmware event trace.  In: *psize is the room at pbuf.  A trace longer
 * than that gives EXT_STATUS_BUFFER_TOO_SMALL with *psize = the length
 * needed; otherwise the trace is copied and *psize is left as it was. */
vt_drv_status vtfcapi_get_fce_buffer(vt_priv_db *pdb, uint8_t *pbuf, uint32_t *psize);

/* ---- QoS ---- */

/* Priority QoS on (low byte of flag 1) or off. */
vt_drv_status vtfcapi_enable_disable_qos(vt_priv_db *pdb, uint32_t flag);
vt_drv_status vtfcapi_get_qos_config(vt_priv_db *pdb, void *qos_config, uint32_t qos_config_size);
/* Refuses more than FCP_PRIO_CFG_SIZE bytes with EXT_STATUS_INVALID_PARAM. */
vt_drv_status vtfcapi_set_qos_config(vt_priv_db *pdb, const void *qos_config,
                                     uint32_t qos_config_size);
/* The driver's working QoS configuration: sends num_entries of *pqos and
 * copies qos_size bytes back whatever the driver status (with
 * EXT_STATUS_BUFFER_TOO_SMALL num_entries is the count the driver holds). */
vt_drv_status vtfcapi_get_qos(vt_priv_db *pdb, vt_qos_config *pqos, uint32_t qos_size);
vt_drv_status vtfcapi_enable_disable_npiv_qos(vt_priv_db *pdb, uint32_t qos_flag);
vt_drv_status vtfcapi_get_npiv_qos_config(vt_priv_db *pdb, EXT_HOST_SIDE_QOS_PARAM *qos_config,
                                          uint32_t qos_config_size);
vt_drv_status vtfcapi_set_npiv_qos_config(vt_priv_db *pdb,
                                          const EXT_HOST_SIDE_QOS_PARAM *qos_config,
                                          uint32_t qos_config_size);
vt_drv_status vtfcapi_get_npiv_qos_perf(vt_priv_db *pdb, EXT_HOST_SIDE_QOS_PERF *qos_perf,
                                        uint32_t qos_perf_size);
vt_drv_status vtfcapi_get_npiv_qos_list(vt_priv_db *pdb, void *qos_list, uint32_t qos_list_size);

/* ---- Converged-adapter data (CNA interface) ---- */

vt_drv_status vtfcapi_query_cnaport(vt_priv_db *pdb, vt_cna_port *pcna_port);
/* In: *psize is the room at pbuf; out: the bytes copied (at most
 * DCBX_PARAM_BUFFER_SIZE). */
vt_drv_status vtfcapi_get_dcbx_param(vt_priv_db *pdb, uint8_t *pbuf, uint32_t *psize);
vt_drv_status vtfcapi_get_xgmac_stats(vt_priv_db *pdb, uint8_t *pbuf, uint32_t size);

/* ---- RNID ---- */

/* Sends the 80-byte request; a reply needs 72 bytes of room
 * (*prnid_rsp_size), else EXT_STATUS_BUFFER_TOO_SMALL.  *prnid_rsp_size is
 * never changed.  The reply is copied on EXT_STATUS_OK and also on
 * EXT_STATUS_DATA_OVERRUN / _UNDERRUN (that status is returned), which
 * callers take as success. */
vt_drv_status vtfcapi_send_rnid(vt_priv_db *pdb, const EXT_RNID_REQ *prnid_req, void *prnid_rsp,
                                uint32_t *prnid_rsp_size);
/* Stores the port's RNID management data; set_rnid_size must be at least 84. */
vt_drv_status vtfcapi_set_rnid_info(vt_priv_db *pdb, const EXT_SET_RNID_REQ *pset_rnid_buf,
                                    uint32_t set_rnid_size);
/* Copies min(rnid_size, 52) bytes of the port's RNID data. */
vt_drv_status vtfcapi_get_rnid_info(vt_priv_db *pdb, void *prnid_buf, uint32_t rnid_size);

#endif
