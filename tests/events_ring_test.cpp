// The event rings of the shared file, written and read directly (the
// process joins with no ports, so its event thread ends at once and never
// writes): wrapping, squeezing, reads per port, bounded indexes, host
// numbers that do not fit an event, and no ring without a database.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "events_test_util.h"
#include "vt_events.h"
#include "vt_shdb.h"

using namespace evtest;

namespace {

EXT_ASYNC_EVENT ev(uint32_t serial, uint32_t host, uint32_t code = EXT_DEF_RSCN) {
    EXT_ASYNC_EVENT e{};
    e.AsyncEventCode = code;
    e.Payload.RSCN.RSCNInfo[0] = uint8_t(serial >> 16);
    e.Payload.RSCN.RSCNInfo[1] = uint8_t(serial >> 8);
    e.Payload.RSCN.RSCNInfo[2] = uint8_t(serial);
    e.Payload.RSCN.AddrFormat = 1;
    e.Payload.RSCN.host_no = host;
    return e;
}

uint32_t serial_of(const EXT_ASYNC_EVENT &e) {
    return uint32_t(e.Payload.RSCN.RSCNInfo[0]) << 16 | uint32_t(e.Payload.RSCN.RSCNInfo[1]) << 8 |
           e.Payload.RSCN.RSCNInfo[2];
}

vt_priv_db port(uint64_t host_no) {
    vt_priv_db p{};
    p.host_no = host_no;
    return p;
}

class Rings : public ::testing::Test {
protected:
    void SetUp() override {
        std::system("rm -f /tmp/vtnative_shared.dat");
        int fd = 0;
        ASSERT_EQ(vtfcapi_open_database(&fd), 0);
        ASSERT_EQ(api_library_instance, 0);
        ASSERT_TRUE(vt_shdb_usable());
    }
    void TearDown() override { vtfcapi_close_database(0); }

    vtapi_hbaptevq_t &ring(int j) { return api_shared_data->hbaptevq[j]; }
    void deliver(const EXT_ASYNC_EVENT &e) {
        vt_shdb_guard lock;
        vtfcapi_add_portev_to_shared_mem(&e);
    }
    std::vector<EXT_ASYNC_EVENT> drain(uint64_t host_no, uint8_t inst = 0) {
        EXT_ASYNC_EVENT buf[EXT_DEF_MAX_AEN_PER_PORT + 1];
        std::memset(buf, 0xEE, sizeof buf);
        uint32_t n = 777;
        vt_priv_db p = port(host_no);
        {
            vt_shdb_guard lock;
            EXPECT_EQ(vtfcapi_empty_sh_portevq(inst, &p, buf, &n), 0);
        }
        EXPECT_LE(n, uint32_t(EXT_DEF_MAX_AEN_PER_PORT));
        // Nothing written past what was taken.
        EXPECT_EQ(buf[EXT_DEF_MAX_AEN_PER_PORT].AsyncEventCode, 0xEEEEEEEEu);
        return std::vector<EXT_ASYNC_EVENT>(buf, buf + std::min<uint32_t>(n, EXT_DEF_MAX_AEN_PER_PORT));
    }
};

TEST_F(Rings, EveryRingInUseGetsEveryEventAndOthersNone) {
    api_shared_data->libinst_flags[3] = LIBINST_INSTANCE_EXIST; // another process
    api_shared_data->libinst_flags[5] = LIBINST_ASSIGNED;       // taken, not in use
    deliver(ev(1, 5));
    for (int j : {0, 3}) {
        EXPECT_EQ(ring(j).q_tail, 1);
        EXPECT_EQ(serial_of(ring(j).eventbuf[0]), 1u);
    }
    EXPECT_EQ(ring(5).q_tail, 0);
    EXPECT_EQ(ring(5).eventbuf[0].AsyncEventCode, 0u);
}

TEST_F(Rings, ElevenHundredEventsWrapOverTheOldest) {
    for (uint32_t i = 1; i <= 1100; ++i) deliver(ev(i, 5));
    // 1024 fill the ring; with no hole the writer starts again at 0.
    EXPECT_EQ(ring(0).q_tail, 1100 - 1024);
    for (uint32_t k = 0; k < 1024; ++k) {
        const uint32_t want = k < 76 ? 1025 + k : k + 1;
        ASSERT_EQ(serial_of(ring(0).eventbuf[k]), want) << "record " << k;
    }
}

TEST_F(Rings, NextEventAfterTenTakenFromAFullRingLandsAt1014) {
    // Ten events of port 6 spread through a full ring of port 5's.
    for (uint32_t i = 0; i < 1024; ++i) deliver(ev(i, i % 100 == 7 && i < 1000 ? 6 : 5));
    ASSERT_EQ(ring(0).q_tail, 1024);
    auto got = drain(6);
    ASSERT_EQ(got.size(), 10u); // records 7, 107, ..., 907
    for (size_t k = 0; k < got.size(); ++k) EXPECT_EQ(serial_of(got[k]), 7 + 100 * k);

    deliver(ev(5000, 5));
    EXPECT_EQ(ring(0).q_tail, 1015);
    EXPECT_EQ(serial_of(ring(0).eventbuf[1014]), 5000u);
    // Squeezing kept the order of what stayed and left no hole before 1015.
    uint32_t prev = 0;
    for (uint32_t k = 0; k < 1014; ++k) {
        ASSERT_NE(ring(0).eventbuf[k].AsyncEventCode, 0u) << k;
        if (k) {
            ASSERT_GT(serial_of(ring(0).eventbuf[k]), prev) << k;
        }
        prev = serial_of(ring(0).eventbuf[k]);
    }
    for (uint32_t k = 1015; k < 1024; ++k) EXPECT_EQ(ring(0).eventbuf[k].AsyncEventCode, 0u);
}

TEST_F(Rings, MoreThanSixtyFourOfOnePortNeedSeveralReads) {
    for (uint32_t i = 0; i < 150; ++i) deliver(ev(i, 5));
    std::vector<size_t> sizes;
    uint32_t next = 0;
    for (int r = 0; r < 4; ++r) {
        auto got = drain(5);
        sizes.push_back(got.size());
        for (auto &e : got) EXPECT_EQ(serial_of(e), next++);
        EXPECT_EQ(ring(0).q_head, 0);
    }
    EXPECT_EQ(sizes, (std::vector<size_t>{64, 64, 22, 0}));
}

TEST_F(Rings, AReadLeavesOtherPortsEventsInPlace) {
    for (uint32_t i = 0; i < 40; ++i) deliver(ev(i, i % 2 ? 6 : 5));
    auto got = drain(5);
    ASSERT_EQ(got.size(), 20u);
    for (uint32_t k = 0; k < 40; ++k) {
        const EXT_ASYNC_EVENT &e = ring(0).eventbuf[k];
        if (k % 2) {
            EXPECT_EQ(serial_of(e), k);
            EXPECT_EQ(e.Payload.RSCN.host_no, 6u);
        } else {
            EXPECT_EQ(e.AsyncEventCode, 0u); // a hole
            EXPECT_EQ(e.Payload.RSCN.host_no, 0u);
        }
    }
    EXPECT_EQ(ring(0).q_tail, 40); // holes wait for the ring to fill
    EXPECT_TRUE(drain(7).empty());
}

// Indexes that came from the file, whatever another process left there.
struct Garbage {
    const char *name;
    uint16_t q_tail;
    uint16_t q_head;
    uint32_t filled; // records 0..filled-1 hold port 5's events first
};
void PrintTo(const Garbage &g, std::ostream *os) { *os << g.name; }

class RingGarbage : public Rings, public ::testing::WithParamInterface<Garbage> {};

TEST_P(RingGarbage, IndexesStayInsideTheRing) {
    const Garbage &g = GetParam();
    for (uint32_t i = 0; i < g.filled; ++i) ring(0).eventbuf[i] = ev(i, 5);
    ring(0).q_tail = g.q_tail;
    ring(0).q_head = g.q_head;
    deliver(ev(9999, 5));
    // The new event is inside the ring, after what was kept.
    EXPECT_LE(ring(0).q_tail, 1024);
    bool found = false;
    for (uint32_t k = 0; k < 1024; ++k) found |= serial_of(ring(0).eventbuf[k]) == 9999;
    EXPECT_TRUE(found);
    // The rsvd bytes after the indexes, and the next ring, are untouched.
    for (uint8_t b : ring(0).rsvd) EXPECT_EQ(b, 0);
    EXPECT_EQ(ring(1).eventbuf[0].AsyncEventCode, 0u);
    // A head beyond the ring reads from the start.
    ring(0).q_head = g.q_head;
    auto got = drain(5);
    EXPECT_EQ(got.size(), std::min<size_t>(64, g.filled == 1024 ? 1024 : g.filled + 1));
}

INSTANTIATE_TEST_SUITE_P(
    Indexes, RingGarbage,
    ::testing::Values(Garbage{"TailJustPastTheEnd", 1025, 0, 10},
                      Garbage{"TailAllOnes", 0xFFFF, 0, 10},
                      Garbage{"TailAllOnesFullRing", 0xFFFF, 0, 1024},
                      Garbage{"HeadPastTheEnd", 10, 5000, 10},
                      Garbage{"HeadAllOnes", 10, 0xFFFF, 10}),
    [](const ::testing::TestParamInfo<Garbage> &i) { return std::string(i.param.name); });

TEST_F(Rings, PortNumberAboveThirtyTwoBitsHasNoEvents) {
    deliver(ev(1, 5));
    // Its low 32 bits are 5, but an event can only name a port by those.
    EXPECT_TRUE(drain(0x100000005ull).empty());
    EXPECT_EQ(serial_of(ring(0).eventbuf[0]), 1u);
    EXPECT_EQ(drain(5).size(), 1u);
}

TEST_F(Rings, SqueezeWithoutHolesRestartsAtTheFront) {
    for (uint32_t i = 0; i < 1024; ++i) deliver(ev(i, 5));
    {
        vt_shdb_guard lock;
        vtfcapi_remove_aen_holes_from_shared_mem(0);
    }
    EXPECT_EQ(ring(0).q_tail, 0);
    EXPECT_EQ(serial_of(ring(0).eventbuf[0]), 0u);
}

TEST_F(Rings, NoRingIsTouchedWithoutADatabaseOrOutsideTheSlots) {
    deliver(ev(1, 5));
    EXT_ASYNC_EVENT buf[64];
    uint32_t n = 99;
    vt_priv_db p = port(5);
    for (uint8_t inst : {uint8_t(8), uint8_t(0xFF)}) {
        n = 99;
        EXPECT_EQ(vtfcapi_empty_sh_portevq(inst, &p, buf, &n), 1);
        EXPECT_EQ(n, 0u);
    }
    EXPECT_EQ(vtfcapi_empty_sh_portevq(0, &p, buf, nullptr), 1);
    EXPECT_EQ(vtfcapi_empty_sh_portevq(0, nullptr, buf, &n), 1);
    EXPECT_EQ(vtfcapi_empty_sh_portevq(0, &p, nullptr, &n), 1);
    vtfcapi_remove_aen_holes_from_shared_mem(8); // nothing to do, no crash

    // After leaving, nothing reaches the file.
    vtfcapi_close_database(0);
    ASSERT_FALSE(vt_shdb_usable());
    const std::string before = read_file(vt_db_fname);
    EXT_ASYNC_EVENT e = ev(2, 5);
    vtfcapi_add_portev_to_shared_mem(&e);
    vtfcapi_remove_aen_holes_from_shared_mem(0);
    n = 99;
    EXPECT_EQ(vtfcapi_empty_sh_portevq(0, &p, buf, &n), 1);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(read_file(vt_db_fname), before);
}

TEST_F(Rings, AForkedChildUsesNoRing) {
    deliver(ev(1, 5));
    pid_t pid = fork();
    if (pid == 0) {
        EXT_ASYNC_EVENT buf[64];
        uint32_t n = 0;
        vt_priv_db p = port(5);
        EXT_ASYNC_EVENT e = ev(2, 5);
        vtfcapi_add_portev_to_shared_mem(&e);
        int rc = vtfcapi_empty_sh_portevq(0, &p, buf, &n);
        _exit(!vt_shdb_usable() && rc == 1 && n == 0 ? 0 : 1);
    }
    int st = 0;
    ASSERT_EQ(waitpid(pid, &st, 0), pid);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
    EXPECT_EQ(ring(0).q_tail, 1);
    EXPECT_EQ(drain(5).size(), 1u);
}

} // namespace
