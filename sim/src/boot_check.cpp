/*
 * Walks the chain of images in a card's expansion ROM from offset 0 and gathers what it finds into
 * one JSON object. Each image's PCI data structure yields its entry and the distance to the next
 * image. The walk stops with "boots" true at the image flagged last, or with a "problem" at the
 * first fault, keeping whatever was collected before it.
 */
#include "boot_check.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace vtfcsim {

using nlohmann::json;

namespace {
// Does no bounds check: callers first make sure that at + 1 lies inside the data.
uint16_t le16_at(const uint8_t *d, size_t at) { return uint16_t(d[at] | d[at + 1] << 8); }
} // namespace

json boot_check(const uint8_t *d, size_t size) {
    json out{{"boots", false}, {"images", json::array()}, {"svid", nullptr},
             {"settings_span", nullptr}};
    size_t at = 0;
    /* A BIOS gives up on a chain that never ends; 16 images is plenty. */
    for (int n = 0; n < 16; ++n) {
        // The 26 bytes reach through the 16-bit pointer at offset 24, which is read next.
        if (at + 26 > size || d[at] != 0x55 || d[at + 1] != 0xAA) {
            out["problem"] = "no 0x55 0xAA signature at " + std::to_string(at);
            return out;
        }
        // The pointer counts from the start of its own image, not of the ROM.
        const size_t pcir = at + le16_at(d, at + 24);
        if (pcir + 24 > size || std::memcmp(d + pcir, "PCIR", 4) != 0) {
            out["problem"] = "no PCI data structure for the image at " + std::to_string(at);
            return out;
        }
        // High byte is the major number, low byte the minor: 0x0401 prints as "4.01".
        const uint16_t rev = le16_at(d, pcir + 18);
        char version[16];
        std::snprintf(version, sizeof version, "%u.%02u", unsigned(rev >> 8), unsigned(rev & 0xFF));
        json img{{"offset", at},
                 {"code_type", d[pcir + 20]},
                 {"version", version},
                 {"length", size_t(le16_at(d, pcir + 16)) * 512},
                 {"last", (d[pcir + 21] & 0x80) != 0}};
        if (d[pcir + 20] == 0) {
            const size_t span = size_t(d[at + 2]) * 512;
            // A span of 0 must fail here, since an empty sum would be 0 and pass.
            bool sums = span != 0 && at + span <= size;
            if (sums) {
                uint8_t s = 0;
                for (size_t i = 0; i < span; ++i) s = uint8_t(s + d[at + i]);
                sums = s == 0;
            }
            img["checksum_ok"] = sums;
            if (out["svid"].is_null() && at + 34 <= size && std::memcmp(d + at + 28, "SVID", 4) == 0)
                out["svid"] = le16_at(d, at + 32);
            // The search runs up to 128 KiB from the image start, even past that image's own
            // length. The reported offset is 2 past the match: text found at 0x1000 gives 0x1002.
            if (out["settings_span"].is_null())
                for (size_t i = at; i + 6 <= size && i < at + 0x20000; ++i)
                    if (std::memcmp(d + i, "MERVC ", 6) == 0) {
                        out["settings_span"] = i + 2;
                        break;
                    }
            out["images"].push_back(img);
            if (!sums) {
                out["problem"] = "x86 image at " + std::to_string(at) + " fails its checksum";
                return out;
            }
        } else {
            out["images"].push_back(img);
        }
        if (d[pcir + 21] & 0x80) {
            out["boots"] = true;
            return out;
        }
        const size_t len = size_t(le16_at(d, pcir + 16)) * 512;
        // A zero length would leave the walk on the same image.
        if (len == 0) {
            out["problem"] = "image at " + std::to_string(at) + " has length 0";
            return out;
        }
        at += len;
    }
    out["problem"] = "no last image";
    return out;
}

} // namespace vtfcsim
