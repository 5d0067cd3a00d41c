// SNIA HBA API: the event buffer.  The event thread of this process copies
// every event the driver queued into the ring of each library instance on
// the host; this call drains its own instance's ring of the port's events
// and hands back the newest that fit, translated into HBA API events.

#include <cstdlib>
#include <cstring>
#include <memory>

#include "hba_frame.h"
#include "vt_events.h"
#include "vt_shdb.h"
#include "vthba.h"

namespace {

/* One driver event as the caller's entry.  Words of the entry the event
 * does not name keep the caller's bytes. */
void put_event(const EXT_ASYNC_EVENT &e, HBA_EVENTINFO &out)
{
    switch (e.AsyncEventCode) {
    case EXT_DEF_LIP_OCCURRED:
        out.EventCode = HBA_EVENT_LIP_OCCURRED;
        out.Event.Link_EventInfo.PortFcId = 0;
        break;
    case EXT_DEF_LINK_UP:
        out.EventCode = HBA_EVENT_LINK_UP;
        out.Event.Link_EventInfo.PortFcId = 0;
        break;
    case EXT_DEF_LINK_DOWN:
        out.EventCode = HBA_EVENT_LINK_DOWN;
        out.Event.Link_EventInfo.PortFcId = 0;
        break;
    case EXT_DEF_LIP_RESET:
        out.EventCode = HBA_EVENT_LIP_RESET_OCCURRED;
        out.Event.Link_EventInfo.PortFcId = 0;
        break;
    case EXT_DEF_RSCN: {
        /* In memory order: the affected address after a zero byte, and the
         * page with the address format in front. */
        const uint8_t *i = e.Payload.RSCN.RSCNInfo;
        const uint8_t id[4] = {0, i[0], i[1], i[2]};
        const uint8_t page[4] = {e.Payload.RSCN.AddrFormat, i[0], i[1], i[2]};
        out.EventCode = HBA_EVENT_RSCN;
        std::memcpy(&out.Event.RSCN_EventInfo.PortFcId, id, 4);
        std::memcpy(&out.Event.RSCN_EventInfo.NPortPage, page, 4);
        break;
    }
    default:
        /* Device updates, firmware restarts, D-port diagnoses, ELS
         * arrivals and codes this library does not know. */
        out.EventCode = HBA_EVENT_PROPRIETARY;
        break;
    }
}

struct free_deleter {
    void operator()(void *p) const { std::free(p); }
};

} // namespace

extern "C" HBA_STATUS vthba_GetEventBuffer(HBA_HANDLE Device, HBA_EVENTINFO *EventBuffer,
                                           HBA_UINT32 *EventBufferCount)
{
    const hba_frame frame{
        .fn = __func__,
        .handle = Device,
        .args_ok = EventBufferCount != nullptr && (EventBuffer != nullptr || *EventBufferCount == 0)};
    return hba_port_call(frame, [&](const hba_frame &f, vt_priv_db *pdb) {
        std::unique_ptr<EXT_ASYNC_EVENT, free_deleter> buf(static_cast<EXT_ASYNC_EVENT *>(
            std::calloc(EXT_DEF_MAX_AEN_PER_PORT, sizeof(EXT_ASYNC_EVENT))));
        if (!buf) {
            vt_err(f.fn, "(%u): Mem alloc error. Exiting.", hba_shown(f));
            return hba_stop(HBA_STATUS_ERROR);
        }
        /* Without the shared database (or in a child that inherited the
         * mapping but not the slot) there is no ring of ours: none is
         * touched, no event is returned, and the caller learns the call
         * failed rather than that no event happened. */
        if (!vt_shdb_usable()) {
            vt_err(f.fn, "(%u): no shared database, no events.", hba_shown(f));
            *EventBufferCount = 0;
            return hba_done(HBA_STATUS_ERROR);
        }
        uint32_t taken = 0;
        int rc;
        {
            vt_shdb_guard lock;
            rc = vtfcapi_empty_sh_portevq(api_library_instance, pdb, buf.get(), &taken);
        }
        if (rc != 0) {
            vt_err(f.fn, "(%u): no shared database, no events.", hba_shown(f));
            *EventBufferCount = 0;
            return hba_done(HBA_STATUS_ERROR);
        }
        vt_trace(f.fn, "(%u): copying data.", hba_shown(f));
        if (taken > EXT_DEF_MAX_AEN_PER_PORT)
            taken = EXT_DEF_MAX_AEN_PER_PORT;
        /* The newest that fit, in their order; older ones drained beyond
         * the caller's room are lost. */
        const uint32_t n = *EventBufferCount < taken ? *EventBufferCount : taken;
        const uint32_t first = taken - n;
        for (uint32_t i = 0; i < n; ++i)
            put_event(buf.get()[first + i], EventBuffer[i]);
        *EventBufferCount = n;
        vt_trace(f.fn, "(%u): exiting. event count=%u ret=%u", hba_shown(f), taken, 0u);
        return hba_stop(HBA_STATUS_OK);
    });
}
