/*
 * The simulated host: registrations, dispatch of callbacks to the driver
 * model, injected faults and the request log.
 */
#include <cerrno>
#include <cstring>
#include <deque>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>

#include "bytes.h"
#include "catalogue.h"
#include "dispatch.h"
#include "faults.h"
#include "model.h"
#include "model_events.h"
#include "model_port.h"
#include "model_flash.h"
#include "vtfcsim/host.h"
#include "vtnativefc_mgmt.h"

namespace vtfcsim {

using nlohmann::json;

namespace {

/* The log keeps the most recent requests only, so that a long-running
 * daemon does not grow without bound. */
constexpr size_t REQUEST_LOG_LIMIT = 10000;

/* Why a signature is refused: the kernel serves only the driver's own
 * signatures, exactly as the driver declared them. */
int check_signature(const SignatureDef &def, const vmk_MgmtApiSignature &sig) {
    // The comparison is bounded by VMK_MISC_NAME_MAX, so a vendor field that fills its whole array
    // without a terminator is not read past its end.
    if (std::strncmp(sig.vendor.string, def.vendor, VMK_MISC_NAME_MAX) != 0)
        return VMK_NOT_SUPPORTED;
    if (sig.version != def.version) return VMK_NOT_SUPPORTED;
    if (sig.numCallbacks != int(def.count) || !sig.callbacks) return VMK_BAD_PARAM;
    // Equal count, known ids and no repeats together mean that each declared callback is present
    // exactly once, in whatever order. With three declared, a list of A, A, B has the right count
    // but is refused at the second A.
    std::map<uint64_t, bool> seen;
    for (int i = 0; i < sig.numCallbacks; ++i) {
        const vmk_MgmtCallbackInfo &cb = sig.callbacks[i];
        const CallbackDef *d = callback_by_id(def, cb.callbackId);
        if (!d || seen[cb.callbackId]) return VMK_BAD_PARAM;
        seen[cb.callbackId] = true;
        // Size and type must equal the catalogue's, because invoke() later trusts the catalogue's
        // size and offsets when it reads and writes the record.
        if (cb.location != VMK_MGMT_CALLBACK_KERNEL || !cb.synchronous || cb.numParms != 1 ||
            cb.parmSizes[0] != d->size || cb.parmTypes[0] != d->type)
            return VMK_BAD_PARAM;
    }
    return 0;
}

/* A fault as it is used once, for the running log: its description and
 * what is left of it afterwards. */
std::string fault_use(const Fault &f) {
    // Must run before consume(), which lowers the count and may erase the fault. It therefore
    // subtracts the current use itself: a remaining count of 3 gives "2 left", and 1 gives "used
    // up".
    json d = describe_fault(f);
    d.erase("count"); /* what is left is said after it */
    if (f.kind == Fault::busy) d["busy"] = true;
    std::string s = d.dump();
    if (!f.remaining) return s + ", applies always";
    if (*f.remaining <= 1) return s + ", used up";
    return s + ", " + std::to_string(*f.remaining - 1) + " left";
}

// One mutex guards the model, faults, sessions, log and observer. It is not recursive, so a method
// that takes it must not be called with it held.
class HostImpl final : public Host {
public:
    HostImpl(Model model, std::vector<Fault> faults)
        : model_(std::move(model)), faults_(std::move(faults)), fc_(fc_signature()),
          cna_(cna_signature()) {
        // Each table is already bound to its signature by the initialiser list, so the handlers
        // can be added here, before a session can exist.
        register_handlers(fc_, cna_);
    }

    int register_signature(const vmk_MgmtApiSignature &sig, uint64_t cookie,
                           uint64_t *session) override {
        // strnlen bounds the copy, since the name array may be full and lack a terminator.
        std::string name(sig.name.string, strnlen(sig.name.string, VMK_MISC_NAME_MAX));
        const SignatureDef *def = signature_by_name(name);
        if (!def) return VMK_NOT_FOUND;
        if (int rc = check_signature(*def, sig)) return rc;
        // Checked ahead of the faults, so a call with nowhere to put the session id does not use
        // up a refuse_register fault.
        if (!session) return VMK_BAD_PARAM;

        std::lock_guard<std::mutex> g(mu_);
        for (auto it = faults_.begin(); it != faults_.end(); ++it) {
            if (it->kind != Fault::refuse_register || it->signature != def->name) continue;
            // Copied out first, because consume() may erase the fault and leave the iterator
            // invalid.
            int result = it->result;
            consume(it);
            return result;
        }
        // Ids start at 1 and are not handed out again after unregister(), so a stale id cannot
        // reach a newer session.
        uint64_t id = ++next_session_;
        // The table is chosen by the definition's address: whatever is not the fc signature gets
        // the cna table. A third signature would need its own case here.
        sessions_[id] = Session{def == &fc_signature() ? &fc_ : &cna_, cookie};
        *session = id;
        return 0;
    }

    // Runs wholly under the lock, so requests are served one at a time. Calls refused by the early
    // checks return before faults are matched and are not logged. From there on, each call is
    // logged, whether a fault, a handler or neither answers it. The driver's own status goes into
    // the record, while the return value stays VMK_OK unless a vmk_status fault replaces it.
    vmk_ReturnStatus invoke(uint64_t session, uint64_t instance_id, uint64_t callback_id,
                            void *record, size_t size) override {
        std::lock_guard<std::mutex> g(mu_);
        auto s = sessions_.find(session);
        if (s == sessions_.end() || !record) return VMK_BAD_PARAM;
        DispatchTable &table = *s->second.table;
        const CallbackDef *def = callback_by_id(table.signature(), callback_id);
        if (!def) return VMK_NOT_FOUND;
        // The size must match exactly, since the fixed offsets used below are not checked against
        // it again.
        if (size != def->size) return VMK_BAD_PARAM;
        /* The driver has no per-instance callbacks. */
        if (instance_id != VMK_MGMT_NO_INSTANCE_ID) return VMK_NOT_FOUND;

        /* Handlers read the record's fields in place, some through
         * references (into the request log's JSON), and so need the 8-byte
         * alignment the library's records have.  A record that arrives
         * unaligned (the daemon's lies 20 bytes into its frame) is served
         * from an aligned copy. */
        uint8_t *rec = static_cast<uint8_t *>(record);
        std::unique_ptr<uint64_t[]> aligned;
        if (reinterpret_cast<uintptr_t>(record) % alignof(uint64_t) != 0) {
            // Rounds up to whole 8-byte words: a 20-byte record gets (20 + 7) / 8 = 3 words, or 24
            // bytes. From here on use rec, not record, as only rec is sure to be aligned.
            aligned.reset(new uint64_t[(size + 7) / 8]);
            std::memcpy(aligned.get(), record, size);
            rec = reinterpret_cast<uint8_t *>(aligned.get());
        }
        // May be null for a callback that is in the catalogue but has no handler. Such a callback
        // can still be hit by a fault.
        const Handler *h = table.find(callback_id);
        Request req;
        req.signature = table.signature().name;
        req.callback_id = callback_id;
        req.callback = def->macro;
        if (def->addressed) {
            // Addressed records begin with the 8-byte host number, followed at offset 8 by the
            // 4-byte sub-code where the callback has one.
            req.host_no = get_le64(rec);
            req.fields["host_no"] = req.host_no;
            if (def->has_sub_code) req.fields["sub_code"] = get_le32(rec + 8);
        }
        // Has to come before serving, which may overwrite the record with its reply, so that the
        // log shows what the caller asked for.
        if (h && h->keys) h->keys(model_, rec, req);
        // Without an address or keys the value is still JSON null. An empty object lets readers of
        // the log treat fields alike in each entry.
        if (req.fields.is_null()) req.fields = json::object();

        vmk_ReturnStatus rc = VMK_OK;
        // This can change a fault's pass count even when it returns no match, so call it once per
        // request.
        auto f = match(req);
        if (f != faults_.end()) {
            switch (f->kind) {
            case Fault::driver_status:
                if (f->stored) {
                    Context ctx{model_, *def, req};
                    flash_write_torn(ctx, rec, *f->stored);
                } else if (f->with_data && h) {
                    Context ctx{model_, *def, req};
                    // The handler does its real work and fills the record, but its returned status
                    // is dropped in favour of the fault's. Without stored or with_data the handler
                    // is not run at all, and only status fields change.
                    h->serve(ctx, rec);
                }
                put_le32(rec + def->status_offset, f->status);
                if (f->detail_status)
                    put_le32(rec + detail_status_offset(def->id, def->status_offset),
                             *f->detail_status);
                break;
            case Fault::busy:
                put_le32(rec + def->status_offset, EXT_STATUS_BUSY);
                break;
            case Fault::vmk_status:
                // Neither the handler nor a status write happens here, so the driver status logged
                // below is whatever the record already held.
                rc = f->vmk;
                break;
            default:
                break;
            }
            // The text is taken before consume(), after which f may no longer be valid.
            req.fault = fault_use(*f);
            consume(f);
        } else if (h) {
            Context ctx{model_, *def, req};
            uint32_t st = h->serve(ctx, rec);
            put_le32(rec + def->status_offset, st);
        } else {
            put_le32(rec + def->status_offset, EXT_STATUS_NOT_SUPPORTED);
        }
        req.vmk_status = rc;
        // Read back from the record rather than kept from the branches above, so the log agrees
        // with what the caller sees.
        req.driver_status = get_le32(rec + def->status_offset);
        // Called with the lock held: an observer that calls back into the host's locking methods
        // would deadlock. It sees the request before it is moved into the log.
        if (observer_) observer_(req);
        log_.push_back(std::move(req));
        if (log_.size() > REQUEST_LOG_LIMIT) log_.pop_front();
        // Brings the reply back to the caller's unaligned record. It must follow the last write to
        // rec, and a return added above it would lose the reply.
        if (aligned) std::memcpy(record, rec, size);
        return rc;
    }

    void set_observer(Observer observer) override {
        std::lock_guard<std::mutex> g(mu_);
        observer_ = std::move(observer);
    }

    void unregister(uint64_t session) override {
        std::lock_guard<std::mutex> g(mu_);
        // Erasing an id that is not in the map does nothing, so closing a session twice is
        // harmless.
        sessions_.erase(session);
    }

    void add_fault(const json &fault) override {
        // Parsed before locking, and a bad description throws before the list is touched. New
        // faults go to the end, so earlier ones that match the same request are tried first.
        Fault f = parse_fault(fault, "fault");
        std::lock_guard<std::mutex> g(mu_);
        faults_.push_back(std::move(f));
    }

    void clear_faults() override {
        std::lock_guard<std::mutex> g(mu_);
        faults_.clear();
    }

    std::vector<Request> requests() const override {
        std::lock_guard<std::mutex> g(mu_);
        // Returns a copy, which the caller can walk without the lock while new requests are
        // logged.
        return std::vector<Request>(log_.begin(), log_.end());
    }

    void clear_requests() override {
        std::lock_guard<std::mutex> g(mu_);
        log_.clear();
    }

    json describe() const override {
        std::lock_guard<std::mutex> g(mu_);
        json d = describe_model(model_);
        d["faults"] = json::array();
        // Lists the faults as they stand now; those used up have already been erased.
        for (const Fault &f : faults_) d["faults"].push_back(describe_fault(f));
        return d;
    }

    // Takes the lock per operation and not once at the top, because add_fault(), describe() and
    // others called here lock for themselves. Exceptions, such as those from a malformed fault,
    // become an "ok": false reply instead of reaching the caller.
    json control(const json &command) override {
        try {
            if (!command.is_object() || !command.contains("op") || !command["op"].is_string())
                return {{"ok", false}, {"error", "a command is an object with a text \"op\""}};
            const std::string op = command["op"].get<std::string>();
            if (op == "ping") return {{"ok", true}};
            if (op == "add_fault") {
                if (!command.contains("fault"))
                    return {{"ok", false}, {"error", "add_fault needs \"fault\""}};
                add_fault(command["fault"]);
                return {{"ok", true}};
            }
            if (op == "clear_faults") {
                clear_faults();
                return {{"ok", true}};
            }
            if (op == "requests") {
                json list = json::array();
                for (const Request &r : requests()) list.push_back(request_to_json(r));
                return {{"ok", true}, {"requests", list}};
            }
            if (op == "clear_requests") {
                clear_requests();
                return {{"ok", true}};
            }
            if (op == "describe") return {{"ok", true}, {"description", describe()}};
            if (op == "add_event") {
                std::lock_guard<std::mutex> g(mu_);
                return port_add_event(model_, command);
            }
            if (op == "add_events") {
                std::lock_guard<std::mutex> g(mu_);
                return events_add_batch(model_, command);
            }
            if (op == "set_link") {
                std::lock_guard<std::mutex> g(mu_);
                return events_set_link(model_, command);
            }
            if (op == "callbacks") {
                /* the catalogue as this driver serves it */
                json out = json::object();
                // No lock is taken: within this class the tables are filled by the constructor and
                // only read afterwards.
                for (const DispatchTable *t : {&fc_, &cna_}) {
                    json list = json::array();
                    const SignatureDef &sig = t->signature();
                    for (size_t i = 0; i < sig.count; ++i) {
                        const CallbackDef &d = sig.callbacks[i];
                        list.push_back({{"callback", d.macro},
                                        {"id", d.id},
                                        {"size", d.size},
                                        {"status_offset", d.status_offset},
                                        {"served", t->find(d.id) != nullptr}});
                    }
                    out[sig.name] = list;
                }
                return {{"ok", true}, {"callbacks", out}};
            }
            if (op == "sessions") {
                std::lock_guard<std::mutex> g(mu_);
                json list = json::array();
                for (const auto &kv : sessions_)
                    list.push_back({{"session", kv.first},
                                    {"signature", kv.second.table->signature().name},
                                    {"cookie", kv.second.cookie}});
                return {{"ok", true}, {"sessions", list}};
            }
            {
                /* the memories of the flash model (model_flash.h) */
                std::lock_guard<std::mutex> g(mu_);
                // An empty result means that the command is not one of the flash model's, and it
                // falls through to the unknown-op reply.
                if (auto r = flash_control(model_, command)) return *r;
            }
            return {{"ok", false}, {"error", "unknown op \"" + op + "\""}};
        } catch (const std::exception &e) {
            return {{"ok", false}, {"error", e.what()}};
        }
    }

private:
    struct Session {
        // Points at fc_ or cna_ inside the host, so a session entry must not outlive or be moved
        // away from its host.
        DispatchTable *table = nullptr;
        uint64_t cookie = 0;
    };

    // The first fault in list order that fits decides, and a fault without host_no fits any host.
    // The iterator is valid only while the lock is held and faults_ is unchanged.
    std::vector<Fault>::iterator match(const Request &req) {
        for (auto it = faults_.begin(); it != faults_.end(); ++it) {
            if (it->kind == Fault::refuse_register) continue;
            if (it->signature != req.signature || it->callback_id != req.callback_id) continue;
            if (it->host_no && *it->host_no != req.host_no) continue;
            if (it->pass > 0) { /* let this one through, and stop looking */
                // With pass at 2, the first two matching requests go through and the third meets
                // the fault. During those two, later faults for the same callback are not tried
                // either.
                --it->pass;
                return faults_.end();
            }
            return it;
        }
        return faults_.end();
    }

    /* One application of a fault; an exhausted fault is removed. */
    void consume(std::vector<Fault>::iterator it) {
        // No count means the fault stays until clear_faults(). Otherwise the iterator must not be
        // used after this call.
        if (!it->remaining) return;
        if (--*it->remaining == 0) faults_.erase(it);
    }

    mutable std::mutex mu_;
    Model model_;
    std::vector<Fault> faults_;
    DispatchTable fc_, cna_;
    std::map<uint64_t, Session> sessions_;
    uint64_t next_session_ = 0;
    std::deque<Request> log_;
    Observer observer_;
};

} // namespace

// The fault text in the request is not written out, so it does not survive a round trip through
// request_from_json().
json request_to_json(const Request &r) {
    return {{"signature", r.signature},   {"callback_id", r.callback_id},
            {"callback", r.callback},     {"host_no", r.host_no},
            {"fields", r.fields},         {"vmk_status", r.vmk_status},
            {"driver_status", r.driver_status}};
}

// Missing keys take the defaults given here, while a key of the wrong type makes the JSON library
// throw.
Request request_from_json(const json &j) {
    Request r;
    r.signature = j.value("signature", "");
    r.callback_id = j.value("callback_id", uint64_t(0));
    r.callback = j.value("callback", "");
    r.host_no = j.value("host_no", uint64_t(0));
    r.fields = j.value("fields", json::object());
    r.vmk_status = j.value("vmk_status", 0);
    r.driver_status = j.value("driver_status", uint32_t(0));
    return r;
}

std::shared_ptr<Host> Host::from_json(const json &description) {
    Model m = parse_description(description);
    std::vector<Fault> faults;
    // An absent list and a null one both mean no faults. Errors in an entry carry its index, such
    // as "faults[1]" for the second.
    if (description.contains("faults") && !description["faults"].is_null()) {
        const json &list = description["faults"];
        if (!list.is_array()) throw std::invalid_argument("host.faults: must be an array");
        for (size_t i = 0; i < list.size(); ++i)
            faults.push_back(parse_fault(list[i], "faults[" + std::to_string(i) + "]"));
    }
    return std::make_shared<HostImpl>(std::move(m), std::move(faults));
}

std::shared_ptr<Host> Host::from_file(const std::string &path) {
    std::ifstream in(path);
    if (!in) throw std::invalid_argument(path + ": cannot read (" + std::strerror(errno) + ")");
    json j;
    try {
        j = json::parse(in);
    } catch (const json::parse_error &e) {
        // Rethrown as invalid_argument, so that unreadable files, bad JSON and bad descriptions
        // reach the caller as one type, each with the path in front.
        throw std::invalid_argument(path + ": not valid JSON: " + e.what());
    }
    try {
        return from_json(j);
    } catch (const std::invalid_argument &e) {
        throw std::invalid_argument(path + ": " + e.what());
    }
}

std::shared_ptr<Host> Host::demo() { return from_json(demo_description()); }

} // namespace vtfcsim
