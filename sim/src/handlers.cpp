/* Every handler file's registration, one line each. */
#include "dispatch.h"
#include "model_diag.h"
#include "model_flash.h"
#include "model_port.h"

namespace vtfcsim {

void register_handlers(DispatchTable &fc, DispatchTable &cna) {
    register_discovery_handlers(fc);
    register_flash_handlers(fc, cna);
    register_diag_handlers(fc, cna);
    register_port_handlers(fc);
}

} // namespace vtfcsim
