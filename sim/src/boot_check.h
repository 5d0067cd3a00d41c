/*
 * What a system BIOS finds in a card's boot code at start-up, checked from
 * the PCI expansion ROM format alone (not with the library's or the image
 * builders' readers): each image's 0x55 0xAA signature and "PCIR" data
 * structure, the chain's last-image flag, and every x86 image summing to 0
 * over 512 x its byte 2.  It also reports each image's code type and
 * version, and the x86 BIOS's "SVID" value and "MERVC " settings span.
 */
#ifndef VTFCSIM_BOOT_CHECK_H
#define VTFCSIM_BOOT_CHECK_H

#include <cstddef>
#include <cstdint>

#include <nlohmann/json.hpp>

namespace vtfcsim {

/* {"boots": true/false, "problem": "..." (when it does not boot),
 *  "images": [{"offset", "code_type", "version" ("4.01"), "length",
 *  "last", "checksum_ok" (x86 images)}...], "svid": N or null,
 *  "settings_span": offset or null} */
nlohmann::json boot_check(const uint8_t *data, size_t size);

} // namespace vtfcsim

#endif
