/* SNIA HBA API vendor library, inside src/hbaapi: the functions behind the
 * port and fabric entry points that are not slots of the loader's table
 * (C++ names, not exported). */
#ifndef VTHBA_INTERNAL_H
#define VTHBA_INTERNAL_H

#include "vthba.h"
#include "vt_ports.h"

/* A discovered port by port name (hba_ports.cpp): one port query, then the
 * discovered ports in order until one has that name; HBA_STATUS_OK with
 * the attributes filled, HBA_STATUS_ERROR_ILLEGAL_WWN when none has it. */
HBA_STATUS vthba_GetDiscPortAttrByWWN(vt_priv_db *pdb, HBA_WWN PortWWN,
                                      HBA_PORTATTRIBUTES *portattributes);

/* Read Link Error Status (hba_fabric.cpp): of the local port when
 * object_wwn is zero and object_port_number holds the port's address
 * bytes, or when object_wwn is the port's own name; else of the remote
 * port named object_wwn.  Writes the 28-byte LS_ACC payload (reply code
 * 0x02, bytes 1 to 3 untouched, six big-endian counters) when
 * *pRspBufferSize is at least 28, else HBA_STATUS_ERROR_MORE_DATA; a failed
 * query sets *pRspBufferSize to 0.  hbaPortWWN, agent_wwn and agent_domain
 * are not used. */
HBA_STATUS vtfcapi_send_rls(HBA_HANDLE Device, HBA_WWN hbaPortWWN, HBA_WWN agent_wwn,
                            HBA_UINT32 agent_domain, HBA_WWN object_wwn,
                            HBA_UINT32 object_port_number, void *pRspBuffer,
                            HBA_UINT32 *pRspBufferSize);

#endif
