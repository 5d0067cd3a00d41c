/*
 * Core, offered to the layers above: the request pattern every driver
 * request wrapper follows, and the rule for what an invocation's two
 * results mean.
 *
 * A request: trace "<name>(<handle>): entered."; allocate the record
 * zero-filled (on failure log "): <x>_cb alloc failed." and return
 * EXT_STATUS_NO_MEMORY without a driver call); set host_no and the
 * request's inputs; invoke the callback; decide success by the request's
 * rule; copy the answer out only on success; free the record on every path;
 * trace the exit.  A request is described once, by a vt_req_spec written
 * with designated initialisers.
 *
 * An invocation has two results.  The VMware status says whether the
 * request reached the driver; the record's status is the driver's answer.
 *
 *   - A call that did not reach the driver has failed, whatever its
 *     zero-filled record says: vt_call_reached_driver is that rule, once,
 *     and every path that invokes a callback applies it (the request
 *     pattern, the chunked transfers, the firmware dump, the SCSI cores).
 *   - A call that reached the driver is decided by the record's status, as
 *     the request's rule says (vt_rule).
 *   - Two paths hand back the VMware status itself instead of
 *     EXT_STATUS_ERR: the SCSI passthrough by address (a failed call) and
 *     vtfcapi_send_fc_scsipt (every call).
 */
#ifndef VT_REQUEST_H
#define VT_REQUEST_H

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <type_traits>

#include "vt_channel.h"
#include "vt_log.h"
#include "vt_ports.h"
#include "vt_status.h"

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

/* The line a path writes for a call that did not reach the driver.  Every
 * request says "management call failed"; the SCSI cores keep the wording
 * their interfaces give them. */
enum class vt_call_failed_line : uint8_t {
    management_call,         /* "(<h>): management call failed. vmk status=<vmk>" */
    vmkmgmt_callback,        /* "(<h>): vmkMgmt callback failed. status=<vmk>" */
    vmkmgmt_callback_record, /* the same, then " cb_status=<record status>" */
    callback_vmk,            /* "(<h>): callback failed. vmk status=<vmk>" */
};

/* The rule for an invocation's VMware status.  VMK_OK: the request reached
 * the driver and the record holds its answer (true, nothing logged).
 * Anything else: it never did, the record is no answer and the request has
 * failed; the failure line is written at `level` (false). */
bool vt_call_reached_driver(const char *name, uint32_t handle, vmk_ReturnStatus vmk,
                            uint32_t level = VT_LOG_ERROR,
                            vt_call_failed_line line = vt_call_failed_line::management_call,
                            uint32_t record_status = 0);

/* How a request that reached the driver is decided (a call that did not
 * reach it has failed either way, see vt_call_reached_driver). */
enum class vt_rule : uint8_t {
    /* The record's status is the result. */
    record_status,
    /* The same, but a VMK_INVALID_MEMMAP (the record could not be mapped
     * for the driver) is reported first as a mapping error: "(<h>):
     * user<-->kernel MAPPING IS NOT CORRECT.status=195887123", the result
     * EXT_STATUS_ERR, no exit trace. */
    record_status_or_bad_mapping,
};

/* One request, described once: where it goes, how it is decided and what
 * it logs.  Written with designated initialisers; the defaults are those of
 * most requests. */
struct vt_req_spec {
    const char *name;                       /* the wrapper's name, shown in every line */
    vt_sig sig = vt_sig::fc;                /* the signature the callback belongs to */
    uint64_t callback = 0;                  /* catalogue id */
    vt_rule rule = vt_rule::record_status;
    const char *alloc_msg = nullptr;        /* "): node_cb alloc failed." */
    const char *fail_msg = nullptr;         /* "): query hba node failed. status=" */
    bool fail_status_decimal = false;       /* the failure line's status: decimal, else hex */
    const char *exit_msg = "): exiting, status=";
    uint32_t trace_level = VT_LOG_TRACE;
    uint32_t error_level = VT_LOG_ERROR;
    bool entry_trace = true;                /* false when the wrapper writes its own */
    /* The answer is also copied out with EXT_STATUS_DATA_OVERRUN and
     * EXT_STATUS_DATA_UNDERRUN, which callers take as success (the status
     * itself is still returned). */
    bool copy_on_over_underrun = false;
};

/* Outcome of the invocation step, before the answer is copied. */
struct vt_req_result {
    vt_drv_status status; /* driver status, or EXT_STATUS_ERR */
    bool copy;            /* the record holds an answer to copy out */
    bool exit_trace;      /* write the exit trace */
    bool answered;        /* the invocation reached the driver */
};

/* Decides one invocation of request `s` (VMware status `vmk`, record
 * status `status`) by the call rule and the request's rule, and writes the
 * mapping, failed-call and failure lines. */
vt_req_result vt_request_decide(const vt_req_spec &s, const vt_priv_db *pdb,
                                vmk_ReturnStatus vmk, uint32_t status);

/* The failure line of request `s` for the driver status `status`. */
void vt_request_log_failure(const vt_req_spec &s, const vt_priv_db *pdb, uint32_t status);

/*
 * Runs request `s` with a record of type Rec on port `pdb`: every step of
 * the pattern above.
 *   fill(Rec &)                        sets the request's inputs (host_no is
 *                                      already set);
 *   step(const Rec &, vt_req_result &) runs after the decision, before the
 *                                      exit trace; it may copy the answer out
 *                                      or change the result.
 * Returns the result's status; EXT_STATUS_NO_MEMORY when the record cannot
 * be allocated (no driver call, no exit trace).
 */
template <typename Rec, typename Fill, typename Step>
vt_drv_status vt_request_run(const vt_req_spec &s, const vt_priv_db *pdb, Fill &&fill,
                             Step &&step)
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
    vt_req_result r = vt_request_decide(s, pdb, vmk, rec->status);
    step(static_cast<const Rec &>(*rec), r);
    if (r.exit_trace)
        vt_log(s.trace_level, s.name, "(%u%s%u", pdb->apihandle, s.exit_msg, r.status);
    return r.status;
}

/* The request whose answer is copied out only on success:
 * answer(const Rec &) runs when the result says the record holds one. */
template <typename Rec, typename Fill, typename Answer>
vt_drv_status vt_request(const vt_req_spec &s, const vt_priv_db *pdb, Fill &&fill,
                         Answer &&answer)
{
    return vt_request_run<Rec>(s, pdb, fill, [&](const Rec &rec, vt_req_result &r) {
        if (r.copy)
            answer(rec);
    });
}

/*
 * The same request for wrappers whose answer step depends on the driver
 * status (data handed back on some failures, a status of their own after a
 * size check): answer(const Rec&, vt_drv_status status) runs whenever the
 * driver answered the request, whatever its status, and returns the
 * wrapper's result.  It does not run after an allocation or a call that did
 * not reach the driver.
 */
template <typename Rec, typename Fill, typename Answer>
vt_drv_status vt_request_answered(const vt_req_spec &s, const vt_priv_db *pdb, Fill &&fill,
                                  Answer &&answer)
{
    return vt_request_run<Rec>(s, pdb, fill, [&](const Rec &rec, vt_req_result &r) {
        if (r.answered)
            r.status = answer(rec, r.status);
    });
}

/* One request of a chunked transfer: where it starts in the transfer and
 * how many bytes it asks for. */
struct vt_chunk {
    uint64_t offset;
    uint64_t len;
};

/* What the answer step made of one answered chunk. */
struct vt_chunk_done {
    vt_drv_status status = EXT_STATUS_OK; /* not EXT_STATUS_OK: the transfer ends with it */
    uint64_t moved = 0;                   /* bytes the chunk moved */
    bool last = false;                    /* the transfer is complete */
};

/*
 * The loop of every transfer cut into requests of at most `max_chunk` bytes
 * (flash, I2C, firmware dump).  Every request goes out in the one record
 * `rec` of the caller, which arrives all zero (fresh from calloc, or kept
 * zero by its owner): the first request is not cleared again.  Before each
 * later one, clear(Rec &, vt_chunk next) puts the record back to zero
 * wherever the previous request and its answer may have left bytes (the
 * form without `clear` clears the whole record); then the port's host_no is
 * set.  There is always a first request, also for a transfer of 0 bytes.
 * For each chunk:
 *   fill(Rec &, vt_chunk)              sets its inputs;
 *   refused(const Rec &, bool reached) runs when the request failed (did not
 *                                      reach the driver, or the driver's
 *                                      status is not EXT_STATUS_OK) and
 *                                      writes what the transfer says of it;
 *                                      the failed-call line follows;
 *   take(const Rec &, vt_chunk, uint64_t &size)
 *                                      runs on an answered chunk, copies its
 *                                      bytes and says how it went; it may
 *                                      change the transfer's size (a dump
 *                                      learns its own from the driver).
 * The transfer ends when `size` bytes have moved, when take says it is
 * complete, or at the first failure.  Returns EXT_STATUS_OK, EXT_STATUS_ERR
 * for a request that did not reach the driver, the driver's status of a
 * refused one, or the status take returned.
 */
template <typename Rec, typename Fill, typename Refused, typename Take, typename Clear>
vt_drv_status vt_transfer_chunks(const vt_req_spec &s, const vt_priv_db *pdb, Rec *rec,
                                 uint64_t &size, uint64_t max_chunk, Fill &&fill,
                                 Refused &&refused, Take &&take, Clear &&clear)
{
    uint64_t done = 0;
    for (bool first = true;; first = false) {
        const uint64_t left = size > done ? size - done : 0;
        const vt_chunk chunk{done, left < max_chunk ? left : max_chunk};
        if (!first)
            clear(*rec, chunk);
        rec->host_no = pdb->host_no;
        rec->status = 0;
        fill(*rec, chunk);
        const vmk_ReturnStatus vmk = vtfcapi_invoke(s.sig, s.callback, rec);
        const bool reached = vmk == VMK_OK;
        if (!reached || rec->status != EXT_STATUS_OK) {
            refused(static_cast<const Rec &>(*rec), reached);
            if (!vt_call_reached_driver(s.name, pdb->apihandle, vmk, s.error_level))
                return EXT_STATUS_ERR;
            return static_cast<vt_drv_status>(rec->status);
        }
        const vt_chunk_done d = take(static_cast<const Rec &>(*rec), chunk, size);
        if (d.status != EXT_STATUS_OK)
            return d.status;
        done += d.moved;
        if (d.last || done >= size)
            return EXT_STATUS_OK;
    }
}

template <typename Rec, typename Fill, typename Refused, typename Take>
vt_drv_status vt_transfer_chunks(const vt_req_spec &s, const vt_priv_db *pdb, Rec *rec,
                                 uint64_t &size, uint64_t max_chunk, Fill &&fill,
                                 Refused &&refused, Take &&take)
{
    return vt_transfer_chunks(s, pdb, rec, size, max_chunk, fill, refused, take,
                              [](Rec &r, vt_chunk) { std::memset(&r, 0, sizeof r); });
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
vt_drv_status vt_request_inout(const vt_req_spec &s, const vt_priv_db *pdb, void *buf,
                               uint32_t size, Part &&part, Fill &&fill)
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
vt_drv_status vt_request_inout(const vt_req_spec &s, const vt_priv_db *pdb, void *buf,
                               uint32_t size, Part &&part)
{
    return vt_request_inout<Rec>(s, pdb, buf, size, part, [](Rec &) {});
}

#endif
