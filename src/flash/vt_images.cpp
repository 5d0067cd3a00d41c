// Option ROM images and the versions read out of them, from flash or from
// an image a caller is about to write.

#include "vt_images.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "vt_bytes.h"
#include "vt_flash_io.h"
#include "vt_regions.h"
#include "vt_request.h"

namespace {

/* The PCI data structure of the image at `img` (already found inside the
 * bytes read by vtfcapi_find_image). */
const uint8_t *pds_of(const uint8_t *img) { return img + vt_le16(img + 24); }

/* Trace ": region=", " addr=", " size=" on one line. */
void trace_region(const char *name, uint32_t region, uint64_t addr, uint64_t size)
{
    vt_trace(name, ": region=%x addr=%x size=%x", region, addr, size);
}

/* Messages of one walk over the boot code images in flash. */
struct boot_walk_msgs {
    const char *going;       /* "): going to read flash bootcode for type=" */
    const char *read_failed; /* first part of the read failure line */
    bool failed_names_type;  /* the failure line shows the type, then " status=" */
};

/*
 * Reads the boot code images of the region of `size` bytes at flash address
 * `start` one window (VT_BOOTCODE_WINDOW bytes at `win`) at a time, for the
 * code types BIOS, FCode and EFI in this order, and hands each image found
 * with a non-zero revision to store(type, major, minor).  After each type
 * the window moves on by the distance to the next image (0 when nothing was
 * found or the image was the last).  Returns false when a read failed (the
 * walk stops there).
 *
 * The walk stays inside the region: an image length that carries the
 * window past the region's end would read another region's bytes as boot
 * code, so the types still looked for are not found there and nothing
 * outside the region is read.
 */
template <typename Store>
bool walk_boot_images(const char *name, vt_priv_db *pdb, uint8_t *win, uint64_t start,
                      uint64_t size, const boot_walk_msgs &m, Store &&store)
{
    static const uint8_t types[3] = {ROM_CODE_TYPE_BIOS, ROM_CODE_TYPE_FCODE, ROM_CODE_TYPE_EFI};
    const uint64_t end = start + size; /* region table values: 32-bit, no wrap */
    uint64_t addr = start;
    for (uint8_t type : types) {
        if (addr > end || end - addr < VT_BOOTCODE_WINDOW) {
            vt_err(name, "(%u): image outside the region. addr=%x", pdb->apihandle, addr);
            vt_err(name, "(%u): version not found. type=%u", pdb->apihandle, type);
            continue;
        }
        std::memset(win, 0, VT_BOOTCODE_WINDOW);
        vt_err(name, "(%u%s%u", pdb->apihandle, m.going, type);
        const uint64_t st = vtfcapi_read_flash(pdb, win, VT_BOOTCODE_WINDOW, addr);
        if (st != EXT_STATUS_OK) {
            if (m.failed_names_type)
                vt_err(name, "(%u%s%u status=%u", pdb->apihandle, m.read_failed, type, st);
            else
                vt_err(name, "(%u%s%u", pdb->apihandle, m.read_failed, st);
            return false;
        }
        uint64_t next = 0;
        const uint8_t *img = vtfcapi_find_image(win, VT_BOOTCODE_WINDOW, type, &next);
        if (img != nullptr) {
            const uint16_t rev = vt_le16(pds_of(img) + 18);
            if (rev != 0)
                store(type, static_cast<uint8_t>(rev >> 8), static_cast<uint8_t>(rev & 0xFF));
        } else {
            vt_err(name, "(%u): version not found. type=%u", pdb->apihandle, type);
        }
        addr += next;
    }
    return true;
}

} // namespace

const uint8_t *vtfcapi_find_image(const uint8_t *pbuffer, uint64_t buffer_sz, uint8_t ctype,
                                  uint64_t *next_image)
{
    static const char *const name = __func__;
    if (next_image != nullptr)
        *next_image = 0;
    if (pbuffer == nullptr)
        return nullptr;

    /* Each step moves strictly forward and every field read is checked
     * against the bytes read, so the walk ends inside the buffer. */
    uint64_t off = 0;
    for (;;) {
        if (buffer_sz < 2 || off > buffer_sz - 2)
            return nullptr;
        const uint8_t *img = pbuffer + off;
        if (img[0] != 0x55 || img[1] != 0xAA)
            return nullptr;
        if (buffer_sz - off < sizeof(vt_pci_rom_header)) {
            vt_err(name, ": ROM header outside the bytes read. offset=%x", off);
            return nullptr;
        }
        const uint16_t pcir = vt_le16(img + 24);
        if (buffer_sz - off < uint64_t(pcir) + sizeof(vt_pci_data_struct)) {
            vt_err(name, ": PCI data structure outside the bytes read. pcir_offset=%x", pcir);
            return nullptr;
        }
        const uint8_t *pds = img + pcir;
        if (std::memcmp(pds, "PCIR", 4) != 0) {
            vt_err(name, ": PCI data signature does not match.");
            return nullptr;
        }
        const uint8_t code_type = pds[20];
        vt_err(name, ": code type check. got ctype=%u, code_type=%u", ctype, code_type);
        const bool last = (pds[21] & VT_PDS_LAST_IMAGE) != 0;
        const uint64_t len = uint64_t(VT_ROM_IMAGE_UNIT) * vt_le16(pds + 16);
        if (code_type == ctype) {
            if (next_image != nullptr && !last)
                *next_image = len;
            return img;
        }
        if (last)
            return nullptr;
        /* An image of length 0 that is not the last one would name itself
         * as its successor: the chain ends there. */
        if (len == 0) {
            vt_err(name, ": image length 0 before the last image. offset=%x", off);
            return nullptr;
        }
        if (len > buffer_sz - off) {
            vt_err(name, ": next image outside the bytes read. image_length=%x", len);
            return nullptr;
        }
        off += len;
    }
}

uint32_t vtfcapi_get_bootcode_version(const uint8_t *pbuf, uint64_t buf_sz, uint8_t ctype,
                                      char *version, uint32_t version_size)
{
    static const char *const name = __func__;
    if (pbuf == nullptr || version == nullptr || version_size == 0) {
        vt_trace(name, ": invalid parameter.");
        return 1;
    }
    const uint8_t *img = vtfcapi_find_image(pbuf, buf_sz, ctype, nullptr);
    if (img == nullptr) {
        vt_err(name, ": image not found. type=%x", ctype);
        return 1;
    }
    const uint16_t rev = vt_le16(pds_of(img) + 18);
    const int major = rev >> 8;
    const int minor = rev & 0xFF;
    char text[16];
    const int n = std::snprintf(text, sizeof(text), major < 100 ? "%2d.%.2d" : "%.2d.%.2d",
                                major, minor);
    if (n < 0 || uint32_t(n) + 1 > version_size)
        return 1;
    std::memcpy(version, text, size_t(n) + 1);
    return 0;
}

const uint8_t *vtfcapi_find_alder_fw(const uint8_t *popt_rom, uint64_t buffer_sz,
                                     uint32_t region)
{
    static const char *const name = __func__;
    vt_trace(name, ": entered.");
    if (popt_rom == nullptr)
        return nullptr;

    const uint64_t start = region == INT_OPT_ROM_REGION_ALL ? VT_ALDER_FW_OFFSET_IN_ALL : 0;
    /* The first segment's length word (word 3) must be inside the buffer. */
    if (buffer_sz < start || buffer_sz - start < 16) {
        vt_err(name, ": Invalid length=%x", buffer_sz);
        return nullptr;
    }
    const uint8_t *fw = popt_rom + start;
    const uint64_t room = buffer_sz - start; /* bytes from the firmware start */

    const uint64_t l1 = vt_be32(fw + 12);
    vt_err(name, ": first array length=%x", l1);
    if (l1 == 0 || 4 * l1 > room) {
        vt_err(name, ": Invalid length=%x", l1);
        return nullptr;
    }
    /* The second segment's length word must be inside the buffer too. */
    if (room - 4 * l1 < 16) {
        vt_err(name, ": Invalid total length=%u, image not found.", l1 + 4);
        return nullptr;
    }
    const uint8_t *seg2 = fw + 4 * l1;
    const uint64_t l2 = vt_be32(seg2 + 12);
    vt_err(name, ": second array length=%u", l2);
    if (l2 == 0 || 4 * l2 > room) {
        vt_err(name, ": Invalid length=%x", l2);
        return nullptr;
    }
    if (4 * (l1 + l2) > room) {
        vt_err(name, ": Invalid total length=%u, image not found.", l1 + l2);
        return nullptr;
    }

    uint32_t sum = 0;
    for (uint64_t i = 0; i < l1; ++i)
        sum += vt_be32(fw + 4 * i);
    if (sum != 0) {
        vt_err(name, ": first array chksum err.");
        return nullptr;
    }
    sum = 0;
    for (uint64_t i = 0; i < l2; ++i)
        sum += vt_be32(seg2 + 4 * i);
    if (sum != 0) {
        vt_err(name, ": second array chksum err.");
        return nullptr;
    }
    return fw;
}

uint32_t vtfcapi_get_alder_fw_version(const uint8_t *pbuffer, uint64_t buffer_sz, char *pvstr,
                                      uint32_t pvstr_size, uint32_t *pret_len, uint32_t region)
{
    static const char *const name = __func__;
    const uint8_t *fw = vtfcapi_find_alder_fw(pbuffer, buffer_sz, region);
    /* The version words (4 to 6) must lie inside the bytes read as well;
     * two very short segments could end before them. */
    if (fw == nullptr || uint64_t(fw - pbuffer) + 28 > buffer_sz || pvstr == nullptr) {
        vt_err(name, ": Firmware Image does not exist");
        return 0;
    }
    const uint32_t major = vt_be32(fw + 16);
    const uint32_t minor = vt_be32(fw + 20);
    const uint32_t sub = vt_be32(fw + 24);
    char text[48];
    int n = std::snprintf(text, sizeof(text), major < 100 ? "%2u." : "%.2u.", major);
    n += std::snprintf(text + n, sizeof(text) - size_t(n), "%.2u.", minor);
    n += std::snprintf(text + n, sizeof(text) - size_t(n), "%.2u", sub);
    if (uint32_t(n) + 1 > pvstr_size) {
        vt_err(name, ": version string does not fit. length=%u", uint32_t(n) + 1);
        return 0;
    }
    std::memcpy(pvstr, text, size_t(n) + 1);
    if (pret_len != nullptr)
        *pret_len = uint32_t(n) + 1;
    vt_trace(name, ": exiting. version string=%s", pvstr);
    return 1;
}

void vtfcapi_read_flash_versions(vt_priv_db *pdb, vt_hba_node *phba_node)
{
    static const char *const name = __func__;
    if (pdb == nullptr || phba_node == nullptr)
        return;
    vt_trace(name, "(%u): entered.", pdb->apihandle);

    uint64_t start = 0, size = 0;
    if (vtfcapi_map_region(pdb, INT_OPT_ROM_REGION_PHBIOS_PHFCODE_PHEFI, &start, &size) != 0) {
        vt_err(name, "(%u): No such Region=%x", pdb->apihandle,
               INT_OPT_ROM_REGION_PHBIOS_PHFCODE_PHEFI);
        return;
    }

    vt_heap_bytes win = vt_alloc_zeroed(VT_BOOTCODE_WINDOW);
    if (!win)
        return;
    static const boot_walk_msgs msgs = {"): going to read flash bootcode for type=",
                                        "): read flash bootcode failed for type=", true};
    const bool read_ok = walk_boot_images(
        name, pdb, win.get(), start, size, msgs,
        [&](uint8_t type, uint8_t major, uint8_t minor) {
            switch (type) {
            case ROM_CODE_TYPE_BIOS:
                phba_node->flash_bios_version[0] = major;
                phba_node->flash_bios_version[1] = minor;
                std::snprintf(phba_node->running_bootcode_version,
                              sizeof(phba_node->running_bootcode_version), "%d.%02d", major,
                              minor);
                break;
            case ROM_CODE_TYPE_FCODE:
                phba_node->flash_fcode_version[0] = major;
                phba_node->flash_fcode_version[1] = minor;
                break;
            default:
                phba_node->flash_efi_version[0] = major;
                phba_node->flash_efi_version[1] = minor;
                break;
            }
        });
    if (!read_ok)
        return;

    uint8_t hdr[sizeof(vt_firmware_header)] = {};
    const uint64_t st = vtfcapi_read_flash(pdb, hdr, sizeof(hdr), FIR_FIRMWARE_START);
    if (st != EXT_STATUS_OK) {
        vt_err(name, "(%u): read flash fw failed. status=%u", pdb->apihandle, st);
        return;
    }
    if (vt_le32(hdr + offsetof(vt_firmware_header, signature)) == VT_FLASH_SIG_FIRMWARE) {
        phba_node->flash_fw_version[0] = hdr[offsetof(vt_firmware_header, major)];
        phba_node->flash_fw_version[1] = hdr[offsetof(vt_firmware_header, minor)];
        phba_node->flash_fw_version[2] = hdr[offsetof(vt_firmware_header, subminor)];
    } else {
        vt_err(name, "(%u): flash fw version failed.", pdb->apihandle);
    }
    vt_trace(name, "(%u): exiting.", pdb->apihandle);
}

void vtfcapi_get_flash_mpi_edc_versions(vt_priv_db *pdb)
{
    static const char *const name = __func__;
    if (pdb == nullptr || pdb->hw_info == nullptr)
        return;
    vt_hw_info *hw = pdb->hw_info;
    vt_heap_bytes buf = vt_alloc_zeroed(VT_MPI_EDC_READ_SIZE);
    if (!buf) {
        vt_err(name, "(%u):  pbuffer alloc failed.", pdb->apihandle);
        return;
    }
    static const uint32_t regions[2] = {INT_OPT_ROM_REGION_MPI_RISC_FW,
                                        INT_OPT_ROM_REGION_EDC_PHY_FW};
    for (uint32_t region : regions) {
        uint64_t start = 0, size = 0;
        if (vtfcapi_map_region(pdb, region, &start, &size) != 0) {
            vt_err(name, "(%u): map region failed.", pdb->apihandle);
            continue;
        }
        trace_region(name, region, start, size);
        std::memset(buf.get(), 0, VT_MPI_EDC_READ_SIZE);
        const uint64_t st = vtfcapi_read_flash(pdb, buf.get(), VT_MPI_EDC_READ_SIZE, start);
        if (st != EXT_STATUS_OK) {
            vt_err(name, "(%u): read flash failed. status=%u", pdb->apihandle, st);
            continue;
        }
        const uint8_t *b = buf.get();
        const bool has_version = b[17] != 0 || b[18] != 0 || b[19] != 0;
        if (region == INT_OPT_ROM_REGION_MPI_RISC_FW) {
            if (has_version) {
                std::memcpy(hw->mpi_flash_ver, b + 17, 3);
                hw->fcoe_valid |= MPI_FLASH_VERSION_VALID;
            }
        } else if (vt_le32(b) != EDC_FW_SIGNATURE) {
            vt_err(name, "(%u): PHY FW cookie mismatch.", pdb->apihandle);
        } else if (has_version) {
            std::memcpy(hw->edc_flash_ver, b + 17, 3);
            hw->fcoe_valid |= EDC_FLASH_VERSION_VALID;
        }
    }
    vt_trace(name, "(%u); exiting.", pdb->apihandle);
}

void vtfcapi_get_nic_bootcode_version(vt_priv_db *pdb)
{
    static const char *const name = __func__;
    if (pdb == nullptr || pdb->hw_info == nullptr)
        return;
    vt_hw_info *hw = pdb->hw_info;
    uint64_t start = 0, size = 0;
    if (vtfcapi_map_region(pdb, INT_OPT_ROM_REGION_NIC_BOOT_CODE, &start, &size) != 0) {
        vt_err(name, "(%u): map region failed.", pdb->apihandle);
        return;
    }
    vt_heap_bytes win = vt_alloc_zeroed(VT_BOOTCODE_WINDOW);
    if (!win) {
        vt_err(name, "(%u):  pbuffer alloc failed.", pdb->apihandle);
        return;
    }
    trace_region(name, INT_OPT_ROM_REGION_NIC_BOOT_CODE, start, size);
    static const boot_walk_msgs msgs = {"): going to read flash nic bootcode for type=",
                                        "): read flash failed. status=", false};
    walk_boot_images(name, pdb, win.get(), start, size, msgs,
                     [&](uint8_t type, uint8_t major, uint8_t minor) {
        uint8_t *dst = hw->nic_efi_ver;
        uint32_t flag = NIC_FLASH_EFI_VERSION_VALID;
        if (type == ROM_CODE_TYPE_BIOS) {
            dst = hw->nic_bios_ver;
            flag = NIC_FLASH_BIOS_VERSION_VALID;
        } else if (type == ROM_CODE_TYPE_FCODE) {
            dst = hw->nic_fcode_ver;
            flag = NIC_FLASH_FCODE_VERSION_VALID;
        }
        dst[0] = major;
        dst[1] = minor;
        hw->fcoe_valid |= flag;
    });
    vt_trace(name, ": exiting.");
}

void vtfcapi_get_flash_mpi_pep_versions(vt_priv_db *pdb, uint8_t *pmpi, uint8_t *ppep)
{
    static const char *const name = __func__;
    if (pdb == nullptr || pmpi == nullptr || ppep == nullptr)
        return;
    vt_heap_bytes buf = vt_alloc_zeroed(VT_MPI_PEP_READ_SIZE);
    if (!buf) {
        vt_err(name, "(%u): malloc failed.", pdb->apihandle);
        return;
    }
    /* Nothing in the library sets active_image (it stays 0, the primary
     * images); a non-zero value selects the alternate images. */
    const bool alt = pdb->hw_info != nullptr && pdb->hw_info->active_image != 0;
    const uint32_t mpi_region = alt ? INT_OPT_ROM_REGION_ALT_MPI_FW : INT_OPT_ROM_REGION_MPI_FW;
    const uint32_t pep_region = alt ? INT_OPT_ROM_REGION_ALT_PEP_FW : INT_OPT_ROM_REGION_PEP_FW;

    uint64_t start = 0, size = 0;
    if (vtfcapi_map_region(pdb, mpi_region, &start, &size) != 0 || size == 0) {
        vt_err(name, "(%u): map mpi region failed.", pdb->apihandle);
        return;
    }
    uint64_t st = vtfcapi_read_flash(pdb, buf.get(), VT_MPI_PEP_READ_SIZE, start);
    if (st != EXT_STATUS_OK) {
        vt_err(name, "(%u): read flash failed for MPI, status=%u", pdb->apihandle, st);
        return;
    }
    const uint8_t *b = buf.get();
    pmpi[0] = b[19];
    pmpi[1] = b[23];
    pmpi[2] = b[27];
    pmpi[3] = b[31];

    if (vtfcapi_map_region(pdb, pep_region, &start, &size) != 0 || size == 0) {
        vt_err(name, "(%u): map pep region failed.", pdb->apihandle);
        return;
    }
    std::memset(buf.get(), 0, VT_MPI_PEP_READ_SIZE);
    st = vtfcapi_read_flash(pdb, buf.get(), VT_MPI_PEP_READ_SIZE, start);
    if (st != EXT_STATUS_OK) {
        vt_err(name, "(%u): read flash failed for PEP, status=%u", pdb->apihandle, st);
        return;
    }
    ppep[0] = b[79];
    ppep[1] = b[78];
    ppep[2] = b[77];
    ppep[3] = b[76];
    vt_trace(name, "(%u): exiting.", pdb->apihandle);
}
