/* Lifecycle, offered to the three interfaces: the database file every
 * process using the library on the host shares (eight library-instance
 * slots, one event ring per slot), joining it at load and leaving it at
 * unload, and the lock that guards its slot flags and rings. */
#ifndef VT_SHDB_H
#define VT_SHDB_H

#include <cstddef>
#include <cstdint>
#include <sys/types.h>

#include "vtnativefc_mgmt.h"
#include "vt_sem.h"

inline constexpr char vt_db_fname[] = "/tmp/vtnative_shared.dat";
#define VT_SHDB_FILE_MODE 0644
#define VT_SHDB_SIZE 262144u /* 256 KiB: what is mapped */

#define MAX_LIB_INST 8
/* Slot flag bits.  This library sets and clears only INSTANCE_EXIST and
 * ASSIGNED; the other two belong to the format and are left as found. */
#define LIBINST_INSTANCE_EXIST 0x01u /* a process uses the slot: writers deliver to its ring */
#define LIBINST_POLLING_STARTED 0x02u
#define LIBINST_ASSIGNED 0x04u /* the slot is taken */
#define LIBINST_KEEP_SHARED_DB 0x08u

/* One event ring: 1024 records filled from the front; a record whose code
 * is 0 is empty. */
typedef struct VT_PACKED vtapi_hbaptevq_t {
    EXT_ASYNC_EVENT eventbuf[EXT_DEF_MAX_AEN_QUEUE_OS];
    uint16_t q_head; /* where a reader starts */
    uint16_t q_tail; /* the next record the writer fills, 0..1024 */
    uint8_t rsvd[16];
} vtapi_hbaptevq_t;

/* The whole file, little-endian.  The first words of the reserved area
 * record, per slot, the process id of the slot's holder (0: not known,
 * as a peer that does not record it leaves the slot); the rest stays zero.
 * Peers that do not know the record still find the flags and rings where
 * they always were. */
#define VT_SHDB_RESERVED_SIZE 130880u
typedef struct VT_PACKED vtapi_shared_t {
    uint32_t libinst_flags[MAX_LIB_INST];
    vtapi_hbaptevq_t hbaptevq[MAX_LIB_INST];
    uint32_t libinst_pid[MAX_LIB_INST];
    uint8_t reserved[VT_SHDB_RESERVED_SIZE - MAX_LIB_INST * sizeof(uint32_t)];
} vtapi_shared_t;

VT_STATIC_ASSERT(sizeof(vtapi_hbaptevq_t) == 16404, "vtapi_hbaptevq_t size");
VT_STATIC_ASSERT(offsetof(vtapi_hbaptevq_t, q_head) == 16384, "vtapi_hbaptevq_t.q_head");
VT_STATIC_ASSERT(offsetof(vtapi_hbaptevq_t, q_tail) == 16386, "vtapi_hbaptevq_t.q_tail");
VT_STATIC_ASSERT(offsetof(vtapi_hbaptevq_t, rsvd) == 16388, "vtapi_hbaptevq_t.rsvd");
VT_STATIC_ASSERT(offsetof(vtapi_shared_t, hbaptevq) == 32, "vtapi_shared_t.hbaptevq");
VT_STATIC_ASSERT(offsetof(vtapi_shared_t, hbaptevq[1]) == 32 + 16404, "ring 1");
VT_STATIC_ASSERT(offsetof(vtapi_shared_t, libinst_pid) == 131264, "vtapi_shared_t.libinst_pid");
VT_STATIC_ASSERT(offsetof(vtapi_shared_t, reserved) == 131264 + 32, "vtapi_shared_t.reserved");
VT_STATIC_ASSERT(sizeof(vtapi_shared_t) == VT_SHDB_SIZE, "vtapi_shared_t size");

/* Process-wide state (api_dbupdate_sem_id is the semaphore module's). */
extern vtapi_shared_t *api_shared_data; /* the mapping, or null */
extern int api_shm_fildes;              /* the open file, or -1 */
extern uint8_t api_library_instance;    /* this process's slot; 0xFF before the first join */

#define VT_NO_LIB_INSTANCE 0xFFu

#define VT_SHDB_SETUP_DONE \
    (api_dbupdate_sem_id != -1 && api_shm_fildes > -1 && api_shared_data != nullptr)

/* True when the shared database is set up (VT_SHDB_SETUP_DONE): the
 * semaphore id is not -1, the file descriptor not negative and the mapping
 * not null.  The SNIA and OEM interfaces refuse their calls without it. */
bool vtfcapi_shared_db_ready();

/* True when this process may read and write rings: the database is set up,
 * this process holds slot 0..7 and it is the process that joined (a forked
 * child inherits the mapping but not the slot). */
bool vt_shdb_usable();

/* Joins: stores the descriptor in *ret_handle (0 on failure); 0, or 1 with
 * errno telling why (ENOSYS: the host has no System V semaphores). */
int vtfcapi_open_database(int *ret_handle);
/* Leaves: stops and joins the event thread, releases the slot, unmaps and
 * closes the file; the argument is not used.  Returns 0. */
int vtfcapi_close_database(int fildes);

/* The database lock: a lock of this process (so that its own threads are
 * ordered even when the semaphore operation fails, and so that thread
 * checkers see the order), then the host-wide semaphore. */
void vt_shdb_lock();
void vt_shdb_unlock();
class vt_shdb_guard {
public:
    vt_shdb_guard() { vt_shdb_lock(); }
    ~vt_shdb_guard() { vt_shdb_unlock(); }
    vt_shdb_guard(const vt_shdb_guard &) = delete;
    vt_shdb_guard &operator=(const vt_shdb_guard &) = delete;
};

#endif
