// vtfcli events against a simulator daemon, run as a user would (its
// one-second waits shortened by a preloaded sleep): injected events come
// out one JSON object per line, SIGINT ends it with the slot released, a
// plain run ends by itself, and without the shared database it says why.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "events_test_util.h"
#include "host_descriptions.h"
#include "sim_daemon.h"
#include "vtfcsim/host.h"

using namespace evtest;
using nlohmann::json;

namespace {

class CliEvents : public ::testing::Test {
protected:
    void SetUp() override {
        std::system("rm -rf /tmp/vtnative_shared.dat");
        char tmpl[] = "/tmp/cli-events-XXXXXX";
        dir_ = mkdtemp(tmpl);
        const json d = vtfctest::without_events(vtfcsim::Host::demo_description());
        write_file(dir_ + "/host.json", d.dump());
        daemon_ = std::make_unique<vtfctest::Daemon>("--host " + dir_ + "/host.json");
        ASSERT_TRUE(daemon_->ready());
    }
    void TearDown() override {
        cli_.reset();
        daemon_.reset();
        std::system(("rm -rf " + dir_ + " /tmp/vtnative_shared.dat").c_str());
    }
    std::vector<std::string> env() const {
        return {std::string("LD_PRELOAD=") + SCALED_SLEEP_PATH, "VTFC_SLEEP_US=2000"};
    }
    Helper &cli(std::vector<std::string> args) {
        args.insert(args.begin(), {VTFCLI_PATH, "--socket", daemon_->socket()});
        cli_ = std::make_unique<Helper>(args, env());
        return *cli_;
    }
    json control(const json &c) { return vtfcsim::daemon_control(c, daemon_->socket()); }
    // Sends `command` (an event verb) until the driver queues its events,
    // which it does once vtfcli has registered for the port's events
    // (before that they are lost).
    bool raise_once_registered(const json &command) {
        return wait_for([&] {
            return control(command).value("queued", 0) > 0;
        }, 10000);
    }

    std::string dir_;
    std::unique_ptr<vtfctest::Daemon> daemon_;
    std::unique_ptr<Helper> cli_;
};

TEST_F(CliEvents, FollowJsonPrintsInjectedEventsAndSigintReleasesTheSlot) {
    Helper &c = cli({"events", "-i", "0", "--follow", "--json"});
    ASSERT_TRUE(raise_once_registered({{"op", "add_events"},
                                       {"host_no", 5},
                                       {"events",
                                        {{{"code", "rscn"}, {"rscn_info", "0x010A00"}, {"addr_format", 1}},
                                         {{"code", "link_down"}},
                                         {{"code", 0x8099}}}}}));
    {
        FileView v;
        ASSERT_TRUE(v);
        EXPECT_EQ(v->libinst_pid[0], uint32_t(c.pid()));
    }
    std::vector<json> lines;
    for (int i = 0; i < 3; ++i) {
        std::string l = c.reply(15000);
        ASSERT_FALSE(l.empty()) << "event " << i << " did not come out";
        lines.push_back(json::parse(l));
    }
    for (const json &j : lines) {
        EXPECT_EQ(j["instance"], 0);
        EXPECT_EQ(j["wwpn"], "21:00:00:1b:7a:17:00:01");
        EXPECT_TRUE(j["time"].is_string());
    }
    EXPECT_EQ(lines[0]["event"]["meaning"], "rscn");
    EXPECT_EQ(lines[0]["event"]["raw"], "0x8015");
    EXPECT_EQ(lines[0]["rscn"]["address"], "0x010a00");
    EXPECT_EQ(lines[0]["rscn"]["format"], 1);
    EXPECT_EQ(lines[1]["event"]["meaning"], "link_down");
    EXPECT_FALSE(lines[1].contains("rscn"));
    EXPECT_EQ(lines[2]["event"]["raw"], "0x8099"); // no name: its code

    kill(c.pid(), SIGINT);
    EXPECT_EQ(c.finish(10000), 0);
    FileView v;
    ASSERT_TRUE(v);
    for (int j = 0; j < 8; ++j) EXPECT_EQ(v->libinst_flags[j], 0u) << j;
    EXPECT_EQ(db_sem_value(), 1);
}

TEST_F(CliEvents, WithoutFollowItEndsAfterTheWait) {
    Helper &c = cli({"events", "-i", "1", "--wait", "5"});
    EXPECT_EQ(c.reply(15000), ""); // nothing happened: nothing printed
    EXPECT_EQ(c.finish(15000), 0);
    FileView v;
    ASSERT_TRUE(v);
    EXPECT_EQ(v->libinst_flags[0], 0u);
}

TEST_F(CliEvents, SigtermEndsAFollowingRunToo) {
    Helper &c = cli({"events", "-i", "0", "--follow"});
    // The link goes up and down until vtfcli has registered (an event
    // raised before that is lost): a link up may come first, then the
    // link down that was queued.
    ASSERT_TRUE(wait_for([&] {
        control({{"op", "set_link"}, {"host_no", 5}, {"up", true}});
        return control({{"op", "set_link"}, {"host_no", 5}, {"up", false}})["queued"] == true;
    }, 10000));
    std::string line = c.reply(15000);
    if (line.find("link_up") != std::string::npos) line = c.reply(15000);
    EXPECT_NE(line.find("port 0  21:00:00:1b:7a:17:00:01  link_down"), std::string::npos) << line;
    kill(c.pid(), SIGTERM);
    EXPECT_EQ(c.finish(10000), 0);
}

TEST_F(CliEvents, WithoutTheSharedDatabaseItSaysSoAndFails) {
    std::system("mkdir /tmp/vtnative_shared.dat");
    const std::string err = dir_ + "/err.txt";
    std::string cmd = "LD_PRELOAD=" + std::string(SCALED_SLEEP_PATH) + " " + VTFCLI_PATH + " --socket " +
                      daemon_->socket() + " events -i 0 --wait 3 > /dev/null 2> " + err;
    int st = std::system(cmd.c_str());
    ASSERT_TRUE(WIFEXITED(st));
    EXPECT_EQ(WEXITSTATUS(st), 1);
    EXPECT_NE(read_file(err).find("vtfcli: events need the library's shared database"), std::string::npos)
        << read_file(err);
}

TEST_F(CliEvents, FollowAndWaitExcludeEachOther) {
    std::string cmd = std::string(VTFCLI_PATH) + " --socket " + daemon_->socket() +
                      " events -i 0 --follow --wait 3 > /dev/null 2>&1";
    int st = std::system(cmd.c_str());
    ASSERT_TRUE(WIFEXITED(st));
    EXPECT_EQ(WEXITSTATUS(st), 2);
}

} // namespace
