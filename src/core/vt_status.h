/* Core, offered to every layer: the library's internal return conventions
 * and the one type a driver status travels in. */
#ifndef VT_STATUS_H
#define VT_STATUS_H

#include <cstdint>

#define VTFCAPI_SUCCESS 0
#define VTFCAPI_FAILED 1
#define VTAPI_SUCCESS 0
#define VTAPI_FUNCTION_FAILED 1
#define VTAPI_NOT_SUPPORTED 2
#define VTAPI_IOCTL_FAILED (-1)

/* A driver status (EXT_STATUS_...) as the library carries it from the
 * record to the interface that translates it: the record's 32-bit status
 * read as a signed value, or one of the library's own EXT_STATUS_ERR (the
 * request never reached the driver) and EXT_STATUS_NO_MEMORY (no record). */
using vt_drv_status = int32_t;

/* The same status widened to 64 bits, as the flash, NVRAM and VPD
 * transfers return it: the 32 bits of the record, zero-extended. */
constexpr uint64_t vt_widen_status(vt_drv_status st)
{
    return static_cast<uint64_t>(static_cast<uint32_t>(st));
}

#endif
