// Fuzz target over what a client sends the simulator daemon: the frame
// reader of the wire protocol (vmk_mgmt_protocol.h), the daemon's decoding
// of INIT, INVOKE, DESTROY and CONTROL frames, the host's control verbs
// (JSON) and the driver model's handling of the records a client sends.
//
// The daemon's own session code is compiled in (sim/daemon/main.cpp, its
// main renamed), so the fuzzer runs exactly what vtfcsimd runs: each input
// is one connection, served by serve_client on a fresh host over a socket
// pair, with a thread writing the client's bytes and one reading the
// daemon's replies.  The input format is in fuzz_input.h.
//
// When the harness builds the frames itself (control, fc and cna inputs)
// every frame is well formed, so the daemon must answer each with its
// reply, in order (CONTROL replies being JSON objects with "ok", INVOKE
// replies carrying the whole record back); a missing, extra or malformed
// reply aborts with a message.
#include <CLI/CLI.hpp>

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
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

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    const uint8_t kind = uint8_t(data[0] % fuzzin::daemon_kind_count);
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
    std::thread reader([&] { read_replies(sv[1], kind == fuzzin::daemon_raw ? nullptr : &expect); });
    serve_client(sv[0], host, 1);
    writer.join();
    reader.join();
    ::close(sv[0]);
    ::close(sv[1]);
    return 0;
}
