// The SNIA library's registration: both tables filled slot by slot on
// tables preset to a marker, the two slots that are not ours left alone,
// the first 24 slots of the V2 table those of the V1 table; every unserved
// and do-nothing slot called through the table with pattern-filled
// arguments (result, arguments untouched, nothing logged, nothing sent);
// and what the shared library exports.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "dynamic_symbols.h"
#include "guarded_buffer.h"
#include "loaded_host.h"
#include "log_capture.h"
#include "vthba.h"

namespace {

using vtfctest::Guarded;

// The first 24 slots of the V2 table are the V1 table, in its order.
#define SAME_SLOT(s) \
    static_assert(offsetof(HBA_ENTRYPOINTS, s) == offsetof(HBA_ENTRYPOINTSV2, s), #s)
// Six slots, among them the first and the last of the V1 table, are checked at compile time. The
// slots in between are compared at run time when both tables are filled.
SAME_SLOT(GetVersionHandler);
SAME_SLOT(LoadLibraryHandler);
SAME_SLOT(GetAdapterAttributesHandler);
SAME_SLOT(SendCTPassThruHandler);
SAME_SLOT(GetEventBufferHandler);
SAME_SLOT(ReadCapacityHandler);
// The exact sizes also prove that the tables consist of pointers without padding. The helpers
// marked() and slot_of() depend on that when they treat a table as a row of equal slots.
static_assert(sizeof(HBA_ENTRYPOINTS) == 24 * sizeof(void *), "24 slots");
static_assert(sizeof(HBA_ENTRYPOINTSV2) == 54 * sizeof(void *), "54 slots");
static_assert(offsetof(HBA_ENTRYPOINTSV2, OpenAdapterByWWNHandler) == 24 * sizeof(void *),
              "the V2 slots follow the V1 ones");

using Fn = void (*)();
// Erases the signature so that functions of different types fit in one list. The result is only
// good for comparison; it has to be cast back to its true type before anybody calls it.
template <typename F> Fn fn(F f) { return reinterpret_cast<Fn>(f); }

// Every slot of the V2 table in its order: the function it must hold (null:
// the slot is not ours), its name, and whether another file than the
// library's own (hba_adapters.cpp, hba_unsupported.cpp) provides it.
struct Slot {
    // Counted in bytes from the start of the V2 table. For the first 24 slots the same offset is
    // valid in a V1 table, which the V1 test uses.
    size_t offset;
    const char *slot;
    // The function's name as written in the list. It doubles as the symbol name that the export
    // test looks up.
    const char *name; // nullptr: not set
    Fn want;
    // Used to work out which slots need a row in the test of the unserved calls; registration
    // treats both kinds alike.
    bool elsewhere;
};

// Offset, slot name, function name and address all come from the same two tokens, so a row cannot
// pair one function's text with another one's pointer.
#define S(slot, f) {offsetof(HBA_ENTRYPOINTSV2, slot), #slot, #f, fn(&f), false}
#define E(slot, f) {offsetof(HBA_ENTRYPOINTSV2, slot), #slot, #f, fn(&f), true}
// A row is still needed for a slot that is left alone, because the list is checked to be complete
// and in order.
#define UNSET(slot) {offsetof(HBA_ENTRYPOINTSV2, slot), #slot, nullptr, nullptr, false}

// Built on the first call and shared by the tests afterwards. The order is part of the data: row i
// must describe the slot at i times the pointer size, and the first 24 rows double as the V1 list.
const std::vector<Slot> &slots() {
    static const std::vector<Slot> s = {
        S(GetVersionHandler, vthba_GetVersion),
        S(LoadLibraryHandler, vthba_LoadLibrary),
        S(FreeLibraryHandler, vthba_FreeLibrary),
        S(GetNumberOfAdaptersHandler, vthba_GetNumberOfAdapters),
        S(GetAdapterNameHandler, vthba_GetAdapterName),
        S(OpenAdapterHandler, vthba_OpenAdapter),
        S(CloseAdapterHandler, vthba_CloseAdapter),
        S(GetAdapterAttributesHandler, vthba_GetAdapterAttributes),
        E(GetAdapterPortAttributesHandler, vthba_GetAdapterPortAttributes),
        E(GetPortStatisticsHandler, vthba_GetPortStatistics),
        E(GetDiscoveredPortAttributesHandler, vthba_GetDiscoveredPortAttributes),
        E(GetPortAttributesByWWNHandler, vthba_GetPortAttributesByWWN),
        E(SendCTPassThruHandler, vthba_SendCTPassThru),
        S(RefreshInformationHandler, vthba_RefreshInformation),
        S(ResetStatisticsHandler, vthba_ResetStatistics),
        E(GetFcpTargetMappingHandler, vthba_GetFcpTargetMapping),
        S(GetFcpPersistentBindingHandler, vthba_GetFcpPersistentBinding),
        E(GetEventBufferHandler, vthba_GetEventBuffer),
        E(SetRNIDMgmtInfoHandler, vthba_SetRNIDMgmtInfo),
        E(GetRNIDMgmtInfoHandler, vthba_GetRNIDMgmtInfo),
        E(SendRNIDHandler, vthba_SendRNID),
        E(ScsiInquiryHandler, vthba_SendScsiInquiry),
        E(ReportLUNsHandler, vthba_SendReportLUNs),
        E(ReadCapacityHandler, vthba_SendReadCapacity),
        S(OpenAdapterByWWNHandler, vthba_OpenAdapterByWWN),
        E(GetFcpTargetMappingV2Handler, vthba_FcpTargetMappingV2),
        E(SendCTPassThruV2Handler, vthba_SendCTPassThruV2),
        S(RefreshAdapterConfigurationHandler, vthba_RefreshAdapterConfiguration),
        S(GetBindingCapabilityHandler, vthba_GetBindingCapability),
        S(GetBindingSupportHandler, vthba_GetBindingSupport),
        S(SetBindingSupportHandler, vthba_SetBindingSupport),
        S(SetPersistentBindingV2Handler, vthba_SetPersistentBindingV2),
        S(GetPersistentBindingV2Handler, vthba_GetPersistentBindingV2),
        S(RemovePersistentBindingHandler, vthba_RemovePersistentBinding),
        S(RemoveAllPersistentBindingsHandler, vthba_RemoveAllPersistentBindings),
        S(SendRNIDV2Handler, vthba_SendRNIDV2),
        E(ScsiInquiryV2Handler, vthba_ScsiInquiryV2),
        E(ScsiReportLUNsV2Handler, vthba_ScsiReportLUNsV2),
        E(ScsiReadCapacityV2Handler, vthba_ScsiReadCapacityV2),
        S(GetVendorLibraryAttributesHandler, vthba_GetVendorLibraryAttributes),
        UNSET(RemoveCallbackHandler),
        S(RegisterForAdapterAddEventsHandler, vthba_RegisterForAdapterAddEvents),
        S(RegisterForAdapterEventsHandler, vthba_RegisterForAdapterEvents),
        UNSET(RegisterForAdapterPortEventsHandler),
        S(RegisterForAdapterPortStatEventsHandler, vthba_RegisterForAdapterPortStatEvents),
        S(RegisterForTargetEventsHandler, vthba_RegisterForTargetEvents),
        S(RegisterForLinkEventsHandler, vthba_RegisterForLinkEvents),
        S(SendRPLHandler, vthba_SendRPL),
        S(SendRPSHandler, vthba_SendRPS),
        S(SendSRLHandler, vthba_SendSRL),
        S(SendLIRRHandler, vthba_SendLIRR),
        E(GetFC4StatisticsHandler, vthba_GetFC4Statistics),
        S(GetFCPStatisticsHandler, vthba_GetFCPStatistics),
        E(SendRLSHandler, vthba_SendRLS),
    };
    return s;
}

// Copies the pointer out by offset, so one helper works for either table type. The offset must lie
// within the table that is passed.
Fn slot_of(const void *table, size_t offset) {
    Fn f;
    std::memcpy(&f, static_cast<const uint8_t *>(table) + offset, sizeof f);
    return f;
}

// A non-null value that is compared and not called. With null as the preset, a slot overwritten
// with null could not be told from one left alone.
const Fn kMarker = reinterpret_cast<Fn>(uintptr_t(0x5EED0000CAFEull));

// Fills the table as an array of pointers, which is valid only as long as the structure holds
// nothing else; the size assertions above guard that.
template <typename Table> Table marked() {
    Table t;
    Fn *p = reinterpret_cast<Fn *>(&t);
    for (size_t i = 0; i < sizeof t / sizeof(Fn); ++i) p[i] = kMarker;
    return t;
}

// Without this a forgotten or swapped row would weaken the tests that walk the list. With 8-byte
// pointers row 24, the first V2 addition, must have offset 192. Together with the asserted table
// size, 54 rows in order cover the whole table.
TEST(HbaRegister, TheTableListsEverySlotOnceInOrder) {
    ASSERT_EQ(slots().size(), 54u);
    for (size_t i = 0; i < slots().size(); ++i)
        EXPECT_EQ(slots()[i].offset, i * sizeof(Fn)) << slots()[i].slot;
}

TEST(HbaRegister, V2FillsFiftyTwoSlotsAndLeavesTwoAsTheCallerHadThem) {
    HBA_ENTRYPOINTSV2 t = marked<HBA_ENTRYPOINTSV2>();
    ASSERT_EQ(HBA_RegisterLibraryV2(&t), HBA_STATUS_OK);
    size_t written = 0;
    for (const Slot &s : slots()) {
        const Fn got = slot_of(&t, s.offset);
        // The two slots without a function must still hold the marker. Null would be wrong as
        // well, since that would wipe what the caller had put there.
        if (s.name == nullptr) {
            EXPECT_EQ(got, kMarker) << s.slot << " is not ours to fill";
            continue;
        }
        EXPECT_NE(got, kMarker) << s.slot << " was not filled";
        EXPECT_EQ(got, s.want) << s.slot << " should hold " << s.name;
        written += got != kMarker;
    }
    // 54 slots less the two left alone. The fixed number also fails when a row of the list is
    // turned into an unset one along with the code.
    EXPECT_EQ(written, 52u);
    // Again on the same table: the same contents.
    HBA_ENTRYPOINTSV2 again = t;
    // The copy already holds the functions and the two markers, so the byte comparison shows that
    // a second registration neither changes a filled slot nor reaches the two others.
    ASSERT_EQ(HBA_RegisterLibraryV2(&again), HBA_STATUS_OK);
    EXPECT_EQ(std::memcmp(&again, &t, sizeof t), 0);
}

TEST(HbaRegister, V1FillsItsTwentyFourSlotsAsTheFirstOfV2) {
    HBA_ENTRYPOINTS v1 = marked<HBA_ENTRYPOINTS>();
    HBA_ENTRYPOINTSV2 v2 = marked<HBA_ENTRYPOINTSV2>();
    ASSERT_EQ(HBA_RegisterLibrary(&v1), HBA_STATUS_OK);
    ASSERT_EQ(HBA_RegisterLibraryV2(&v2), HBA_STATUS_OK);
    // Compares the whole V1 table with the first 24 slots of the V2 one. Both were preset alike,
    // so two slots that were both left unfilled would also match; the loop below rules that out.
    EXPECT_EQ(std::memcmp(&v1, &v2, sizeof v1), 0);
    for (size_t i = 0; i < 24; ++i) {
        const Slot &s = slots()[i];
        EXPECT_NE(slot_of(&v1, s.offset), kMarker) << s.slot;
        EXPECT_EQ(slot_of(&v1, s.offset), s.want) << s.slot;
    }
}

TEST(HbaRegister, ANullTableIsRefused) {
    EXPECT_EQ(HBA_RegisterLibrary(nullptr), HBA_STATUS_ERROR_ARG);
    EXPECT_EQ(HBA_RegisterLibraryV2(nullptr), HBA_STATUS_ERROR_ARG);
}

// ------------------------------------------------------------ unserved slots

vtfctest::json one_port_host() {
    // No targets are needed, as the calls under test must not reach the host at all. The function
    // of the same name in the port tests does not clash, since each is in an unnamed namespace.
    return vtfctest::host_of(vtfctest::adapter("BIRCH2", "VT2562", 4, {vtfctest::port(0, 5, 1)}));
}

// Gives each case a loaded library, an open adapter and a registered table, so that an unserved
// call is refused although everything it could need is there.
class HbaUnserved : public vtfctest::LoadedHost {
protected:
    void SetUp() override {
        vtfctest::install_fault_handler();
        use(one_port_host());
        ASSERT_EQ(vthba_LoadLibrary(), HBA_STATUS_OK);
        char name[] = "vantrel-VT2562-0";
        handle_ = vthba_OpenAdapter(name);
        ASSERT_EQ(handle_, 1u);
        // The table starts out zeroed, so the two slots that registration leaves alone stay null
        // here and must not be called through it.
        ASSERT_EQ(HBA_RegisterLibraryV2(&t_), HBA_STATUS_OK);
        // Loading and opening may send requests of their own; clearing them last makes an empty
        // list mean that the tested call sent nothing.
        host->clear_requests();
    }
    HBA_ENTRYPOINTSV2 t_{};
    HBA_HANDLE handle_ = 0;
};

// Eight different bytes, A0 to A7, used wherever a call wants a name.
HBA_WWN pattern_wwn() {
    HBA_WWN w;
    for (int i = 0; i < 8; ++i) w.wwn[i] = uint8_t(0xA0 + i);
    return w;
}

// One call through the table: the slot, what it must return (nothing for
// the three that return nothing) and the call, given two pattern-filled
// guarded buffers and a pattern-filled size word.
struct UnservedCase {
    const char *slot;
    // False for the calls that return void. Their lambdas hand back 0 just to satisfy the common
    // signature, and that 0 is not compared.
    bool returns;
    // A plain number and not a status type, because the vendor library attributes call returns a
    // version number, 2, where the others return a status.
    HBA_UINT32 want;
    // The table is a parameter, so each row goes through the registered pointer and not straight
    // to the function. The two buffers are cast to whatever record the slot takes.
    std::function<HBA_UINT32(const HBA_ENTRYPOINTSV2 &, HBA_HANDLE, void *, void *, HBA_UINT32 *)>
        call;
};

TEST_F(HbaUnserved, TouchNothingLogNothingSendNothing) {
    const HBA_WWN w = pattern_wwn();
    constexpr HBA_UINT32 NS = HBA_STATUS_ERROR_NOT_SUPPORTED;
    // The three shapes match the callback types of the registrations: cb2 for adapter-add, adapter
    // and port statistics events, cb3 with a second name for target events, cb4 with a buffer and
    // its size for link events. None captures anything, so each converts to a plain function
    // pointer.
    auto cb2 = [](void *, HBA_WWN, HBA_UINT32) {};
    auto cb3 = [](void *, HBA_WWN, HBA_WWN, HBA_UINT32) {};
    auto cb4 = [](void *, HBA_WWN, HBA_UINT32, void *, HBA_UINT32) {};
    const std::vector<UnservedCase> cases = {
        {"RefreshInformationHandler", false, 0,
         [](auto &t, HBA_HANDLE h, void *, void *, HBA_UINT32 *) {
             t.RefreshInformationHandler(h);
             return 0u;
         }},
        {"ResetStatisticsHandler", false, 0,
         [](auto &t, HBA_HANDLE h, void *, void *, HBA_UINT32 *) {
             t.ResetStatisticsHandler(h, 0);
             return 0u;
         }},
        {"RefreshAdapterConfigurationHandler", false, 0,
         [](auto &t, HBA_HANDLE, void *, void *, HBA_UINT32 *) {
             t.RefreshAdapterConfigurationHandler();
             return 0u;
         }},
        {"GetVendorLibraryAttributesHandler", true, 2,
         [](auto &t, HBA_HANDLE, void *a, void *, HBA_UINT32 *) {
             // Returns its version number and still counts as a call that touches nothing: the
             // guarded record behind the first buffer must come back unchanged.
             return t.GetVendorLibraryAttributesHandler(static_cast<HBA_LIBRARYATTRIBUTES *>(a));
         }},
        {"GetFcpPersistentBindingHandler", true, NS,
         [](auto &t, HBA_HANDLE h, void *a, void *, HBA_UINT32 *) {
             return t.GetFcpPersistentBindingHandler(h, static_cast<HBA_FCPBINDING *>(a));
         }},
        {"OpenAdapterByWWNHandler", true, NS,
         [w](auto &t, HBA_HANDLE, void *a, void *, HBA_UINT32 *) {
             return t.OpenAdapterByWWNHandler(static_cast<HBA_HANDLE *>(a), w);
         }},
        {"GetBindingCapabilityHandler", true, NS,
         [w](auto &t, HBA_HANDLE h, void *a, void *, HBA_UINT32 *) {
             return t.GetBindingCapabilityHandler(h, w, static_cast<HBA_BIND_CAPABILITY *>(a));
         }},
        {"GetBindingSupportHandler", true, NS,
         [w](auto &t, HBA_HANDLE h, void *a, void *, HBA_UINT32 *) {
             return t.GetBindingSupportHandler(h, w, static_cast<HBA_BIND_CAPABILITY *>(a));
         }},
        {"SetBindingSupportHandler", true, NS,
         [w](auto &t, HBA_HANDLE h, void *, void *, HBA_UINT32 *) {
             return t.SetBindingSupportHandler(h, w, HBA_CAN_BIND_TO_D_ID | HBA_CAN_BIND_ANY_LUNS);
         }},
        {"SetPersistentBindingV2Handler", true, NS,
         [w](auto &t, HBA_HANDLE h, void *a, void *, HBA_UINT32 *) {
             // The binding list is input and holds nothing but the fill pattern, entry count
             // included, so the refusal must come without walking it.
             return t.SetPersistentBindingV2Handler(h, w, static_cast<const HBA_FCPBINDING2 *>(a));
         }},
        {"GetPersistentBindingV2Handler", true, NS,
         [w](auto &t, HBA_HANDLE h, void *a, void *, HBA_UINT32 *) {
             return t.GetPersistentBindingV2Handler(h, w, static_cast<HBA_FCPBINDING2 *>(a));
         }},
        {"RemovePersistentBindingHandler", true, NS,
         [w](auto &t, HBA_HANDLE h, void *a, void *, HBA_UINT32 *) {
             return t.RemovePersistentBindingHandler(h, w,
                                                     static_cast<const HBA_FCPBINDING2 *>(a));
         }},
        {"RemoveAllPersistentBindingsHandler", true, NS,
         [w](auto &t, HBA_HANDLE h, void *, void *, HBA_UINT32 *) {
             return t.RemoveAllPersistentBindingsHandler(h, w);
         }},
        {"SendRNIDV2Handler", true, NS,
         [w](auto &t, HBA_HANDLE h, void *a, void *, HBA_UINT32 *n) {
             // The size word holds the pattern too, so it gives no usable buffer length. It has to
             // come back unchanged and not set to zero or to a needed size.
             return t.SendRNIDV2Handler(h, w, w, 0x010203, 0xDF, a, n);
         }},
        {"RegisterForAdapterAddEventsHandler", true, NS,
         [cb2](auto &t, HBA_HANDLE, void *a, void *b, HBA_UINT32 *) {
             // The second buffer takes the place of the callback handle. It staying unchanged
             // means that no handle is given out for a registration that did not take place.
             return t.RegisterForAdapterAddEventsHandler(cb2, a, static_cast<HBA_CALLBACKHANDLE *>(b));
         }},
        {"RegisterForAdapterEventsHandler", true, NS,
         [cb2](auto &t, HBA_HANDLE h, void *a, void *b, HBA_UINT32 *) {
             return t.RegisterForAdapterEventsHandler(cb2, a, h,
                                                      static_cast<HBA_CALLBACKHANDLE *>(b));
         }},
        {"RegisterForAdapterPortStatEventsHandler", true, NS,
         [cb2, w](auto &t, HBA_HANDLE h, void *a, void *b, HBA_UINT32 *) {
             // This record is passed by value, so there is nothing to check after the call; the
             // fill only gives it defined contents.
             HBA_PORTSTATISTICS st;
             std::memset(&st, 0x77, sizeof st);
             return t.RegisterForAdapterPortStatEventsHandler(
                 cb2, a, h, w, st, HBA_EVENT_PORT_STAT_THRESHOLD,
                 static_cast<HBA_CALLBACKHANDLE *>(b));
         }},
        {"RegisterForTargetEventsHandler", true, NS,
         [cb3, w](auto &t, HBA_HANDLE h, void *a, void *b, HBA_UINT32 *) {
             return t.RegisterForTargetEventsHandler(cb3, a, h, w, w,
                                                     static_cast<HBA_CALLBACKHANDLE *>(b), 1);
         }},
        {"RegisterForLinkEventsHandler", true, NS,
         [cb4](auto &t, HBA_HANDLE h, void *a, void *b, HBA_UINT32 *) {
             // The first buffer is passed twice, as the user data and as the event buffer of 256
             // bytes, so one check afterwards covers both.
             return t.RegisterForLinkEventsHandler(cb4, a, a, 256, h,
                                                   static_cast<HBA_CALLBACKHANDLE *>(b));
         }},
        {"SendRPLHandler", true, NS,
         [w](auto &t, HBA_HANDLE h, void *a, void *, HBA_UINT32 *n) {
             return t.SendRPLHandler(h, w, w, 1, 0, a, n);
         }},
        {"SendRPSHandler", true, NS,
         [w](auto &t, HBA_HANDLE h, void *a, void *, HBA_UINT32 *n) {
             return t.SendRPSHandler(h, w, w, 1, w, 0, a, n);
         }},
        {"SendSRLHandler", true, NS,
         [w](auto &t, HBA_HANDLE h, void *a, void *, HBA_UINT32 *n) {
             return t.SendSRLHandler(h, w, w, 1, a, n);
         }},
        {"SendLIRRHandler", true, NS,
         [w](auto &t, HBA_HANDLE h, void *a, void *, HBA_UINT32 *n) {
             return t.SendLIRRHandler(h, w, w, 1, 2, a, n);
         }},
        {"GetFCPStatisticsHandler", true, NS,
         [](auto &t, HBA_HANDLE h, void *a, void *b, HBA_UINT32 *) {
             return t.GetFCPStatisticsHandler(h, static_cast<const HBA_SCSIID *>(a),
                                              static_cast<HBA_FC4STATISTICS *>(b));
         }},
    };
    // Every unserved and do-nothing slot has its row.
    std::set<std::string> listed;
    for (const UnservedCase &c : cases) listed.insert(c.slot);
    // Works out from the slot list which functions should have a row, so that a newly added stub
    // without one is reported by name.
    for (const Slot &s : slots()) {
        const std::string n = s.name ? s.name : "";
        // A slot counts when it has a function, is not provided elsewhere and is not one of the
        // eight served calls; the first of these is excluded by its offset, the other seven by
        // name. That is 54 slots less 2 unset, 20 provided elsewhere and 8 served, which makes 24.
        // A newly served call in the library's own files has to be added to this condition.
        const bool own_stub = s.name && !s.elsewhere && slots()[0].offset != s.offset &&
                              n != "vthba_LoadLibrary" && n != "vthba_FreeLibrary" &&
                              n != "vthba_GetNumberOfAdapters" && n != "vthba_GetAdapterName" &&
                              n != "vthba_OpenAdapter" && n != "vthba_CloseAdapter" &&
                              n != "vthba_GetAdapterAttributes";
        if (own_stub) {
            EXPECT_EQ(listed.count(s.slot), 1u) << s.slot << " has no row";
        }
    }
    EXPECT_EQ(cases.size(), 24u); // 20 unserved, 3 that do nothing, the library attributes

    for (const UnservedCase &c : cases) {
        SCOPED_TRACE(c.slot);
        // A handle of an open port and one of none: neither is looked at.
        for (HBA_HANDLE h : {handle_, HBA_HANDLE(77)}) {
            // New buffers for each handle, so that a write is reported for the very call that made
            // it. The second is sized for the FC-4 statistics record and also serves as the
            // callback handle.
            Guarded a(sizeof(HBA_LIBRARYATTRIBUTES), "the first record");
            Guarded b(sizeof(HBA_FC4STATISTICS), "the second record");
            Guarded n(sizeof(HBA_UINT32), "the size word");
            host->clear_requests();
            HBA_UINT32 got = 0;
            {
                // The capture covers both trace and error messages and lives only for this block,
                // so it sees the one call and nothing from the checks that follow.
                vtfctest::LogCapture log(VT_LOG_TRACE | VT_LOG_ERROR);
                got = c.call(t_, h, a.data(), b.data(), n.as<HBA_UINT32>());
                EXPECT_EQ(log.text(), "") << "logged";
            }
            if (c.returns) {
                EXPECT_EQ(got, c.want);
            }
            EXPECT_TRUE(a.unchanged()) << "the first record was written";
            EXPECT_TRUE(b.unchanged()) << "the second record was written";
            EXPECT_TRUE(n.unchanged()) << "the size word was written";
            expect_requests({});
        }
    }
}

// ------------------------------------------------------------ exports

// Every defined name of the dynamic symbol table, whatever its type.
std::set<std::string> exported_functions() {
    // Only the names are kept, as the tests ask whether a symbol is there and how it begins, not
    // for its address or kind.
    std::set<std::string> out;
    for (const auto &kv : vtfctest::dynamic_symbols(VTHXP_PATH)) out.insert(kv.first);
    return out;
}

TEST(HbaExports, RegistrationAndEntryPointsButNoInternalNames) {
    const std::set<std::string> exported = exported_functions();
    // The checks for forbidden prefixes pass trivially on an empty set, so a symbol table that
    // could not be read has to stop the test here.
    ASSERT_FALSE(exported.empty());
    EXPECT_EQ(exported.count("HBA_RegisterLibrary"), 1u);
    EXPECT_EQ(exported.count("HBA_RegisterLibraryV2"), 1u);
    for (const Slot &s : slots()) {
        if (s.name == nullptr) continue;
        // Every entry point is exported under its own name.
        EXPECT_EQ(exported.count(s.name), 1u) << s.name << " is not exported";
    }
    for (const std::string &n : exported) {
        // rfind with position 0 can match only at the very start, so a result other than 0 means
        // that the name does not begin with the prefix. A name that has it further inside is
        // allowed.
        EXPECT_NE(n.rfind("vtfcapi_", 0), 0u) << n << " is internal";
        EXPECT_NE(n.rfind("vtfccapi_", 0), 0u) << n << " is internal";
        // Only names that begin with HBA_ are restricted; the vthba_ entry points do not match, as
        // the prefix test is case-sensitive and anchored at the start.
        if (n.rfind("HBA_", 0) == 0) {
            EXPECT_TRUE(n == "HBA_RegisterLibrary" || n == "HBA_RegisterLibraryV2")
                << n << ": the loader exports the HBA_ names, not a vendor library";
        }
    }
}

} // namespace
