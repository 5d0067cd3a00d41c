/*
 * Where the stand-in management library sends its calls.
 *
 * By default every session is carried over the simulator daemon's Unix
 * socket, at the path named by the environment variable VTFC_SIM_SOCKET
 * (default VMK_MGMT_DEFAULT_SOCKET).  A process may instead install a
 * backend of its own (the simulated driver linked in-process); sessions
 * opened after the install go to that backend.
 */
#ifndef VMK_MGMT_BACKEND_H
#define VMK_MGMT_BACKEND_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "vmkapi_mgmt_user.h"

#define VMK_MGMT_SOCKET_ENV "VTFC_SIM_SOCKET"
#define VMK_MGMT_DEFAULT_SOCKET "/tmp/vtfcsim.sock"

namespace vmkmgmt {

/* A kernel as seen by the stand-in: it accepts or refuses signatures and
 * serves callbacks of the sessions it accepted. */
class Backend {
public:
    virtual ~Backend() = default;
    /* Accept or refuse a signature; on success fills *session. */
    virtual int register_signature(const vmk_MgmtApiSignature &sig, uint64_t cookie,
                                   uint64_t *session) = 0;
    /* Serve one callback on `record` (exactly `size` bytes, in and out). */
    virtual vmk_ReturnStatus invoke(uint64_t session, uint64_t instance_id,
                                    uint64_t callback_id, void *record, size_t size) = 0;
    virtual void unregister(uint64_t session) = 0;
};

/* An owned copy of a signature: the stand-in copies the caller's signature
 * at registration (the caller's tables need not outlive the call), and the
 * daemon rebuilds one from the wire. */
struct SignatureCopy {
    vmk_MgmtApiSignature sig{};
    std::vector<vmk_MgmtCallbackInfo> callbacks;

    SignatureCopy() = default;
    /* Copies name, vendor, version and the callback table; `sig.callbacks`
     * must hold `sig.numCallbacks` entries (numCallbacks >= 0). */
    explicit SignatureCopy(const vmk_MgmtApiSignature &from) {
        sig = from;
        sig.name.string[VMK_MISC_NAME_MAX - 1] = '\0';
        sig.vendor.string[VMK_MISC_NAME_MAX - 1] = '\0';
        if (from.numCallbacks > 0 && from.callbacks)
            callbacks.assign(from.callbacks, from.callbacks + from.numCallbacks);
        for (auto &cb : callbacks) cb.callback = nullptr; /* user pointers stay behind */
        fix();
    }
    SignatureCopy(const SignatureCopy &o) : sig(o.sig), callbacks(o.callbacks) { fix(); }
    SignatureCopy &operator=(const SignatureCopy &o) {
        sig = o.sig;
        callbacks = o.callbacks;
        fix();
        return *this;
    }
    /* Points sig.callbacks at the owned table. */
    void fix() {
        sig.numCallbacks = int(callbacks.size());
        sig.callbacks = callbacks.empty() ? nullptr : callbacks.data();
    }
};

/* Installs `backend` for sessions opened from now on (nullptr: back to the
 * daemon socket).  The caller keeps ownership and keeps it alive while
 * sessions opened on it exist. */
void set_backend(Backend *backend);
Backend *current_backend();

/* The socket path the default backend uses. */
const char *socket_path();

} // namespace vmkmgmt

#endif
