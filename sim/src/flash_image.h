/*
 * Contents of a simulated adapter's flash, as the factory programs it: the
 * flash layout table (FLT) at the family's address (ALDER, ASPEN and ACACIA
 * cards have none and follow the fixed 1 MiB layout), the boot code chain of
 * PCI expansion ROM images (x86 BIOS, FCode, EFI), the Fibre Channel
 * firmware in the family's format, the images of the converged cards' MPI,
 * PHY (EDC), PEP and NIC boot code, and the VPD and NVRAM regions of cards
 * that keep them in flash.
 *
 * The same builders give the per-port NVRAM and VPD that older cards keep
 * behind the driver.
 *
 * A card's "flash" settings (sim/HOSTS.md) choose the versions of the
 * generated images or name a file to load instead.  After a firmware
 * restart the driver reads the images back from flash and reports the new
 * running versions (restart_from_flash).
 */
#ifndef VTFCSIM_FLASH_IMAGE_H
#define VTFCSIM_FLASH_IMAGE_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "model.h"
#include "vtfcsim/host.h"

namespace vtfcsim {
namespace flashimg {

/* Region codes of the flash layout (the library's INT_OPT_ROM_REGION_...). */
enum RegionCode : uint8_t {
    REGION_FW = 0x01,
    REGION_BOOT = 0x07, /* PHBIOS_PHFCODE_PHEFI */
    REGION_VPD_HBAPARAM = 0x08,
    REGION_BOOT_EXP = 0x11,
    REGION_FW_EXP = 0x12,
    REGION_FW_DATA = 0x13,
    REGION_VPD_0 = 0x14,
    REGION_NVRAM_0 = 0x15,
    REGION_VPD_1 = 0x16,
    REGION_NVRAM_1 = 0x17,
    REGION_FLT = 0x1C,
    REGION_NPIV_CONFIG_0 = 0x29,
    REGION_NPIV_CONFIG_1 = 0x2A,
    REGION_SERDES = 0x2B,
    REGION_NIC_VPD_0 = 0x2C,
    REGION_NIC_VPD_1 = 0x2D,
    REGION_NIC_BOOT_CODE = 0x2E,
    REGION_GOLDEN_FC_FW = 0x2F,
    REGION_KV_QOS_2 = 0x3C,
    REGION_KV_QOS_3 = 0x3D,
    REGION_MPI_RISC_FW = 0x40,
    REGION_MPI_CONFIG_PARAM = 0x41,
    REGION_EDC_PHY_FW = 0x45,
    REGION_NIC_PARAM_0 = 0x46,
    REGION_NIC_PARAM_1 = 0x47,
    REGION_CRBINIT = 0x70,
    REGION_BOARD_CONFIG = 0x71,
    REGION_BOOTLOADER = 0x72,
    REGION_PEGTUNE = 0x73,
    REGION_FW_IMAGE = 0x74,
    REGION_FW_IMAGE_BKP = 0x75,
    REGION_VPD = 0x81,
    REGION_KV_QOS_0 = 0x87,
    REGION_KV_QOS_1 = 0x88,
    REGION_CNA_FW = 0x97,
    REGION_FRU_THERMAL = 0xA0,
    REGION_FCOE_BOOTCODE = 0xA2,
    REGION_FCOE_FW = 0xA4,
    REGION_FCOE_NVRAM_0 = 0xAA,
    REGION_FCOE_NVRAM_1 = 0xAC,
    REGION_PEP_FW = 0xD1,
    REGION_MPI_FW = 0xD3,
    REGION_FC_VPD_2 = 0xD4,
    REGION_FC_NVRAM_2 = 0xD5,
    REGION_FC_VPD_3 = 0xD6,
    REGION_FC_NVRAM_3 = 0xD7,
    REGION_ALT_MPI_FW = 0xF0,
    REGION_ALT_PEP_FW = 0xF1,
    REGION_ALL = 0xFF,
};

/* Attribute byte of a region entry (bits 16-23 of its code word). */
enum RegionAttribute : uint8_t {
    ATTR_NONE = 0x00,
    ATTR_READ_ONLY = 0x01,
    ATTR_RESET = 0x02,
    ATTR_READ_AND_RESET = 0x03,
    ATTR_DATA_RELOAD = 0x04,
};

struct Region {
    uint8_t code = 0;
    uint8_t attributes = 0;
    uint32_t start = 0;
    uint32_t size = 0;
};

/* Flash address of the family's FLT; 0 for the families without one. */
uint32_t flt_address(const std::string &family);
/* Regions of the family's flash as the factory lays it out: the FLT's
 * entries, or for ALDER, ASPEN and ACACIA the fixed 1 MiB layout.  Empty for
 * an unknown family. */
std::vector<Region> family_layout(const std::string &family);
/* The layout a BIRCH card falls back to when its FLT is unreadable. */
std::vector<Region> birch_fallback_layout();
/* First region with this code, or null. */
const Region *find_region(const std::vector<Region> &layout, uint8_t code);

/* FLT bytes: 8-byte header (version 1, entries' length, checksum making the
 * 16-bit words of header and entries sum to 0) and 16 bytes per entry. */
std::vector<uint8_t> build_flt(const std::vector<Region> &regions);
/* The regions of an FLT; false when the table is not valid. */
bool parse_flt(const uint8_t *table, size_t size, std::vector<Region> *out);

/* ---------------------------------------------------------------- images */

/* A boot code version (PCI data structure code revision major.minor). */
struct BootVersion {
    bool present = true;
    uint8_t major = 0, minor = 0;
};

/* A PCI expansion ROM chain: x86 BIOS (with "SVID" and its value, and the
 * "MERVC " NVRAM defaults block), Open Firmware FCode, EFI, in this order;
 * absent images are left out and the last image carries the last-image
 * flag.  `nic` builds a network boot chain (PXE BIOS, no SVID or NVRAM
 * defaults, Ethernet class code). */
struct BootChain {
    BootVersion bios, fcode, efi;
    uint16_t vendor_id = 0, device_id = 0;
    uint16_t svid = 0;
    bool nic = false;
    /* The adapter's own boot settings, at most BIOS_SETTINGS_BYTES, placed
     * right after the "MERVC " marker (the 512-byte settings span starts 2
     * bytes into the marker: its last four characters, then these); bytes
     * not given keep the factory defaults. */
    std::vector<uint8_t> settings;
};
constexpr size_t BIOS_SETTINGS_BYTES = 512 - 4;
std::vector<uint8_t> build_boot_chain(const BootChain &chain);

/* PCI data structure fields of the chain's images, in chain order, as the
 * driver reads them back; stops at the first malformed image. */
struct RomImage {
    size_t offset = 0;
    uint8_t code_type = 0;
    uint16_t code_revision = 0;
    size_t length = 0; /* bytes */
    bool last = false;
};
std::vector<RomImage> read_rom_chain(const uint8_t *data, size_t size);

struct FwVersion {
    uint8_t major = 0, minor = 0, sub = 0;
};

/* Fibre Channel firmware of the ALDER style: two segments of big-endian
 * 32-bit words, word 3 of each its length in words, words 4-6 of the first
 * the version, each segment summing to 0. */
std::vector<uint8_t> build_alder_fw(const FwVersion &v, uint32_t seed);
bool read_alder_fw(const uint8_t *data, size_t size, FwVersion *v);

/* Image with the 32-byte little-endian header of FIR cards: signature,
 * major, minor, 16-bit sub-minor, attributes, body length, checksum making
 * the 32-bit words of header and body sum to 0. */
constexpr uint32_t FIR_SIG_CRBINIT = 0x40400000;
constexpr uint32_t FIR_SIG_PEGTUNE = 0x40400001;
constexpr uint32_t FIR_SIG_BOOTLD = 0x40400002;
constexpr uint32_t FIR_SIG_FIRMWARE = 0x40400003;
constexpr uint32_t FIR_FIRMWARE_START = 0x100000;
std::vector<uint8_t> build_fir_image(uint32_t signature, const FwVersion &v, size_t body_bytes,
                                     uint32_t seed);
bool read_fir_image(const uint8_t *data, size_t size, uint32_t signature, FwVersion *v);

/* Management processor firmware (MPI_RISC_FW, and CNA_FW of FIR, GINKGO
 * and HAZEL cards): big-endian words summing to 0, version in bytes 17-19. */
std::vector<uint8_t> build_mpi_image(const std::array<uint8_t, 3> &v, uint32_t seed);
/* PHY firmware: little-endian cookie 0x5555BBBB, version in bytes 17-19,
 * little-endian words summing to 0. */
constexpr uint32_t EDC_FW_SIGNATURE = 0x5555BBBB;
std::vector<uint8_t> build_edc_image(const std::array<uint8_t, 3> &v, uint32_t seed);
/* DOGWOOD MPI firmware: version in the low bytes of big-endian words 4-7. */
std::vector<uint8_t> build_dogwood_mpi_image(const std::array<uint8_t, 4> &v, uint32_t seed);
/* DOGWOOD PEP firmware: version in the little-endian word at offset 76,
 * most significant byte first. */
std::vector<uint8_t> build_pep_image(const std::array<uint8_t, 4> &v, uint32_t seed);

/* ------------------------------------------------------------ VPD, NVRAM */

/* PCI VPD: identifier string, read-only section (PN, EC, MN, SN, V1 EFI,
 * V3 firmware, V4 BIOS, V5 FCode, RV with the checksum that makes the bytes
 * through it sum to 0), a small read-write section, the end tag; zeros up
 * to `size`. */
struct VpdContent {
    std::string product, part_number, ec, mn, serial;
    std::string v1, v3, v4, v5; /* version texts, 10 bytes each, NUL-padded */
    size_t size = 512;
};
std::vector<uint8_t> build_vpd(const VpdContent &content);
/* Version texts as the adapter's tools write them into VPD: " 3.05",
 * "100.05", " 8.07.00". */
std::string vpd_boot_text(const BootVersion &v);
std::string vpd_fw_text(const FwVersion &v);

/* The card's VPD (`size` 512, or 1024 for FIR, GINKGO and HAZEL cards'
 * flash VPD) with the versions of its flash images. */
std::vector<uint8_t> vpd_image(const Card &card, size_t size);
/* A network function's VPD of a converged card. */
std::vector<uint8_t> nic_vpd_image(const Card &card, size_t size);
/* The 512-byte NVRAM of a port (ALDER layout; names from `port`, zeros when
 * null), its 32-bit little-endian words summing to 0. */
std::vector<uint8_t> nvram_image(const Card &card, const Port *port);

/* ------------------------------------------------------------ the card */

/* Versions of the images a card's generated flash holds: the "versions"
 * settings, else what the card's description implies. */
struct CardVersions {
    bool fw_present = true;
    FwVersion fw;
    BootVersion bios, fcode, efi;
    bool mpi_present = true, edc_present = true, pep_present = true;
    std::array<uint8_t, 4> mpi{}, edc{}, pep{};
    BootVersion nic_bios, nic_fcode, nic_efi;
};
CardVersions card_versions(const Card &card);

/* Pieces of a card's flash (address, bytes); bytes not covered stay
 * erased (0xFF).  With "image" the file's bytes from address 0 (nothing
 * when it cannot be read any more). */
struct FlashPiece {
    uint64_t address = 0;
    std::vector<uint8_t> bytes;
};
std::vector<FlashPiece> card_flash_contents(const Model &model, size_t card_index,
                                            uint64_t flash_size);

/* Description support.  The running firmware and boot code versions
 * default to those of the flash "versions" (so a card runs what its flash
 * holds); invalid settings give `dflt`, check_flash_contents reports them. */
std::string running_version_default(const nlohmann::json *flash, const char *key,
                                    const std::string &dflt);
Version4 flash_version_default(const nlohmann::json *flash, const char *key,
                               const Version4 &dflt);
/* Checks the card's "versions" and "image" settings (throws
 * std::invalid_argument naming the field) and completes the running MPI,
 * EDC and PEP versions from the flash versions. */
void check_flash_contents(Card &card, const std::string &path);

/* Versions (three numbers each) of the management processor and PHY
 * firmware a converged card of this family ships with; empty for other
 * families. */
void shipped_processor_versions(const std::string &family, std::vector<uint8_t> *mpi,
                                std::vector<uint8_t> *edc);

/* Running MPI and PEP versions of a DOGWOOD card. */
void dogwood_running_versions(const Card &card, uint8_t mpi[4], uint8_t pep[4]);

/* Reads `n` bytes of the card's flash at an address. */
using FlashRead = std::function<void(uint64_t address, uint8_t *dst, uint64_t n)>;
/* A firmware restart (INT_SC_RESET_...) of the card: the driver reads the
 * restarted images back from flash and takes their versions as running
 * (the node record's running_fw_version, the converged running versions),
 * and re-reads the flash versions of the node record.  Images that are not
 * valid leave the versions as they were.  What was read is noted in the
 * request log entry's fields. */
void restart_from_flash(Model &model, size_t card_index, uint32_t sub_code,
                        const FlashRead &read, uint64_t flash_size, Request &request);

} // namespace flashimg
} // namespace vtfcsim

#endif
