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

namespace {

using namespace vmkmgmt::wire;
using nlohmann::json;

int signal_pipe[2] = {-1, -1};
bool verbose = false;

void on_signal(int) {
    int saved = errno;
    char c = 1;
    (void)!::write(signal_pipe[1], &c, 1);
    errno = saved;
}

void say(const std::string &msg) {
    if (verbose) std::fprintf(stderr, "vtfcsimd: %s\n", msg.c_str());
}

bool send_error(int fd, int status, const std::string &msg) {
    std::vector<uint8_t> p;
    put_u32(p, uint32_t(status));
    put_bytes(p, msg.data(), msg.size());
    return send_frame(fd, VMK_WIRE_ERROR, p);
}

bool send_status(int fd, uint16_t type, int status) {
    std::vector<uint8_t> p;
    put_u32(p, uint32_t(status));
    return send_frame(fd, type | VMK_WIRE_REPLY, p);
}

bool decode_init(const std::vector<uint8_t> &payload, vmkmgmt::SignatureCopy &sig,
                 uint64_t &cookie) {
    Reader r(payload.data(), payload.size());
    uint32_t n = 0;
    if (!r.u32(sig.sig.version) || !r.bytes(sig.sig.name.string, VMK_WIRE_NAME_SIZE) ||
        !r.bytes(sig.sig.vendor.string, VMK_WIRE_NAME_SIZE) || !r.u64(cookie) || !r.u32(n))
        return false;
    sig.sig.name.string[VMK_MISC_NAME_MAX - 1] = '\0';
    sig.sig.vendor.string[VMK_MISC_NAME_MAX - 1] = '\0';
    if (n > VMK_WIRE_MAX_CALLBACKS || r.remaining() != size_t(n) * VMK_WIRE_CALLBACK_SIZE)
        return false;
    sig.callbacks.resize(n);
    for (auto &cb : sig.callbacks) {
        uint32_t loc = 0, sync = 0, type = 0;
        r.u64(cb.callbackId);
        r.u32(loc);
        r.u32(sync);
        r.u32(cb.numParms);
        cb.location = vmk_MgmtCallbackLocation(loc);
        cb.synchronous = vmk_Bool(sync != 0);
        cb.callback = nullptr;
        for (int k = 0; k < VMK_MGMT_MAX_CALLBACK_PARMS; ++k) r.u32(cb.parmSizes[k]);
        for (int k = 0; k < VMK_MGMT_MAX_CALLBACK_PARMS; ++k) {
            r.u32(type);
            cb.parmTypes[k] = vmk_MgmtParmType(type);
        }
    }
    sig.fix();
    return true;
}

/* Limits of the daemon (options --max-clients, --stall-timeout). */
struct Limits {
    unsigned max_clients = VMK_WIRE_DEFAULT_MAX_CLIENTS;
    int stall_ms = VMK_WIRE_DEFAULT_STALL_MS;
    size_t max_invoke = VMK_WIRE_INVOKE_FIXED + vtfcsim::largest_record_size();
};
Limits limits;

using Clock = std::chrono::steady_clock;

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
    switch (type) {
    case VMK_WIRE_INIT: max = VMK_WIRE_MAX_INIT; return true;
    case VMK_WIRE_INVOKE: max = limits.max_invoke; return true;
    case VMK_WIRE_DESTROY: max = 0; return true;
    case VMK_WIRE_CONTROL: max = VMK_WIRE_MAX_CONTROL; return true;
    default: return false;
    }
}

struct Client {
    int fd = -1;
    unsigned id = 0;
    std::thread thread;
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
    bool registered = false;
    uint64_t session = 0;
    std::vector<uint8_t> payload;
    say("client " + std::to_string(id) + " connected");
    RecvOptions opt;
    opt.limit = frame_limit;
    opt.stall_ms = limits.stall_ms;
    opt.on_start = [&c] {
        int64_t idle = 0;
        c.frame_since.compare_exchange_strong(idle, now_ns());
    };
    /* The first frame is due within the stall time of the connect. */
    opt.deadline = Clock::time_point(std::chrono::nanoseconds(c.frame_since.load())) +
                   std::chrono::milliseconds(limits.stall_ms);
    for (;;) {
        uint16_t type = 0;
        RecvResult rr = recv_frame(fd, type, payload, opt);
        c.frame_since = 0;
        opt.deadline = Clock::time_point::max();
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
        if (rr == RecvResult::bad_header) {
            send_error(fd, VMK_BAD_PARAM, "bad frame header");
            break;
        }
        if (rr == RecvResult::unknown_type) {
            send_error(fd, VMK_BAD_PARAM, "unknown frame type " + std::to_string(type));
            break;
        }
        if (rr == RecvResult::too_large) {
            size_t max = 0;
            frame_limit(type, max);
            send_error(fd, VMK_BAD_PARAM, std::string(type_name(type)) + " frame larger than " +
                                              std::to_string(max) + " bytes");
            say("client " + std::to_string(id) + " dropped: " + type_name(type) +
                " frame larger than " + std::to_string(max) + " bytes");
            break;
        }
        bool ok = true;
        if (type == VMK_WIRE_INIT) {
            vmkmgmt::SignatureCopy sig;
            uint64_t cookie = 0;
            if (!decode_init(payload, sig, cookie)) {
                send_error(fd, VMK_BAD_PARAM, "malformed INIT");
                break;
            }
            int rc = VMK_BAD_PARAM; /* one registration per connection */
            if (!registered) {
                rc = host->register_signature(sig.sig, cookie, &session);
                registered = rc == 0;
            }
            say("client " + std::to_string(id) + " registers " + sig.sig.name.string +
                ": " + std::to_string(rc));
            ok = send_status(fd, VMK_WIRE_INIT, rc);
        } else if (type == VMK_WIRE_INVOKE) {
            Reader r(payload.data(), payload.size());
            uint64_t instance = 0, callback = 0;
            uint32_t size = 0;
            if (!r.u64(instance) || !r.u64(callback) || !r.u32(size) || r.remaining() != size) {
                send_error(fd, VMK_BAD_PARAM, "malformed INVOKE");
                break;
            }
            uint8_t *record = payload.data() + VMK_WIRE_INVOKE_FIXED;
            int status = registered
                             ? host->invoke(session, instance, callback, record, size)
                             : VMK_BAD_PARAM;
            /* Reply in place: status and size just before the record. */
            uint8_t *reply = record - 8;
            uint32_t back = registered ? size : 0;
            std::vector<uint8_t> head;
            put_u32(head, uint32_t(status));
            put_u32(head, back);
            std::memcpy(reply, head.data(), 8);
            ok = send_frame(fd, VMK_WIRE_INVOKE | VMK_WIRE_REPLY, reply, 8 + back);
        } else if (type == VMK_WIRE_DESTROY) {
            int rc = VMK_BAD_PARAM;
            if (registered) {
                host->unregister(session);
                registered = false;
                rc = VMK_OK;
            }
            ok = send_status(fd, VMK_WIRE_DESTROY, rc);
        } else if (type == VMK_WIRE_CONTROL) {
            json reply;
            try {
                reply = host->control(json::parse(payload.begin(), payload.end()));
            } catch (const json::parse_error &e) {
                reply = {{"ok", false}, {"error", std::string("not valid JSON: ") + e.what()}};
            }
            /* Error texts may quote what the client sent (a parse error
             * shows the bytes it stopped at); bytes that are not UTF-8 are
             * replaced rather than failing the reply. */
            std::string text = reply.dump(-1, ' ', false, json::error_handler_t::replace);
            if (text.size() > VMK_WIRE_MAX_PAYLOAD)
                text = json{{"ok", false}, {"error", "reply too large"}}.dump();
            ok = send_frame(fd, VMK_WIRE_CONTROL | VMK_WIRE_REPLY, text.data(), text.size());
        }
        if (!ok) break;
    }
    if (registered) host->unregister(session);
    /* The peer sees the end at once; the main loop closes the descriptor
     * when it reaps this thread. */
    ::shutdown(fd, SHUT_RDWR);
    say("client " + std::to_string(id) + " gone");
}


/* Whether a new connection may be served: below the limit, or once the
 * connection stalled longest in a frame (or since its connect) has been
 * told to go, if it has been stalled for the grace time at least. */
bool make_room(std::list<Client> &clients) {
    size_t live = 0;
    Client *oldest = nullptr;
    for (Client &c : clients) {
        if (c.done || c.evicted) continue;
        ++live;
        int64_t since = c.frame_since;
        if (since != 0 && (!oldest || since < oldest->frame_since)) oldest = &c;
    }
    if (live < limits.max_clients) return true;
    const int64_t grace_ns =
        int64_t(std::min(VMK_WIRE_EVICT_GRACE_MS, limits.stall_ms)) * 1000000;
    if (!oldest) return false;
    int64_t since = oldest->frame_since;
    if (since == 0 || now_ns() - since < grace_ns) return false;
    oldest->evicted = true;
    /* Its reader sees the end of the stream at once; the client's thread
     * then says why and ends. */
    ::shutdown(oldest->fd, SHUT_RD);
    return true;
}

int bind_socket(const std::string &path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof addr.sun_path) {
        std::fprintf(stderr, "vtfcsimd: socket path too long: %s\n", path.c_str());
        return -1;
    }
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);

    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode)) {
            std::fprintf(stderr, "vtfcsimd: %s exists and is not a socket\n", path.c_str());
            return -1;
        }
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
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
        ::listen(fd, 64) != 0) {
        std::fprintf(stderr, "vtfcsimd: cannot listen on %s: %s\n", path.c_str(),
                     std::strerror(errno));
        if (fd >= 0) ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace

int main(int argc, char **argv) {
    CLI::App app{"vtfcsimd: simulated Vantrel FC host for the vtfc management library.\n"
                 "Serves the vtnativefc and vtnativefc_cna management callbacks of a\n"
                 "simulated host over a Unix socket.  Clients find it through the\n"
                 "environment variable " VMK_MGMT_SOCKET_ENV " (default " VMK_MGMT_DEFAULT_SOCKET ")."};
    std::string socket = vmkmgmt::socket_path();
    std::string host_file;
    std::string pid_file;
    bool demo = false, daemonize = false, foreground = false, print_demo = false;
    app.add_option("-s,--socket", socket, "Unix socket to serve")->capture_default_str();
    auto *host_opt = app.add_option("-H,--host", host_file, "Host description (JSON, see sim/HOSTS.md)")
                         ->check(CLI::ExistingFile);
    app.add_flag("--demo", demo, "Serve the built-in demo host (the default)")->excludes(host_opt);
    auto *fg = app.add_flag("-f,--foreground", foreground, "Stay in the foreground (the default)");
    app.add_flag("-d,--daemonize", daemonize, "Detach once the socket is ready")->excludes(fg);
    app.add_option("-p,--pid-file", pid_file, "Write the daemon's process id to this file");
    app.add_flag("-v,--verbose", verbose, "Log connections and registrations to stderr");
    app.add_option("--max-clients", limits.max_clients,
                   "Connections served at once; more are refused (or take the place of a "
                   "stalled one)")
        ->capture_default_str()
        ->check(CLI::Range(1u, 100000u));
    app.add_option("--stall-timeout", limits.stall_ms,
                   "Milliseconds a frame may take from its first byte (a new connection's "
                   "first frame: from the connect) before the connection is dropped")
        ->capture_default_str()
        ->check(CLI::Range(1, 3600000));
    app.add_flag("--print-demo", print_demo, "Print the demo host description and exit");
    CLI11_PARSE(app, argc, argv);

    if (print_demo) {
        std::cout << vtfcsim::Host::demo_description().dump(2) << "\n";
        return 0;
    }

    std::shared_ptr<vtfcsim::Host> host;
    try {
        host = host_file.empty() ? vtfcsim::Host::demo() : vtfcsim::Host::from_file(host_file);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "vtfcsimd: %s\n", e.what());
        return 2;
    }

    std::signal(SIGPIPE, SIG_IGN);
    int ready[2] = {-1, -1};
    if (daemonize) {
        if (::pipe(ready) != 0) {
            std::perror("vtfcsimd: pipe");
            return 1;
        }
        pid_t pid = ::fork();
        if (pid < 0) {
            std::perror("vtfcsimd: fork");
            return 1;
        }
        if (pid > 0) {
            /* The parent returns once the daemon listens (or has failed). */
            ::close(ready[1]);
            char c = 0;
            ssize_t n;
            do n = ::read(ready[0], &c, 1);
            while (n < 0 && errno == EINTR);
            return (n == 1 && c == 'R') ? 0 : 1;
        }
        ::close(ready[0]);
        ::setsid();
        if (::fork() > 0) _exit(0);
    }

    int listen_fd = bind_socket(socket);
    if (listen_fd < 0) return 1;
    if (!pid_file.empty()) {
        std::ofstream pf(pid_file);
        pf << ::getpid() << "\n";
        if (!pf) {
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

    say("serving " + host->describe().value("name", std::string()) + " on " + socket);
    if (daemonize) {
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

    std::list<Client> clients;
    unsigned next_id = 0;
    for (;;) {
        pollfd fds[2] = {{listen_fd, POLLIN, 0}, {signal_pipe[0], POLLIN, 0}};
        int n = ::poll(fds, 2, 1000);
        if (n < 0 && errno != EINTR) break;
        if (fds[1].revents & POLLIN) break;
        for (auto it = clients.begin(); it != clients.end();) {
            if (it->done) {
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
            if (!make_room(clients)) {
                send_error(fd, VMK_NO_CONNECTION,
                           "too many connections (limit " + std::to_string(limits.max_clients) +
                               "); try again later");
                say("connection refused: " + std::to_string(limits.max_clients) +
                    " clients connected (the limit)");
                ::close(fd);
                continue;
            }
            clients.emplace_back();
            Client &c = clients.back();
            c.fd = fd;
            c.id = ++next_id;
            c.frame_since = now_ns();
            c.thread = std::thread([&c, host] {
                serve_client(c, host);
                c.done = true;
            });
        }
    }

    say("shutting down");
    ::close(listen_fd);
    ::unlink(socket.c_str());
    for (auto &c : clients) ::shutdown(c.fd, SHUT_RDWR);
    for (auto &c : clients) {
        c.thread.join();
        ::close(c.fd);
    }
    if (!pid_file.empty()) ::unlink(pid_file.c_str());
    return 0;
}
