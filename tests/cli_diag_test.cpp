// vtfcli stats, sfp, loopback, fwdump and qos run as a user would, on the
// demo host (its DOGWOOD2's first port is instance 5, host number 10) and
// on hosts described for the case, inside the CLI and behind vtfcsimd.
#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli_run.h"
#include "signatures.h"
#include "sim_daemon.h"
#include "vmk_mgmt_backend.h"
#include "vtfcsim/host.h"

using nlohmann::json;

namespace {

// A host number, which is how the driver's records address a port; the CLI's -i takes the instance
// number instead. The two must not be swapped.
constexpr uint64_t kDogwood = 10; // instance 5

// Starts the real executable as a child process. The environment given here is how a test points
// it at a daemon's socket; without it and without a host option the command has no simulated host
// chosen for it.
clitest::Result vtfcli(const std::vector<std::string> &args, const clitest::Env &env = {}) {
    std::vector<std::string> argv = {VTFCLI_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    return clitest::run(argv, env);
}
// Runs the command on the built-in demo host. That host lives inside the CLI process, so nothing
// one call changes can be seen by the next; tests that need state to last use a daemon.
clitest::Result embedded(const std::vector<std::string> &args) {
    std::vector<std::string> a = {"--embedded"};
    a.insert(a.end(), args.begin(), args.end());
    return vtfcli(a);
}

bool contains(const std::string &s, const std::string &what) {
    return s.find(what) != std::string::npos;
}

// getline drops the newlines and gives no extra entry for the one that ends the text, so the size
// equals the number of lines printed, blank ones included.
std::vector<std::string> lines_of(const std::string &s) {
    std::vector<std::string> out;
    std::istringstream in(s);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

// Binary mode keeps the bytes of a dump unchanged. A file that can't be opened reads as an empty
// string, so compare the size or content, not just the absence of an error.
std::string read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A private directory with a host description in it.
class Scratch {
public:
    // mkdtemp writes the final name over the X characters, so the template has to be a local array
    // and not a string literal.
    Scratch() {
        char tmpl[] = "/tmp/vtfcli-diag-XXXXXX";
        dir_ = ::mkdtemp(tmpl);
    }
    ~Scratch() { std::system(("rm -rf " + dir_).c_str()); }
    // Writes the description and returns its path for --host; the file is closed before the
    // return. A second call with the default name replaces the first file, so a path from an
    // earlier call then leads to the newer description.
    std::string host(const json &d, const std::string &name = "host.json") const {
        const std::string p = dir_ + "/" + name;
        std::ofstream(p) << d.dump();
        return p;
    }
    const std::string &dir() const { return dir_; }
    // Lists everything but "." and "..", hidden names too, so a temporary file left by a command
    // shows up. readdir gives no fixed order; with more than one file expected, a caller would
    // have to sort.
    std::vector<std::string> files() const {
        std::vector<std::string> out;
        if (DIR *d = ::opendir(dir_.c_str())) {
            while (dirent *e = ::readdir(d))
                if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, "..")) out.push_back(e->d_name);
            ::closedir(d);
        }
        return out;
    }

private:
    std::string dir_;
};

// The demo with the DOGWOOD2's first port described by `diag`.
json demo_with(const json &diag) {
    json d = vtfcsim::Host::demo_description();
    // Index 2 is the DOGWOOD2. The port's whole diag object is replaced, so whatever the demo
    // describes there is gone for the test.
    d["adapters"][2]["ports"][0]["diag"] = diag;
    return d;
}

// Asks the daemon for its log and keeps the requests for one callback, in the order logged. Tests
// use it to prove what reached the driver and, with a count of 0, that nothing did. The log covers
// the daemon's whole life, so counts include every earlier command sent to the same socket.
json requests(const std::string &socket, const std::string &callback) {
    json out = json::array();
    const json log = vtfcsim::daemon_control({{"op", "requests"}}, socket);
    for (const json &r : log["requests"])
        if (r.value("callback", "") == callback) out.push_back(r);
    return out;
}

// ================================================================ help

TEST(VtfcliDiag, EveryCommandExplainsItselfAndItsOptions) {
    struct Case {
        std::vector<std::string> cmd;
        std::vector<std::string> words;
    };
    // No run here names a host or a socket: the help must come without one. The words are the
    // options and the promises each help text has to mention.
    for (const Case &c : {Case{{"stats"}, {"--remote", "--watch", "--interval", "--count", "--json",
                                           "never negative"}},
                          Case{{"sfp"}, {"--raw", "--json", "dBm", "no light"}},
                          Case{{"loopback"}, {"--yes", "--external", "--size", "--iterations",
                                              "--pattern", "firmware"}},
                          Case{{"fwdump"}, {"--output", "--force", "no partial file"}},
                          Case{{"qos", "show"}, {"--json", "vendor"}},
                          Case{{"qos", "set"}, {"--entry", "--clear", "priority:V"}}}) {
        std::vector<std::string> args = c.cmd;
        args.push_back("--help");
        auto r = vtfcli(args);
        SCOPED_TRACE(c.cmd[0]);
        EXPECT_EQ(r.code, 0) << r.err;
        for (const std::string &w : c.words) EXPECT_TRUE(contains(r.out, w)) << w << "\n" << r.out;
    }
    auto top = vtfcli({"--help"});
    for (const char *cmd : {"stats", "sfp", "loopback", "fwdump", "qos"})
        EXPECT_TRUE(contains(top.out, cmd)) << cmd;
}

// ================================================================ stats

TEST(VtfcliDiag, StatsShowTheCountersTheDriverHolds) {
    Scratch s;
    // The description uses the driver's own counter names, such as TotalIoCount, while the CLI
    // prints its own, such as io_count; the checks below tie each pair together by its value.
    const std::string host = s.host(demo_with(
        {{"stats",
          {{"initial",
            {{"TotalIoCount", 123456}, {"TotalMBytes", 789}, {"InvalidCRCCount", 5},
             {"TotalLinkFailures", 2}}}}}}));
    auto j = vtfcli({"--host", host, "stats", "-i", "5", "--json"});
    ASSERT_EQ(j.code, 0) << j.err;
    const json doc = json::parse(j.out);
    EXPECT_EQ(doc.at("io_count"), 123456);
    EXPECT_EQ(doc.at("megabytes"), 789);
    EXPECT_EQ(doc.at("invalid_crc"), 5);
    EXPECT_EQ(doc.at("link_failures"), 2);
    // Four counters are described but eleven keys must appear, so the ones left out are printed as
    // well.
    EXPECT_EQ(doc.size(), 11u);
    auto t = vtfcli({"--host", host, "stats", "-i", "5"});
    ASSERT_EQ(t.code, 0) << t.err;
    EXPECT_TRUE(contains(t.out, "I/O requests")) << t.out;
    EXPECT_TRUE(contains(t.out, "123456")) << t.out;

    // A remote port: another port of the host, by its port name.
    auto r = embedded({"stats", "-i", "0", "--remote", "21:00:00:1b:7a:17:00:02", "--json"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(json::parse(r.out).contains("io_count"));
    // This name is well formed but belongs to no port, so the operation fails with 1. "nonsense"
    // below isn't a port name at all and is a usage error, 2.
    auto unknown = embedded({"stats", "-i", "0", "--remote", "50:00:00:00:00:00:00:99"});
    EXPECT_EQ(unknown.code, 1);
    EXPECT_TRUE(contains(unknown.err, "vtfcli: read the statistics of remote port")) << unknown.err;
    auto bad = embedded({"stats", "-i", "0", "--remote", "nonsense"});
    EXPECT_EQ(bad.code, 2) << bad.err;
    auto lonely = embedded({"stats", "-i", "0", "--count", "2"});
    EXPECT_EQ(lonely.code, 2) << "--count goes with --watch";
}

// Counters that start just below 2^32 wrap during the watch: the changes
// are taken modulo 2^32, never negative.
TEST(VtfcliDiag, WatchDeltasAcrossAWrap) {
    Scratch s;
    // One step carries each counter over the limit: 0xFFFFFF00 + 0x180 leaves 0x80 in 32 bits, and
    // 0x80 - 0xFFFFFF00 modulo 2^32 is 0x180 again, or 384. The megabytes go from 0xFFFFFFF0 to
    // 0x10 and the CRC errors from 0xFFFFFFFF to 0.
    const std::string host = s.host(demo_with(
        {{"stats",
          {{"initial", {{"TotalIoCount", 0xFFFFFF00u}, {"TotalMBytes", 0xFFFFFFF0u},
                        {"InvalidCRCCount", 0xFFFFFFFFu}}},
           {"per_query", {{"TotalIoCount", 0x180}, {"TotalMBytes", 0x20}, {"InvalidCRCCount", 1}}}}}}));
    auto j = vtfcli({"--host", host, "stats", "-i", "5", "--watch", "--interval", "0.05",
                     "--count", "3", "--json"});
    ASSERT_EQ(j.code, 0) << j.err;
    const auto lines = lines_of(j.out);
    // Each sample is a JSON document on a line of its own, so the output as a whole must not be
    // parsed at once.
    ASSERT_EQ(lines.size(), 3u) << j.out;
    for (size_t i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE(i);
        const json l = json::parse(lines[i]);
        EXPECT_EQ(l.at("interval"), i + 1);
        EXPECT_EQ(l.at("delta").at("io_count"), 0x180);
        EXPECT_EQ(l.at("delta").at("megabytes"), 0x20);
        EXPECT_EQ(l.at("delta").at("invalid_crc"), 1);
        EXPECT_GT(l.at("io_per_second").get<double>(), 0);
        EXPECT_GT(l.at("mb_per_second").get<double>(), 0);
        const double secs = l.at("seconds").get<double>();
        // Rate times seconds must give back the 384 requests of the step. That ties the rate to
        // the time reported with the sample, which can differ from the 0.05 asked for; the
        // tolerance only covers rounding.
        EXPECT_NEAR(l.at("io_per_second").get<double>() * secs, 384.0, 1e-6);
    }
    auto t = vtfcli({"--host", host, "stats", "-i", "5", "--watch", "--interval", "0.05",
                     "--count", "2"});
    ASSERT_EQ(t.code, 0) << t.err;
    const auto rows = lines_of(t.out);
    ASSERT_EQ(rows.size(), 3u) << t.out; // header and two samples
    EXPECT_TRUE(contains(rows[1], " 384 ")) << rows[1];
    // The search covers the header too, so a hyphen in a column title would fail this check as
    // surely as a negative number.
    EXPECT_FALSE(contains(t.out, "-")) << "nothing negative: " << t.out.substr(t.out.find('\n'));
}

// ================================================================ sfp

TEST(VtfcliDiag, SfpDecodesTheModuleOfTheDemo) {
    auto t = embedded({"sfp", "-i", "5"});
    ASSERT_EQ(t.code, 0) << t.err;
    // The dBm figures are 10 * log10 of the power in mW: 0.6 gives -2.22 and 0.5 gives -3.01.
    for (const char *w : {"SFP/SFP+", "LC", "VANTREL", "VTSFP-32G-SW", "850 nm", "2025-03-01",
                          "internally calibrated", "38.50", "3.3000 V", "7.000 mA",
                          "0.6000 mW (-2.22 dBm)", "0.5000 mW (-3.01 dBm)"})
        EXPECT_TRUE(contains(t.out, w)) << w << "\n" << t.out;
    auto j = embedded({"sfp", "-i", "5", "--json"});
    ASSERT_EQ(j.code, 0) << j.err;
    const json d = json::parse(j.out);
    EXPECT_EQ(d.at("identifier").at("raw"), "0x03");
    EXPECT_EQ(d.at("vendor"), "VANTREL");
    EXPECT_EQ(d.at("wavelength_nm"), 850);
    EXPECT_EQ(d.at("check_codes_valid").at("base"), true);
    EXPECT_NEAR(d.at("temperature").at("value").get<double>(), 38.5, 1e-9);
    EXPECT_EQ(d.at("rx_power").at("state"), "ok");
    auto raw = embedded({"sfp", "-i", "5", "--raw"});
    ASSERT_EQ(raw.code, 0);
    const auto rl = lines_of(raw.out);
    // Two pages, each a title and sixteen rows: 2 * 17 = 34. The second title is therefore at
    // index 17.
    ASSERT_EQ(rl.size(), 34u);
    EXPECT_EQ(rl[0], "page 0xA0 (serial ID)");
    // The row starts with its offset, 00, and the first byte after it is the same 0x03 that the
    // JSON gives as the raw identifier.
    EXPECT_EQ(rl[1].substr(0, 10), "00  03 04 ") << rl[1];
    EXPECT_EQ(rl[17], "page 0xA2 (diagnostics)");
}

TEST(VtfcliDiag, SfpSaysNoLightNoDiagnosticsAndNoModule) {
    Scratch s;
    // The sfp value goes into the port's description as it is, and false stands for an empty cage.
    // Only the dark, hot and cable cases succeed; the empty cage must fail and explain itself on
    // stderr.
    struct Case {
        const char *what;
        json sfp;
        int code;
        std::vector<std::string> out, err;
    };
    // A received power of 0 has no finite dBm value, since the logarithm of 0 is minus infinity,
    // so the output has to say "no light" in its place. The copper cable is still identified with
    // its length but has no diagnostics to show.
    for (const Case &c : {
             Case{"dark",
                  {{"rx_power", 0.0}, {"calibration", "external"}},
                  0,
                  {"externally calibrated", "no light", "alarm low"},
                  {}},
             Case{"hot", {{"temperature", 80.0}}, 0, {"80.00", "alarm high"}, {}},
             Case{"cable",
                  {{"copper", {{"length", 3}}}},
                  0,
                  {"passive copper, 3 m", "diagnostics  none"},
                  {}},
             Case{"empty cage", false, 1, {}, {"vtfcli: no optical module answers in this port"}},
         }) {
        SCOPED_TRACE(c.what);
        // Each round overwrites the same host.json, which works because the command has ended
        // before the next round writes.
        const std::string host = s.host(demo_with({{"sfp", c.sfp}}));
        auto r = vtfcli({"--host", host, "sfp", "-i", "5"});
        EXPECT_EQ(r.code, c.code) << r.err;
        for (const std::string &w : c.out) EXPECT_TRUE(contains(r.out, w)) << w << "\n" << r.out;
        for (const std::string &w : c.err) EXPECT_TRUE(contains(r.err, w)) << w << "\n" << r.err;
    }
    // Externally calibrated, the values come out the same once calibrated.
    const std::string ext = s.host(demo_with({{"sfp", {{"calibration", "external"}}}}));
    auto j = vtfcli({"--host", ext, "sfp", "-i", "5", "--json"});
    ASSERT_EQ(j.code, 0) << j.err;
    const json d = json::parse(j.out);
    // Calibration with slopes and offsets may cost a little rounding, so the tolerances are about
    // the module's own units: 1/256 degree, two steps of 100 microvolts and one step of 0.1
    // microwatt.
    EXPECT_NEAR(d.at("temperature").at("value").get<double>(), 38.5, 1.0 / 256);
    EXPECT_NEAR(d.at("vcc").at("value").get<double>(), 3.3, 0.0002);
    EXPECT_NEAR(d.at("tx_power").at("value").get<double>(), 0.6, 0.0001);
    EXPECT_NEAR(d.at("rx_power").at("dbm").get<double>(), -3.01, 0.01);
}

// ================================================================ loopback

TEST(VtfcliDiag, LoopbackRefusedWithoutYes) {
    // A daemon is used because its request log outlives the CLI process; with --embedded there
    // would be nothing left to ask afterwards.
    vtfctest::Daemon d("--foreground");
    ASSERT_TRUE(d.ready());
    const clitest::Env env{{"VTFC_SIM_SOCKET", d.socket()}};
    auto no = vtfcli({"loopback", "-i", "5"}, env);
    EXPECT_EQ(no.code, 2);
    EXPECT_TRUE(contains(no.err, "vtfcli: loopback may restart the port's Fibre Channel firmware"))
        << no.err;
    // The message alone wouldn't show whether the refusal came in time; the empty log proves that
    // the test was never sent.
    EXPECT_EQ(requests(d.socket(), "VT_SEND_LOOPBACK").size(), 0u) << "nothing reached the driver";

    auto yes = vtfcli({"loopback", "-i", "5", "--yes", "--size", "1000", "--pattern", "0xa5c3"},
                      env);
    EXPECT_EQ(yes.code, 0) << yes.err;
    EXPECT_TRUE(contains(yes.out, "result        1 (complete)")) << yes.out;
    EXPECT_TRUE(contains(yes.out, "command sent  0 (loopback)")) << yes.out;
    EXPECT_TRUE(contains(yes.out, "matches what was sent")) << yes.out;
    const json sent = requests(d.socket(), "VT_SEND_LOOPBACK");
    // Exactly one request, although the command ran twice: the refused run added none. Its
    // transfer_count shows that --size is passed on unchanged.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["fields"]["transfer_count"], 1000);

    // External on a fabric: an echo.
    auto echo = vtfcli({"loopback", "-i", "5", "--yes", "--external", "--json"}, env);
    ASSERT_EQ(echo.code, 0) << echo.err;
    EXPECT_EQ(json::parse(echo.out).at("command_sent").at("meaning"), "echo");

    // Every one of these has --yes, so the exit code 2 comes from the value and not from the
    // missing consent. 65537 is one byte more than 64 KiB, and a size or an iteration count of 0
    // is refused as well.
    for (const std::vector<std::string> &bad :
         {std::vector<std::string>{"--size", "65537"}, {"--size", "0"}, {"--pattern", "zz"},
          {"--pattern", "abc"}, {"--iterations", "0"}}) {
        std::vector<std::string> args = {"loopback", "-i", "5", "--yes"};
        args.insert(args.end(), bad.begin(), bad.end());
        auto r = vtfcli(args, env);
        EXPECT_EQ(r.code, 2) << bad[0] << " " << bad[1] << ": " << r.err;
    }
}

TEST(VtfcliDiag, LoopbackReportsErrorsAndItsOwnComparison) {
    Scratch s;
    const std::string errors = s.host(demo_with(
        {{"loopback",
          {{"crc_errors", 3}, {"disparity_errors", 2}, {"frame_length_errors", 1},
           {"last_error_iteration", 4}}}}));
    // Ten iterations, so that the described last error in iteration 4 lies inside the run.
    auto e = vtfcli({"--host", errors, "loopback", "-i", "5", "--yes", "--iterations", "10"});
    // The test ran and found errors: the exit code is 1, yet the result and the counters are on
    // stdout. The rule that a failure leaves stdout empty doesn't hold for this command.
    EXPECT_EQ(e.code, 1) << e.err;
    EXPECT_TRUE(contains(e.out, "result        4 (error)")) << e.out;
    EXPECT_TRUE(contains(e.out, "CRC 3, disparity 2, frame length 1; last error in iteration 4"))
        << e.out;
    auto ej = vtfcli({"--host", errors, "loopback", "-i", "5", "--yes", "--json", "--iterations", "10"});
    const json d = json::parse(ej.out);
    EXPECT_EQ(d.at("errors").at("crc"), 3);
    EXPECT_EQ(d.at("errors").at("last_error_iteration"), 4);

    // A port whose link is down: the echo cannot go out; no counters and
    // nothing to compare.
    auto down = embedded({"loopback", "-i", "3", "--yes", "--external"});
    EXPECT_EQ(down.code, 1);
    EXPECT_TRUE(contains(down.out, "result        4 (error)")) << down.out;
    EXPECT_TRUE(contains(down.out, "command sent  1 (echo)")) << down.out;
    EXPECT_FALSE(contains(down.out, "errors")) << down.out;
    EXPECT_TRUE(contains(down.out, "not compared: the test did not complete")) << down.out;

    // This replaces the host.json that `errors` names as well, so both runs on the erroneous host
    // have to come before it.
    const std::string corrupt = s.host(demo_with({{"loopback", {{"corrupt_byte", 5}}}}));
    auto c = vtfcli({"--host", corrupt, "loopback", "-i", "5", "--yes"});
    // No error counters are described here, only one changed byte, so nothing but a comparison of
    // the data can make this run fail.
    EXPECT_EQ(c.code, 1);
    EXPECT_TRUE(contains(c.err, "vtfcli: run the loopback test:")) << c.err;
}

// ================================================================ fwdump

// The driver's own dump, read chunk by chunk with its records.
std::string driver_dump(const std::string &socket, uint64_t host_no) {
    ::setenv(VMK_MGMT_SOCKET_ENV, socket.c_str(), 1);
    vtfcsim::install_in_process(nullptr);
    std::string out;
    {
        // The block around the session closes it before the socket variable is unset, so later
        // sessions in this test program don't inherit the daemon's address.
        vtfctest::Session fc(vtfctest::fc_sig());
        EXPECT_EQ(fc.rc(), 0);
        // The record contains the whole chunk buffer, so it is kept on the heap and reused for
        // every chunk.
        auto rec = std::make_unique<vt_fw_dump_op_cb>();
        // The largest value lets the loop start; the first answer then puts the real size in its
        // place.
        uint32_t total = 0xFFFFFFFF;
        while (out.size() < total) {
            // The reply to the last chunk is still in the record; clearing it keeps old status and
            // data from passing for a new answer.
            std::memset(rec.get(), 0, sizeof *rec);
            rec->host_no = host_no;
            // A 0 here asks for the size, as the first request of the fwdump command does. This
            // value is nonzero and larger than the dumps used here, and the driver's answer
            // overwrites it with the real total.
            rec->fw_dump.complete_length = 0x10000000;
            // The bytes collected so far are the next offset, so the chunks join without gaps or
            // overlaps.
            rec->fw_dump.offset = uint32_t(out.size());
            rec->fw_dump.length = MAX_FW_DUMP_SIZE;
            EXPECT_EQ(fc.call(VT_FW_DUMP_OP, *rec), VMK_OK);
            EXPECT_EQ(rec->status, 0u);
            // An empty chunk must end the loop: out would stop growing, and the loop would ask for
            // the same offset forever.
            if (rec->status != 0 || rec->fw_dump.length == 0) break;
            total = rec->fw_dump.complete_length;
            out.append(reinterpret_cast<const char *>(rec->fw_dump.buffer), rec->fw_dump.length);
        }
    }
    ::unsetenv(VMK_MGMT_SOCKET_ENV);
    return out;
}

TEST(VtfcliDiag, FwdumpFileIsTheDriversDump) {
    Scratch s;
    // 600 * 1024 is 614400 bytes, more than two chunks hold, so the fetch has to join several
    // pieces.
    const std::string host = s.host(demo_with({{"fw_dump_size", 600 * 1024}}));
    vtfctest::Daemon d("--foreground --host " + host);
    ASSERT_TRUE(d.ready());
    const clitest::Env env{{"VTFC_SIM_SOCKET", d.socket()}};
    const std::string file = s.dir() + "/dump.bin";
    auto r = vtfcli({"fwdump", "-i", "5", "-o", file}, env);
    ASSERT_EQ(r.code, 0) << r.err;
    // stdout has this one line and nothing else; the progress messages go to stderr.
    EXPECT_EQ(r.out, "wrote 614400 bytes to " + file + "\n");
    EXPECT_TRUE(contains(r.err, "fetching the firmware dump (614400 bytes)")) << r.err;
    EXPECT_TRUE(contains(r.err, "fetched in")) << r.err;
    // Read the log before calling driver_dump: that function sends the same kind of request to the
    // same daemon and would raise the count.
    const json chunks = requests(d.socket(), "VT_FW_DUMP_OP");
    ASSERT_EQ(chunks.size(), 4u) << "the size, then three chunks";
    EXPECT_EQ(chunks[0]["fields"]["complete_length"], 0);
    // The third chunk starts at 0x80000, or 524288, and brings the remaining 90112 of the 614400
    // bytes.
    EXPECT_EQ(chunks[3]["fields"]["offset"], 0x80000);
    const std::string want = driver_dump(d.socket(), kDogwood);
    ASSERT_EQ(want.size(), 614400u);
    EXPECT_TRUE(read_file(file) == want) << "the file holds the driver's dump";
}

TEST(VtfcliDiag, FwdumpKeepsAnExistingFileAndLeavesNoPartialOne) {
    Scratch s;
    vtfctest::Daemon d("--foreground");
    ASSERT_TRUE(d.ready());
    const clitest::Env env{{"VTFC_SIM_SOCKET", d.socket()}};
    const std::string file = s.dir() + "/dump.bin";
    std::ofstream(file) << "old";
    auto kept = vtfcli({"fwdump", "-i", "5", "-o", file}, env);
    EXPECT_EQ(kept.code, 1);
    EXPECT_TRUE(contains(kept.err, "exists; --force replaces it")) << kept.err;
    EXPECT_EQ(read_file(file), "old");
    // The existing file is noticed before the driver is asked for anything, so no dump is fetched
    // in vain.
    EXPECT_EQ(requests(d.socket(), "VT_FW_DUMP_OP").size(), 0u);

    auto forced = vtfcli({"fwdump", "-i", "5", "-o", file, "--force"}, env);
    ASSERT_EQ(forced.code, 0) << forced.err;
    // 0x28000 is 163840 bytes, the size of the demo's dump when the description sets none.
    EXPECT_EQ(read_file(file).size(), 0x28000u);

    // The size answers, the fetch fails: no file, no leftovers.
    const std::string other = s.dir() + "/failed.bin";
    // "after" lets one request through, the one for the size, and "count" makes just the next one
    // fail, which is the first chunk. The fault is added only now because the forced run above
    // would have used it up.
    vtfcsim::daemon_control({{"op", "add_fault"},
                             {"fault", {{"callback", "VT_FW_DUMP_OP"}, {"driver_status", 1},
                                        {"after", 1}, {"count", 1}}}},
                            d.socket());
    auto failed = vtfcli({"fwdump", "-i", "5", "-o", other}, env);
    EXPECT_EQ(failed.code, 1);
    EXPECT_TRUE(contains(failed.err, "vtfcli: fetch the firmware dump")) << failed.err;
    // The list must hold dump.bin alone: neither failed.bin nor a temporary file under another
    // name may be left.
    EXPECT_EQ(s.files(), std::vector<std::string>{"dump.bin"});

    // The fault was spent in the previous run, so this failure comes from the port itself.
    auto vport = vtfcli({"fwdump", "-i", "7", "-o", other}, env);
    EXPECT_EQ(vport.code, 1) << "a virtual port has no dump";
    EXPECT_EQ(s.files(), std::vector<std::string>{"dump.bin"});
}

// ================================================================ qos

TEST(VtfcliDiag, QosSetThenShowThroughTheDaemon) {
    // Setting and showing are separate CLI processes, so the configuration has to live in the
    // daemon between them; an embedded host would start afresh each time.
    vtfctest::Daemon d("--foreground");
    ASSERT_TRUE(d.ready());
    const clitest::Env env{{"VTFC_SIM_SOCKET", d.socket()}};
    auto empty = vtfcli({"qos", "show", "-i", "5"}, env);
    ASSERT_EQ(empty.code, 0) << empty.err;
    EXPECT_TRUE(contains(empty.out, "no entries")) << empty.out;

    // Two entries of different types in one call; the order given here is the order in which show
    // must list them.
    auto set = vtfcli({"qos", "set", "-i", "5", "--entry", "21:00:00:1b:7a:17:80:05=priority:3",
                       "--entry", "50:06:0e:80:00:00:00:01=bandwidth:40"},
                      env);
    ASSERT_EQ(set.code, 0) << set.err;
    auto show = vtfcli({"qos", "show", "-i", "5", "--json"}, env);
    ASSERT_EQ(show.code, 0) << show.err;
    const json doc = json::parse(show.out);
    EXPECT_EQ(doc.at("vendor").at("meaning"), "Vantrel");
    ASSERT_EQ(doc.at("entries").size(), 2u);
    EXPECT_EQ(doc["entries"][0]["wwpn"], "21:00:00:1b:7a:17:80:05");
    EXPECT_EQ(doc["entries"][0]["type"]["meaning"], "priority");
    EXPECT_EQ(doc["entries"][0]["value"], 3);
    EXPECT_EQ(doc["entries"][0]["status"]["meaning"], "active");
    EXPECT_EQ(doc["entries"][1]["type"]["meaning"], "bandwidth");
    EXPECT_EQ(doc["entries"][1]["value"], 40);
    // An entry for a port name that the host doesn't have is accepted and kept, and only its
    // status tells that it has no effect; the set command therefore succeeds.
    EXPECT_EQ(doc["entries"][1]["status"]["meaning"], "no such virtual port");

    auto text = vtfcli({"qos", "show", "-i", "5"}, env);
    EXPECT_TRUE(contains(text.out, "21:00:00:1b:7a:17:80:05   priority        3  active")) << text.out;

    auto clear = vtfcli({"qos", "set", "-i", "5", "--clear"}, env);
    ASSERT_EQ(clear.code, 0) << clear.err;
    // The command prints the configuration that results, so the cleared list can be checked
    // without another show.
    EXPECT_TRUE(contains(clear.out, "no entries")) << clear.out;

    struct Bad {
        std::vector<std::string> args;
        int code;
    };
    // Code 2 is for command lines that are wrong by themselves: nothing to do, --clear together
    // with --entry, or an entry with a malformed text, an unknown type or the value 256. Code 1 is
    // for a correct command on a port that has no such configuration.
    for (const Bad &b : {Bad{{"qos", "set", "-i", "5"}, 2},
                         Bad{{"qos", "set", "-i", "5", "--clear", "--entry", "1:2=priority:1"}, 2},
                         Bad{{"qos", "set", "-i", "5", "--entry", "nonsense"}, 2},
                         Bad{{"qos", "set", "-i", "5", "--entry", "21:00:00:1b:7a:17:80:05=speed:1"}, 2},
                         Bad{{"qos", "set", "-i", "5", "--entry", "21:00:00:1b:7a:17:80:05=priority:256"}, 2},
                         Bad{{"qos", "show", "-i", "0"}, 1},  // a BIRCH2
                         Bad{{"qos", "show", "-i", "7"}, 1}}) { // a virtual port
        auto r = vtfcli(b.args, env);
        EXPECT_EQ(r.code, b.code) << b.args.back() << ": " << r.err;
        EXPECT_TRUE(contains(r.err, "vtfcli: ")) << r.err;
    }
}

TEST(VtfcliDiag, QosShowGrowsItsBufferForALongConfiguration) {
    Scratch s;
    json entries = json::array();
    // Types alternate between 1 and 2. The counter is written as two decimal digits into the last
    // byte of the port name, with a leading 0 below 10, so entry 11 ends in ":11", which as a byte
    // is 0x11 and not 11.
    for (int i = 0; i < 12; ++i)
        entries.push_back({{"type", 1 + i % 2}, {"val", i}, {"wwpn", "50:06:0e:80:00:00:00:" +
                                                                         std::string(i < 10 ? "0" : "") +
                                                                         std::to_string(i)}});
    const std::string host = s.host(demo_with({{"qos", {{"vendor", 1}, {"entries", entries}}}}));
    auto r = vtfcli({"--host", host, "qos", "show", "-i", "5", "--json"});
    ASSERT_EQ(r.code, 0) << r.err;
    const json doc = json::parse(r.out);
    EXPECT_EQ(doc.at("vendor").at("meaning"), "OEM");
    // The exact count and the check of entry 11, the last one, would both fail if the list were
    // cut at the size of a first, smaller buffer.
    ASSERT_EQ(doc.at("entries").size(), 12u);
    EXPECT_EQ(doc["entries"][11]["value"], 11);
    EXPECT_EQ(doc["entries"][11]["wwpn"], "50:06:0e:80:00:00:00:11");
}

} // namespace
