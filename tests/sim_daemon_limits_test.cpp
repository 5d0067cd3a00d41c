// vtfcsimd under clients that announce more than they send, stall in the
// middle of a frame or hold every connection: frame limits checked before
// any memory is taken, stalled connections dropped after the stall
// timeout, the connection limit, and a well-formed client (the library
// through vtfcli) served while stalled clients hold the limit.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell_command.h"
#include "signatures.h"
#include "sim_daemon.h"
#include "vmk_mgmt_protocol.h"
#include "vtfcsim/host.h"

namespace {

using namespace vmkmgmt::wire;
using nlohmann::json;
using vtfctest::Daemon;
using Clock = std::chrono::steady_clock;

// A raw client connection with a receive timeout, so that a daemon that
// fails to answer fails the test instead of hanging it.
class Raw {
public:
    explicit Raw(const std::string &path, int recv_timeout_ms = 5000) {
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::strcpy(a.sun_path, path.c_str());
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (::connect(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
            ::close(fd_);
            fd_ = -1;
            return;
        }
        timeval tv{recv_timeout_ms / 1000, (recv_timeout_ms % 1000) * 1000};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    }
    ~Raw() {
        if (fd_ >= 0) ::close(fd_);
    }
    Raw(const Raw &) = delete;
    Raw &operator=(const Raw &) = delete;
    int fd() const { return fd_; }
    bool send(const std::vector<uint8_t> &b) { return write_all(fd_, b.data(), b.size()); }
    // The next frame: true with its type and payload, false at the end of
    // the stream (or after the receive timeout).
    bool next(uint16_t &type, std::vector<uint8_t> &payload) {
        return recv_frame(fd_, type, payload) == RecvResult::ok;
    }
    // Whether the daemon has closed its side (end of stream without data).
    bool closed_by_peer() {
        uint8_t b;
        return ::recv(fd_, &b, 1, 0) == 0;
    }
    // The daemon's process id.
    pid_t peer_pid() const {
        ucred cr{};
        socklen_t n = sizeof cr;
        return ::getsockopt(fd_, SOL_SOCKET, SO_PEERCRED, &cr, &n) == 0 ? cr.pid : -1;
    }

private:
    int fd_ = -1;
};

std::vector<uint8_t> header(uint16_t type, uint32_t len) {
    std::vector<uint8_t> h;
    put_u32(h, VMK_WIRE_MAGIC);
    put_u16(h, VMK_WIRE_VERSION);
    put_u16(h, type);
    put_u32(h, len);
    return h;
}

std::vector<uint8_t> frame(uint16_t type, const std::vector<uint8_t> &payload) {
    std::vector<uint8_t> f = header(type, uint32_t(payload.size()));
    f.insert(f.end(), payload.begin(), payload.end());
    return f;
}

std::vector<uint8_t> ping() {
    const std::string t = R"({"op": "ping"})";
    return frame(VMK_WIRE_CONTROL, std::vector<uint8_t>(t.begin(), t.end()));
}

// A ping on `c` answered {"ok": true}.
bool pings(Raw &c) {
    if (!c.send(ping())) return false;
    uint16_t type = 0;
    std::vector<uint8_t> reply;
    if (!c.next(type, reply) || type != (VMK_WIRE_CONTROL | VMK_WIRE_REPLY)) return false;
    return json::parse(reply.begin(), reply.end()).value("ok", false);
}

struct ErrorFrame {
    bool got = false;
    int status = 0;
    std::string message;
};

// Reads the next frame, which should be an ERROR.
ErrorFrame read_error(Raw &c) {
    ErrorFrame e;
    uint16_t type = 0;
    std::vector<uint8_t> p;
    if (!c.next(type, p) || type != VMK_WIRE_ERROR || p.size() < 4) return e;
    e.got = true;
    e.status = int(get_u32(p.data()));
    e.message.assign(p.begin() + 4, p.end());
    return e;
}

// Resident memory of a process in KiB.
long rss_kib(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

size_t largest_library_record() {
    size_t max = 0;
    for (const vtfctest::Sig &s : {vtfctest::fc_sig(), vtfctest::cna_sig()})
        for (const vtfctest::Row &r : s.rows()) max = std::max<size_t>(max, r.size);
    return max;
}

// A shell command's output and exit status (tests/support/shell_command.h).
using Result = vtfctest::CommandResult;
Result run(const std::string &cmd) { return vtfctest::run_command(cmd); }

// The first port's node data through vtfcli, as a user would ask for it.
Result vtfcli_info(const Daemon &d) {
    return run("VTFC_SIM_SOCKET=" + d.socket() + " " + VTFCLI_PATH + " info -i 0 --json 2>&1");
}

int64_t ms_since(Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

TEST(DaemonLimits, TheInvokeLimitIsTheLargestRecordOfTheCatalogue) {
    EXPECT_EQ(vtfcsim::largest_record_size(), largest_library_record());
    EXPECT_EQ(vtfcsim::largest_record_size(), VT_FLASH_CB_SIZE);
    EXPECT_LE(VMK_WIRE_INVOKE_FIXED + VT_FLASH_CB_SIZE, VMK_WIRE_MAX_PAYLOAD);
}

// Each request type at its limit is served; one byte more is refused from
// the header alone: the daemon answers before any payload has been sent
// (it waits for none: its stall timeout is far longer than the test's).
TEST(DaemonLimits, EachFrameTypeIsRefusedAboveItsLimitFromTheHeaderAlone) {
    Daemon d("--stall-timeout 60000");
    ASSERT_TRUE(d.ready());
    const size_t invoke_max = VMK_WIRE_INVOKE_FIXED + largest_library_record();

    std::vector<uint8_t> init; // 256 callbacks: well-formed, refused by the driver
    put_u32(init, VT_INTERFACE_VERSION);
    init.resize(init.size() + 64, 0);
    std::memcpy(init.data() + 4, VT_INTERFACE_NAME, std::strlen(VT_INTERFACE_NAME));
    std::memcpy(init.data() + 36, VT_INTERFACE_VENDOR, std::strlen(VT_INTERFACE_VENDOR));
    put_u64(init, VT_FCAPI_COOKIE);
    put_u32(init, uint32_t(VMK_WIRE_MAX_CALLBACKS));
    init.resize(VMK_WIRE_MAX_INIT, 0);
    std::vector<uint8_t> invoke; // a whole flash record, before registering
    put_u64(invoke, 0);
    put_u64(invoke, VT_READ_FLASH);
    put_u32(invoke, VT_FLASH_CB_SIZE);
    invoke.resize(invoke_max, 0);
    std::string text = R"({"op": "ping"})";
    text.resize(VMK_WIRE_MAX_CONTROL, ' ');
    const std::vector<uint8_t> control(text.begin(), text.end());

    struct Case {
        const char *what;
        uint16_t type;
        size_t limit;
        std::vector<uint8_t> at_limit;
        uint16_t reply;
        std::string refusal;
    };
    const Case cases[] = {
        {"INIT", VMK_WIRE_INIT, VMK_WIRE_MAX_INIT, init, VMK_WIRE_INIT | VMK_WIRE_REPLY,
         "INIT frame larger than 13392 bytes"},
        {"INVOKE", VMK_WIRE_INVOKE, invoke_max, invoke, VMK_WIRE_INVOKE | VMK_WIRE_REPLY,
         "INVOKE frame larger than " + std::to_string(invoke_max) + " bytes"},
        {"DESTROY", VMK_WIRE_DESTROY, 0, {}, VMK_WIRE_DESTROY | VMK_WIRE_REPLY,
         "DESTROY frame larger than 0 bytes"},
        {"CONTROL", VMK_WIRE_CONTROL, VMK_WIRE_MAX_CONTROL, control,
         VMK_WIRE_CONTROL | VMK_WIRE_REPLY, "CONTROL frame larger than 262144 bytes"},
    };
    for (const Case &c : cases) {
        ASSERT_EQ(c.at_limit.size(), c.limit) << c.what;
        {
            Raw at(d.socket());
            ASSERT_GE(at.fd(), 0);
            ASSERT_TRUE(at.send(frame(c.type, c.at_limit))) << c.what;
            uint16_t type = 0;
            std::vector<uint8_t> reply;
            ASSERT_TRUE(at.next(type, reply)) << c.what;
            EXPECT_EQ(type, c.reply) << c.what << " at its limit is served";
            if (c.type == VMK_WIRE_CONTROL)
                EXPECT_TRUE(json::parse(reply.begin(), reply.end())["ok"].get<bool>());
            else
                EXPECT_EQ(int(get_u32(reply.data())), VMK_BAD_PARAM) << c.what;
        }
        for (uint32_t announced : {uint32_t(c.limit + 1), VMK_WIRE_MAX_PAYLOAD, 0xFFFFFFFFu}) {
            Raw over(d.socket());
            ASSERT_TRUE(over.send(header(c.type, announced)));
            auto t0 = Clock::now();
            ErrorFrame e = read_error(over);
            ASSERT_TRUE(e.got) << c.what << " announcing " << announced;
            EXPECT_LT(ms_since(t0), 5000);
            EXPECT_EQ(e.status, VMK_BAD_PARAM);
            EXPECT_EQ(e.message, c.refusal);
            EXPECT_TRUE(over.closed_by_peer()) << c.what;
        }
    }
    // a type the daemon does not know is refused from its header too
    Raw unknown(d.socket());
    ASSERT_TRUE(unknown.send(header(0x42, 1000)));
    ErrorFrame e = read_error(unknown);
    ASSERT_TRUE(e.got);
    EXPECT_EQ(e.message, "unknown frame type 66");
    Raw after(d.socket());
    EXPECT_TRUE(pings(after));
}

// The reader takes memory as bytes arrive: an announcement of the largest
// payload followed by a few bytes leaves a buffer of one read step.
TEST(DaemonLimits, TheFrameReaderTakesMemoryOnlyForBytesThatArrived) {
    struct Case {
        const char *what;
        uint32_t announced;
        size_t sent;
        RecvResult expected;
        size_t max_capacity;
    };
    const Case cases[] = {
        {"announced, nothing sent", VMK_WIRE_MAX_PAYLOAD, 0, RecvResult::closed,
         VMK_WIRE_READ_STEP},
        {"announced, 16 bytes sent", VMK_WIRE_MAX_PAYLOAD, 16, RecvResult::closed,
         VMK_WIRE_READ_STEP},
        {"announced, 200 KiB sent", VMK_WIRE_MAX_PAYLOAD, 200 * 1024, RecvResult::closed,
         2 * 200 * 1024 + VMK_WIRE_READ_STEP},
        {"whole frame", 300 * 1024, 300 * 1024, RecvResult::ok, 300 * 1024},
        {"over the limit", VMK_WIRE_MAX_PAYLOAD + 1, 16, RecvResult::too_large, 0},
    };
    for (const Case &c : cases) {
        int sv[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
        std::thread writer([&] {
            std::vector<uint8_t> b = header(VMK_WIRE_CONTROL, c.announced);
            b.resize(b.size() + c.sent, 'x');
            write_all(sv[1], b.data(), b.size());
            ::close(sv[1]);
        });
        uint16_t type = 0;
        std::vector<uint8_t> payload;
        EXPECT_EQ(recv_frame(sv[0], type, payload), c.expected) << c.what;
        writer.join();
        EXPECT_LE(payload.capacity(), c.max_capacity) << c.what;
        if (c.expected == RecvResult::ok) {
            EXPECT_EQ(payload.size(), c.announced) << c.what;
        }
        ::close(sv[0]);
    }
}

// Many clients announcing the largest INVOKE and stalling after a few
// bytes: the daemon holds a step of buffer each, not what they announced
// (100 clients x 2 MiB would be 200 MiB).
TEST(DaemonLimits, StalledAnnouncementsDoNotGrowTheDaemon) {
    constexpr int kClients = 100;
    Daemon d("--max-clients 200 --stall-timeout 60000");
    ASSERT_TRUE(d.ready());
    Raw probe(d.socket());
    ASSERT_TRUE(pings(probe));
    const pid_t pid = probe.peer_pid();
    ASSERT_GT(pid, 0);
    const long before = rss_kib(pid);
    ASSERT_GT(before, 0);

    const uint32_t announced = uint32_t(VMK_WIRE_INVOKE_FIXED + VT_FLASH_CB_SIZE);
    std::vector<std::unique_ptr<Raw>> stalled;
    for (int i = 0; i < kClients; ++i) {
        stalled.push_back(std::make_unique<Raw>(d.socket()));
        std::vector<uint8_t> b = header(VMK_WIRE_INVOKE, announced);
        put_u64(b, 0);
        put_u64(b, VT_READ_FLASH);
        put_u32(b, VT_FLASH_CB_SIZE);
        b.resize(b.size() + 1000, 0); // some record bytes, then nothing
        ASSERT_TRUE(stalled.back()->send(b)) << i;
    }
    // connections are accepted in order: one answered after them means
    // all of them are being read
    Raw last(d.socket());
    ASSERT_TRUE(pings(last));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const long grown = rss_kib(pid) - before;
    EXPECT_LT(grown, 32 * 1024) << "KiB grown with " << kClients << " stalled announcements";
    // and every one of them is still waited for (none dropped, none served)
    for (auto &s : stalled) {
        uint8_t b;
        EXPECT_EQ(::recv(s->fd(), &b, 1, MSG_DONTWAIT), -1);
        EXPECT_EQ(errno, EAGAIN);
    }
}

// With a stall timeout of 300 ms: a connection that sends nothing, part of
// a header, part of a payload, or trickles its frame a byte at a time is
// dropped with a message after 300 ms; one that is idle between frames
// stays.
TEST(DaemonLimits, ConnectionsThatStallMidFrameAreDroppedAfterTheTimeout) {
    constexpr int kStallMs = 300;
    Daemon d("--stall-timeout " + std::to_string(kStallMs));
    ASSERT_TRUE(d.ready());
    const std::vector<uint8_t> p = ping();
    struct Case {
        const char *what;
        size_t first;     // bytes sent at once after the connect
        bool trickle;     // then one byte every 50 ms
        bool after_frame; // a whole ping first: the stall begins with the next frame
    };
    const Case cases[] = {
        {"nothing sent since the connect", 0, false, false},
        {"part of a header", 5, false, false},
        {"header and part of the payload", VMK_WIRE_HEADER_SIZE + 3, false, false},
        {"a byte at a time", 1, true, false},
        {"part of a second frame", 7, false, true},
    };
    for (const Case &c : cases) {
        Raw s(d.socket());
        ASSERT_GE(s.fd(), 0);
        if (c.after_frame) {
            ASSERT_TRUE(pings(s)) << c.what;
            std::this_thread::sleep_for(std::chrono::milliseconds(2 * kStallMs));
            ASSERT_TRUE(pings(s)) << "idle between frames is no stall";
        }
        auto t0 = Clock::now();
        ASSERT_TRUE(write_all(s.fd(), p.data(), c.first)) << c.what;
        std::atomic<bool> stop{false};
        std::thread trickler([&] {
            for (size_t i = c.first; c.trickle && !stop && i < p.size() - 1; ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                if (::send(s.fd(), &p[i], 1, MSG_NOSIGNAL) != 1) break;
            }
        });
        ErrorFrame e = read_error(s);
        const int64_t waited = ms_since(t0);
        stop = true;
        trickler.join();
        ASSERT_TRUE(e.got) << c.what;
        EXPECT_EQ(e.status, VMK_NO_CONNECTION) << c.what;
        EXPECT_EQ(e.message, "frame not completed within 300 ms") << c.what;
        EXPECT_GE(waited, kStallMs - 20) << c.what;
        EXPECT_LT(waited, 10 * kStallMs) << c.what;
        EXPECT_TRUE(s.closed_by_peer()) << c.what;
    }
    Raw fresh(d.socket());
    EXPECT_TRUE(pings(fresh));
}

// Four well-formed connections idle between frames fill a limit of four:
// a fifth is refused with a message, through the control client and the
// library's registration alike; once one goes, a new one is served.
TEST(DaemonLimits, ConnectionsBeyondTheLimitAreRefusedWithAMessage) {
    Daemon d("--max-clients 4 --stall-timeout 60000");
    ASSERT_TRUE(d.ready());
    std::vector<std::unique_ptr<Raw>> idle;
    for (int i = 0; i < 4; ++i) {
        idle.push_back(std::make_unique<Raw>(d.socket()));
        ASSERT_TRUE(pings(*idle.back())) << i;
    }
    Raw fifth(d.socket());
    ASSERT_GE(fifth.fd(), 0);
    ErrorFrame e = read_error(fifth);
    ASSERT_TRUE(e.got);
    EXPECT_EQ(e.status, VMK_NO_CONNECTION);
    EXPECT_EQ(e.message, "too many connections (limit 4); try again later");
    EXPECT_TRUE(fifth.closed_by_peer());
    try {
        vtfcsim::daemon_control({{"op", "ping"}}, d.socket());
        ADD_FAILURE() << "served beyond the limit";
    } catch (const std::runtime_error &x) {
        EXPECT_NE(std::string(x.what()).find("too many connections (limit 4)"), std::string::npos)
            << x.what();
    }
    vmkmgmt::set_backend(nullptr);
    ::setenv(VMK_MGMT_SOCKET_ENV, d.socket().c_str(), 1);
    EXPECT_EQ(vtfctest::Session(vtfctest::fc_sig()).rc(), VMK_NO_CONNECTION);
    // the idle ones are still served
    for (auto &c : idle) EXPECT_TRUE(pings(*c));

    // A connection that ends frees its place once the daemon has seen it
    // end, and the daemon shuts its own side as it lets the connection go:
    // the last idle one ends its sending and waits for that, so that the
    // freed place no longer depends on how soon the daemon gets to run
    // (the retries below cover only the last steps of its leaving).
    ASSERT_EQ(::shutdown(idle.back()->fd(), SHUT_WR), 0);
    EXPECT_TRUE(idle.back()->closed_by_peer());
    idle.pop_back();
    EXPECT_TRUE(Daemon::wait_for([&] {
        try {
            return vtfcsim::daemon_control({{"op", "ping"}}, d.socket())["ok"].get<bool>();
        } catch (const std::runtime_error &) {
            return false;
        }
    }));
    EXPECT_TRUE(Daemon::wait_for([&] { return vtfctest::Session(vtfctest::fc_sig()).rc() == 0; }));
    ::unsetenv(VMK_MGMT_SOCKET_ENV);
}

// Stalled clients hold every connection (the stall timeout is a minute, so
// it is not what frees them): vtfcli still gets its answer, each of its
// connections taking the place of a stalled one, again and again while the
// attacker keeps the limit filled; the daemon still shuts down cleanly.
TEST(DaemonLimits, AWellFormedClientIsServedWhileStalledClientsHoldTheLimit) {
    constexpr int kLimit = 6;
    Daemon d("--max-clients " + std::to_string(kLimit) + " --stall-timeout 60000");
    ASSERT_TRUE(d.ready());
    const std::string model =
        vtfcsim::Host::demo_description()["adapters"][0]["model"].get<std::string>();
    std::vector<std::unique_ptr<Raw>> stalled;
    auto stall_one = [&] {
        auto r = std::make_unique<Raw>(d.socket(), 200);
        std::vector<uint8_t> half = header(VMK_WIRE_CONTROL, 100);
        half.resize(half.size() + 10, ' ');
        r->send(half);
        stalled.push_back(std::move(r));
    };
    for (int i = 0; i < kLimit; ++i) stall_one();
    // the limit is reached: a new connection within the grace time of the
    // stalled ones is refused
    {
        Raw early(d.socket());
        ErrorFrame e = read_error(early);
        ASSERT_TRUE(e.got);
        EXPECT_EQ(e.message, "too many connections (limit 6); try again later");
    }
    for (int round = 0; round < 2; ++round) {
        std::this_thread::sleep_for(std::chrono::milliseconds(VMK_WIRE_EVICT_GRACE_MS + 100));
        Result r = vtfcli_info(d);
        EXPECT_EQ(r.status, 0) << "round " << round << ": " << r.out;
        EXPECT_NE(r.out.find(model), std::string::npos) << r.out;
        // the connections that made room were told why and closed; the
        // attacker fills the limit again
        size_t dropped = 0;
        for (auto it = stalled.begin(); it != stalled.end();) {
            uint16_t type = 0;
            std::vector<uint8_t> p;
            pollfd pf{(*it)->fd(), POLLIN, 0};
            if (::poll(&pf, 1, 50) == 1 && recv_frame((*it)->fd(), type, p) == RecvResult::ok) {
                EXPECT_EQ(type, VMK_WIRE_ERROR);
                EXPECT_NE(std::string(p.begin() + 4, p.end()).find("connection dropped"),
                          std::string::npos);
                ++dropped;
                it = stalled.erase(it);
            } else {
                ++it;
            }
        }
        EXPECT_GE(dropped, 1u) << "round " << round;
        EXPECT_LE(dropped, 4u) << "round " << round;
        while (stalled.size() < size_t(kLimit)) stall_one();
    }
    EXPECT_EQ(d.stop(), 0);
}

} // namespace
