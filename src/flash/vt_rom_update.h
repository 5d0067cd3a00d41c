/* Flash, offered to the layers above: the careful region write of an
 * option ROM update.  It reads the current region, carries the settings the
 * running x86 BIOS keeps inside its own image (its "SVID" value and the
 * 512-byte settings span after the "MERVC " NVRAM defaults marker) over
 * into the new boot images, doubles the BIRCH boot area, writes, and
 * refreshes the VPD and (MEZZ_A) FRU version records.
 *
 * This layer does not know the vendor API's codes: the caller hands them
 * in (vt_rom_codes), together with its translation of driver statuses, so
 * that the result and the exit line are the vendor API's code. */
#ifndef VT_ROM_UPDATE_H
#define VT_ROM_UPDATE_H

#include <cstddef>
#include <cstdint>

#include "vt_ports.h"

/* Offsets and values inside one boot image. */
#define BIOS_IMAGE_LENGTH_OFFSET 2u /* image size in BIOS_BLOCK_SIZE units */
#define BIOS_BLOCK_SIZE 512u
#define BIOS_PCIR_OFFSET 24u        /* 16-bit offset of the PCI data structure */
#define IMAGE_CODE_TYPE_OFFSET 20u  /* in the PCI data structure */
#define BIOS_CODE_TYPE 0u
#define FCODE_CODE_TYPE 1u
#define EFI_CODE_TYPE 3u
#define VENDOR_ID_OFFSET_CHECK_1 28u /* "SVID" at 28..31 */
#define VENDOR_ID_OFFSET_1 32u       /* its 16-bit value at 32..33 */
#define VENDOR_ID_OFFSET_2 33u
#define VT_SVID_TEXT "SVID"
#define VT_NVRAM_DEFAULTS_MARKER "MERVC " /* six characters */
#define VT_NVRAM_DEFAULTS_MARKER_LEN 6u
#define VT_NVRAM_DEFAULTS_SKIP 2u     /* the settings span starts 2 bytes into the marker */
#define VT_NVRAM_DEFAULTS_SPAN 512u   /* bytes of settings that belong to the adapter */
#define VT_NVRAM_DEFAULTS_SCAN 0x1FFFAu /* start offsets 0 to 0x1FFF9 */
#define MAX_IMAGES 10u

/* BIRCH boot area: 512 KiB, the second half a copy of the first. */
#define VT_BIRCH_BOOT_AREA 0x80000u
#define VT_BIRCH_BOOT_HALF 0x40000u

/* What a carry-over did (for logs and tests). */
struct vt_carry_report {
    bool bios_found;      /* the current region starts with an x86 BIOS image */
    bool current_marker;  /* it holds a settings span inside the bytes read */
    uint32_t images;      /* images of the new chain examined */
    uint32_t svid_copied; /* images that took the current SVID value */
    uint32_t spans_copied;/* images that took the current settings span */
    uint32_t unchanged;   /* x86 images left as they were: span not patchable */
};

/* Carries the BIOS settings of `cur` (the current region, cur_len bytes
 * read) into the new chain `buf` (buf_len bytes) in place.  Never reads or
 * writes outside the two; every patched image is re-summed.  `name` is the
 * function the log lines are written under. */
vt_carry_report vt_bios_carry_over(const char *name, const uint8_t *cur, size_t cur_len,
                                   uint8_t *buf, size_t buf_len);

/* Codes of the calling interface. */
struct vt_rom_codes {
    uint32_t invalid_parameter;
    uint32_t out_of_memory;
    uint32_t vpd_update_failed;
    uint32_t (*translate)(uint64_t driver_status);
};

/* The careful write of `BufferSize` bytes of `pBuffer` (changed in place by
 * the carry-over) at `start_addr` of region `region` (`region_size` bytes).
 * 0 or a code of `codes`.  A write that fails writes the previous contents
 * back (the whole BIRCH boot area there) and returns the write's status. */
uint32_t vtfcapi_preserve_update_flash(vt_priv_db *pdb, uint8_t *pBuffer, uint32_t BufferSize,
                                       uint32_t region, uint32_t start_addr,
                                       uint32_t region_size, const vt_rom_codes &codes);

#endif
