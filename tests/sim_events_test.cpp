// The simulated driver's events: batches, link changes and firmware
// restarts raising events, the demo host's first events, and the ECHO
// replies a target can be told to give.  Driven by raw driver records
// through a session of the stand-in management library.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "host_descriptions.h"
#include "signatures.h"
#include "vtfcsim/host.h"

using nlohmann::json;

namespace {

// A test installs a host with use(), registers ports with reg(), causes events through control()
// or a driver call, and drains them with fetch_all(). Registration comes before the cause, because
// events for a port nobody registered are not queued.
class SimEvents : public ::testing::Test {
protected:
    // The host has to be installed before the session is made, because the session opens against
    // the installed host.
    void use(const json &d) {
        host_ = vtfcsim::Host::from_json(d);
        vtfcsim::install_in_process(host_);
        session_ = std::make_unique<vtfctest::Session>(vtfctest::fc_sig());
        ASSERT_EQ(session_->rc(), 0);
    }
    void TearDown() override {
        // Reverse order of use(): the session closes while its host is still installed.
        session_.reset();
        vtfcsim::install_in_process(nullptr);
    }
    // Without the demo's first events a newly registered port starts with an empty queue, so tests
    // can expect exact counts.
    static json demo_without_events() {
        return vtfctest::without_events(vtfcsim::Host::demo_description());
    }
    // Two results are checked: whether the call reached the driver, and the status the driver
    // wrote in the record.
    void reg(uint64_t host_no, uint32_t enable = 1) {
        vt_aen_reg_cb r{};
        r.host_no = host_no;
        r.aen_reg.Enable = enable;
        ASSERT_EQ(session_->call(VT_AEN_REG, r), VMK_OK);
        ASSERT_EQ(r.status, EXT_STATUS_OK);
    }
    // Every queued event of the port, fetched 64 at a time.
    std::vector<EXT_ASYNC_EVENT> fetch_all(uint64_t host_no) {
        // Fetching removes the events, so a second call returns just what was raised since;
        // several tests rely on this. response_length is the buffer size going in and the bytes
        // filled coming out, which is why each round sets it anew. The loop ends at the first
        // empty answer: a queue of 1024 takes 16 full rounds and one more.
        std::vector<EXT_ASYNC_EVENT> out;
        for (;;) {
            auto r = std::make_unique<vt_aen_get_cb>();
            std::memset(r.get(), 0, sizeof *r);
            r->host_no = host_no;
            r->aen_get.response_length = VT_AEN_GET_BUF_SIZE;
            EXPECT_EQ(session_->call(VT_AEN_GET, *r), VMK_OK);
            const size_t n = r->aen_get.response_length / sizeof(EXT_ASYNC_EVENT);
            if (n == 0) return out;
            const auto *e = reinterpret_cast<const EXT_ASYNC_EVENT *>(r->aen_get.data_buffer);
            out.insert(out.end(), e, e + n);
        }
    }
    // The three bytes are one 24-bit number, high byte first: 01 02 00 gives 0x010200. Numbered
    // batches carry their number here.
    static uint32_t info(const EXT_ASYNC_EVENT &e) {
        return uint32_t(e.Payload.RSCN.RSCNInfo[0]) << 16 | uint32_t(e.Payload.RSCN.RSCNInfo[1]) << 8 |
               e.Payload.RSCN.RSCNInfo[2];
    }
    json control(const json &c) { return host_->control(c); }

    std::shared_ptr<vtfcsim::Host> host_;
    std::unique_ptr<vtfctest::Session> session_;
};

TEST_F(SimEvents, BatchOfNumberedEventsFillsTheQueueInOrder) {
    use(demo_without_events());
    // Nobody registered: nothing is queued.
    json r = control({{"op", "add_events"}, {"host_no", 5}, {"event", {{"code", "rscn"}}}, {"count", 3}});
    EXPECT_EQ(r["ok"], true) << r.dump();
    EXPECT_EQ(r["queued"], 0);
    reg(5);
    r = control({{"op", "add_events"},
                 {"host_no", 5},
                 {"event", {{"code", "rscn"}, {"addr_format", 2}}},
                 {"count", 1100},
                 {"number_from", 1}});
    // All 1100 count as queued although the queue holds 1024. As the oldest are dropped, the first
    // one left is number 1100 - 1024 + 1 = 77 and the last is 1100.
    EXPECT_EQ(r["queued"], 1100);
    EXPECT_EQ(r["queue_length"], 1024); // the oldest 76 dropped
    auto got = fetch_all(5);
    ASSERT_EQ(got.size(), 1024u);
    for (size_t i = 0; i < got.size(); ++i) {
        ASSERT_EQ(info(got[i]), 77 + i) << i;
        ASSERT_EQ(got[i].AsyncEventCode, EXT_DEF_RSCN);
        ASSERT_EQ(got[i].Payload.RSCN.AddrFormat, 2);
    }
}

TEST_F(SimEvents, BatchAsAListAndItsErrors) {
    use(demo_without_events());
    reg(6);
    // An event code can be given by name or as a number; 0x8200 comes back as EXT_DEF_ELS.
    json r = control({{"op", "add_events"},
                      {"host_no", 6},
                      {"events", {{{"code", "link_down"}}, {{"code", "link_up"}}, {{"code", 0x8200}}}}});
    EXPECT_EQ(r["queued"], 3) << r.dump();
    auto got = fetch_all(6);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].AsyncEventCode, EXT_DEF_LINK_DOWN);
    EXPECT_EQ(got[1].AsyncEventCode, EXT_DEF_LINK_UP);
    EXPECT_EQ(got[2].AsyncEventCode, EXT_DEF_ELS);

    // A command that must be refused, and a fragment its error text must contain. Matching a
    // fragment leaves the rest of the wording free.
    struct Bad {
        json command;
        const char *says;
    };
    const Bad bad[] = {
        {{{"op", "add_events"}, {"events", json::array()}}, "needs \"host_no\""},
        {{{"op", "add_events"}, {"host_no", 77}, {"events", json::array()}}, "no port with host number 77"},
        {{{"op", "add_events"}, {"host_no", 6}}, "needs \"events\""},
        {{{"op", "add_events"}, {"host_no", 6}, {"events", {{{"code", "nope"}}}}}, "events[0]"},
        {{{"op", "add_events"}, {"host_no", 6}, {"event", {{"code", 1}}}, {"count", 100001}}, "count"},
        {{{"op", "set_link"}, {"host_no", 6}}, "needs \"up\""},
        {{{"op", "set_link"}, {"host_no", 77}, {"up", true}}, "no port with host number 77"},
    };
    for (const Bad &b : bad) {
        json reply = control(b.command);
        EXPECT_EQ(reply["ok"], false) << b.command.dump();
        // value() with a default turns a reply without "error" into a failed check instead of an
        // exception.
        EXPECT_NE(reply.value("error", std::string()).find(b.says), std::string::npos) << reply.dump();
    }
    EXPECT_TRUE(fetch_all(6).empty()); // nothing queued by a refused verb
}

TEST_F(SimEvents, LinkDownAndUpChangeThePortRecordAndRaiseEvents) {
    use(demo_without_events());
    reg(5);
    // Asks the driver again at each call, so it shows the state after the latest set_link.
    auto port_state = [&] {
        vt_hba_port_cb p{};
        p.host_no = 5;
        EXPECT_EQ(session_->call(VT_GET_HBA_PORT, p), VMK_OK);
        return p.port.port_state;
    };
    EXPECT_EQ(port_state(), EXT_DEF_HBA_OK);
    // "changed" tells whether the state moved and "queued" whether a registered port got the
    // event. They differ for port 6 below, which changes without being registered.
    json r = control({{"op", "set_link"}, {"host_no", 5}, {"up", false}});
    EXPECT_EQ(r["changed"], true) << r.dump();
    EXPECT_EQ(r["queued"], true);
    EXPECT_EQ(port_state(), EXT_DEF_HBA_LOOP_DOWN);
    // Already down: no change, no event.
    EXPECT_EQ(control({{"op", "set_link"}, {"host_no", 5}, {"up", false}})["changed"], false);
    EXPECT_EQ(control({{"op", "set_link"}, {"host_no", 5}, {"up", true}})["queued"], true);
    EXPECT_EQ(port_state(), EXT_DEF_HBA_OK);
    auto got = fetch_all(5);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].AsyncEventCode, EXT_DEF_LINK_DOWN);
    EXPECT_EQ(got[1].AsyncEventCode, EXT_DEF_LINK_UP);
    // A port nobody registered for changes state all the same.
    EXPECT_EQ(control({{"op", "set_link"}, {"host_no", 6}, {"up", false}})["queued"], false);
    EXPECT_EQ(host_->describe()["adapters"][0]["ports"][1]["state"], "loop_down");
}

TEST_F(SimEvents, FirmwareRestartRaisesAnEventOnTheCardsRegisteredPorts) {
    use(demo_without_events());
    reg(5); // BIRCH2 port 0
    reg(9); // its virtual port
    reg(7); // the FIR2's first port: another card
    // The restart is asked for through port 6, which is not registered, to show that the event
    // goes to the whole card: port 5 and virtual port 9 get one each, port 6 none.
    vt_reset_fw_cb r{};
    r.host_no = 6;
    r.sub_code = INT_SC_RESET_FC_FW;
    ASSERT_EQ(session_->call(VT_RESET_FW, r), VMK_OK);
    ASSERT_EQ(r.status, EXT_STATUS_OK);
    for (uint64_t h : {5, 9}) {
        auto got = fetch_all(h);
        ASSERT_EQ(got.size(), 1u) << h;
        EXPECT_EQ(got[0].AsyncEventCode, EXT_DEF_FIRMWARE_RESTART_DONE);
    }
    EXPECT_TRUE(fetch_all(7).empty());
    EXPECT_TRUE(fetch_all(6).empty()); // not registered

    // Other restarts raise nothing.
    r.status = 0;
    // The queue of port 5 was drained in the loop above, so anything found now would come from
    // this second call.
    r.sub_code = INT_SC_RESET_FLASH_VERSIONS;
    ASSERT_EQ(session_->call(VT_RESET_FW, r), VMK_OK);
    EXPECT_TRUE(fetch_all(5).empty());
}

// The events wait until the port is registered and then appear in the order described. The three
// ports cover two events, one and none.
TEST_F(SimEvents, DemoPortsReportTheirFirstEventsOnRegistration) {
    use(vtfcsim::Host::demo_description());
    reg(5);
    auto got = fetch_all(5);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].AsyncEventCode, EXT_DEF_LINK_UP);
    EXPECT_EQ(got[1].AsyncEventCode, EXT_DEF_RSCN);
    EXPECT_EQ(info(got[1]), 0x010200u);
    EXPECT_EQ(got[1].Payload.RSCN.AddrFormat, 0);
    reg(7);
    got = fetch_all(7);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].AsyncEventCode, EXT_DEF_LINK_UP);
    reg(6);
    EXPECT_TRUE(fetch_all(6).empty());
}

TEST_F(SimEvents, EchoReplyFieldsSurviveTheEffectiveDescription) {
    json d = demo_without_events();
    // Three targets: one with all reject fields, one with a reply code, and one with no settings.
    d["adapters"][0]["ports"][0]["targets"] = {
        {{"echo_reject_reason", 0x0B}, {"echo_reject_explanation", 0x2A}, {"echo_reject_vendor", 0x77}},
        {{"echo_reply", 0x03}},
        json::object()};
    use(d);
    json eff = host_->describe();
    const json &t = eff["adapters"][0]["ports"][0]["targets"];
    EXPECT_EQ(t[0]["echo_reject_explanation"], 0x2A);
    EXPECT_EQ(t[0]["echo_reject_vendor"], 0x77);
    // `t` is const, and there [] needs the key to exist, so the description must write an unset
    // reply as an explicit null.
    EXPECT_TRUE(t[0]["echo_reply"].is_null());
    EXPECT_EQ(t[1]["echo_reply"], 3);
    // The effective description must be accepted as input, nulls included, and describe itself
    // unchanged; a field lost or altered on either way would show here.
    EXPECT_EQ(vtfcsim::Host::from_json(eff)->describe(), eff);
}

} // namespace
