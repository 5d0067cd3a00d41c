/*
 * Holds constant tables of the management callbacks of two signatures and of the status codes with
 * their names, and answers lookups over them. Callback lookups work within one signature, so a
 * caller first picks it, by accessor or by name, and then searches it by id or macro name. Status
 * lookups go both ways between name and number, and status_text builds on them to produce readable
 * text. Nothing here changes after start-up, so lookups need no lock.
 */
#include "catalogue.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "vtfcsim/host.h"

#include "vtnativefc_mgmt.h"

namespace vtfcsim {
namespace {

constexpr vmk_MgmtParmType IO = VMK_MGMT_PARMTYPE_INOUT;
constexpr vmk_MgmtParmType OUT = VMK_MGMT_PARMTYPE_OUT;

/* Most records end with their status; a few carry a detail status (and
 * the beacon record a request flag) after it. */
#define ROW(m, sz, type) {#m, m, sz, type, (sz) - 4, true, false}
// For records with a sub_code after the host number. The status offset is given explicitly because
// it is not at the end of every such record: a size - 8 row has four more bytes after its status,
// a size - 4 row has none.
#define ROW_SUB(m, sz, st) {#m, m, sz, IO, st, true, true}

// Rows are found by searching, so their order carries no meaning. The first two are written out
// because their records do not begin with a host number to address a port, and the beacon row
// because its status sits at a fixed offset of 24 rather than in the last four bytes.
const CallbackDef fc_rows[] = {
    {"VT_GET_HBA_CNT", VT_GET_HBA_CNT, VT_HBA_CNT_CB_SIZE, OUT, 8, false, false},
    {"VT_GET_HOST_NO", VT_GET_HOST_NO, VT_HOST_NO_CB_SIZE, IO, 16, false, false},
    ROW(VT_GET_HBA_NODE, VT_HBA_NODE_CB_SIZE, IO),
    ROW(VT_GET_HBA_PORT, VT_HBA_PORT_CB_SIZE, IO),
    ROW(VT_GET_HBA_CHIP, VT_HBA_CHIP_CB_SIZE, IO),
    ROW(VT_READ_FLASH, VT_FLASH_CB_SIZE, IO),
    ROW(VT_WRITE_FLASH, VT_FLASH_CB_SIZE, IO),
    ROW(VT_READ_NVRAM, VT_NVRAM_CB_SIZE, IO),
    ROW(VT_WRITE_NVRAM, VT_NVRAM_CB_SIZE, IO),
    ROW(VT_READ_VPD, VT_VPD_CB_SIZE, IO),
    ROW(VT_WRITE_VPD, VT_VPD_CB_SIZE, IO),
    ROW_SUB(VT_RESET_FW, VT_RESET_FW_CB_SIZE, VT_RESET_FW_CB_SIZE - 4),
    ROW_SUB(VT_FCP_PRIO_CFG_CMD, VT_FCP_PRIO_CB_SIZE, VT_FCP_PRIO_CB_SIZE - 4),
    ROW_SUB(VT_I2C_OP, VT_I2C_OP_CB_SIZE, VT_I2C_OP_CB_SIZE - 4),
    ROW_SUB(VT_SCSI_PASSTHRU, VT_SCSI_PASSTHRU_CB_SIZE, VT_SCSI_PASSTHRU_CB_SIZE - 8),
    ROW_SUB(VT_FW_DUMP_OP, VT_FW_DUMP_OP_CB_SIZE, VT_FW_DUMP_OP_CB_SIZE - 4),
    ROW_SUB(VT_MSIOCB_PASSTHRU, VT_MSIOCB_PASSTHRU_CB_SIZE, VT_MSIOCB_PASSTHRU_CB_SIZE - 4),
    ROW(VT_GET_DISC_PORT, VT_DISC_PORT_OP_CB_SIZE, IO),
    ROW(VT_GET_DISC_TARGET, VT_DISC_TARGET_OP_CB_SIZE, IO),
    ROW(VT_AEN_REG, VT_AEN_REG_CB_SIZE, IO),
    ROW(VT_AEN_GET, VT_AEN_GET_CB_SIZE, IO),
    ROW_SUB(VT_GET_STATS, VT_GET_STATS_CB_SIZE, VT_GET_STATS_CB_SIZE - 8),
    ROW_SUB(VT_SEND_LOOPBACK, VT_SEND_LOOPBACK_CB_SIZE, VT_SEND_LOOPBACK_CB_SIZE - 8),
    ROW(VT_GET_BOARD_TEMP, VT_GET_BOARD_TEMP_CB_SIZE, IO),
    ROW(VT_GET_SERDES_PARAMS, VT_GET_SERDES_PARAMS_CB_SIZE, IO),
    ROW(VT_GET_FCET_DUMP, VT_GET_FCET_DUMP_CB_SIZE, IO),
    {"VT_BEACON", VT_BEACON, VT_BEACON_CB_SIZE, IO, 24, true, false},
    ROW(VT_GET_PORT_SUMMARY, VT_GET_PORT_SUMMARY_CB_SIZE, IO),
    ROW(VT_QUERY_DRIVER, VT_QUERY_DRIVER_CB_SIZE, IO),
    ROW(VT_QUERY_FW, VT_QUERY_FW_CB_SIZE, IO),
    ROW(VT_GET_LUN_BY_Q, VT_GET_LUN_BY_Q_CB_SIZE, IO),
    ROW(VT_WWPN_TO_SCSIADDR, VT_WWPN_TO_SCSIADDR_CB_SIZE, IO),
    ROW(VT_SEND_ELS_RNID, VT_SEND_ELS_RNID_CB_SIZE, IO),
    ROW(VT_SET_RNID_PARAMS, VT_SET_RNID_PARAMS_CB_SIZE, IO),
    ROW(VT_GET_VPORT_LIST, VT_GET_VPORT_LIST_CB_SIZE, IO),
    ROW(VT_UPDATE_PORT_PARAM, VT_UPDATE_PORT_PARAM_CB_SIZE, IO),
    ROW_SUB(VT_HOST_SIDE_QOS, VT_HOST_SIDE_QOS_CB_SIZE, VT_HOST_SIDE_QOS_CB_SIZE - 4),
    ROW(VT_GET_RNID_PARAMS, VT_GET_RNID_PARAMS_CB_SIZE, IO),
    ROW(VT_SERDES_REG_OP, VT_SERDES_REG_CB_SIZE, IO),
    ROW(VT_GET_HBA_PORT_EX, VT_HBA_PORT_EX_CB_SIZE, IO),
    ROW(VT_GET_QOS_CONFIG, VT_QOS_CONFIG_CB_SIZE, IO),
    ROW(VT_GET_HBA_NODE_EX, VT_HBA_NODE_EX_CB_SIZE, IO),
};

// Every row here uses the plain form: addressed by host number, no sub_code, status in the last
// four bytes.
const CallbackDef cna_rows[] = {
    ROW(VT_QUERY_CNA_PORT, VT_CNA_PORT_CB_SIZE, IO),
    ROW(VT_QUERY_ADAPTER_VERSIONS, VT_CNA_ADAPTER_VERSIONS_CB_SIZE, IO),
    ROW(VT_GET_DCBX_PARAM, VT_CNA_DCBX_PARAM_CB_SIZE, IO),
    ROW(VT_GET_XGMAC_STATS, VT_CNA_XGMAC_STATS_CB_SIZE, IO),
    ROW(VT_SERDES_REG_OP_EX, VT_SERDES_REG_EX_CB_SIZE, IO),
};

#undef ROW
#undef ROW_SUB

// The signature definitions take their counts from these constants, not from the arrays. With a
// row too few, the lookups would read past the end of the table; with one too many, the last row
// would never be found.
static_assert(sizeof fc_rows / sizeof fc_rows[0] == VT_NUM_CALLBACKS, "FC catalogue");
static_assert(sizeof cna_rows / sizeof cna_rows[0] == VT_NUM_CNA_CALLBACKS, "CNA catalogue");

// Points at the row table instead of copying it, so callback pointers handed out by the lookups
// stay valid for the whole run of the program.
const SignatureDef fc_sig = {VT_INTERFACE_NAME, VT_INTERFACE_VENDOR, VT_INTERFACE_VERSION,
                             fc_rows, VT_NUM_CALLBACKS};
const SignatureDef cna_sig = {VT_CNA_INTERFACE_NAME, VT_INTERFACE_VENDOR,
                              VT_INTERFACE_VERSION, cna_rows, VT_NUM_CNA_CALLBACKS};

// Shared by both status tables. Driver statuses are unsigned in the records, so their lookups cast
// this int to uint32_t.
struct NamedStatus {
    const char *name;
    int value;
};
const NamedStatus vmk_names[] = {
    {"VMK_OK", VMK_OK},
    {"VMK_FAILURE", VMK_FAILURE},
    {"VMK_NOT_FOUND", VMK_NOT_FOUND},
    {"VMK_BAD_PARAM", VMK_BAD_PARAM},
    {"VMK_NO_CONNECTION", VMK_NO_CONNECTION},
    {"VMK_NOT_SUPPORTED", VMK_NOT_SUPPORTED},
    {"VMK_INVALID_MEMMAP", VMK_INVALID_MEMMAP},
};

// Builds the text and the value from the same token, so a name cannot drift away from its number.
#define EXT(n) {#n, n}
const NamedStatus ext_names[] = {
    EXT(EXT_STATUS_OK), EXT(EXT_STATUS_ERR), EXT(EXT_STATUS_BUSY), EXT(EXT_STATUS_PENDING),
    EXT(EXT_STATUS_SUSPENDED), EXT(EXT_STATUS_RETRY_PENDING), EXT(EXT_STATUS_INVALID_PARAM),
    EXT(EXT_STATUS_DATA_OVERRUN), EXT(EXT_STATUS_DATA_UNDERRUN), EXT(EXT_STATUS_DEV_NOT_FOUND),
    EXT(EXT_STATUS_COPY_ERR), EXT(EXT_STATUS_MAILBOX), EXT(EXT_STATUS_UNSUPPORTED_SUBCODE),
    EXT(EXT_STATUS_UNSUPPORTED_VERSION), EXT(EXT_STATUS_MS_NO_RESPONSE),
    EXT(EXT_STATUS_SCSI_STATUS), EXT(EXT_STATUS_BUFFER_TOO_SMALL), EXT(EXT_STATUS_NO_MEMORY),
    EXT(EXT_STATUS_UNKNOWN), EXT(EXT_STATUS_UNKNOWN_DSTATUS), EXT(EXT_STATUS_INVALID_REQUEST),
    EXT(EXT_STATUS_DEVICE_NOT_READY), EXT(EXT_STATUS_DEVICE_OFFLINE),
    EXT(EXT_STATUS_HBA_NOT_READY), EXT(EXT_STATUS_HBA_QUEUE_FULL),
    EXT(EXT_STATUS_NOT_SUPPORTED), EXT(EXT_STATUS_INVALID_CFG), EXT(EXT_STATUS_DMA_ERR),
    EXT(EXT_STATUS_TIMEOUT), EXT(EXT_STATUS_THREAD_FAILED), EXT(EXT_STATUS_DATA_CMP_FAILED),
    EXT(EXT_STATUS_FW_DUMP_FILE),
};
#undef EXT

} // namespace

const SignatureDef &fc_signature() { return fc_sig; }
const SignatureDef &cna_signature() { return cna_sig; }

// The match is exact and case-sensitive. The result points to static data and must not be freed.
const SignatureDef *signature_by_name(const std::string &name) {
    if (name == fc_sig.name) return &fc_sig;
    if (name == cna_sig.name) return &cna_sig;
    return nullptr;
}

// Searches the given signature alone; an id that belongs only to the other one gives null.
const CallbackDef *callback_by_id(const SignatureDef &sig, uint64_t id) {
    for (size_t i = 0; i < sig.count; ++i)
        if (sig.callbacks[i].id == id) return &sig.callbacks[i];
    return nullptr;
}

// Expects the complete macro name, such as "VT_READ_FLASH", prefix included.
const CallbackDef *callback_by_name(const SignatureDef &sig, const std::string &macro) {
    for (size_t i = 0; i < sig.count; ++i)
        if (macro == sig.callbacks[i].macro) return &sig.callbacks[i];
    return nullptr;
}

// Computed from the tables, so a new or enlarged record raises the limit without a change here.
uint32_t largest_record_size() {
    uint32_t max = 0;
    for (const SignatureDef *sig : {&fc_sig, &cna_sig})
        for (size_t i = 0; i < sig->count; ++i) max = std::max(max, sig->callbacks[i].size);
    return max;
}

// On an unknown name *value is left untouched, so the caller must test the result before using it.
bool vmk_status_by_name(const std::string &name, int *value) {
    for (const auto &n : vmk_names)
        if (name == n.name) {
            *value = n.value;
            return true;
        }
    return false;
}

const char *vmk_status_name(int value) {
    for (const auto &n : vmk_names)
        if (n.value == value) return n.name;
    return nullptr;
}

// The value comes straight from a record and may be any number, so callers have to handle null.
const char *ext_status_name(uint32_t value) {
    for (const auto &n : ext_names)
        if (uint32_t(n.value) == value) return n.name;
    return nullptr;
}

// A failed invoke takes precedence: the driver status is consulted only when vmk_status is 0.
// Codes without a name are printed as numbers, in hex for the invoke (0x1f gives "vmk status 0x1f"
// if unnamed) and in decimal for the driver. The longest text, "driver status 4294967295", takes
// 25 bytes with its terminator and so fits the buffer.
std::string status_text(int vmk_status, uint32_t driver_status) {
    char b[32];
    if (vmk_status != 0) {
        if (const char *n = vmk_status_name(vmk_status)) return n;
        std::snprintf(b, sizeof b, "vmk status 0x%x", unsigned(vmk_status));
        return b;
    }
    if (const char *n = ext_status_name(driver_status)) return n;
    std::snprintf(b, sizeof b, "driver status %u", driver_status);
    return b;
}

// As with the VMware names, *value is written only when the name is found.
bool ext_status_by_name(const std::string &name, uint32_t *value) {
    for (const auto &n : ext_names)
        if (name == n.name) {
            *value = uint32_t(n.value);
            return true;
        }
    return false;
}

} // namespace vtfcsim
