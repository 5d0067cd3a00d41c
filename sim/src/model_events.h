/* Events the simulated driver raises by itself and the verbs that make
 * them happen: a batch of events on one port, a port's link going down or
 * coming up, and the firmware restart of a card. */
#ifndef VTFCSIM_MODEL_EVENTS_H
#define VTFCSIM_MODEL_EVENTS_H

#include <cstddef>
#include <cstdint>

#include <nlohmann/json.hpp>

#include "model.h"

namespace vtfcsim {

/* {"op": "add_events", "host_no": N, "events": [{...}, ...]} or
 * {"op": "add_events", "host_no": N, "event": {...}, "count": K
 *  [, "number_from": F]}: the events happen on the port in order (with
 * "count", K copies of "event", the i-th carrying F + i as its RSCN
 * address when "number_from" is given).  Reply {"ok", "queued": n,
 * "queue_length"}; nothing is queued while no one registered for the
 * port's events.  Caller holds the host's lock. */
nlohmann::json events_add_batch(Model &m, const nlohmann::json &command);

/* {"op": "set_link", "host_no": N, "up": true|false}: the physical or
 * virtual port's link goes down (port record state EXT_DEF_HBA_LOOP_DOWN,
 * event EXT_DEF_LINK_DOWN) or comes up (EXT_DEF_HBA_OK, EXT_DEF_LINK_UP).
 * Reply {"ok", "changed", "queued"}: a port already in that state raises
 * no event.  Caller holds the host's lock. */
nlohmann::json events_set_link(Model &m, const nlohmann::json &command);

/* The card's firmware restarted: EXT_DEF_FIRMWARE_RESTART_DONE on each of
 * its ports (virtual ones included) whose events are registered. */
void events_firmware_restarted(Model &m, size_t card);

} // namespace vtfcsim

#endif
