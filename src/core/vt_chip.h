/* Core, offered to every layer: the adapter families and the PCI ids behind
 * them.  One table: every chip predicate derives from it. */
#ifndef VT_CHIP_H
#define VT_CHIP_H

#include <cstdint>

/* The maker's PCI vendor id. */
#define VT_PCI_VENDOR_ID 0x7A17u

enum vt_chip_family : uint8_t {
    VT_CHIP_UNKNOWN = 0,
    VT_CHIP_ALDER1, VT_CHIP_ALDER2,
    VT_CHIP_ASPEN1, VT_CHIP_ASPEN2,
    VT_CHIP_ACACIA1,
    VT_CHIP_BIRCH1, VT_CHIP_BIRCH2,
    VT_CHIP_CEDAR1,
    VT_CHIP_DOGWOOD1, VT_CHIP_DOGWOOD2, VT_CHIP_DOGWOOD3,
    VT_CHIP_ELM1,
    VT_CHIP_FIR1, VT_CHIP_FIR2,
    VT_CHIP_GINKGO1,
    VT_CHIP_HAZEL1,
};

struct vt_chip_id {
    vt_chip_family family;
    const char *name;   /* "BIRCH2" */
    uint16_t device_id;
};

/* Mezzanine cards: sub-vendor is the maker's vendor id. */
#define VT_MEZZ_A_SUB_SYSTEM_ID 0x5A01u
#define VT_MEZZ_B_SUB_SYSTEM_ID 0x5B01u

/* The whole table, in family order (VT_CHIP_ALDER1 .. VT_CHIP_HAZEL1). */
extern const vt_chip_id vt_chip_ids[];
extern const unsigned vt_chip_id_count;

vt_chip_family vt_chip_family_of(uint16_t device_id);
const vt_chip_id *vt_chip_by_name(const char *name); /* null when unknown */
const char *vt_chip_name(vt_chip_family f);          /* "UNKNOWN" for none */

#endif
