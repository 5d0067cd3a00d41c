// Debug log: line formats on standard error and in the log file, the level
// mask from VT_FCAPI_DEBUG, numbers, long lines, dumps and locking.
#include "stderr_capture.h"

#include "vt_log.h"
#include "vt_sem.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <regex>
#include <sched.h>
#include <sstream>
#include <string>
#include <sys/ipc.h>
#include <sys/mount.h>
#include <sys/sem.h>
#include <sys/socket.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <thread>
#include <vector>

#ifndef TMPFS_MAGIC
// File system type that statfs reports for tmpfs, used below to confirm that a private mount is in
// place before anything is written there.
#define TMPFS_MAGIC 0x01021994
#endif

namespace {

using vtfctest::file_exists;
using vtfctest::read_file;

// Matches a stamp such as "Jan 05 12:34:56: ", including the blank after the last colon, so what
// follows the match is the message itself.
const std::regex kStamp(R"(^[A-Z][a-z]{2} [0-3][0-9] [0-2][0-9]:[0-5][0-9]:[0-6][0-9]: )");

// Strips and checks the time stamp in front of one file line.
std::string unstamp(const std::string &line)
{
    // Only the start of the text is looked at, so for several lines just the first loses its
    // stamp. Without a stamp the whole text comes back inside a marker, which fails the comparison
    // and shows what was found.
    std::smatch m;
    if (!std::regex_search(line, m, kStamp))
        return "<no stamp: " + line + ">";
    return line.substr(m.length(0));
}

// Newlines are dropped and a final newline adds no empty entry: "a\nb\n" gives two lines. A last
// line without a newline counts as well, so the count alone does not prove that the text was
// terminated.
std::vector<std::string> split_lines(const std::string &text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string l;
    while (std::getline(in, l))
        lines.push_back(l);
    return lines;
}

void set_log_path(const std::string &p)
{
    // Clearing the whole array also wipes the tail of a longer earlier path, and the byte kept
    // back from the copy stays as the terminator.
    std::memset(vtlog_path, 0, sizeof(vtlog_path));
    std::strncpy(vtlog_path, p.c_str(), sizeof(vtlog_path) - 1);
}

// Guards the real log file: no test may create it.
class NoDefaultLogFile : public ::testing::Environment {
public:
    void SetUp() override { existed_ = file_exists(VT_DEFAULT_LOG_PATH); }
    void TearDown() override
    {
        // If the file was there before the run, its presence afterwards proves nothing, so the
        // check is made only when it was absent.
        if (!existed_) {
            EXPECT_FALSE(file_exists(VT_DEFAULT_LOG_PATH)) << "a test wrote the real log file";
        }
    }

private:
    bool existed_ = false;
};
// The initializer registers the environment before main runs the tests. GoogleTest takes ownership
// of the object, so it must not be deleted here.
const auto *const kGuard = ::testing::AddGlobalTestEnvironment(new NoDefaultLogFile);

// Fixture for tests that change the logger's global state: path, mask, open stream and semaphore
// id. SetUp gives each test a scratch path and a zero mask, and TearDown puts the semaphore id
// back, so that a removed or private semaphore does not reach the next test.
class DebugLog : public ::testing::Test {
protected:
    void SetUp() override
    {
        set_log_path(logfile_);
        vt_debug = 0;
        saved_sem_ = api_dbg_sem_id;
        cap_ = std::make_unique<vtfctest::StderrCapture>(dir_.file("stderr.txt"));
    }
    void TearDown() override
    {
        // Standard error goes back first, while the scratch directory that holds the captured text
        // still exists.
        cap_->restore();
        vt_debug = 0;
        if (vtdbg_fp != nullptr) {
            std::fclose(vtdbg_fp);
            vtdbg_fp = nullptr;
        }
        api_dbg_sem_id = saved_sem_;
        // Leaves a path in a directory about to vanish: never the default.
        set_log_path(logfile_);
    }
    std::string err() const { return cap_->text(); }
    std::string file() const { return read_file(logfile_); }
    // Tells a file that was never created from an empty one, which comparing the text alone could
    // not.
    bool file_written() const { return file_exists(logfile_); }

    // Members are destroyed in reverse order, so the directory outlives the capture file inside
    // it.
    vtfctest::ScratchDir dir_;
    std::string logfile_ = dir_.file("vt.log");
    std::unique_ptr<vtfctest::StderrCapture> cap_;
    int saved_sem_ = -1;
};

TEST_F(DebugLog, FunctionScopedLineGoesToStderrOnlyWithoutFileBit)
{
    // The two bits add up to 6 and leave out bit 0, the one that turns the log file on.
    vt_debug = VT_DEBUG_LEVEL_2 | VT_DEBUG_LEVEL_3; // VT_FCAPI_DEBUG=6
    vtfcapi_dbg_print("vtfcapi_load_lib", ": entered", 0, VT_NO_NUM, VT_NL);
    EXPECT_EQ(err(), "vtfcapi_load_lib: entered\n");
    EXPECT_FALSE(file_written());
}

TEST_F(DebugLog, FileBitAddsStampedLineAndClosesTheFile)
{
    // 7 is the file bit plus the trace and error bits.
    vt_debug = 7;
    vtfcapi_dbg_print("vtfcapi_load_lib", ": failed, status=", 6, VT_DEC_NUM, VT_NL);
    EXPECT_EQ(err(), "vtfcapi_load_lib: failed, status=6\n");
    const std::string f = file();
    ASSERT_TRUE(std::regex_search(f, kStamp)) << f;
    EXPECT_EQ(unstamp(f), "vtfcapi_load_lib: failed, status=6\n");
    // The print closes the file itself, so the second print below has to open it again and append.
    EXPECT_EQ(vtdbg_fp, nullptr);
    EXPECT_EQ(std::string(vtlog_path), logfile_); // a preset path is kept

    // Appends: a second line, stamped too.
    vtfcapi_dbg_print("vtfcapi_load_lib", ": done", 0, VT_NO_NUM, VT_NL);
    const auto lines = split_lines(file());
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(unstamp(lines[1]), "vtfcapi_load_lib: done");
}

TEST_F(DebugLog, LevelMaskDecidesOutputsNotMessages)
{
    // Any non-zero mask sends the line to standard error, even 0x80000000, which has no named
    // level. Only bit 0 adds the file: 0x10 writes to one place, 0x11 to both.
    struct {
        uint32_t mask;
        bool to_stderr;
        bool to_file;
    } const cases[] = {
        {0x0, false, false}, {0x1, true, true},   {0x2, true, false}, {0x4, true, false},
        {0x6, true, false},  {0x7, true, true},   {0x8, true, false}, {0x10, true, false},
        {0x11, true, true},  {0x80000000u, true, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.mask);
        // Each row starts with no output and no file, since file_written() would otherwise report
        // the file of an earlier row.
        cap_->clear();
        std::remove(logfile_.c_str());
        vt_debug = c.mask;
        vtfcapi_dbg_print("f", ": m", 0, VT_NO_NUM, VT_NL);
        EXPECT_EQ(err(), c.to_stderr ? "f: m\n" : "");
        EXPECT_EQ(file_written(), c.to_file);
        if (c.to_file) {
            EXPECT_EQ(unstamp(file()), "f: m\n");
        }
    }
}

TEST_F(DebugLog, HandleScopedMessageInTwoCallsIsOneStampedLine)
{
    vt_debug = 7;
    // The number is held with the text in the line buffer until a call with VT_NL ends the line.
    vtfcapi_dbg_print("HXOpenDevice", "(", 3, VT_DEC_NUM, VT_NNL);
    EXPECT_EQ(err(), ""); // the line is still open
    vtfcapi_dbg_print(nullptr, "): entered.", 0, VT_NO_NUM, VT_NL);
    EXPECT_EQ(err(), "HXOpenDevice(3): entered.\n");
    const std::string f = file();
    // A single line shows that the second call neither started a new one nor added a stamp of its
    // own.
    ASSERT_EQ(split_lines(f).size(), 1u) << f;
    EXPECT_EQ(unstamp(f), "HXOpenDevice(3): entered.\n");
}

TEST_F(DebugLog, LineHelpersWriteOnlyAtTheirLevel)
{
    // Unlike vtfcapi_dbg_print, which writes under any non-zero mask, these helpers compare their
    // own level with the mask first.
    vt_debug = VT_DEBUG_LEVEL_3;
    vt_log_func(VT_DEBUG_LEVEL_2, "vtfcapi_load_lib", ": entered");
    vt_log_handle(VT_DEBUG_LEVEL_2, "HXOpenDevice", 3, "): entered.");
    EXPECT_EQ(err(), "");

    vt_log_func(VT_DEBUG_LEVEL_3, "vtfcapi_load_lib", ": Unsupported device_id=", 0xB102,
                VT_HEX_NUM);
    vt_log_handle(VT_DEBUG_LEVEL_3, "HXOpenDevice", 3, "): get pdb failed.");
    // A signed handle widened by sign extension, as the vendor API does.
    vt_log_handle(VT_DEBUG_LEVEL_3, "HXCloseDevice", static_cast<uint64_t>(int64_t{-1}),
                  "): exiting, rval=", 0x2000006D, VT_HEX_NUM);
    // The handle -1 was widened to 64 bits before the call, so it prints as 2 to the power of 64
    // minus 1.
    EXPECT_EQ(err(), "vtfcapi_load_lib: Unsupported device_id=B102h\n"
                     "HXOpenDevice(3): get pdb failed.\n"
                     "HXCloseDevice(18446744073709551615): exiting, rval=2000006Dh\n");
}

TEST_F(DebugLog, NumbersInEachRadix)
{
    // Hexadecimal numbers get an "h" only from ten upwards: 9 stays "9", 10 becomes "Ah". Other
    // radixes have no suffix, so 8 in radix 8 is "10" and 5 in radix 2 is "101". VT_NO_NUM drops
    // the number, here 42, altogether.
    struct {
        uint64_t n;
        uint8_t radix;
        const char *text;
    } const cases[] = {
        {0, VT_HEX_NUM, "0"},
        {9, VT_HEX_NUM, "9"},
        {10, VT_HEX_NUM, "Ah"},
        {16, VT_HEX_NUM, "10h"},
        {255, VT_HEX_NUM, "FFh"},
        {0x2000007Bu, VT_HEX_NUM, "2000007Bh"},
        {UINT64_MAX, VT_HEX_NUM, "FFFFFFFFFFFFFFFFh"},
        {0, VT_DEC_NUM, "0"},
        {10, VT_DEC_NUM, "10"},
        {1234567890123ull, VT_DEC_NUM, "1234567890123"},
        // signed values arrive sign-extended
        {static_cast<uint64_t>(static_cast<int64_t>(-1)), VT_DEC_NUM, "18446744073709551615"},
        {42, VT_NO_NUM, ""},
        {8, 8, "10"},
        {5, 2, "101"},
    };
    vt_debug = VT_DEBUG_LEVEL_2;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        cap_->clear();
        vtfcapi_dbg_print(nullptr, "n=", c.n, c.radix, VT_NL);
        EXPECT_EQ(err(), std::string("n=") + c.text + "\n");
    }
}

TEST_F(DebugLog, OutputNumberDirectly)
{
    // The mask is still 0 from SetUp, and yet the text appears: these two low-level calls do not
    // check the mask, so their callers must.
    vtfcapi_dbg_output_number(0, VT_HEX_NUM);
    vtfcapi_dbg_putc(' ');
    vtfcapi_dbg_output_number(9, VT_HEX_NUM);
    vtfcapi_dbg_putc(' ');
    vtfcapi_dbg_output_number(16, VT_HEX_NUM);
    vtfcapi_dbg_putc(' ');
    vtfcapi_dbg_output_number(0xABCDEF, VT_HEX_NUM);
    vtfcapi_dbg_putc('\n');
    EXPECT_EQ(err(), "0 9 10h ABCDEFh\n");
}

TEST_F(DebugLog, MessageTextIsNeverAFormat)
{
    vt_debug = 7;
    // The name and the message both contain conversions. Used as a format, %n would write through
    // an argument that was never passed.
    vtfcapi_dbg_print("%s%n", ": 100% %d %x %n%n%s", 0, VT_NO_NUM, VT_NL);
    EXPECT_EQ(err(), "%s%n: 100% %d %x %n%n%s\n");
    EXPECT_EQ(unstamp(file()), "%s%n: 100% %d %x %n%n%s\n");
}

TEST_F(DebugLog, LineOf251CharactersIsWrittenAtOnce)
{
    vt_debug = VT_DEBUG_LEVEL_2;
    // The name is null, so the length counted is that of the message alone.
    const std::string s250(250, 'a');
    vtfcapi_dbg_print(nullptr, s250.c_str(), 0, VT_NO_NUM, VT_NNL);
    EXPECT_EQ(err(), ""); // 250 characters stay in the buffer
    vtfcapi_dbg_print(nullptr, "b", 0, VT_NO_NUM, VT_NNL);
    EXPECT_EQ(err(), s250 + "b"); // the 251st sends the piece out
    vtfcapi_dbg_print(nullptr, "c", 0, VT_NO_NUM, VT_NL);
    // The piece already sent is not repeated; the last call adds only "c" and the newline.
    EXPECT_EQ(err(), s250 + "bc\n");
}

TEST_F(DebugLog, LineOf300CharactersIsTwoPiecesStampedOnce)
{
    vt_debug = 7;
    std::string s;
    // Repeating the alphabet instead of one letter makes a lost, doubled or swapped character at
    // the split visible.
    for (int i = 0; i < 300; ++i)
        s += static_cast<char>('A' + i % 26);
    vtfcapi_dbg_print(nullptr, s.c_str(), 0, VT_NO_NUM, VT_NL);
    EXPECT_EQ(err(), s + "\n");
    const std::string f = file();
    ASSERT_TRUE(std::regex_search(f, kStamp)) << f;
    EXPECT_EQ(unstamp(f), s + "\n"); // the stamp leads the first piece
    EXPECT_EQ(split_lines(f).size(), 1u);
}

// The pieces are separate writes: 251 characters, then 49 and the newline.
TEST_F(DebugLog, LongLinePiecesAreSeparateWrites)
{
    int sv[2];
    // SOCK_SEQPACKET keeps record boundaries, so each write to standard error arrives as one
    // separate recv. A pipe or a plain file would join them.
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET, 0, sv), 0);
    // Text still buffered has to leave through the old descriptor, or it would be counted as a
    // record here.
    std::fflush(stderr);
    // Keeps the fixture's capture descriptor so that it can be put back as descriptor 2 after the
    // print.
    const int saved = ::dup(2);
    ::dup2(sv[0], 2);
    vt_debug = VT_DEBUG_LEVEL_2;
    const std::string s(300, 'x');
    vtfcapi_dbg_print(nullptr, s.c_str(), 0, VT_NO_NUM, VT_NL);
    ::dup2(saved, 2);
    ::close(saved);
    ::close(sv[0]);
    std::vector<size_t> sizes;
    char buf[1024];
    ssize_t n;
    // The records are already queued when this loop starts, and the writing end is closed, so it
    // ends once they are used up instead of blocking.
    while ((n = ::recv(sv[1], buf, sizeof(buf), MSG_DONTWAIT)) > 0)
        sizes.push_back(static_cast<size_t>(n));
    ::close(sv[1]);
    // The second size is the remaining 49 characters plus the newline.
    EXPECT_EQ(sizes, (std::vector<size_t>{251, 50}));
}

TEST_F(DebugLog, MaskZeroPrintsNothingAndOpensNothing)
{
    vt_debug = 0;
    vtfcapi_dbg_print("f", ": m", 1, VT_DEC_NUM, VT_NL);
    EXPECT_EQ(err(), "");
    EXPECT_FALSE(file_written());

    // With the mask at 0 an empty path is not defaulted and nothing opens.
    vtlog_path[0] = '\0';
    // The mask is tested before the path: the call returns null and leaves vtlog_path as it was.
    // TearDown sets a scratch path again afterwards.
    EXPECT_EQ(vtfcapi_dbg_get_fptr(), nullptr);
    EXPECT_STREQ(vtlog_path, "");
}

TEST_F(DebugLog, UnopenableFileStillLogsToStderr)
{
    // The parent directory is never created, so opening the file fails. That must not cost the
    // line on standard error.
    set_log_path(dir_.file("missing-dir/vt.log"));
    vt_debug = 7;
    vtfcapi_dbg_print("f", ": still here", 0, VT_NO_NUM, VT_NL);
    EXPECT_EQ(err(), "f: still here\n");
    EXPECT_EQ(vtdbg_fp, nullptr);
}

// The default path is taken only when none is set.  Checked in a child with
// a private, empty /usr/lib so that no real file is touched.
TEST_F(DebugLog, EmptyPathDefaultsToTheSystemLogFile)
{
    // The changed path, the mask and the mounts stay in the child. It leaves through _exit so that
    // it does not go on running tests or flush buffers inherited from the parent.
    const pid_t pid = ::fork();
    ASSERT_NE(pid, -1);
    if (pid == 0) {
        // A new mount namespace needs privileges that a test run may lack. Code 77 marks this
        // case, and the parent turns it into a skip.
        if (::unshare(CLONE_NEWNS) != 0)
            ::_exit(77);
        // Mounts are made private all the way down first, because a shared mount would pass the
        // tmpfs on to the rest of the system.
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            ::_exit(77);
        if (::mount("tmpfs", "/usr/lib", "tmpfs", 0, "size=1m") != 0)
            ::_exit(77);
        struct statfs sf;
        // Confirms that /usr/lib really is the tmpfs before the print below writes into it. Code
        // 78 is not a skip: the parent reports it as a failure.
        if (::statfs("/usr/lib", &sf) != 0 || sf.f_type != TMPFS_MAGIC)
            ::_exit(78);
        vtlog_path[0] = '\0';
        vt_debug = 7;
        vtfcapi_dbg_print("f", ": default", 0, VT_NO_NUM, VT_NL);
        // Separate exit codes tell the parent what went wrong: 2 for the path, 3 for the contents
        // of the file.
        if (std::strcmp(vtlog_path, "/usr/lib/libvthxp.log") != 0)
            ::_exit(2);
        const std::string f = read_file("/usr/lib/libvthxp.log");
        if (unstamp(f) != "f: default\n")
            ::_exit(3);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77)
        GTEST_SKIP() << "no private mount namespace available";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// ---- dumps ----------------------------------------------------------------

const std::string kHead8 = std::string(" 0    1    2    3    4    5    6    7   ") +
                           " 8    9    Ah   Bh   Ch   Dh   Eh   Fh\n";
const std::string kRule8 = std::string("---------------------------------------") +
                           "---------------------------------------\n";
// Eight columns in steps of two: the headings are byte offsets within a 16-byte line of half
// words.
const std::string kHead16 = std::string("   0      2      4      6      8") + "      Ah     Ch     Eh\n";
const std::string kRule16 = std::string("----------------------------") + "--------------------------\n";
// Four words per line, so the offsets go up in steps of four.
const std::string kHead32 = std::string("       0          4") + "          8          Ch\n";
const std::string kRule32 = std::string("----------------------") + "--------------------\n";
const std::string kHead64 = std::string("               0") + "                  4\n";
const std::string kRule64 = "-----------------------------------\n";

TEST_F(DebugLog, DumpBytes)
{
    // 18 bytes are one full line of 16 and a second of two.
    uint8_t data[18];
    for (int i = 0; i < 18; ++i)
        data[i] = static_cast<uint8_t>(i);
    vtfcapi_dbg_dump("dump8", data, 8, 18);
    // A full line ends right after its last value, while a partly filled one keeps the two blanks
    // that separate values, as after "11h".
    EXPECT_EQ(err(), "dump8\n" + kHead8 + kRule8 +
                         " 0    1    2    3    4    5    6    7    8    9    Ah   Bh   Ch   Dh   Eh   Fh\n"
                         "10h  11h  \n" +
                         kRule8);
}

TEST_F(DebugLog, DumpBytesPadding)
{
    // Each byte takes three characters, right-aligned with room for the suffix: 0x05 is " 5 ",
    // 0x0A is " Ah" and 0x1A is "1Ah". Two blanks follow.
    const uint8_t data[] = {0x05, 0x1A, 0x0A, 0xFF};
    vtfcapi_dbg_dump("b", data, 8, 4);
    EXPECT_EQ(err(), "b\n" + kHead8 + kRule8 + " 5   1Ah   Ah  FFh  \n" + kRule8);
}

TEST_F(DebugLog, DumpHalfWordsFullLine)
{
    // Eight values fill the line exactly, so no second, empty line may appear before the closing
    // rule.
    const uint16_t data[] = {0x0001, 0x000A, 0x00FF, 0x1234, 0xABCD, 0x0000, 0x0009, 0xFFFF};
    vtfcapi_dbg_dump("w16", data, 16, 8);
    EXPECT_EQ(err(), "w16\n" + kHead16 + kRule16 +
                         "   1      Ah    FFh  1234h  ABCDh     0      9   FFFFh\n" + kRule16);
}

TEST_F(DebugLog, DumpWords)
{
    // The fifth word starts a second line. Cells are nine characters wide, eight digits and the
    // suffix, so DEADBEEFh needs no padding.
    const uint32_t data[] = {0, 0xDEADBEEF, 0x10, 0x7, 0x12345};
    vtfcapi_dbg_dump("w32", data, 32, 5);
    EXPECT_EQ(err(), "w32\n" + kHead32 + kRule32 +
                         "       0   DEADBEEFh        10h         7\n"
                         "   12345h  \n" +
                         kRule32);
}

TEST_F(DebugLog, DumpDoubleWordsPadsOnlyShortValues)
{
    // Values of up to seven digits are padded to 17 characters, but 0x12345678 has eight and is
    // written without padding, so its line is not aligned with the one above.
    const uint64_t data[] = {9, 0x1234567, 0x12345678, 0x123456789ABCDEF0ull, 0xA};
    vtfcapi_dbg_dump("w64", data, 64, 5);
    EXPECT_EQ(err(), "w64\n" + kHead64 + kRule64 +
                         "               9            1234567h\n"
                         "12345678h  123456789ABCDEF0h\n"
                         "               Ah  \n" +
                         kRule64);
}

TEST_F(DebugLog, DumpEdgeCases)
{
    const uint32_t five = 5;
    // A count of 0 still gives the heading and both rules. A width other than 8, 16, 32 or 64
    // gives the title alone, and with a null title nothing. The buffer is a single 32-bit value,
    // so those rows also rely on no data being read.
    struct {
        const char *title;
        uint8_t wd;
        uint64_t count;
        std::string expected;
    } const cases[] = {
        {"t", 8, 0, "t\n" + kHead8 + kRule8 + kRule8},
        {"", 32, 1, kHead32 + kRule32 + "       5   \n" + kRule32},
        {nullptr, 64, 0, kHead64 + kRule64 + kRule64},
        {"odd", 12, 4, "odd\n"},
        {nullptr, 0, 4, ""},
        {"w16 none", 16, 0, "w16 none\n" + kHead16 + kRule16 + kRule16},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.expected);
        cap_->clear();
        vtfcapi_dbg_dump(c.title, &five, c.wd, c.count);
        EXPECT_EQ(err(), c.expected);
    }
    cap_->clear();
    vtfcapi_dbg_dump("null", nullptr, 16, 3); // no data without a buffer
    EXPECT_EQ(err(), "null\n" + kHead16 + kRule16 + kRule16);
}

TEST_F(DebugLog, DumpGoesToTheFileUnstampedAndTheNextPrintClosesIt)
{
    vt_debug = 7;
    const uint8_t data[] = {1, 2};
    vtfcapi_dbg_dump("d", data, 8, 2);
    const std::string dumped = "d\n" + kHead8 + kRule8 + " 1    2   \n" + kRule8;
    EXPECT_EQ(err(), dumped);
    // The dump has to flush the stream itself, since the file is read here before anything closes
    // it.
    EXPECT_EQ(file(), dumped); // on disk although the file is still open
    EXPECT_NE(vtdbg_fp, nullptr);
    // The print reuses the stream left open by the dump, writes its stamped line after it and then
    // closes the file.
    vtfcapi_dbg_print("f", ": after", 0, VT_NO_NUM, VT_NL);
    EXPECT_EQ(vtdbg_fp, nullptr);
    const std::string f = file();
    ASSERT_EQ(f.substr(0, dumped.size()), dumped);
    // Cutting at the length of the dump shows that the stamp starts directly behind it, and that
    // the dump itself has none.
    EXPECT_EQ(unstamp(f.substr(dumped.size())), "f: after\n");
}

// ---- VT_FCAPI_DEBUG ----------------------------------------------------

void remove_debug_semaphore()
{
    // Without IPC_CREAT this only looks the key up and returns -1 if there is no such semaphore.
    // The key is system-wide, so the removal affects every process that uses it.
    const int id = ::semget(VT_DBG_SEMKEY, 1, 0);
    if (id != -1)
        ::semctl(id, 0, IPC_RMID);
}

TEST_F(DebugLog, DebugVariableIsParsedAsHex)
{
    // Digits are hexadecimal with or without 0x, so "12" is 0x12. Parsing stops at the first other
    // character: "7z" gives 7, while " 7" and "-1" give 0 because neither blanks nor a sign are
    // skipped. "123456789" needs more than 32 bits and becomes 0xFFFFFFFF instead of losing its
    // top digit.
    struct {
        const char *value;
        uint32_t mask;
    } const cases[] = {
        {"6", 0x6},          {"7", 0x7},        {"1f", 0x1F},         {"1F", 0x1F},
        {"0x10", 0x10},      {"0X1e", 0x1E},    {"12", 0x12},         {"0x", 0},
        {"", 0},             {"zz", 0},         {"hello", 0},         {"7z", 0x7},
        {"0x6 7", 0x6},      {"-1", 0},         {" 7", 0},            {"ffffffff", 0xFFFFFFFFu},
        {"00000002", 0x2},   {"123456789", 0xFFFFFFFFu},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.value);
        // A non-zero start value shows that the rows expecting 0 really had the mask overwritten.
        vt_debug = 0xABCD;
        ASSERT_EQ(::setenv("VT_FCAPI_DEBUG", c.value, 1), 0);
        vtfcapi_set_debug_level();
        EXPECT_EQ(vt_debug, c.mask);
    }
    ::unsetenv("VT_FCAPI_DEBUG");
}

TEST_F(DebugLog, UnsetDebugVariableChangesNothing)
{
    // Any semaphore left by an earlier test is removed, or the last check could not tell that this
    // call created none.
    remove_debug_semaphore();
    api_dbg_sem_id = -1;
    ::unsetenv("VT_FCAPI_DEBUG");
    vt_debug = 0x42;
    vtfcapi_set_debug_level();
    EXPECT_EQ(vt_debug, 0x42u);
    EXPECT_EQ(api_dbg_sem_id, -1);
    EXPECT_EQ(::semget(VT_DBG_SEMKEY, 1, 0), -1); // nothing created
}

TEST_F(DebugLog, NonHexDebugVariableGivesNoOutputButObtainsTheSemaphore)
{
    remove_debug_semaphore();
    api_dbg_sem_id = -1;
    ASSERT_EQ(::setenv("VT_FCAPI_DEBUG", "verbose", 1), 0);
    vtfcapi_set_debug_level();
    ::unsetenv("VT_FCAPI_DEBUG");
    EXPECT_EQ(vt_debug, 0u);
    ASSERT_NE(api_dbg_sem_id, -1);
    // Looking the key up again gives the same id, so the semaphore is the one shared under
    // VT_DBG_SEMKEY and not a private one.
    EXPECT_EQ(::semget(VT_DBG_SEMKEY, 1, 0), api_dbg_sem_id);
    // A value of 1 means that the lock is free; a new semaphore starting at 0 would block the
    // first print.
    EXPECT_EQ(::semctl(api_dbg_sem_id, 0, GETVAL), 1);
    vtfcapi_dbg_print("f", ": m", 0, VT_NO_NUM, VT_NL);
    EXPECT_EQ(err(), "");
    EXPECT_FALSE(file_written());
}

TEST_F(DebugLog, DebugSemaphoreIsObtainedOnceAndKept)
{
    remove_debug_semaphore();
    api_dbg_sem_id = -1;
    ASSERT_EQ(::setenv("VT_FCAPI_DEBUG", "0x6", 1), 0);
    vtfcapi_set_debug_level();
    const int first = api_dbg_sem_id;
    ASSERT_NE(first, -1);
    // With an id already stored, a second call must leave it in place.
    vtfcapi_set_debug_level();
    EXPECT_EQ(api_dbg_sem_id, first);
    ::unsetenv("VT_FCAPI_DEBUG");
    // Print and dump give the lock back.
    vtfcapi_dbg_print("f", ": m", 0, VT_NO_NUM, VT_NL);
    const uint8_t b = 1;
    vtfcapi_dbg_dump("d", &b, 8, 1);
    // A print or a dump that kept the lock would leave the value at 0 and block the next one.
    EXPECT_EQ(::semctl(first, 0, GETVAL), 1);
    EXPECT_EQ(split_lines(err()).front(), "f: m");
}

// ---- locking -------------------------------------------------------------

TEST_F(DebugLog, PrintWaitsForTheDebugSemaphore)
{
    api_dbg_sem_id = vtfcapi_sem_get(VT_DBG_SEMKEY);
    ASSERT_NE(api_dbg_sem_id, -1);
    vt_debug = VT_DEBUG_LEVEL_2;
    // Taken before the fork, so the child is certain to find the lock held.
    ASSERT_EQ(vtfcapi_sem_wait(api_dbg_sem_id), 0); // held by this process
    // The pipe tells the parent that the child is running. Without it, the empty output checked
    // below could just mean that the child had not started yet.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t pid = ::fork();
    ASSERT_NE(pid, -1);
    if (pid == 0) {
        char r = 'r';
        if (::write(ready[1], &r, 1) != 1)
            ::_exit(1);
        // The child inherits the captured standard error, so its line appears in the parent's
        // err().
        vtfcapi_dbg_print("child", ": line", 0, VT_NO_NUM, VT_NL);
        ::_exit(0);
    }
    char r;
    ASSERT_EQ(::read(ready[0], &r, 1), 1);
    ::usleep(300 * 1000);
    EXPECT_EQ(err(), ""); // still waiting for the lock
    // Lets the child go on; its exit status and its line are checked only after it has ended.
    EXPECT_EQ(vtfcapi_sem_signal(api_dbg_sem_id), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(err(), "child: line\n");
    ::close(ready[0]);
    ::close(ready[1]);
}

// Stamp and line of one process are never split by another's.
TEST_F(DebugLog, StampedLinesOfProcessesDoNotInterleave)
{
    api_dbg_sem_id = vtfcapi_sem_get(VT_DBG_SEMKEY);
    ASSERT_NE(api_dbg_sem_id, -1);
    vt_debug = 7;
    constexpr int kProcs = 2, kLines = 25;
    std::vector<pid_t> pids;
    for (int p = 0; p < kProcs; ++p) {
        const pid_t pid = ::fork();
        ASSERT_NE(pid, -1);
        if (pid == 0) {
            for (int i = 0; i < kLines; ++i) {
                // Each line is put together from two calls. The unfinished part stays in the
                // process's own buffer, so the other process can get in between the calls without
                // splitting the line.
                vtfcapi_dbg_print("proc", "(", static_cast<uint64_t>(p), VT_DEC_NUM, VT_NNL);
                vtfcapi_dbg_print(nullptr, "): line ", static_cast<uint64_t>(i), VT_DEC_NUM, VT_NL);
            }
            ::_exit(0);
        }
        pids.push_back(pid);
    }
    for (pid_t pid : pids) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    const auto lines = split_lines(file());
    // 2 processes with 25 lines each must give 50 lines; fewer would mean lost or joined ones.
    ASSERT_EQ(lines.size(), static_cast<size_t>(kProcs * kLines));
    const std::regex whole(R"(^proc\([01]\): line [0-9]+$)");
    // The order of lines between processes is left open; only the stamp and the form of each line
    // are checked.
    for (const auto &l : lines)
        EXPECT_TRUE(std::regex_match(unstamp(l), whole)) << l;
    // Both children have ended, so the lock must be free again, back at 1.
    EXPECT_EQ(::semctl(api_dbg_sem_id, 0, GETVAL), 1);
}

// Threads of one process share the line buffer; their lines stay whole even
// when the debug semaphore could not be obtained.
TEST_F(DebugLog, ThreadsKeepLinesWholeWithoutTheSemaphore)
{
    // An id of -1 stands for a semaphore that was not obtained, so only locking inside the process
    // can keep the lines apart.
    api_dbg_sem_id = -1;
    vt_debug = VT_DEBUG_LEVEL_2;
    constexpr int kLines = 300;
    auto worker = [](const char *name) {
        for (int i = 0; i < kLines; ++i)
            vtfcapi_dbg_print(name, ": line ", static_cast<uint64_t>(i), VT_DEC_NUM, VT_NL);
    };
    std::thread a(worker, "thread_a");
    std::thread b(worker, "thread_b");
    a.join();
    b.join();
    const auto lines = split_lines(err());
    ASSERT_EQ(lines.size(), static_cast<size_t>(2 * kLines));
    // One counter per thread: the two may mix freely, but each thread's own lines must come in
    // order with none missing or repeated.
    int next_a = 0, next_b = 0;
    for (const auto &l : lines) {
        if (l == "thread_a: line " + std::to_string(next_a))
            ++next_a;
        else if (l == "thread_b: line " + std::to_string(next_b))
            ++next_b;
        else
            ADD_FAILURE() << "garbled line: " << l;
    }
    EXPECT_EQ(next_a, kLines);
    EXPECT_EQ(next_b, kLines);
}

// A failing debug semaphore reports itself through the log without
// recursing, and the message itself is still written.
TEST_F(DebugLog, FailingDebugSemaphoreWarnsOnceAndStillLogs)
{
    ::alarm(20); // a lock that recursed into itself would hang here
    // Creating a private semaphore and removing it at once gives an id on which every operation
    // fails.
    const int id = ::semget(IPC_PRIVATE, 1, IPC_CREAT | 0600);
    ASSERT_NE(id, -1);
    ASSERT_EQ(::semctl(id, 0, IPC_RMID), 0);
    struct sembuf sb = {0, -1, SEM_UNDO};
    // The same kind of operation is tried directly to learn which errno the system gives, so the
    // expected warnings need no fixed number.
    ASSERT_EQ(::semop(id, &sb, 1), -1);
    const std::string e = std::to_string(errno);

    api_dbg_sem_id = id;
    vt_debug = VT_DEBUG_LEVEL_2 | VT_DEBUG_LEVEL_3;
    vtfcapi_dbg_print("f", ": m", 0, VT_NO_NUM, VT_NL);
    // The wait fails before the message is written and the signal after it, so the warnings stand
    // on either side of the line.
    EXPECT_EQ(err(), "vtfcapi_sem_wait: WARNING - semaphore wait operation failed. errno=" + e + "\n"
                     "f: m\n"
                     "vtfcapi_sem_signal: WARNING - semaphore signal operation failed. errno=" + e + "\n");

    cap_->clear();
    const uint8_t b = 7;
    vtfcapi_dbg_dump(nullptr, &b, 8, 1);
    // A dump takes and releases the lock once around all of its lines, so there is one warning
    // before the heading and one after the closing rule.
    EXPECT_EQ(err(), "vtfcapi_sem_wait: WARNING - semaphore wait operation failed. errno=" + e + "\n" +
                         kHead8 + kRule8 + " 7   \n" + kRule8 +
                         "vtfcapi_sem_signal: WARNING - semaphore signal operation failed. errno=" + e +
                         "\n");

    // Without the trace bit the warnings are not produced.
    cap_->clear();
    // The semaphore still fails here; with only the error bit set, the trace-level warnings are
    // dropped and the message is written alone.
    vt_debug = VT_DEBUG_LEVEL_3;
    vtfcapi_dbg_print("f", ": m", 0, VT_NO_NUM, VT_NL);
    EXPECT_EQ(err(), "f: m\n");
    ::alarm(0);
}

} // namespace
