/* Lifecycle, offered to the interfaces: the event thread of this process
 * (it fetches, about every 15 seconds, the queued events of the ports this
 * process enabled and copies each into the ring of every library instance
 * on the host) and the writer and reader of the rings. */
#ifndef VT_EVENTS_H
#define VT_EVENTS_H

#include <cstdint>
#include <pthread.h>

#include "vt_ports.h"
#include "vtnativefc_mgmt.h"

/* The thread, while one was started and not yet joined. */
extern pthread_t vtfcapi_ev_thread_id;
extern bool vtfcapi_ev_thread_started;
/* The stop flag: cleared at join, set at leave.  Read by the thread while
 * callers set it: only through vt_ev_stop_requested / vt_ev_set_stop. */
extern uint8_t vtfcapi_ev_terminate;
bool vt_ev_stop_requested();
void vt_ev_set_stop(bool stop);
/* The thread's one-second step (vt_ev_pause.cpp): returns after a second,
 * or at once when a stop is requested; vt_ev_set_stop(true) wakes it
 * through vt_ev_wake. */
extern "C" void vt_ev_pause_second();
void vt_ev_wake();

/* The port's HBA_EVENTS_ENABLED bit, read by the thread while callers set
 * and clear it: always through these. */
bool vt_events_enabled(const vt_priv_db *pdb);
void vt_set_events_enabled(vt_priv_db *pdb, bool enabled);

/* Starts the thread: 0, or 1 when it cannot be created (errno tells why). */
int vtfcapi_start_event_thread();
/* The thread body; `arg` is not used. */
void *vtfcapi_event_thread(void *arg);

/* One fetch for one port and delivery to all rings; the caller holds the
 * database lock. */
void vtfcapi_poll_for_events(vt_priv_db *pdb);
/* Delivers one event to the ring of every slot in use (database lock held). */
void vtfcapi_add_portev_to_shared_mem(const EXT_ASYNC_EVENT *event);
/* Squeezes the empty records out of ring `lib_inst` (database lock held). */
void vtfcapi_remove_aen_holes_from_shared_mem(uint8_t lib_inst);
/* Takes up to 64 events of port `pdb` out of ring `lib_inst` into
 * pportev_buf (room for 64 records), oldest first; *pevent_cnt receives
 * their number.  The caller holds the database lock.  0; 1 without a usable
 * database, a slot out of range or a null argument (nothing touched, the
 * count 0 when it can be stored). */
int vtfcapi_empty_sh_portevq(uint8_t lib_inst, const vt_priv_db *pdb,
                             EXT_ASYNC_EVENT *pportev_buf, uint32_t *pevent_cnt);

#endif
