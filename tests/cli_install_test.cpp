// `cmake --install` of a built tree: vtfcli and vtfcsimd with the libraries
// they load, their man pages and vtfcli's bash completion; the installed
// vtfcli runs from where it was installed, and the completion completes.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>

#include "cli_run.h"

namespace {

// stat follows symbolic links, so a versioned library name that is a link counts only if the file
// it points to was installed too. Every stat failure, not just a missing file, reads as absent.
bool exists(const std::string &p)
{
    struct stat st;
    return ::stat(p.c_str(), &st) == 0;
}

// The install runs once, before the first test, and the tests share its tree through static
// members, because gtest builds a new fixture object for each test. SetUpTestSuite only stores the
// outcome, so each test first asserts that result_.code is 0; without that, a failed install would
// show up as puzzling missing files.
class Installed : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        dir_ = new clitest::TempDir;
        // The SNIA registration line goes to a private file, never the
        // host's /etc/hba.conf.
        result_ = clitest::run({CMAKE_COMMAND, "--install", BUILD_DIR, "--prefix", dir_->path()},
                               {{"VTFC_HBA_CONF", dir_->file("hba.conf")},
                                {"VTFC_NO_HBA_CONF", clitest::kUnset}});
    }
    static void TearDownTestSuite()
    {
        delete dir_;
        dir_ = nullptr;
    }
    // Dereferences dir_, so it is valid only between SetUpTestSuite and TearDownTestSuite, which
    // sets the pointer back to null.
    static std::string at(const std::string &rel) { return dir_->path() + "/" + rel; }
    // The words the completion offers for the command line `line` (the
    // last word being completed).
    static std::string complete(const std::string &line)
    {
        // Stands in for what bash prepares before it calls a completion function. read -ra splits
        // on blanks and drops a trailing one, so an empty word is added when the line ends in a
        // space: "vtfcli qos " gives vtfcli, qos and '' with COMP_CWORD 2, while "vtfcli fl" gives
        // two words with COMP_CWORD 1. Colons do not split here, so a world-wide name stays one
        // word. The path sits in single quotes and so must not contain one.
        const std::string script = "source '" + at("share/bash-completion/completions/vtfcli") +
                                   "'; read -ra COMP_WORDS <<< \"$LINE\"; "
                                   "[[ $LINE == *' ' ]] && COMP_WORDS+=(''); "
                                   "COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); _vtfcli; "
                                   "echo \"${COMPREPLY[*]}\"";
        // The line travels in the environment rather than in the script text, so its characters
        // need no shell quoting.
        return clitest::run({"/bin/bash", "-c", script}, {{"LINE", line}}).out;
    }
    static clitest::TempDir *dir_;
    static clitest::Result result_;
};
clitest::TempDir *Installed::dir_ = nullptr;
clitest::Result Installed::result_;

TEST_F(Installed, ProgramsLibrariesManPagesAndCompletion)
{
    ASSERT_EQ(result_.code, 0) << result_.out << result_.err;
    EXPECT_TRUE(exists(at("bin/vtfcli")));
    EXPECT_TRUE(exists(at("bin/vtfcsimd")));
    // The library directory is lib or lib64 depending on the platform, so either one satisfies the
    // check.
    EXPECT_TRUE(exists(at("lib/libvthxp.so.1")) || exists(at("lib64/libvthxp.so.1")));
    EXPECT_TRUE(exists(at("share/bash-completion/completions/vtfcli")));
    // The skip comes after the checks that need no man pages, so these have run either way, and a
    // failure among them still fails the test.
    if (!HAVE_HELP2MAN)
        GTEST_SKIP() << "help2man is not installed: no man pages";
    const std::string page = clitest::read_file(at("share/man/man1/vtfcli.1"));
    // The section title may be written with or without quotes in the roff source; both forms are
    // accepted.
    EXPECT_TRUE(clitest::contains(page, ".SH \"EXIT STATUS\"") ||
                clitest::contains(page, ".SH EXIT STATUS"))
        << page.substr(0, 400);
    EXPECT_TRUE(clitest::contains(page, "vtfcli nvram set")) << "every command's help";
    EXPECT_TRUE(clitest::contains(clitest::read_file(at("share/man/man1/vtfcsimd.1")), "\\-\\-socket"))
        << "the daemon's options (roff escapes the dashes)";
}

TEST_F(Installed, TheInstalledCliRunsFromItsPlace)
{
    ASSERT_EQ(result_.code, 0) << result_.err;
    // With LD_LIBRARY_PATH unset, a library path set for the test run cannot help the program find
    // its libraries.
    clitest::Result r = clitest::run({at("bin/vtfcli"), "--embedded", "list", "--json"},
                                     {{"LD_LIBRARY_PATH", clitest::kUnset}});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(clitest::contains(r.out, "\"wwpn\": \"21:00:00:1b:7a:17:00:01\"")) << r.out;
}

TEST_F(Installed, CompletionOffersCommandsOptionsRegionsAndParameters)
{
    ASSERT_EQ(result_.code, 0) << result_.err;
    // A trailing space in line matters: with it the next word is completed, without it the last
    // word is. An empty offered means that no word is proposed, as after "EnableADISC ", where the
    // value is the user's to type.
    struct Case {
        const char *line;
        const char *offered;
    };
    const Case cases[] = {
        {"vtfcli ", "list info flash vpd nvram events targets luns scsi cna temp beacon vport "
                    "stats sfp loopback fwdump qos help"},
        {"vtfcli help ", "list info flash vpd nvram events targets luns scsi cna temp beacon vport "
                         "stats sfp loopback fwdump qos"},
        {"vtfcli qos ", "show set"},
        {"vtfcli qos set -i 5 --", "--help --instance --entry --clear --json"},
        {"vtfcli stats --", "--help --instance --remote --watch --interval --count --json"},
        {"vtfcli stats -i 0 --remote ", ""},
        {"vtfcli loopback -i 0 --y", "--yes"},
        {"vtfcli fwdump -i 0 --f", "--force"},
        {"vtfcli sfp --r", "--raw"},
        {"vtfcli scsi ", "inquiry readcap"},
        {"vtfcli scsi inquiry -i 0 -t 0 --page ", "0x00 0x80 0x83"},
        {"vtfcli scsi readcap -i 0 --wwpn 50:01:b7:a1:70:c8:05:06 --r", "--raw"},
        {"vtfcli luns -i 0 -t 1 --", "--help --instance --target --wwpn --maxlen --json"},
        {"vtfcli targets --", "--help --instance --all --inquiry --json"},
        {"vtfcli fl", "flash"},
        {"vtfcli flash ", "regions versions read update"},
        {"vtfcli --socket /tmp/s.sock nv", "nvram"},
        {"vtfcli nvram set -i 0 EnableA", "EnableADISC EnableAck0 EnableAltBootDevice"},
        {"vtfcli nvram get -i 0 PortNam", "PortName PortName0 PortName1 PortName2 PortName3 "
                                          "PortName4 PortName5 PortName6 PortName7"},
        {"vtfcli nvram set -i 0 EnableADISC ", ""},
        {"vtfcli flash read -i 0 -r nvr", "nvram nvram_0 nvram_1 nvram_exp nvram_exp_1 "
                                          "nvram_exp_2 nvram_2 nvram_3 nvram_bkp_exp"},
        {"vtfcli nvram set --", "--help --instance --no-reset --force"},
        {"vtfcli list -", "--help --json"},
        {"vtfcli events --", "--help --instance --follow --json --wait"},
        {"vtfcli vport ", "list"},
        {"vtfcli vport list --", "--help --json"},
        {"vtfcli beacon -i 0 ", "on off status"},
        {"vtfcli cna -i 2 --", "--help --instance --json --dcbx --xgmac"},
        {"vtfcli flash update -i 0 -r boot -f /nonexistent/x --b", "--backup"},
    };
    // The comparison is exact, so the order of the words counts as well as their presence. The
    // newline comes from echo, which prints one even when nothing is offered.
    for (const Case &c : cases)
        EXPECT_EQ(complete(c.line), std::string(c.offered) + "\n") << c.line;
}

} // namespace
