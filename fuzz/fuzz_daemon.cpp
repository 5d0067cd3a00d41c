// Fuzz target over what a client sends the simulator daemon: the frame
// reader of the wire protocol (vmk_mgmt_protocol.h), the daemon's decoding
// of INIT, INVOKE, DESTROY and CONTROL frames, the host's control verbs
// (JSON) and the driver model's handling of the records a client sends.
//
// The daemon's own session code is compiled in (sim/daemon/main.cpp, its
// main renamed), so the fuzzer runs exactly what vtfcsimd runs: each input
// is one connection, served by serve_client (with the daemon's default
// limits) on a fresh host over a socket pair, with a thread writing the
// client's bytes and one reading the daemon's replies.  The input format is in fuzz_input.h.
//
// When the harness builds the frames itself (control, fc and cna inputs)
// every frame is well formed, so the daemon must answer each with its
// reply, in order (CONTROL replies being JSON objects with "ok", INVOKE
// replies carrying the whole record back); a missing, extra or malformed
// reply aborts with a message.
//
// A replies input turns the roles round: the input is what a daemon sends,
// to the stand-in library's socket backend (the client side of the same
// protocol), which registers, invokes a few callbacks on records of exactly
// their size and ends the session.
#include <CLI/CLI.hpp>

/* Everything main.cpp includes comes first, so that renaming its main
 * touches nothing else. */
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "daemon_stream.h"
#include "fuzz_input.h"
#include "vmk_mgmt_backend.h"
#include "vmk_mgmt_protocol.h"
#include "vmkapi_mgmt_user.h"
#include "vtfcsim/host.h"

#define main vtfcsimd_main
#include "../sim/daemon/main.cpp"
#undef main

namespace {

using fuzzin::bytes;

/* Two cards of each signature's kind: a BIRCH (Fibre Channel) and an ELM
 * (converged), with a virtual port. */
const nlohmann::json &description() {
    static const nlohmann::json d = nlohmann::json::parse(R"({
        "name": "fuzz-daemon",
        "adapters": [
            {"family": "BIRCH2", "ports": [{"host_no": 5}, {"host_no": 6}]},
            {"family": "ELM1", "ports": [{"host_no": 7}, {"host_no": 8}]}
        ],
        "vports": [{"parent_host_no": 5, "host_no": 9}]
    })");
    return d;
}

/* Host numbers a call's port index picks from: the host's, and two that
 * name no port. */
const std::vector<uint64_t> kPorts = {5, 6, 7, 8, 9, 0, 4242};

[[noreturn]] void broken(const std::string &what) {
    std::fprintf(stderr, "fuzz_daemon: %s\n", what.c_str());
    std::abort();
}

/* Reads the daemon's replies until the connection ends and checks them
 * against `expect` (none: anything goes). */
void read_replies(int fd, const std::vector<fuzzin::Expected> *expect) {
    using namespace vmkmgmt::wire;
    size_t n = 0;
    bool registered = true; /* until the INIT reply says otherwise */
    for (;;) {
        uint16_t type = 0;
        std::vector<uint8_t> payload;
        const RecvResult rr = recv_frame(fd, type, payload);
        if (rr == RecvResult::closed) break;
        if (rr != RecvResult::ok) broken("the daemon sent a frame the protocol does not allow");
        if (expect == nullptr) continue;
        if (type == VMK_WIRE_ERROR) {
            /* every frame of these streams is well formed */
            broken("the daemon refused a well-formed frame: " +
                   std::string(payload.begin() + std::min<size_t>(4, payload.size()),
                               payload.end()));
        }
        if (n >= expect->size()) broken("the daemon sent more replies than it got requests");
        const fuzzin::Expected &e = (*expect)[n++];
        if (type != e.type)
            broken("reply " + std::to_string(n) + " has type " + std::to_string(type) +
                   ", not " + std::to_string(e.type));
        if (type == (VMK_WIRE_CONTROL | VMK_WIRE_REPLY)) {
            nlohmann::json j = nlohmann::json::parse(payload.begin(), payload.end(), nullptr,
                                                     false);
            if (!j.is_object() || !j.contains("ok") || !j["ok"].is_boolean())
                broken("a CONTROL reply is not an object with \"ok\"");
        } else if (type == (VMK_WIRE_INVOKE | VMK_WIRE_REPLY)) {
            /* the whole record back, or none without a registration */
            const uint32_t back = registered ? e.record : 0;
            if (payload.size() < 8 || get_u32(payload.data() + 4) != back ||
                payload.size() != 8 + size_t(back))
                broken("an INVOKE reply does not carry the record back");
        } else if (payload.size() != 4) {
            broken("a status reply is not one status");
        } else if (type == (VMK_WIRE_INIT | VMK_WIRE_REPLY)) {
            registered = get_u32(payload.data()) == 0;
        }
    }
    if (expect != nullptr && n != expect->size())
        broken("the daemon answered " + std::to_string(n) + " of " +
               std::to_string(expect->size()) + " requests");
}

/* A socket the socket backend connects to (its path in VTFC_SIM_SOCKET),
 * in a directory of its own that goes at exit. */
class FakeDaemon {
public:
    FakeDaemon() {
        char dir[] = "/tmp/vtfc-fuzz-daemon-XXXXXX";
        if (!::mkdtemp(dir)) broken("mkdtemp");
        dir_ = dir;
        path_ = dir_ + "/sock";
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path_.c_str());
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
            ::listen(fd_, 4) != 0)
            broken("cannot listen on " + path_);
        ::setenv(VMK_MGMT_SOCKET_ENV, path_.c_str(), 1);
    }
    ~FakeDaemon() {
        ::close(fd_);
        ::unlink(path_.c_str());
        ::rmdir(dir_.c_str());
    }
    /* The next client's connection, or -1 when none comes within a second. */
    int accept_one() const {
        pollfd p = {fd_, POLLIN, 0};
        if (::poll(&p, 1, 1000) != 1) return -1;
        return ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    }

private:
    std::string dir_, path_;
    int fd_ = -1;
};

/* The socket backend against a daemon that sends `stream`. */
void client_reads(const bytes &stream) {
    static FakeDaemon daemon;
    static const fuzzin::ClientSignature client(vtfcsim::fc_signature());
    std::thread server([&] {
        const int c = daemon.accept_one();
        if (c < 0) return;
        std::thread drain([c] {
            char buf[65536];
            while (::recv(c, buf, sizeof buf, 0) > 0) {
            }
        });
        (void)vmkmgmt::wire::write_all(c, stream.data(), stream.size());
        ::shutdown(c, SHUT_WR);
        drain.join();
        ::close(c);
    });
    vmk_MgmtUserHandle h = nullptr;
    vmk_MgmtApiSignature sig = client.sig; /* the call takes it unconst */
    if (vmk_MgmtUserInit(&sig, 0x1234, &h) == 0) {
        for (const char *macro : fuzzin::daemon_reply_callbacks) {
            const vtfcsim::CallbackDef *d =
                vtfcsim::callback_by_name(vtfcsim::fc_signature(), macro);
            /* a record of exactly its size: a reply written past it is caught */
            std::unique_ptr<uint8_t[]> rec(new uint8_t[d->size]());
            (void)vmk_MgmtUserCallbackInvoke(h, VMK_MGMT_NO_INSTANCE_ID, d->id, rec.get());
        }
        vmk_MgmtUserDestroy(h);
    }
    server.join();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    const uint8_t kind = uint8_t(data[0] % fuzzin::daemon_kind_count);
    if (kind == fuzzin::daemon_replies) {
        client_reads(bytes(data + 1, data + size));
        return 0;
    }
    std::vector<fuzzin::Expected> expect;
    const bytes stream =
        kind == fuzzin::daemon_raw
            ? bytes(data + 1, data + size)
            : fuzzin::session_stream(kind, data + 1, size - 1, kPorts, &expect);

    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) broken("socketpair");
    std::shared_ptr<vtfcsim::Host> host = vtfcsim::Host::from_json(description());

    std::thread writer([&] {
        (void)vmkmgmt::wire::write_all(sv[1], stream.data(), stream.size());
        ::shutdown(sv[1], SHUT_WR); /* the client has said everything */
    });
    const std::vector<fuzzin::Expected> *check = kind == fuzzin::daemon_raw ? nullptr : &expect;
    std::thread reader([&] { read_replies(sv[1], check); });
    Client c; /* the daemon's record of a connection */
    c.fd = sv[0];
    c.id = 1;
    c.frame_since = now_ns(); /* connected now */
    serve_client(c, host);
    writer.join();
    reader.join();
    ::close(sv[0]);
    ::close(sv[1]);
    return 0;
}
