// Host-wide semaphores: creation and reuse, locking across processes,
// release by the kernel when a holder dies, failure reports.
#include "stderr_capture.h"

#include "vt_log.h"
#include "vt_sem.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>
#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/sem.h>
#include <sys/wait.h>
#include <vector>

namespace {

void remove_set(int key)
{
    // Without IPC_CREAT this only looks the key up, so a missing set is not created and is no
    // error.
    const int id = ::semget(key, 1, 0);
    if (id != -1)
        ::semctl(id, 0, IPC_RMID);
}

// Gives 1 for a free lock, 0 for a held one and -1 when the set no longer exists.
int value_of(int id) { return ::semctl(id, 0, GETVAL); }

// Folds the end of a child into one number: its exit code, or 128 plus the signal that killed it
// (137 for SIGKILL), or -1 if waiting failed.
int wait_child(pid_t pid)
{
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid)
        return -1;
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return -1;
}

class Semaphores : public ::testing::Test {
protected:
    void SetUp() override
    {
        // System V sets outlive the processes that made them, so one left by an earlier test or
        // run would hide the creation path.
        for (int key : {VT_DB_SEMKEY, VT_FLASH_SEMKEY, VT_DBG_SEMKEY})
            remove_set(key);
        vt_debug = 0;
    }
    void TearDown() override { vt_debug = 0; }
};

TEST_F(Semaphores, FirstCreatorSetsTheLockFree)
{
    for (int key : {VT_DB_SEMKEY, VT_FLASH_SEMKEY, VT_DBG_SEMKEY}) {
        SCOPED_TRACE(key);
        // Proves that the set is absent, so the call below has to be its creator.
        ASSERT_EQ(::semget(key, 1, 0), -1);
        const int id = vtfcapi_sem_get(key);
        ASSERT_NE(id, -1);
        EXPECT_EQ(::semget(key, 1, 0), id);
        EXPECT_EQ(value_of(id), 1);
        struct semid_ds ds;
        ASSERT_EQ(::semctl(id, 0, IPC_STAT, &ds), 0);
        EXPECT_EQ(ds.sem_nsems, 1u);
        // Only the permission bits are compared: the owner may change the semaphore, others may
        // only read it.
        EXPECT_EQ(ds.sem_perm.mode & 0777, 0644u);
    }
}

TEST_F(Semaphores, LaterOpenersDoNotResetIt)
{
    const int id = vtfcapi_sem_get(VT_FLASH_SEMKEY);
    ASSERT_NE(id, -1);
    // The lock is held during the later opens, because a reset to 1 would go unnoticed on a free
    // one.
    ASSERT_EQ(vtfcapi_sem_wait(id), 0);
    EXPECT_EQ(value_of(id), 0);

    // Again in this process ...
    EXPECT_EQ(vtfcapi_sem_get(VT_FLASH_SEMKEY), id);
    EXPECT_EQ(value_of(id), 0);

    // ... and in another one.
    const pid_t pid = ::fork();
    ASSERT_NE(pid, -1);
    if (pid == 0) {
        // The child cannot use the test macros, as its failures would be lost to the parent. It
        // reports by exit code and leaves through _exit, which skips the exit handlers inherited
        // from the parent.
        const int other = vtfcapi_sem_get(VT_FLASH_SEMKEY);
        ::_exit(other == id && value_of(other) == 0 ? 0 : 1);
    }
    EXPECT_EQ(wait_child(pid), 0);
    EXPECT_EQ(value_of(id), 0);

    ASSERT_EQ(vtfcapi_sem_signal(id), 0);
    EXPECT_EQ(value_of(id), 1);
}

TEST_F(Semaphores, DeletedSetIsCreatedAfresh)
{
    const int id = vtfcapi_sem_get(VT_DB_SEMKEY);
    ASSERT_NE(id, -1);
    // The set is deleted while held, so the final value of 1 can only come from a new set being
    // initialised.
    ASSERT_EQ(vtfcapi_sem_wait(id), 0);
    EXPECT_EQ(vtfcapi_sem_del(id), 0);
    EXPECT_EQ(value_of(id), -1);
    EXPECT_EQ(::semget(VT_DB_SEMKEY, 1, 0), -1);
    const int again = vtfcapi_sem_get(VT_DB_SEMKEY);
    ASSERT_NE(again, -1);
    EXPECT_EQ(value_of(again), 1);
}

TEST_F(Semaphores, WaitBlocksUntilTheHolderSignals)
{
    const int id = vtfcapi_sem_get(VT_DB_SEMKEY);
    ASSERT_NE(id, -1);
    // ready tells the parent that the child holds the lock; released shows that the child had got
    // as far as giving it up.
    int ready[2], released[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(released), 0);
    const pid_t pid = ::fork();
    ASSERT_NE(pid, -1);
    // Each exit code from 1 to 4 names the step that failed in the child.
    if (pid == 0) {
        if (vtfcapi_sem_wait(id) != 0)
            ::_exit(1);
        char c = 'r';
        if (::write(ready[1], &c, 1) != 1)
            ::_exit(2);
        ::usleep(300 * 1000);
        c = 'x';
        // The byte is written before the signal, so it is already in the pipe when the parent's
        // wait returns. In the opposite order the parent could look too early.
        if (::write(released[1], &c, 1) != 1)
            ::_exit(3);
        ::_exit(vtfcapi_sem_signal(id) == 0 ? 0 : 4);
    }
    char c;
    // Without this the parent might take the lock first, and its wait would not block at all.
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    ASSERT_EQ(vtfcapi_sem_wait(id), 0);
    // The child had released before this wait could return.
    ASSERT_EQ(::fcntl(released[0], F_SETFL, O_NONBLOCK), 0);
    // The read is non-blocking because the parent holds the write end open itself: an empty pipe
    // would never report its end, and the test would hang.
    EXPECT_EQ(::read(released[0], &c, 1), 1);
    EXPECT_EQ(value_of(id), 0);
    EXPECT_EQ(vtfcapi_sem_signal(id), 0);
    EXPECT_EQ(wait_child(pid), 0);
    for (int fd : {ready[0], ready[1], released[0], released[1]})
        ::close(fd);
}

TEST_F(Semaphores, HolderKilledDoesNotLeaveTheLockTaken)
{
    for (int key : {VT_DB_SEMKEY, VT_FLASH_SEMKEY, VT_DBG_SEMKEY}) {
        SCOPED_TRACE(key);
        const int id = vtfcapi_sem_get(key);
        ASSERT_NE(id, -1);
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        const pid_t pid = ::fork();
        ASSERT_NE(pid, -1);
        if (pid == 0) {
            if (vtfcapi_sem_wait(id) != 0)
                ::_exit(1);
            char c = 'r';
            if (::write(ready[1], &c, 1) != 1)
                ::_exit(2);
            // The child never signals. SIGKILL cannot be caught, so no code of the child can
            // release the lock on its way out.
            for (;;)
                ::pause();
        }
        char c;
        ASSERT_EQ(::read(ready[0], &c, 1), 1);
        EXPECT_EQ(value_of(id), 0); // taken by the child
        ASSERT_EQ(::kill(pid, SIGKILL), 0);
        // The child is reaped before the value is read, so its exit, and the kernel's undo of its
        // semaphore operation, is complete.
        EXPECT_EQ(wait_child(pid), 128 + SIGKILL);
        ASSERT_EQ(value_of(id), 1); // given back by the kernel
        // And it can be taken again.
        EXPECT_EQ(vtfcapi_sem_wait(id), 0);
        EXPECT_EQ(vtfcapi_sem_signal(id), 0);
        ::close(ready[0]);
        ::close(ready[1]);
    }
}

// Several processes that all start before the set exists: exactly one lock
// holder at any time, and no increment is lost.
TEST_F(Semaphores, ProcessesStartingTogetherShareOneLock)
{
    // Lives in a shared mapping, since ordinary memory would be copied by fork. volatile makes
    // each access reach memory; the exclusion itself has to come from the semaphore.
    struct Shared {
        volatile int inside;
        volatile int overlaps;
        volatile int counter;
    };
    void *mem = ::mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS,
                       -1, 0);
    ASSERT_NE(mem, MAP_FAILED);
    auto *sh = static_cast<Shared *>(mem);
    sh->inside = 0;
    sh->overlaps = 0;
    sh->counter = 0;

    constexpr int kProcs = 4, kRounds = 40;
    // A starting gate. Children block reading it until every copy of the write end is closed, so
    // each child closes its own and the parent closes the last one after all forks.
    int go[2];
    ASSERT_EQ(::pipe(go), 0);
    std::vector<pid_t> pids;
    for (int p = 0; p < kProcs; ++p) {
        const pid_t pid = ::fork();
        ASSERT_NE(pid, -1);
        if (pid == 0) {
            ::close(go[1]);
            char c;
            if (::read(go[0], &c, 1) != 0) // released by the close of the write end
                ::_exit(1);
            // Called only after the gate opens, so the processes race to create the set as well as
            // to lock it.
            const int id = vtfcapi_sem_get(VT_DBG_SEMKEY);
            if (id == -1)
                ::_exit(2);
            for (int i = 0; i < kRounds; ++i) {
                if (vtfcapi_sem_wait(id) != 0)
                    ::_exit(3);
                // These steps are deliberately not atomic: if two processes were inside together,
                // one would find inside nonzero and record an overlap.
                const int before = sh->inside;
                sh->inside = before + 1;
                if (before != 0)
                    sh->overlaps = sh->overlaps + 1;
                // The pause between reading and writing back widens the window for a lost update.
                // With 4 processes of 40 rounds, anything below 160 at the end means one was lost.
                const int v = sh->counter;
                ::usleep(200);
                sh->counter = v + 1;
                sh->inside = sh->inside - 1;
                if (vtfcapi_sem_signal(id) != 0)
                    ::_exit(4);
            }
            ::_exit(0);
        }
        pids.push_back(pid);
    }
    ::close(go[0]);
    ::close(go[1]);
    for (pid_t pid : pids)
        EXPECT_EQ(wait_child(pid), 0);
    EXPECT_EQ(sh->overlaps, 0);
    EXPECT_EQ(sh->counter, kProcs * kRounds);
    const int id = ::semget(VT_DBG_SEMKEY, 1, 0);
    ASSERT_NE(id, -1);
    EXPECT_EQ(value_of(id), 1);
    ::munmap(mem, sizeof(Shared));
}

TEST_F(Semaphores, FailedOperationsReturnMinusOneAndWarnAtTraceLevel)
{
    vtfctest::ScratchDir dir;
    std::strncpy(vtlog_path, dir.file("vt.log").c_str(), sizeof(vtlog_path) - 1);
    // The id is global, and the last test in the file expects it as it was at the start, so it is
    // put back at the end.
    const int saved_dbg = api_dbg_sem_id;
    api_dbg_sem_id = -1;
    const std::string e = std::to_string(EINVAL);

    vtfctest::StderrCapture cap(dir.file("stderr.txt"));
    vt_debug = VT_DEBUG_LEVEL_2;
    errno = 0;
    EXPECT_EQ(vtfcapi_sem_wait(-1), -1);
    // errno must survive the logging that follows the failed call, so that callers can still read
    // the cause.
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(vtfcapi_sem_signal(-1), -1);
    EXPECT_EQ(cap.text(),
              "vtfcapi_sem_wait: WARNING - semaphore wait operation failed. errno=" + e + "\n"
              "vtfcapi_sem_signal: WARNING - semaphore signal operation failed. errno=" + e + "\n");

    // Not at the error level alone.
    cap.clear();
    vt_debug = VT_DEBUG_LEVEL_3;
    EXPECT_EQ(vtfcapi_sem_wait(-1), -1);
    EXPECT_EQ(vtfcapi_sem_signal(-1), -1);
    EXPECT_EQ(cap.text(), "");

    // The lock macros of a set never obtained fail the same way.
    EXPECT_EQ(api_dbupdate_sem_id, -1);
    EXPECT_EQ(APIDB_LOCK(), -1);
    EXPECT_EQ(APIDB_UNLOCK(), -1);
    cap.restore();
    api_dbg_sem_id = saved_dbg;
    vt_debug = 0;
}

// The tests above keep the ids they obtain in local variables, so the global ids still have their
// initial value of -1 when this runs after them in the same process.
TEST(SemaphoreIds, StartNotObtained)
{
    EXPECT_EQ(api_dbupdate_sem_id, -1);
    EXPECT_EQ(api_flash_sem_id, -1);
    EXPECT_EQ(api_dbg_sem_id, -1);
}

} // namespace
