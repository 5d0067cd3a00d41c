/* Shared by the SNIA and OEM interfaces: the adapter names both give the
 * ports ("vantrel-<model>-<index>", made when asked for, never stored) and
 * what a load entry answers when the library is already loaded but the
 * shared database is not ready. */
#ifndef VT_HBA_NAMES_H
#define VT_HBA_NAMES_H

#include <time.h> /* hbaapi.h uses time_t without including it */
#include <hbaapi.h>
#include <cstddef>
#include <cstdint>

#include "vt_ports.h"

/* The longest name: "vantrel-", 127 characters of model, "-", ten digits. */
inline constexpr size_t VT_HBA_NAME_MAX = 8 + 127 + 1 + 10;

/* Writes the name of the port at `index` of the port list (its NUL
 * included, at most VT_HBA_NAME_MAX + 1 bytes) to `out`.  False, writing
 * nothing, for a port without an adapter record (it has no model and so no
 * name; opening by name finds no such port either).  The model may fill
 * its 128 bytes without a NUL: at most 127 of them are used. */
bool vtfccapi_adapter_name(const vt_priv_db *pdb, uint32_t index, char *out);

/* Loaded already (by the vendor API, say) while the shared database is
 * not ready: a second load would start from empty lists under the ports
 * that callers hold and register the channel anew, so none is done.  The
 * interfaces cannot work without the database (counts, names and opens
 * refuse), so the load entry answers that it failed. */
inline constexpr HBA_STATUS VT_HBA_LOADED_WITHOUT_DB = HBA_STATUS_ERROR;

#endif
