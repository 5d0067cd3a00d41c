// Input formats of the fuzz targets, shared by the targets (which decode
// them) and the seed generator (which encodes them from the simulator's
// image builders).
//
// Every decoder accepts any bytes: a field cut short by the end of the input
// reads as zeros, a length that claims more than is left takes what is left.
// So every mutation of a seed is still an input the target can run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace fuzzin {

using bytes = std::vector<uint8_t>;

/* Bounded little-endian reader over one input. */
class Reader {
public:
    Reader(const uint8_t *p, size_t n) : p_(p), n_(n) {}
    bool empty() const { return off_ >= n_; }
    size_t remaining() const { return n_ - off_; }
    uint8_t u8() { return off_ < n_ ? p_[off_++] : 0; }
    uint16_t u16() {
        const uint8_t lo = u8(); /* two statements: the order of the reads is fixed */
        return uint16_t(lo | (u8() << 8));
    }
    uint32_t u32() {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v |= uint32_t(u8()) << (8 * i);
        return v;
    }
    uint64_t u64() { return uint64_t(u32()) | (uint64_t(u32()) << 32); }
    /* Up to n bytes (fewer at the end of the input). */
    bytes take(size_t n) {
        const size_t k = n < remaining() ? n : remaining();
        bytes out(p_ + off_, p_ + off_ + k);
        off_ += k;
        return out;
    }
    bytes rest() { return take(remaining()); }

private:
    const uint8_t *p_;
    size_t n_;
    size_t off_ = 0;
};

inline void put8(bytes &b, uint8_t v) { b.push_back(v); }
inline void put16(bytes &b, uint16_t v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}
inline void put32(bytes &b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}
inline void put64(bytes &b, uint64_t v) {
    put32(b, uint32_t(v));
    put32(b, uint32_t(v >> 32));
}
inline void append(bytes &b, const bytes &more) { b.insert(b.end(), more.begin(), more.end()); }

/* ------------------------------------------------------------------ */
/* fuzz_flash: the library's readers of flash and VPD through the driver */
/* ------------------------------------------------------------------ */
//
//   u8 kind      FlashKind (taken modulo flash_kind_count)
//   u8 variant   which port of the kind's cards, and kind-specific bits
//   u8 faults    bit i: the i-th flash or VPD request of the run fails
//   pieces       until the end: u8 store, u32 address, u16 length, bytes
//
// The flash of the card is what the simulated card's factory programmed,
// with the flash pieces laid over it in order; the driver's VPD of the port
// likewise with the VPD pieces.  The image pieces, concatenated, are the
// caller's image of vtfcapi_update_vpd_versions.

enum FlashKind : uint8_t {
    flash_fir_versions, /* vtfcapi_read_flash_versions on a FIR card */
    flash_nic_bootcode, /* vtfcapi_get_nic_bootcode_version on an ELM card */
    flash_mpi_edc,      /* vtfcapi_get_flash_mpi_edc_versions on an ELM card */
    flash_mpi_pep,      /* vtfcapi_get_flash_mpi_pep_versions on a DOGWOOD card */
    flash_vpd_driver,   /* vtfcapi_update_vpd_versions, VPD behind the driver (BIRCH) */
    flash_vpd_flash,    /* the same, VPD in flash (ELM, CEDAR, DOGWOOD) */
    flash_kind_count
};

enum FlashStore : uint8_t { store_flash, store_vpd, store_image, store_count };

/* variant bits */
constexpr uint8_t variant_second_port = 0x01; /* run on the card's second port */
constexpr uint8_t variant_region_all = 0x02;  /* update_vpd: the image is region ALL, not FW */
constexpr uint8_t variant_alt_image = 0x04;   /* mpi_pep: the alternate images */
constexpr uint8_t variant_card_shift = 4;     /* vpd_flash: bits 4-5 pick the card */

struct Piece {
    uint8_t store = store_flash;
    uint32_t address = 0;
    bytes data;
};

struct FlashInput {
    uint8_t kind = 0;
    uint8_t variant = 0;
    uint8_t faults = 0;
    std::vector<Piece> pieces;
};

inline FlashInput decode_flash(const uint8_t *p, size_t n) {
    Reader r(p, n);
    FlashInput in;
    in.kind = uint8_t(r.u8() % flash_kind_count);
    in.variant = r.u8();
    in.faults = r.u8();
    while (!r.empty()) {
        Piece pc;
        pc.store = uint8_t(r.u8() % store_count);
        pc.address = r.u32();
        pc.data = r.take(r.u16());
        in.pieces.push_back(std::move(pc));
    }
    return in;
}

inline bytes encode_flash(const FlashInput &in) {
    bytes b;
    put8(b, in.kind);
    put8(b, in.variant);
    put8(b, in.faults);
    for (const Piece &pc : in.pieces) {
        /* a piece longer than a length field holds goes as several */
        size_t at = 0;
        do {
            const size_t k = pc.data.size() - at < 0xFFFF ? pc.data.size() - at : 0xFFFF;
            put8(b, pc.store);
            put32(b, uint32_t(pc.address + at));
            put16(b, uint16_t(k));
            b.insert(b.end(), pc.data.begin() + long(at), pc.data.begin() + long(at + k));
            at += k;
        } while (at < pc.data.size());
    }
    return b;
}

/* ------------------------------------------------------------------ */
/* fuzz_daemon: what a client sends the simulator daemon               */
/* ------------------------------------------------------------------ */
//
//   u8 kind      DaemonKind (modulo daemon_kind_count)
//   raw:         the rest is the byte stream of the connection
//   control:     the rest, split at NUL bytes, is the payload of one
//                CONTROL frame each
//   fc / cna:    an INIT frame with the driver's own signature of that name,
//                then calls until the end: u8 callback (index into the
//                signature's table, 0xFF: a CONTROL frame instead), u8 port
//                (index into the host's ports), u16 length, bytes.  A call
//                becomes an INVOKE frame whose record has the callback's
//                size: zeros, the port's host number first when the
//                callback is addressed, then the bytes.
//   replies:     the other way round: the rest is what a daemon sends the
//                stand-in library's socket backend, which registers the FC
//                signature, invokes daemon_reply_callbacks in this order
//                and ends the session.

enum DaemonKind : uint8_t {
    daemon_raw,
    daemon_control,
    daemon_fc,
    daemon_cna,
    daemon_replies,
    daemon_kind_count
};

/* The callbacks the socket backend invokes in a replies input. */
constexpr const char *daemon_reply_callbacks[] = {"VT_GET_HBA_CNT", "VT_GET_HBA_NODE",
                                                  "VT_READ_VPD"};

constexpr uint8_t daemon_call_control = 0xFF;
constexpr size_t daemon_max_calls = 16;

struct DaemonCall {
    uint8_t callback = 0;
    uint8_t port = 0;
    bytes data;
};

inline std::vector<DaemonCall> decode_calls(Reader &r) {
    std::vector<DaemonCall> calls;
    while (!r.empty() && calls.size() < daemon_max_calls) {
        DaemonCall c;
        c.callback = r.u8();
        c.port = r.u8();
        c.data = r.take(r.u16());
        calls.push_back(std::move(c));
    }
    return calls;
}

inline bytes encode_calls(uint8_t kind, const std::vector<DaemonCall> &calls) {
    bytes b;
    put8(b, kind);
    for (const DaemonCall &c : calls) {
        put8(b, c.callback);
        put8(b, c.port);
        put16(b, uint16_t(c.data.size()));
        append(b, c.data);
    }
    return b;
}

} // namespace fuzzin
