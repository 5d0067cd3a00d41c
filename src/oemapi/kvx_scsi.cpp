// OEM interface, one SCSI command described by FCP information units: the
// FCP_CMD gives the LUN, the CDB and the data direction; the command goes to
// the target port through the FC SCSI passthrough core, and the FCP_RSP
// says what came of it (SCSI status, residual flags and count, sense).
#include <cstdint>
#include <cstring>

#include "kvx_frame.h"
#include "vt_bytes.h"
#include "vt_wrappers_port.h"

namespace {

constexpr uint32_t kSenseRoom = 256;
constexpr uint32_t kSenseDump = 64;
static_assert(kSenseRoom >= kSenseDump, "the sense dump stays in the buffer");

enum class fcp_dir : uint8_t { none = 0, write = 1, read = 2, invalid = 3 };

fcp_dir direction_of(const FCP_CMD *cmd) { return static_cast<fcp_dir>(cmd->FcpCntl[3] & 3u); }

} // namespace

extern "C" HBA_STATUS KVXFC_SendScsiCommand(HBA_HANDLE Device, HBA_WWN wwpn,
                                            FCP_CMD *fcp_request, char *data_buf,
                                            HBA_UINT32 *data_buf_len, FCP_RSP *fcp_response)
{
    const char *const fn = __func__; // also the name inside the lambdas
    // Every record the command reads or writes must be there before the
    // driver is asked; a data buffer is needed by a read or a write.
    const auto checks = [&]() -> std::optional<HBA_STATUS> {
        if (fcp_request == nullptr || fcp_response == nullptr || data_buf_len == nullptr) {
            vt_err(fn, "(%u): NULL buffer.", Device);
            return HBA_STATUS_ERROR_ARG;
        }
        const fcp_dir dir = direction_of(fcp_request);
        if ((dir == fcp_dir::read || dir == fcp_dir::write) && data_buf == nullptr) {
            vt_err(fn, "(%u): NULL buffer.", Device);
            return HBA_STATUS_ERROR_ARG;
        }
        return std::nullopt;
    };
    return kvx_port_call({.fn = fn, .device = Device}, checks,
                         [&](const kvx_frame &f, vt_priv_db *pdb) {
        vt_heap_bytes sense = vt_alloc_zeroed(kSenseRoom);
        if (!sense) {
            vt_err(f.fn, "(%u): no memory for sense data", f.device);
            return kvx_stop(HBA_STATUS_ERROR);
        }

        EXT_FC_SCSI_ADDR addr{};
        std::memcpy(addr.WWPN, wwpn.wwn, sizeof addr.WWPN);
        addr.Lun = static_cast<uint16_t>(fcp_request->FcpLunHigh >> 16);

        const void *out = nullptr;
        void *in = nullptr;
        uint32_t out_len = 0, in_len = 0;
        switch (direction_of(fcp_request)) {
        case fcp_dir::read:
            vt_trace(f.fn, "(%u): entered for read.", f.device);
            in = data_buf;
            in_len = *data_buf_len;
            break;
        case fcp_dir::write:
            vt_trace(f.fn, "(%u): entered for write.", f.device);
            out = data_buf;
            out_len = *data_buf_len;
            break;
        case fcp_dir::none:
            vt_trace(f.fn, "(%u): entered for non-data cmd.", f.device);
            break;
        case fcp_dir::invalid:
            vt_err(f.fn, "(%u): Invalid direction. No valid buffer pointers.", f.device);
            return kvx_stop(HBA_STATUS_ERROR_ARG);
        }

        uint32_t sense_len = kSenseRoom;
        uint32_t scsi_stat = 0;
        uint32_t moved = 0;
        const vt_drv_status st = vtfcapi_send_fc_scsipt_n(
            pdb, &addr, fcp_request->FcpCdb, sizeof fcp_request->FcpCdb, out, out_len, in,
            in_len, sense.get(), &sense_len, &scsi_stat, &moved);

        std::memset(fcp_response, 0, sizeof *fcp_response);
        // The residual of a read: what was expected and did not arrive.  The
        // other commands report none.
        const uint32_t resid =
            in != nullptr && fcp_request->fcpDl > moved ? fcp_request->fcpDl - moved : 0;

        HBA_STATUS result = HBA_STATUS_OK;
        switch (st) {
        case EXT_STATUS_SCSI_STATUS:
            fcp_response->rspStatus[3] = static_cast<HBA_UINT8>(scsi_stat & 0xFFu);
            break;
        case EXT_STATUS_BUSY:
            vt_err(f.fn, "(%u): driver busy. Status=%x, DStatus=%x", f.device, uint32_t(st),
                   scsi_stat);
            result = HBA_STATUS_ERROR_BUSY;
            break;
        case EXT_STATUS_OK:
            break;
        case EXT_STATUS_DATA_UNDERRUN:
            vt_err(f.fn, "(%u): Underrun. Status=%x, DStatus=%x", f.device, uint32_t(st),
                   scsi_stat);
            fcp_response->rspStatus[2] |= KV_FCP_RESID_UNDER;
            fcp_response->rspResid = resid;
            return kvx_stop(KVX_HBA_STATUS_ERROR_UNDERRUN);
        case EXT_STATUS_DATA_OVERRUN:
            // More arrived than the buffer holds: no count of what was cut
            // is known, so the residual stays 0.
            vt_err(f.fn, "(%u): Overrun. Status=%x, DStatus=%x", f.device, uint32_t(st),
                   scsi_stat);
            fcp_response->rspStatus[2] |= KV_FCP_RESID_OVER;
            return kvx_stop(KVX_HBA_STATUS_ERROR_OVERRUN);
        default:
            vt_err(f.fn, "(%u): cmd failed. Status=%x, DStatus=%x", f.device, uint32_t(st),
                   scsi_stat);
            *data_buf_len = 0;
            return kvx_stop(HBA_STATUS_ERROR);
        }

        // Sense is there only after a CHECK CONDITION (the core delivers it
        // then and only then); the response carries what snsInfo holds of
        // it, and says so in rspSenseLen.
        if ((scsi_stat & 0xFFu) == EXT_DSTATUS_CHECK_CONDITION) {
            vt_err(f.fn, "(%u): Check Condition. DStatus=%x", f.device, scsi_stat);
            if (vt_log_on(VT_LOG_ERROR))
                vtfcapi_dbg_dump(" Sense data:", sense.get(), 8, kSenseDump);
            fcp_response->rspStatus[2] |= KV_FCP_SNS_LEN_VALID;
            const uint32_t n = sense_len < KV_FCP_SNS_INFO_SIZE ? sense_len : KV_FCP_SNS_INFO_SIZE;
            fcp_response->rspSenseLen = n;
            std::memcpy(fcp_response->snsInfo, sense.get(), n);
        }

        // What the buffer holds: the data read, or the data sent.
        const uint32_t shown = in != nullptr ? moved : out_len;
        vt_err(f.fn, ": after SendScsiPassThru vmkMgmt callback. RspBuffer=");
        if (shown != 0 && vt_log_on(VT_LOG_ERROR))
            vtfcapi_dbg_dump("", data_buf, 8, shown);
        return kvx_done(result);
    });
}
