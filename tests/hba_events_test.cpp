// The SNIA library's event buffer against simulated hosts: the five events
// and the proprietary ones translated, RSCN payloads byte by byte, the
// newest events kept when the caller has less room, other ports' events
// left in the ring, events the event machinery delivered from the driver,
// and no ring touched without a shared database.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "loaded_host.h"
#include "vt_events.h"
#include "vt_shdb.h"
#include "vt_wrappers_port.h"
#include "vthba.h"

namespace {

using vtfctest::json;

constexpr uint8_t kPat = 0xA5;

EXT_ASYNC_EVENT event(uint32_t code, uint32_t host_no, uint8_t a = 0, uint8_t b = 0,
                      uint8_t c = 0, uint8_t format = 0) {
    EXT_ASYNC_EVENT e{};
    e.AsyncEventCode = code;
    e.Payload.RSCN.RSCNInfo[0] = a;
    e.Payload.RSCN.RSCNInfo[1] = b;
    e.Payload.RSCN.RSCNInfo[2] = c;
    e.Payload.RSCN.AddrFormat = format;
    e.Payload.RSCN.host_no = host_no;
    return e;
}

std::vector<uint8_t> bytes_of(const void *p, size_t n) {
    const auto *b = static_cast<const uint8_t *>(p);
    return {b, b + n};
}

class HbaEvents : public vtfctest::LoadedHost {
protected:
    void SetUp() override {
        vt_debug = 0;
        std::system("rm -rf /tmp/vtnative_shared.dat");
    }
    void TearDown() override {
        if (load_library_done) vthba_FreeLibrary();
        vtfctest::LoadedHost::TearDown();
        std::system("rm -rf /tmp/vtnative_shared.dat");
    }
    HBA_HANDLE start() {
        use(vtfctest::dual_port_host());
        EXPECT_EQ(vthba_LoadLibrary(), HBA_STATUS_OK);
        char name[] = "vantrel-VT2562-0";
        const HBA_HANDLE h = vthba_OpenAdapter(name);
        EXPECT_EQ(h, HBA_HANDLE(1));
        return h;
    }
    // Puts events into every ring, as the event thread does.
    void deliver(const std::vector<EXT_ASYNC_EVENT> &events) {
        vt_shdb_guard lock;
        for (const EXT_ASYNC_EVENT &e : events) vtfcapi_add_portev_to_shared_mem(&e);
    }
    std::vector<HBA_EVENTINFO> buffer(size_t n) {
        std::vector<HBA_EVENTINFO> b(n);
        std::memset(b.data(), kPat, n * sizeof(HBA_EVENTINFO));
        return b;
    }
};

// Five events queued (link down, link up, RSCN, device update, link down)
// and room for three: the newest three in order; the first two are gone.
TEST_F(HbaEvents, NewestEventsThatFit) {
    const HBA_HANDLE h = start();
    deliver({event(EXT_DEF_LINK_DOWN, 5), event(EXT_DEF_LINK_UP, 5),
             event(EXT_DEF_RSCN, 5, 1, 2, 3, 0), event(EXT_DEF_DEVICE_UPDATE, 5),
             event(EXT_DEF_LINK_DOWN, 5)});
    std::vector<HBA_EVENTINFO> b = buffer(4);
    HBA_UINT32 n = 3;
    ASSERT_EQ(vthba_GetEventBuffer(h, b.data(), &n), HBA_STATUS_OK);
    ASSERT_EQ(n, 3u);
    EXPECT_EQ(b[0].EventCode, uint32_t(HBA_EVENT_RSCN));
    EXPECT_EQ(b[1].EventCode, uint32_t(HBA_EVENT_PROPRIETARY));
    EXPECT_EQ(b[2].EventCode, uint32_t(HBA_EVENT_LINK_DOWN));
    EXPECT_EQ(bytes_of(&b[3], sizeof b[3]), std::vector<uint8_t>(sizeof b[3], kPat))
        << "no entry past the room";
    // Drained: nothing is left for a second call.
    n = 3;
    ASSERT_EQ(vthba_GetEventBuffer(h, b.data(), &n), HBA_STATUS_OK);
    EXPECT_EQ(n, 0u);
}

TEST_F(HbaEvents, EveryCodeTranslated) {
    const HBA_HANDLE h = start();
    const struct {
        uint32_t driver;
        uint32_t code;
        bool link; // the link record's PortFcId is written (0); nothing else
    } rows[] = {
        {EXT_DEF_LIP_OCCURRED, HBA_EVENT_LIP_OCCURRED, true},
        {EXT_DEF_LINK_UP, HBA_EVENT_LINK_UP, true},
        {EXT_DEF_LINK_DOWN, HBA_EVENT_LINK_DOWN, true},
        {EXT_DEF_LIP_RESET, HBA_EVENT_LIP_RESET_OCCURRED, true},
        {EXT_DEF_DEVICE_UPDATE, HBA_EVENT_PROPRIETARY, false},
        {EXT_DEF_FIRMWARE_RESTART_DONE, HBA_EVENT_PROPRIETARY, false},
        {EXT_DEF_DPORT_DIAGNOSIS, HBA_EVENT_PROPRIETARY, false},
        {EXT_DEF_ELS, HBA_EVENT_PROPRIETARY, false},
        {0x1234, HBA_EVENT_PROPRIETARY, false},
    };
    std::vector<EXT_ASYNC_EVENT> evs;
    for (const auto &r : rows) evs.push_back(event(r.driver, 5, 9, 9, 9, 9));
    deliver(evs);
    std::vector<HBA_EVENTINFO> b = buffer(64);
    HBA_UINT32 n = 64;
    ASSERT_EQ(vthba_GetEventBuffer(h, b.data(), &n), HBA_STATUS_OK);
    ASSERT_EQ(n, sizeof rows / sizeof rows[0]);
    for (size_t i = 0; i < n; ++i) {
        SCOPED_TRACE(testing::Message() << "driver code 0x" << std::hex << rows[i].driver);
        EXPECT_EQ(b[i].EventCode, rows[i].code);
        const std::vector<uint8_t> ev = bytes_of(&b[i].Event, sizeof b[i].Event);
        std::vector<uint8_t> want(sizeof b[i].Event, kPat);
        if (rows[i].link) std::fill(want.begin(), want.begin() + 4, 0);
        EXPECT_EQ(ev, want) << "only the words the event names are written";
    }
}

TEST_F(HbaEvents, RscnPayloads) {
    const HBA_HANDLE h = start();
    deliver({event(EXT_DEF_RSCN, 5, 1, 2, 3, 0), event(EXT_DEF_RSCN, 5, 0xAA, 0xBB, 0xCC, 2)});
    std::vector<HBA_EVENTINFO> b = buffer(2);
    HBA_UINT32 n = 2;
    ASSERT_EQ(vthba_GetEventBuffer(h, b.data(), &n), HBA_STATUS_OK);
    ASSERT_EQ(n, 2u);
    const struct {
        std::vector<uint8_t> id, page;
    } want[] = {{{0, 1, 2, 3}, {0, 1, 2, 3}}, {{0, 0xAA, 0xBB, 0xCC}, {2, 0xAA, 0xBB, 0xCC}}};
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(b[i].EventCode, uint32_t(HBA_EVENT_RSCN));
        EXPECT_EQ(bytes_of(&b[i].Event.RSCN_EventInfo.PortFcId, 4), want[i].id);
        EXPECT_EQ(bytes_of(&b[i].Event.RSCN_EventInfo.NPortPage, 4), want[i].page);
        EXPECT_EQ(bytes_of(b[i].Event.RSCN_EventInfo.Reserved, 8), std::vector<uint8_t>(8, kPat));
    }
}

// Only this port's events; the other port's stay for its own caller.
TEST_F(HbaEvents, OtherPortsEventsStay) {
    const HBA_HANDLE h = start();
    char name6[] = "vantrel-VT2562-1";
    const HBA_HANDLE h6 = vthba_OpenAdapter(name6);
    ASSERT_EQ(h6, HBA_HANDLE(2));
    deliver({event(EXT_DEF_LINK_UP, 6), event(EXT_DEF_LINK_DOWN, 5), event(EXT_DEF_LIP_RESET, 6)});
    std::vector<HBA_EVENTINFO> b = buffer(8);
    HBA_UINT32 n = 8;
    ASSERT_EQ(vthba_GetEventBuffer(h, b.data(), &n), HBA_STATUS_OK);
    ASSERT_EQ(n, 1u);
    EXPECT_EQ(b[0].EventCode, uint32_t(HBA_EVENT_LINK_DOWN));
    n = 8;
    ASSERT_EQ(vthba_GetEventBuffer(h6, b.data(), &n), HBA_STATUS_OK);
    ASSERT_EQ(n, 2u);
    EXPECT_EQ(b[0].EventCode, uint32_t(HBA_EVENT_LINK_UP));
    EXPECT_EQ(b[1].EventCode, uint32_t(HBA_EVENT_LIP_RESET_OCCURRED));
}

// Room for none: the drained events are lost, the count 0; the entries
// untouched (a null buffer with no room is accepted).
TEST_F(HbaEvents, NoRoom) {
    const HBA_HANDLE h = start();
    deliver({event(EXT_DEF_LINK_UP, 5)});
    HBA_UINT32 n = 0;
    ASSERT_EQ(vthba_GetEventBuffer(h, nullptr, &n), HBA_STATUS_OK);
    EXPECT_EQ(n, 0u);
    std::vector<HBA_EVENTINFO> b = buffer(1);
    n = 1;
    ASSERT_EQ(vthba_GetEventBuffer(h, b.data(), &n), HBA_STATUS_OK);
    EXPECT_EQ(n, 0u) << "drained by the first call";
    // Null count, or a null buffer with room: refused, nothing drained.
    deliver({event(EXT_DEF_LINK_DOWN, 5)});
    EXPECT_EQ(vthba_GetEventBuffer(h, b.data(), nullptr), HBA_STATUS_ERROR_ARG);
    n = 4;
    EXPECT_EQ(vthba_GetEventBuffer(h, nullptr, &n), HBA_STATUS_ERROR_ARG);
    EXPECT_EQ(n, 4u);
    n = 1;
    ASSERT_EQ(vthba_GetEventBuffer(h, b.data(), &n), HBA_STATUS_OK);
    EXPECT_EQ(n, 1u);
    EXPECT_EQ(b[0].EventCode, uint32_t(HBA_EVENT_LINK_DOWN));
}

// Events the driver queued, fetched by the event machinery into the ring
// (what the event thread does every pass): the description's link up and
// RSCN of the demo host's first port.
TEST_F(HbaEvents, EventsFromTheDriver) {
    use(vtfcsim::Host::demo_description());
    ASSERT_EQ(vthba_LoadLibrary(), HBA_STATUS_OK);
    char name[64];
    ASSERT_EQ(vthba_GetAdapterName(0, name), HBA_STATUS_OK);
    const HBA_HANDLE h = vthba_OpenAdapter(name);
    ASSERT_NE(h, HBA_HANDLE_INVALID);
    vt_priv_db *pdb = vtfctest::port_of(5);
    ASSERT_EQ(vtfcapi_async_event_reg(pdb, 1, nullptr), 0);
    {
        vt_shdb_guard lock;
        vtfcapi_poll_for_events(pdb);
    }
    std::vector<HBA_EVENTINFO> b = buffer(8);
    HBA_UINT32 n = 8;
    ASSERT_EQ(vthba_GetEventBuffer(h, b.data(), &n), HBA_STATUS_OK);
    ASSERT_EQ(n, 2u);
    EXPECT_EQ(b[0].EventCode, uint32_t(HBA_EVENT_LINK_UP));
    EXPECT_EQ(b[1].EventCode, uint32_t(HBA_EVENT_RSCN));
    EXPECT_EQ(bytes_of(&b[1].Event.RSCN_EventInfo.PortFcId, 4),
              (std::vector<uint8_t>{0, 0x01, 0x02, 0x00}));
}

// Without a shared database (the file cannot be had): no ring is touched,
// no event is returned, and the call says it failed.
TEST_F(HbaEvents, NoDatabaseNoEvents) {
    ASSERT_EQ(mkdir("/tmp/vtnative_shared.dat", 0700), 0) << "a file that cannot be mapped";
    use(vtfctest::dual_port_host());
    ASSERT_EQ(vtfcapi_load_lib(), 0u);
    ASSERT_FALSE(vt_shdb_usable());
    uint32_t handle = 0;
    ASSERT_EQ(vtfcapi_open_adapter(vtfctest::port_of(5), 0, &handle), 0u);
    std::vector<HBA_EVENTINFO> b = buffer(4);
    HBA_UINT32 n = 4;
    host->clear_requests();
    EXPECT_EQ(vthba_GetEventBuffer(handle, b.data(), &n), HBA_STATUS_ERROR);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(bytes_of(b.data(), 4 * sizeof(HBA_EVENTINFO)),
              std::vector<uint8_t>(4 * sizeof(HBA_EVENTINFO), kPat));
    EXPECT_TRUE(host->requests().empty());
    vtfcapi_close_adapter(vtfctest::port_of(5));
}

} // namespace
