/* Vendor API, for its entry points: the entry frame of the functions that
 * take a device handle.
 *
 * Each such function is one call of hx_port_call: the frame writes the
 * entry trace, refuses bad arguments, maps the handle to its port record
 * (the stale-handle code and its error line when that fails) and holds it
 * for the call (vtfcapi_hold_port: no lock is kept while the body runs),
 * runs the function's body on the record, lets the record go and writes the
 * exit trace.  What differs between the functions (their codes, the wording
 * of their entry and exit lines) is said in the hx_frame record, not
 * unified. */
#ifndef HX_FRAME_H
#define HX_FRAME_H

#include <cstdint>
#include <utility>

#include "hxapi.h"
#include "vt_flash_io.h"
#include "vt_lifecycle.h"
#include "vt_ports.h"
#include "vt_log.h"

/* The entry trace line, "<fn>(<h>" then: */
enum class hx_entry : uint8_t {
    plain,           /* "): entered." */
    buffer_size,     /* "): entered, BufferSize=<entry_args[0] decimal>" */
    region_and_size, /* "): entered. Region=<entry_args[0] hex> BufferSize=<[1] hex>" */
    region,          /* "): entered. Region=<entry_args[0] hex>" */
};

/* The exit trace line, written when the body leaves through hx_done:
 * "<fn>(<h>" then: */
enum class hx_exit : uint8_t {
    dot_ret,    /* "): exiting. ret=<code hex>" */
    comma_ret,  /* "): exiting, ret=<code hex>" */
    comma_rval, /* "): exiting, rval=<code hex>" */
    dot_val,    /* "): exiting. val=<value hex>" (the result is a value) */
    bare,       /* "): exiting." */
    dot_status, /* "): exiting. status=<code hex>" */
};

/* The error line of a handle that maps to no open port. */
enum class hx_miss : uint8_t {
    handle_line, /* "<fn>(<h>): get pdb failed." */
    func_line,   /* "<fn>: get pdb failed." */
};

/* What one entry point's frame says; written with designated initialisers,
 * naming only what differs from the defaults. */
struct hx_frame {
    const char *fn;       /* the function's name, as its lines show it */
    int device;           /* the caller's handle */
    HX_UINT32 stale_code; /* what a handle of no open port gives */
    /* False: "(<h>): Invalid parameter." and HXPGT_INVALID_PARAMETER,
     * before the handle is looked at. */
    bool args_ok = true;
    hx_entry entry = hx_entry::plain;
    uint64_t entry_args[2] = {0, 0};
    hx_exit exit = hx_exit::dot_ret;
    hx_miss miss = hx_miss::handle_line;
    /* Lines show the handle sign-extended to 64 bits rather than as an
     * unsigned 32-bit number (what a handle of -1 reads as differs). */
    bool widen_handle = false;
};

/* How a body leaves: through the exit trace, or at once (its own error
 * line has said why). */
struct hx_result {
    HX_UINT32 code;
    bool traced;
};
inline hx_result hx_done(HX_UINT32 code) { return {code, true}; }
inline hx_result hx_stop(HX_UINT32 code) { return {code, false}; }

/* The handle as the frame's lines show it: the "%u" of a handle-scoped
 * line, vt_err(f.fn, "(%u): ...", hx_shown(f)). */
inline uint64_t hx_shown(const hx_frame &f)
{
    return f.widen_handle ? static_cast<uint64_t>(static_cast<int64_t>(f.device))
                          : static_cast<uint64_t>(static_cast<uint32_t>(f.device));
}

/* A driver status as a vendor API code. */
inline HX_UINT32 hx_translate(uint64_t st) { return HXXlateHXPErr(static_cast<HX_UINT32>(st), 0); }

/* The parts of the frame around the body (hx_frame.cpp).  hx_enter writes
 * the entry trace and checks the arguments and the handle: the port record,
 * held, or null with *refused set to the code to return. */
vt_priv_db *hx_enter(const hx_frame &f, HX_UINT32 *refused);
HX_UINT32 hx_leave(const hx_frame &f, hx_result r);

/* Runs `body(const hx_frame &f, vt_priv_db *pdb) -> hx_result` inside the
 * frame `f` (the body names its function and handle in its own lines
 * through f.fn and hx_shown(f)). */
template <typename Body> HX_UINT32 hx_port_call(const hx_frame &f, Body &&body)
{
    HX_UINT32 refused = 0;
    vt_priv_db *pdb = hx_enter(f, &refused);
    if (pdb == nullptr)
        return refused;
    hx_result r{};
    {
        // The call's flash transfers share one request record.
        vt_flash_record_scope one_flash_record;
        r = std::forward<Body>(body)(f, pdb);
    }
    // Let go before the exit trace, so that an unload this call carries out
    // (its own last close, or one asked for while it ran) is logged inside
    // the call as it always was.
    vtfcapi_release_port();
    return hx_leave(f, r);
}

#endif
