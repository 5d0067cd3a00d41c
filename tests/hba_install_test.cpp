// `cmake --install` registers the library with SNIA HBA API loaders: one
// line "<name> <absolute path of libvthxp.so.1>" in a private hba.conf
// (pointed at through VTFC_HBA_CONF), however often installed, every other
// line kept; nothing with DESTDIR or when turned off; vtfc-hba-unregister
// takes it out again and leaves the rest.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "cli_run.h"

namespace {

using clitest::Env;
using clitest::kUnset;

// Runs the real install and the register and unregister scripts as child processes, then compares
// the hba.conf they leave in a temporary directory. Environment variables point the scripts at
// that file, so the system's own is not involved. The text below stands for what other vendors
// wrote there: it mixes tabs, spaces, an empty line and a trailing comment, and has to come
// through byte for byte. The helpers split a file into the library's lines and the rest, so both
// halves can be checked separately.
const std::string kOthers =
    "# \n# names and references to HBA libraries\n#\n"
    "org.example.other\t/opt/other/lib/libother.so\n"
    "\n"
    "net.example.third /usr/lib/libthird.so.3   # a comment\n";

// Splits at newlines and leaves them out. "a\n\nb\n" gives "a", "" and "b": empty lines are kept,
// the final newline adds none, and a last line without one still counts.
std::vector<std::string> lines_of(const std::string &text) {
    std::vector<std::string> out;
    size_t at = 0;
    while (at < text.size()) {
        size_t nl = text.find('\n', at);
        if (nl == std::string::npos) nl = text.size();
        out.push_back(text.substr(at, nl - at));
        at = nl + 1;
    }
    return out;
}

// The lines naming `name` as their first word.
std::vector<std::string> ours(const std::string &text, const std::string &name) {
    std::vector<std::string> out;
    for (const std::string &l : lines_of(text)) {
        const size_t b = l.find_first_not_of(" \t");
        if (b == std::string::npos) continue;
        // With nothing after the name, e is npos and substr() takes the rest of the line.
        // Comparing the whole word keeps a longer name that merely starts the same from matching.
        const size_t e = l.find_first_of(" \t", b);
        if (l.substr(b, e - b) == name) out.push_back(l);
    }
    return out;
}

// `text` without the lines naming `name`.
std::string without(const std::string &text, const std::string &name) {
    std::string out;
    for (const std::string &l : lines_of(text)) {
        // Handing ours() a single line makes it a yes or no test. An empty line yields nothing and
        // is therefore kept.
        if (!ours(l, name).empty()) continue;
        out += l + "\n";
    }
    return out;
}

class HbaInstall : public ::testing::Test {
protected:
    clitest::TempDir dir;
    std::string conf() const { return dir.file("hba.conf"); }
    std::string prefix() const { return dir.file("prefix"); }
    std::string lib_line() const {
        return std::string("com.vantrel.vthxp\t") + prefix() + "/" + LIBDIR + "/libvthxp.so.1";
    }
    clitest::Result install(Env env = {}) {
        // emplace() does not replace a key that is already there, so a test's own DESTDIR or
        // VTFC_NO_HBA_CONF wins over these defaults. The unset entries keep values from the
        // surrounding environment out of the run.
        env.emplace("VTFC_HBA_CONF", conf());
        env.emplace("VTFC_NO_HBA_CONF", kUnset);
        env.emplace("DESTDIR", kUnset);
        return clitest::run({CMAKE_COMMAND, "--install", BUILD_DIR, "--prefix", prefix()}, env);
    }
    clitest::Result unregister(const std::vector<std::string> &args = {}) {
        // Uses the copy of the script that was installed under the prefix, so install() has to
        // succeed first.
        std::vector<std::string> argv = {"/bin/sh", prefix() + "/sbin/vtfc-hba-unregister"};
        argv.insert(argv.end(), args.begin(), args.end());
        return clitest::run(argv, {{"VTFC_HBA_CONF", conf()}});
    }
    std::string read() const { return clitest::read_file(conf()); }
};

TEST_F(HbaInstall, OneLineAfterTwoInstallsOthersKept) {
    ASSERT_TRUE(dir.write("hba.conf", kOthers));
    // The second round meets the line written by the first and must not add another.
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        const clitest::Result r = install();
        ASSERT_EQ(r.code, 0) << r.out << r.err;
        const std::string now = read();
        EXPECT_EQ(ours(now, "com.vantrel.vthxp"), std::vector<std::string>{lib_line()});
        EXPECT_EQ(without(now, "com.vantrel.vthxp"), kOthers) << now;
    }
    // The line names the library that was installed.
    struct stat st;
    EXPECT_EQ(::stat((prefix() + "/" + LIBDIR + "/libvthxp.so.1").c_str(), &st), 0);
    // Execute bits are allowed but not required, everything else must be 0644: 0755 passes because
    // 0644 | 0111 is 0755, while 0664 fails.
    EXPECT_EQ(st.st_mode & 0777, 0644u | (st.st_mode & 0111)) << "an ordinary library file";
    struct stat cs;
    ASSERT_EQ(::stat(conf().c_str(), &cs), 0);
    EXPECT_EQ(cs.st_mode & 0777, 0644u);
}

TEST_F(HbaInstall, AnOldLineAndItsDuplicateBecomeOne) {
    // The two stale lines differ in path and in separator, one a space and one a tab, so they can
    // only be recognised by the name.
    const std::string before = kOthers + "com.vantrel.vthxp /old/place/libvthxp.so.1\n" +
                               "com.vantrel.vthxp\t/older/libvthxp.so.1\n";
    ASSERT_TRUE(dir.write("hba.conf", before));
    const clitest::Result r = install();
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_EQ(ours(read(), "com.vantrel.vthxp"), std::vector<std::string>{lib_line()});
    EXPECT_EQ(without(read(), "com.vantrel.vthxp"), kOthers);
}

TEST_F(HbaInstall, AMissingFileIsCreatedWithTheLine) {
    const clitest::Result r = install();
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    // A new file holds the line and nothing else, with no heading of its own.
    EXPECT_EQ(read(), lib_line() + "\n");
}

struct Skip {
    const char *what;
    Env env;
};

TEST_F(HbaInstall, StagedOrTurnedOffInstallsLeaveTheFileAlone) {
    const std::vector<Skip> cases = {
        {"DESTDIR", {{"DESTDIR", dir.file("stage")}}},
        {"VTFC_NO_HBA_CONF=1", {{"VTFC_NO_HBA_CONF", "1"}}},
    };
    for (const Skip &c : cases) {
        SCOPED_TRACE(c.what);
        // Written afresh for each case, so a change made by one cannot hide in the next.
        ASSERT_TRUE(dir.write("hba.conf", kOthers));
        struct stat before;
        ASSERT_EQ(::stat(conf().c_str(), &before), 0);
        Env env = c.env;
        const clitest::Result r = install(env);
        ASSERT_EQ(r.code, 0) << r.out << r.err;
        EXPECT_EQ(read(), kOthers);
        struct stat after;
        ASSERT_EQ(::stat(conf().c_str(), &after), 0);
        // Equal text is not enough: a file rewritten through a temporary copy and a rename would
        // read the same but have another inode number.
        EXPECT_EQ(after.st_ino, before.st_ino) << "the file was replaced";
        EXPECT_TRUE(clitest::contains(r.out, "HBA API registration: skipped")) << r.out;
    }
    // Staged: the library went under DESTDIR, and no file beside hba.conf
    // was left behind.
    struct stat st;
    // DESTDIR goes in front of the absolute prefix, which is why the two paths are simply joined.
    EXPECT_EQ(::stat((dir.file("stage") + prefix() + "/" + LIBDIR + "/libvthxp.so.1").c_str(), &st),
              0);
    // The -A option is needed because the name looked for begins with a dot, which a plain listing
    // leaves out.
    const clitest::Result ls = clitest::run({"/bin/ls", "-A", dir.path()});
    EXPECT_FALSE(clitest::contains(ls.out, ".hba.conf.vtfc-")) << ls.out;
}

TEST_F(HbaInstall, UnregisterRemovesOnlyTheLibrarysLine) {
    ASSERT_TRUE(dir.write("hba.conf", kOthers));
    ASSERT_EQ(install().code, 0);
    // Makes sure there is a line to remove; otherwise the next check would pass without the script
    // doing anything.
    ASSERT_EQ(ours(read(), "com.vantrel.vthxp").size(), 1u);
    clitest::Result r = unregister();
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_EQ(read(), kOthers);
    // Again: nothing to remove, the file is not rewritten.
    struct stat before;
    ASSERT_EQ(::stat(conf().c_str(), &before), 0);
    r = unregister();
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(clitest::contains(r.out, "does not name com.vantrel.vthxp")) << r.out;
    struct stat after;
    ASSERT_EQ(::stat(conf().c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(read(), kOthers);
    // A wrong command line.
    EXPECT_EQ(unregister({"--bogus"}).code, 2);
    // An option that needs a value but gets none ends with the same code as an unknown one.
    EXPECT_EQ(unregister({"--conf"}).code, 2);
}

TEST_F(HbaInstall, RegisterScriptRefusesAWrongCommandLine) {
    // Taken from the source tree, since this test installs nothing.
    const std::string script = std::string(SOURCE_DIR) + "/scripts/vtfc-hba-register";
    struct Case {
        std::vector<std::string> args;
        int code;
    };
    // Code 2 stands for a wrong command line. The last case is well formed but names a directory
    // that does not exist, so it fails with 1. A name of two words is refused because the first
    // blank ends the name in hba.conf.
    const Case cases[] = {
        {{}, 2},                                                // no --lib
        {{"--lib"}, 2},                                          // no value
        {{"--lib", "/x/libvthxp.so.1", "--name", "two words"}, 2},
        {{"--lib", "/x/libvthxp.so.1", "--nope"}, 2},
        {{"--lib", "/x/libvthxp.so.1", "--conf", "/nonexistent-dir/hba.conf"}, 1},
    };
    for (const Case &c : cases) {
        std::vector<std::string> argv = {"/bin/sh", script};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const clitest::Result r = clitest::run(argv, {{"VTFC_HBA_CONF", conf()}});
        EXPECT_EQ(r.code, c.code) << r.out << r.err;
    }
    struct stat st;
    // The file was not created beforehand, so a failing stat() proves that none of the runs made
    // it.
    EXPECT_NE(::stat(conf().c_str(), &st), 0) << "no refused run wrote the file";
}

} // namespace
