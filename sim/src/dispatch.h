/* Callback dispatch of the simulated driver: one table per signature,
 * keyed by callback id, each entry a small handler over its typed record.
 *
 * Adding a callback is one line in the handler file's registration
 * function:
 *
 *     t.on(VT_GET_HBA_NODE, serve_get_hba_node);
 *
 * where serve_get_hba_node is
 * `uint32_t serve_get_hba_node(Context &, vt_hba_node_cb &)` returning the
 * driver status (the table stores it in the record's status field).  An
 * optional second function fills the request log entry's key fields (and
 * host number) before the request is served or faulted; the default logs
 * host_no (and sub_code where the record has one).
 *
 * Names, so that a callback's handler is found from its catalogue name:
 *
 *   - files: model_<area>.cpp holds an area of the driver model (its
 *     description fields, its state and the callbacks answered from it);
 *     a family of the area's callbacks that stands apart lives in
 *     model_<area>_<family>.cpp (model_port_scsi.cpp, model_diag_qos.cpp);
 *     model_<area>.h is what the area's files share.  Areas: discovery,
 *     flash, port, diag.
 *   - handlers: serve_<callback> and keys_<callback>, <callback> being the
 *     catalogue macro without "VT_" in lower case (VT_GET_HBA_NODE:
 *     serve_get_hba_node; VT_SERDES_REG_OP_EX: serve_serdes_reg_op_ex).  A
 *     keys function several callbacks share is named after their record
 *     (vt_flash_cb: keys_flash_cb).
 *   - registration: register_<area>_handlers, and
 *     register_<area>_<family>_handlers for a family file.
 *   - state: an area's state is the <Area>Area record in
 *     Model::area_state["<area>"], reached through <area>_area(Model &)
 *     (PortArea port_area, FlashArea flash_area, DiagArea diag_area); types
 *     an area's header shares carry the area's name (DiagPort, PortSan).
 */
#ifndef VTFCSIM_DISPATCH_H
#define VTFCSIM_DISPATCH_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>

#include "catalogue.h"
#include "model.h"
#include "vtfcsim/host.h"

namespace vtfcsim {

/* What a handler works with; the host's lock is held throughout. */
struct Context {
    Model &model;
    const CallbackDef &def;
    Request &request; /* the log entry; handlers may add to request.fields */
};

struct Handler {
    std::function<uint32_t(Context &, uint8_t *)> serve;
    std::function<void(const Model &, const uint8_t *, Request &)> keys; /* may be empty */
};

class DispatchTable {
public:
    explicit DispatchTable(const SignatureDef &sig) : sig_(sig) {}

    template <class R>
    void on(uint64_t id, uint32_t (*serve)(Context &, R &),
            void (*keys)(const Model &, const R &, Request &) = nullptr) {
        const CallbackDef *def = callback_by_id(sig_, id);
        if (!def)
            throw std::logic_error(std::string(sig_.name) + ": no callback " + std::to_string(id));
        if (sizeof(R) != def->size || offsetof(R, status) != def->status_offset)
            throw std::logic_error(std::string(def->macro) + ": record layout differs from the catalogue");
        Handler h;
        h.serve = [serve](Context &c, uint8_t *p) { return serve(c, *reinterpret_cast<R *>(p)); };
        if (keys)
            h.keys = [keys](const Model &m, const uint8_t *p, Request &r) {
                keys(m, *reinterpret_cast<const R *>(p), r);
            };
        handlers_[id] = std::move(h);
    }

    const Handler *find(uint64_t id) const {
        auto it = handlers_.find(id);
        return it == handlers_.end() ? nullptr : &it->second;
    }
    const SignatureDef &signature() const { return sig_; }

private:
    const SignatureDef &sig_;
    std::map<uint64_t, Handler> handlers_;
};

/* Record helpers. */
inline void put_text(char *dst, size_t size, const std::string &s) {
    std::memset(dst, 0, size);
    std::memcpy(dst, s.data(), s.size() < size ? s.size() : size - 1);
}

/* Registration functions of the handler files (handlers.cpp calls them). */
void register_discovery_handlers(DispatchTable &fc);

/* Fills both tables. */
void register_handlers(DispatchTable &fc, DispatchTable &cna);

} // namespace vtfcsim

#endif
