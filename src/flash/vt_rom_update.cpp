// The careful region write of an option ROM update: BIOS settings carried
// over, the BIRCH boot area doubled, the write (undone when it fails), the
// VPD and FRU version refresh.

#include "vt_rom_update.h"

#include <algorithm>
#include <cstring>

#include "vt_bytes.h"
#include "vt_flash_io.h"
#include "vt_log.h"
#include "vt_regions.h"
#include "vt_vpd.h"

namespace {

constexpr uint8_t kPcirSig[4] = {'P', 'C', 'I', 'R'};

bool has_rom_signature(const uint8_t *p, size_t len, size_t at)
{
    return at + 2 <= len && p[at] == 0x55 && p[at + 1] == 0xAA;
}

/* Offset of the image's PCI data structure when its header and the whole
 * 24-byte structure lie inside the bytes held and it carries "PCIR"; else
 * 0 with *pcir_adr the offset that was tried (for the log). */
size_t pcir_of(const uint8_t *p, size_t len, size_t at, size_t *pcir_adr)
{
    *pcir_adr = 0;
    if (at + BIOS_PCIR_OFFSET + 2 > len)
        return 0;
    const size_t pcir = at + vt_le16(p + at + BIOS_PCIR_OFFSET);
    *pcir_adr = pcir;
    if (pcir + 24 > len || std::memcmp(p + pcir, kPcirSig, 4) != 0)
        return 0;
    return pcir;
}

bool has_svid(const uint8_t *p, size_t len, size_t at)
{
    return at + VENDOR_ID_OFFSET_2 + 1 <= len &&
           std::memcmp(p + at + VENDOR_ID_OFFSET_CHECK_1, VT_SVID_TEXT, 4) == 0;
}

/* Offset of the settings span (2 bytes into the first "MERVC " marker
 * found at start offsets from..from+0x1FFF9), when the marker and the
 * whole 512-byte span end at or before `end`; else SIZE_MAX.  The scan
 * never reads past `end`. */
size_t settings_span(const uint8_t *p, size_t from, size_t end)
{
    for (size_t s = 0; s < VT_NVRAM_DEFAULTS_SCAN; ++s) {
        const size_t at = from + s;
        if (at + VT_NVRAM_DEFAULTS_MARKER_LEN > end)
            break;
        if (std::memcmp(p + at, VT_NVRAM_DEFAULTS_MARKER, VT_NVRAM_DEFAULTS_MARKER_LEN) != 0)
            continue;
        // The first marker decides: a span that does not fit is no span.
        const size_t span = at + VT_NVRAM_DEFAULTS_SKIP;
        return span + VT_NVRAM_DEFAULTS_SPAN <= end ? span : SIZE_MAX;
    }
    return SIZE_MAX;
}

/* Sets the last byte of the n-byte image at `p` so that its bytes sum to 0
 * modulo 256. */
void fix_checksum(uint8_t *p, size_t n)
{
    uint8_t sum = 0;
    for (size_t i = 0; i + 1 < n; ++i)
        sum = static_cast<uint8_t>(sum + p[i]);
    p[n - 1] = static_cast<uint8_t>(0u - sum);
}

} // namespace

vt_carry_report vt_bios_carry_over(const char *name, const uint8_t *cur, size_t cur_len,
                                   uint8_t *buf, size_t buf_len)
{
    vt_carry_report rep{};
    // The current region holds a BIOS only when its first image is a whole
    // PCI expansion ROM image header of code type 0 inside the bytes read:
    // a code type byte at an offset taken from erased flash or firmware
    // would otherwise copy unrelated bytes into the new image.
    size_t cur_pcir_adr = 0;
    const size_t cur_pcir =
        has_rom_signature(cur, cur_len, 0) ? pcir_of(cur, cur_len, 0, &cur_pcir_adr) : 0;
    if (cur_pcir == 0 || cur[cur_pcir + IMAGE_CODE_TYPE_OFFSET] != BIOS_CODE_TYPE) {
        vt_trace(name, "): BIOS not found, nothing to preserve.");
        return rep;
    }
    rep.bios_found = true;
    const bool cur_svid = has_svid(cur, cur_len, 0);
    const size_t cur_span = settings_span(cur, 0, cur_len);
    rep.current_marker = cur_span != SIZE_MAX;

    size_t at = 0;
    for (uint32_t i = 0; i < MAX_IMAGES; ++i) {
        if (!has_rom_signature(buf, buf_len, at) || at + BIOS_PCIR_OFFSET + 2 > buf_len) {
            vt_trace(name, "): No Valid Sig. ret=%u", 1u);
            break;
        }
        size_t pcir_adr = 0;
        const size_t pcir = pcir_of(buf, buf_len, at, &pcir_adr);
        if (pcir == 0) {
            vt_trace(name, "): PCI data struct not found pcir_adr=%x", pcir_adr);
            break;
        }
        ++rep.images;
        const uint8_t *pds = buf + pcir;
        if (pds[IMAGE_CODE_TYPE_OFFSET] == BIOS_CODE_TYPE) {
            // The checksum covers 512 x byte 2 of the image: an image whose
            // span is empty or runs past the buffer cannot be re-summed, so
            // it is written as it came rather than left with a bad sum.
            const size_t n = size_t(buf[at + BIOS_IMAGE_LENGTH_OFFSET]) * BIOS_BLOCK_SIZE;
            if (n == 0 || at + n > buf_len) {
                vt_trace(name, "): image checksum span not in buffer, image unchanged. at=%x",
                         at);
                ++rep.unchanged;
            } else {
                bool fix = false;
                if (cur_svid && has_svid(buf, at + n, at) &&
                    std::memcmp(cur + VENDOR_ID_OFFSET_1, buf + at + VENDOR_ID_OFFSET_1, 2) !=
                        0) {
                    std::memcpy(buf + at + VENDOR_ID_OFFSET_1, cur + VENDOR_ID_OFFSET_1, 2);
                    ++rep.svid_copied;
                    fix = true;
                }
                // The new image's span must lie inside the image itself,
                // where the checksum covers it.
                const size_t new_span = settings_span(buf, at, at + n);
                if (cur_span != SIZE_MAX && new_span != SIZE_MAX) {
                    std::memcpy(buf + new_span, cur + cur_span, VT_NVRAM_DEFAULTS_SPAN);
                    ++rep.spans_copied;
                    fix = true;
                }
                if (fix)
                    fix_checksum(buf + at, n);
            }
        }
        if ((pds[21] & 0x80u) != 0)
            break;
        // The next image starts 512 x the PCI data structure's image length
        // on, as in the chain walk of the version readers.  A length of 0
        // would examine the same image again: the chain ends there.
        const size_t len = size_t(vt_le16(pds + 16)) * BIOS_BLOCK_SIZE;
        if (len == 0)
            break;
        at += len;
    }
    return rep;
}

uint32_t vtfcapi_preserve_update_flash(vt_priv_db *pdb, uint8_t *pBuffer, uint32_t BufferSize,
                                       uint32_t region, uint32_t start_addr,
                                       uint32_t region_size, const vt_rom_codes &codes)
{
    static const char *const name = __func__;
    vt_trace(name, "(%u): entered. BufferSize=%x", pdb->apihandle, BufferSize);
    if (pBuffer == nullptr || BufferSize == 0) {
        vt_err(name, "(%u): Invalid parameter.", pdb->apihandle);
        return codes.invalid_parameter;
    }

    const bool birch_area = IS_BIRCH(pdb) && (region == INT_OPT_ROM_REGION_ALL ||
                                              region == INT_OPT_ROM_REGION_PHBIOS_PHFCODE_PHEFI);
    // On a BIRCH the write covers the whole 512 KiB boot area, past a
    // 0x40000-byte boot region into its copy: read all of it, so that a
    // failed write can be undone.
    const size_t cur_len = birch_area ? std::max<size_t>(region_size, VT_BIRCH_BOOT_AREA)
                                      : size_t(region_size);
    vt_heap_bytes cur = vt_alloc_zeroed(cur_len);
    if (!cur) {
        vt_err(name, "(%u): region buffer alloc failed.", pdb->apihandle);
        return codes.out_of_memory;
    }
    uint64_t st = vtfcapi_read_flash(pdb, cur.get(), cur_len, start_addr);
    if (st != EXT_STATUS_OK) {
        vt_err(name, "(%u): read flash callback failed. status=%x", pdb->apihandle, st);
        return codes.translate(st);
    }

    vt_carry_report rep =
        vt_bios_carry_over(name, cur.get(), region_size, pBuffer, BufferSize);
    (void)rep;

    uint8_t *written = pBuffer;
    uint64_t written_size = BufferSize;
    vt_heap_bytes area;
    if (birch_area) {
        if (BufferSize < VT_BIRCH_BOOT_AREA) {
            area = vt_alloc_zeroed(VT_BIRCH_BOOT_AREA);
            if (!area) {
                vt_err(name, "(%u): boot area alloc failed.", pdb->apihandle);
                return codes.out_of_memory;
            }
            // Beyond the caller's bytes the first half keeps what the
            // region holds now, so the rest of the region stays untouched.
            std::memcpy(area.get(), cur.get(), VT_BIRCH_BOOT_HALF);
            std::memcpy(area.get(), pBuffer, BufferSize);
            written = area.get();
            written_size = VT_BIRCH_BOOT_AREA;
        }
        std::memcpy(written + VT_BIRCH_BOOT_HALF, written, VT_BIRCH_BOOT_HALF);
    }

    st = vtfcapi_write_flash(pdb, written, written_size, start_addr);
    if (st != EXT_STATUS_OK) {
        vt_err(name, "(%u): write flash callback failed. status=%x", pdb->apihandle, st);
        // A write that stopped half-way leaves boot code or firmware part
        // new, part old: put the previous contents back.
        const uint64_t back = vtfcapi_write_flash(pdb, cur.get(), written_size, start_addr);
        if (back == EXT_STATUS_OK)
            vt_err(name, "(%u): previous contents restored.", pdb->apihandle);
        else
            vt_err(name, "(%u): restoring previous contents failed. status=%x",
                   pdb->apihandle, back);
        return codes.translate(st);
    }

    uint32_t ret = 0;
    if (!IS_FIR1(pdb) && !IS_FIR2(pdb) && !IS_GINKGO1(pdb) && !IS_HAZEL1(pdb)) {
        if (vtfcapi_update_vpd_versions(pdb, written, written_size, region) != 0) {
            vt_err(name, "(%u): Update VPD version fields failed.", pdb->apihandle);
            ret = codes.vpd_update_failed;
        }
    }
    if (ret == 0 && IS_MEZZ_A(pdb)) {
        uint32_t fr = vtfcapi_fill_and_update_fru_versions(pdb, pBuffer, BufferSize, region);
        if (fr != 0) {
            vt_err(name, "(%u): Update FRU version fields failed.", pdb->apihandle);
            ret = codes.translate(fr);
        } else if (region == INT_OPT_ROM_REGION_FW) {
            fr = vtfcapi_pulse_fru_status(pdb);
            if (fr != 0) {
                vt_err(name, "(%u): pulse FRU status failed.", pdb->apihandle);
                ret = codes.translate(fr);
            }
        }
    }
    vt_trace(name, "(%u): exiting. ret=%x", pdb->apihandle, ret);
    return ret;
}
