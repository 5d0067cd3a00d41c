// Log lines by meaning (vt_trace, vt_err, vt_event, vt_vport, vt_log): each
// writes the same bytes, on standard error and in the log file, as the
// primitive print calls that spell its line piece by piece, and only at its
// own level.
#include "stderr_capture.h"

#include "vt_log.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <regex>
#include <string>

namespace {

// The pattern wants a two-digit day and accepts a seconds field that starts with 6, so a leap
// second still counts as a stamp.
const std::regex kStamp(R"(^[A-Z][a-z]{2} [0-3][0-9] [0-2][0-9]:[0-5][0-9]:[0-6][0-9]: )");

// The file's lines with their stamps taken off; a line without one shows.
std::string unstamp_lines(const std::string &text)
{
    // Only one stamp is removed from each line, so a stamp repeated further along the same line
    // stays in the result and makes a comparison fail.
    std::string out;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        // The end is moved past the newline so that the newline stays with its line. In "ab\ncd"
        // the first pass takes 0 to 3 and the second finds no newline and takes 3 to 5, which ends
        // the loop.
        end = end == std::string::npos ? text.size() : end + 1;
        const std::string line = text.substr(at, end - at);
        std::smatch m;
        if (std::regex_search(line, m, kStamp))
            out += line.substr(m.length(0));
        else
            out += "<no stamp>" + line;
        at = end;
    }
    return out;
}

// Fixture that points the log at a scratch file and captures standard error, with the mask at 0
// until a test picks its levels.
class LogHelpers : public ::testing::Test {
protected:
    void SetUp() override
    {
        // strncpy adds no terminator when the source fills the space, so the array is zeroed first
        // and its last byte is left out of the copy.
        std::memset(vtlog_path, 0, sizeof(vtlog_path));
        std::strncpy(vtlog_path, logfile_.c_str(), sizeof(vtlog_path) - 1);
        vt_debug = 0;
        cap_ = std::make_unique<vtfctest::StderrCapture>(dir_.file("stderr.txt"));
    }
    void TearDown() override
    {
        cap_->restore();
        vt_debug = 0;
        // A stream left open would carry over into the next test and keep writing to this test's
        // file, so it is closed and the global pointer reset.
        if (vtdbg_fp != nullptr) {
            std::fclose(vtdbg_fp);
            vtdbg_fp = nullptr;
        }
    }

    // What `write` leaves on standard error and in the file (unstamped).
    struct output {
        std::string err;
        std::string file;
    };
    // Both outputs are emptied first, so the result holds only what this call wrote. The caller
    // must set vt_debug beforehand. Removing the file works because a finished line leaves
    // vtdbg_fp closed and the next print opens the path again.
    output run(const std::function<void()> &write)
    {
        cap_->clear();
        std::remove(logfile_.c_str());
        write();
        return {cap_->text(), unstamp_lines(vtfctest::read_file(logfile_))};
    }

    // The order of these members matters: logfile_ is built from dir_, and cap_, whose file lies
    // in that directory, is destroyed before it.
    vtfctest::ScratchDir dir_;
    std::string logfile_ = dir_.file("vt.log");
    std::unique_ptr<vtfctest::StderrCapture> cap_;
};

// One table row: two ways to write a line, run under the same mask. A null line means that the
// expected text is built in the loop instead.
struct SameAsPieces {
    const char *what;
    std::function<void()> helper;
    std::function<void()> pieces;
    const char *line; // the line both write
};

TEST_F(LogHelpers, EachLineIsTheSameBytesAsItsPieces)
{
    // 300 characters are more than the print buffer sends out in one piece, so this text checks
    // that a helper's line survives being split.
    const std::string s300(300, 'q');
    const SameAsPieces cases[] = {
        {"function-scoped, no number",
         [] { vt_trace("vtfcapi_load_lib", ": entered"); },
         [] { vtfcapi_dbg_print("vtfcapi_load_lib", ": entered", 0, VT_NO_NUM, VT_NL); },
         "vtfcapi_load_lib: entered\n"},
        {"function-scoped, hexadecimal",
         [] { vt_err("vtfcapi_load_lib", ": Unsupported device_id=%x", 0xB102u); },
         [] {
             vtfcapi_dbg_print("vtfcapi_load_lib", ": Unsupported device_id=", 0xB102, VT_HEX_NUM,
                               VT_NL);
         },
         "vtfcapi_load_lib: Unsupported device_id=B102h\n"},
        {"hexadecimal below ten has no h",
         [] { vt_err("f", ": n=%x", 9); },
         [] { vtfcapi_dbg_print("f", ": n=", 9, VT_HEX_NUM, VT_NL); },
         "f: n=9\n"},
        {"handle-scoped",
         [] { vt_trace("HXOpenDevice", "(%u): entered.", 3u); },
         [] {
             // VT_NNL leaves the line open, and the next call, with a null name, continues it.
             vtfcapi_dbg_print("HXOpenDevice", "(", 3, VT_DEC_NUM, VT_NNL);
             vtfcapi_dbg_print(nullptr, "): entered.", 0, VT_NO_NUM, VT_NL);
         },
         "HXOpenDevice(3): entered.\n"},
        {"three pieces",
         [] {
             // The arguments differ in width, two of 32 bits and one of 64, and each must be read
             // at its own size.
             vt_trace("vtfcapi_read_flash", "(%u): start_address=%x size=%x", 2u, 0x3F1000u,
                      uint64_t{0x1000});
         },
         [] {
             vtfcapi_dbg_print("vtfcapi_read_flash", "(", 2, VT_DEC_NUM, VT_NNL);
             vtfcapi_dbg_print(nullptr, "): start_address=", 0x3F1000, VT_HEX_NUM, VT_NNL);
             vtfcapi_dbg_print(nullptr, " size=", 0x1000, VT_HEX_NUM, VT_NL);
         },
         "vtfcapi_read_flash(2): start_address=3F1000h size=1000h\n"},
        {"text argument",
         [] { vt_err("vtfcapi_update_vpd_versions", "(%u): BIOS version=%s", 1u, " 3.05"); },
         [] {
             vtfcapi_dbg_print("vtfcapi_update_vpd_versions", "(", 1, VT_DEC_NUM, VT_NNL);
             // The text argument becomes a piece of its own without a number; its leading blank is
             // kept, which gives "version= 3.05".
             vtfcapi_dbg_print(nullptr, "): BIOS version=", 0, VT_NO_NUM, VT_NNL);
             vtfcapi_dbg_print(nullptr, " 3.05", 0, VT_NO_NUM, VT_NL);
         },
         "vtfcapi_update_vpd_versions(1): BIOS version= 3.05\n"},
        {"signed status widened by sign extension",
         [] { vt_trace("w", "(%u): exiting, status=%u", 1u, int32_t{-1}); },
         [] {
             vtfcapi_dbg_print("w", "(", 1, VT_DEC_NUM, VT_NNL);
             // The signed type of the argument decides, not %u: -1 is widened to 64 one bits and
             // prints as 18446744073709551615.
             vtfcapi_dbg_print(nullptr, "): exiting, status=",
                               static_cast<uint64_t>(static_cast<int64_t>(-1)), VT_DEC_NUM, VT_NL);
         },
         "w(1): exiting, status=18446744073709551615\n"},
        {"unsigned 32-bit status stays 32-bit",
         [] { vt_err("w", "(%u): failed. status=%u", 1u, static_cast<uint32_t>(-1)); },
         [] {
             vtfcapi_dbg_print("w", "(", 1, VT_DEC_NUM, VT_NNL);
             // An unsigned 32-bit argument is widened with zeros, so the same 32 bits print as
             // 4294967295 here.
             vtfcapi_dbg_print(nullptr, "): failed. status=", 0xFFFFFFFFu, VT_DEC_NUM, VT_NL);
         },
         "w(1): failed. status=4294967295\n"},
        {"text after the last number",
         [] { vt_err("f", ": Invalid total length=%u, image not found.", 9u); },
         [] {
             // A primitive call prints its number after its text, so words that follow a number
             // need a second call.
             vtfcapi_dbg_print("f", ": Invalid total length=", 9, VT_DEC_NUM, VT_NNL);
             vtfcapi_dbg_print(nullptr, ", image not found.", 0, VT_NO_NUM, VT_NL);
         },
         "f: Invalid total length=9, image not found.\n"},
        {"no function name",
         [] { vt_trace(nullptr, " host no: %x", 0x1Fu); },
         [] { vtfcapi_dbg_print(nullptr, " host no: ", 0x1F, VT_HEX_NUM, VT_NL); },
         " host no: 1Fh\n"},
        {"a line longer than one piece",
         [&] { vt_trace(nullptr, "%s", s300.c_str()); },
         [&] { vtfcapi_dbg_print(nullptr, s300.c_str(), 0, VT_NO_NUM, VT_NL); },
         nullptr},
    };
    vt_debug = VT_LOG_FILE | VT_LOG_TRACE | VT_LOG_ERROR;
    for (const SameAsPieces &c : cases) {
        SCOPED_TRACE(c.what);
        const output h = run(c.helper);
        const output p = run(c.pieces);
        // Helper and pieces are compared with each other first and then with the literal line, so
        // an error common to both still shows.
        EXPECT_EQ(h.err, p.err);
        EXPECT_EQ(h.file, p.file);
        if (c.line != nullptr) {
            EXPECT_EQ(h.err, c.line);
            EXPECT_EQ(h.file, c.line);
        } else {
            EXPECT_EQ(h.err, s300 + "\n");
            EXPECT_EQ(h.file, s300 + "\n");
        }
    }
}

TEST_F(LogHelpers, PercentAndTextsAreNeverFormats)
{
    vt_debug = VT_LOG_ERROR;
    const output o = run([] {
        // In the format, %% becomes one percent sign, while the conversions inside the text
        // argument must come out unchanged.
        vt_err("f", ": 100%% %s", "%d %x %n%s");
        // The cast gives the null pointer the type of a text argument; it prints as nothing
        // between the brackets.
        vt_err("f", ": [%s]", static_cast<const char *>(nullptr));
    });
    EXPECT_EQ(o.err, "f: 100% %d %x %n%s\n"
                     "f: []\n");
}

TEST_F(LogHelpers, EachHelperWritesOnlyAtItsLevel)
{
    struct {
        uint32_t level;
        const char *line;
    } const levels[] = {
        {VT_LOG_TRACE, "f: trace\n"},
        {VT_LOG_ERROR, "f: error\n"},
        {VT_LOG_EVENT, "f: event\n"},
        {VT_LOG_VPORT, "f: vport\n"},
    };
    // All four helpers run under each single-bit mask, so exactly one line may appear per row.
    const auto all = [] {
        vt_trace("f", ": trace");
        vt_err("f", ": error");
        vt_event("f", ": event");
        vt_vport("f", ": vport");
    };
    for (const auto &l : levels) {
        SCOPED_TRACE(l.line);
        vt_debug = l.level;
        EXPECT_EQ(run(all).err, l.line);
        // vt_log takes its level as an argument, so it must write under whichever bit the row has
        // set.
        EXPECT_EQ(run([&] { vt_log(l.level, "f", ": chosen=%u", 1); }).err, "f: chosen=1\n");
    }
    vt_debug = 0;
    EXPECT_EQ(run(all).err, "");
    // The legacy names are the same bits.
    EXPECT_EQ(VT_DEBUG_LEVEL_1, VT_LOG_FILE);
    EXPECT_EQ(VT_DEBUG_LEVEL_2, VT_LOG_TRACE);
    EXPECT_EQ(VT_DEBUG_LEVEL_3, VT_LOG_ERROR);
    EXPECT_EQ(VT_DEBUG_LEVEL_4, VT_LOG_EVENT);
    EXPECT_EQ(VT_DEBUG_LEVEL_5, VT_LOG_VPORT);
}

TEST_F(LogHelpers, OneLineIsStampedOnceInTheFile)
{
    vt_debug = VT_LOG_FILE | VT_LOG_ERROR;
    run([] { vt_err("HXOpenDevice", "(%u): get pdb failed.%s", 7u, " more"); });
    // The file is read again here because run() returns it with the stamps already removed.
    const std::string raw = vtfctest::read_file(logfile_);
    EXPECT_TRUE(std::regex_search(raw, kStamp)) << raw;
    // The line is made of several pieces; a stamp in front of a later one would remain in the text
    // and break this match.
    EXPECT_EQ(unstamp_lines(raw), "HXOpenDevice(7): get pdb failed. more\n");
    EXPECT_EQ(vtdbg_fp, nullptr); // closed after the line, as every print leaves it
}

} // namespace
