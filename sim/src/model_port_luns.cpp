/* What a simulated target reports of its LUNs: the REPORT LUNS parameter
 * data and the target's byte per LUN in the driver's LUN data list.  By
 * default both follow the target's `luns`; a description can make them
 * differ the way real arrays and drivers do (sim/HOSTS.md):
 *   - "report_luns_entries": the 8-byte LUN entries REPORT LUNS returns, as
 *     16 hex digits each (any addressing method), instead of those made
 *     from `luns`;
 *   - "report_luns_length": the LUN list length the REPORT LUNS header
 *     claims, whatever entries follow (a length beyond its entries);
 *   - "disabled_luns": LUNs of `luns` the driver knows but has not enabled
 *     (their LUN data byte has bit 7 clear);
 *   - the port quirk "lun_list_entry_count": the LUN data list's header
 *     claims this many entries (above 256 too) and its length the whole
 *     room asked for. */
#include <algorithm>
#include <cctype>
#include <string>

#include "model_port.h"

namespace vtfcsim {

using nlohmann::json;

namespace {

constexpr uint8_t kDisabledLunByte = 0x01; /* known to the driver, bit 7 clear */

bool hex_entry(const std::string &s, std::array<uint8_t, 8> *out) {
    if (s.size() != 16) return false;
    for (size_t i = 0; i < 8; ++i) {
        const std::string two = s.substr(2 * i, 2);
        if (!std::isxdigit(static_cast<unsigned char>(two[0])) ||
            !std::isxdigit(static_cast<unsigned char>(two[1])))
            return false;
        (*out)[i] = uint8_t(std::stoul(two, nullptr, 16));
    }
    return true;
}

} // namespace

void target_lun_fields(Obj &t, json &j) {
    const std::vector<uint16_t> luns = j.at("luns").get<std::vector<uint16_t>>();
    if (const json *e = t.get("report_luns_entries")) {
        if (!e->is_array()) t.fail("report_luns_entries", "must be an array of 16 hex digits each");
        json out = json::array();
        for (const json &x : *e) {
            std::array<uint8_t, 8> b{};
            if (!x.is_string() || !hex_entry(x.get<std::string>(), &b))
                t.fail("report_luns_entries", "must be an array of 16 hex digits each");
            out.push_back(x);
        }
        j["report_luns_entries"] = out;
    } else {
        j["report_luns_entries"] = nullptr;
    }
    if (t.get("report_luns_length"))
        j["report_luns_length"] = t.number("report_luns_length", 0xFFFFFFFF, 0);
    else
        j["report_luns_length"] = nullptr;
    std::vector<uint16_t> disabled;
    if (const json *d = t.get("disabled_luns")) {
        if (!d->is_array()) t.fail("disabled_luns", "must be an array of LUN numbers");
        for (const json &l : *d) {
            uint64_t n = 0;
            if (!parse_number(l, &n) || std::find(luns.begin(), luns.end(), n) == luns.end())
                t.fail("disabled_luns", "must name LUNs of \"luns\"");
            disabled.push_back(uint16_t(n));
        }
    }
    j["disabled_luns"] = disabled;
}

void target_lun_state(const json &t, RemotePort &r) {
    const json &e = t.at("report_luns_entries");
    r.report_luns_given = !e.is_null();
    if (r.report_luns_given)
        for (const json &x : e) {
            std::array<uint8_t, 8> b{};
            hex_entry(x.get<std::string>(), &b);
            r.report_luns_entries.push_back(b);
        }
    const json &len = t.at("report_luns_length");
    r.report_luns_length = len.is_null() ? -1 : len.get<int64_t>();
    r.disabled_luns = t.at("disabled_luns").get<std::vector<uint16_t>>();
}

void quirk_lun_fields(Obj &q, json &quirks) {
    if (q.get("lun_list_entry_count"))
        quirks["lun_list_entry_count"] = q.number("lun_list_entry_count", 0xFFFF, 0);
    else
        quirks["lun_list_entry_count"] = nullptr;
}

void quirk_lun_state(const json &q, PortQuirks &quirks) {
    const json &n = q.at("lun_list_entry_count");
    quirks.lun_list_entry_count = n.is_null() ? -1 : n.get<int32_t>();
}

std::vector<uint8_t> report_luns_data(const RemotePort &t) {
    std::vector<std::array<uint8_t, 8>> entries = t.report_luns_entries;
    if (!t.report_luns_given) {
        for (uint16_t l : t.luns) {
            std::array<uint8_t, 8> e{};
            if (l < 256) {
                e[1] = uint8_t(l); /* peripheral device addressing */
            } else {
                e[0] = uint8_t(0x40 | (l >> 8)); /* flat space addressing */
                e[1] = uint8_t(l);
            }
            entries.push_back(e);
        }
    }
    std::vector<uint8_t> d(8 + 8 * entries.size(), 0);
    const uint32_t length =
        t.report_luns_length >= 0 ? uint32_t(t.report_luns_length) : uint32_t(8 * entries.size());
    put_be32(d.data(), length);
    for (size_t i = 0; i < entries.size(); ++i)
        std::copy(entries[i].begin(), entries[i].end(), d.begin() + 8 + 8 * long(i));
    return d;
}

uint8_t lun_data_byte(const RemotePort &t, uint16_t lun) {
    if (std::find(t.disabled_luns.begin(), t.disabled_luns.end(), lun) != t.disabled_luns.end())
        return kDisabledLunByte;
    return LUN_DATA_ENABLED;
}

} // namespace vtfcsim
