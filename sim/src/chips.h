/* The simulated driver's own table of Vantrel adapter families: PCI device
 * ids and the defaults a description leaves out. */
#ifndef VTFCSIM_CHIPS_H
#define VTFCSIM_CHIPS_H

#include <cstdint>
#include <string>

namespace vtfcsim {

constexpr uint16_t SIM_PCI_VENDOR = 0x7A17;
constexpr uint16_t SIM_MEZZ_SUB_VENDOR = 0x7A17;
constexpr uint16_t SIM_MEZZ_A_SUB_SYSTEM = 0x5A01;
constexpr uint16_t SIM_MEZZ_B_SUB_SYSTEM = 0x5B01;

struct Family {
    const char *name;        /* "BIRCH2" */
    uint16_t device_id;
    const char *model;       /* default model name */
    unsigned ports;          /* default number of FC functions on the card */
    unsigned speed_gbit;     /* default link speed */
    unsigned max_gbit;       /* fastest supported speed */
    bool converged;          /* FC and FCoE on one card */
    uint32_t pcie_link_cap;  /* default PCIe link capabilities (speed | width << 4) */
    const char *fw_version;
    const char *bootcode_version;
};

/* null when unknown */
const Family *family_by_name(const std::string &name);
const Family *family_by_device_id(uint16_t device_id);

/* Port speed code of the port record for a speed in Gbit/s; false when the
 * speed has no code. */
bool speed_code(unsigned gbit, uint32_t *code);
bool speed_gbit(uint32_t code, unsigned *gbit);
/* The port record's supported speed of a family's ports: one code, the
 * top speed (a converged port's is 10 Gbit/s). */
uint32_t supported_speed_code(const Family &f);

} // namespace vtfcsim

#endif
