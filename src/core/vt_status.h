/* Core, offered to every layer: the library's internal return conventions
 * (functions that report success or failure rather than a driver status). */
#ifndef VT_STATUS_H
#define VT_STATUS_H

#define VTFCAPI_SUCCESS 0
#define VTFCAPI_FAILED 1
#define VTAPI_SUCCESS 0
#define VTAPI_FUNCTION_FAILED 1
#define VTAPI_NOT_SUPPORTED 2
#define VTAPI_IOCTL_FAILED (-1)

#endif
