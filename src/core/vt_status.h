/* Internal return conventions and the driver-status translation for the
 * SNIA and OEM interfaces (the vendor API's own lives in hxapi.h). */
#ifndef VT_STATUS_H
#define VT_STATUS_H

#include <time.h>
#include <hbaapi.h>
#include <cstdint>

#define VTFCAPI_SUCCESS 0
#define VTFCAPI_FAILED 1
#define VTAPI_SUCCESS 0
#define VTAPI_FUNCTION_FAILED 1
#define VTAPI_NOT_SUPPORTED 2
#define VTAPI_IOCTL_FAILED (-1)

HBA_STATUS vtfcapi_translate_to_capi_status(uint32_t ext_stat, uint32_t ext_dstat);

#endif
