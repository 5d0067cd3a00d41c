// The driver's two signatures as the library registers them, copied so a
// test may spoil its copy, and a session on the management stand-in.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "vmkapi_mgmt_user.h"
#include "vt_channel.h"
#include "vtnativefc_mgmt.h"

namespace vtfctest {

struct Row {
    uint64_t id;
    uint32_t size;
};

// A signature with its own callback table, copied from one the library
// registers (vt_fcapi_sig, vt_cnaapi_sig), so a test may spoil its copy.
struct Sig {
    vmk_MgmtApiSignature sig{};
    std::vector<vmk_MgmtCallbackInfo> cbs;

    explicit Sig(const vmk_MgmtApiSignature &from)
        : sig(from), cbs(from.callbacks, from.callbacks + from.numCallbacks) {
        fix();
    }
    Sig(const Sig &o) : sig(o.sig), cbs(o.cbs) { fix(); }
    void fix() {
        sig.numCallbacks = int(cbs.size());
        sig.callbacks = cbs.data();
    }
    vmk_MgmtCallbackInfo *find(uint64_t id) {
        for (auto &c : cbs)
            if (c.callbackId == id) return &c;
        return nullptr;
    }
    // The catalogue rows: callback id and record size.
    std::vector<Row> rows() const {
        std::vector<Row> out;
        for (const auto &c : cbs) out.push_back({c.callbackId, c.parmSizes[0]});
        return out;
    }
};

inline Sig fc_sig() { return Sig(vt_fcapi_sig); }
inline Sig cna_sig() { return Sig(vt_cnaapi_sig); }
inline std::vector<Row> fc_rows() { return fc_sig().rows(); }

// A registered session, destroyed at scope end.
class Session {
public:
    explicit Session(Sig s, uint64_t cookie = VT_FCAPI_COOKIE) : sig_(std::move(s)) {
        sig_.fix();
        rc_ = vmk_MgmtUserInit(&sig_.sig, cookie, &h_);
    }
    ~Session() {
        if (rc_ == 0) vmk_MgmtUserDestroy(h_);
    }
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;
    int rc() const { return rc_; }
    vmk_MgmtUserHandle handle() const { return h_; }
    template <class R> vmk_ReturnStatus call(uint64_t id, R &rec) {
        return vmk_MgmtUserCallbackInvoke(h_, VMK_MGMT_NO_INSTANCE_ID, id, &rec);
    }
    vmk_ReturnStatus call_raw(uint64_t id, void *rec) {
        return vmk_MgmtUserCallbackInvoke(h_, VMK_MGMT_NO_INSTANCE_ID, id, rec);
    }

private:
    Sig sig_;
    vmk_MgmtUserHandle h_ = nullptr;
    int rc_ = -1;
};

} // namespace vtfctest
