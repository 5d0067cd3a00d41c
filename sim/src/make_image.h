/*
 * Image files for tests and users, made by the simulator's factory
 * builders: a boot code chain, a firmware image or a whole flash of a
 * family, with chosen versions and BIOS SVID value (vtfcsimd --make-image).
 */
#ifndef VTFCSIM_MAKE_IMAGE_H
#define VTFCSIM_MAKE_IMAGE_H

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace vtfcsim {

/* `kind` "boot" (the PCI expansion ROM chain of the family's boot region,
 * as long as its images), "fw" (the family's Fibre Channel firmware
 * region) or "flash" (the whole flash).  `settings`: "bios", "fcode",
 * "efi", "fw" (versions as in a card's flash "versions"; "false" leaves the
 * image out) and "svid" (the BIOS's SVID value, the card's sub-system id).
 * Throws std::invalid_argument naming what is wrong. */
std::vector<uint8_t> make_image(const std::string &kind, const std::string &family,
                                const std::map<std::string, std::string> &settings);

} // namespace vtfcsim

#endif
