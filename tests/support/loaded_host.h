// The library loaded on a simulated host: the one fixture of the suites
// that run the library against the simulator in this process.
//
// SimulatedHost holds the host and does the work: build the host from its
// description and put it behind the management stand-in (use), optionally
// with a backend in front of it (front), load the library (load), read the
// simulator's request log (requests_of, sent, count) and check it against a
// table of expected requests (expect_requests), and undo all of it
// (unload).  Free functions find a port record by host number (port_of,
// find_port) and reach the host's memories (read_store, write_store).
// LoadedHost is the per-test fixture over it; suites that load once for all
// their tests keep a SimulatedHost of their own.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "host_descriptions.h"
#include "vmk_mgmt_backend.h"
#include "vt_channel.h"
#include "vt_lifecycle.h"
#include "vt_log.h"
#include "vt_ports.h"
#include "vtfcsim/host.h"

namespace vtfctest {

using nlohmann::json;
using bytes = std::vector<uint8_t>;

// ------------------------------------------------------------ expected requests

// One row of a table of expected requests: the callback by its catalogue
// name, and what the request must carry.  Unset parts match anything.
struct Req {
    std::string callback;           // "VT_READ_FLASH"
    int64_t host_no = -1;           // -1: any port
    json fields = json::object();   // keys of the request log entry's fields that must match
    std::string signature = "";     // "vtnativefc", "vtnativefc_cna"; "": either
};

inline std::string describe(const vtfcsim::Request &r) {
    std::ostringstream s;
    s << r.signature << " " << r.callback << " host " << r.host_no << " " << r.fields.dump();
    if (r.vmk_status != 0 || r.driver_status != 0)
        s << " (vmk " << r.vmk_status << ", driver " << r.driver_status << ")";
    return s.str();
}

inline std::string describe(const Req &e) {
    std::ostringstream s;
    s << (e.signature.empty() ? "" : e.signature + " ") << e.callback << " host ";
    if (e.host_no < 0)
        s << "any";
    else
        s << e.host_no;
    if (!e.fields.empty())
        s << " " << e.fields.dump();
    return s.str();
}

inline bool matches(const vtfcsim::Request &r, const Req &e) {
    if (r.callback != e.callback) return false;
    if (e.host_no >= 0 && r.host_no != uint64_t(e.host_no)) return false;
    if (!e.signature.empty() && r.signature != e.signature) return false;
    for (auto it = e.fields.begin(); it != e.fields.end(); ++it)
        if (!r.fields.contains(it.key()) || r.fields[it.key()] != it.value()) return false;
    return true;
}

// The log holds exactly the requests of the table, in its order: a row
// with no request, a request that differs from its row, and a request the
// table does not list (one sent after the table ran out) all fail.  Empty
// table: nothing was sent.
inline ::testing::AssertionResult requests_are(const std::vector<vtfcsim::Request> &log,
                                               const std::vector<Req> &table) {
    size_t bad = 0;
    while (bad < log.size() && bad < table.size() && matches(log[bad], table[bad])) ++bad;
    if (bad == log.size() && bad == table.size()) return ::testing::AssertionSuccess();
    ::testing::AssertionResult fail = ::testing::AssertionFailure();
    if (bad < table.size() && bad < log.size())
        fail << "request " << bad << " is not the one expected\n";
    else if (bad < table.size())
        fail << "expected request " << bad << " was not sent\n";
    else
        fail << "request " << bad << " was sent but the table does not list it\n";
    fail << "expected (" << table.size() << "):\n";
    for (size_t i = 0; i < table.size(); ++i)
        fail << (i == bad ? " > " : "   ") << describe(table[i]) << "\n";
    fail << "sent (" << log.size() << "):\n";
    for (size_t i = 0; i < log.size(); ++i)
        fail << (i == bad ? " > " : "   ") << describe(log[i]) << "\n";
    return fail;
}

// ------------------------------------------------------------ stores

inline std::string hex(const bytes &b) {
    static const char d[] = "0123456789abcdef";
    std::string s;
    for (uint8_t x : b) {
        s.push_back(d[x >> 4]);
        s.push_back(d[x & 15]);
    }
    return s;
}

inline bytes from_hex(const std::string &s) {
    bytes out;
    for (size_t i = 0; i + 1 < s.size(); i += 2)
        out.push_back(uint8_t(std::stoi(s.substr(i, 2), nullptr, 16)));
    return out;
}

// Reads `len` bytes of a store ("flash", "nvram", "vpd", "i2c") of port
// `host_no`; for "i2c" `device` and `option` name the device.
inline bytes read_store(vtfcsim::Host &h, const std::string &store, uint64_t host_no,
                        uint64_t address, size_t len, int device = -1, int option = -1) {
    json c{{"op", "read_store"}, {"store", store}, {"host_no", host_no},
           {"address", address}, {"length", len}};
    if (device >= 0) c["device"] = device;
    if (option >= 0) c["option"] = option;
    json r = h.control(c);
    EXPECT_TRUE(r.value("ok", false)) << r.dump();
    return from_hex(r.value("data", ""));
}

inline void write_store(vtfcsim::Host &h, const std::string &store, uint64_t host_no,
                        uint64_t address, const bytes &data, int device = -1, int option = -1) {
    json c{{"op", "write_store"}, {"store", store}, {"host_no", host_no},
           {"address", address},  {"data", hex(data)}};
    if (device >= 0) c["device"] = device;
    if (option >= 0) c["option"] = option;
    json r = h.control(c);
    ASSERT_TRUE(r.value("ok", false)) << r.dump();
}

// The flash of the card of port `host_no`.
inline void write_flash(vtfcsim::Host &h, uint64_t host_no, uint64_t address, const bytes &data) {
    write_store(h, "flash", host_no, address, data);
}
inline bytes read_flash(vtfcsim::Host &h, uint64_t host_no, uint64_t address, size_t len) {
    return read_store(h, "flash", host_no, address, len);
}

// ------------------------------------------------------------ the host

// The port record of host number `host_no` on the loaded list, or null.
inline vt_priv_db *find_port(uint64_t host_no) {
    for (vt_priv_db *p = vtfcapi_first_pdb(); p; p = vtfcapi_next_pdb(p))
        if (p->host_no == host_no) return p;
    return nullptr;
}
// The same, failing the test when there is none.
inline vt_priv_db *port_of(uint64_t host_no) {
    vt_priv_db *p = find_port(host_no);
    if (p == nullptr) ADD_FAILURE() << "no port with host number " << host_no;
    return p;
}


class SimulatedHost {
public:
    SimulatedHost() = default;
    SimulatedHost(const SimulatedHost &) = delete;
    SimulatedHost &operator=(const SimulatedHost &) = delete;

    // Builds the host and puts it behind the management stand-in, in this
    // process; the library is not loaded.
    vtfcsim::Host &use(const json &description) {
        return use(vtfcsim::Host::from_json(description));
    }
    vtfcsim::Host &use(std::shared_ptr<vtfcsim::Host> h) {
        host = std::move(h);
        vtfcsim::install_in_process(host);
        return *host;
    }

    // Puts a Front (host_fronts.h) between the stand-in and the host; the
    // front is the stand-in's backend until unload.  Before the load:
    // sessions stay with the backend they were opened on.
    template <typename Front> Front &front() {
        auto f = std::make_unique<Front>(host);
        Front &ref = *f;
        vmkmgmt::set_backend(f.get());
        front_ = std::move(f);
        return ref;
    }

    // Loads the library against the host in use; the load's result.
    uint64_t load() { return vtfcapi_load_lib(); }
    // use(), then `prepare` (which may write the host's stores), then load.
    template <typename Prepare> uint64_t load(const json &description, Prepare prepare) {
        use(description);
        prepare(*host);
        return load();
    }
    uint64_t load(const json &description) {
        return load(description, [](vtfcsim::Host &) {});
    }

    // Unloads the library if it is loaded (without logging), ends the
    // sessions a failed load left registered, and takes the host and any
    // front away from the stand-in.
    void unload() {
        const uint32_t mask = vt_debug;
        vt_debug = 0;
        if (load_library_done) vtfcapi_unload_lib();
        vtfcapi_channel_close();
        vt_debug = mask;
        vmkmgmt::set_backend(nullptr);
        vtfcsim::install_in_process(nullptr);
        front_.reset();
        host.reset();
    }

    // Logged requests of one callback by catalogue name (and port), in order.
    std::vector<vtfcsim::Request> requests_of(const std::string &callback,
                                              int64_t host_no = -1) const {
        std::vector<vtfcsim::Request> out;
        for (auto &r : host->requests())
            if (r.callback == callback && (host_no < 0 || r.host_no == uint64_t(host_no)))
                out.push_back(r);
        return out;
    }
    size_t count(const std::string &callback, int64_t host_no = -1) const {
        return requests_of(callback, host_no).size();
    }
    // Logged requests of one callback by id on one signature, in order.
    std::vector<vtfcsim::Request> sent(uint64_t callback_id,
                                       const std::string &signature = "vtnativefc") const {
        std::vector<vtfcsim::Request> out;
        for (const auto &r : host->requests())
            if (r.callback_id == callback_id && r.signature == signature) out.push_back(r);
        return out;
    }

    // Checks the whole request log since it was last cleared against
    // `table` (see requests_are); a failure is reported at the caller's
    // line.
    void expect_requests(std::initializer_list<Req> table, const char *file = __builtin_FILE(),
                         int line = __builtin_LINE()) const {
        expect_requests(std::vector<Req>(table), file, line);
    }
    void expect_requests(const std::vector<Req> &table, const char *file = __builtin_FILE(),
                         int line = __builtin_LINE()) const {
        const ::testing::AssertionResult r = requests_are(host->requests(), table);
        if (!r) ADD_FAILURE_AT(file, line) << r.message();
    }

    void fault(const json &f) { host->add_fault(f); }

    std::shared_ptr<vtfcsim::Host> host;

private:
    std::unique_ptr<vmkmgmt::Backend> front_;
};

// The fixture: a SimulatedHost for one test, undone at its end.
class LoadedHost : public ::testing::Test, public SimulatedHost {
protected:
    void TearDown() override { unload(); }
};

} // namespace vtfctest
