// The SNIA library's SCSI and mapping suites: a host of one BIRCH2 card
// whose fabric port (host 5, adapter 0, handle 1) sees the targets a test
// describes and whose loop port (host 6, adapter 1, handle 2) sees loop
// devices, loaded through vthba_LoadLibrary with every adapter opened.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "caller_fill.h"
#include "hba_scsi.h"
#include "loaded_host.h"
#include "log_capture.h"
#include "vt_lifecycle.h"
#include "vt_log.h"
#include "vthba.h"

namespace hbascsi {

using nlohmann::json;
using bytes = std::vector<uint8_t>;

constexpr HBA_HANDLE kFabric = 1; // host 5
constexpr HBA_HANDLE kLoop = 2;   // host 6
constexpr uint8_t kPattern = 0xA5;

// Target i of the fabric port: port name 50:01:b7:a1:70:c8:05:ii, node
// name ...:c0:05:ii.
inline std::string target_wwpn(int i) {
    char b[32];
    std::snprintf(b, sizeof b, "50:01:b7:a1:70:c8:05:%02x", i);
    return b;
}
inline std::string target_wwnn(int i) {
    char b[32];
    std::snprintf(b, sizeof b, "50:01:b7:a1:70:c0:05:%02x", i);
    return b;
}
inline json target(int i, std::vector<int> luns, json extra = json::object()) {
    json t{{"wwnn", target_wwnn(i)}, {"wwpn", target_wwpn(i)}, {"luns", luns}};
    for (auto it = extra.begin(); it != extra.end(); ++it) t[it.key()] = it.value();
    return t;
}

inline HBA_WWN wwn(const std::string &text) {
    HBA_WWN w{};
    unsigned b[8] = {};
    std::sscanf(text.c_str(), "%x:%x:%x:%x:%x:%x:%x:%x", &b[0], &b[1], &b[2], &b[3], &b[4],
                &b[5], &b[6], &b[7]);
    for (int i = 0; i < 8; ++i) w.wwn[i] = uint8_t(b[i]);
    return w;
}
inline HBA_WWN target_name(int i) { return wwn(target_wwpn(i)); }
// A port name no target has.
inline HBA_WWN unknown_name() { return wwn("50:01:b7:a1:70:c8:0f:0f"); }

// An FCP LUN from its first two bytes (the rest 0), as it lies in memory.
inline HBA_UINT64 fcp_lun(uint8_t b0, uint8_t b1) {
    uint8_t b[8] = {b0, b1, 0, 0, 0, 0, 0, 0};
    HBA_UINT64 v;
    std::memcpy(&v, b, sizeof v);
    return v;
}

// The host: the fabric port's targets as given (plus `quirks`), the loop
// port's `loop_targets`.
inline json scsi_host(const json &targets, const json &quirks = json::object(),
                      const json &loop_targets = json::array()) {
    json fabric{{"function", 0},         {"host_no", 5},        {"wwnn", "20:00:00:1b:7a:17:05:01"},
                {"wwpn", "21:00:00:1b:7a:17:05:01"}, {"port_id", "0x010100"}, {"state", "online"},
                {"topology", "fabric"},  {"speed", 8},          {"targets", targets}};
    if (!quirks.empty()) fabric["quirks"] = quirks;
    json loop{{"function", 1},         {"host_no", 6},        {"wwnn", "20:00:00:1b:7a:17:05:02"},
              {"wwpn", "21:00:00:1b:7a:17:05:02"}, {"port_id", "0x0000E8"}, {"state", "online"},
              {"topology", "loop"},    {"speed", 4},          {"targets", loop_targets}};
    return json{{"name", "hba-scsi"},
                {"driver_version", "3.1.42.0-vm"},
                {"adapters",
                 {{{"family", "BIRCH2"},
                   {"model", "VT2562"},
                   {"serial", "VTB2A20001"},
                   {"pci", {{"domain", 0}, {"bus", 4}, {"device", 0}}},
                   {"ports", {fabric, loop}}}}}};
}

class HbaScsiHost : public vtfctest::LoadedHost {
protected:
    void SetUp() override {
        unsetenv("VT_FCAPI_DEBUG");
        vt_debug = 0;
    }
    void TearDown() override {
        vt_debug = 0;
        LoadedHost::TearDown();
    }

    // Builds the host, loads the library through its load entry and opens
    // both adapters (handles 1 and 2); the request log starts empty.
    void start(const json &d) {
        use(d);
        ASSERT_EQ(vthba_LoadLibrary(), HBA_STATUS_OK);
        ASSERT_EQ(vthba_GetNumberOfAdapters(), 2u);
        for (HBA_UINT32 i = 0; i < 2; ++i) {
            char name[256] = {};
            ASSERT_EQ(vthba_GetAdapterName(i, name), HBA_STATUS_OK);
            ASSERT_EQ(vthba_OpenAdapter(name), i + 1) << name;
        }
        host->clear_requests();
    }

    // The passthrough requests' CDBs in hex and their LUNs, in order.
    std::vector<std::string> cdbs() const {
        std::vector<std::string> out;
        for (const auto &r : requests_of("VT_SCSI_PASSTHRU"))
            out.push_back(r.fields.value("cdb", "?") + "@" + std::to_string(r.fields.value("lun", -1)));
        return out;
    }
};

inline bool all_of(const uint8_t *p, size_t n, uint8_t v) { return vtfctest::all_bytes(p, n, v); }

} // namespace hbascsi
