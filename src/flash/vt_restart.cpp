// Firmware restarts after a region update: which component restarts, and on
// which ports of the card, depends on the region and the chip.

#include <cstdint>

#include "vt_flash_io.h"
#include "vt_regions.h"
#include "vt_request.h"

namespace {

enum class scope : uint8_t { this_port, all_ports };

/* One bit per chip family. */
constexpr uint32_t bit(vt_chip_family f) { return 1u << f; }

constexpr uint32_t kBirch = bit(VT_CHIP_BIRCH1) | bit(VT_CHIP_BIRCH2);
constexpr uint32_t kDogwood = bit(VT_CHIP_DOGWOOD1) | bit(VT_CHIP_DOGWOOD2) | bit(VT_CHIP_DOGWOOD3);
constexpr uint32_t kFir = bit(VT_CHIP_FIR1) | bit(VT_CHIP_FIR2);
constexpr uint32_t kElm = bit(VT_CHIP_ELM1);
constexpr uint32_t kCedar = bit(VT_CHIP_CEDAR1);
constexpr uint32_t kGinkgo = bit(VT_CHIP_GINKGO1);
constexpr uint32_t kHazel = bit(VT_CHIP_HAZEL1);
constexpr uint32_t kAnyChip = ~0u;

/* The chips whose flash updates can need a restart at all. */
constexpr uint32_t kRestartChips = kBirch | kCedar | kDogwood | kElm | kFir | kGinkgo | kHazel;

/* One way a region is activated: on the chips of `chips`, request `reset`
 * on `where`. */
struct restart {
    uint32_t chips;
    uint32_t reset;
    scope where;
};

/* A region (or reset code) and its restarts.  A restart chip that none of
 * the entries names cannot activate this region: the pair is invalid. */
struct restart_row {
    uint32_t region;
    restart ways[3];
    uint8_t n;
};

constexpr restart_row kRestarts[] = {
    {INT_OPT_ROM_REGION_FW,
     {{kBirch | kElm | kCedar | kDogwood, RESET_FC_FW, scope::all_ports}}, 1},
    {INT_OPT_ROM_REGION_NVRAM_0,
     {{kElm | kCedar | kDogwood, RESET_FC_FW, scope::this_port},
      {kFir | kHazel, RESET_FCOE_CTX, scope::this_port}}, 2},
    {INT_OPT_ROM_REGION_NVRAM_1,
     {{kElm | kCedar | kDogwood, RESET_FC_FW, scope::this_port},
      {kFir | kHazel, RESET_FCOE_CTX, scope::this_port}}, 2},
    {INT_OPT_ROM_REGION_FC_NVRAM_2,
     {{kElm | kCedar | kDogwood, RESET_FC_FW, scope::this_port},
      {kFir | kHazel, RESET_FCOE_CTX, scope::this_port}}, 2},
    {INT_OPT_ROM_REGION_FC_NVRAM_3,
     {{kElm | kCedar | kDogwood, RESET_FC_FW, scope::this_port},
      {kFir | kHazel, RESET_FCOE_CTX, scope::this_port}}, 2},
    {INT_OPT_ROM_REGION_MPI_RISC_FW, {{kElm, RESET_MPI, scope::this_port}}, 1},
    {INT_OPT_ROM_REGION_MPI_CONFIG_PARAM, {{kElm, RESET_MPI, scope::this_port}}, 1},
    {INT_OPT_ROM_REGION_EDC_PHY_FW, {{kElm, RESET_MPI, scope::this_port}}, 1},
    {INT_OPT_ROM_REGION_FW_IMAGE, {{kFir | kHazel, RESET_FC_FW, scope::this_port}}, 1},
    {INT_OPT_ROM_REGION_CNA_FW,
     {{kFir | kHazel, RESET_FC_FW, scope::this_port},
      {kGinkgo, RESET_MPI, scope::this_port}}, 2},
    {INT_OPT_ROM_REGION_FCOE_FW, {{kGinkgo, RESET_FC_FW, scope::all_ports}}, 1},
    {INT_OPT_ROM_REGION_FCOE_NVRAM_0,
     {{kGinkgo, RESET_FC_FW, scope::this_port},
      {kHazel, RESET_FCOE_CTX, scope::this_port}}, 2},
    {INT_OPT_ROM_REGION_FCOE_NVRAM_1,
     {{kGinkgo, RESET_FC_FW, scope::this_port},
      {kHazel, RESET_FCOE_CTX, scope::this_port}}, 2},
    {RESET_FC_FW, {{kAnyChip, RESET_FC_FW, scope::this_port}}, 1},
    {RESET_VPORT_QOS, {{kAnyChip, RESET_VPORT_QOS, scope::this_port}}, 1},
};

uint32_t family_bit(const vt_priv_db *pdb)
{
    return pdb->hw_info != nullptr ? bit(pdb->hw_info->family) : 0;
}

/* How the walk over the card's other ports ended. */
struct walk_end {
    uint32_t status;  /* 0, or the failed activation's driver status */
    bool every_port;  /* every port of the walk was found and activated */
};

/* Activates `reset` on the other physical ports of the card of `pdb`.  A
 * port that is not there ends the walk (successfully). */
walk_end activate_other_ports(const char *name, vt_priv_db *pdb, uint32_t reset)
{
    vt_priv_db *other = vtfcapi_get_other_port_pdb_from_pdb(pdb);
    if (other == nullptr) {
        vt_err(name, "(%u): port 1 does not present.", pdb->apihandle);
        return {0, false};
    }
    vt_drv_status st = vtfcapi_activate_region(other, reset);
    if (st != EXT_STATUS_OK) {
        vt_err(name, ": activation callback failed for port 1. status=%u",
               static_cast<uint32_t>(st));
        return {static_cast<uint32_t>(st), false};
    }
    if (!IS_DOGWOOD1(pdb))
        return {0, true};

    /*
     * A DOGWOOD1 has four ports (port numbers 1 to 4).  Called from port 1
     * or 2 the remaining ports are numbers 3 and 4.  Called from port 3 or
     * 4, those numbers would name this port itself (which is not looked up)
     * and leave a port of the card without the restart; the two numbers
     * that neither this port nor the other port just activated have are
     * walked instead, in ascending order.
     */
    const uint8_t mine = pdb->hw_info->port_num;
    const uint8_t done = other->hw_info != nullptr ? other->hw_info->port_num : 0;
    uint8_t rest[2] = {3, 4};
    uint8_t n = 0;
    if (mine == 3 || mine == 4 || done == 3 || done == 4) {
        for (uint8_t p = 1; p <= 4 && n < 2; ++p)
            if (p != mine && p != done)
                rest[n++] = p;
    }

    static const char *const missing[2] = {"): port 2 does not present.",
                                           "): port 3 does not present."};
    static const char *const failed[2] = {": activation callback failed for port 2. status=",
                                          ": activation callback failed for port 3. status="};
    for (int k = 0; k < 2; ++k) {
        vt_priv_db *q = vtfcapi_get_quad_port_pdb_from_pdb(pdb, rest[k]);
        if (q == nullptr) {
            vt_err(name, "(%u%s", pdb->apihandle, missing[k]);
            return {0, false};
        }
        st = vtfcapi_activate_region(q, reset);
        if (st != EXT_STATUS_OK) {
            vt_err(name, "%s%u", failed[k], static_cast<uint32_t>(st));
            return {static_cast<uint32_t>(st), false};
        }
    }
    return {0, true};
}

} // namespace

uint32_t vtfcapi_reset_region(vt_priv_db *pdb, uint32_t Region)
{
    static const char *const name = __func__;
    vt_trace(name, "(%u): entered. Region=%x", pdb->apihandle, Region);

    uint32_t reset = 0;
    scope where = scope::this_port;
    if (Region == RESET_FLASH_VERSIONS) {
        reset = RESET_FLASH_VERSIONS;
        where = scope::all_ports;
    } else {
        const uint32_t chip = family_bit(pdb);
        if ((chip & kRestartChips) == 0)
            return 0;
        const restart_row *row = nullptr;
        for (const restart_row &r : kRestarts)
            if (r.region == Region)
                row = &r;
        if (row == nullptr)
            return 0;
        for (uint8_t i = 0; i < row->n && reset == 0; ++i) {
            if ((row->ways[i].chips & chip) != 0) {
                reset = row->ways[i].reset;
                where = row->ways[i].where;
            }
        }
        if (reset == 0) {
            vt_err(name, "(%u): Invalid Region for reset, Region=%x", pdb->apihandle, Region);
            return 0;
        }
    }

    vt_trace(name, ": Performing Region reset.");
    vt_drv_status st = vtfcapi_activate_region(pdb, reset);
    if (st != EXT_STATUS_OK) {
        vt_err(name, "(%u): activation callback failed. status=%u", pdb->apihandle,
               static_cast<uint32_t>(st));
        return static_cast<uint32_t>(st);
    }
    if (where == scope::all_ports) {
        const walk_end w = activate_other_ports(name, pdb, reset);
        if (!w.every_port)
            return w.status;
    }
    vt_trace(name, "(%u): activation ok. status=%u", pdb->apihandle, static_cast<uint32_t>(st));
    return 0;
}
