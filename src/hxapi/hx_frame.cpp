// The entry frame of the vendor API: entry and exit traces, argument and
// handle checks around each function's body.

#include "hx_frame.h"

namespace {

// Wraps the body that hx_port_call runs: hx_enter traces the call, checks the arguments and takes
// hold of the port, and hx_leave traces the exit and hands back the code. A null from hx_enter
// means nothing is held, so hx_port_call returns the refusal with neither a release nor an exit
// trace. The trace wording is picked from the frame record.
void trace_entered(const hx_frame &f)
{
    const uint64_t h = hx_shown(f);
    switch (f.entry) {
    case hx_entry::plain:
        vt_trace(f.fn, "(%u): entered.", h);
        break;
    case hx_entry::buffer_size:
        vt_trace(f.fn, "(%u): entered, BufferSize=%u", h, f.entry_args[0]);
        break;
    case hx_entry::region_and_size:
        vt_trace(f.fn, "(%u): entered. Region=%x BufferSize=%x", h, f.entry_args[0],
                 f.entry_args[1]);
        break;
    case hx_entry::region:
        vt_trace(f.fn, "(%u): entered. Region=%x", h, f.entry_args[0]);
        break;
    }
}

void trace_exit(const hx_frame &f, HX_UINT32 code)
{
    const uint64_t h = hx_shown(f);
    switch (f.exit) {
    case hx_exit::dot_ret: vt_trace(f.fn, "(%u): exiting. ret=%x", h, code); break;
    case hx_exit::comma_ret: vt_trace(f.fn, "(%u): exiting, ret=%x", h, code); break;
    case hx_exit::comma_rval: vt_trace(f.fn, "(%u): exiting, rval=%x", h, code); break;
    case hx_exit::dot_val: vt_trace(f.fn, "(%u): exiting. val=%x", h, code); break;
    case hx_exit::bare: vt_trace(f.fn, "(%u): exiting.", h); break;
    case hx_exit::dot_status: vt_trace(f.fn, "(%u): exiting. status=%x", h, code); break;
    }
}

} // namespace

vt_priv_db *hx_enter(const hx_frame &f, HX_UINT32 *refused)
{
    trace_entered(f);
    if (!f.args_ok) {
        vt_err(f.fn, "(%u): Invalid parameter.", hx_shown(f));
        *refused = HXPGT_INVALID_PARAMETER;
        return nullptr;
    }
    // Reached only with good arguments, so a call that is wrong in both ways reports the
    // parameter, not the handle.
    vt_priv_db *pdb = vtfcapi_hold_port(static_cast<uint32_t>(f.device));
    if (pdb == nullptr) {
        if (f.miss == hx_miss::func_line)
            vt_err(f.fn, ": get pdb failed.");
        else
            vt_err(f.fn, "(%u): get pdb failed.", hx_shown(f));
        *refused = f.stale_code;
    }
    return pdb;
}

HX_UINT32 hx_leave(const hx_frame &f, hx_result r)
{
    // An hx_stop result skips the trace but still returns its code.
    if (r.traced)
        trace_exit(f, r.code);
    return r.code;
}
