// vtfcli nvram: a port's NVRAM parameters: show them all, get one, or set
// one and write the image back.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <strings.h>
#include <vector>

#include "cli.h"

namespace vtfcli {

namespace {

#include "nvram_params.inc"

// find_param reads a parameter's name at its number: the table holds every
// parameter, in number order.
constexpr bool params_in_number_order()
{
    for (HX_UINT32 i = 0; i < sizeof(kNvramParams) / sizeof(kNvramParams[0]); ++i)
        if (kNvramParams[i].number != i)
            return false;
    return true;
}
static_assert(sizeof(kNvramParams) / sizeof(kNvramParams[0]) == NVRAMVarEnd,
              "one name per NVRAM parameter");
static_assert(params_in_number_order(), "NVRAM parameter names in number order");

// Parameter number of a name (case-insensitive, with or without the
// "NVRAMVar" prefix) or of a number; false when unknown.
bool find_param(const std::string &text, HX_UINT32 &number, std::string &name)
{
    std::string t = text;
    if (t.size() > 8 && strncasecmp(t.c_str(), "NVRAMVar", 8) == 0)
        t = t.substr(8);
    for (const auto &p : kNvramParams)
        if (strcasecmp(p.name, t.c_str()) == 0) {
            number = p.number;
            name = p.name;
            return true;
        }
    char *end = nullptr;
    errno = 0;
    unsigned long n = std::strtoul(text.c_str(), &end, 0);
    if (!text.empty() && *end == '\0' && errno == 0 && n < NVRAMVarEnd) {
        number = static_cast<HX_UINT32>(n);
        name = kNvramParams[n].name;
        return true;
    }
    return false;
}

int read_image(int dev, std::vector<HX_UINT8> &image)
{
    image.assign(HXPGT_NVRAM_SIZE, 0);
    if (HX_UINT32 st = HXGetNVRam(dev, 0, HXPGT_NVRAM_ACCESS_MODE_ALL, image.data(),
                                  static_cast<HX_UINT32>(image.size())))
        return fail("read NVRAM", st);
    return 0;
}

int run_show(int dev, bool json)
{
    std::vector<HX_UINT8> image;
    if (int rc = read_image(dev, image))
        return rc;
    nlohmann::json out = nlohmann::json::object();
    for (const auto &p : kNvramParams)
        out[p.name] = HXGetVariableValue(dev, image.data(), p.number);
    if (json) {
        print_json(out);
        return 0;
    }
    for (const auto &p : kNvramParams)
        std::printf("%-3u %-36s %u\n", p.number, p.name, out[p.name].get<HX_UINT32>());
    return 0;
}

int run_get(int dev, const std::string &param, bool json)
{
    HX_UINT32 number;
    std::string name;
    if (!find_param(param, number, name))
        return fail("unknown NVRAM parameter '" + param + "' (see `vtfcli nvram show`)");
    std::vector<HX_UINT8> image;
    if (int rc = read_image(dev, image))
        return rc;
    HX_UINT32 v = HXGetVariableValue(dev, image.data(), number);
    if (json)
        print_json(nlohmann::json({{name, v}}));
    else
        std::printf("%s %u\n", name.c_str(), v);
    return 0;
}

int run_set(int dev, const std::string &param, const std::string &value, bool no_reset)
{
    HX_UINT32 number;
    std::string name;
    if (!find_param(param, number, name))
        return fail("unknown NVRAM parameter '" + param + "' (see `vtfcli nvram show`)");
    char *end = nullptr;
    errno = 0;
    unsigned long v = std::strtoul(value.c_str(), &end, 0);
    if (value.empty() || *end != '\0' || errno != 0 || v > 0xFFFFFFFFul)
        return fail("value must be a number, not '" + value + "'");
    std::vector<HX_UINT8> image;
    if (int rc = read_image(dev, image))
        return rc;
    if (HX_UINT32 st = HXSetVariableValue(dev, image.data(), number, static_cast<HX_UINT32>(v)))
        return fail("set " + name, st);
    if (HX_UINT32 st = HXUpdateNVRam(dev, no_reset ? 1 : 0, HXPGT_NVRAM_ACCESS_MODE_ALL,
                                     image.data(), static_cast<HX_UINT32>(image.size())))
        return fail("write NVRAM", st);
    std::printf("%s set to %lu\n", name.c_str(), v);
    return 0;
}

} // namespace

void add_nvram_command(CLI::App &app, const Global &g)
{
    auto *nvram = app.add_subcommand("nvram", "Show, get and set a port's NVRAM parameters");
    nvram->require_subcommand(1);
    struct Opts {
        HX_UINT32 instance = 0;
        bool json = false;
        bool no_reset = false;
        std::string param, value;
    };
    auto o = std::make_shared<Opts>();
    auto run = [&g, o](auto fn) { return device_command(g, o, fn); };

    auto *show = nvram->add_subcommand("show", "Show every named parameter");
    add_instance_option(show, o->instance);
    show->add_flag("--json", o->json, "Print as JSON");
    show->callback(run([](int dev, Opts &op) { return run_show(dev, op.json); }));

    auto *get = nvram->add_subcommand("get", "Show one parameter");
    add_instance_option(get, o->instance);
    get->add_option("param", o->param, "Parameter name (e.g. EnableADISC) or number")->required();
    get->add_flag("--json", o->json, "Print as JSON");
    get->callback(run([](int dev, Opts &op) { return run_get(dev, op.param, op.json); }));

    auto *set = nvram->add_subcommand("set", "Set one parameter and write the NVRAM back");
    add_instance_option(set, o->instance);
    set->add_option("param", o->param, "Parameter name or number")->required();
    set->add_option("value", o->value, "New value")->required();
    set->add_flag("--no-reset", o->no_reset,
                  "Do not restart the port's firmware after writing (flash-based NVRAM)");
    set->callback(run([](int dev, Opts &op) { return run_set(dev, op.param, op.value, op.no_reset); }));
}

} // namespace vtfcli
