/*
 * Core, offered to the layers above: the request pattern every driver
 * request wrapper follows:
 *
 *   trace "<name>(<handle>): entered."; allocate the record zero-filled (on
 *   failure log "): <x>_cb alloc failed." and return EXT_STATUS_NO_MEMORY
 *   without a driver call); set host_no and the request's inputs; invoke the
 *   callback; decide success by the wrapper's status rule; copy the answer
 *   out only on success; free the record on every path; trace the exit.
 *
 * Status rules:
 *   A  the record status decides.
 *   B  VMK_INVALID_MEMMAP is caught first: "): user<-->kernel MAPPING IS NOT
 *      CORRECT.status=195887123", EXT_STATUS_ERR, no exit trace.  Then the
 *      record status decides.
 *   For both, any other failed invocation (non-zero VMware status) means the
 *   driver never saw the request and the zero-filled record is not an
 *   answer: the request fails with EXT_STATUS_ERR.
 *   Rules E (any VMware failure fails, wrapper-specific results) and R (the
 *   VMware status is the result) are written with vt_record and
 *   vtfcapi_invoke directly.
 */
#ifndef VT_REQUEST_H
#define VT_REQUEST_H

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <type_traits>

#include "vt_channel.h"
#include "vt_ports.h"
#include "vt_log.h"

/* VMK_INVALID_MEMMAP in decimal, as the mapping message prints it. */
#define VT_INVALID_MEMMAP_DEC 195887123u

/* A request record on the heap, zero-filled, freed when it goes out of
 * scope.  Records are large (up to about 2 MiB) and never live on the stack. */
template <typename Rec> class vt_record {
    static_assert(std::is_trivially_copyable_v<Rec>, "driver records are plain bytes");
public:
    vt_record() : p_(static_cast<Rec *>(std::calloc(1, sizeof(Rec)))) {}
    ~vt_record() { std::free(p_); }
    vt_record(const vt_record &) = delete;
    vt_record &operator=(const vt_record &) = delete;
    explicit operator bool() const { return p_ != nullptr; }
    Rec *get() const { return p_; }
    Rec *operator->() const { return p_; }
    Rec &operator*() const { return *p_; }
private:
    Rec *p_;
};

enum class vt_rule : uint8_t { A, B };

struct vt_req_spec {
    const char *name;      /* the wrapper's name, shown in every line */
    vt_sig sig;            /* handle the callback goes through */
    uint64_t callback;     /* catalogue id */
    vt_rule rule;
    const char *alloc_msg; /* "): node_cb alloc failed." */
    const char *fail_msg;  /* "): query hba node failed. status=" */
    uint8_t fail_radix = VT_HEX_NUM;
    const char *exit_msg = "): exiting, status=";
    uint32_t trace_level = VT_LOG_TRACE;
    uint32_t error_level = VT_LOG_ERROR;
    bool entry_trace = true; /* false when the wrapper writes its own */
    /* The answer is also copied out with EXT_STATUS_DATA_OVERRUN and
     * EXT_STATUS_DATA_UNDERRUN, which callers take as success (the status
     * itself is still returned). */
    bool copy_on_over_underrun = false;
};

/* A request description with the shared defaults for the rest. */
inline vt_req_spec vt_make_spec(const char *name, vt_sig sig, uint64_t callback, vt_rule rule,
                                const char *alloc_msg, const char *fail_msg,
                                const char *exit_msg = "): exiting, status=")
{
    vt_req_spec s{};
    s.name = name;
    s.sig = sig;
    s.callback = callback;
    s.rule = rule;
    s.alloc_msg = alloc_msg;
    s.fail_msg = fail_msg;
    s.exit_msg = exit_msg;
    return s;
}

/* Outcome of the invocation step, before the answer is copied. */
struct vt_req_result {
    int32_t status;   /* driver status, or EXT_STATUS_ERR / EXT_STATUS_NO_MEMORY */
    bool copy;        /* the record holds an answer to copy out */
    bool exit_trace;  /* write the exit trace */
    bool answered;    /* the invocation reached the driver */
};

/* Invokes `rec` (already filled) and applies the status rule; logs the
 * mapping and failure lines.  Shared by every rule A/B wrapper. */
vt_req_result vt_request_finish(const vt_req_spec &s, const vt_priv_db *pdb,
                                vmk_ReturnStatus vmk, uint32_t status);

/*
 * Runs one rule A/B request of record type Rec on port `pdb`.
 *   fill(Rec &)        sets the request's inputs (host_no is already set);
 *   answer(const Rec&) copies the answer out; called only on success.
 * Returns the driver status (EXT_STATUS_NO_MEMORY when the record cannot be
 * allocated, EXT_STATUS_ERR when the invocation failed).
 */
/* The steps every rule A/B request shares; `step(rec, result)` runs after
 * the status rule and may copy the answer out or change the result. */
template <typename Rec, typename Fill, typename Step>
int32_t vt_request_run(const vt_req_spec &s, const vt_priv_db *pdb, Fill &&fill, Step &&step)
{
    if (s.entry_trace)
        vt_log(s.trace_level, s.name, "(%u): entered.", pdb->apihandle);
    vt_record<Rec> rec;
    if (!rec) {
        vt_log(s.error_level, s.name, "(%u%s", pdb->apihandle, s.alloc_msg);
        return EXT_STATUS_NO_MEMORY;
    }
    rec->host_no = pdb->host_no;
    rec->status = 0;
    fill(*rec);
    vmk_ReturnStatus vmk = vtfcapi_invoke(s.sig, s.callback, rec.get());
    vt_req_result r = vt_request_finish(s, pdb, vmk, rec->status);
    step(static_cast<const Rec &>(*rec), r);
    if (r.exit_trace)
        vt_log(s.trace_level, s.name, "(%u%s%u", pdb->apihandle, s.exit_msg, r.status);
    return r.status;
}

template <typename Rec, typename Fill, typename Answer>
int32_t vt_request(const vt_req_spec &s, const vt_priv_db *pdb, Fill &&fill, Answer &&answer)
{
    return vt_request_run<Rec>(s, pdb, fill, [&](const Rec &rec, vt_req_result &r) {
        if (r.copy)
            answer(rec);
    });
}

/*
 * The same request for wrappers whose answer step depends on the driver
 * status (data handed back on some failures, a status of their own after a
 * size check): answer(const Rec&, int32_t status) runs whenever the driver
 * answered the request, whatever its status, and returns the wrapper's
 * result.  It does not run after an allocation or invocation failure.
 */
template <typename Rec, typename Fill, typename Answer>
int32_t vt_request_answered(const vt_req_spec &s, const vt_priv_db *pdb, Fill &&fill,
                            Answer &&answer)
{
    return vt_request_run<Rec>(s, pdb, fill, [&](const Rec &rec, vt_req_result &r) {
        if (r.answered)
            r.status = answer(rec, r.status);
    });
}

/* Copies at most min(n, dst_room, src_room) bytes; returns the count. */
inline uint32_t vt_copy_bounded(void *dst, uint32_t dst_room, const void *src, uint32_t src_room,
                                uint32_t n)
{
    uint32_t c = n;
    if (c > dst_room) c = dst_room;
    if (c > src_room) c = src_room;
    if (c) std::memcpy(dst, src, c);
    return c;
}

/*
 * A request whose caller record is question and answer at once: `size`
 * bytes at `buf` go into the record part `part(rec)` and, on success, as
 * many come back.  Neither copy goes beyond the part or the caller's
 * storage.  `part` is called on the record (const or not) and returns a
 * reference to the part; `fill(Rec &)` sets the request's other inputs.
 */
template <typename Rec, typename Part, typename Fill>
int32_t vt_request_inout(const vt_req_spec &s, const vt_priv_db *pdb, void *buf, uint32_t size,
                         Part &&part, Fill &&fill)
{
    return vt_request<Rec>(
        s, pdb,
        [&](Rec &r) {
            fill(r);
            auto &p = part(r);
            vt_copy_bounded(&p, sizeof p, buf, size, size);
        },
        [&](const Rec &r) {
            const auto &p = part(r);
            vt_copy_bounded(buf, size, &p, sizeof p, size);
        });
}

template <typename Rec, typename Part>
int32_t vt_request_inout(const vt_req_spec &s, const vt_priv_db *pdb, void *buf, uint32_t size,
                         Part &&part)
{
    return vt_request_inout<Rec>(s, pdb, buf, size, part, [](Rec &) {});
}

#endif
