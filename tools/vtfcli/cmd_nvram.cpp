// vtfcli nvram: a port's NVRAM parameters: show them all, get one, or set
// one (or a world-wide name) and write the image back.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <strings.h>
#include <vector>

#include "cli.h"

namespace vtfcli {

namespace {

#include "nvram_params.inc"

// Shows, reads and sets NVRAM parameters by number or name, using a name table checked at compile
// time and the library's own accessors for the bit fields. A typed name is resolved to a Target,
// field_of tells whether and how widely it is stored, and the value is taken from a full image
// read from the port. Setting follows a strict order: validate, refuse virtual ports, lock, read,
// change a copy, write, read back and compare. World-wide names travel through the same path as
// eight consecutive one-byte parameters.
constexpr HX_UINT32 kParams = sizeof(kNvramParams) / sizeof(kNvramParams[0]);

// find_target reads a parameter's name at its number: the table holds every
// parameter, in number order.
constexpr bool params_in_number_order()
{
    // The whole file indexes kNvramParams directly by parameter number, so an entry out of place
    // would pair values with wrong names; the assertion below turns that into a build error.
    for (HX_UINT32 i = 0; i < kParams; ++i)
        if (kNvramParams[i].number != i)
            return false;
    return true;
}
static_assert(kParams == NVRAMVarEnd, "one name per NVRAM parameter");
static_assert(params_in_number_order(), "NVRAM parameter names in number order");

// World-wide names the NVRAM keeps as eight one-byte parameters X0 to X7
// (X0 the first byte of the name).  They are shown and set whole; the
// single bytes stay reachable by their own names.
struct WwnGroup {
    const char *name;
    HX_UINT32 first;
};
// Only the first number is kept, and the other seven are taken as first + 1 to first + 7. A group
// added here must have its eight bytes numbered consecutively.
constexpr WwnGroup kWwnGroups[] = {
    {"PortName", NVRAMVarPortName0},
    {"NodeName", NVRAMVarNodeName0},
    {"BootNodeName", NVRAMVarBootNodeName0},
    {"FcodeBootPortName", NVRAMVarFcodeBootPortName0},
    {"Alt1BootPortName", NVRAMVarAlt1BootPortName0},
    {"Alt2BootPortName", NVRAMVarAlt2BootPortName0},
    {"Alt3BootPortName", NVRAMVarAlt3BootPortName0},
};

// Matches the first byte alone. run_show relies on this to print one row for a group, and on
// in_group to skip the seven bytes that follow.
const WwnGroup *group_starting_at(HX_UINT32 n)
{
    for (const auto &g : kWwnGroups)
        if (g.first == n)
            return &g;
    return nullptr;
}

bool in_group(HX_UINT32 n)
{
    // The range is half open: a group starting at 20 would cover 20 to 27, and 28 would already be
    // outside.
    for (const auto &g : kWwnGroups)
        if (n >= g.first && n < g.first + 8)
            return true;
    return false;
}

// Kept by the library: the signature word and the checksum it computes on
// every write.  Setting them needs --force.
bool library_kept(HX_UINT32 n) { return n == NVRAMVarId || n == NVRAMVarCheckSum; }

// Identifiers (signature, checksum, PCI sub-system ids) are shown in
// hexadecimal, in the table and in JSON (as "0x..." texts); every other
// parameter in decimal (JSON numbers).
bool shown_hex(HX_UINT32 n)
{
    return n == NVRAMVarId || n == NVRAMVarCheckSum || n == NVRAMVarSubSystemVendorID0 ||
           n == NVRAMVarSubSystemDeviceID0 || n == NVRAMVarSubSystemVendorID1 ||
           n == NVRAMVarSubSystemDeviceID1;
}

// Where a parameter is stored: its field width, from the library's
// parameter tables.  The library is asked, not a copy of its tables: a
// scratch image with every bit of the field set reads back as the field's
// largest value (2^width - 1), and 0 for a parameter this layout lacks.
struct Field {
    bool present = false;
    HX_UINT32 max = 0;
    unsigned bits = 0;
};

// Works on a scratch image, so the port's NVRAM is not written. For a 3-bit field the all-ones
// value reads back as 7, which gives max 7 and bits 3. A refused set leaves the default Field,
// which callers treat as not stored.
Field field_of(int dev, HX_UINT32 n)
{
    std::vector<HX_UINT8> scratch(HXPGT_NVRAM_SIZE, 0);
    Field f;
    if (HXSetVariableValue(dev, scratch.data(), n, 0xFFFFFFFFu) != 0)
        return f;
    f.max = HXGetVariableValue(dev, scratch.data(), n);
    f.present = f.max != 0;
    // Counting the ones gives the width because max has the form 2^width - 1.
    for (HX_UINT32 m = f.max; m; m >>= 1)
        f.bits += m & 1;
    return f;
}

std::string value_text(HX_UINT32 n, HX_UINT32 v, const Field &f)
{
    // The digit count is the width divided by four, rounded up: 16 bits take 4 digits and 9 bits
    // take (9 + 3) / 4 = 3.
    if (shown_hex(n))
        return hex(v, static_cast<int>((f.bits + 3) / 4));
    return std::to_string(v);
}

nlohmann::ordered_json value_json(HX_UINT32 n, HX_UINT32 v, const Field &f)
{
    if (shown_hex(n))
        return value_text(n, v, f);
    return v;
}

std::string range_text(HX_UINT32 n, const Field &f)
{
    if (!f.present)
        return "not stored in this NVRAM layout";
    // A one-bit field gives "0 to 1 (1 bit)". A decimal field of 8 bits or more also shows its
    // limit in hexadecimal, so 8 bits give 0 to 255, the same limit in hex, and "8 bits".
    std::string s = "0 to " + value_text(n, f.max, f) + " (";
    if (!shown_hex(n) && f.bits >= 8)
        s += hex(f.max, static_cast<int>((f.bits + 3) / 4)) + ", ";
    return s + std::to_string(f.bits) + (f.bits == 1 ? " bit)" : " bits)");
}

// What a parameter argument names: one parameter, or a world-wide name.
struct Target {
    bool wwn = false;
    HX_UINT32 number = 0; // the parameter, or the group's first byte
    std::string name;
};

// Tries group names, then parameter names, then a number, ignoring case in names. "PortName" is
// thus the whole world-wide name and "PortName0" its first byte, while a number selects a single
// parameter even where a group starts.
bool find_target(const std::string &text, Target &t)
{
    std::string s = text;
    // The length test keeps a bare "NVRAMVar" from being cut to an empty name.
    if (s.size() > 8 && strncasecmp(s.c_str(), "NVRAMVar", 8) == 0)
        s = s.substr(8);
    for (const auto &g : kWwnGroups)
        if (strcasecmp(g.name, s.c_str()) == 0) {
            t = {true, g.first, g.name};
            return true;
        }
    for (const auto &p : kNvramParams)
        if (strcasecmp(p.name, s.c_str()) == 0) {
            t = {false, p.number, p.name};
            return true;
        }
    uint64_t n = 0;
    // The upper limit is the last valid number, which keeps the table lookup in bounds. The text
    // is parsed as typed, with no prefix removed.
    if (parse_number(text, NVRAMVarEnd - 1, n)) {
        t = {false, static_cast<HX_UINT32>(n), kNvramParams[n].name};
        return true;
    }
    return false;
}

// Offers the closest group or parameter name if nearest finds one, and returns the usage status
// for the caller to pass on.
int unknown_param(const std::string &text)
{
    std::vector<std::string> names;
    for (const auto &g : kWwnGroups)
        names.push_back(g.name);
    for (const auto &p : kNvramParams)
        names.push_back(p.name);
    std::string msg = "unknown NVRAM parameter '" + text + "'";
    std::string near = nearest(text, names);
    if (!near.empty())
        msg += "; did you mean '" + near + "'?";
    return fail_with(kUsage, msg + " (names: `vtfcli nvram show -i N`)");
}

int read_image(int dev, std::vector<HX_UINT8> &image)
{
    // The buffer is sized here, so callers may pass an empty vector; its contents count only when
    // kOk comes back.
    image.assign(HXPGT_NVRAM_SIZE, 0);
    if (HX_UINT32 st = HXGetNVRam(dev, 0, HXPGT_NVRAM_ACCESS_MODE_ALL, image.data(),
                                  static_cast<HX_UINT32>(image.size())))
        return fail("read NVRAM", st);
    return kOk;
}

std::string wwn_of(int dev, const std::vector<HX_UINT8> &image, HX_UINT32 first)
{
    HX_UINT8 w[8];
    // Byte i of the name is parameter first + i. The cast is there because the library call takes
    // a non-const pointer while the image is const here.
    for (HX_UINT32 i = 0; i < 8; ++i)
        w[i] = static_cast<HX_UINT8>(
            HXGetVariableValue(dev, const_cast<HX_UINT8 *>(image.data()), first + i));
    return format_wwn(w);
}

HX_UINT32 get(int dev, const std::vector<HX_UINT8> &image, HX_UINT32 n)
{
    return HXGetVariableValue(dev, const_cast<HX_UINT8 *>(image.data()), n);
}

// Walks the numbers in order and looks up each field's width as it goes. Text rows are printed
// during the walk, whereas the JSON object is collected and printed at the end.
int run_show(int dev, bool json)
{
    std::vector<HX_UINT8> image;
    if (int rc = read_image(dev, image))
        return rc;
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    if (!json)
        std::printf("%-7s  %-27s  %-23s  %s\n", "NUM", "NAME", "VALUE", "ALLOWED");
    for (HX_UINT32 n = 0; n < kParams; ++n) {
        if (const WwnGroup *g = group_starting_at(n)) {
            // The first byte stands for the whole group: if it is not stored, the name counts as
            // absent.
            const bool present = field_of(dev, n).present;
            const std::string w = wwn_of(dev, image, n);
            // An absent parameter keeps its key with a null value, so the set of JSON keys does
            // not depend on the layout.
            out[g->name] = present ? nlohmann::ordered_json(w) : nullptr;
            if (!json) {
                const std::string nums = std::to_string(n) + "-" + std::to_string(n + 7);
                std::printf("%-7s  %-27s  %-23s  %s\n", nums.c_str(), g->name,
                            present ? w.c_str() : "-",
                            present ? "world-wide name" : "not stored in this NVRAM layout");
            }
            continue;
        }
        if (in_group(n))
            continue;
        const Field f = field_of(dev, n);
        const HX_UINT32 v = get(dev, image, n);
        const char *name = kNvramParams[n].name;
        out[name] = f.present ? value_json(n, v, f) : nullptr;
        if (!json)
            std::printf("%-7u  %-27s  %-23s  %s\n", n, name,
                        f.present ? value_text(n, v, f).c_str() : "-", range_text(n, f).c_str());
    }
    if (json)
        print_json(out);
    return kOk;
}

int run_get(int dev, const std::string &param, bool json)
{
    Target t;
    // The name is resolved before the image is read, so a mistyped one costs no NVRAM access. The
    // output later uses the table's spelling, not the user's.
    if (!find_target(param, t))
        return unknown_param(param);
    std::vector<HX_UINT8> image;
    if (int rc = read_image(dev, image))
        return rc;
    const Field f = field_of(dev, t.number);
    nlohmann::ordered_json v;
    std::string text;
    // This must be tested first: an absent field would otherwise be printed as an ordinary zero.
    if (!f.present) {
        v = nullptr;
        text = "- (not stored in this NVRAM layout)";
    } else if (t.wwn) {
        text = wwn_of(dev, image, t.number);
        v = text;
    } else {
        const HX_UINT32 raw = get(dev, image, t.number);
        v = value_json(t.number, raw, f);
        text = value_text(t.number, raw, f);
    }
    if (json)
        print_json(nlohmann::ordered_json({{t.name, v}}));
    else
        std::printf("%s %s\n", t.name.c_str(), text.c_str());
    return kOk;
}

// The instance of the physical port a virtual port rides on (the one with
// its PCI location), or -1.
long parent_of(int dev)
{
    CHIPPROPERTY mine{};
    if (HXGetHbaDeviceChipProperty(dev, &mine) != 0)
        return -1;
    const HX_UINT32 count = HXGetNumberOfAdapters();
    for (HX_UINT32 i = 0; i < count; ++i) {
        // Declared inside the loop, so each port is closed again before the next is opened; the
        // caller's own device stays open meanwhile.
        Device d(i);
        if (!d.ok())
            continue;
        DEVICENODEPROPERTY node{};
        CHIPPROPERTY chip{};
        // The interface type has to be checked as well as the location, since a virtual port
        // reports its parent's PCI location and would otherwise match itself or a sibling.
        if (HXGetHbaDeviceNodeProperty(d.handle(), &node) == 0 &&
            node.InterfaceType == kPhysicalPortInterface &&
            HXGetHbaDeviceChipProperty(d.handle(), &chip) == 0 && format_pci(chip) == format_pci(mine))
            return i;
    }
    return -1;
}

struct SetOpts {
    HX_UINT32 instance = 0;
    bool json = false;
    bool no_reset = false;
    bool force = false;
    std::string param, value;
};

// Success means the value was already there or was read back after the write. Refusals before the
// write say that nothing was written; failures after it say that the NVRAM has changed or what it
// now holds, so keep that distinction when adding steps.
int run_set(const Global &g, int dev, const SetOpts &o)
{
    // 1. What to set, and to what: refused before anything is read.
    Target t;
    if (!find_target(o.param, t))
        return unknown_param(o.param);
    if (library_kept(t.number) && !t.wwn && !o.force)
        return fail_with(kUsage, t.name + (t.number == NVRAMVarId
                                               ? " is the NVRAM's signature, kept by the library"
                                               : " is computed by the library on every write") +
                                     "; nothing was written (--force sets it anyway)");
    const Field f = field_of(dev, t.number);
    if (!f.present)
        return fail_with(kUsage, t.name + " is not stored in this NVRAM layout; nothing was written");
    // Parallel lists: wanted[i] is the value for parameter numbers[i]. They hold eight entries for
    // a world-wide name and one otherwise, and old and stored below use the same order.
    std::vector<HX_UINT32> numbers, wanted;
    if (t.wwn) {
        HX_UINT8 w[8];
        if (!parse_wwn(o.value, w))
            return fail_with(kUsage, "'" + o.value + "' is not a world-wide name (eight hex bytes "
                                     "with colons, e.g. 21:00:00:1b:7a:17:00:01); nothing was "
                                     "written");
        for (HX_UINT32 i = 0; i < 8; ++i) {
            numbers.push_back(t.number + i);
            wanted.push_back(w[i]);
        }
    } else {
        uint64_t v = 0;
        // The limit of 32 bits makes the later narrowing cast exact; the field's own, usually
        // tighter, limit follows.
        if (!parse_number(o.value, 0xFFFFFFFFu, v))
            return fail_with(kUsage, "'" + o.value + "' is not a number (decimal, or hexadecimal "
                                     "with 0x); nothing was written");
        // A 3-bit field has max 7, so 8 is refused here and does not reach the library's setter.
        if (v > f.max)
            return fail_with(kUsage, t.name + " takes " + range_text(t.number, f) + "; " +
                                         o.value + " is out of range; nothing was written");
        numbers.push_back(t.number);
        wanted.push_back(static_cast<HX_UINT32>(v));
    }
    // Formats a list laid out like `wanted`, as a world-wide name from its eight bytes or as a
    // single value in the parameter's usual base.
    auto shown = [&](const std::vector<HX_UINT32> &vals) {
        if (t.wwn) {
            HX_UINT8 w[8];
            for (size_t i = 0; i < 8; ++i)
                w[i] = static_cast<HX_UINT8>(vals[i]);
            return format_wwn(w);
        }
        return value_text(t.number, vals[0], f);
    };

    // 2. Virtual ports have no NVRAM of their own.
    DEVICENODEPROPERTY node{};
    if (HXGetHbaDeviceNodeProperty(dev, &node) == 0 &&
        node.InterfaceType == kVirtualPortInterface) {
        long parent = parent_of(dev);
        return fail("port " + std::to_string(o.instance) +
                    " is a virtual port: virtual ports use their parent's NVRAM" +
                    (parent >= 0 ? " (port " + std::to_string(parent) + "); set it there"
                                 : std::string()) +
                    "; nothing was written");
    }

    // 3. Read, change, write back and read back, under the host-wide lock.
    ImageLock lock;
    // The lock has to come before the read. The whole image is written back, so one read earlier
    // could be stale and would undo a change made by another run in between.
    if (int rc = lock.acquire())
        return rc;
    std::vector<HX_UINT8> before;
    if (int rc = read_image(dev, before))
        return rc;
    std::vector<HX_UINT32> old;
    for (HX_UINT32 n : numbers)
        old.push_back(get(dev, before, n));
    // An unchanged value ends here, which spares the port a write and a firmware restart.
    if (old == wanted) {
        std::printf("%s is already %s; nothing was written.\n", t.name.c_str(),
                    shown(wanted).c_str());
        return kOk;
    }
    // The change goes into a copy, because `before` is needed again at the end to find other
    // parameters that moved.
    std::vector<HX_UINT8> image = before;
    for (size_t i = 0; i < numbers.size(); ++i)
        if (HX_UINT32 st = HXSetVariableValue(dev, image.data(), numbers[i], wanted[i]))
            return fail("set " + t.name, st);

    std::printf("Writing the NVRAM of port %u: %s %s -> %s.\n", o.instance, t.name.c_str(),
                shown(old).c_str(), shown(wanted).c_str());
    if (o.no_reset)
        std::printf("The firmware is not restarted (--no-reset): the port uses the new NVRAM "
                    "from its next restart.\n");
    else
        std::printf("The port's firmware restarts afterwards to use it.\n");
    // Flushed so that the announcement is seen before the write starts, even when standard output
    // is a pipe or a file and therefore fully buffered.
    std::fflush(stdout);
    note_change_ends(g);

    // The second argument is 1 to leave the firmware running and 0 to have it restarted. The
    // complete image goes back with the same access mode that read_image used.
    if (HX_UINT32 st = HXUpdateNVRam(dev, o.no_reset ? 1 : 0, HXPGT_NVRAM_ACCESS_MODE_ALL,
                                     image.data(), static_cast<HX_UINT32>(image.size()))) {
        if (st == HXPGT_COMMAND_NOT_SUPPORTED)
            return fail("write NVRAM: this port does not take NVRAM writes", st);
        return fail("write NVRAM", st);
    }

    std::vector<HX_UINT8> after;
    // Reported apart from a write failure, because at this point the NVRAM has already been
    // changed.
    if (read_image(dev, after) != kOk)
        return fail("the NVRAM was written, but reading it back failed");
    std::vector<HX_UINT32> stored;
    for (HX_UINT32 n : numbers)
        stored.push_back(get(dev, after, n));
    // Compares what the adapter returns, not the buffer that was sent, so a write that reported
    // success but did not stick still ends in failure.
    if (stored != wanted)
        return fail(t.name + " reads back as " + shown(stored) + " after writing " +
                    shown(wanted) + ": the adapter did not keep the value");
    // Parameters that share the changed bits (EnableADISC and
    // EnableFabricAssigWWPN are one bit) changed with it: say so.
    for (HX_UINT32 n = 0; n < kParams; ++n) {
        // The checksum is expected to differ after a write, and the parameters just set have their
        // own message, so both are left out.
        if (n == NVRAMVarCheckSum || std::find(numbers.begin(), numbers.end(), n) != numbers.end())
            continue;
        const HX_UINT32 was = get(dev, before, n), is = get(dev, after, n);
        if (was != is) {
            // The width is looked up just for parameters that differ, since it is needed only to
            // format them.
            const Field fn = field_of(dev, n);
            std::printf("Also changed: %s %s -> %s (stored in the same bits).\n",
                        kNvramParams[n].name, value_text(n, was, fn).c_str(),
                        value_text(n, is, fn).c_str());
        }
    }
    std::printf("%s is now %s (read back from the adapter); %s.\n", t.name.c_str(),
                shown(stored).c_str(),
                o.no_reset ? "the firmware was not restarted: the new value takes effect at the "
                             "port's next restart"
                           : "the port's firmware was restarted to use it");
    return kOk;
}

} // namespace

void add_nvram_command(CLI::App &app, Global &g)
{
    auto *nvram = app.add_subcommand("nvram", "Show, get and set a port's NVRAM parameters");
    // CLI11 runs this callback for the parent even when a subcommand was given, so the help is
    // printed only if none was.
    nvram->callback([nvram]() {
        if (nvram->get_subcommands().empty())
            std::printf("%s", nvram->help("vtfcli").c_str());
    });
    // One option block serves show, get and set, each binding the fields it uses. The callbacks
    // share ownership, because CLI11 writes to it after this function has returned.
    auto o = std::make_shared<SetOpts>();
    auto run = [&g, o](auto fn) { return device_command(g, o, fn); };

    auto *show = nvram->add_subcommand("show", "Show every parameter with its allowed values; "
                                               "world-wide names whole");
    add_instance_option(show, o->instance);
    show->add_flag("--json", o->json, "Print as JSON");
    show->callback(run([](int dev, SetOpts &op) { return run_show(dev, op.json); }));

    auto *get = nvram->add_subcommand("get", "Show one parameter or world-wide name");
    add_instance_option(get, o->instance);
    get->add_option("param", o->param,
                    "Parameter name (EnableADISC, PortName, PortName0) or number")
        ->required();
    get->add_flag("--json", o->json, "Print as JSON");
    get->callback(run([](int dev, SetOpts &op) { return run_get(dev, op.param, op.json); }));

    auto *set = nvram->add_subcommand(
        "set", "Set one parameter (or a world-wide name), write the NVRAM back and read it "
               "back; the port's firmware restarts to use it");
    add_instance_option(set, o->instance);
    set->add_option("param", o->param, "Parameter name or number (see `nvram show`)")->required();
    set->add_option("value", o->value,
                    "New value: a number in the parameter's range (decimal, or hex with 0x), "
                    "or a world-wide name for PortName, NodeName, ...")
        ->required();
    set->add_flag("--no-reset", o->no_reset,
                  "Do not restart the port's firmware after writing: the port uses the new "
                  "NVRAM from its next restart");
    set->add_flag("--force", o->force,
                  "Also set Id and CheckSum, which the library keeps itself");
    // Uses with_device directly because run_set also needs the global options, which the wrapper
    // above does not pass to its function. A nonzero result becomes the exit status through
    // RuntimeError.
    set->callback([&g, o]() {
        int rc = with_device(g, o->instance, [&](int dev) { return run_set(g, dev, *o); });
        if (rc != 0)
            throw CLI::RuntimeError(rc);
    });
}

} // namespace vtfcli
