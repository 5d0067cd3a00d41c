/* Vendor API, for its entry points and tests: vendor records filled from the
 * flash layer's per-adapter version cache. */
#ifndef HX_FLASH_RECORDS_H
#define HX_FLASH_RECORDS_H

#include "hxapi.h"
#include "vt_ports.h"

/* Appends one REGIONVERSION per version flag set in hw_info->fcoe_valid.
 * The caller has made room for all of them. */
void vtfcapi_copy_fcoe_versions(const vt_hw_info *hw_info, ADAPTERREGIONVERSION *pversions);

#endif
