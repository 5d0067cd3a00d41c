// Where the vendor API meets the flash layer: the converged adapter's
// cached versions as the vendor's REGIONVERSION entries, and the checks that
// the sizes and numbers the flash layer keeps for itself are the ones the
// vendor API publishes.

#include "hx_flash_records.h"

#include <cstddef>
#include <cstring>

#include "vt_flash_io.h"
#include "vt_images.h"
#include "vt_nvram.h"
#include "vt_regions.h"
#include "vt_vpd.h"

static_assert(VT_VPD_SIZE == HXP_VPD_SIZE && VT_VPD_SIZE_1K == HXP_VPD_SIZE_1K, "VPD sizes");
static_assert(VT_PDS_LAST_IMAGE == HXP_PDS_ID_LAST_IMAGE, "last-image indicator");
static_assert(VT_NVRAM_IMAGE_SIZE == HXPGT_NVRAM_SIZE, "NVRAM image size");
static_assert(NVRAMVarEnd == VT_NVRAM_PARAM_COUNT, "one table entry per parameter");
static_assert(NVRAMVarId == VT_NVRAM_PARAM_ID && NVRAMVarCheckSum == VT_NVRAM_PARAM_CHECKSUM,
              "parameter numbers");
static_assert(vt_nvram_offset_alder[NVRAMVarDataRate] == 0x034 &&
                  vt_nvram_bit_loc_alder[NVRAMVarDataRate] == 13 &&
                  vt_nvram_bit_len_alder[NVRAMVarDataRate] == 3,
              "data rate: bits 13-15 of the word at 0x034");
static_assert(vt_nvram_offset_alder[NVRAMVarEnableFabricAssigWWPN] ==
                      vt_nvram_offset_alder[NVRAMVarEnableADISC] &&
                  vt_nvram_bit_loc_alder[NVRAMVarEnableFabricAssigWWPN] ==
                      vt_nvram_bit_loc_alder[NVRAMVarEnableADISC],
              "fabric-assigned WWPN and ADISC share one bit");

void vtfcapi_copy_fcoe_versions(const vt_hw_info *hw_info, ADAPTERREGIONVERSION *pversions)
{
    if (hw_info == nullptr || pversions == nullptr)
        return;
    struct row {
        uint32_t flag;
        uint16_t region;
        uint16_t sub_region;
        uint16_t location;
        uint16_t length;
        const uint8_t *version;
    };
    const row rows[] = {
        {MPI_RUNNING_VERSION_VALID, INT_OPT_ROM_REGION_MPI_RISC_FW, 0, RUNNING_VERSION, 3,
         hw_info->mpi_running_ver},
        {EDC_RUNNING_VERSION_VALID, INT_OPT_ROM_REGION_EDC_PHY_FW, 0, RUNNING_VERSION, 3,
         hw_info->edc_running_ver},
        {MPI_FLASH_VERSION_VALID, INT_OPT_ROM_REGION_MPI_RISC_FW, 0, FLASH_VERSION, 3,
         hw_info->mpi_flash_ver},
        {EDC_FLASH_VERSION_VALID, INT_OPT_ROM_REGION_EDC_PHY_FW, 0, FLASH_VERSION, 3,
         hw_info->edc_flash_ver},
        {NIC_FLASH_BIOS_VERSION_VALID, INT_OPT_ROM_REGION_NIC_BOOT_CODE, ROM_CODE_TYPE_BIOS,
         FLASH_VERSION, 2, hw_info->nic_bios_ver},
        {NIC_FLASH_FCODE_VERSION_VALID, INT_OPT_ROM_REGION_NIC_BOOT_CODE, ROM_CODE_TYPE_FCODE,
         FLASH_VERSION, 2, hw_info->nic_fcode_ver},
        {NIC_FLASH_EFI_VERSION_VALID, INT_OPT_ROM_REGION_NIC_BOOT_CODE, ROM_CODE_TYPE_EFI,
         FLASH_VERSION, 2, hw_info->nic_efi_ver},
    };
    /* The entries follow the record's header back to back; the array is
     * declared with one element, so each is placed by its byte offset. */
    uint8_t *base = reinterpret_cast<uint8_t *>(pversions) +
                    offsetof(ADAPTERREGIONVERSION, RegionVersion);
    for (const row &r : rows) {
        if ((hw_info->fcoe_valid & r.flag) == 0)
            continue;
        REGIONVERSION e{};
        e.Region = r.region;
        e.SubRegion = r.sub_region;
        e.Location = r.location;
        e.VersionLength = r.length;
        std::memcpy(e.Version, r.version, r.length);
        std::memcpy(base + sizeof(REGIONVERSION) * pversions->Length, &e, sizeof(e));
        pversions->Length += 1;
    }
}
