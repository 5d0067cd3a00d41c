// Flash layout: the region table of each physical port, built at load from
// the flash layout table (FLT) in the adapter's flash or from a built-in
// layout, and the lookups every flash operation goes through.

#include "vt_regions.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "vt_bytes.h"
#include "vt_flash_io.h"
#include "vt_request.h"
#include "vt_status.h"

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
#error "the region table is the FLT's little-endian form copied as it is"
#endif

namespace {

constexpr vt_flash_region region(uint32_t code, uint32_t start, uint32_t end)
{
    return vt_flash_region{code, end - start + 1, start, end};
}

/* The entries of the port's region table (none without an adapter record
 * or before the table is built). */
struct region_table {
    const vt_flash_region *entries = nullptr;
    uint32_t count = 0;
};

region_table table_of(const vt_priv_db *pdb)
{
    region_table t;
    if (pdb == nullptr || pdb->hw_info == nullptr || pdb->hw_info->flt == nullptr)
        return t;
    t.entries = pdb->hw_info->flt;
    t.count = pdb->hw_info->flt_len / sizeof(vt_flash_region);
    return t;
}

uint32_t handle_of(const vt_priv_db *pdb) { return pdb != nullptr ? pdb->apihandle : 0; }

/* Where the chip keeps its FLT; 0 for chips without one. */
uint32_t flt_address(const vt_priv_db *pdb)
{
    if (IS_BIRCH(pdb))
        return INT_OPT_ROM_FLT_ADDR_H141T;
    if (IS_ELM1(pdb))
        return INT_OPT_ROM_FLT_ADDR_H361T;
    if (IS_CEDAR1(pdb) || IS_DOGWOOD(pdb) || IS_FIR(pdb) || IS_GINKGO1(pdb) || IS_HAZEL1(pdb))
        return INT_OPT_ROM_FLT_ADDR_H3F1T;
    return 0;
}

/* Installs a copy of a built-in layout. */
uint32_t use_builtin(const char *name, vt_priv_db *pdb, const vt_flash_region *layout,
                     uint32_t bytes)
{
    vt_hw_info *hw = pdb->hw_info;
    auto *t = static_cast<vt_flash_region *>(std::calloc(1, bytes));
    if (t == nullptr) {
        vt_err(name, "(%u): api flt alloc failed.", pdb->apihandle);
        return VTFCAPI_FAILED;
    }
    std::memcpy(t, layout, bytes);
    hw->flt = t;
    hw->flt_len = bytes;
    hw->flt_header = vt_flt_header{};
    hw->flt_header.length = static_cast<uint16_t>(bytes);
    vt_trace(name, "(%u): exiting.", pdb->apihandle);
    return VTFCAPI_SUCCESS;
}

} // namespace

const vt_flash_region vt_alder1_layout[7] = {
    region(INT_OPT_ROM_REGION_ALL, 0x000000, 0x0FFFFF),
    region(INT_OPT_ROM_REGION_PHBIOS_PHFCODE_PHEFI, 0x000000, 0x03FFFF),
    region(INT_OPT_ROM_REGION_KV_QOS_0, 0x040000, 0x047FFF),
    region(INT_OPT_ROM_REGION_KV_QOS_1, 0x048000, 0x04FFFF),
    region(INT_OPT_ROM_REGION_NPIV_CONFIG_0, 0x058000, 0x05BFFF),
    region(INT_OPT_ROM_REGION_NPIV_CONFIG_1, 0x05C000, 0x05FFFF),
    region(INT_OPT_ROM_REGION_FW, 0x080000, 0x0FFFFF),
};

const vt_flash_region vt_birch_layout[17] = {
    region(INT_OPT_ROM_REGION_ALL, 0x000000, 0x1FFFFF),
    region(INT_OPT_ROM_REGION_PHBIOS_PHFCODE_PHEFI, 0x000000, 0x03FFFF),
    region(INT_OPT_ROM_REGION_PHBIOS_PHFCODE_PHEFI_EXP, 0x000000, 0x03FFFF),
    region(INT_OPT_ROM_REGION_FW, 0x080000, 0x0BFFFF),
    region(INT_OPT_ROM_REGION_FW_EXP, 0x0C0000, 0x0DFFFF),
    region(INT_OPT_ROM_REGION_FRU_THERMAL, 0x0E0000, 0x0E03FF),
    region(INT_OPT_ROM_REGION_KV_QOS_0, 0x0F0000, 0x0F7FFF),
    region(INT_OPT_ROM_REGION_KV_QOS_1, 0x0F8000, 0x0FFFFF),
    region(INT_OPT_ROM_REGION_FW_DATA, 0x100000, 0x10FFFF),
    region(INT_OPT_ROM_REGION_VPD_HBAPARAM, 0x120000, 0x12FFFF),
    region(INT_OPT_ROM_REGION_VPD_0, 0x120000, 0x1201FF),
    region(INT_OPT_ROM_REGION_NVRAM_0, 0x120200, 0x1203FF),
    region(INT_OPT_ROM_REGION_VPD_1, 0x120400, 0x1205FF),
    region(INT_OPT_ROM_REGION_NVRAM_1, 0x120600, 0x1207FF),
    region(INT_OPT_ROM_REGION_SERDES, 0x148000, 0x14FFFF),
    region(INT_OPT_ROM_REGION_NPIV_CONFIG_0, 0x170000, 0x173FFF),
    region(INT_OPT_ROM_REGION_NPIV_CONFIG_1, 0x174000, 0x177FFF),
};

static_assert(sizeof(vt_alder1_layout) == 112, "vt_alder1_layout is 112 bytes");
static_assert(sizeof(vt_birch_layout) == 272, "vt_birch_layout is 272 bytes");

const char *vt_flt_check(const uint8_t *block, uint32_t block_len, uint16_t *length)
{
    if (block == nullptr || block_len < VT_FLT_HEADER_SIZE)
        return "): Invalid flt header length.";
    const uint16_t len = vt_le16(block + 2);
    /*
     * The FLT is read as one 4096-byte block.  A header length above 4088
     * would put part of the entries (and of the checksummed words) beyond
     * that block: such a table is refused as an invalid length rather than
     * read further, so neither the checksum nor the copy ever looks past
     * the bytes that were read.  (No adapter has a layout of more than 255
     * regions.)
     */
    if (len == 0 || len == 0xFFFF || len > VT_FLT_MAX_LENGTH ||
        uint32_t(len) + VT_FLT_HEADER_SIZE > block_len)
        return "): Invalid flt header length.";
    if (vt_le16(block) != 1)
        return "): Invalid flt header version.";
    uint16_t sum = 0;
    const uint32_t words = (uint32_t(len) + VT_FLT_HEADER_SIZE) / 2;
    for (uint32_t i = 0; i < words; ++i)
        sum = static_cast<uint16_t>(sum + vt_le16(block + 2 * i));
    if (sum != 0)
        return "): Invalid flt checksum.";
    *length = len;
    return nullptr;
}

uint32_t vtfcapi_set_flash_layout(vt_priv_db *pdb)
{
    static const char *const name = __func__;
    vt_trace(name, "(%u): entered.", handle_of(pdb));
    if (pdb == nullptr || pdb->hw_info == nullptr)
        return VTFCAPI_FAILED;
    vt_hw_info *hw = pdb->hw_info;

    /* A table built before is replaced, not leaked. */
    std::free(hw->flt);
    hw->flt = nullptr;
    hw->flt_len = 0;
    hw->flt_header = vt_flt_header{};

    const uint32_t addr = flt_address(pdb);
    if (addr == 0)
        return use_builtin(name, pdb, vt_alder1_layout, sizeof(vt_alder1_layout));

    vt_heap_bytes buf = vt_alloc_zeroed(VT_FLT_BLOCK_SIZE);
    if (!buf) {
        vt_err(name, "(%u): pbuffer alloc failed.", pdb->apihandle);
        return VTFCAPI_FAILED;
    }

    const char *invalid = nullptr;
    uint16_t length = 0;
    if (vtfcapi_read_flash(pdb, buf.get(), VT_FLT_BLOCK_SIZE, addr) != EXT_STATUS_OK)
        invalid = "): read flash failed.";
    else
        invalid = vt_flt_check(buf.get(), VT_FLT_BLOCK_SIZE, &length);

    if (invalid == nullptr) {
        auto *t = static_cast<vt_flash_region *>(std::calloc(1, length));
        if (t == nullptr) {
            vt_err(name, "(%u): flash flt alloc failed.", pdb->apihandle);
            return VTFCAPI_FAILED;
        }
        const uint8_t *b = buf.get();
        hw->flt_header.version = vt_le16(b);
        hw->flt_header.length = vt_le16(b + 2);
        hw->flt_header.checksum = vt_le16(b + 4);
        hw->flt_header.reserved = vt_le16(b + 6);
        std::memcpy(t, b + VT_FLT_HEADER_SIZE, length);
        hw->flt = t;
        hw->flt_len = length;
        vt_trace(name, "(%u): exiting.", pdb->apihandle);
        return VTFCAPI_SUCCESS;
    }

    vt_err(name, "(%u%s", pdb->apihandle, invalid);
    buf.reset();
    if (IS_BIRCH(pdb))
        return use_builtin(name, pdb, vt_birch_layout, sizeof(vt_birch_layout));
    return VTFCAPI_FAILED;
}

uint32_t vtfcapi_map_region(const vt_priv_db *pdb, uint32_t region, uint64_t *start_addr,
                            uint64_t *region_size)
{
    static const char *const name = __func__;
    if (start_addr != nullptr)
        *start_addr = 0;
    if (region_size != nullptr)
        *region_size = 0;

    uint32_t rc = 1;
    const region_table t = table_of(pdb);
    for (uint32_t i = 0; i < t.count; ++i) {
        const vt_flash_region &e = t.entries[i];
        if ((e.code & VT_REGION_CODE_MASK) != region)
            continue;
        /* The first entry with the code decides, even an absent one. */
        if (e.size != 0) {
            if (start_addr != nullptr)
                *start_addr = e.start;
            if (region_size != nullptr)
                *region_size = e.size;
            rc = 0;
        }
        break;
    }
    if (rc != 0)
        vt_err(name, ": exiting. FAILED");
    return rc;
}

namespace {

/* 0 when any entry of `region` has one of `bits` set in its code word. */
uint32_t any_entry_has(const char *name, const vt_priv_db *pdb, uint32_t region, uint32_t bits)
{
    uint32_t rc = 1;
    const region_table t = table_of(pdb);
    for (uint32_t i = 0; i < t.count && rc != 0; ++i) {
        const vt_flash_region &e = t.entries[i];
        if ((e.code & VT_REGION_CODE_MASK) == region && (e.code & bits) != 0)
            rc = 0;
    }
    vt_trace(name, "(%u): exiting. status=%u", handle_of(pdb), rc);
    return rc;
}

} // namespace

uint32_t vtfcapi_is_readonly_region(const vt_priv_db *pdb, uint32_t region)
{
    return any_entry_has(__func__, pdb, region, VT_REGION_READ_ONLY_BIT);
}

uint32_t vtfcapi_is_region_reset_needed(const vt_priv_db *pdb, uint32_t region)
{
    return any_entry_has(__func__, pdb, region, VT_REGION_RESET_RELOAD_MASK);
}
