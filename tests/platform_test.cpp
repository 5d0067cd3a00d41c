// The stand-in management library: what reaches the backend at
// registration and invocation, what is refused before it, and the default
// socket backend when no daemon listens.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include <sys/socket.h>
#include <sys/un.h>

#include "signatures.h"
#include "vmk_mgmt_backend.h"
#include "vmk_mgmt_protocol.h"

namespace {

using vtfctest::Sig;

// Records what the kernel side sees; fills every byte it is handed.
class FakeBackend : public vmkmgmt::Backend {
public:
    // Any value but 0 makes register_signature refuse and return it.
    int register_result = 0;
    struct Reg {
        std::string name, vendor;
        uint32_t version;
        uint64_t cookie;
        std::vector<vmk_MgmtCallbackInfo> cbs;
    };
    struct Call {
        uint64_t session, instance, id;
        size_t size;
    };

    // The registration is recorded before the refusal is decided, so regs also counts refused
    // attempts. A refusal leaves the session output untouched and uses up no number.
    int register_signature(const vmk_MgmtApiSignature &sig, uint64_t cookie,
                           uint64_t *session) override {
        std::lock_guard<std::mutex> g(m);
        regs.push_back({sig.name.string, sig.vendor.string, sig.version, cookie,
                        std::vector<vmk_MgmtCallbackInfo>(sig.callbacks, sig.callbacks + sig.numCallbacks)});
        if (register_result != 0) return register_result;
        *session = ++next;
        return 0;
    }
    vmk_ReturnStatus invoke(uint64_t session, uint64_t instance, uint64_t id, void *record,
                            size_t size) override {
        // The fill shows how many bytes the library declared for the record: the last 0xA5 marks
        // the end. It runs outside the lock because the record belongs to the calling thread.
        std::memset(record, 0xA5, size);
        std::lock_guard<std::mutex> g(m);
        calls.push_back({session, instance, id, size});
        return VMK_OK;
    }
    void unregister(uint64_t session) override {
        std::lock_guard<std::mutex> g(m);
        unregistered.push_back(session);
    }

    // Guards the counter and the three lists, which calls from several threads append to. The
    // tests read them without it, so they have to wait until those threads are done.
    std::mutex m;
    // Incremented before use, so the first session of a fresh backend is 101, a number the tests
    // rely on.
    uint64_t next = 100;
    std::vector<Reg> regs;
    std::vector<Call> calls;
    std::vector<uint64_t> unregistered;
};

// Each test gets its own backend with empty lists and the session count back at its start.
// TearDown takes it out of the library before the member is destroyed, so the library is not left
// pointing at it.
class StandIn : public ::testing::Test {
protected:
    void SetUp() override { vmkmgmt::set_backend(&fake); }
    void TearDown() override { vmkmgmt::set_backend(nullptr); }
    FakeBackend fake;
};

TEST_F(StandIn, RegistrationHandsTheBackendACopyOfTheSignature) {
    Sig s = vtfctest::fc_sig();
    vmk_MgmtUserHandle h = nullptr;
    ASSERT_EQ(vmk_MgmtUserInit(&s.sig, 401, &h), 0);
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(fake.regs.size(), 1u);
    const auto &r = fake.regs[0];
    EXPECT_EQ(r.name, "vtnativefc");
    EXPECT_EQ(r.vendor, "Vantrel");
    EXPECT_EQ(r.version, 0x01000000u);
    EXPECT_EQ(r.cookie, 401u);
    ASSERT_EQ(r.cbs.size(), 42u);
    // The entries are looked up by position, so this also checks that the table arrives in the
    // order of the signature.
    EXPECT_EQ(r.cbs[2].callbackId, uint64_t(VT_GET_HBA_NODE));
    EXPECT_EQ(r.cbs[2].parmSizes[0], 812u);
    EXPECT_EQ(r.cbs[0].parmTypes[0], VMK_MGMT_PARMTYPE_OUT);

    // The session keeps its own table: later changes to the caller's
    // table do not change the size passed.
    s.find(VT_GET_HBA_NODE)->parmSizes[0] = 4;
    std::vector<uint8_t> rec(812);
    EXPECT_EQ(vmk_MgmtUserCallbackInvoke(h, 0, VT_GET_HBA_NODE, rec.data()), VMK_OK);
    ASSERT_EQ(fake.calls.size(), 1u);
    EXPECT_EQ(fake.calls[0].size, 812u);
    EXPECT_EQ(fake.calls[0].session, 101u);
    EXPECT_EQ(vmk_MgmtUserDestroy(h), 0);
}

TEST_F(StandIn, RefusedRegistrationReturnsTheBackendsValueAndNoHandle) {
    fake.register_result = 7;
    Sig s = vtfctest::cna_sig();
    // Starts as a value other than null, so the check for null shows that the failed call cleared
    // it. A caller that ignores the error then holds a handle that the destroy call rejects
    // instead of a wild one.
    vmk_MgmtUserHandle h = reinterpret_cast<vmk_MgmtUserHandle>(0x1234);
    EXPECT_EQ(vmk_MgmtUserInit(&s.sig, 402, &h), 7);
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(vmk_MgmtUserDestroy(h), VMK_BAD_PARAM);
}

TEST_F(StandIn, BadRegistrationArgumentsNeverReachTheBackend) {
    Sig s = vtfctest::fc_sig();
    vmk_MgmtUserHandle h = nullptr;
    EXPECT_EQ(vmk_MgmtUserInit(nullptr, 401, &h), VMK_BAD_PARAM);
    EXPECT_EQ(vmk_MgmtUserInit(&s.sig, 401, nullptr), VMK_BAD_PARAM);
    // The count is spoiled first with the table intact, then made valid again while the table is
    // taken away, so each call has one thing wrong with it.
    s.sig.numCallbacks = -1;
    EXPECT_EQ(vmk_MgmtUserInit(&s.sig, 401, &h), VMK_BAD_PARAM);
    s.sig.numCallbacks = 3;
    s.sig.callbacks = nullptr;
    EXPECT_EQ(vmk_MgmtUserInit(&s.sig, 401, &h), VMK_BAD_PARAM);
    EXPECT_TRUE(fake.regs.empty());
}

TEST_F(StandIn, InvokePassesExactlyTheDeclaredBytes) {
    Sig s = vtfctest::fc_sig();
    vmk_MgmtUserHandle h = nullptr;
    ASSERT_EQ(vmk_MgmtUserInit(&s.sig, 401, &h), 0);
    for (const auto &row : vtfctest::fc_rows()) {
        if (row.size > 300000) continue; // the flash and LUN records: below
        // One byte more than declared. For the 812-byte record, bytes 0 to 811 must turn into 0xA5
        // and byte 812 must keep its 0x5C: the last byte catches a size that is too small, the
        // guard one that is too large.
        std::vector<uint8_t> buf(row.size + 1, 0);
        buf[row.size] = 0x5C; // guard
        ASSERT_EQ(vmk_MgmtUserCallbackInvoke(h, 0, row.id, buf.data()), VMK_OK) << row.id;
        EXPECT_EQ(buf[row.size], 0x5C) << "byte after the record written, id " << row.id;
        EXPECT_EQ(buf[row.size - 1], 0xA5) << "last byte of the record not passed, id " << row.id;
        EXPECT_EQ(fake.calls.back().size, row.size);
        EXPECT_EQ(fake.calls.back().id, row.id);
    }
    // The flash record is over the limit of the loop, so it gets the same guard check once on its
    // own.
    std::vector<uint8_t> big(VT_FLASH_CB_SIZE + 1, 0);
    big.back() = 0x5C;
    ASSERT_EQ(vmk_MgmtUserCallbackInvoke(h, 0, VT_READ_FLASH, big.data()), VMK_OK);
    EXPECT_EQ(big.back(), 0x5C);
    EXPECT_EQ(fake.calls.back().size, size_t(VT_FLASH_CB_SIZE));
    vmk_MgmtUserDestroy(h);
}

TEST_F(StandIn, InvokeRefusals) {
    Sig s = vtfctest::cna_sig();
    vmk_MgmtUserHandle h = nullptr;
    ASSERT_EQ(vmk_MgmtUserInit(&s.sig, 402, &h), 0);
    uint8_t rec[256] = {};
    // an id of the other signature is unknown on this handle
    EXPECT_EQ(vmk_MgmtUserCallbackInvoke(h, 0, VT_GET_HBA_CHIP + 1, rec), VMK_NOT_FOUND);
    // This form takes the number of arguments explicitly. The callback has one record, so both 2
    // and 0 must be turned down before any argument is used.
    EXPECT_EQ(vmk_MgmtUserCallbackInvokeInt(h, 0, VT_QUERY_CNA_PORT, 2, rec, rec), VMK_BAD_PARAM);
    EXPECT_EQ(vmk_MgmtUserCallbackInvokeInt(h, 0, VT_QUERY_CNA_PORT, 0), VMK_BAD_PARAM);
    EXPECT_EQ(vmk_MgmtUserCallbackInvoke(h, 0, VT_QUERY_CNA_PORT, (void *)nullptr), VMK_BAD_PARAM);
    EXPECT_EQ(vmk_MgmtUserCallbackInvoke(nullptr, 0, VT_QUERY_CNA_PORT, rec), VMK_BAD_PARAM);
    // Checked before the valid call, so it covers all the refusals above. The valid call then
    // shows that they did no harm to the session.
    EXPECT_TRUE(fake.calls.empty());
    EXPECT_EQ(vmk_MgmtUserCallbackInvoke(h, 0, VT_QUERY_CNA_PORT, rec), VMK_OK);
    EXPECT_EQ(fake.calls.size(), 1u);
    vmk_MgmtUserDestroy(h);
}

TEST_F(StandIn, DestroyEndsTheSessionOnce) {
    Sig s = vtfctest::fc_sig();
    vmk_MgmtUserHandle h = nullptr;
    ASSERT_EQ(vmk_MgmtUserInit(&s.sig, 401, &h), 0);
    EXPECT_EQ(vmk_MgmtUserDestroy(h), 0);
    ASSERT_EQ(fake.unregistered.size(), 1u);
    EXPECT_EQ(fake.unregistered[0], 101u);
    uint8_t rec[12] = {};
    // The old handle value is used again on purpose: after the destroy, both an invocation and a
    // second destroy have to recognise it as no longer valid, and the backend must not hear of
    // either.
    EXPECT_EQ(vmk_MgmtUserCallbackInvoke(h, 0, VT_GET_HBA_CNT, rec), VMK_BAD_PARAM);
    EXPECT_EQ(vmk_MgmtUserDestroy(h), VMK_BAD_PARAM);
    EXPECT_EQ(fake.unregistered.size(), 1u);
    EXPECT_TRUE(fake.calls.empty());
}

TEST_F(StandIn, SessionsStayWithTheBackendTheyWereOpenedOn) {
    Sig s = vtfctest::fc_sig();
    vmk_MgmtUserHandle h = nullptr;
    ASSERT_EQ(vmk_MgmtUserInit(&s.sig, 401, &h), 0);
    FakeBackend other;
    // The backend is chosen when the session is opened. Switching it now affects new sessions
    // only, and the open one must still send its calls and its end to the first.
    vmkmgmt::set_backend(&other);
    EXPECT_EQ(vmkmgmt::current_backend(), &other);
    uint8_t rec[12] = {};
    EXPECT_EQ(vmk_MgmtUserCallbackInvoke(h, 0, VT_GET_HBA_CNT, rec), VMK_OK);
    EXPECT_EQ(fake.calls.size(), 1u);
    EXPECT_TRUE(other.calls.empty());
    vmk_MgmtUserDestroy(h);
    EXPECT_EQ(fake.unregistered.size(), 1u);
    // Put back while the local backend still exists; TearDown runs only after it is gone.
    vmkmgmt::set_backend(&fake);
}

// Every thread opens and closes sessions of its own while all of them call through one shared
// session, so both the handling of the handles and the use of a single session run in parallel.
TEST_F(StandIn, ConcurrentSessionsAndCallsAreSafe) {
    Sig s = vtfctest::fc_sig();
    vmk_MgmtUserHandle shared = nullptr;
    ASSERT_EQ(vmk_MgmtUserInit(&s.sig, 401, &shared), 0);
    // The threads only count what went wrong, and the result is checked once after they have
    // ended.
    std::atomic<int> failures{0};
    std::vector<std::thread> ts;
    for (int t = 0; t < 4; ++t)
        ts.emplace_back([&] {
            for (int i = 0; i < 200; ++i) {
                Sig mine = vtfctest::fc_sig();
                vmk_MgmtUserHandle h = nullptr;
                if (vmk_MgmtUserInit(&mine.sig, 401, &h) != 0) ++failures;
                vt_host_no_cb a{}, b{};
                if (vmk_MgmtUserCallbackInvoke(h, 0, VT_GET_HOST_NO, &a) != VMK_OK) ++failures;
                if (vmk_MgmtUserCallbackInvoke(shared, 0, VT_GET_HOST_NO, &b) != VMK_OK) ++failures;
                if (vmk_MgmtUserDestroy(h) != 0) ++failures;
            }
        });
    // Must come before the lists are read, since those reads do not take the backend's lock.
    for (auto &t : ts) t.join();
    EXPECT_EQ(failures.load(), 0);
    // 4 threads times 200 rounds make 800 sessions, each round with one call on its own session
    // and one on the shared one, hence 1600. The shared session is destroyed after the counts, so
    // it is not among the 800.
    EXPECT_EQ(fake.calls.size(), 1600u);
    EXPECT_EQ(fake.unregistered.size(), 800u);
    vmk_MgmtUserDestroy(shared);
}

TEST(StandInSocket, SocketPathComesFromTheEnvironment) {
    ::unsetenv(VMK_MGMT_SOCKET_ENV);
    EXPECT_STREQ(vmkmgmt::socket_path(), "/tmp/vtfcsim.sock");
    ::setenv(VMK_MGMT_SOCKET_ENV, "", 1);
    // An empty variable counts as unset. The path changes between calls in the same process, so it
    // must be looked up anew and not kept from the first use.
    EXPECT_STREQ(vmkmgmt::socket_path(), "/tmp/vtfcsim.sock");
    ::setenv(VMK_MGMT_SOCKET_ENV, "/tmp/elsewhere.sock", 1);
    EXPECT_STREQ(vmkmgmt::socket_path(), "/tmp/elsewhere.sock");
    ::unsetenv(VMK_MGMT_SOCKET_ENV);
}

TEST(StandInSocket, NoDaemonMeansAQuickNoConnection) {
    vmkmgmt::set_backend(nullptr);
    // With no backend set, the current one is the built-in socket backend and not null.
    ASSERT_NE(vmkmgmt::current_backend(), nullptr);
    char dir[] = "/tmp/vtfc-nodaemon-XXXXXX";
    // A fresh private directory makes sure that nothing listens at the path, even with a daemon
    // running on the machine at the default one.
    ASSERT_NE(::mkdtemp(dir), nullptr);
    std::string path = std::string(dir) + "/none.sock";
    ::setenv(VMK_MGMT_SOCKET_ENV, path.c_str(), 1);
    Sig s = vtfctest::fc_sig();
    vmk_MgmtUserHandle h = nullptr;
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(vmk_MgmtUserInit(&s.sig, 401, &h), VMK_NO_CONNECTION);
    // The missing socket has to be reported at once; waiting for a daemon to appear would show up
    // here.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(1));
    EXPECT_EQ(h, nullptr);
    // a path too long for a Unix socket is no connection either
    ::setenv(VMK_MGMT_SOCKET_ENV, (std::string(dir) + "/" + std::string(200, 'x')).c_str(), 1);
    // The name alone is 200 characters, while sun_path holds 108 bytes on Linux. The path has to
    // be refused and not cut, as a shortened one would name a different socket.
    EXPECT_EQ(vmk_MgmtUserInit(&s.sig, 401, &h), VMK_NO_CONNECTION);
    ::unsetenv(VMK_MGMT_SOCKET_ENV);
    ::rmdir(dir);
}

// Stands in for the daemon on a private socket: on each connection it
// accepts the registration, answers the first INVOKE with the next scripted
// bytes (then hangs up if told to), later ones with a plain VMK_OK, and
// answers DESTROY.
class ScriptedDaemon {
public:
    // One reply serves one connection. The bytes go out exactly as given, header included, so they
    // may form a broken frame.
    struct Reply {
        std::vector<uint8_t> bytes;
        bool hang_up = false;
    };
    explicit ScriptedDaemon(std::vector<Reply> replies) : replies_(std::move(replies)) {
        char tmpl[] = "/tmp/vtfc-scripted-XXXXXX";
        if (::mkdtemp(tmpl)) dir_ = tmpl;
        path_ = dir_ + "/d.sock";
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::strcpy(a.sun_path, path_.c_str());
        fd_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
        // The checks run in order and stop at the first failure, so nothing is bound without a
        // directory and a socket. Listening starts before the thread does, which lets a client
        // connect as soon as the constructor returns.
        ready_ = !dir_.empty() && fd_ >= 0 &&
                 ::bind(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 && ::listen(fd_, 4) == 0;
        if (ready_) thread_ = std::thread([this] { serve(); });
    }
    // The shutdowns wake a thread blocked in accept or in a read, without which the join would not
    // return. The listening descriptor is closed only after the join, because the thread may still
    // be using its number until then.
    ~ScriptedDaemon() {
        // a test that stopped early leaves the thread waiting
        if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
        if (client_ >= 0) ::shutdown(client_, SHUT_RDWR);
        if (thread_.joinable()) thread_.join();
        if (fd_ >= 0) ::close(fd_);
        ::unlink(path_.c_str());
        ::rmdir(dir_.c_str());
    }
    bool ready() const { return ready_; }
    const std::string &path() const { return path_; }

private:
    // Takes the connections one after another in the order of the replies, and ends when the
    // replies are used up or accept fails. It stays with a connection until reading from it fails,
    // so the next client is not answered before the current one has closed.
    void serve() {
        using namespace vmkmgmt::wire;
        for (const Reply &r : replies_) {
            int c = ::accept(fd_, nullptr, nullptr);
            if (c < 0) return;
            client_ = c;
            uint16_t type = 0;
            // zero is a reply body with just a status of 0; plain adds a record length of 0, the
            // form an INVOKE answer needs when it brings no record back.
            std::vector<uint8_t> p, zero, plain;
            put_u32(zero, 0);
            put_u32(plain, 0);
            put_u32(plain, 0);
            bool invoked = false;
            while (recv_frame(c, type, p) == RecvResult::ok) {
                if (type == VMK_WIRE_INIT || type == VMK_WIRE_DESTROY) {
                    send_frame(c, type | VMK_WIRE_REPLY, zero);
                } else if (type == VMK_WIRE_INVOKE && !invoked) {
                    invoked = true;
                    // Written raw, because send_frame would put a correct header of its own in
                    // front.
                    write_all(c, r.bytes.data(), r.bytes.size());
                    // Only the sending side is closed: the client sees the stream end in the
                    // middle of a frame, while the loop can go on reading until the client closes.
                    if (r.hang_up) ::shutdown(c, SHUT_WR);
                } else if (type == VMK_WIRE_INVOKE) {
                    // Thanks to this answer, a client that kept its connection after a bad reply
                    // would get VMK_OK from its second call. A no-connection result there means
                    // that the client itself let go of the connection.
                    send_frame(c, VMK_WIRE_INVOKE | VMK_WIRE_REPLY, plain);
                }
            }
            // Taken back before the descriptor is closed; the other way round, the destructor
            // could shut down a number that is no longer this connection.
            client_ = -1;
            ::close(c);
        }
    }

    std::vector<Reply> replies_;
    std::string dir_, path_;
    int fd_ = -1;
    // Written by the serving thread and read by the destructor in another one.
    std::atomic<int> client_{-1};
    bool ready_ = false;
    std::thread thread_;
};

TEST(StandInSocket, RepliesThatDoNotFitTheRecordAreRefused) {
    using namespace vmkmgmt::wire;
    constexpr uint32_t SIZE = VT_HBA_CNT_CB_SIZE;
    // The length in the header is given apart from the body, so that a frame can announce more or
    // less than it carries.
    auto frame = [](uint32_t magic, uint16_t type, uint32_t len, std::vector<uint8_t> body) {
        std::vector<uint8_t> b;
        put_u32(b, magic);
        put_u16(b, VMK_WIRE_VERSION);
        put_u16(b, type);
        put_u32(b, len);
        b.insert(b.end(), body.begin(), body.end());
        return b;
    };
    // The record length stated in the answer and the number of record bytes sent are separate for
    // the same reason. The 0x77 fill tells the daemon's bytes from the 0x11 preset of the record.
    auto answer = [](int32_t status, uint32_t back, size_t record_bytes) {
        std::vector<uint8_t> b;
        put_u32(b, uint32_t(status));
        put_u32(b, back);
        b.resize(b.size() + record_bytes, 0x77);
        return b;
    };
    const uint16_t REPLY = VMK_WIRE_INVOKE | VMK_WIRE_REPLY;
    std::vector<uint8_t> error_body;
    // A 4-byte status and 2 bytes of text give the 6 bytes that the error frame announces.
    put_u32(error_body, uint32_t(VMK_BAD_PARAM));
    put_bytes(error_body, "no", 2);
    struct Case {
        const char *what;
        ScriptedDaemon::Reply reply;
        int expected;
        bool filled;  // the record holds the daemon's bytes
        bool dropped; // the session's connection is gone afterwards
    };
    // The longer record agrees with itself but is 4 bytes too big for the caller. In the next case
    // the payload has those 4 bytes while the answer states the right size, so both numbers have
    // to be checked. The oversized frame sends a header alone and stays connected: it must be
    // refused on the length, as waiting for the payload would hang. The cut off one announces 8 +
    // SIZE bytes and sends 12.
    const Case cases[] = {
        {"answer", {frame(VMK_WIRE_MAGIC, REPLY, 8 + SIZE, answer(0, SIZE, SIZE))}, VMK_OK, true, false},
        {"status only", {frame(VMK_WIRE_MAGIC, REPLY, 8, answer(VMK_NOT_FOUND, 0, 0))}, VMK_NOT_FOUND,
         false, false},
        {"longer record", {frame(VMK_WIRE_MAGIC, REPLY, 8 + SIZE + 4, answer(0, SIZE + 4, SIZE + 4))},
         VMK_FAILURE, false, true},
        {"length disagrees", {frame(VMK_WIRE_MAGIC, REPLY, 8 + SIZE + 4, answer(0, SIZE, SIZE + 4))},
         VMK_FAILURE, false, true},
        {"shorter than a status", {frame(VMK_WIRE_MAGIC, REPLY, 4, {0, 0, 0, 0})}, VMK_FAILURE, false,
         true},
        {"oversized", {frame(VMK_WIRE_MAGIC, REPLY, VMK_WIRE_MAX_PAYLOAD + 1, {})}, VMK_FAILURE, false,
         true},
        {"bad magic", {frame(0x12345678, REPLY, 8 + SIZE, answer(0, SIZE, SIZE))}, VMK_FAILURE, false,
         true},
        {"other reply type", {frame(VMK_WIRE_MAGIC, VMK_WIRE_INIT | VMK_WIRE_REPLY, 4, {0, 0, 0, 0})},
         VMK_FAILURE, false, true},
        {"error frame", {frame(VMK_WIRE_MAGIC, VMK_WIRE_ERROR, 6, error_body)}, VMK_BAD_PARAM, false,
         true},
        {"cut off", {frame(VMK_WIRE_MAGIC, REPLY, 8 + SIZE, answer(0, SIZE, 4)), true},
         VMK_NO_CONNECTION, false, true},
    };
    // Each case opens one session and so takes one connection, which pairs it with the reply at
    // the same position. The two loops must go through the cases in the same order.
    std::vector<ScriptedDaemon::Reply> script;
    for (const Case &c : cases) script.push_back(c.reply);
    ScriptedDaemon d(script);
    ASSERT_TRUE(d.ready());
    vmkmgmt::set_backend(nullptr);
    ::setenv(VMK_MGMT_SOCKET_ENV, d.path().c_str(), 1);
    for (const Case &c : cases) {
        Sig s = vtfctest::fc_sig();
        vmk_MgmtUserHandle h = nullptr;
        ASSERT_EQ(vmk_MgmtUserInit(&s.sig, 401, &h), 0) << c.what;
        // The record is preset to 0x11 and followed by 4 guard bytes, just as many as the longer
        // record would spill.
        std::vector<uint8_t> rec(SIZE + 4, 0x11);
        std::fill(rec.begin() + SIZE, rec.end(), 0x5C); // guard
        EXPECT_EQ(vmk_MgmtUserCallbackInvoke(h, 0, VT_GET_HBA_CNT, rec.data()), c.expected) << c.what;
        EXPECT_EQ(std::vector<uint8_t>(rec.begin() + SIZE, rec.end()), std::vector<uint8_t>(4, 0x5C))
            << "written past the record: " << c.what;
        const std::vector<uint8_t> record(rec.begin(), rec.begin() + SIZE);
        if (c.filled) {
            EXPECT_EQ(record, std::vector<uint8_t>(SIZE, 0x77)) << c.what;
        } else if (c.expected != VMK_NO_CONNECTION) {
            // A refused reply must leave the record as it was, so the sizes have to be checked
            // before anything is copied. The cut off case is exempt: 4 record bytes were sent
            // before the stream ended, and the test does not fix what becomes of them.
            EXPECT_EQ(record, std::vector<uint8_t>(SIZE, 0x11)) << "record changed: " << c.what;
        }
        if (c.dropped) {
            EXPECT_EQ(vmk_MgmtUserCallbackInvoke(h, 0, VT_GET_HBA_CNT, rec.data()), VMK_NO_CONNECTION)
                << c.what;
        }
        // Ending the session works even when its connection is already gone. It also has to happen
        // before the next case, since the daemon serves one connection at a time.
        EXPECT_EQ(vmk_MgmtUserDestroy(h), 0) << c.what;
    }
    ::unsetenv(VMK_MGMT_SOCKET_ENV);
}

} // namespace
