// Hostile callers of the OEM interface.  One table calls every exported
// KVXFC_ function with null pointers in each pointer argument, handles
// that name no open port (0, 0xFFFFFFFF, 9999, a closed one) and, where a
// call takes a size, sizes of 0, one less than needed, exactly what is
// needed and 0xFFFFFFFF, in three states of the library: before the load,
// loaded with ports open, and after the free.  Every row states the code
// it expects.
//
// Caller records are guarded (tests/support/guarded_buffer.h): a call that
// touches bytes past the room it was given faults there, naming the
// record.  A refused call leaves every caller record as it was and sends
// nothing to the driver.
//
// A last test reads the library's dynamic symbol table: every exported
// KVXFC_ function must have rows in every state.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "guarded_buffer.h"
#include "hostile_table.h"
#include "kvxfcapi.h"
#include "loaded_host.h"
#include "vt_lifecycle.h"
#include "vt_shdb.h"

using nlohmann::json;
using vtfctest::Guarded;
using vtfctest::hostile::Handle;
using vtfctest::hostile::kSizes;
using vtfctest::hostile::kStates;
using vtfctest::hostile::Port;
using vtfctest::hostile::Size;
using vtfctest::hostile::State;

namespace {

// ================================================================ the host

// Adapter index 0: BIRCH2 function 0 (host 5), a disk target (LUN 0).
// Adapter index 1: BIRCH2 function 1 (host 6), closed again.
// Adapter index 2: NPIV virtual port (host 9) on host 5.
const HBA_WWN kDisk = {{0x50, 0x01, 0xb7, 0xa1, 0x70, 0xc8, 0x05, 0x01}};
// put_npiv copies these two names into the records that name a virtual port. Calls through the
// physical port carry them and are expected to succeed, so they have to be the names of the
// virtual port that hostile_oem_host() sets up.
const HBA_WWN kVportWwpn = {{0x21, 0, 0, 0x1b, 0x7a, 0x17, 0x80, 0x01}};
const HBA_WWN kVportWwnn = {{0x20, 0, 0, 0x1b, 0x7a, 0x17, 0x80, 0x01}};

// Builds the description the fixture starts the simulated host from. The order of ports here
// decides the adapter indexes and so the handles 1, 2 and 3 that the rest of the file counts on.
json hostile_oem_host() {
    json p0 = vtfctest::port(0, 5, 1);
    // The target has to go into p0 before host_of() is called, because the port list there takes a
    // copy of p0. Its name is kDisk, the address run_scsi sends to.
    p0["targets"] = {{{"wwpn", "50:01:b7:a1:70:c8:05:01"},
                      {"wwnn", "50:01:b7:a1:70:c0:05:01"},
                      {"luns", {0}}}};
    json d = vtfctest::host_of(vtfctest::adapter("BIRCH2", "VT2562", 4,
                                                 {p0, vtfctest::port(1, 6, 2)}));
    d["vports"] = {vtfctest::vport(5, 9, 1)};
    return d;
}

// The virtual port counts as an adapter like the two physical ports, so SetUp opens indexes 0 to
// 2.
constexpr uint32_t kAdapters = 3;
constexpr HBA_HANDLE kClosedHandle = 2;

// The states as the row names say them: unloaded by the free entry.
constexpr vtfctest::hostile::StateNames kStateNames{"BeforeLoad", "Loaded", "AfterFree"};
// These are the ports whose handles stay open. Index 1 is left out because SetUp closes it again,
// which makes it the Closed entry of kBadHandles.
const Port kPorts[] = {Port::Birch, Port::Vport};
// Four bad handles in each of three states give the 12 rows per function that the last test
// counts. A handle added here changes that number.
const Handle kBadHandles[] = {Handle::Zero, Handle::Max, Handle::H9999, Handle::Closed};

// Handles are the adapter index plus one, so index 0 is handle 1 and index 2 is handle 3. Handle 2
// is kClosedHandle.
HBA_HANDLE handle_of(Port p) { return p == Port::Birch ? 1 : 3; }

// ================================================================ rows

struct Row : vtfctest::hostile::RowBase {
    // Usual marks a row that does not vary the size; the runners then pass a fitting size and
    // leave the verdict to the port and handle.
    Size size = Size::Usual;
    bool takes_handle = true;

    // The size (if the row has one) comes before the null argument.
    std::string name() const {
        // gtest needs a distinct name for each row, so every dimension that varies has to show up
        // in it. table() does not combine a size with a null argument, so at most one of the two
        // parts is added.
        std::string n = head(kStateNames, takes_handle);
        if (size != Size::Usual) n += std::string("_") + name_of(size);
        return n + null_part();
    }
};

// gtest prints the parameter of a failed test through this operator, so a failure shows the row's
// name instead of its raw bytes.
std::ostream &operator<<(std::ostream &os, const Row &r) { return os << r.name(); }

// Runner takes the fixture by reference, and table() needs Entry before the fixture, which itself
// depends on Row, can be defined.
class HostileOem;
using Runner = std::function<void(HostileOem &)>;

// One exported function: what its rows vary and how a row is run. The strings in pointers must be
// spelled as the runner passes them to null() or or_null(); with a mismatch the runner would hand
// over a valid pointer while refusal() expects the null to be refused.
struct Entry {
    bool takes_handle;
    std::vector<std::string> pointers;
    bool sized; // size rows (on the physical port, loaded)
    Runner run;
};

// Declared here because table() reads it; the definition comes after the runners it refers to.
const std::map<std::string, Entry> &entries();

// Expands each entry into rows for the three states. Valid rows are crossed with the null
// arguments, while bad handles and sizes each get rows of their own, so a row has one thing wrong
// besides the state of the library.
std::vector<Row> table() {
    std::vector<Row> rows;
    for (const auto &[fn, e] : entries())
        for (State s : kStates) {
            Row base;
            base.fn = fn;
            base.state = s;
            base.takes_handle = e.takes_handle;
            std::vector<Row> valid;
            // Without a handle there is no port to choose, so a single row stands for the valid
            // call.
            if (!e.takes_handle) {
                valid.push_back(base);
            } else {
                for (Port p : kPorts) {
                    Row r = base;
                    r.port = p;
                    valid.push_back(r);
                }
                // Bad handles are not crossed with null pointers. That a null is refused before
                // the handle shows in the null rows before the load and after the free, where no
                // handle is open and the expected code is still HBA_STATUS_ERROR_ARG.
                vtfctest::hostile::add_bad_handles(rows, base, kBadHandles);
            }
            // The plain valid call comes from here too: KVXFC_GetVersion has no handle, pointers
            // or sizes, and this is its one source of rows.
            for (const Row &v : valid) vtfctest::hostile::add_with_nulls(rows, v, e.pointers);
            if (e.sized)
                for (Size z : kSizes) {
                    // Size rows start from base, so they keep the default port and handle and have
                    // no null argument. They are made in all three states, which is why the
                    // runners have an answer for sizes in an unloaded library.
                    Row r = base;
                    r.size = z;
                    rows.push_back(r);
                }
        }
    return rows;
}

// ================================================================ fixture

class HostileOem : public vtfctest::hostile::TableFixture<Row> {
public:
    void SetUp() override {
        // A fatal failure inside set_up() would just return from set_up(); the wrapper makes it
        // end SetUp as well, so that no test runs against a host that did not start.
        ASSERT_NO_FATAL_FAILURE(set_up(hostile_oem_host()));
        // A BeforeLoad row gets the host but no library call at all. An unloaded row goes through
        // the whole load and open first, so handles 1 and 3 are numbers that were once good.
        if (row().state != State::BeforeLoad) {
            ASSERT_EQ(KVXFC_LoadLibrary(), HBA_STATUS_OK);
            ASSERT_EQ(KVXFC_GetNumberOfAdapters(), kAdapters);
            for (uint32_t i = 0; i < kAdapters; ++i) {
                char name[64];
                ASSERT_EQ(KVXFC_GetAdapterName(i, name), HBA_STATUS_OK);
                // Handles start at 1, which leaves 0 free as the failure answer of
                // KVXFC_OpenAdapter. handle_of() and kClosedHandle rest on this numbering.
                ASSERT_EQ(KVXFC_OpenAdapter(name), i + 1) << name;
            }
            // Closed after the loop, when all three are open, so the stale handle 2 lies between
            // two live ones.
            KVXFC_CloseAdapter(kClosedHandle);
            if (row().state == State::Unloaded) {
                ASSERT_EQ(KVXFC_FreeLibrary(), HBA_STATUS_OK);
                // The library's own flag shows that the free did take it down; otherwise the
                // AfterFree rows would be testing a loaded library.
                ASSERT_EQ(load_library_done, 0);
            }
        }
        // Loading and opening may have reached the driver. Those requests are dropped here so that
        // expect_nothing_sent() judges the call under test alone.
        host->clear_requests();
    }

    bool vport() const { return row().port == Port::Vport; }
    // The number to pass for this row. A valid row gets the port's handle even when the library is
    // not loaded, where the same number has to be refused.
    HBA_HANDLE handle() const {
        return HBA_HANDLE(
            vtfctest::hostile::handle_value(row().handle, handle_of(row().port), kClosedHandle));
    }
    // The refusal before the work: a null argument (before the handle is
    // looked at), or a handle of no open port.  0 when the call goes on.
    HBA_STATUS refusal() const {
        // The order matters: with a null argument in an unloaded library both refusals apply, and
        // HBA_STATUS_ERROR_ARG is the one expected.
        if (!row().null_arg.empty()) return HBA_STATUS_ERROR_ARG;
        if (!loaded() || row().handle != Handle::Valid) return HBA_STATUS_ERROR_INVALID_HANDLE;
        return HBA_STATUS_OK;
    }
    // A refused call: its code, every record as it was, nothing sent.
    void expect_refused(HBA_STATUS got, HBA_STATUS want, std::initializer_list<const Guarded *> bufs) {
        EXPECT_EQ(got, want);
        vtfctest::hostile::expect_untouched(bufs, "a caller's record");
        expect_nothing_sent();
    }
    // A handle-taking call: the refusal if there is one, else `want` by
    // the port.
    void expect(HBA_STATUS got, HBA_STATUS birch, HBA_STATUS vp,
                std::initializer_list<const Guarded *> bufs) {
        const HBA_STATUS r = refusal();
        if (r != HBA_STATUS_OK) {
            expect_refused(got, r, bufs);
            return;
        }
        const HBA_STATUS want = vport() ? vp : birch;
        EXPECT_EQ(got, want);
        // A port can refuse a call that passed the common checks, as the virtual port does for
        // KVXFC_QosEnable, and such a refusal must leave no trace either. Other codes are compared
        // alone, so a runner that expects one, such as HBA_STATUS_ERROR_ILLEGAL_INDEX, checks its
        // record itself.
        if (want == HBA_STATUS_ERROR_ARG || want == HBA_STATUS_ERROR_NOT_SUPPORTED)
            expect_refused(got, want, bufs);
    }
};

// Gives the guarded record, or null if this row is the one that nulls `arg`. The guarded buffer
// exists in both cases, so it can still be checked afterwards.
template <typename T> T *or_null(HostileOem &t, const char *arg, Guarded &g) {
    return t.null(arg) ? nullptr : g.as<T>();
}

// A port QoS record of `n` bytes in a guarded buffer (n at least 16).
void put_qos(Guarded &g, uint8_t attributes) {
    // Starts from zeros over the whole buffer, so everything but the signature, byte 4 and the
    // attributes is 0. A buffer under 16 bytes stays all zero.
    std::vector<uint8_t> b(g.size(), 0);
    if (b.size() >= 16) {
        std::memcpy(b.data(), "KQOS", 4);
        b[4] = 1;
        b[14] = attributes;
    }
    g.fill(b);
}

// Fills an NPIV record of at least 5 bytes with its signature and byte 4. With `names` the two
// names go to bytes 8 to 15 and 16 to 23, which is why 24 bytes are needed for them.
void put_npiv(Guarded &g, bool names) {
    std::vector<uint8_t> b(g.size(), 0);
    std::memcpy(b.data(), "KQVP", 4);
    b[4] = 1;
    if (names && b.size() >= 24) {
        std::memcpy(b.data() + 8, kVportWwpn.wwn, 8);
        std::memcpy(b.data() + 16, kVportWwnn.wwn, 8);
    }
    g.fill(b);
}

// ================================================================ runners

// The QoS configuration calls: a 48-byte record; the size rows around it.
void run_qos_config(HostileOem &t, bool set) {
    const Row &r = t.row();
    constexpr uint32_t kRecord = 48;
    Guarded rec(kRecord, "the QoS record");
    put_qos(rec, KV_QOS_ATTR_ENABLE);
    // What varies is the size the call is told, while the buffer stays at 48 bytes. A call that
    // believed 0xFFFFFFFF and went past the record would fault at the guard.
    uint32_t size = kRecord;
    HBA_STATUS sized_want = HBA_STATUS_OK;
    switch (r.size) {
    case Size::Usual: break;
    case Size::Zero: size = 0, sized_want = HBA_STATUS_ERROR_ARG; break;
    // One less is counted from the header, not from the 48-byte record: the row tests a size that
    // cannot hold even the header.
    case Size::OneLess: size = KV_QOS_CFG_HEADER_SIZE - 1, sized_want = HBA_STATUS_ERROR_ARG; break;
    case Size::Exact: size = kRecord; break;
    case Size::Max: size = 0xFFFFFFFFu, sized_want = HBA_STATUS_ERROR_ARG; break;
    }
    KV_QOS_CONFIG *cfg = or_null<KV_QOS_CONFIG>(t, "Config", rec);
    const HBA_STATUS got = set ? KVXFC_QosSetConfig(t.handle(), size, cfg)
                               : KVXFC_QosGetConfig(t.handle(), size, cfg);
    // Size rows are settled here because their code follows from the size, which expect() knows
    // nothing of.
    if (r.size != Size::Usual && t.loaded() && r.null_arg.empty()) {
        EXPECT_EQ(got, sized_want);
        if (sized_want != HBA_STATUS_OK) t.expect_refused(got, sized_want, {&rec});
        return;
    }
    if (r.size != Size::Usual) {
        // Not loaded: a size refusal comes first, otherwise the handle's.
        EXPECT_EQ(got, sized_want != HBA_STATUS_OK ? sized_want : HBA_STATUS_ERROR_INVALID_HANDLE);
        t.expect_nothing_sent();
        return;
    }
    t.expect(got, HBA_STATUS_OK, HBA_STATUS_ERROR_ARG, {&rec});
}

void run_scsi(HostileOem &t) {
    const Row &r = t.row();
    Guarded cmd(sizeof(FCP_CMD), "the FCP command");
    Guarded rsp(sizeof(FCP_RSP), "the FCP response");
    Guarded data(36, "the data buffer");
    Guarded len(sizeof(HBA_UINT32), "the data length");
    // The LUN in the first 8 bytes stays zero, which addresses the disk's LUN 0.
    std::vector<uint8_t> c(sizeof(FCP_CMD), 0);
    c[8 + 3] = KV_FCP_CNTL_READ_DATA;
    // A SCSI INQUIRY (0x12) with an allocation length of 36. That figure, fcpDl and the data
    // buffer agree, so the length passed by the caller is the one thing a size row puts out of
    // step.
    const uint8_t inquiry[6] = {0x12, 0, 0, 0, 36, 0};
    std::memcpy(c.data() + 12, inquiry, 6);
    c[28] = 36; // fcpDl
    cmd.fill(c);
    // The claimed length; the data buffer has 36 bytes whatever is claimed. It travels in a
    // guarded record of its own because the call takes it by pointer.
    uint32_t n = 36;
    switch (r.size) {
    case Size::Usual: case Size::Exact: break;
    case Size::Zero: n = 0; break;
    case Size::OneLess: n = 35; break;
    case Size::Max: n = 0xFFFFFFFFu; break;
    }
    std::vector<uint8_t> lb(4);
    std::memcpy(lb.data(), &n, 4);
    len.fill(lb);
    // The virtual port sees no target: the command fails.
    const HBA_STATUS got = KVXFC_SendScsiCommand(
        t.handle(), kDisk, or_null<FCP_CMD>(t, "Request", cmd), or_null<char>(t, "Data", data),
        or_null<HBA_UINT32>(t, "Length", len), or_null<FCP_RSP>(t, "Response", rsp));
    if (t.refusal() != HBA_STATUS_OK) {
        t.expect_refused(got, t.refusal(), {&cmd, &rsp, &data, &len});
        return;
    }
    // This failure comes from the work, not from a check beforehand, so neither the records nor
    // the requests are held to the rules of a refusal.
    if (t.vport()) {
        EXPECT_EQ(got, HBA_STATUS_ERROR);
        return;
    }
    // The disk answers 36 bytes. A claim of 0 or 35 is too little and counts as an overrun,
    // 0xFFFFFFFF is more than arrives and counts as an underrun, and 36 fits.
    switch (r.size) {
    case Size::Usual: case Size::Exact: EXPECT_EQ(got, HBA_STATUS_OK); break;
    case Size::Zero: case Size::OneLess: EXPECT_EQ(got, KVX_HBA_STATUS_ERROR_OVERRUN); break;
    case Size::Max: EXPECT_EQ(got, KVX_HBA_STATUS_ERROR_UNDERRUN); break;
    }
    EXPECT_TRUE(cmd.unchanged()) << "the command is only read";
}

// Shared by the calls that take a handle and one NPIV record. `call` casts the untyped pointer to
// the function's own record type, `size` is that type's size, and `birch` and `vp` are the codes
// expected once the handle is accepted. The entry has to name its pointer "Record".
void run_npiv_record(HostileOem &t, size_t size, bool names,
                     const std::function<HBA_STATUS(HBA_HANDLE, void *)> &call, HBA_STATUS birch,
                     HBA_STATUS vp) {
    Guarded rec(size, "the NPIV record");
    put_npiv(rec, names);
    const HBA_STATUS got = call(t.handle(), t.null("Record") ? nullptr : rec.data());
    t.expect(got, birch, vp, {&rec});
}

void run_list(HostileOem &t) {
    const Row &r = t.row();
    // The list carries its own count, so here a size row varies the count and, for Max, the room
    // behind it: an 8-byte header and 32 bytes for each entry.
    uint16_t entries = 1;
    size_t room = 8 + 32;
    HBA_STATUS want = HBA_STATUS_OK;
    switch (r.size) {
    case Size::Usual: case Size::Exact: break;
    case Size::Zero: entries = 0, want = HBA_STATUS_ERROR_ARG; break;
    case Size::OneLess: entries = 1, room = 8 + 32; break; // the list of one fits one
    // 8 + 256 * 32 = 8200. A call that took the count of 65535 at its word would need 2097128
    // bytes and could run into the guard.
    case Size::Max: entries = 0xFFFF, room = 8200; break;  // asked for as 256
    }
    Guarded rec(room, "the virtual-port list");
    put_npiv(rec, false);
    std::vector<uint8_t> b = rec.bytes();
    // The count sits in bytes 6 and 7, low byte first. put_npiv leaves them 0, which would be
    // refused, so they are set before the final fill.
    b[6] = uint8_t(entries), b[7] = uint8_t(entries >> 8);
    rec.fill(b);
    const HBA_STATUS got =
        KVXFC_NpivQosGetList(t.handle(), or_null<KV_NPIV_QOS_LIST>(t, "List", rec));
    if (r.size != Size::Usual && r.null_arg.empty()) {
        // A count of 0 is refused ahead of the handle, so it gives HBA_STATUS_ERROR_ARG in the
        // unloaded states too; the other counts give the handle's refusal there.
        if (want != HBA_STATUS_OK || t.refusal() != HBA_STATUS_OK) {
            t.expect_refused(got, want != HBA_STATUS_OK ? want : t.refusal(), {&rec});
        } else {
            EXPECT_EQ(got, HBA_STATUS_OK);
        }
        return;
    }
    t.expect(got, HBA_STATUS_OK, HBA_STATUS_ERROR_ARG, {&rec});
}

// Built on the first call, so it is complete when gtest asks table() for the parameters. A new
// exported function needs an entry under its exact exported name, or the coverage test fails.
const std::map<std::string, Entry> &entries() {
    static const std::map<std::string, Entry> m = [] {
        std::map<std::string, Entry> e;
        // Registration does not depend on the load: the table is expected to be filled in all
        // three states.
        e["KVXFC_RegisterLibrary"] = {false, {"Table"}, false, [](HostileOem &t) {
            Guarded table(sizeof(KVXFC_EntryPoints), "the table");
            const HBA_STATUS got = KVXFC_RegisterLibrary(
                t.null("Table") ? nullptr : table.as<KVXFC_EntryPoints>());
            if (t.null("Table")) return t.expect_refused(got, HBA_STATUS_ERROR_ARG, {&table});
            EXPECT_EQ(got, HBA_STATUS_OK);
            EXPECT_EQ(table.as<KVXFC_EntryPoints>()->NpivQosGetListHandler, &KVXFC_NpivQosGetList);
            t.expect_nothing_sent();
        }};
        e["KVXFC_GetVersion"] = {false, {}, false, [](HostileOem &t) {
            EXPECT_EQ(KVXFC_GetVersion(), 2u);
            t.expect_nothing_sent();
        }};
        // Loading is accepted in each state. On a loaded library it must change nothing and send
        // nothing; on an unloaded one it has to find the three adapters again.
        e["KVXFC_LoadLibrary"] = {false, {}, false, [](HostileOem &t) {
            EXPECT_EQ(KVXFC_LoadLibrary(), HBA_STATUS_OK);
            EXPECT_EQ(KVXFC_GetNumberOfAdapters(), kAdapters);
            if (t.loaded()) t.expect_nothing_sent();
        }};
        // Freeing is accepted even before the first load and a second time after a free.
        e["KVXFC_FreeLibrary"] = {false, {}, false, [](HostileOem &t) {
            EXPECT_EQ(KVXFC_FreeLibrary(), HBA_STATUS_OK);
            EXPECT_EQ(load_library_done, 0);
            t.expect_nothing_sent();
        }};
        e["KVXFC_GetNumberOfAdapters"] = {false, {}, false, [](HostileOem &t) {
            EXPECT_EQ(KVXFC_GetNumberOfAdapters(), t.loaded() ? kAdapters : 0u);
            t.expect_nothing_sent();
        }};
        // The index rows: the size dimension stands for the index (0, one
        // past the last, the last, 0xFFFFFFFF).
        e["KVXFC_GetAdapterName"] = {false, {"Name"}, true, [](HostileOem &t) {
            // Room for the longest name and no more: 8 characters of "vantrel-", 127 for the
            // model, a hyphen, 10 digits, enough for any 32-bit index, and the terminator, 147
            // bytes in all.
            Guarded name(8 + 127 + 1 + 10 + 1, "the name");
            uint32_t index = 0;
            switch (t.row().size) {
            case Size::Usual: case Size::Zero: index = 0; break;
            case Size::OneLess: index = kAdapters; break;
            case Size::Exact: index = kAdapters - 1; break;
            case Size::Max: index = 0xFFFFFFFFu; break;
            }
            const HBA_STATUS got = KVXFC_GetAdapterName(index, or_null<char>(t, "Name", name));
            if (t.null("Name")) return t.expect_refused(got, HBA_STATUS_ERROR_ARG, {&name});
            // An unloaded library has no adapters, so there even index 0 gets the answer of an
            // index past the end.
            const bool exists = t.loaded() && index < kAdapters;
            if (!exists) return t.expect_refused(got, HBA_STATUS_ERROR, {&name});
            EXPECT_EQ(got, HBA_STATUS_OK);
            EXPECT_EQ(std::string(name.as<char>()).rfind("vantrel-VT2562-", 0), 0u);
        }};
        e["KVXFC_OpenAdapter"] = {false, {"Name"}, false, [](HostileOem &t) {
            // The name of index 1, the port SetUp closed, so opening it again must give handle 2.
            // The buffer ends with the terminator, and reading on past it faults.
            const char text[] = "vantrel-VT2562-1";
            Guarded name(sizeof text, "the name");
            name.fill(std::vector<uint8_t>(text, text + sizeof text));
            const HBA_HANDLE got = KVXFC_OpenAdapter(or_null<char>(t, "Name", name));
            EXPECT_TRUE(name.unchanged());
            if (t.null("Name") || !t.loaded()) {
                EXPECT_EQ(got, 0u);
                return t.expect_nothing_sent();
            }
            EXPECT_EQ(got, kClosedHandle);
        }};
        e["KVXFC_CloseAdapter"] = {true, {}, false, [](HostileOem &t) {
            KVXFC_CloseAdapter(t.handle());
            t.expect_nothing_sent();
            // The close returns nothing, so its effect is read from a second call. With the handle
            // still open, KVXFC_NpivQosGetCap would answer HBA_STATUS_ERROR_ARG on the physical
            // port and HBA_STATUS_OK on the virtual one; an invalid handle therefore proves the
            // close on both.
            if (t.refusal() == HBA_STATUS_OK) {
                KV_NPIV_QOS_CAP cap{};
                EXPECT_EQ(KVXFC_NpivQosGetCap(t.handle(), &cap), HBA_STATUS_ERROR_INVALID_HANDLE)
                    << "closed";
            }
        }};
        for (const char *fn : {"KVXFC_GetAdapterAttributes", "KVXFC_GetAdapterAttributes2"}) {
            // The flag is captured by value because the runner is called long after this loop has
            // ended.
            const bool two = std::string(fn).back() == '2';
            e[fn] = {true, {"Attributes"}, false, [two](HostileOem &t) {
                Guarded a(sizeof(KVXFC_ADAPTERATTRIBUTES), "the attributes");
                auto *p = or_null<KVXFC_ADAPTERATTRIBUTES>(t, "Attributes", a);
                const HBA_STATUS got = two ? KVXFC_GetAdapterAttributes2(t.handle(), p)
                                           : KVXFC_GetAdapterAttributes(t.handle(), p);
                t.expect(got, HBA_STATUS_OK, HBA_STATUS_OK, {&a});
            }};
        }
        // A port index of 0xFFFFFFFF is expected to succeed on both ports, so the handle alone
        // decides which port is described.
        e["KVXFC_GetAdapterPortAttributes"] = {true, {"Attributes"}, false, [](HostileOem &t) {
            Guarded a(sizeof(KVXFC_PORTATTRIBUTES), "the port attributes");
            const HBA_STATUS got = KVXFC_GetAdapterPortAttributes(
                t.handle(), 0xFFFFFFFFu, or_null<KVXFC_PORTATTRIBUTES>(t, "Attributes", a));
            t.expect(got, HBA_STATUS_OK, HBA_STATUS_OK, {&a});
        }};
        e["KVXFC_GetDiscoveredPortAttributes"] = {true, {"Attributes"}, false, [](HostileOem &t) {
            Guarded a(sizeof(KVXFC_PORTATTRIBUTES), "the port attributes");
            const HBA_STATUS got = KVXFC_GetDiscoveredPortAttributes(
                t.handle(), 0, 0, or_null<KVXFC_PORTATTRIBUTES>(t, "Attributes", a));
            // The virtual port has discovered nothing.
            t.expect(got, HBA_STATUS_OK, HBA_STATUS_ERROR_ILLEGAL_INDEX, {&a});
            // expect() does not check the record for this code, so it is done here.
            if (t.vport() && t.refusal() == HBA_STATUS_OK) {
                EXPECT_TRUE(a.unchanged());
            }
        }};
        e["KVXFC_SendScsiCommand"] = {true, {"Request", "Data", "Length", "Response"}, true,
                                      run_scsi};
        e["KVXFC_QosEnable"] = {true, {}, false, [](HostileOem &t) {
            t.expect(KVXFC_QosEnable(t.handle()), HBA_STATUS_OK, HBA_STATUS_ERROR_ARG, {});
        }};
        e["KVXFC_QosDisable"] = {true, {}, false, [](HostileOem &t) {
            t.expect(KVXFC_QosDisable(t.handle()), HBA_STATUS_OK, HBA_STATUS_ERROR_ARG, {});
        }};
        e["KVXFC_QosGetConfig"] = {true, {"Config"}, true,
                                   [](HostileOem &t) { run_qos_config(t, false); }};
        e["KVXFC_QosSetConfig"] = {true, {"Config"}, true,
                                   [](HostileOem &t) { run_qos_config(t, true); }};
        // KVXFC_NpivQosCompRegister and KVXFC_NpivQosGetCap are made on the virtual port's own
        // handle and need no names in the record; the physical port refuses them.
        e["KVXFC_NpivQosCompRegister"] = {true, {"Record"}, false, [](HostileOem &t) {
            run_npiv_record(t, sizeof(KV_NPIV_QOS_PROP), false, [](HBA_HANDLE h, void *p) {
                return KVXFC_NpivQosCompRegister(h, static_cast<KV_NPIV_QOS_PROP *>(p));
            }, HBA_STATUS_ERROR_ARG, HBA_STATUS_OK);
        }};
        e["KVXFC_NpivQosGetCap"] = {true, {"Record"}, false, [](HostileOem &t) {
            run_npiv_record(t, sizeof(KV_NPIV_QOS_CAP), false, [](HBA_HANDLE h, void *p) {
                return KVXFC_NpivQosGetCap(h, static_cast<KV_NPIV_QOS_CAP *>(p));
            }, HBA_STATUS_ERROR_ARG, HBA_STATUS_OK);
        }};
        // From here the roles turn round: the call goes to the physical port, the record names the
        // virtual port it is about, and the virtual port's own handle is refused.
        e["KVXFC_NpivSetQos"] = {true, {"Record"}, false, [](HostileOem &t) {
            run_npiv_record(t, sizeof(KV_NPIV_QOS_PARAM), true, [](HBA_HANDLE h, void *p) {
                return KVXFC_NpivSetQos(h, static_cast<KV_NPIV_QOS_PARAM *>(p));
            }, HBA_STATUS_OK, HBA_STATUS_ERROR_ARG);
        }};
        e["KVXFC_NpivGetQos"] = {true, {"Record"}, false, [](HostileOem &t) {
            run_npiv_record(t, sizeof(KV_NPIV_QOS_PARAM), true, [](HBA_HANDLE h, void *p) {
                return KVXFC_NpivGetQos(h, static_cast<KV_NPIV_QOS_PARAM *>(p));
            }, HBA_STATUS_OK, HBA_STATUS_ERROR_ARG);
        }};
        e["KVXFC_NpivQosTuneSlo"] = {true, {"Record"}, false, [](HostileOem &t) {
            run_npiv_record(t, sizeof(KV_NPIV_QOS_PARAM), true, [](HBA_HANDLE h, void *p) {
                return KVXFC_NpivQosTuneSlo(h, static_cast<KV_NPIV_QOS_PARAM *>(p));
            }, HBA_STATUS_OK, HBA_STATUS_ERROR_ARG);
        }};
        e["KVXFC_NpivQosGetPerf"] = {true, {"Record"}, false, [](HostileOem &t) {
            run_npiv_record(t, sizeof(KV_NPIV_QOS_PERF), true, [](HBA_HANDLE h, void *p) {
                return KVXFC_NpivQosGetPerf(h, static_cast<KV_NPIV_QOS_PERF *>(p));
            }, HBA_STATUS_OK, HBA_STATUS_ERROR_ARG);
        }};
        e["KVXFC_NpivEnableQos"] = {true, {}, false, [](HostileOem &t) {
            t.expect(KVXFC_NpivEnableQos(t.handle()), HBA_STATUS_OK, HBA_STATUS_ERROR_ARG, {});
        }};
        e["KVXFC_NpivDisableQos"] = {true, {}, false, [](HostileOem &t) {
            t.expect(KVXFC_NpivDisableQos(t.handle()), HBA_STATUS_OK, HBA_STATUS_ERROR_ARG, {});
        }};
        e["KVXFC_NpivQosGetList"] = {true, {"List"}, true, run_list};
        return e;
    }();
    return m;
}

TEST_P(HostileOem, AnswersWithItsCode) {
    // The row carries just the function's name; its runner holds the call and the expectations.
    auto it = entries().find(row().fn);
    ASSERT_NE(it, entries().end()) << "no runner for " << row().fn;
    it->second.run(*this);
}

INSTANTIATE_TEST_SUITE_P(Table, HostileOem, ::testing::ValuesIn(table()),
                         [](const ::testing::TestParamInfo<Row> &i) { return i.param.name(); });

// ================================================================ coverage

std::set<std::string> exported_functions() {
    return vtfctest::hostile::exported_functions(VTHXP_PATH, {"KVXFC_"});
}

TEST(HostileOemTable, HasRowsForEveryExportedFunctionInEveryState) {
    const std::set<std::string> exported = exported_functions();
    // With an empty symbol list the loop over the exports would pass without checking anything, so
    // one known name is required first.
    ASSERT_TRUE(exported.count("KVXFC_RegisterLibrary")) << "nothing read from " << VTHXP_PATH;
    // entries() has 26 functions as well. A new export fails here even before its missing rows are
    // reported.
    EXPECT_EQ(exported.size(), 26u);
    vtfctest::hostile::expect_rows_for_every_export(
        exported, vtfctest::hostile::states_by_function(table()));
}

// Checks that table() made the rows it should, since a row left out would otherwise go unnoticed.
TEST(HostileOemTable, HandleTakersMeetEveryBadHandleAndEveryNull) {
    const std::vector<Row> rows = table();
    auto bad = vtfctest::hostile::bad_handles_by_function(rows);
    auto nulls = vtfctest::hostile::nulls_by_function(rows);
    std::map<std::string, std::set<Size>> sizes;
    // The states are merged here, so a sized function ends up with its four sizes however many
    // states tried them.
    for (const Row &r : rows)
        if (r.size != Size::Usual) sizes[r.fn].insert(r.size);
    for (const auto &[fn, e] : entries()) {
        if (e.takes_handle) {
            EXPECT_EQ(bad[fn].size(), 12u) << fn;
        }
        // For example, KVXFC_SendScsiCommand has to show four different null arguments, and
        // KVXFC_QosEnable none.
        EXPECT_EQ(nulls[fn].size(), e.pointers.size()) << fn;
        EXPECT_EQ(sizes[fn].size(), e.sized ? 4u : 0u) << fn;
    }
}

} // namespace
