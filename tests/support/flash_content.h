// Shared pieces of the flash library suites: hand-made flash contents (FLT,
// option ROM chains, firmware images), writing them into a simulated card's
// flash, and loading the library against a simulated host.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "log_capture.h"
#include "vt_channel.h"
#include "vt_lifecycle.h"
#include "vt_ports.h"
#include "vtfcsim/host.h"

namespace flashtest {

using nlohmann::json;
using bytes = std::vector<uint8_t>;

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

inline std::string hex(const bytes &b) {
    static const char d[] = "0123456789abcdef";
    std::string s;
    for (uint8_t x : b) {
        s.push_back(d[x >> 4]);
        s.push_back(d[x & 15]);
    }
    return s;
}

// Writes `data` into the flash of the card of port `host_no`.
inline void write_flash(vtfcsim::Host &host, uint64_t host_no, uint64_t address,
                        const bytes &data) {
    json r = host.control(json{{"op", "write_store"},
                               {"store", "flash"},
                               {"host_no", host_no},
                               {"address", address},
                               {"data", hex(data)}});
    ASSERT_TRUE(r.value("ok", false)) << r.dump();
}

inline bytes read_store(vtfcsim::Host &host, uint64_t host_no, uint64_t address, size_t len) {
    json r = host.control(json{{"op", "read_store"},
                               {"store", "flash"},
                               {"host_no", host_no},
                               {"address", address},
                               {"length", len}});
    bytes out;
    const std::string s = r.value("data", "");
    for (size_t i = 0; i + 1 < s.size(); i += 2)
        out.push_back(uint8_t(std::stoi(s.substr(i, 2), nullptr, 16)));
    return out;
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

// Library loaded against a simulated host; unloaded at the end.
class LoadedHost : public ::testing::Test {
protected:
    std::shared_ptr<vtfcsim::Host> host;

    // Builds the host; `prepare` may write its flash before the load.
    template <typename Prepare> uint64_t load(const json &description, Prepare prepare) {
        host = vtfcsim::Host::from_json(description);
        prepare(*host);
        vtfcsim::install_in_process(host);
        return vtfcapi_load_lib();
    }
    uint64_t load(const json &description) {
        return load(description, [](vtfcsim::Host &) {});
    }

    // Writes a valid FLT into every card of the description that keeps one.
    static void give_every_card_an_flt(vtfcsim::Host &h, const json &description,
                                       const std::vector<flt_entry> &layout = small_layout()) {
        for (const json &a : description["adapters"]) {
            const uint32_t addr = flt_address_of(a.value("family", ""));
            if (addr == 0 || a["ports"].empty()) continue;
            write_flash(h, a["ports"][0]["host_no"].get<uint64_t>(), addr, make_flt(layout));
        }
    }

    void TearDown() override {
        const uint32_t mask = vt_debug;
        vt_debug = 0;
        if (load_library_done) vtfcapi_unload_lib();
        vtfcapi_channel_close();
        vt_debug = mask;
        vtfcsim::install_in_process(nullptr);
        host.reset();
    }

    static vt_priv_db *port_by_host_no(uint64_t host_no) {
        for (vt_priv_db *p = vtfcapi_first_pdb(); p; p = vtfcapi_next_pdb(p))
            if (p->host_no == host_no) return p;
        return nullptr;
    }

    std::vector<vtfcsim::Request> requests_of(const std::string &callback) const {
        std::vector<vtfcsim::Request> out;
        for (auto &r : host->requests())
            if (r.callback == callback) out.push_back(r);
        return out;
    }
};

// A host of one card of `family` with `nports` physical ports, host numbers
// from `first_host_no`.
inline json one_card_host(const std::string &family, int nports, uint64_t first_host_no = 10) {
    std::vector<json> ports;
    for (int i = 0; i < nports; ++i)
        ports.push_back(coretest::port(i, first_host_no + uint64_t(i), 0x10 + i));
    return json{{"name", "flash-" + family},
                {"adapters", {coretest::adapter(family, "VT-" + family, 4, ports)}}};
}

} // namespace flashtest
