// Fuzz target over the simulator's host-description reader
// (sim/src/description.cpp and the fault and flash settings it reads),
// with the input as the text of a description file.
//
// Besides the sanitizers, a run checks what the reader promises
// (sim/HOSTS.md): a description is either taken or refused with
// std::invalid_argument and a message; the effective description of a
// host that was taken builds the same host again; and the card's flash,
// built from the description's versions by the image builders, can be read
// through the driver (a request must not throw out of the host).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "daemon_stream.h"
#include "vtfcsim/host.h"
#include "vtnativefc_mgmt.h"

namespace {

using nlohmann::json;

[[noreturn]] void broken(const std::string &what) {
    std::fprintf(stderr, "fuzz_description: %s\n", what.c_str());
    std::abort();
}

/* The host, or null when the description is refused as it should be.  Any
 * other exception is a broken promise. */
std::shared_ptr<vtfcsim::Host> build(const json &description, const char *what) {
    try {
        return vtfcsim::Host::from_json(description);
    } catch (const std::invalid_argument &e) {
        if (std::string(e.what()).empty())
            broken(std::string(what) + ": refused without a message");
        return nullptr;
    } catch (const std::exception &e) {
        broken(std::string(what) + ": refused with another exception than invalid_argument: " +
               e.what());
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    /* The text as a description file holds it; not JSON is the file
     * reader's refusal, before the description reader. */
    const json description = json::parse(data, data + size, nullptr, false);
    if (description.is_discarded()) return 0;

    std::shared_ptr<vtfcsim::Host> host = build(description, "the description");
    if (!host) return 0;
    const json effective = host->describe();
    std::shared_ptr<vtfcsim::Host> again = build(effective, "the effective description");
    if (!again) broken("the effective description is refused:\n" + effective.dump(1));
    if (again->describe() != effective)
        broken("the effective description builds another host:\n" + effective.dump(1) +
               "\nbecomes\n" + again->describe().dump(1));

    /* The first bytes of every card's flash through the driver, as the
     * library reads them: the factory contents, from the image builders
     * and the description's settings. */
    static const fuzzin::ClientSignature client(vtfcsim::fc_signature());
    static vt_flash_cb *const rec = new vt_flash_cb{}; /* kept: 2 MiB */
    uint64_t session = 0;
    if (host->register_signature(client.sig, 1, &session) != 0)
        broken("the driver refused its own signature");
    for (const json &a : effective["adapters"]) {
        if (!a.contains("ports") || a["ports"].empty()) continue;
        rec->host_no = a["ports"][0]["host_no"].get<uint64_t>();
        rec->flash.region_len = rec->flash.len = 64;
        rec->flash.start_addr = rec->flash.offset = 0;
        rec->status = 0;
        (void)host->invoke(session, VMK_MGMT_NO_INSTANCE_ID, VT_READ_FLASH, rec, sizeof *rec);
    }
    host->unregister(session);
    return 0;
}
