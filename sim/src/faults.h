/* Injected faults: callback faults (driver status, VMware status, busy) and
 * registration refusals. */
#ifndef VTFCSIM_FAULTS_H
#define VTFCSIM_FAULTS_H

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace vtfcsim {

struct Fault {
    enum Kind { driver_status, vmk_status, busy, refuse_register } kind = driver_status;
    std::string signature = "vtnativefc";
    uint64_t callback_id = 0;
    std::string callback;            /* catalogue macro */
    std::optional<uint64_t> host_no; /* only requests for this host number */
    uint32_t status = 0;             /* driver_status */
    bool with_data = false;          /* driver_status: answered normally, then this status */
    /* driver_status of a record with a detail status (VT_SCSI_PASSTHRU:
     * the SCSI status byte; VT_BEACON): written there as well */
    std::optional<uint32_t> detail_status;
    int vmk = 0;                     /* vmk_status */
    int result = 0;                  /* refuse_register */
    std::optional<uint64_t> remaining; /* applications left; none: always */
    uint64_t pass = 0; /* "after": matching requests still served normally first */
    /* driver_status of VT_WRITE_FLASH: the first N bytes of the chunk are
     * programmed before the failure is reported (a torn write) */
    std::optional<uint64_t> stored;
};

/* Where a callback's record keeps its detail status (after the status
 * word), or 0 for a record without one. */
uint32_t detail_status_offset(uint64_t callback_id, uint32_t status_offset);

/* Throws std::invalid_argument naming the problem; `path` prefixes it. */
Fault parse_fault(const nlohmann::json &j, const std::string &path);
nlohmann::json describe_fault(const Fault &f);

} // namespace vtfcsim

#endif
