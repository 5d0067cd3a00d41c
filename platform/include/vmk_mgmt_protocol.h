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
 * VMK_WIRE_MAX_PAYLOAD or a malformed payload is answered with an ERROR
 * frame (i32 status, then a UTF-8 message) and the daemon closes the
 * connection.  The largest driver record is a little over 2 MiB, so the
 * payload limit leaves room for every record and control reply.
 */
#ifndef VMK_MGMT_PROTOCOL_H
#define VMK_MGMT_PROTOCOL_H

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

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
constexpr size_t VMK_WIRE_MAX_CALLBACKS =
    (VMK_WIRE_MAX_PAYLOAD - VMK_WIRE_INIT_FIXED) / VMK_WIRE_CALLBACK_SIZE;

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

enum class RecvResult { ok, closed, bad_header, too_large };

/* Reads one frame.  A header with a bad magic or version yields
 * bad_header, a payload over the limit too_large (nothing of it is read or
 * allocated); the caller then answers ERROR and drops the connection. */
inline RecvResult recv_frame(int fd, uint16_t &type, std::vector<uint8_t> &payload) {
    uint8_t h[VMK_WIRE_HEADER_SIZE];
    if (!read_all(fd, h, sizeof h)) return RecvResult::closed;
    if (get_u32(h) != VMK_WIRE_MAGIC || get_u16(h + 4) != VMK_WIRE_VERSION)
        return RecvResult::bad_header;
    type = get_u16(h + 6);
    uint32_t len = get_u32(h + 8);
    if (len > VMK_WIRE_MAX_PAYLOAD) return RecvResult::too_large;
    payload.resize(len);
    if (len > 0 && !read_all(fd, payload.data(), len)) return RecvResult::closed;
    return RecvResult::ok;
}

} // namespace wire
} // namespace vmkmgmt

#endif
