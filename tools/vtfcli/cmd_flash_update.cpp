// vtfcli flash update: writes a file into one flash region through the
// careful update call (BIOS settings carried over, VPD and FRU versions
// refreshed) or the plain one, after checking the file, optionally saving
// the region first, and reads the region back to verify.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <thread>
#include <vector>

#include "cli.h"

namespace vtfcli {

namespace {

// Parsed options of one update. `backup` left empty means no backup was asked for; `plain` forces
// the plain call, though that call may also be chosen from the device id.
struct UpdateOpts {
    HX_UINT32 instance = 0;
    std::string region, file, backup;
    bool no_reset = false, plain = false, force = false, json = false;
};

// Regions that hold a PCI expansion ROM chain.
bool is_boot_region(HX_UINT32 r)
{
    // The boot regions are the codes from the named constant up to 0x07, and the two single codes
    // 0x2E and 0xA2. A code added here makes run_update demand an option ROM chain for that
    // region.
    return (r >= HXP_OPT_ROM_REGION_PH_BIOS_FCODE_EFI_CFW && r <= 0x07) || r == 0x2E ||
           r == 0xA2;
}

// Reads two bytes with the low one first: 0x34 0x12 gives 0x1234. The caller must have checked
// that `at + 1` is inside the buffer.
uint16_t le16(const std::vector<HX_UINT8> &b, size_t at) { return uint16_t(b[at] | b[at + 1] << 8); }

// "" when `b` is a PCI expansion ROM chain ending in a last image inside
// its bytes; else what is wrong.
std::string rom_chain_problem(const std::vector<HX_UINT8> &b)
{
    // `at` is the start of the current image and moves by that image's length. An image at 0 with
    // length field 0x0080 is 0x80 * 512 = 65536 bytes long, so the next header is expected at
    // offset 65536.
    size_t at = 0;
    // The limit of 16 images bounds the walk over a file that never marks a last image.
    for (int i = 0; i < 16; ++i) {
        // 26 bytes are needed because the pointer to the PCI data structure sits at offsets 24 and
        // 25 of the header. The size test comes first, so the signature bytes are read only when
        // they exist.
        if (at + 26 > b.size() || b[at] != 0x55 || b[at + 1] != 0xAA)
            return "no option ROM signature (0x55 0xAA) at offset " + std::to_string(at);
        const size_t p = at + le16(b, at + 24);
        // The pointer counts from the start of this image, not of the file. Checking for 24 bytes
        // covers the fields read below, at offsets 16, 17 and 21.
        if (p + 24 > b.size() || std::memcmp(&b[p], "PCIR", 4) != 0)
            return "no PCI data structure for the image at offset " + std::to_string(at);
        // Bit 7 of the indicator byte marks the last image, which ends the walk with success.
        if (b[p + 21] & 0x80)
            return "";
        const size_t len = size_t(le16(b, p + 16)) * 512;
        // A zero length would leave `at` where it is and test the same image again until the
        // limit, so it gets its own message.
        if (len == 0)
            return "an image of length 0 at offset " + std::to_string(at);
        at += len;
    }
    return "no last image within 16 images";
}

// The families the careful call refuses: FIR1, FIR2, HAZEL1 (by PCI device id).
bool plain_only(int dev)
{
    // If the chip property cannot be read the answer is false, which leaves the choice to the
    // --plain option and otherwise to the careful call.
    CHIPPROPERTY chip{};
    if (HXGetHbaDeviceChipProperty(dev, &chip) != 0)
        return false;
    return chip.DeviceID == 0xF101 || chip.DeviceID == 0xF102 || chip.DeviceID == 0x4101;
}

// Takes a snapshot of four version texts, once before and once after the write. A failed read
// gives JSON null and does not stop the update; the JSON result then shows null, and the text
// result leaves out the comparison.
nlohmann::ordered_json versions(int dev)
{
    DEVICENODEPROPERTY node{};
    if (HXGetHbaDeviceNodeProperty(dev, &node) != 0)
        return nullptr;
    return {{"boot_code", text_field(node.OptionRomVersion, sizeof(node.OptionRomVersion))},
            {"firmware", firmware_version_text(node.BIFwVersion, 4)},
            {"efi", bootcode_version_text(node.BIEfiVersion)},
            {"fcode", bootcode_version_text(node.BIFCodeVersion)}};
}

// Numbered steps on a terminal, plain lines otherwise; on stderr, so that
// standard output keeps only the result (the JSON document with --json).
class Progress {
public:
    Progress() : tty_(::isatty(STDERR_FILENO) == 1) {}
    void step(const std::string &what)
    {
        // The total of 4 is fixed in the text below, so run_update has to call step exactly four
        // times on its way to success. A new stage there means changing that number.
        ++n_;
        if (tty_)
            std::fprintf(stderr, "[%d/4] %s\n", n_, what.c_str());
        else
            std::fprintf(stderr, "vtfcli: %s\n", what.c_str());
    }
    bool tty() const { return tty_; }

private:
    bool tty_;
    int n_ = 0;
};

// Reads the bytes unchanged through stream buffer iterators, which do not skip white space. An
// empty file counts as read and leaves `out` empty, so the caller checks for that separately.
bool read_file(const std::string &path, std::vector<HX_UINT8> &out)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

bool write_file(const std::string &path, const std::vector<HX_UINT8> &data)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(data.data()), std::streamsize(data.size()));
    // Closing before the test flushes the last buffered bytes, so an error in that flush also
    // makes the result false. A failed open leaves the stream in a failed state, and the result is
    // false as well.
    out.close();
    return bool(out);
}

// Runs check, backup, write and verify in that order, and the checks and the backup must succeed
// before the write begins. Returns kOk only when the bytes read back match the image.
int run_update(Global &g, int dev, UpdateOpts &o)
{
    std::vector<Region> regions;
    if (!read_regions(dev, regions))
        return kFailed;
    // Starts zeroed and the call's result is ignored, so if nothing is filled in, the region name
    // is resolved for function 0.
    CHIPPROPERTY chip{};
    (void)HXGetHbaDeviceChipProperty(dev, &chip);
    HX_UINT32 region = 0;
    if (int rc = resolve_region(o.region, regions, chip.PciSlotNumber & 0x7, region))
        return rc;
    auto it = std::find_if(regions.begin(), regions.end(),
                           [region](const Region &r) { return r.code == region; });
    if (it == regions.end() || it->size == 0)
        return fail("region " + hex(region, 2) + " is not in this port's flash (see `vtfcli "
                    "flash regions`)");
    const HX_UINT32 region_size = it->size;

    Progress progress;
    progress.step("check " + o.file + " against region " + hex(region, 2) + " (" +
                  region_name(region) + ", " + std::to_string(region_size) + " bytes)");
    // The careful call changes the buffer in place: it is this command's own.
    std::vector<HX_UINT8> image;
    if (!read_file(o.file, image))
        return fail("cannot read " + o.file + ": " + std::strerror(errno));
    if (image.empty())
        return fail(o.file + " is empty; nothing written");
    // An image may be smaller than its region but not larger. The comparison after the write
    // relies on this.
    if (image.size() > region_size)
        return fail(o.file + " is " + std::to_string(image.size()) + " bytes, region " +
                    hex(region, 2) + " holds " + std::to_string(region_size) +
                    "; nothing written");
    // Only boot regions are tested for an option ROM chain. --force overrides this one test; an
    // empty or oversized file is refused with it too.
    if (is_boot_region(region)) {
        const std::string why = rom_chain_problem(image);
        if (!why.empty() && !o.force)
            return fail(o.file + " is not an option ROM image (" + why +
                        "); nothing written (--force writes it anyway)");
    }
    const bool plain = o.plain || plain_only(dev);

    // Must be taken before the write, or the old versions would be lost for the report.
    const nlohmann::ordered_json before = versions(dev);
    if (!o.backup.empty()) {
        progress.step("backup region " + hex(region, 2) + " to " + o.backup);
        // The backup covers the whole region, not just the length of the new image. If the read or
        // the save fails, the command ends before the flash is touched.
        std::vector<HX_UINT8> cur(region_size);
        if (HX_UINT32 st = HXGetOptionRomEx(dev, 0, cur.data(), region_size, region))
            return fail("read region " + hex(region, 2) + " for the backup", st);
        if (!write_file(o.backup, cur))
            return fail("cannot write " + o.backup + ": " + std::strerror(errno) +
                        "; nothing written");
    } else {
        // Counts as a step even without a backup, so the write is still number 3 of 4.
        progress.step("backup: none asked for");
    }

    progress.step(std::string("write ") + std::to_string(image.size()) + " bytes (" +
                  (plain ? "plain" : "careful") + " update" +
                  (o.no_reset ? ", no restart" : "") + ")");
    // The worker sets this flag last, after `status`, and the loop below watches it. `status`
    // itself needs no atomic type because it is read only after the join.
    std::atomic<bool> done{false};
    HX_UINT32 status = 0;
    const HX_UINT16 disable = o.no_reset ? 1 : 0;
    const auto t0 = std::chrono::steady_clock::now();
    // The update call blocks, so it runs in a thread of its own while this one shows the time. The
    // lambda holds references to locals, so nothing between here and the join may return, and
    // `image` must be left alone meanwhile.
    std::thread worker([&] {
        status = plain ? HXUpdateOptionRomEx2(dev, disable, image.data(),
                                              HX_UINT32(image.size()), region)
                       : HXUpdateOptionRomEx(dev, disable, image.data(),
                                             HX_UINT32(image.size()), region);
        done = true;
    });
    static const char spin[] = "|/-\\";
    // Looks at the flag every 100 ms, on a terminal or not; only a terminal gets the spinner and
    // the elapsed seconds. The carriage return redraws them on the same line.
    for (int k = 0; !done; ++k) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (progress.tty()) {
            const double s =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            std::fprintf(stderr, "\r      %c %.1f s", spin[k % 4], s);
        }
    }
    worker.join();
    // Moves the cursor back to the start of the line, so the next message is written over the
    // spinner.
    if (progress.tty())
        std::fprintf(stderr, "\r");
    if (status != 0)
        return fail("update region " + hex(region, 2), status);

    progress.step("verify: read region " + hex(region, 2) + " back");
    std::vector<HX_UINT8> back(region_size);
    if (HX_UINT32 st = HXGetOptionRomEx(dev, 0, back.data(), region_size, region))
        return fail("read region " + hex(region, 2) + " back", st);
    // The buffer the library wrote (the careful call may have carried the
    // BIOS settings into it).
    const bool verified = std::equal(image.begin(), image.end(), back.begin());
    const nlohmann::ordered_json after = versions(dev);
    note_change_ends(g);

    if (o.json) {
        nlohmann::ordered_json j{{"region", hex(region, 2)},
                                 {"name", region_name(region)},
                                 {"bytes", image.size()},
                                 {"call", plain ? "plain" : "careful"},
                                 {"backup", o.backup.empty() ? nullptr
                                                             : nlohmann::ordered_json(o.backup)},
                                 {"verified", verified},
                                 {"restart_requested", !o.no_reset},
                                 {"versions_before", before},
                                 {"versions_after", after}};
        print_json(j);
    } else {
        std::printf("%zu bytes written to region %s (%s), %s update; %s\n", image.size(),
                    hex(region, 2).c_str(), region_name(region).c_str(),
                    plain ? "plain" : "careful",
                    verified ? "read back equal" : "READ BACK DIFFERS");
        std::printf("restart %s\n", o.no_reset ? "not requested (--no-reset)" : "requested");
        // The names are also the keys that versions() fills in. Both snapshots have to be objects,
        // because a failed one is null and has no such keys.
        for (const char *k : {"boot_code", "firmware", "efi", "fcode"})
            if (before.is_object() && after.is_object())
                std::printf("%-10s %s -> %s\n", k, before[k].get<std::string>().c_str(),
                            after[k].get<std::string>().c_str());
    }
    // The result is printed before this, so a mismatch still delivers the full report and then
    // ends with the failure's exit code.
    return verified ? kOk : fail("region " + hex(region, 2) + " read back differs from what was written");
}

} // namespace

void add_flash_update_command(CLI::App &flash, Global &g)
{
    auto o = std::make_shared<UpdateOpts>();
    auto *cmd = flash.add_subcommand(
        "update", "Write a file into one flash region (careful update: BIOS settings kept, "
                  "VPD versions refreshed; plain on FIR1, FIR2, HAZEL1), then verify");
    add_instance_option(cmd, o->instance);
    cmd->add_option("-r,--region", o->region,
                    "Region: a code (0x07), a name (see `flash regions`), or boot, firmware")
        ->required();
    cmd->add_option("-f,--file", o->file, "The new region contents")->required();
    cmd->add_flag("--no-reset", o->no_reset,
                  "Do not restart anything; the driver is only told the versions changed");
    cmd->add_flag("--plain", o->plain, "Use the plain update (no settings carried over)");
    cmd->add_option("--backup", o->backup, "Save the current region to this file first");
    cmd->add_flag("--force", o->force, "Write a boot region file that is not an option ROM");
    cmd->add_flag("--json", o->json, "Print the result as JSON");
    // device_command hands over only the device and the options, so `g` is captured by reference
    // for run_update and must still exist when the callback runs.
    cmd->callback(device_command(g, o, [&g](int dev, UpdateOpts &op) {
        return run_update(g, dev, op);
    }));
}

} // namespace vtfcli
