// Status translations and the vendor API error texts.
#include <time.h>

#include "hxapi.h"
#include "vt_hba_status.h"
#include "vtnativefc_mgmt.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <iterator>
#include <string>

namespace {

// Checks three functions against tables written out by hand: HXGetErrorString, which turns a
// vendor API code into text, and HXXlateHXPErr and vtfcapi_translate_to_capi_status, which turn a
// driver status pair into a vendor code or an HBA_STATUS. Each table row holds an input and the
// exact expected output, and a test loops over the rows, so a new code or mapping is covered by
// adding a row. The text tables also pin the numbers behind the header constants, and their sizes
// are asserted. Only the shared text buffer test depends on the order of its calls; no test here
// loads the library or sends a request.
struct CodeText {
    HX_UINT32 code;   // the header's constant
    // Written out as a literal, because a table built from the header's constants alone would
    // follow the header if a code were renumbered, and the change would pass unnoticed.
    HX_UINT32 value;  // its published value
    // Compared in full, so letter case, spaces and the closing full stop count. In kTexts this is
    // a fixed text; in kUntexted it is what the formatter must build from the number of the same
    // row.
    const char *text;
};

// Every code with a text of its own.
constexpr CodeText kTexts[] = {
    {HXPGT_NONE, 0x00000000u, "No error"},
    {HXPGT_MS_INVALID_COMMAND_CODE, 0x20000002u, "Invalid command code"},
    {HXPGT_MS_INVALID_VERSION_LEVEL, 0x20000003u, "Invalid version level"},
    {HXPGT_MS_LOGICAL_ERROR, 0x20000004u, "Logical error"},
    {HXPGT_MS_INVALID_IU_SIZE, 0x20000005u, "Invalid IU size"},
    {HXPGT_MS_LOGICAL_BUSY, 0x20000006u, "Logical busy"},
    {HXPGT_MS_PROTOCOL_ERROR, 0x20000007u, "Protocol error"},
    {HXPGT_MS_NO_ADDITIONAL_EXPLANATION, 0x20000008u, "(09h) No Additional Explanation"},
    {HXPGT_MS_IE_LIST_NOT_AVAILABLE, 0x20000009u, "IE List Not Available"},
    {HXPGT_MS_IE_TYPE_NOT_AVAILABLE, 0x2000000Au, "IE Type Not Available"},
    {HXPGT_MS_DOMAIN_ID_NOT_AVAILABLE, 0x2000000Bu, "Domain ID Not Available"},
    {HXPGT_MS_INBAND_ADDR_NOT_AVAILABLE, 0x2000000Cu, "In-Band Management Address Not Available"},
    {HXPGT_MS_FABRIC_NAME_NOT_AVAILABLE, 0x2000000Du, "Fabric Name Not Available"},
    {HXPGT_MS_LOGICAL_IENAME_NOT_AVAILABLE, 0x2000000Eu, "Logical IE Name Not Available"},
    {HXPGT_MS_MANAGEMENT_ADDR_LIST_NOT_AVAILABLE, 0x2000000Fu, "Management Address List Not Available"},
    {HXPGT_MS_IE_ATTR_LIST_NOT_AVAILABLE, 0x20000010u, "IE Attributes List Not Available"},
    {HXPGT_MS_PORT_LIST_NOT_AVAILABLE, 0x20000011u, "Port List Not Available"},
    {HXPGT_MS_PORT_TYPE_NOT_AVAILABLE, 0x20000012u, "Port Type Not Available"},
    {HXPGT_MS_PHYSICAL_PORTID_NOT_AVAILABLE, 0x20000013u, "Physical Port ID Not Available"},
    {HXPGT_MS_LOGICAL_PORT_NAME_NOT_AVAILABLE, 0x20000014u, "Logical Port Name Not Available"},
    {HXPGT_MS_ATTACHED_PORT_NAME_LIST_NOT_AVAILABLE, 0x20000015u, "Attached Port Name List Not Available"},
    {HXPGT_MS_PORT_ATTR_LIST_NOT_AVAILABLE, 0x20000016u, "Port Attributes List Not Available"},
    {HXPGT_MS_PORT_STATE_NOT_AVAILABLE, 0x20000017u, "Port State Not Available"},
    {HXPGT_MS_UNABLE_TO_SET_LOGICAL_IE_NAME, 0x20000018u, "Unable to Set Logical IE Name"},
    {HXPGT_MS_UNABLE_TO_SET_LOGICAL_PORT_NAME, 0x20000019u, "Unable to Set Logical Port Name"},
    {HXPGT_MS_AUTHENTICATION_EXCEPTION, 0x2000001Au, "Authentication Exception"},
    {HXPGT_MS_ERROR_RESERVED_CODE, 0x2000001Bu, "Error: Reserved code"},
    {HXPGT_MS_COMMAND_NOT_SUPPORT, 0x2000001Cu, "Command not supported"},
    {HXPGT_MS_VENDOR_UNIQUE_ERROR, 0x2000001Du, "Vendor unique error"},
    {HXPGT_MS_RESERVED_ERROR, 0x2000001Eu, "Management Server reserved error"},
    {HXPGT_MS_BUFFER_SIZE_NOT_BIG_ENOUGH, 0x2000001Fu, "Specified buffer is not big enough for all data"},
    {HXPGT_SNS_PORT_ID_NOT_REGISTERED, 0x20000020u, "Port Identifier not registered"},
    {HXPGT_SNS_PORT_NAME_NOT_REGISTERED, 0x20000021u, "Port Name not registered"},
    {HXPGT_SNS_NODE_NAME_NOT_REGISTERED, 0x20000022u, "Node Name not registered"},
    {HXPGT_SNS_CLASS_OF_SERVICE_NOT_REGISTERD, 0x20000023u, "Class of Service not registered"},
    {HXPGT_SNS_IP_ADDRESS_NODE_NOT_REGISTERED, 0x20000024u, "IP Address (Node) not registered"},
    {HXPGT_SNS_INITIAL_PROCESS_ASS_NOT_REGISTERED, 0x20000025u, "Initial Process Associator not registered"},
    {HXPGT_SNS_FC4_TYPES_NOT_REGISTERED, 0x20000026u, "FC-4 Types not registered"},
    {HXPGT_SNS_SYMBOLIC_PORT_NAME_NOT_REGISTERED, 0x20000027u, "Symbolic Port Name not registered"},
    {HXPGT_SNS_SYMBOLIC_NODE_NAME_NOT_REGISTERED, 0x20000028u, "Symbolic Node Name not registered"},
    {HXPGT_SNS_PORT_TYPE_NOT_REGISTERED, 0x20000029u, "Port Type not registered"},
    {HXPGT_SNS_IP_ADDRESS_PORT_NOT_REGISTERED, 0x2000002Au, "IP Address (Port) not registered"},
    {HXPGT_SNS_FABRIC_PORT_NAME_NOT_REGISTERED, 0x2000002Bu, "Fabric Port Name not registered"},
    {HXPGT_SNS_HARD_ADDRESS_NOT_REGISTERED, 0x2000002Cu, "Hard Address not registered"},
    {HXPGT_SNS_ACCESS_DENIED, 0x2000002Du, "Access Denied"},
    {HXPGT_SNS_UNACCEPTABLE_PORT_IDENTIFIER, 0x2000002Eu, "Unacceptable Port Identifier"},
    {HXPGT_SNS_DATABASE_EMPTY, 0x2000002Fu, "Database Empty"},
    {HXPGT_SNS_NO_OBJECT_REGISTERED_IN_SCOPE, 0x20000030u, "No object registered in the specified scope"},
    {HXPGT_MS_INVALID_WWN, 0x20000031u, "Invalid WWN (IE or Port)"},
    {HXPGT_MS_PLATFORM_NAME_NOT_EXIST, 0x20000032u, "Platform Name does not exist"},
    {HXPGT_MS_PLATFORM_NAME_ALREADY_EXIST, 0x20000033u, "Platform Name already exists"},
    {HXPGT_MS_PLATFORM_NODE_NAME_NOT_EXIST, 0x20000034u, "Platform Node Name does not exist"},
    {HXPGT_MS_PLATFORM_NODE_NAME_ALREADY_EXIST, 0x20000035u, "Platform Node Name already exists"},
    {HXPGT_MS_AUTHORIZATION_EXCEPTION, 0x20000036u, "Authorization Exception"},
    {HXPGT_MS_NO_RESPONSE, 0x20000037u, "No Response from Management Server/Fabricdoesn't support MS"},
    {HXPGT_SCSISTAT_CHECK_CONDITION, 0x20000040u, "SCSI check condition"},
    {HXPGT_SCSISTAT_CONDITION_MET, 0x20000041u, "SCSI condition Met"},
    {HXPGT_SCSISTAT_BUSY, 0x20000042u, "SCSI busy"},
    {HXPGT_SCSISTAT_INTERMEDIATE, 0x20000043u, "SCSI intermediate"},
    {HXPGT_SCSISTAT_INTERMEDIATE_COND_MET, 0x20000044u, "SCSI intermediate condition met"},
    {HXPGT_SCSISTAT_RESERVATION_CONFLICT, 0x20000045u, "SCSI reservation conflict"},
    {HXPGT_SCSISTAT_COMMAND_TERMINATED, 0x20000046u, "SCSI command terminated"},
    {HXPGT_SCSISTAT_QUEUE_FULL, 0x20000047u, "SCSI queue full"},
    {HXPGT_SCSISTAT_UNKNOWN, 0x20000049u, "SCSI unknown status"},
    {HXPGT_INVALID_PARAMETER, 0x20000064u, "Invalid parameter"},
    {HXPGT_INVALID_HANDLE, 0x20000065u, "Handle to HBA device is invalid"},
    {HXPGT_COMMAND_NOT_SUPPORTED, 0x20000066u, "Command not supported"},
    {HXPGT_DEVICE_BUSY, 0x20000067u, "Device is busy"},
    {HXPGT_REQUEST_PENDING, 0x20000068u, "Request pending"},
    {HXPGT_REQUEST_SUSPENDED, 0x20000069u, "Request suspended"},
    {HXPGT_REQUEST_RETRY_PENDING, 0x2000006Au, "Request retry pending"},
    {HXPGT_DATA_OVERRUN, 0x2000006Bu, "Data overrun"},
    {HXPGT_DATA_UNDERRUN, 0x2000006Cu, "Data underrun"},
    {HXPGT_DEV_NOT_FOUND, 0x2000006Du, "Device not found"},
    {HXPGT_COPY_ERR, 0x2000006Eu, "Copy memory failed"},
    {HXPGT_FW_MAILBOX, 0x2000006Fu, "Firmware mailbox failed"},
    {HXPGT_UNSUPPORTED_SUBCODE, 0x20000070u, "Invalid command sub-code"},
    {HXPGT_UNSUPPORTED_VERSION, 0x20000071u, "Unsupported command version"},
    {HXPGT_BUFFER_TOO_SMALL, 0x20000072u, "Buffer too small"},
    {HXPGT_INVALID_REQUEST, 0x20000073u, "Invalid request"},
    {HXPGT_OUT_OF_MEMORY, 0x20000074u, "Out of memory"},
    {HXPGT_UNKNOWN, 0x20000075u, "Unknown error"},
    {HXPGT_INVALID_REGISTRY_SETTING, 0x20000076u, "Invalid configuration registry setting"},
    {HXPGT_API_BUILT_DATA, 0x20000077u, "Buffer content returned not directly from device"},
    {HXPGT_INVALID_CHECKSUM, 0x2000007Du, "NVRam CheckSum is not valid"},
    {HXPGT_INVALID_FW_STATE, 0x2000007Eu, "FirmaWare State is not valid"},
};

// Declared codes without a text of their own: the hexadecimal fallback.
constexpr CodeText kUntexted[] = {
    {HXPGT_FZS_ZONE_NOT_SUPPORTED, 0x20000050u, "Unknown Error 20000050h."},
    {HXPGT_FZS_ZONE_SET_NAME_UNKNOWN, 0x20000051u, "Unknown Error 20000051h."},
    {HXPGT_FZS_NO_ZONE_SET_ACTIVE, 0x20000052u, "Unknown Error 20000052h."},
    {HXPGT_FZS_ZONE_NAME_UNKNOWN, 0x20000053u, "Unknown Error 20000053h."},
    {HXPGT_FZS_ZONE_STATE_UNKNOWN, 0x20000054u, "Unknown Error 20000054h."},
    {HXPGT_FZS_INCORRECT_PAYLOAD_LENGTH, 0x20000055u, "Unknown Error 20000055h."},
    {HXPGT_FZS_ZONE_SET_TOO_LARGE, 0x20000056u, "Unknown Error 20000056h."},
    {HXPGT_FZS_DEACTIVE_ZONE_SET_FAILED, 0x20000057u, "Unknown Error 20000057h."},
    {HXPGT_FZS_REQUEST_NOT_SUPPORTED, 0x20000058u, "Unknown Error 20000058h."},
    {HXPGT_FZS_CAPABILITY_NOT_SUPPORTED, 0x20000059u, "Unknown Error 20000059h."},
    {HXPGT_FZS_ZONE_MEMBER_ID_TYPE_NOT_SUPPORTED, 0x20000060u, "Unknown Error 20000060h."},
    {HXPGT_FZS_INVALID_ZONE_SET_DEFINITION, 0x20000061u, "Unknown Error 20000061h."},
    {HXPGT_STATUS_ERR, 0x20000063u, "Unknown Error 20000063h."},
    {HXPGT_PERSISTENT_STORAGE_ERROR, 0x20000078u, "Unknown Error 20000078h."},
    {HXPGT_DEVICE_NOT_READY, 0x20000079u, "Unknown Error 20000079h."},
    {HXPGT_DEVICE_OFFLINE, 0x2000007Au, "Unknown Error 2000007ah."},
    {HXPGT_HBA_NOT_READY, 0x2000007Bu, "Unknown Error 2000007bh."},
    {HXPGT_HBA_QUEUE_FULL, 0x2000007Cu, "Unknown Error 2000007ch."},
    {HXPGT_CANNOT_RESERVE_MUTEX, 0x2000007Fu, "Unknown Error 2000007fh."},
    {HXPGT_CANNOT_SET_TARGET_LS, 0x20000080u, "Unknown Error 20000080h."},
    {HXPGT_CANNOT_GET_TARGET_LS, 0x20000081u, "Unknown Error 20000081h."},
    {HXPGT_OPT_ROM_CSUM_ERR, 0x20000082u, "Unknown Error 20000082h."},
    {HXPGT_OPT_ROM_EMPTY_ERR, 0x20000083u, "Unknown Error 20000083h."},
    {HXPGT_OPT_ROM_SIZE_TOO_BIG, 0x20000084u, "Unknown Error 20000084h."},
    {HXPGT_OPT_ROM_VER_MISMATCH, 0x20000085u, "Unknown Error 20000085h."},
    {HXPGT_OPT_ROM_ATTR_MISMATCH, 0x20000086u, "Unknown Error 20000086h."},
    {HXPGT_OPT_ROM_INCOMPATIBLE_FW, 0x20000087u, "Unknown Error 20000087h."},
    {HXPGT_OPT_ROM_INVALID_FW, 0x20000088u, "Unknown Error 20000088h."},
    {HXPGT_INVALID_HBA_PHYSICAL_PATH, 0x20000089u, "Unknown Error 20000089h."},
    {HXPGT_OPT_ROM_READ_ERR, 0x2000008Au, "Unknown Error 2000008ah."},
    {HXPGT_OPT_ROM_WRITE_ERR, 0x2000008Bu, "Unknown Error 2000008bh."},
    {HXPGT_DMA_ERROR, 0x20000090u, "Unknown Error 20000090h."},
    {HXPGT_TIMEOUT, 0x20000091u, "Unknown Error 20000091h."},
    {HXPGT_UNEXPECTED_RESET, 0x20000092u, "Unknown Error 20000092h."},
    {HXPGT_UNSUPPORTED_OS, 0x20000093u, "Unknown Error 20000093h."},
    {HXPGT_NO_EXEC_PERMISSION, 0x20000094u, "Unknown Error 20000094h."},
    {HXPGT_INVALID_DRIVER_NAME, 0x20000095u, "Unknown Error 20000095h."},
    {HXPGT_OS_NAME_NOT_VISIBLE, 0x20000096u, "Unknown Error 20000096h."},
    {HXPGT_CANNOT_GET_SFP_DATA, 0x200000A1u, "Unknown Error 200000a1h."},
    {HXPGT_ERROR_TRANSFER_SFP_DATA, 0x200000A2u, "Unknown Error 200000a2h."},
    {HXPGT_FLASH_LOCK_SEMAPHORE_ERR, 0x200000A3u, "Unknown Error 200000a3h."},
    {HXPGT_FLASH_RELEASE_SEMAPHORE_ERR, 0x200000A4u, "Unknown Error 200000a4h."},
    {HXPGT_OPTION_ROM_REGION_READ_ONLY, 0x200000A5u, "Unknown Error 200000a5h."},
    {HXPGT_IDC_CONFLICT, 0x200000A6u, "Unknown Error 200000a6h."},
    {HXPGT_IDC_REQ_ERR, 0x200000A7u, "Unknown Error 200000a7h."},
    {HXPGT_NO_FWDUMP, 0x200000A8u, "Unknown Error 200000a8h."},
    {HXPGT_FWDUMP_BUFFER_FULL, 0x200000A9u, "Unknown Error 200000a9h."},
    {HXPGT_FWDUMP_IN_PROGRESS, 0x200000AAu, "Unknown Error 200000aah."},
    {HXPGT_CANNOT_OPEN_FILE, 0x200000ABu, "Unknown Error 200000abh."},
    {HXPGT_INVALID_FWDUMP_DATA, 0x200000ACu, "Unknown Error 200000ach."},
    {HXPGT_REGION_NOT_FOUND, 0x200000ADu, "Unknown Error 200000adh."},
    {HXPGT_FWDUMP_DISABLED, 0x200000AEu, "Unknown Error 200000aeh."},
    {HXPGT_ELS_REJECT, 0x200000B0u, "Unknown Error 200000b0h."},
    {HXPGT_UPDATED_NOT_ACTIVATED, 0x20000100u, "Unknown Error 20000100h."},
    {HXPGT_DATA_CMP_FAILED, 0x20000101u, "Unknown Error 20000101h."},
    {HXPGT_FW_TIMEOUT, 0x20000102u, "Unknown Error 20000102h."},
    {HXPGT_THREAD_CRT_FAILED, 0x20000103u, "Unknown Error 20000103h."},
    {HXPGT_INVALID_CONFIG, 0x20000104u, "Unknown Error 20000104h."},
    {HXPGT_ACCESS_DENIED, 0x20000105u, "Unknown Error 20000105h."},
    {HXPGT_VPD_UPDATE_FAILED, 0x20000106u, "Unknown Error 20000106h."},
    {HXPGT_VPD_INVALID, 0x20000107u, "Unknown Error 20000107h."},
    {HXP_OPT_ROM_INVALID_REGION, 0x20000109u, "Unknown Error 20000109h."},
    {HXPGT_INVALID_FILE_FORMAT, 0x2000010Au, "Unknown Error 2000010ah."},
    {HXPGT_FW_DUMP_GZIP_FILE, 0x20000110u, "Unknown Error 20000110h."},
};

// Copies the library's text into a string of its own. The copy matters because formatted texts
// live in one shared buffer: a pointer kept from one call would show the text of a later one,
// while a string keeps what this call returned.
std::string text_of(HX_UINT32 code)
{
    const HX_PINT8 p = HXGetErrorString(code);
    // A null pointer becomes the visible text "<null>", because building a std::string from null
    // is undefined behaviour. A code without any text then fails the comparison with a readable
    // message and the loop goes on to the next row.
    return p ? std::string(reinterpret_cast<const char *>(p)) : std::string("<null>");
}

// Each row is checked twice: the header's constant against the literal number, then the library's
// text for that constant. For HXPGT_DEVICE_BUSY that means 0x20000067 first and "Device is busy"
// second. A wrong number and a wrong text therefore show up as separate failures.
TEST(HxErrorTexts, EveryTextedCodeHasItsValueAndText)
{
    // Pins the number of rows, so that a row lost in an edit cannot quietly shrink the coverage.
    // Whoever adds a code with its own text must raise this number together with the table.
    EXPECT_EQ(std::size(kTexts), 86u);
    for (const CodeText &c : kTexts) {
        // The loop uses EXPECT and not ASSERT, so one bad row does not hide the rows after it. The
        // trace adds the row's text to each failure, which tells them apart although they all come
        // from the same source lines.
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.code, c.value);
        // The left side is a std::string, so this compares characters and not addresses.
        EXPECT_EQ(text_of(c.code), c.text);
    }
}

// A text does not identify its code: 0x2000001C and 0x20000066 are different numbers with the same
// words. Code that needs to tell them apart must keep the number, since there is no way back from
// the text.
TEST(HxErrorTexts, BothCommandNotSupportedCodesShareTheText)
{
    EXPECT_EQ(text_of(HXPGT_MS_COMMAND_NOT_SUPPORT), "Command not supported");
    EXPECT_EQ(text_of(HXPGT_COMMAND_NOT_SUPPORTED), "Command not supported");
}

// These codes have names in the header but no entry of their own in the text lookup, so the text
// is built from the number. The digits are lower-case hexadecimal followed by "h.":
// HXPGT_DEVICE_OFFLINE, 0x2000007A, gives "Unknown Error 2000007ah." Giving one of them a real
// text means moving its row to kTexts and changing both asserted sizes.
TEST(HxErrorTexts, DeclaredCodesWithoutTextGetTheHexFallback)
{
    // The counterpart of the size check on kTexts: moving a row from one table to the other
    // changes both counts, and both tests must then be updated.
    EXPECT_EQ(std::size(kUntexted), 64u);
    for (const CodeText &c : kUntexted) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.code, c.value);
        // Every code in this table is at least 0x20000000, so the number always fills eight
        // hexadecimal digits. The rows therefore say nothing about padding of shorter numbers.
        EXPECT_EQ(text_of(c.code), c.text);
    }
    // This constant starts with HXP_ where the other rows start with HXPGT_. The check repeats its
    // row in the table, so its number stays pinned even if the row goes.
    EXPECT_EQ(HXP_OPT_ROM_INVALID_REGION, 0x20000109u);
    // The base value has no row in either table. The next test asks for its text by number and
    // expects the hexadecimal fallback, not "No error".
    EXPECT_EQ(HXPGT_BASE_ERROR_CODE, 0x20000000u);
}

// Pins the border between the two formatted texts. Codes from 1 to 0x1FFFFFFF are shown in decimal
// as system errors, so 0x1FFFFFFF gives 536870911; from 0x20000000 upwards an unlisted code is
// shown in hexadecimal as unknown. Zero is the exception below the border and has a fixed text.
// The last rows need an unsigned comparison: read as signed, 0x80000000 and -1 would fall below
// the border and be shown as system errors.
TEST(HxErrorTexts, FallbackTexts)
{
    struct {
        // Kept unsigned, which is why the negative rows carry a cast: -1 becomes 0xFFFFFFFF and
        // -22 becomes 0xFFFFFFEA. These are the hexadecimal digits their texts must show.
        HX_UINT32 code;
        const char *text;
    } const cases[] = {
        {0u, "No error"},
        {1u, "System Error 1."},
        {5u, "System Error 5."},
        {0x1FFFFFFFu, "System Error 536870911."},
        {0x20000000u, "Unknown Error 20000000h."},
        {0x20000001u, "Unknown Error 20000001h."},
        {HXPGT_HBA_NOT_READY, "Unknown Error 2000007bh."},
        {0x80000000u, "Unknown Error 80000000h."},
        {static_cast<HX_UINT32>(-1), "Unknown Error ffffffffh."},
        {static_cast<HX_UINT32>(-22), "Unknown Error ffffffeah."},
    };
    for (const auto &c : cases) {
        // The trace prints the code in decimal, so a failure on the row 0x20000000 is labelled
        // 536870912.
        SCOPED_TRACE(c.code);
        EXPECT_EQ(text_of(c.code), c.text);
    }
}

// Shows how long a returned pointer stays meaningful. A fixed text keeps its content across later
// calls, but a formatted one is overwritten by the next formatted call, so a caller must copy it
// before asking for another. The raw pointers are used here, not text_of, because its copies would
// hide the sharing.
TEST(HxErrorTexts, FormattedTextsShareOneBufferConstantTextsDoNot)
{
    // Fetched before both formatted calls, so that they get the chance to overwrite it. Fetched
    // after them, it would prove nothing.
    const HX_PINT8 fixed = HXGetErrorString(HXPGT_DEVICE_BUSY);
    const HX_PINT8 first = HXGetErrorString(5u);
    // Has to be checked before the second call, which replaces these characters.
    EXPECT_STREQ(reinterpret_cast<const char *>(first), "System Error 5.");
    const HX_PINT8 second = HXGetErrorString(0x20000001u);
    // Compares the addresses: both calls hand back the same buffer.
    EXPECT_EQ(first, second);
    // Reads through the first pointer and finds the second text. "System Error 5." is gone,
    // although nothing was written through this pointer.
    EXPECT_STREQ(reinterpret_cast<const char *>(first), "Unknown Error 20000001h.");
    EXPECT_NE(fixed, first);
    // The fixed text is still intact after two formatted calls.
    EXPECT_STREQ(reinterpret_cast<const char *>(fixed), "Device is busy");
}

// Driver status to vendor API code, every row.
struct Xlate {
    // The main status, which alone decides the result for every value but EXT_STATUS_SCSI_STATUS.
    uint32_t ext_stat;
    // The detail status. With EXT_STATUS_SCSI_STATUS only its low byte counts; with other values
    // it must be ignored, even when all its bits are set.
    uint32_t ext_dstat;
    HX_UINT32 expected;
};

// The detail rows show the masking: 0x102 has the low byte 0x02 and is a check condition,
// 0xFFFFFF28 has 0x28 and is queue full, and 0x100 has 0x00 and is success. A low byte that is no
// known SCSI status, such as 0x01, gives HXPGT_SCSISTAT_UNKNOWN and not HXPGT_UNKNOWN. Similar
// names do not imply a mapping: EXT_STATUS_DEVICE_OFFLINE gives HXPGT_UNKNOWN although
// HXPGT_DEVICE_OFFLINE exists, and it is EXT_STATUS_DMA_ERR, not EXT_STATUS_NO_MEMORY, that gives
// HXPGT_OUT_OF_MEMORY.
constexpr Xlate kHxXlate[] = {
    {EXT_STATUS_OK, 0, HXPGT_NONE},
    {EXT_STATUS_BUSY, 0, HXPGT_DEVICE_BUSY},
    {EXT_STATUS_PENDING, 0, HXPGT_REQUEST_PENDING},
    {EXT_STATUS_SUSPENDED, 0, HXPGT_REQUEST_SUSPENDED},
    {EXT_STATUS_RETRY_PENDING, 0, HXPGT_REQUEST_RETRY_PENDING},
    {EXT_STATUS_INVALID_PARAM, 0, HXPGT_INVALID_PARAMETER},
    {EXT_STATUS_DATA_OVERRUN, 0, HXPGT_DATA_OVERRUN},
    {EXT_STATUS_DATA_UNDERRUN, 0, HXPGT_DATA_UNDERRUN},
    {EXT_STATUS_DEV_NOT_FOUND, 0, HXPGT_DEV_NOT_FOUND},
    {EXT_STATUS_COPY_ERR, 0, HXPGT_COPY_ERR},
    {EXT_STATUS_MAILBOX, 0, HXPGT_FW_MAILBOX},
    {EXT_STATUS_UNSUPPORTED_SUBCODE, 0, HXPGT_UNSUPPORTED_SUBCODE},
    {EXT_STATUS_UNSUPPORTED_VERSION, 0, HXPGT_UNSUPPORTED_VERSION},
    {EXT_STATUS_MS_NO_RESPONSE, 0, HXPGT_MS_NO_RESPONSE},
    {EXT_STATUS_BUFFER_TOO_SMALL, 0, HXPGT_BUFFER_TOO_SMALL},
    {EXT_STATUS_HBA_NOT_READY, 0, HXPGT_HBA_NOT_READY},
    {EXT_STATUS_NOT_SUPPORTED, 0, HXPGT_COMMAND_NOT_SUPPORTED},
    {EXT_STATUS_INVALID_CFG, 0, HXPGT_INVALID_CONFIG},
    {EXT_STATUS_DMA_ERR, 0, HXPGT_OUT_OF_MEMORY},
    {EXT_STATUS_TIMEOUT, 0, HXPGT_FW_TIMEOUT},
    {EXT_STATUS_THREAD_FAILED, 0, HXPGT_THREAD_CRT_FAILED},
    {EXT_STATUS_DATA_CMP_FAILED, 0, HXPGT_DATA_CMP_FAILED},
    {EXT_STATUS_FW_DUMP_FILE, 0, HXPGT_FW_DUMP_GZIP_FILE},
    // The detail status counts only with EXT_STATUS_SCSI_STATUS.
    {EXT_STATUS_OK, EXT_DSTATUS_CHECK_CONDITION, HXPGT_NONE},
    {EXT_STATUS_BUSY, 0xFFFFFFFFu, HXPGT_DEVICE_BUSY},
    // Everything else is unknown; the library's own allocation failure too.
    {EXT_STATUS_ERR, 0, HXPGT_UNKNOWN},
    {EXT_STATUS_NO_MEMORY, 0, HXPGT_UNKNOWN},
    {EXT_STATUS_UNKNOWN, 0, HXPGT_UNKNOWN},
    {EXT_STATUS_UNKNOWN_DSTATUS, 0, HXPGT_UNKNOWN},
    {EXT_STATUS_INVALID_REQUEST, 0, HXPGT_UNKNOWN},
    {EXT_STATUS_DEVICE_NOT_READY, 0, HXPGT_UNKNOWN},
    {EXT_STATUS_DEVICE_OFFLINE, 0, HXPGT_UNKNOWN},
    {EXT_STATUS_HBA_QUEUE_FULL, 0, HXPGT_UNKNOWN},
    {25, 0, HXPGT_UNKNOWN},
    {26, 0, HXPGT_UNKNOWN},
    {34, 0, HXPGT_UNKNOWN},
    {0x100, 0, HXPGT_UNKNOWN},
    {0xFFFFFFFFu, 0, HXPGT_UNKNOWN},
    // SCSI status: the low byte of the detail status.
    {EXT_STATUS_SCSI_STATUS, EXT_DSTATUS_GOOD, HXPGT_NONE},
    {EXT_STATUS_SCSI_STATUS, EXT_DSTATUS_CHECK_CONDITION, HXPGT_SCSISTAT_CHECK_CONDITION},
    {EXT_STATUS_SCSI_STATUS, EXT_DSTATUS_CONDITION_MET, HXPGT_SCSISTAT_CONDITION_MET},
    {EXT_STATUS_SCSI_STATUS, EXT_DSTATUS_BUSY, HXPGT_SCSISTAT_BUSY},
    {EXT_STATUS_SCSI_STATUS, EXT_DSTATUS_INTERMEDIATE, HXPGT_SCSISTAT_INTERMEDIATE},
    {EXT_STATUS_SCSI_STATUS, EXT_DSTATUS_INTERMEDIATE_COND_MET, HXPGT_SCSISTAT_INTERMEDIATE_COND_MET},
    {EXT_STATUS_SCSI_STATUS, EXT_DSTATUS_RESERVATION_CONFLICT, HXPGT_SCSISTAT_RESERVATION_CONFLICT},
    {EXT_STATUS_SCSI_STATUS, EXT_DSTATUS_COMMAND_TERMINATED, HXPGT_SCSISTAT_COMMAND_TERMINATED},
    {EXT_STATUS_SCSI_STATUS, EXT_DSTATUS_QUEUE_FULL, HXPGT_SCSISTAT_QUEUE_FULL},
    {EXT_STATUS_SCSI_STATUS, 0x102, HXPGT_SCSISTAT_CHECK_CONDITION},
    {EXT_STATUS_SCSI_STATUS, 0xFFFFFF28u, HXPGT_SCSISTAT_QUEUE_FULL},
    {EXT_STATUS_SCSI_STATUS, 0x100, HXPGT_NONE},
    {EXT_STATUS_SCSI_STATUS, 0x01, HXPGT_SCSISTAT_UNKNOWN},
    {EXT_STATUS_SCSI_STATUS, 0x03, HXPGT_SCSISTAT_UNKNOWN},
    {EXT_STATUS_SCSI_STATUS, 0x30, HXPGT_SCSISTAT_UNKNOWN},
    {EXT_STATUS_SCSI_STATUS, 0x40, HXPGT_SCSISTAT_UNKNOWN},
    {EXT_STATUS_SCSI_STATUS, 0xFF, HXPGT_SCSISTAT_UNKNOWN},
};

// Calls the translation once per row. Since the rows cover unnamed numbers such as 25, 34 and
// 0xFFFFFFFF as well, the default result is tested along with the named mappings.
TEST(HxXlate, EveryDriverStatus)
{
    for (const Xlate &x : kHxXlate) {
        // The rows have no names, so the trace carries the input pair. std::hex stays in force
        // once set, and it comes after the first number: the main status is printed in decimal and
        // the detail status in hexadecimal.
        SCOPED_TRACE(testing::Message() << "ext_stat " << x.ext_stat << " ext_dstat 0x" << std::hex
                                        << x.ext_dstat);
        EXPECT_EQ(HXXlateHXPErr(x.ext_stat, x.ext_dstat), x.expected);
    }
}

// Driver status to HBA_STATUS, every row.
struct Capi {
    // Takes the same kind of pair as the vendor translation, so the two tables can be compared
    // status by status.
    uint32_t ext_stat;
    uint32_t ext_dstat;
    // A coarser result than the vendor code: several driver statuses share one value, and the
    // original status cannot be recovered from it.
    HBA_STATUS expected;
};

// This translation is more lenient than the vendor one. Pending, retry pending, overrun and
// underrun are all HBA_STATUS_OK here but have codes of their own there, so the two results for
// one status may disagree about success. Of the SCSI statuses, busy and reservation conflict give
// HBA_STATUS_ERROR_BUSY, while queue full is a plain error. Masking is the same: 0xAB18 has the
// low byte 0x18, a reservation conflict, and so reports busy. EXT_STATUS_NOT_SUPPORTED gives the
// plain error; HBA_STATUS_ERROR_NOT_SUPPORTED comes from the unsupported subcode and the invalid
// request.
constexpr Capi kCapi[] = {
    {EXT_STATUS_OK, 0, HBA_STATUS_OK},
    {EXT_STATUS_PENDING, 0, HBA_STATUS_OK},
    {EXT_STATUS_RETRY_PENDING, 0, HBA_STATUS_OK},
    {EXT_STATUS_DATA_OVERRUN, 0, HBA_STATUS_OK},
    {EXT_STATUS_DATA_UNDERRUN, 0, HBA_STATUS_OK},
    {EXT_STATUS_BUSY, 0, HBA_STATUS_ERROR_BUSY},
    {EXT_STATUS_SUSPENDED, 0, HBA_STATUS_ERROR_BUSY},
    {EXT_STATUS_HBA_NOT_READY, 0, HBA_STATUS_ERROR_BUSY},
    {EXT_STATUS_INVALID_PARAM, 0, HBA_STATUS_ERROR_ARG},
    {EXT_STATUS_DEV_NOT_FOUND, 0, HBA_STATUS_ERROR_ILLEGAL_INDEX},
    {EXT_STATUS_UNSUPPORTED_SUBCODE, 0, HBA_STATUS_ERROR_NOT_SUPPORTED},
    {EXT_STATUS_INVALID_REQUEST, 0, HBA_STATUS_ERROR_NOT_SUPPORTED},
    {EXT_STATUS_BUFFER_TOO_SMALL, 0, HBA_STATUS_ERROR_MORE_DATA},
    {EXT_STATUS_DEVICE_NOT_READY, 0, HBA_STATUS_ERROR_TARGET_BUSY},
    {EXT_STATUS_DEVICE_OFFLINE, 0, HBA_STATUS_ERROR_UNAVAILABLE},
    // The detail status counts only with EXT_STATUS_SCSI_STATUS.
    {EXT_STATUS_OK, EXT_DSTATUS_BUSY, HBA_STATUS_OK},
    {EXT_STATUS_ERR, EXT_DSTATUS_GOOD, HBA_STATUS_ERROR},
    // Everything else is a plain error.
    {EXT_STATUS_ERR, 0, HBA_STATUS_ERROR},
    {EXT_STATUS_COPY_ERR, 0, HBA_STATUS_ERROR},
    {EXT_STATUS_MAILBOX, 0, HBA_STATUS_ERROR},
    {EXT_STATUS_UNSUPPORTED_VERSION, 0, HBA_STATUS_ERROR},
    {EXT_STATUS_MS_NO_RESPONSE, 0, HBA_STATUS_ERROR},
    {EXT_STATUS_NO_MEMORY, 0, HBA_STATUS_ERROR},
    {EXT_STATUS_UNKNOWN, 0, HBA_STATUS_ERROR},
    {EXT_STATUS_UNKNOWN_DSTATUS, 0, HBA_STATUS_ERROR},
    {EXT_STATUS_HBA_QUEUE_FULL, 0, HBA_STATUS_ERROR},
    {25, 0, HBA_STATUS_ERROR},
    {26, 0, HBA_STATUS_ERROR},
    {EXT_STATUS_NOT_SUPPORTED, 0, HBA_STATUS_ERROR},
    {EXT_STATUS_INVALID_CFG, 0, HBA_STATUS_ERROR},
    {EXT_STATUS_DMA_ERR, 0, HBA_STATUS_ERROR},
    {EXT_STATUS_TIMEOUT, 0, HBA_STATUS_ERROR},
    {EXT_STATUS_THREAD_FAILED, 0, HBA_STATUS_ERROR},
    {EXT_STATUS_DATA_CMP_FAILED, 0, HBA_STATUS_ERROR},
    {EXT_STATUS_FW_DUMP_FILE, 0, HBA_STATUS_ERROR},
    {34, 0, HBA_STATUS_ERROR},
    {0xFFFFFFFFu, 0, HBA_STATUS_ERROR},
    // SCSI status: the low byte of the detail status.
    {EXT_STATUS_SCSI_STATUS, EXT_DSTATUS_GOOD, HBA_STATUS_OK},
    {EXT_STATUS_SCSI_STATUS, EXT_DSTATUS_CHECK_CONDITION, HBA_STATUS_SCSI_CHECK_CONDITION},
    {EXT_STATUS_SCSI_STATUS, EXT_DSTATUS_BUSY, HBA_STATUS_ERROR_BUSY},
    {EXT_STATUS_SCSI_STATUS, EXT_DSTATUS_RESERVATION_CONFLICT, HBA_STATUS_ERROR_BUSY},
    {EXT_STATUS_SCSI_STATUS, EXT_DSTATUS_QUEUE_FULL, HBA_STATUS_ERROR},
    {EXT_STATUS_SCSI_STATUS, EXT_DSTATUS_CONDITION_MET, HBA_STATUS_ERROR},
    {EXT_STATUS_SCSI_STATUS, EXT_DSTATUS_INTERMEDIATE, HBA_STATUS_ERROR},
    {EXT_STATUS_SCSI_STATUS, EXT_DSTATUS_INTERMEDIATE_COND_MET, HBA_STATUS_ERROR},
    {EXT_STATUS_SCSI_STATUS, EXT_DSTATUS_COMMAND_TERMINATED, HBA_STATUS_ERROR},
    {EXT_STATUS_SCSI_STATUS, 0x01, HBA_STATUS_ERROR},
    {EXT_STATUS_SCSI_STATUS, 0xFF, HBA_STATUS_ERROR},
    {EXT_STATUS_SCSI_STATUS, 0x100, HBA_STATUS_OK},
    {EXT_STATUS_SCSI_STATUS, 0x102, HBA_STATUS_SCSI_CHECK_CONDITION},
    {EXT_STATUS_SCSI_STATUS, 0xAB18u, HBA_STATUS_ERROR_BUSY},
};

// Runs the table in the same way as the vendor test, with the input pair as the only label of a
// failing row.
TEST(CapiXlate, EveryDriverStatus)
{
    for (const Capi &x : kCapi) {
        SCOPED_TRACE(testing::Message() << "ext_stat " << x.ext_stat << " ext_dstat 0x" << std::hex
                                        << x.ext_dstat);
        EXPECT_EQ(vtfcapi_translate_to_capi_status(x.ext_stat, x.ext_dstat), x.expected);
    }
}

// Every value a driver can put in a record, both translations at once:
// nothing outside the tables above is silently treated as success.
TEST(StatusXlate, OnlyTheSuccessStatusesAreSuccess)
{
    // Plain numbers are used instead of the named constants, so values without a name, such as 25,
    // 26 and 34, are tried too. The detail status stays zero throughout.
    for (uint32_t s = 0; s <= 40; ++s) {
        SCOPED_TRACE(s);
        const bool hx_ok = HXXlateHXPErr(s, 0) == HXPGT_NONE;
        const bool capi_ok = vtfcapi_translate_to_capi_status(s, 0) == HBA_STATUS_OK;
        // With a detail of zero a SCSI status means GOOD, which is why EXT_STATUS_SCSI_STATUS
        // stands beside EXT_STATUS_OK. Comparing two booleans checks both directions: a success
        // outside the list fails, and so does a listed status that is no longer a success.
        EXPECT_EQ(hx_ok, s == EXT_STATUS_OK || s == EXT_STATUS_SCSI_STATUS);
        // The longer list holds the four statuses that only this translation accepts. Making
        // another status a success in either function means changing the matching list here as
        // well as the table row.
        EXPECT_EQ(capi_ok, s == EXT_STATUS_OK || s == EXT_STATUS_PENDING ||
                               s == EXT_STATUS_RETRY_PENDING || s == EXT_STATUS_DATA_OVERRUN ||
                               s == EXT_STATUS_DATA_UNDERRUN || s == EXT_STATUS_SCSI_STATUS);
    }
}

} // namespace
