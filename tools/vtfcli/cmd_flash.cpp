// vtfcli flash: a port's flash region table, the image versions found in
// flash, and reading one region into a file.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "cli.h"

namespace vtfcli {

namespace {

// Takes the low three bits of PciSlotNumber, a number from 0 to 7: 0x19 gives 1. If the chip
// property cannot be read the result is 0, so callers carry on with the names of function 0 and
// get no error from here.
HX_UINT32 pci_function(int dev)
{
    CHIPPROPERTY chip{};
    if (HXGetHbaDeviceChipProperty(dev, &chip) != 0)
        return 0;
    return chip.PciSlotNumber & 0x7;
}

// Puts ", " before an element once the text has something in it, so {"boot", "vpd"} gives "boot,
// vpd" and an empty list gives an empty text.
std::string joined(const std::vector<std::string> &v)
{
    std::string s;
    for (const auto &e : v)
        s += (s.empty() ? "" : ", ") + e;
    return s;
}

// Lists the region table in the order read_regions delivered it, either as a JSON array or as
// aligned columns. The function number is fetched once and used for every row, since the aliases
// depend on which function this port is.
int run_regions(int dev, bool json)
{
    std::vector<Region> regions;
    if (!read_regions(dev, regions))
        return kFailed;
    const HX_UINT32 fn = pci_function(dev);
    if (json) {
        nlohmann::ordered_json out = nlohmann::ordered_json::array();
        for (const auto &r : regions) {
            nlohmann::ordered_json o{{"region", hex(r.code, 2)}, {"name", region_name(r.code)}};
            // A region whose start is not known gets null here and "-" in the table, so it cannot
            // be mistaken for one that starts at offset 0.
            o["offset"] = r.has_start ? nlohmann::ordered_json(hex(r.start, 8)) : nullptr;
            // The size stays a plain byte count for scripts; the table shows it through
            // human_size.
            o["size"] = r.size;
            o["aliases"] = region_aliases(r.code, regions, fn);
            out.push_back(o);
        }
        print_json(out);
        return kOk;
    }
    std::printf("%-6s  %-26s  %-10s  %9s  %s\n", "REGION", "NAME", "OFFSET", "SIZE", "ALSO");
    for (const auto &r : regions) {
        std::string name = region_name(r.code);
        std::printf("%-6s  %-26s  %-10s  %9s  %s\n", hex(r.code, 2).c_str(),
                    name.empty() ? "-" : name.c_str(),
                    r.has_start ? hex(r.start, 8).c_str() : "-", human_size(r.size).c_str(),
                    joined(region_aliases(r.code, regions, fn)).c_str());
    }
    return kOk;
}

// Builds one ordered JSON object and prints both forms from it, so the text lines follow the order
// in which the keys are added here. Apart from "valid", each value must be a string: the text loop
// reads it as one, and another type would make the JSON library throw.
int run_versions(int dev, bool json)
{
    DEVICENODEPROPERTY node{};
    if (HX_UINT32 st = HXGetHbaDeviceNodeProperty(dev, &node))
        return fail("node property", st);
    // Each version in one text, the same the other commands use for it.
    nlohmann::ordered_json j = {
        {"boot_code", text_field(node.OptionRomVersion, sizeof(node.OptionRomVersion))},
        {"firmware", firmware_version_text(node.BIFwVersion, 4)},
        {"efi", bootcode_version_text(node.BIEfiVersion)},
        {"fcode", bootcode_version_text(node.BIFCodeVersion)}};
    // MPI and PEP versions are added only when their valid bits are set, so on other adapters the
    // keys and their text lines are absent. The four versions above are shown whatever the bits
    // say.
    if (node.BIValid & HXPGT_BI_MPI_VALID)
        j["mpi"] = firmware_version_text(node.BIMpiFwVersion, 4);
    if (node.BIValid & HXPGT_BI_PEP_VALID)
        j["pep"] = firmware_version_text(node.BIPepFwVersion, 4);
    nlohmann::ordered_json names = nlohmann::ordered_json::array();
    // Maps valid bits to the names shown, in this order. With only the firmware and EFI bits set,
    // the text line lists "firmware, EFI" and then the raw hex value; with none of these bits set
    // it says "none".
    static const struct {
        HX_UINT32 bit;
        const char *name;
    } bits[] = {{HXPGT_BI_FW_VALID, "firmware"},   {HXPGT_BI_EFI_VALID, "EFI"},
                {HXPGT_BI_FCODE_VALID, "FCode"},   {HXPGT_BI_BIOS_VALID, "BIOS"},
                {HXPGT_BI_VPD_SN_VALID, "VPD serial number"},
                {HXPGT_BI_MPI_VALID, "MPI"},       {HXPGT_BI_PEP_VALID, "PEP"}};
    for (const auto &b : bits)
        if (node.BIValid & b.bit)
            names.push_back(b.name);
    j["valid"] = coded(hex(node.BIValid, 4), names);
    if (json) {
        print_json(j);
        return kOk;
    }
    for (auto &[k, v] : j.items()) {
        // This is the one entry that is an object, with the raw value and the list of names, so it
        // needs its own branch.
        if (k == "valid") {
            std::string m;
            for (const auto &n : v.at("meaning"))
                m += (m.empty() ? "" : ", ") + n.get<std::string>();
            std::printf("%-10s %s (%s)\n", k.c_str(), m.empty() ? "none" : m.c_str(),
                        v.at("raw").get<std::string>().c_str());
        } else {
            std::printf("%-10s %s\n", k.c_str(), v.get<std::string>().c_str());
        }
    }
    return kOk;
}

// Writes all of `data` to `fd`; false with errno set on failure.
bool write_all(int fd, const std::vector<HX_UINT8> &data)
{
    // A single write may take fewer bytes than asked, so the loop continues from what was done: if
    // 5 of 8 bytes went out, the next call offers the last 3. Empty data returns true without a
    // write.
    size_t done = 0;
    while (done < data.size()) {
        ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            // A signal that arrives before any byte was written is no failure; the same range is
            // tried again.
            if (errno == EINTR)
                continue;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

// Reads the whole region into memory before it opens the output. The open truncates an existing
// file, so with this order a wrong region name or a failed flash read leaves that file as it was.
int run_read(int dev, const std::string &region_arg, const std::string &path)
{
    std::vector<Region> regions;
    if (!read_regions(dev, regions))
        return kFailed;
    HX_UINT32 region = 0;
    // A nonzero result is already the exit code and is passed on; `region` is used only after a
    // zero.
    if (int rc = resolve_region(region_arg, regions, pci_function(dev), region))
        return rc;
    // The resolved code is looked up in this port's table because the entry supplies the size for
    // the read. A region that is absent or has size 0 ends here.
    auto it = std::find_if(regions.begin(), regions.end(),
                           [region](const Region &r) { return r.code == region; });
    if (it == regions.end() || it->size == 0)
        return fail("region " + hex(region, 2) + " is not in this port's flash (see `vtfcli "
                    "flash regions`)");
    const HX_UINT32 size = it->size;
    std::vector<HX_UINT8> data(size);
    if (HX_UINT32 st = HXGetOptionRomEx(dev, 0, data.data(), size, region))
        return fail("read region " + hex(region, 2), st);

    // "-" is standard output; the report then goes to stderr.
    const bool to_stdout = path == "-";
    if (to_stdout) {
        // write_all goes straight to the descriptor, past the stdio buffer. Flushing first keeps
        // text that is still buffered from landing after the region's bytes.
        std::fflush(stdout);
        if (!write_all(STDOUT_FILENO, data))
            return fail(std::string("standard output: ") + std::strerror(errno));
        std::fprintf(stderr, "vtfcli: %u bytes of region %s written to standard output\n", size,
                     hex(region, 2).c_str());
        return kOk;
    }
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return fail("cannot write " + path + ": " + std::strerror(errno));
    bool ok = write_all(fd, data);
    // errno is saved at once because close may overwrite it. The value matters only when the write
    // failed.
    int err = errno;
    // Some file systems report a write error only at close, so its result counts too. It is taken
    // only when the writes succeeded; otherwise the first error is the one reported.
    if (::close(fd) != 0 && ok) {
        ok = false;
        err = errno;
    }
    if (!ok)
        return fail("cannot write " + path + ": " + std::strerror(err));
    std::printf("%u bytes of region %s (%s) written to %s\n", size, hex(region, 2).c_str(),
                region_name(region).c_str(), path.c_str());
    return kOk;
}

} // namespace

void add_flash_command(CLI::App &app, Global &g)
{
    auto *flash = app.add_subcommand("flash", "Flash regions, versions, region reads and updates");
    // CLI11 also runs a parent's callback when one of its subcommands was given, so the help is
    // printed only when none was.
    flash->callback([flash]() {
        if (flash->get_subcommands().empty())
            std::printf("%s", flash->help("vtfcli").c_str());
    });

    struct Opts {
        HX_UINT32 instance = 0;
        bool json = false;
        std::string region;
        std::string out;
    };
    // The regions, versions and read subcommands fill this one object, which must outlive this
    // function because CLI11 writes to its fields during parsing. Only `read` binds the region and
    // output fields.
    auto o = std::make_shared<Opts>();

    // Wraps a function of device and options into a callback for these subcommands, so each
    // registration below only has to pick the fields it needs.
    auto run = [&g, o](auto fn) { return device_command(g, o, fn); };

    auto *regions = flash->add_subcommand(
        "regions", "Show the port's flash regions: code, name, offset, size, and the names "
                   "(boot, firmware, nvram, vpd) that stand for this port's own regions");
    add_instance_option(regions, o->instance);
    regions->add_flag("--json", o->json, "Print as JSON (offsets as hex texts, sizes in bytes)");
    regions->callback(run([](int dev, Opts &op) { return run_regions(dev, op.json); }));

    auto *versions = flash->add_subcommand("versions", "Show the image versions found in flash");
    add_instance_option(versions, o->instance);
    versions->add_flag("--json", o->json, "Print as JSON");
    versions->callback(run([](int dev, Opts &op) { return run_versions(dev, op.json); }));

    auto *read = flash->add_subcommand("read", "Read one flash region into a file");
    add_instance_option(read, o->instance);
    read->add_option("-r,--region", o->region,
                     "Region: a code (0x01), a name (fw, nvram_0, flt: see `flash regions`), "
                     "or boot, firmware, nvram, vpd for this port's own")
        ->required();
    read->add_option("-o,--output", o->out, "File to write, or - for standard output")
        ->required();
    read->callback(run([](int dev, Opts &op) { return run_read(dev, op.region, op.out); }));

    // The update subcommand hangs under the same parent but brings its own options object, so
    // nothing is shared with the three above.
    add_flash_update_command(*flash, g);
}

} // namespace vtfcli
