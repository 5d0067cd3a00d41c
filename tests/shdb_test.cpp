// The shared database file in one process: creation, upgrade of a smaller
// file, a larger file used unchanged, joining twice, and what the join
// refuses to open (planted links, special files, files of another user or
// writable by others, a file that cannot be grown).  Runs isolated: the
// file in /tmp and the semaphore key are the suite's own.

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/resource.h>

#include <cerrno>
#include <string>

#include "events_test_util.h"
#include "vt_events.h"
#include "vt_lifecycle.h"
#include "vt_shdb.h"

using namespace evtest;

// Thread creation that fails on request (EAGAIN, as when the process is out
// of threads); otherwise the real one.
static bool g_fail_thread_create = false;
extern "C" int pthread_create(pthread_t *t, const pthread_attr_t *a, void *(*f)(void *), void *arg) {
    using real_t = int (*)(pthread_t *, const pthread_attr_t *, void *(*)(void *), void *);
    static real_t real = reinterpret_cast<real_t>(dlsym(RTLD_NEXT, "pthread_create"));
    if (g_fail_thread_create) return EAGAIN;
    return real(t, a, f, arg);
}

namespace {

const std::string kPath = vt_db_fname;

void clean_tmp() {
    std::system("rm -rf /tmp/vtnative_shared.dat /tmp/shdb-victim /tmp/shdb-missing /tmp/shdb-dir");
}

class Shdb : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(api_shared_data, nullptr);
        clean_tmp();
    }
    void TearDown() override {
        vtfcapi_close_database(0);
        clean_tmp();
    }
};

uint32_t self_pid() { return uint32_t(getpid()); }

TEST_F(Shdb, FirstJoinCreatesAZeroFileAndTakesSlotZero) {
    int fd = -7;
    ASSERT_EQ(vtfcapi_open_database(&fd), 0);
    EXPECT_GT(fd, 0);
    EXPECT_EQ(fd, api_shm_fildes);
    EXPECT_TRUE(VT_SHDB_SETUP_DONE);
    EXPECT_EQ(api_library_instance, 0);

    struct stat st;
    ASSERT_EQ(lstat(kPath.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_size, off_t(VT_SHDB_SIZE));
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    EXPECT_EQ(st.st_uid, geteuid());

    // Everything zero but slot 0's flags and holder.
    std::string bytes = read_file(kPath);
    ASSERT_EQ(bytes.size(), size_t(VT_SHDB_SIZE));
    vtapi_shared_t expect{};
    expect.libinst_flags[0] = LIBINST_INSTANCE_EXIST | LIBINST_ASSIGNED;
    expect.libinst_pid[0] = self_pid();
    EXPECT_EQ(std::memcmp(bytes.data(), &expect, sizeof expect), 0);

    // Leaving releases the slot and keeps the file.
    EXPECT_EQ(vtfcapi_close_database(fd), 0);
    EXPECT_EQ(api_shared_data, nullptr);
    EXPECT_EQ(api_shm_fildes, -1);
    EXPECT_EQ(api_library_instance, 0); // kept
    bytes = read_file(kPath);
    ASSERT_EQ(bytes.size(), size_t(VT_SHDB_SIZE));
    EXPECT_EQ(bytes, std::string(VT_SHDB_SIZE, '\0'));
    EXPECT_EQ(db_sem_value(), 1);
}

TEST_F(Shdb, CreationIgnoresTheUmask) {
    mode_t old = umask(077);
    int fd = 0;
    EXPECT_EQ(vtfcapi_open_database(&fd), 0);
    umask(old);
    struct stat st;
    ASSERT_EQ(stat(kPath.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
}

TEST_F(Shdb, SmallerFileIsUpgradedKeepingItsBytes) {
    // Slots 0..6 held by processes of unknown id, slot 7 free: the join
    // takes slot 7, whose ring lies beyond the old 4096 bytes.
    std::string old = pattern(4096);
    for (int j = 0; j < 8; ++j) {
        uint32_t f = j < 7 ? (LIBINST_INSTANCE_EXIST | LIBINST_ASSIGNED | LIBINST_KEEP_SHARED_DB) : 0;
        std::memcpy(&old[size_t(j) * 4], &f, 4);
    }
    write_file(kPath, old);
    LogCapture log(VT_DEBUG_LEVEL_2 | VT_DEBUG_LEVEL_3);
    int fd = 0;
    ASSERT_EQ(vtfcapi_open_database(&fd), 0);
    EXPECT_EQ(api_library_instance, 7);
    EXPECT_TRUE(log.has("vtfcapi_open_database: done upgrading shared data file.\n")) << log.text();

    std::string now = read_file(kPath);
    ASSERT_EQ(now.size(), size_t(VT_SHDB_SIZE));
    // The flags of slot 7 are the only change within the old bytes.
    std::string expect_head = old;
    uint32_t f7 = LIBINST_INSTANCE_EXIST | LIBINST_ASSIGNED;
    std::memcpy(&expect_head[28], &f7, 4);
    EXPECT_EQ(now.substr(0, 4096), expect_head);
    // The rest is zero except slot 7's holder.
    std::string tail(VT_SHDB_SIZE - 4096, '\0');
    uint32_t pid = self_pid();
    std::memcpy(&tail[offsetof(vtapi_shared_t, libinst_pid[7]) - 4096], &pid, 4);
    EXPECT_EQ(now.substr(4096), tail);
    vtfcapi_close_database(fd); // the thread is gone before the log mask returns
}

TEST_F(Shdb, EmptyFileIsUpgraded) {
    write_file(kPath, "");
    int fd = 0;
    ASSERT_EQ(vtfcapi_open_database(&fd), 0);
    EXPECT_EQ(api_library_instance, 0);
    struct stat st;
    ASSERT_EQ(stat(kPath.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, off_t(VT_SHDB_SIZE));
}

TEST_F(Shdb, LargerFileIsUsedUnchanged) {
    std::string big(300000, '\0');
    std::string extra = pattern(300000 - VT_SHDB_SIZE);
    big.replace(VT_SHDB_SIZE, extra.size(), extra);
    write_file(kPath, big);
    int fd = 0;
    ASSERT_EQ(vtfcapi_open_database(&fd), 0);
    EXPECT_EQ(api_library_instance, 0);
    std::string now = read_file(kPath);
    ASSERT_EQ(now.size(), big.size());
    EXPECT_EQ(now.substr(VT_SHDB_SIZE), extra);
    vtfcapi_close_database(fd);
    EXPECT_EQ(read_file(kPath), big);
}

TEST_F(Shdb, SecondJoinInOneProcessReturnsTheSameDescriptor) {
    int fd1 = 0, fd2 = 0;
    LogCapture log(VT_DEBUG_LEVEL_3);
    ASSERT_EQ(vtfcapi_open_database(&fd1), 0);
    vt_ev_set_stop(true);
    ASSERT_EQ(vtfcapi_open_database(&fd2), 0);
    EXPECT_EQ(fd1, fd2);
    EXPECT_FALSE(vt_ev_stop_requested());
    EXPECT_EQ(log.text(), "vtfcapi_open_database: assigned api_lib_instance=0\n"
                          "vtfcapi_open_database: already opened. vtfcapi_ev_terminate FALSE.\n");
    FileView v;
    ASSERT_TRUE(v);
    EXPECT_EQ(v->libinst_flags[0], LIBINST_INSTANCE_EXIST | LIBINST_ASSIGNED);
    EXPECT_EQ(v->libinst_flags[1], 0u);
    vtfcapi_close_database(fd1);
}

TEST_F(Shdb, LeaveWithoutJoinTouchesNothing) {
    EXPECT_EQ(vtfcapi_close_database(0), 0);
    EXPECT_FALSE(exists(kPath));
}

TEST_F(Shdb, RejoinTakesTheLowestFreeSlotAgain) {
    int fd = 0;
    ASSERT_EQ(vtfcapi_open_database(&fd), 0);
    vtfcapi_close_database(fd);
    {
        // Slot 0 held by someone else meanwhile.
        FileView v;
        ASSERT_TRUE(v);
        v->libinst_flags[0] = LIBINST_INSTANCE_EXIST | LIBINST_ASSIGNED;
    }
    ASSERT_EQ(vtfcapi_open_database(&fd), 0);
    EXPECT_EQ(api_library_instance, 1);
}

// What stands at the file's name before the join, and what must be left
// as it was.
struct Planted {
    const char *name;
    const char *reason; // in the join's error line
    bool (*plant)();    // false: the row cannot be set up here (the row says why)
    const char *why_not;
};

void PrintTo(const Planted &p, std::ostream *os) { *os << p.name; }

const std::string kVictim = "/tmp/shdb-victim";

bool plant_symlink_to_file() {
    write_file(kVictim, pattern(4096));
    return symlink(kVictim.c_str(), kPath.c_str()) == 0;
}
bool plant_symlink_to_missing() { return symlink("/tmp/shdb-missing", kPath.c_str()) == 0; }
bool plant_fifo() { return mkfifo(kPath.c_str(), 0644) == 0; }
bool plant_dir() { return mkdir(kPath.c_str(), 0755) == 0; }
bool plant_hard_link() {
    write_file(kVictim, pattern(4096));
    return link(kVictim.c_str(), kPath.c_str()) == 0;
}
bool plant_other_owner() {
    write_file(kPath, std::string(VT_SHDB_SIZE, '\0'));
    return chown(kPath.c_str(), 4242, 4242) == 0;
}
bool plant_group_writable() {
    write_file(kPath, pattern(4096), 0664);
    return true;
}
bool plant_world_writable() {
    write_file(kPath, std::string(VT_SHDB_SIZE, '\0'), 0646);
    return true;
}

// Everything that could have changed: the name itself and the victims.
std::string snapshot() {
    std::string s;
    for (const std::string &p : {kPath, kVictim, std::string("/tmp/shdb-missing")}) {
        struct stat st;
        if (lstat(p.c_str(), &st) != 0) {
            s += p + ": none\n";
            continue;
        }
        s += p + ": mode " + std::to_string(st.st_mode) + " size " + std::to_string(st.st_size) +
             " links " + std::to_string(st.st_nlink) + "\n";
        if (S_ISREG(st.st_mode)) s += read_file(p) + "\n";
    }
    return s;
}

class ShdbPlanted : public Shdb, public ::testing::WithParamInterface<Planted> {};

TEST_P(ShdbPlanted, IsRefusedAndLeftAlone) {
    const Planted &p = GetParam();
    if (!p.plant()) GTEST_SKIP() << p.why_not;
    const std::string before = snapshot();
    LogCapture log(VT_DEBUG_LEVEL_3);
    int fd = -7;
    errno = 0;
    EXPECT_EQ(vtfcapi_open_database(&fd), 1);
    const int err = errno;
    EXPECT_NE(err, 0);
    EXPECT_NE(err, ENOSYS); // load would take it for a host without semaphores
    EXPECT_EQ(fd, 0);
    EXPECT_FALSE(VT_SHDB_SETUP_DONE);
    EXPECT_EQ(api_shared_data, nullptr);
    EXPECT_TRUE(log.has(p.reason)) << log.text();
    EXPECT_EQ(snapshot(), before);
    EXPECT_EQ(db_sem_value(), 1); // released on the failure path
}

INSTANTIATE_TEST_SUITE_P(
    Paths, ShdbPlanted,
    ::testing::Values(
        Planted{"SymlinkToFile", ": Unable to open shared data file. errno=", plant_symlink_to_file, ""},
        Planted{"SymlinkToMissingName", ": Unable to open shared data file. errno=",
                plant_symlink_to_missing, ""},
        Planted{"Fifo", ": shared data file refused: not a regular file.", plant_fifo, ""},
        Planted{"Directory", ": Unable to open shared data file. errno=", plant_dir, ""},
        Planted{"HardLink", ": shared data file refused: more than one link. links=2", plant_hard_link, ""},
        Planted{"OtherOwner", ": shared data file refused: owned by another user. uid=4242",
                plant_other_owner, "planting a file of another owner needs root"},
        Planted{"GroupWritable", ": shared data file refused: writable by group or others.",
                plant_group_writable, ""},
        Planted{"WorldWritable", ": shared data file refused: writable by group or others.",
                plant_world_writable, ""}),
    [](const ::testing::TestParamInfo<Planted> &i) { return std::string(i.param.name); });

// A file under 256 KiB that cannot be grown (the process may not write
// past 4096 bytes): the join fails and maps nothing, instead of mapping a
// file whose end a touch of the mapping would pass (SIGBUS).  Run in a
// child, whose limits are its own.
TEST_F(Shdb, FileThatCannotGrowIsNotMapped) {
    const std::string old = pattern(4096);
    write_file(kPath, old);
    pid_t pid = fork();
    if (pid == 0) {
        signal(SIGXFSZ, SIG_IGN);
        rlimit rl{4096, 4096};
        setrlimit(RLIMIT_FSIZE, &rl);
        int fd = 0;
        int rc = vtfcapi_open_database(&fd);
        int err = errno;
        _exit(rc == 1 && api_shared_data == nullptr && err != ENOSYS && err != 0 ? 0 : 1);
    }
    int st = 0;
    ASSERT_EQ(waitpid(pid, &st, 0), pid);
    ASSERT_TRUE(WIFEXITED(st)) << "child ended by signal " << WTERMSIG(st);
    EXPECT_EQ(WEXITSTATUS(st), 0);
    EXPECT_EQ(read_file(kPath), old);
    EXPECT_EQ(db_sem_value(), 1);
}

// A file cut short after it was grown (by another user of the old layout,
// say) is grown again before it is mapped, never mapped short.
TEST_F(Shdb, TruncatedFileIsGrownAgainBeforeMapping) {
    int fd = 0;
    ASSERT_EQ(vtfcapi_open_database(&fd), 0);
    vtfcapi_close_database(fd);
    ASSERT_EQ(truncate(kPath.c_str(), 100000), 0);
    ASSERT_EQ(vtfcapi_open_database(&fd), 0);
    struct stat st;
    ASSERT_EQ(stat(kPath.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, off_t(VT_SHDB_SIZE));
}

// The event thread cannot be started: the join leaves again (slot released,
// file unmapped) and fails with the thread error, not ENOSYS.
TEST_F(Shdb, FailedThreadStartLeavesAgain) {
    g_fail_thread_create = true;
    LogCapture log(VT_DEBUG_LEVEL_3);
    int fd = -7;
    EXPECT_EQ(vtfcapi_open_database(&fd), 1);
    const int err = errno;
    g_fail_thread_create = false;
    EXPECT_EQ(err, EAGAIN);
    EXPECT_EQ(fd, 0);
    EXPECT_EQ(api_shared_data, nullptr);
    EXPECT_EQ(api_shm_fildes, -1);
    EXPECT_FALSE(vtfcapi_ev_thread_started);
    EXPECT_TRUE(log.has("vtfcapi_start_event_thread: inst=0, pthread_create event thread failed=" +
                        std::to_string(EAGAIN) + "\n"))
        << log.text();
    EXPECT_TRUE(log.has("vtfcapi_open_database: inst=0, start_event_thread failed.\n")) << log.text();
    FileView v;
    ASSERT_TRUE(v);
    EXPECT_EQ(v->libinst_flags[0], 0u);
    EXPECT_EQ(v->libinst_pid[0], 0u);
    EXPECT_EQ(db_sem_value(), 1);
    // The next join works.
    EXPECT_EQ(vtfcapi_open_database(&fd), 0);
    EXPECT_TRUE(vtfcapi_ev_thread_started);
    vtfcapi_close_database(fd);
}

} // namespace
