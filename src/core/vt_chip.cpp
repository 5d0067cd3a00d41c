// Adapter families and their PCI device ids.  Inside the library every
// family test (the IS_... predicates of vt_ports.h) goes through this one
// table.  The simulator keeps its own chip records (sim/src/chips.cpp) and
// the command-line tool learns families through the vendor API: neither
// reads this table.

#include "vt_chip.h"

#include <cstring>

// Every Vantrel FC and converged adapter carries the maker's vendor id
// (VT_PCI_VENDOR_ID); the device id alone names the chip.  The predicates
// therefore compare the device id only: the driver binds only to the maker's
// functions, so a second vendor check would add nothing.
constexpr vt_chip_id vt_chip_ids[] = {
    {VT_CHIP_ALDER1, "ALDER1", 0xA101},
    {VT_CHIP_ALDER2, "ALDER2", 0xA102},
    {VT_CHIP_ASPEN1, "ASPEN1", 0xA201},
    {VT_CHIP_ASPEN2, "ASPEN2", 0xA202},
    {VT_CHIP_ACACIA1, "ACACIA1", 0xA301},
    {VT_CHIP_BIRCH1, "BIRCH1", 0xB101},
    {VT_CHIP_BIRCH2, "BIRCH2", 0xB102},
    {VT_CHIP_CEDAR1, "CEDAR1", 0xC101},
    {VT_CHIP_DOGWOOD1, "DOGWOOD1", 0xD101},
    {VT_CHIP_DOGWOOD2, "DOGWOOD2", 0xD102},
    {VT_CHIP_DOGWOOD3, "DOGWOOD3", 0xD103},
    {VT_CHIP_ELM1, "ELM1", 0xE101},
    {VT_CHIP_FIR1, "FIR1", 0xF101},
    {VT_CHIP_FIR2, "FIR2", 0xF102},
    {VT_CHIP_GINKGO1, "GINKGO1", 0x6101},
    {VT_CHIP_HAZEL1, "HAZEL1", 0x4101},
};

constexpr unsigned vt_chip_table_size = sizeof(vt_chip_ids) / sizeof(vt_chip_ids[0]);
const unsigned vt_chip_id_count = vt_chip_table_size;

namespace {

constexpr bool table_in_family_order() {
    for (unsigned i = 0; i < vt_chip_table_size; ++i)
        if (vt_chip_ids[i].family != static_cast<vt_chip_family>(i + 1))
            return false;
    return true;
}

constexpr bool device_ids_unique() {
    for (unsigned i = 0; i < vt_chip_table_size; ++i)
        for (unsigned j = i + 1; j < vt_chip_table_size; ++j)
            if (vt_chip_ids[i].device_id == vt_chip_ids[j].device_id)
                return false;
    return true;
}

static_assert(vt_chip_table_size == VT_CHIP_HAZEL1, "one row per family");
static_assert(table_in_family_order(), "rows in family order");
static_assert(device_ids_unique(), "device ids are unique");

} // namespace

vt_chip_family vt_chip_family_of(uint16_t device_id) {
    for (const vt_chip_id &c : vt_chip_ids)
        if (c.device_id == device_id)
            return c.family;
    return VT_CHIP_UNKNOWN;
}

const vt_chip_id *vt_chip_by_name(const char *name) {
    if (name == nullptr)
        return nullptr;
    for (const vt_chip_id &c : vt_chip_ids)
        if (std::strcmp(c.name, name) == 0)
            return &c;
    return nullptr;
}

const char *vt_chip_name(vt_chip_family f) {
    if (f >= VT_CHIP_ALDER1 && f <= VT_CHIP_HAZEL1)
        return vt_chip_ids[f - 1].name;
    return "UNKNOWN";
}
