/* Host-wide System V semaphores used as locks.  Each set holds one
 * semaphore (number 0) with the values 1 (free) and 0 (taken).  Every
 * operation uses SEM_UNDO, so the kernel gives a lock back when the
 * process holding it dies. */
#include "vt_sem.h"

#include "vt_log.h"

#include <cerrno>
#include <cstdint>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/types.h>

int api_dbupdate_sem_id = -1;
int api_flash_sem_id = -1;
int api_dbg_sem_id = -1;

namespace {

union vt_semun {
    int val;
    struct semid_ds *buf;
    unsigned short *array;
};

constexpr int VT_SEM_PERM = 0644;

/* Creating with IPC_EXCL makes exactly one process the creator, and only
 * the creator sets the initial value.  A process that loses the race to
 * create opens the set the winner made (it may briefly see value 0 until
 * the winner has set 1; a wait then simply blocks until it has). */
constexpr int VT_SEM_GET_ATTEMPTS = 8;

int vt_semop(int id, short op)
{
    struct sembuf sb;
    sb.sem_num = 0;
    sb.sem_op = op;
    sb.sem_flg = SEM_UNDO;
    int rc;
    /* A signal arriving while blocked must not let the caller proceed
     * without the lock: retry interrupted operations. */
    do {
        rc = semop(id, &sb, 1);
    } while (rc == -1 && errno == EINTR);
    return rc;
}

/* One wait (-1) or signal (+1).  A failure is logged at the trace level
 * and gives -1 with errno kept for the caller. */
int vt_lock_step(int id, short op, const char *func, const char *warning)
{
    if (vt_semop(id, op) != -1)
        return 0;
    const int err = errno;
    vt_trace(func, "%s%u", warning, err);
    errno = err;
    return -1;
}

} // namespace

int vtfcapi_sem_get(int key)
{
    for (int attempt = 0; attempt < VT_SEM_GET_ATTEMPTS; ++attempt) {
        /* Open an existing set without creating it; used unchanged. */
        int id = semget(static_cast<key_t>(key), 1, IPC_EXCL | VT_SEM_PERM);
        if (id != -1)
            return id;
        if (errno != ENOENT)
            return -1; /* errno tells why (ENOSYS without System V IPC) */

        id = semget(static_cast<key_t>(key), 1, IPC_CREAT | IPC_EXCL | VT_SEM_PERM);
        if (id == -1) {
            if (errno == EEXIST)
                continue; /* another process created it meanwhile: open it */
            return -1;
        }
        vt_semun arg;
        arg.val = 1;
        if (semctl(id, 0, SETVAL, arg) == -1) {
            int saved = errno;
            semctl(id, 0, IPC_RMID);
            errno = saved;
            return -1;
        }
        return id;
    }
    return -1;
}

int vtfcapi_sem_del(int id)
{
    return semctl(id, 0, IPC_RMID);
}

int vtfcapi_sem_wait(int id)
{
    return vt_lock_step(id, -1, __func__, ": WARNING - semaphore wait operation failed. errno=");
}

int vtfcapi_sem_signal(int id)
{
    return vt_lock_step(id, 1, __func__, ": WARNING - semaphore signal operation failed. errno=");
}
