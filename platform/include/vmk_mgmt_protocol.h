/*
 * Wire protocol between the stand-in management library's socket backend
 * and the simulator daemon (vtfcsimd), over a Unix stream socket.
 *
 * One connection carries at most one registered signature (one session):
 * the registration lives exactly as long as the connection.  Besides that
 * a connection may carry any number of CONTROL frames (with or without a
 * registration); a control-only client simply connects, sends CONTROL
 * frames and closes.
 *
 * Every message is a frame: a 12-byte header followed by `length` payload
 * bytes.  All integers are little-endian.
 *
 *   offset 0  u32 magic    VMK_WIRE_MAGIC ("VTFS")
 *   offset 4  u16 version  VMK_WIRE_VERSION
 *   offset 6  u16 type     one of the VMK_WIRE_* types below
 *   offset 8  u32 length   payload bytes, at most VMK_WIRE_MAX_PAYLOAD
 *
 * Requests (client -> daemon) and their replies (daemon -> client, type
 * with VMK_WIRE_REPLY set); every request gets exactly one reply, in order:
 *
 *   INIT     u32 sig_version, char name[32], char vendor[32], u64 cookie,
 *            u32 num_callbacks, then num_callbacks entries of 52 bytes:
 *              u64 callback_id, u32 location, u32 synchronous,
 *              u32 num_parms, u32 parm_sizes[4], u32 parm_types[4]
 *   -> INIT|REPLY      i32 result (0: registered; else the refusal)
 *
 *   INVOKE   u64 instance_id, u64 callback_id, u32 size, size record bytes
 *   -> INVOKE|REPLY    i32 vmk_status, u32 size, size record bytes
 *            (size is the request's size: the record as the driver left
 *            it; or 0 when the record never reached the driver, in which
 *            case the caller's record stays as it was)
 *
 *   DESTROY  (empty)
 *   -> DESTROY|REPLY   i32 result; the session ends (the connection may
 *            then be closed by either side)
 *
 *   CONTROL  UTF-8 JSON text {"op": "...", ...}
 *   -> CONTROL|REPLY   UTF-8 JSON text {"ok": true|false, ...}
 *
 * A frame with a bad magic or version, an unknown type, a payload over
 * the limit of its type or a malformed payload is answered with an ERROR
 * frame (i32 status, then a UTF-8 message) and the daemon closes the
 * connection.
 *
 * Limits.  A reader checks the length a header announces against the limit
 * of the frame's type before it takes any memory for the payload, and then
 * takes memory only as the payload arrives (never more than twice what has
 * arrived plus one 64 KiB step, never more than announced):
 *
 *   any frame, either way  VMK_WIRE_MAX_PAYLOAD (3 MiB)
 *   INIT                   VMK_WIRE_MAX_INIT: at most VMK_WIRE_MAX_CALLBACKS
 *                          (256) callback entries, 13,392 bytes
 *   INVOKE                 VMK_WIRE_INVOKE_FIXED plus the largest record of
 *                          the daemon's catalogue (the flash record:
 *                          2,097,196 + 20 = 2,097,216 bytes)
 *   DESTROY                0 bytes
 *   CONTROL                VMK_WIRE_MAX_CONTROL (256 KiB of JSON text)
 *   ERROR (daemon->client) VMK_WIRE_MAX_ERROR (4 KiB)
 *
 * The daemon serves at most VMK_WIRE_DEFAULT_MAX_CLIENTS (64) connections
 * at once (vtfcsimd --max-clients).  A frame must arrive whole within
 * VMK_WIRE_DEFAULT_STALL_MS (10 s) of its first byte, and a new
 * connection's first frame within that time of the connect (vtfcsimd
 * --stall-timeout); a connection that stalls longer is answered ERROR
 * VMK_NO_CONNECTION "frame not completed within N ms" and dropped.  A
 * connection may stay idle between frames for as long as it likes (a
 * registered session usually does).  A reply the client does not take
 * within the same time drops the connection too.
 *
 * When the limit of connections is reached, a new connection takes the
 * place of the connection that has been stalled longest in the middle of a
 * frame (or since its connect), provided that one has been stalled for at
 * least VMK_WIRE_EVICT_GRACE_MS (1 s, or the stall timeout if shorter);
 * that connection is dropped as above.  Otherwise the new connection is
 * answered ERROR VMK_NO_CONNECTION "too many connections (limit N); try
 * again later" and closed.  So stalled clients at the limit do not keep a
 * well-formed client out.
 */
#ifndef VMK_MGMT_PROTOCOL_H
#define VMK_MGMT_PROTOCOL_H

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <poll.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

namespace vmkmgmt {
namespace wire {

constexpr uint32_t VMK_WIRE_MAGIC = 0x53465456u; /* bytes "VTFS" */
constexpr uint16_t VMK_WIRE_VERSION = 1;
constexpr size_t VMK_WIRE_HEADER_SIZE = 12;
constexpr uint32_t VMK_WIRE_MAX_PAYLOAD = 3u * 1024u * 1024u;

constexpr uint16_t VMK_WIRE_INIT = 1;
constexpr uint16_t VMK_WIRE_INVOKE = 2;
constexpr uint16_t VMK_WIRE_DESTROY = 3;
constexpr uint16_t VMK_WIRE_CONTROL = 4;
constexpr uint16_t VMK_WIRE_ERROR = 0x7F;
constexpr uint16_t VMK_WIRE_REPLY = 0x80;

constexpr size_t VMK_WIRE_NAME_SIZE = 32;
constexpr size_t VMK_WIRE_INIT_FIXED = 4 + 32 + 32 + 8 + 4;
constexpr size_t VMK_WIRE_CALLBACK_SIZE = 8 + 4 * 3 + 4 * 4 + 4 * 4;
constexpr size_t VMK_WIRE_INVOKE_FIXED = 8 + 8 + 4;
constexpr size_t VMK_WIRE_MAX_CALLBACKS = 256;
constexpr size_t VMK_WIRE_MAX_INIT =
    VMK_WIRE_INIT_FIXED + VMK_WIRE_MAX_CALLBACKS * VMK_WIRE_CALLBACK_SIZE;
constexpr size_t VMK_WIRE_MAX_CONTROL = 256u * 1024u;
constexpr size_t VMK_WIRE_MAX_ERROR = 4096;
/* The daemon's connection limits (defaults of vtfcsimd's options). */
constexpr unsigned VMK_WIRE_DEFAULT_MAX_CLIENTS = 64;
constexpr int VMK_WIRE_DEFAULT_STALL_MS = 10000;
constexpr int VMK_WIRE_EVICT_GRACE_MS = 1000;
/* Payload memory is taken in steps of this size as the bytes arrive. */
constexpr size_t VMK_WIRE_READ_STEP = 64u * 1024u;
static_assert(VMK_WIRE_MAX_INIT == 13392, "INIT limit as documented above");

/* Little-endian encoding helpers. */
inline void put_u16(std::vector<uint8_t> &b, uint16_t v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}
inline void put_u32(std::vector<uint8_t> &b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}
inline void put_u64(std::vector<uint8_t> &b, uint64_t v) {
    for (int i = 0; i < 8; ++i) b.push_back(uint8_t(v >> (8 * i)));
}
inline void put_bytes(std::vector<uint8_t> &b, const void *p, size_t n) {
    const uint8_t *s = static_cast<const uint8_t *>(p);
    b.insert(b.end(), s, s + n);
}
inline uint16_t get_u16(const uint8_t *p) { return uint16_t(p[0] | (p[1] << 8)); }
inline uint32_t get_u32(const uint8_t *p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) |
           (uint32_t(p[3]) << 24);
}
inline uint64_t get_u64(const uint8_t *p) {
    return uint64_t(get_u32(p)) | (uint64_t(get_u32(p + 4)) << 32);
}

/* Bounds-checked reader over a payload. */
class Reader {
public:
    Reader(const uint8_t *p, size_t n) : p_(p), n_(n) {}
    bool u32(uint32_t &v) { return take(4) ? (v = get_u32(p_ + off_ - 4), true) : false; }
    bool u64(uint64_t &v) { return take(8) ? (v = get_u64(p_ + off_ - 8), true) : false; }
    bool bytes(void *out, size_t n) {
        if (!take(n)) return false;
        std::memcpy(out, p_ + off_ - n, n);
        return true;
    }
    const uint8_t *view(size_t n) { return take(n) ? p_ + off_ - n : nullptr; }
    size_t remaining() const { return n_ - off_; }

private:
    bool take(size_t n) {
        if (n > n_ - off_) return false;
        off_ += n;
        return true;
    }
    const uint8_t *p_;
    size_t n_;
    size_t off_ = 0;
};

/* Writes all of buf; false on any error (EPIPE included: no SIGPIPE). */
inline bool write_all(int fd, const void *buf, size_t n) {
    const uint8_t *p = static_cast<const uint8_t *>(buf);
    while (n > 0) {
        ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
        if (w < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += w;
        n -= size_t(w);
    }
    return true;
}

/* Reads exactly n bytes; false on end of stream or error. */
inline bool read_all(int fd, void *buf, size_t n) {
    uint8_t *p = static_cast<uint8_t *>(buf);
    while (n > 0) {
        ssize_t r = ::recv(fd, p, n, 0);
        if (r < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (r == 0) return false;
        p += r;
        n -= size_t(r);
    }
    return true;
}

inline bool send_frame(int fd, uint16_t type, const void *payload, size_t n) {
    if (n > VMK_WIRE_MAX_PAYLOAD) return false;
    std::vector<uint8_t> h;
    h.reserve(VMK_WIRE_HEADER_SIZE);
    put_u32(h, VMK_WIRE_MAGIC);
    put_u16(h, VMK_WIRE_VERSION);
    put_u16(h, type);
    put_u32(h, uint32_t(n));
    if (!write_all(fd, h.data(), h.size())) return false;
    return n == 0 || write_all(fd, payload, n);
}

inline bool send_frame(int fd, uint16_t type, const std::vector<uint8_t> &payload) {
    return send_frame(fd, type, payload.data(), payload.size());
}

enum class RecvResult { ok, closed, bad_header, unknown_type, too_large, stalled };

/* What a reader of frames accepts and how long it waits. */
struct RecvOptions {
    using clock = std::chrono::steady_clock;
    /* The largest payload of a frame type; false for a type the reader does
     * not know.  Empty: every type, up to VMK_WIRE_MAX_PAYLOAD. */
    std::function<bool(uint16_t type, size_t &max)> limit;
    /* Once the first byte of a frame has arrived, the whole frame must be
     * there within this many milliseconds (negative: no limit). */
    int stall_ms = -1;
    /* The frame must be complete by then, whenever it starts (for a
     * connection's first frame: its connect time plus the stall time). */
    clock::time_point deadline = clock::time_point::max();
    /* Called when the first byte of the frame arrives. */
    std::function<void()> on_start;
};

namespace detail {

/* One recv that waits until `deadline` at most: bytes read, 0 at the end
 * of the stream, -1 on an error, -2 when the deadline passed. */
inline ssize_t recv_by(int fd, void *buf, size_t n, RecvOptions::clock::time_point deadline) {
    for (;;) {
        if (deadline != RecvOptions::clock::time_point::max()) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                            deadline - RecvOptions::clock::now())
                            .count();
            if (left < 0) left = 0;
            pollfd p{fd, POLLIN, 0};
            int rc = ::poll(&p, 1, int(std::min<long long>(left, 1 << 30)));
            if (rc < 0) {
                if (errno == EINTR) continue;
                return -1;
            }
            if (rc == 0) return -2;
        }
        ssize_t r = ::recv(fd, buf, n, 0);
        if (r < 0 && errno == EINTR) continue;
        return r;
    }
}

} // namespace detail

/* Reads `len` payload bytes into `payload` as they arrive: the buffer grows
 * in steps (to at most twice what has arrived, at least one read step) and
 * never beyond `len`, so an announcement alone takes no memory. */
inline RecvResult read_payload(int fd, size_t len, std::vector<uint8_t> &payload,
                               RecvOptions::clock::time_point deadline =
                                   RecvOptions::clock::time_point::max()) {
    payload.clear();
    size_t have = 0;
    while (have < len) {
        if (payload.size() == have) {
            const size_t next = std::min(len, std::max(have * 2, have + VMK_WIRE_READ_STEP));
            payload.reserve(next); /* exactly this much, not the vector's own growth */
            payload.resize(next);
        }
        ssize_t r = detail::recv_by(fd, payload.data() + have, payload.size() - have, deadline);
        if (r == -2) return RecvResult::stalled;
        if (r <= 0) return RecvResult::closed;
        have += size_t(r);
    }
    payload.resize(len);
    return RecvResult::ok;
}

/* Reads one frame.  A header with a bad magic or version yields
 * bad_header, a type `options.limit` does not know unknown_type, a payload
 * over the type's limit too_large (nothing of the payload is read and no
 * memory taken for it), a frame not complete in time stalled; the daemon
 * then answers ERROR and drops the connection. */
inline RecvResult recv_frame(int fd, uint16_t &type, std::vector<uint8_t> &payload,
                             const RecvOptions &options = {}) {
    using clock = RecvOptions::clock;
    uint8_t h[VMK_WIRE_HEADER_SIZE];
    size_t got = 0;
    clock::time_point deadline = options.deadline;
    while (got < sizeof h) {
        ssize_t r = detail::recv_by(fd, h + got, sizeof h - got, deadline);
        if (r == -2) return RecvResult::stalled;
        if (r <= 0) return RecvResult::closed;
        if (got == 0) {
            if (options.stall_ms >= 0)
                deadline = std::min(deadline, clock::now() + std::chrono::milliseconds(options.stall_ms));
            if (options.on_start) options.on_start();
        }
        got += size_t(r);
    }
    if (get_u32(h) != VMK_WIRE_MAGIC || get_u16(h + 4) != VMK_WIRE_VERSION)
        return RecvResult::bad_header;
    type = get_u16(h + 6);
    uint32_t len = get_u32(h + 8);
    size_t max = VMK_WIRE_MAX_PAYLOAD;
    if (options.limit && !options.limit(type, max)) return RecvResult::unknown_type;
    if (len > std::min<size_t>(max, VMK_WIRE_MAX_PAYLOAD)) return RecvResult::too_large;
    return read_payload(fd, len, payload, deadline);
}

} // namespace wire
} // namespace vmkmgmt

#endif
