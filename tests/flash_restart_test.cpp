// Firmware restarts after a region update: every region and reset code on
// every chip family, seen as the driver's request log of VT_RESET_FW.

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "flash_content.h"
#include "log_capture.h"
#include "vt_flash_io.h"
#include "vt_regions.h"

using namespace vtfctest;

namespace {

// What a restart of a region does on one chip: the driver sub-code sent
// (0: nothing) and whether every port of the card gets it.
struct outcome {
    uint32_t sub_code = 0;
    bool all_ports = false;
    bool invalid = false; // logged as a region that cannot be restarted
};

// The restart rules, one row per region: the chips of each way to restart
// it.  Chips of the restart list that no way names cannot restart it.
struct way {
    std::set<std::string> chips;
    uint32_t sub_code;
    bool all_ports;
};
// Membership separates silence from a logged refusal. A family outside this set expects nothing
// for a region, while a family inside it that has no matching way in the region's row expects the
// invalid-region line.
const std::set<std::string> kRestartChips = {"BIRCH1", "BIRCH2", "CEDAR1", "DOGWOOD1",
                                             "DOGWOOD2", "DOGWOOD3", "ELM1", "FIR1",
                                             "FIR2",   "GINKGO1", "HAZEL1"};
const std::set<std::string> kNvramFc = {"ELM1", "CEDAR1", "DOGWOOD1", "DOGWOOD2", "DOGWOOD3"};
const std::set<std::string> kNvramFcoe = {"FIR1", "FIR2", "HAZEL1"};

// The chip sets within a row do not overlap, so the order of the ways does not matter even though
// expected() takes the first match. For 0x97, GINKGO1 skips the first way and gets sub-code 2,
// while HAZEL1 matches the first and gets 1. A new way has to keep its chips out of the other sets
// of its row.
const std::map<uint32_t, std::vector<way>> kRules = {
    {0x01, {{{"BIRCH1", "BIRCH2", "ELM1", "CEDAR1", "DOGWOOD1", "DOGWOOD2", "DOGWOOD3"}, 1, true}}},
    {0x15, {{kNvramFc, 1, false}, {kNvramFcoe, 3, false}}},
    {0x17, {{kNvramFc, 1, false}, {kNvramFcoe, 3, false}}},
    {0xD5, {{kNvramFc, 1, false}, {kNvramFcoe, 3, false}}},
    {0xD7, {{kNvramFc, 1, false}, {kNvramFcoe, 3, false}}},
    {0x40, {{{"ELM1"}, 2, false}}},
    {0x41, {{{"ELM1"}, 2, false}}},
    {0x45, {{{"ELM1"}, 2, false}}},
    {0x74, {{{"FIR1", "FIR2", "HAZEL1"}, 1, false}}},
    {0x97, {{{"FIR1", "FIR2", "HAZEL1"}, 1, false}, {{"GINKGO1"}, 2, false}}},
    {0xA4, {{{"GINKGO1"}, 1, true}}},
    {0xAA, {{{"GINKGO1"}, 1, false}, {{"HAZEL1"}, 3, false}}},
    {0xAC, {{{"GINKGO1"}, 1, false}, {{"HAZEL1"}, 3, false}}},
    {RESET_FC_FW, {{kRestartChips, 1, false}}},
    {RESET_VPORT_QOS, {{kRestartChips, 5, false}}},
};

// Works through the rules from the widest to the narrowest: the code that applies to every family,
// then the chip list, then the region's row, then the chip within that row. Each early return
// leaves the remaining defaults in place, so the order decides which pairs count as invalid.
outcome expected(const std::string &family, uint32_t region) {
    outcome o;
    // Tested before the chip list, so families outside kRestartChips also expect sub-code 4 on
    // every port. The code has no row in kRules for that reason.
    if (region == RESET_FLASH_VERSIONS) {
        o.sub_code = 4;
        o.all_ports = true;
        return o;
    }
    if (!kRestartChips.count(family)) return o;
    auto it = kRules.find(region);
    // A region without a row, such as 0x07, is ignored without the invalid-region line, even on a
    // chip of the restart list.
    if (it == kRules.end()) return o;
    for (const way &w : it->second)
        if (w.chips.count(family)) {
            o.sub_code = w.sub_code;
            o.all_ports = w.all_ports;
            return o;
        }
    // Reached when the region has a row and the chip can restart something, but not this region.
    // HAZEL1 with 0x40 ends here, because that row names ELM1 alone.
    o.invalid = true;
    return o;
}

class Restart : public LoadedHost {
protected:
    void SetUp() override {
        const json d = every_family_host(false);
        // A fatal failure in SetUp keeps the test body from running, so the tests can rely on a
        // loaded host.
        ASSERT_EQ(load(d, [&](vtfcsim::Host &h) { give_every_card_an_flt(h, d); }), 0u);
    }
    // (host number, sub-code) of every restart the driver saw.
    std::vector<std::pair<uint64_t, uint32_t>> restarts() const {
        // Keeps the order of the request log, which the walk tests depend on. A request without a
        // sub_code field shows up as 0, a value no restart rule sends.
        std::vector<std::pair<uint64_t, uint32_t>> out;
        for (auto &r : requests_of("VT_RESET_FW"))
            out.emplace_back(r.host_no, r.fields.value("sub_code", 0u));
        return out;
    }
};

// Crosses every card with every region and compares the requests, the return value and the log
// line with what expected() works out from the table. The restart is always started from the
// card's first port.
TEST_F(Restart, EveryRegionOnEveryChip) {
    const std::vector<uint32_t> regions = {
        0x01, 0x15, 0x17, 0xD5, 0xD7, 0x40, 0x41, 0x45, 0x74, 0x97, 0xA4, 0xAA, 0xAC,
        RESET_FC_FW, RESET_VPORT_QOS, RESET_FLASH_VERSIONS,
        // Not restartable: reset codes the table does not list, regions it
        // does not list.
        RESET_MPI, RESET_FCOE_CTX, 0x07, 0x08, 0xFF, 0x00};
    for (size_t card = 0; card < kEveryFamily.size(); ++card) {
        const std::string &family = kEveryFamily[card];
        vt_priv_db *pdb = find_port(every_family_first_host_no(card));
        ASSERT_NE(pdb, nullptr) << family;
        for (uint32_t region : regions) {
            SCOPED_TRACE(family + " region " + std::to_string(region));
            const outcome want = expected(family, region);
            // Without this the requests of the previous region would be counted against this one.
            host->clear_requests();
            LogCapture log(VT_DEBUG_LEVEL_3);
            // An invalid pair also returns 0: the refusal shows in the log and in the absence of
            // requests, not in the status.
            EXPECT_EQ(vtfcapi_reset_region(pdb, region), 0u) << log.text();

            // One restart request per port it applies to, nothing else.
            std::vector<Req> want_requests;
            // With sub-code 0 the list stays empty, which demands that the driver saw no request.
            // Region 0x01 on DOGWOOD1 (card 8, first host 90, four ports) gives sub-code 1 for
            // hosts 90, 91, 92 and 93.
            if (want.sub_code != 0) {
                const int n = want.all_ports ? every_family_ports(family) : 1;
                const uint64_t first = every_family_first_host_no(card);
                for (int p = 0; p < n; ++p)
                    want_requests.push_back(
                        {"VT_RESET_FW", int64_t(first) + p, {{"sub_code", want.sub_code}}});
            }
            expect_requests(want_requests);
            // Compared in both directions, so a line logged for a valid or ignored pair fails as
            // well.
            EXPECT_EQ(log.has("): Invalid Region for reset, Region="), want.invalid) << log.text();
        }
    }
}

TEST_F(Restart, InvalidPairIsLoggedWithTheRegionInHex) {
    // The card is picked by its position in the family list, so the family check below catches a
    // change in that order.
    vt_priv_db *ginkgo = find_port(every_family_first_host_no(14));
    ASSERT_NE(ginkgo, nullptr);
    ASSERT_TRUE(IS_GINKGO1(ginkgo));
    host->clear_requests();
    LogCapture log(VT_DEBUG_LEVEL_3);
    EXPECT_EQ(vtfcapi_reset_region(ginkgo, 0x15), 0u);
    // The region is printed in hex with an h suffix: 0x15 reads 15h, not 21.
    EXPECT_TRUE(log.has("vtfcapi_reset_region(0): Invalid Region for reset, Region=15h\n"))
        << log.text();
    expect_requests({});
}

// Covers three failures in turn: on another port of the card, on the port the call was made for,
// and before the driver is reached.
TEST_F(Restart, AFailedActivationIsReturnedAndEndsTheWalk) {
    // BIRCH2 card 6: ports 70, 71.
    vt_priv_db *birch = find_port(70);
    ASSERT_TRUE(birch && IS_BIRCH2(birch));
    // The call starts on host 70, which succeeds, so the failure comes from the walk to the other
    // port. The log counts ports from 0, which makes host 71 port 1.
    host->add_fault({{"callback", "VT_RESET_FW"}, {"host_no", 71}, {"driver_status", 16}});
    {
        LogCapture log(VT_DEBUG_LEVEL_3);
        EXPECT_EQ(vtfcapi_reset_region(birch, 0x01), 16u);
        EXPECT_TRUE(log.has("vtfcapi_reset_region: activation callback failed for port 1. status=16\n"))
            << log.text();
    }
    host->clear_faults();
    host->add_fault({{"callback", "VT_RESET_FW"}, {"host_no", 70}, {"driver_status", 2}});
    // Drops the two requests of the first call, so that the count below covers the second call
    // alone.
    host->clear_requests();
    {
        LogCapture log(VT_DEBUG_LEVEL_3);
        EXPECT_EQ(vtfcapi_reset_region(birch, 0x01), 2u);
        EXPECT_TRUE(log.has("vtfcapi_reset_region(0): activation callback failed. status=2\n"))
            << log.text();
    }
    EXPECT_EQ(restarts().size(), 1u); // the other port is not asked

    // A request that never reached the driver is a failure too.
    host->clear_faults();
    // Only a nonzero result is required here, since there is no driver status to hand back.
    host->add_fault({{"callback", "VT_RESET_FW"}, {"host_no", 71}, {"vmk_status", "VMK_FAILURE"}});
    EXPECT_NE(vtfcapi_reset_region(birch, RESET_FLASH_VERSIONS), 0u);
}

// Whichever port the call is made for, the walk has to reach all four once, beginning with that
// port.
TEST_F(Restart, DogwoodFourPortWalkFromEveryPort) {
    // DOGWOOD1 card 8: ports 90..93 (port numbers 1..4).
    for (uint64_t from = 90; from <= 93; ++from) {
        SCOPED_TRACE(from);
        vt_priv_db *pdb = find_port(from);
        ASSERT_TRUE(pdb && IS_DOGWOOD1(pdb));
        host->clear_requests();
        EXPECT_EQ(vtfcapi_reset_region(pdb, 0x01), 0u);
        std::set<uint64_t> seen;
        auto r = restarts();
        for (auto &x : r) seen.insert(x.first);
        // The count and the set work together: the set shows that no port was missed, the count
        // that none was restarted twice. The order after the first port is left open.
        EXPECT_EQ(r.size(), 4u);
        EXPECT_EQ(seen, (std::set<uint64_t>{90, 91, 92, 93}));
        ASSERT_FALSE(r.empty());
        EXPECT_EQ(r[0].first, from); // this port first
    }
    // A failure on the third port of the walk.
    host->add_fault({{"callback", "VT_RESET_FW"}, {"host_no", 92}, {"driver_status", 16}});
    LogCapture log(VT_DEBUG_LEVEL_3);
    EXPECT_EQ(vtfcapi_reset_region(find_port(90), RESET_FLASH_VERSIONS), 16u);
    // Host 92 has port number 3, but the message counts from 0 and names port 2.
    EXPECT_TRUE(log.has(": activation callback failed for port 2. status=16")) << log.text();
}

// Has no SetUp of its own, because each test loads a card with a different number of ports.
class RestartSmallCards : public LoadedHost {};

TEST_F(RestartSmallCards, SinglePortBirchActivatesItselfOnly) {
    const json d = one_card_host("BIRCH1", 1);
    ASSERT_EQ(load(d, [&](vtfcsim::Host &h) { give_every_card_an_flt(h, d); }), 0u);
    vt_priv_db *pdb = find_port(10);
    ASSERT_NE(pdb, nullptr);
    host->clear_requests();
    LogCapture log(VT_DEBUG_LEVEL_2 | VT_DEBUG_LEVEL_3);
    EXPECT_EQ(vtfcapi_reset_region(pdb, 0x01), 0u);
    // A missing second port is logged and ends the walk, yet the call still returns 0, since the
    // port itself was restarted.
    EXPECT_TRUE(log.has("vtfcapi_reset_region(0): port 1 does not present.\n")) << log.text();
    EXPECT_TRUE(log.has("vtfcapi_reset_region: Performing Region reset.\n")) << log.text();
    auto r = requests_of("VT_RESET_FW");
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].host_no, 10u);
    EXPECT_EQ(r[0].fields.value("sub_code", 0u), 1u);
}

// The walk stops at the first gap in the port numbers instead of skipping over it.
TEST_F(RestartSmallCards, DogwoodWithoutItsThirdPortStopsThere) {
    json d = one_card_host("DOGWOOD1", 3);
    // Hosts 10, 11 and 12 now have port numbers 1, 2 and 4. Host 12 exists, but the walk finds no
    // third port (port 2 counted from 0) and ends before reaching it.
    d["adapters"][0]["ports"][2]["port_num"] = 4; // port numbers 1, 2, 4
    ASSERT_EQ(load(d, [&](vtfcsim::Host &h) { give_every_card_an_flt(h, d); }), 0u);
    host->clear_requests();
    LogCapture log(VT_DEBUG_LEVEL_3);
    EXPECT_EQ(vtfcapi_reset_region(find_port(10), 0x01), 0u);
    EXPECT_TRUE(log.has("vtfcapi_reset_region(0): port 2 does not present.\n")) << log.text();
    auto r = requests_of("VT_RESET_FW");
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].host_no, 10u);
    EXPECT_EQ(r[1].host_no, 11u);
}

// Started from the second port, the walk restarts host 11 first, then goes through the card from
// its first port without repeating 11: 10, then 12. It ends at the absent fourth port, logged as
// port 3.
TEST_F(RestartSmallCards, DogwoodWithoutItsFourthPortStopsThere) {
    json d = one_card_host("DOGWOOD1", 3); // port numbers 1, 2, 3
    ASSERT_EQ(load(d, [&](vtfcsim::Host &h) { give_every_card_an_flt(h, d); }), 0u);
    host->clear_requests();
    LogCapture log(VT_DEBUG_LEVEL_3);
    EXPECT_EQ(vtfcapi_reset_region(find_port(11), 0x01), 0u);
    EXPECT_TRUE(log.has("vtfcapi_reset_region(0): port 3 does not present.\n")) << log.text();
    auto r = requests_of("VT_RESET_FW");
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(r[0].host_no, 11u);
    EXPECT_EQ(r[1].host_no, 10u);
    EXPECT_EQ(r[2].host_no, 12u);
}

} // namespace
