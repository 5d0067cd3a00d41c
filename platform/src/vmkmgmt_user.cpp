/*
 * Stand-in for the platform's kernel management user library.
 *
 * A session (the opaque handle) holds a private copy of the registered
 * signature and the backend session that serves it.  Invocations look the
 * callback up in that copy and hand the backend exactly the parmSizes[0]
 * bytes the signature declared for it, as the kernel would.
 */
#include "vmk_mgmt_backend.h"
#include "vmkapi_mgmt_user.h"

#include <cstdarg>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "socket_backend.h"

struct vmk_MgmtUserHandleInt {
    vmkmgmt::Backend *backend = nullptr;
    uint64_t session = 0;
    vmkmgmt::SignatureCopy signature;
};

namespace {

using Session = vmk_MgmtUserHandleInt;

/* Live sessions by handle value, so that a stale or foreign handle is
 * refused instead of followed; the shared pointer keeps a session alive
 * while an invocation on it is still running. */
struct Registry {
    std::mutex lock;
    vmkmgmt::Backend *installed = nullptr;
    std::unordered_map<const Session *, std::shared_ptr<Session>> sessions;
};

Registry &registry() {
    static Registry *r = new Registry; /* never destroyed: usable during exit */
    return *r;
}

std::shared_ptr<Session> find_session(vmk_MgmtUserHandle handle) {
    Registry &r = registry();
    std::lock_guard<std::mutex> g(r.lock);
    auto it = r.sessions.find(handle);
    return it == r.sessions.end() ? nullptr : it->second;
}

const vmk_MgmtCallbackInfo *find_callback(const Session &s, vmk_uint64 id) {
    for (const auto &cb : s.signature.callbacks)
        if (cb.callbackId == id) return &cb;
    return nullptr;
}

} // namespace

namespace vmkmgmt {

void set_backend(Backend *backend) {
    Registry &r = registry();
    std::lock_guard<std::mutex> g(r.lock);
    r.installed = backend;
}

Backend *current_backend() {
    Registry &r = registry();
    std::lock_guard<std::mutex> g(r.lock);
    return r.installed ? r.installed : default_socket_backend();
}

const char *socket_path() {
    const char *p = std::getenv(VMK_MGMT_SOCKET_ENV);
    return (p && *p) ? p : VMK_MGMT_DEFAULT_SOCKET;
}

} // namespace vmkmgmt

extern "C" {

int vmk_MgmtUserInit(vmk_MgmtApiSignature *signature, vmk_uint64 cookie,
                     vmk_MgmtUserHandle *handle) {
    if (!handle) return VMK_BAD_PARAM;
    *handle = nullptr;
    if (!signature || signature->numCallbacks < 0 ||
        (signature->numCallbacks > 0 && !signature->callbacks))
        return VMK_BAD_PARAM;

    auto s = std::make_shared<Session>();
    s->signature = vmkmgmt::SignatureCopy(*signature);
    s->backend = vmkmgmt::current_backend();

    uint64_t session = 0;
    int rc = s->backend->register_signature(s->signature.sig, cookie, &session);
    if (rc != 0) return rc;
    s->session = session;

    Registry &r = registry();
    std::lock_guard<std::mutex> g(r.lock);
    r.sessions.emplace(s.get(), s);
    *handle = s.get();
    return 0;
}

vmk_ReturnStatus vmk_MgmtUserCallbackInvokeInt(vmk_MgmtUserHandle handle,
                                               vmk_uint64 instanceId,
                                               vmk_uint64 callbackId,
                                               vmk_uint32 numParams, ...) {
    std::shared_ptr<Session> s = find_session(handle);
    if (!s) return VMK_BAD_PARAM;
    const vmk_MgmtCallbackInfo *cb = find_callback(*s, callbackId);
    if (!cb) return VMK_NOT_FOUND;
    /* Every callback served here takes exactly one record. */
    if (numParams != 1 || cb->numParms != 1) return VMK_BAD_PARAM;

    va_list ap;
    va_start(ap, numParams);
    void *record = va_arg(ap, void *);
    va_end(ap);
    if (!record) return VMK_BAD_PARAM;

    return s->backend->invoke(s->session, instanceId, callbackId, record,
                              size_t(cb->parmSizes[0]));
}

int vmk_MgmtUserDestroy(vmk_MgmtUserHandle handle) {
    std::shared_ptr<Session> s;
    {
        Registry &r = registry();
        std::lock_guard<std::mutex> g(r.lock);
        auto it = r.sessions.find(handle);
        if (it == r.sessions.end()) return VMK_BAD_PARAM;
        s = it->second;
        r.sessions.erase(it);
    }
    s->backend->unregister(s->session);
    return VMK_OK;
}

} // extern "C"
