/* Flash, offered to the layers above: reading a port's NVRAM or VPD image
 * where the port keeps it (its flash region on the families that keep it in
 * flash, else through the driver), with the busy retries of both paths. */
#ifndef VT_CONFIG_READ_H
#define VT_CONFIG_READ_H

#include <cstdint>

#include "vt_ports.h"

enum class vt_config_image : uint8_t { nvram, vpd };

struct vt_config_read_result {
    uint64_t status; /* the last driver status (EXT_STATUS_...) */
    /* The port keeps the image in flash but its region table has no
     * `region`: nothing was read and `status` is 0. */
    bool no_region;
    uint32_t region;
};

/* Reads `len` bytes of the port's image `which` into `buf`.
 * - Flash: from the start of the image's region (vtfcapi_nvram_region,
 *   vtfcapi_vpd_region).  A VPD read stops at the region's end (the rest
 *   of `buf` keeps its contents); an NVRAM read takes `len` bytes.
 * - Driver: vtfcapi_get_nvram, or vtfcapi_get_vpd asking for `len` bytes.
 * A read answered EXT_STATUS_BUSY is tried again (vt_retry_busy: up to
 * VT_BUSY_ATTEMPTS attempts, FLASH_SLEEP_TIME seconds apart). */
vt_config_read_result vtfcapi_read_config_image(vt_priv_db *pdb, vt_config_image which,
                                                uint8_t *buf, uint32_t len);

#endif
