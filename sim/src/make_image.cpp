/*
 * Builds a simulated host with one card of the requested family, then reads that card's flash back
 * through the host's own control interface, so the bytes come from the simulator's flash model.
 * The arguments are checked first, the range to read is taken from the family's region layout, and
 * the hex reply is decoded into bytes. A boot image is then cut to the length of its ROM chain.
 */
#include "make_image.h"

#include <stdexcept>

#include <nlohmann/json.hpp>

#include "flash_image.h"
#include "model_flash.h"
#include "vtfcsim/host.h"

namespace vtfcsim {

using nlohmann::json;

std::vector<uint8_t> make_image(const std::string &kind, const std::string &family,
                                const std::map<std::string, std::string> &settings) {
    if (kind != "boot" && kind != "fw" && kind != "flash")
        throw std::invalid_argument("image kind must be boot, fw or flash");
    const std::vector<flashimg::Region> layout = flashimg::family_layout(family);
    if (layout.empty()) throw std::invalid_argument("unknown family \"" + family + "\"");
    json versions = json::object();
    // The host_no given to the card's only port must match the one in the read_store request
    // below.
    json card{{"family", family},
              {"ports", {{{"function", 0}, {"host_no", 1}}}}};
    for (const auto &[k, v] : settings) {
        if (k == "svid") {
            card["sub_system_id"] = v;
        } else if (k == "bios" || k == "fcode" || k == "efi" || k == "fw") {
            versions[k] = v == "false" ? json(false) : json(v);
        } else {
            throw std::invalid_argument("unknown setting \"" + k +
                                        "\" (bios, fcode, efi, fw, svid)");
        }
    }
    if (!versions.empty()) card["flash"] = {{"versions", versions}};
    std::shared_ptr<Host> host = Host::from_json(json{{"name", "make-image"}, {"adapters", {card}}});

    uint64_t at = 0, n = family_flash_size(family);
    if (kind != "flash") {
        const flashimg::Region *r = flashimg::find_region(
            layout, kind == "boot" ? flashimg::REGION_BOOT : flashimg::REGION_FW);
        if (!r) throw std::invalid_argument(family + " has no " + kind + " region");
        at = r->start;
        n = r->size;
    }
    const json got = host->control(
        json{{"op", "read_store"}, {"store", "flash"}, {"host_no", 1}, {"address", at}, {"length", n}});
    if (!got.value("ok", false)) throw std::invalid_argument(got.value("error", "flash read failed"));
    const std::string hex = got.value("data", "");
    std::vector<uint8_t> out;
    out.reserve(hex.size() / 2);
    // Two hex digits make one byte: "1aff" gives 0x1a and 0xff.
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(uint8_t(std::stoi(hex.substr(i, 2), nullptr, 16)));
    if (kind == "boot") {
        /* just the chain: up to the end of its last image */
        size_t end = 0;
        // Each pass overwrites end, so the last image decides: offset 0x10000 with length 0x8000
        // keeps 0x18000 bytes.
        for (const flashimg::RomImage &img : flashimg::read_rom_chain(out.data(), out.size()))
            end = img.offset + img.length;
        if (end == 0) throw std::invalid_argument("no boot images (all left out?)");
        out.resize(end);
    }
    return out;
}

} // namespace vtfcsim
