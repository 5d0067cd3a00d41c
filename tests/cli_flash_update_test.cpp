// vtfcli flash update against a simulator daemon (the demo host): an image
// from the simulator's builder goes in with the card's BIOS settings kept,
// the result as JSON and the progress lines, refusals that write nothing,
// and the backup of the old region.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli_run.h"
#include "flash_image.h"
#include "signatures.h"
#include "sim_daemon.h"
#include "vtfcsim/host.h"

namespace {

using clitest::cli;
using clitest::contains;
using clitest::Result;
using Bytes = std::vector<uint8_t>;
namespace fi = vtfcsim::flashimg;

// A file that cannot be opened gives an empty vector, not an error, so a test that relies on the
// content has to check the size or compare it with known bytes.
Bytes slurp(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
// Replaces whatever the file held. The stream closes on return, so the bytes are on disk before a
// test starts vtfcli on the path.
void spit(const std::string &path, const Bytes &b) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(b.data()), std::streamsize(b.size()));
}

// gtest builds a new fixture object for each test, so each one gets its own daemon and scratch
// directory, and an image written by one test is not there for the next.
class FlashUpdateCli : public ::testing::Test {
protected:
    void SetUp() override {
        // Checked here because ASSERT needs a void function and cannot stand in a constructor; a
        // failure skips the test body.
        ASSERT_TRUE(daemon_.ready());
        // mkdtemp writes the final name into its argument, so this has to be a writable array and
        // not a string literal.
        char tmpl[] = "/tmp/vtfcli-update-XXXXXX";
        dir_ = ::mkdtemp(tmpl);
    }
    // Runs even when SetUp stopped early; dir_ is then still empty and rm is given nothing to
    // remove.
    void TearDown() override { std::system(("rm -rf " + dir_).c_str()); }
    clitest::Env env() const { return {{"VTFC_SIM_SOCKET", daemon_.socket()}}; }
    std::string file(const std::string &n) const { return dir_ + "/" + n; }
    // Instance 0's boot region, read with the CLI itself.
    Bytes boot_region() {
        // The same file is reused by every call; callers keep the returned bytes, so an earlier
        // snapshot survives later reads.
        const std::string p = file("now.bin");
        Result r = cli({"flash", "read", "-i", "0", "-r", "boot", "-o", p}, env());
        EXPECT_EQ(r.code, 0) << r.err;
        return slurp(p);
    }
    vtfctest::Daemon daemon_{"--foreground"};
    std::string dir_;
};

TEST_F(FlashUpdateCli, NewBootImageGoesInWithTheCardsSettingsKept) {
    const Bytes old = boot_region();
    // Bytes 32 and 33 are indexed below.
    ASSERT_GT(old.size(), 34u);
    fi::BootChain c;
    c.bios = {true, 4, 7};
    c.fcode = {true, 1, 30};
    c.efi = {true, 7, 2};
    // The SVID is stored low byte first at offset 32. XOR with a nonzero constant always gives a
    // different value (0x0123 becomes 0x5476), so finding the old SVID after the update proves it
    // was carried over and did not come from the image.
    c.svid = uint16_t((old[32] | old[33] << 8) ^ 0x5555);
    spit(file("new.bin"), fi::build_boot_chain(c));

    vtfcsim::daemon_control({{"op", "clear_requests"}}, daemon_.socket());
    Result r = cli({"flash", "update", "-i", "0", "-r", "boot", "-f", file("new.bin"), "--backup",
                    file("old.bin"), "--json"},
                   env());
    ASSERT_EQ(r.code, 0) << r.err;
    // The whole of stdout is parsed, so a progress line mixed into it would throw and fail the
    // test.
    const nlohmann::json j = nlohmann::json::parse(r.out);
    EXPECT_EQ(j["call"], "careful");
    EXPECT_EQ(j["verified"], true);
    EXPECT_EQ(j["restart_requested"], true);
    EXPECT_EQ(j["region"], "0x07");
    // Not a terminal: plain progress lines on stderr, nothing else on stdout.
    for (const char *step : {"vtfcli: check ", "vtfcli: backup ", "vtfcli: write ",
                             "vtfcli: verify"})
        EXPECT_TRUE(contains(r.err, step)) << r.err;
    EXPECT_EQ(slurp(file("old.bin")), old) << "the backup is the old region";

    const Bytes now = boot_region();
    EXPECT_EQ(now[32] | now[33] << 8, old[32] | old[33] << 8) << "the card's SVID kept";
    // Returns the offset two bytes past the start of the first "MERVC " found, for example 0x102
    // for a match at 0x100. A match gives at least 2, which leaves 0 free to mean not found.
    auto span = [](const Bytes &b) {
        for (size_t i = 0; i + 6 <= b.size(); ++i)
            if (std::memcmp(&b[i], "MERVC ", 6) == 0) return i + 2;
        return size_t(0);
    };
    ASSERT_NE(span(now), 0u);
    // The offset is looked up in each image separately, since the block need not sit at the same
    // place in the old and the new chain; 512 bytes are compared from there.
    EXPECT_TRUE(std::equal(old.begin() + long(span(old)), old.begin() + long(span(old)) + 512,
                           now.begin() + long(span(now))))
        << "the card's settings kept";
    // The daemon knows the port as host 5 and vtfcli as instance 0; both must name the same port
    // for this check to mean anything.
    const nlohmann::json seen =
        vtfcsim::daemon_control({{"op", "boot_check"}, {"host_no", 5}}, daemon_.socket());
    EXPECT_EQ(seen.value("boots", false), true) << seen.dump();
    // The minor number is padded to two digits: the pair 4, 7 given to the builder reads back as
    // 4.07.
    EXPECT_EQ(seen["images"][0]["version"], "4.07");
}

TEST_F(FlashUpdateCli, OversizeOrWrongKindFilesAreRefusedWithNothingWritten) {
    const Bytes before = boot_region();
    // One byte more than the region holds, the smallest size that cannot fit.
    spit(file("big.bin"), Bytes(before.size() + 1, 0x55));
    spit(file("junk.bin"), Bytes(4096, 0x11));
    Result big = cli({"flash", "update", "-i", "0", "-r", "boot", "-f", file("big.bin")}, env());
    EXPECT_EQ(big.code, 1);
    EXPECT_TRUE(contains(big.err, "nothing written")) << big.err;
    Result junk = cli({"flash", "update", "-i", "0", "-r", "boot", "-f", file("junk.bin")}, env());
    EXPECT_EQ(junk.code, 1);
    EXPECT_TRUE(contains(junk.err, "is not an option ROM image")) << junk.err;
    // One read after both attempts covers both refusals.
    EXPECT_EQ(boot_region(), before) << "nothing written";
    // --force writes it, plainly asked for.
    Result forced = cli({"flash", "update", "-i", "0", "-r", "boot", "-f", file("junk.bin"),
                         "--force", "--plain", "--no-reset"},
                        env());
    EXPECT_EQ(forced.code, 0) << forced.err;
    const Bytes now = boot_region();
    // The comparison vector is a temporary that lives until the end of the full expression, long
    // enough for std::equal.
    EXPECT_TRUE(std::equal(now.begin(), now.begin() + 4096, Bytes(4096, 0x11).begin()));
    // std::equal takes no end for the second range, so this relies on both snapshots being reads
    // of the same region and equally long.
    EXPECT_TRUE(std::equal(now.begin() + 4096, now.end(), before.begin() + 4096))
        << "the rest of the region untouched";
    EXPECT_TRUE(contains(forced.out, "restart not requested")) << forced.out;
}

// The image builder of the daemon, the update and the versions the driver
// reports afterwards (--no-reset: the driver is told the flash versions
// changed and reads them again).
TEST_F(FlashUpdateCli, BuilderImageRoundTripShowsNewVersionsAndKeepsTheSvid) {
    // Read before the update, as the card's own SVID can no longer be told from the image's
    // afterwards if the update fails to keep it.
    const Bytes old = boot_region();
    // The daemon's binary serves here as a one-shot image builder; it is given no socket and
    // leaves the running daemon alone.
    Result made = clitest::run({VTFCSIMD_PATH, "--make-image", "boot", "--family", "BIRCH2",
                                "--set", "bios=4.09", "--set", "efi=7.03", "--set", "fcode=1.31",
                                "--set", "svid=0x0777", "-o", file("b.bin")});
    ASSERT_EQ(made.code, 0) << made.err;
    Result r = cli({"flash", "update", "-i", "0", "-r", "boot", "-f", file("b.bin"), "--no-reset",
                    "--json"},
                   env());
    ASSERT_EQ(r.code, 0) << r.err;
    const nlohmann::json j = nlohmann::json::parse(r.out);
    EXPECT_EQ(j["restart_requested"], false);
    EXPECT_EQ(j["versions_after"]["efi"], "7.03");
    // A separate vtfcli process, so these versions cannot be left over from the update run's own
    // memory.
    Result v = cli({"flash", "versions", "-i", "0", "--json"}, env());
    ASSERT_EQ(v.code, 0) << v.err;
    const nlohmann::json vj = nlohmann::json::parse(v.out);
    EXPECT_EQ(vj["efi"], "7.03");
    EXPECT_EQ(vj["fcode"], "1.31");
    const nlohmann::json seen =
        vtfcsim::daemon_control({{"op", "boot_check"}, {"host_no", 5}}, daemon_.socket());
    EXPECT_EQ(seen["svid"], old[32] | old[33] << 8) << "the card's SVID, not the image's 0x0777";
    EXPECT_EQ(seen["images"][0]["version"], "4.09");
    EXPECT_EQ(seen.value("boots", false), true);
}

} // namespace
