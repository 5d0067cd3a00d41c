/*
 * Socket backend of the stand-in management library.  A registration opens
 * a connection to the daemon at socket_path() and sends INIT; the session
 * is that connection, and it ends with DESTROY and close.  Calls on one
 * session are serialised on its connection; different sessions run in
 * parallel.
 */
#include "socket_backend.h"

#include <cstring>
#include <memory>
#include <mutex>
#include <unordered_map>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "vmk_mgmt_protocol.h"

namespace vmkmgmt {
namespace {

using namespace wire;

// Carries each registered signature over its own Unix socket connection to the daemon.
// Registration builds the INIT payload, connects, and enters the connection in a map under a new
// id once the daemon answers 0. A call looks its connection up by that id and holds the
// connection's lock for one whole request and reply. An fd of -1 marks a connection given up after
// a broken exchange; its id stays in the map until it is unregistered, and calls on it return
// VMK_NO_CONNECTION.
struct Connection {
    std::mutex lock;
    int fd = -1;
    ~Connection() {
        if (fd >= 0) ::close(fd);
    }
    void drop() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
};

int connect_to(const char *path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // A path exactly as long as sun_path is refused too, because strcpy also writes the
    // terminating NUL.
    if (std::strlen(path) >= sizeof addr.sun_path) return -1;
    std::strcpy(addr.sun_path, path);
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

/* Reads the status of an ERROR frame's payload. */
int error_status(const std::vector<uint8_t> &p) {
    // The message text after the status is ignored; a payload too short to hold a status counts as
    // VMK_FAILURE.
    return p.size() >= 4 ? int(get_u32(p.data())) : VMK_FAILURE;
}

class SocketBackend final : public Backend {
public:
    int register_signature(const vmk_MgmtApiSignature &sig, uint64_t cookie,
                           uint64_t *session) override {
        if (sig.numCallbacks < 0 || size_t(sig.numCallbacks) > VMK_WIRE_MAX_CALLBACKS)
            return VMK_BAD_PARAM;
        std::vector<uint8_t> p;
        // Two callbacks, for example, take 80 + 2 * 52 = 184 bytes.
        p.reserve(VMK_WIRE_INIT_FIXED + size_t(sig.numCallbacks) * VMK_WIRE_CALLBACK_SIZE);
        put_u32(p, sig.version);
        put_bytes(p, sig.name.string, VMK_WIRE_NAME_SIZE);
        put_bytes(p, sig.vendor.string, VMK_WIRE_NAME_SIZE);
        put_u64(p, cookie);
        put_u32(p, uint32_t(sig.numCallbacks));
        for (int i = 0; i < sig.numCallbacks; ++i) {
            const vmk_MgmtCallbackInfo &cb = sig.callbacks[i];
            put_u64(p, cb.callbackId);
            put_u32(p, uint32_t(cb.location));
            put_u32(p, cb.synchronous);
            put_u32(p, cb.numParms);
            for (int k = 0; k < VMK_MGMT_MAX_CALLBACK_PARMS; ++k) put_u32(p, cb.parmSizes[k]);
            for (int k = 0; k < VMK_MGMT_MAX_CALLBACK_PARMS; ++k)
                put_u32(p, uint32_t(cb.parmTypes[k]));
        }

        // Not in the map yet, so no lock is needed; on every early return below the last reference
        // goes and the destructor closes the socket.
        auto c = std::make_shared<Connection>();
        c->fd = connect_to(socket_path());
        if (c->fd < 0) return VMK_NO_CONNECTION;
        /* A daemon that refuses the connection (too many clients) answers
         * ERROR and closes, possibly before the INIT is sent: its answer is
         * read even when the send failed. */
        bool sent = send_frame(c->fd, VMK_WIRE_INIT, p);
        uint16_t type = 0;
        std::vector<uint8_t> reply;
        if (recv_frame(c->fd, type, reply) != RecvResult::ok) return VMK_NO_CONNECTION;
        if (!sent && type != VMK_WIRE_ERROR) return VMK_NO_CONNECTION;
        if (type == VMK_WIRE_ERROR) return error_status(reply);
        if (type != (VMK_WIRE_INIT | VMK_WIRE_REPLY) || reply.size() != 4) return VMK_FAILURE;
        int rc = int(get_u32(reply.data()));
        if (rc != 0) return rc;

        std::lock_guard<std::mutex> g(lock_);
        // Ids start at 1 and are not reused when a session ends, so a stale id finds nothing.
        uint64_t id = ++next_;
        sessions_.emplace(id, c);
        *session = id;
        return 0;
    }

    vmk_ReturnStatus invoke(uint64_t session, uint64_t instance_id, uint64_t callback_id,
                            void *record, size_t size) override {
        // This reference keeps the connection alive even if unregister erases the session
        // meanwhile.
        std::shared_ptr<Connection> c = find(session);
        if (!c) return VMK_BAD_PARAM;
        // Subtracting on the constant side keeps the check free of overflow: the largest record is
        // 3,145,728 - 20 = 3,145,708 bytes.
        if (size > VMK_WIRE_MAX_PAYLOAD - VMK_WIRE_INVOKE_FIXED) return VMK_BAD_PARAM;

        // Replies carry no request id and are matched by order alone, so the lock must span both
        // sending and receiving.
        std::lock_guard<std::mutex> g(c->lock);
        if (c->fd < 0) return VMK_NO_CONNECTION;
        std::vector<uint8_t> fixed;
        put_u64(fixed, instance_id);
        put_u64(fixed, callback_id);
        put_u32(fixed, uint32_t(size));
        /* Header and fixed part first, then the record straight from the
         * caller's buffer (records reach 2 MiB: no extra copy). */
        std::vector<uint8_t> head;
        put_u32(head, VMK_WIRE_MAGIC);
        put_u16(head, VMK_WIRE_VERSION);
        put_u16(head, VMK_WIRE_INVOKE);
        // The length leaves out the 12-byte header: a 100-byte record announces 120.
        put_u32(head, uint32_t(fixed.size() + size));
        put_bytes(head, fixed.data(), fixed.size());
        if (!write_all(c->fd, head.data(), head.size()) ||
            (size > 0 && !write_all(c->fd, record, size))) {
            // After a partial write the daemon would take the next request for the rest of this
            // one, so the connection can't be used again.
            c->drop();
            return VMK_NO_CONNECTION;
        }

        // The header is read here rather than by recv_frame, so that the record can go straight
        // into the caller's buffer.
        uint8_t h[VMK_WIRE_HEADER_SIZE];
        if (!read_all(c->fd, h, sizeof h)) {
            c->drop();
            return VMK_NO_CONNECTION;
        }
        uint16_t type = get_u16(h + 6);
        uint32_t len = get_u32(h + 8);
        if (get_u32(h) != VMK_WIRE_MAGIC || get_u16(h + 4) != VMK_WIRE_VERSION ||
            len > VMK_WIRE_MAX_PAYLOAD) {
            c->drop();
            return VMK_FAILURE;
        }
        if (type == VMK_WIRE_ERROR) {
            std::vector<uint8_t> p;
            bool ok = len <= VMK_WIRE_MAX_ERROR && read_payload(c->fd, len, p) == RecvResult::ok;
            c->drop(); /* the daemon closes after an ERROR */
            return ok ? error_status(p) : VMK_NO_CONNECTION;
        }
        uint8_t st[8];
        if (type != (VMK_WIRE_INVOKE | VMK_WIRE_REPLY) || len < 8 || !read_all(c->fd, st, 8)) {
            c->drop();
            return VMK_FAILURE;
        }
        int status = int(get_u32(st));
        uint32_t back = get_u32(st + 4);
        // Checked before anything is written to the record, so a reply can't overrun it: for a
        // 100-byte record, back is 100 with len 108, or 0 with len 8, which leaves the record
        // untouched.
        if (len != 8 + back || (back != 0 && back != size)) {
            c->drop();
            return VMK_FAILURE;
        }
        if (back > 0 && !read_all(c->fd, record, back)) {
            c->drop();
            return VMK_NO_CONNECTION;
        }
        return status;
    }

    void unregister(uint64_t session) override {
        std::shared_ptr<Connection> c;
        {
            std::lock_guard<std::mutex> g(lock_);
            auto it = sessions_.find(session);
            if (it == sessions_.end()) return;
            c = it->second;
            // Erased first, so new calls no longer find the session and a second unregister
            // returns early.
            sessions_.erase(it);
        }
        // Waits for a call in progress to finish; lock_ is already released, so other sessions
        // aren't held up.
        std::lock_guard<std::mutex> g(c->lock);
        if (c->fd < 0) return;
        if (send_frame(c->fd, VMK_WIRE_DESTROY, nullptr, 0)) {
            uint16_t type = 0;
            std::vector<uint8_t> reply;
            (void)recv_frame(c->fd, type, reply);
        }
        c->drop();
    }

private:
    std::shared_ptr<Connection> find(uint64_t session) {
        std::lock_guard<std::mutex> g(lock_);
        auto it = sessions_.find(session);
        return it == sessions_.end() ? nullptr : it->second;
    }

    // Guards next_ and sessions_, and is never held during socket traffic or together with a
    // connection's lock.
    std::mutex lock_;
    uint64_t next_ = 0;
    std::unordered_map<uint64_t, std::shared_ptr<Connection>> sessions_;
};

} // namespace

Backend *default_socket_backend() {
    static SocketBackend *b = new SocketBackend; /* never destroyed */
    return b;
}

} // namespace vmkmgmt
