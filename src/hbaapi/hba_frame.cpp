// The entry frame of the SNIA HBA API vendor library: entry and exit
// traces, argument and handle checks around each function's body.

#include "hba_frame.h"

// A non-null return carries a hold that hba_port_call gives back with vtfcapi_release_port after
// the body. On null the caller releases nothing, returns *refused and skips hba_leave, so a
// refused call has an entry line but no exit line.
vt_priv_db *hba_enter(const hba_frame &f, HBA_STATUS *refused)
{
    const uint64_t h = hba_shown(f);
    const char *entered = f.entered != nullptr ? f.entered : "";
    // Any count above one prints exactly two numbers, as entry_args holds no more.
    if (f.entry_count <= 0)
        vt_trace(f.fn, "(%u%s", h, entered);
    else if (f.entry_count == 1)
        vt_trace(f.fn, "(%u%s%u", h, entered, f.entry_args[0]);
    else
        vt_trace(f.fn, "(%u%s%u%s%u", h, entered, f.entry_args[0],
                 f.entry_mid != nullptr ? f.entry_mid : "", f.entry_args[1]);
    if (!f.args_ok) {
        vt_err(f.fn, "(%u): Invalid parameter.", h);
        *refused = HBA_STATUS_ERROR_ARG;
        return nullptr;
    }
    vt_priv_db *pdb = vtfcapi_hold_port(static_cast<uint32_t>(f.handle));
    if (pdb == nullptr) {
        vt_err(f.fn, "(%u): get pdb failed.", h);
        *refused = HBA_STATUS_ERROR_INVALID_HANDLE;
    }
    return pdb;
}

// Runs after the port record was released, so it must work from f and r alone.
HBA_STATUS hba_leave(const hba_frame &f, hba_result r)
{
    if (r.traced) {
        const char *exiting = f.exiting != nullptr ? f.exiting : "";
        if (f.exit_code)
            vt_trace(f.fn, "(%u%s%u", hba_shown(f), exiting, static_cast<uint32_t>(r.code));
        else
            vt_trace(f.fn, "(%u%s", hba_shown(f), exiting);
    }
    return r.code;
}
