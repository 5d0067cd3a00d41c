// The database file shared by every process using the library on the host:
// joining it (slot assignment, event thread start) and leaving it.

#include "vt_shdb.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "vt_events.h"
#include "vt_log.h"

vtapi_shared_t *api_shared_data = nullptr;
int api_shm_fildes = -1;
uint8_t api_library_instance = VT_NO_LIB_INSTANCE;

namespace {

/* The process that joined: a forked child inherits the mapping, the slot
 * number and the thread id, but holds neither the slot nor the thread. */
pid_t g_join_pid = 0;

/* Orders this process's threads around the rings; the semaphore orders the
 * processes. */
std::mutex g_db_mutex;

/* An error line "<func><msg><errno>", errno kept for the caller. */
void log_errno(const char *func, const char *msg, int err)
{
    vt_err(func, "%s%u", msg, static_cast<unsigned>(err));
    errno = err;
}

bool write_all(int fd, const void *buf, size_t n)
{
    /* One write, as a short one is a failure of its own. */
    ssize_t w = ::write(fd, buf, n);
    if (w >= 0 && static_cast<size_t>(w) != n)
        errno = EIO; /* short: no errno of its own */
    return w >= 0 && static_cast<size_t>(w) == n;
}

/*
 * Opens the file without following a link, creating it only where nothing
 * is.  The name is fixed and in a directory everyone may write to, so what
 * stands there is checked before a byte is written: a link planted there
 * would otherwise make a privileged process zero or grow its target, and a
 * file of another user would feed its events to every process.
 * Returns the descriptor (*created set when this call made the file), or
 * -1 with errno set and the reason logged.
 */
int open_shared_file(bool *created)
{
    static const char *const func = "vtfcapi_open_database";
    constexpr int open_flags = O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;
    *created = false;
    for (int attempt = 0; attempt < 2; ++attempt) {
        int fd = ::open(vt_db_fname, open_flags);
        if (fd >= 0)
            return fd;
        if (errno != ENOENT) {
            log_errno(func, ": Unable to open shared data file. errno=", errno);
            return -1;
        }
        fd = ::open(vt_db_fname, open_flags | O_CREAT | O_EXCL, VT_SHDB_FILE_MODE);
        if (fd >= 0) {
            /* The documented mode, whatever the caller's umask. */
            (void)::fchmod(fd, VT_SHDB_FILE_MODE);
            *created = true;
            return fd;
        }
        if (errno != EEXIST)
            break;
        /* Another process created it meanwhile: open what it made, once. */
    }
    log_errno(func, ": Unable to create shared data file. errno=", errno);
    return -1;
}

/* Refuses what is not a private regular file of this user: 0, or -1 with
 * errno set and the reason logged. */
int check_shared_file(int fd)
{
    static const char *const func = "vtfcapi_open_database";
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        log_errno(func, ": Unable to stat shared data file. errno=", errno);
        return -1;
    }
    if (!S_ISREG(st.st_mode)) {
        vt_err(func, ": shared data file refused: not a regular file.");
        errno = EINVAL;
        return -1;
    }
    if (st.st_uid != ::geteuid()) {
        vt_err(func, ": shared data file refused: owned by another user. uid=%u", st.st_uid);
        errno = EPERM;
        return -1;
    }
    if (st.st_nlink != 1) {
        vt_err(func, ": shared data file refused: more than one link. links=%u", st.st_nlink);
        errno = EPERM;
        return -1;
    }
    if (st.st_mode & (S_IWGRP | S_IWOTH)) {
        vt_err(func, ": shared data file refused: writable by group or others. mode=%x",
               st.st_mode & 07777);
        errno = EPERM;
        return -1;
    }
    return 0;
}

/* Closes and removes a file this join created and could not fill. */
void discard_created(int fd)
{
    const int err = errno;
    ::close(fd);
    if (::unlink(vt_db_fname) != 0)
        log_errno("vtfcapi_open_database", ": Unable to remove shared data file. errno=", errno);
    errno = err;
}

/* Fills a new file with zeros and flushes it: 0, or -1 (file closed;
 * removed unless the buffer could not be had). */
int fill_new_file(int fd)
{
    static const char *const func = "vtfcapi_open_database";
    void *zeros = std::calloc(1, VT_SHDB_SIZE);
    if (zeros == nullptr) {
        const int err = errno ? errno : ENOMEM;
        log_errno(func, ": malloc tmp mem failed=", err);
        /* It stays, empty, and the next join upgrades it. */
        ::close(fd);
        errno = err;
        return -1;
    }
    const bool wrote = write_all(fd, zeros, VT_SHDB_SIZE);
    const int werr = errno;
    std::free(zeros);
    if (!wrote) {
        log_errno(func, ": Unable to write completely to shared data file. errno=", werr);
        discard_created(fd);
        return -1;
    }
    if (::fsync(fd) != 0) {
        log_errno(func, ": fsync failed. errno=", errno);
        discard_created(fd);
        return -1;
    }
    return 0;
}

/* Grows a file smaller than the format to its size, keeping its bytes at
 * the start: 0, or -1 (file closed, kept). */
int upgrade_file(int fd, size_t old_size)
{
    static const char *const func = "vtfcapi_open_database";
    auto fail = [&](const char *msg, int err) {
        log_errno(func, msg, err);
        ::close(fd);
        errno = err;
        return -1;
    };
    uint8_t *image = static_cast<uint8_t *>(std::calloc(1, VT_SHDB_SIZE));
    if (image == nullptr)
        return fail(": Unable to alloc new shared data buf. errno=", ENOMEM);
    uint8_t *old = static_cast<uint8_t *>(std::malloc(old_size ? old_size : 1));
    if (old == nullptr) {
        std::free(image);
        return fail(": malloc failed=", ENOMEM);
    }
    const ssize_t got = old_size ? ::pread(fd, old, old_size, 0) : 0;
    if (got < 0 || static_cast<size_t>(got) != old_size) {
        const int err = got < 0 ? errno : EIO;
        std::free(old);
        std::free(image);
        return fail(": Unable to read shared data file. errno=", err);
    }
    std::memcpy(image, old, old_size);
    std::free(old);
    if (::lseek(fd, 0, SEEK_SET) != 0) {
        const int err = errno;
        std::free(image);
        return fail(": Unable to seek to beginning of shared data file. errno=", err);
    }
    const bool wrote = write_all(fd, image, VT_SHDB_SIZE);
    const int werr = errno;
    std::free(image);
    if (!wrote)
        return fail(": Unable to upgrade shared data file. errno=", werr);
    if (::fsync(fd) != 0)
        return fail(": fsync failed for existing file. errno=", errno);
    vt_trace(func, ": done upgrading shared data file.");
    return 0;
}

/* Opens, checks, creates or upgrades the file and maps it: the mapping
 * (*pfd its descriptor), or null with errno set (file closed). */
vtapi_shared_t *map_shared_file(int *pfd)
{
    static const char *const func = "vtfcapi_open_database";
    bool created = false;
    int fd = open_shared_file(&created);
    if (fd < 0)
        return nullptr;
    if (check_shared_file(fd) != 0) {
        const int err = errno;
        ::close(fd);
        errno = err;
        return nullptr;
    }
    if (created) {
        if (fill_new_file(fd) != 0)
            return nullptr;
    } else {
        struct stat st;
        if (::fstat(fd, &st) != 0) {
            const int err = errno;
            ::close(fd);
            errno = err;
            return nullptr;
        }
        if (static_cast<uint64_t>(st.st_size) < VT_SHDB_SIZE &&
            upgrade_file(fd, static_cast<size_t>(st.st_size)) != 0)
            return nullptr;
    }
    /* Touching a mapping beyond the end of its file kills the process
     * (SIGBUS): map only what the file now really holds. */
    struct stat st;
    if (::fstat(fd, &st) != 0 || static_cast<uint64_t>(st.st_size) < VT_SHDB_SIZE) {
        vt_err(func, ": shared data file too short to map. size=%u",
               static_cast<uint64_t>(st.st_size));
        ::close(fd);
        errno = EINVAL;
        return nullptr;
    }
    void *m = ::mmap(nullptr, VT_SHDB_SIZE, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (m == MAP_FAILED) {
        const int err = errno;
        ::close(fd);
        log_errno(func, ": mmap on existing vthxp_native.dat failed=", err);
        return nullptr;
    }
    *pfd = fd;
    return static_cast<vtapi_shared_t *>(m);
}

/* The recorded holder of a slot is known to be gone. */
bool holder_gone(uint32_t pid)
{
    if (pid == 0 || static_cast<pid_t>(pid) == ::getpid())
        return false; /* not known: the slot counts as held */
    return ::kill(static_cast<pid_t>(pid), 0) == -1 && errno == ESRCH;
}

/* Takes the lowest slot that is free or whose recorded holder is gone;
 * with all eight held by live processes, slot 0 (the others' ASSIGNED bits
 * cleared, so the next joiners share rings with their old holders). */
uint8_t take_slot(vtapi_shared_t *db)
{
    static const char *const func = "vtfcapi_open_database";
    const uint32_t self = static_cast<uint32_t>(::getpid());
    for (uint8_t j = 0; j < MAX_LIB_INST; ++j) {
        if ((db->libinst_flags[j] & LIBINST_ASSIGNED) && !holder_gone(db->libinst_pid[j]))
            continue;
        db->libinst_flags[j] |= LIBINST_INSTANCE_EXIST | LIBINST_ASSIGNED;
        db->libinst_pid[j] = self;
        std::memset(&db->hbaptevq[j], 0, sizeof(db->hbaptevq[j]));
        vt_err(func, ": assigned api_lib_instance=%u", j);
        return j;
    }
    for (uint8_t j = 1; j < MAX_LIB_INST; ++j)
        db->libinst_flags[j] &= ~LIBINST_ASSIGNED;
    db->libinst_flags[0] |= LIBINST_INSTANCE_EXIST | LIBINST_ASSIGNED;
    db->libinst_pid[0] = self;
    std::memset(&db->hbaptevq[0], 0, sizeof(db->hbaptevq[0]));
    vt_trace(func, ": INFO - Assigning lib instance number to 0.");
    return 0;
}

} // namespace

void vt_shdb_lock()
{
    g_db_mutex.lock();
    APIDB_LOCK();
}

void vt_shdb_unlock()
{
    APIDB_UNLOCK();
    g_db_mutex.unlock();
}

bool vtfcapi_shared_db_ready()
{
    return VT_SHDB_SETUP_DONE;
}

bool vt_shdb_usable()
{
    return VT_SHDB_SETUP_DONE && api_library_instance < MAX_LIB_INST &&
           g_join_pid == ::getpid();
}

int vtfcapi_open_database(int *ret_handle)
{
    int ignored = 0;
    if (ret_handle == nullptr)
        ret_handle = &ignored;
    *ret_handle = 0;

    // 1. Already joined.
    if (VT_SHDB_SETUP_DONE) {
        *ret_handle = api_shm_fildes;
        vt_ev_set_stop(false);
        vt_err(__func__, ": already opened. vtfcapi_ev_terminate FALSE.");
        return 0;
    }

    // 2. The database semaphore, kept once obtained.
    if (api_dbupdate_sem_id == -1) {
        const int id = vtfcapi_sem_get(VT_DB_SEMKEY);
        if (id == -1) {
            log_errno(nullptr,
                      ": WARNING - semget function not supported.\n  Each adapter instance "
                      "should be opened at most one time. errno=",
                      errno);
            return 1;
        }
        api_dbupdate_sem_id = id;
    }
    vt_trace(__func__, ": got api_dbupdate_sem_id=%u", static_cast<unsigned>(api_dbupdate_sem_id));

    // 3.-8. Under the lock: the file, the mapping, the slot.
    int fd = -1;
    uint8_t slot = 0;
    {
        vt_shdb_guard lock;
        vtapi_shared_t *db = map_shared_file(&fd);
        if (db == nullptr)
            return 1; /* errno from the failed step; the guard releases */

        if (vt_log_on(VT_LOG_TRACE))
            for (uint8_t j = 0; j < MAX_LIB_INST; ++j)
                vt_trace(__func__, ": libi %u libinst_flags=%x", j, db->libinst_flags[j]);

        slot = take_slot(db);
        api_library_instance = slot;
        api_shared_data = db;
        g_join_pid = ::getpid();

        // 9. Written back before anyone else takes the lock.
        ::msync(db, VT_SHDB_SIZE, MS_SYNC);
    }
    vt_ev_set_stop(false);
    *ret_handle = fd;
    api_shm_fildes = fd;
    vt_trace(__func__, ": api_shm_fildes=%u", static_cast<unsigned>(fd));
    vt_trace(__func__, ": inst=%u, starting event polling thread.", slot);

    // 10. The event thread.
    if (vtfcapi_start_event_thread() != 0) {
        const int err = errno;
        vt_err(__func__, ": inst=%u, start_event_thread failed.", slot);
        vtfcapi_close_database(fd);
        *ret_handle = 0;
        errno = err;
        return 1;
    }
    vt_trace(__func__, ": exiting. inst=%u", slot);
    return 0;
}

int vtfcapi_close_database(int fildes)
{
    (void)fildes; /* the process-wide descriptor is the one */
    const uint8_t inst = api_library_instance;
    /* A forked child has a copy of the mapping and of the thread id, but the
     * slot and the thread are its parent's: it joins nothing and releases
     * nothing shared, and only drops its own copies. */
    const bool owner = g_join_pid == ::getpid();

    // 1. Stop the thread and wait for it.
    if (vtfcapi_ev_thread_started && owner) {
        vt_trace(__func__, ": inst=%u, setting vtfcapi_ev_terminate to TRUE. vtfcapi_ev_thread_id=%x",
                 inst, static_cast<uint64_t>(vtfcapi_ev_thread_id));
        vt_ev_set_stop(true);
        const int rc = ::pthread_join(vtfcapi_ev_thread_id, nullptr);
        vt_trace(__func__, ", termination thread ended.");
        if (rc == 0)
            vtfcapi_ev_thread_started = false;
        else
            vt_err(__func__, ", thread not terminated error=%u", static_cast<unsigned>(rc));
    } else if (!owner) {
        vtfcapi_ev_thread_started = false;
    }

    // 2. Release the slot, unless another process has taken it over since
    // (it then holds the flags and the ring).
    if (owner && api_dbupdate_sem_id != -1 && inst < MAX_LIB_INST && api_shared_data != nullptr) {
        vt_trace(__func__, ", going to clean up shared mem.");
        vt_shdb_guard lock;
        vtapi_shared_t *db = api_shared_data;
        ::msync(db, VT_SHDB_SIZE, MS_SYNC);
        if (db->libinst_pid[inst] == static_cast<uint32_t>(::getpid())) {
            db->libinst_flags[inst] &= ~(LIBINST_INSTANCE_EXIST | LIBINST_ASSIGNED);
            db->libinst_pid[inst] = 0;
            vt_err(__func__, ", this is not last instance. load_inst=%u", 0u);
            vt_trace(__func__, ", going to free up api instance.");
            std::memset(&db->hbaptevq[inst], 0, sizeof(db->hbaptevq[inst]));
        } else {
            vt_err(__func__, ", slot taken over by another process. inst=%u", inst);
        }
        vt_trace(__func__, ": delete_sem=%u", 0u);
        /* The guard releases the semaphore. */
    }
    if (owner && api_dbupdate_sem_id != -1 && inst < MAX_LIB_INST && api_shared_data != nullptr)
        vt_trace(__func__, ": keeping semaphore.");

    // 3. Unmap and close.
    if (api_shm_fildes != -1) {
        vt_err(__func__, ": close db file.");
        if (api_shared_data != nullptr)
            ::munmap(api_shared_data, VT_SHDB_SIZE);
        ::close(api_shm_fildes);
        api_shm_fildes = -1;
        api_shared_data = nullptr;
    }
    g_join_pid = 0;

    // 4. The file and the semaphores stay for the others.
    vt_trace(__func__, ": keeping shared db file.");
    return 0;
}
