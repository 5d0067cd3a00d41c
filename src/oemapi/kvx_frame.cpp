// The entry frame of the OEM interface: entry and exit traces and the
// handle look-up around each function's body.

#include "kvx_frame.h"

void kvx_trace_entered(const kvx_frame &f)
{
    if (f.entry == kvx_entry::dot)
        vt_trace(f.fn, "(%u): entered.", f.device);
    else
        vt_trace(f.fn, "(%u): entered", f.device);
}

vt_priv_db *kvx_enter(const kvx_frame &f)
{
    vt_priv_db *pdb = vtfcapi_hold_port(f.device);
    if (pdb == nullptr)
        vt_err(f.fn, "(%u): get pdb failed.", f.device);
    return pdb;
}

HBA_STATUS kvx_leave(const kvx_frame &f, kvx_result r)
{
    if (r.traced) {
        if (f.exit == kvx_exit::bare)
            vt_trace(f.fn, "(%u): exiting.", f.device);
        else
            vt_trace(f.fn, "(%u): exiting. ret=%x", f.device, r.code);
    }
    return r.code;
}
