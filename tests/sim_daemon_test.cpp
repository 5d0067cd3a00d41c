// vtfcsimd: sessions and control through the socket, clients sharing one
// host, frame checks, and the daemon's start and shutdown.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>

#include <cstring>
#include <fstream>
#include <stdexcept>
#include <thread>

#include <nlohmann/json.hpp>

#include "signatures.h"
#include "sim_daemon.h"
#include "vmk_mgmt_backend.h"
#include "vmk_mgmt_protocol.h"
#include "vtfcsim/host.h"

namespace {

using nlohmann::json;
using vtfctest::Daemon;
using vtfctest::Session;

// Points the stand-in's default backend at a daemon's socket.
class ThroughSocket : public ::testing::Test {
protected:
    // Clearing the backend drops one that an earlier test may have set. A failed assertion here
    // makes the framework skip the test's body, so no test runs against a daemon that did not
    // start.
    void SetUp() override {
        ASSERT_TRUE(daemon.ready());
        vmkmgmt::set_backend(nullptr);
        ::setenv(VMK_MGMT_SOCKET_ENV, daemon.socket().c_str(), 1);
    }
    // Runs before the fixture's members are destroyed, so the variable is gone before the daemon
    // it names.
    void TearDown() override { ::unsetenv(VMK_MGMT_SOCKET_ENV); }
    json control(const json &c) { return vtfcsim::daemon_control(c, daemon.socket()); }
    // Counts registrations, not connections: the control connection that asks is not among them.
    size_t sessions() { return control({{"op", "sessions"}})["sessions"].size(); }

    // The framework builds a new fixture for each test, so each starts with a daemon of its own
    // and no sessions, faults or logged requests left over.
    Daemon daemon;
};

// Connects without the client library, so that a test decides each byte it sends. Gives -1 if
// nobody accepts; otherwise the caller owns the descriptor and must close it.
int raw_connect(const std::string &path) {
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    // The path must fit sun_path with its final null, about a hundred bytes, so socket directories
    // have to stay short.
    std::strcpy(a.sun_path, path.c_str());
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

TEST_F(ThroughSocket, DiscoveryThroughTheDaemon) {
    // Both kinds of registration are open at once and stay so until the end, where the session
    // count must be 2.
    Session cna(vtfctest::cna_sig(), VT_CNAAPI_COOKIE);
    Session fc(vtfctest::fc_sig());
    ASSERT_EQ(cna.rc(), 0);
    ASSERT_EQ(fc.rc(), 0);
    vt_hba_cnt_cb cnt{};
    ASSERT_EQ(fc.call(VT_GET_HBA_CNT, cnt), VMK_OK);
    EXPECT_EQ(cnt.hba_cnt, vtfcsim::Host::demo_description()["instance_order"].size());
    vt_host_no_cb h{};
    // Instances count from 0 and the demo host's numbers start at 5, so instance 4 is host 9.
    h.inst = 4;
    ASSERT_EQ(fc.call(VT_GET_HOST_NO, h), VMK_OK);
    EXPECT_EQ(h.host_no, 9u);
    vt_hba_chip_cb chip{};
    chip.host_no = 7;
    ASSERT_EQ(fc.call(VT_GET_HBA_CHIP, chip), VMK_OK);
    EXPECT_EQ(chip.chip.device_id, 0xF102);
    EXPECT_EQ(chip.chip.pci_dev_func, 2);

    // exactly the record goes back and forth: the byte after it stays
    std::vector<uint8_t> node(VT_HBA_NODE_CB_SIZE + 1, 0);
    // Writes the host number through its lowest byte, which relies on it being the record's first
    // field and on little-endian order.
    node[0] = 5;
    node.back() = 0x5C;
    ASSERT_EQ(fc.call_raw(VT_GET_HBA_NODE, node.data()), VMK_OK);
    EXPECT_EQ(node.back(), 0x5C);
    EXPECT_STREQ(reinterpret_cast<vt_hba_node_cb *>(node.data())->node.model, "VT2562");

    // a full-size flash record crosses the socket too: it reaches the
    // driver whole and comes back with the driver's status
    control({{"op", "clear_requests"}});
    // The request log was just cleared, so the flash read must be its only entry below.
    std::vector<uint8_t> flash(VT_FLASH_CB_SIZE + 1, 0);
    flash[0] = 6;
    flash.back() = 0x5C;
    ASSERT_EQ(fc.call_raw(VT_READ_FLASH, flash.data()), VMK_OK);
    EXPECT_EQ(flash.back(), 0x5C);
    uint32_t st;
    // The status is the last four bytes of the record. It is copied out because a byte buffer
    // promises no alignment for a 32-bit read.
    std::memcpy(&st, flash.data() + VT_FLASH_CB_SIZE - 4, 4);
    auto log = control({{"op", "requests"}})["requests"];
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0]["callback"], "VT_READ_FLASH");
    EXPECT_EQ(log[0]["host_no"], 6);
    // Compares the status the client got with the one the daemon logged, so the test needs no
    // fixed value for it.
    EXPECT_EQ(log[0]["driver_status"], st);

    EXPECT_EQ(sessions(), 2u);
}

TEST_F(ThroughSocket, RefusalsAndStatusesComeBackUnchanged) {
    // The signature is a copy, so changing its vendor does not touch other sessions. The refusal
    // must come back as the registration's own status.
    vtfctest::Sig bad = vtfctest::fc_sig();
    std::strcpy(bad.sig.vendor.string, "Other");
    EXPECT_EQ(Session(bad).rc(), VMK_NOT_SUPPORTED);
    // With a count of 1 the fault is meant for the next registration under this name, whose result
    // must be the 5 given here.
    control({{"op", "add_fault"}, {"fault", {{"register", "vtnativefc_cna"}, {"result", 5}, {"count", 1}}}});
    EXPECT_EQ(Session(vtfctest::cna_sig(), 402).rc(), 5);

    control({{"op", "add_fault"},
             {"fault", {{"callback", "VT_GET_HBA_PORT"}, {"vmk_status", "VMK_INVALID_MEMMAP"}}}});
    Session fc(vtfctest::fc_sig());
    vt_hba_port_cb p;
    // Fills the record with a pattern so that a write by the daemon would show: two bytes of 0x44
    // make the 0x4444 expected in port_type. Unlike driver_status, a vmk_status fault fails the
    // call itself.
    std::memset(&p, 0x44, sizeof p);
    p.host_no = 5;
    EXPECT_EQ(fc.call(VT_GET_HBA_PORT, p), VMK_INVALID_MEMMAP);
    EXPECT_EQ(p.port.port_type, 0x4444) << "record left as it came";
}

TEST_F(ThroughSocket, ClientsShareOneHost) {
    // Opened before the other client and used only after it has gone, so the fault it meets can
    // only have come through the shared host.
    Session a(vtfctest::fc_sig());
    ASSERT_EQ(a.rc(), 0);
    std::thread other([&] {
        Session b(vtfctest::fc_sig());
        // In a thread a failed ASSERT leaves just this lambda; the test itself goes on after the
        // join.
        ASSERT_EQ(b.rc(), 0);
        vt_hba_node_cb n{};
        n.host_no = 6;
        ASSERT_EQ(b.call(VT_GET_HBA_NODE, n), VMK_OK);
        EXPECT_EQ(n.status, 0u);
        // a fault added through control, by a third connection
        vtfcsim::daemon_control({{"op", "add_fault"},
                                 {"fault", {{"callback", "VT_GET_HBA_NODE"}, {"host_no", 6}, {"driver_status", 22}}}},
                                daemon.socket());
    });
    // The join fixes the order of the two requests: the log's first entry is the other client's
    // with status 0, the second this one's with 22.
    other.join();
    vt_hba_node_cb n{};
    n.host_no = 6;
    ASSERT_EQ(a.call(VT_GET_HBA_NODE, n), VMK_OK);
    EXPECT_EQ(n.status, 22u);

    auto log = control({{"op", "requests"}})["requests"];
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0]["driver_status"], 0);
    EXPECT_EQ(log[1]["driver_status"], 22);
    EXPECT_EQ(log[1]["host_no"], 6);
}

TEST_F(ThroughSocket, ConcurrentClientsAllGetAnswers) {
    std::vector<std::thread> ts;
    // Threads add up their failures here, and the main thread checks the sum once all have been
    // joined.
    std::atomic<int> wrong{0};
    for (int t = 0; t < 4; ++t)
        ts.emplace_back([&, t] {
            Session s(vtfctest::fc_sig());
            if (s.rc() != 0) {
                ++wrong;
                return;
            }
            for (int i = 0; i < 50; ++i) {
                vt_host_no_cb h{};
                // Threads ask for different instances at the same step, so a reply given to the
                // wrong client would be noticed. With t = 3 and i = 4 the instance is 7 % 5 = 2,
                // and the host number must be 7.
                h.inst = uint64_t((t + i) % 5);
                if (s.call(VT_GET_HOST_NO, h) != VMK_OK || h.host_no != 5 + h.inst) ++wrong;
            }
        });
    for (auto &t : ts) t.join();
    EXPECT_EQ(wrong.load(), 0);
    // 4 threads times 50 calls; registrations are not logged as requests.
    EXPECT_EQ(control({{"op", "requests"}})["requests"].size(), 200u);
}

TEST_F(ThroughSocket, RegistrationLivesAsLongAsItsConnection) {
    {
        Session s(vtfctest::fc_sig());
        ASSERT_EQ(s.rc(), 0);
        EXPECT_EQ(sessions(), 1u);
    }
    EXPECT_EQ(sessions(), 0u) << "destroyed";

    // a client that vanishes without DESTROY
    vtfctest::Sig sig = vtfctest::cna_sig();
    // Builds the INIT payload by hand, in the order the daemon reads it: a fixed part of 4 + 32 +
    // 32 + 8 + 4 = 80 bytes, then 52 bytes for each callback. The count must agree with the
    // callbacks that follow.
    std::vector<uint8_t> p;
    using namespace vmkmgmt::wire;
    put_u32(p, sig.sig.version);
    put_bytes(p, sig.sig.name.string, 32);
    put_bytes(p, sig.sig.vendor.string, 32);
    put_u64(p, 402);
    put_u32(p, uint32_t(sig.cbs.size()));
    for (auto &cb : sig.cbs) {
        put_u64(p, cb.callbackId);
        put_u32(p, cb.location);
        put_u32(p, cb.synchronous);
        put_u32(p, cb.numParms);
        for (int k = 0; k < 4; ++k) put_u32(p, cb.parmSizes[k]);
        for (int k = 0; k < 4; ++k) put_u32(p, cb.parmTypes[k]);
    }
    int fd = raw_connect(daemon.socket());
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(send_frame(fd, VMK_WIRE_INIT, p));
    uint16_t type = 0;
    std::vector<uint8_t> reply;
    ASSERT_EQ(recv_frame(fd, type, reply), RecvResult::ok);
    // A reply has the type of its request with the reply bit added; its first word is the status.
    EXPECT_EQ(type, VMK_WIRE_INIT | VMK_WIRE_REPLY);
    EXPECT_EQ(get_u32(reply.data()), 0u);
    EXPECT_EQ(sessions(), 1u);
    ::close(fd);
    // The daemon notices a closed connection in its own time, so this polls, whereas the orderly
    // end above is checked at once.
    EXPECT_TRUE(Daemon::wait_for([&] { return sessions() == 0; }));
}

TEST_F(ThroughSocket, MalformedAndOversizedFramesAreRefused) {
    using namespace vmkmgmt::wire;
    struct Case {
        const char *what;
        std::vector<uint8_t> bytes;
    };
    // Makes the 12-byte frame header: magic, version, type and length. The length counts only the
    // payload, and the tests choose it freely, whether or not that many bytes follow.
    auto header = [](uint32_t magic, uint16_t type, uint32_t len) {
        std::vector<uint8_t> h;
        put_u32(h, magic);
        put_u16(h, VMK_WIRE_VERSION);
        put_u16(h, type);
        put_u32(h, len);
        return h;
    };
    // The frame is consistent in itself, with 8 + 8 + 4 = 20 payload bytes; only the record size
    // inside it is wrong. This gets past the frame check to the one on the payload.
    std::vector<uint8_t> short_invoke = header(VMK_WIRE_MAGIC, VMK_WIRE_INVOKE, 20);
    put_u64(short_invoke, 0);
    put_u64(short_invoke, VT_GET_HBA_CNT);
    put_u32(short_invoke, 12); // claims 12 record bytes, carries none
    // 20 bytes of fields and 16 of record make 36, four more than the 12 the record size allows.
    std::vector<uint8_t> long_invoke = header(VMK_WIRE_MAGIC, VMK_WIRE_INVOKE, 36);
    put_u64(long_invoke, 0);
    put_u64(long_invoke, VT_GET_HBA_CNT);
    put_u32(long_invoke, 12); // claims 12 record bytes, carries 16
    long_invoke.resize(long_invoke.size() + 16, 0);
    // an INIT whose callback count is more than its payload holds
    std::vector<uint8_t> short_init = header(VMK_WIRE_MAGIC, VMK_WIRE_INIT, VMK_WIRE_INIT_FIXED);
    put_u32(short_init, VT_INTERFACE_VERSION);
    // Leaves the name and vendor, 32 bytes each, as zeros. The payload then ends right after the
    // count, with no room for a single callback.
    short_init.resize(short_init.size() + 64, 0);
    put_u64(short_init, 401);
    put_u32(short_init, 42);
    // The oversized case sends its header alone, so the refusal has to come from the length
    // without waiting for a payload.
    const Case cases[] = {
        {"oversized", header(VMK_WIRE_MAGIC, VMK_WIRE_INVOKE, VMK_WIRE_MAX_PAYLOAD + 1)},
        {"bad magic", header(0x12345678, VMK_WIRE_INVOKE, 0)},
        {"unknown type", header(VMK_WIRE_MAGIC, 42, 0)},
        {"short invoke", short_invoke},
        {"long invoke", long_invoke},
        {"short init", short_init},
    };
    for (const Case &c : cases) {
        // Each case needs a new connection, because the daemon hangs up after sending an error
        // frame.
        int fd = raw_connect(daemon.socket());
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(write_all(fd, c.bytes.data(), c.bytes.size()));
        uint16_t type = 0;
        std::vector<uint8_t> reply;
        ASSERT_EQ(recv_frame(fd, type, reply), RecvResult::ok) << c.what;
        EXPECT_EQ(type, VMK_WIRE_ERROR) << c.what;
        ASSERT_GE(reply.size(), 4u);
        EXPECT_EQ(int(get_u32(reply.data())), VMK_BAD_PARAM) << c.what;
        // Checks that nothing follows the error frame but the end of the connection.
        EXPECT_EQ(recv_frame(fd, type, reply), RecvResult::closed) << c.what;
        ::close(fd);
    }
    // an invoke before any registration is answered, not served
    int fd = raw_connect(daemon.socket());
    // This frame is well formed, with 20 bytes of fields and the 12 record bytes they announce.
    // The answer is therefore an ordinary reply with a bad status, not an error frame.
    std::vector<uint8_t> p;
    put_u64(p, 0);
    put_u64(p, VT_GET_HBA_CNT);
    put_u32(p, 12);
    p.resize(p.size() + 12, 0);
    ASSERT_TRUE(send_frame(fd, VMK_WIRE_INVOKE, p));
    uint16_t type = 0;
    std::vector<uint8_t> reply;
    ASSERT_EQ(recv_frame(fd, type, reply), RecvResult::ok);
    EXPECT_EQ(type, VMK_WIRE_INVOKE | VMK_WIRE_REPLY);
    EXPECT_EQ(int(get_u32(reply.data())), VMK_BAD_PARAM);
    EXPECT_EQ(get_u32(reply.data() + 4), 0u);
    ::close(fd);
    // the daemon still serves
    EXPECT_TRUE(control({{"op", "ping"}})["ok"].get<bool>());
    EXPECT_FALSE(control({{"op", "nope"}})["ok"].get<bool>());
}

TEST_F(ThroughSocket, ControlThatIsNotJsonTextIsAnsweredAndTheDaemonServesOn) {
    using namespace vmkmgmt::wire;
    // not JSON, and not UTF-8 either: the parse error quotes the 0xFF byte
    for (const std::string &text : {std::string("{\"op\": \"\xff"), std::string("\xfe\xff"),
                                   std::string("{\"op\": 1")}) {
        int fd = raw_connect(daemon.socket());
        ASSERT_GE(fd, 0);
        // Sends the bytes as they are, with an explicit length, since building a json value first
        // would not allow text like this.
        ASSERT_TRUE(send_frame(fd, VMK_WIRE_CONTROL, text.data(), text.size()));
        uint16_t type = 0;
        std::vector<uint8_t> reply;
        ASSERT_EQ(recv_frame(fd, type, reply), RecvResult::ok) << text;
        EXPECT_EQ(type, VMK_WIRE_CONTROL | VMK_WIRE_REPLY);
        // The parser accepts only valid UTF-8, so this also proves that the daemon did not copy
        // the bad byte into its reply as it was.
        json j = json::parse(reply.begin(), reply.end());
        EXPECT_FALSE(j["ok"].get<bool>()) << j.dump();
        EXPECT_FALSE(j["error"].get<std::string>().empty());
        ::close(fd);
    }
    EXPECT_TRUE(control({{"op", "ping"}})["ok"].get<bool>());
}

TEST_F(ThroughSocket, LostDaemonGivesNoConnection) {
    Session fc(vtfctest::fc_sig());
    ASSERT_EQ(fc.rc(), 0);
    // The session is still open here, so the calls below meet a connection that the daemon has
    // ended.
    EXPECT_EQ(daemon.stop(), 0);
    vt_hba_cnt_cb cnt{};
    EXPECT_EQ(fc.call(VT_GET_HBA_CNT, cnt), VMK_NO_CONNECTION);
    // Once the connection is lost, later calls must give the same status.
    EXPECT_EQ(fc.call(VT_GET_HBA_CNT, cnt), VMK_NO_CONNECTION);
}

TEST(SimDaemon, SigtermShutsDownCleanlyAndRemovesTheSocket) {
    Daemon d;
    ASSERT_TRUE(d.ready());
    // a connected client does not hold the shutdown up
    int fd = raw_connect(d.socket());
    ASSERT_GE(fd, 0);
    // The raw connection is still open and has sent nothing, so a shutdown that waited for its
    // clients would hang here.
    EXPECT_EQ(d.stop(), 0);
    EXPECT_FALSE(Daemon::exists(d.socket()));
    ::close(fd);
    EXPECT_THROW(vtfcsim::daemon_control({{"op", "ping"}}, d.socket()), std::runtime_error);
}

TEST(SimDaemon, ServesAHostFile) {
    char dir[] = "/tmp/vtfcsimd-host-XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    std::string file = std::string(dir) + "/h.json";
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // daemon reads it. The braces make "adapters" an array holding one object.
    std::ofstream(file) << json{{"name", "filehost"}, {"adapters", {{{"family", "CEDAR1"}}}}}.dump();
    {
        Daemon d("--host " + file);
        ASSERT_TRUE(d.ready());
        auto desc = vtfcsim::daemon_control({{"op", "describe"}}, d.socket());
        EXPECT_EQ(desc["description"]["name"], "filehost");
        // The file names only the family; the device id is filled in by the daemon.
        EXPECT_EQ(desc["description"]["adapters"][0]["device_id"], "0xC101");
    }
    // Opening the file again truncates it. The first daemon has already ended with its scope, so
    // only the next one sees this content.
    std::ofstream(file) << R"({"adapters": [{"family": "OAK"}]})";
    Daemon bad("--host " + file);
    EXPECT_FALSE(bad.ready());
    // For a daemon that gave up at the start, stop still reports the exit status, here 2 for a
    // host file it can't use.
    EXPECT_EQ(bad.stop(), 2);
    ::unlink(file.c_str());
    ::rmdir(dir);
}

TEST(SimDaemon, SecondDaemonOnALiveSocketRefuses) {
    Daemon d;
    ASSERT_TRUE(d.ready());
    std::string cmd = std::string(VTFCSIMD_PATH) + " --socket " + d.socket() + " 2>/dev/null";
    int st = std::system(cmd.c_str());
    EXPECT_TRUE(WIFEXITED(st));
    // system returns a wait status, not an exit code, and WEXITSTATUS means something only if the
    // process exited normally.
    EXPECT_EQ(WEXITSTATUS(st), 1);
    // The refused daemon must not have removed or replaced the socket on its way out.
    EXPECT_TRUE(vtfcsim::daemon_control({{"op", "ping"}}, d.socket())["ok"].get<bool>());
}

TEST(SimDaemon, DaemonizeWritesThePidFileOnceReady) {
    char dir[] = "/tmp/vtfcsimd-bg-XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    std::string sock = std::string(dir) + "/s.sock", pidf = std::string(dir) + "/d.pid";
    std::string cmd = std::string(VTFCSIMD_PATH) + " --daemonize --socket " + sock + " --pid-file " + pidf;
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    // ready when the launcher returns
    EXPECT_TRUE(vtfcsim::daemon_control({{"op", "ping"}}, sock)["ok"].get<bool>());
    std::ifstream in(pidf);
    pid_t pid = 0;
    in >> pid;
    // Guards the kill below: a pid of 0, left by an empty file, would signal the test's own
    // process group.
    ASSERT_GT(pid, 1);
    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    // Waits for both files to go, because rmdir fails while either is left in the directory.
    EXPECT_TRUE(Daemon::wait_for([&] { return !Daemon::exists(sock) && !Daemon::exists(pidf); }));
    ::rmdir(dir);
}

} // namespace
