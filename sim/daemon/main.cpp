/*
 * vtfcsimd: serves a simulated host to the stand-in management library
 * over a Unix socket (protocol: vmk_mgmt_protocol.h).  Every client
 * connection is served on its own thread; all share one Host.  The number
 * of connections and the time a frame may take are limited (the protocol
 * header states the limits), so that clients which stall or flood cannot
 * starve the others or exhaust the daemon's memory.
 */
#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <CLI/CLI.hpp>

#include "vmk_mgmt_backend.h"
#include "vmk_mgmt_protocol.h"
#include "vtfcsim/host.h"
#include "make_image.h"

namespace {

using namespace vmkmgmt::wire;
using nlohmann::json;

// Turns a signal into a readable descriptor: on_signal writes to the second end and the loop in
// main polls the first. main creates the pipe before it installs the handler, so the handler does
// not meet the -1 values.
int signal_pipe[2] = {-1, -1};
// Written while the command line is parsed, before a client thread exists, and read without a lock
// after that.
bool verbose = false;

// Does no more than write one byte, because a handler may call just async-signal-safe functions;
// the shutdown itself runs in main. errno is put back since the write could change it under the
// code that was interrupted.
void on_signal(int) {
    int saved = errno;
    char c = 1;
    (void)!::write(signal_pipe[1], &c, 1);
    errno = saved;
}

/* One line on standard error: time-stamped (local time, milliseconds)
 * when verbose, so that a running log can be read against other logs. */
void emit(const std::string &msg) {
    std::string line;
    if (verbose) {
        auto now = std::chrono::system_clock::now();
        std::time_t secs = std::chrono::system_clock::to_time_t(now);
        // Seconds and milliseconds come from the same reading of the clock, so they agree. A time
        // of 1700000000123 ms since the epoch leaves 123 here and prints as ".123 ".
        long ms = long(std::chrono::duration_cast<std::chrono::milliseconds>(
                           now.time_since_epoch())
                           .count() %
                       1000);
        // localtime_r fills this local structure; localtime would share one buffer between the
        // client threads.
        std::tm tm{};
        ::localtime_r(&secs, &tm);
        char stamp[48];
        std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &tm);
        char frac[8];
        std::snprintf(frac, sizeof frac, ".%03ld ", ms);
        line = std::string(stamp) + frac;
    }
    line += "vtfcsimd: " + msg + "\n";
    std::fputs(line.c_str(), stderr); /* one call: lines of threads do not mix */
}

/* A line of the running log (-v only). */
void say(const std::string &msg) {
    // The caller has built its text by the time the flag is tested, so a message costs its
    // formatting even without -v.
    if (verbose) emit(msg);
}

/* The client whose request this thread serves, for the request lines. */
thread_local unsigned current_client = 0;

// Reads the thread's own client number. Client ids start at 1, so 0 marks a thread that serves no
// client.
std::string client_tag() { return "client " + std::to_string(current_client) + ": "; }

/* The running log of requests: one line per request (callback, host
 * number, status), one per state change it made and one per fault it
 * used. */
void log_request(const vtfcsim::Request &r) {
    // Host number 0 stands for no host and is left out: callback "X" with host 3 logs as "X host
    // 3", with host 0 as plain "X".
    std::string what = r.callback + (r.host_no ? " host " + std::to_string(r.host_no) : "");
    say(client_tag() + what + ": " + vtfcsim::status_text(r.vmk_status, r.driver_status));
    if (!r.fault.empty()) say(client_tag() + what + ": fault used: " + r.fault);
    if (!r.change.empty()) say(client_tag() + what + ": " + r.change);
}

// The payload is the 32-bit status followed by the text without a terminating zero, so the text's
// length follows from the payload size. Most callers ignore the result because they end the
// connection next anyway.
bool send_error(int fd, int status, const std::string &msg) {
    std::vector<uint8_t> p;
    put_u32(p, uint32_t(status));
    put_bytes(p, msg.data(), msg.size());
    return send_frame(fd, VMK_WIRE_ERROR, p);
}

// The reply carries the request's type with the reply bit set, so callers pass the plain request
// type.
bool send_status(int fd, uint16_t type, int status) {
    std::vector<uint8_t> p;
    put_u32(p, uint32_t(status));
    return send_frame(fd, type | VMK_WIRE_REPLY, p);
}

// Reads version, name, vendor, cookie, callback count and then the callbacks. On false, sig may be
// partly filled and must be dropped, as serve_client does.
bool decode_init(const std::vector<uint8_t> &payload, vmkmgmt::SignatureCopy &sig,
                 uint64_t &cookie) {
    Reader r(payload.data(), payload.size());
    uint32_t n = 0;
    if (!r.u32(sig.sig.version) || !r.bytes(sig.sig.name.string, VMK_WIRE_NAME_SIZE) ||
        !r.bytes(sig.sig.vendor.string, VMK_WIRE_NAME_SIZE) || !r.u64(cookie) || !r.u32(n))
        return false;
    // Both names arrive as raw bytes that need not contain a zero. Forcing the last byte to zero
    // lets them be used as C strings later, for instance in the log lines.
    sig.sig.name.string[VMK_MISC_NAME_MAX - 1] = '\0';
    sig.sig.vendor.string[VMK_MISC_NAME_MAX - 1] = '\0';
    // The count is checked before resize, so that a huge one cannot cause a huge allocation.
    // Because the rest must match the count exactly, the reads in the loop below cannot run short
    // and their results are not tested.
    if (n > VMK_WIRE_MAX_CALLBACKS || r.remaining() != size_t(n) * VMK_WIRE_CALLBACK_SIZE)
        return false;
    sig.callbacks.resize(n);
    for (auto &cb : sig.callbacks) {
        // The enumerated fields are read as plain integers first, so the range checks come before
        // the casts to the enum types.
        uint32_t loc = 0, sync = 0, type = 0;
        r.u64(cb.callbackId);
        r.u32(loc);
        r.u32(sync);
        r.u32(cb.numParms);
        /* A location or parameter type the platform's enumerations do not
         * have describes no callback (and is no value of the enum type). */
        if (loc > VMK_MGMT_CALLBACK_KERNEL) return false;
        cb.location = vmk_MgmtCallbackLocation(loc);
        cb.synchronous = vmk_Bool(sync != 0);
        // The wire format carries no function address; one from the client's process would mean
        // nothing here.
        cb.callback = nullptr;
        // On the wire the full row of sizes comes before the full row of types, hence two loops.
        // Both rows have the maximum number of slots, whatever numParms says.
        for (int k = 0; k < VMK_MGMT_MAX_CALLBACK_PARMS; ++k) r.u32(cb.parmSizes[k]);
        for (int k = 0; k < VMK_MGMT_MAX_CALLBACK_PARMS; ++k) {
            r.u32(type);
            if (type > VMK_MGMT_PARMTYPE_INOUT) return false;
            cb.parmTypes[k] = vmk_MgmtParmType(type);
        }
    }
    // Comes last, when the callback vector has its final size and contents, and before sig.sig is
    // handed to the host.
    sig.fix();
    return true;
}

/* Limits of the daemon (options --max-clients, --stall-timeout). */
struct Limits {
    unsigned max_clients = VMK_WIRE_DEFAULT_MAX_CLIENTS;
    int stall_ms = VMK_WIRE_DEFAULT_STALL_MS;
    // The fixed part is two 64-bit numbers and one 32-bit number, 8 + 8 + 4 = 20 bytes, so a
    // largest record of 100 bytes would give a limit of 120.
    size_t max_invoke = VMK_WIRE_INVOKE_FIXED + vtfcsim::largest_record_size();
};
Limits limits;

using Clock = std::chrono::steady_clock;

// Uses the steady clock, so setting the system time cannot make a frame look stalled. serve_client
// converts the connect time back to a Clock time point, so both must keep using the same clock.
int64_t now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
        .count();
}

const char *type_name(uint16_t type) {
    switch (type) {
    case VMK_WIRE_INIT: return "INIT";
    case VMK_WIRE_INVOKE: return "INVOKE";
    case VMK_WIRE_DESTROY: return "DESTROY";
    case VMK_WIRE_CONTROL: return "CONTROL";
    default: return "unknown";
    }
}

/* The largest payload of each request type; false for other types. */
bool frame_limit(uint16_t type, size_t &max) {
    // Given to recv_frame as its limit callback, and asked again by serve_client when it words the
    // "larger than" error. For an unknown type max is left as it was.
    switch (type) {
    case VMK_WIRE_INIT: max = VMK_WIRE_MAX_INIT; return true;
    case VMK_WIRE_INVOKE: max = limits.max_invoke; return true;
    // DESTROY carries nothing, so a single payload byte is already too much.
    case VMK_WIRE_DESTROY: max = 0; return true;
    case VMK_WIRE_CONTROL: max = VMK_WIRE_MAX_CONTROL; return true;
    default: return false;
    }
}

// State shared between the main loop and one client thread. main fills in fd, id and frame_since
// before the thread starts; after that the two sides communicate through the atomics. The thread
// keeps a reference to its Client, so the object must stay at its address until the thread is
// joined.
struct Client {
    int fd = -1;
    unsigned id = 0;
    std::thread thread;
    // Set by the thread as its last act, so the main loop can join it without a long wait.
    std::atomic<bool> done{false};
    /* dropped by the main loop to make room for a new connection */
    std::atomic<bool> evicted{false};
    /* When the frame now arriving began (steady clock, ns; for the first
     * frame the connect time); 0 between frames. */
    std::atomic<int64_t> frame_since{0};
};

/* Serves one client until it closes, stalls or is dropped; its
 * registration ends with it. */
void serve_client(Client &c, std::shared_ptr<vtfcsim::Host> host) {
    const int fd = c.fd;
    const unsigned id = c.id;
    // session has a meaning only while this is true; the flag also decides whether the cleanup
    // after the loop has a registration to end.
    bool registered = false;
    uint64_t session = 0;
    std::vector<uint8_t> payload;
    std::string signature;
    current_client = id;
    say("client " + std::to_string(id) + " connected");
    RecvOptions opt;
    opt.limit = frame_limit;
    opt.stall_ms = limits.stall_ms;
    // Stores the start time only if the field is 0. For the first frame it already holds the
    // connect time, which stays, so a client cannot gain time by sending its first byte late.
    opt.on_start = [&c] {
        int64_t idle = 0;
        c.frame_since.compare_exchange_strong(idle, now_ns());
    };
    /* The first frame is due within the stall time of the connect. */
    opt.deadline = Clock::time_point(std::chrono::nanoseconds(c.frame_since.load())) +
                   std::chrono::milliseconds(limits.stall_ms);
    // Handles one request and its reply per round. A break goes to the cleanup below the loop, so
    // no branch has to end the registration itself before leaving.
    for (;;) {
        uint16_t type = 0;
        RecvResult rr = recv_frame(fd, type, payload, opt);
        // Cleared as soon as the receive ends, so the time the host spends on a request does not
        // count as a stall and make_room does not pick a client that is being served.
        c.frame_since = 0;
        // The absolute deadline covers the first frame alone. Later frames may follow any idle
        // time and are then bound by stall_ms.
        opt.deadline = Clock::time_point::max();
        // Tested before the receive result: make_room ends the read side, which may look like an
        // ordinary close, and the client would then not learn why it was dropped. A frame that was
        // completed just before is not served either.
        if (c.evicted) {
            send_error(fd, VMK_NO_CONNECTION,
                       "connection dropped: it stalled while the connection limit (" +
                           std::to_string(limits.max_clients) + ") was reached");
            say("client " + std::to_string(id) + " dropped to make room for a new connection");
            break;
        }
        if (rr == RecvResult::closed) break;
        if (rr == RecvResult::stalled) {
            send_error(fd, VMK_NO_CONNECTION,
                       "frame not completed within " + std::to_string(limits.stall_ms) + " ms");
            say("client " + std::to_string(id) + " dropped: frame not completed within " +
                std::to_string(limits.stall_ms) + " ms");
            break;
        }
        // After a bad header the start of the next frame cannot be found in the stream, so the
        // connection ends.
        if (rr == RecvResult::bad_header) {
            send_error(fd, VMK_BAD_PARAM, "bad frame header");
            break;
        }
        if (rr == RecvResult::unknown_type) {
            send_error(fd, VMK_BAD_PARAM, "unknown frame type " + std::to_string(type));
            break;
        }
        // The limit is looked up again for the message; the type is a known one here, since
        // unknown types left the loop above.
        if (rr == RecvResult::too_large) {
            size_t max = 0;
            frame_limit(type, max);
            send_error(fd, VMK_BAD_PARAM, std::string(type_name(type)) + " frame larger than " +
                                              std::to_string(max) + " bytes");
            say("client " + std::to_string(id) + " dropped: " + type_name(type) +
                " frame larger than " + std::to_string(max) + " bytes");
            break;
        }
        // Becomes false when a reply could not be sent, which ends the connection after the
        // branches. A request that fails but gets its reply leaves it true.
        bool ok = true;
        if (type == VMK_WIRE_INIT) {
            vmkmgmt::SignatureCopy sig;
            uint64_t cookie = 0;
            // A payload that cannot be decoded ends the connection, while a registration that the
            // host refuses is answered with its status and the client may try again.
            if (!decode_init(payload, sig, cookie)) {
                send_error(fd, VMK_BAD_PARAM, "malformed INIT");
                break;
            }
            int rc = VMK_BAD_PARAM; /* one registration per connection */
            // A second INIT leaves the first session in place and is answered with VMK_BAD_PARAM.
            // After a DESTROY the flag is false again and a new INIT is accepted.
            if (!registered) {
                rc = host->register_signature(sig.sig, cookie, &session);
                registered = rc == 0;
            }
            if (rc == 0) {
                // Kept for the log lines written when the session ends, because sig goes out of
                // scope with this branch.
                signature = sig.sig.name.string;
                say(client_tag() + "registered " + signature + " (session " +
                    std::to_string(session) + ")");
            } else {
                say(client_tag() + "registration of " + sig.sig.name.string + " refused: " +
                    vtfcsim::status_text(rc, 0));
            }
            ok = send_status(fd, VMK_WIRE_INIT, rc);
        } else if (type == VMK_WIRE_INVOKE) {
            Reader r(payload.data(), payload.size());
            uint64_t instance = 0, callback = 0;
            uint32_t size = 0;
            // The stated size must equal the bytes that are left: a payload of 120 bytes has 100
            // after the fixed part, so size must be 100. This guarantees that the record pointer
            // below has size bytes behind it.
            if (!r.u64(instance) || !r.u64(callback) || !r.u32(size) || r.remaining() != size) {
                send_error(fd, VMK_BAD_PARAM, "malformed INVOKE");
                break;
            }
            // Points into the receive buffer. The host works on the record there and the same
            // bytes are sent back, so no second buffer is needed.
            uint8_t *record = payload.data() + VMK_WIRE_INVOKE_FIXED;
            int status = registered
                             ? host->invoke(session, instance, callback, record, size)
                             : VMK_BAD_PARAM;
            /* Reply in place: status and size just before the record. */
            uint8_t *reply = record - 8;
            // Without a registration the record is not returned: the reply is the status and a
            // size of 0, 8 bytes in all.
            uint32_t back = registered ? size : 0;
            std::vector<uint8_t> head;
            put_u32(head, uint32_t(status));
            put_u32(head, back);
            // The record starts at offset 20, so the reply starts at 12 and overwrites the end of
            // the callback id and the size. Both were copied to locals above. A record of 100
            // bytes gives a reply of 108.
            std::memcpy(reply, head.data(), 8);
            ok = send_frame(fd, VMK_WIRE_INVOKE | VMK_WIRE_REPLY, reply, 8 + back);
        } else if (type == VMK_WIRE_DESTROY) {
            int rc = VMK_BAD_PARAM;
            // Clearing the flag keeps the cleanup after the loop from unregistering the session
            // twice. The connection stays open, and a DESTROY with no session gets VMK_BAD_PARAM.
            if (registered) {
                host->unregister(session);
                registered = false;
                rc = VMK_OK;
                say(client_tag() + "session " + std::to_string(session) + " of " + signature +
                    " ended");
            }
            ok = send_status(fd, VMK_WIRE_DESTROY, rc);
        } else if (type == VMK_WIRE_CONTROL) {
            // Control requests need no registration, so a client may send them on a connection
            // that has not sent INIT.
            json reply;
            // Used for the log line only. It is set before parsing so that a command that fails to
            // parse still has a name there.
            std::string op = "(not valid JSON)";
            try {
                json command = json::parse(payload.begin(), payload.end());
                // The tests run from left to right, so "op" is read as a string after it is known
                // to exist and to be one.
                op = command.is_object() && command.contains("op") && command["op"].is_string()
                         ? command["op"].get<std::string>()
                         : "(no op)";
                reply = host->control(command);
            } catch (const json::parse_error &e) {
                reply = {{"ok", false}, {"error", std::string("not valid JSON: ") + e.what()}};
            }
            if (verbose) {
                bool done = reply.is_object() && reply.value("ok", false);
                say(client_tag() + "control " + op + ": " +
                    (done ? std::string("ok")
                          : "failed: " + reply.value("error", std::string("?"))));
            }
            /* Error texts may quote what the client sent (a parse error
             * shows the bytes it stopped at); bytes that are not UTF-8 are
             * replaced rather than failing the reply. */
            std::string text = reply.dump(-1, ' ', false, json::error_handler_t::replace);
            // An oversized reply is replaced as a whole, since cutting it would leave the client
            // with invalid JSON.
            if (text.size() > VMK_WIRE_MAX_PAYLOAD)
                text = json{{"ok", false}, {"error", "reply too large"}}.dump();
            ok = send_frame(fd, VMK_WIRE_CONTROL | VMK_WIRE_REPLY, text.data(), text.size());
        }
        if (!ok) break;
    }
    // Reached from every break above. The registration is still open unless a DESTROY ended it,
    // and the host would otherwise keep a session whose client has gone.
    if (registered) {
        host->unregister(session);
        say(client_tag() + "session " + std::to_string(session) + " of " + signature +
            " ended with its connection");
    }
    /* The peer sees the end at once; the main loop closes the descriptor
     * when it reaps this thread. */
    ::shutdown(fd, SHUT_RDWR);
    say("client " + std::to_string(id) + " gone");
}


/* Whether a new connection may be served: below the limit, or once the
 * connection stalled longest in a frame (or since its connect) has been
 * told to go, if it has been stalled for the grace time at least. */
bool make_room(std::list<Client> &clients) {
    // Clients that are done or already told to go are not counted, although their threads may
    // still exist, so for a short time there can be more threads than max_clients.
    size_t live = 0;
    Client *oldest = nullptr;
    for (Client &c : clients) {
        if (c.done || c.evicted) continue;
        ++live;
        // 0 means that the client is idle between frames or being served; such a client is not a
        // candidate, however long it has been connected.
        int64_t since = c.frame_since;
        if (since != 0 && (!oldest || since < oldest->frame_since)) oldest = &c;
    }
    if (live < limits.max_clients) return true;
    // The grace time is the smaller of the two limits, turned from milliseconds into nanoseconds.
    // If the stall limit is the smaller one at 300 ms, this gives 300000000 ns.
    const int64_t grace_ns =
        int64_t(std::min(VMK_WIRE_EVICT_GRACE_MS, limits.stall_ms)) * 1000000;
    // With nobody stalled the newcomer is refused; idle connections are not dropped for it.
    if (!oldest) return false;
    // Read again because the client's thread may have completed its frame since the scan. A 0 now
    // means it is no longer stalled and must be kept.
    int64_t since = oldest->frame_since;
    if (since == 0 || now_ns() - since < grace_ns) return false;
    // Must be set before the shutdown below, so that the thread finds the flag when its read ends.
    // Only the read side is shut, which leaves the way open for the error message.
    oldest->evicted = true;
    /* Its reader sees the end of the stream at once; the client's thread
     * then says why and ends. */
    ::shutdown(oldest->fd, SHUT_RD);
    return true;
}

// Returns a listening descriptor that the caller owns, or -1 after printing the reason.
int bind_socket(const std::string &path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The comparison keeps room for the terminating zero: where sun_path has 108 bytes, as on
    // Linux, the longest path is 107 characters.
    if (path.size() >= sizeof addr.sun_path) {
        std::fprintf(stderr, "vtfcsimd: socket path too long: %s\n", path.c_str());
        return -1;
    }
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);

    struct stat st {};
    // lstat does not follow a symbolic link, so a link at this path counts as "not a socket" even
    // if it points to one.
    if (::lstat(path.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode)) {
            std::fprintf(stderr, "vtfcsimd: %s exists and is not a socket\n", path.c_str());
            return -1;
        }
        // The file alone does not tell whether a daemon is behind it, so a connection is tried. A
        // running daemon sees a client that connects and leaves at once.
        int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        bool live = probe >= 0 &&
                    ::connect(probe, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0;
        if (probe >= 0) ::close(probe);
        if (live) {
            std::fprintf(stderr, "vtfcsimd: a daemon is already serving %s\n", path.c_str());
            return -1;
        }
        ::unlink(path.c_str()); /* stale socket of a daemon that did not clean up */
    }
    /* The socket is bound and listening under a private name first and
     * then linked to its path, so that a client which sees the path can
     * connect (and a daemon started at the same moment on the same path
     * still finds it taken). */
    const std::string temp = path + "." + std::to_string(::getpid()) + ".new";
    // The private name is longer than the path. With a path of 100 characters and process id 12345
    // it has 100 + 1 + 5 + 4 = 110, which does not fit in 108 bytes; the socket is then bound
    // directly to its path.
    const bool staged = temp.size() < sizeof addr.sun_path;
    sockaddr_un bind_addr = addr;
    if (staged) {
        // bind fails on a name that exists, so a leftover from an earlier process with the same id
        // is removed first.
        std::memcpy(bind_addr.sun_path, temp.c_str(), temp.size() + 1);
        ::unlink(temp.c_str());
    }
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The order matters: the path appears only after listen has succeeded. link fails if the path
    // exists, where rename would replace it, and this is how the second of two daemons starting
    // together notices the first.
    bool ok = fd >= 0 &&
              ::bind(fd, reinterpret_cast<sockaddr *>(&bind_addr), sizeof bind_addr) == 0 &&
              ::listen(fd, 64) == 0 && (!staged || ::link(temp.c_str(), path.c_str()) == 0);
    if (!ok) {
        // The chain stops at the first failing step, so errno belongs to that step; it has to be
        // read before close can change it.
        std::fprintf(stderr, "vtfcsimd: cannot listen on %s: %s\n", path.c_str(),
                     std::strerror(errno));
        if (fd >= 0) ::close(fd);
    }
    // Removed after success and failure alike. After success the path is a second link to the same
    // socket, so clients can still connect.
    if (staged) ::unlink(temp.c_str());
    return ok ? fd : -1;
}

/* vtfcsimd --control JSON: one control request to the daemon at `socket`,
 * its reply on standard output.  Exit status 0 when the reply says
 * "ok": true, 1 when it says false, 2 for a command that is not JSON, 3
 * when no daemon answers. */
int send_control(const std::string &socket, const std::string &arg) {
    std::string text = arg;
    if (arg == "-") {
        std::ostringstream in;
        in << std::cin.rdbuf();
        text = in.str();
    }
    json command;
    try {
        // Parsing before connecting lets a malformed command be told apart (status 2) without a
        // daemon.
        command = json::parse(text);
    } catch (const json::parse_error &e) {
        std::fprintf(stderr, "vtfcsimd: --control: not valid JSON: %s\n", e.what());
        return 2;
    }
    json reply;
    try {
        reply = vtfcsim::daemon_control(command, socket);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "vtfcsimd: %s\n", e.what());
        return 3;
    }
    std::cout << reply.dump(2, ' ', false, json::error_handler_t::replace) << "\n";
    // is_object is tested first because value throws on JSON that is not an object. A missing "ok"
    // counts as false and gives 1.
    return reply.is_object() && reply.value("ok", false) ? 0 : 1;
}

// Repeats limits and exit codes that are set elsewhere in the code, such as the 20 fixed bytes of
// INVOKE and the return values of send_control and main, so it must be changed along with them.
const char *const help_footer = R"(Examples:
  vtfcsimd &                              serve the demo host on the default socket
  vtfcsimd --host lab.json -s /tmp/s -d   serve lab.json on /tmp/s, in the background
  vtfcsimd -v 2>sim.log &                 log every request and state change
  vtfcsimd --control '{"op": "requests"}'         the request log, as JSON
  vtfcsimd --control '{"op": "add_fault", "fault": {"callback": "VT_GET_HBA_NODE", "driver_status": 1}}'
  echo '{"op": "describe"}' | vtfcsimd --control -

Once it listens the daemon says so on standard error:
  vtfcsimd: ready on SOCKET: host NAME, pid N (at most N clients, stall timeout N ms)
With -v every line is time-stamped and there is one more per connection, per
request (client, callback, host number, status), per state change (writes,
restarts, QoS and other settings) and per fault used.

Limits: a frame larger than its type allows (INVOKE: the largest driver record
plus 20 bytes; CONTROL: 256 KiB) is refused from its header; a frame not
complete within the stall timeout ends its connection; beyond --max-clients a
new connection takes the place of one stalled for a second, or is refused
("too many connections").  Idle connections between frames are kept.

Control ops (see sim/HOSTS.md): ping, describe, requests, clear_requests,
add_fault, clear_faults, sessions, callbacks, add_event, read_store, write_store.

Exit status: 0 success (--control: the reply says "ok": true); 1 the daemon
could not start (socket in use, cannot listen) or the reply says "ok": false;
2 bad usage, bad host description or --control text that is not JSON; 3
--control found no daemon at the socket.)";

} // namespace

// Picks one mode in this order: send a control request, write an image, print the demo
// description, or serve. The first three return before a host is loaded or a socket bound.
int main(int argc, char **argv) {
    CLI::App app{"vtfcsimd: simulated Vantrel FC host for the vtfc management library.\n"
                 "Serves the vtnativefc and vtnativefc_cna management callbacks of a\n"
                 "simulated host over a Unix socket.  Clients find it through the\n"
                 "environment variable " VMK_MGMT_SOCKET_ENV " (default " VMK_MGMT_DEFAULT_SOCKET ")."};
    app.footer(help_footer);
    app.get_formatter()->column_width(26);
    // The environment or the built-in default is the starting value, which -s then overwrites.
    std::string socket = vmkmgmt::socket_path();
    std::string host_file;
    std::string pid_file;
    std::string control;
    bool demo = false, daemonize = false, foreground = false, print_demo = false;
    app.add_option("-s,--socket", socket,
                   "Unix socket to serve, or to send --control to (default: $" VMK_MGMT_SOCKET_ENV
                   " or " VMK_MGMT_DEFAULT_SOCKET ")");
    auto *host_opt = app.add_option("-H,--host", host_file, "Host description (JSON, see sim/HOSTS.md)")
                         ->check(CLI::ExistingFile);
    app.add_flag("--demo", demo, "Serve the built-in demo host (the default)")->excludes(host_opt);
    auto *fg = app.add_flag("-f,--foreground", foreground, "Stay in the foreground (the default)");
    app.add_flag("-d,--daemonize", daemonize, "Detach once the socket is ready")->excludes(fg);
    app.add_option("-p,--pid-file", pid_file, "Write the daemon's process id to this file");
    app.add_flag("-v,--verbose", verbose,
                 "Log each connection, request, state change and fault used, time-stamped");
    // The range starts at 1 because with 0 make_room would refuse every connection.
    app.add_option("--max-clients", limits.max_clients, "Connections served at once")
        ->capture_default_str()
        ->check(CLI::Range(1u, 100000u));
    app.add_option("--stall-timeout", limits.stall_ms,
                   "Milliseconds a frame may take before its connection is dropped")
        ->capture_default_str()
        ->check(CLI::Range(1, 3600000));
    app.add_flag("--print-demo", print_demo, "Print the demo host description and exit");
    std::string make_kind, make_family = "BIRCH2", make_out;
    std::vector<std::string> make_settings;
    app.add_option("--make-image", make_kind,
                   "Write an image file and exit: boot (the boot code chain), fw (the "
                   "firmware region) or flash (the whole flash) of --family, with --set "
                   "versions, into -o FILE")
        ->check(CLI::IsMember({"boot", "fw", "flash"}));
    app.add_option("--family", make_family, "Family of --make-image")->capture_default_str();
    app.add_option("--set", make_settings,
                   "KEY=VALUE for --make-image: bios=4.01, fcode=1.20, efi=7.01, fw=8.09.10 "
                   "(or false: left out), svid=0x1234 (the BIOS's SVID value)");
    app.add_option("-o,--output", make_out, "Output file of --make-image");
    app.add_option("-c,--control", control,
                   "Send one control request (JSON, or - for standard input) to the daemon, "
                   "print the reply");
    try {
        // CallForHelp derives from ParseError, so it has to be caught first or --help would end as
        // a usage error with status 2.
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp &e) {
        return app.exit(e);
    } catch (const CLI::ParseError &e) {
        /* usage errors are exit status 2, whatever the parser's own code */
        std::fprintf(stderr, "vtfcsimd: %s\nRun with --help for more information.\n", e.what());
        return 2;
    }
    if (!control.empty()) {
        // These options would have no effect on a request to another process, so they are refused
        // rather than ignored. --socket is not in the list because it says where to send.
        for (const char *server : {"--host", "--demo", "--foreground", "--daemonize", "--pid-file",
                                   "--verbose", "--max-clients", "--stall-timeout", "--print-demo"})
            if (app.count(server) > 0) {
                std::fprintf(stderr, "vtfcsimd: --control sends to a running daemon; %s is an "
                                     "option of the daemon itself\n", server);
                return 2;
            }
        return send_control(socket, control);
    }

    if (!make_kind.empty()) {
        std::map<std::string, std::string> settings;
        for (const std::string &kv : make_settings) {
            // Splits at the first '=': "fw=8.09.10" has it at position 2 and gives key "fw" and
            // value "8.09.10". A later setting with the same key replaces the earlier one.
            const size_t eq = kv.find('=');
            if (eq == std::string::npos) {
                std::cerr << "vtfcsimd: --set wants KEY=VALUE, not \"" << kv << "\"\n";
                return 2;
            }
            settings[kv.substr(0, eq)] = kv.substr(eq + 1);
        }
        if (make_out.empty()) {
            std::cerr << "vtfcsimd: --make-image needs -o FILE\n";
            return 2;
        }
        try {
            // The image is complete before the output file is opened, so a setting that make_image
            // rejects by throwing leaves an existing file untouched.
            const std::vector<uint8_t> img = vtfcsim::make_image(make_kind, make_family, settings);
            std::ofstream out(make_out, std::ios::binary | std::ios::trunc);
            out.write(reinterpret_cast<const char *>(img.data()), std::streamsize(img.size()));
            // Closing flushes the buffer, so the test after it also catches write errors that show
            // up only then.
            out.close();
            if (!out) {
                std::cerr << "vtfcsimd: cannot write " << make_out << "\n";
                return 1;
            }
            std::cout << img.size() << " bytes of " << make_family << " " << make_kind
                      << " image written to " << make_out << "\n";
            return 0;
        } catch (const std::exception &e) {
            std::cerr << "vtfcsimd: " << e.what() << "\n";
            return 2;
        }
    }

    if (print_demo) {
        std::cout << vtfcsim::Host::demo_description().dump(2) << "\n";
        return 0;
    }
    std::shared_ptr<vtfcsim::Host> host;
    try {
        // Loaded before the forks and the socket, so a bad description is reported with status 2
        // even with --daemonize, where the waiting parent can return just 0 or 1.
        host = host_file.empty() ? vtfcsim::Host::demo() : vtfcsim::Host::from_file(host_file);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "vtfcsimd: %s\n", e.what());
        return 2;
    }

    // Writing to a client that has gone then fails with an error, which ends that client's loop,
    // instead of killing the whole daemon. The setting carries over the forks below.
    std::signal(SIGPIPE, SIG_IGN);
    // Carries the outcome of the start from the daemon to the waiting parent: the byte 'R' for
    // ready, or end of file if the daemon exits first.
    int ready[2] = {-1, -1};
    if (daemonize) {
        if (::pipe(ready) != 0) {
            std::perror("vtfcsimd: pipe");
            return 1;
        }
        // Forking comes before the first client thread, since just the calling thread exists in
        // the child.
        pid_t pid = ::fork();
        if (pid < 0) {
            std::perror("vtfcsimd: fork");
            return 1;
        }
        if (pid > 0) {
            /* The parent returns once the daemon listens (or has failed). */
            ::close(ready[1]);
            // If the daemon fails, its write ends close and read returns 0, which gives status 1.
            // That works because the parent has closed its own write end; otherwise it would wait
            // forever.
            char c = 0;
            ssize_t n;
            do n = ::read(ready[0], &c, 1);
            while (n < 0 && errno == EINTR);
            return (n == 1 && c == 'R') ? 0 : 1;
        }
        ::close(ready[0]);
        ::setsid();
        // The session leader exits and its child goes on, so the daemon cannot gain a controlling
        // terminal by opening one. _exit skips the exit handlers and stream buffers copied from
        // the parent.
        if (::fork() > 0) _exit(0);
    }

    // Runs after the forks, so the process id in the private socket name, the pid file and the
    // ready line is that of the daemon itself.
    int listen_fd = bind_socket(socket);
    if (listen_fd < 0) return 1;
    if (!pid_file.empty()) {
        std::ofstream pf(pid_file);
        pf << ::getpid() << "\n";
        if (!pf) {
            // This return bypasses the shutdown code at the end, so the socket path is removed
            // here.
            std::fprintf(stderr, "vtfcsimd: cannot write %s\n", pid_file.c_str());
            ::close(listen_fd);
            ::unlink(socket.c_str());
            return 1;
        }
    }

    if (::pipe2(signal_pipe, O_CLOEXEC) != 0) {
        std::perror("vtfcsimd: pipe");
        return 1;
    }
    struct sigaction sa {};
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGTERM, &sa, nullptr);
    ::sigaction(SIGINT, &sa, nullptr);

    // Set before the first client thread starts. Without -v there is no observer, so the request
    // lines are not even built.
    if (verbose) host->set_observer(log_request);
    // Uses emit, so the line appears without -v too, and comes before standard error is redirected
    // below so that the user who started the daemon sees it.
    emit("ready on " + socket + ": host " + host->describe().value("name", std::string()) +
         ", pid " + std::to_string(::getpid()) + " (at most " +
         std::to_string(limits.max_clients) + " clients, stall timeout " +
         std::to_string(limits.stall_ms) + " ms)");
    if (daemonize) {
        // Standard error is kept with -v because the log goes there. If descriptors 0 to 2 were
        // closed at the start, open may return one of them, and closing it would undo the
        // redirection. The ready byte follows last, when the parent may return.
        int null = ::open("/dev/null", O_RDWR);
        if (null >= 0) {
            ::dup2(null, 0);
            ::dup2(null, 1);
            if (!verbose) ::dup2(null, 2);
            if (null > 2) ::close(null);
        }
        (void)!::write(ready[1], "R", 1);
        ::close(ready[1]);
    }

    // Only this thread adds, scans or removes entries, so the list needs no lock. A std::list
    // keeps its elements in place, which the references held by the client threads depend on.
    std::list<Client> clients;
    unsigned next_id = 0;
    for (;;) {
        pollfd fds[2] = {{listen_fd, POLLIN, 0}, {signal_pipe[0], POLLIN, 0}};
        // The timeout of one second lets the loop reap finished clients even when no connection
        // arrives.
        int n = ::poll(fds, 2, 1000);
        // A signal can interrupt poll with EINTR. revents is still 0 in that case, so the round
        // does nothing but reap, and the next poll finds the byte in the pipe.
        if (n < 0 && errno != EINTR) break;
        if (fds[1].revents & POLLIN) break;
        for (auto it = clients.begin(); it != clients.end();) {
            if (it->done) {
                // Joined before its descriptor is closed and its entry erased, because the thread
                // uses both until it ends. An early close would also let accept reuse the number
                // under it.
                it->thread.join();
                ::close(it->fd);
                it = clients.erase(it);
            } else {
                ++it;
            }
        }
        if (n > 0 && (fds[0].revents & POLLIN)) {
            int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            /* A reply the client does not take in time ends the connection
             * (its send fails after the stall time without progress). */
            timeval tv{limits.stall_ms / 1000, (limits.stall_ms % 1000) * 1000};
            ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
            // The send timeout is already set at this point, because the refusal is sent from this
            // thread and an unresponsive peer could otherwise hold up the whole loop.
            if (!make_room(clients)) {
                send_error(fd, VMK_NO_CONNECTION,
                           "too many connections (limit " + std::to_string(limits.max_clients) +
                               "); try again later");
                say("connection refused: " + std::to_string(limits.max_clients) +
                    " clients connected (the limit)");
                ::close(fd);
                continue;
            }
            // Created in the list first and filled in there, as a Client with its atomics cannot
            // be copied or moved.
            clients.emplace_back();
            Client &c = clients.back();
            c.fd = fd;
            c.id = ++next_id;
            // Must precede the thread, which derives its first deadline from this value. It also
            // makes a client that connects and stays silent count as stalled from the start.
            c.frame_since = now_ns();
            // The Client is captured by reference and the host pointer by value, so the thread
            // holds its own share of the host. done follows serve_client's return, after its last
            // use of the descriptor.
            c.thread = std::thread([&c, host] {
                serve_client(c, host);
                c.done = true;
            });
        }
    }

    say("shutting down");
    ::close(listen_fd);
    ::unlink(socket.c_str());
    // Wakes threads that are blocked in a read or a send. All sockets are shut before the first
    // join, so the threads wind down side by side instead of one after another.
    for (auto &c : clients) ::shutdown(c.fd, SHUT_RDWR);
    for (auto &c : clients) {
        // The descriptors stay open until their threads have ended, for the same reason as in the
        // reaping loop.
        c.thread.join();
        ::close(c.fd);
    }
    if (!pid_file.empty()) ::unlink(pid_file.c_str());
    return 0;
}
