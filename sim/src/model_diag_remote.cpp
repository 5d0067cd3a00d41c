/* Diagnostics model (model_diag.h): the counters of a remote port.  The
 * driver learns them from the remote port itself (a Read Link Error Status
 * through the fabric), so its link error counters are that port's link
 * error status block, not the counters the port keeps for its own host:
 * each has a value of its own, fixed for the port and unlike any local
 * counter, so that a reader can tell which port answered and in which byte
 * order it copied the counters. */
#include "model_diag.h"

namespace vtfcsim {

void remote_link_errors(const Port &remote, EXT_HBA_PORT_STAT &o) {
    const uint32_t n = remote.wwpn[7], h = remote.wwpn[6];
    o.TotalLinkFailures = 0x0100u | n;
    o.TotalLossOfSync = 0x0200u | n;
    o.TotalLossOfSignals = 0x0300u | n;
    o.PrimitiveSeqProtocolErrorCount = 0x0400u | n;
    o.InvalidTransmissionWordCount = 0x050000u | (h << 8) | n;
    o.InvalidCRCCount = 0x0600u | n;
}

} // namespace vtfcsim
