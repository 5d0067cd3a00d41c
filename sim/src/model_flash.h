/* The driver's model of an adapter's memories: the flash of each card (one
 * byte store shared by the card's PCI functions), each port's NVRAM, VPD and
 * I2C devices (optical module pages, and on a MEZZ_A card the FRU EEPROM
 * with its status register), firmware restarts, and the running firmware
 * versions of converged cards.  Its state lives in
 * Model::area_state["flash"] and is created on first use. */
#ifndef VTFCSIM_MODEL_FLASH_H
#define VTFCSIM_MODEL_FLASH_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "dispatch.h"

namespace vtfcsim {

void register_flash_handlers(DispatchTable &fc, DispatchTable &cna);

/* A flash write torn part-way (the fault's "stored"): of the chunk in
 * `record` (a vt_flash_cb) the first `stored` bytes (at most the chunk) are
 * programmed; the rest of the erase block the tear falls in reads erased
 * (0xFF), as the part erases a block before programming it, and the blocks
 * after it keep what they held.  A chunk the driver would refuse (outside
 * the flash, not block aligned) stores nothing.  The caller reports the
 * failure status. */
void flash_write_torn(Context &c, uint8_t *record, uint64_t stored);

/* Flash size of a card of this family in bytes (cards of unknown families
 * get the size of a BIRCH card). */
uint64_t family_flash_size(const std::string &family);

/*
 * Control verbs on the memories, for tests and operators (the host's lock
 * is held by the caller):
 *   {"op": "read_store", "store": S, "host_no": H, "address": A, "length": N}
 *       -> {"ok": true, "data": "<hex bytes>"}
 *   {"op": "write_store", "store": S, "host_no": H, "address": A, "data": "<hex>"}
 * S is "flash" (the card of port H), "nvram", "vpd", or "i2c" (then also
 * "device" and optional "option", as in an I2C request).  Returns nullopt
 * for any other op.
 */
std::optional<nlohmann::json> flash_control(Model &model, const nlohmann::json &command);

} // namespace vtfcsim

#endif
