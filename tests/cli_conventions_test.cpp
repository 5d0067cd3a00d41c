// vtfcli's conventions, run as a user would against the built-in demo host:
// help, unknown commands, numbers, exit codes and which stream says what;
// region names, offsets and sizes; raw values beside their meaning; one
// version text; link-down ports.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli_run.h"
#include "vtfcsim/host.h"

namespace {

using clitest::cli;
using clitest::contains;
using clitest::Result;

// Names the captured stream that must hold a case's message; the test then expects the other one
// to be empty.
enum class Stream { out, err };

// One command line and what it must produce. The arguments leave out --embedded, which the test
// adds, and the name also becomes part of the generated test's name.
struct Case {
    const char *name;
    std::vector<std::string> args;
    int code;
    Stream stream;       // where the message is
    const char *message; // part of it
};

// GoogleTest finds this overload by argument-dependent lookup, so it must stay in the namespace of
// Case. Without it a failing case would be shown as a dump of the struct's bytes.
void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

class Conventions : public ::testing::TestWithParam<Case> {};

// Runs one row of kCases and, besides the row's own expectations, holds it to the rule for the
// streams: a failure leaves stdout empty and starts stderr with the program's name, and a success
// leaves stderr empty. A command that reports on stderr while it succeeds therefore can't be a row
// here.
TEST_P(Conventions, ExitCodeStreamAndMessage)
{
    const Case &c = GetParam();
    // The host option goes in front of the subcommand. The row that passes --socket depends on it
    // as well, since the conflict it expects is with this --embedded.
    std::vector<std::string> args{"--embedded"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Result r = cli(args);
    EXPECT_EQ(r.code, c.code) << r.out << r.err;
    const std::string &where = c.stream == Stream::out ? r.out : r.err;
    EXPECT_TRUE(contains(where, c.message)) << "stdout: " << r.out << "\nstderr: " << r.err;
    if (c.code != 0) {
        EXPECT_EQ(r.out, "") << "a failure prints nothing on stdout";
        // rfind with position 0 can match only at the start, so this is a prefix test and not a
        // search through the text.
        EXPECT_EQ(r.err.rfind("vtfcli: ", 0), 0u) << r.err;
    } else {
        EXPECT_EQ(r.err, "") << "success is quiet on stderr";
    }
}

// Exit code 2 marks a command line that is wrong in itself, 3 a well-formed number with no port
// behind it, and 1 an operation that failed. 4294967296 is 2^32, one more than 32 bits hold. "010"
// must be read as 10 and "0x10" as 16; the space after the number in those messages keeps "port
// 10" from matching "port 100". The newline that ends the 'frobnicate' message proves that no
// suggestion follows it.
const Case kCases[] = {
    {"help", {"--help"}, 0, Stream::out, "Exit status: 0 success; 1 the operation failed; 2 usage"},
    {"help of a group", {"flash", "--help"}, 0, Stream::out, "Usage: vtfcli flash"},
    {"bare group prints its help", {"nvram"}, 0, Stream::out, "Usage: vtfcli nvram"},
    {"help as a command", {"help", "nvram", "set"}, 0, Stream::out,
     "Usage: vtfcli nvram set [OPTIONS] param value"},
    {"version", {"--version"}, 0, Stream::out, "vtfcli 1."},
    {"unknown command", {"lsit"}, 2, Stream::err,
     "vtfcli: unknown command 'lsit'; did you mean 'list'?"},
    {"unknown command, nothing near", {"frobnicate"}, 2, Stream::err,
     "vtfcli: unknown command 'frobnicate'\n"},
    {"unknown subcommand", {"flash", "region", "-i", "0"}, 2, Stream::err,
     "vtfcli: unknown flash command 'region'; did you mean 'regions'?"},
    {"unknown nvram subcommand", {"nvram", "sett", "-i", "0", "EnableADISC", "1"}, 2,
     Stream::err, "did you mean 'set'?"},
    {"unknown option", {"list", "--bogus"}, 2, Stream::err, "--bogus"},
    {"missing instance", {"info"}, 2, Stream::err, "--instance is required"},
    {"instance not a number", {"info", "-i", "abc"}, 2, Stream::err,
     "--instance: 'abc' is not a number"},
    {"instance 0x alone", {"info", "-i", "0x"}, 2, Stream::err, "'0x' is not a number"},
    {"instance with a sign", {"info", "-i", "+1"}, 2, Stream::err, "'+1' is not a number"},
    {"instance too large", {"info", "-i", "4294967296"}, 2, Stream::err, "is not a number from 0"},
    {"no such port", {"info", "-i", "99"}, 3, Stream::err,
     "vtfcli: no adapter port 99 (ports 0 to 7; see `vtfcli list`)"},
    {"leading zero is decimal, not octal", {"info", "-i", "010"}, 3, Stream::err,
     "no adapter port 10 "},
    {"hexadecimal with 0x", {"info", "-i", "0x10"}, 3, Stream::err, "no adapter port 16 "},
    {"socket and host together", {"--socket", "/tmp/x.sock", "list"}, 2, Stream::err,
     "--socket excludes --embedded"},
    {"region code above 0xff", {"flash", "read", "-i", "0", "-r", "0x100", "-o", "/dev/null"}, 2,
     Stream::err, "region '0x100' is not a region code from 0 to 0xff"},
    {"region code not on this port", {"flash", "read", "-i", "0", "-r", "0x42", "-o", "/dev/null"},
     1, Stream::err, "region 0x42 is not in this port's flash"},
    {"unknown region name", {"flash", "read", "-i", "0", "-r", "nvrm", "-o", "/dev/null"}, 2,
     Stream::err, "unknown region 'nvrm'; did you mean 'nvram'?"},
    {"file that cannot be written",
     {"flash", "read", "-i", "0", "-r", "nvram", "-o", "/nonexistent-dir/out.bin"}, 1, Stream::err,
     "cannot write /nonexistent-dir/out.bin: No such file or directory"},
    {"region read by name", {"flash", "read", "-i", "0", "-r", "NVRAM-0", "-o", "/dev/null"}, 0,
     Stream::out, "512 bytes of region 0x15 (nvram_0) written to /dev/null"},
    {"region read by kind", {"flash", "read", "-i", "1", "-r", "nvram", "-o", "/dev/null"}, 0,
     Stream::out, "512 bytes of region 0x17 (nvram_1)"},
    {"unknown NVRAM parameter", {"nvram", "get", "-i", "0", "EnableAdsic"}, 2, Stream::err,
     "unknown NVRAM parameter 'EnableAdsic'; did you mean 'EnableADISC'?"},
    {"NVRAM value not a number", {"nvram", "set", "-i", "0", "RetryCount", "ten"}, 2, Stream::err,
     "'ten' is not a number (decimal, or hexadecimal with 0x); nothing was written"},
    {"NVRAM value with a leading zero", {"nvram", "set", "-i", "0", "RetryCount", "0300"}, 2,
     Stream::err, "RetryCount takes 0 to 255 (0xff, 8 bits); 0300 is out of range"},
};

// The suite runs once for each row of kCases, so a new row needs no other change than a name that
// is still unique after the mapping below.
INSTANTIATE_TEST_SUITE_P(Vtfcli, Conventions, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case> &i) {
                             // GoogleTest accepts only letters, digits and underscores in a
                             // parameter name and wants each name once. "unknown command, nothing
                             // near" becomes "unknown_command__nothing_near"; two rows that differ
                             // only in punctuation would collide.
                             std::string n;
                             for (char ch : std::string(i.param.name))
                                 n += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                             return n;
                         });

TEST(VtfcliConventions, BareCommandPrintsHelpWithTheExitCodes)
{
    // Not even --embedded is given, so the help has to come without a host being chosen.
    Result r = cli({});
    EXPECT_EQ(r.code, 0);
    EXPECT_TRUE(contains(r.out, "Usage: vtfcli")) << r.out;
    EXPECT_TRUE(contains(r.out, "3 no such adapter port")) << r.out;
    EXPECT_TRUE(contains(r.out, "Numbers are decimal unless written with 0x")) << r.out;
    EXPECT_EQ(r.err, "");
}

TEST(VtfcliConventions, HexAndDecimalNameTheSamePort)
{
    Result dec = cli({"--embedded", "info", "-i", "4", "--json"});
    Result hex = cli({"--embedded", "info", "-i", "0x4", "--json"});
    ASSERT_EQ(dec.code, 0) << dec.err;
    ASSERT_EQ(hex.code, 0) << hex.err;
    // The parsed documents are compared, so spacing or key order in the text can't make the two
    // runs differ.
    EXPECT_EQ(nlohmann::json::parse(dec.out), nlohmann::json::parse(hex.out));
    EXPECT_EQ(nlohmann::json::parse(dec.out).at("port").at("wwpn"), "21:00:00:1b:7a:17:80:01")
        << "instance 4 is the demo's virtual port";
}

TEST(VtfcliConventions, OutputMinusWritesTheRegionToStandardOutput)
{
    clitest::TempDir dir;
    // Stop here if no directory could be made; the files below are named under it.
    ASSERT_FALSE(dir.path().empty());
    // This run selects the region by name and the next one by its code 0x01, so equal bytes also
    // show that both spellings reach the same region.
    Result file = cli({"--embedded", "flash", "read", "-i", "0", "-r", "fw", "-o", dir.file("fw.bin")});
    ASSERT_EQ(file.code, 0) << file.err;
    Result out = cli({"--embedded", "flash", "read", "-i", "0", "-r", "0x01", "-o", "-"});
    ASSERT_EQ(out.code, 0) << out.err;
    const std::string bytes = clitest::read_file(dir.file("fw.bin"));
    EXPECT_EQ(bytes.size(), 256u * 1024) << "the BIRCH2 firmware region";
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing two 256 KiB binary strings into
    // the test log.
    EXPECT_TRUE(out.out == bytes) << "stdout holds exactly the region's bytes";
    // Here stdout carries the data, so the confirmation moves to stderr; mixed into stdout it
    // would corrupt the image.
    EXPECT_TRUE(contains(out.err, "written to standard output")) << out.err;
}

// Region table of the demo's BIRCH2 port 0 and FIR2 port 2: every region
// named, offsets from the flash layout table, sizes in bytes in JSON and
// for people in the table.
TEST(VtfcliConventions, FlashRegionsShowNamesOffsetsAndSizes)
{
    // One region as a given port must show it. An empty offset means that the offset isn't
    // compared with a fixed value, while an empty alias is a claim of its own: the region must
    // have none.
    struct Expect {
        const char *instance;
        std::string code, name, offset;
        uint64_t size;
        const char *alias; // a kind name this port's region answers to, or ""
    };
    // The alias depends on the port and not on the region alone: "nvram" belongs to nvram_0 on
    // ports 0 and 2 and to nvram_1 on ports 1 and 3. That is why region 0x17 stands here twice for
    // the BIRCH2, without an alias on port 0 and with one on port 1.
    const Expect rows[] = {
        // The layout table itself lies where the library reads it: 0x141000
        // on BIRCH, 0x3f1000 on FIR.
        {"0", "0x1c", "flt", "0x00141000", 4096, ""},
        {"0", "0x01", "fw", "0x00080000", 256 * 1024, "firmware"},
        {"0", "0x15", "nvram_0", "0x00120200", 512, "nvram"},
        {"0", "0x17", "nvram_1", "0x00120600", 512, ""},
        {"0", "0x07", "phbios_phfcode_phefi", "0x00000000", 256 * 1024, "boot"},
        {"1", "0x17", "nvram_1", "0x00120600", 512, "nvram"},
        {"2", "0x1c", "flt", "0x003f1000", 4096, ""},
        {"2", "0x15", "nvram_0", "", 512, "nvram"},
        {"3", "0x17", "nvram_1", "", 512, "nvram"},
    };
    for (const Expect &e : rows) {
        SCOPED_TRACE(std::string("port ") + e.instance + " region " + e.code);
        Result r = cli({"--embedded", "flash", "regions", "-i", e.instance, "--json"});
        ASSERT_EQ(r.code, 0) << r.err;
        auto regions = nlohmann::json::parse(r.out);
        // This points into regions, so regions must outlive it and the loop below must go by
        // reference; a loop over copies would leave it dangling.
        const nlohmann::json *found = nullptr;
        for (const auto &reg : regions) {
            EXPECT_FALSE(reg.at("name").get<std::string>().empty()) << reg.dump();
            // Checked for every region of the port, not just for the one this row looks for, which
            // is also why the loop doesn't stop at the match.
            EXPECT_TRUE(reg.at("offset").is_string()) << "every offset known: " << reg.dump();
            if (reg.at("region") == e.code)
                found = &reg;
        }
        ASSERT_NE(found, nullptr) << r.out;
        EXPECT_EQ(found->at("name"), e.name);
        // The rows for nvram on the FIR2 give no offset; for them only the check that it is a
        // string applies.
        if (!e.offset.empty()) {
            EXPECT_EQ(found->at("offset"), e.offset);
        }
        EXPECT_EQ(found->at("size"), e.size) << "bytes in JSON";
        std::vector<std::string> aliases = found->at("aliases");
        if (*e.alias) {
            EXPECT_EQ(aliases, std::vector<std::string>{e.alias});
        } else {
            EXPECT_TRUE(aliases.empty()) << found->dump();
        }

        Result t = cli({"--embedded", "flash", "regions", "-i", e.instance});
        ASSERT_EQ(t.code, 0);
        // The table's form of the size: 4096 becomes "4 KiB", 262144 becomes "256 KiB" and 512
        // stays "512 B". The division drops a remainder, so sizes in the rows from 1024 up should
        // be whole KiB.
        const std::string human = e.size >= 1024 ? std::to_string(e.size / 1024) + " KiB"
                                                 : std::to_string(e.size) + " B";
        bool line = false;
        size_t pos = 0;
        // Walks the table line by line and judges only the line that starts with this region's
        // code, so a name or size from another region's line can't satisfy the check.
        while (pos < t.out.size()) {
            size_t nl = t.out.find('\n', pos);
            // On a last line without a newline nl is npos; the length is then huge and substr cuts
            // it at the end of the text.
            std::string l = t.out.substr(pos, nl - pos);
            if (l.rfind(e.code + " ", 0) == 0) {
                // The blanks around the name and before the size keep partial matches out: " 4
                // KiB" isn't found in " 64 KiB", nor " fw " inside a longer name.
                line = contains(l, " " + e.name + " ") && contains(l, " " + human) &&
                       (e.offset.empty() || contains(l, e.offset));
            }
            pos = nl == std::string::npos ? t.out.size() : nl + 1;
        }
        EXPECT_TRUE(line) << "table line with name, offset and " << human << ":\n" << t.out;
    }
}

// A card whose flash has no layout table (ALDER2) gets the offsets of the
// library's built-in layout.
TEST(VtfcliConventions, BuiltInLayoutGivesOffsetsToo)
{
    clitest::TempDir dir;
    // The description gives only the family, and instance 0 is then read from it, so nothing here
    // states a layout or an offset.
    ASSERT_TRUE(dir.write("alder.json", R"({"adapters": [{"family": "ALDER2"}]})"));
    Result r = cli({"--host", dir.file("alder.json"), "flash", "regions", "-i", "0", "--json"});
    ASSERT_EQ(r.code, 0) << r.err;
    auto regions = nlohmann::json::parse(r.out);
    ASSERT_EQ(regions.size(), 7u) << r.out;
    // operator[] adds an empty string for a name that isn't there, so a missing region fails the
    // comparisons below with "" against the expected offset instead of throwing.
    std::map<std::string, std::string> offset;
    for (const auto &reg : regions)
        offset[reg.at("name")] = reg.at("offset");
    EXPECT_EQ(offset["fw"], "0x00080000");
    EXPECT_EQ(offset["kv_qos_1"], "0x00048000");
    EXPECT_EQ(offset["npiv_config_1"], "0x0005c000");
}

// Coded values: the table gives the meaning, JSON the raw value beside it;
// one base per field in both.
TEST(VtfcliConventions, RawValuesKeepTheirMeaning)
{
    Result j = cli({"--embedded", "info", "-i", "0", "--json"});
    ASSERT_EQ(j.code, 0) << j.err;
    auto info = nlohmann::json::parse(j.out);
    // Comparing with a whole object also proves that raw and meaning are its only keys.
    EXPECT_EQ(info.at("node").at("interface_type"),
              nlohmann::json({{"raw", 1}, {"meaning", "physical Fibre Channel port"}}));
    // A bit field lists a meaning for each bit set: 0x0007 has three bits set and yields three
    // names, in JSON as an array.
    EXPECT_EQ(info.at("node").at("boot_image_valid"),
              nlohmann::json({{"raw", "0x0007"}, {"meaning", {"firmware", "EFI", "FCode"}}}));
    EXPECT_EQ(info.at("port").at("link_state1"),
              nlohmann::json({{"raw", "0x8008"}, {"meaning", "link up, 8 Gbit/s"}}));
    EXPECT_EQ(info.at("port").at("speed").at("raw"), "0x08");
    EXPECT_EQ(info.at("chip").at("vendor_id"), "0x7a17");
    EXPECT_EQ(info.at("port").at("port_id"), "0x010100");

    Result t = cli({"--embedded", "info", "-i", "0"});
    ASSERT_EQ(t.code, 0);
    // The table turns the order round, meaning first and raw value in brackets, but keeps the base
    // JSON uses: 1 stays decimal and 0x0007 hexadecimal.
    EXPECT_TRUE(contains(t.out, "interface_type         physical Fibre Channel port (1)")) << t.out;
    EXPECT_TRUE(contains(t.out, "boot_image_valid       firmware, EFI, FCode (0x0007)")) << t.out;
    EXPECT_TRUE(contains(t.out, "link_state1            link up, 8 Gbit/s (0x8008)")) << t.out;
    EXPECT_TRUE(contains(t.out, "vendor_id              0x7a17")) << t.out;
    EXPECT_TRUE(contains(t.out, "port_id                0x010100")) << t.out;
}

// One version, one text: the running firmware, the node's firmware text and
// the firmware image in flash read the same, as the description gives it.
TEST(VtfcliConventions, OneTextPerFirmwareVersion)
{
    auto d = vtfcsim::Host::demo_description();
    // Pairs an instance with its card's index in the description: instance 0 is on adapters[0],
    // and instance 2 is the first port of adapters[1], since each of the first two cards has two
    // ports.
    const std::pair<const char *, size_t> ports[] = {{"0", 0}, {"2", 1}};
    for (const auto &[instance, card] : ports) {
        SCOPED_TRACE(instance);
        const std::string want = d.at("adapters")[card].at("fw_version");
        // The exit code isn't looked at, but json::parse throws on empty text, so a run that
        // prints nothing still fails the test here.
        auto info = nlohmann::json::parse(cli({"--embedded", "info", "-i", instance, "--json"}).out);
        auto ver = nlohmann::json::parse(
            cli({"--embedded", "flash", "versions", "-i", instance, "--json"}).out);
        EXPECT_EQ(info.at("firmware").at("version"), want);
        EXPECT_EQ(info.at("node").at("firmware_version"), want);
        EXPECT_EQ(info.at("node").at("flash_fw_version"), want);
        EXPECT_EQ(ver.at("firmware"), want);
        EXPECT_EQ(ver.at("boot_code"), d.at("adapters")[card].at("bootcode_version"));
    }
}

// The demo's FIR2 port 3 is link-down: state, speed and connection say so.
TEST(VtfcliConventions, LinkDownPortSaysLinkDown)
{
    auto info = nlohmann::json::parse(cli({"--embedded", "info", "-i", "3", "--json"}).out);
    EXPECT_EQ(info.at("port").at("state").at("meaning"), "link down");
    // A raw speed of 0x00 needs a meaning of its own; if it fell through to a default such as
    // "unknown", the last check of this test would catch it.
    EXPECT_EQ(info.at("port").at("speed"), nlohmann::json({{"raw", "0x00"}, {"meaning", "link down"}}));
    EXPECT_EQ(info.at("port").at("connection").at("meaning"), "link down");
    Result t = cli({"--embedded", "info", "-i", "3"});
    EXPECT_FALSE(contains(t.out, "unknown")) << t.out;
}

// list: state, speed, port id and a virtual port's parent, in the table and
// in JSON.
TEST(VtfcliConventions, ListShowsStateSpeedPortIdAndParent)
{
    auto d = vtfcsim::Host::demo_description();
    Result j = cli({"--embedded", "list", "--json"});
    ASSERT_EQ(j.code, 0) << j.err;
    auto list = nlohmann::json::parse(j.out);
    ASSERT_EQ(list.size(), d.at("instance_order").size());
    // Port ids and states as the description gives them (instance order
    // follows the description's instance_order: 5, 6, 7, 8, 9).
    const auto &cards = d.at("adapters");
    // Built in instance order so that index i is instance i: both ports of the first card, both of
    // the second, then the virtual port.
    std::vector<nlohmann::json> ports = {cards[0].at("ports")[0], cards[0].at("ports")[1],
                                         cards[1].at("ports")[0], cards[1].at("ports")[1],
                                         d.at("vports")[0]};
    for (size_t i = 0; i < ports.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(list[i].at("port_id"), ports[i].at("port_id"));
        // A port described without a state counts as online.
        const std::string state = ports[i].value("state", "online");
        EXPECT_EQ(list[i].at("state").at("meaning"), state == "loop_down" ? "link down" : "online");
    }
    EXPECT_EQ(list[0].at("speed").at("meaning"), "8 Gbit/s");
    EXPECT_EQ(list[2].at("speed").at("meaning"), "10 Gbit/s");
    EXPECT_EQ(list[3].at("speed").at("meaning"), "link down");
    EXPECT_TRUE(list[0].at("parent").is_null());
    // The parent is given as an instance number, not as the host number the description uses.
    EXPECT_EQ(list[4].at("parent"), 0) << "the virtual port rides on host 5, instance 0";

    Result t = cli({"--embedded", "list"});
    ASSERT_EQ(t.code, 0);
    EXPECT_EQ(t.out.rfind("INST  TYPE      STATE      SPEED      PORT ID   WWPN", 0), 0u) << t.out;
    EXPECT_TRUE(contains(t.out, "link down  link down  0x020200")) << t.out;
    // the BIRCH2's virtual port, instance 4
    const size_t at = t.out.find("\n4     ");
    // npos + 1 wraps to 0, so without this stop the next line would cut out a piece of the table's
    // start instead of the row.
    ASSERT_NE(at, std::string::npos) << t.out;
    // Taken from after the newline at `at` up to and including the row's own newline: with at =
    // 100 and the next newline at 160, the 60 characters from 101 to 160. The check on the last
    // four characters relies on that newline being there.
    const std::string last = t.out.substr(at + 1, t.out.find('\n', at + 1) - at);
    EXPECT_EQ(last.rfind("4     virtual   online     8 Gbit/s   0x010101", 0), 0u) << last;
    EXPECT_EQ(last.substr(last.size() - 4), "  0\n") << "parent column: instance 0";
}

} // namespace
