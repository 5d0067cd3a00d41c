// The in-process backend keeps every adapter it installed (sessions point
// at them, and a caller may still be registering on one that was just
// replaced); a process that exits with hosts installed and replaced, and a
// session still open, leaves nothing LeakSanitizer reports.
#include <gtest/gtest.h>

#include <cstdlib>

#include "signatures.h"
#include "vtfcsim/host.h"

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kLeakChecked = true;
#else
constexpr bool kLeakChecked = false;
#endif

void install_replace_and_exit() {
    for (int i = 0; i < 3; ++i) vtfcsim::install_in_process(vtfcsim::Host::demo());
    // a session opened on the last host and never closed, as by a library
    // still loaded when its process ends
    static vtfctest::Sig sig = vtfctest::fc_sig();
    vmk_MgmtUserHandle h = nullptr;
    if (vmk_MgmtUserInit(&sig.sig, VT_FCAPI_COOKIE, &h) != 0) std::_Exit(3);
    vtfcsim::install_in_process(nullptr);
    vtfcsim::install_in_process(vtfcsim::Host::demo());
    std::exit(0); // static destructors, then the leak check
}

TEST(SimInProcess, AdaptersKeptForSessionsAreNoLeaksAtExit) {
    if (!kLeakChecked) GTEST_SKIP() << "needs a build with -fsanitize=address (LeakSanitizer)";
    EXPECT_EXIT(install_replace_and_exit(), ::testing::ExitedWithCode(0), "");
}

// The host an adapter holds goes once it is replaced and its last session
// is closed; the adapter stays usable and refuses what comes after.
TEST(SimInProcess, AReplacedAdapterLetsGoOfItsHostAfterItsLastSession) {
    std::shared_ptr<vtfcsim::Host> first = vtfcsim::Host::demo();
    std::weak_ptr<vtfcsim::Host> watch = first;
    vtfcsim::install_in_process(first);
    first.reset();
    {
        vtfctest::Session s(vtfctest::fc_sig());
        ASSERT_EQ(s.rc(), 0);
        vtfcsim::install_in_process(vtfcsim::Host::demo());
        EXPECT_FALSE(watch.expired()) << "its session still uses it";
        vt_hba_cnt_cb cnt{};
        EXPECT_EQ(s.call(VT_GET_HBA_CNT, cnt), VMK_OK);
    }
    EXPECT_TRUE(watch.expired());
    vtfcsim::install_in_process(nullptr);
}

} // namespace
