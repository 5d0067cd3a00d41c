// Rows of the shared wrapper suite for the node and port queries (core) and
// for the port area: extended node and port, driver and firmware data,
// discovered ports and targets, port summary and parameters, SCSI
// passthrough, target resolution, CT and ELS passthrough and events.
//
// `out` is the caller storage the wrapper answers into.  Inputs a request
// needs to succeed on the demo host (a remote port's name, a CDB, a CT or
// ELS frame) are built locally, so the pattern the suite puts into `out`
// never decides the driver's answer.  A remote port's name is learnt from
// the port's first discovered port (a request of another callback, which
// the suite's counts and faults do not see).
#include <cstdlib>
#include <cstring>
#include <vector>

#include "vt_wrappers_port.h"
#include "wrapper_case.h"

namespace {

using wrapper_cases::row;

// The port name of the port's first discovered remote port.
void first_remote_wwpn(vt_priv_db *pdb, uint8_t wwpn[8])
{
    vt_disc_port_op_data d{};
    vtfcapi_query_discport(pdb, 0, &d);
    std::memcpy(wwpn, d.wwpn, 8);
}

const uint8_t kInquiry36[6] = {0x12, 0, 0, 0, 36, 0};

} // namespace

std::vector<WrapperCase> core_wrapper_cases()
{
    std::vector<WrapperCase> v;
    v.push_back(row("vtfcapi_query_hbanode", VT_GET_HBA_NODE, sizeof(vt_hba_node),
                    [](vt_priv_db *pdb, uint8_t *out) -> int64_t {
                        return vtfcapi_query_hbanode(pdb, reinterpret_cast<vt_hba_node *>(out));
                    },
                    true));
    v.push_back(row("vtfcapi_query_hbaport", VT_GET_HBA_PORT, sizeof(vt_hba_port),
                    [](vt_priv_db *pdb, uint8_t *out) -> int64_t {
                        return vtfcapi_query_hbaport(pdb, reinterpret_cast<vt_hba_port *>(out));
                    },
                    true));
    return v;
}

std::vector<WrapperCase> port_wrapper_cases()
{
    std::vector<WrapperCase> v;

    // ---- extended node and port, driver, firmware ----
    v.push_back(row("vtfcapi_query_hbanode_ex", VT_GET_HBA_NODE_EX, sizeof(vt_hba_node_ex),
                    [](vt_priv_db *pdb, uint8_t *out) -> int64_t {
                        return vtfcapi_query_hbanode_ex(
                            pdb, reinterpret_cast<vt_hba_node_ex *>(out));
                    },
                    true));
    v.push_back(row("vtfcapi_query_hbaport_ex", VT_GET_HBA_PORT_EX, sizeof(vt_hba_port_ex),
                    [](vt_priv_db *pdb, uint8_t *out) -> int64_t {
                        return vtfcapi_query_hbaport_ex(
                            pdb, reinterpret_cast<vt_hba_port_ex *>(out));
                    },
                    true));
    v.push_back(row("vtfcapi_query_driver", VT_QUERY_DRIVER, sizeof(vt_query_driver_data),
                    [](vt_priv_db *pdb, uint8_t *out) -> int64_t {
                        return vtfcapi_query_driver(
                            pdb, reinterpret_cast<vt_query_driver_data *>(out));
                    },
                    true));
    v.push_back(row("vtfcapi_query_fw", VT_QUERY_FW, sizeof(vt_query_fw_data),
                    [](vt_priv_db *pdb, uint8_t *out) -> int64_t {
                        return vtfcapi_query_fw(pdb, reinterpret_cast<vt_query_fw_data *>(out));
                    },
                    true));

    // ---- discovered ports and targets, port database, port parameters ----
    v.push_back(row("vtfcapi_query_discport", VT_GET_DISC_PORT, sizeof(vt_disc_port_op_data),
                    [](vt_priv_db *pdb, uint8_t *out) -> int64_t {
                        return vtfcapi_query_discport(
                            pdb, 0, reinterpret_cast<vt_disc_port_op_data *>(out));
                    },
                    true));
    v.push_back(row("vtfcapi_query_disctgt", VT_GET_DISC_TARGET,
                    sizeof(vt_disc_target_op_data),
                    [](vt_priv_db *pdb, uint8_t *out) -> int64_t {
                        return vtfcapi_query_disctgt(
                            pdb, 0, reinterpret_cast<vt_disc_target_op_data *>(out));
                    },
                    true));
    v.push_back(row("vtfcapi_get_port_summary", VT_GET_PORT_SUMMARY,
                    sizeof(vt_get_port_summary_data),
                    [](vt_priv_db *pdb, uint8_t *out) -> int64_t {
                        return vtfcapi_get_port_summary(
                            pdb, EXT_DEF_GET_KNOWN_DEVICE,
                            reinterpret_cast<vt_get_port_summary_data *>(out));
                    },
                    true));
    {
        // The parameter record is both request and answer: the caller fills
        // in the remote port's name first, so its storage never keeps the
        // suite's pattern; the answer is checked in the port suite.
        WrapperCase c = row(
            "vtfcapi_port_param", VT_UPDATE_PORT_PARAM, sizeof(vt_update_port_param_data),
            [](vt_priv_db *pdb, uint8_t *out) -> int64_t {
                vt_update_port_param_data p{};
                first_remote_wwpn(pdb, p.FCScsiAddr.WWPN);
                std::memcpy(out, &p, sizeof p);
                return vtfcapi_port_param(pdb, out, sizeof p);
            },
            false);
        c.untouched_on_status16 = false;
        v.push_back(c);
    }

    // ---- SCSI passthrough ----
    {
        // INQUIRY of target 0, LUN 0 into `out`.  A driver status other
        // than a completed command or a SCSI status means nothing moved:
        // the caller's storage is left as it was.
        WrapperCase c = row(
            "vtfcapi_send_scsipt_n", VT_SCSI_PASSTHRU, 36,
            [](vt_priv_db *pdb, uint8_t *out) -> int64_t {
                EXT_SCSI_ADDR a{0, 0, 0};
                uint32_t resp = 36, sense_size = 32;
                uint8_t sense[32], stat = 0xEE;
                return vtfcapi_send_scsipt_n(pdb, &a, kInquiry36, 6, nullptr, 0, out, &resp,
                                             sense, &sense_size, &stat);
            },
            true);
        // A failed invocation is passed up as the VMware status.
        c.on_memmap = VMK_INVALID_MEMMAP;
        c.on_vmk_other = VMK_FAILURE;
        v.push_back(c);
    }
    {
        WrapperCase c = row(
            "vtfcapi_send_fc_scsipt_n", VT_SCSI_PASSTHRU, 36,
            [](vt_priv_db *pdb, uint8_t *out) -> int64_t {
                EXT_FC_SCSI_ADDR a{};
                first_remote_wwpn(pdb, a.WWPN);
                uint32_t sense_size = 32, stat = 0xEE;
                uint8_t sense[32];
                return vtfcapi_send_fc_scsipt_n(pdb, &a, kInquiry36, 6, nullptr, 0, out, 36,
                                                sense, &sense_size, &stat);
            },
            true);
        v.push_back(c);
    }
    {
        // The record belongs to the caller, who allocates it (and gives up
        // with EXT_STATUS_NO_MEMORY when it cannot); the wrapper only sends
        // it and returns the VMware status, whatever the driver answered.
        WrapperCase c = row(
            "vtfcapi_send_fc_scsipt", VT_SCSI_PASSTHRU, 0,
            [](vt_priv_db *pdb, uint8_t *) -> int64_t {
                auto *rec = static_cast<vt_scsi_passthru_cb *>(
                    std::calloc(1, sizeof(vt_scsi_passthru_cb)));
                if (!rec)
                    return EXT_STATUS_NO_MEMORY;
                rec->host_no = pdb->host_no;
                rec->sub_code = EXT_SC_SEND_FC_SCSI_PASSTHRU;
                first_remote_wwpn(pdb, rec->scsi_passthru.FCScsiAddr.WWPN);
                rec->scsi_passthru.Direction = EXT_DEF_SCSI_PASSTHRU_DATA_IN;
                rec->scsi_passthru.CdbLength = 6;
                std::memcpy(rec->scsi_passthru.Cdb, kInquiry36, 6);
                rec->scsi_passthru.length = 36;
                int64_t r = vtfcapi_send_fc_scsipt(pdb, rec);
                std::free(rec);
                return r;
            },
            false);
        c.on_memmap = VMK_INVALID_MEMMAP;
        c.on_vmk_other = VMK_FAILURE;
        c.on_status16 = VMK_OK;
        c.untouched_on_status16 = false;
        v.push_back(c);
    }

    // ---- target resolution ----
    v.push_back(row("vtfcapi_wwpn_to_scsiaddr", VT_WWPN_TO_SCSIADDR, sizeof(EXT_SCSI_ADDR),
                    [](vt_priv_db *pdb, uint8_t *out) -> int64_t {
                        uint8_t wwpn[8];
                        first_remote_wwpn(pdb, wwpn);
                        return vtfcapi_wwpn_to_scsiaddr(pdb, wwpn, 8,
                                                        reinterpret_cast<EXT_SCSI_ADDR *>(out));
                    },
                    true));
    v.push_back(row("vtfcapi_get_tgt_lun_data_list", VT_GET_LUN_BY_Q,
                    TGT_LUN_DATA_LIST_MAX_SIZE,
                    [](vt_priv_db *pdb, uint8_t *out) -> int64_t {
                        return vtfcapi_get_tgt_lun_data_list(pdb, out,
                                                             TGT_LUN_DATA_LIST_MAX_SIZE);
                    },
                    true));

    // ---- CT and ELS passthrough ----
    v.push_back(row("vtfcapi_send_ct_passthru", VT_MSIOCB_PASSTHRU, 256,
                    [](vt_priv_db *pdb, uint8_t *out) -> int64_t {
                        // Name server GID_FT for SCSI-FCP ports.
                        uint8_t req[20] = {0x01, 0, 0, 0, 0xFC, 0x02, 0, 0, 0x01, 0x71};
                        req[19] = 0x08;
                        uint32_t size = 256;
                        return vtfcapi_send_ct_passthru(pdb, req, sizeof req, out, &size);
                    },
                    true));
    v.push_back(row("vtfcapi_send_els_passthru", VT_MSIOCB_PASSTHRU, 12,
                    [](vt_priv_db *pdb, uint8_t *out) -> int64_t {
                        uint8_t req[sizeof(EXT_ELS_PT_REQ) + 12] = {};
                        EXT_ELS_PT_REQ dst{};
                        first_remote_wwpn(pdb, dst.WWPN);
                        dst.ValidMask = EXT_DEF_WWPN_VALID;
                        std::memcpy(req, &dst, sizeof dst);
                        uint8_t echo[12] = {ELS_CMD_ECHO, 0, 0, 0, 'e', 'c', 'h', 'o', 1, 2, 3, 4};
                        std::memcpy(req + sizeof dst, echo, sizeof echo);
                        return vtfcapi_send_els_passthru(pdb, req, sizeof req, out, 12);
                    },
                    true));

    // ---- events ----
    // Registration is stopped (enable 0) so that no event polling starts on
    // the suite's ports; the answer is the buffer length the driver needs.
    v.push_back(row("vtfcapi_async_event_reg", VT_AEN_REG, sizeof(uint32_t),
                    [](vt_priv_db *pdb, uint8_t *out) -> int64_t {
                        return vtfcapi_async_event_reg(pdb, 0, reinterpret_cast<uint32_t *>(out));
                    },
                    true));
    // `out` is the byte count (0 here: nothing queued); the events go to a
    // local buffer.
    v.push_back(row("vtfcapi_async_event_get", VT_AEN_GET, sizeof(uint32_t),
                    [](vt_priv_db *pdb, uint8_t *out) -> int64_t {
                        EXT_ASYNC_EVENT ev[EXT_DEF_MAX_AEN_PER_PORT];
                        return vtfcapi_async_event_get(pdb, ev, reinterpret_cast<uint32_t *>(out));
                    },
                    true));
    return v;
}
