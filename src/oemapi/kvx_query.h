/* OEM interface, for the attribute calls: what they share around their
 * driver query (the answers accepted, the refusals of the others, the
 * record a call needs, a cleared heap record). */
#ifndef KVX_QUERY_H
#define KVX_QUERY_H

#include <optional>

#include "kvx_frame.h"
#include "vt_bytes.h"
#include "vt_status.h"

/* Over- and underrun answers count as answers (the queries copy them). */
inline bool kvx_answered(vt_drv_status st)
{
    return st == EXT_STATUS_OK || st == EXT_STATUS_DATA_OVERRUN || st == EXT_STATUS_DATA_UNDERRUN;
}

/* A query that did not answer: busy, or another failure translated. */
inline kvx_result kvx_query_failed(const kvx_frame &f, vt_drv_status st)
{
    if (st == EXT_STATUS_BUSY) {
        vt_err(f.fn, "(%u): driver returned busy.", f.device);
        return kvx_done(HBA_STATUS_ERROR_BUSY);
    }
    vt_err(f.fn, "(%u): vmkMgmt failed. stat=%x", f.device, uint32_t(st));
    return kvx_done(kvx_translate(st));
}

/* The caller's record must be given: refused before the handle. */
inline std::optional<HBA_STATUS> kvx_record_given(const char *fn, HBA_HANDLE Device,
                                                  const void *rec)
{
    if (rec != nullptr)
        return std::nullopt;
    vt_err(fn, "(%u): Invalid parameter.", Device);
    return HBA_STATUS_ERROR_ARG;
}

/* A cleared record of type T owned by `mem`; null when it cannot be had. */
template <typename T> T *kvx_zeroed(vt_heap_bytes &mem)
{
    mem = vt_alloc_zeroed(sizeof(T));
    return reinterpret_cast<T *>(mem.get());
}

#endif
