/* Shared by the diagnostics-area wrappers: building their request specs. */
#ifndef VT_WRAPPERS_DIAG_UTIL_H
#define VT_WRAPPERS_DIAG_UTIL_H

#include "vt_request.h"

namespace vt_diag {

// Builds a request spec by value-initialising it and then filling seven fields from the arguments,
// so fields without a parameter keep their defaults. The text pointers are stored, not copied, and
// must outlive the spec.
inline vt_req_spec make_spec(const char *name, vt_sig sig, uint64_t callback, vt_rule rule,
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

} // namespace vt_diag

#endif
