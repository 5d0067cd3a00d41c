// tests/isolate.sh where the namespaces cannot be had: the wrapper says so
// once, runs the suite against the host's own names and removes the names
// the suite created, keeping those that were there before.  The switch
// VTFC_NO_NAMESPACES=1 makes it behave as where unshare is refused.
//
// This suite itself runs isolated, so "the host" here is its own private
// IPC namespace and /tmp (or, where those cannot be had either, the real
// ones, under the wrapper's lock).
#include <gtest/gtest.h>

#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "cli_run.h"

namespace {

bool sem_exists(key_t key) { return ::semget(key, 1, 0) != -1 || errno != ENOENT; }
bool file_exists(const char *p)
{
    struct stat st;
    return ::stat(p, &st) == 0;
}

constexpr key_t kDbKey = 829, kFlashKey = 980, kDbgKey = 819;
const char kSharedDb[] = "/tmp/vtnative_shared.dat";

TEST(IsolationFallback, ASuiteRunsOnTheHostsNamesAndRemovesWhatItCreated)
{
    if (sem_exists(kFlashKey) || file_exists(kSharedDb) || sem_exists(kDbKey))
        GTEST_SKIP() << "the library's names are in use on this host";
    // A name that was there before the suite: it stays.
    const bool dbg_before = sem_exists(kDbgKey);
    int dbg = ::semget(kDbgKey, 1, IPC_CREAT | 0644);
    ASSERT_GE(dbg, 0);

    // One suite of this build, through the wrapper with the namespaces
    // refused; the case lists and reads the demo host, so the library
    // creates its flash semaphore and shared database file.
    clitest::Result r = clitest::run({"/bin/sh", ISOLATE_SH, CLI_SUITE,
                                   "--gtest_filter=VtfcliConventions.HexAndDecimalNameTheSamePort"},
                                  {{"VTFC_NO_NAMESPACES", "1"}});
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_TRUE(clitest::contains(r.out, "[  PASSED  ] 1 test.")) << r.out;
    EXPECT_EQ(r.err, "isolate.sh: no private namespaces (VTFC_NO_NAMESPACES=1 is set): running "
                     "against the host's own names, one test at a time\n")
        << "said once, with the reason";

    EXPECT_FALSE(sem_exists(kFlashKey)) << "the flash semaphore the suite created is removed";
    EXPECT_FALSE(file_exists(kSharedDb)) << "the shared database file is removed";
    EXPECT_FALSE(sem_exists(kDbKey));
    EXPECT_TRUE(sem_exists(kDbgKey)) << "a set that was there before is kept";
    if (!dbg_before)
        ::semctl(dbg, 0, IPC_RMID);
}

TEST(IsolationFallback, TheProbeTellsWhyAndListingNeedsNoNamespaces)
{
    clitest::Result probe = clitest::run({"/bin/sh", ISOLATE_SH, "--probe"}, {{"VTFC_NO_NAMESPACES", "1"}});
    EXPECT_EQ(probe.code, 1);
    EXPECT_EQ(probe.out, "VTFC_NO_NAMESPACES=1 is set\n");
    // Test discovery lists the tests directly, whatever the namespaces.
    clitest::Result list = clitest::run({"/bin/sh", ISOLATE_SH, CLI_SUITE, "--gtest_list_tests"},
                                     {{"VTFC_NO_NAMESPACES", "1"}});
    EXPECT_EQ(list.code, 0) << list.err;
    EXPECT_TRUE(clitest::contains(list.out, "VtfcliConventions.")) << list.out;
    EXPECT_EQ(list.err, "") << "no fallback note for a listing";
}

} // namespace
