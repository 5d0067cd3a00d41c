// Library instance slots and event delivery between real processes: helper
// programs (events_helper) using the library through one simulator daemon,
// each driven over a pipe, their one-second sleeps shortened by a
// preloaded sleep.  Runs isolated (the file in /tmp, the semaphore key).

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "events_test_util.h"
#include "host_descriptions.h"
#include "sim_daemon.h"
#include "vtfcsim/host.h"

using namespace evtest;
using nlohmann::json;

namespace {

// The demo host without the events its ports report at first.
std::string quiet_host_file(const std::string &dir) {
    const json d = vtfctest::without_events(vtfcsim::Host::demo_description());
    std::string path = dir + "/host.json";
    write_file(path, d.dump());
    return path;
}

class Slots : public ::testing::Test {
protected:
    void SetUp() override {
        std::system("rm -f /tmp/vtnative_shared.dat");
        char tmpl[] = "/tmp/slots-XXXXXX";
        dir_ = mkdtemp(tmpl);
        daemon_ = std::make_unique<vtfctest::Daemon>("--host " + quiet_host_file(dir_));
        ASSERT_TRUE(daemon_->ready());
    }
    void TearDown() override {
        helpers_.clear();
        daemon_.reset();
        std::system(("rm -rf " + dir_).c_str());
    }
    Helper &helper() {
        helpers_.push_back(std::make_unique<Helper>(
            std::vector<std::string>{EVENTS_HELPER_PATH},
            std::vector<std::string>{"VTFC_SIM_SOCKET=" + daemon_->socket(),
                                     std::string("LD_PRELOAD=") + SCALED_SLEEP_PATH,
                                     "VTFC_SLEEP_US=1000"}));
        return *helpers_.back();
    }
    json control(const json &c) { return vtfcsim::daemon_control(c, daemon_->socket()); }
    // Events with RSCN addresses from .. from + n - 1 on port 5 (instance 0).
    void inject(uint32_t from, uint32_t n) {
        json r = control({{"op", "add_events"},
                          {"host_no", 5},
                          {"event", {{"code", "rscn"}, {"addr_format", 3}}},
                          {"count", n},
                          {"number_from", from}});
        ASSERT_EQ(r["ok"], true) << r.dump();
    }
    static int slot_of(const std::string &reply) {
        auto at = reply.find("slot=");
        return at == std::string::npos ? -1 : std::stoi(reply.substr(at + 5));
    }
    // "ok <n> a,b,c" of drain, as the list.
    static std::vector<uint32_t> drained(const std::string &reply) {
        std::vector<uint32_t> v;
        std::istringstream in(reply);
        std::string ok, n, list;
        in >> ok >> n >> list;
        if (list == "-" || list.empty()) return v;
        std::stringstream ls(list);
        std::string x;
        while (std::getline(ls, x, ',')) v.push_back(uint32_t(std::stoul(x)));
        return v;
    }

    std::string dir_;
    std::unique_ptr<vtfctest::Daemon> daemon_;
    std::vector<std::unique_ptr<Helper>> helpers_;
};

TEST_F(Slots, ZeroThenOneAndTheLowestFreeIsReused) {
    Helper &a = helper();
    Helper &b = helper();
    EXPECT_EQ(slot_of(a.ask("open")), 0);
    EXPECT_EQ(slot_of(b.ask("open")), 1);
    {
        FileView v;
        ASSERT_TRUE(v);
        EXPECT_EQ(v->libinst_pid[0], uint32_t(a.pid()));
        EXPECT_EQ(v->libinst_pid[1], uint32_t(b.pid()));
    }
    EXPECT_EQ(a.ask("close"), "ok 0");
    {
        FileView v;
        EXPECT_EQ(v->libinst_flags[0], 0u);
        EXPECT_EQ(v->libinst_pid[0], 0u);
    }
    Helper &c = helper();
    EXPECT_EQ(slot_of(c.ask("open")), 0);
    EXPECT_EQ(b.ask("mine"), "ok yes");
    EXPECT_EQ(db_sem_value(), 1);
}

TEST_F(Slots, SlotOfAKilledHolderIsReclaimed) {
    Helper &a = helper();
    Helper &b = helper();
    ASSERT_EQ(slot_of(a.ask("open")), 0);
    ASSERT_EQ(slot_of(b.ask("open")), 1);
    b.kill_now();
    {
        FileView v;
        EXPECT_NE(v->libinst_flags[1] & LIBINST_ASSIGNED, 0u); // left behind
    }
    Helper &c = helper();
    EXPECT_EQ(slot_of(c.ask("open")), 1);
    FileView v;
    EXPECT_EQ(v->libinst_pid[1], uint32_t(c.pid()));
    EXPECT_EQ(v->libinst_flags[2], 0u);
    EXPECT_EQ(db_sem_value(), 1); // the killed process held no lock
}

TEST_F(Slots, NineLiveHoldersTakeTheFallbackAndATakenOverSlotSurvivesItsOldHolder) {
    std::vector<Helper *> h;
    for (int i = 0; i < 8; ++i) {
        h.push_back(&helper());
        ASSERT_EQ(slot_of(h.back()->ask("open")), i);
    }
    Helper &ninth = helper();
    EXPECT_EQ(slot_of(ninth.ask("open")), 0);
    {
        FileView v;
        EXPECT_EQ(v->libinst_flags[0], LIBINST_INSTANCE_EXIST | LIBINST_ASSIGNED);
        EXPECT_EQ(v->libinst_pid[0], uint32_t(ninth.pid()));
        for (int j = 1; j < 8; ++j) EXPECT_EQ(v->libinst_flags[j], LIBINST_INSTANCE_EXIST) << j;
        // A mark in the ring the ninth process now reads.
        v->hbaptevq[0].eventbuf[100].AsyncEventCode = EXT_DEF_LINK_UP;
    }
    EXPECT_EQ(h[0]->ask("mine"), "ok no");
    EXPECT_EQ(h[0]->ask("close"), "ok 0");
    FileView v;
    EXPECT_EQ(v->libinst_flags[0], LIBINST_INSTANCE_EXIST | LIBINST_ASSIGNED);
    EXPECT_EQ(v->libinst_pid[0], uint32_t(ninth.pid()));
    EXPECT_EQ(v->hbaptevq[0].eventbuf[100].AsyncEventCode, EXT_DEF_LINK_UP);
    EXPECT_EQ(ninth.ask("mine"), "ok yes");
    // The next joiner takes the first slot no longer marked taken.
    Helper &tenth = helper();
    EXPECT_EQ(slot_of(tenth.ask("open")), 1);
    EXPECT_EQ(db_sem_value(), 1);
}

TEST_F(Slots, AForkedChildsLeaveLeavesTheParentWorking) {
    Helper &a = helper();
    ASSERT_EQ(slot_of(a.ask("open")), 0);
    ASSERT_EQ(a.ask("enable"), "ok 0");
    EXPECT_EQ(a.ask("fork_close"), "ok 0");
    EXPECT_EQ(a.ask("mine"), "ok yes");
    {
        FileView v;
        EXPECT_EQ(v->libinst_flags[0], LIBINST_INSTANCE_EXIST | LIBINST_ASSIGNED);
    }
    // The parent's thread still fetches and its ring still fills.
    inject(1, 3);
    std::vector<uint32_t> got;
    ASSERT_TRUE(wait_for([&] {
        for (uint32_t x : drained(a.ask("drain"))) got.push_back(x);
        return got.size() >= 3;
    }, 10000));
    EXPECT_EQ(got, (std::vector<uint32_t>{1, 2, 3}));
    EXPECT_EQ(db_sem_value(), 1);
}

TEST_F(Slots, OneProcessEnablesAndEveryRingGetsTheEvents) {
    Helper &a = helper();
    Helper &b = helper();
    ASSERT_EQ(slot_of(a.ask("open")), 0);
    ASSERT_EQ(slot_of(b.ask("open")), 1);
    ASSERT_EQ(a.ask("enable"), "ok 0");
    inject(10, 3);
    std::vector<uint32_t> got_b;
    ASSERT_TRUE(wait_for([&] {
        for (uint32_t x : drained(b.ask("drain"))) got_b.push_back(x);
        return got_b.size() >= 3;
    }, 10000));
    EXPECT_EQ(got_b, (std::vector<uint32_t>{10, 11, 12}));
    // The vendor API of the process that enabled finds them in its own ring.
    EXPECT_EQ(a.ask("get"), "ok 0 3");
    EXPECT_EQ(a.ask("get"), "ok 0 0");
    // B never enabled: its vendor API refuses.
    EXPECT_EQ(b.ask("get"), "ok " + std::to_string(0x20000073) + " 0");
}

// Processes joining and leaving over and over while events arrive: no slot
// is held by two live processes (each finds its slot still its own before
// it leaves), no process reads an event twice, nobody hangs, and the lock
// is free at the end.
TEST_F(Slots, StressJoiningAndLeavingWithEvents) {
    const int kProcs = 6;
    std::vector<Helper *> h;
    for (int i = 0; i < kProcs; ++i) h.push_back(&helper());
    for (Helper *p : h) p->send("stress 8");
    std::atomic<bool> done{false};
    std::thread injector([&] {
        uint32_t next = 1;
        while (!done && next < 20000) {
            inject(next, 5);
            next += 5;
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
        }
    });
    std::vector<std::string> replies;
    for (Helper *p : h) replies.push_back(p->reply(60000));
    done = true;
    injector.join();
    unsigned events = 0;
    for (const std::string &r : replies) {
        SCOPED_TRACE(r);
        ASSERT_EQ(r.rfind("ok rounds=8 ", 0), 0u) << "a helper hung or failed";
        EXPECT_NE(r.find(" dups=0 "), std::string::npos);
        EXPECT_NE(r.find(" lost_slot=0 "), std::string::npos);
        events += unsigned(std::stoul(r.substr(r.find("events=") + 7)));
    }
    EXPECT_GT(events, 0u);
    for (Helper *p : h) EXPECT_EQ(p->finish(), 0);
    EXPECT_EQ(db_sem_value(), 1);
    FileView v;
    ASSERT_TRUE(v);
    for (int j = 0; j < 8; ++j) EXPECT_EQ(v->libinst_flags[j], 0u) << j;
}

} // namespace
