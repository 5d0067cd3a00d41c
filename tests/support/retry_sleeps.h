// Shared pieces of the VPD, NVRAM and property suites: a loaded simulated
// host with its flash layout built, reads and writes of the simulator's
// per-port stores, hand-made VPD images, and a record of the retry sleeps
// taken on the test's own thread.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "flash_content.h"
#include "hxapi.h"
#include "sleep_seam.h"
#include "vt_ports.h"
#include "vt_regions.h"

namespace cfgtest {

using flashtest::bytes;
using nlohmann::json;

// ------------------------------------------------------------ stores

inline bytes from_hex(const std::string &s) {
    bytes out;
    for (size_t i = 0; i + 1 < s.size(); i += 2)
        out.push_back(uint8_t(std::stoi(s.substr(i, 2), nullptr, 16)));
    return out;
}

// Reads `len` bytes of a store ("flash", "nvram", "vpd", "i2c") of port
// `host_no`; for "i2c" `device` and `option` name the device.
inline bytes read_store(vtfcsim::Host &h, const std::string &store, uint64_t host_no,
                        uint64_t address, size_t len, int device = -1, int option = -1) {
    json c{{"op", "read_store"}, {"store", store}, {"host_no", host_no},
           {"address", address}, {"length", len}};
    if (device >= 0) c["device"] = device;
    if (option >= 0) c["option"] = option;
    json r = h.control(c);
    EXPECT_TRUE(r.value("ok", false)) << r.dump();
    return from_hex(r.value("data", ""));
}

inline void write_store(vtfcsim::Host &h, const std::string &store, uint64_t host_no,
                        uint64_t address, const bytes &data, int device = -1, int option = -1) {
    json c{{"op", "write_store"}, {"store", store},          {"host_no", host_no},
           {"address", address},  {"data", flashtest::hex(data)}};
    if (device >= 0) c["device"] = device;
    if (option >= 0) c["option"] = option;
    json r = h.control(c);
    ASSERT_TRUE(r.value("ok", false)) << r.dump();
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

// ------------------------------------------------------------ retry sleeps

// Sleeps the product takes on the test's thread, each with the number of
// requests of one callback the driver had seen by then.
namespace sleeps {
struct Taken {
    unsigned seconds;
    size_t attempts_before;
};
inline std::thread::id g_thread;
inline vtfcsim::Host *g_host = nullptr;
inline std::string g_callback;
inline std::vector<Taken> g_taken;

inline void hook(unsigned seconds) {
    if (std::this_thread::get_id() != g_thread || g_host == nullptr) return;
    size_t n = 0;
    for (auto &r : g_host->requests())
        if (r.callback == g_callback) ++n;
    g_taken.push_back({seconds, n});
}

// Starts recording; `callback` is the request counted at each sleep.
inline void watch(vtfcsim::Host &h, const std::string &callback) {
    sleep_seam::reset();
    g_thread = std::this_thread::get_id();
    g_host = &h;
    g_callback = callback;
    g_taken.clear();
    sleep_seam::set_hook(hook);
}

inline void stop() {
    sleep_seam::set_hook(nullptr);
    g_host = nullptr;
}

// Expects exactly `attempts` requests with one 20-second sleep between each
// two of them and none after the last.
inline void expect_spaced_attempts(size_t requests_seen, size_t attempts) {
    EXPECT_EQ(requests_seen, attempts);
    ASSERT_EQ(g_taken.size(), attempts - 1);
    for (size_t i = 0; i < g_taken.size(); ++i) {
        EXPECT_EQ(g_taken[i].seconds, 20u) << "sleep " << i;
        EXPECT_EQ(g_taken[i].attempts_before, i + 1) << "sleep " << i;
    }
}
} // namespace sleeps

// ------------------------------------------------------------ fixture

class ConfigHost : public flashtest::LoadedHost {
protected:
    void SetUp() override {
        unsetenv("VT_FCAPI_DEBUG");
        vt_debug = 0;
        sleep_seam::reset();
    }
    void TearDown() override {
        sleeps::stop();
        sleep_seam::reset();
        flashtest::LoadedHost::TearDown();
    }

    // Loads `d` (after `prepare`; the load builds every physical port's
    // region table from its flash) and opens every instance (handle =
    // instance + 1).  Every card that keeps an FLT first gets a small valid
    // one, so that discovery keeps its ports whatever its flash held;
    // `prepare` may write its own over it.
    template <typename Prepare> void start(const json &d, Prepare prepare) {
        ASSERT_EQ(load(d,
                       [&](vtfcsim::Host &h) {
                           give_every_card_an_flt(h, d);
                           prepare(h);
                       }),
                  0u);
        const HX_UINT32 n = HXGetNumberOfAdapters();
        for (HX_UINT32 i = 0; i < n; ++i) {
            int dev = 0;
            ASSERT_EQ(HXOpenDevice(i, &dev), 0u);
        }
        host->clear_requests();
    }
    void start(const json &d) {
        start(d, [](vtfcsim::Host &) {});
    }

    size_t count(const std::string &callback, int64_t host_no = -1) const {
        size_t n = 0;
        for (auto &r : host->requests())
            if (r.callback == callback && (host_no < 0 || r.host_no == uint64_t(host_no))) ++n;
        return n;
    }
};

// One card of `family` with `nports` ports from host number 10, functions
// 0, 1, ... unless `functions` says otherwise.
inline json card(const std::string &family, int nports, std::vector<int> functions = {}) {
    std::vector<json> ports;
    for (int i = 0; i < nports; ++i) {
        const int f = functions.empty() ? i : functions[size_t(i)];
        ports.push_back(coretest::port(f, 10 + uint64_t(i), 0x10 + i));
    }
    return coretest::adapter(family, "VT-" + family, 4, ports);
}

inline json host_of(const json &adapter, const json &extra = json::object()) {
    json d{{"name", "config-host"}, {"adapters", {adapter}}};
    for (auto it = extra.begin(); it != extra.end(); ++it) d[it.key()] = it.value();
    return d;
}

} // namespace cfgtest
