// Management channel: the two callback signatures of the vtnativefc driver,
// their registration and the one path by which every request reaches it.

#include "vt_channel.h"

#include <array>

#include "vt_log.h"
#include "vtnativefc_mgmt.h"

namespace {

struct vt_catalogue_row {
    uint64_t id;
    uint32_t size;
};

// vtnativefc, in callback-id order.
constexpr vt_catalogue_row vt_fc_rows[VT_NUM_CALLBACKS] = {
    {VT_GET_HBA_CNT, VT_HBA_CNT_CB_SIZE},
    {VT_GET_HOST_NO, VT_HOST_NO_CB_SIZE},
    {VT_GET_HBA_NODE, VT_HBA_NODE_CB_SIZE},
    {VT_GET_HBA_PORT, VT_HBA_PORT_CB_SIZE},
    {VT_GET_HBA_CHIP, VT_HBA_CHIP_CB_SIZE},
    {VT_READ_FLASH, VT_FLASH_CB_SIZE},
    {VT_WRITE_FLASH, VT_FLASH_CB_SIZE},
    {VT_READ_NVRAM, VT_NVRAM_CB_SIZE},
    {VT_WRITE_NVRAM, VT_NVRAM_CB_SIZE},
    {VT_READ_VPD, VT_VPD_CB_SIZE},
    {VT_WRITE_VPD, VT_VPD_CB_SIZE},
    {VT_RESET_FW, VT_RESET_FW_CB_SIZE},
    {VT_FCP_PRIO_CFG_CMD, VT_FCP_PRIO_CB_SIZE},
    {VT_I2C_OP, VT_I2C_OP_CB_SIZE},
    {VT_SCSI_PASSTHRU, VT_SCSI_PASSTHRU_CB_SIZE},
    {VT_FW_DUMP_OP, VT_FW_DUMP_OP_CB_SIZE},
    {VT_MSIOCB_PASSTHRU, VT_MSIOCB_PASSTHRU_CB_SIZE},
    {VT_GET_DISC_PORT, VT_DISC_PORT_OP_CB_SIZE},
    {VT_GET_DISC_TARGET, VT_DISC_TARGET_OP_CB_SIZE},
    {VT_AEN_REG, VT_AEN_REG_CB_SIZE},
    {VT_AEN_GET, VT_AEN_GET_CB_SIZE},
    {VT_GET_STATS, VT_GET_STATS_CB_SIZE},
    {VT_SEND_LOOPBACK, VT_SEND_LOOPBACK_CB_SIZE},
    {VT_GET_BOARD_TEMP, VT_GET_BOARD_TEMP_CB_SIZE},
    {VT_GET_SERDES_PARAMS, VT_GET_SERDES_PARAMS_CB_SIZE},
    {VT_GET_FCET_DUMP, VT_GET_FCET_DUMP_CB_SIZE},
    {VT_BEACON, VT_BEACON_CB_SIZE},
    {VT_GET_PORT_SUMMARY, VT_GET_PORT_SUMMARY_CB_SIZE},
    {VT_QUERY_DRIVER, VT_QUERY_DRIVER_CB_SIZE},
    {VT_QUERY_FW, VT_QUERY_FW_CB_SIZE},
    {VT_GET_LUN_BY_Q, VT_GET_LUN_BY_Q_CB_SIZE},
    {VT_WWPN_TO_SCSIADDR, VT_WWPN_TO_SCSIADDR_CB_SIZE},
    {VT_SEND_ELS_RNID, VT_SEND_ELS_RNID_CB_SIZE},
    {VT_SET_RNID_PARAMS, VT_SET_RNID_PARAMS_CB_SIZE},
    {VT_GET_VPORT_LIST, VT_GET_VPORT_LIST_CB_SIZE},
    {VT_UPDATE_PORT_PARAM, VT_UPDATE_PORT_PARAM_CB_SIZE},
    {VT_HOST_SIDE_QOS, VT_HOST_SIDE_QOS_CB_SIZE},
    {VT_GET_RNID_PARAMS, VT_GET_RNID_PARAMS_CB_SIZE},
    {VT_SERDES_REG_OP, VT_SERDES_REG_CB_SIZE},
    {VT_GET_HBA_PORT_EX, VT_HBA_PORT_EX_CB_SIZE},
    {VT_GET_QOS_CONFIG, VT_QOS_CONFIG_CB_SIZE},
    {VT_GET_HBA_NODE_EX, VT_HBA_NODE_EX_CB_SIZE},
};

// vtnativefc_cna.
constexpr vt_catalogue_row vt_cna_rows[VT_NUM_CNA_CALLBACKS] = {
    {VT_QUERY_CNA_PORT, VT_CNA_PORT_CB_SIZE},
    {VT_QUERY_ADAPTER_VERSIONS, VT_CNA_ADAPTER_VERSIONS_CB_SIZE},
    {VT_GET_DCBX_PARAM, VT_CNA_DCBX_PARAM_CB_SIZE},
    {VT_GET_XGMAC_STATS, VT_CNA_XGMAC_STATS_CB_SIZE},
    {VT_SERDES_REG_OP_EX, VT_SERDES_REG_EX_CB_SIZE},
};

template <std::size_t N>
constexpr bool ids_in_order(const vt_catalogue_row (&rows)[N]) {
    for (std::size_t i = 0; i < N; ++i)
        if (rows[i].id != VMK_MGMT_RESERVED_CALLBACKS + 1 + i)
            return false;
    return true;
}
static_assert(VT_CALLBACK_BASE == VMK_MGMT_RESERVED_CALLBACKS, "callback id base");
static_assert(ids_in_order(vt_fc_rows), "vtnativefc ids are 16..57 in order");
static_assert(ids_in_order(vt_cna_rows), "vtnativefc_cna ids are 16..20 in order");

// One kernel-located, synchronous callback with one record.  Only the
// instance count is output-only; every other record is read and written.
constexpr vmk_MgmtCallbackInfo vt_callback_entry(const vt_catalogue_row &row, bool out_only) {
    vmk_MgmtCallbackInfo e{};
    e.location = VMK_MGMT_CALLBACK_KERNEL;
    e.callback = nullptr;
    e.synchronous = 1;
    e.numParms = 1;
    e.parmSizes[0] = row.size;
    e.parmTypes[0] = out_only ? VMK_MGMT_PARMTYPE_OUT : VMK_MGMT_PARMTYPE_INOUT;
    e.callbackId = row.id;
    return e;
}

template <std::size_t N>
constexpr std::array<vmk_MgmtCallbackInfo, N> vt_callback_table(const vt_catalogue_row (&rows)[N],
                                                                bool fc) {
    std::array<vmk_MgmtCallbackInfo, N> t{};
    for (std::size_t i = 0; i < N; ++i)
        t[i] = vt_callback_entry(rows[i], fc && rows[i].id == VT_GET_HBA_CNT);
    return t;
}

// The tables the signatures point to.  The platform call takes them by
// non-const pointer, so they are variables, constant-initialised.
std::array<vmk_MgmtCallbackInfo, VT_NUM_CALLBACKS> vt_fcapi_callbacks =
    vt_callback_table(vt_fc_rows, true);
std::array<vmk_MgmtCallbackInfo, VT_NUM_CNA_CALLBACKS> vt_cnaapi_callbacks =
    vt_callback_table(vt_cna_rows, false);

constexpr vmk_Name vt_name(const char *s) {
    vmk_Name n{};
    for (std::size_t i = 0; s[i] != '\0' && i + 1 < sizeof(n.string); ++i)
        n.string[i] = s[i];
    return n;
}

// The row of callback `id`, found by index: the ids of a signature run
// from VMK_MGMT_RESERVED_CALLBACKS + 1 in table order (checked above).
template <std::size_t N>
constexpr uint32_t row_size(const vt_catalogue_row (&rows)[N], uint64_t id) {
    if (id <= VMK_MGMT_RESERVED_CALLBACKS || id - VMK_MGMT_RESERVED_CALLBACKS - 1 >= N)
        return 0;
    return rows[id - VMK_MGMT_RESERVED_CALLBACKS - 1].size;
}
static_assert(row_size(vt_fc_rows, VT_GET_HBA_CNT) == VT_HBA_CNT_CB_SIZE &&
                  row_size(vt_fc_rows, VT_GET_HBA_NODE_EX) == VT_HBA_NODE_EX_CB_SIZE &&
                  row_size(vt_fc_rows, VMK_MGMT_RESERVED_CALLBACKS) == 0 &&
                  row_size(vt_fc_rows, VT_GET_HBA_NODE_EX + 1) == 0 &&
                  row_size(vt_cna_rows, VT_SERDES_REG_OP_EX) == VT_SERDES_REG_EX_CB_SIZE &&
                  row_size(vt_cna_rows, VT_SERDES_REG_OP_EX + 1) == 0,
              "catalogue rows by index");

vmk_MgmtUserHandle &handle_of(vt_sig sig) {
    return sig == vt_sig::cna ? vt_cnaapi_handle : vt_fcapi_handle;
}

} // namespace

vmk_MgmtApiSignature vt_fcapi_sig = {
    VT_INTERFACE_VERSION,       vt_name(VT_INTERFACE_NAME),
    vt_name(VT_INTERFACE_VENDOR), VT_NUM_CALLBACKS,
    vt_fcapi_callbacks.data(),
};

vmk_MgmtApiSignature vt_cnaapi_sig = {
    VT_INTERFACE_VERSION,       vt_name(VT_CNA_INTERFACE_NAME),
    vt_name(VT_INTERFACE_VENDOR), VT_NUM_CNA_CALLBACKS,
    vt_cnaapi_callbacks.data(),
};

vmk_MgmtUserHandle vt_fcapi_handle = nullptr;
vmk_MgmtUserHandle vt_cnaapi_handle = nullptr;
int vt_cna_callbacks_supported = 0;

int vtfcapi_channel_open() {
    // Sessions left registered by a load that failed after registering are
    // ended first, so repeated load attempts do not pile up sessions.
    vtfcapi_channel_close();

    vt_cna_callbacks_supported = 0;
    int ret = vmk_MgmtUserInit(&vt_cnaapi_sig, VT_CNAAPI_COOKIE, &vt_cnaapi_handle);
    if (ret == 0) {
        vt_cna_callbacks_supported = 1;
    } else {
        vt_cnaapi_handle = nullptr;
        vt_err(__func__, ": CNA vmw init failed. ret=%u",
               ret);
    }

    ret = vmk_MgmtUserInit(&vt_fcapi_sig, VT_FCAPI_COOKIE, &vt_fcapi_handle);
    if (ret != 0) {
        vt_fcapi_handle = nullptr;
        vt_err(__func__, ": vmw init failed. ret=%u",
               ret);
        return ret;
    }
    return 0;
}

void vtfcapi_channel_close() {
    if (vt_fcapi_handle != nullptr) {
        vmk_MgmtUserDestroy(vt_fcapi_handle);
        vt_fcapi_handle = nullptr;
    }
    if (vt_cna_callbacks_supported && vt_cnaapi_handle != nullptr)
        vmk_MgmtUserDestroy(vt_cnaapi_handle);
    vt_cnaapi_handle = nullptr;
    vt_cna_callbacks_supported = 0;
}

vmk_ReturnStatus vtfcapi_invoke(vt_sig sig, uint64_t callback_id, void *record,
                                uint32_t record_size) {
    vmk_MgmtUserHandle handle = handle_of(sig);
    // A signature that is not registered, an id outside its catalogue or a
    // missing record cannot reach the driver.
    const uint32_t size = vtfcapi_callback_size(sig, callback_id);
    if (handle == nullptr || record == nullptr || size == 0)
        return VMK_BAD_PARAM;
    // The driver moves the catalogue's size in and out of `record`: a
    // record of any other size is a wrong record for this id.
    if (record_size != size) {
        vt_err(__func__, ": record size does not match the callback. id=%u size=%u expected=%u",
               callback_id, record_size, size);
        return VMK_BAD_PARAM;
    }
    return vmk_MgmtUserCallbackInvoke(handle, VMK_MGMT_NO_INSTANCE_ID, callback_id, record);
}

uint32_t vtfcapi_callback_size(vt_sig sig, uint64_t callback_id) {
    return sig == vt_sig::cna ? row_size(vt_cna_rows, callback_id)
                              : row_size(vt_fc_rows, callback_id);
}
