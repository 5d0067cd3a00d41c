// vtfcli targets, luns and scsi run as a user would, against the SAN host
// (sim/hosts/san.json) simulated inside the CLI and behind vtfcsimd: what
// they print agrees with the host description and with sg3_utils decoding
// the same bytes (sg_inq and sg_vpd --inhex of `scsi inquiry --hex`,
// sg_luns --test of each REPORT LUNS entry); READ CAPACITY, which this
// sg3_utils cannot decode from hex, against the description's blocks and
// block size.  Exit codes and messages follow vtfcli's conventions.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli_run.h"
#include "sim_daemon.h"

namespace {

using clitest::cli;
using clitest::contains;
using clitest::Result;
using nlohmann::json;

// Checks the command's output by running it and comparing the result with values worked out from
// the same JSON host description, with external decoders reading the same bytes, or with literal
// text. Via is the test parameter: the parameterised tests run once with the host loaded by the
// command itself and once through a daemon, and the fixture hides that difference behind one run
// helper. Expected targets come from filtering the description into a numbered list, and those
// numbers are passed back to the command as target ids, so the filter has to count as the command
// does. Each parameterised test gets its own fixture, with its own temporary directory and, in
// daemon mode, its own daemon. The last test stands apart and uses the embedded demo host with no
// fixture.
enum class Via { in_process, daemon };
void PrintTo(Via v, std::ostream *os) { *os << (v == Via::in_process ? "in the CLI" : "behind vtfcsimd"); }

// Parses the file afresh on every call and returns the tree by value, so a caller that keeps
// references into it has to keep the returned object alive as well. A file that is absent or
// malformed makes json::parse throw, which fails the calling test.
json san() {
    std::ifstream in(SAN_JSON);
    return json::parse(in);
}

// Looks only in /usr/bin and not along PATH, because tool() runs programs from that same
// directory. The two have to agree, or a test would go ahead and then fail to start the decoder.
bool have(const char *tool) {
    struct stat st;
    return ::stat((std::string("/usr/bin/") + tool).c_str(), &st) == 0;
}

// A final newline adds no empty last element, but blank lines in between are kept: "a\n\nb\n"
// gives "a", "" and "b". Tests that pick a line by its index depend on this.
std::vector<std::string> lines(const std::string &s) {
    std::vector<std::string> out;
    size_t at = 0;
    while (at < s.size()) {
        size_t nl = s.find('\n', at);
        // Text after the last newline still counts as a line; at then becomes size + 1, which ends
        // the loop.
        if (nl == std::string::npos) nl = s.size();
        out.push_back(s.substr(at, nl - at));
        at = nl + 1;
    }
    return out;
}

// Strips spaces and newlines from the end but only spaces from the front; tabs stay at either end.
std::string trim(std::string s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '\n')) s.pop_back();
    size_t i = 0;
    while (i < s.size() && s[i] == ' ') ++i;
    return s.substr(i);
}

// The value after "key:" on the line of `out` that has it.
std::string field(const std::string &out, const std::string &key) {
    for (const std::string &l : lines(out)) {
        // The key may stand anywhere in the line, so indented output matches too. The first
        // matching line wins, and a key that is the tail of a longer label would match that label.
        const size_t at = l.find(key + ":");
        if (at != std::string::npos) return trim(l.substr(at + key.size() + 1));
    }
    // A value no device would report, so that a missing line fails the comparison and the failure
    // message names the key.
    return "<no " + key + ">";
}

class CliTargets : public ::testing::TestWithParam<Via> {
protected:
    void SetUp() override {
        // A fatal assertion in SetUp keeps the test body from running, so no test talks to a
        // daemon that did not come up. In the other mode daemon_ stays null.
        if (GetParam() == Via::daemon) {
            daemon_ = std::make_unique<vtfctest::Daemon>(std::string("--host ") + SAN_JSON);
            ASSERT_TRUE(daemon_->ready());
        }
    }
    // vtfcli with the SAN host, whichever way the suite reaches it.
    Result run(std::vector<std::string> args) {
        std::vector<std::string> a;
        if (GetParam() == Via::in_process) {
            a = {"--host", SAN_JSON};
        } else {
            a = {"--socket", daemon_->socket()};
        }
        // The options that choose the host go before the caller's words, so a test lists only the
        // command and its own arguments and reads the same in both modes.
        a.insert(a.end(), args.begin(), args.end());
        return cli(a);
    }
    // Requires success, a silent stderr and parseable output. The checks are EXPECT because
    // gtest's ASSERT macros return without a value and so cannot be used in a function that
    // returns one.
    json run_json(std::vector<std::string> args) {
        args.push_back("--json");
        Result r = run(args);
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(r.err, "");
        try {
            return json::parse(r.out);
        } catch (const std::exception &e) {
            ADD_FAILURE() << "not JSON: " << r.out;
            // A null value lets the caller carry on to its own comparisons, which then fail as
            // well, after the raw output has been reported here.
            return json();
        }
    }
    // The response of `args` (a `scsi inquiry` with --hex) in a file.
    std::string hex_file(std::vector<std::string> args, const std::string &name) {
        args.push_back("--hex");
        Result r = run(args);
        EXPECT_EQ(r.code, 0) << r.err;
        const std::string path = dir_.file(name);
        EXPECT_TRUE(dir_.write(name, r.out));
        return path;
    }
    static Result tool(const std::vector<std::string> &argv) {
        std::vector<std::string> a = argv;
        // argv must not be empty: its first element is a bare program name that becomes a full
        // path here. The work is done on a copy, so the caller's vector is unchanged.
        a[0] = "/usr/bin/" + a[0];
        return clitest::run(a);
    }

    // Null when the host runs in the command, so only code on the daemon branch may dereference
    // it.
    std::unique_ptr<vtfctest::Daemon> daemon_;
    clitest::TempDir dir_;
};

// The SCSI targets of instance 0 by target id, as the description has them.
struct Described {
    // The position in the filtered list, not in the description's own array; it doubles as the
    // target number given to -t.
    unsigned id;
    // Null for an offline target. Test this before calling value(), which throws on a null json.
    json t;
};
std::vector<Described> scsi_targets_of_port0() {
    std::vector<Described> out;
    const json host = san();
    for (const json &t : host["adapters"][0]["ports"][0]["targets"]) {
        const int type = t.value("type", 0x0A);
        // Entries with neither of these two bits are dropped and take no number. An entry without
        // a type gets 0x0A, and 0x0A & 0x06 is 0x02, so it stays.
        if ((type & 0x06) == 0) continue;
        if (t.value("offline", false)) {
            // An offline target still uses up a number. With index 4 offline the next target is 5;
            // skipping the entry would shift every later id by one.
            out.push_back({unsigned(out.size()), json()});
            continue;
        }
        out.push_back({unsigned(out.size()), t});
    }
    // Guards the loops built on this list: if the description or the filter changed, they could
    // otherwise pass while checking fewer targets, or none.
    EXPECT_EQ(out.size(), 7u) << "the SAN host's SCSI targets on instance 0";
    return out;
}

// Drops the colons and keeps the case of the digits: "50:01:b7:a1:70:c8:05:00" becomes
// "0x5001b7a170c80500", the form in which sg_vpd prints a designator.
std::string hex_of_wwn(const std::string &wwn) {
    std::string s = "0x";
    for (char c : wwn)
        if (c != ':') s += c;
    return s;
}

// ================================================================ INQUIRY against sg_inq and sg_vpd

TEST_P(CliTargets, StandardInquiryAgreesWithSgInqAndTheDescription) {
    if (!have("sg_inq")) GTEST_SKIP() << "sg3-utils is not installed (scripts/deps.sh)";
    for (const Described &d : scsi_targets_of_port0()) {
        if (d.t.is_null()) continue; // offline
        SCOPED_TRACE(d.id);
        // One argument list serves both the JSON run and the hex run, so both describe the same
        // request.
        const std::vector<std::string> cmd = {"scsi", "inquiry", "-i", "0", "-t",
                                              std::to_string(d.id)};
        json mine = run_json(cmd)["standard"];
        const std::string file = hex_file(cmd, "std" + std::to_string(d.id) + ".hex");
        Result sg = tool({"sg_inq", "--inhex=" + file});
        ASSERT_EQ(sg.code, 0) << sg.err;
        // A missing type reads as 0 here and so means disk. The product default below follows from
        // this flag.
        const bool tape = (d.t.value("type", 0) & 0x04) != 0;
        // The fallbacks in these lines are the values expected of a target whose description
        // leaves the key out.
        EXPECT_EQ(field(sg.out, "Vendor identification"), d.t.value("vendor", "VTSIM"));
        EXPECT_EQ(field(sg.out, "Product identification"),
                  d.t.value("product", tape ? "SIMTAPE" : "SIMDISK"));
        EXPECT_EQ(field(sg.out, "Product revision level"), d.t.value("revision", "0100"));
        EXPECT_EQ(field(sg.out, "Peripheral device type"), tape ? "tape" : "disk");
        EXPECT_EQ(mine["vendor"], field(sg.out, "Vendor identification"));
        EXPECT_EQ(mine["product"], field(sg.out, "Product identification"));
        EXPECT_EQ(mine["revision"], field(sg.out, "Product revision level"));
        EXPECT_EQ(mine["peripheral_type"]["meaning"], field(sg.out, "Peripheral device type"));
        // The decoder's length and the command's own must both be 36 bytes, so neither a short nor
        // a padded response passes.
        EXPECT_TRUE(contains(sg.out, "length=36 (0x24)")) << sg.out;
        EXPECT_EQ(mine["length"], 36);
    }
}

TEST_P(CliTargets, SerialNumberPageAgreesWithSgVpdAndSgInq) {
    if (!have("sg_vpd") || !have("sg_inq")) GTEST_SKIP() << "sg3-utils is not installed";
    struct Case {
        std::vector<std::string> address;
        std::string wwpn;
        unsigned lun;
    };
    // The rows cover LUN 0 by default, a LUN above 255, and a target addressed by port name
    // instead of number. Each wwpn has to be the port that its address reaches, since the expected
    // serial number is built from it.
    const Case cases[] = {{{"-t", "0"}, "50:01:b7:a1:70:c8:05:00", 0},
                          {{"-t", "5", "-l", "1000"}, "50:01:b7:a1:70:c8:05:05", 1000},
                          {{"--wwpn", "50:01:b7:a1:70:c8:05:05", "-l", "4095"},
                           "50:01:b7:a1:70:c8:05:05", 4095}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.wwpn + " " + std::to_string(c.lun));
        std::vector<std::string> cmd = {"scsi", "inquiry", "-i", "0", "--page", "0x80"};
        cmd.insert(cmd.end(), c.address.begin(), c.address.end());
        json mine = run_json(cmd)["vpd"];
        const std::string file = hex_file(cmd, "p80.hex");
        Result vpd = tool({"sg_vpd", "--inhex=" + file});
        ASSERT_EQ(vpd.code, 0) << vpd.err;
        Result inq = tool({"sg_inq", "--inhex=" + file});
        ASSERT_EQ(inq.code, 0) << inq.err;
        // The serial number HOSTS.md describes: "VTS", the port name's last
        // three bytes and the LUN, in hex.
        char want[32];
        // Each byte of the name takes three characters, so the last three bytes start at offsets
        // 15, 18 and 21. For 50:01:b7:a1:70:c8:05:05 and LUN 1000 (0x3E8) the result is
        // VTSC8050503E8.
        std::snprintf(want, sizeof want, "VTS%c%c%c%c%c%c%04X", toupper(c.wwpn[15]),
                      toupper(c.wwpn[16]), toupper(c.wwpn[18]), toupper(c.wwpn[19]),
                      toupper(c.wwpn[21]), toupper(c.wwpn[22]), c.lun);
        EXPECT_EQ(field(vpd.out, "Unit serial number"), want);
        EXPECT_EQ(field(inq.out, "Unit serial number"), want);
        EXPECT_EQ(mine["serial_number"], want);
        EXPECT_EQ(mine["page"]["raw"], "0x80");
    }
}

TEST_P(CliTargets, DeviceIdentificationAgreesWithSgVpdAndThePortName) {
    if (!have("sg_vpd") || !have("sg_inq")) GTEST_SKIP() << "sg3-utils is not installed";
    for (const Described &d : scsi_targets_of_port0()) {
        if (d.t.is_null()) continue;
        SCOPED_TRACE(d.id);
        const std::vector<std::string> cmd = {"scsi", "inquiry", "-i",    "0", "-t",
                                              std::to_string(d.id),    "--page", "0x83"};
        json mine = run_json(cmd)["vpd"];
        const std::string file = hex_file(cmd, "p83.hex");
        Result vpd = tool({"sg_vpd", "--inhex=" + file});
        ASSERT_EQ(vpd.code, 0) << vpd.err;
        // sg_vpd's designator values, in order.
        std::vector<std::string> theirs;
        for (const std::string &l : lines(vpd.out))
            if (trim(l).rfind("0x", 0) == 0) theirs.push_back(trim(l));
        // Both counts are asserted before anything is indexed, and they also show that the line
        // filter above picked up nothing but the two designators.
        ASSERT_EQ(mine["designators"].size(), 2u);
        ASSERT_EQ(theirs.size(), 2u) << vpd.out;
        EXPECT_EQ(mine["designators"][0]["value"], theirs[0]);
        EXPECT_EQ(mine["designators"][1]["value"], theirs[1]);
        EXPECT_TRUE(contains(vpd.out, "Addressed logical unit:")) << vpd.out;
        EXPECT_TRUE(contains(vpd.out, "Target port:")) << vpd.out;
        EXPECT_TRUE(contains(vpd.out, "transport: Fibre Channel")) << vpd.out;
        EXPECT_EQ(mine["designators"][0]["association"]["meaning"], "logical unit");
        EXPECT_EQ(mine["designators"][1]["association"]["meaning"], "target port");
        EXPECT_EQ(mine["designators"][1]["protocol"]["meaning"], "Fibre Channel (FCP)");
        // The target port is named by its port name, the logical unit by an
        // NAA 6 name from it.
        const std::string wwpn = hex_of_wwn(d.t["wwpn"].get<std::string>());
        EXPECT_EQ(theirs[1], wwpn);
        EXPECT_EQ(theirs[0].substr(0, 3), "0x6");
        // Only the leading digit differs: 0x5001b7a170c80500 becomes a name starting
        // 0x6001b7a170c80500. The 15 digits after that first one are compared; what follows them
        // in the longer name is not checked here.
        EXPECT_EQ(theirs[0].substr(3, 15), wwpn.substr(3, 15));
        // Page 0x00 lists the page.
        json pages = run_json({"scsi", "inquiry", "-i", "0", "-t", std::to_string(d.id), "--page",
                               "0"})["vpd"]["pages"];
        std::set<std::string> listed;
        for (const json &p : pages) listed.insert(p["raw"].get<std::string>());
        // A set ignores order and repeats, so this checks only which pages are listed.
        EXPECT_EQ(listed, (std::set<std::string>{"0x00", "0x80", "0x83"}));
    }
}

// ================================================================ REPORT LUNS against sg_luns

TEST_P(CliTargets, EveryLunEntryAgreesWithSgLuns) {
    if (!have("sg_luns")) GTEST_SKIP() << "sg3-utils is not installed";
    for (const Described &d : scsi_targets_of_port0()) {
        if (d.t.is_null()) continue;
        // For such a target the luns command exits with an error, which run_json would count as a
        // failure; FailuresFollowTheConventions covers that case. The default is passed as
        // json(false) so that value() returns whatever type the key holds and it can still be
        // compared with a string.
        if (d.t.value("reject_report_luns", json(false)) == "descriptor") continue;
        SCOPED_TRACE(d.id);
        json j = run_json({"luns", "-i", "0", "-t", std::to_string(d.id)});
        const bool refused = d.t.value("reject_report_luns", json(false)) == "fixed";
        // A target that refuses with fixed-format sense must still yield its LUNs, through
        // probing, and the output has to say so; a target that answers must not be marked that
        // way.
        EXPECT_EQ(j["built_by_probing"], refused);
        std::vector<unsigned> luns;
        for (const json &e : j["luns"]) {
            Result sg = tool({"sg_luns", "--test=" + e["entry"].get<std::string>()});
            ASSERT_EQ(sg.code, 0) << sg.err;
            const std::vector<std::string> l = lines(sg.out);
            // The decoded form is on the second line of the tool's output, so at least two lines
            // are needed before l[1] is read.
            ASSERT_GE(l.size(), 2u) << sg.out;
            EXPECT_EQ(trim(l[1]), e["text"]) << e.dump();
            luns.push_back(e["lun"].get<unsigned>());
        }
        std::vector<unsigned> want = d.t["luns"].get<std::vector<unsigned>>();
        // Comparing vectors checks the order as well as the contents, so the description has to
        // list its LUNs in the order they are reported.
        EXPECT_EQ(luns, want);
        // Eight bytes for each entry, without the 8-byte header: six LUNs give 48. A list built by
        // probing has to report the same figure.
        EXPECT_EQ(j["list_length"], 8 * want.size());
    }
}

TEST_P(CliTargets, LunsAsksAgainWhenTheListDidNotFit) {
    // Target 5 has six LUNs, so the full response is 8 + 6 * 8 = 56 bytes. These sizes hold the
    // header alone, one entry and four entries; each has to lead to exactly one further request
    // and the complete list.
    for (const char *first : {"8", "16", "40"}) {
        SCOPED_TRACE(first);
        json j = run_json({"luns", "-i", "0", "-t", "5", "--maxlen", first});
        EXPECT_EQ(j["requests"], 2);
        EXPECT_EQ(j["luns"].size(), 6u);
        EXPECT_EQ(j["luns"][5]["lun"], 4095);
    }
    // The exact fit: 56 bytes hold everything, so a second request here would mean the size
    // comparison is off by one.
    json whole = run_json({"luns", "-i", "0", "-t", "5", "--maxlen", "56"});
    EXPECT_EQ(whole["requests"], 1);
    // By port name, and the text form.
    Result r = run({"luns", "-i", "0", "--wwpn", "50:01:b7:a1:70:c8:05:02"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(contains(r.out, "the list was built by probing LUNs 0 to 255")) << r.out;
    EXPECT_TRUE(contains(r.out, "0003000000000000  Peripheral device addressing: lun=3")) << r.out;
}

// ================================================================ READ CAPACITY

TEST_P(CliTargets, ReadCapacityAgreesWithTheDescription) {
    struct Case {
        std::string instance, target;
        json t;
    };
    std::vector<Case> cases;
    // The null test has to come first, because value() throws on the null json of an offline
    // target. Tapes are left out, as they have no block capacity to read.
    for (const Described &d : scsi_targets_of_port0())
        if (!d.t.is_null() && (d.t.value("type", 0) & 0x04) == 0)
            cases.push_back({"0", std::to_string(d.id), d.t});
    const json host = san();
    cases.push_back({"1", "1", host["adapters"][0]["ports"][1]["targets"][1]}); // 4096-byte blocks
    for (const Case &c : cases) {
        SCOPED_TRACE(c.instance + "/" + c.target);
        // The defaults are 64-bit so that value() returns 64-bit numbers and the product below
        // cannot wrap at 32 bits: the largest disk here is 8589934592 blocks of 512 bytes.
        const uint64_t blocks = c.t.value("blocks", uint64_t(2097152));
        const uint64_t block = c.t.value("block_size", uint64_t(512));
        json j = run_json({"scsi", "readcap", "-i", c.instance, "-t", c.target});
        EXPECT_EQ(j["blocks"], blocks);
        EXPECT_EQ(j["last_lba"], blocks - 1);
        EXPECT_EQ(j["block_length"], block);
        EXPECT_EQ(j["capacity_bytes"], blocks * block);
        // The 10-byte command has 32 bits for the last block address and uses 0xFFFFFFFF to say
        // that the disk is too large. The largest last address it can report is therefore
        // 0xFFFFFFFE; from 0xFFFFFFFF upwards the 16-byte form is expected.
        EXPECT_EQ(j["command"], blocks - 1 > 0xFFFFFFFEull ? "READ CAPACITY(16)"
                                                           : "READ CAPACITY(10)");
    }
    // The 4 TiB disk: 10 bytes answer 0xFFFFFFFF, the 16-byte answer is
    // what --hex prints, by either address.
    for (std::vector<std::string> addr :
         {std::vector<std::string>{"-t", "6"},
          std::vector<std::string>{"--wwpn", "50:01:b7:a1:70:c8:05:06"}}) {
        std::vector<std::string> cmd = {"scsi", "readcap", "-i", "0"};
        cmd.insert(cmd.end(), addr.begin(), addr.end());
        cmd.push_back("--hex");
        Result r = run(cmd);
        ASSERT_EQ(r.code, 0) << r.err;
        // The first eight bytes are the last block address, 0x1FFFFFFFF, one less than 8589934592
        // blocks; the next four are the block length, 0x200 or 512. The rest of the 32 bytes is
        // zero.
        EXPECT_EQ(r.out, "00 00 00 01 ff ff ff ff 00 00 02 00 00 00 00 00\n"
                         "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00\n");
    }
    Result small = run({"scsi", "readcap", "-i", "0", "-t", "0", "--hex"});
    // The short form is four bytes of address and four of block length: 0x027FFFFF is 41943039, so
    // 41943040 blocks of 512 bytes, or 20 GiB.
    EXPECT_EQ(small.out, "02 7f ff ff 00 00 02 00\n");
    Result text = run({"scsi", "readcap", "-i", "0", "-t", "6"});
    EXPECT_TRUE(contains(text.out, "Number of blocks:  8589934592")) << text.out;
    EXPECT_TRUE(contains(text.out, "Block length:      512 bytes")) << text.out;
    EXPECT_TRUE(contains(text.out, "READ CAPACITY(16)")) << text.out;
    // --raw writes the bytes unchanged.
    Result raw = run({"scsi", "readcap", "-i", "0", "-t", "0", "--raw"});
    // The explicit length is needed because the data contains zero bytes; without it the expected
    // string would end after the fourth byte.
    EXPECT_EQ(raw.out, std::string("\x02\x7f\xff\xff\x00\x00\x02\x00", 8));
}

// ================================================================ targets

TEST_P(CliTargets, TargetsListTheDescribedTargets) {
    json j = run_json({"targets", "-i", "0", "--inquiry"});
    const auto described = scsi_targets_of_port0();
    // Asserted because the rows below are indexed by target number. An offline target has a row
    // too, so the two lists line up.
    ASSERT_EQ(j["targets"].size(), described.size());
    for (const Described &d : described) {
        SCOPED_TRACE(d.id);
        const json &row = j["targets"][d.id];
        if (d.t.is_null()) {
            // row is const, and using [] on a const json with a key that is absent is undefined,
            // so absence is tested with contains.
            EXPECT_FALSE(row.contains("wwpn")) << "an offline target is not reported";
            EXPECT_EQ(row["state"], "offline, not configured");
            continue;
        }
        EXPECT_EQ(row["wwpn"], d.t["wwpn"]);
        EXPECT_EQ(row["wwnn"], d.t["wwnn"]);
        EXPECT_EQ(row["target"], d.id);
        EXPECT_EQ(row["bus"], 0);
        EXPECT_EQ(row["state"]["meaning"], "online");
        // The target number becomes one digit of the address: target 6 gives 0x01a600. This works
        // while the numbers stay below ten.
        EXPECT_EQ(row["port_id"], "0x01a" + std::to_string(d.id) + "00");
        if (d.t.value("reject_report_luns", json(false)) == "descriptor") {
            // A failed LUN count must not lose the row: the count is null, the reason goes into
            // its own key, and the command as a whole still succeeds.
            EXPECT_TRUE(row["luns"].is_null());
            EXPECT_TRUE(contains(row["luns_error"].get<std::string>(), "ILLEGAL REQUEST"));
        } else {
            EXPECT_EQ(row["luns"], d.t["luns"].size());
        }
        const unsigned gbit = d.t.value("idma_speed", 8u);
        EXPECT_EQ(row["idma_speed"]["meaning"], std::to_string(gbit) + " Gbit/s");
        const bool tape = (d.t.value("type", 0) & 0x04) != 0;
        EXPECT_EQ(row["device_type"]["meaning"], tape ? "tape" : "disk");
        EXPECT_EQ(row["product"], d.t.value("product", tape ? "SIMTAPE" : "SIMDISK"));
    }
    // The loop port's targets carry the AL_PA of their loop ids; a FIR has
    // no iDMA.
    json loop = run_json({"targets", "-i", "1"});
    // On this port only the low byte of the address is set, so the upper two bytes are expected to
    // be zero.
    ASSERT_EQ(loop["targets"].size(), 3u);
    EXPECT_EQ(loop["targets"][0]["port_id"], "0x0000e2");
    EXPECT_EQ(loop["targets"][1]["port_id"], "0x0000e0");
    EXPECT_EQ(loop["targets"][2]["port_id"], "0x0000d6");
    EXPECT_EQ(loop["targets"][2]["type"]["meaning"], json::array({"tape"}));
    json fir = run_json({"targets", "-i", "3"});
    EXPECT_TRUE(fir["targets"][0]["idma_speed"].is_null());
    // The text form.
    Result r = run({"targets", "-i", "0"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(contains(r.out, "[0:6]    50:01:b7:a1:70:c8:05:06")) << r.out;
    EXPECT_TRUE(contains(r.out, "(index 4: offline, not configured)")) << r.out;
}

TEST_P(CliTargets, AllListsTheWholePortDatabase) {
    json j = run_json({"targets", "-i", "0", "--all"});
    const json host = san();
    // A reference into host, which therefore has to stay in scope. This is the unfiltered array,
    // so i is a position in the port database and not a target number.
    const json &described = host["adapters"][0]["ports"][0]["targets"];
    EXPECT_EQ(j["total_devices"], described.size());
    ASSERT_EQ(j["devices"].size(), described.size());
    for (size_t i = 0; i < described.size(); ++i) {
        EXPECT_EQ(j["devices"][i]["wwpn"], described[i]["wwpn"]);
        // The decimal digits of 81 + i are read as hex, giving 0x0081, 0x0082 and so on. The two
        // notations agree only up to 0x0089, which is enough for nine devices.
        EXPECT_EQ(j["devices"][i]["loop_id"], "0x00" + std::to_string(81 + i));
    }
    EXPECT_EQ(j["devices"][7]["device_flags"]["meaning"], json::array({"initiator", "fabric"}));
    // Twelve devices: more than the first call's room.
    json twelve = run_json({"targets", "-i", "2", "--all"});
    EXPECT_EQ(twelve["total_devices"], 12);
    EXPECT_EQ(twelve["devices"].size(), 12u);
    // The last name ends in 0b, which is 11 counted from zero, so the entries past the first call
    // have to arrive in order and not just in number.
    EXPECT_EQ(twelve["devices"][11]["wwpn"], "50:01:b7:a1:70:c8:07:0b");
}

// ================================================================ conventions

TEST_P(CliTargets, FailuresFollowTheConventions) {
    struct Case {
        std::vector<std::string> args;
        int code;
        std::string message; // a part of stderr
    };
    // Exit code 1 is for a request that the device or driver turned down, 2 for arguments rejected
    // as wrong, and 3 for an adapter port that does not exist. Rows whose message is only the
    // prefix leave the wording open.
    const Case cases[] = {
        {{"scsi", "inquiry", "-i", "0", "-t", "99"}, 1,
         "vtfcli: INQUIRY of target 99 LUN 0: Device not found (0x2000006d)"},
        {{"scsi", "readcap", "-i", "0", "-t", "0", "-l", "9"}, 1,
         "vtfcli: READ CAPACITY of target 0 LUN 9: SCSI check condition (0x20000040); sense key "
         "ILLEGAL REQUEST, asc 0x25 ascq 0x00: logical unit not supported"},
        {{"luns", "-i", "0", "-t", "3"}, 1,
         "sense key ILLEGAL REQUEST, asc 0x20 ascq 0x00: invalid command operation code"},
        {{"scsi", "inquiry", "-i", "0", "--page", "0x81", "-t", "0"}, 1,
         "asc 0x24 ascq 0x00: invalid field in CDB"},
        {{"scsi", "inquiry", "-i", "0"}, 2, "vtfcli: "},
        {{"scsi", "inquiry", "-i", "0", "-t", "0", "--wwpn", "50:01:b7:a1:70:c8:05:00"}, 2,
         "vtfcli: "},
        {{"luns", "-i", "0", "--wwpn", "50:01:b7:a1:70:c8:05"}, 2, "is not a world-wide name"},
        {{"scsi", "inquiry", "-i", "0", "-t", "0", "--page", "256"}, 2, "not a number from 0 to 255"},
        {{"scsi", "inquiry", "-i", "0", "-t", "0", "--hex", "--raw"}, 2, "vtfcli: "},
        {{"scsi"}, 2, "vtfcli: "},
        {{"targets", "-i", "9"}, 3, "vtfcli: no adapter port 9"},
        {{"luns", "-i", "9", "-t", "0"}, 3, "vtfcli: no adapter port 9"},
    };
    for (const Case &c : cases) {
        std::string shown;
        for (const auto &a : c.args) shown += a + " ";
        SCOPED_TRACE(shown);
        Result r = run(c.args);
        EXPECT_EQ(r.code, c.code) << r.err;
        EXPECT_TRUE(contains(r.err, c.message)) << r.err;
        // The prefix has to be at the very start of stderr, so nothing may be printed ahead of it;
        // the check above accepts its text anywhere.
        EXPECT_EQ(r.err.rfind("vtfcli: ", 0), 0u) << r.err;
        EXPECT_EQ(r.out, "") << "nothing on standard output";
    }
}

// The generator gives readable test names ending in InProcess or Daemon. gtest requires these
// suffixes to be unique and free of spaces and punctuation, so the PrintTo texts could not be used
// here.
INSTANTIATE_TEST_SUITE_P(Hosts, CliTargets, ::testing::Values(Via::in_process, Via::daemon),
                         [](const ::testing::TestParamInfo<Via> &i) {
                             return i.param == Via::in_process ? "InProcess" : "Daemon";
                         });

// The demo host as it is: its online ports' two default targets.
TEST(CliTargetsDemo, TheDemoHostsTargets) {
    Result r = cli({"--embedded", "targets", "-i", "0", "--json"});
    ASSERT_EQ(r.code, 0) << r.err;
    json j = json::parse(r.out);
    ASSERT_EQ(j["targets"].size(), 2u);
    for (const json &t : j["targets"]) {
        // The value is the number of LUNs, not a list of them.
        EXPECT_EQ(t["luns"], 2);
        EXPECT_EQ(t["state"]["meaning"], "online");
    }
    Result inq = cli({"--embedded", "scsi", "inquiry", "-i", "0", "-t", "1"});
    ASSERT_EQ(inq.code, 0) << inq.err;
    EXPECT_TRUE(contains(inq.out, "Vendor: VTSIM")) << inq.out;
    Result cap = cli({"--embedded", "scsi", "readcap", "-i", "0", "-t", "0", "--json"});
    ASSERT_EQ(cap.code, 0) << cap.err;
    // The same default size that ReadCapacityAgreesWithTheDescription assumes when a target gives
    // no block count.
    EXPECT_EQ(json::parse(cap.out)["blocks"], 2097152);
    // The link-down port sees nothing.
    Result down = cli({"--embedded", "targets", "-i", "3", "--json"});
    // A port with no link is a valid port with nothing to show: success and an empty list, unlike
    // the exit code 3 of a port that does not exist.
    ASSERT_EQ(down.code, 0) << down.err;
    EXPECT_EQ(json::parse(down.out)["targets"].size(), 0u);
}

} // namespace
