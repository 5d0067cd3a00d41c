/*
 * Converts an injected fault between its JSON description and a checked Fault record. parse_fault
 * takes one of two paths: with "register" it builds a registration refusal and returns early,
 * otherwise it resolves a callback in the signature's catalogue and accepts exactly one failure
 * kind, then the optional keys that fit that kind. The checks rely on o.fail throwing, since the
 * lines after them use the values just tested. describe_fault writes the key names that
 * parse_fault reads.
 */
#include "faults.h"
#include <cctype>

#include "catalogue.h"
#include "util.h"
#include "vtnativefc_mgmt.h"

namespace vtfcsim {

using nlohmann::json;

// 0 can stand for "no detail status" because a real answer lies four bytes past the status word: a
// status at offset 8 gives 12.
uint32_t detail_status_offset(uint64_t callback_id, uint32_t status_offset) {
    /* vt_scsi_passthru_cb.detailStatus, vt_beacon_cb.detail_status */
    if (callback_id == VT_SCSI_PASSTHRU || callback_id == VT_BEACON) return status_offset + 4;
    return 0;
}

Fault parse_fault(const json &j, const std::string &path) {
    Obj o(j, path);
    Fault f;
    if (o.get("register")) {
        f.kind = Fault::refuse_register;
        f.signature = o.text("register", "");
        if (!signature_by_name(f.signature))
            o.fail("register", "names no signature (vtnativefc or vtnativefc_cna)");
        const json *r = o.get("result");
        // fail must not return here, because the next line dereferences r, which is null when
        // "result" is absent.
        if (!r || !r->is_number_integer()) o.fail("result", "is required: the non-zero refusal");
        f.result = r->get<int>();
        if (f.result == 0) o.fail("result", "must be non-zero (0 would be a success)");
        // Without "count" the optional stays empty, which means the refusal has no limit; 0 is
        // refused rather than read as unlimited.
        if (o.get("count")) f.remaining = o.number("count", UINT64_MAX, 1);
        if (f.remaining && *f.remaining == 0) o.fail("count", "must be at least 1");
        o.finish();
        return f;
    }

    f.signature = o.text("signature", "vtnativefc");
    const SignatureDef *sig = signature_by_name(f.signature);
    if (!sig) o.fail("signature", "must be vtnativefc or vtnativefc_cna");
    const json *cb = o.get("callback");
    if (!cb) o.fail("callback", "is required (catalogue name or id), or use \"register\"");
    const CallbackDef *def = nullptr;
    // A string that starts with a non-digit is a catalogue name; numbers, digit strings such as
    // "18" and the empty string go to o.number instead. The unsigned char cast matters because
    // isdigit is undefined for negative char values.
    if (cb->is_string() && !cb->get<std::string>().empty() &&
        !std::isdigit(static_cast<unsigned char>(cb->get<std::string>()[0]))) {
        def = callback_by_name(*sig, cb->get<std::string>());
    } else {
        uint64_t id = o.number("callback", UINT64_MAX, 0);
        def = callback_by_id(*sig, id);
    }
    if (!def) o.fail("callback", "is not a callback of " + f.signature);
    f.callback_id = def->id;
    // Keeps the catalogue's macro even when the input gave an id, so describe_fault prints the
    // name.
    f.callback = def->macro;
    if (o.get("host_no")) f.host_no = o.number("host_no", UINT64_MAX, 0);

    // Each kind found overwrites f.kind, so the count is what catches two kinds given together, as
    // well as none.
    int kinds = 0;
    if (const json *v = o.get("driver_status")) {
        ++kinds;
        f.kind = Fault::driver_status;
        // The empty branch is deliberate: a successful name lookup has already filled f.status
        // through the pointer.
        if (v->is_string() && ext_status_by_name(v->get<std::string>(), &f.status)) {
        } else {
            f.status = uint32_t(o.number("driver_status", 0xFFFFFFFF, 0));
        }
    }
    if (const json *v = o.get("vmk_status")) {
        ++kinds;
        f.kind = Fault::vmk_status;
        if (v->is_string() && vmk_status_by_name(v->get<std::string>(), &f.vmk)) {
        } else {
            // Read as unsigned 32-bit, then reinterpreted as int: 0xFFFFFFFF becomes -1, and
            // describe_fault casts it back to 4294967295.
            f.vmk = int(uint32_t(o.number("vmk_status", 0xFFFFFFFF, 0)));
        }
        if (f.vmk == 0) o.fail("vmk_status", "must be a failure (not VMK_OK)");
    }
    if (o.get("busy")) {
        ++kinds;
        f.kind = Fault::busy;
        // A busy fault keeps its count in remaining, so describe_fault may dereference it
        // unchecked for this kind.
        f.remaining = o.number("busy", UINT64_MAX, 0);
        if (*f.remaining == 0) o.fail("busy", "must be at least 1");
        if (o.get("count")) o.fail("count", "cannot go with busy (busy is the count)");
    }
    if (kinds != 1) o.fail("callback", "needs exactly one of driver_status, vmk_status, busy");
    f.with_data = o.boolean("with_data", false);
    if (f.with_data && f.kind != Fault::driver_status)
        o.fail("with_data", "goes only with driver_status");
    if (o.get("detail_status")) {
        if (f.kind != Fault::driver_status)
            o.fail("detail_status", "goes only with driver_status");
        if (detail_status_offset(f.callback_id, def->status_offset) == 0)
            o.fail("detail_status", "goes only with a callback whose record has one "
                                    "(VT_SCSI_PASSTHRU, VT_BEACON)");
        f.detail_status = uint32_t(o.number("detail_status", 0xFFFFFFFF, 0));
    }
    if (f.kind != Fault::busy && o.get("count")) {
        f.remaining = o.number("count", UINT64_MAX, 1);
        if (*f.remaining == 0) o.fail("count", "must be at least 1");
    }
    /* A flash write torn part-way: the chunk's first N bytes reach the
     * flash, then the failure status (model_flash.cpp says what the rest
     * of the chunk holds). */
    if (o.get("stored")) {
        if (f.kind != Fault::driver_status || f.callback_id != VT_WRITE_FLASH)
            o.fail("stored", "goes only with driver_status on VT_WRITE_FLASH");
        if (f.with_data) o.fail("stored", "cannot go with with_data (the chunk is stored in part)");
        // Being optional, an explicit 0 stays distinct from an absent key and is printed again by
        // describe_fault.
        f.stored = o.number("stored", EXT_DEF_FLASH_SIZE, 0);
    }
    /* The first N matching requests go through untouched (a multi-chunk
     * flash write that fails half-way). */
    if (o.get("after")) f.pass = o.number("after", UINT64_MAX, 0);
    o.finish();
    return f;
}

json describe_fault(const Fault &f) {
    json j;
    if (f.kind == Fault::refuse_register) {
        j["register"] = f.signature;
        j["result"] = f.result;
        if (f.remaining) j["count"] = *f.remaining;
        return j;
    }
    j["callback"] = f.callback;
    j["signature"] = f.signature;
    if (f.host_no) j["host_no"] = *f.host_no;
    switch (f.kind) {
    case Fault::driver_status:
        j["driver_status"] = f.status;
        if (f.with_data) j["with_data"] = true;
        if (f.detail_status) j["detail_status"] = *f.detail_status;
        if (f.stored) j["stored"] = *f.stored;
        break;
    case Fault::vmk_status:
        // Prefers the status name; an unnamed status is written as an unsigned number, which
        // parse_fault also takes.
        if (const char *n = vmk_status_name(f.vmk)) j["vmk_status"] = n;
        else j["vmk_status"] = uint32_t(f.vmk);
        break;
    case Fault::busy:
        j["busy"] = *f.remaining;
        break;
    default:
        break;
    }
    // For busy the same counter was already written as "busy", and parse_fault refuses "count"
    // beside it.
    if (f.kind != Fault::busy && f.remaining) j["count"] = *f.remaining;
    if (f.pass) j["after"] = f.pass;
    return j;
}

} // namespace vtfcsim
