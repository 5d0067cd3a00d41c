/* Every handler file's registration, one line each. */
#include "dispatch.h"

namespace vtfcsim {

void register_handlers(DispatchTable &fc, DispatchTable &cna) {
    (void)cna;
    register_discovery_handlers(fc);
}

} // namespace vtfcsim
