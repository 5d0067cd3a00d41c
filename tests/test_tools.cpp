// End-to-end checks of the built artefacts: the shared library's exported
// symbols, vtfcli against the built-in demo host, and several processes
// sharing one simulator daemon.
#include <gtest/gtest.h>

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

#include "vtfcsim/host.h"

namespace {

// Drives the built library, the command-line tool and the daemon from outside through shell
// commands, and compares what they print with the demo host's description. Everything rests on
// run, which returns output and exit status; cli_json adds a status check and a parse. Commands
// that need no shared state name a socket without a daemon, so each process simulates its own
// host. Tests in which one process must see what another did start a Daemon and pass its socket in
// the environment.
struct Result {
    int status = -1;
    std::string out;
};

// Only standard output is caught, so commands whose error text matters end in 2>&1. The status
// stays -1 when popen fails or the shell does not exit normally; for a pipeline it is that of the
// last command.
Result run(const std::string &cmd)
{
    Result r;
    FILE *p = ::popen(cmd.c_str(), "r");
    if (p == nullptr)
        return r;
    char buf[4096];
    size_t n;
    // Reads to the end before pclose, so a child with much to print is not cut off by a closed
    // pipe.
    while ((n = std::fread(buf, 1, sizeof(buf), p)) > 0)
        r.out.append(buf, n);
    int st = ::pclose(p);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

// Throws when the value is not a JSON string, so a malformed description stops the test instead of
// comparing unequal.
std::string wwn_text(const nlohmann::json &v) { return v.get<std::string>(); }

// The ports the demo description declares: WWPN -> physical or virtual.
std::set<std::pair<std::string, std::string>> demo_ports()
{
    std::set<std::pair<std::string, std::string>> ports;
    auto d = vtfcsim::Host::demo_description();
    for (const auto &a : d.at("adapters"))
        for (const auto &p : a.at("ports"))
            ports.insert({wwn_text(p.at("wwpn")), "physical"});
    // A description may leave out virtual ports altogether, while a missing "adapters" key makes
    // at() throw.
    if (d.contains("vports"))
        for (const auto &v : d.at("vports"))
            ports.insert({wwn_text(v.at("wwpn")), "virtual"});
    return ports;
}

// Gives the listing the same shape as demo_ports, so the two compare with ==. Order and repeats
// are lost in the set; tests that care about them look at the list itself.
std::set<std::pair<std::string, std::string>> listed_ports(const nlohmann::json &list)
{
    std::set<std::pair<std::string, std::string>> ports;
    for (const auto &e : list)
        ports.insert({e.at("wwpn").get<std::string>(), e.at("type").get<std::string>()});
    return ports;
}

// A daemon owned by one test: the constructor forks it and the destructor ends it and removes its
// directory. Construction returns when the socket file appears or after 200 polls of 25 ms, about
// five seconds, whichever comes first.
class Daemon {
public:
    explicit Daemon(const std::string &extra = "")
    {
        // mkdtemp overwrites the X characters in place, so this has to be a writable array. A
        // fresh directory per object keeps daemons of parallel runs apart.
        char tmpl[] = "/tmp/vtfc-tools-XXXXXX";
        dir_ = ::mkdtemp(tmpl);
        socket_ = dir_ + "/sim.sock";
        pid_ = ::fork();
        if (pid_ == 0) {
            // The exec put before this command replaces the shell with the daemon, so pid_ is the
            // daemon's own process and the later SIGTERM reaches it directly.
            std::string cmd = std::string(VTFCSIMD_PATH) + " --foreground --socket " + socket_ +
                              " " + extra;
            ::execl("/bin/sh", "sh", "-c", ("exec " + cmd).c_str(), (char *)nullptr);
            ::_exit(127);
        }
        for (int i = 0; i < 200; ++i) {
            struct stat st;
            if (::stat(socket_.c_str(), &st) == 0)
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
    }
    ~Daemon()
    {
        // After a failed fork pid_ is -1, and kill with -1 would signal every process the user may
        // signal. The wait comes before the removal so that the daemon is gone when its directory
        // is deleted.
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            int st;
            ::waitpid(pid_, &st, 0);
        }
        std::system(("rm -rf " + dir_).c_str());
    }
    const std::string &socket() const { return socket_; }

private:
    std::string dir_, socket_;
    pid_t pid_ = -1;
};

TEST(SharedLibrary, ExportsOnlyTheInterfaceFunctions)
{
    // The third column of nm is the symbol name, and sed cuts the version suffix: a name printed
    // as HXOpenDevice@@VTHXP_1 becomes HXOpenDevice.
    Result r = run(std::string("nm -D --defined-only ") + VTHXP_PATH +
                   " | awk '{print $3}' | sed 's/@.*//'");
    ASSERT_EQ(r.status, 0);
    std::vector<std::string> syms;
    size_t pos = 0;
    while (pos < r.out.size()) {
        size_t nl = r.out.find('\n', pos);
        std::string s = r.out.substr(pos, nl - pos);
        if (!s.empty())
            syms.push_back(s);
        // With "A\nB" the first turn takes A and moves to 2; the second finds no newline, takes
        // the rest and sets pos to the end, so a last line without a newline is kept and the loop
        // stops.
        pos = nl == std::string::npos ? r.out.size() : nl + 1;
    }
    // The status checked above is that of sed, so this is what shows that nm found symbols at all;
    // with an empty list the loop below would check nothing.
    ASSERT_FALSE(syms.empty());
    bool has_open = false;
    for (const auto &s : syms) {
        if (s == "VTHXP_1")
            continue; // the version node
        // rfind with position 0 can match only at the start, so this is a prefix test.
        EXPECT_EQ(s.rfind("HX", 0), 0u) << "unexpected export " << s;
        has_open |= s == "HXOpenDevice";
    }
    EXPECT_TRUE(has_open);
    // Programs linked with the library record this name and the loader looks for it at start, so a
    // change here breaks binaries already built.
    Result soname = run(std::string("objdump -p ") + VTHXP_PATH + " | grep SONAME");
    EXPECT_NE(soname.out.find("libvthxp.so.1"), std::string::npos) << soname.out;
}

TEST(Vtfcli, ListsTheDemoHostWithoutSetup)
{
    // No daemon at the socket: the CLI simulates the demo host itself.
    Result r = run(std::string("VTFC_SIM_SOCKET=/tmp/vtfc-no-daemon.sock ") + VTFCLI_PATH +
                " list --json");
    ASSERT_EQ(r.status, 0) << r.out;
    auto list = nlohmann::json::parse(r.out);
    ASSERT_TRUE(list.is_array());
    EXPECT_EQ(listed_ports(list), demo_ports());
    for (size_t i = 0; i < list.size(); ++i) {
        // Instance numbers are positions in the listing, from 0 and without gaps.
        EXPECT_EQ(list[i].at("instance").get<size_t>(), i);
        EXPECT_FALSE(list[i].at("model").get<std::string>().empty());
        // Twelve characters is the full PCI form with its domain, as in 0000:04:00.0.
        EXPECT_EQ(list[i].at("pci").get<std::string>().size(), 12u) << list[i].dump();
    }
}

TEST(Vtfcli, TableListingHasAHeaderAndOneLinePerPort)
{
    Result r = run(std::string("VTFC_SIM_SOCKET=/tmp/vtfc-no-daemon.sock ") + VTFCLI_PATH + " list");
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out.rfind("INST", 0), 0u) << r.out;
    size_t lines = 0;
    for (char c : r.out)
        lines += c == '\n';
    // One line per port plus the header. Newlines are counted, so the last line must end in one
    // too.
    EXPECT_EQ(lines, demo_ports().size() + 1) << r.out;
    EXPECT_NE(r.out.find("virtual"), std::string::npos);
}

// A socket named on the command line must be served by a daemon; unlike the environment variable
// in the tests above, it does not fall back to the built-in demo host.
TEST(Vtfcli, NamedSocketWithoutDaemonIsAnError)
{
    Result r = run(std::string(VTFCLI_PATH) + " --socket /tmp/vtfc-nothing-here.sock list 2>&1");
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.out.find("no simulator daemon"), std::string::npos) << r.out;
}

TEST(Vtfcli, BadHostDescriptionIsReported)
{
    char path[] = "/tmp/vtfc-bad-host-XXXXXX";
    int fd = ::mkstemp(path);
    ASSERT_GE(fd, 0);
    const char bad[] = "{\"adapters\": [{\"family\": \"NO_SUCH_CHIP\"}]}";
    // The size is reduced by one to leave out the terminating null byte, which is not part of the
    // JSON text.
    ASSERT_EQ(::write(fd, bad, sizeof(bad) - 1), (ssize_t)(sizeof(bad) - 1));
    ::close(fd);
    Result r = run(std::string(VTFCLI_PATH) + " --host " + path + " list 2>&1");
    ::unlink(path);
    EXPECT_NE(r.status, 0);
    // The program's own prefix shows that it reported the error itself, where a crash would also
    // give a non-zero status.
    EXPECT_NE(r.out.find("vtfcli:"), std::string::npos) << r.out;
}

// Checks sharing in both directions: requests of separate processes end up in one log, and a fault
// set through the control channel changes what a later process sees.
TEST(Daemon, TwoProcessesShareOneDriver)
{
    Daemon d;
    const std::string env = "VTFC_SIM_SOCKET=" + d.socket() + " ";
    // Two CLI processes at once against the same daemon.
    std::string a_out, b_out;
    // Each thread writes only its own string, and both are joined before the strings are read, so
    // no lock is needed.
    std::thread ta([&] { a_out = run(env + VTFCLI_PATH + " list --json").out; });
    std::thread tb([&] { b_out = run(env + VTFCLI_PATH + " list --json").out; });
    ta.join();
    tb.join();
    auto a = nlohmann::json::parse(a_out);
    auto b = nlohmann::json::parse(b_out);
    EXPECT_EQ(listed_ports(a), demo_ports());
    EXPECT_EQ(a, b);

    // Both processes' requests reached the one driver.
    auto log = vtfcsim::daemon_control({{"op", "requests"}}, d.socket());
    size_t counts = 0;
    for (const auto &req : log.at("requests"))
        counts += req.at("callback").get<std::string>() == "VT_GET_HBA_CNT";
    // Each listing sends one count request, so two processes make two. A process that had
    // simulated its own host would leave the daemon's count short.
    EXPECT_EQ(counts, 2u) << log.dump();

    // A fault set by one client is seen by the next process: the node query
    // of the first port fails, so that port drops out of its listing.
    auto desc = vtfcsim::daemon_control({{"op", "describe"}}, d.socket()).at("description");
    // The fault is tied to this host number, so node queries of other ports still succeed.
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
    // Asks for fewer ports, not for exactly one fewer; the loop then checks that the faulted port
    // is gone and that nothing new appeared.
    EXPECT_LT(remaining.size(), listed_ports(a).size());
    for (const auto &p : remaining) {
        EXPECT_NE(p.first, first_wwpn);
        EXPECT_TRUE(listed_ports(a).count(p)) << p.first;
    }
}

} // namespace

namespace {

// The trailing space lets a command be appended directly; the shell then sets the variable for
// that command alone.
const std::string kNoDaemon = "VTFC_SIM_SOCKET=/tmp/vtfc-no-daemon.sock ";

// A bad status is recorded but does not stop the helper, so the parse still runs and throws if the
// output is not JSON. Standard error is not merged in, which keeps messages out of the parsed
// text.
nlohmann::json cli_json(const std::string &args, const std::string &env = kNoDaemon)
{
    Result r = run(env + VTFCLI_PATH + " " + args);
    EXPECT_EQ(r.status, 0) << args << "\n" << r.out;
    return nlohmann::json::parse(r.out);
}

TEST(Vtfcli, InfoReportsTheDemoCardsProperties)
{
    auto d = vtfcsim::Host::demo_description();
    const auto &card = d.at("adapters")[0];
    auto info = cli_json("info -i 0 --json");
    EXPECT_EQ(info.at("node").at("model"), card.at("model"));
    EXPECT_EQ(info.at("node").at("serial_number"), card.at("serial"));
    EXPECT_EQ(info.at("node").at("wwnn"), card.at("ports")[0].at("wwnn"));
    EXPECT_EQ(info.at("port").at("wwpn"), card.at("ports")[0].at("wwpn"));
    // substr(5) drops the four-digit domain and its colon, so 0000:04:00.0 is compared as 04:00.0.
    EXPECT_EQ(info.at("chip").at("pci").get<std::string>().substr(5), "04:00.0");
    EXPECT_FALSE(info.at("driver").at("version").get<std::string>().empty());
}

TEST(Vtfcli, FlashRegionsAndRegionRead)
{
    auto regions = cli_json("flash regions -i 0 --json");
    ASSERT_TRUE(regions.is_array());
    uint32_t fw_size = 0;
    for (const auto &r : regions)
        if (r.at("region") == 0x01)
            fw_size = r.at("size");
    // The size stays 0 when no region 0x01 is listed, and the comparison with the file would then
    // mean nothing.
    ASSERT_GT(fw_size, 0u) << regions.dump();

    char path[] = "/tmp/vtfc-region-XXXXXX";
    int fd = ::mkstemp(path);
    ASSERT_GE(fd, 0);
    ::close(fd);
    Result r = run(kNoDaemon + VTFCLI_PATH + " flash read -i 0 -r 0x01 -o " + path);
    EXPECT_EQ(r.status, 0) << r.out;
    struct stat st;
    ASSERT_EQ(::stat(path, &st), 0);
    // The region table and the read must agree: the file is exactly as long as the listed size.
    EXPECT_EQ(static_cast<uint32_t>(st.st_size), fw_size);
    ::unlink(path);

    Result bad = run(kNoDaemon + VTFCLI_PATH + " flash read -i 0 -r nonsense -o /dev/null 2>&1");
    EXPECT_NE(bad.status, 0);
    EXPECT_NE(bad.out.find("region must be a number"), std::string::npos) << bad.out;
}

// The serial number must come back from the card's VPD just as the description gives it, with the
// data reported complete.
TEST(Vtfcli, VpdShowsTheCardsSerialNumber)
{
    auto d = vtfcsim::Host::demo_description();
    auto vpd = cli_json("vpd -i 0 --json");
    EXPECT_EQ(vpd.at("fields").at("SN"), d.at("adapters")[0].at("serial"));
    EXPECT_TRUE(vpd.at("complete").get<bool>()) << vpd.dump();
}

// Each command is a process of its own, so a value that survives from one to the next must have
// been kept by the daemon.
TEST(Vtfcli, NvramSetPersistsInTheDaemonsDriver)
{
    Daemon d;
    const std::string env = "VTFC_SIM_SOCKET=" + d.socket() + " ";
    auto before = cli_json("nvram get -i 0 EnableADISC --json", env);
    // Writes the opposite of the current value, 1 for 0 and 0 for anything else, so a set that did
    // nothing cannot pass.
    uint32_t next = before.at("EnableADISC").get<uint32_t>() ? 0 : 1;
    Result set = run(env + VTFCLI_PATH + " nvram set -i 0 EnableADISC " + std::to_string(next));
    ASSERT_EQ(set.status, 0) << set.out;
    // Asked for in lower case, yet the answer is keyed by the usual spelling: lookup ignores case
    // here and output does not echo the argument.
    auto after = cli_json("nvram get -i 0 enableadisc --json", env);
    EXPECT_EQ(after.at("EnableADISC").get<uint32_t>(), next);

    Result unknown = run(env + VTFCLI_PATH + " nvram get -i 0 NoSuchThing 2>&1");
    EXPECT_NE(unknown.status, 0);
    EXPECT_NE(unknown.out.find("unknown NVRAM parameter"), std::string::npos) << unknown.out;
}

// Instance 99 lies beyond the demo host's ports, and the tool must say so and fail.
TEST(Vtfcli, UnknownInstanceIsAnError)
{
    Result r = run(kNoDaemon + VTFCLI_PATH + " info -i 99 2>&1");
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.out.find("Device not found"), std::string::npos) << r.out;
}

} // namespace
