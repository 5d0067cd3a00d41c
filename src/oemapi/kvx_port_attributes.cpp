// OEM interface, port attributes: those of the adapter's own port and of
// the ports it has discovered, by the SNIA translations into the OEM's
// record of the same layout.
#include <cstdint>
#include <cstring>

#include "kvx_frame.h"
#include "kvx_query.h"
#include "vt_hba_ports.h"
#include "vt_wrappers_port.h"

static_assert(sizeof(KVXFC_PORTATTRIBUTES) == sizeof(HBA_PORTATTRIBUTES), "same port record");

extern "C" HBA_STATUS KVXFC_GetAdapterPortAttributes(HBA_HANDLE Device, HBA_UINT32,
                                                     KVXFC_PORTATTRIBUTES *portattributes)
{
    const char *const fn = __func__; // also the name inside the lambdas
    return kvx_port_call(
        {.fn = fn, .device = Device},
        [&] { return kvx_record_given(fn, Device, portattributes); },
        [&](const kvx_frame &f, vt_priv_db *pdb) {
            vt_heap_bytes mem;
            vt_hba_port *port = kvx_zeroed<vt_hba_port>(mem);
            if (port == nullptr) {
                vt_err(f.fn, "(%u): mem alloc failed.", f.device);
                return kvx_stop(HBA_STATUS_ERROR);
            }
            const vt_drv_status st = vtfcapi_query_hbaport(pdb, port);
            if (!kvx_answered(st))
                return kvx_query_failed(f, st);
            HBA_PORTATTRIBUTES a;
            std::memcpy(&a, portattributes, sizeof a);
            vtfccapi_copy_hbaport_attributes(pdb, port, &a);
            std::memcpy(portattributes, &a, sizeof a);
            return kvx_done(HBA_STATUS_OK);
        });
}

extern "C" HBA_STATUS KVXFC_GetDiscoveredPortAttributes(HBA_HANDLE Device, HBA_UINT32,
                                                        HBA_UINT32 discoveredportindex,
                                                        KVXFC_PORTATTRIBUTES *portattributes)
{
    const char *const fn = __func__; // also the name inside the lambdas
    return kvx_port_call(
        {.fn = fn, .device = Device},
        [&] { return kvx_record_given(fn, Device, portattributes); },
        [&](const kvx_frame &f, vt_priv_db *pdb) {
            vt_heap_bytes mem;
            vt_disc_port_op_data *disc = kvx_zeroed<vt_disc_port_op_data>(mem);
            if (disc == nullptr) {
                vt_err(f.fn, "(%u): mem alloc failed.", f.device);
                return kvx_stop(HBA_STATUS_ERROR);
            }
            const vt_drv_status st = vtfcapi_query_discport(
                pdb, static_cast<uint16_t>(discoveredportindex & 0xFFFFu), disc);
            // An over- or underrun is an answer, the record filled from it
            // as the own port's is (the query copies those answers too).
            if (!kvx_answered(st))
                return kvx_query_failed(f, st);
            // The translation leaves OSDeviceName and bytes 1 to 7 of
            // FabricName as the caller had them.
            HBA_PORTATTRIBUTES a;
            std::memcpy(&a, portattributes, sizeof a);
            vtfccapi_copy_discport_attributes(pdb, disc, &a);
            std::memcpy(portattributes, &a, sizeof a);
            return kvx_done(HBA_STATUS_OK);
        });
}
