// Reading a port's NVRAM or VPD image from its flash region or through the
// driver, with busy retries.

#include "vt_config_read.h"

#include "vt_flash_io.h"
#include "vt_nvram.h"
#include "vt_regions.h"
#include "vt_vpd.h"

// Picks flash or driver by adapter family, then runs the chosen read under the retry helper;
// status 0 also accompanies a failed region lookup, so callers must test no_region first.
vt_config_read_result vtfcapi_read_config_image(vt_priv_db *pdb, vt_config_image which,
                                                uint8_t *buf, uint32_t len)
{
    const bool vpd = which == vt_config_image::vpd;
    vt_config_read_result r{0, false, INT_OPT_ROM_REGION_INVALID};
    if (vpd ? vtfcapi_is_flash_vpd(pdb) : vtfcapi_is_flash_nvram(pdb)) {
        r.region = vpd ? vtfcapi_vpd_region(pdb) : vtfcapi_nvram_region(pdb);
        uint64_t start = 0, size = 0;
        if (vtfcapi_map_region(pdb, r.region, &start, &size) != 0) {
            r.no_region = true;
            return r;
        }
        // With len 1024, a 512-byte VPD region gives n = 512, while NVRAM still asks for 1024.
        const uint64_t n = vpd && size < len ? size : len;
        r.status = vt_retry_busy([&] { return vtfcapi_read_flash(pdb, buf, n, start); });
    } else if (vpd) {
        r.status = vt_retry_busy([&] {
            // Set afresh for each attempt because vtfcapi_get_vpd writes the copied length back
            // through it; that length is then dropped.
            uint32_t asked = len;
            return vtfcapi_get_vpd(pdb, buf, &asked);
        });
    } else {
        r.status = vt_retry_busy([&] { return vtfcapi_get_nvram(pdb, buf, len); });
    }
    return r;
}
