/* Flash, offered to the layers above: the flash regions.  The region codes,
 * the flash layout table (FLT) that newer adapters keep in their flash, the
 * two built-in layouts of adapters without one, the per-port region table
 * built at load and its lookups, and the firmware restarts that follow a
 * region update. */
#ifndef VT_REGIONS_H
#define VT_REGIONS_H

#include <cstdint>

#include "vt_ports.h"
#include "vt_status.h" /* VTFCAPI_SUCCESS, VTFCAPI_FAILED */

/* Region codes (one byte in the region table; the vendor API publishes the
 * same values as HXP_OPT_ROM_REGION_...). */
#define INT_OPT_ROM_REGION_NONE                       0x00
#define INT_OPT_ROM_REGION_FW                         0x01
#define INT_OPT_ROM_REGION_PHBIOS_FCODE_EFI_CFW       0x02
#define INT_OPT_ROM_REGION_PHEFI_PHECFW_PHVPD         0x03
#define INT_OPT_ROM_REGION_PHBIOS_CFW                 0x04
#define INT_OPT_ROM_REGION_PHBIOS_PHFCODE_PHEFI_FW    0x05
#define INT_OPT_ROM_REGION_PHBIOS_FW                  0x06
#define INT_OPT_ROM_REGION_PHBIOS_PHFCODE_PHEFI       0x07
#define INT_OPT_ROM_REGION_VPD_HBAPARAM               0x08
#define INT_OPT_ROM_REGION_FC_ALT_BOOT_CODE           0x09
#define INT_OPT_ROM_REGION_FC_ALT_BOOT_CODE_EXP       0x0A
#define INT_OPT_ROM_REGION_NUV_CODEC                  0x10
#define INT_OPT_ROM_REGION_PHBIOS_PHFCODE_PHEFI_EXP   0x11
#define INT_OPT_ROM_REGION_FW_EXP                     0x12
#define INT_OPT_ROM_REGION_FW_DATA                    0x13
#define INT_OPT_ROM_REGION_VPD_0                      0x14
#define INT_OPT_ROM_REGION_NVRAM_0                    0x15
#define INT_OPT_ROM_REGION_VPD_1                      0x16
#define INT_OPT_ROM_REGION_NVRAM_1                    0x17
#define INT_OPT_ROM_REGION_NVRAM_EXP                  0x18
#define INT_OPT_ROM_REGION_FDT                        0x1A
#define INT_OPT_ROM_REGION_FDT_EXP                    0x1B
#define INT_OPT_ROM_REGION_FLT                        0x1C
#define INT_OPT_ROM_REGION_HW_ERR_LOG_0               0x1D
#define INT_OPT_ROM_REGION_HW_ERR_LOG_0_EXP           0x1E
#define INT_OPT_ROM_REGION_HW_ERR_LOG_1               0x1F
#define INT_OPT_ROM_REGION_HW_ERR_LOG_1_EXP           0x20
#define INT_OPT_ROM_REGION_BOOT_LOG                   0x21
#define INT_OPT_ROM_REGION_BOOT_LOG_EXP               0x22
#define INT_OPT_ROM_REGION_FW_DUMP_0                  0x23
#define INT_OPT_ROM_REGION_FW_DUMP_1                  0x24
#define INT_OPT_ROM_REGION_BOARD_INFO                 0x26
#define INT_OPT_ROM_REGION_NPIV_CONFIG_0              0x29
#define INT_OPT_ROM_REGION_NPIV_CONFIG_1              0x2A
#define INT_OPT_ROM_REGION_SERDES                     0x2B
#define INT_OPT_ROM_REGION_NIC_VPD_0                  0x2C
#define INT_OPT_ROM_REGION_NIC_VPD_1                  0x2D
#define INT_OPT_ROM_REGION_NIC_BOOT_CODE              0x2E
#define INT_OPT_ROM_REGION_GOLDEN_FC_FW               0x2F
#define INT_OPT_ROM_REGION_FC_VPD_NVRAM_LOGICAL       0x30
#define INT_OPT_ROM_REGION_HW_EVENT_LOG_LOGICAL       0x31
#define INT_OPT_ROM_REGION_NIC_VPD_1_DUP              0x32
#define INT_OPT_ROM_REGION_NIC_PXE_MONOLITHIC         0x33
#define INT_OPT_ROM_REGION_NVRAM_EXP_1                0x34
#define INT_OPT_ROM_REGION_NIC_PARAM_0_EXP            0x35
#define INT_OPT_ROM_REGION_NIC_PARAM_1_EXP            0x36
#define INT_OPT_ROM_REGION_NIC_PARAM_2_EXP            0x37
#define INT_OPT_ROM_REGION_NVRAM_EXP_2                0x38
#define INT_OPT_ROM_REGION_NIC_CONFIG_BKP             0x39
#define INT_OPT_ROM_REGION_FC_CONFIG_BKP              0x3A
#define INT_OPT_ROM_REGION_ISCSI_CONFIG_BKP           0x3B
#define INT_OPT_ROM_REGION_KV_QOS_2                   0x3C
#define INT_OPT_ROM_REGION_KV_QOS_3                   0x3D
#define INT_OPT_ROM_REGION_SPAR_VPD                   0x3E
#define INT_OPT_ROM_REGION_SPAR_VPD_BKP               0x3F
#define INT_OPT_ROM_REGION_MPI_RISC_FW                0x40
#define INT_OPT_ROM_REGION_MPI_CONFIG_PARAM           0x41
#define INT_OPT_ROM_REGION_MPI_FW_USE                 0x42
#define INT_OPT_ROM_REGION_MPI_FW_0_RSVD              0x43
#define INT_OPT_ROM_REGION_MPI_FW_1_RSVD              0x44
#define INT_OPT_ROM_REGION_EDC_PHY_FW                 0x45
#define INT_OPT_ROM_REGION_NIC_PARAM_0                0x46
#define INT_OPT_ROM_REGION_NIC_PARAM_1                0x47
#define INT_OPT_ROM_REGION_MPI_FW_DUMP_0              0x48
#define INT_OPT_ROM_REGION_MPI_FW_DUMP_1              0x49
#define INT_OPT_ROM_REGION_NIC_FW                     0x4A
#define INT_OPT_ROM_REGION_NIC_VPD_NVRAM_LOGICAL      0x4B
#define INT_OPT_ROM_REGION_VPD_NVRAM_NPIV_LOGICAL     0x4C
#define INT_OPT_ROM_REGION_FLASH_SERDES_LOGICAL       0x4D
#define INT_OPT_ROM_REGION_HW_ERROR_BOOT_LOG_LOGICAL  0x4E
#define INT_OPT_ROM_REGION_ISCSI_BOOT_CODE            0x4F
#define INT_OPT_ROM_REGION_NIC_VPD_2                  0x50
#define INT_OPT_ROM_REGION_NIC_VPD_3                  0x51
#define INT_OPT_ROM_REGION_NIC_PARAM_2                0x52
#define INT_OPT_ROM_REGION_NIC_PARAM_3                0x53
#define INT_OPT_ROM_REGION_VPD_2                      0x54
#define INT_OPT_ROM_REGION_VPD_3                      0x55
#define INT_OPT_ROM_REGION_NVRAM_2                    0x56
#define INT_OPT_ROM_REGION_NVRAM_3                    0x57
#define INT_OPT_ROM_REGION_BKP_FCOE_NVRAM_EXP_1       0x58
#define INT_OPT_ROM_REGION_BKP_NIC_NVRAM_EXP_1        0x59
#define INT_OPT_ROM_REGION_BKP_FCOE_NVRAM_EXP_2       0x5A
#define INT_OPT_ROM_REGION_BKP_FCOE_NVRAM_EXP_0       0x5B
#define INT_OPT_ROM_REGION_BKP_NIC_NVRAM_EXP_2        0x5C
#define INT_OPT_ROM_REGION_BKP_NIC_NVRAM_EXP_0        0x5D
#define INT_OPT_ROM_REGION_ISCSI_DRIVER_PARAM_0       0x60
#define INT_OPT_ROM_REGION_ISCSI_FW_CNTRL_BLOCK_0     0x61
#define INT_OPT_ROM_REGION_ISCSI_DEVICE_DATABASE_0    0x62
#define INT_OPT_ROM_REGION_ISCSI_CHAP_TABLE_0         0x63
#define INT_OPT_ROM_REGION_ISCSI_CHAP_TABLE_0_RSVD    0x64
#define INT_OPT_ROM_REGION_ISCSI_PARAM_0              0x65
#define INT_OPT_ROM_REGION_TRUNKING_PEP_FW            0x66
#define INT_OPT_ROM_REGION_ALT_TRUNKING_PEP_FW        0x67
#define INT_OPT_ROM_REGION_ISCSI_DRIVER_PARAM_1       0x68
#define INT_OPT_ROM_REGION_ISCSI_FW_CNTRL_BLOCK_1     0x69
#define INT_OPT_ROM_REGION_ISCSI_DEVICE_DATABASE_1    0x6A
#define INT_OPT_ROM_REGION_ISCSI_CHAP_TABLE_1         0x6B
#define INT_OPT_ROM_REGION_ISCSI_CHAP_TABLE_1_RSVD    0x6C
#define INT_OPT_ROM_REGION_ISCSI_PARAM_1              0x6D
#define INT_OPT_ROM_REGION_ISCSI_DRIVER_USE           0x6E
#define INT_OPT_ROM_REGION_ISCSI_FACTORY_DEFAULT      0x6F
#define INT_OPT_ROM_REGION_CRBINIT                    0x70
#define INT_OPT_ROM_REGION_BOARD_CONFIG               0x71
#define INT_OPT_ROM_REGION_BOOTLOADER                 0x72
#define INT_OPT_ROM_REGION_PEGTUNE                    0x73
#define INT_OPT_ROM_REGION_FW_IMAGE                   0x74
#define INT_OPT_ROM_REGION_FW_IMAGE_BKP               0x75
#define INT_OPT_ROM_REGION_LLDP_DCBX_PARAM_0          0x76
#define INT_OPT_ROM_REGION_DRIVER_USE                 0x77
#define INT_OPT_ROM_REGION_BOOT_CODE_0                0x78
#define INT_OPT_ROM_REGION_BOOT_CODE_1                0x79
#define INT_OPT_ROM_REGION_BOOT_CODE_2                0x7A
#define INT_OPT_ROM_REGION_BOOT_CODE_3                0x7B
#define INT_OPT_ROM_REGION_BOOT_CODE_4                0x7C
#define INT_OPT_ROM_REGION_BOOT_CODE_5                0x7D
#define INT_OPT_ROM_REGION_BOOT_CODE_6                0x7E
#define INT_OPT_ROM_REGION_BOOT_CODE_7                0x7F
#define INT_OPT_ROM_REGION_USER                       0x80
#define INT_OPT_ROM_REGION_VPD                        0x81
#define INT_OPT_ROM_REGION_LOW_POWER_FW               0x83
#define INT_OPT_ROM_REGION_APP_USE                    0x84
#define INT_OPT_ROM_REGION_LLDP_DCBX_PARAM_1          0x85
#define INT_OPT_ROM_REGION_ISCSI_DDB                  0x86
#define INT_OPT_ROM_REGION_KV_QOS_0                   0x87
#define INT_OPT_ROM_REGION_KV_QOS_1                   0x88
#define INT_OPT_ROM_REGION_OEM_USAGE_AREA             0x8C
#define INT_OPT_ROM_REGION_NIC_PARAM_BKP              0x8E
#define INT_OPT_ROM_REGION_DEFAULT_NPAR_CONFIG        0x91
#define INT_OPT_ROM_REGION_NPAR_CAPABILITY            0x92
#define INT_OPT_ROM_REGION_ACTIVE_NPAR_CONFIG         0x93
#define INT_OPT_ROM_REGION_ISCSI_PARAM_BKP            0x94
#define INT_OPT_ROM_REGION_IMAGE_STATUS_0             0x95
#define INT_OPT_ROM_REGION_IMAGE_STATUS_1             0x96
#define INT_OPT_ROM_REGION_CNA_FW                     0x97
#define INT_OPT_ROM_REGION_CNA_FW_BKP                 0x98
#define INT_OPT_ROM_REGION_FRU_THERMAL                0xA0
#define INT_OPT_ROM_REGION_FCOE_BOOTCODE              0xA2
#define INT_OPT_ROM_REGION_MINIDUMP_TEMPLATE          0xA3
#define INT_OPT_ROM_REGION_FCOE_FW                    0xA4
#define INT_OPT_ROM_REGION_FW_JUMP_TABLE              0xA5
#define INT_OPT_ROM_REGION_FEATURE_CONFIG             0xA6
#define INT_OPT_ROM_REGION_LLDP_DCBX_PARAM_3          0xA7
#define INT_OPT_ROM_REGION_LLDP_DCBX_PARAM_4          0xA8
#define INT_OPT_ROM_REGION_FCOE_VPD_0                 0xA9
#define INT_OPT_ROM_REGION_FCOE_NVRAM_0               0xAA
#define INT_OPT_ROM_REGION_FCOE_VPD_1                 0xAB
#define INT_OPT_ROM_REGION_FCOE_NVRAM_1               0xAC
#define INT_OPT_ROM_REGION_FCOE_VPD_0_BKP             0xAD
#define INT_OPT_ROM_REGION_FCOE_NVRAM_0_BKP           0xAE
#define INT_OPT_ROM_REGION_FCOE_VPD_1_BKP             0xAF
#define INT_OPT_ROM_REGION_FCOE_NVRAM_1_BKP           0xB0
#define INT_OPT_ROM_REGION_RESET_INITIALIZATION       0xB1
#define INT_OPT_ROM_REGION_FCOE_THRU_NIC_VPD_0        0xB2
#define INT_OPT_ROM_REGION_FCOE_THRU_NIC_NVRAM_0      0xB3
#define INT_OPT_ROM_REGION_FCOE_THRU_NIC_VPD_1        0xB4
#define INT_OPT_ROM_REGION_FCOE_THRU_NIC_NVRAM_1      0xB5
#define INT_OPT_ROM_REGION_ISCSI_VPD_0                0xB6
#define INT_OPT_ROM_REGION_ISCSI_NVRAM_0              0xB7
#define INT_OPT_ROM_REGION_ISCSI_VPD_1                0xB8
#define INT_OPT_ROM_REGION_ISCSI_NVRAM_1              0xB9
#define INT_OPT_ROM_REGION_FC_BOARD_CONFIG            0xBA
#define INT_OPT_ROM_REGION_FC_BOARD_CONFIG_BKP        0xBB
#define INT_OPT_ROM_REGION_CNA_NVRAM                  0xBC
#define INT_OPT_ROM_REGION_FC_BOARD_CONFIG_EXP        0xBD
#define INT_OPT_ROM_REGION_CRBINIT_EXP                0xBE
#define INT_OPT_ROM_REGION_FCOE_NVRAM_BKP_EXP         0xBF
#define INT_OPT_ROM_REGION_NVRAM_BKP_EXP              0xC0
#define INT_OPT_ROM_REGION_FCOE_NPIV_CONFIG_0         0xC2
#define INT_OPT_ROM_REGION_FCOE_NPIV_CONFIG_1         0xC3
#define INT_OPT_ROM_REGION_FCOE_FW_BKP                0xC4
#define INT_OPT_ROM_REGION_WINDOWS_BOOTCODE_DEBUG_USE 0xC5
#define INT_OPT_ROM_REGION_COMMON_FCOE_VPD            0xC6
#define INT_OPT_ROM_REGION_COMMON_ISCSI_VPD           0xC7
#define INT_OPT_ROM_REGION_NIC_BOOTCODE_EXP           0xC8
#define INT_OPT_ROM_REGION_FCOE_BOOTCODE_EXP          0xC9
#define INT_OPT_ROM_REGION_MAIN_JUMP_TABLE            0xCE
#define INT_OPT_ROM_REGION_PEP_BOARD_CONFIG           0xCF
#define INT_OPT_ROM_REGION_FW_PRELOAD_TABLE           0xD0
#define INT_OPT_ROM_REGION_PEP_FW                     0xD1
#define INT_OPT_ROM_REGION_PEP_SOFTROM_FW             0xD2
#define INT_OPT_ROM_REGION_MPI_FW                     0xD3
#define INT_OPT_ROM_REGION_FC_VPD_2                   0xD4
#define INT_OPT_ROM_REGION_FC_NVRAM_2                 0xD5
#define INT_OPT_ROM_REGION_FC_VPD_3                   0xD6
#define INT_OPT_ROM_REGION_FC_NVRAM_3                 0xD7
#define INT_OPT_ROM_REGION_FC_VPD_2_BKP               0xD8
#define INT_OPT_ROM_REGION_FC_NVRAM_2_BKP             0xD9
#define INT_OPT_ROM_REGION_FC_VPD_3_BKP               0xDA
#define INT_OPT_ROM_REGION_FC_NVRAM_3_BKP             0xDB
#define INT_OPT_ROM_REGION_ALT_BOOTLOADER             0xE6
#define INT_OPT_ROM_REGION_ISCSI_IFCB_BKP             0xE7
#define INT_OPT_ROM_REGION_ALT_RESET_INIT             0xE8
#define INT_OPT_ROM_REGION_ALT_MINIDUMP_TEMPLATE      0xE9
#define INT_OPT_ROM_REGION_ALT_NIC_BOOTCODE           0xEA
#define INT_OPT_ROM_REGION_ALT_FCOE_BOOTCODE          0xEB
#define INT_OPT_ROM_REGION_ALT_ISCSI_BOOTCODE         0xEC
#define INT_OPT_ROM_REGION_10GBT_PHY_FW               0xED
#define INT_OPT_ROM_REGION_ALT_10GBT_PHY_FW           0xEF
#define INT_OPT_ROM_REGION_ALT_MPI_FW                 0xF0
#define INT_OPT_ROM_REGION_ALT_PEP_FW                 0xF1
#define INT_OPT_ROM_REGION_ALL                        0xFF
#define INT_OPT_ROM_REGION_INVALID                    0xFFFFFFFFu

/* Attribute byte of a region entry (bits 16-23 of its code word). */
#define ATTRIBUTE_READ_ONLY 0x01
#define ATTRIBUTE_RESET_ONLY 0x02
#define ATTRIBUTE_READ_AND_RESET 0x03
#define ATTRIBUTE_DATA_RELOAD_ONLY 0x04
#define ATTRIBUTE_DATA_RELOAD_READ 0x05
#define ATTRIBUTE_DATA_RELOAD_RESET 0x06
#define ATTRIBUTE_DATA_RELOAD_RESET_READ 0x07

/* The same bits as seen in the code word. */
#define VT_REGION_CODE_MASK 0x000000FFu
#define VT_REGION_READ_ONLY_BIT 0x00010000u     /* bit 16 */
#define VT_REGION_RESET_RELOAD_MASK 0x00060000u /* bits 17 and 18 */

/* Where the FLT lies in the flash of the chips that have one. */
#define INT_OPT_ROM_FLT_ADDR_H141T 0x141000u /* BIRCH1, BIRCH2 */
#define INT_OPT_ROM_FLT_ADDR_H361T 0x361000u /* ELM1 */
#define INT_OPT_ROM_FLT_ADDR_H3F1T 0x3F1000u /* CEDAR1, DOGWOOD, FIR, GINKGO1, HAZEL1 */

/* The FLT is read as one block of this size: header and entries must fit. */
#define VT_FLT_BLOCK_SIZE 4096u
#define VT_FLT_HEADER_SIZE 8u
#define VT_FLT_MAX_LENGTH (VT_FLT_BLOCK_SIZE - VT_FLT_HEADER_SIZE) /* 4088 */

/* One region entry: the FLT's on-flash form, little-endian, and the
 * in-memory region table alike. */
struct vt_flash_region {
    uint32_t code;  /* bits 0-7 region code, bits 16-23 attribute byte */
    uint32_t size;  /* bytes; 0: the region is absent */
    uint32_t start; /* flash address of the first byte */
    uint32_t end;   /* flash address of the last byte (kept, not used) */
};
static_assert(sizeof(vt_flash_region) == 16, "vt_flash_region is 16 bytes");
static_assert(sizeof(vt_flt_header) == VT_FLT_HEADER_SIZE, "vt_flt_header is 8 bytes");

/* Built-in layouts: ALDER1, ALDER2, ASPEN1, ASPEN2, ACACIA1 (1 MiB flash,
 * no FLT) and BIRCH1/BIRCH2 whose FLT is invalid (2 MiB flash). */
extern const vt_flash_region vt_alder1_layout[7];
extern const vt_flash_region vt_birch_layout[17];

/* Checks an FLT block of `block_len` bytes as read from flash.  Returns 0
 * when it is valid and sets *length to the header's entry length; else
 * returns the error-log message that tells why ("): Invalid flt ..."). */
const char *vt_flt_check(const uint8_t *block, uint32_t block_len, uint16_t *length);

/* Builds the region table of the port's adapter record (flt, flt_len,
 * flt_header).  VTFCAPI_SUCCESS or VTFCAPI_FAILED. */
uint32_t vtfcapi_set_flash_layout(vt_priv_db *pdb);

/* Start address and size of `region` (compared with the whole 32-bit code:
 * codes above 0xFF never match).  The first entry with that code decides.
 * 0 when the region exists with a non-zero size, else 1 (outputs 0). */
uint32_t vtfcapi_map_region(const vt_priv_db *pdb, uint32_t region, uint64_t *start_addr,
                            uint64_t *region_size);

/* 0 (yes) when any entry of `region` carries the read-only attribute,
 * respectively the reset or data-reload attribute; else 1 (no). */
uint32_t vtfcapi_is_readonly_region(const vt_priv_db *pdb, uint32_t region);
uint32_t vtfcapi_is_region_reset_needed(const vt_priv_db *pdb, uint32_t region);

/* Restarts whatever firmware component must take up the new contents of
 * `Region` (a region code or a RESET_... code), on this port or on all
 * ports of the card as the chip requires.  0, or the driver status of the
 * first activation that failed. */
uint32_t vtfcapi_reset_region(vt_priv_db *pdb, uint32_t Region);

#endif
