/* SNIA HBA API vendor library, for its entry points: the entry frame of
 * the functions that take an HBA_HANDLE, and the one translation of driver
 * statuses into HBA_STATUS.
 *
 * Each such function is one call of hba_port_call: the frame writes the
 * entry trace, refuses bad arguments (HBA_STATUS_ERROR_ARG, before the
 * handle is looked at, so nothing reaches the driver), maps the handle to
 * its port record and holds it for the call (vtfcapi_hold_port: no lock is
 * kept while the body runs, so driver requests and busy retries stop no
 * other thread), runs the function's body, lets the record go and writes
 * the exit trace.  A handle of no open port gives
 * HBA_STATUS_ERROR_INVALID_HANDLE and "<fn>(<h>): get pdb failed.".
 *
 * The wording of the entry and exit lines differs between the functions;
 * each passes its own texts in the hba_frame record (designated
 * initialisers, naming only what differs from the defaults). */
#ifndef HBA_FRAME_H
#define HBA_FRAME_H

#include <cstdint>
#include <utility>

#include "vt_hba_status.h"
#include "vt_lifecycle.h"
#include "vt_log.h"
#include "vt_ports.h"

struct hba_frame {
    const char *fn;    /* the function's name, as its lines show it */
    HBA_HANDLE handle; /* the caller's handle, shown in decimal */
    /* False: "<fn>(<h>): Invalid parameter." and HBA_STATUS_ERROR_ARG
     * before the handle is looked at (a null record, size pointer or
     * buffer with a non-zero size). */
    bool args_ok = true;
    /* The entry line: "<fn>(<h>" + entered, then entry_count numbers in
     * decimal, the first after nothing, the second after entry_mid:
     *   "(7) entered. Tgt=" 3 " LUN=" 0 */
    const char *entered = "): entered.";
    int entry_count = 0;
    uint64_t entry_args[2] = {0, 0};
    const char *entry_mid = "";
    /* The exit line, when the body leaves through hba_done:
     * "<fn>(<h>" + exiting, then the result in decimal when exit_code. */
    const char *exiting = "): exiting. ret=";
    bool exit_code = true;
};

/* How a body leaves: through the exit trace, or at once (its own error
 * line has said why). */
struct hba_result {
    HBA_STATUS code;
    bool traced;
};
inline hba_result hba_done(HBA_STATUS code) { return {code, true}; }
inline hba_result hba_stop(HBA_STATUS code) { return {code, false}; }

/* The handle as the lines show it: vt_err(f.fn, "(%u): ...", hba_shown(f)). */
inline uint64_t hba_shown(const hba_frame &f) { return static_cast<uint64_t>(f.handle); }

/* True for the driver statuses most calls take as success: the answer
 * arrived (OK, or an overrun or underrun of a buffer that was copied). */
inline bool hba_answered(uint64_t st)
{
    return st == EXT_STATUS_OK || st == EXT_STATUS_DATA_OVERRUN || st == EXT_STATUS_DATA_UNDERRUN;
}

/* A driver status as an HBA_STATUS: the one translation of this interface. */
inline HBA_STATUS hba_translate(uint64_t st, uint32_t dstat = 0)
{
    return vtfcapi_translate_to_capi_status(static_cast<uint32_t>(st), dstat);
}

/* The code of a failure branch.  Some statuses translate to HBA_STATUS_OK
 * although no answer was copied (a request still pending, or waiting to be
 * retried; an overrun or underrun where the call copies only on OK): on a
 * path that gave the caller nothing they are HBA_STATUS_ERROR, never a
 * success the caller would read an untouched record after. */
inline HBA_STATUS hba_failure(uint64_t st, uint32_t dstat = 0)
{
    const HBA_STATUS s = hba_translate(st, dstat);
    return s == HBA_STATUS_OK ? HBA_STATUS_ERROR : s;
}

/* The parts of the frame around the body (hba_frame.cpp).  hba_enter writes
 * the entry trace and checks the arguments and the handle: the port record,
 * held, or null with *refused set to the code to return. */
vt_priv_db *hba_enter(const hba_frame &f, HBA_STATUS *refused);
HBA_STATUS hba_leave(const hba_frame &f, hba_result r);

/* Runs `body(const hba_frame &f, vt_priv_db *pdb) -> hba_result` inside the
 * frame `f`. */
template <typename Body> HBA_STATUS hba_port_call(const hba_frame &f, Body &&body)
{
    HBA_STATUS refused = HBA_STATUS_ERROR;
    vt_priv_db *pdb = hba_enter(f, &refused);
    if (pdb == nullptr)
        return refused;
    const hba_result r = std::forward<Body>(body)(f, pdb);
    vtfcapi_release_port();
    return hba_leave(f, r);
}

#endif
