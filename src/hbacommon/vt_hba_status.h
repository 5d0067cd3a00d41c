/* Shared by the SNIA and OEM interfaces: the driver status translated into
 * an HBA_STATUS of the published HBA API (the vendor API's translation is
 * HXXlateHXPErr). */
#ifndef VT_HBA_STATUS_H
#define VT_HBA_STATUS_H

#include <time.h> /* hbaapi.h uses time_t without including it */
#include <hbaapi.h>
#include <cstdint>

HBA_STATUS vtfcapi_translate_to_capi_status(uint32_t ext_stat, uint32_t ext_dstat);

#endif
