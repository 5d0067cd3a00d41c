/* Flash, offered to the layers above: the NVRAM of a port (where each
 * family keeps it, its checksum) and the parameters of the 512-byte ALDER
 * layout that the vendor API reads and edits by name in a caller-held
 * image.
 *
 * Adapters whose driver keeps the NVRAM (ALDER, ASPEN, ACACIA, BIRCH) move
 * it with VT_READ_NVRAM and VT_WRITE_NVRAM; the others keep it in a flash
 * region that the library reads and writes itself, computing the checksum
 * and restarting the port's firmware afterwards. */
#ifndef VT_NVRAM_H
#define VT_NVRAM_H

#include <cstdint>

#include "vt_ports.h"

/* Offset entry of a parameter the layout does not have. */
#define HX_UNDEFINED_OFFSET 0xDEADDEADu

/* Parameters are numbered as the vendor API's EnumNVRAMVar numbers them
 * (NVRAMVarId 0 .. NVRAMVarEnableFabricAssgBootLun 131); the vendor API
 * checks that its numbers and these agree.  Two numbers matter here: the
 * identifier, read and written as a whole word, and the checksum word. */
#define VT_NVRAM_PARAM_COUNT 132u
#define VT_NVRAM_PARAM_ID 0u
#define VT_NVRAM_PARAM_CHECKSUM 129u

/* Bytes of an NVRAM image in this layout (HXPGT_NVRAM_SIZE of the vendor
 * API). */
#define VT_NVRAM_IMAGE_SIZE 512u

/* Byte offset of the 32-bit little-endian word holding each parameter.
 * Byte-sized fields at unaligned offsets are reached through the word that
 * starts at their byte, so an image must extend 4 bytes past the highest
 * offset used (0x1FC): VT_NVRAM_IMAGE_SIZE bytes. */
inline constexpr uint32_t vt_nvram_offset_alder[VT_NVRAM_PARAM_COUNT] = {
    0x000, 0x004, HX_UNDEFINED_OFFSET, 0x02C, 0x02C, 0x02C, 0x02C, 0x02C,  /* 0-7 */
    0x02C, 0x02C, 0x02C, 0x02C, 0x02C, 0x02C, 0x02C, 0x02C,  /* 8-15 */
    0x02C, 0x02C, 0x02C, 0x00C, 0x010, 0x00E, 0x024, HX_UNDEFINED_OFFSET,  /* 16-23 */
    0x014, 0x015, 0x016, 0x017, 0x018, 0x019, 0x01A, 0x01B,  /* 24-31 */
    0x012, HX_UNDEFINED_OFFSET, 0x02A, 0x01C, 0x01D, 0x01E, 0x01F, 0x020,  /* 32-39 */
    0x021, 0x022, 0x023, 0x030, 0x030, 0x030, 0x030, 0x030,  /* 40-47 */
    0x030, HX_UNDEFINED_OFFSET, HX_UNDEFINED_OFFSET, HX_UNDEFINED_OFFSET, HX_UNDEFINED_OFFSET, 0x028, 0x034, 0x034,  /* 48-55 */
    0x034, 0x034, 0x100, HX_UNDEFINED_OFFSET, 0x100, 0x100, HX_UNDEFINED_OFFSET, HX_UNDEFINED_OFFSET,  /* 56-63 */
    HX_UNDEFINED_OFFSET, HX_UNDEFINED_OFFSET, HX_UNDEFINED_OFFSET, 0x100, 0x100, HX_UNDEFINED_OFFSET, HX_UNDEFINED_OFFSET, HX_UNDEFINED_OFFSET,  /* 64-71 */
    0x114, 0x115, 0x116, 0x117, 0x118, 0x119, 0x11A, 0x11B,  /* 72-79 */
    0x11C, 0x148, 0x154, 0x150, HX_UNDEFINED_OFFSET, HX_UNDEFINED_OFFSET, HX_UNDEFINED_OFFSET, HX_UNDEFINED_OFFSET,  /* 80-87 */
    HX_UNDEFINED_OFFSET, HX_UNDEFINED_OFFSET, HX_UNDEFINED_OFFSET, HX_UNDEFINED_OFFSET, 0x144, 0x144, 0x144, 0x144,  /* 88-95 */
    0x144, 0x156, 0x120, 0x121, 0x122, 0x123, 0x124, 0x125,  /* 96-103 */
    0x126, 0x127, 0x128, 0x12C, 0x12D, 0x12E, 0x12F, 0x130,  /* 104-111 */
    0x131, 0x132, 0x133, 0x134, 0x138, 0x139, 0x13A, 0x13B,  /* 112-119 */
    0x13C, 0x13D, 0x13E, 0x13F, 0x140, 0x1F8, 0x1FA, 0x1F8,  /* 120-127 */
    0x1FA, 0x1FC, 0x02C, 0x19C,  /* 128-131 */
};

/* Lowest bit of each field in its word. */
inline constexpr uint8_t vt_nvram_bit_loc_alder[VT_NVRAM_PARAM_COUNT] = {
     0,  0,  0,  0,  1,  2,  3,  4,  /* 0-7 */
     5,  6,  7,  8,  9, 10, 11, 12,  /* 8-15 */
    13, 14, 15,  0,  0,  0,  0,  0,  /* 16-23 */
     0,  0,  0,  0,  0,  0,  0,  0,  /* 24-31 */
     0,  0,  0,  0,  0,  0,  0,  0,  /* 32-39 */
     0,  0,  0,  0,  4,  7,  8,  9,  /* 40-47 */
    12,  0,  0,  0,  0,  0,  0,  4,  /* 48-55 */
     6, 13,  1,  0,  3,  4,  0,  0,  /* 56-63 */
     0,  0,  0, 10, 11,  0,  0,  0,  /* 64-71 */
     0,  0,  0,  0,  0,  0,  0,  0,  /* 72-79 */
     0,  0,  0,  0,  0,  0,  0,  0,  /* 80-87 */
     0,  0,  0,  0,  0,  1,  3,  5,  /* 88-95 */
     7,  0,  0,  0,  0,  0,  0,  0,  /* 96-103 */
     0,  0,  0,  0,  0,  0,  0,  0,  /* 104-111 */
     0,  0,  0,  0,  0,  0,  0,  0,  /* 112-119 */
     0,  0,  0,  0,  0,  0,  0,  0,  /* 120-127 */
     0,  0,  6,  0,  /* 128-131 */
};

/* Width of each field in bits (0 for the parameters the layout lacks). */
inline constexpr uint8_t vt_nvram_bit_len_alder[VT_NVRAM_PARAM_COUNT] = {
    32, 16,  0,  1,  1,  1,  1,  1,  /* 0-7 */
     1,  1,  1,  1,  1,  1,  1,  1,  /* 8-15 */
     1,  1,  1, 16, 16, 16,  8,  0,  /* 16-23 */
     8,  8,  8,  8,  8,  8,  8,  8,  /* 24-31 */
    16,  0, 16,  8,  8,  8,  8,  8,  /* 32-39 */
     8,  8,  8,  4,  3,  1,  1,  1,  /* 40-47 */
     1,  0,  0,  0,  0, 16,  1,  2,  /* 48-55 */
     1,  3,  1,  0,  1,  1,  0,  0,  /* 56-63 */
     0,  0,  0,  1,  1,  0,  0,  0,  /* 64-71 */
     8,  8,  8,  8,  8,  8,  8,  8,  /* 72-79 */
    16,  8, 16, 16,  0,  0,  0,  0,  /* 80-87 */
     0,  0,  0,  0,  1,  1,  1,  1,  /* 88-95 */
     1, 16,  8,  8,  8,  8,  8,  8,  /* 96-103 */
     8,  8, 16,  8,  8,  8,  8,  8,  /* 104-111 */
     8,  8,  8, 16,  8,  8,  8,  8,  /* 112-119 */
     8,  8,  8,  8, 16, 16, 16, 16,  /* 120-127 */
    16, 32,  1,  1,  /* 128-131 */
};

/* Entry n is 2^n - 1. */
inline constexpr uint32_t vt_nvram_bitmask[33] = {
    0x00000000, 0x00000001, 0x00000003, 0x00000007, 0x0000000F, 0x0000001F, 0x0000003F,
    0x0000007F, 0x000000FF, 0x000001FF, 0x000003FF, 0x000007FF, 0x00000FFF, 0x00001FFF,
    0x00003FFF, 0x00007FFF, 0x0000FFFF, 0x0001FFFF, 0x0003FFFF, 0x0007FFFF, 0x000FFFFF,
    0x001FFFFF, 0x003FFFFF, 0x007FFFFF, 0x00FFFFFF, 0x01FFFFFF, 0x03FFFFFF, 0x07FFFFFF,
    0x0FFFFFFF, 0x1FFFFFFF, 0x3FFFFFFF, 0x7FFFFFFF, 0xFFFFFFFF,
};

/* True on the families whose NVRAM is a flash region (CEDAR1, ELM1, FIR1,
 * FIR2, GINKGO1, HAZEL1, DOGWOOD1-3). */
bool vtfcapi_is_flash_nvram(const vt_priv_db *pdb);

/* The port's NVRAM region by family and PCI function: NVRAM_0/NVRAM_1 on
 * CEDAR1, ELM1, FIR1, FIR2 (even/odd function); FCOE_NVRAM_0/FCOE_NVRAM_1
 * on GINKGO1, HAZEL1; NVRAM_0, NVRAM_1, FC_NVRAM_2, FC_NVRAM_3 for
 * functions 0 to 3 of a DOGWOOD.  INT_OPT_ROM_REGION_INVALID (which no
 * region table holds) for the driver-based families and a DOGWOOD
 * function above 3. */
uint32_t vtfcapi_nvram_region(const vt_priv_db *pdb);

/* Sets the last of the size / 4 little-endian words of `image` to the two's
 * complement of the sum of the words before it (size at least 4). */
void vtfcapi_nvram_set_checksum(uint8_t *image, uint32_t size);

/* The value of parameter `nvar` of the image `nvram` (VT_NVRAM_IMAGE_SIZE
 * bytes at least): the whole word at 0 for the identifier;
 * 0 for a number above 131 or a parameter the layout lacks. */
uint32_t vtfcapi_get_nvram_param(const uint8_t *nvram, uint32_t nvar);

/* Stores `setto` into parameter `nvar` of the image (the field's other
 * bits and the checksum word are kept).  The identifier takes the four bytes
 * of setto, little-endian, as text: from the first zero byte on the rest
 * become zero.  0, or EXT_STATUS_INVALID_PARAM for a number above 131. */
uint32_t vtfcapi_set_nvram_param(uint8_t *nvram, uint32_t nvar, uint32_t setto);

#endif
