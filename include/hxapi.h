/*
 * Vantrel HXP management API.
 *
 * Callers count the adapter ports, open one by instance number to get a
 * device handle, pass it to every other HX function and close it at the
 * end.  Every function returns 0 (HXPGT_NONE) or an HXPGT_ error code.
 * Public records use natural alignment.
 */
#ifndef HXAPI_H
#define HXAPI_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uint8_t HX_UINT8;
typedef int8_t HX_INT8;
typedef uint16_t HX_UINT16;
typedef uint32_t HX_UINT32;
typedef HX_UINT8 *HX_PUINT8;
typedef HX_INT8 *HX_PINT8;
typedef HX_UINT16 *HX_PUINT16;
typedef HX_UINT32 *HX_PUINT32;
typedef void *HX_PVOID;

#ifdef __cplusplus
}
#endif

#include "hxapi_errors.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Library version. */
#define API_VERSION_STR "v1.02 build13"
#define API_MAJOR_VERSION 0x01
#define API_MINOR_VERSION 0x02
#define API_BUILD_VERSION 0x0D
#define API_UPDATE_VERSION 0x00

/* Status translation and texts. */
HX_UINT32 HXXlateHXPErr(HX_UINT32 ext_stat, HX_UINT32 ext_dstat);
HX_PINT8 HXGetErrorString(HX_UINT32 ErrorCode);

/* Device sessions. */
HX_UINT32 HXGetNumberOfAdapters(void);
HX_UINT32 HXOpenDevice(HX_UINT32 Instance, int *Device);
HX_UINT32 HXCloseDevice(int Device);
/* Returns the numeric version 0x01020D00.  When pVersion is not null the
 * version text "v1.02 build13" and its NUL (14 bytes) are written to it; a
 * VersionSize below 14 truncates the text to VersionSize - 1 characters and
 * its NUL (nothing is written when VersionSize is 0). */
HX_UINT32 HXGetVersion(HX_PINT8 pVersion, HX_UINT32 VersionSize);

#ifdef __cplusplus
}
#endif

#endif
