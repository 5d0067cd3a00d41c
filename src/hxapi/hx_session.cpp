// Vendor API device sessions: count the ports, open one by instance number,
// close it (the last close unloads the library), and the API version.

#include <cerrno>
#include <cstring>

#include "hx_frame.h"
#include "hxapi.h"
#include "vt_lifecycle.h"
#include "vt_ports.h"
#include "vt_log.h"

extern "C" {

HX_UINT32 HXGetNumberOfAdapters(void) {
    vt_trace(__func__, ": entered.");
    // The load and the count are one step for the other threads.
    std::lock_guard<std::recursive_mutex> hold(vt_ports_lock());
    if (!load_library_done) {
        if (vtfcapi_load_lib() != 0) {
            const int err = errno; // why the load failed, for the caller
            vt_err(__func__, ": load_lib failed.");
            errno = err;
            return 0;
        }
        if (vtfcapi_first_pdb() == nullptr) {
            vt_err(__func__, ": No adapter found.");
            return 0;
        }
    }
    const HX_UINT32 count = vtfcapi_pdb_count();
    vt_trace(__func__, ": exiting, adapter_count=%u", count);
    return count;
}

HX_UINT32 HXOpenDevice(HX_UINT32 Instance, int *Device) {
    // Opens on several threads read the debug variable one at a time, and
    // the load, the lookup of the instance and its open are one step for
    // the other threads: none of them can unload in between.
    std::lock_guard<std::recursive_mutex> hold(vt_ports_lock());
    vtfcapi_set_debug_level();
    vt_trace(__func__, "(%u): entered.", Instance);

    // The handle has nowhere to go: refuse before anything is loaded.
    if (Device == nullptr) {
        vt_err(__func__, "(%u): Invalid parameter.", Instance);
        return HXPGT_INVALID_PARAMETER;
    }

    if (!load_library_done && vtfcapi_load_lib() != 0) {
        const int err = errno; // why the load failed, for the caller
        vt_err(__func__, ": load_lib failed.");
        errno = err;
        return HXPGT_UNKNOWN;
    }

    vt_priv_db *pdb = vtfcapi_get_pdb_from_user_instance(Instance);
    if (pdb == nullptr) {
        vt_err(__func__, "(%u): get pdb failed.", Instance);
        return HXPGT_DEV_NOT_FOUND;
    }

    uint32_t handle = 0;
    HX_UINT32 rval = HXPGT_NONE;
    if (vtfcapi_open_adapter(pdb, Instance, &handle) != 0)
        rval = HXPGT_UNKNOWN;
    else
        *Device = static_cast<int>(handle);
    vt_trace(__func__, "(%u): exiting, rval=%x", Instance, rval);
    return rval;
}

HX_UINT32 HXCloseDevice(int Device) {
    // A handle of no open port is stale, also when nothing is open at all.
    return hx_port_call({.fn = __func__,
                         .device = Device,
                         .stale_code = HXPGT_DEV_NOT_FOUND,
                         .exit = hx_exit::comma_rval,
                         .widen_handle = true},
                        [&](const hx_frame &, vt_priv_db *pdb) {
        // The close and the count of the ports left open are one step: of
        // two last closes on two threads only one asks for the unload.  The
        // unload itself is carried out as this call lets go of its port
        // (or, when calls on other threads still hold ports, by the last of
        // them).
        std::lock_guard<std::recursive_mutex> hold(vt_ports_lock());
        const uint64_t closed = vtfcapi_close_adapter(pdb);
        if (vtfcapi_get_open_adapter_count() == 0)
            (void)vtfcapi_unload_lib();
        return hx_done(closed != 0 ? HXPGT_UNKNOWN : HXPGT_NONE);
    });
}

HX_UINT32 HXGetVersion(HX_PINT8 pVersion, HX_UINT32 VersionSize) {
    vt_trace(__func__, ": entered.");
    constexpr HX_UINT32 full = sizeof(API_VERSION_STR); // text and its NUL: 14 bytes
    static_assert(full == 14, "version text is 13 characters");
    if (pVersion != nullptr && VersionSize != 0) {
        // A smaller buffer gets as much of the text as fits, still
        // NUL-terminated, and nothing beyond its size is written.
        const HX_UINT32 n = VersionSize < full ? VersionSize : full;
        std::memcpy(pVersion, API_VERSION_STR, n - 1);
        pVersion[n - 1] = '\0';
    }
    vt_trace(__func__, ": exiting.");
    return (API_MAJOR_VERSION << 24) | (API_MINOR_VERSION << 16) | (API_BUILD_VERSION << 8) |
           API_UPDATE_VERSION;
}

} // extern "C"
