/* The simulated host linked into the calling process, as the stand-in
 * management library's backend. */
#include <memory>
#include <mutex>
#include <vector>

#include "vtfcsim/host.h"

namespace vtfcsim {
namespace {

/* One adapter per install.  Sessions keep a pointer to the adapter they
 * were opened on, so adapters are never freed; each holds its host only
 * while installed or while sessions opened on it are alive. */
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

std::mutex install_lock;
std::vector<InProcess *> adapters; /* never freed, see above */
InProcess *installed = nullptr;

} // namespace

void install_in_process(std::shared_ptr<Host> host) {
    std::lock_guard<std::mutex> g(install_lock);
    if (installed) installed->uninstall();
    installed = nullptr;
    if (host) {
        installed = new InProcess(std::move(host));
        adapters.push_back(installed);
    }
    vmkmgmt::set_backend(installed);
}

} // namespace vtfcsim
