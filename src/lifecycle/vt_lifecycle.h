/* Lifecycle, offered to the three interfaces: library load (channel
 * registration, discovery into the port list, region tables, converged
 * versions) and unload, and whether the library is loaded. */
#ifndef VT_LIFECYCLE_H
#define VT_LIFECYCLE_H

#include <cstdint>

/* The library version text, "v1.02 build13"; the vendor API publishes the
 * same text as API_VERSION_STR (checked where the library is assembled). */
#define VT_LIBRARY_VERSION "v1.02 build13"

extern int load_library_done;
extern uint8_t api_use_database;
extern const char api_version[]; /* VT_LIBRARY_VERSION */

/* 0 when loaded (the shared database joined last; a failed join does not
 * fail the load, and ENOSYS clears api_use_database); otherwise the failed step's status (the FC registration's
 * result, the instance count's VMware or driver status, EXT_STATUS_NO_MEMORY,
 * or 1 when the flash semaphore cannot be had). */
uint64_t vtfcapi_load_lib();
/* Leaves the shared database (stopping the event thread), frees the lists
 * and ends both sessions; the leave's result (0). */
uint64_t vtfcapi_unload_lib();

#endif
