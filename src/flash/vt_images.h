/* Flash, offered to the layers above: the images kept in the adapter's
 * flash and the versions read out of them.  The PCI expansion ROM chain of
 * the boot code (x86 BIOS, FCode, EFI), the ALDER-style and FIR firmware
 * images, and the MPI, EDC (PHY), PEP and NIC boot code images of converged
 * adapters.
 *
 * Every parser takes the number of bytes that were read and never looks
 * past them: an image length or an offset that points outside those bytes
 * ends the walk as "not found". */
#ifndef VT_IMAGES_H
#define VT_IMAGES_H

#include <cstddef>
#include <cstdint>

#include "vt_ports.h"

/* PCI expansion ROM header (first bytes of each image of the chain). */
struct VT_PACKED vt_pci_rom_header {
    uint16_t signature;   /* 0xAA55: bytes 0x55, 0xAA */
    uint8_t reserved[22]; /* byte 0 (offset 2): image size in 512-byte units */
    uint16_t pcir_offset; /* offset of the PCI data structure in this image */
};
static_assert(sizeof(vt_pci_rom_header) == 26, "vt_pci_rom_header is 26 bytes");
static_assert(offsetof(vt_pci_rom_header, pcir_offset) == 24, "pcir_offset");

/* PCI data structure ("PCIR"). */
struct VT_PACKED vt_pci_data_struct {
    uint32_t signature; /* "PCIR" */
    uint16_t vendor_id;
    uint16_t device_id;
    uint16_t reserved0;
    uint16_t length;
    uint8_t revision;
    uint8_t class_code[3];
    uint16_t image_length;  /* this image, in 512-byte units */
    uint16_t code_revision; /* high byte major, low byte minor */
    uint8_t code_type;      /* ROM_CODE_TYPE_... */
    uint8_t indicator;      /* VT_PDS_LAST_IMAGE: last image of the chain */
    uint16_t reserved1;
};
static_assert(sizeof(vt_pci_data_struct) == 24, "vt_pci_data_struct is 24 bytes");
static_assert(offsetof(vt_pci_data_struct, image_length) == 16, "image_length");
static_assert(offsetof(vt_pci_data_struct, code_type) == 20, "code_type");

/* Indicator bit of the last image of a chain (the vendor API publishes it
 * as HXP_PDS_ID_LAST_IMAGE). */
#define VT_PDS_LAST_IMAGE 0x80u

#define ROM_CODE_TYPE_BIOS 0
#define ROM_CODE_TYPE_FCODE 1
#define ROM_CODE_TYPE_EFI 3
#define VT_ROM_IMAGE_UNIT 512u

/* FIR firmware header, at FIR_FIRMWARE_START of a FIR adapter's flash. */
struct VT_PACKED vt_firmware_header {
    uint32_t signature; /* VT_FLASH_SIG_... */
    uint8_t major;
    uint8_t minor;
    uint16_t subminor;
    uint32_t attributes;
    uint32_t length;
    uint32_t reserved[3];
    uint32_t checksum;
};
static_assert(sizeof(vt_firmware_header) == 32, "vt_firmware_header is 32 bytes");

#define FIR_FIRMWARE_START 0x100000u
#define VT_FLASH_SIG_CRBINIT 0x40400000u
#define VT_FLASH_SIG_PEGTUNE 0x40400001u
#define VT_FLASH_SIG_BOOTLD 0x40400002u
#define VT_FLASH_SIG_FIRMWARE 0x40400003u

/* First word of an EDC (PHY) firmware image. */
#define EDC_FW_SIGNATURE 0x5555BBBBu

/* Offset of the firmware inside a whole-flash (region ALL) image. */
#define VT_ALDER_FW_OFFSET_IN_ALL 0x80000u

/* Window read for each boot code image, and the converged images' reads. */
#define VT_BOOTCODE_WINDOW 256u
#define VT_MPI_EDC_READ_SIZE 0x10000u
#define VT_MPI_PEP_READ_SIZE 256u

/*
 * The first image of the chain at `pbuffer` (`buffer_sz` bytes were read)
 * whose code type is `ctype`, or null.  When `next_image` is given it is
 * set to 0, and to the distance to the next image when the image found is
 * not the last one.
 */
const uint8_t *vtfcapi_find_image(const uint8_t *pbuffer, uint64_t buffer_sz, uint8_t ctype,
                                  uint64_t *next_image);

/* The version of the `ctype` image of the chain, " 3.05" or "100.05", into
 * `version` (`version_size` bytes, NUL included).  0 on success, else 1. */
uint32_t vtfcapi_get_bootcode_version(const uint8_t *pbuf, uint64_t buf_sz, uint8_t ctype,
                                      char *version, uint32_t version_size);

/* The ALDER-style firmware inside `popt_rom` (at VT_ALDER_FW_OFFSET_IN_ALL
 * when `region` is ALL, else at 0) when both of its segments are inside the
 * buffer and sum to 0; else null. */
const uint8_t *vtfcapi_find_alder_fw(const uint8_t *popt_rom, uint64_t buffer_sz,
                                     uint32_t region);

/* Its version " 8.01.02" into `pvstr` (`pvstr_size` bytes); *pret_len (when
 * given) gets the length with the NUL.  1 when found, 0 when not (also when
 * the text does not fit). */
uint32_t vtfcapi_get_alder_fw_version(const uint8_t *pbuffer, uint64_t buffer_sz, char *pvstr,
                                      uint32_t pvstr_size, uint32_t *pret_len, uint32_t region);

/* Flash versions of a FIR1 or FIR2 into the node record: boot code images
 * (BIOS, FCode, EFI) and the firmware header.  Failures are only logged. */
void vtfcapi_read_flash_versions(vt_priv_db *pdb, vt_hba_node *phba_node);

/* Converged adapters: flash versions of the MPI and EDC images, and of the
 * NIC boot code images, into the adapter record's version cache. */
void vtfcapi_get_flash_mpi_edc_versions(vt_priv_db *pdb);
void vtfcapi_get_nic_bootcode_version(vt_priv_db *pdb);

/* DOGWOOD: flash versions of the MPI and PEP images, 4 bytes each. */
void vtfcapi_get_flash_mpi_pep_versions(vt_priv_db *pdb, uint8_t *pmpi, uint8_t *ppep);

#endif
