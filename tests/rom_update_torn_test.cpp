// Option ROM updates whose flash write is torn part-way: the simulated
// driver programs only the first bytes of a chunk (the rest of that erase
// block left erased) before it reports the failure.  The careful call puts
// the previous contents back, so the card boots as before; the plain call
// leaves the torn region (and says so only by its status); a restore that
// is torn too is reported and the card is left as the restore left it.
// What boots is judged by the simulator's start-up check of the chain.
#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "open_devices_host.h"
#include "cli_run.h"
#include "flash_content.h"
#include "flash_image.h"
#include "hxapi.h"
#include "host_descriptions.h"
#include "loaded_host.h"
#include "log_capture.h"
#include "sim_daemon.h"
#include "sleep_seam.h"
#include "vt_regions.h"

using namespace vtfctest;
namespace fi = vtfcsim::flashimg;

namespace {

constexpr uint64_t kPort0 = 10;
constexpr uint32_t kBoot = INT_OPT_ROM_REGION_PHBIOS_PHFCODE_PHEFI;
constexpr size_t kBlock = 0x10000; // the cards' erase block

bytes new_chain(uint16_t svid, uint8_t bios_minor) {
    fi::BootChain c;
    c.bios = {true, 4, bios_minor};
    c.fcode = {true, 1, 20};
    c.efi = {true, 7, 1};
    c.svid = svid;
    c.vendor_id = 0x7A17;
    c.device_id = 0xB102;
    return fi::build_boot_chain(c);
}

bool all_erased(const bytes &b, size_t from, size_t to) {
    return std::all_of(b.begin() + long(from), b.begin() + long(to),
                       [](uint8_t x) { return x == 0xFF; });
}

json torn(uint64_t stored, int after = 0) {
    json f{{"callback", "VT_WRITE_FLASH"},
           {"driver_status", "EXT_STATUS_ERR"},
           {"stored", stored},
           {"count", 1}};
    if (after) f["after"] = after;
    return f;
}

class TornRomUpdate : public OpenDevicesHost {
protected:
    bytes flash(uint64_t at, size_t n) { return read_store(*host, "flash", kPort0, at, n); }
    json sim_boot_check(uint64_t at) {
        json r = host->control(json{{"op", "boot_check"}, {"host_no", kPort0}, {"address", at}});
        EXPECT_TRUE(r.value("ok", false)) << r.dump();
        return r;
    }
};

// The BIRCH2 boot area (512 KiB, one chunk) torn inside the x86 image.
TEST_F(TornRomUpdate, BirchBootAreaTornInsideTheBios) {
    constexpr size_t kTear = 0x8100;        // inside the 48 KiB x86 image
    constexpr size_t kRestoreTear = 0x4100; // a torn restore, inside it too
    struct Case {
        const char *what;
        bool plain;
        bool restore_torn;
    } cases[] = {
        {"careful: the previous contents are written back", false, false},
        {"careful: the restore is torn too", false, true},
        {"plain: the torn region stays", true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        start(host_of(card("BIRCH2", 2)));
        const bytes before = flash(0, 0x80000);
        ASSERT_TRUE(sim_boot_check(0).value("boots", false)) << "the factory chain boots";
        bytes img = new_chain(0x0999, 8);
        ASSERT_GT(size_t(img[2]) * 512, kTear) << "the tear falls inside the x86 image";
        const bytes given = img;
        host->add_fault(torn(kTear));
        if (c.restore_torn) host->add_fault(torn(kRestoreTear));

        LogCapture log(VT_DEBUG_LEVEL_3);
        const HX_UINT32 got =
            c.plain ? HXUpdateOptionRomEx2(1, 0, img.data(), HX_UINT32(img.size()), kBoot)
                    : HXUpdateOptionRomEx(1, 0, img.data(), HX_UINT32(img.size()), kBoot);
        EXPECT_EQ(got, HXXlateHXPErr(EXT_STATUS_ERR, 0)) << "the write's status";
        EXPECT_TRUE(requests_of("VT_RESET_FW").empty()) << "nothing restarted";
        const bytes now = flash(0, 0x80000);
        const json seen = sim_boot_check(0);

        if (c.plain) {
            EXPECT_EQ(requests_of("VT_WRITE_FLASH").size(), 1u) << "nothing written back";
            EXPECT_TRUE(std::equal(given.begin(), given.begin() + long(kTear), now.begin()))
                << "the chunk's first bytes are in";
            EXPECT_TRUE(all_erased(now, kTear, kBlock)) << "its block erased after the tear";
            EXPECT_TRUE(std::equal(before.begin() + long(kBlock), before.end(),
                                   now.begin() + long(kBlock)))
                << "the blocks after it as they were";
            EXPECT_FALSE(seen.value("boots", true)) << seen.dump();
            continue;
        }
        EXPECT_EQ(requests_of("VT_WRITE_FLASH").size(), 2u) << "the write, then the restore";
        for (const auto &w : requests_of("VT_WRITE_FLASH"))
            EXPECT_EQ(w.fields.value("len", 0u), 0x80000u) << "the whole boot area each time";
        if (!c.restore_torn) {
            EXPECT_TRUE((log.text().find("previous contents restored.") != std::string::npos)) << log.text();
            EXPECT_TRUE(now == before) << "the old boot area is back, copy included";
            EXPECT_TRUE(seen.value("boots", false)) << seen.dump();
            EXPECT_EQ(seen["images"][0]["version"],
                      json(sim_boot_check(0x40000)["images"][0]["version"]))
                << "the copy holds the same chain";
        } else {
            EXPECT_TRUE((log.text().find("restoring previous contents failed.") != std::string::npos)) << log.text();
            EXPECT_TRUE(std::equal(before.begin(), before.begin() + long(kRestoreTear), now.begin()));
            EXPECT_TRUE(all_erased(now, kRestoreTear, kBlock));
            EXPECT_FALSE(seen.value("boots", true))
                << "what the failed restore left does not boot, and the call said so";
        }
        unload();
    }
}

// A whole-flash write of an ELM1 (4 MiB: two chunks) torn 256 bytes into
// its second chunk: the plain call leaves the first chunk new, a block
// erased after the tear and the rest old; the careful call puts the whole
// flash back.
TEST_F(TornRomUpdate, SecondChunkOfAWholeFlashWriteTorn) {
    constexpr size_t kChunk = 0x200000, kTear = 0x100;
    for (bool plain : {true, false}) {
        SCOPED_TRACE(plain ? "plain" : "careful");
        start(host_of(card("ELM1", 2)), [](vtfcsim::Host &h) {
            // A layout in which ALL is the whole flash.
            write_flash(h, kPort0, 0x361000,
                        make_flt({{0xFF, 0, 0x400000}, {0x07, 0, 0x40000}, {0x1C, 0x361000, 0x1000}}));
        });
        const bytes before = flash(0, 0x400000);
        bytes img = before;
        const bytes chain = new_chain(0x0999, 9);
        std::copy(chain.begin(), chain.end(), img.begin());
        for (size_t i = kChunk; i < kChunk + 2 * kBlock; ++i) img[i] = uint8_t(i * 3);
        const bytes given = img;
        host->add_fault(torn(kTear, 1));
        const HX_UINT32 got =
            plain ? HXUpdateOptionRomEx2(1, 0, img.data(), HX_UINT32(img.size()),
                                         INT_OPT_ROM_REGION_ALL)
                  : HXUpdateOptionRomEx(1, 0, img.data(), HX_UINT32(img.size()),
                                        INT_OPT_ROM_REGION_ALL);
        EXPECT_EQ(got, HXXlateHXPErr(EXT_STATUS_ERR, 0));
        EXPECT_TRUE(requests_of("VT_RESET_FW").empty());
        const bytes now = flash(0, 0x400000);
        if (plain) {
            EXPECT_TRUE(std::equal(given.begin(), given.begin() + long(kChunk + kTear), now.begin()))
                << "the first chunk and the start of the second are in";
            EXPECT_TRUE(all_erased(now, kChunk + kTear, kChunk + kBlock));
            EXPECT_TRUE(std::equal(before.begin() + long(kChunk + kBlock), before.end(),
                                   now.begin() + long(kChunk + kBlock)));
        } else {
            EXPECT_TRUE(now == before) << "the previous flash is back";
            EXPECT_TRUE(sim_boot_check(0).value("boots", false));
        }
        unload();
    }
}

// The fault itself: where it is refused, and how the effective description
// keeps it.
TEST(TornWriteFault, RefusedWhereItMeansNothingAndDescribedWhereItIsKept) {
    const json base = host_of(card("BIRCH2", 1));
    struct Case {
        const char *what;
        json fault;
        const char *error; // "" when accepted
    } cases[] = {
        {"on a flash write with a driver status",
         {{"callback", "VT_WRITE_FLASH"}, {"driver_status", 1}, {"stored", 4096}}, ""},
        {"nothing stored: the block erased only",
         {{"callback", "VT_WRITE_FLASH"}, {"driver_status", 1}, {"stored", 0}}, ""},
        {"on a flash read",
         {{"callback", "VT_READ_FLASH"}, {"driver_status", 1}, {"stored", 4096}},
         "goes only with driver_status on VT_WRITE_FLASH"},
        {"with a VMware status",
         {{"callback", "VT_WRITE_FLASH"}, {"vmk_status", "VMK_FAILURE"}, {"stored", 4096}},
         "goes only with driver_status on VT_WRITE_FLASH"},
        {"with an answer as well",
         {{"callback", "VT_WRITE_FLASH"}, {"driver_status", 1}, {"with_data", true},
          {"stored", 4096}},
         "cannot go with with_data"},
        {"more than a chunk",
         {{"callback", "VT_WRITE_FLASH"}, {"driver_status", 1}, {"stored", 0x200001}}, "stored"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        json d = base;
        d["faults"] = json::array({c.fault});
        if (*c.error == 0) {
            auto h = vtfcsim::Host::from_json(d);
            const json again = h->describe()["faults"].at(0);
            EXPECT_EQ(again["stored"], c.fault["stored"]) << again.dump();
            EXPECT_NO_THROW(vtfcsim::Host::from_json(h->describe())) << "it builds the same host";
            continue;
        }
        try {
            vtfcsim::Host::from_json(d);
            ADD_FAILURE() << "accepted";
        } catch (const std::invalid_argument &e) {
            EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find("faults[0].stored"), std::string::npos)
                << e.what();
        }
    }
}

// The same through vtfcsimd with vtfcli: the update fails with the write's
// status and restarts nothing; after the careful call the old boot area
// is back and boots, after the plain one the torn chain does not.
TEST(TornThroughTheDaemon, FailedUpdateOfTheDemoBirch2) {
    for (bool plain : {false, true}) {
        SCOPED_TRACE(plain ? "plain" : "careful");
        vtfctest::Daemon daemon("--foreground");
        ASSERT_TRUE(daemon.ready());
        const std::string sock = daemon.socket();
        const clitest::Env env{{"VTFC_SIM_SOCKET", sock}};
        auto flash_now = [&] {
            const json r = vtfcsim::daemon_control({{"op", "read_store"}, {"store", "flash"},
                                                    {"host_no", 5}, {"address", 0},
                                                    {"length", 0x80000}},
                                                   sock);
            return from_hex(r.value("data", ""));
        };
        const bytes before = flash_now();
        const std::string img = daemon.dir() + "/boot.bin";
        clitest::Result made = clitest::run({VTFCSIMD_PATH, "--make-image", "boot", "--family",
                                             "BIRCH2", "--set", "bios=4.40", "-o", img});
        ASSERT_EQ(made.code, 0) << made.err;
        json fault = torn(0x8100);
        fault["host_no"] = 5;
        ASSERT_TRUE(vtfcsim::daemon_control({{"op", "add_fault"}, {"fault", fault}}, sock)
                        .value("ok", false));
        vtfcsim::daemon_control({{"op", "clear_requests"}}, sock);

        std::vector<std::string> args{"flash", "update", "-i", "0", "-r", "boot", "-f", img};
        if (plain) args.push_back("--plain");
        clitest::Result r = clitest::cli(args, env);
        EXPECT_EQ(r.code, 1) << r.out << r.err;
        EXPECT_TRUE(clitest::contains(r.err, "vtfcli: update region 0x07: ")) << r.err;
        const json reqs = vtfcsim::daemon_control({{"op", "requests"}}, sock);
        for (const json &q : reqs["requests"])
            EXPECT_NE(q["callback"], "VT_RESET_FW") << q.dump();
        const json seen = vtfcsim::daemon_control({{"op", "boot_check"}, {"host_no", 5}}, sock);
        if (plain) {
            EXPECT_FALSE(seen.value("boots", true)) << seen.dump();
        } else {
            EXPECT_TRUE(flash_now() == before) << "the old boot area is back";
            EXPECT_TRUE(seen.value("boots", false)) << seen.dump();
            EXPECT_NE(seen["images"][0]["version"], "4.40");
        }
    }
}

} // namespace
