/*
 * Flash layouts of the adapter families, the composition of a card's flash
 * from its "flash" settings, and what the driver reads back from flash
 * after a firmware restart.
 *
 * Layouts (addresses in bytes; regions are 64 KiB aligned where the
 * library writes them whole; VPD and NVRAM share a block):
 *   ALDER, ASPEN, ACACIA (1 MiB, no FLT): the library's fixed layout; boot
 *     code at 0, firmware at 0x80000.
 *   BIRCH (2 MiB, FLT at 0x141000): the BIRCH fallback layout plus the FLT
 *     entry; boot code at 0 with its copy at 0x40000, firmware at 0x80000,
 *     VPD/NVRAM of both functions at 0x120000.
 *   ELM1 (4 MiB, FLT at 0x361000): boot code, firmware, MPI, MPI
 *     parameters, PHY firmware, NIC parameters and VPDs, NIC boot code at
 *     0x200000, VPD/NVRAM at 0x300000.
 *   CEDAR1, DOGWOOD (16 MiB, FLT at 0x3F1000): boot code, firmware at
 *     0x80000, VPD/NVRAM at 0x190000 (DOGWOOD: four functions), QoS,
 *     DOGWOOD's MPI and PEP firmware with standby copies, a read-only
 *     golden firmware at 0x400000.
 *   FIR (8 MiB), HAZEL1 (16 MiB), FLT at 0x3F1000: FIR images (CRBINIT,
 *     board config, PEGTUNE, boot loader; FIR only), boot code, NIC boot
 *     code, the firmware image at 0x100000, the converged firmware (CNA_FW),
 *     PHY firmware, the 1 KiB VPD and the NVRAMs, a firmware backup.
 *   GINKGO1 (16 MiB, FLT at 0x3F1000): boot code, NIC boot code, FCoE
 *     firmware at 0x100000, converged (MPI) firmware, PHY firmware, 1 KiB
 *     VPD, FCoE NVRAMs, QoS.
 * Attributes: the FLT, golden firmware and FIR start-up images are
 * read-only; firmware regions need a reset after an update; NVRAM regions
 * need a data reload.
 */
#include "flash_image.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "model_flash.h"
#include "util.h"
#include "vtnativefc_mgmt.h"

namespace vtfcsim {
namespace flashimg {

using nlohmann::json;

namespace {

// Short names for the attribute column of the tables below, whose rows read region code,
// attributes, start address, size. A 0 in that column means no attribute.
constexpr uint8_t RO = ATTR_READ_ONLY, RST = ATTR_RESET, DR = ATTR_DATA_RELOAD;

// These families have no FLT, so flt_address gives 0 for them and current_layout returns the fixed
// table without reading flash.
bool is_arbor(const std::string &f) {
    return f == "ALDER1" || f == "ALDER2" || f == "ASPEN1" || f == "ASPEN2" || f == "ACACIA1";
}
bool is_birch(const std::string &f) { return f == "BIRCH1" || f == "BIRCH2"; }
// A prefix test, unlike the exact names of the other families: rfind from position 0 matches at
// the start alone, so DOGWOOD1 and a longer DOGWOOD name both pass.
bool is_dogwood(const std::string &f) { return f.rfind("DOGWOOD", 0) == 0; }
bool is_fir(const std::string &f) { return f == "FIR1" || f == "FIR2"; }
/* Converged cards with management processor, PHY and NIC boot images. */
bool has_nic(const std::string &f) {
    return f == "ELM1" || is_fir(f) || f == "GINKGO1" || f == "HAZEL1";
}
// restart_from_flash ignores a family that fails this test, so a family added to family_layout has
// to be added here as well.
bool known_family(const std::string &f) {
    return is_arbor(f) || is_birch(f) || f == "CEDAR1" || is_dogwood(f) || has_nic(f);
}

// REGION_ALL spans the whole 1 MiB and overlaps the other rows. The firmware row ends exactly at
// that size: 0x80000 + 0x80000 = 0x100000.
std::vector<Region> arbor_layout() {
    return {{REGION_ALL, 0, 0x000000, 0x100000},     {REGION_BOOT, 0, 0x000000, 0x40000},
            {REGION_KV_QOS_0, 0, 0x040000, 0x8000},  {REGION_KV_QOS_1, 0, 0x048000, 0x8000},
            {REGION_NPIV_CONFIG_0, 0, 0x058000, 0x4000},
            {REGION_NPIV_CONFIG_1, 0, 0x05C000, 0x4000},
            {REGION_FW, 0, 0x080000, 0x80000}};
}

// One table serves two uses: with the FLT row and attributes it is what card_flash_contents
// writes, without them it is the fallback when no valid FLT is found in flash.
std::vector<Region> birch_layout(bool with_flt) {
    // The fallback carries no attributes, so the reset and data reload marks appear only in the
    // variant that has an FLT.
    const uint8_t rst = with_flt ? RST : 0, dr = with_flt ? DR : 0;
    std::vector<Region> l = {
        {REGION_ALL, 0, 0x000000, 0x200000},
        {REGION_BOOT, 0, 0x000000, 0x40000},
        {REGION_BOOT_EXP, 0, 0x000000, 0x40000},
        {REGION_FW, rst, 0x080000, 0x40000},
        {REGION_FW_EXP, 0, 0x0C0000, 0x20000},
        {REGION_FRU_THERMAL, 0, 0x0E0000, 0x400},
        {REGION_KV_QOS_0, 0, 0x0F0000, 0x8000},
        {REGION_KV_QOS_1, 0, 0x0F8000, 0x8000},
        {REGION_FW_DATA, 0, 0x100000, 0x10000},
        {REGION_VPD_HBAPARAM, 0, 0x120000, 0x10000},
        {REGION_VPD_0, 0, 0x120000, 0x200},
        {REGION_NVRAM_0, dr, 0x120200, 0x200},
        {REGION_VPD_1, 0, 0x120400, 0x200},
        {REGION_NVRAM_1, dr, 0x120600, 0x200},
        {REGION_SERDES, 0, 0x148000, 0x8000},
        {REGION_NPIV_CONFIG_0, 0, 0x170000, 0x4000},
        {REGION_NPIV_CONFIG_1, 0, 0x174000, 0x4000},
    };
    // Index 14 is the place between REGION_NVRAM_1 and REGION_SERDES, which keeps the rows in
    // address order (0x120600, 0x141000, 0x148000). A row added above that point shifts the index.
    if (with_flt) l.insert(l.begin() + 14, Region{REGION_FLT, RO, 0x141000, 0x1000});
    return l;
}

// This is the table that names the management firmware REGION_MPI_RISC_FW; the other converged
// families use REGION_CNA_FW, and reload_mpi_edc picks the code by that difference.
std::vector<Region> elm_layout() {
    return {{REGION_BOOT, 0, 0x000000, 0x80000},
            {REGION_FW, RST, 0x080000, 0x80000},
            {REGION_MPI_RISC_FW, RST, 0x100000, 0x40000},
            {REGION_MPI_CONFIG_PARAM, RST, 0x140000, 0x10000},
            {REGION_EDC_PHY_FW, RST, 0x150000, 0x20000},
            {REGION_NIC_PARAM_0, 0, 0x170000, 0x10000},
            {REGION_NIC_PARAM_1, 0, 0x180000, 0x10000},
            {REGION_NIC_VPD_0, 0, 0x190000, 0x200},
            {REGION_NIC_VPD_1, 0, 0x190200, 0x200},
            {REGION_NIC_BOOT_CODE, 0, 0x200000, 0x100000},
            {REGION_VPD_0, 0, 0x300000, 0x200},
            {REGION_NVRAM_0, DR, 0x300200, 0x200},
            {REGION_VPD_1, 0, 0x300400, 0x200},
            {REGION_NVRAM_1, DR, 0x300600, 0x200},
            {REGION_NPIV_CONFIG_0, 0, 0x310000, 0x4000},
            {REGION_NPIV_CONFIG_1, 0, 0x314000, 0x4000},
            {REGION_SERDES, 0, 0x320000, 0x8000},
            {REGION_FW_DATA, 0, 0x330000, 0x10000},
            {REGION_FLT, RO, 0x361000, 0x1000}};
}

// Both families share the addresses up to the QoS area of function 1. The FLT and the golden
// firmware are again common to both, at the end.
std::vector<Region> cedar_dogwood_layout(bool dogwood) {
    std::vector<Region> l = {{REGION_BOOT, 0, 0x000000, 0x80000},
                             {REGION_FW, RST, 0x080000, 0x100000},
                             {REGION_FW_DATA, 0, 0x180000, 0x10000},
                             {REGION_VPD_0, 0, 0x190000, 0x200},
                             {REGION_NVRAM_0, DR, 0x190200, 0x200},
                             {REGION_VPD_1, 0, 0x190400, 0x200},
                             {REGION_NVRAM_1, DR, 0x190600, 0x200}};
    // Functions 2 and 3 continue the spacing of the first two: the VPD of function n is at
    // 0x190000 + n * 0x400 and its NVRAM 0x200 further. For function 3 that gives 0x190C00 and
    // 0x190E00.
    if (dogwood) {
        l.push_back({REGION_FC_VPD_2, 0, 0x190800, 0x200});
        l.push_back({REGION_FC_NVRAM_2, DR, 0x190A00, 0x200});
        l.push_back({REGION_FC_VPD_3, 0, 0x190C00, 0x200});
        l.push_back({REGION_FC_NVRAM_3, DR, 0x190E00, 0x200});
    }
    l.push_back({REGION_NPIV_CONFIG_0, 0, 0x1A0000, 0x4000});
    l.push_back({REGION_NPIV_CONFIG_1, 0, 0x1A4000, 0x4000});
    l.push_back({REGION_KV_QOS_0, 0, 0x1B0000, 0x8000});
    l.push_back({REGION_KV_QOS_1, 0, 0x1B8000, 0x8000});
    // The QoS areas of functions 2 and 3 take 0x1C0000 to 0x1CFFFF, where CEDAR1 has its SERDES
    // region, so SERDES moves up to 0x1D0000 here.
    if (dogwood) {
        l.push_back({REGION_KV_QOS_2, 0, 0x1C0000, 0x8000});
        l.push_back({REGION_KV_QOS_3, 0, 0x1C8000, 0x8000});
        l.push_back({REGION_SERDES, 0, 0x1D0000, 0x8000});
        l.push_back({REGION_MPI_FW, RST, 0x200000, 0x80000});
        l.push_back({REGION_ALT_MPI_FW, 0, 0x280000, 0x80000});
        l.push_back({REGION_PEP_FW, RST, 0x300000, 0x40000});
        l.push_back({REGION_ALT_PEP_FW, 0, 0x340000, 0x40000});
    } else {
        l.push_back({REGION_SERDES, 0, 0x1C0000, 0x8000});
    }
    l.push_back({REGION_FLT, RO, 0x3F1000, 0x1000});
    l.push_back({REGION_GOLDEN_FC_FW, RO, 0x400000, 0x100000});
    return l;
}

// The two families differ below the firmware image and in their NVRAM codes; the remaining rows
// are shared.
std::vector<Region> fir_hazel_layout(bool fir) {
    std::vector<Region> l;
    // The four start-up images push FIR's boot code to 0x040000. Its NIC boot code is smaller in
    // return, so both variants end at 0x100000: 0x0C0000 + 0x40000 here, 0x080000 + 0x80000 for
    // HAZEL1. REGION_BOOT and REGION_FCOE_BOOTCODE name the same range.
    if (fir) {
        l = {{REGION_CRBINIT, RO, 0x000000, 0x10000},
             {REGION_BOARD_CONFIG, RO, 0x010000, 0x10000},
             {REGION_PEGTUNE, 0, 0x020000, 0x10000},
             {REGION_BOOTLOADER, RO, 0x030000, 0x10000},
             {REGION_BOOT, 0, 0x040000, 0x80000},
             {REGION_FCOE_BOOTCODE, 0, 0x040000, 0x80000},
             {REGION_NIC_BOOT_CODE, 0, 0x0C0000, 0x40000}};
    } else {
        l = {{REGION_BOOT, 0, 0x000000, 0x80000},
             {REGION_FCOE_BOOTCODE, 0, 0x000000, 0x80000},
             {REGION_NIC_BOOT_CODE, 0, 0x080000, 0x80000}};
    }
    // The same NVRAM addresses go under different codes in the two families. nvram_region_of has
    // to choose the same codes, or card_flash_contents would not find the port that belongs to a
    // region.
    const uint8_t nv0 = fir ? REGION_NVRAM_0 : REGION_FCOE_NVRAM_0;
    const uint8_t nv1 = fir ? REGION_NVRAM_1 : REGION_FCOE_NVRAM_1;
    const std::vector<Region> rest = {{REGION_FW_IMAGE, RST, FIR_FIRMWARE_START, 0x200000},
                                      {REGION_CNA_FW, RST, 0x300000, 0x80000},
                                      {REGION_EDC_PHY_FW, 0, 0x380000, 0x20000},
                                      {REGION_VPD, 0, 0x3A0000, 0x400},
                                      {nv0, DR, 0x3A0400, 0x200},
                                      {nv1, DR, 0x3A0600, 0x200},
                                      {REGION_NIC_VPD_0, 0, 0x3B0000, 0x400},
                                      {REGION_NIC_VPD_1, 0, 0x3B0400, 0x400},
                                      {REGION_NPIV_CONFIG_0, 0, 0x3C0000, 0x4000},
                                      {REGION_NPIV_CONFIG_1, 0, 0x3C4000, 0x4000},
                                      {REGION_FLT, RO, 0x3F1000, 0x1000},
                                      {REGION_FW_IMAGE_BKP, 0, 0x400000, 0x200000}};
    l.insert(l.end(), rest.begin(), rest.end());
    return l;
}

// The firmware sits in REGION_FCOE_FW but has the format of the older families, so read_fc_fw
// treats this card apart from FIR and HAZEL1 and reads it with read_alder_fw.
std::vector<Region> ginkgo_layout() {
    return {{REGION_BOOT, 0, 0x000000, 0x80000},
            {REGION_FCOE_BOOTCODE, 0, 0x000000, 0x80000},
            {REGION_NIC_BOOT_CODE, 0, 0x080000, 0x80000},
            {REGION_FCOE_FW, RST, 0x100000, 0x100000},
            {REGION_CNA_FW, RST, 0x200000, 0x100000},
            {REGION_EDC_PHY_FW, 0, 0x300000, 0x20000},
            {REGION_VPD, 0, 0x320000, 0x400},
            {REGION_FCOE_NVRAM_0, DR, 0x320400, 0x200},
            {REGION_FCOE_NVRAM_1, DR, 0x320600, 0x200},
            {REGION_NIC_VPD_0, 0, 0x330000, 0x400},
            {REGION_NIC_VPD_1, 0, 0x330400, 0x400},
            {REGION_KV_QOS_0, 0, 0x340000, 0x8000},
            {REGION_KV_QOS_1, 0, 0x348000, 0x8000},
            {REGION_NPIV_CONFIG_0, 0, 0x350000, 0x4000},
            {REGION_NPIV_CONFIG_1, 0, 0x354000, 0x4000},
            {REGION_FLT, RO, 0x3F1000, 0x1000}};
}

/* The NVRAM region of a PCI function. */
uint8_t nvram_region_of(const std::string &family, unsigned function) {
    // The low bit of the function selects the region, so functions 0 and 2 share one and functions
    // 1 and 3 share the other.
    if (family == "GINKGO1" || family == "HAZEL1")
        return function & 1 ? REGION_FCOE_NVRAM_1 : REGION_FCOE_NVRAM_0;
    // DOGWOOD has an NVRAM region for each of its four functions, hence a table in place of the
    // odd/even rule.
    if (is_dogwood(family)) {
        static const uint8_t by_function[4] = {REGION_NVRAM_0, REGION_NVRAM_1, REGION_FC_NVRAM_2,
                                               REGION_FC_NVRAM_3};
        // A function number above 3 falls back to the region of function 0 and does not index past
        // the table.
        return function < 4 ? by_function[function] : uint8_t(REGION_NVRAM_0);
    }
    return function & 1 ? REGION_NVRAM_1 : REGION_NVRAM_0;
}

// card_flash_contents uses this in its default case, so a new NVRAM code has to be listed here or
// its region stays unwritten.
bool is_nvram_region(uint8_t code) {
    return code == REGION_NVRAM_0 || code == REGION_NVRAM_1 || code == REGION_FC_NVRAM_2 ||
           code == REGION_FC_NVRAM_3 || code == REGION_FCOE_NVRAM_0 ||
           code == REGION_FCOE_NVRAM_1;
}

/* ---------------------------------------------------------------- versions */

/* Versions a converged card ships with (the driver's running versions
 * until a restart). */
struct Shipped {
    // Four bytes are kept for each, though converged cards use three and leave the last at 0;
    // DOGWOOD uses all four for MPI and PEP.
    std::array<uint8_t, 4> mpi, edc, pep;
    BootVersion nic_bios, nic_fcode, nic_efi;
};
Shipped shipped(const std::string &f) {
    // A family without a branch below keeps this value-initialized record, whose processor
    // versions are all zero.
    Shipped s{};
    if (f == "ELM1") s = {{1, 40, 6, 0}, {1, 3, 4, 0}, {}, {true, 2, 31}, {true, 1, 7}, {true, 4, 12}};
    else if (is_fir(f))
        s = {{2, 10, 3, 0}, {1, 5, 0, 0}, {}, {true, 2, 40}, {true, 1, 8}, {true, 4, 20}};
    else if (f == "GINKGO1")
        s = {{3, 4, 1, 0}, {2, 1, 7, 0}, {}, {true, 3, 1}, {true, 1, 10}, {true, 5, 2}};
    else if (f == "HAZEL1")
        s = {{3, 6, 2, 0}, {2, 2, 0, 0}, {}, {true, 3, 5}, {true, 1, 10}, {true, 5, 6}};
    else if (is_dogwood(f))
        s = {{1, 10, 2, 0}, {}, {3, 2, 7, 0}, {false, 0, 0}, {false, 0, 0}, {false, 0, 0}};
    return s;
}

/* A version setting: a dotted text of up to `max_n` numbers 0..255 or an
 * array of them, at least one; false when it is neither. */
bool parse_numbers(const json &v, size_t max_n, std::vector<uint8_t> *out) {
    // An empty list is refused here, so callers can take the first number for granted after a true
    // result.
    return parse_version_numbers(v, max_n, out) && !out->empty();
}

// The largest count of numbers goes with the key because it depends on the family: "mpi" takes
// four on DOGWOOD and three on a converged card.
struct KeyDef {
    const char *key;
    size_t max_n;
};

/* The "versions" keys a family's flash has images for. */
std::vector<KeyDef> version_keys(const std::string &f) {
    // These four images exist for every family. check_flash_contents refuses a key that is not in
    // the returned list.
    std::vector<KeyDef> k = {{"fw", 3}, {"bios", 2}, {"fcode", 2}, {"efi", 2}};
    // No family is both DOGWOOD and converged, so the two blocks never add "mpi" twice.
    if (is_dogwood(f)) {
        k.push_back({"mpi", 4});
        k.push_back({"pep", 4});
    }
    if (has_nic(f)) {
        k.push_back({"mpi", 3});
        k.push_back({"edc", 3});
        k.push_back({"nic_bios", 2});
        k.push_back({"nic_fcode", 2});
        k.push_back({"nic_efi", 2});
    }
    return k;
}

// The limit by key alone, for callers that do not know the family. It allows four numbers for
// "mpi" everywhere; the tighter limit of three on converged cards comes from version_keys in
// check_flash_contents. No limit exceeds 4, the size of the arrays that chosen fills.
size_t max_numbers(const char *key) {
    const std::string k = key;
    if (k == "fw" || k == "edc") return 3;
    if (k == "mpi" || k == "pep") return 4;
    return 2;
}

/* The "versions" entry, or null when absent or not an object. */
const json *version_setting(const json *flash, const char *key) {
    // Accepting null and non-objects here spares the callers a check of the card's "flash" value.
    if (!flash || !flash->is_object()) return nullptr;
    auto v = flash->find("versions");
    if (v == flash->end() || !v->is_object()) return nullptr;
    auto e = v->find(key);
    // A JSON null counts as not set, the same as leaving the key out.
    if (e == v->end() || e->is_null()) return nullptr;
    // The result points into the caller's JSON and holds only as long as that entry is not changed
    // or removed.
    return &*e;
}

/* A chosen version: true with the numbers (zero-padded to 4), or with
 * `absent` set for `false` (image left out); false when not chosen. */
bool chosen(const json *flash, const char *key, std::array<uint8_t, 4> *v, bool *absent) {
    const json *e = version_setting(flash, key);
    if (!e) return false;
    // For false, *v is left as the caller passed it, so its numbers mean nothing unless the caller
    // cleared them. The value true does not take this branch and goes on to the number parser.
    if (e->is_boolean() && !e->get<bool>()) {
        *absent = true;
        return true;
    }
    std::vector<uint8_t> n;
    // A value that does not parse is treated as not chosen, and the caller's default stands.
    // Reporting it to the user is the work of check_flash_contents.
    if (!parse_numbers(*e, max_numbers(key), &n)) return false;
    *absent = false;
    *v = {};
    // Numbers not given stay 0: "3.4" becomes 3, 4, 0, 0.
    for (size_t i = 0; i < n.size(); ++i) (*v)[i] = n[i];
    return true;
}

// Leaves *v alone when it returns false, so callers load the default first and let this overwrite
// it. The test with contains has to come before the lookup, since indexing a const JSON object
// needs an existing key.
bool running_setting(const Card &c, const char *key, std::array<uint8_t, 4> *v) {
    if (!c.flash.is_object() || !c.flash.contains(key)) return false;
    std::vector<uint8_t> n;
    // Up to eight numbers are accepted but the first four are kept: [1, 2, 3, 4, 5] gives 1, 2, 3,
    // 4.
    if (!parse_numbers(c.flash[key], 8, &n)) return false;
    *v = {};
    for (size_t i = 0; i < n.size() && i < 4; ++i) (*v)[i] = n[i];
    return true;
}

// Without a setting *b keeps its earlier value. With false it becomes not present and 0.0, because
// chosen leaves the zeroed v untouched.
void apply(const json *flash, const char *key, BootVersion *b) {
    std::array<uint8_t, 4> v{};
    bool absent = false;
    if (!chosen(flash, key, &v, &absent)) return;
    *b = BootVersion{!absent, v[0], v[1]};
}

std::array<uint8_t, 3> three(const std::array<uint8_t, 4> &v) { return {v[0], v[1], v[2]}; }

// The seed depends on nothing but the card's device id, its bus and the salt, so composing the
// same card again gives the same seeds, while different salts keep its images apart. Device 0x1234
// on bus 5 gives 0x12340005, and with salt 1 the result is 0x8C0379BC. The multiplication may
// wrap; it is unsigned.
uint32_t seed_of(const Card &c, uint32_t salt) {
    return (uint32_t(c.device_id) << 16 | c.pci_bus) ^ (salt * 0x9E3779B9u);
}

// A "size" that parses as a number overrides the family's size; otherwise the family decides.
uint64_t card_flash_bytes(const Card &c) {
    uint64_t n = 0;
    if (c.flash.is_object() && c.flash.contains("size") && parse_number(c.flash["size"], &n))
        return n;
    return family_flash_size(c.family);
}

/* ---------------------------------------------------------------- restart */

std::string fw_text(const FwVersion &v) {
    // Minor and sub are padded to two digits: 5, 3, 2 gives "5.03.02". running_version_default
    // uses the same form for "fw".
    char b[24];
    std::snprintf(b, sizeof b, "%u.%02u.%02u", unsigned(v.major), unsigned(v.minor),
                  unsigned(v.sub));
    return b;
}
// Joins without padding, unlike fw_text: 3, 4, 1 gives "3.4.1".
std::string dotted(const uint8_t *v, size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i) s += (i ? "." : "") + std::to_string(unsigned(v[i]));
    return s;
}

// A window on the flash as it is at restart. It holds the read function by reference, so the view
// must not outlive the function passed to restart_from_flash.
struct FlashView {
    const FlashRead &read;
    uint64_t size;
    std::vector<Region> layout;

    // Copies a region's bytes out of flash. The result is empty when the layout lacks the region
    // or it starts beyond the flash, so callers have to check the size before they index.
    std::vector<uint8_t> region(uint8_t code) const {
        const Region *r = find_region(layout, code);
        // The test of the start address also protects the subtraction below, which is unsigned and
        // would wrap for a region beyond the end.
        if (!r || r->size == 0 || r->start >= size) return {};
        // A region that runs past the end is cut: start 0x300000 and size 0x80000 in a flash of
        // 0x340000 bytes gives 0x40000 bytes.
        const uint64_t n = std::min<uint64_t>(r->size, size - r->start);
        // Filled with 0xFF beforehand, so bytes the read function does not supply look like erased
        // flash.
        std::vector<uint8_t> b(size_t(n), 0xFF);
        read(r->start, b.data(), n);
        return b;
    }
};

/* The layout the adapter finds in its flash now: its FLT (a BIRCH falls
 * back to its fixed layout), or the fixed layout of the older families. */
std::vector<Region> current_layout(const std::string &family, const FlashRead &read,
                                   uint64_t size) {
    if (is_arbor(family)) return arbor_layout();
    const uint32_t at = flt_address(family);
    // Address 0 means the family has no FLT. The whole 4 KiB table must lie inside the flash,
    // which a smaller "size" setting can prevent.
    if (at == 0 || at + 0x1000 > size) return {};
    std::vector<uint8_t> t(0x1000, 0xFF);
    read(at, t.data(), t.size());
    std::vector<Region> out;
    // The table found in flash decides, not family_layout, so an update that rewrote the FLT moves
    // the regions read after it.
    if (parse_flt(t.data(), t.size(), &out)) return out;
    // The other families have no fallback. Their empty layout makes region() return nothing, and
    // the versions are then reported as having no image.
    return is_birch(family) ? birch_fallback_layout() : std::vector<Region>{};
}

// True when at least one of the first n bytes is not 0xFF. A shorter buffer gives false, so after
// a true result the callers can index up to n - 1, as reload_dogwood does with pep[79] after
// asking for 80.
bool not_erased(const std::vector<uint8_t> &b, size_t n) {
    if (b.size() < n) return false;
    for (size_t i = 0; i < n; ++i)
        if (b[i] != 0xFF) return true;
    return false;
}

/* The Fibre Channel firmware of the card, from its family's region. */
bool read_fc_fw(const std::string &family, const FlashView &f, FwVersion *v) {
    // The choice of region and format has to match what card_flash_contents writes:
    // build_fir_image for these families, build_alder_fw for the others.
    if (is_fir(family) || family == "HAZEL1") {
        const std::vector<uint8_t> b = f.region(REGION_FW_IMAGE);
        return read_fir_image(b.data(), b.size(), FIR_SIG_FIRMWARE, v);
    }
    const std::vector<uint8_t> b = f.region(family == "GINKGO1" ? REGION_FCOE_FW : REGION_FW);
    return read_alder_fw(b.data(), b.size(), v);
}

// Stores the version as an array in the card's settings, where running_setting picks it up later,
// and as dotted text in the note for the request.
void set_running(Card &c, const char *key, const uint8_t *v, size_t n, json &note) {
    // Indexing by name needs a JSON object, so a value of another type is replaced by an empty one
    // first.
    if (!c.flash.is_object()) c.flash = json::object();
    json a = json::array();
    for (size_t i = 0; i < n; ++i) a.push_back(v[i]);
    c.flash[key] = a;
    note[key] = dotted(v, n);
}

/* MPI (three bytes at 17) and PHY firmware of a converged card. */
void reload_mpi_edc(Card &c, const FlashView &f, json &note) {
    // ELM1 keeps this firmware under its own region code; FIR, GINKGO1 and HAZEL1 have it in
    // REGION_CNA_FW.
    const std::vector<uint8_t> mpi =
        f.region(c.family == "ELM1" ? REGION_MPI_RISC_FW : REGION_CNA_FW);
    // Asking for 32 bytes covers the three at 17 to 19. An erased region changes nothing on the
    // card: the earlier "mpi_version" stays and the note alone says there is no image.
    if (not_erased(mpi, 32)) set_running(c, "mpi_version", &mpi[17], 3, note);
    else note["mpi_version"] = "no image";
    const std::vector<uint8_t> edc = f.region(REGION_EDC_PHY_FW);
    // The first four bytes are the signature, lowest byte first: 78 56 34 12 reads as 0x12345678.
    // The fourth byte is made unsigned before the shift, because a promoted int could overflow
    // into its sign bit. The size test covers bytes 17 to 19, read next.
    if (edc.size() >= 20 && (edc[0] | edc[1] << 8 | edc[2] << 16 | uint32_t(edc[3]) << 24) ==
                                EDC_FW_SIGNATURE)
        set_running(c, "edc_version", &edc[17], 3, note);
    else note["edc_version"] = "no image";
}

void reload_dogwood(Card &c, const FlashView &f, json &note) {
    const std::vector<uint8_t> mpi = f.region(REGION_MPI_FW);
    if (not_erased(mpi, 32)) {
        const uint8_t v[4] = {mpi[19], mpi[23], mpi[27], mpi[31]};
        set_running(c, "mpi_version", v, 4, note);
    } else {
        note["mpi_version"] = "no image";
    }
    const std::vector<uint8_t> pep = f.region(REGION_PEP_FW);
    if (not_erased(pep, 80)) {
        // The PEP version is one 4-byte word at 76 with its first number in the highest byte, so
        // it is read backwards: bytes 00 07 02 03 at 76 to 79 mean 3.2.7.0.
        const uint8_t v[4] = {pep[79], pep[78], pep[77], pep[76]};
        set_running(c, "pep_version", v, 4, note);
    } else {
        note["pep_version"] = "no image";
    }
}

/* The node record's flash versions, as the driver reads them. */
void refresh_flash_versions(Card &c, const FlashView &f, json &note) {
    FwVersion fw;
    // Only the four bits decided below are cleared; other bits of the card's mask pass through.
    // Each of the four comes back when its image is found.
    uint32_t valid = c.flash_versions_valid & ~uint32_t(EXT_DEF_FLASH_FW_VALID |
                                                         EXT_DEF_FLASH_BIOS_VALID |
                                                         EXT_DEF_FLASH_EFI_VALID |
                                                         EXT_DEF_FLASH_FCODE_VALID);
    if (read_fc_fw(c.family, f, &fw)) {
        c.flash_fw_version = {fw.major, fw.minor, fw.sub, 0};
        valid |= EXT_DEF_FLASH_FW_VALID;
    } else {
        c.flash_fw_version = {};
    }
    const std::vector<uint8_t> boot = f.region(REGION_BOOT);
    // Ties a ROM image's code type to the version it fills and the valid bit it sets, so one loop
    // can serve the three boot images.
    struct Slot {
        uint8_t type;
        Version4 *v;
        uint32_t bit;
    };
    // The types are the PCI expansion ROM codes: 0 for x86 BIOS, 1 for Open Firmware (FCode), 3
    // for EFI.
    const Slot slots[] = {{0, &c.flash_bios_version, EXT_DEF_FLASH_BIOS_VALID},
                          {1, &c.flash_fcode_version, EXT_DEF_FLASH_FCODE_VALID},
                          {3, &c.flash_efi_version, EXT_DEF_FLASH_EFI_VALID}};
    const std::vector<RomImage> chain = read_rom_chain(boot.data(), boot.size());
    // A version is zeroed before the search, so an image that is gone from flash leaves 0.0 and a
    // clear valid bit. The first image of a type wins. The high byte of the revision is the major
    // number: 0x0217 gives 2 and 23.
    for (const Slot &s : slots) {
        *s.v = {};
        for (const RomImage &img : chain)
            if (img.code_type == s.type) {
                *s.v = {uint8_t(img.code_revision >> 8), uint8_t(img.code_revision), 0, 0};
                valid |= s.bit;
                break;
            }
    }
    c.flash_versions_valid = valid;
    note["flash_versions_valid"] = valid;
}

} // namespace

/* ---------------------------------------------------------------- layouts */

uint32_t flt_address(const std::string &f) {
    // These addresses have to equal the start of the REGION_FLT row in the family's layout:
    // card_flash_contents writes the table at the row's address, and current_layout looks for it
    // at this one.
    if (is_birch(f)) return 0x141000;
    if (f == "ELM1") return 0x361000;
    if (f == "CEDAR1" || is_dogwood(f) || is_fir(f) || f == "GINKGO1" || f == "HAZEL1")
        return 0x3F1000;
    return 0;
}

// The layout a card's flash is composed from. An unknown family gets an empty list, and
// card_flash_contents then writes nothing.
std::vector<Region> family_layout(const std::string &f) {
    if (is_arbor(f)) return arbor_layout();
    if (is_birch(f)) return birch_layout(true);
    if (f == "ELM1") return elm_layout();
    if (f == "CEDAR1") return cedar_dogwood_layout(false);
    if (is_dogwood(f)) return cedar_dogwood_layout(true);
    if (is_fir(f)) return fir_hazel_layout(true);
    if (f == "HAZEL1") return fir_hazel_layout(false);
    if (f == "GINKGO1") return ginkgo_layout();
    return {};
}

std::vector<Region> birch_fallback_layout() { return birch_layout(false); }

/* ---------------------------------------------------------------- versions */

CardVersions card_versions(const Card &c) {
    // The versions are built in layers, later ones overriding: first the node record's flash
    // versions and the shipped processor and NIC versions, then the running versions in the card's
    // settings, and last the entries under "versions". Reordering the layers would change which
    // source wins.
    CardVersions v;
    v.fw = FwVersion{c.flash_fw_version[0], c.flash_fw_version[1], c.flash_fw_version[2]};
    v.bios = BootVersion{true, c.flash_bios_version[0], c.flash_bios_version[1]};
    v.fcode = BootVersion{true, c.flash_fcode_version[0], c.flash_fcode_version[1]};
    v.efi = BootVersion{true, c.flash_efi_version[0], c.flash_efi_version[1]};
    const Shipped s = shipped(c.family);
    v.mpi = s.mpi;
    v.edc = s.edc;
    v.pep = s.pep;
    // v.mpi already holds the shipped version, which stays when the setting is absent. The same
    // goes for the two calls below.
    running_setting(c, "mpi_version", &v.mpi);
    running_setting(c, "edc_version", &v.edc);
    running_setting(c, "pep_version", &v.pep);
    v.nic_bios = s.nic_bios;
    v.nic_fcode = s.nic_fcode;
    v.nic_efi = s.nic_efi;

    const json *fl = c.flash.is_object() ? &c.flash : nullptr;
    std::array<uint8_t, 4> n{};
    bool absent = false;
    // For "fw": false the numbers are still the zeros n started with, so the version becomes 0.0.0
    // along with the cleared present flag.
    if (chosen(fl, "fw", &n, &absent)) {
        v.fw_present = !absent;
        v.fw = FwVersion{n[0], n[1], n[2]};
    }
    apply(fl, "bios", &v.bios);
    apply(fl, "fcode", &v.fcode);
    apply(fl, "efi", &v.efi);
    if (chosen(fl, "mpi", &n, &absent)) {
        v.mpi_present = !absent;
        // When the image is left out, n may still hold the numbers of an earlier key, so it must
        // not be copied. The version keeps its previous value and the flag alone tells that there
        // is no image.
        if (!absent) v.mpi = n;
    }
    if (chosen(fl, "edc", &n, &absent)) {
        v.edc_present = !absent;
        if (!absent) v.edc = n;
    }
    if (chosen(fl, "pep", &n, &absent)) {
        v.pep_present = !absent;
        if (!absent) v.pep = n;
    }
    apply(fl, "nic_bios", &v.nic_bios);
    apply(fl, "nic_fcode", &v.nic_fcode);
    apply(fl, "nic_efi", &v.nic_efi);
    return v;
}

void shipped_processor_versions(const std::string &family, std::vector<uint8_t> *mpi,
                                std::vector<uint8_t> *edc) {
    // Both lists are emptied first, so a family that is not converged, DOGWOOD included, gets
    // empty lists and not stale values.
    mpi->clear();
    edc->clear();
    if (!has_nic(family)) return;
    const Shipped s = shipped(family);
    mpi->assign(s.mpi.begin(), s.mpi.begin() + 3);
    edc->assign(s.edc.begin(), s.edc.begin() + 3);
}

// Starts from the shipped DOGWOOD versions, which are the same for every DOGWOOD name, and lets
// the running settings override them. "versions" is not consulted here, because
// check_flash_contents has already copied its choices into the running settings. Both arrays need
// room for four bytes.
void dogwood_running_versions(const Card &c, uint8_t mpi[4], uint8_t pep[4]) {
    const Shipped s = shipped("DOGWOOD1");
    std::array<uint8_t, 4> m = s.mpi, p = s.pep;
    running_setting(c, "mpi_version", &m);
    running_setting(c, "pep_version", &p);
    std::copy(m.begin(), m.end(), mpi);
    std::copy(p.begin(), p.end(), pep);
}

/* ---------------------------------------------------------------- BIOS settings */

/* The card's "bios_settings": hex digits (spaces and colons between bytes
 * allowed), 1 to BIOS_SETTINGS_BYTES bytes; false when malformed. */
static bool bios_settings_bytes(const json &v, std::vector<uint8_t> *out) {
    if (!v.is_string()) return false;
    out->clear();
    // Holds the first digit of a byte until its second arrives, and -1 between bytes. For "1F 2A",
    // the 1 waits here until F completes 0x1F.
    int hi = -1;
    for (char ch : v.get<std::string>()) {
        if (ch == ' ' || ch == ':') {
            if (hi >= 0) return false; /* a byte split in two */
            continue;
        }
        int d = -1;
        if (ch >= '0' && ch <= '9') d = ch - '0';
        else if (ch >= 'a' && ch <= 'f') d = ch - 'a' + 10;
        else if (ch >= 'A' && ch <= 'F') d = ch - 'A' + 10;
        if (d < 0) return false;
        if (hi < 0) {
            hi = d;
        } else {
            out->push_back(uint8_t(hi << 4 | d));
            hi = -1;
        }
    }
    // A digit left over means an odd count, so "1F:2" is refused. Text with no digits and text
    // with too many bytes are refused here too.
    return hi < 0 && !out->empty() && out->size() <= BIOS_SETTINGS_BYTES;
}

/* The x86 BIOS's SVID value: the card's "svid", else its sub-system id. */
static uint16_t bios_svid(const Card &c) {
    // A value that is null, not a number or above 0xFFFF falls through to the sub-system id.
    // check_flash_contents reports the latter two as errors.
    uint64_t v = 0;
    if (c.flash.is_object() && c.flash.contains("svid") && !c.flash["svid"].is_null() &&
        parse_number(c.flash["svid"], &v) && v <= 0xFFFF)
        return uint16_t(v);
    return c.sub_system_id;
}

/* ---------------------------------------------------------------- the card */

std::vector<FlashPiece> card_flash_contents(const Model &m, size_t ci, uint64_t flash_size) {
    // An index outside the model's cards throws from at().
    const Card &c = m.cards.at(ci);
    std::vector<FlashPiece> out;
    // Adds one piece, cut to its region and to the end of the flash, so a long image cannot run
    // into the next region. A piece that starts beyond the end is dropped; that comes first
    // because flash_size - at is unsigned. An FLT at 0x3F1000 thus vanishes from a flash of
    // 0x200000 bytes.
    auto put = [&](uint64_t at, std::vector<uint8_t> bytes, uint64_t room) {
        if (at >= flash_size) return;
        room = std::min<uint64_t>(room, flash_size - at);
        if (bytes.size() > room) bytes.resize(size_t(room));
        if (!bytes.empty()) out.push_back(FlashPiece{at, std::move(bytes)});
    };

    if (c.flash.is_object() && c.flash.contains("image") && !c.flash["image"].is_null()) {
        /* The file was checked with the description; one that cannot be
         * read any more leaves the flash erased, and of one that has grown
         * since no more than the flash holds is read. */
        std::ifstream in(c.flash["image"].get<std::string>(), std::ios::binary);
        std::vector<uint8_t> bytes;
        char chunk[0x10000];
        // The loop ends when the flash is full or when a short read puts the stream into a failed
        // state. What that last read delivered is still added through gcount.
        while (in && bytes.size() < flash_size) {
            const uint64_t want = std::min<uint64_t>(sizeof chunk, flash_size - bytes.size());
            in.read(chunk, std::streamsize(want));
            bytes.insert(bytes.end(), chunk, chunk + in.gcount());
        }
        put(0, std::move(bytes), flash_size);
        // An image file stands for the whole flash, so no region is composed on top of it.
        return out;
    }

    const std::vector<Region> layout = family_layout(c.family);
    if (layout.empty()) return out;
    const CardVersions v = card_versions(c);

    BootChain fc;
    fc.bios = v.bios;
    fc.fcode = v.fcode;
    fc.efi = v.efi;
    fc.vendor_id = c.vendor_id;
    fc.device_id = c.device_id;
    fc.svid = bios_svid(c);
    // The result is not tested here, because check_flash_contents refuses malformed settings. A
    // card has to pass that check before its flash is composed.
    if (c.flash.is_object() && c.flash.contains("bios_settings") &&
        !c.flash["bios_settings"].is_null())
        bios_settings_bytes(c.flash["bios_settings"], &fc.settings);
    // Copied from the finished Fibre Channel chain to share the ids and the SVID. The BIOS
    // settings belong to the Fibre Channel BIOS alone, so they are cleared in the copy.
    BootChain nic = fc;
    nic.nic = true;
    nic.settings.clear();
    nic.bios = v.nic_bios;
    nic.fcode = v.nic_fcode;
    nic.efi = v.nic_efi;

    // Indexed by region code, which is one byte, so 256 entries cover every code. A region without
    // a port stays null and is passed to nvram_image that way.
    const Port *by_region[256] = {nullptr};
    // Walking the ports backwards lets the first port of the card win when two map to the same
    // region, for example functions 0 and 2 on a family with two NVRAM regions.
    for (auto it = c.ports.rbegin(); it != c.ports.rend(); ++it) {
        const Port &p = m.ports[*it];
        by_region[nvram_region_of(c.family, p.function)] = &p;
    }

    // Regions without a case, such as REGION_ALL, REGION_BOOT_EXP and REGION_FCOE_BOOTCODE,
    // overlap others or have no composed content, so they add no piece.
    for (const Region &r : layout) {
        switch (r.code) {
        case REGION_BOOT: {
            const std::vector<uint8_t> chain = build_boot_chain(fc);
            put(r.start, chain, r.size);
            /* BIRCH boot area: 512 KiB, its second half a copy of the first. */
            if (is_birch(c.family)) put(r.start + 0x40000, chain, 0x40000);
            break;
        }
        case REGION_NIC_BOOT_CODE:
            put(r.start, build_boot_chain(nic), r.size);
            break;
        case REGION_FW:
        case REGION_FCOE_FW:
        case REGION_GOLDEN_FC_FW:
            // The golden copy gets the same version and seed as the active firmware. With "fw":
            // false neither is written.
            if (v.fw_present) put(r.start, build_alder_fw(v.fw, seed_of(c, 1)), r.size);
            break;
        case REGION_FW_IMAGE:
        case REGION_FW_IMAGE_BKP:
            // The image and its backup are built from the same arguments, so both carry the same
            // version.
            if (v.fw_present)
                put(r.start, build_fir_image(FIR_SIG_FIRMWARE, v.fw, 0x60000, seed_of(c, 2)),
                    r.size);
            break;
        // The start-up images of FIR carry fixed versions; no "versions" key exists for them.
        case REGION_CRBINIT:
            put(r.start, build_fir_image(FIR_SIG_CRBINIT, {1, 2, 0}, 0x2000, seed_of(c, 3)),
                r.size);
            break;
        case REGION_PEGTUNE:
            put(r.start, build_fir_image(FIR_SIG_PEGTUNE, {1, 0, 4}, 0x1000, seed_of(c, 4)),
                r.size);
            break;
        case REGION_BOOTLOADER:
            put(r.start, build_fir_image(FIR_SIG_BOOTLD, {2, 1, 0}, 0x8000, seed_of(c, 5)),
                r.size);
            break;
        case REGION_MPI_RISC_FW:
        case REGION_CNA_FW:
            if (v.mpi_present) put(r.start, build_mpi_image(three(v.mpi), seed_of(c, 6)), r.size);
            break;
        case REGION_EDC_PHY_FW:
            if (v.edc_present) put(r.start, build_edc_image(three(v.edc), seed_of(c, 7)), r.size);
            break;
        case REGION_MPI_FW:
        case REGION_ALT_MPI_FW:
            // The active and the standby region get the same version, with all four numbers. The
            // converged cards' images above take three.
            if (v.mpi_present) put(r.start, build_dogwood_mpi_image(v.mpi, seed_of(c, 8)), r.size);
            break;
        case REGION_PEP_FW:
        case REGION_ALT_PEP_FW:
            if (v.pep_present) put(r.start, build_pep_image(v.pep, seed_of(c, 9)), r.size);
            break;
        case REGION_VPD_0:
        case REGION_VPD_1:
        case REGION_FC_VPD_2:
        case REGION_FC_VPD_3:
            // The VPD is built for at most 512 bytes here, and for 1024 in the families that have
            // a single REGION_VPD.
            put(r.start, vpd_image(c, std::min<size_t>(r.size, 512)), r.size);
            break;
        case REGION_VPD:
            put(r.start, vpd_image(c, std::min<size_t>(r.size, 1024)), r.size);
            break;
        case REGION_NIC_VPD_0:
        case REGION_NIC_VPD_1:
            put(r.start, nic_vpd_image(c, std::min<size_t>(r.size, 1024)), r.size);
            break;
        case REGION_FLT:
            // The table describes the very layout being written, its own row included, so
            // current_layout can find the same regions after a restart.
            put(r.start, build_flt(layout), r.size);
            break;
        default:
            // NVRAM regions are recognized by code, and the port decides their content. Other
            // regions, such as NPIV configuration or QoS, add no piece.
            if (is_nvram_region(r.code)) put(r.start, nvram_image(c, by_region[r.code]), r.size);
            break;
        }
    }
    return out;
}

/* ---------------------------------------------------------------- settings */

std::string running_version_default(const json *flash, const char *key,
                                    const std::string &dflt) {
    std::array<uint8_t, 4> v{};
    bool absent = false;
    // An image that is left out has no version to report, so the default is used just as when
    // nothing was chosen.
    if (!chosen(flash, key, &v, &absent) || absent) return dflt;
    char b[24];
    // Firmware is shown with three numbers and boot code with two: 5, 3, 2 becomes "5.03.02", and
    // 3, 5 becomes "3.05".
    if (std::string(key) == "fw")
        std::snprintf(b, sizeof b, "%u.%02u.%02u", unsigned(v[0]), unsigned(v[1]),
                      unsigned(v[2]));
    else
        std::snprintf(b, sizeof b, "%u.%02u", unsigned(v[0]), unsigned(v[1]));
    return b;
}

Version4 flash_version_default(const json *flash, const char *key, const Version4 &dflt) {
    std::array<uint8_t, 4> v{};
    bool absent = false;
    // As above, the default also stands in for an image that is left out. A chosen version comes
    // back padded with zeros to four bytes.
    if (!chosen(flash, key, &v, &absent) || absent) return dflt;
    return Version4{v[0], v[1], v[2], v[3]};
}

// Throws std::invalid_argument, with the path of the setting in the text, at the first one it
// refuses. It also changes the card: at the end the chosen processor versions become running
// versions, which dogwood_running_versions relies on.
void check_flash_contents(Card &c, const std::string &path) {
    if (!c.flash.is_object()) return;
    const json *versions = nullptr;
    if (c.flash.contains("versions") && !c.flash["versions"].is_null()) {
        versions = &c.flash["versions"];
        if (!versions->is_object())
            throw std::invalid_argument(path + ".versions: must be an object");
        const std::vector<KeyDef> keys = version_keys(c.family);
        for (auto it = versions->begin(); it != versions->end(); ++it) {
            const std::string &k = it.key();
            // Keys that start with an underscore are skipped, whatever they hold.
            if (!k.empty() && k[0] == '_') continue;
            const std::string where = path + ".versions." + k;
            const KeyDef *def = nullptr;
            for (const KeyDef &d : keys)
                if (k == d.key) def = &d;
            // The wording tells a key that this family has no image for from a key under a family
            // that is not known at all.
            if (!def)
                throw std::invalid_argument(where + ": " +
                                            (known_family(c.family)
                                                 ? "this family's flash has no such image"
                                                 : "unknown field"));
            std::vector<uint8_t> n;
            // Null and false are valid without numbers: null leaves the default, false leaves the
            // image out.
            if (it->is_null() || (it->is_boolean() && !it->get<bool>())) continue;
            if (!parse_numbers(*it, def->max_n, &n))
                throw std::invalid_argument(
                    where + ": must be a dotted version of up to " + std::to_string(def->max_n) +
                    " numbers 0..255 (\"3.05\"), an array of them, or false (no image)");
        }
    }
    if (c.flash.contains("image") && !c.flash["image"].is_null()) {
        const json &img = c.flash["image"];
        if (!img.is_string() || img.get<std::string>().empty())
            throw std::invalid_argument(path + ".image: must be a file name");
        // The file already fixes what versions the flash holds, so a "versions" object beside it
        // would have no effect.
        if (versions)
            throw std::invalid_argument(path + ".image: cannot be combined with \"versions\"");
        /* Only a regular file has a size to check and an end to read to: a
         * device would be read without end, a pipe would block the open. */
        std::error_code ec;
        const std::filesystem::file_status st = std::filesystem::status(img.get<std::string>(), ec);
        // A path that does not exist or cannot be examined passes this test and is reported by the
        // open below as unreadable.
        if (!ec && std::filesystem::exists(st) && !std::filesystem::is_regular_file(st))
            throw std::invalid_argument(path + ".image: \"" + img.get<std::string>() +
                                        "\" is not a regular file");
        // Opened at its end, so tellg gives the size without reading the content.
        std::ifstream in(img.get<std::string>(), std::ios::binary | std::ios::ate);
        if (!in)
            throw std::invalid_argument(path + ".image: cannot read \"" +
                                        img.get<std::string>() + "\"");
        const uint64_t n = uint64_t(in.tellg());
        // A smaller file is accepted; card_flash_contents then writes only the bytes it has.
        if (n > card_flash_bytes(c))
            throw std::invalid_argument(path + ".image: " + std::to_string(n) +
                                        " bytes do not fit the card's flash of " +
                                        std::to_string(card_flash_bytes(c)) + " bytes");
    }
    /* The running BIOS's own values, kept per adapter in its image: what an
     * update carries over. */
    if (c.flash.contains("svid") && !c.flash["svid"].is_null()) {
        uint64_t v = 0;
        if (!parse_number(c.flash["svid"], &v) || v > 0xFFFF)
            throw std::invalid_argument(path + ".svid: must be a number 0..0xFFFF");
    }
    if (c.flash.contains("bios_settings") && !c.flash["bios_settings"].is_null()) {
        std::vector<uint8_t> b;
        if (!bios_settings_bytes(c.flash["bios_settings"], &b))
            throw std::invalid_argument(path + ".bios_settings: must be hex bytes (1 to " +
                                        std::to_string(BIOS_SETTINGS_BYTES) +
                                        "; spaces or colons between bytes allowed)");
        std::array<uint8_t, 4> v{};
        bool absent = false;
        // Settings are stored with the BIOS image, so they contradict "bios": false.
        if (chosen(&c.flash, "bios", &v, &absent) && absent)
            throw std::invalid_argument(path + ".bios_settings: the flash has no BIOS image "
                                               "(versions.bios is false)");
    }
    for (const char *k : {"svid", "bios_settings"})
        if (c.flash.contains(k) && !c.flash[k].is_null() && c.flash.contains("image") &&
            !c.flash["image"].is_null())
            throw std::invalid_argument(path + "." + k +
                                        ": cannot be combined with \"image\" (the file is "
                                        "the flash as it is)");
    /* The card runs what its flash holds unless told otherwise. */
    const struct {
        // Pairs the key under "versions" with the key for the running version of the same
        // processor.
        const char *version_key, *running_key;
    } runs[] = {{"mpi", "mpi_version"}, {"edc", "edc_version"}, {"pep", "pep_version"}};
    for (const auto &r : runs) {
        std::array<uint8_t, 4> v{};
        bool absent = false;
        // A running version given explicitly wins, which lets a card run something other than its
        // flash holds. Without a choice, or with an image left out, nothing is stored and the
        // shipped version applies.
        if (c.flash.contains(r.running_key) || !chosen(&c.flash, r.version_key, &v, &absent) ||
            absent)
            continue;
        std::vector<uint8_t> n;
        // Parsed again to store the numbers as given, without the padding chosen adds: "3.4" is
        // kept as [3, 4] and not as [3, 4, 0, 0].
        parse_numbers(c.flash["versions"][r.version_key], max_numbers(r.version_key), &n);
        c.flash[r.running_key] = n;
    }
}

/* ---------------------------------------------------------------- restart */

void restart_from_flash(Model &m, size_t ci, uint32_t sub_code, const FlashRead &read,
                        uint64_t flash_size, Request &request) {
    // A card index out of range, an unknown family or another sub-code returns without a change,
    // and the request gets no "reloaded" field.
    if (ci >= m.cards.size()) return;
    Card &c = m.cards[ci];
    if (!known_family(c.family)) return;
    if (sub_code != INT_SC_RESET_FC_FW && sub_code != INT_SC_RESET_MPI &&
        sub_code != INT_SC_RESET_FLASH_VERSIONS)
        return;
    // The layout is read from flash once, before the versions, so all later lookups in this
    // restart use the same table.
    const FlashView f{read, flash_size, current_layout(c.family, read, flash_size)};
    json note = json::object();
    if (f.layout.empty()) note["layout"] = "no valid flash layout table";
    if (sub_code == INT_SC_RESET_FC_FW) {
        FwVersion v;
        if (read_fc_fw(c.family, f, &v)) {
            c.fw_version = fw_text(v);
            note["running_fw_version"] = c.fw_version;
        } else {
            /* The card keeps running what it ran. */
            note["running_fw_version"] = "no valid firmware image";
        }
        // On FIR and HAZEL1 a firmware reset reloads the management and PHY firmware as well. ELM1
        // and GINKGO1 pick those up on an MPI reset alone.
        if (is_fir(c.family) || c.family == "HAZEL1") reload_mpi_edc(c, f, note);
        if (is_dogwood(c.family)) reload_dogwood(c, f, note);
    }
    if (sub_code == INT_SC_RESET_MPI && has_nic(c.family)) reload_mpi_edc(c, f, note);
    // An MPI reset leaves the node record's flash versions as they were; the other two sub-codes
    // read them again, even when no valid firmware was found.
    if (sub_code == INT_SC_RESET_FC_FW || sub_code == INT_SC_RESET_FLASH_VERSIONS)
        refresh_flash_versions(c, f, note);
    request.fields["reloaded"] = note;
}

} // namespace flashimg
} // namespace vtfcsim
