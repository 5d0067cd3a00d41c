// Rows of the shared wrapper suite for flash, restarts, NVRAM, VPD, I2C and
// the running versions of converged adapters.
//
// `out` is the caller storage the wrapper reads from (writes) or answers
// into (reads).  Every transfer is sized to go out as exactly one driver
// request: flash transfers of one erase block at a block boundary, I2C
// transfers of one 64-byte chunk.  Writes land in areas of the demo host's
// memories that no other row reads.
#include <cstring>
#include <functional>
#include <vector>

#include "vt_flash_io.h"
#include "wrapper_case.h"

namespace {

using wrapper_cases::row;

constexpr uint64_t kBlock = 0x10000; // the demo BIRCH2's erase block

} // namespace

std::vector<WrapperCase> flash_wrapper_cases()
{
    std::vector<WrapperCase> v;

    // Erased flash reads back as 0xFF, unlike the suite's pattern.
    v.push_back(row("vtfcapi_read_flash", vt_sig::fc, VT_READ_FLASH, kBlock,
                    [](vt_priv_db *pdb, uint8_t *out) {
                        return int64_t(vtfcapi_read_flash(pdb, out, kBlock, 0x1E0000));
                    },
                    true));
    v.push_back(row("vtfcapi_write_flash", vt_sig::fc, VT_WRITE_FLASH, kBlock,
                    [](vt_priv_db *pdb, uint8_t *out) {
                        return int64_t(vtfcapi_write_flash(pdb, out, kBlock, 0x1F0000));
                    },
                    false));
    v.push_back(row("vtfcapi_activate_region", vt_sig::fc, VT_RESET_FW, 0,
                    [](vt_priv_db *pdb, uint8_t *) {
                        return int64_t(vtfcapi_activate_region(pdb, RESET_FC_FW));
                    },
                    false));

    v.push_back(row("vtfcapi_get_nvram", vt_sig::fc, VT_READ_NVRAM, MAX_NVRAM_SIZE_ALDER,
                    [](vt_priv_db *pdb, uint8_t *out) {
                        return int64_t(vtfcapi_get_nvram(pdb, out, MAX_NVRAM_SIZE_ALDER));
                    },
                    true));
    v.push_back(row("vtfcapi_set_nvram", vt_sig::fc, VT_WRITE_NVRAM, MAX_NVRAM_SIZE_ALDER,
                    [](vt_priv_db *pdb, uint8_t *out) {
                        return int64_t(vtfcapi_set_nvram(pdb, out, MAX_NVRAM_SIZE_ALDER));
                    },
                    false));

    v.push_back(row("vtfcapi_get_vpd", vt_sig::fc, VT_READ_VPD, 512,
                    [](vt_priv_db *pdb, uint8_t *out) {
                        uint32_t size = 512;
                        return int64_t(vtfcapi_get_vpd(pdb, out, &size));
                    },
                    true));
    v.push_back(row("vtfcapi_set_vpd", vt_sig::fc, VT_WRITE_VPD, 512,
                    [](vt_priv_db *pdb, uint8_t *out) {
                        return int64_t(vtfcapi_set_vpd(pdb, out, 512));
                    },
                    false));

    // The optical module's pages: read the serial ID page, write the
    // user-writable end of the diagnostics page.
    v.push_back(row("vtfcapi_get_i2c_buffer", vt_sig::fc, VT_I2C_OP, VTA_I2C_BUF,
                    [](vt_priv_db *pdb, uint8_t *out) {
                        return int64_t(vtfcapi_get_i2c_buffer(pdb, DEV_ADDR_SFP_A0, 0, 0,
                                                              VTA_I2C_BUF, out));
                    },
                    true));
    v.push_back(row("vtfcapi_set_i2c_buffer", vt_sig::fc, VT_I2C_OP, VTA_I2C_BUF,
                    [](vt_priv_db *pdb, uint8_t *out) {
                        return int64_t(vtfcapi_set_i2c_buffer(pdb, DEV_ADDR_SFP_A2, 128, 0,
                                                              VTA_I2C_BUF, out));
                    },
                    false));

    // Answers into the port's adapter record, not caller storage.
    WrapperCase versions =
        row("vtfcapi_query_adapter_versions", vt_sig::cna, VT_QUERY_ADAPTER_VERSIONS, 0,
            [](vt_priv_db *pdb, uint8_t *) { return int64_t(vtfcapi_query_adapter_versions(pdb)); },
            false);
    versions.port = "cna";
    versions.untouched_on_status16 = false;
    v.push_back(versions);

    for (WrapperCase &c : v)
        if (c.out_size == 0)
            c.untouched_on_status16 = false;
    return v;
}
