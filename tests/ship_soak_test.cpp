// The multi-process soak in its short form (scripts/soak.sh runs the long
// one): sixteen processes through one daemon, twenty rounds each, two of
// them killed with SIGKILL inside a long flash read.  Afterwards no
// semaphore is taken, the shared database's slots are free or held by live
// processes (the killed ones' are taken over by the next joiners), no
// process read an event twice and the daemon has no session left.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <string>

namespace {

using nlohmann::json;

struct SoakRun {
    int status = -1;
    std::string out;
    json figures;
};

SoakRun soak(unsigned rounds, unsigned procs)
{
    SoakRun r;
    const std::string cmd = std::string(VTFC_SOAK_PATH) + " --rounds " + std::to_string(rounds) +
                            " --procs " + std::to_string(procs) + " --vtfcsimd " VTFCSIMD_PATH
                            " --worker " SOAK_WORKER_PATH " --preload " SCALED_SLEEP_PATH
                            " --timeout-s 400 2>&1";
    FILE *p = ::popen(cmd.c_str(), "r");
    if (p == nullptr)
        return r;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
        r.out.append(buf, n);
    r.status = ::pclose(p);
    const std::string tag = "soak: {";
    const size_t at = r.out.rfind(tag);
    if (at != std::string::npos)
        r.figures = json::parse(r.out.substr(at + 6, r.out.find('\n', at) - at - 6), nullptr,
                                false);
    return r;
}

TEST(Soak, SixteenProcessesTwentyRoundsTwoKilledInsideALongFlashRead)
{
    const SoakRun r = soak(20, 16);
    ASSERT_TRUE(r.figures.is_object()) << r.out;
    const json &f = r.figures;
    SCOPED_TRACE(f.dump(1));
    EXPECT_EQ(f.at("rounds_killed"), 2);
    EXPECT_EQ(f.at("rounds_done"), 16 * 20 - 2);
    EXPECT_GT(f.at("long_region_bytes").get<unsigned>(), 1u << 20) << "a long read: over 1 MiB";
    EXPECT_EQ(f.at("failed_calls"), 0);
    EXPECT_EQ(f.at("unexpected_exits"), 0);
    EXPECT_EQ(f.at("timed_out"), false);

    // No semaphore taken, nobody waiting.
    for (const char *key : {"829", "980"})
        for (const char *when : {"semaphores_after", "semaphores_at_end"}) {
            const json &s = f.at(when).at(key);
            EXPECT_EQ(s.at("exists"), true) << when << " " << key;
            EXPECT_EQ(s.value("value", -1), 1) << when << " " << key;
            EXPECT_EQ(s.value("waiting", -1), 0) << when << " " << key;
        }
    // Slots: none left by a process that ended normally; the killed ones'
    // taken over by the next eight joiners; all free once they leave.
    EXPECT_EQ(f.at("slots_after").value("leaked", 0u), 0u);
    EXPECT_EQ(f.at("slots_after").value("live", 0u), 0u);
    EXPECT_EQ(f.at("slots_with_eight_joiners").value("holder", 0u), 8u);
    EXPECT_EQ(f.at("slots_at_end").value("free", 0u), 8u);

    // Events flowed while they were injected, none read twice by one process.
    EXPECT_GT(f.at("events_drained").get<unsigned>(), 0u);
    EXPECT_EQ(f.at("events_read_twice_by_one_process"), 0);
    EXPECT_EQ(f.at("injection_errors"), 0);

    EXPECT_EQ(f.at("sessions_at_end"), 0);
    EXPECT_EQ(f.at("ok"), true);
    EXPECT_EQ(r.status, 0) << r.out;
}

} // namespace
