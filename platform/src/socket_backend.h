/* The stand-in's default backend: every session is one connection to the
 * simulator daemon's Unix socket (protocol: vmk_mgmt_protocol.h). */
#ifndef VMKMGMT_SOCKET_BACKEND_H
#define VMKMGMT_SOCKET_BACKEND_H

#include "vmk_mgmt_backend.h"

namespace vmkmgmt {

Backend *default_socket_backend();

} // namespace vmkmgmt

#endif
