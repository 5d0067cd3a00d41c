// Shared pieces of the core suites: log capture, a recording backend in
// front of a simulated host, and host descriptions.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "vmk_mgmt_backend.h"
#include "vt_log.h"
#include "vtfcsim/host.h"

namespace coretest {

using nlohmann::json;

// Captures what the library writes to standard error while it lives, with
// the level mask set to `mask` (the log file path is pointed at a temporary
// file first, so nothing is ever written to the default path).
class LogCapture {
public:
    explicit LogCapture(uint32_t mask = VT_DEBUG_LEVEL_2 | VT_DEBUG_LEVEL_3) {
        char dir[] = "/tmp/vtcore_logXXXXXX";
        dir_ = mkdtemp(dir) ? dir : "/tmp";
        std::snprintf(vtlog_path, sizeof(vtlog_path), "%s/lib.log", dir_.c_str());
        path_ = dir_ + "/stderr.txt";
        std::fflush(stderr);
        saved_ = dup(2);
        int fd = open(path_.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
        dup2(fd, 2);
        close(fd);
        saved_mask_ = vt_debug;
        vt_debug = mask;
    }
    ~LogCapture() {
        vt_debug = saved_mask_;
        std::fflush(stderr);
        dup2(saved_, 2);
        close(saved_);
        unlink(path_.c_str());
        unlink((dir_ + "/lib.log").c_str());
        rmdir(dir_.c_str());
    }
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    std::string text() const {
        std::fflush(stderr);
        std::ifstream in(path_);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    bool has(const std::string &s) const { return text().find(s) != std::string::npos; }
    std::vector<std::string> lines() const {
        std::vector<std::string> out;
        std::stringstream ss(text());
        for (std::string l; std::getline(ss, l);)
            out.push_back(l);
        return out;
    }

private:
    std::string dir_, path_;
    int saved_ = -1;
    uint32_t saved_mask_ = 0;
};

// A backend in front of a simulated host that records registrations and
// session ends, so tests can see which signatures were registered and
// destroyed, and in which order.
class RecordingBackend : public vmkmgmt::Backend {
public:
    struct Event {
        std::string what; // "register" or "unregister"
        std::string signature;
        uint64_t cookie = 0;
        int result = 0;
    };

    explicit RecordingBackend(std::shared_ptr<vtfcsim::Host> host) : host_(std::move(host)) {}

    int register_signature(const vmk_MgmtApiSignature &sig, uint64_t cookie,
                           uint64_t *session) override {
        int r = host_->register_signature(sig, cookie, session);
        std::lock_guard<std::mutex> g(m_);
        events_.push_back({"register", sig.name.string, cookie, r});
        if (r == 0)
            names_[*session] = sig.name.string;
        return r;
    }
    vmk_ReturnStatus invoke(uint64_t session, uint64_t instance_id, uint64_t callback_id,
                            void *record, size_t size) override {
        return host_->invoke(session, instance_id, callback_id, record, size);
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
    vtfcsim::Host &host() { return *host_; }

private:
    std::shared_ptr<vtfcsim::Host> host_;
    mutable std::mutex m_;
    std::vector<Event> events_;
    std::map<uint64_t, std::string> names_;
};

// In front of a simulated host: after the host has answered one callback,
// a test may rewrite the answer, as a driver that claims more than it was
// asked for, or than the record holds, would.  Install it (set_backend)
// before the library loads: sessions stay with the backend they opened on.
class AnswerRewrite : public vmkmgmt::Backend {
public:
    explicit AnswerRewrite(std::shared_ptr<vtfcsim::Host> host) : host_(std::move(host)) {}

    // Rewrites every answer to `callback` whose record is a Rec.
    template <typename Rec> void on(uint64_t callback, std::function<void(Rec &)> rewrite) {
        std::lock_guard<std::mutex> g(m_);
        callback_ = callback;
        size_ = sizeof(Rec);
        rewrite_ = [rewrite](void *record) { rewrite(*static_cast<Rec *>(record)); };
    }

    int register_signature(const vmk_MgmtApiSignature &sig, uint64_t cookie,
                           uint64_t *session) override {
        return host_->register_signature(sig, cookie, session);
    }
    vmk_ReturnStatus invoke(uint64_t session, uint64_t instance_id, uint64_t callback_id,
                            void *record, size_t size) override {
        vmk_ReturnStatus rc = host_->invoke(session, instance_id, callback_id, record, size);
        std::lock_guard<std::mutex> g(m_);
        if (rewrite_ && callback_id == callback_ && size == size_)
            rewrite_(record);
        return rc;
    }
    void unregister(uint64_t session) override { host_->unregister(session); }

private:
    std::shared_ptr<vtfcsim::Host> host_;
    std::mutex m_;
    uint64_t callback_ = 0;
    size_t size_ = 0;
    std::function<void(void *)> rewrite_;
};

// One physical port of an adapter description.
inline json port(int function, uint64_t host_no, int last_byte) {
    char wwnn[32], wwpn[32];
    std::snprintf(wwnn, sizeof(wwnn), "20:00:00:1b:7a:17:00:%02x", last_byte);
    std::snprintf(wwpn, sizeof(wwpn), "21:00:00:1b:7a:17:00:%02x", last_byte);
    return json{{"function", function}, {"host_no", host_no}, {"wwnn", wwnn},
                {"wwpn", wwpn},         {"port_id", "0x010200"}, {"port_type", 1},
                {"state", "online"},    {"topology", "fabric"},  {"speed", 8},
                {"vmhba", host_no}};
}

inline json adapter(const std::string &family, const std::string &model, int bus,
                    std::vector<json> ports) {
    return json{{"family", family},
                {"model", model},
                {"serial", "SN-" + model},
                {"manufacturer", "Vantrel"},
                {"pci", {{"domain", 0}, {"bus", bus}, {"device", 0}}},
                {"chip_revision", 2},
                {"flash_block_size", 65536},
                {"ports", ports}};
}

inline json vport(uint64_t parent, uint64_t host_no, int last_byte) {
    char wwnn[32], wwpn[32];
    std::snprintf(wwnn, sizeof(wwnn), "20:00:00:1b:7a:17:80:%02x", last_byte);
    std::snprintf(wwpn, sizeof(wwpn), "21:00:00:1b:7a:17:80:%02x", last_byte);
    return json{{"parent_host_no", parent}, {"host_no", host_no}, {"wwnn", wwnn},
                {"wwpn", wwpn},             {"port_id", "0x010201"}};
}

// A dual-port BIRCH2 (host numbers 5 and 6) with one virtual port (9) on
// its first function.
inline json dual_port_host() {
    return json{{"name", "core-dual"},
                {"driver_version", "3.1.42.0-vm"},
                {"adapters", {adapter("BIRCH2", "VT2562", 4, {port(0, 5, 1), port(1, 6, 2)})}},
                {"vports", {vport(5, 9, 1)}}};
}

} // namespace coretest
