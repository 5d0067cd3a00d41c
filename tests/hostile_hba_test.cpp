// Hostile callers of the SNIA HBA API vendor library.  One table calls the
// two registration functions and every vthba_ entry point with null
// pointers in each pointer argument, handles that name no open port (0,
// 0xFFFFFFFF, 9999, a closed one) and, where a call takes sizes, declared
// sizes around what the call needs, in three states of the library: before
// the load, loaded with ports open, and after the free.  Every row states
// the code it expects.
//
// Caller buffers are guarded (tests/support/guarded_buffer.h): a call that
// touches bytes past the room it was given faults there, naming the
// buffer.  A refused call leaves every caller buffer as it was and sends
// nothing to the driver.
//
// A last test reads the library's dynamic symbol table: every exported
// registration and vthba_ function must have rows in every state, so a new
// entry point cannot be left out.  The vendor API's functions have their
// table in hostile_callers_test.cpp.
//
// Adding a function: an entry in entries() with its pointer arguments and
// a runner that makes the call for a row (see the runners below).

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "caller_fill.h"
#include "ct_requests.h"
#include "guarded_buffer.h"
#include "hostile_table.h"
#include "loaded_host.h"
#include "vt_lifecycle.h"
#include "vt_log.h"
#include "vt_ports.h"
#include "vt_events.h"
#include "vt_shdb.h"
#include "vthba.h"
#include "vtfcsim/host.h"
#include "hba_scsi.h" // vthba_SendScsiPassThru

using nlohmann::json;
using vtfctest::Guarded;
using vtfctest::hostile::Handle;
using vtfctest::hostile::kStates;
using vtfctest::hostile::Port;
using vtfctest::hostile::room_for;
using vtfctest::hostile::sizes_around;
using vtfctest::hostile::State;

namespace {

// ================================================================ the host

// Adapter index 0: BIRCH2 function 0 (host 5).
// Adapter index 1: BIRCH2 function 1 (host 6), closed again while the others
//                  stay open.
// Adapter index 2: FIR2 function 0 (host 7), converged.
// Adapter index 3: NPIV virtual port (host 9) on host 5.
json hostile_hba_host() {
    return vtfctest::hostile::birch_fir_host(
        "hostile-hba", json::array({vtfctest::hostile::host_port(0, 7, "20:00:00:1b:7a:17:00:03",
                                                                 "21:00:00:1b:7a:17:00:03")}));
}

constexpr uint32_t kAdapters = 4;
constexpr HBA_HANDLE kClosedHandle = 2;
const char *const kNames[kAdapters] = {"vantrel-VT2562-0", "vantrel-VT2562-1", "vantrel-VT8364-2",
                                       "vantrel-VT2562-3"};

// The states as the row names say them: unloaded by the free entry.
constexpr vtfctest::hostile::StateNames kStateNames{"BeforeLoad", "Loaded", "AfterFree"};
const Port kPorts[] = {Port::Birch, Port::Fir, Port::Vport};
const Handle kBadHandles[] = {Handle::Zero, Handle::Max, Handle::H9999, Handle::Closed};

// The handle of each port while open (adapter index + 1).
HBA_HANDLE handle_of(Port p) {
    switch (p) {
    case Port::Birch: return 1;
    case Port::Fir: return 3;
    case Port::Vport: return 4;
    }
    return 1;
}

// ================================================================ rows

struct Row : vtfctest::hostile::RowBase {
    bool takes_handle = true;

    std::string name() const { return head(kStateNames, takes_handle) + null_part(); }
};

std::ostream &operator<<(std::ostream &os, const Row &r) { return os << r.name(); }

class HostileHba;
using Runner = std::function<void(HostileHba &, const Row &)>;

// One function of the table: whether it takes a handle, its pointer
// arguments (each gets a null row), and the runner that makes the call.
struct Entry {
    bool takes_handle;
    std::vector<std::string> pointers;
    Runner run;
};

const std::map<std::string, Entry> &entries();
// The SCSI commands and the target mapping (their block below entries()).
void add_scsi_entries(std::map<std::string, Entry> &e);

std::vector<Row> table() {
    std::vector<Row> rows;
    for (const auto &[fn, e] : entries())
        for (State s : kStates) {
            Row base;
            base.fn = fn;
            base.state = s;
            base.takes_handle = e.takes_handle;
            if (!e.takes_handle) {
                vtfctest::hostile::add_with_nulls(rows, base, e.pointers);
                continue;
            }
            for (Port p : kPorts) {
                Row r = base;
                r.port = p;
                vtfctest::hostile::add_with_nulls(rows, r, e.pointers);
            }
            vtfctest::hostile::add_bad_handles(rows, base, kBadHandles);
        }
    return rows;
}

// ================================================================ fixture

class HostileHba : public vtfctest::hostile::TableFixture<Row> {
public:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(set_up(hostile_hba_host()));
        enter(row().state);
    }

    void enter(State s) {
        if (s != State::BeforeLoad) {
            ASSERT_EQ(vthba_LoadLibrary(), HBA_STATUS_OK);
            ASSERT_EQ(vthba_GetNumberOfAdapters(), kAdapters);
            for (uint32_t i = 0; i < kAdapters; ++i) {
                char name[64];
                std::snprintf(name, sizeof name, "%s", kNames[i]);
                ASSERT_EQ(vthba_OpenAdapter(name), i + 1) << name;
            }
            vthba_CloseAdapter(kClosedHandle);
            if (s == State::Unloaded) {
                ASSERT_EQ(vthba_FreeLibrary(), HBA_STATUS_OK);
                ASSERT_EQ(load_library_done, 0);
            }
        }
        host->clear_requests();
    }

    HBA_HANDLE handle() const {
        return HBA_HANDLE(
            vtfctest::hostile::handle_value(row().handle, handle_of(row().port), kClosedHandle));
    }
    // The row's handle names an open port.
    bool port_open() const { return loaded() && row().handle == Handle::Valid; }
    // A null pointer, or a handle of no open port: the refusal a
    // handle-taking call gives.  A null argument is refused before the
    // handle is looked at.
    HBA_STATUS refusal() const {
        if (!row().null_arg.empty()) return HBA_STATUS_ERROR_ARG;
        return HBA_STATUS_ERROR_INVALID_HANDLE;
    }
    bool refused() const { return !row().null_arg.empty() || !port_open(); }

    // A refused call: its code, every buffer as it was, nothing sent.
    void expect_refused(HBA_STATUS got, HBA_STATUS want,
                        std::initializer_list<const Guarded *> bufs) {
        EXPECT_EQ(got, want);
        vtfctest::hostile::expect_untouched(bufs, "the caller's buffer");
        expect_nothing_sent();
    }
};

// ================================================================ runners

void run_register_v1(HostileHba &t, const Row &) {
    Guarded table(sizeof(HBA_ENTRYPOINTS), "the V1 table");
    const HBA_STATUS got =
        HBA_RegisterLibrary(t.null("Table") ? nullptr : table.as<HBA_ENTRYPOINTS>());
    if (t.null("Table")) {
        t.expect_refused(got, HBA_STATUS_ERROR_ARG, {&table});
        return;
    }
    EXPECT_EQ(got, HBA_STATUS_OK);
    EXPECT_EQ(table.as<HBA_ENTRYPOINTS>()->GetVersionHandler, &vthba_GetVersion);
    t.expect_nothing_sent();
}

void run_register_v2(HostileHba &t, const Row &) {
    Guarded table(sizeof(HBA_ENTRYPOINTSV2), "the V2 table");
    const HBA_STATUS got =
        HBA_RegisterLibraryV2(t.null("Table") ? nullptr : table.as<HBA_ENTRYPOINTSV2>());
    if (t.null("Table")) {
        t.expect_refused(got, HBA_STATUS_ERROR_ARG, {&table});
        return;
    }
    EXPECT_EQ(got, HBA_STATUS_OK);
    EXPECT_EQ(table.as<HBA_ENTRYPOINTSV2>()->SendRPLHandler, &vthba_SendRPL);
    t.expect_nothing_sent();
}

void run_version(HostileHba &t, const Row &) {
    EXPECT_EQ(vthba_GetVersion(), HBA_UINT32(2));
    t.expect_nothing_sent();
}

void run_load(HostileHba &t, const Row &) {
    // Loaded: an earlier load's database is there (OK, nothing sent);
    // otherwise the load discovers the host again.
    EXPECT_EQ(vthba_LoadLibrary(), HBA_STATUS_OK);
    EXPECT_EQ(vthba_GetNumberOfAdapters(), kAdapters);
    if (t.loaded()) t.expect_nothing_sent();
}

void run_free(HostileHba &t, const Row &) {
    EXPECT_EQ(vthba_FreeLibrary(), HBA_STATUS_OK);
    EXPECT_EQ(load_library_done, 0);
    EXPECT_FALSE(vtfcapi_shared_db_ready());
    t.expect_nothing_sent();
}

void run_count(HostileHba &t, const Row &) {
    EXPECT_EQ(vthba_GetNumberOfAdapters(), t.loaded() ? kAdapters : 0u);
    t.expect_nothing_sent();
}

void run_name(HostileHba &t, const Row &r) {
    // The room of the longest name these adapters have, and no more.
    const size_t need = std::strlen(kNames[0]) + 1;
    for (uint32_t index : {0u, 2u, 3u, kAdapters, 0xFFFFFFFFu}) {
        Guarded buf(need, "the adapter name");
        const HBA_STATUS got =
            vthba_GetAdapterName(index, t.null("Name") ? nullptr : buf.as<char>());
        if (t.null("Name")) {
            t.expect_refused(got, HBA_STATUS_ERROR_ARG, {&buf});
        } else if (!t.loaded()) {
            // Not loaded: no shared database, so no names.
            t.expect_refused(got, HBA_STATUS_ERROR_INVALID_HANDLE, {&buf});
        } else if (index >= kAdapters) {
            t.expect_refused(got, HBA_STATUS_ERROR, {&buf});
        } else {
            EXPECT_EQ(got, HBA_STATUS_OK) << index;
            EXPECT_STREQ(buf.as<char>(), kNames[index]);
        }
    }
    (void)r;
}

void run_open(HostileHba &t, const Row &) {
    char name[64];
    std::snprintf(name, sizeof name, "%s", kNames[2]);
    const HBA_HANDLE got = vthba_OpenAdapter(t.null("Name") ? nullptr : name);
    if (t.null("Name") || !t.loaded()) {
        EXPECT_EQ(got, HBA_HANDLE_INVALID);
    } else {
        EXPECT_EQ(got, HBA_HANDLE(3));
    }
    t.expect_nothing_sent();
    char unknown[] = "vantrel-VT2562-9";
    EXPECT_EQ(vthba_OpenAdapter(unknown), HBA_HANDLE_INVALID);
}

void run_close(HostileHba &t, const Row &) {
    vthba_CloseAdapter(t.handle());
    if (t.port_open()) {
        // Closed: the handle is stale now.
        Guarded attrs(sizeof(HBA_ADAPTERATTRIBUTES), "the attributes");
        EXPECT_EQ(vthba_GetAdapterAttributes(t.handle(), attrs.as<HBA_ADAPTERATTRIBUTES>()),
                  HBA_STATUS_ERROR_INVALID_HANDLE);
        EXPECT_TRUE(attrs.unchanged());
    }
    t.expect_nothing_sent();
}

void run_attributes(HostileHba &t, const Row &) {
    Guarded attrs(sizeof(HBA_ADAPTERATTRIBUTES), "the adapter attributes");
    const HBA_STATUS got = vthba_GetAdapterAttributes(
        t.handle(), t.null("Attributes") ? nullptr : attrs.as<HBA_ADAPTERATTRIBUTES>());
    if (t.refused()) {
        t.expect_refused(got, t.refusal(), {&attrs});
        return;
    }
    EXPECT_EQ(got, HBA_STATUS_OK);
    EXPECT_EQ(attrs.as<HBA_ADAPTERATTRIBUTES>()->NumberOfPorts, 1u);
}

// The calls that do nothing and the unserved ones: whatever the state,
// handle or arguments, their result (if any), no argument touched, nothing
// sent.
void run_noop(HostileHba &t, const Row &r) {
    const HBA_HANDLE h = t.handle();
    if (r.fn == "vthba_RefreshInformation") vthba_RefreshInformation(h);
    else if (r.fn == "vthba_ResetStatistics") vthba_ResetStatistics(h, 0);
    else if (r.fn == "vthba_RefreshAdapterConfiguration") vthba_RefreshAdapterConfiguration();
    t.expect_nothing_sent();
}

void run_vendor_attributes(HostileHba &t, const Row &) {
    Guarded attrs(sizeof(HBA_LIBRARYATTRIBUTES), "the library attributes");
    EXPECT_EQ(vthba_GetVendorLibraryAttributes(
                  t.null("Attributes") ? nullptr : attrs.as<HBA_LIBRARYATTRIBUTES>()),
              HBA_UINT32(2));
    EXPECT_TRUE(attrs.unchanged());
    t.expect_nothing_sent();
}

// An unserved entry point called through a function taking the row's
// handle and guarded buffers for its pointer arguments.
using Unserved = std::function<HBA_STATUS(HostileHba &, HBA_HANDLE, void *)>;

Runner unserved(Unserved call) {
    return [call](HostileHba &t, const Row &) {
        Guarded buf(512, "the unserved call's record");
        const HBA_STATUS got = call(t, t.handle(), t.null("Buffer") ? nullptr : buf.data());
        t.expect_refused(got, HBA_STATUS_ERROR_NOT_SUPPORTED, {&buf});
    };
}

HBA_WWN wwn_of(uint8_t b) {
    HBA_WWN w;
    std::memset(w.wwn, b, sizeof w.wwn);
    return w;
}

// ---- ports, statistics, fabric services, RNID, RLS, events: begin
// (hba_ports.cpp, hba_fabric.cpp, hba_events.cpp)

// The port's own name.
HBA_WWN own_wwpn(Port p) {
    HBA_WWN w{};
    const uint8_t birch[8] = {0x21, 0, 0, 0x1b, 0x7a, 0x17, 0x00, 0x01};
    const uint8_t fir[8] = {0x21, 0, 0, 0x1b, 0x7a, 0x17, 0x00, 0x03};
    const uint8_t vport[8] = {0x21, 0, 0, 0x1b, 0x7a, 0x17, 0x80, 0x01};
    std::memcpy(w.wwn, p == Port::Birch ? birch : p == Port::Fir ? fir : vport, 8);
    return w;
}
uint64_t host_no_of(Port p) { return p == Port::Birch ? 5 : p == Port::Fir ? 7 : 9; }

// A call that fills one record of `size` bytes: refused rows leave it and
// send nothing; the others give HBA_STATUS_OK and `check` looks at the
// record.
using RecordCall = std::function<HBA_STATUS(HBA_HANDLE, void *)>;
Runner record_runner(size_t size, const char *null_name, RecordCall call,
                     std::function<void(HostileHba &, const Guarded &)> check) {
    return [=](HostileHba &t, const Row &) {
        Guarded rec(size, "the record");
        const HBA_STATUS got = call(t.handle(), t.null(null_name) ? nullptr : rec.data());
        if (t.refused()) {
            t.expect_refused(got, t.refusal(), {&rec});
            return;
        }
        EXPECT_EQ(got, HBA_STATUS_OK);
        check(t, rec);
    };
}

// RNID (72-byte reply) and RLS (28-byte reply): a buffer and its size.
void run_reply_call(HostileHba &t, HBA_UINT32 need,
                    const std::function<HBA_STATUS(HBA_HANDLE, void *, HBA_UINT32 *)> &call) {
    if (t.null("Size") || t.null("Buffer")) {
        Guarded buf(need, "the reply");
        HBA_UINT32 size = need;
        const HBA_STATUS got = call(t.handle(), t.null("Buffer") ? nullptr : buf.data(),
                                    t.null("Size") ? nullptr : &size);
        t.expect_refused(got, HBA_STATUS_ERROR_ARG, {&buf});
        EXPECT_EQ(size, need);
        return;
    }
    for (HBA_UINT32 declared : sizes_around(need)) {
        SCOPED_TRACE(testing::Message() << "declared size " << declared);
        Guarded buf(room_for(declared, need), "the reply");
        HBA_UINT32 size = declared;
        t.host->clear_requests();
        const HBA_STATUS got = call(t.handle(), buf.data(), &size);
        if (t.refused()) {
            t.expect_refused(got, t.refusal(), {&buf});
            EXPECT_EQ(size, declared);
        } else if (declared < need) {
            EXPECT_EQ(got, HBA_STATUS_ERROR_MORE_DATA);
            EXPECT_TRUE(buf.unchanged()) << "nothing written into a short buffer";
            EXPECT_EQ(size, declared);
        } else {
            EXPECT_EQ(got, HBA_STATUS_OK);
            EXPECT_EQ(buf.data()[0], 0x02) << "LS_ACC";
            EXPECT_EQ(size, declared) << "the size is left as it was";
        }
    }
}

// CT V1 and V2: the request in a buffer of its exact size; responses of
// sizes around the answer's length (learnt from a first V2 call).
void run_ct(HostileHba &t, const Row &r) {
    const bool v2 = r.fn == "vthba_SendCTPassThruV2";
    const std::vector<uint8_t> gid = vtfctest::gid_ft_request();
    Guarded req(gid.size(), "the CT request");
    req.fill(gid);
    auto call = [&](void *rq, HBA_UINT32 rq_size, void *rsp, HBA_UINT32 *rsp_size) {
        return v2 ? vthba_SendCTPassThruV2(t.handle(), own_wwpn(r.port), rq, rq_size, rsp,
                                           rsp_size)
                  : vthba_SendCTPassThru(t.handle(), rq, rq_size, rsp, rsp_size ? *rsp_size : 0);
    };
    if (!r.null_arg.empty()) {
        Guarded rsp(64, "the CT response");
        HBA_UINT32 size = 64;
        const HBA_STATUS got =
            call(t.null("Request") ? nullptr : req.data(), HBA_UINT32(gid.size()),
                 t.null("Response") ? nullptr : rsp.data(), t.null("Size") ? nullptr : &size);
        t.expect_refused(got, HBA_STATUS_ERROR_ARG, {&req, &rsp});
        return;
    }
    HBA_UINT32 need = 64;
    if (t.port_open()) {
        std::vector<uint8_t> full(4096);
        need = 4096;
        ASSERT_EQ(vthba_SendCTPassThruV2(t.handle(), own_wwpn(r.port), req.data(),
                                         HBA_UINT32(gid.size()), full.data(), &need),
                  HBA_STATUS_OK);
        ASSERT_GT(need, 16u);
    }
    for (HBA_UINT32 declared : sizes_around(need)) {
        SCOPED_TRACE(testing::Message() << "declared response size " << declared);
        Guarded rsp(room_for(declared, need), "the CT response");
        HBA_UINT32 size = declared;
        t.host->clear_requests();
        const HBA_STATUS got = call(req.data(), HBA_UINT32(gid.size()), rsp.data(), &size);
        if (t.refused()) {
            t.expect_refused(got, t.refusal(), {&req, &rsp});
            continue;
        }
        EXPECT_EQ(got, HBA_STATUS_OK);
        EXPECT_TRUE(req.unchanged()) << "the request is not written";
        if (v2) {
            EXPECT_EQ(size, declared < need ? declared : need);
        }
    }
    // A request longer than the driver's length field: refused before it
    // is read or sent.
    if (t.port_open()) {
        Guarded rsp(16, "the CT response");
        HBA_UINT32 size = 16;
        t.host->clear_requests();
        const HBA_STATUS got = call(req.data(), 0xFFFFFFFFu, rsp.data(), &size);
        t.expect_refused(got, HBA_STATUS_ERROR_ARG, {&req, &rsp});
    }
}

// The event buffer: room in entries around the one event waiting.
void run_events(HostileHba &t, const Row &r) {
    if (t.null("Count") || t.null("Buffer")) {
        Guarded buf(sizeof(HBA_EVENTINFO), "the events");
        HBA_UINT32 n = 1;
        const HBA_STATUS got =
            vthba_GetEventBuffer(t.handle(), t.null("Buffer") ? nullptr : buf.as<HBA_EVENTINFO>(),
                                 t.null("Count") ? nullptr : &n);
        t.expect_refused(got, HBA_STATUS_ERROR_ARG, {&buf});
        EXPECT_EQ(n, 1u);
        return;
    }
    for (HBA_UINT32 room : {0u, 1u, 2u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(testing::Message() << "room " << room);
        if (t.port_open()) {
            vt_shdb_guard lock;
            EXT_ASYNC_EVENT e{};
            e.AsyncEventCode = EXT_DEF_LINK_UP;
            e.Payload.RSCN.host_no = uint32_t(host_no_of(r.port));
            vtfcapi_add_portev_to_shared_mem(&e);
        }
        // One event waits: a buffer of one entry is the room it needs.
        Guarded buf(room == 0 ? 0 : sizeof(HBA_EVENTINFO), "the events");
        HBA_UINT32 n = room;
        t.host->clear_requests();
        const HBA_STATUS got = vthba_GetEventBuffer(t.handle(), buf.as<HBA_EVENTINFO>(), &n);
        if (t.refused()) {
            t.expect_refused(got, t.refusal(), {&buf});
            EXPECT_EQ(n, room);
            continue;
        }
        EXPECT_EQ(got, HBA_STATUS_OK);
        EXPECT_EQ(n, room == 0 ? 0u : 1u);
        if (room != 0) {
            EXPECT_EQ(buf.as<HBA_EVENTINFO>()->EventCode, HBA_UINT32(HBA_EVENT_LINK_UP));
        }
        t.expect_nothing_sent();
    }
}

void add_port_entries(std::map<std::string, Entry> &e) {
    e.emplace("vthba_GetAdapterPortAttributes",
              Entry{true, {"Attributes"},
                    record_runner(
                        sizeof(HBA_PORTATTRIBUTES), "Attributes",
                        [](HBA_HANDLE h, void *b) {
                            return vthba_GetAdapterPortAttributes(
                                h, 0xFFFFFFFF, static_cast<HBA_PORTATTRIBUTES *>(b));
                        },
                        [](HostileHba &t, const Guarded &g) {
                            const HBA_WWN w = own_wwpn(t.row().port);
                            EXPECT_EQ(
                                std::memcmp(g.as<HBA_PORTATTRIBUTES>()->PortWWN.wwn, w.wwn, 8), 0);
                        })});
    // Index 0 exists on the physical ports (two targets each); the virtual
    // port has discovered none.  Indices beyond 16 bits name no port and
    // are refused before anything is sent.
    e.emplace("vthba_GetDiscoveredPortAttributes",
              Entry{true, {"Attributes"}, [](HostileHba &t, const Row &r) {
                        for (HBA_UINT32 index : {0u, 0x10000u, 0xFFFFFFFFu}) {
                            SCOPED_TRACE(index);
                            Guarded rec(sizeof(HBA_PORTATTRIBUTES), "the attributes");
                            t.host->clear_requests();
                            const HBA_STATUS got = vthba_GetDiscoveredPortAttributes(
                                t.handle(), 0, index,
                                t.null("Attributes") ? nullptr : rec.as<HBA_PORTATTRIBUTES>());
                            if (t.refused()) {
                                t.expect_refused(got, t.refusal(), {&rec});
                            } else if (index > 0xFFFF) {
                                t.expect_refused(got, HBA_STATUS_ERROR_ILLEGAL_INDEX, {&rec});
                            } else if (r.port == Port::Vport) {
                                EXPECT_EQ(got, HBA_STATUS_ERROR_ILLEGAL_INDEX);
                                EXPECT_TRUE(rec.unchanged());
                            } else {
                                EXPECT_EQ(got, HBA_STATUS_OK);
                                EXPECT_EQ(rec.as<HBA_PORTATTRIBUTES>()->PortSpeed, 1u);
                            }
                        }
                    }});
    e.emplace("vthba_GetPortAttributesByWWN",
              Entry{true, {"Attributes"}, [](HostileHba &t, const Row &r) {
                        for (bool own : {true, false}) {
                            Guarded rec(sizeof(HBA_PORTATTRIBUTES), "the attributes");
                            const HBA_WWN w = own ? own_wwpn(r.port) : wwn_of(0x77);
                            const HBA_STATUS got = vthba_GetPortAttributesByWWN(
                                t.handle(), w,
                                t.null("Attributes") ? nullptr : rec.as<HBA_PORTATTRIBUTES>());
                            if (t.refused()) {
                                t.expect_refused(got, t.refusal(), {&rec});
                            } else if (own) {
                                EXPECT_EQ(got, HBA_STATUS_OK);
                            } else {
                                EXPECT_EQ(got, HBA_STATUS_ERROR_ILLEGAL_WWN);
                                EXPECT_TRUE(rec.unchanged());
                            }
                        }
                    }});
    e.emplace("vthba_GetPortStatistics",
              Entry{true, {"Statistics"},
                    record_runner(
                        sizeof(HBA_PORTSTATISTICS), "Statistics",
                        [](HBA_HANDLE h, void *b) {
                            return vthba_GetPortStatistics(h, 0,
                                                           static_cast<HBA_PORTSTATISTICS *>(b));
                        },
                        [](HostileHba &, const Guarded &g) {
                            EXPECT_EQ(g.as<HBA_PORTSTATISTICS>()->TxWords, -1);
                        })});
    e.emplace("vthba_GetFC4Statistics",
              Entry{true, {"Statistics"}, [](HostileHba &t, const Row &r) {
                        for (HBA_UINT8 type : {HBA_UINT8(0x01), HBA_UINT8(0x08), HBA_UINT8(0x05)}) {
                            SCOPED_TRACE(unsigned(type));
                            Guarded rec(sizeof(HBA_FC4STATISTICS), "the statistics");
                            t.host->clear_requests();
                            const HBA_STATUS got = vthba_GetFC4Statistics(
                                t.handle(), own_wwpn(r.port), type,
                                t.null("Statistics") ? nullptr : rec.as<HBA_FC4STATISTICS>());
                            if (t.refused()) {
                                t.expect_refused(got, t.refusal(), {&rec});
                            } else if (type == 0x05) {
                                t.expect_refused(got, HBA_STATUS_ERROR_UNSUPPORTED_FC4, {&rec});
                            } else {
                                EXPECT_EQ(got, HBA_STATUS_OK);
                            }
                        }
                    }});
    e.emplace("vthba_SendCTPassThru", Entry{true, {"Request", "Response"}, run_ct});
    e.emplace("vthba_SendCTPassThruV2", Entry{true, {"Request", "Response", "Size"}, run_ct});
    e.emplace("vthba_SendRNID", Entry{true, {"Buffer", "Size"}, [](HostileHba &t, const Row &) {
                  // The BIRCH2's second port answers for its name.
                  HBA_WWN other{};
                  const uint8_t p6[8] = {0x21, 0, 0, 0x1b, 0x7a, 0x17, 0x00, 0x02};
                  std::memcpy(other.wwn, p6, 8);
                  run_reply_call(t, 72, [&](HBA_HANDLE h, void *b, HBA_UINT32 *s) {
                      return vthba_SendRNID(h, other, PORT_WWN, b, s);
                  });
              }});
    e.emplace("vthba_SendRLS", Entry{true, {"Buffer", "Size"}, [](HostileHba &t, const Row &r) {
                  const HBA_WWN own = own_wwpn(r.port);
                  run_reply_call(t, 28, [&](HBA_HANDLE h, void *b, HBA_UINT32 *s) {
                      return vthba_SendRLS(h, own, own, b, s);
                  });
              }});
    e.emplace("vthba_SetRNIDMgmtInfo",
              Entry{true, {"Info"},
                    record_runner(
                        sizeof(HBA_MGMTINFO), "Info",
                        [](HBA_HANDLE h, void *b) {
                            return vthba_SetRNIDMgmtInfo(h, static_cast<HBA_MGMTINFO *>(b));
                        },
                        [](HostileHba &, const Guarded &g) {
                            EXPECT_TRUE(g.unchanged()) << "the record is only read";
                        })});
    e.emplace("vthba_GetRNIDMgmtInfo",
              Entry{true, {"Info"},
                    record_runner(
                        sizeof(HBA_MGMTINFO), "Info",
                        [](HBA_HANDLE h, void *b) {
                            return vthba_GetRNIDMgmtInfo(h, static_cast<HBA_MGMTINFO *>(b));
                        },
                        [](HostileHba &, const Guarded &g) {
                            EXPECT_EQ(g.as<HBA_MGMTINFO>()->unittype, 0x07u);
                        })});
    e.emplace("vthba_GetEventBuffer", Entry{true, {"Buffer", "Count"}, run_events});
}
// ---- ports, statistics, fabric services, RNID, RLS, events: end

const std::map<std::string, Entry> &entries() {
    static const std::map<std::string, Entry> m = [] {
        std::map<std::string, Entry> e = {
            {"HBA_RegisterLibrary", {false, {"Table"}, run_register_v1}},
            {"HBA_RegisterLibraryV2", {false, {"Table"}, run_register_v2}},
            {"vthba_GetVersion", {false, {}, run_version}},
            {"vthba_LoadLibrary", {false, {}, run_load}},
            {"vthba_FreeLibrary", {false, {}, run_free}},
            {"vthba_GetNumberOfAdapters", {false, {}, run_count}},
            {"vthba_GetAdapterName", {false, {"Name"}, run_name}},
            {"vthba_OpenAdapter", {false, {"Name"}, run_open}},
            {"vthba_CloseAdapter", {true, {}, run_close}},
            {"vthba_GetAdapterAttributes", {true, {"Attributes"}, run_attributes}},
            {"vthba_RefreshInformation", {true, {}, run_noop}},
            {"vthba_ResetStatistics", {true, {}, run_noop}},
            {"vthba_RefreshAdapterConfiguration", {false, {}, run_noop}},
            {"vthba_GetVendorLibraryAttributes", {false, {"Attributes"}, run_vendor_attributes}},
        };
        // The unserved entry points, each with one buffer for its record.
        const HBA_WWN w = wwn_of(0x21);
        auto add = [&](const char *fn, Unserved call) {
            e.emplace(fn, Entry{true, {"Buffer"}, unserved(std::move(call))});
        };
        add("vthba_GetFcpPersistentBinding", [](HostileHba &, HBA_HANDLE h, void *b) {
            return vthba_GetFcpPersistentBinding(h, static_cast<HBA_FCPBINDING *>(b));
        });
        add("vthba_OpenAdapterByWWN", [w](HostileHba &, HBA_HANDLE, void *b) {
            return vthba_OpenAdapterByWWN(static_cast<HBA_HANDLE *>(b), w);
        });
        add("vthba_GetBindingCapability", [w](HostileHba &, HBA_HANDLE h, void *b) {
            return vthba_GetBindingCapability(h, w, static_cast<HBA_BIND_CAPABILITY *>(b));
        });
        add("vthba_GetBindingSupport", [w](HostileHba &, HBA_HANDLE h, void *b) {
            return vthba_GetBindingSupport(h, w, static_cast<HBA_BIND_CAPABILITY *>(b));
        });
        add("vthba_SetBindingSupport", [w](HostileHba &, HBA_HANDLE h, void *) {
            return vthba_SetBindingSupport(h, w, HBA_CAN_BIND_TO_D_ID);
        });
        add("vthba_SetPersistentBindingV2", [w](HostileHba &, HBA_HANDLE h, void *b) {
            return vthba_SetPersistentBindingV2(h, w, static_cast<const HBA_FCPBINDING2 *>(b));
        });
        add("vthba_GetPersistentBindingV2", [w](HostileHba &, HBA_HANDLE h, void *b) {
            return vthba_GetPersistentBindingV2(h, w, static_cast<HBA_FCPBINDING2 *>(b));
        });
        add("vthba_RemovePersistentBinding", [w](HostileHba &, HBA_HANDLE h, void *b) {
            return vthba_RemovePersistentBinding(h, w, static_cast<const HBA_FCPBINDING2 *>(b));
        });
        add("vthba_RemoveAllPersistentBindings", [w](HostileHba &, HBA_HANDLE h, void *) {
            return vthba_RemoveAllPersistentBindings(h, w);
        });
        add("vthba_SendRNIDV2", [w](HostileHba &, HBA_HANDLE h, void *b) {
            HBA_UINT32 size = 256;
            return vthba_SendRNIDV2(h, w, w, 0x010203, 0xDF, b, &size);
        });
        add("vthba_RegisterForAdapterAddEvents", [](HostileHba &, HBA_HANDLE, void *b) {
            return vthba_RegisterForAdapterAddEvents(nullptr, b,
                                                     static_cast<HBA_CALLBACKHANDLE *>(b));
        });
        add("vthba_RegisterForAdapterEvents", [](HostileHba &, HBA_HANDLE h, void *b) {
            return vthba_RegisterForAdapterEvents(nullptr, b, h,
                                                  static_cast<HBA_CALLBACKHANDLE *>(b));
        });
        add("vthba_RegisterForAdapterPortStatEvents", [w](HostileHba &, HBA_HANDLE h, void *b) {
            HBA_PORTSTATISTICS st{};
            return vthba_RegisterForAdapterPortStatEvents(
                nullptr, b, h, w, st, HBA_EVENT_PORT_STAT_THRESHOLD,
                static_cast<HBA_CALLBACKHANDLE *>(b));
        });
        add("vthba_RegisterForTargetEvents", [w](HostileHba &, HBA_HANDLE h, void *b) {
            return vthba_RegisterForTargetEvents(nullptr, b, h, w, w,
                                                 static_cast<HBA_CALLBACKHANDLE *>(b), 1);
        });
        add("vthba_RegisterForLinkEvents", [](HostileHba &, HBA_HANDLE h, void *b) {
            return vthba_RegisterForLinkEvents(nullptr, b, b, 512, h,
                                               static_cast<HBA_CALLBACKHANDLE *>(b));
        });
        add("vthba_SendRPL", [w](HostileHba &, HBA_HANDLE h, void *b) {
            HBA_UINT32 size = 256;
            return vthba_SendRPL(h, w, w, 1, 0, b, &size);
        });
        add("vthba_SendRPS", [w](HostileHba &, HBA_HANDLE h, void *b) {
            HBA_UINT32 size = 256;
            return vthba_SendRPS(h, w, w, 1, w, 0, b, &size);
        });
        add("vthba_SendSRL", [w](HostileHba &, HBA_HANDLE h, void *b) {
            HBA_UINT32 size = 256;
            return vthba_SendSRL(h, w, w, 1, b, &size);
        });
        add("vthba_SendLIRR", [w](HostileHba &, HBA_HANDLE h, void *b) {
            HBA_UINT32 size = 256;
            return vthba_SendLIRR(h, w, w, 1, 0, b, &size);
        });
        add("vthba_GetFCPStatistics", [](HostileHba &, HBA_HANDLE h, void *b) {
            return vthba_GetFCPStatistics(h, static_cast<const HBA_SCSIID *>(b),
                                          static_cast<HBA_FC4STATISTICS *>(b));
        });
        add_port_entries(e); // ports, statistics, fabric services, RNID, RLS, events
        add_scsi_entries(e);
        return e;
    }();
    return m;
}

// ---- SCSI commands and target mapping (hba_scsi.cpp, hba_mapping.cpp): begin

// The first target each port sees (the simulator's names for target 0 of
// a host number); the virtual port sees none, so a name the driver does
// not know there.
HBA_WWN scsi_target_of(Port p) {
    const uint8_t seq = p == Port::Fir ? 0x70 : 0x50; // host 7 or 5, target 0
    HBA_WWN w{{0x50, 0x01, 0xb7, 0xa1, 0x70, 0xc8, 0x00, seq}};
    return w;
}
bool port_sees_targets(const HostileHba &t) { return t.row().port != Port::Vport; }
bool all_of_zero(const Guarded &g) { return vtfctest::all_bytes(g.data(), g.size(), 0); }

// The rooms a row tries (sizes_around, room_for): 0, one less than needed,
// exactly, and 0xFFFFFFFF over a buffer of the room needed (the call may
// touch no more).

enum class ScsiCmd { Inquiry, ReadCapacity, ReportLuns };
// Bytes each answers here: standard INQUIRY data, READ CAPACITY(10), and
// REPORT LUNS of the default two LUNs.
HBA_UINT32 scsi_need(ScsiCmd c) {
    return c == ScsiCmd::Inquiry ? 36 : c == ScsiCmd::ReadCapacity ? 8 : 24;
}

// A V1 command: null buffers with a room, bad handles, every room.
Runner scsi_v1(ScsiCmd cmd) {
    return [cmd](HostileHba &t, const Row &) {
        const HBA_UINT32 need = scsi_need(cmd);
        for (HBA_UINT32 declared : sizes_around(need)) {
            SCOPED_TRACE(testing::Message() << "declared size " << declared);
            t.host->clear_requests();
            Guarded rsp(room_for(declared, need), "the response");
            Guarded sense(18, "the sense");
            void *r = t.null("Response") ? nullptr : rsp.data();
            void *s = t.null("Sense") ? nullptr : sense.data();
            const HBA_WWN w = scsi_target_of(t.row().port);
            HBA_STATUS got = HBA_STATUS_ERROR_NOT_SUPPORTED;
            switch (cmd) {
            case ScsiCmd::Inquiry:
                got = vthba_SendScsiInquiry(t.handle(), w, 0, 0, 0, r, declared, s, 18);
                break;
            case ScsiCmd::ReadCapacity:
                got = vthba_SendReadCapacity(t.handle(), w, 0, r, declared, s, 18);
                break;
            case ScsiCmd::ReportLuns:
                got = vthba_SendReportLUNs(t.handle(), w, r, declared, s, 18);
                break;
            }
            const bool null_with_room = t.null("Sense") || (t.null("Response") && declared != 0);
            if (null_with_room) {
                t.expect_refused(got, HBA_STATUS_ERROR_ARG, {&rsp, &sense});
            } else if (!t.port_open()) {
                t.expect_refused(got, HBA_STATUS_ERROR_INVALID_HANDLE, {&rsp, &sense});
            } else if (!port_sees_targets(t)) {
                EXPECT_EQ(got, HBA_STATUS_ERROR_ILLEGAL_WWN);
                EXPECT_TRUE(rsp.unchanged());
            } else if (t.null("Response")) {
                // No data buffer (and a room of 0): the V1 commands move
                // data, and the passthrough refuses a command without.
                EXPECT_EQ(got, HBA_STATUS_ERROR);
                EXPECT_EQ(t.host->requests().size(), 1u) << "the name resolution only";
            } else {
                EXPECT_EQ(got, HBA_STATUS_OK);
                EXPECT_TRUE(all_of_zero(sense)) << "no sense: the room is cleared";
            }
        }
    };
}

// A V2 command: the size and status pointers and the buffers, every room.
Runner scsi_v2(ScsiCmd cmd) {
    return [cmd](HostileHba &t, const Row &) {
        const HBA_UINT32 need = scsi_need(cmd);
        for (HBA_UINT32 declared : sizes_around(need)) {
            SCOPED_TRACE(testing::Message() << "declared size " << declared);
            t.host->clear_requests();
            Guarded rsp(room_for(declared, need), "the response");
            Guarded sense(18, "the sense");
            HBA_UINT32 rs = declared, ss = 18;
            HBA_UINT8 st = 0xEE;
            void *r = t.null("Response") ? nullptr : rsp.data();
            void *s = t.null("Sense") ? nullptr : sense.data();
            HBA_UINT32 *prs = t.null("ResponseSize") ? nullptr : &rs;
            HBA_UINT32 *pss = t.null("SenseSize") ? nullptr : &ss;
            HBA_UINT8 *pst = t.null("ScsiStatus") ? nullptr : &st;
            const HBA_WWN w = scsi_target_of(t.row().port);
            HBA_STATUS got = HBA_STATUS_ERROR_NOT_SUPPORTED;
            switch (cmd) {
            case ScsiCmd::Inquiry:
                got = vthba_ScsiInquiryV2(t.handle(), HBA_WWN{}, w, 0, 0, 0, r, prs, pst, s, pss);
                break;
            case ScsiCmd::ReadCapacity:
                got = vthba_ScsiReadCapacityV2(t.handle(), HBA_WWN{}, w, 0, r, prs, pst, s, pss);
                break;
            case ScsiCmd::ReportLuns:
                got = vthba_ScsiReportLUNsV2(t.handle(), HBA_WWN{}, w, r, prs, pst, s, pss);
                break;
            }
            const bool refused_args = t.null("ResponseSize") || t.null("SenseSize") ||
                                      t.null("ScsiStatus") || t.null("Sense") ||
                                      (t.null("Response") && declared != 0);
            if (refused_args) {
                t.expect_refused(got, HBA_STATUS_ERROR_ARG, {&rsp, &sense});
                EXPECT_EQ(rs, declared);
                EXPECT_EQ(ss, 18u);
                EXPECT_EQ(st, 0xEE);
            } else if (!t.port_open()) {
                t.expect_refused(got, HBA_STATUS_ERROR_INVALID_HANDLE, {&rsp, &sense});
                EXPECT_EQ(rs, declared);
            } else if (!port_sees_targets(t)) {
                EXPECT_EQ(got, HBA_STATUS_ERROR_ILLEGAL_WWN);
                EXPECT_TRUE(rsp.unchanged());
            } else {
                // A room of 0 sends the command without data: what the
                // target sends is all overrun, and none of it is copied.
                EXPECT_EQ(got, HBA_STATUS_OK);
                EXPECT_EQ(rs, HBA_UINT32(room_for(declared, need)));
                EXPECT_EQ(st, 0);
                EXPECT_EQ(ss, 0u);
            }
        }
    };
}

// The passthrough by SCSI address: the CDB, the response and its size
// pointer, the sense buffer.
void run_scsi_passthru(HostileHba &t, const Row &) {
    const HBA_UINT32 need = 36;
    for (HBA_UINT32 declared : sizes_around(need)) {
        SCOPED_TRACE(testing::Message() << "declared size " << declared);
        t.host->clear_requests();
        HBA_UINT8 cdb[6] = {0x12, 0, 0, 0, 36, 0};
        Guarded rsp(room_for(declared, need), "the response");
        Guarded sense(18, "the sense");
        HBA_UINT32 rs = declared;
        const EXT_SCSI_ADDR addr{0, 0, 0};
        const HBA_STATUS got = vthba_SendScsiPassThru(
            t.handle(), addr, t.null("Cdb") ? nullptr : cdb, 6, nullptr, 0,
            t.null("Response") ? nullptr : rsp.data(), t.null("ResponseSize") ? nullptr : &rs,
            t.null("Sense") ? nullptr : sense.data(), 18);
        EXPECT_EQ(rs, declared) << "the size is read, never written";
        if (t.null("Cdb") || t.null("Sense") || t.null("ResponseSize") ||
            (t.null("Response") && declared != 0)) {
            t.expect_refused(got, HBA_STATUS_ERROR_ARG, {&rsp, &sense});
        } else if (!t.port_open()) {
            t.expect_refused(got, HBA_STATUS_ERROR_INVALID_HANDLE, {&rsp, &sense});
        } else if (t.null("Response")) {
            EXPECT_EQ(got, HBA_STATUS_ERROR) << "no data buffer, no room";
            EXPECT_TRUE(rsp.unchanged());
        } else if (!port_sees_targets(t)) {
            EXPECT_NE(got, HBA_STATUS_OK) << "no target 0 on the virtual port";
            EXPECT_TRUE(rsp.unchanged());
        } else {
            EXPECT_EQ(got, HBA_STATUS_OK);
        }
    }
}

// The mappings: a null record, and rooms around the entries that exist
// (asked first with room 0), the buffer never larger than needed.
template <typename Mapping, typename Entry>
void run_mapping_rows(HostileHba &t,
                      const std::function<HBA_STATUS(HBA_HANDLE, Mapping *)> &call) {
    if (t.null("Mapping") || t.refused()) {
        Guarded rec(sizeof(Mapping), "the mapping");
        const HBA_STATUS got = call(t.handle(), t.null("Mapping") ? nullptr : rec.as<Mapping>());
        t.expect_refused(got, t.refusal(), {&rec});
        return;
    }
    Guarded probe(offsetof(Mapping, entry), "the counting mapping");
    probe.as<Mapping>()->NumberOfEntries = 0;
    ASSERT_EQ(call(t.handle(), probe.as<Mapping>()), HBA_STATUS_ERROR_MORE_DATA);
    const HBA_UINT32 need = probe.as<Mapping>()->NumberOfEntries;
    EXPECT_EQ(need, port_sees_targets(t) ? 4u : 0u) << "two targets of two LUNs";
    // With nothing to map, one less than 0 is the largest room.
    for (HBA_UINT32 declared : sizes_around(need)) {
        SCOPED_TRACE(testing::Message() << "declared entries " << declared);
        const size_t room = room_for(declared, need);
        Guarded rec(offsetof(Mapping, entry) + room * sizeof(Entry), "the mapping");
        rec.as<Mapping>()->NumberOfEntries = declared;
        const HBA_STATUS got = call(t.handle(), rec.as<Mapping>());
        EXPECT_EQ(got, declared < need || declared == 0 ? HBA_STATUS_ERROR_MORE_DATA
                                                        : HBA_STATUS_OK);
        EXPECT_EQ(rec.as<Mapping>()->NumberOfEntries, need);
    }
}

void add_scsi_entries(std::map<std::string, Entry> &e) {
    const std::vector<std::string> v1 = {"Response", "Sense"};
    const std::vector<std::string> v2 = {"Response", "ResponseSize", "ScsiStatus", "Sense",
                                         "SenseSize"};
    e.emplace("vthba_SendScsiInquiry", Entry{true, v1, scsi_v1(ScsiCmd::Inquiry)});
    e.emplace("vthba_SendReadCapacity", Entry{true, v1, scsi_v1(ScsiCmd::ReadCapacity)});
    e.emplace("vthba_SendReportLUNs", Entry{true, v1, scsi_v1(ScsiCmd::ReportLuns)});
    e.emplace("vthba_ScsiInquiryV2", Entry{true, v2, scsi_v2(ScsiCmd::Inquiry)});
    e.emplace("vthba_ScsiReadCapacityV2", Entry{true, v2, scsi_v2(ScsiCmd::ReadCapacity)});
    e.emplace("vthba_ScsiReportLUNsV2", Entry{true, v2, scsi_v2(ScsiCmd::ReportLuns)});
    e.emplace("vthba_SendScsiPassThru",
              Entry{true, {"Cdb", "Response", "ResponseSize", "Sense"}, run_scsi_passthru});
    e.emplace("vthba_GetFcpTargetMapping",
              Entry{true, {"Mapping"}, [](HostileHba &t, const Row &) {
                        run_mapping_rows<HBA_FCPTARGETMAPPING, HBA_FCPSCSIENTRY>(
                            t, [](HBA_HANDLE h, HBA_FCPTARGETMAPPING *m) {
                                return vthba_GetFcpTargetMapping(h, m);
                            });
                    }});
    e.emplace("vthba_FcpTargetMappingV2",
              Entry{true, {"Mapping"}, [](HostileHba &t, const Row &) {
                        run_mapping_rows<HBA_FCPTARGETMAPPINGV2, HBA_FCPSCSIENTRYV2>(
                            t, [](HBA_HANDLE h, HBA_FCPTARGETMAPPINGV2 *m) {
                                return vthba_FcpTargetMappingV2(h, HBA_WWN{}, m);
                            });
                    }});
}

// ---- SCSI commands and target mapping: end

TEST_P(HostileHba, AnswersWithItsCode) {
    const Row &r = GetParam();
    auto it = entries().find(r.fn);
    ASSERT_NE(it, entries().end()) << "no runner for " << r.fn;
    it->second.run(*this, r);
}

INSTANTIATE_TEST_SUITE_P(Table, HostileHba, ::testing::ValuesIn(table()),
                         [](const ::testing::TestParamInfo<Row> &i) { return i.param.name(); });

// ================================================================ coverage

// The registration and vthba_ functions libvthxp.so exports, from its
// dynamic symbol table.
std::set<std::string> exported_functions() {
    return vtfctest::hostile::exported_functions(VTHXP_PATH, {"HBA_RegisterLibrary", "vthba_"});
}

TEST(HostileHbaTable, HasRowsForEveryExportedFunctionInEveryState) {
    const std::set<std::string> exported = exported_functions();
    ASSERT_TRUE(exported.count("HBA_RegisterLibraryV2")) << "nothing read from " << VTHXP_PATH;
    vtfctest::hostile::expect_rows_for_every_export(
        exported, vtfctest::hostile::states_by_function(table()));
}

// Functions that take a handle meet every bad handle in every state, and
// each pointer argument is null in some row.
TEST(HostileHbaTable, HandleTakersMeetEveryBadHandleAndEveryNull) {
    const std::vector<Row> rows = table();
    auto bad = vtfctest::hostile::bad_handles_by_function(rows);
    auto nulls = vtfctest::hostile::nulls_by_function(rows);
    for (const auto &[fn, e] : entries()) {
        if (e.takes_handle) {
            EXPECT_EQ(bad[fn].size(), 12u) << fn;
        }
        EXPECT_EQ(nulls[fn].size(), e.pointers.size()) << fn;
    }
}

} // namespace
