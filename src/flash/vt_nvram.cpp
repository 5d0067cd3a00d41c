// NVRAM of a port: its region, its checksum, and the parameters of the
// 512-byte ALDER layout in a caller-held image.

#include "vt_nvram.h"

#include "vt_bytes.h"
#include "vt_log.h"
#include "vt_regions.h"

// Picks the flash region that holds a port's NVRAM and edits parameters inside an image the caller
// owns; nothing here touches flash itself. Reads and writes go through the same three tables,
// which give each parameter's word offset, lowest bit and width. A write leaves the checksum word
// as it was, so the checksum has to be set after the last edit for the image to sum to zero again.
static_assert(vt_nvram_offset_alder[VT_NVRAM_PARAM_CHECKSUM] + 4 == VT_NVRAM_IMAGE_SIZE,
              "the checksum is the last word of the image");
static_assert(vt_nvram_bitmask[32] == 0xFFFFFFFFu && vt_nvram_bitmask[0] == 0, "bit masks");

namespace {

// The range test comes first because it guards the table index; the other helper relies on this
// check having passed.
bool present(uint32_t nvar)
{
    return nvar < VT_NVRAM_PARAM_COUNT && vt_nvram_offset_alder[nvar] != HX_UNDEFINED_OFFSET;
}

/* The field's value without the entry and exit lines. */
uint32_t field_value(const uint8_t *nvram, uint32_t nvar)
{
    const uint32_t word = vt_le32(nvram + vt_nvram_offset_alder[nvar]);
    if (nvar == VT_NVRAM_PARAM_ID)
        return word;
    // For parameter 44 (bit 4, width 3) a word of 0x50 gives (0x50 >> 4) & 7 = 5.
    return (word >> vt_nvram_bit_loc_alder[nvar]) &
           vt_nvram_bitmask[vt_nvram_bit_len_alder[nvar]];
}

} // namespace

bool vtfcapi_is_flash_nvram(const vt_priv_db *pdb)
{
    return IS_CEDAR1(pdb) || IS_ELM1(pdb) || IS_FIR(pdb) || IS_GINKGO1(pdb) || IS_HAZEL1(pdb) ||
           IS_DOGWOOD(pdb);
}

uint32_t vtfcapi_nvram_region(const vt_priv_db *pdb)
{
    if (pdb == nullptr || pdb->hw_info == nullptr)
        return INT_OPT_ROM_REGION_INVALID;
    const uint16_t func = pdb->hw_info->pci_func_num;
    const bool odd = (func & 1) != 0;
    if (IS_CEDAR1(pdb) || IS_ELM1(pdb) || IS_FIR(pdb))
        return odd ? INT_OPT_ROM_REGION_NVRAM_1 : INT_OPT_ROM_REGION_NVRAM_0;
    if (IS_GINKGO1(pdb) || IS_HAZEL1(pdb))
        return odd ? INT_OPT_ROM_REGION_FCOE_NVRAM_1 : INT_OPT_ROM_REGION_FCOE_NVRAM_0;
    if (IS_DOGWOOD(pdb)) {
        switch (func) {
        case 0: return INT_OPT_ROM_REGION_NVRAM_0;
        case 1: return INT_OPT_ROM_REGION_NVRAM_1;
        case 2: return INT_OPT_ROM_REGION_FC_NVRAM_2;
        case 3: return INT_OPT_ROM_REGION_FC_NVRAM_3;
        default: return INT_OPT_ROM_REGION_INVALID; /* a DOGWOOD has four functions */
        }
    }
    return INT_OPT_ROM_REGION_INVALID;
}

void vtfcapi_nvram_set_checksum(uint8_t *image, uint32_t size)
{
    // Bytes past the last whole word are neither summed nor changed.
    const uint32_t n = size / 4;
    if (image == nullptr || n == 0)
        return;
    uint32_t sum = 0;
    for (uint32_t i = 0; i + 1 < n; ++i)
        sum += vt_le32(image + 4 * i);
    // Makes all the words add up to zero modulo 2^32: after words 1 and 2 the last becomes
    // 0xFFFFFFFD.
    vt_put_le32(image + 4 * (n - 1), 0u - sum);
}

uint32_t vtfcapi_get_nvram_param(const uint8_t *nvram, uint32_t nvar)
{
    static const char fn[] = "vtfcapi_get_nvram_param";
    vt_trace(fn, ": entered. nvar=%u", nvar);
    // A caller cannot tell this 0 from a field that really holds 0.
    if (nvram == nullptr || !present(nvar))
        return 0;
    if (nvar == VT_NVRAM_PARAM_ID) {
        vt_trace(fn, ": getting NVRAMVarId.");
        return vt_le32(nvram);
    }
    const uint32_t offset = vt_nvram_offset_alder[nvar];
    vt_trace(fn, ": accessing nvram struct at offset=%x", offset);
    vt_trace(fn, ": calc from val=%x", vt_le32(nvram + offset));
    const uint32_t val = field_value(nvram, nvar);
    vt_trace(fn, ": exiting. returning val=%x", val);
    return val;
}

uint32_t vtfcapi_set_nvram_param(uint8_t *nvram, uint32_t nvar, uint32_t setto)
{
    static const char fn[] = "vtfcapi_set_nvram_param";
    vt_trace(fn, ": entered. nvar=%u", nvar);
    if (nvram == nullptr || nvar >= VT_NVRAM_PARAM_COUNT)
        return EXT_STATUS_INVALID_PARAM;
    // Setting a parameter the layout lacks reports success and changes nothing.
    if (!present(nvar) || field_value(nvram, nvar) == setto)
        return 0;
    if (nvar == VT_NVRAM_PARAM_ID) {
        vt_trace(fn, ": setting NVRAMVarId.");
        /* The identifier is text: its bytes up to the first zero byte, the
         * rest of the word zero. */
        bool ended = false;
        for (int i = 0; i < 4; ++i) {
            const uint8_t b = static_cast<uint8_t>(setto >> (8 * i));
            // Once set, the flag stays set, so 0x44004241 is stored as the bytes 41 42 00 00.
            ended = ended || b == 0;
            nvram[i] = ended ? 0 : b;
        }
    } else {
        const uint32_t offset = vt_nvram_offset_alder[nvar];
        const uint32_t mask = vt_nvram_bitmask[vt_nvram_bit_len_alder[nvar]];
        const uint32_t loc = vt_nvram_bit_loc_alder[nvar];
        vt_trace(fn, ": calculation mval from offset=%x", offset);
        const uint32_t word = vt_le32(nvram + offset);
        // Bits of setto above the field's width are dropped, so they cannot spill into
        // neighbouring fields. Storing 2 in parameter 44 of a word 0xFFFFFFFF gives 0x20 |
        // 0xFFFFFF8F = 0xFFFFFFAF.
        const uint32_t mval = ((setto & mask) << loc) | (word & ~(mask << loc));
        vt_trace(fn, ": got mval=%x", mval);
        vt_put_le32(nvram + offset, mval);
    }
    vt_trace(fn, ": exiting.");
    return 0;
}
