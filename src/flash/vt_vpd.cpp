// VPD of a port: where it lives, looking up one field, rewriting the
// version keywords after a flash update, and the FRU version records and
// status pulse of a MEZZ_A card.

#include "vt_vpd.h"

#include <cstdio>
#include <cstring>

#include "vt_bytes.h"
#include "vt_flash_io.h"
#include "vt_images.h"
#include "vt_regions.h"
#include "vt_request.h"

namespace {

bool is_white(char c)
{
    // A NUL is not in this list, so a NUL byte counts as content and not as blank. The fixed list
    // also keeps the result independent of the locale.
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

/* Copies a field of `len` bytes the way a bounded string copy does (up to
 * bufsz characters, stopping at a NUL; pbuf is already zeroed).  False,
 * with nothing copied, when the part that would be copied is empty or
 * blank. */
bool copy_field(const uint8_t *src, uint32_t len, char *pbuf, uint32_t bufsz)
{
    // A field of bufsz bytes or more that holds no NUL fills pbuf completely, with no terminator
    // after it.
    const uint32_t n = len < bufsz ? len : bufsz;
    // Only the n bytes that would be copied are tested: three blanks followed by "ABC" are refused
    // when bufsz is 3 and accepted when it is 6. With n equal to 0 the test reports blank, so an
    // empty field or a zero bufsz also ends here.
    if (vtfcapi_is_all_spaces(reinterpret_cast<const char *>(src), n))
        return false;
    for (uint32_t i = 0; i < n && src[i] != 0; ++i)
        pbuf[i] = static_cast<char>(src[i]);
    return true;
}

// Narrower than vtfcapi_is_flash_vpd: FIR, GINKGO1 and HAZEL1 are absent because
// vtfcapi_update_vpd_versions turns them away before it asks. For the remaining chips a false here
// selects the driver's get and set VPD calls instead of flash reads and writes.
bool flash_vpd_for_versions(const vt_priv_db *pdb)
{
    return IS_ELM1(pdb) || IS_CEDAR1(pdb) || IS_DOGWOOD(pdb);
}

} // namespace

/* ------------------------------------------------------------------ */
/* Where the VPD lives                                                  */
/* ------------------------------------------------------------------ */

bool vtfcapi_is_flash_vpd(const vt_priv_db *pdb)
{
    // These are the chips for which vtfcapi_vpd_region can name a region, so a chip added here
    // needs a case there as well.
    return IS_FIR(pdb) || IS_GINKGO1(pdb) || IS_HAZEL1(pdb) || IS_CEDAR1(pdb) || IS_ELM1(pdb) ||
           IS_DOGWOOD(pdb);
}

uint32_t vtfcapi_vpd_size(const vt_priv_db *pdb)
{
    if (IS_FIR(pdb) || IS_GINKGO1(pdb) || IS_HAZEL1(pdb))
        return VT_VPD_SIZE_1K;
    return VT_VPD_SIZE;
}

uint32_t vtfcapi_vpd_region(const vt_priv_db *pdb)
{
    // These chips have one VPD region for all functions, so the answer does not depend on the PCI
    // function number read below.
    if (IS_FIR(pdb) || IS_GINKGO1(pdb) || IS_HAZEL1(pdb))
        return INT_OPT_ROM_REGION_VPD;
    if (pdb == nullptr || pdb->hw_info == nullptr)
        return INT_OPT_ROM_REGION_INVALID;
    const uint16_t func = pdb->hw_info->pci_func_num;
    // Only the lowest bit of the function number counts: functions 0 and 2 share VPD_0, functions
    // 1 and 3 share VPD_1.
    if (IS_CEDAR1(pdb) || IS_ELM1(pdb))
        return (func & 1) ? INT_OPT_ROM_REGION_VPD_1 : INT_OPT_ROM_REGION_VPD_0;
    if (IS_DOGWOOD(pdb)) {
        switch (func) {
        case 0: return INT_OPT_ROM_REGION_VPD_0;
        case 1: return INT_OPT_ROM_REGION_VPD_1;
        case 2: return INT_OPT_ROM_REGION_FC_VPD_2;
        case 3: return INT_OPT_ROM_REGION_FC_VPD_3;
        default: return INT_OPT_ROM_REGION_INVALID; /* a DOGWOOD has four functions */
        }
    }
    return INT_OPT_ROM_REGION_INVALID;
}

/* ------------------------------------------------------------------ */
/* Fields                                                               */
/* ------------------------------------------------------------------ */

uint32_t vtfcapi_is_all_spaces(const char *string, uint32_t len)
{
    // The first non-blank byte decides. A length of 0 never enters the loop and therefore counts
    // as blank, which copy_field relies on to refuse empty fields.
    for (uint32_t i = 0; i < len; ++i)
        if (!is_white(string[i]))
            return 0;
    return 1;
}

uint32_t vtfcapi_get_field_from_vpd(const void *pvpd, const char *ptag, uint32_t tag_sz,
                                    char *pbuf, uint32_t bufsz)
{
    return vtfcapi_get_field_from_vpd_n(pvpd, VT_VPD_SIZE, ptag, tag_sz, pbuf, bufsz);
}

// Walks the VPD item by item from offset 0 and stops at the end tag, at the first item that
// matches, or where an item leaves the image. A one-byte ptag can match only the identifier string
// and a two-byte ptag only a keyword; other tags run to the end and fail. Returns 0 when text was
// copied and 1 otherwise.
uint32_t vtfcapi_get_field_from_vpd_n(const void *pvpd, uint32_t vpd_sz, const char *ptag,
                                      uint32_t tag_sz, char *pbuf, uint32_t bufsz)
{
    static const char fn[] = "vtfcapi_get_field_from_vpd";
    // Cleared before the parameters are checked, so that a caller sees an empty string after each
    // kind of failure. copy_field also depends on these zeros, since it writes no terminator
    // itself.
    if (pbuf != nullptr && bufsz != 0)
        std::memset(pbuf, 0, bufsz);
    if (pvpd == nullptr || ptag == nullptr || pbuf == nullptr || tag_sz == 0) {
        vt_err(fn, ": failed. exiting.");
        return 1;
    }
    const uint8_t *v = static_cast<const uint8_t *>(pvpd);
    const uint32_t limit = vpd_sz < VT_VPD_SIZE ? vpd_sz : VT_VPD_SIZE;
    const bool want_id = tag_sz == 1 && static_cast<uint8_t>(ptag[0]) == VPD_TAG_ID_STRING;
    const bool want_kw = tag_sz == 2;

    bool found = false;
    bool overrun = false;
    uint32_t bidx = 0;
    while (true) {
        if (bidx >= limit) {
            overrun = true;
            break;
        }
        const uint8_t tag = v[bidx];
        if (tag == VPD_TAG_END)
            break;
        // Only the header of a section tag is skipped, not the section's length, so the walk steps
        // into the section and meets its keywords one by one.
        if (tag == VPD_TAG_READ_ONLY || tag == VPD_TAG_READ_WRITE) {
            bidx += VPD_LARGE_TAG_HEADER;
            continue;
        }
        /* The identifier string and keywords both need their header, and
         * the one looked for its data too, inside the image. */
        if (bidx + VPD_KEYWORD_HEADER > limit) {
            overrun = true;
            break;
        }
        const bool is_id = tag == VPD_TAG_ID_STRING;
        // The identifier string has a 16-bit little-endian length after its tag, a keyword a
        // single length byte after its two letters. Length bytes 10 00 (hex) give a 16-byte
        // identifier; a keyword "SN" followed by 0A has 10 data bytes, and the next item starts 13
        // bytes after the "S".
        const uint32_t len = is_id ? vt_le16(v + bidx + 1) : v[bidx + 2];
        const bool wanted = is_id ? want_id
                                  : want_kw && v[bidx] == static_cast<uint8_t>(ptag[0]) &&
                                        v[bidx + 1] == static_cast<uint8_t>(ptag[1]);
        if (wanted) {
            // Data bounds matter only for the item that is copied. An item that is merely skipped
            // may run past the limit; the check at the top of the loop then catches the new offset
            // before anything is read there.
            if (bidx + VPD_KEYWORD_HEADER + len > limit) {
                overrun = true;
                break;
            }
            // The first match decides: a blank field ends the search as a failure, and a later
            // item with the same tag is not tried.
            found = copy_field(v + bidx + VPD_KEYWORD_HEADER, len, pbuf, bufsz);
            break;
        }
        bidx += VPD_KEYWORD_HEADER + len;
    }
    if (overrun)
        vt_err(fn, ": exceeding vpd buf size. bidx=%x", bidx);
    if (!found) {
        vt_err(fn, ": failed. exiting.");
        return 1;
    }
    return 0;
}

/* ------------------------------------------------------------------ */
/* Version keywords                                                     */
/* ------------------------------------------------------------------ */

namespace {

// The two strings continue a log line that already holds "(" and the handle, which is why each one
// starts with a closing parenthesis.
struct boot_keyword {
    uint8_t ctype;
    const char *found;   /* "): efi version=" */
    const char *missing; /* "): efi image not found." */
};

/* V1, V4, V5: the boot code version text, NUL-padded (or cut) to the
 * keyword's data bytes. */
void fill_boot_version(const char *fn, uint32_t h, const boot_keyword &k, const uint8_t *buffer,
                       uint64_t buffer_sz, uint8_t *data, uint32_t len)
{
    char text[20] = {};
    // When the new image has no such boot code, the keyword keeps the version it already had.
    if (vtfcapi_get_bootcode_version(buffer, buffer_sz, k.ctype, text, sizeof text) != 0) {
        vt_err(fn, "(%u%s", h, k.missing);
        return;
    }
    // The FCODE message alone ends in "len=", so it takes the keyword's data length ahead of the
    // version text.
    if (k.ctype == ROM_CODE_TYPE_FCODE) {
        vt_err(fn, "(%u%s%u version=%s", h, k.found, len, text);
    } else {
        vt_err(fn, "(%u%s%s", h, k.found, text);
    }
    const size_t tl = std::strlen(text);
    // All len bytes are rewritten, so nothing of a longer old version remains: "3.02" in an 8-byte
    // keyword becomes four characters and four NULs, and in a 3-byte keyword it becomes "3.0".
    for (uint32_t i = 0; i < len; ++i)
        data[i] = i < tl ? static_cast<uint8_t>(text[i]) : 0;
}

/* V3: the firmware version text with its NUL, at most the keyword's data
 * bytes; any further data bytes stay. */
void fill_fw_version(const char *fn, uint32_t h, const uint8_t *buffer, uint64_t buffer_sz,
                     uint32_t region, uint8_t *data, uint32_t len)
{
    char text[40] = {};
    uint32_t tl = 0;
    // This reader reports success as 1, whereas vtfcapi_get_bootcode_version reports it as 0; the
    // two tests must not be made alike.
    if (vtfcapi_get_alder_fw_version(buffer, buffer_sz, text, sizeof text, &tl, region) != 1) {
        vt_err(fn, "(%u): fw image not found.", h);
        return;
    }
    vt_err(fn, "(%u): fw version=%s", h, text);
    // With tl equal to 8, a 6-byte keyword takes the first 6 bytes and loses the NUL, while a
    // 16-byte keyword takes all 8 and keeps its old bytes 8 to 15.
    std::memcpy(data, text, tl < len ? tl : len);
}

/* Writes the VPD to one port, again while the driver answers busy. */
uint64_t write_vpd(vt_priv_db *p, bool flash, uint64_t start, const uint8_t *vpd, uint32_t size)
{
    // The lambda repeats the whole write from the same unchanged buffer on each attempt. The start
    // offset matters only on the flash path.
    return vt_retry_busy([&]() -> uint64_t {
        return flash ? vtfcapi_write_flash(p, vpd, size, start) : vtfcapi_set_vpd(p, vpd, size);
    });
}

} // namespace

// Works on a copy in memory: read, patch the version keywords, recompute the checksum, and only
// then write. An error in the first three steps therefore leaves the stored VPD as it was. Keyword
// lengths are never changed, so the item layout stays the same and the checksum walk visits the
// same offsets as the keyword walk.
uint32_t vtfcapi_update_vpd_versions(vt_priv_db *pdb, const uint8_t *buffer, uint64_t buffer_sz,
                                     uint32_t region)
{
    static const char fn[] = "vtfcapi_update_vpd_versions";
    const uint32_t h = pdb->apihandle;
    vt_trace(fn, "(%u): entered.", h);
    // vtfcapi_preserve_update_flash tests the chip itself and does not call this function for
    // these families, so its update does not fail here.
    if (IS_FIR(pdb) || IS_GINKGO1(pdb) || IS_HAZEL1(pdb)) {
        vt_err(fn, "(%u): vpd update not allowed.", h);
        return 1;
    }
    vt_heap_bytes vpd = vt_alloc_zeroed(VT_VPD_SIZE);
    if (!vpd) {
        vt_err(fn, "(%u): vpd malloc failed.", h);
        return 1;
    }
    uint8_t *v = vpd.get();

    /* 1. This port's VPD. */
    const bool in_flash = flash_vpd_for_versions(pdb);
    uint32_t vpd_size = VT_VPD_SIZE;
    uint64_t start0 = 0;
    uint64_t st = 0;
    if (in_flash) {
        uint64_t size = 0;
        // A region smaller than the buffer is refused, because the read below takes VT_VPD_SIZE
        // bytes and would run into whatever follows the region.
        if (vtfcapi_map_region(pdb, INT_OPT_ROM_REGION_VPD_0, &start0, &size) != 0 ||
            size < VT_VPD_SIZE) {
            vt_err(fn, "(%u): map region failed for port 0.", h);
            return 1;
        }
        st = vt_retry_busy([&] { return vtfcapi_read_flash(pdb, v, VT_VPD_SIZE, start0); });
    } else {
        st = vt_retry_busy([&] {
            // The driver gets this size by pointer and may change it, so each retry must start
            // again from the full buffer size.
            vpd_size = VT_VPD_SIZE;
            return vtfcapi_get_vpd(pdb, v, &vpd_size);
        });
    }
    if (st != EXT_STATUS_OK) {
        vt_err(fn, "(%u): get vpd failed, status=%u", h, st);
        return static_cast<uint32_t>(st);
    }
    // The buffer holds VT_VPD_SIZE bytes, and both walks and the writes use vpd_size as their
    // bound, so a larger reported size must not get through.
    if (vpd_size > VT_VPD_SIZE)
        vpd_size = VT_VPD_SIZE;

    /* 2. Version keywords. */
    static const boot_keyword efi = {ROM_CODE_TYPE_EFI, "): efi version=",
                                     "): efi image not found."};
    static const boot_keyword bios = {ROM_CODE_TYPE_BIOS, "): bios version=",
                                      "): bios image not found."};
    static const boot_keyword fcode = {ROM_CODE_TYPE_FCODE, "): fcode version len=",
                                       "): fcode version not found."};
    uint32_t bidx = 0;
    // Stricter than the field lookup: an item that does not fit, or a missing end tag, abandons
    // the update before anything is written.
    for (;;) {
        if (bidx >= vpd_size) {
            vt_err(fn, "(%u): exceeding vpd buf size. bidx=%x", h, bidx);
            return 1;
        }
        const uint8_t code = v[bidx];
        vt_err(fn, "(%u): code=%x", h, code);
        if (code == VPD_TAG_END)
            break;
        if (code == VPD_TAG_READ_ONLY || code == VPD_TAG_READ_WRITE) {
            bidx += VPD_LARGE_TAG_HEADER;
            continue;
        }
        if (bidx + VPD_KEYWORD_HEADER > vpd_size) {
            vt_err(fn, "(%u): exceeding vpd buf size. bidx=%x", h, bidx);
            return 1;
        }
        // Handled before the keyword code because its length is 16 bits wide; read as a keyword,
        // only the high byte of that length would be used and the walk would land inside the
        // string.
        if (code == VPD_TAG_ID_STRING) {
            bidx += VPD_LARGE_TAG_HEADER + vt_le16(v + bidx + 1);
            continue;
        }
        const uint32_t len = v[bidx + 2];
        // The fill functions write up to len bytes at data, so the whole keyword has to lie inside
        // the VPD first.
        if (bidx + VPD_KEYWORD_HEADER + len > vpd_size) {
            vt_err(fn, "(%u): exceeding vpd buf size. bidx=%x", h, bidx);
            return 1;
        }
        uint8_t *data = v + bidx + VPD_KEYWORD_HEADER;
        // V1 takes the EFI version, V3 the firmware, V4 the BIOS and V5 the FCODE. Another V
        // keyword is logged and left alone, and keywords with a different first letter pass
        // silently.
        if (code == 'V') {
            switch (v[bidx + 1]) {
            case '1': fill_boot_version(fn, h, efi, buffer, buffer_sz, data, len); break;
            case '3': fill_fw_version(fn, h, buffer, buffer_sz, region, data, len); break;
            case '4': fill_boot_version(fn, h, bios, buffer, buffer_sz, data, len); break;
            case '5': fill_boot_version(fn, h, fcode, buffer, buffer_sz, data, len); break;
            default: {
                const char c[2] = {static_cast<char>(v[bidx + 1]), 0};
                vt_err(fn, "(%u): unrecognized version=%s", h, c);
                break;
            }
            }
        }
        bidx += VPD_KEYWORD_HEADER + len;
    }

    /* 3. RV checksum: the bytes from 0 through its first data byte sum to
     * 0.  An end tag before RV leaves the checksum as it is. */
    uint8_t sum = 0;
    // The walk restarts from offset 0 after the keywords are filled, because the checksum has to
    // cover the new version text.
    bidx = 0;
    for (;;) {
        if (bidx >= vpd_size) {
            vt_err(fn, "(%u): exceeding vpd buf size during chksum. bidx=%x", h, bidx);
            return 1;
        }
        const uint8_t code = v[bidx];
        if (code == VPD_TAG_END)
            break;
        // For a section tag just the header is added to the sum here; the section's contents
        // follow as separate items, so no byte is counted twice.
        uint32_t n = VPD_LARGE_TAG_HEADER;
        bool rv = false;
        if (code != VPD_TAG_READ_ONLY && code != VPD_TAG_READ_WRITE) {
            if (bidx + VPD_KEYWORD_HEADER > vpd_size) {
                vt_err(fn, "(%u): exceeding vpd buf size during chksum. bidx=%x", h, bidx);
                return 1;
            }
            const uint32_t len = code == VPD_TAG_ID_STRING ? vt_le16(v + bidx + 1) : v[bidx + 2];
            n = VPD_KEYWORD_HEADER + len;
            rv = code == 'R' && v[bidx + 1] == 'V';
            if (rv && len == 0) {
                /* No checksum byte: it would be the next tag's first byte. */
                vt_err(fn, "(%u): invalid RV length. bidx=%x", h, bidx);
                return 1;
            }
        }
        // The summing loop reads all n bytes of the item, so its end is checked first, unlike in
        // the keyword walk where the identifier string is only stepped over.
        if (bidx + n > vpd_size) {
            vt_err(fn, "(%u): exceeding vpd buf size during chksum. bidx=%x", h, bidx);
            return 1;
        }
        if (rv) {
            for (uint32_t i = 0; i < VPD_KEYWORD_HEADER; ++i)
                sum = static_cast<uint8_t>(sum + v[bidx + i]);
            // The stored byte is the two's complement of the sum so far. If the bytes before RV
            // sum to 10 (hex) and RV has length 1, its header adds 52, 56 and 01, giving B9; the
            // byte becomes 47, and B9 + 47 is 100, which is 0 modulo 256.
            v[bidx + VPD_KEYWORD_HEADER] = static_cast<uint8_t>(0u - sum);
            break;
        }
        for (uint32_t i = 0; i < n; ++i)
            sum = static_cast<uint8_t>(sum + v[bidx + i]);
        bidx += n;
    }

    /* 4. This port, then the other port of the card, with the same bytes. */
    st = write_vpd(pdb, in_flash, start0, v, vpd_size);
    // The other port is not touched unless this write succeeded.
    if (st != EXT_STATUS_OK) {
        vt_err(fn, "(%u): vpd update failed for port 0.", h);
        return 1;
    }
    vt_priv_db *other = vtfcapi_get_other_port_pdb_from_pdb(pdb);
    // A card whose other port cannot be found still counts as updated, since this port's VPD is
    // already written.
    if (other == nullptr) {
        vt_err(fn, "(%u): port 1 does not present.", h);
        return 0;
    }
    uint64_t start1 = 0;
    if (in_flash) {
        uint64_t size = 0;
        if (vtfcapi_map_region(other, INT_OPT_ROM_REGION_VPD_1, &start1, &size) != 0 ||
            size < vpd_size) {
            vt_err(fn, "(%u): map region failed for port 1.", h);
            return 1;
        }
    }
    st = write_vpd(other, in_flash, start1, v, vpd_size);
    // By now this port already holds the new VPD, so a result of 1 does not mean that nothing was
    // changed.
    if (st != EXT_STATUS_OK) {
        vt_err(fn, "(%u): vpd update failed for port 1.", h);
        return 1;
    }
    vt_trace(fn, "(%u): exiting. ret=%x", h, 0);
    return 0;
}

/* ------------------------------------------------------------------ */
/* FRU records of a MEZZ_A card                                         */
/* ------------------------------------------------------------------ */

namespace {

/* The version text as the FRU record carries it: without a leading "0"
 * or blank. */
const char *fru_text(const char *version)
{
    // At most one character is dropped: "03.10" becomes "3.10" and "00" becomes "0". The result
    // points into the caller's string, so it is valid only as long as that string.
    return (version[0] == '0' || version[0] == ' ') ? version + 1 : version;
}

/* Builds one record (bounded print into a zeroed MAX_FRU_SIZE buffer) and
 * writes it whole. */
int32_t write_fru_record(vt_priv_db *pdb, uint16_t offset, const char *format,
                         const char *version)
{
    // The whole zeroed buffer is sent, not just the text, so a shorter version leaves no tail of
    // the previous record behind.
    char rec[MAX_FRU_SIZE] = {};
    // The fixed part of each format used takes 21 characters, so of the 35 available 14 remain for
    // the version; "3.10" gives a record text of 25 characters. A longer version pushes the end of
    // the record, where the T: letter stands, out of the buffer.
    const int n = std::snprintf(rec, sizeof rec, format, fru_text(version));
    (void)n; /* a longer text is cut to 35 characters and the NUL */
    return vtfcapi_set_i2c_buffer(pdb, DEV_ADDR_FRU, offset, UPDATE_MEZZ_A_FRU_VPD, MAX_FRU_SIZE,
                                  reinterpret_cast<const uint8_t *>(rec));
}

struct fru_boot_record {
    uint8_t ctype;
    uint16_t offset;
    const char *format;
    const char *found;
    const char *failed;
    const char *missing;
};

} // namespace

// The region decides what is written: one record for the firmware, up to three for the boot
// images, none for another region, which returns 0. A missing firmware image is an error, while a
// missing boot image only skips its record. Otherwise the result is the status of the failed I2C
// write, which the caller passes through its own translation.
uint32_t vtfcapi_fill_and_update_fru_versions(vt_priv_db *pdb, const uint8_t *pbuf,
                                              uint64_t buf_size, uint32_t region)
{
    static const char fn[] = "vtfcapi_fill_and_update_fru_versions";
    const uint32_t h = pdb->apihandle;
    vt_trace(fn, "(%u): entered.", h);

    if (region == INT_OPT_ROM_REGION_FW) {
        char version[16] = {};
        if (vtfcapi_get_alder_fw_version(pbuf, buf_size, version, sizeof version, nullptr,
                                         INT_OPT_ROM_REGION_FW) != 1) {
            vt_err(fn, "(%u): fw image not found.", h);
            return 1;
        }
        const int32_t st =
            write_fru_record(pdb, OFFSET_VTFCFW, "V:%s,D:00000000,A:Y,T:G", version);
        if (st != EXT_STATUS_OK)
            vt_err(fn, "(%u): set FRU FW version failed. status=%u", h, static_cast<uint32_t>(st));
        return static_cast<uint32_t>(st);
    }

    if (region == INT_OPT_ROM_REGION_PHBIOS_PHFCODE_PHEFI) {
        static const fru_boot_record records[] = {
            {ROM_CODE_TYPE_BIOS, OFFSET_VTFCBIOS, "V:%s,D:00000000,A:Y,T:B", "): BIOS version=",
             "): set FRU BIOS version failed. status=", "): BIOS version not found."},
            {ROM_CODE_TYPE_FCODE, OFFSET_VTFCFCODE, "V:%s,D:00000000,A:Y,T:F",
             "): FCODE version=", "): set FRU FCODE version failed. status=",
             "): FCODE version not found."},
            {ROM_CODE_TYPE_EFI, OFFSET_VTFCEFI, "V:%s,D:00000000,A:Y,T:E", "): EFI version=",
             "): set FRU EFI version failed. status=", "): EFI version not found."},
        };
        for (const fru_boot_record &r : records) {
            char version[16] = {};
            // An empty version text is treated like a missing image, so the existing record is not
            // overwritten with a blank version.
            if (vtfcapi_get_bootcode_version(pbuf, buf_size, r.ctype, version, sizeof version) !=
                    0 ||
                version[0] == 0) {
                vt_err(fn, "(%u%s", h, r.missing);
                continue;
            }
            vt_err(fn, "(%u%s%s", h, r.found, version);
            const int32_t st = write_fru_record(pdb, r.offset, r.format, version);
            if (st != EXT_STATUS_OK) {
                vt_err(fn, "(%u%s%u", h, r.failed, static_cast<uint32_t>(st));
                // Records written in earlier rounds stay in place; the ones after the failed one
                // are not attempted.
                return static_cast<uint32_t>(st);
            }
        }
        return 0;
    }
    return 0;
}

// Drives one bit of the status register low and then high, so it ends up set whatever it was
// before. vtfcapi_preserve_update_flash calls this only after the firmware record was written
// successfully.
uint32_t vtfcapi_pulse_fru_status(vt_priv_db *pdb)
{
    static const char fn[] = "vtfcapi_pulse_fru_status";
    const uint32_t h = pdb->apihandle;
    vt_trace(fn, "(%u): entered.", h);
    uint8_t reg = 0;
    // The register is read at offset 0 but both writes below go to offset 1, so the offsets are
    // not interchangeable.
    int32_t st = vtfcapi_get_i2c_buffer(pdb, DEV_ADDR_STATUS, 0, UPDATE_MEZZ_A_FRU_VPD, 1, &reg);
    if (st != EXT_STATUS_OK) {
        vt_err(fn, "(%u): get status reg failed. status=%u", h, static_cast<uint32_t>(st));
        return static_cast<uint32_t>(st);
    }
    uint8_t out = static_cast<uint8_t>(reg & ~FRU_STATUS_PULSE_BIT);
    st = vtfcapi_set_i2c_buffer(pdb, DEV_ADDR_STATUS, 1, UPDATE_MEZZ_A_FRU_VPD, 1, &out);
    if (st != EXT_STATUS_OK) {
        vt_err(fn, "(%u): reset status reg failed. status=%u", h, static_cast<uint32_t>(st));
        return static_cast<uint32_t>(st);
    }
    // Built from the value first read, not from a second read, so the other bits are written back
    // just as they were found. If this write fails, the bit has already been cleared by the
    // previous one.
    out = static_cast<uint8_t>(reg | FRU_STATUS_PULSE_BIT);
    st = vtfcapi_set_i2c_buffer(pdb, DEV_ADDR_STATUS, 1, UPDATE_MEZZ_A_FRU_VPD, 1, &out);
    if (st != EXT_STATUS_OK) {
        vt_err(fn, "(%u): set status reg failed. status=%u", h, static_cast<uint32_t>(st));
        return static_cast<uint32_t>(st);
    }
    vt_trace(fn, "(%u): exiting.", h);
    return 0;
}
