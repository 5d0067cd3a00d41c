/*
 * SCSI passthrough (by SCSI address and by port name) and the target
 * resolution queries: port name to SCSI address, per-target LUN data.
 */
#include <cstring>

#include "vt_request.h"
#include "vt_wrappers_port.h"

namespace {

constexpr uint32_t kMaxXfer = VT_VMKMGMT_MAX_BUFFER_SIZE;

uint32_t min_u32(uint32_t a, uint32_t b) { return a < b ? a : b; }

/* Statuses after which the record's length says what the driver moved: a
 * completed command (over- and underrun included) and one that ended in a
 * SCSI status (which may carry partial data).  After any other status the
 * driver moved nothing: the length is still the request's own, and the
 * record's data buffer no answer. */
bool data_moved(uint32_t status)
{
    return status == EXT_STATUS_OK || status == EXT_STATUS_DATA_OVERRUN ||
           status == EXT_STATUS_DATA_UNDERRUN || status == EXT_STATUS_SCSI_STATUS;
}

/* The trace line of each data direction, as each core words it. */
struct xfer_lines {
    const char *none;
    const char *read;
    const char *write;
};

/*
 * One data direction per command, from the buffers given: none, read
 * (response buffer only, `resp_room` bytes at most) or write (request
 * buffer only, its bytes copied in).  Transfers are cut to what one request
 * carries.  False, after the error line, when both buffers are given.
 */
bool set_direction(const char *fn, const vt_priv_db *pdb, const xfer_lines &lines,
                   vt_scsi_passthru_data &d, const void *req, uint32_t req_size,
                   const void *resp, uint32_t resp_room)
{
    if (req && resp) {
        vt_err(fn, "(%u): Invalid direction. No valid buffer pointers.", pdb->apihandle);
        return false;
    }
    if (resp) {
        vt_trace(fn, "(%u%s", pdb->apihandle, lines.read);
        d.Direction = EXT_DEF_SCSI_PASSTHRU_DATA_IN;
        d.length = min_u32(resp_room, kMaxXfer);
    } else if (req) {
        vt_trace(fn, "(%u%s", pdb->apihandle, lines.write);
        d.Direction = EXT_DEF_SCSI_PASSTHRU_DATA_OUT;
        d.length = min_u32(req_size, kMaxXfer);
        std::memcpy(d.data_buffer, req, d.length);
    } else {
        vt_trace(fn, "(%u%s", pdb->apihandle, lines.none);
        d.Direction = EXT_DEF_SCSI_PASSTHRU_DATA_NONE;
        d.length = 0;
    }
    return true;
}

constexpr vt_req_spec scsiaddr_spec{
    .name = "vtfcapi_wwpn_to_scsiaddr",
    .callback = VT_WWPN_TO_SCSIADDR,
    .rule = vt_rule::record_status_or_bad_mapping,
    .alloc_msg = "): scsiaddr_cb alloc failed.",
    .fail_msg = "): wwpn to scsiaddr failed, status=",
    .fail_status_decimal = true,
};
constexpr vt_req_spec lunq_spec{
    .name = "vtfcapi_get_tgt_lun_data_list",
    .callback = VT_GET_LUN_BY_Q,
    .rule = vt_rule::record_status_or_bad_mapping,
    .alloc_msg = "): lun_q_cb alloc failed.",
    .fail_msg = "): get lun q failed, status=",
    .fail_status_decimal = true,
};

} // namespace

vt_drv_status vtfcapi_send_scsipt_n(vt_priv_db *pdb, const EXT_SCSI_ADDR *pscsi_addr,
                                    const uint8_t *pcdb, uint32_t cdb_len, const void *preq_buf,
                                    uint32_t req_buf_size, void *presp_buf,
                                    uint32_t *presp_buf_size, uint8_t *psense_buf,
                                    uint32_t *psense_buf_size, uint8_t *pscsi_stat)
{
    static const char fn[] = "vtfcapi_send_scsipt_n";
    vt_record<vt_scsi_passthru_cb> rec;
    if (!rec) {
        vt_err(fn, "(%u): alloc failed.", pdb->apihandle);
        return EXT_STATUS_NO_MEMORY;
    }
    if (cdb_len > EXT_DEF_SCSI_PASSTHRU_CDB_LENGTH) {
        vt_err(fn, "(%u): Invalid cdb length=%u", pdb->apihandle, cdb_len);
        return EXT_STATUS_INVALID_PARAM;
    }

    uint32_t sense_room = psense_buf_size ? *psense_buf_size : 0;
    if (psense_buf)
        std::memset(psense_buf, 0, sense_room);
    uint32_t sense_len = min_u32(sense_room, MAX_SENSE_LEN);

    vt_scsi_passthru_data &d = rec->scsi_passthru;
    rec->host_no = pdb->host_no;
    rec->sub_code = EXT_SC_SEND_SCSI_PASSTHRU;
    rec->status = 0;
    rec->detailStatus = 0;
    d.TargetAddr = *pscsi_addr;
    d.CdbLength = static_cast<uint8_t>(cdb_len);
    d.SenseLength = static_cast<uint16_t>(sense_len);
    if (cdb_len)
        std::memcpy(d.Cdb, pcdb, cdb_len);
    d.Timeout = 0;

    static const xfer_lines lines = {"): entered for No data xfer.", "): entered for read.",
                                     "): entered for write."};
    if (!set_direction(fn, pdb, lines, d, preq_buf, req_buf_size, presp_buf,
                       presp_buf_size ? *presp_buf_size : 0))
        return EXT_STATUS_INVALID_PARAM;
    const uint32_t asked = d.length;

    /* A call that did not reach the driver: its VMware status is the
     * result. */
    vmk_ReturnStatus vmk = vtfcapi_invoke(vt_sig::fc, VT_SCSI_PASSTHRU, rec.get());
    if (!vt_call_reached_driver(fn, pdb->apihandle, vmk, VT_LOG_ERROR,
                                vt_call_failed_line::vmkmgmt_callback_record, rec->status))
        return vmk;

    const uint32_t status = rec->status;
    if (status == EXT_STATUS_OK || status == EXT_STATUS_DATA_OVERRUN ||
        status == EXT_STATUS_DATA_UNDERRUN || status == EXT_STATUS_SCSI_STATUS) {
        if (pscsi_stat)
            *pscsi_stat = 0;
    } else {
        vt_err(fn, "(%u): bad status=%u", pdb->apihandle, status);
    }
    if (status == EXT_STATUS_SCSI_STATUS && pscsi_stat)
        *pscsi_stat = static_cast<uint8_t>(rec->detailStatus & 0xFF);

    if ((rec->detailStatus & EXT_DSTATUS_CHECK_CONDITION) != 0 && psense_buf) {
        /* Without a size the sense buffer has no room: nothing is copied. */
        uint32_t n = min_u32(sense_len, d.SenseLength);
        std::memcpy(psense_buf, d.SenseData, n);
        if (psense_buf_size)
            *psense_buf_size = n;
        vt_err(fn, "(%u): Check Condition. DStatus=%x Sense Length=%u", pdb->apihandle,
               rec->detailStatus, n);
        if (vt_log_on(VT_LOG_ERROR))
            vtfcapi_dbg_dump(" Sense data:", psense_buf, 8, n);
    }

    if (d.Direction == EXT_DEF_SCSI_PASSTHRU_DATA_IN) {
        /* Never more than was asked for, which the caller's buffer holds
         * (nothing without a size), and nothing when the driver moved
         * nothing. */
        uint32_t n = data_moved(status) ? min_u32(d.length, asked) : 0;
        if (presp_buf_size)
            *presp_buf_size = n;
        if (n)
            std::memcpy(presp_buf, d.data_buffer, n);
    }
    vt_trace(fn, "(%u): exiting, status=%u", pdb->apihandle, status);
    return static_cast<vt_drv_status>(status);
}

vmk_ReturnStatus vtfcapi_send_fc_scsipt(vt_priv_db *pdb, vt_scsi_passthru_cb *pfc_scsi_pass)
{
    static const char fn[] = "vtfcapi_send_fc_scsipt";
    vt_trace(fn, "(%u): entered.", pdb->apihandle);
    vmk_ReturnStatus vmk = vtfcapi_invoke(vt_sig::fc, VT_SCSI_PASSTHRU, pfc_scsi_pass);
    vt_call_reached_driver(fn, pdb->apihandle, vmk, VT_LOG_ERROR,
                           vt_call_failed_line::vmkmgmt_callback);
    vt_trace(fn, "(%u): exiting, status=%x", pdb->apihandle, static_cast<uint32_t>(vmk));
    return vmk;
}

vt_drv_status vtfcapi_send_fc_scsipt_n(vt_priv_db *pdb, const EXT_FC_SCSI_ADDR *pDestAddr,
                                       const uint8_t *pCdbBuf, uint32_t ValidCdbLen,
                                       const void *pReqBuf, uint32_t ReqBufSize, void *pRespBuf,
                                       uint32_t RespBufSize, uint8_t *pSenseBuf,
                                       uint32_t *SenseBufSize, uint32_t *scsi_stat,
                                       uint32_t *pbytes_read)
{
    static const char fn[] = "vtfcapi_send_fc_scsipt_n";
    if (pbytes_read)
        *pbytes_read = 0;
    vt_record<vt_scsi_passthru_cb> rec;
    if (!rec) {
        vt_err(fn, "(%u): scsi_pass_cb alloc failed.", pdb->apihandle);
        return EXT_STATUS_NO_MEMORY;
    }
    /* Callers check the CDB length; a longer one would not fit the record
     * and is refused rather than sent cut short. */
    if (ValidCdbLen > EXT_DEF_SCSI_PASSTHRU_CDB_LENGTH) {
        vt_err(fn, "(%u): Invalid cdb length=%u", pdb->apihandle, ValidCdbLen);
        return EXT_STATUS_INVALID_PARAM;
    }

    vt_scsi_passthru_data &d = rec->scsi_passthru;
    const uint32_t sense_len = min_u32(*SenseBufSize, MAX_SENSE_LEN);
    rec->host_no = pdb->host_no;
    rec->sub_code = EXT_SC_SEND_FC_SCSI_PASSTHRU;
    d.SenseLength = static_cast<uint16_t>(sense_len);
    std::memcpy(d.FCScsiAddr.WWPN, pDestAddr->WWPN, sizeof(d.FCScsiAddr.WWPN));
    d.FCScsiAddr.Lun = pDestAddr->Lun;
    d.CdbLength = static_cast<uint8_t>(ValidCdbLen);
    if (ValidCdbLen)
        std::memcpy(d.Cdb, pCdbBuf, ValidCdbLen);

    static const xfer_lines lines = {"): received No data xfer cmd.", "): received Read cmd.",
                                     "): received Write cmd."};
    if (!set_direction(fn, pdb, lines, d, pReqBuf, ReqBufSize, pRespBuf, RespBufSize))
        return EXT_STATUS_INVALID_PARAM;
    const uint32_t asked = d.length;

    vmk_ReturnStatus vmk = vtfcapi_send_fc_scsipt(pdb, rec.get());
    const uint32_t status = rec->status;
    vt_drv_status result;
    if (status == EXT_STATUS_OK || status == EXT_STATUS_DATA_OVERRUN ||
        status == EXT_STATUS_DATA_UNDERRUN) {
        /* A call that did not reach the driver: nothing came back. */
        if (!vt_call_reached_driver(fn, pdb->apihandle, vmk, VT_LOG_ERROR,
                                    vt_call_failed_line::callback_vmk))
            return EXT_STATUS_ERR;
        *scsi_stat = rec->detailStatus;
        result = static_cast<vt_drv_status>(status);
        vt_trace(fn, "(%u): callback ok. status=%u", pdb->apihandle, status);
    } else {
        *scsi_stat = rec->detailStatus;
        result = static_cast<vt_drv_status>(status);
        vt_err(fn, "(%u): cmd failed. status=%u ret=%u", pdb->apihandle, status,
               static_cast<uint32_t>(result));
    }

    if (d.Direction == EXT_DEF_SCSI_PASSTHRU_DATA_IN && data_moved(status)) {
        /* What the driver transferred, also with a command that ended in a
         * SCSI status (partial data); never more than the caller's buffer
         * holds. */
        uint32_t n = min_u32(d.length, asked);
        if (n)
            std::memcpy(pRespBuf, d.data_buffer, n);
        if (pbytes_read)
            *pbytes_read = n;
    }
    if (rec->detailStatus == EXT_DSTATUS_CHECK_CONDITION) {
        uint32_t n = min_u32(d.SenseLength, sense_len);
        *SenseBufSize = n;
        if (n)
            std::memcpy(pSenseBuf, d.SenseData, n);
        *scsi_stat = EXT_DSTATUS_CHECK_CONDITION;
    }
    return result;
}

vt_drv_status vtfcapi_wwpn_to_scsiaddr(vt_priv_db *pdb, const uint8_t *pwwpn_buf, uint32_t buf_len,
                                       EXT_SCSI_ADDR *pscsi_addr)
{
    return vt_request<vt_wwpn_to_scsiaddr_cb>(
        scsiaddr_spec, pdb,
        [&](vt_wwpn_to_scsiaddr_cb &r) {
            /* A port name is 8 bytes; never more go into the record. */
            vt_copy_bounded(r.wwpn_to_scsiaddr.wwpn, sizeof(r.wwpn_to_scsiaddr.wwpn), pwwpn_buf,
                            buf_len, buf_len);
        },
        [&](const vt_wwpn_to_scsiaddr_cb &r) { *pscsi_addr = r.wwpn_to_scsiaddr.scsi_addr; });
}

vt_drv_status vtfcapi_get_tgt_lun_data_list(vt_priv_db *pdb, void *plun_data_list,
                                            uint32_t lun_data_list_len,
                                            uint32_t *pbytes_returned)
{
    if (pbytes_returned)
        *pbytes_returned = 0;
    return vt_request<vt_get_lun_by_q_cb>(
        lunq_spec, pdb,
        [&](vt_get_lun_by_q_cb &r) {
            r.get_lun_by_q.response_length =
                min_u32(lun_data_list_len, sizeof(r.get_lun_by_q.response_buffer));
        },
        [&](const vt_get_lun_by_q_cb &r) {
            const uint32_t n =
                vt_copy_bounded(plun_data_list, lun_data_list_len, r.get_lun_by_q.response_buffer,
                                sizeof(r.get_lun_by_q.response_buffer),
                                r.get_lun_by_q.response_length);
            if (pbytes_returned)
                *pbytes_returned = n;
        });
}
