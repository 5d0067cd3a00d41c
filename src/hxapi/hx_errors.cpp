/* Vendor API status codes: translation of driver statuses and the error
 * texts returned by HXGetErrorString. */
#include "hxapi.h"
#include "vtnativefc_mgmt.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace {

// Turns driver statuses into vendor API codes and vendor API codes into readable text. The two
// halves meet only in the code values: a caller can pass the result of HXXlateHXPErr to
// HXGetErrorString, which looks it up in a constant table and formats a fallback text when no row
// matches. The translation keeps no state. The text side has one piece of it, a buffer for each
// thread that holds the last formatted fallback. A row pairs one code with a string literal, so
// its text stays valid for the life of the program.
struct hx_error_text {
    HX_UINT32 code;
    const char *text;
};

// Searched from the top by HXGetErrorString, so the order of rows has no meaning as long as each
// code appears once; with a duplicate, the first row would win. The texts are returned to API
// callers as they stand, so changing one changes what those callers show or compare. A new code
// needs a row here to get its own text, otherwise it falls through to the formatted fallback.
constexpr hx_error_text hx_error_texts[] = {
    {HXPGT_NONE, "No error"},
    {HXPGT_MS_INVALID_COMMAND_CODE, "Invalid command code"},
    {HXPGT_MS_INVALID_VERSION_LEVEL, "Invalid version level"},
    {HXPGT_MS_LOGICAL_ERROR, "Logical error"},
    {HXPGT_MS_INVALID_IU_SIZE, "Invalid IU size"},
    {HXPGT_MS_LOGICAL_BUSY, "Logical busy"},
    {HXPGT_MS_PROTOCOL_ERROR, "Protocol error"},
    {HXPGT_MS_NO_ADDITIONAL_EXPLANATION, "(09h) No Additional Explanation"},
    {HXPGT_MS_IE_LIST_NOT_AVAILABLE, "IE List Not Available"},
    {HXPGT_MS_IE_TYPE_NOT_AVAILABLE, "IE Type Not Available"},
    {HXPGT_MS_DOMAIN_ID_NOT_AVAILABLE, "Domain ID Not Available"},
    {HXPGT_MS_INBAND_ADDR_NOT_AVAILABLE, "In-Band Management Address Not Available"},
    {HXPGT_MS_FABRIC_NAME_NOT_AVAILABLE, "Fabric Name Not Available"},
    {HXPGT_MS_LOGICAL_IENAME_NOT_AVAILABLE, "Logical IE Name Not Available"},
    {HXPGT_MS_MANAGEMENT_ADDR_LIST_NOT_AVAILABLE, "Management Address List Not Available"},
    {HXPGT_MS_IE_ATTR_LIST_NOT_AVAILABLE, "IE Attributes List Not Available"},
    {HXPGT_MS_PORT_LIST_NOT_AVAILABLE, "Port List Not Available"},
    {HXPGT_MS_PORT_TYPE_NOT_AVAILABLE, "Port Type Not Available"},
    {HXPGT_MS_PHYSICAL_PORTID_NOT_AVAILABLE, "Physical Port ID Not Available"},
    {HXPGT_MS_LOGICAL_PORT_NAME_NOT_AVAILABLE, "Logical Port Name Not Available"},
    {HXPGT_MS_ATTACHED_PORT_NAME_LIST_NOT_AVAILABLE, "Attached Port Name List Not Available"},
    {HXPGT_MS_PORT_ATTR_LIST_NOT_AVAILABLE, "Port Attributes List Not Available"},
    {HXPGT_MS_PORT_STATE_NOT_AVAILABLE, "Port State Not Available"},
    {HXPGT_MS_UNABLE_TO_SET_LOGICAL_IE_NAME, "Unable to Set Logical IE Name"},
    {HXPGT_MS_UNABLE_TO_SET_LOGICAL_PORT_NAME, "Unable to Set Logical Port Name"},
    {HXPGT_MS_AUTHENTICATION_EXCEPTION, "Authentication Exception"},
    {HXPGT_MS_ERROR_RESERVED_CODE, "Error: Reserved code"},
    {HXPGT_MS_COMMAND_NOT_SUPPORT, "Command not supported"},
    {HXPGT_MS_VENDOR_UNIQUE_ERROR, "Vendor unique error"},
    {HXPGT_MS_RESERVED_ERROR, "Management Server reserved error"},
    {HXPGT_MS_BUFFER_SIZE_NOT_BIG_ENOUGH, "Specified buffer is not big enough for all data"},
    {HXPGT_SNS_PORT_ID_NOT_REGISTERED, "Port Identifier not registered"},
    {HXPGT_SNS_PORT_NAME_NOT_REGISTERED, "Port Name not registered"},
    {HXPGT_SNS_NODE_NAME_NOT_REGISTERED, "Node Name not registered"},
    {HXPGT_SNS_CLASS_OF_SERVICE_NOT_REGISTERD, "Class of Service not registered"},
    {HXPGT_SNS_IP_ADDRESS_NODE_NOT_REGISTERED, "IP Address (Node) not registered"},
    {HXPGT_SNS_INITIAL_PROCESS_ASS_NOT_REGISTERED, "Initial Process Associator not registered"},
    {HXPGT_SNS_FC4_TYPES_NOT_REGISTERED, "FC-4 Types not registered"},
    {HXPGT_SNS_SYMBOLIC_PORT_NAME_NOT_REGISTERED, "Symbolic Port Name not registered"},
    {HXPGT_SNS_SYMBOLIC_NODE_NAME_NOT_REGISTERED, "Symbolic Node Name not registered"},
    {HXPGT_SNS_PORT_TYPE_NOT_REGISTERED, "Port Type not registered"},
    {HXPGT_SNS_IP_ADDRESS_PORT_NOT_REGISTERED, "IP Address (Port) not registered"},
    {HXPGT_SNS_FABRIC_PORT_NAME_NOT_REGISTERED, "Fabric Port Name not registered"},
    {HXPGT_SNS_HARD_ADDRESS_NOT_REGISTERED, "Hard Address not registered"},
    {HXPGT_SNS_ACCESS_DENIED, "Access Denied"},
    {HXPGT_SNS_UNACCEPTABLE_PORT_IDENTIFIER, "Unacceptable Port Identifier"},
    {HXPGT_SNS_DATABASE_EMPTY, "Database Empty"},
    {HXPGT_SNS_NO_OBJECT_REGISTERED_IN_SCOPE, "No object registered in the specified scope"},
    {HXPGT_MS_INVALID_WWN, "Invalid WWN (IE or Port)"},
    {HXPGT_MS_PLATFORM_NAME_NOT_EXIST, "Platform Name does not exist"},
    {HXPGT_MS_PLATFORM_NAME_ALREADY_EXIST, "Platform Name already exists"},
    {HXPGT_MS_PLATFORM_NODE_NAME_NOT_EXIST, "Platform Node Name does not exist"},
    {HXPGT_MS_PLATFORM_NODE_NAME_ALREADY_EXIST, "Platform Node Name already exists"},
    {HXPGT_MS_AUTHORIZATION_EXCEPTION, "Authorization Exception"},
    {HXPGT_MS_NO_RESPONSE, "No Response from Management Server/Fabricdoesn't support MS"},
    {HXPGT_SCSISTAT_CHECK_CONDITION, "SCSI check condition"},
    {HXPGT_SCSISTAT_CONDITION_MET, "SCSI condition Met"},
    {HXPGT_SCSISTAT_BUSY, "SCSI busy"},
    {HXPGT_SCSISTAT_INTERMEDIATE, "SCSI intermediate"},
    {HXPGT_SCSISTAT_INTERMEDIATE_COND_MET, "SCSI intermediate condition met"},
    {HXPGT_SCSISTAT_RESERVATION_CONFLICT, "SCSI reservation conflict"},
    {HXPGT_SCSISTAT_COMMAND_TERMINATED, "SCSI command terminated"},
    {HXPGT_SCSISTAT_QUEUE_FULL, "SCSI queue full"},
    {HXPGT_SCSISTAT_UNKNOWN, "SCSI unknown status"},
    {HXPGT_INVALID_PARAMETER, "Invalid parameter"},
    {HXPGT_INVALID_HANDLE, "Handle to HBA device is invalid"},
    {HXPGT_COMMAND_NOT_SUPPORTED, "Command not supported"},
    {HXPGT_DEVICE_BUSY, "Device is busy"},
    {HXPGT_REQUEST_PENDING, "Request pending"},
    {HXPGT_REQUEST_SUSPENDED, "Request suspended"},
    {HXPGT_REQUEST_RETRY_PENDING, "Request retry pending"},
    {HXPGT_DATA_OVERRUN, "Data overrun"},
    {HXPGT_DATA_UNDERRUN, "Data underrun"},
    {HXPGT_DEV_NOT_FOUND, "Device not found"},
    {HXPGT_COPY_ERR, "Copy memory failed"},
    {HXPGT_FW_MAILBOX, "Firmware mailbox failed"},
    {HXPGT_UNSUPPORTED_SUBCODE, "Invalid command sub-code"},
    {HXPGT_UNSUPPORTED_VERSION, "Unsupported command version"},
    {HXPGT_BUFFER_TOO_SMALL, "Buffer too small"},
    {HXPGT_INVALID_REQUEST, "Invalid request"},
    {HXPGT_OUT_OF_MEMORY, "Out of memory"},
    {HXPGT_UNKNOWN, "Unknown error"},
    {HXPGT_INVALID_REGISTRY_SETTING, "Invalid configuration registry setting"},
    {HXPGT_API_BUILT_DATA, "Buffer content returned not directly from device"},
    {HXPGT_INVALID_CHECKSUM, "NVRam CheckSum is not valid"},
    {HXPGT_INVALID_FW_STATE, "FirmaWare State is not valid"},
};

/* Formatted fallback texts go to this buffer, one per thread: the next
 * formatted result on the same thread overwrites it, other threads' calls
 * do not. */
constexpr std::size_t HX_ERROR_TEXT_MAX = 160;
// Large enough for both formats: the longest hexadecimal text, "Unknown Error ffffffffh.", takes
// 25 bytes with its NUL, and the longest decimal one, "System Error 536870911.", takes 24. A
// longer format would be cut by snprintf and not overrun the buffer.
thread_local char hx_error_text_buf[HX_ERROR_TEXT_MAX];

// Looks up the low byte only, so 0x0102 is treated as 0x02 whatever the higher bits carry. A good
// SCSI status becomes HXPGT_NONE, which means a driver status of EXT_STATUS_SCSI_STATUS can still
// end as success. A byte without a case becomes HXPGT_SCSISTAT_UNKNOWN, which keeps it apart from
// the HXPGT_UNKNOWN given for an unlisted driver status.
HX_UINT32 hx_scsi_status(HX_UINT32 ext_dstat)
{
    switch (ext_dstat & 0xFFu) {
    case EXT_DSTATUS_GOOD: return HXPGT_NONE;
    case EXT_DSTATUS_CHECK_CONDITION: return HXPGT_SCSISTAT_CHECK_CONDITION;
    case EXT_DSTATUS_CONDITION_MET: return HXPGT_SCSISTAT_CONDITION_MET;
    case EXT_DSTATUS_BUSY: return HXPGT_SCSISTAT_BUSY;
    case EXT_DSTATUS_INTERMEDIATE: return HXPGT_SCSISTAT_INTERMEDIATE;
    case EXT_DSTATUS_INTERMEDIATE_COND_MET: return HXPGT_SCSISTAT_INTERMEDIATE_COND_MET;
    case EXT_DSTATUS_RESERVATION_CONFLICT: return HXPGT_SCSISTAT_RESERVATION_CONFLICT;
    case EXT_DSTATUS_COMMAND_TERMINATED: return HXPGT_SCSISTAT_COMMAND_TERMINATED;
    case EXT_DSTATUS_QUEUE_FULL: return HXPGT_SCSISTAT_QUEUE_FULL;
    default: return HXPGT_SCSISTAT_UNKNOWN;
    }
}

} // namespace

// Keeps more detail than the HBA API translation: pending, retry pending, overrun and underrun
// each get a code of their own here, where vtfcapi_translate_to_capi_status folds them into
// success. A caller that accepts a partial answer must therefore test for it before translating,
// as driver_result does in the converged-adapter code. A status without a case gives
// HXPGT_UNKNOWN, so the function has an answer for any input.
HX_UINT32 HXXlateHXPErr(HX_UINT32 ext_stat, HX_UINT32 ext_dstat)
{
    switch (ext_stat) {
    case EXT_STATUS_OK: return HXPGT_NONE;
    case EXT_STATUS_BUSY: return HXPGT_DEVICE_BUSY;
    case EXT_STATUS_PENDING: return HXPGT_REQUEST_PENDING;
    case EXT_STATUS_SUSPENDED: return HXPGT_REQUEST_SUSPENDED;
    case EXT_STATUS_RETRY_PENDING: return HXPGT_REQUEST_RETRY_PENDING;
    case EXT_STATUS_INVALID_PARAM: return HXPGT_INVALID_PARAMETER;
    case EXT_STATUS_DATA_OVERRUN: return HXPGT_DATA_OVERRUN;
    case EXT_STATUS_DATA_UNDERRUN: return HXPGT_DATA_UNDERRUN;
    case EXT_STATUS_DEV_NOT_FOUND: return HXPGT_DEV_NOT_FOUND;
    case EXT_STATUS_COPY_ERR: return HXPGT_COPY_ERR;
    case EXT_STATUS_MAILBOX: return HXPGT_FW_MAILBOX;
    case EXT_STATUS_UNSUPPORTED_SUBCODE: return HXPGT_UNSUPPORTED_SUBCODE;
    case EXT_STATUS_UNSUPPORTED_VERSION: return HXPGT_UNSUPPORTED_VERSION;
    case EXT_STATUS_MS_NO_RESPONSE: return HXPGT_MS_NO_RESPONSE;
    // The one case that reads ext_dstat; with any other status its value has no effect on the
    // result.
    case EXT_STATUS_SCSI_STATUS: return hx_scsi_status(ext_dstat);
    case EXT_STATUS_BUFFER_TOO_SMALL: return HXPGT_BUFFER_TOO_SMALL;
    case EXT_STATUS_HBA_NOT_READY: return HXPGT_HBA_NOT_READY;
    case EXT_STATUS_NOT_SUPPORTED: return HXPGT_COMMAND_NOT_SUPPORTED;
    case EXT_STATUS_INVALID_CFG: return HXPGT_INVALID_CONFIG;
    // A DMA error is reported as lack of memory, so HXPGT_OUT_OF_MEMORY from here does not by
    // itself mean that a heap allocation failed.
    case EXT_STATUS_DMA_ERR: return HXPGT_OUT_OF_MEMORY;
    case EXT_STATUS_TIMEOUT: return HXPGT_FW_TIMEOUT;
    case EXT_STATUS_THREAD_FAILED: return HXPGT_THREAD_CRT_FAILED;
    case EXT_STATUS_DATA_CMP_FAILED: return HXPGT_DATA_CMP_FAILED;
    case EXT_STATUS_FW_DUMP_FILE: return HXPGT_FW_DUMP_GZIP_FILE;
    default: return HXPGT_UNKNOWN; /* EXT_STATUS_ERR, EXT_STATUS_NO_MEMORY, ... */
    }
}

// Never returns null. A code in the table gives its fixed text; any other gives a text built in
// this thread's buffer, in hexadecimal above 0x1FFFFFFF and in decimal up to it. Without a row,
// 0x20000000 reads "Unknown Error 20000000h." and 0x1FFFFFFF reads "System Error 536870911.". The
// decimal branch cannot show a negative number, because its largest value fits in 31 bits.
HX_PINT8 HXGetErrorString(HX_UINT32 ErrorCode)
{
    for (const hx_error_text &e : hx_error_texts) {
        // The cast drops const only to suit the API's return type. The text is still a string
        // literal, so a caller must neither write to it nor free it.
        if (e.code == ErrorCode)
            return reinterpret_cast<HX_PINT8>(const_cast<char *>(e.text));
    }
    if (ErrorCode > 0x1FFFFFFFu)
        std::snprintf(hx_error_text_buf, sizeof(hx_error_text_buf), "Unknown Error %xh.",
                      static_cast<unsigned int>(ErrorCode));
    else
        std::snprintf(hx_error_text_buf, sizeof(hx_error_text_buf), "System Error %d.",
                      static_cast<int>(static_cast<int32_t>(ErrorCode)));
    // Belongs to the library and lasts only until this thread formats another fallback; a caller
    // that wants to keep two such texts has to copy the first before asking for the second.
    return reinterpret_cast<HX_PINT8>(hx_error_text_buf);
}
