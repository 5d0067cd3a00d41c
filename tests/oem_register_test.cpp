// KVXFC_RegisterLibrary: all 25 slots of a table preset to a marker, each
// with its function in the order of the header; nothing loaded, nothing
// logged.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "kvxfcapi.h"
#include "log_capture.h"
#include "vt_lifecycle.h"

namespace {

using slot = void (*)(void);

// The table's functions in the header's slot order.
std::vector<std::pair<const char *, slot>> expected_slots() {
    // A row's position decides which slot it is compared with, while the name only appears in
    // failure messages. A slot added to or moved in the header needs the same change here. The
    // casts bring functions of different signatures to one pointer type so that they can be
    // compared; none is called through it.
    return {
        {"GetVersionHandler", reinterpret_cast<slot>(KVXFC_GetVersion)},
        {"LoadLibraryHandler", reinterpret_cast<slot>(KVXFC_LoadLibrary)},
        {"FreeLibraryHandler", reinterpret_cast<slot>(KVXFC_FreeLibrary)},
        {"GetNumberOfAdaptersHandler", reinterpret_cast<slot>(KVXFC_GetNumberOfAdapters)},
        {"GetAdapterNameHandler", reinterpret_cast<slot>(KVXFC_GetAdapterName)},
        {"OpenAdapterHandler", reinterpret_cast<slot>(KVXFC_OpenAdapter)},
        {"CloseAdapterHandler", reinterpret_cast<slot>(KVXFC_CloseAdapter)},
        {"GetAdapterAttributesHandler", reinterpret_cast<slot>(KVXFC_GetAdapterAttributes)},
        {"GetAdapterPortAttributesHandler", reinterpret_cast<slot>(KVXFC_GetAdapterPortAttributes)},
        {"GetDiscoveredPortAttributesHandler",
         reinterpret_cast<slot>(KVXFC_GetDiscoveredPortAttributes)},
        {"GetAdapterAttributes2Handler", reinterpret_cast<slot>(KVXFC_GetAdapterAttributes2)},
        {"SendScsiCommandHandler", reinterpret_cast<slot>(KVXFC_SendScsiCommand)},
        {"QosEnableHandler", reinterpret_cast<slot>(KVXFC_QosEnable)},
        {"QosDisableHandler", reinterpret_cast<slot>(KVXFC_QosDisable)},
        {"QosGetConfigHandler", reinterpret_cast<slot>(KVXFC_QosGetConfig)},
        {"QosSetConfigHandler", reinterpret_cast<slot>(KVXFC_QosSetConfig)},
        {"NpivQosCompRegisterHandler", reinterpret_cast<slot>(KVXFC_NpivQosCompRegister)},
        {"NpivQosGetCapHandler", reinterpret_cast<slot>(KVXFC_NpivQosGetCap)},
        {"NpivSetQosHandler", reinterpret_cast<slot>(KVXFC_NpivSetQos)},
        {"NpivGetQosHandler", reinterpret_cast<slot>(KVXFC_NpivGetQos)},
        {"NpivEnableQosHandler", reinterpret_cast<slot>(KVXFC_NpivEnableQos)},
        {"NpivDisableQosHandler", reinterpret_cast<slot>(KVXFC_NpivDisableQos)},
        {"NpivQosGetPerfHandler", reinterpret_cast<slot>(KVXFC_NpivQosGetPerf)},
        {"NpivQosTuneSloHandler", reinterpret_cast<slot>(KVXFC_NpivQosTuneSlo)},
        {"NpivQosGetListHandler", reinterpret_cast<slot>(KVXFC_NpivQosGetList)},
    };
}

TEST(OemRegister, FillsEverySlotOfAMarkerTableInHeaderOrder) {
    // The flat array is handed over as the struct further down, which works only while the struct
    // is exactly 25 pointers in size. A slot added to the header stops the build here, and the
    // array, the list and the count then have to change together.
    static_assert(sizeof(KVXFC_EntryPoints) == 25 * sizeof(slot), "25 slots");
    slot table[25];
    // The marker is not null, so a slot left alone can be told from one that was written with a
    // null pointer.
    const slot marker = reinterpret_cast<slot>(uintptr_t(0x5A5A5A5A));
    for (slot &s : table) s = marker;
    vtfctest::LogCapture log(0xFFFFFFFFu & ~VT_LOG_FILE);
    ASSERT_EQ(KVXFC_RegisterLibrary(reinterpret_cast<PKVXFC_ENTRYPOINTS>(table)), HBA_STATUS_OK);
    EXPECT_EQ(log.text(), "") << "registration logs nothing";
    // This reads a global, so it also depends on no earlier test in the same process leaving the
    // library loaded.
    EXPECT_EQ(load_library_done, 0) << "and loads nothing";
    const auto want = expected_slots();
    // An assertion rather than an expectation, because the loop below indexes the 25-element table
    // by the length of this list.
    ASSERT_EQ(want.size(), 25u);
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_NE(table[i], marker) << want[i].first << " left unfilled";
        EXPECT_EQ(table[i], want[i].second) << "slot " << i << " " << want[i].first;
    }
    // Again: the same table (registration may be repeated).
    for (slot &s : table) s = marker;
    // The markers were put back just above, so a second call that returned OK without writing
    // would fail in the loop below instead of passing on the first call's pointers.
    ASSERT_EQ(KVXFC_RegisterLibrary(reinterpret_cast<PKVXFC_ENTRYPOINTS>(table)), HBA_STATUS_OK);
    for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(table[i], want[i].second) << i;
}

// Goes through the struct's own members, where the compiler checks each handler's type against its
// function; the casts in the positional test hide such a mismatch.
TEST(OemRegister, SlotsByNameMatchTheirFunctions) {
    KVXFC_EntryPoints t;
    std::memset(&t, 0, sizeof t);
    ASSERT_EQ(KVXFC_RegisterLibrary(&t), HBA_STATUS_OK);
    EXPECT_EQ(t.GetAdapterAttributes2Handler, &KVXFC_GetAdapterAttributes2);
    EXPECT_EQ(t.GetDiscoveredPortAttributesHandler, &KVXFC_GetDiscoveredPortAttributes);
    EXPECT_EQ(t.NpivQosTuneSloHandler, &KVXFC_NpivQosTuneSlo);
    // One slot is also called through the table, and it answers although this test never loads the
    // library.
    EXPECT_EQ(t.GetVersionHandler(), 2u);
}

TEST(OemRegister, NullTableIsRefused) {
    EXPECT_EQ(KVXFC_RegisterLibrary(nullptr), HBA_STATUS_ERROR_ARG);
}

} // namespace
