// Support of the benchmarks: the hosts they run on (generated
// descriptions), the simulated host in this process or behind vtfcsimd,
// a front that captures what the library sends, the bare replay of those
// requests through vmk_MgmtUserCallbackInvokeInt with one preallocated
// record, and the paired timing loop.
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "vmk_mgmt_backend.h"
#include "vmkapi_mgmt_user.h"
#include "vtfcsim/host.h"

namespace vtfcbench {

using nlohmann::json;

// ------------------------------------------------------------ hosts

// One DOGWOOD1 card (four functions, 16 MiB flash).
json dogwood_host();
// `ports` driver instances, half physical (dual-port BIRCH2 cards, so
// every physical port has its layout table read at load) and half NPIV
// virtual ports spread over the physical ones.
json ports_host(unsigned ports);

// ------------------------------------------------------------ capture

// One request as the library handed it to the driver: the signature, the
// callback id, the record size and the record's bytes up to its last
// non-zero one (the inputs; a request record is zero beyond them).
struct Captured {
    bool cna = false;
    uint64_t callback = 0;
    uint32_t size = 0;
    std::vector<uint8_t> inputs;
    uint32_t status = 0; // the driver's answer to the library's request
};

// Passes everything on to the backend it was put in front of; while
// capturing, keeps a Captured of every request.
class CaptureFront : public vmkmgmt::Backend {
public:
    explicit CaptureFront(vmkmgmt::Backend *inner) : inner_(inner) {}
    int register_signature(const vmk_MgmtApiSignature &sig, uint64_t cookie,
                           uint64_t *session) override;
    vmk_ReturnStatus invoke(uint64_t session, uint64_t instance_id, uint64_t callback_id,
                            void *record, size_t size) override;
    void unregister(uint64_t session) override { inner_->unregister(session); }

    void start() { std::lock_guard<std::mutex> g(m_); on_ = true; got_.clear(); }
    std::vector<Captured> stop() { std::lock_guard<std::mutex> g(m_); on_ = false; return std::move(got_); }

private:
    vmkmgmt::Backend *inner_;
    std::mutex m_;
    bool on_ = false;
    std::vector<uint64_t> cna_sessions_;
    std::vector<Captured> got_;
};

// ------------------------------------------------------------ environment

// Where the simulated host runs: linked into this process, or served by a
// vtfcsimd started for the benchmark on a private socket.
enum class Where { in_process, daemon };

// The host in use, the capture front before it and, for the daemon, the
// daemon process.  One at a time; set_up replaces the previous one.
struct Env {
    std::string key;
    Where where = Where::in_process;
    std::shared_ptr<vtfcsim::Host> host; // in process
    int daemon_pid = -1;
    std::string dir, socket;
    std::unique_ptr<CaptureFront> front;
    json control(const json &command);
};

// The environment for `key` (built by `make` when it is not the current
// one): the library is not loaded when it is handed over.
Env &env(const std::string &key, Where where, const std::function<json()> &make);
void tear_down();
// The capture front of the current environment.
CaptureFront *current_front();

// Adds a region ALL (code 0xFF) covering the whole flash to the layout
// table of the card of port `host_no` (at `flt_addr`), so that one vendor
// API call reads the whole flash.
void add_whole_flash_region(Env &e, uint64_t host_no, uint64_t flt_addr, uint32_t flash_size);

// ------------------------------------------------------------ bare path

// The captured requests issued straight through
// vmk_MgmtUserCallbackInvokeInt on the library's own sessions, in one
// record allocated once: per request its inputs are written, the status
// cleared, and what an earlier answer left beyond the inputs is cleared
// (only up to where that answer could have written), so the driver gets
// the same bytes the library sent.  One exception keeps the flash cases'
// floor: a flash read after a flash read leaves the data area as the last
// answer wrote it (the driver rewrites it), unless `clear_flash` asks for
// the data to be cleared as the library must (the cost of that clearing
// alone is then the difference).  With a copy-out buffer, every flash read
// chunk's bytes are copied to it at the chunk's offset, as a caller would
// need.
// The bare path registers both signatures itself (sessions of its own,
// opened once, outside the timed part), so it runs whether the library is
// loaded or not.  A request that does not come back VMK_OK, or whose
// driver status is not the one the library's request was answered with,
// is counted: the benchmark then stops, rather than time calls that failed.
class Bare {
public:
    explicit Bare(std::vector<Captured> reqs);
    ~Bare();
    Bare(const Bare &) = delete;
    Bare &operator=(const Bare &) = delete;
    void run(uint8_t *copy_out = nullptr, size_t copy_room = 0, bool clear_flash = false);
    size_t requests() const { return reqs_.size(); }
    uint64_t failed() const { return failed_; }

private:
    std::vector<Captured> reqs_;
    std::vector<uint8_t> rec_;
    vmk_MgmtUserHandle fc_ = nullptr, cna_ = nullptr;
    uint64_t failed_ = 0;
    size_t dirty_ = 0;       // bytes of rec_ from 0 an answer may have written
    bool last_flash_ = false; // the last request was a flash read
};

// ------------------------------------------------------------ pairing

using clock = std::chrono::steady_clock;

// Runs `lib` and each of `bares` once per iteration, alternating which goes
// first, and reports the mean time of each (lib_us, bare_us, bare2_us) and
// the ratios lib/bare (ratio) and lib/bare2 (ratio2).  `after_lib` runs
// after each library call, outside the timed part (for an unload).
void paired(benchmark::State &st, const std::function<void()> &lib,
            const std::vector<std::function<void()>> &bares,
            const std::function<void()> &after_lib = {});

} // namespace vtfcbench
