// vtfcli flash: a port's flash region table, the image versions found in
// flash, and reading one region into a file.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "cli.h"

namespace vtfcli {

namespace {

// The region table of a port; false after printing why it cannot be read.
bool read_layout(int dev, std::vector<HXP_OPT_ROM_REGION> &regions)
{
    // First ask with one slot: the library reports how many it needs.
    HX_UINT32 slots = 1;
    std::vector<uint8_t> buf(sizeof(HXP_OPT_ROM_LAYOUT));
    auto *layout = reinterpret_cast<PHXP_OPT_ROM_LAYOUT>(buf.data());
    layout->NoOfRegions = slots;
    layout->Size = sizeof(HXP_OPT_ROM_REGION);
    HX_UINT32 st = HXGetOptionRomLayout(dev, 0, layout);
    if (st == HXPGT_BUFFER_TOO_SMALL) {
        slots = layout->NoOfRegions;
        buf.assign(sizeof(HXP_OPT_ROM_LAYOUT) + slots * sizeof(HXP_OPT_ROM_REGION), 0);
        layout = reinterpret_cast<PHXP_OPT_ROM_LAYOUT>(buf.data());
        layout->NoOfRegions = slots;
        layout->Size = slots * sizeof(HXP_OPT_ROM_REGION);
        st = HXGetOptionRomLayout(dev, 0, layout);
    }
    if (st != 0) {
        fail("region table", st);
        return false;
    }
    // Never more entries than the buffer has slots, whatever the count says.
    regions.assign(layout->Region, layout->Region + std::min(layout->NoOfRegions, slots));
    return true;
}

int run_regions(int dev, bool json)
{
    std::vector<HXP_OPT_ROM_REGION> regions;
    if (!read_layout(dev, regions))
        return 1;
    if (json) {
        nlohmann::json out = nlohmann::json::array();
        for (const auto &r : regions)
            out.push_back({{"region", r.Region}, {"size", r.Size}});
        print_json(out);
        return 0;
    }
    std::printf("%-8s  %10s\n", "REGION", "SIZE");
    for (const auto &r : regions)
        std::printf("0x%02x      %10u\n", r.Region, r.Size);
    return 0;
}

int run_versions(int dev, bool json)
{
    DEVICENODEPROPERTY node{};
    if (HX_UINT32 st = HXGetHbaDeviceNodeProperty(dev, &node))
        return fail("node property", st);
    nlohmann::ordered_json j = {
        {"boot_code", text_field(node.OptionRomVersion, sizeof(node.OptionRomVersion))},
        {"firmware", hex_bytes(node.BIFwVersion, 4)},
        {"efi", hex_bytes(node.BIEfiVersion, 4)},
        {"fcode", hex_bytes(node.BIFCodeVersion, 4)},
        {"valid", node.BIValid}};
    if (node.BIValid & HXPGT_BI_MPI_VALID)
        j["mpi"] = hex_bytes(node.BIMpiFwVersion, 4);
    if (node.BIValid & HXPGT_BI_PEP_VALID)
        j["pep"] = hex_bytes(node.BIPepFwVersion, 4);
    if (json) {
        print_json(j);
        return 0;
    }
    for (auto &[k, v] : j.items())
        std::printf("%-10s %s\n", k.c_str(),
                    v.is_string() ? v.get<std::string>().c_str() : v.dump().c_str());
    return 0;
}

int run_read(int dev, HX_UINT32 region, const std::string &path)
{
    std::vector<HXP_OPT_ROM_REGION> regions;
    if (!read_layout(dev, regions))
        return 1;
    HX_UINT32 size = 0;
    bool found = false;
    for (const auto &r : regions)
        if (r.Region == region) {
            size = r.Size;
            found = true;
            break;
        }
    if (!found)
        return fail("region " + std::to_string(region) + " is not in this port's flash");
    std::vector<HX_UINT8> data(size);
    if (HX_UINT32 st = HXGetOptionRomEx(dev, 0, data.data(), size, region))
        return fail("read region", st);
    FILE *f = std::fopen(path.c_str(), "wb");
    if (f == nullptr)
        return fail(path + ": " + std::strerror(errno));
    bool ok = std::fwrite(data.data(), 1, data.size(), f) == data.size();
    ok = std::fclose(f) == 0 && ok;
    if (!ok)
        return fail(path + ": write failed");
    std::printf("%u bytes of region 0x%02x written to %s\n", size, region, path.c_str());
    return 0;
}

} // namespace

void add_flash_command(CLI::App &app, const Global &g)
{
    auto *flash = app.add_subcommand("flash", "Flash regions, versions and region reads");
    flash->require_subcommand(1);

    struct Opts {
        HX_UINT32 instance = 0;
        bool json = false;
        std::string region;
        std::string out;
    };
    auto o = std::make_shared<Opts>();

    auto run = [&g, o](auto fn) { return device_command(g, o, fn); };

    auto *regions = flash->add_subcommand("regions", "Show the port's flash region table");
    add_instance_option(regions, o->instance);
    regions->add_flag("--json", o->json, "Print as JSON");
    regions->callback(run([](int dev, Opts &op) { return run_regions(dev, op.json); }));

    auto *versions = flash->add_subcommand("versions", "Show the image versions found in flash");
    add_instance_option(versions, o->instance);
    versions->add_flag("--json", o->json, "Print as JSON");
    versions->callback(run([](int dev, Opts &op) { return run_versions(dev, op.json); }));

    auto *read = flash->add_subcommand("read", "Read one flash region into a file");
    add_instance_option(read, o->instance);
    read->add_option("-r,--region", o->region, "Region code (e.g. 0x01 for the firmware)")
        ->required();
    read->add_option("-o,--output", o->out, "File to write")->required();
    read->callback(run([](int dev, Opts &op) {
        char *end = nullptr;
        errno = 0;
        unsigned long code = std::strtoul(op.region.c_str(), &end, 0);
        if (op.region.empty() || *end != '\0' || errno != 0 || code > 0xFFu)
            return fail("region must be a number from 0 to 0xff, not '" + op.region + "'");
        return run_read(dev, static_cast<HX_UINT32>(code), op.out);
    }));
}

} // namespace vtfcli
