/* Flash, offered to the layers above: the Vital Product Data of a port (the
 * PCI VPD structure) and the version records derived from it.  Where each
 * family keeps its VPD, looking up one field, rewriting the version
 * keywords after a flash update (both ports of the card), and the FRU
 * EEPROM version records and status pulse of a MEZZ_A mezzanine card.
 *
 * Every walk over a VPD stays inside the bytes that were read: a tag or
 * keyword whose length would carry the walk or a copy past them ends the
 * walk as a failure. */
#ifndef VT_VPD_H
#define VT_VPD_H

#include <unistd.h>

#include <cstdint>

#include "vt_ports.h"

/* VPD image sizes: the 512 bytes every family has, and the 1 KiB of FIR,
 * GINKGO1 and HAZEL1 (the vendor API publishes both, as HXP_VPD_SIZE and
 * HXP_VPD_SIZE_1K). */
#define VT_VPD_SIZE 512u
#define VT_VPD_SIZE_1K 1024u

/* Busy answers: NVRAM and VPD reads and the VPD version writes are tried
 * up to VT_BUSY_ATTEMPTS times, FLASH_SLEEP_TIME seconds apart. */
#define FLASH_SLEEP_TIME 20u
#define VT_BUSY_ATTEMPTS 11u

/* Runs `op` (returning a driver status) again while it answers
 * EXT_STATUS_BUSY, at most VT_BUSY_ATTEMPTS times in all with a sleep of
 * FLASH_SLEEP_TIME seconds between two attempts (none after the last).
 * Returns the last status. */
template <typename Op> inline uint64_t vt_retry_busy(Op &&op)
{
    uint64_t st = op();
    for (uint32_t attempt = 1; st == EXT_STATUS_BUSY && attempt < VT_BUSY_ATTEMPTS; ++attempt) {
        ::sleep(FLASH_SLEEP_TIME);
        st = op();
    }
    return st;
}

/* PCI VPD resource tags. */
#define VPD_TAG_ID_STRING 0x82u  /* large: identifier string (product name) */
#define VPD_TAG_READ_ONLY 0x90u  /* large: read-only keywords */
#define VPD_TAG_READ_WRITE 0x91u /* large: read/write keywords */
#define VPD_TAG_END 0x78u        /* small: end */
#define VPD_LARGE_TAG_HEADER 3u  /* tag byte and 16-bit little-endian length */
#define VPD_KEYWORD_HEADER 3u    /* two name characters and a length byte */

/* FRU EEPROM of a MEZZ_A card (reached over I2C with the FRU option): the
 * four version records, MAX_FRU_SIZE bytes each. */
#define MAX_FRU_SIZE 36u
#define OFFSET_VTFCFW 0x406u
#define OFFSET_VTMBOOT OFFSET_VTFCFW
#define OFFSET_VTFCEFI 0x42Au
#define OFFSET_VTFCFCODE 0x44Eu
#define OFFSET_VTFCBIOS 0x472u
/* Bit of the FRU status register pulsed after a firmware update. */
#define FRU_STATUS_PULSE_BIT 0x10u

/* True on the families whose VPD is a flash region the library reads
 * itself (FIR1, FIR2, GINKGO1, HAZEL1, CEDAR1, ELM1, DOGWOOD1-3); the
 * others' VPD goes through the driver. */
bool vtfcapi_is_flash_vpd(const vt_priv_db *pdb);

/* VT_VPD_SIZE_1K on FIR1, FIR2, GINKGO1 and HAZEL1, else VT_VPD_SIZE. */
uint32_t vtfcapi_vpd_size(const vt_priv_db *pdb);

/* The flash region holding the port's VPD: VPD on FIR/GINKGO1/HAZEL1;
 * VPD_0 or VPD_1 by the parity of the PCI function on CEDAR1 and ELM1;
 * VPD_0, VPD_1, FC_VPD_2, FC_VPD_3 for functions 0 to 3 of a DOGWOOD.
 * INT_OPT_ROM_REGION_INVALID (which no region table holds) for the
 * driver-based families and for a DOGWOOD function above 3. */
uint32_t vtfcapi_vpd_region(const vt_priv_db *pdb);

/* Copies one field of the 512-byte (VT_VPD_SIZE) VPD image `pvpd` into
 * `pbuf` (first zeroed, bufsz bytes).  tag_sz 2: `ptag` is a two-character
 * keyword; tag_sz 1 with ptag[0] 0x82: the identifier string.  At most
 * bufsz characters are copied, stopping at a NUL; the copy is not
 * terminated when it fills pbuf.  0 when a non-blank field was copied,
 * else 1. */
uint32_t vtfcapi_get_field_from_vpd(const void *pvpd, const char *ptag, uint32_t tag_sz,
                                    char *pbuf, uint32_t bufsz);
/* The same over an image of `vpd_sz` bytes (for images shorter than 512
 * bytes; the walk never looks beyond 512 bytes either way). */
uint32_t vtfcapi_get_field_from_vpd_n(const void *pvpd, uint32_t vpd_sz, const char *ptag,
                                      uint32_t tag_sz, char *pbuf, uint32_t bufsz);

/* 1 when len is 0 or every character is white space (blank, tab, line
 * feed, vertical tab, form feed, carriage return), else 0. */
uint32_t vtfcapi_is_all_spaces(const char *string, uint32_t len);

/* Rewrites the version keywords (V1 EFI, V3 firmware, V4 BIOS, V5 FCode)
 * of the port's VPD from the image `buffer` (buffer_sz bytes) just written
 * to `region`, recomputes the RV checksum and writes the VPD to this port
 * and to the other port of the card.  0, 1 (refused, malformed VPD or a
 * failed write), or the status of a failed VPD read. */
uint32_t vtfcapi_update_vpd_versions(vt_priv_db *pdb, const uint8_t *buffer, uint64_t buffer_sz,
                                     uint32_t region);

/* MEZZ_A: writes the FRU version records for an image `pbuf` (buf_size
 * bytes) written to region FW (the firmware record) or
 * PHBIOS_PHFCODE_PHEFI (the BIOS, FCode and EFI records of the images
 * found).  Other regions: nothing, 0.  0, 1 (no firmware in an FW image)
 * or the failing I2C status. */
uint32_t vtfcapi_fill_and_update_fru_versions(vt_priv_db *pdb, const uint8_t *pbuf,
                                              uint64_t buf_size, uint32_t region);

/* MEZZ_A, after a firmware update: reads the FRU status register (offset
 * 0) and writes it to offset 1 with FRU_STATUS_PULSE_BIT cleared, then
 * set.  0 or the failing I2C status. */
uint32_t vtfcapi_pulse_fru_status(vt_priv_db *pdb);

#endif
