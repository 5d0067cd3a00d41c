// Hand-made contents of an adapter's memories: flash layout tables, option
// ROM chains, firmware images, VPD images.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "loaded_host.h"
#include "vtfcsim/host.h"

namespace vtfctest {

inline void put16(bytes &b, size_t off, uint16_t v) {
    if (b.size() < off + 2) b.resize(off + 2);
    b[off] = uint8_t(v);
    b[off + 1] = uint8_t(v >> 8);
}
inline void put32(bytes &b, size_t off, uint32_t v) {
    if (b.size() < off + 4) b.resize(off + 4);
    for (int i = 0; i < 4; ++i) b[off + i] = uint8_t(v >> (8 * i));
}
inline void put32be(bytes &b, size_t off, uint32_t v) {
    if (b.size() < off + 4) b.resize(off + 4);
    for (int i = 0; i < 4; ++i) b[off + i] = uint8_t(v >> (8 * (3 - i)));
}

// One entry of a hand-made flash layout table.
struct flt_entry {
    uint8_t region;
    uint32_t start;
    uint32_t size;
    uint8_t attributes = 0;
};

// An FLT block: header (version, length, checksum, reserved) and entries,
// with `extra` trailing bytes counted in `length`.  The checksum makes the
// 16-bit word sum 0, then `sum_offset` is added to it (1: a sum of 1).
inline bytes make_flt(const std::vector<flt_entry> &entries, uint16_t version = 1,
                      int extra = 0, int sum_offset = 0, int length_override = -1) {
    const uint16_t length = length_override >= 0
                                ? uint16_t(length_override)
                                : uint16_t(entries.size() * 16 + size_t(extra));
    bytes b(8 + size_t(length) + (length & 1), 0);
    put16(b, 0, version);
    put16(b, 2, length);
    put16(b, 6, 0x5A5A); // reserved: kept, not checked
    for (size_t i = 0; i < entries.size() && 8 + 16 * i + 16 <= b.size(); ++i) {
        const flt_entry &e = entries[i];
        put32(b, 8 + 16 * i, uint32_t(e.region) | (uint32_t(e.attributes) << 16) | 0xAB00u);
        put32(b, 8 + 16 * i + 4, e.size);
        put32(b, 8 + 16 * i + 8, e.start);
        put32(b, 8 + 16 * i + 12, e.size ? e.start + e.size - 1 : e.start);
    }
    for (int i = 0; i < extra; ++i) b[8 + entries.size() * 16 + size_t(i)] = uint8_t(0xC0 + i);
    uint16_t sum = 0;
    const size_t words = (size_t(length) + 8) / 2;
    for (size_t i = 0; i < words; ++i) sum = uint16_t(sum + (b[2 * i] | (b[2 * i + 1] << 8)));
    put16(b, 4, uint16_t(0u - sum + uint16_t(sum_offset)));
    return b;
}

// A PCI expansion ROM image of `units` 512-byte units with its PCI data
// structure at `pcir` (0x1C by default).
struct rom_image {
    uint8_t code_type;
    uint16_t revision;
    uint16_t units = 1;
    bool last = false;
    uint16_t pcir = 0x1C;
    uint16_t image_length = 0xFFFF; // as stored; 0xFFFF: `units`
    bool pcir_signature = true;
};

inline bytes make_chain(const std::vector<rom_image> &images) {
    bytes out;
    for (const rom_image &im : images) {
        bytes b(size_t(im.units) * 512, 0);
        b[0] = 0x55;
        b[1] = 0xAA;
        b[2] = uint8_t(im.units);
        put16(b, 24, im.pcir);
        if (im.pcir_signature) std::memcpy(&b[im.pcir], "PCIR", 4);
        put16(b, im.pcir + 16, im.image_length == 0xFFFF ? im.units : im.image_length);
        put16(b, im.pcir + 18, im.revision);
        b[im.pcir + 20] = im.code_type;
        b[im.pcir + 21] = im.last ? 0x80 : 0x00;
        out.insert(out.end(), b.begin(), b.end());
    }
    return out;
}

// An ALDER-style firmware image: two big-endian segments of `l1` and `l2`
// words whose words sum to 0 (plus `bad1`/`bad2` to break a sum), version
// words 4, 5, 6 of the first segment.
inline bytes make_alder_fw(uint32_t major, uint32_t minor, uint32_t sub, uint32_t l1 = 64,
                           uint32_t l2 = 32, uint32_t bad1 = 0, uint32_t bad2 = 0) {
    bytes b(size_t(l1 + l2) * 4, 0);
    auto seg = [&](size_t base, uint32_t len, bool first, uint32_t bad) {
        put32be(b, base + 12, len);
        if (first) {
            put32be(b, base + 16, major);
            put32be(b, base + 20, minor);
            put32be(b, base + 24, sub);
        }
        for (uint32_t i = 7; i + 1 < len; ++i) put32be(b, base + 4 * i, 0x01020304u * (i + 1));
        uint32_t sum = 0;
        for (uint32_t i = 0; i + 1 < len; ++i)
            sum += (uint32_t(b[base + 4 * i]) << 24) | (uint32_t(b[base + 4 * i + 1]) << 16) |
                   (uint32_t(b[base + 4 * i + 2]) << 8) | b[base + 4 * i + 3];
        put32be(b, base + 4 * (len - 1), 0u - sum + bad);
    };
    seg(0, l1, true, bad1);
    seg(size_t(l1) * 4, l2, false, bad2);
    return b;
}

// FLT address of the chips that keep one (0: none).
inline uint32_t flt_address_of(const std::string &family) {
    if (family.rfind("BIRCH", 0) == 0) return 0x141000;
    if (family == "ELM1") return 0x361000;
    if (family == "CEDAR1" || family.rfind("DOGWOOD", 0) == 0 || family.rfind("FIR", 0) == 0 ||
        family == "GINKGO1" || family == "HAZEL1")
        return 0x3F1000;
    return 0;
}

// A small valid layout for the chips with an FLT.
inline std::vector<flt_entry> small_layout() {
    return {{0x07, 0x000000, 0x40000}, {0x01, 0x080000, 0x80000}, {0x15, 0x3E0000, 0x200},
            {0x1C, 0x3F1000, 0x1000}};
}

// Writes a valid FLT (`layout`) into every card of `description` that
// keeps one, so that the load keeps its ports whatever its flash held.
inline void give_every_card_an_flt(vtfcsim::Host &h, const json &description,
                                   const std::vector<flt_entry> &layout = small_layout()) {
    for (const json &a : description["adapters"]) {
        const uint32_t addr = flt_address_of(a.value("family", ""));
        if (addr == 0 || a["ports"].empty()) continue;
        write_flash(h, a["ports"][0]["host_no"].get<uint64_t>(), addr, make_flt(layout));
    }
}

// ------------------------------------------------------------ VPD images

// A VPD built piece by piece: large tags, keywords, raw bytes.
struct VpdBuilder {
    bytes b;
    VpdBuilder &large(uint8_t tag, const std::string &data) {
        b.push_back(tag);
        b.push_back(uint8_t(data.size()));
        b.push_back(uint8_t(data.size() >> 8));
        b.insert(b.end(), data.begin(), data.end());
        return *this;
    }
    VpdBuilder &header(uint8_t tag, uint16_t len) { // 0x90/0x91 header only
        b.push_back(tag);
        b.push_back(uint8_t(len));
        b.push_back(uint8_t(len >> 8));
        return *this;
    }
    VpdBuilder &kw(const char *name, const std::string &data) {
        b.push_back(uint8_t(name[0]));
        b.push_back(uint8_t(name[1]));
        b.push_back(uint8_t(data.size()));
        b.insert(b.end(), data.begin(), data.end());
        return *this;
    }
    // A keyword whose length byte claims `len` whatever data follows.
    VpdBuilder &kw_len(const char *name, uint8_t len) {
        b.push_back(uint8_t(name[0]));
        b.push_back(uint8_t(name[1]));
        b.push_back(len);
        return *this;
    }
    VpdBuilder &rv(uint8_t checksum = 0xEE, size_t reserved = 3) {
        return kw("RV", std::string(1, char(checksum)) + std::string(reserved, '\0'));
    }
    VpdBuilder &end() {
        b.push_back(0x78);
        return *this;
    }
    bytes image(size_t size = 512) const {
        bytes out = b;
        out.resize(size, 0);
        return out;
    }
    size_t size() const { return b.size(); }
};

// Offset of the first data byte of keyword `name` in a well-formed image.
inline size_t keyword_data(const bytes &v, const char *name) {
    size_t i = 0;
    while (i + 3 <= v.size() && v[i] != 0x78) {
        if (v[i] == 0x90 || v[i] == 0x91) {
            i += 3;
            continue;
        }
        if (v[i] == 0x82) {
            i += 3 + size_t(v[i + 1] | v[i + 2] << 8);
            continue;
        }
        if (v[i] == uint8_t(name[0]) && v[i + 1] == uint8_t(name[1])) return i + 3;
        i += 3 + v[i + 2];
    }
    ADD_FAILURE() << "no keyword " << name;
    return 0;
}

inline uint8_t sum8(const bytes &v, size_t from, size_t to_incl) {
    uint8_t s = 0;
    for (size_t i = from; i <= to_incl; ++i) s = uint8_t(s + v[i]);
    return s;
}

inline std::string text(const bytes &v, size_t at, size_t n) {
    return std::string(reinterpret_cast<const char *>(v.data() + at), n);
}

} // namespace vtfctest
