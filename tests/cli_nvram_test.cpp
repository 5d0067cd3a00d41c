// vtfcli nvram set, run as a user would against a simulator daemon: what
// is refused (and that nothing is written then), what is written and read
// back, what the command says about the firmware restart, and that two
// processes setting parameters at once lose nothing.
#include <gtest/gtest.h>

#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli_run.h"
#include "sim_daemon.h"
#include "signatures.h"
#include "vtnativefc_mgmt.h"
#include "vtfcsim/host.h"

namespace {

using clitest::cli;
using clitest::contains;
using clitest::Result;

enum class Stream { out, err };

// One `nvram set` and what it leaves: the parameter read back afterwards
// through a separate `nvram get`.
struct SetCase {
    const char *name;
    std::vector<std::string> args; // after "nvram set"
    int code;
    Stream stream;
    std::vector<std::string> messages; // each part of that stream, in order
    const char *param;                 // read back with `nvram get -i <port>`
    const char *port;
    const char *after; // its value afterwards, as `nvram get --json` gives
                       // it; null: as it was before the command
};

void PrintTo(const SetCase &c, std::ostream *os) { *os << c.name; }

// Every case on a daemon of its own, started with the demo host.
class NvramSet : public ::testing::TestWithParam<SetCase> {
protected:
    clitest::Env env() const { return {{"VTFC_SIM_SOCKET", daemon_.socket()}}; }
    nlohmann::json get(const std::string &port, const std::string &param) const
    {
        Result r = cli({"nvram", "get", "-i", port, param, "--json"}, env());
        EXPECT_EQ(r.code, 0) << r.err;
        return r.code == 0 ? nlohmann::json::parse(r.out).at(param) : nlohmann::json();
    }
    vtfctest::Daemon daemon_{"--foreground"};
};

TEST_P(NvramSet, SaysWhatItDidAndLeavesWhatItSays)
{
    const SetCase &c = GetParam();
    ASSERT_TRUE(daemon_.ready());
    const nlohmann::json before = get(c.port, c.param);
    std::vector<std::string> args{"nvram", "set"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Result r = cli(args, env());
    EXPECT_EQ(r.code, c.code) << r.out << r.err;
    const std::string &where = c.stream == Stream::out ? r.out : r.err;
    size_t pos = 0;
    for (const auto &m : c.messages) {
        size_t at = where.find(m, pos);
        EXPECT_NE(at, std::string::npos) << "'" << m << "' (in order) in:\n" << where;
        if (at != std::string::npos)
            pos = at + m.size();
    }
    if (c.code != 0) {
        EXPECT_EQ(r.out, "") << "a refused set says nothing on stdout";
        EXPECT_FALSE(contains(r.err, "restart")) << r.err;
    }
    const nlohmann::json want = c.after ? nlohmann::json::parse(c.after) : before;
    EXPECT_EQ(get(c.port, c.param), want) << c.param << (c.after ? "" : " unchanged");
}

// The demo's NVRAM as the daemon starts: port 0 (BIRCH2, driver-kept
// NVRAM) has EnableADISC 0, FramePayloadSize 2048, RetryCount 8; port 1
// has the port name 21:00:00:1b:7a:17:00:02; port 2 (FIR2) keeps its NVRAM
// in a flash region.
const SetCase kSetCases[] = {
    {"bit out of range", {"-i", "0", "EnableADISC", "2"}, 2, Stream::err,
     {"vtfcli: EnableADISC takes 0 to 1 (1 bit); 2 is out of range; nothing was written"},
     "EnableADISC", "0", "0"},
    {"16 bits out of range", {"-i", "0", "FramePayloadSize", "99999999"}, 2, Stream::err,
     {"FramePayloadSize takes 0 to 65535 (0xffff, 16 bits); 99999999 is out of range"},
     "FramePayloadSize", "0", "2048"},
    {"byte out of range", {"-i", "0", "PortName0", "300"}, 2, Stream::err,
     {"PortName0 takes 0 to 255 (0xff, 8 bits); 300 is out of range"}, "PortName", "0",
     R"("21:00:00:1b:7a:17:00:01")"},
    {"world-wide name that is not one", {"-i", "0", "PortName", "300"}, 2, Stream::err,
     {"'300' is not a world-wide name"}, "PortName", "0", R"("21:00:00:1b:7a:17:00:01")"},
    {"signature kept by the library", {"-i", "0", "Id", "5"}, 2, Stream::err,
     {"Id is the NVRAM's signature, kept by the library; nothing was written (--force sets it "
      "anyway)"},
     "Id", "0", nullptr},
    {"checksum kept by the library", {"-i", "0", "CheckSum", "0"}, 2, Stream::err,
     {"CheckSum is computed by the library on every write"}, "CheckSum", "0", nullptr},
    {"parameter this layout lacks", {"-i", "0", "RetryDelay", "1"}, 2, Stream::err,
     {"RetryDelay is not stored in this NVRAM layout; nothing was written"}, "RetryDelay", "0",
     "null"},
    {"virtual port", {"-i", "4", "EnableADISC", "1"}, 1, Stream::err,
     {"port 4 is a virtual port: virtual ports use their parent's NVRAM (port 0)"},
     "EnableADISC", "0", "0"},
    {"well formed, read back", {"-i", "0", "EnableADISC", "1"}, 0, Stream::out,
     {"Writing the NVRAM of port 0: EnableADISC 0 -> 1.",
      "The port's firmware restarts afterwards to use it.",
      "Also changed: EnableFabricAssigWWPN 0 -> 1 (stored in the same bits).",
      "EnableADISC is now 1 (read back from the adapter); the port's firmware was restarted"},
     "EnableADISC", "0", "1"},
    {"the same value again", {"-i", "0", "EnableADISC", "0"}, 0, Stream::out,
     {"EnableADISC is already 0; nothing was written."}, "EnableADISC", "0", "0"},
    {"hexadecimal value", {"-i", "0", "FramePayloadSize", "0x400"}, 0, Stream::out,
     {"FramePayloadSize 2048 -> 1024.", "FramePayloadSize is now 1024 (read back"},
     "FramePayloadSize", "0", "1024"},
    {"largest value of the field", {"-i", "0", "RetryCount", "255"}, 0, Stream::out,
     {"RetryCount is now 255"}, "RetryCount", "0", "255"},
    {"world-wide name", {"-i", "1", "PortName", "21:00:00:1b:7a:17:00:99"}, 0, Stream::out,
     {"PortName 21:00:00:1b:7a:17:00:02 -> 21:00:00:1b:7a:17:00:99.",
      "PortName is now 21:00:00:1b:7a:17:00:99 (read back"},
     "PortName", "1", R"("21:00:00:1b:7a:17:00:99")"},
    {"world-wide name as 16 digits", {"-i", "1", "NodeName", "2000001b7a170042"}, 0, Stream::out,
     {"NodeName is now 20:00:00:1b:7a:17:00:42"}, "NodeName", "1",
     R"("20:00:00:1b:7a:17:00:42")"},
    {"one byte of a world-wide name", {"-i", "1", "PortName3", "0x42"}, 0, Stream::out,
     {"PortName3 27 -> 66."}, "PortName", "1", R"("21:00:00:42:7a:17:00:02")"},
    {"without restart", {"-i", "1", "LoginTimeout", "8", "--no-reset"}, 0, Stream::out,
     {"The firmware is not restarted (--no-reset): the port uses the new NVRAM from its next "
      "restart.",
      "LoginTimeout is now 8 (read back from the adapter); the firmware was not restarted"},
     "LoginTimeout", "1", "8"},
    {"signature with --force", {"-i", "1", "Id", "0x00434241", "--force"}, 0, Stream::out,
     {"Id is now 0x00434241"}, "Id", "1", R"("0x00434241")"},
    {"NVRAM in flash", {"-i", "2", "EnableADISC", "1"}, 0, Stream::out,
     {"EnableADISC is now 1 (read back from the adapter); the port's firmware was restarted"},
     "EnableADISC", "2", "1"},
};

INSTANTIATE_TEST_SUITE_P(Vtfcli, NvramSet, ::testing::ValuesIn(kSetCases),
                         [](const ::testing::TestParamInfo<SetCase> &i) {
                             std::string n;
                             for (char ch : std::string(i.param.name))
                                 n += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                             return n;
                         });

size_t count_requests(const std::string &socket, const std::string &callback, uint64_t host_no)
{
    auto log = vtfcsim::daemon_control({{"op", "requests"}}, socket);
    size_t n = 0;
    for (const auto &req : log.at("requests"))
        n += req.at("callback") == callback && req.at("host_no").get<uint64_t>() == host_no;
    return n;
}

// The restart the command announces is the one the driver sees: on the
// FIR2 port (flash NVRAM, host 7) a set restarts the firmware, a set with
// --no-reset does not.
TEST(VtfcliNvram, TheAnnouncedRestartReachesTheDriver)
{
    vtfctest::Daemon d("--foreground");
    ASSERT_TRUE(d.ready());
    const clitest::Env env{{"VTFC_SIM_SOCKET", d.socket()}};
    vtfcsim::daemon_control({{"op", "clear_requests"}}, d.socket());
    Result a = cli({"nvram", "set", "-i", "2", "RetryCount", "9"}, env);
    ASSERT_EQ(a.code, 0) << a.err;
    EXPECT_EQ(count_requests(d.socket(), "VT_RESET_FW", 7), 1u);
    vtfcsim::daemon_control({{"op", "clear_requests"}}, d.socket());
    Result b = cli({"nvram", "set", "-i", "2", "RetryCount", "10", "--no-reset"}, env);
    ASSERT_EQ(b.code, 0) << b.err;
    EXPECT_EQ(count_requests(d.socket(), "VT_RESET_FW", 7), 0u);
    EXPECT_TRUE(contains(b.out, "not restarted")) << b.out;
}

// A driver that accepts the write but keeps nothing: the read-back tells,
// and the command fails instead of reporting the value it sent.
TEST(VtfcliNvram, AValueTheAdapterDidNotKeepIsAnError)
{
    vtfctest::Daemon d("--foreground");
    ASSERT_TRUE(d.ready());
    const clitest::Env env{{"VTFC_SIM_SOCKET", d.socket()}};
    vtfcsim::daemon_control({{"op", "add_fault"},
                             {"fault", {{"callback", "VT_WRITE_NVRAM"}, {"driver_status", 0}}}},
                            d.socket());
    Result r = cli({"nvram", "set", "-i", "0", "RetryCount", "12"}, env);
    EXPECT_EQ(r.code, 1) << r.out << r.err;
    EXPECT_TRUE(contains(r.err, "vtfcli: RetryCount reads back as 8 after writing 12: the adapter "
                                "did not keep the value"))
        << r.err;
    EXPECT_FALSE(contains(r.out, "is now")) << r.out;
}

// A slow driver: a relay between the CLI and the daemon that holds every
// NVRAM write request back for a while before passing it on, as a driver
// writing real flash takes its time.  It widens the gap between a set's
// read and its write, where another process's set could slip in.
class SlowWriteRelay {
public:
    SlowWriteRelay(const std::string &upstream, const std::string &path,
                   std::chrono::milliseconds delay)
        : upstream_(upstream), path_(path), delay_(delay)
    {
        listen_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
        ok_ = listen_ >= 0 && ::bind(listen_, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 &&
              ::listen(listen_, 64) == 0;
        if (ok_)
            acceptor_ = std::thread([this] { accept_loop(); });
    }
    ~SlowWriteRelay()
    {
        if (listen_ >= 0)
            ::shutdown(listen_, SHUT_RDWR);
        if (acceptor_.joinable())
            acceptor_.join();
        if (listen_ >= 0)
            ::close(listen_);
        for (auto &t : pumps_)
            t.join();
        ::unlink(path_.c_str());
    }
    bool ok() const { return ok_; }
    int delayed() const { return delayed_; }

private:
    static bool read_n(int fd, uint8_t *p, size_t n)
    {
        while (n > 0) {
            ssize_t k = ::read(fd, p, n);
            if (k <= 0)
                return false;
            p += k;
            n -= static_cast<size_t>(k);
        }
        return true;
    }
    static bool write_n(int fd, const uint8_t *p, size_t n)
    {
        while (n > 0) {
            ssize_t k = ::send(fd, p, n, MSG_NOSIGNAL);
            if (k <= 0)
                return false;
            p += k;
            n -= static_cast<size_t>(k);
        }
        return true;
    }
    void accept_loop()
    {
        for (;;) {
            int c = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0)
                return;
            int u = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_un a{};
            a.sun_family = AF_UNIX;
            std::snprintf(a.sun_path, sizeof a.sun_path, "%s", upstream_.c_str());
            if (u < 0 || ::connect(u, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
                ::close(c);
                if (u >= 0)
                    ::close(u);
                continue;
            }
            // Client to daemon frame by frame (12-byte header, payload),
            // daemon to client as it comes.
            pumps_.emplace_back([this, c, u] {
                std::vector<uint8_t> frame;
                for (;;) {
                    uint8_t h[12];
                    if (!read_n(c, h, sizeof h))
                        break;
                    uint32_t len = uint32_t(h[8]) | uint32_t(h[9]) << 8 | uint32_t(h[10]) << 16 |
                                   uint32_t(h[11]) << 24;
                    uint16_t type = uint16_t(h[6] | h[7] << 8);
                    frame.assign(h, h + sizeof h);
                    frame.resize(sizeof h + len);
                    if (!read_n(c, frame.data() + sizeof h, len))
                        break;
                    // INVOKE: u64 instance id, u64 callback id, ...
                    if (type == 2 && len >= 16 && frame[12 + 8] == VT_WRITE_NVRAM) {
                        ++delayed_;
                        std::this_thread::sleep_for(delay_);
                    }
                    if (!write_n(u, frame.data(), frame.size()))
                        break;
                }
                ::shutdown(u, SHUT_WR);
            });
            pumps_.emplace_back([c, u] {
                uint8_t buf[65536];
                ssize_t k;
                while ((k = ::read(u, buf, sizeof buf)) > 0)
                    if (!write_n(c, buf, static_cast<size_t>(k)))
                        break;
                ::shutdown(c, SHUT_RDWR);
                ::close(c);
                ::close(u);
            });
        }
    }

    std::string upstream_, path_;
    std::chrono::milliseconds delay_;
    int listen_ = -1;
    bool ok_ = false;
    std::atomic<int> delayed_{0};
    std::thread acceptor_;
    std::vector<std::thread> pumps_;
};

// Two processes setting different parameters of one port at once, 30
// each: every set reads the whole image, changes one field and writes it
// back, so without the host-wide lock one process writes back an image read
// before the other's write and that change is lost.
TEST(VtfcliNvram, InterleavedSetsFromTwoProcessesLoseNothing)
{
    vtfctest::Daemon d("--foreground");
    ASSERT_TRUE(d.ready());
    SlowWriteRelay slow(d.socket(), d.dir() + "/slow.sock", std::chrono::milliseconds(30));
    ASSERT_TRUE(slow.ok());
    const clitest::Env env{{"VTFC_SIM_SOCKET", d.dir() + "/slow.sock"}};
    struct Set {
        std::string param;
        uint32_t value; // differs from the demo's value
    };
    auto bytes = [](const std::string &group, uint32_t first, std::vector<Set> &v) {
        for (uint32_t i = 0; i < 8; ++i)
            v.push_back({group + std::to_string(i), first + i});
    };
    std::vector<Set> a, b;
    bytes("BootNodeName", 10, a);
    bytes("Alt1BootPortName", 20, a);
    for (const Set &s : std::vector<Set>{{"BootLUNNumber", 101}, {"Alt1BootLUNNumber", 102},
                                         {"FramePayloadSize", 1024}, {"MaxIocbAllocation", 512},
                                         {"ExecutionThrottle", 100}, {"AdapterHardLoopID", 7},
                                         {"LoginTimeout", 9}, {"InterruptDelayTimer", 3},
                                         {"EnableFairness", 1}, {"TargetInquiryData", 1},
                                         {"EnablePDBCNotify", 1}, {"NonParticipatingLIP", 1},
                                         {"DescendingSearchLoopID", 1}, {"AcquireLoopIDInLIPA", 1}})
        a.push_back(s);
    bytes("Alt2BootPortName", 30, b);
    bytes("Alt3BootPortName", 40, b);
    for (const Set &s : std::vector<Set>{{"Alt2BootLUNNumber", 103}, {"Alt3BootLUNNumber", 104},
                                         {"PortDownRetryCount", 31}, {"MaximumLUNsPerTarget", 64},
                                         {"LinkDownTimeout", 45}, {"RetryCount", 3},
                                         {"ResetDelay", 6}, {"TimerOperationMode", 9},
                                         {"InitConfigMode", 5}, {"DataRate", 4},
                                         {"StopPortQOnFullStatus", 1}, {"FullLoginAfterLIP", 1},
                                         {"NodeNameOption", 1}, {"EnableClass2", 1}})
        b.push_back(s);
    ASSERT_EQ(a.size(), 30u);
    ASSERT_EQ(b.size(), 30u);

    Result before = cli({"nvram", "show", "-i", "0", "--json"}, env);
    ASSERT_EQ(before.code, 0) << before.err;
    auto demo = nlohmann::json::parse(before.out);
    auto worker = [&](const std::vector<Set> &sets, std::vector<int> &codes) {
        for (const Set &s : sets)
            codes.push_back(cli({"nvram", "set", "-i", "0", s.param, std::to_string(s.value),
                                 "--no-reset"},
                                env)
                                .code);
    };
    std::vector<int> codes_a, codes_b;
    std::thread ta(worker, std::cref(a), std::ref(codes_a));
    std::thread tb(worker, std::cref(b), std::ref(codes_b));
    ta.join();
    tb.join();
    EXPECT_EQ(codes_a, std::vector<int>(30, 0));
    EXPECT_EQ(codes_b, std::vector<int>(30, 0));
    EXPECT_EQ(slow.delayed(), 60) << "every set wrote through the slow driver";

    // All 60 changes are there (the world-wide names whole: each byte set
    // by one command), and every one was a change.
    Result show = cli({"nvram", "show", "-i", "0", "--json"}, env);
    ASSERT_EQ(show.code, 0) << show.err;
    auto all = nlohmann::json::parse(show.out);
    const std::pair<const char *, const char *> names[] = {
        {"BootNodeName", "0a:0b:0c:0d:0e:0f:10:11"},
        {"Alt1BootPortName", "14:15:16:17:18:19:1a:1b"},
        {"Alt2BootPortName", "1e:1f:20:21:22:23:24:25"},
        {"Alt3BootPortName", "28:29:2a:2b:2c:2d:2e:2f"},
    };
    for (const auto &[name, wwn] : names) {
        EXPECT_EQ(all.at(name), wwn) << name;
        EXPECT_NE(demo.at(name), wwn) << name;
    }
    size_t kept = 0, counted = 0;
    for (const auto *sets : {&a, &b})
        for (const Set &s : *sets) {
            if (!all.contains(s.param))
                continue; // a byte of a world-wide name, checked above
            ++counted;
            EXPECT_NE(demo.at(s.param), s.value) << s.param << " is a change";
            EXPECT_EQ(all.at(s.param), s.value) << s.param << " (the demo has "
                                                << demo.at(s.param) << ")";
            kept += all.at(s.param) == s.value;
        }
    EXPECT_EQ(counted, 28u);
    EXPECT_EQ(kept, counted) << "changes kept";
}

// The lock is held across the read, the write and the read-back: a set
// waits while another holder has it, says so, and goes on when it is free.
TEST(VtfcliNvram, ASetWaitsForTheHostWideLock)
{
    vtfctest::Daemon d("--foreground");
    ASSERT_TRUE(d.ready());
    const clitest::Env env{{"VTFC_SIM_SOCKET", d.socket()}};
    // Create the lock file as the CLI would, then hold it.
    ASSERT_EQ(cli({"nvram", "set", "-i", "0", "RetryCount", "7"}, env).code, 0);
    int fd = ::open("/tmp/vtfcli.lock", O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    Result r;
    auto start = std::chrono::steady_clock::now();
    std::thread t([&] { r = cli({"nvram", "set", "-i", "0", "RetryCount", "6"}, env); });
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    // Still waiting: nothing was read or written yet.
    EXPECT_EQ(nlohmann::json::parse(cli({"nvram", "get", "-i", "0", "RetryCount", "--json"}, env).out)
                  .at("RetryCount"),
              7);
    ::close(fd);
    t.join();
    auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, std::chrono::milliseconds(800));
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(contains(r.err, "waiting for another vtfcli")) << r.err;
    EXPECT_TRUE(contains(r.out, "RetryCount is now 6")) << r.out;
}

// The lock file lives in /tmp, where anyone may create files: one the CLI
// did not make (a symbolic link, a file others may open) is refused, and
// nothing is written.
TEST(VtfcliNvram, ALockFileItDidNotMakeIsRefused)
{
    const std::string lock = "/tmp/vtfcli.lock";
    struct stat st;
    if (::lstat(lock.c_str(), &st) == 0)
        GTEST_SKIP() << lock << " is in use on this host";
    vtfctest::Daemon d("--foreground");
    ASSERT_TRUE(d.ready());
    const clitest::Env env{{"VTFC_SIM_SOCKET", d.socket()}};
    clitest::TempDir dir;
    ASSERT_TRUE(dir.write("target", ""));

    ASSERT_EQ(::symlink(dir.file("target").c_str(), lock.c_str()), 0);
    Result link = cli({"nvram", "set", "-i", "0", "RetryCount", "3"}, env);
    ::unlink(lock.c_str());
    EXPECT_EQ(link.code, 1);
    EXPECT_TRUE(contains(link.err, "vtfcli: cannot open the lock file /tmp/vtfcli.lock: ")) << link.err;

    int fd = ::open(lock.c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::fchmod(fd, 0666), 0);
    ::close(fd);
    Result open_to_all = cli({"nvram", "set", "-i", "0", "RetryCount", "3"}, env);
    ::unlink(lock.c_str());
    EXPECT_EQ(open_to_all.code, 1);
    EXPECT_TRUE(contains(open_to_all.err, "refusing the lock file /tmp/vtfcli.lock: open to other "
                                          "users (mode 666); remove it"))
        << open_to_all.err;

    EXPECT_EQ(nlohmann::json::parse(cli({"nvram", "get", "-i", "0", "RetryCount", "--json"}, env).out)
                  .at("RetryCount"),
              8)
        << "nothing was written";

    // A lock file the CLI makes itself is its own, open to nobody else.
    ASSERT_EQ(cli({"nvram", "set", "-i", "0", "RetryCount", "3"}, env).code, 0);
    ASSERT_EQ(::lstat(lock.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_uid, ::geteuid());
    ::unlink(lock.c_str());
}

} // namespace
