/* Driver status to HBA_STATUS, for the SNIA and OEM interfaces. */
#include "vt_hba_status.h"

#include "vtnativefc_mgmt.h"

// Reduces the driver's status to the HBA API's smaller set of codes, using only its two arguments
// and no shared state. Pending, overrun and underrun statuses count as success, so a caller cannot
// tell them from a plain OK. The detail status is consulted for EXT_STATUS_SCSI_STATUS alone, and
// a status without a case becomes HBA_STATUS_ERROR.
HBA_STATUS vtfcapi_translate_to_capi_status(uint32_t ext_stat, uint32_t ext_dstat)
{
    switch (ext_stat) {
    case EXT_STATUS_OK:
    case EXT_STATUS_PENDING:
    case EXT_STATUS_RETRY_PENDING:
    case EXT_STATUS_DATA_OVERRUN:
    case EXT_STATUS_DATA_UNDERRUN:
        return HBA_STATUS_OK;
    case EXT_STATUS_BUSY:
    case EXT_STATUS_SUSPENDED:
    case EXT_STATUS_HBA_NOT_READY:
        return HBA_STATUS_ERROR_BUSY;
    case EXT_STATUS_INVALID_PARAM:
        return HBA_STATUS_ERROR_ARG;
    case EXT_STATUS_DEV_NOT_FOUND:
        return HBA_STATUS_ERROR_ILLEGAL_INDEX;
    case EXT_STATUS_UNSUPPORTED_SUBCODE:
    case EXT_STATUS_INVALID_REQUEST:
        return HBA_STATUS_ERROR_NOT_SUPPORTED;
    case EXT_STATUS_BUFFER_TOO_SMALL:
        return HBA_STATUS_ERROR_MORE_DATA;
    case EXT_STATUS_DEVICE_NOT_READY:
        return HBA_STATUS_ERROR_TARGET_BUSY;
    case EXT_STATUS_DEVICE_OFFLINE:
        return HBA_STATUS_ERROR_UNAVAILABLE;
    // The higher bits of ext_dstat are dropped before the lookup: 0x0102 is looked up as 0x02.
    case EXT_STATUS_SCSI_STATUS:
        /* Only the SCSI status byte counts. */
        switch (ext_dstat & 0xFFu) {
        case EXT_DSTATUS_GOOD:
            return HBA_STATUS_OK;
        case EXT_DSTATUS_CHECK_CONDITION:
            return HBA_STATUS_SCSI_CHECK_CONDITION;
        case EXT_DSTATUS_BUSY:
        case EXT_DSTATUS_RESERVATION_CONFLICT:
            return HBA_STATUS_ERROR_BUSY;
        default:
            return HBA_STATUS_ERROR;
        }
    default:
        return HBA_STATUS_ERROR;
    }
}
