/* Shared by the SNIA and OEM interfaces: a port's node record (already
 * read from the driver) translated into the HBA API's adapter attributes,
 * with the hardware version and, on some families, the model description
 * read from the port's VPD. */
#ifndef VT_HBA_NODE_H
#define VT_HBA_NODE_H

#include <time.h> /* hbaapi.h uses time_t without including it */
#include <hbaapi.h>

#include "vt_ports.h"
#include "vtnativefc_mgmt.h"

/* Fills every field of `hbaattributes` from `phba_node`, the port record
 * and its adapter record, in the order of the record (the VPD fields after
 * HardwareVersion is cleared and before DriverVersion).  Text bytes after
 * a field's terminating NUL are not written.  A VPD that cannot be read
 * (no region, no memory, busy eleven times, a failed read) leaves
 * HardwareVersion empty; it never stops the other fields.  Nothing is
 * returned: the caller has already decided the call succeeds. */
void vtfccapi_copy_hbanode_attributes(vt_priv_db *pdb, vt_hba_node *phba_node,
                                      HBA_ADAPTERATTRIBUTES *hbaattributes);

#endif
