// Vendor API option ROM update: the careful write (HXUpdateOptionRomEx)
// and the plain one (HXUpdateOptionRomEx2), each followed by the driver's
// notice of new flash versions or by the restart of what was written.

#include <cstdint>

#include "hx_frame.h"
#include "hxapi.h"
#include "vt_flash_io.h"
#include "vt_images.h"
#include "vt_log.h"
#include "vt_ports.h"
#include "vt_regions.h"
#include "vt_rom_update.h"

namespace {

// Both exported calls run a body under hx_port_call and pass the same gates in turn: port kind,
// read-only region, region lookup, buffer size, write. The first also turns some chips away and
// picks between a preserving update and a direct write by region; the second writes directly for
// whatever region passes its gates. A non-zero DisableReset then ends the call with at most a
// version notice. Otherwise the region is restarted where chip and region call for it, and the
// ELM1 version cache is refreshed only after that restart succeeds.
uint32_t translate_status(uint64_t st) { return hx_translate(st); }

// Handed to vtfcapi_preserve_update_flash so that its failures come back as vendor API codes. That
// is why its result is returned as it is, while a status of vtfcapi_write_flash still has to go
// through hx_translate. C++ requires designated initializers to follow the order of the struct's
// members.
constexpr vt_rom_codes kRomCodes = {
    .invalid_parameter = HXPGT_INVALID_PARAMETER,
    .out_of_memory = HXPGT_OUT_OF_MEMORY,
    .vpd_update_failed = HXPGT_VPD_UPDATE_FAILED,
    .translate = translate_status,
};

// Every interface_type other than 1 counts as virtual, so 0 and 2 are both refused by the two
// update calls.
bool is_virtual_port(const vt_priv_db *pdb) { return pdb->interface_type != 1; }

/* Regions the careful call writes as they come. */
bool is_plain_data_region(uint32_t r)
{
    // Only the careful call consults this list. A region added here is written directly, without
    // the preserving update; one that is neither here nor in that call's preserving branch is
    // refused with HXPGT_INVALID_PARAMETER.
    switch (r) {
    case INT_OPT_ROM_REGION_FW_DATA:
    case INT_OPT_ROM_REGION_NPIV_CONFIG_0:
    case INT_OPT_ROM_REGION_NPIV_CONFIG_1:
    case INT_OPT_ROM_REGION_SERDES:
    case INT_OPT_ROM_REGION_NIC_VPD_0:
    case INT_OPT_ROM_REGION_NIC_VPD_1:
    case INT_OPT_ROM_REGION_NIC_BOOT_CODE:
    case INT_OPT_ROM_REGION_MPI_RISC_FW:
    case INT_OPT_ROM_REGION_MPI_CONFIG_PARAM:
    case INT_OPT_ROM_REGION_EDC_PHY_FW:
    case INT_OPT_ROM_REGION_NIC_PARAM_0:
    case INT_OPT_ROM_REGION_NIC_PARAM_1:
        return true;
    default:
        return false;
    }
}

/* Regions after whose write the driver is told the flash versions
 * changed when the caller restarts the adapter itself. */
bool versions_change(uint32_t r, bool plain)
{
    if (r == INT_OPT_ROM_REGION_FW || r == INT_OPT_ROM_REGION_PHBIOS_PHFCODE_PHEFI)
        return true;
    // These regions count for the plain call alone: INT_OPT_ROM_REGION_CNA_FW gives true with
    // plain set and false without it.
    return plain && (r == INT_OPT_ROM_REGION_FW_IMAGE || r == INT_OPT_ROM_REGION_CNA_FW ||
                     r == INT_OPT_ROM_REGION_FCOE_BOOTCODE || r == INT_OPT_ROM_REGION_FCOE_FW);
}

void tell_versions_changed(const hx_frame &f, vt_priv_db *pdb, uint32_t Region)
{
    vt_trace(f.fn, "(%u): Updating versions in driver database, region=%x", hx_shown(f),
             Region);
    // RESET_FLASH_VERSIONS takes the place of a region number here. The result is only traced, so
    // a failed notice does not change what the update call returns.
    const uint32_t r = vtfcapi_reset_region(pdb, RESET_FLASH_VERSIONS);
    vt_trace(f.fn, "(%u): Updated versions in driver database, ret=%x", hx_shown(f), r);
}

/* After an ELM1 restart the cached versions of what was restarted are read
 * again. */
void refresh_elm_versions(vt_priv_db *pdb, uint32_t Region)
{
    if (!IS_ELM1(pdb))
        return;
    // Regions outside these two branches leave the cached versions alone, and the result of the
    // query is dropped: by now the write and the restart have both succeeded.
    if (Region == INT_OPT_ROM_REGION_MPI_RISC_FW || Region == INT_OPT_ROM_REGION_EDC_PHY_FW) {
        (void)vtfcapi_query_adapter_versions(pdb);
        vtfcapi_get_flash_mpi_edc_versions(pdb);
    } else if (Region == INT_OPT_ROM_REGION_NIC_BOOT_CODE) {
        vtfcapi_get_nic_bootcode_version(pdb);
    }
}

/* The chips the plain call restarts. */
bool plain_restarts(const vt_priv_db *pdb)
{
    // On a chip outside this list the plain call still writes and returns 0, but restarts nothing.
    return IS_FIR1(pdb) || IS_FIR2(pdb) || IS_CEDAR1(pdb) || IS_DOGWOOD(pdb) || IS_ELM1(pdb) ||
           IS_GINKGO1(pdb) || IS_HAZEL1(pdb);
}

} // namespace

extern "C" HX_UINT32 HXUpdateOptionRomEx(int Device, HX_UINT16 DisableReset, HX_PUINT8 pBuffer,
                                         HX_UINT32 BufferSize, HX_UINT32 Region)
{
    // The body uses pBuffer and BufferSize without testing them again; it relies on args_ok for a
    // non-null buffer and a non-zero size.
    return hx_port_call({.fn = __func__,
                         .device = Device,
                         .stale_code = HXPGT_DEV_NOT_FOUND,
                         .args_ok = pBuffer != nullptr && BufferSize != 0,
                         .entry = hx_entry::region,
                         .entry_args = {Region, 0},
                         .exit = hx_exit::dot_status},
                        [&](const hx_frame &f, vt_priv_db *pdb) {
        if (is_virtual_port(pdb)) {
            vt_err(f.fn, "(%u): Not supported for vport.", hx_shown(f));
            return hx_stop(HXPGT_COMMAND_NOT_SUPPORTED);
        }
        if (IS_FIR1(pdb) || IS_FIR2(pdb) || IS_HAZEL1(pdb)) {
            vt_err(f.fn, "(%u): Not supported for FIR2/HAZEL1.", hx_shown(f));
            return hx_stop(HXPGT_COMMAND_NOT_SUPPORTED);
        }
        // Zero is the "yes" answer of this function: the region is read-only. The same sense holds
        // for vtfcapi_is_region_reset_needed further down.
        if (vtfcapi_is_readonly_region(pdb, Region) == 0) {
            vt_err(f.fn, "(%u): Read only Region, can't do write.", hx_shown(f));
            return hx_stop(HXPGT_COMMAND_NOT_SUPPORTED);
        }
        uint64_t start = 0, size = 0;
        if (vtfcapi_map_region(pdb, Region, &start, &size) != 0) {
            vt_err(f.fn, "(%u): No such Region=%x", hx_shown(f), Region);
            return hx_stop(HXPGT_UNKNOWN);
        }
        // An exact fit passes: with a region of 0x20000 bytes, a buffer of 0x20000 is accepted and
        // one of 0x20001 is refused before anything is written.
        if (BufferSize > size) {
            vt_err(f.fn, "(%u): buffer too big, actual size=%x", hx_shown(f), size);
            return hx_stop(HXPGT_OPT_ROM_SIZE_TOO_BIG);
        }

        HX_UINT32 status = 0;
        // Reached only when the lookup knew the region; a failed lookup has already returned
        // HXPGT_UNKNOWN. The range test below depends on the numeric order of the region
        // constants, so renumbering them changes which regions take the preserving path.
        if (Region == INT_OPT_ROM_REGION_NONE) {
            return hx_stop(HXP_OPT_ROM_INVALID_REGION);
        } else if ((Region >= INT_OPT_ROM_REGION_FW &&
                    Region <= INT_OPT_ROM_REGION_PHBIOS_PHFCODE_PHEFI) ||
                   Region == INT_OPT_ROM_REGION_ALL) {
            // Region sizes and addresses of the table are 32-bit.
            status = vtfcapi_preserve_update_flash(pdb, pBuffer, BufferSize, Region,
                                                   static_cast<uint32_t>(start),
                                                   static_cast<uint32_t>(size), kRomCodes);
        } else if (is_plain_data_region(Region)) {
            const uint64_t st = vtfcapi_write_flash(pdb, pBuffer, BufferSize, start);
            if (st != EXT_STATUS_OK) {
                vt_err(f.fn, "(%u): write flash failed for Region=%x status=%x", hx_shown(f),
                       Region, st);
                return hx_stop(hx_translate(st));
            }
        } else {
            vt_err(f.fn, "(%u): Invalid Region=%x", hx_shown(f), Region);
            return hx_stop(HXPGT_INVALID_PARAMETER);
        }

        // For a directly written region status is still 0 here, since a failed write has already
        // returned. Only the preserving update can bring a failure this far.
        if (DisableReset != 0) {
            // Also after a failed careful write: the driver re-reads what
            // the flash holds now (the previous image when it was put back).
            if (versions_change(Region, false))
                tell_versions_changed(f, pdb, Region);
            vt_trace(f.fn, "(%u): Reset disabled by App for Region=%x status=%x", hx_shown(f),
                     Region, status);
            return hx_stop(status);
        }
        // Testing status first keeps a failed update from being followed by a restart.
        if (status == 0 && IS_ELM1(pdb) && vtfcapi_is_region_reset_needed(pdb, Region) == 0) {
            const uint32_t r = vtfcapi_reset_region(pdb, Region);
            // The flash is already written at this point, so an error returned from here tells of
            // the restart and not of the write.
            if (r != 0) {
                vt_err(f.fn, "(%u): Reset failed for Region=%x", hx_shown(f), Region);
                return hx_stop(hx_translate(r));
            }
            refresh_elm_versions(pdb, Region);
        }
        return hx_done(status);
    });
}

// Unlike the careful call, this one accepts FIR1, FIR2 and HAZEL1 and has no list of permitted
// regions: a writable region that the lookup knows is written, apart from the NONE and INVALID
// numbers.
extern "C" HX_UINT32 HXUpdateOptionRomEx2(int Device, HX_UINT16 DisableReset, HX_PUINT8 pBuffer,
                                          HX_UINT32 BufferSize, HX_UINT32 Region)
{
    return hx_port_call({.fn = __func__,
                         .device = Device,
                         .stale_code = HXPGT_DEV_NOT_FOUND,
                         .args_ok = pBuffer != nullptr && BufferSize != 0,
                         .entry = hx_entry::region_and_size,
                         .entry_args = {Region, BufferSize},
                         .exit = hx_exit::bare},
                        [&](const hx_frame &f, vt_priv_db *pdb) {
        if (is_virtual_port(pdb)) {
            vt_err(f.fn, "(%u): Not supported for vport.", hx_shown(f));
            return hx_stop(HXPGT_COMMAND_NOT_SUPPORTED);
        }
        if (vtfcapi_is_readonly_region(pdb, Region) == 0) {
            vt_err(f.fn, "(%u): Read only Region, can't do write.", hx_shown(f));
            return hx_stop(HXPGT_COMMAND_NOT_SUPPORTED);
        }
        uint64_t start = 0, size = 0;
        if (vtfcapi_map_region(pdb, Region, &start, &size) != 0) {
            vt_err(f.fn, "(%u): No such Region=%u", hx_shown(f), Region);
            return hx_stop(HXPGT_UNKNOWN);
        }
        if (Region == INT_OPT_ROM_REGION_NONE || Region == INT_OPT_ROM_REGION_INVALID)
            return hx_stop(HXP_OPT_ROM_INVALID_REGION);
        if (BufferSize > size) {
            vt_err(f.fn, "(%u): buffer too big, actual size=%x", hx_shown(f), size);
            return hx_stop(HXPGT_OPT_ROM_SIZE_TOO_BIG);
        }
        // Nothing is read first here: a write that fails half-way leaves
        // the region part written (the caller still holds its image).
        const uint64_t st = vtfcapi_write_flash(pdb, pBuffer, BufferSize, start);
        if (st != EXT_STATUS_OK) {
            vt_err(f.fn, "(%u): Unable to write data to flash.", hx_shown(f));
            return hx_stop(hx_translate(st));
        }
        // The caller gets 0 once the write has succeeded, whatever came of the version notice.
        if (DisableReset != 0) {
            if (versions_change(Region, true))
                tell_versions_changed(f, pdb, Region);
            vt_trace(f.fn, "(%u): Reset disabled by App for Region=%x", hx_shown(f), Region);
            return hx_stop(0);
        }
        // The chip test comes first, so the region is only asked about on chips this call
        // restarts.
        if (plain_restarts(pdb) && vtfcapi_is_region_reset_needed(pdb, Region) == 0) {
            const uint32_t r = vtfcapi_reset_region(pdb, Region);
            if (r != 0) {
                vt_err(f.fn, "(%u): Unable to write data to flash.", hx_shown(f));
                return hx_stop(hx_translate(r));
            }
            refresh_elm_versions(pdb, Region);
        }
        return hx_done(0);
    });
}
