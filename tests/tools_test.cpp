// End-to-end checks of the built artefacts: the shared library's exported
// symbols, vtfcli against the built-in demo host, and several processes
// sharing one simulator daemon.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "hxapi.h"
#include "shell_command.h"
#include "sim_daemon.h"
#include "vtfcsim/host.h"

namespace {

// A shell command's output and exit status (tests/support/shell_command.h).
using Result = vtfctest::CommandResult;
Result run(const std::string &cmd) { return vtfctest::run_command(cmd); }

// get<std::string>() throws when the value is not a JSON string, so a name given as a number stops
// the test instead of being converted and compared.
std::string wwn_text(const nlohmann::json &v) { return v.get<std::string>(); }

// The ports the demo description declares: WWPN -> physical or virtual.
std::set<std::pair<std::string, std::string>> demo_ports()
{
    // Using a set makes the comparison with listed_ports() independent of order. The words
    // "physical" and "virtual" must match the CLI's `type` values exactly, because whole pairs are
    // compared.
    std::set<std::pair<std::string, std::string>> ports;
    auto d = vtfcsim::Host::demo_description();
    for (const auto &a : d.at("adapters"))
        for (const auto &p : a.at("ports"))
            ports.insert({wwn_text(p.at("wwpn")), "physical"});
    // The description may leave out "vports", and at() throws on a missing key, so the key is
    // tested first. "adapters" has no such test and must be present.
    if (d.contains("vports"))
        for (const auto &v : d.at("vports"))
            ports.insert({wwn_text(v.at("wwpn")), "virtual"});
    return ports;
}

// Brings the CLI's JSON listing into the same form as demo_ports(), so the two compare with ==.
// Order is lost and a port listed twice counts once; checks on position must use the array itself.
std::set<std::pair<std::string, std::string>> listed_ports(const nlohmann::json &list)
{
    std::set<std::pair<std::string, std::string>> ports;
    for (const auto &e : list)
        ports.insert({e.at("wwpn").get<std::string>(), e.at("type").get<std::string>()});
    return ports;
}

TEST(SharedLibrary, ExportsOnlyTheInterfaceFunctions)
{
    // For defined symbols nm prints address, type and name, hence the third column. sed then cuts
    // the version suffix, so `HXOpenDevice@@VTHXP_1` becomes `HXOpenDevice`.
    Result r = run(std::string("nm -D --defined-only ") + VTHXP_PATH +
                   " | awk '{print $3}' | sed 's/@.*//'");
    // The shell gives a pipeline the status of its last command, here sed. A failing nm therefore
    // shows up as an empty symbol list, which the check after the loop catches.
    ASSERT_EQ(r.status, 0);
    std::vector<std::string> syms;
    size_t pos = 0;
    while (pos < r.out.size()) {
        size_t nl = r.out.find('\n', pos);
        // Without a final newline nl is npos, and nl - pos is still longer than the rest of the
        // text, so substr() stops at the end of the string.
        std::string s = r.out.substr(pos, nl - pos);
        if (!s.empty())
            syms.push_back(s);
        pos = nl == std::string::npos ? r.out.size() : nl + 1;
    }
    ASSERT_FALSE(syms.empty());
    bool has_open = false;
    for (const auto &s : syms) {
        if (s == "VTHXP_1")
            continue; // the version node
        if (s == "vta_get_os_device_name_by_handle")
            continue; // the one older entry point exported by its own name
        // The other two interfaces: the SNIA registrations and vthba_ entry
        // points, the OEM KVXFC_ functions and its version text (their own
        // suites list them).
        if (s.rfind("HBA_RegisterLibrary", 0) == 0 || s.rfind("vthba_", 0) == 0 ||
            s.rfind("KVXFC_", 0) == 0 || s == "Kesto_Version")
            continue;
        // The SNIA HBA API vendor library: its two registrations and the
        // vthba_ entry points of its table (tests/hostile_hba_test.cpp
        // holds their list).
        if (s == "HBA_RegisterLibrary" || s == "HBA_RegisterLibraryV2" || s.rfind("vthba_", 0) == 0)
            continue;
        // rfind() with start position 0 can match only at the beginning, so this is a prefix test
        // on every name not skipped above.
        EXPECT_EQ(s.rfind("HX", 0), 0u) << "unexpected export " << s;
        has_open |= s == "HXOpenDevice";
    }
    // Keeps the loop from passing vacuously: a library that exported nothing but skipped names
    // would raise no error above.
    EXPECT_TRUE(has_open);
    // The soname is what a program linked against the library records and asks the loader for, so
    // a changed one would stop existing programs from finding it.
    Result soname = run(std::string("objdump -p ") + VTHXP_PATH + " | grep SONAME");
    EXPECT_NE(soname.out.find("libvthxp.so.1"), std::string::npos) << soname.out;
}

TEST(Vtfcli, ListsTheDemoHostWithoutSetup)
{
    // No daemon at the socket: the CLI simulates the demo host itself.
    Result r = run(std::string("env -u VTFC_SIM_SOCKET ") + VTFCLI_PATH +
                " list --json");
    ASSERT_EQ(r.status, 0) << r.out;
    auto list = nlohmann::json::parse(r.out);
    ASSERT_TRUE(list.is_array());
    EXPECT_EQ(listed_ports(list), demo_ports());
    // Instances must count up from 0 in listing order without gaps.
    for (size_t i = 0; i < list.size(); ++i) {
        EXPECT_EQ(list[i].at("instance").get<size_t>(), i);
        EXPECT_FALSE(list[i].at("model").get<std::string>().empty());
        // A PCI address written as dddd:bb:dd.f has 4+1+2+1+2+1+1 = 12 characters.
        EXPECT_EQ(list[i].at("pci").get<std::string>().size(), 12u) << list[i].dump();
    }
}

TEST(Vtfcli, TableListingHasAHeaderAndOneLinePerPort)
{
    Result r = run(std::string("env -u VTFC_SIM_SOCKET ") + VTFCLI_PATH + " list");
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out.rfind("INST", 0), 0u) << r.out;
    size_t lines = 0;
    for (char c : r.out)
        lines += c == '\n';
    // The header accounts for the extra line: five ports would give six newlines.
    EXPECT_EQ(lines, demo_ports().size() + 1) << r.out;
    EXPECT_NE(r.out.find("virtual"), std::string::npos);
}

TEST(Vtfcli, NamedSocketWithoutDaemonIsAnError)
{
    // Naming a socket must rule out the built-in demo host: the CLI has to fail rather than list
    // simulated ports nobody asked for. 2>&1 puts the message into the captured output.
    Result r = run(std::string(VTFCLI_PATH) + " --socket /tmp/vtfc-nothing-here.sock list 2>&1");
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.out.find("no simulator daemon"), std::string::npos) << r.out;
}

TEST(Vtfcli, BadHostDescriptionIsReported)
{
    // mkstemp() replaces the XXXXXX in place, so this must be a writable array and not a pointer
    // to a literal.
    char path[] = "/tmp/vtfc-bad-host-XXXXXX";
    int fd = ::mkstemp(path);
    ASSERT_GE(fd, 0);
    const char bad[] = "{\"adapters\": [{\"family\": \"NO_SUCH_CHIP\"}]}";
    // The size of the array includes the terminating NUL, which must not end up in the JSON file.
    ASSERT_EQ(::write(fd, bad, sizeof(bad) - 1), (ssize_t)(sizeof(bad) - 1));
    ::close(fd);
    // The CLI opens the file by name, so it is unlinked only after run() has returned.
    Result r = run(std::string(VTFCLI_PATH) + " --host " + path + " list 2>&1");
    ::unlink(path);
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.out.find("vtfcli:"), std::string::npos) << r.out;
}

TEST(Daemon, TwoProcessesShareOneDriver)
{
    vtfctest::Daemon d("--foreground");
    ASSERT_TRUE(d.ready());
    // The assignment in front of a command applies to that command alone, so the test's own
    // environment stays as it is. The trailing blank separates it from the path.
    const std::string env = "VTFC_SIM_SOCKET=" + d.socket() + " ";
    // Two CLI processes at once against the same daemon.
    std::string a_out, b_out;
    // Each thread writes only its own string and both are joined before either is read, so no lock
    // is needed. The exit status is dropped here; a failed command shows when its output does not
    // parse or match.
    std::thread ta([&] { a_out = run(env + VTFCLI_PATH + " list --json").out; });
    std::thread tb([&] { b_out = run(env + VTFCLI_PATH + " list --json").out; });
    ta.join();
    tb.join();
    auto a = nlohmann::json::parse(a_out);
    auto b = nlohmann::json::parse(b_out);
    EXPECT_EQ(listed_ports(a), demo_ports());
    // Stricter than the set comparison: order and every reported property must agree as well.
    EXPECT_EQ(a, b);

    // Both processes' requests reached the one driver.
    auto log = vtfcsim::daemon_control({{"op", "requests"}}, d.socket());
    // A process asks for the adapter count once while it discovers the ports, so two processes
    // leave two entries. One entry would mean a request went elsewhere, three that a discovery was
    // repeated.
    size_t counts = 0;
    for (const auto &req : log.at("requests"))
        counts += req.at("callback").get<std::string>() == "VT_GET_HBA_CNT";
    EXPECT_EQ(counts, 2u) << log.dump();

    // A fault set by one client is seen by the next process: the node query
    // of the first port fails, so that port drops out of its listing.
    auto desc = vtfcsim::daemon_control({{"op", "describe"}}, d.socket()).at("description");
    // The number the driver knows the port by; virtual ports refer to it as parent_host_no, which
    // the expected listing below relies on.
    uint64_t first = desc.at("adapters")[0].at("ports")[0].at("host_no").get<uint64_t>();
    vtfcsim::daemon_control({{"op", "add_fault"},
                             {"fault", {{"callback", "VT_GET_HBA_NODE"},
                                        {"host_no", first},
                                        {"driver_status", 1}}}},
                            d.socket());
    auto c = nlohmann::json::parse(run(env + VTFCLI_PATH + " list --json").out);
    std::string first_wwpn =
        desc.at("adapters")[0].at("ports")[0].at("wwpn").get<std::string>();
    auto remaining = listed_ports(c);
    EXPECT_LT(remaining.size(), listed_ports(a).size());
    // The listing may only shrink: the failed port is absent and nothing appears that was not
    // there before the fault.
    for (const auto &p : remaining) {
        EXPECT_NE(p.first, first_wwpn);
        EXPECT_TRUE(listed_ports(a).count(p)) << p.first;
    }
    // Exactly that port is gone, with the virtual ports it carries (they
    // have no parent left); every other port is still listed.
    auto expected = listed_ports(a);
    expected.erase({first_wwpn, "physical"});
    for (const auto &v : desc.at("vports"))
        if (v.at("parent_host_no").get<uint64_t>() == first)
            expected.erase({v.at("wwpn").get<std::string>(), "virtual"});
    EXPECT_EQ(remaining, expected);
}

} // namespace

namespace {

// env -u removes a socket variable inherited from the caller's shell, which would otherwise send
// the CLI to whatever daemon runs there.
const std::string kNoDaemon = "env -u VTFC_SIM_SOCKET ";

// Runs one CLI command and parses its output. It returns a value, so it cannot use ASSERT_EQ,
// which needs a void function; after a failed status it still parses, and output that is not JSON
// then throws and fails the test.
nlohmann::json cli_json(const std::string &args, const std::string &env = kNoDaemon)
{
    Result r = run(env + VTFCLI_PATH + " " + args);
    EXPECT_EQ(r.status, 0) << args << "\n" << r.out;
    return nlohmann::json::parse(r.out);
}

TEST(Vtfcli, InfoReportsTheDemoCardsProperties)
{
    auto d = vtfcsim::Host::demo_description();
    // card refers into d, so d has to stay alive as long as card is used.
    const auto &card = d.at("adapters")[0];
    auto info = cli_json("info -i 0 --json");
    EXPECT_EQ(info.at("node").at("model"), card.at("model"));
    EXPECT_EQ(info.at("node").at("serial_number"), card.at("serial"));
    EXPECT_EQ(info.at("node").at("wwnn"), card.at("ports")[0].at("wwnn"));
    EXPECT_EQ(info.at("port").at("wwpn"), card.at("ports")[0].at("wwpn"));
    // substr(5) drops the domain and its colon, so "0000:04:00.0" is compared as "04:00.0" and the
    // domain may be any four digits.
    EXPECT_EQ(info.at("chip").at("pci").get<std::string>().substr(5), "04:00.0");
    EXPECT_FALSE(info.at("driver").at("version").get<std::string>().empty());
}

TEST(Vtfcli, FlashRegionsAndRegionRead)
{
    auto regions = cli_json("flash regions -i 0 --json");
    ASSERT_TRUE(regions.is_array());
    // Stays 0 when the listing has no region 0x01, which the assertion after the loop turns into a
    // clear failure.
    uint32_t fw_size = 0;
    for (const auto &r : regions)
        if (r.at("region") == "0x01")
            fw_size = r.at("size");
    ASSERT_GT(fw_size, 0u) << regions.dump();

    char path[] = "/tmp/vtfc-region-XXXXXX";
    // mkstemp() only reserves the name here. The file starts out empty and its descriptor is
    // closed, so the size measured later comes from what the CLI wrote.
    int fd = ::mkstemp(path);
    ASSERT_GE(fd, 0);
    ::close(fd);
    Result r = run(kNoDaemon + VTFCLI_PATH + " flash read -i 0 -r 0x01 -o " + path);
    EXPECT_EQ(r.status, 0) << r.out;
    struct stat st;
    ASSERT_EQ(::stat(path, &st), 0);
    EXPECT_EQ(static_cast<uint32_t>(st.st_size), fw_size);
    ::unlink(path);

    // The region name must be rejected by the CLI itself; /dev/null as target means no file is
    // left behind whatever happens.
    Result bad = run(kNoDaemon + VTFCLI_PATH + " flash read -i 0 -r nonsense -o /dev/null 2>&1");
    EXPECT_NE(bad.status, 0);
    EXPECT_NE(bad.out.find("unknown region 'nonsense'"), std::string::npos) << bad.out;
}

TEST(Vtfcli, VpdShowsTheCardsSerialNumber)
{
    auto d = vtfcsim::Host::demo_description();
    auto vpd = cli_json("vpd -i 0 --json");
    EXPECT_EQ(vpd.at("fields").at("SN"), d.at("adapters")[0].at("serial"));
    EXPECT_TRUE(vpd.at("complete").get<bool>()) << vpd.dump();
}

TEST(Vtfcli, NvramSetPersistsInTheDaemonsDriver)
{
    vtfctest::Daemon d("--foreground");
    ASSERT_TRUE(d.ready());
    const std::string env = "VTFC_SIM_SOCKET=" + d.socket() + " ";
    // Every command below is a process of its own, so a value set by one and seen by the next can
    // only have been kept in the daemon.
    auto before = cli_json("nvram get -i 0 EnableADISC --json", env);
    // Picks the opposite of the current value, so the set command always has something to change:
    // 1 becomes 0 and 0 becomes 1. Setting a fixed value could pass without any write.
    uint32_t next = before.at("EnableADISC").get<uint32_t>() ? 0 : 1;
    Result set = run(env + VTFCLI_PATH + " nvram set -i 0 EnableADISC " + std::to_string(next));
    ASSERT_EQ(set.status, 0) << set.out;
    // The name is asked for in lower case but answered in its proper spelling: lookup ignores
    // case, while the JSON key does not follow the user's typing.
    auto after = cli_json("nvram get -i 0 enableadisc --json", env);
    EXPECT_EQ(after.at("EnableADISC").get<uint32_t>(), next);

    Result unknown = run(env + VTFCLI_PATH + " nvram get -i 0 NoSuchThing 2>&1");
    EXPECT_NE(unknown.status, 0);
    EXPECT_NE(unknown.out.find("unknown NVRAM parameter"), std::string::npos) << unknown.out;
}

TEST(Vtfcli, UnknownInstanceIsAnError)
{
    Result r = run(kNoDaemon + VTFCLI_PATH + " info -i 99 2>&1");
    // The exact status matters here, not just a failure, since scripts can tell this case apart by
    // it.
    EXPECT_EQ(r.status, 3) << "no such adapter port";
    EXPECT_NE(r.out.find("no adapter port 99"), std::string::npos) << r.out;
}

} // namespace

namespace {

const std::string kNoDaemonEnv = "env -u VTFC_SIM_SOCKET ";

// Counts newline characters, so a last line without one is not counted.
size_t count_lines(const std::string &s)
{
    size_t n = 0;
    for (char c : s)
        n += c == '\n';
    return n;
}

TEST(Vtfcli, FlashVersionsComeFromTheCardsFlash)
{
    // The demo's BIRCH2 card (instance 0) and its virtual port (instance 4)
    // show the versions of the images in the card's flash.
    auto d = vtfcsim::Host::demo_description();
    const auto &card = d.at("adapters")[0];
    // Both instances are held against the same card entry, because a virtual port has no flash of
    // its own to report.
    for (const char *instance : {"0", "4"}) {
        SCOPED_TRACE(instance);
        Result r = run(kNoDaemonEnv + VTFCLI_PATH + " flash versions --json -i " + instance);
        ASSERT_EQ(r.status, 0) << r.out;
        auto v = nlohmann::json::parse(r.out);
        EXPECT_EQ(v.at("boot_code"), card.at("bootcode_version")) << v.dump();
        EXPECT_EQ(v.at("firmware"), card.at("fw_version")) << "one text for one version";
        // 0x0007 has its three low bits set, one for each image found.
        EXPECT_EQ(v.at("valid").at("raw"), "0x0007") << "firmware, EFI and FCode images found";
    }
}

TEST(Vtfcli, NvramShowListsEveryParameter)
{
    Result r = run(kNoDaemonEnv + VTFCLI_PATH + " nvram show -i 0 --json");
    ASSERT_EQ(r.status, 0) << r.out;
    auto all = nlohmann::json::parse(r.out);
    // One entry per parameter, the seven world-wide names (PortName0 to 7,
    // ...) whole.
    const size_t entries = size_t(NVRAMVarEnd) - 7 * 8 + 7;
    EXPECT_EQ(all.size(), entries) << "one entry per parameter";
    ASSERT_TRUE(all.contains("EnableADISC"));
    // Asks by number instead of by name; both ways must lead to the same entry and value as the
    // full listing.
    auto one = nlohmann::json::parse(
        run(kNoDaemonEnv + VTFCLI_PATH + " nvram get -i 0 9 --json").out);
    EXPECT_EQ(one, nlohmann::json({{"EnableADISC", all.at("EnableADISC")}}))
        << "parameter 9 is EnableADISC";

    Result text = run(kNoDaemonEnv + VTFCLI_PATH + " nvram show -i 0");
    ASSERT_EQ(text.status, 0);
    EXPECT_EQ(count_lines(text.out), entries + 1) << "a header and one line per entry";
}

TEST(Vtfcli, VpdRawDumpHoldsTheBytesRead)
{
    Result r = run(kNoDaemonEnv + VTFCLI_PATH + " vpd -i 0 --raw --json");
    ASSERT_EQ(r.status, 0) << r.out;
    auto v = nlohmann::json::parse(r.out);
    const std::string raw = v.at("raw");
    // Each byte takes two digits and a blank, except that the last has no blank: 1024 * 3 - 1 =
    // 3071 characters.
    EXPECT_EQ(raw.size(), 1024u * 3 - 1) << "1 KiB as \"xx\" separated by blanks";
    EXPECT_EQ(raw.substr(0, 2), "82") << "identifier string tag first";

    Result text = run(kNoDaemonEnv + VTFCLI_PATH + " vpd -i 0 --raw");
    ASSERT_EQ(text.status, 0);
    // 0x3f0 is 1008, so a line starting there holds the last 16 of the 1024 bytes. The leading
    // newline makes sure the offset stands at the start of a line.
    EXPECT_NE(text.out.find("\n03f0  "), std::string::npos) << "last line of the 1 KiB dump";
}

// VPD contents a driver could hand back: the decoder reports what is
// malformed and never walks past the bytes it was given.
struct VpdCase {
    const char *name;
    // The bytes that matter for the case; hex_of() pads them with zeros before they are stored.
    std::vector<uint8_t> vpd;
    const char *error;       // part of the decoder's error, or null
    const char *sn;          // SN field expected (UTF-8), or null when absent
};

// Puts a valid seven-byte identifier resource in front: tag 0x82, length 4 with the low byte
// first, and "Test". The bytes under test therefore start at offset 7, which the expected error
// texts count on.
std::vector<uint8_t> with_identifier(std::vector<uint8_t> rest)
{
    static const uint8_t id[] = {0x82, 4, 0, 'T', 'e', 's', 't'};
    std::vector<uint8_t> v(sizeof id + rest.size());
    std::copy(std::begin(id), std::end(id), v.begin());
    std::copy(rest.begin(), rest.end(), v.begin() + sizeof id);
    return v;
}

// Takes its argument by value because it resizes it. The padding to 512 bytes also overwrites
// whatever an earlier case left in the store; 512 bytes give 1024 hex digits.
std::string hex_of(std::vector<uint8_t> b)
{
    b.resize(512, 0); // the whole VPD store of the port
    std::string s;
    // Two digits and the terminating NUL that snprintf() writes.
    char x[3];
    for (uint8_t c : b) {
        std::snprintf(x, sizeof x, "%02x", c);
        s += x;
    }
    return s;
}

TEST(Vtfcli, MalformedVpdIsReportedNotFollowed)
{
    // The offsets follow from the layout: the 0x90 section starts at 7 and its three-byte header
    // puts the first keyword at 10. There SN claims 200 bytes in a section of 6. The next case
    // claims 0xFFFF bytes, and the bare identifier 0x0400 = 1024, both more than the 512 stored.
    // An empty vector becomes all zeros, hence byte 0x00 at offset 0. In the text case 0xC3 needs
    // a continuation byte but meets 0x28, which is "(", so it and 0xFF are replaced while "("
    // stays.
    const std::vector<VpdCase> cases = {
        {"keyword past its section",
         with_identifier({0x90, 6, 0, 'S', 'N', 200, 'A', 'B', 'C', 0x78}),
         "keyword SN at offset 10 runs past its section", nullptr},
        {"section past the data", with_identifier({0x90, 0xFF, 0xFF, 'S', 'N', 1, 'A'}),
         "resource at offset 7 runs past the data", nullptr},
        {"identifier past the data", {0x82, 0x00, 0x04}, "runs past the data", nullptr},
        {"no VPD at all", {}, "unexpected byte 0x00 at offset 0", nullptr},
        {"not a tag", with_identifier({0x05}), "unexpected byte 0x05 at offset 7", nullptr},
        {"bytes that are not text",
         with_identifier({0x90, 6, 0, 'S', 'N', 3, 0xC3, 0x28, 0xFF, 0x78}), nullptr,
         "\xEF\xBF\xBD(\xEF\xBF\xBD"}, // U+FFFD for each byte that is not UTF-8
        {"well formed", with_identifier({0x90, 5, 0, 'S', 'N', 2, 'A', 'B', 0x78}), nullptr,
         "AB"},
    };
    vtfctest::Daemon d("--foreground");
    ASSERT_TRUE(d.ready());
    const std::string env = "VTFC_SIM_SOCKET=" + d.socket() + " ";
    for (const VpdCase &c : cases) {
        SCOPED_TRACE(c.name);
        // Each write starts at address 0 and covers the whole store, so the cases can share one
        // daemon without affecting each other.
        auto w = vtfcsim::daemon_control({{"op", "write_store"}, {"store", "vpd"},
                                          {"host_no", 5}, {"address", 0},
                                          {"data", hex_of(c.vpd)}},
                                         d.socket());
        ASSERT_TRUE(w.value("ok", false)) << w.dump();
        Result r = run(env + VTFCLI_PATH + " vpd -i 0 --json 2>&1");
        // Malformed VPD is not a failed command: the status stays 0 and the problem is reported
        // inside the JSON.
        ASSERT_EQ(r.status, 0) << r.out;
        auto v = nlohmann::json::parse(r.out);
        if (c.error) {
            ASSERT_TRUE(v.contains("error")) << v.dump();
            EXPECT_NE(v.at("error").get<std::string>().find(c.error), std::string::npos)
                << v.dump();
        }
        // Cases that expect a serial number must decode without an error; in all others the field
        // must be missing, so a damaged value is never shown as if it were whole.
        if (c.sn) {
            EXPECT_FALSE(v.contains("error")) << v.dump();
            ASSERT_TRUE(v.at("fields").contains("SN")) << v.dump();
            EXPECT_EQ(v.at("fields").at("SN"), c.sn);
        } else {
            EXPECT_FALSE(v.at("fields").contains("SN")) << v.dump();
        }
        // The text form decodes the same bytes.
        Result t = run(env + VTFCLI_PATH + " vpd -i 0 2>&1");
        EXPECT_EQ(t.status, 0) << t.out;
    }
}

// Each command loads the library (and so discovers the ports) once, and
// asks the driver only for what it shows.
TEST(Vtfcli, EachCommandDiscoversThePortsOnce)
{
    struct Case {
        const char *args;
        const char *callback; // a request of the command
        // For example, info asks for the port record twice, once in discovery and once for its own
        // display, while flash regions needs no node record beyond the one from discovery. A
        // higher number means the command began to ask the driver for something twice.
        size_t sent;          // how often it reaches the driver for instance 0
    };
    // Discovery asks for every port's node and port records once; the
    // properties a command shows ask again.
    const Case cases[] = {
        {"list --json", "VT_GET_HBA_NODE", 2},
        {"info -i 0 --json", "VT_GET_HBA_PORT", 2},
        {"vpd -i 0 --json", "VT_READ_VPD", 1},
        {"flash regions -i 0 --json", "VT_GET_HBA_NODE", 1},
        {"flash versions -i 0 --json", "VT_GET_HBA_NODE", 2},
        {"nvram show -i 0 --json", "VT_READ_NVRAM", 1},
        {"nvram get -i 0 EnableADISC", "VT_READ_NVRAM", 1},
    };
    vtfctest::Daemon d("--foreground");
    ASSERT_TRUE(d.ready());
    const std::string env = "VTFC_SIM_SOCKET=" + d.socket() + " ";
    const uint64_t first = vtfcsim::Host::demo_description()
                               .at("adapters")[0].at("ports")[0].at("host_no").get<uint64_t>();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args);
        // The daemon outlives the commands, so its log is emptied before each one; otherwise the
        // counts would add up from row to row.
        vtfcsim::daemon_control({{"op", "clear_requests"}}, d.socket());
        Result r = run(env + VTFCLI_PATH + " " + c.args);
        ASSERT_EQ(r.status, 0) << r.out;
        auto log = vtfcsim::daemon_control({{"op", "requests"}}, d.socket());
        size_t counts = 0, named = 0;
        for (const auto &req : log.at("requests")) {
            const std::string cb = req.at("callback").get<std::string>();
            counts += cb == "VT_GET_HBA_CNT";
            // Discovery sends the same callback for the other ports too, so only requests for the
            // first port are counted. host_no is read only after the callback has matched.
            named += cb == c.callback && req.at("host_no").get<uint64_t>() == first;
        }
        EXPECT_EQ(counts, 1u) << log.dump();
        EXPECT_EQ(named, c.sent) << c.callback;
    }
}

} // namespace
