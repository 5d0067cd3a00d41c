/* Lifecycle, offered to the three interfaces: library load (channel
 * registration, discovery into the port list, region tables, converged
 * versions) and unload, and whether the library is loaded. */
#ifndef VT_LIFECYCLE_H
#define VT_LIFECYCLE_H

#include <cstdint>

#include "vt_ports.h"
/* VT_LIBRARY_VERSION, the library version text ("v1.02 build13"), made
 * from the vendor API's version macros; the vendor API publishes the same
 * text as API_VERSION_STR (checked where the library is assembled). */
#include "vt_version.h"

extern int load_library_done;
extern uint8_t api_use_database;
extern const char api_version[]; /* VT_LIBRARY_VERSION */

/* 0 when loaded (the shared database joined last; a failed join does not
 * fail the load, and ENOSYS clears api_use_database); otherwise the failed step's status (the FC registration's
 * result, the instance count's VMware or driver status, EXT_STATUS_NO_MEMORY,
 * or 1 when the flash semaphore cannot be had). */
uint64_t vtfcapi_load_lib();
/* Leaves the shared database (stopping the event thread before any record
 * goes), frees the lists and ends both sessions; the leave's result (0).
 * Both take the port
 * list lock (vt_ports.h) and hold it throughout.  While calls hold ports
 * (below) the unload is put off: the last of them to let go carries it
 * out, unless a port has been opened again by then. */
uint64_t vtfcapi_unload_lib();

/* A call on a port by handle.  vtfcapi_hold_port looks the handle up (as
 * vtfcapi_get_pdb_from_user_handle) and, when it names an open port, holds
 * the loaded lists for the call: the record stays allocated and is the same
 * port until vtfcapi_release_port, whatever other threads close or unload
 * meanwhile; no lock is kept between the two, so the call's driver requests
 * and busy retries stop no other thread.  Every non-null hold is released
 * once.
 *
 * Handles keep the API's numbering (instance + 1), with no load number in
 * them: what the hold guarantees is that a call either finds no open port
 * (the stale-handle code) or works from start to end on the record that the
 * number designated in the list loaded when it looked; a closed handle is
 * stale until some thread opens that instance again, in this load or a
 * later one. */
vt_priv_db *vtfcapi_hold_port(uint32_t handle);
void vtfcapi_release_port();

#endif
