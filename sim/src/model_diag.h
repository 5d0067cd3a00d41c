/* The driver's diagnostics model: board temperature, SerDes, beacon,
 * statistics, loopback, firmware dump and trace, QoS, NPIV QoS, RNID and the
 * converged-adapter (CNA) data.  Its state lives in Model::area_state["diag"]
 * and is created from the description's "diag" sections on first use. */
#ifndef VTFCSIM_MODEL_DIAG_H
#define VTFCSIM_MODEL_DIAG_H

#include <cstddef>
#include <cstdint>

#include "dispatch.h"

namespace vtfcsim {

void register_diag_handlers(DispatchTable &fc, DispatchTable &cna);

/* Reloads a port's working QoS configuration from a QoS record as kept in
 * the port's QoS flash region ("VQOS" records of the vendor API, "KQOS"
 * records of the OEM interface); what the driver does when asked to reapply
 * the port's QoS.  Returns false when the record is neither (the working
 * copy is then left as it was). */
bool diag_reload_qos(Model &model, uint64_t host_no, const uint8_t *record, size_t size);

} // namespace vtfcsim

#endif
