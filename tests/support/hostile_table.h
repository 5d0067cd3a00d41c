// What the three hostile-caller tables (tests/hostile_callers_test.cpp for
// the vendor API, hostile_hba_test.cpp for the SNIA library,
// hostile_oem_test.cpp for the OEM interface) have in common: the
// dimensions of a row (library state, port, bad handle, declared size),
// their names in the gtest parameter names, the head of a row's name, the
// two-card host the vendor and SNIA tables run against, and the coverage
// checks against the library's dynamic symbol table.  What a table does
// with a row (its runners, its codes, how it reaches each state) stays in
// its own file.
//
//   struct Row : vtfctest::hostile::RowBase { ... };
//   std::string name() const { return head(kStateNames, takes_handle) + null_part(); }
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "dynamic_symbols.h"
#include "guarded_buffer.h"
#include "loaded_host.h"
#include "vtfcsim/host.h"

namespace vtfctest::hostile {

// ================================================================ dimensions

// The three states every table runs each function in: before the first
// load, loaded with the table's ports open (one of them closed again), and
// after the library was unloaded again.
enum class State { BeforeLoad, Loaded, Unloaded };
inline constexpr State kStates[] = {State::BeforeLoad, State::Loaded, State::Unloaded};

// What a table calls the states in its row names: the vendor API unloads
// at its last close, the SNIA and OEM interfaces at their free entry.
struct StateNames {
    const char *before_load, *loaded, *unloaded;

    const char *operator()(State s) const {
        switch (s) {
        case State::BeforeLoad: return before_load;
        case State::Loaded: return loaded;
        case State::Unloaded: return unloaded;
        }
        return "?";
    }
};

// The kinds of port a table's host has (the OEM table has no FIR).
enum class Port { Birch, Fir, Vport };

inline const char *name_of(Port p) {
    switch (p) {
    case Port::Birch: return "Birch";
    case Port::Fir: return "Fir";
    case Port::Vport: return "Vport";
    }
    return "?";
}

// Handles that name no open port.  The vendor API's handles are ints (-1,
// INT_MIN); the SNIA and OEM interfaces' unsigned (0xFFFFFFFF): each table
// lists the ones its callers can pass.
enum class Handle { Valid, Minus1, Zero, Max, H9999, IntMin, Closed };

inline const char *name_of(Handle h) {
    switch (h) {
    case Handle::Valid: return "";
    case Handle::Minus1: return "HandleMinus1";
    case Handle::Zero: return "Handle0";
    case Handle::Max: return "HandleMax";
    case Handle::H9999: return "Handle9999";
    case Handle::IntMin: return "HandleIntMin";
    case Handle::Closed: return "HandleClosed";
    }
    return "?";
}

// The value a row passes for its handle: `valid` for the row's own open
// port, `closed` for the port closed again.
inline int64_t handle_value(Handle h, int64_t valid, int64_t closed) {
    switch (h) {
    case Handle::Valid: return valid;
    case Handle::Minus1: return -1;
    case Handle::Zero: return 0;
    case Handle::Max: return 0xFFFFFFFF;
    case Handle::H9999: return 9999;
    case Handle::IntMin: return INT32_MIN;
    case Handle::Closed: return closed;
    }
    return 0;
}

// Declared sizes around the room a call needs: 0, one less, exactly, and
// 0xFFFFFFFF.  Usual: a row that is not about the size (the OEM table's
// default; it adds nothing to the name).
enum class Size { Usual, Zero, OneLess, Exact, Max };
inline constexpr Size kSizes[] = {Size::Zero, Size::OneLess, Size::Exact, Size::Max};

inline const char *name_of(Size s) {
    switch (s) {
    case Size::Usual: return "";
    case Size::Zero: return "Size0";
    case Size::OneLess: return "SizeOneLess";
    case Size::Exact: return "SizeExact";
    case Size::Max: return "SizeMax";
    }
    return "?";
}

// The size a row declares for a call that needs `need` bytes (Usual and
// Exact: `need`).
inline uint32_t declared_size(Size s, uint32_t need) {
    switch (s) {
    case Size::Zero: return 0;
    case Size::OneLess: return need - 1;
    case Size::Usual:
    case Size::Exact: return need;
    case Size::Max: return 0xFFFFFFFFu;
    }
    return need;
}
// The four declared sizes of kSizes, in order.
inline std::vector<uint32_t> sizes_around(uint32_t need) {
    std::vector<uint32_t> out;
    for (Size s : kSizes) out.push_back(declared_size(s, need));
    return out;
}
// The room the caller's buffer gets for a declared size: the smaller of
// the declared and the needed, so a call that touches more than both
// allow faults.
inline size_t room_for(uint32_t declared, uint32_t need) {
    return declared < need ? declared : need;
}

// ================================================================ rows

// The part of a row every table has: the function, the state, the port of
// a valid handle or the bad handle, and the pointer argument passed as
// null ("" none).
struct RowBase {
    std::string fn;
    State state = State::Loaded;
    Port port = Port::Birch;
    Handle handle = Handle::Valid;
    std::string null_arg;

    // "<fn>_<state>", then the port where the function takes a handle and
    // the row's is valid, else the bad handle's name.
    std::string head(const StateNames &states, bool names_port) const {
        std::string n = fn + "_" + states(state);
        if (names_port && handle == Handle::Valid) n += std::string("_") + name_of(port);
        if (handle != Handle::Valid) n += std::string("_") + name_of(handle);
        return n;
    }
    // "_Null<argument>" for a null row, else "".
    std::string null_part() const { return null_arg.empty() ? "" : "_Null" + null_arg; }
};

// `r`, then a copy of it for each pointer argument passed as null.
template <typename Row>
void add_with_nulls(std::vector<Row> &rows, const Row &r, const std::vector<std::string> &pointers) {
    rows.push_back(r);
    for (const std::string &a : pointers) {
        Row n = r;
        n.null_arg = a;
        rows.push_back(n);
    }
}

// A copy of `base` for each bad handle of the table.
template <typename Row, size_t N>
void add_bad_handles(std::vector<Row> &rows, const Row &base, const Handle (&bad)[N]) {
    for (Handle h : bad) {
        Row r = base;
        r.handle = h;
        rows.push_back(r);
    }
}

// ================================================================ the host

// A port of the hostile hosts, by PCI function and host number.
inline nlohmann::json host_port(int function, int host_no, const char *wwnn, const char *wwpn) {
    return nlohmann::json{
        {"function", function}, {"host_no", host_no}, {"wwnn", wwnn}, {"wwpn", wwpn}};
}

// The vendor and SNIA tables' host: a BIRCH2 (functions 0 and 1, hosts 5
// and 6) at bus 4, a FIR2 with `fir_ports` at bus 7, and an NPIV virtual
// port (host 9) on host 5.
inline nlohmann::json birch_fir_host(const char *name, const nlohmann::json &fir_ports) {
    using nlohmann::json;
    return json{
        {"name", name},
        {"driver_version", "3.1.42.0-vm"},
        {"adapters",
         {{{"family", "BIRCH2"},
           {"model", "VT2562"},
           {"serial", "VTB2A10001"},
           {"pci", {{"domain", 0}, {"bus", 4}, {"device", 0}}},
           {"ports",
            {host_port(0, 5, "20:00:00:1b:7a:17:00:01", "21:00:00:1b:7a:17:00:01"),
             host_port(1, 6, "20:00:00:1b:7a:17:00:02", "21:00:00:1b:7a:17:00:02")}}},
          {{"family", "FIR2"},
           {"model", "VT8364"},
           {"serial", "VTF2A10002"},
           {"pci", {{"domain", 0}, {"bus", 7}, {"device", 0}}},
           {"ports", fir_ports}}}},
        {"vports",
         {{{"parent_host_no", 5},
           {"host_no", 9},
           {"wwnn", "20:00:00:1b:7a:17:80:01"},
           {"wwpn", "21:00:00:1b:7a:17:80:01"}}}}};
}

// ================================================================ refusals

// No request reached the driver since the log was last cleared.
inline void expect_nothing_sent(const vtfcsim::Host &host) {
    EXPECT_TRUE(host.requests().empty())
        << host.requests().size() << " requests sent, first "
        << vtfctest::describe(host.requests().front());
}

// Every guarded buffer (null entries skipped) as the caller had it.
inline void expect_untouched(std::initializer_list<const Guarded *> bufs, const char *what) {
    for (const Guarded *b : bufs) {
        if (b) {
            EXPECT_TRUE(b->unchanged())
                << "a refused call changed " << what << " (" << b->changed().size() << " bytes)";
        }
    }
}

// ================================================================ fixture

// The part of a table's fixture every table has: a row per test, guarded
// buffers, a quiet log, the table's host behind the management stand-in.
// A table's SetUp calls set_up() and then brings the library into the
// row's state its own way.
template <typename Row>
class TableFixture : public LoadedHost, public ::testing::WithParamInterface<Row> {
public:
    const Row &row() const { return this->GetParam(); }
    bool loaded() const { return row().state == State::Loaded; }
    // The row passes `arg` as null.
    bool null(const char *arg) const { return row().null_arg == arg; }
    void expect_nothing_sent() { hostile::expect_nothing_sent(*host); }

protected:
    void set_up(const nlohmann::json &description) {
        install_fault_handler();
        unsetenv("VT_FCAPI_DEBUG");
        vt_debug = 0;
        use(description);
        ASSERT_EQ(load_library_done, 0);
    }
    void TearDown() override {
        vt_debug = 0;
        LoadedHost::TearDown();
    }
};

// ================================================================ coverage

// The functions (text, weak and indirect symbols) the shared library at
// `library` exports whose names begin with one of `prefixes`, without
// their symbol version.
inline std::set<std::string> exported_functions(const char *library,
                                                std::initializer_list<const char *> prefixes) {
    std::set<std::string> out;
    for (const std::string &n : dynamic_symbol_names(library, "TWi"))
        for (const char *prefix : prefixes)
            if (n.rfind(prefix, 0) == 0) {
                out.insert(n);
                break;
            }
    return out;
}

// The states each function of a table has rows in.
template <typename Row>
std::map<std::string, std::set<State>> states_by_function(const std::vector<Row> &rows) {
    std::map<std::string, std::set<State>> out;
    for (const Row &r : rows) out[r.fn].insert(r.state);
    return out;
}

// Every exported function has rows in every state, and every function
// with rows is exported.
inline void expect_rows_for_every_export(const std::set<std::string> &exported,
                                         const std::map<std::string, std::set<State>> &states) {
    for (const std::string &fn : exported) {
        const auto it = states.find(fn);
        EXPECT_EQ(it == states.end() ? 0u : it->second.size(), 3u)
            << fn << " is exported but has no rows in every state";
    }
    for (const auto &kv : states)
        EXPECT_EQ(exported.count(kv.first), 1u) << kv.first << " has rows but is not exported";
}

// The (state, bad handle) pairs each function meets in a table.
template <typename Row>
std::map<std::string, std::set<std::pair<State, Handle>>>
bad_handles_by_function(const std::vector<Row> &rows) {
    std::map<std::string, std::set<std::pair<State, Handle>>> out;
    for (const Row &r : rows)
        if (r.handle != Handle::Valid) out[r.fn].insert({r.state, r.handle});
    return out;
}

// The pointer arguments each function has null rows for.
template <typename Row>
std::map<std::string, std::set<std::string>> nulls_by_function(const std::vector<Row> &rows) {
    std::map<std::string, std::set<std::string>> out;
    for (const Row &r : rows)
        if (!r.null_arg.empty()) out[r.fn].insert(r.null_arg);
    return out;
}

} // namespace vtfctest::hostile
