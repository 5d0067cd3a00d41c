/* Shared by the SNIA and OEM interfaces: the driver's port record and
 * discovered-port record translated into the HBA API's port attributes
 * (HBA_PORTATTRIBUTES; the OEM interface's port record has the same layout).
 *
 * Both translations fill the caller's record field by field from a record
 * already read from the driver; they take no lock, send nothing, log
 * nothing and never fail (a null argument leaves everything as it was). */
#ifndef VT_HBA_PORTS_H
#define VT_HBA_PORTS_H

#include <time.h> /* hbaapi.h uses time_t without including it */
#include <hbaapi.h>
#include <cstdint>

#include "vt_ports.h"
#include "vtnativefc_mgmt.h"

/* The published header names the speed bits up to 10 Gbit/s only; the
 * faster ones follow the same one-bit-per-speed numbering. */
#ifndef HBA_PORTSPEED_4GBIT
#define HBA_PORTSPEED_4GBIT 8
#endif
#ifndef HBA_PORTSPEED_8GBIT
#define HBA_PORTSPEED_8GBIT 16
#endif
#ifndef HBA_PORTSPEED_16GBIT
#define HBA_PORTSPEED_16GBIT 32
#endif
#ifndef HBA_PORTSPEED_32GBIT
#define HBA_PORTSPEED_32GBIT 64
#endif

/* What a port reports of its frames: the largest frame the adapters take. */
#define VT_HBA_MAX_FRAME_SIZE 2048u

/* The port's speed and supported speeds from the port record's two driver
 * codes (EXT_DEF_PORTSPEED_...): the one speed bit of `port_speed`, and the
 * set of speed bits a port whose top speed is `port_supported_speed` runs
 * at.  An unknown code gives HBA_PORTSPEED_UNKNOWN (0). */
HBA_PORTSPEED vt_hba_port_speed(uint32_t port_speed);
HBA_PORTSPEED vt_hba_supported_speeds(uint32_t port_supported_speed);
/* The driver's port state (EXT_DEF_HBA_...) as an HBA_PORTSTATE. */
HBA_PORTSTATE vt_hba_port_state(uint16_t port_state);

/* The adapter's own port: every field of *portattributes from the port
 * record *pdb (node name) and the driver's port record *phba_port. */
void vtfccapi_copy_hbaport_attributes(const vt_priv_db *pdb, const vt_hba_port *phba_port,
                                      HBA_PORTATTRIBUTES *portattributes);

/* A discovered port.  OSDeviceName and bytes 1 to 7 of FabricName are not
 * written (they keep what the caller had there); every other field is. */
void vtfccapi_copy_discport_attributes(const vt_priv_db *pdb,
                                       const vt_disc_port_op_data *pdisc_port,
                                       HBA_PORTATTRIBUTES *portattributes);

#endif
