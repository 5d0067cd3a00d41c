/* OEM interface, for its entry points: the frame of the functions that
 * take a handle.
 *
 * Each such function is one call of kvx_port_call: the frame writes the
 * entry trace, runs the function's argument checks (which refuse before the
 * handle is looked at), maps the handle to its port record and holds it
 * for the call (vtfcapi_hold_port: handles are those of the other two
 * interfaces, and no lock is kept while the body runs), runs the body, lets
 * the record go and writes the exit trace.  Driver statuses are translated
 * once, by the body, with kvx_translate. */
#ifndef KVX_FRAME_H
#define KVX_FRAME_H

#include <cstdint>
#include <optional>
#include <utility>

#include "kvxfcapi.h"
#include "vt_hba_status.h"
#include "vt_lifecycle.h"
#include "vt_log.h"
#include "vt_ports.h"

/* The entry trace, "<fn>(<h>" then: */
enum class kvx_entry : uint8_t {
    plain, /* "): entered" */
    dot,   /* "): entered." */
};
/* The exit trace, "<fn>(<h>" then: */
enum class kvx_exit : uint8_t {
    ret,  /* "): exiting. ret=<code hex>" */
    bare, /* "): exiting." */
};

struct kvx_frame {
    const char *fn;    /* the function's name, as its lines show it */
    HBA_HANDLE device; /* the caller's handle */
    kvx_entry entry = kvx_entry::plain;
    kvx_exit exit = kvx_exit::ret;
};

/* How a body leaves: through the exit trace, or at once (its own error line
 * has said why). */
struct kvx_result {
    HBA_STATUS code;
    bool traced;
};
inline kvx_result kvx_done(HBA_STATUS code) { return {code, true}; }
inline kvx_result kvx_stop(HBA_STATUS code) { return {code, false}; }

/* A driver status as this interface's code. */
inline HBA_STATUS kvx_translate(uint64_t st)
{
    return vtfcapi_translate_to_capi_status(static_cast<uint32_t>(st), 0);
}

/* The pieces around the body (kvx_frame.cpp). */
void kvx_trace_entered(const kvx_frame &f);
vt_priv_db *kvx_enter(const kvx_frame &f); /* null: "): get pdb failed." said */
HBA_STATUS kvx_leave(const kvx_frame &f, kvx_result r);

/* No argument checks. */
struct kvx_no_checks {
    std::optional<HBA_STATUS> operator()() const { return std::nullopt; }
};

/* Runs `checks() -> std::optional<HBA_STATUS>` (a refusal, its error line
 * said) and then `body(const kvx_frame &, vt_priv_db *) -> kvx_result`
 * inside the frame `f`. */
template <typename Checks, typename Body>
HBA_STATUS kvx_port_call(const kvx_frame &f, Checks &&checks, Body &&body)
{
    kvx_trace_entered(f);
    if (const std::optional<HBA_STATUS> refused = std::forward<Checks>(checks)())
        return *refused;
    vt_priv_db *pdb = kvx_enter(f);
    if (pdb == nullptr)
        return HBA_STATUS_ERROR_INVALID_HANDLE;
    const kvx_result r = std::forward<Body>(body)(f, pdb);
    vtfcapi_release_port();
    return kvx_leave(f, r);
}
template <typename Body> HBA_STATUS kvx_port_call(const kvx_frame &f, Body &&body)
{
    return kvx_port_call(f, kvx_no_checks{}, std::forward<Body>(body));
}

/* Port kinds. */
inline bool kvx_is_physical(const vt_priv_db *pdb)
{
    return pdb->interface_type == EXT_DEF_FC_INTF_TYPE;
}
inline bool kvx_is_virtual(const vt_priv_db *pdb)
{
    return pdb->interface_type == EXT_DEF_VIRTUAL_FC_INTF_TYPE;
}

#endif
