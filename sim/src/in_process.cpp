/* The simulated host linked into the calling process, as the stand-in
 * management library's backend. */
#include <memory>
#include <mutex>
#include <vector>

#include "vtfcsim/host.h"

namespace vtfcsim {
namespace {

/* One adapter per install.  Each holds its host only while installed or
 * while sessions opened on it are alive (adapters themselves stay, see
 * Installs below). */
class InProcess final : public vmkmgmt::Backend {
public:
    explicit InProcess(std::shared_ptr<Host> h) : host_(std::move(h)), installed_(true) {}

    int register_signature(const vmk_MgmtApiSignature &sig, uint64_t cookie,
                           uint64_t *session) override {
        std::shared_ptr<Host> h = hold();
        if (!h) return VMK_NO_CONNECTION;
        int rc = h->register_signature(sig, cookie, session);
        if (rc == 0) {
            std::lock_guard<std::mutex> g(mu_);
            ++sessions_;
        }
        return rc;
    }
    vmk_ReturnStatus invoke(uint64_t session, uint64_t instance_id, uint64_t callback_id,
                            void *record, size_t size) override {
        std::shared_ptr<Host> h = hold();
        if (!h) return VMK_BAD_PARAM;
        return h->invoke(session, instance_id, callback_id, record, size);
    }
    void unregister(uint64_t session) override {
        std::shared_ptr<Host> h = hold();
        if (!h) return;
        h->unregister(session);
        std::lock_guard<std::mutex> g(mu_);
        if (sessions_ > 0) --sessions_;
        if (sessions_ == 0 && !installed_) host_.reset();
    }
    void uninstall() {
        std::lock_guard<std::mutex> g(mu_);
        installed_ = false;
        if (sessions_ == 0) host_.reset();
    }

private:
    std::shared_ptr<Host> hold() {
        std::lock_guard<std::mutex> g(mu_);
        return host_;
    }
    std::mutex mu_;
    std::shared_ptr<Host> host_;
    bool installed_;
    unsigned sessions_ = 0;
};

/* Every adapter ever installed.  A session keeps a pointer to the adapter
 * it was opened on, and a caller that read the current backend just before
 * an uninstall may still register on it, so an adapter is never freed; the
 * list owns them and is itself never destroyed, so they stay reachable
 * (not leaks) through the process's exit, when other threads or exit
 * handlers may still close sessions on them.  An uninstalled adapter
 * without sessions holds no host, only its own few bytes. */
struct Installs {
    std::mutex lock;
    std::vector<std::unique_ptr<InProcess>> adapters;
    InProcess *installed = nullptr;
};

Installs &installs() {
    static Installs *i = new Installs; /* never destroyed: usable during exit */
    return *i;
}

} // namespace

void install_in_process(std::shared_ptr<Host> host) {
    Installs &in = installs();
    std::lock_guard<std::mutex> g(in.lock);
    if (in.installed) in.installed->uninstall();
    in.installed = nullptr;
    if (host) {
        in.adapters.push_back(std::make_unique<InProcess>(std::move(host)));
        in.installed = in.adapters.back().get();
    }
    vmkmgmt::set_backend(in.installed);
}

} // namespace vtfcsim
