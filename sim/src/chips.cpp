/*
 * Keeps the constant table of adapter families with their defaults, and the table that pairs link
 * speeds with port record codes. Families are looked up by name or PCI device id, speeds in either
 * direction. The supported speed of a family is derived from its row through the same speed table.
 */
#include "chips.h"

namespace vtfcsim {
namespace {

// Initialised by position, so the columns must follow the order of the Family fields. The PCIe
// column packs speed and width: 0x82 is speed 2, width 8. Names and device ids must stay unique,
// because the lookups return the first match.
const Family families[] = {
    {"ALDER1", 0xA101, "VT2340", 1, 4, 4, false, 0x41, "4.04.09", "1.28"},
    {"ALDER2", 0xA102, "VT2342", 2, 4, 4, false, 0x41, "4.04.09", "1.28"},
    {"ASPEN1", 0xA201, "VT2440", 1, 4, 4, false, 0x41, "5.03.16", "2.02"},
    {"ASPEN2", 0xA202, "VT2442", 2, 4, 4, false, 0x41, "5.03.16", "2.02"},
    {"ACACIA1", 0xA301, "VT2462", 2, 4, 4, false, 0x81, "5.06.05", "2.16"},
    {"BIRCH1", 0xB101, "VT2560", 1, 8, 8, false, 0x82, "8.07.00", "3.05"},
    {"BIRCH2", 0xB102, "VT2562", 2, 8, 8, false, 0x82, "8.07.00", "3.05"},
    {"CEDAR1", 0xC101, "VT2672", 2, 16, 16, false, 0x83, "8.08.204", "3.31"},
    {"DOGWOOD1", 0xD101, "VT2694", 4, 16, 16, false, 0x83, "9.06.02", "3.64"},
    {"DOGWOOD2", 0xD102, "VT2742", 2, 32, 32, false, 0x83, "9.06.02", "3.64"},
    {"DOGWOOD3", 0xD103, "VT2772", 2, 32, 32, false, 0x84, "9.08.01", "3.70"},
    {"ELM1", 0xE101, "VT8242", 2, 10, 10, true, 0x82, "5.09.00", "2.54"},
    {"FIR1", 0xF101, "VT8362", 2, 10, 10, true, 0x82, "7.12.03", "3.42"},
    {"FIR2", 0xF102, "VT8364", 2, 10, 10, true, 0x82, "7.12.03", "3.42"},
    {"GINKGO1", 0x6101, "VT8442", 2, 10, 10, true, 0x83, "8.01.07", "3.50"},
    {"HAZEL1", 0x4101, "VT8542", 2, 10, 10, true, 0x83, "8.03.01", "3.52"},
};

struct SpeedCode {
    unsigned gbit;
    uint32_t code;
};
// A code's hex digits spell the decimal speed: 16 Gbit/s is 0x16, which is 22 as a number.
// Converting therefore needs this table, not a cast.
const SpeedCode speed_codes[] = {
    {1, 0x1}, {2, 0x2}, {4, 0x4}, {8, 0x8}, {10, 0x10}, {16, 0x16}, {32, 0x32},
};

} // namespace

const Family *family_by_name(const std::string &name) {
    for (const auto &f : families)
        if (name == f.name) return &f;
    return nullptr;
}

const Family *family_by_device_id(uint16_t device_id) {
    for (const auto &f : families)
        if (f.device_id == device_id) return &f;
    return nullptr;
}

// A speed missing from the table, such as 3, returns false and leaves *code as it was.
bool speed_code(unsigned gbit, uint32_t *code) {
    if (gbit == 0) {
        *code = 0; /* link down or not known */
        return true;
    }
    for (const auto &s : speed_codes)
        if (s.gbit == gbit) {
            *code = s.code;
            return true;
        }
    return false;
}

// Inverse of speed_code, with 0 again mapping to 0. A code of 0x20 is refused: 32 Gbit/s is 0x32.
bool speed_gbit(uint32_t code, unsigned *gbit) {
    if (code == 0) {
        *gbit = 0;
        return true;
    }
    for (const auto &s : speed_codes)
        if (s.code == code) {
            *gbit = s.gbit;
            return true;
        }
    return false;
}

uint32_t supported_speed_code(const Family &f) {
    /* The driver reports the top speed alone (the speeds below it follow
     * from it); a converged port runs at 10 Gbit/s only.  Codes are not
     * bits: 0x16 is 16 Gbit/s, and OR-ing codes makes no speed. */
    uint32_t c = 0;
    if (f.converged) return 0x10;
    // The result is not checked, so a family whose max_gbit has no code would report 0. A new top
    // speed needs an entry in speed_codes too.
    speed_code(f.max_gbit, &c);
    return c;
}

} // namespace vtfcsim
