// The fixture of the OEM interface suites: a simulated host in this
// process, loaded through KVXFC_LoadLibrary (which joins the shared
// database the interface needs), ports opened by their adapter names, and
// a record builder for the port QoS configuration.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "flash_content.h"
#include "kvxfcapi.h"
#include "loaded_host.h"

namespace oemtest {

using nlohmann::json;
using vtfctest::bytes;

class OemHost : public vtfctest::LoadedHost {
protected:
    // Builds the host, gives every card that keeps one an FLT of `layout`,
    // loads through the interface and forgets the requests of the load.
    void start(const json &d, const std::vector<vtfctest::flt_entry> &layout =
                                  vtfctest::small_layout()) {
        unsetenv("VT_FCAPI_DEBUG");
        vt_debug = 0;
        use(d);
        vtfctest::give_every_card_an_flt(*host, d, layout);
        ASSERT_EQ(KVXFC_LoadLibrary(), HBA_STATUS_OK);
        host->clear_requests();
    }
    // The adapter name of the port with host number `host_no`.
    std::string name_of(uint64_t host_no) {
        vt_priv_db *p = vtfctest::find_port(host_no);
        EXPECT_NE(p, nullptr) << host_no;
        uint32_t inst = 0;
        if (p == nullptr || vtfcapi_get_instance_from_pdb(p, &inst) != 0) return "";
        char name[256] = {};
        EXPECT_EQ(KVXFC_GetAdapterName(inst, name), HBA_STATUS_OK);
        return name;
    }
    // Opens that port by its name; the requests so far are forgotten.
    HBA_HANDLE open(uint64_t host_no) {
        std::string n = name_of(host_no);
        HBA_HANDLE h = KVXFC_OpenAdapter(n.data());
        EXPECT_NE(h, 0u) << n;
        host->clear_requests();
        return h;
    }
};

// A port QoS record of `entries` entries in a buffer of `room` bytes
// (0: exactly the record), the bytes past the record 0xEE.
struct QosRecord {
    std::vector<uint8_t> mem;
    uint32_t size;
    QosRecord(uint16_t entries, uint8_t attributes, uint32_t room = 0)
        : mem(std::max<size_t>(room, KV_QOS_CFG_HEADER_SIZE + KV_QOS_CFG_ENTRY_SIZE * entries),
              0xEE),
          size(KV_QOS_CFG_HEADER_SIZE + KV_QOS_CFG_ENTRY_SIZE * entries) {
        std::memset(mem.data(), 0, size);
        std::memcpy(mem.data(), "KQOS", 4);
        put16(4, 1);
        put16(10, entries);
        put16(12, KV_QOS_CFG_ENTRY_SIZE);
        mem[14] = attributes;
        for (uint16_t i = 0; i < entries; ++i) {
            uint8_t *e = mem.data() + KV_QOS_CFG_HEADER_SIZE + KV_QOS_CFG_ENTRY_SIZE * i;
            e[0] = KV_QOS_FLAG_ENTRY_VALID | KV_QOS_FLAG_DWWN_VALID;
            e[2] = uint8_t(3 + i); // Tag
            const uint8_t dst[8] = {0x50, 0x01, 0xb7, 0xa1, 0x70, 0xc8, 0x05, uint8_t(i)};
            std::memcpy(e + 24, dst, 8);
        }
        seal(uint16_t(size));
    }
    void put16(size_t off, uint16_t v) {
        mem[off] = uint8_t(v);
        mem[off + 1] = uint8_t(v >> 8);
    }
    uint16_t get16(size_t off) const { return uint16_t(mem[off] | (mem[off + 1] << 8)); }
    // Length = `length`, and the checksum that makes its words sum to 0.
    void seal(uint16_t length) {
        put16(6, length);
        put16(8, 0);
        uint16_t sum = 0;
        for (size_t i = 0; i < length / 2u; ++i) sum = uint16_t(sum + get16(2 * i));
        put16(8, uint16_t(0u - sum));
    }
    KV_QOS_CONFIG *cfg() { return reinterpret_cast<KV_QOS_CONFIG *>(mem.data()); }
    bytes record() const { return bytes(mem.begin(), mem.begin() + size); }
};

} // namespace oemtest
