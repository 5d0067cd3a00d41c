// The byte stream a client sends the simulator daemon, built from a
// fuzz_daemon input (fuzz_input.h): frames of the wire protocol
// (vmk_mgmt_protocol.h) with the driver's own signatures and record sizes
// from the simulator's catalogue.  Used by the targets and the seed
// generator.
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

#include "catalogue.h"
#include "fuzz_input.h"
#include "vmk_mgmt_protocol.h"

namespace fuzzin {

/* The driver's own signature (`def`) as a client registering it holds it. */
struct ClientSignature {
    vmk_MgmtApiSignature sig{};
    std::vector<vmk_MgmtCallbackInfo> callbacks;
    explicit ClientSignature(const vtfcsim::SignatureDef &def) {
        sig.version = def.version;
        std::snprintf(sig.name.string, sizeof sig.name.string, "%s", def.name);
        std::snprintf(sig.vendor.string, sizeof sig.vendor.string, "%s", def.vendor);
        for (size_t i = 0; i < def.count; ++i) {
            vmk_MgmtCallbackInfo cb{};
            cb.location = VMK_MGMT_CALLBACK_KERNEL;
            cb.synchronous = 1;
            cb.numParms = 1;
            cb.parmSizes[0] = def.callbacks[i].size;
            cb.parmTypes[0] = def.callbacks[i].type;
            cb.callbackId = def.callbacks[i].id;
            callbacks.push_back(cb);
        }
        sig.numCallbacks = int(callbacks.size());
        sig.callbacks = callbacks.data();
    }
    ClientSignature(const ClientSignature &) = delete;
    ClientSignature &operator=(const ClientSignature &) = delete;
};

/* One frame of the wire protocol. */
inline bytes frame(uint16_t type, const bytes &payload) {
    using namespace vmkmgmt::wire;
    bytes b;
    put32(b, VMK_WIRE_MAGIC);
    put16(b, VMK_WIRE_VERSION);
    put16(b, type);
    put32(b, uint32_t(payload.size()));
    append(b, payload);
    return b;
}

/* An INIT payload registering `sig` exactly as the driver declares it. */
inline bytes init_payload(const vtfcsim::SignatureDef &sig, uint64_t cookie) {
    using namespace vmkmgmt::wire;
    bytes p;
    put32(p, sig.version);
    char name[VMK_WIRE_NAME_SIZE] = {}, vendor[VMK_WIRE_NAME_SIZE] = {};
    for (size_t i = 0; sig.name[i] != '\0' && i + 1 < sizeof name; ++i) name[i] = sig.name[i];
    for (size_t i = 0; sig.vendor[i] != '\0' && i + 1 < sizeof vendor; ++i)
        vendor[i] = sig.vendor[i];
    p.insert(p.end(), name, name + sizeof name);
    p.insert(p.end(), vendor, vendor + sizeof vendor);
    put64(p, cookie);
    put32(p, uint32_t(sig.count));
    for (size_t i = 0; i < sig.count; ++i) {
        const vtfcsim::CallbackDef &d = sig.callbacks[i];
        put64(p, d.id);
        put32(p, VMK_MGMT_CALLBACK_KERNEL);
        put32(p, 1); /* synchronous */
        put32(p, 1); /* one parameter: the record */
        put32(p, d.size);
        for (int k = 1; k < VMK_MGMT_MAX_CALLBACK_PARMS; ++k) put32(p, 0);
        put32(p, uint32_t(d.type));
        for (int k = 1; k < VMK_MGMT_MAX_CALLBACK_PARMS; ++k) put32(p, 0);
    }
    return p;
}

/* An INVOKE payload: the record of `d` (its size, zeros), the host number
 * first when the callback is addressed, then `data` as far as it fits. */
inline bytes invoke_payload(const vtfcsim::CallbackDef &d, uint64_t host_no, const bytes &data) {
    bytes rec(d.size, 0);
    size_t at = 0;
    if (d.addressed && rec.size() >= 8) {
        for (int i = 0; i < 8; ++i) rec[size_t(i)] = uint8_t(host_no >> (8 * i));
        at = 8;
    }
    for (size_t i = 0; i < data.size() && at + i < rec.size(); ++i) rec[at + i] = data[i];
    bytes p;
    put64(p, VMK_MGMT_NO_INSTANCE_ID);
    put64(p, d.id);
    put32(p, d.size);
    append(p, rec);
    return p;
}

/* What the daemon is to answer a frame of the stream. */
struct Expected {
    uint16_t type = 0;      /* request type | VMK_WIRE_REPLY */
    uint32_t record = 0;    /* INVOKE: the record's size */
};

/* The stream of a control, fc or cna input (`kind` and the bytes after
 * it), and the replies it is to get.  `ports` are the host numbers a call's
 * port index picks from. */
inline bytes session_stream(uint8_t kind, const uint8_t *p, size_t n,
                            const std::vector<uint64_t> &ports, std::vector<Expected> *expect) {
    using namespace vmkmgmt::wire;
    bytes out;
    if (kind == daemon_control) {
        size_t from = 0;
        for (size_t i = 0; i <= n; ++i) {
            if (i < n && p[i] != 0) continue;
            append(out, frame(VMK_WIRE_CONTROL, bytes(p + from, p + i)));
            expect->push_back({uint16_t(VMK_WIRE_CONTROL | VMK_WIRE_REPLY), 0});
            from = i + 1;
        }
        return out;
    }
    const vtfcsim::SignatureDef &sig =
        kind == daemon_fc ? vtfcsim::fc_signature() : vtfcsim::cna_signature();
    append(out, frame(VMK_WIRE_INIT, init_payload(sig, 0x1234)));
    expect->push_back({uint16_t(VMK_WIRE_INIT | VMK_WIRE_REPLY), 0});
    Reader r(p, n);
    for (const DaemonCall &c : decode_calls(r)) {
        if (c.callback == daemon_call_control || sig.count == 0) {
            append(out, frame(VMK_WIRE_CONTROL, c.data));
            expect->push_back({uint16_t(VMK_WIRE_CONTROL | VMK_WIRE_REPLY), 0});
            continue;
        }
        const vtfcsim::CallbackDef &d = sig.callbacks[c.callback % sig.count];
        const uint64_t host_no = ports.empty() ? 0 : ports[c.port % ports.size()];
        append(out, frame(VMK_WIRE_INVOKE, invoke_payload(d, host_no, c.data)));
        expect->push_back({uint16_t(VMK_WIRE_INVOKE | VMK_WIRE_REPLY), d.size});
    }
    append(out, frame(VMK_WIRE_DESTROY, {}));
    expect->push_back({uint16_t(VMK_WIRE_DESTROY | VMK_WIRE_REPLY), 0});
    return out;
}

} // namespace fuzzin
