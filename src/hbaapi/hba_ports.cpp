// SNIA HBA API: the attributes of the adapter's own port, of a discovered
// port (by index or by port name), and the port's link and FC-4 counters.
//
// Each HBA API adapter is one driver port, so its only port index is 0: the
// port index arguments are accepted and not looked at.  Every call queries
// the driver afresh; a failed call leaves the caller's record untouched.

#include <cstring>

#include "hba_frame.h"
#include "vt_hba_ports.h"
#include "vt_request.h"
#include "vt_wrappers_diag.h"
#include "vt_wrappers_port.h"
#include "vthba.h"
#include "vthba_internal.h"

/* The library's own code for SCSI over Fibre Channel as FC-4 statistics
 * callers name it, and the FC-4 TYPE of SCSI-FCP in the Fibre Channel
 * standards (FC-GS, FC-FS), which clients written to the published
 * interface pass. */
#define SCSI_FCP_TYPE 0x01
#define VT_FC4_TYPE_SCSI_FCP 0x08

namespace {

bool same_wwn(const HBA_WWN &a, const uint8_t *b) { return std::memcmp(a.wwn, b, 8) == 0; }

/* The own port's attributes, for the entry point and for a look-up by the
 * port's own name. */
hba_result adapter_port_attributes(const hba_frame &f, vt_priv_db *pdb,
                                   HBA_PORTATTRIBUTES *portattributes)
{
    vt_record<vt_hba_port> port;
    if (!port) {
        vt_err(f.fn, "(%u): mem alloc failed.", hba_shown(f));
        return hba_done(HBA_STATUS_ERROR);
    }
    const vt_drv_status st = vtfcapi_query_hbaport(pdb, port.get());
    if (!hba_answered(st)) {
        vt_err(f.fn, "(%u): query hba port failed. stat=%x", hba_shown(f),
               static_cast<uint32_t>(st));
        return hba_done(hba_failure(st));
    }
    vtfccapi_copy_hbaport_attributes(pdb, port.get(), portattributes);
    return hba_done(HBA_STATUS_OK);
}

/* Fills the statistics record from the driver's counters: every field the
 * driver has no counter for reads -1, the interface's "not supported". */
void fill_port_statistics(const EXT_HBA_PORT_STAT &s, HBA_PORTSTATISTICS &o)
{
    std::memset(&o, 0xFF, sizeof o);
    /* The driver's counters are 32-bit and widen without sign. */
    auto w = [](uint32_t v) { return static_cast<HBA_INT64>(static_cast<uint64_t>(v)); };
    o.TxFrames = w(s.TxFrames);
    o.RxFrames = w(s.RxFrames);
    o.LIPCount = w(s.TotalLipResets);
    o.NOSCount = w(s.NosCount);
    /* The driver keeps no error-frame count: the link failures stand in. */
    o.ErrorFrames = w(s.TotalLinkFailures);
    o.DumpedFrames = w(s.DumpedFrames);
    o.LinkFailureCount = w(s.TotalLinkFailures);
    o.LossOfSyncCount = w(s.TotalLossOfSync);
    o.LossOfSignalCount = w(s.TotalLossOfSignals);
    o.PrimitiveSeqProtocolErrCount = w(s.PrimitiveSeqProtocolErrorCount);
    o.InvalidTxWordCount = w(s.InvalidTransmissionWordCount);
    o.InvalidCRCCount = w(s.InvalidCRCCount);
}

void fill_fc4_statistics(const EXT_HBA_PORT_STAT &s, HBA_FC4STATISTICS &o)
{
    std::memset(&o, 0xFF, sizeof o);
    o.InputRequests = static_cast<HBA_INT64>(s.InputRequestCount);
    o.OutputRequests = static_cast<HBA_INT64>(s.OutputRequestCount);
    o.ControlRequests = static_cast<HBA_INT64>(s.ControlRequestCount);
    o.InputMegabytes = static_cast<HBA_INT64>(s.InputMBytes);
    o.OutputMegabytes = static_cast<HBA_INT64>(s.OutputMBytes);
}

} // namespace

/* Only port names are compared: a node name finds nothing. */
HBA_STATUS vthba_GetDiscPortAttrByWWN(vt_priv_db *pdb, HBA_WWN PortWWN,
                                      HBA_PORTATTRIBUTES *portattributes)
{
    static const char *const fn = "vthba_GetDiscPortAttrByWWN";
    const uint32_t h = pdb->apihandle;
    vt_trace(fn, "(%u): entered.", h);
    vt_record<vt_hba_port> port;
    if (!port) {
        vt_err(fn, "(%u): mem alloc failed.", h);
        return HBA_STATUS_ERROR;
    }
    const vt_drv_status st = vtfcapi_query_hbaport(pdb, port.get());
    if (!hba_answered(st)) {
        vt_err(fn, "(%u): query hba port failed. status=%x", h, static_cast<uint32_t>(st));
        return hba_failure(st);
    }
    vt_record<vt_disc_port_op_data> disc;
    if (!disc) {
        vt_err(fn, "(%u): mem alloc failed.", h);
        return HBA_STATUS_ERROR;
    }
    HBA_STATUS ret = HBA_STATUS_ERROR_ILLEGAL_WWN;
    bool found = false;
    for (uint32_t i = 0; i < port->disc_port_cnt && !found; ++i) {
        std::memset(disc.get(), 0, sizeof *disc);
        const vt_drv_status ds = vtfcapi_query_discport(pdb, static_cast<uint16_t>(i), disc.get());
        if (!hba_answered(ds)) {
            vt_err(fn, "(%u): query disc port failed. status=%x", h, static_cast<uint32_t>(ds));
            ret = hba_failure(ds);
            break;
        }
        if (same_wwn(PortWWN, disc->wwpn)) {
            vtfccapi_copy_discport_attributes(pdb, disc.get(), portattributes);
            ret = HBA_STATUS_OK;
            found = true;
        }
    }
    if (!found && ret == HBA_STATUS_ERROR_ILLEGAL_WWN && vt_log_on(VT_LOG_ERROR)) {
        vt_err(fn, "(%u): got invalid WWN=", h);
        vtfcapi_dbg_dump("", PortWWN.wwn, 8, 8);
    }
    vt_trace(fn, "(%u): exiting. ret=%u", h, static_cast<uint32_t>(ret));
    return ret;
}

extern "C" {

HBA_STATUS vthba_GetAdapterPortAttributes(HBA_HANDLE Device, HBA_UINT32 /*portindex*/,
                                          HBA_PORTATTRIBUTES *portattributes)
{
    const hba_frame frame{.fn = __func__, .handle = Device, .args_ok = portattributes != nullptr};
    return hba_port_call(frame, [&](const hba_frame &f, vt_priv_db *pdb) {
        return adapter_port_attributes(f, pdb, portattributes);
    });
}

HBA_STATUS vthba_GetDiscoveredPortAttributes(HBA_HANDLE Device, HBA_UINT32 /*portindex*/,
                                             HBA_UINT32 discoveredportindex,
                                             HBA_PORTATTRIBUTES *portattributes)
{
    const hba_frame frame{.fn = __func__, .handle = Device, .args_ok = portattributes != nullptr};
    return hba_port_call(frame, [&](const hba_frame &f, vt_priv_db *pdb) {
        /* The driver numbers discovered ports in 16 bits: an index beyond
         * that names no port (rather than the port at index mod 65,536). */
        if (discoveredportindex > 0xFFFFu) {
            vt_err(f.fn, "(%u): invalid discovered port index=%u", hba_shown(f),
                   discoveredportindex);
            return hba_done(HBA_STATUS_ERROR_ILLEGAL_INDEX);
        }
        vt_record<vt_disc_port_op_data> disc;
        if (!disc) {
            vt_err(f.fn, "(%u): mem alloc failed.", hba_shown(f));
            return hba_done(HBA_STATUS_ERROR);
        }
        /* The index is not compared with the number of discovered ports:
         * the driver's answer decides. */
        const vt_drv_status st = vtfcapi_query_discport(
            pdb, static_cast<uint16_t>(discoveredportindex), disc.get());
        if (!hba_answered(st)) {
            vt_err(f.fn, "(%u): query disc port failed. stat=%x", hba_shown(f),
                   static_cast<uint32_t>(st));
            return hba_done(hba_failure(st));
        }
        vtfccapi_copy_discport_attributes(pdb, disc.get(), portattributes);
        return hba_done(HBA_STATUS_OK);
    });
}

HBA_STATUS vthba_GetPortAttributesByWWN(HBA_HANDLE Device, HBA_WWN PortWWN,
                                        HBA_PORTATTRIBUTES *portattributes)
{
    const hba_frame frame{.fn = __func__, .handle = Device, .args_ok = portattributes != nullptr};
    return hba_port_call(frame, [&](const hba_frame &f, vt_priv_db *pdb) {
        if (same_wwn(PortWWN, pdb->wwpn)) {
            vt_trace(f.fn, "(%u): going to get adapter port attributes.", hba_shown(f));
            return hba_done(vthba_GetAdapterPortAttributes(Device, 0, portattributes));
        }
        if (vt_log_on(VT_LOG_ERROR)) {
            vt_err(f.fn, "(%u): going to check target ports. WWN=", hba_shown(f));
            vtfcapi_dbg_dump("", PortWWN.wwn, 8, 8);
        }
        return hba_done(vthba_GetDiscPortAttrByWWN(pdb, PortWWN, portattributes));
    });
}

HBA_STATUS vthba_GetPortStatistics(HBA_HANDLE Device, HBA_UINT32 /*portindex*/,
                                   HBA_PORTSTATISTICS *portstatistics)
{
    const hba_frame frame{.fn = __func__,
                          .handle = Device,
                          .args_ok = portstatistics != nullptr,
                          .exiting = "): exiting ret="};
    return hba_port_call(frame, [&](const hba_frame &f, vt_priv_db *pdb) {
        vt_record<EXT_HBA_PORT_STAT> stats;
        if (!stats) {
            vt_err(f.fn, "(%u): mem alloc failed.", hba_shown(f));
            return hba_done(HBA_STATUS_ERROR);
        }
        uint32_t detail = 0;
        const vt_drv_status st = vtfcapi_get_statistics(pdb, stats.get(), &detail);
        if (st != EXT_STATUS_OK) {
            vt_err(f.fn, "(%u): get stats failed. stat=%x detaul_stat=%x", hba_shown(f),
                   static_cast<uint32_t>(st), detail);
            return hba_done(hba_failure(st, detail));
        }
        fill_port_statistics(*stats, *portstatistics);
        return hba_done(HBA_STATUS_OK);
    });
}

HBA_STATUS vthba_GetFC4Statistics(HBA_HANDLE Device, HBA_WWN portWWN, HBA_UINT8 FC4type,
                                  HBA_FC4STATISTICS *pstatistics)
{
    const hba_frame frame{.fn = __func__, .handle = Device, .args_ok = pstatistics != nullptr};
    return hba_port_call(frame, [&](const hba_frame &f, vt_priv_db *pdb) {
        if (!same_wwn(portWWN, pdb->wwpn)) {
            if (vt_log_on(VT_LOG_ERROR)) {
                vt_err(f.fn, "(%u): WWN not found. Received portWWN=", hba_shown(f));
                vtfcapi_dbg_dump("", portWWN.wwn, 8, 8);
                vt_err(f.fn, " Expecting PortWWN=");
                vtfcapi_dbg_dump("", pdb->wwpn, 8, 8);
            }
            return hba_done(HBA_STATUS_ERROR_ILLEGAL_WWN);
        }
        /* SCSI over Fibre Channel by either name: the library's own code
         * (0x01), which its older callers pass, or the standard FC-4 TYPE
         * (0x08), which every client written to the published interface
         * passes. */
        if (FC4type != SCSI_FCP_TYPE && FC4type != VT_FC4_TYPE_SCSI_FCP) {
            vt_err(f.fn, "(%u): received unsupported FC4 type=%x", hba_shown(f),
                   static_cast<uint32_t>(FC4type));
            return hba_done(HBA_STATUS_ERROR_UNSUPPORTED_FC4);
        }
        vt_record<EXT_HBA_PORT_STAT> stats;
        if (!stats) {
            vt_err(f.fn, "(%u): mem alloc failed.", hba_shown(f));
            return hba_done(HBA_STATUS_ERROR);
        }
        uint32_t detail = 0;
        const vt_drv_status st = vtfcapi_get_statistics(pdb, stats.get(), &detail);
        if (st != EXT_STATUS_OK) {
            vt_err(f.fn, "(%u): get stats failed. stat=%x detail_stat=%x", hba_shown(f),
                   static_cast<uint32_t>(st), detail);
            return hba_done(hba_failure(st, detail));
        }
        fill_fc4_statistics(*stats, *pstatistics);
        return hba_done(HBA_STATUS_OK);
    });
}

} // extern "C"
