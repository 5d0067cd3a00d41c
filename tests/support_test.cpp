// The shared fixture's own checks: the table of expected requests fails on
// every way a request log can differ from it, and the fixture's check
// reports that failure in the test that made it.

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "loaded_host.h"

using namespace vtfctest;

namespace {

// Checks of the request table itself: requests_are compares a log of driver requests with rows of
// expected ones, position by position, and has to fail on each kind of difference. The cases build
// their log by hand from request and two_requests, so no host is needed; the last one instead goes
// through SimulatedHost, where a mismatch must become a failure of the running test.
vtfcsim::Request request(const std::string &callback, uint64_t host_no, json fields = json::object(),
                         const std::string &signature = "vtnativefc") {
    vtfcsim::Request r;
    r.signature = signature;
    r.callback = callback;
    r.host_no = host_no;
    r.fields = std::move(fields);
    return r;
}

// A read of the flash layout table and a node query of port 5.
std::vector<vtfcsim::Request> two_requests() {
    // The node query carries its port twice, as the request's host number and as a field, so a row
    // can check either one separately.
    return {request("VT_READ_FLASH", 5, {{"start_addr", 0x141000}, {"region_len", 4096}}),
            request("VT_GET_HBA_NODE", 5, {{"host_no", 5}})};
}

// Covers full rows, partial rows and rows whose host and signature are given as -1 and an empty
// string.
TEST(RequestTable, TheSameRequestsInTheSameOrderPass) {
    EXPECT_TRUE(requests_are({}, {}));
    // The first row leaves out region_len, which the request carries: a row's fields must be found
    // in the request but need not be all of them.
    EXPECT_TRUE(requests_are(two_requests(), {{"VT_READ_FLASH", 5, {{"start_addr", 0x141000}}},
                                              {"VT_GET_HBA_NODE", 5}}));
    // Unset parts match anything.
    EXPECT_TRUE(requests_are(two_requests(), {{"VT_READ_FLASH"}, {"VT_GET_HBA_NODE", -1, {}, ""}}));
    EXPECT_TRUE(requests_are(two_requests(), {{"VT_READ_FLASH", 5, {}, "vtnativefc"},
                                              {"VT_GET_HBA_NODE", 5, {{"host_no", 5}}}}));
}

// Requests are counted from 0. The only row matches request 0, so the node query, request 1, is
// the one left over.
TEST(RequestTable, ARequestTheTableDoesNotListFails) {
    const auto r = requests_are(two_requests(), {{"VT_READ_FLASH"}});
    ASSERT_FALSE(r);
    EXPECT_NE(std::string(r.message()).find("request 1 was sent but the table does not list it"),
              std::string::npos)
        << r.message();
    // An empty table is an expectation too: it demands that nothing was sent.
    EXPECT_FALSE(requests_are(two_requests(), {}));
}

// Two rows find their requests and the third, row 2, runs past the end of the log.
TEST(RequestTable, ARowWithoutItsRequestFails) {
    const auto r = requests_are(two_requests(),
                                {{"VT_READ_FLASH"}, {"VT_GET_HBA_NODE"}, {"VT_GET_HBA_PORT"}});
    ASSERT_FALSE(r);
    EXPECT_NE(std::string(r.message()).find("expected request 2 was not sent"), std::string::npos)
        << r.message();
    EXPECT_FALSE(requests_are({}, {{"VT_GET_HBA_CNT"}}));
}

// Row 0 matches in each case, so the message must name request 1.
TEST(RequestTable, ARequestThatDiffersFromItsRowFails) {
    struct Case {
        const char *what;
        Req second;
    };
    // Each row is wrong only in the part its label names. The request has no inst field, and
    // expecting 0 for it must still fail: a missing field does not count as zero.
    const std::vector<Case> cases = {
        {"callback", {"VT_GET_HBA_PORT", 5}},
        {"port", {"VT_GET_HBA_NODE", 6}},
        {"field value", {"VT_GET_HBA_NODE", 5, {{"host_no", 6}}}},
        {"field the request lacks", {"VT_GET_HBA_NODE", 5, {{"inst", 0}}}},
        {"signature", {"VT_GET_HBA_NODE", 5, {}, "vtnativefc_cna"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const auto r = requests_are(two_requests(), {{"VT_READ_FLASH"}, c.second});
        // A case that wrongly matches ends the test here, since there would be no mismatch message
        // to look at; later cases then do not run.
        ASSERT_FALSE(r);
        EXPECT_NE(std::string(r.message()).find("request 1 is not the one expected"),
                  std::string::npos)
            << r.message();
    }
}

// Both rows have their request in the log, only swapped.
TEST(RequestTable, OrderCounts) {
    EXPECT_FALSE(requests_are(two_requests(), {{"VT_GET_HBA_NODE"}, {"VT_READ_FLASH"}}));
}

TEST(RequestTable, TheMessageListsTheTableAndTheLog) {
    // The table is one row short on purpose, because a message is only worth reading after a
    // mismatch.
    const auto r = requests_are(two_requests(), {{"VT_READ_FLASH", 5, {{"region_len", 4096}}}});
    const std::string m = r.message();
    EXPECT_NE(m.find("expected (1):\n   VT_READ_FLASH host 5 {\"region_len\":4096}\n"),
              std::string::npos)
        << m;
    EXPECT_NE(m.find("sent (2):\n"), std::string::npos) << m;
    // The node query is the request without a row, and its line carries the > mark.
    EXPECT_NE(m.find(" > vtnativefc VT_GET_HBA_NODE host 5 {\"host_no\":5}\n"), std::string::npos)
        << m;
}

// Against a simulated host: the load's count request where the table lists
// none, or a listed request that never came, fails the test.
TEST(RequestTable, TheFixtureCheckFailsTheTest) {
    SimulatedHost sim;
    sim.use(json{{"adapters", json::array()}});
    // Nothing is loaded yet, so the log is empty. EXPECT_NONFATAL_FAILURE wants exactly one
    // non-fatal failure holding this text, so the fixture's check must not use a fatal assertion.
    EXPECT_NONFATAL_FAILURE(sim.expect_requests({{"VT_GET_HBA_CNT"}}),
                            "expected request 0 was not sent");
    ASSERT_EQ(sim.load(), 0u);
    sim.expect_requests({{"VT_GET_HBA_CNT"}});
    // The matching check just before left the log in place, so the same count request is now found
    // without a row.
    EXPECT_NONFATAL_FAILURE(sim.expect_requests({}),
                            "request 0 was sent but the table does not list it");
    sim.unload();
}

} // namespace
