/*
 * The simulated host: a vtnativefc driver model serving every management
 * callback of both signatures from a host description (see sim/HOSTS.md).
 *
 * A Host is thread-safe: the daemon serves several clients on one Host and
 * tests may call it from several threads.
 */
#ifndef VTFCSIM_HOST_H
#define VTFCSIM_HOST_H

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "vmk_mgmt_backend.h"

namespace vtfcsim {

/* One callback as the driver saw it. */
struct Request {
    std::string signature;   /* "vtnativefc" or "vtnativefc_cna" */
    uint64_t callback_id = 0;
    std::string callback;    /* catalogue macro name, "VT_GET_HBA_NODE" */
    uint64_t host_no = 0;    /* 0 for records without a host number */
    nlohmann::json fields;   /* key input fields of the record */
    int vmk_status = 0;      /* what the invoke returned */
    uint32_t driver_status = 0; /* the status written into the record */
    /* For a running log (not part of the JSON form): what the request
     * changed in the driver, e.g. "wrote NVRAM (512 bytes)" ("" when it
     * changed nothing), and the fault that answered it ("" when none). */
    std::string change;
    std::string fault;
};

/* "EXT_STATUS_OK", "VMK_NOT_FOUND": the invoke's status when it failed,
 * else the driver status (a number when it has no name). */
std::string status_text(int vmk_status, uint32_t driver_status);

/* A request log entry as JSON (the form the daemon's "requests" reply
 * carries) and back. */
nlohmann::json request_to_json(const Request &r);
Request request_from_json(const nlohmann::json &j);

class Host {
public:
    /* Builds a host from its description; throws std::invalid_argument with
     * a readable message on a bad description. */
    static std::shared_ptr<Host> from_json(const nlohmann::json &description);
    static std::shared_ptr<Host> from_file(const std::string &path);
    /* The built-in demo host. */
    static std::shared_ptr<Host> demo();
    static nlohmann::json demo_description();

    virtual ~Host() = default;

    /* Kernel side of the stand-in management library. */
    virtual int register_signature(const vmk_MgmtApiSignature &sig, uint64_t cookie,
                                   uint64_t *session) = 0;
    virtual vmk_ReturnStatus invoke(uint64_t session, uint64_t instance_id,
                                    uint64_t callback_id, void *record, size_t size) = 0;
    virtual void unregister(uint64_t session) = 0;

    /* Test and operator controls. */
    virtual void add_fault(const nlohmann::json &fault) = 0; /* as in "faults" */
    virtual void clear_faults() = 0;
    virtual std::vector<Request> requests() const = 0;
    virtual void clear_requests() = 0;
    virtual nlohmann::json describe() const = 0; /* the effective description */
    /* Generic control verb, as carried by the daemon socket:
     * {"op": "...", ...} -> reply object. */
    virtual nlohmann::json control(const nlohmann::json &command) = 0;

    /* Called with the log entry of every request that reached the driver,
     * once it is answered, under the host's lock (the observer must not
     * call the host); empty: none.  vtfcsimd -v logs from it. */
    using Observer = std::function<void(const Request &)>;
    virtual void set_observer(Observer observer) = 0;
};

/* The size of the largest driver record of both signatures' catalogues
 * (the limit of what an INVOKE carries). */
uint32_t largest_record_size();

/* Installs `host` as the in-process backend of the stand-in management
 * library (nullptr: back to the daemon socket).  Keeps a reference. */
void install_in_process(std::shared_ptr<Host> host);

/* Sends a control command to a running daemon at `socket_path` (empty: the
 * stand-in's socket path).  Throws std::runtime_error when unreachable. */
nlohmann::json daemon_control(const nlohmann::json &command,
                              const std::string &socket_path = "");

} // namespace vtfcsim

#endif
