// The adapter's own BIOS values (its SVID value and boot settings) set in
// the host description, carried into a new boot image by the careful
// update on every family that offers it, and not by the plain one; the
// same through the simulator daemon with vtfcli, where the driver then
// reports the new image's versions.  The description's checks of the two
// settings.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "open_devices_host.h"
#include "cli_run.h"
#include "flash_image.h"
#include "host_descriptions.h"
#include "hxapi.h"
#include "ipxe_rom.h"
#include "loaded_host.h"
#include "sim_daemon.h"
#include "sleep_seam.h"
#include "vt_regions.h"
#include "vtfcsim/host.h"

using namespace vtfctest;
namespace fi = vtfcsim::flashimg;

namespace {

// The simulator look-ups below go by host number while the HX calls take a device handle: handle 1
// and host number 10 mean the same port here.
constexpr uint64_t kPort0 = 10;
constexpr uint32_t kBoot = INT_OPT_ROM_REGION_PHBIOS_PHFCODE_PHEFI;
// Has to differ from the SVID values given to the new images (0x0999 and 0x0777); otherwise a kept
// value could not be told from a written one.
constexpr uint16_t kCardSvid = 0x4711;

// The card's settings: 508 bytes unlike the factory defaults (mostly zero).
bytes card_settings() {
    // 508 is the 512-byte settings span less its first 4 bytes, which are the tail "RVC " of the
    // marker.
    bytes b(508);
    // The factor 13 is odd, so the bytes run through all 256 values before they repeat: 7, 20, 33
    // and so on, wrapping from 254 to 11 at index 20. Bytes copied from a wrong offset nearby
    // therefore compare unequal.
    for (size_t i = 0; i < b.size(); ++i) b[i] = uint8_t(i * 13 + 7);
    return b;
}
// Two lower-case digits per byte, with `sep` between bytes but not before the first: {1, 2, 3}
// gives "01 02 03" with a blank and "010203" without. Both forms go into host descriptions below.
std::string hex_text(const bytes &b, const char *sep = "") {
    std::string s;
    // Two digits and the terminating zero; a uint8_t cannot need more.
    char two[4];
    for (size_t i = 0; i < b.size(); ++i) {
        std::snprintf(two, sizeof two, "%02x", b[i]);
        if (i) s += sep;
        s += two;
    }
    return s;
}

// Works on its own copy of the card description and replaces the whole "flash" object, so flash
// settings already in it are lost. With the default argument the card holds exactly the bytes that
// the tests later compare with card_settings().
json with_card_bios(json card_desc, const bytes &settings = card_settings()) {
    card_desc["flash"] = {{"svid", kCardSvid}, {"bios_settings", hex_text(settings, " ")}};
    return card_desc;
}

// A BIOS, FCode and EFI chain whose BIOS major version is fixed at 4. The minor one is the
// caller's, so that two successive updates can be told apart: 12 reads back as "4.12", 13 as
// "4.13". No settings are given, which leaves the builder's own in the image.
bytes new_chain(uint16_t svid, uint8_t bios_minor) {
    fi::BootChain c;
    c.bios = {true, 4, bios_minor};
    c.fcode = {true, 1, 20};
    c.efi = {true, 7, 1};
    c.svid = svid;
    c.vendor_id = 0x7A17;
    c.device_id = 0x1234;
    return fi::build_boot_chain(c);
}

// Looks at the flash through the simulator's control calls and not through the library under test,
// so an error in the library's own reading cannot hide one in its writing.
class CardBiosSettings : public OpenDevicesHost {
protected:
    // Uses EXPECT because a function that returns a value cannot use gtest's ASSERT; after a
    // failure the caller still gets the reply and goes on.
    json sim_boot_check(uint64_t at) {
        json r = host->control(json{{"op", "boot_check"}, {"host_no", kPort0}, {"address", at}});
        EXPECT_TRUE(r.value("ok", false)) << r.dump();
        return r;
    }
    // The 508 bytes after the "MERVC " marker of the chain at `at`.
    bytes settings_at(uint64_t at) {
        // The span offset in the reply counts from `at`, not from the start of the flash. Without
        // a number there, the failure is recorded before the empty result goes back: an EXPECT_NE
        // against the card's settings would otherwise pass on it.
        const json seen = sim_boot_check(at);
        if (!seen["settings_span"].is_number()) {
            ADD_FAILURE() << "no settings span: " << seen.dump();
            return {};
        }
        // The span starts 2 bytes into the 6-byte marker, so 4 more bytes skip the rest of it.
        // With a marker at 0x400 the span is at 0x402 and the settings run from 0x406 up to 0x602.
        return read_store(*host, "flash", kPort0, at + seen["settings_span"].get<uint64_t>() + 4,
                          508);
    }
};

// The order matters: the careful update runs first, while the card still holds its own values, and
// the plain one then overwrites what the careful one kept. Both results are judged at the same
// flash address.
TEST_F(CardBiosSettings, CarefulUpdateKeepsTheCardsValuesOnEveryFamilyPlainDoesNot) {
    const bytes mine = card_settings();
    for (const char *family : {"ALDER2", "ASPEN1", "ACACIA1", "BIRCH1", "BIRCH2", "CEDAR1",
                               "DOGWOOD2", "ELM1", "GINKGO1"}) {
        SCOPED_TRACE(family);
        start(host_of(with_card_bios(card(family, 2))));
        uint64_t at = 0, size = 0;
        // The boot region's address comes from the port's own layout, since it need not be the
        // same on each family.
        ASSERT_EQ(vtfcapi_map_region(find_port(kPort0), kBoot, &at, &size), 0u);
        // The description is what the card holds.
        json seen = sim_boot_check(at);
        // Without a bootable start holding the card's values, the "kept" checks further down would
        // prove nothing.
        ASSERT_TRUE(seen.value("boots", false)) << seen.dump();
        EXPECT_EQ(seen["svid"], kCardSvid);
        EXPECT_EQ(settings_at(at), mine);

        bytes img = new_chain(0x0999, 12);
        // An image larger than the region would be turned down for its size before any carry-over
        // took place.
        ASSERT_LE(img.size(), size);
        // The buffer is not const: the careful call patches the SVID value and settings into it
        // before writing. The second argument is DisableReset, so no restart comes between the
        // write and the checks.
        ASSERT_EQ(HXUpdateOptionRomEx(1, 1, img.data(), HX_UINT32(img.size()), kBoot), 0u);
        seen = sim_boot_check(at);
        // Patching changes the byte sum of the x86 image, so the chain boots only if the checksum
        // was brought back to 0 afterwards.
        EXPECT_TRUE(seen.value("boots", false)) << "re-summed: " << seen.dump();
        EXPECT_EQ(seen["images"][0]["version"], "4.12") << "the new image is in";
        EXPECT_EQ(seen["svid"], kCardSvid) << "the card's SVID value kept";
        EXPECT_EQ(settings_at(at), mine) << "the card's settings kept";

        bytes plain = new_chain(0x0999, 13);
        // The copy is taken before the call, to show that the plain call leaves the caller's
        // buffer alone.
        const bytes given = plain;
        ASSERT_EQ(HXUpdateOptionRomEx2(1, 1, plain.data(), HX_UINT32(plain.size()), kBoot), 0u);
        EXPECT_EQ(plain, given) << "the plain call changes nothing";
        seen = sim_boot_check(at);
        EXPECT_EQ(seen["images"][0]["version"], "4.13");
        EXPECT_EQ(seen["svid"], 0x0999) << "the image's own value";
        EXPECT_NE(settings_at(at), mine) << "the image's own settings";
        // Drops this host before the next pass starts one of another family.
        unload();
    }
}

// Builds the host straight from JSON without loading the driver or the library: what counts here
// is which descriptions are accepted, what describe() gives back and which bytes land in the
// flash.
TEST(CardBiosDescription, SettingsAreCheckedAndKept) {
    const json good = with_card_bios(card("BIRCH2", 1), bytes{1, 2, 3});
    auto built = vtfcsim::Host::from_json(host_of(good));
    // The description has to survive a round trip, so the settings come back as text in the spaced
    // form they were given in.
    const json again = built->describe()["adapters"][0]["flash"];
    EXPECT_EQ(again["svid"], kCardSvid);
    EXPECT_EQ(again["bios_settings"], "01 02 03");
    // Fewer bytes than the span: the rest keeps the factory defaults.
    const json seen = built->control({{"op", "boot_check"}, {"host_no", 10}});
    ASSERT_TRUE(seen["settings_span"].is_number()) << seen.dump();
    const uint64_t span = seen["settings_span"].get<uint64_t>();
    // Five bytes, two more than were given, so that the read also covers the first defaults that
    // must remain.
    const bytes head = read_store(*built, "flash", 10, span + 4, 5);
    EXPECT_EQ(head, (bytes{1, 2, 3, 0x05, 0x00})) << "the boot delay default after them";

    clitest::TempDir dir;
    const std::string flash_file = dir.path() + "/flash.bin";
    // The file has to exist, so that the two "image" cases are refused for the combination and not
    // for a file that cannot be opened. The unnamed stream closes at the end of the statement,
    // which puts the contents on disk before a host is built.
    std::ofstream(flash_file, std::ios::binary) << std::string(4096, '\xff');
    // `error` is looked for as a part of the exception's text. Some cases give the full message,
    // others just the field's name, which leaves their wording open.
    struct Case {
        const char *what;
        json flash;
        const char *error;
    } cases[] = {
        {"SVID beyond 16 bits", {{"svid", 0x10000}}, "flash.svid: must be a number 0..0xFFFF"},
        {"SVID not a number", {{"svid", "abc"}}, "flash.svid"},
        {"settings not hex", {{"bios_settings", "0g"}}, "flash.bios_settings: must be hex bytes"},
        {"a byte split in two", {{"bios_settings", "0 1"}}, "flash.bios_settings"},
        {"no bytes", {{"bios_settings", ""}}, "flash.bios_settings"},
        {"more than the span holds", {{"bios_settings", hex_text(bytes(509, 0xAA))}},
         "flash.bios_settings"},
        {"no BIOS image to hold them",
         {{"bios_settings", "01"}, {"versions", {{"bios", false}}}},
         "flash.bios_settings: the flash has no BIOS image"},
        {"SVID with a flash file", {{"svid", 1}, {"image", flash_file}},
         "flash.svid: cannot be combined with \"image\""},
        {"settings with a flash file", {{"bios_settings", "01"}, {"image", flash_file}},
         "flash.bios_settings: cannot be combined with \"image\""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A new card in each pass, so no setting of the previous case is left in the description.
        json a = card("BIRCH2", 1);
        a["flash"] = c.flash;
        // Reaching the line after from_json means the bad description was taken. An exception of
        // another type is not caught here and fails the test as well.
        try {
            vtfcsim::Host::from_json(host_of(a));
            ADD_FAILURE() << "accepted";
        } catch (const std::invalid_argument &e) {
            EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
        }
    }
    // 508 bytes fit exactly.
    json a = card("BIRCH2", 1);
    // The upper limit: 4 marker bytes and 508 settings bytes fill the 512-byte span, while the 509
    // bytes in the table above are one too many.
    a["flash"] = {{"bios_settings", hex_text(bytes(508, 0xAA))}};
    EXPECT_NO_THROW(vtfcsim::Host::from_json(host_of(a)));
}

// ------------------------------------------------------------ daemon

bytes slurp(const std::string &path) {
    // A file that cannot be opened gives an empty result, not an error, so a caller must check the
    // size before it indexes into the bytes.
    std::ifstream in(path, std::ios::binary);
    return bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The daemon's counterpart of read_store(): the bytes come back over the control socket as hex
// text. `at` is an address in the flash, so the start of the region has to be added by the caller.
bytes daemon_flash(const std::string &socket, uint64_t host_no, uint64_t at, size_t n) {
    const json r = vtfcsim::daemon_control({{"op", "read_store"}, {"store", "flash"},
                                            {"host_no", host_no}, {"address", at}, {"length", n}},
                                           socket);
    return from_hex(r.value("data", ""));
}

// A BIRCH2 whose BIOS holds the card's values, behind vtfcsimd: a builder
// image with new versions and another SVID goes in with vtfcli, the driver
// is told the flash versions changed, and the node properties and `flash
// versions` show the new versions while the card keeps its SVID value and
// settings.
TEST(CardBiosThroughTheDaemon, BuilderImageGoesInWithTheCardsValuesKept) {
    clitest::TempDir dir;
    const std::string desc_file = dir.path() + "/host.json";
    json card_desc = with_card_bios(card("BIRCH2", 2));
    {
        // The inner block closes the stream, so the description is complete on disk before the
        // daemon is started on it.
        std::ofstream out(desc_file);
        out << host_of(card_desc).dump(2);
    }
    vtfctest::Daemon daemon("--foreground --host " + desc_file);
    ASSERT_TRUE(daemon.ready());
    // Points the vtfcli runs at this daemon. The direct control calls below use the same socket,
    // so both look at the same simulated card.
    const clitest::Env env{{"VTFC_SIM_SOCKET", daemon.socket()}};

    const std::string img = dir.path() + "/boot.bin";
    // Builds a file and needs no running host, hence no environment. The SVID value differs from
    // the card's so that the carry-over shows.
    clitest::Result made = clitest::run({VTFCSIMD_PATH, "--make-image", "boot", "--family",
                                         "BIRCH2", "--set", "bios=4.21", "--set", "efi=7.05",
                                         "--set", "fcode=1.33", "--set", "svid=0x0777", "-o",
                                         img});
    ASSERT_EQ(made.code, 0) << made.err;
    const bytes file = slurp(img);
    // Guards the two bytes read next, at offsets 32 and 33.
    ASSERT_GT(file.size(), 34u);
    // The value is stored low byte first: 0x77 and 0x07 give 0x77 | 0x07 << 8, which is 0x0777.
    ASSERT_EQ(file[32] | file[33] << 8, 0x0777) << "the image carries its own SVID";

    clitest::Result r = clitest::cli({"flash", "update", "-i", "0", "-r", "boot", "-f", img,
                                      "--no-reset", "--json"},
                                     env);
    ASSERT_EQ(r.code, 0) << r.err;
    const json j = json::parse(r.out);
    EXPECT_EQ(j["call"], "careful");
    EXPECT_EQ(j["verified"], true);
    EXPECT_EQ(j["versions_after"]["efi"], "7.05");
    // The careful call patches the buffer it is given; that change must stay in memory and not
    // reach the user's file.
    EXPECT_EQ(slurp(img), file) << "the file itself is left as it was";

    const json reqs = vtfcsim::daemon_control({{"op", "requests"}}, daemon.socket());
    size_t notices = 0;
    // The log holds other callbacks too, so the matching entries are counted and not taken by
    // position. The log is not cleared first: a restart since the daemon came up would fail the
    // field check.
    for (const json &q : reqs["requests"])
        if (q["callback"] == "VT_RESET_FW") {
            EXPECT_EQ(q["fields"].value("restart", ""), "flash_versions") << q.dump();
            ++notices;
        }
    EXPECT_EQ(notices, 2u) << "the driver re-reads the versions of both ports";

    clitest::Result info = clitest::cli({"info", "-i", "0", "--json"}, env);
    ASSERT_EQ(info.code, 0) << info.err;
    const json node = json::parse(info.out)["node"];
    EXPECT_EQ(node["flash_efi_version"], "7.05");
    EXPECT_EQ(node["flash_fcode_version"], "1.33");
    // Instance 1 is the second port of the same card. The update went in through instance 0, so a
    // new version here shows that this port was told as well.
    clitest::Result v = clitest::cli({"flash", "versions", "-i", "1", "--json"}, env);
    ASSERT_EQ(v.code, 0) << v.err;
    EXPECT_EQ(json::parse(v.out)["efi"], "7.05") << "the card's other port too";

    const json seen = vtfcsim::daemon_control({{"op", "boot_check"}, {"host_no", 10}},
                                              daemon.socket());
    EXPECT_EQ(seen.value("boots", false), true) << seen.dump();
    EXPECT_EQ(seen["images"][0]["version"], "4.21");
    EXPECT_EQ(seen["svid"], kCardSvid) << "the card's value, not the image's 0x0777";
    ASSERT_TRUE(seen["settings_span"].is_number());
    // The chain was checked without an address and starts at 0, so the span offset plus the 4
    // remaining marker bytes is already the flash address.
    EXPECT_EQ(daemon_flash(daemon.socket(), 10, seen["settings_span"].get<uint64_t>() + 4, 508),
              card_settings());
    // The second half of the BIRCH boot area. It has to be a copy of the patched image; a copy of
    // the file as given would show 0x0777.
    const json copy = vtfcsim::daemon_control(
        {{"op", "boot_check"}, {"host_no", 10}, {"address", 0x40000}}, daemon.socket());
    EXPECT_EQ(copy["svid"], kCardSvid) << "the copy of the boot area as well";
}

// One card of every family behind one daemon, each BIOS holding the card's
// values; vtfcli updates each card's boot region with a builder image of
// the family: the careful call (every family but FIR1, FIR2 and HAZEL1)
// keeps the card's SVID value and settings, the plain one writes the image
// as it is; the chain boots and the driver reports the new EFI version.
TEST(CardBiosThroughTheDaemon, EveryFamilysBootRegionThroughItsCall) {
    // The position in this list ties everything together: entry i becomes instance i, host number
    // 10 + i and bus 4 + i, because each card has a single port. FIR1 at index 8, for example, is
    // host number 18.
    const char *families[] = {"ALDER2", "ASPEN2",  "ACACIA1", "BIRCH1", "BIRCH2", "CEDAR1",
                              "DOGWOOD3", "ELM1", "FIR1",    "FIR2",   "GINKGO1", "HAZEL1"};
    json adapters = json::array();
    int n = 0;
    for (const char *f : families) {
        json a{{"family", f},
               {"pci", {{"domain", 0}, {"bus", 4 + n}, {"device", 0}}},
               {"ports", {{{"function", 0}, {"host_no", 10 + n}}}}};
        adapters.push_back(with_card_bios(a));
        ++n;
    }
    clitest::TempDir dir;
    const std::string desc_file = dir.path() + "/host.json";
    std::ofstream(desc_file) << json{{"name", "every-family"}, {"adapters", adapters}}.dump(2);
    vtfctest::Daemon daemon("--foreground --host " + desc_file);
    ASSERT_TRUE(daemon.ready());
    const clitest::Env env{{"VTFC_SIM_SOCKET", daemon.socket()}};

    for (int i = 0; i < n; ++i) {
        const std::string family = families[i];
        SCOPED_TRACE(family);
        // Must name the same families as those for which vtfcli picks the plain call; it decides
        // both the expected call and whose values survive.
        const bool plain = family == "FIR1" || family == "FIR2" || family == "HAZEL1";
        const uint64_t host_no = uint64_t(10 + i);
        const std::string inst = std::to_string(i);
        const std::string img = dir.path() + "/" + family + ".bin";
        // Runs from 7.10 for the first card to 7.21 for the twelfth, so a version read from the
        // wrong card does not match.
        const std::string efi = "7." + std::to_string(10 + i);
        clitest::Result made = clitest::run({VTFCSIMD_PATH, "--make-image", "boot", "--family",
                                             family, "--set", "bios=4.30", "--set", "efi=" + efi,
                                             "--set", "svid=0x0777", "-o", img});
        ASSERT_EQ(made.code, 0) << made.err;

        clitest::Result regions = clitest::cli({"flash", "regions", "-i", inst, "--json"}, env);
        ASSERT_EQ(regions.code, 0) << regions.err;
        // UINT64_MAX stands for "not found", since 0 is a valid offset for a boot region.
        uint64_t at = UINT64_MAX;
        // Region code and offset are hex text in the listing; base 16 lets std::stoull take the 0x
        // prefix.
        for (const json &r : json::parse(regions.out))
            if (r["region"] == "0x07") at = std::stoull(r["offset"].get<std::string>(), nullptr, 16);
        ASSERT_NE(at, UINT64_MAX) << regions.out;

        clitest::Result r = clitest::cli(
            {"flash", "update", "-i", inst, "-r", "boot", "-f", img, "--no-reset", "--json"}, env);
        ASSERT_EQ(r.code, 0) << r.err;
        const json j = json::parse(r.out);
        EXPECT_EQ(j["call"], plain ? "plain" : "careful");
        EXPECT_EQ(j["verified"], true);

        const json seen = vtfcsim::daemon_control(
            {{"op", "boot_check"}, {"host_no", host_no}, {"address", at}}, daemon.socket());
        EXPECT_EQ(seen.value("boots", false), true) << seen.dump();
        EXPECT_EQ(seen["images"][0]["version"], "4.30");
        EXPECT_EQ(seen["svid"], plain ? 0x0777 : kCardSvid);
        ASSERT_TRUE(seen["settings_span"].is_number()) << seen.dump();
        // Region start, span offset within the chain, then the 4 bytes left of the marker.
        const bytes span = daemon_flash(daemon.socket(), host_no,
                                        at + seen["settings_span"].get<uint64_t>() + 4, 508);
        if (plain) {
            EXPECT_NE(span, card_settings()) << "the image's own settings";
        } else {
            EXPECT_EQ(span, card_settings()) << "the card's settings";
        }
        clitest::Result v = clitest::cli({"flash", "versions", "-i", inst, "--json"}, env);
        ASSERT_EQ(v.code, 0) << v.err;
        EXPECT_EQ(json::parse(v.out)["efi"], efi) << v.out;
    }
}

// Debian's ipxe-qemu efi-e1000.rom (a PXE image and an EFI image, no
// "SVID", no settings marker) as a BIRCH2's boot code, through the daemon.
// (kIpxeRom, kIpxeSha256 and sha256_of: tests/support/ipxe_rom.h.)

std::string vpd_keyword(const bytes &v, const char *kw) {
    // Large resource tags: 0x82 identifier, 0x90 read-only, 0x91 read-write.
    size_t i = 0;
    // A resource tag and a keyword both have a 3-byte header, so three bytes must remain before
    // one is read. Tag 0x78 ends the data.
    while (i + 3 <= v.size() && v[i] != 0x78) {
        if (v[i] == 0x82) {
            // The identifier is stepped over as a whole: 3 header bytes plus a 16-bit length, low
            // byte first. A length of 0x10 0x00 moves 19 bytes on.
            i += 3 + size_t(v[i + 1] | v[i + 2] << 8);
        } else if (v[i] == 0x90 || v[i] == 0x91) {
            // Just the header is skipped, so the next passes walk through the keywords inside the
            // resource.
            i += 3;
        } else {
            // A keyword is two letters, one length byte and its data. The last condition keeps the
            // data inside the buffer before the string is built from it.
            if (v[i] == uint8_t(kw[0]) && v[i + 1] == uint8_t(kw[1]) &&
                i + 3 + v[i + 2] <= v.size()) {
                std::string t(reinterpret_cast<const char *>(&v[i + 3]), v[i + 2]);
                while (!t.empty() && t.back() == '\0') t.pop_back(); // the field's padding
                return t;
            }
            i += 3 + v[i + 2];
        }
    }
    // Cannot equal an expected version, and names the missing keyword in the failure message.
    return "(no " + std::string(kw) + ")";
}

TEST(CardBiosThroughTheDaemon, IpxeRomOnABirch2IsWrittenUnchangedAndCopied) {
    std::ifstream in(kIpxeRom, std::ios::binary);
    if (!in)
        GTEST_SKIP() << kIpxeRom << " is missing: install Debian's ipxe-qemu (scripts/deps.sh does)";
    // The extra parentheses keep the line from being parsed as the declaration of a function.
    const bytes rom((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The expected versions below belong to this exact ROM, so a different build of the package
    // stops the test here.
    ASSERT_EQ(sha256_of(kIpxeRom), kIpxeSha256) << kIpxeRom << " differs";
    vtfctest::Daemon daemon("--foreground");
    ASSERT_TRUE(daemon.ready());
    const clitest::Env env{{"VTFC_SIM_SOCKET", daemon.socket()}};
    // Instance 0 of the demo host: the BIRCH2's first port, host number 5.
    clitest::Result r = clitest::cli({"flash", "update", "-i", "0", "-r", "boot", "-f", kIpxeRom,
                                      "--no-reset", "--json"},
                                     env);
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(json::parse(r.out)["call"], "careful");
    EXPECT_EQ(json::parse(r.out)["verified"], true);
    // Compares the full length of the ROM at address 0, where the boot region of this card starts.
    EXPECT_EQ(daemon_flash(daemon.socket(), 5, 0, rom.size()), rom)
        << "no SVID and no settings marker: written as it is";
    EXPECT_EQ(daemon_flash(daemon.socket(), 5, 0x40000, rom.size()), rom) << "and its copy";
    const json seen = vtfcsim::daemon_control(
        {{"op", "boot_check"}, {"host_no", 5}, {"address", 0x40000}}, daemon.socket());
    EXPECT_EQ(seen.value("boots", false), true) << seen.dump();
    EXPECT_TRUE(seen["svid"].is_null());
    const json v = vtfcsim::daemon_control(
        {{"op", "read_store"}, {"store", "vpd"}, {"host_no", 5}, {"address", 0}, {"length", 512}},
        daemon.socket());
    const bytes vpd = from_hex(v.value("data", ""));
    // V4 follows the legacy BIOS image and V1 the EFI one, so both images of the ROM were
    // recognised even though it lacks the adapter's own markers.
    EXPECT_EQ(vpd_keyword(vpd, "V4"), " 0.01");
    EXPECT_EQ(vpd_keyword(vpd, "V1"), " 0.00");
}

} // namespace
