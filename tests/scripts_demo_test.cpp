// ./scripts/demo.sh on a clean build tree, as a newcomer runs it: it builds
// the library, the stand-in, the daemon and vtfcli and nothing of the test
// suite, says little while it does, lists the demo host and ends with where
// vtfcli is and how to put it on PATH.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "cli_run.h"

namespace {

// Executable regular files under `dir`, recursively.
void executables(const std::string &dir, std::vector<std::string> &out)
{
    DIR *d = ::opendir(dir.c_str());
    if (!d)
        return;
    while (dirent *e = ::readdir(d)) {
        std::string name = e->d_name;
        if (name == "." || name == "..")
            continue;
        std::string p = dir + "/" + name;
        struct stat st;
        if (::lstat(p.c_str(), &st) != 0)
            continue;
        if (S_ISDIR(st.st_mode))
            executables(p, out);
        else if (S_ISREG(st.st_mode) && (st.st_mode & S_IXUSR))
            out.push_back(p);
    }
    ::closedir(d);
}

std::vector<std::string> lines(const std::string &s)
{
    std::vector<std::string> v;
    size_t pos = 0;
    while (pos < s.size()) {
        size_t nl = s.find('\n', pos);
        v.push_back(s.substr(pos, nl - pos));
        pos = nl == std::string::npos ? s.size() : nl + 1;
    }
    return v;
}

TEST(Demo, BuildsOnlyWhatTheListingNeeds)
{
    clitest::TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    const std::string build = dir.file("build");
    clitest::Result r = clitest::run({"/bin/sh", SOURCE_DIR "/scripts/demo.sh"},
                                  {{"VTFC_BUILD_DIR", build}, {"CMAKE_BUILD_PARALLEL_LEVEL", "4"}});
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_EQ(r.err, "");

    std::vector<std::string> tests;
    executables(build + "/tests", tests);
    executables(build + "/fuzz", tests);
    EXPECT_TRUE(tests.empty()) << "built a test target: " << tests.front();
    struct stat st;
    EXPECT_EQ(::stat((build + "/tools/vtfcli/vtfcli").c_str(), &st), 0);
    EXPECT_EQ(::stat((build + "/sim/vtfcsimd").c_str(), &st), 0);

    // A short report: one line for the build, the listing, where vtfcli is.
    auto out = lines(r.out);
    ASSERT_GE(out.size(), 5u) << r.out;
    EXPECT_LE(out.size(), 15u) << "no build lines: " << r.out;
    EXPECT_EQ(out[0].rfind("vtfc: building vtfcli vtfcsimd in " + build + ": ", 0), 0u) << out[0];
    EXPECT_TRUE(clitest::contains(out[0], "100%")) << out[0];
    EXPECT_TRUE(clitest::contains(r.out, "\nINST  TYPE")) << r.out;
    EXPECT_EQ(out[out.size() - 3], "vtfcli is " + build + "/tools/vtfcli/vtfcli (the simulator "
                                   "daemon: " + build + "/sim/vtfcsimd).");
    EXPECT_EQ(out.back(), "  export PATH=\"" + build + "/tools/vtfcli:" + build + "/sim:$PATH\"");
}

} // namespace
