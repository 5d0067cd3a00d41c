// Backends a test puts in front of a simulated host (LoadedHost::front):
// each passes every registration, request and session end on to the host
// and sees or changes them on the way.  Sessions stay with the backend they
// were opened on, so a front is put in place before the library loads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "vmk_mgmt_backend.h"
#include "vtfcsim/host.h"

namespace vtfctest {

// Passes everything on to the host unchanged; fronts override what they
// watch or change.
class HostFront : public vmkmgmt::Backend {
public:
    explicit HostFront(std::shared_ptr<vtfcsim::Host> host) : host_(std::move(host)) {}

    int register_signature(const vmk_MgmtApiSignature &sig, uint64_t cookie,
                           uint64_t *session) override {
        return host_->register_signature(sig, cookie, session);
    }
    vmk_ReturnStatus invoke(uint64_t session, uint64_t instance_id, uint64_t callback_id,
                            void *record, size_t size) override {
        return host_->invoke(session, instance_id, callback_id, record, size);
    }
    void unregister(uint64_t session) override { host_->unregister(session); }

    vtfcsim::Host &host() { return *host_; }

protected:
    std::shared_ptr<vtfcsim::Host> host_;
};

// Records registrations and session ends, so tests can see which
// signatures were registered and destroyed, and in which order.
class RecordingBackend : public HostFront {
public:
    struct Event {
        std::string what; // "register" or "unregister"
        std::string signature;
        uint64_t cookie = 0;
        int result = 0;
    };

    using HostFront::HostFront;

    int register_signature(const vmk_MgmtApiSignature &sig, uint64_t cookie,
                           uint64_t *session) override {
        int r = host_->register_signature(sig, cookie, session);
        std::lock_guard<std::mutex> g(m_);
        events_.push_back({"register", sig.name.string, cookie, r});
        if (r == 0)
            names_[*session] = sig.name.string;
        return r;
    }
    void unregister(uint64_t session) override {
        {
            std::lock_guard<std::mutex> g(m_);
            events_.push_back({"unregister", names_[session], 0, 0});
            names_.erase(session);
        }
        host_->unregister(session);
    }

    std::vector<Event> events() const {
        std::lock_guard<std::mutex> g(m_);
        return events_;
    }
    // Signatures registered and not yet destroyed.
    std::vector<std::string> live() const {
        std::lock_guard<std::mutex> g(m_);
        std::vector<std::string> out;
        for (auto &kv : names_)
            out.push_back(kv.second);
        return out;
    }
    void clear() {
        std::lock_guard<std::mutex> g(m_);
        events_.clear();
    }

private:
    mutable std::mutex m_;
    std::vector<Event> events_;
    std::map<uint64_t, std::string> names_;
};

// After the host has answered one callback, a test may rewrite the answer,
// as a driver that claims more than it was asked for, or than the record
// holds, would.
class AnswerRewrite : public HostFront {
public:
    using HostFront::HostFront;

    // Rewrites every answer to `callback` whose record is a Rec.
    template <typename Rec> void on(uint64_t callback, std::function<void(Rec &)> rewrite) {
        std::lock_guard<std::mutex> g(m_);
        callback_ = callback;
        size_ = sizeof(Rec);
        rewrite_ = [rewrite](void *record) { rewrite(*static_cast<Rec *>(record)); };
    }

    vmk_ReturnStatus invoke(uint64_t session, uint64_t instance_id, uint64_t callback_id,
                            void *record, size_t size) override {
        vmk_ReturnStatus rc = host_->invoke(session, instance_id, callback_id, record, size);
        std::lock_guard<std::mutex> g(m_);
        if (rewrite_ && callback_id == callback_ && size == size_)
            rewrite_(record);
        return rc;
    }

private:
    std::mutex m_;
    uint64_t callback_ = 0;
    size_t size_ = 0;
    std::function<void(void *)> rewrite_;
};

} // namespace vtfctest
