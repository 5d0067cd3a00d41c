// vtfcli qos show|set: a port's QoS configuration as the driver holds it
// (vendor, and per remote port its type, value and status), and setting it
// (stored in the port's QoS flash region, then reapplied by the driver).
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "cli.h"

namespace vtfcli {

namespace {

// The number itself is lost here: a code without a case becomes "unknown", so run_show prints or
// encodes the numeric vendor beside this text.
std::string vendor_text(HX_UINT16 v)
{
    switch (v) {
    case HXPGT_QOS_VENDOR_KV: return "OEM";
    case HXPGT_QOS_VENDOR_VT: return "Vantrel";
    case 0: return "none";
    default: return "unknown";
    }
}

// The JSON listing pairs this word with the code, but the text table prints the word alone, so
// there an unlisted type appears only as "unknown".
std::string type_text(HX_UINT8 t)
{
    switch (t) {
    case HXPGT_QOS_TYPE_PRIORITY: return "priority";
    case HXPGT_QOS_TYPE_BANDWIDTH: return "bandwidth";
    default: return "unknown";
    }
}

std::string status_text_of(HX_UINT8 s)
{
    switch (s) {
    case HXPGT_QOS_STATUS_NO_VPORT: return "no such virtual port";
    case HXPGT_QOS_STATUS_ACTIVE: return "active";
    case HXPGT_QOS_STATUS_NO_CONFIG: return "not configured";
    default: return "unknown";
    }
}

// A configuration buffer for n entries (4 + 32 * n bytes).
struct QosBuffer {
    // Zero-filled backing bytes for the header and entries. A request for 0 entries still reserves
    // one: n = 0 gives 36 bytes, the same as n = 1, and n = 8 gives 260. The vector keeps its size
    // after construction, so pointers from cfg() hold for as long as the object lives.
    std::vector<HX_UINT8> mem;
    explicit QosBuffer(size_t n) : mem(offsetof(HXP_QOS_CONFIG, Entry) + sizeof(HXP_QOS_ENTRY) * (n ? n : 1), 0) {}
    HXP_QOS_CONFIG *cfg() { return reinterpret_cast<HXP_QOS_CONFIG *>(mem.data()); }
    // Copies the entry out by byte offset, so the result does not depend on the buffer afterwards.
    // The index is not checked: callers keep i below the number of entries the buffer was built
    // for.
    HXP_QOS_ENTRY entry(size_t i) const
    {
        HXP_QOS_ENTRY e;
        std::memcpy(&e, mem.data() + offsetof(HXP_QOS_CONFIG, Entry) + sizeof e * i, sizeof e);
        return e;
    }
    // Writes the entry's bytes only. NumEntries is left as it was, so the caller has to set it
    // before handing the buffer to the library.
    void set_entry(size_t i, const HXP_QOS_ENTRY &e)
    {
        std::memcpy(mem.data() + offsetof(HXP_QOS_CONFIG, Entry) + sizeof e * i, &e, sizeof e);
    }
};

// Prints what the driver reports, as JSON or as a table. It is the whole of "show" and also the
// last step of "set", which uses it to read the result back.
int run_show(int dev, bool json)
{
    // Room for a few entries first; on too-small the library says how many
    // the driver holds, and we ask again with that room.
    size_t room = 8;
    // At most five reads: attempts 0 to 3 may retry, and attempt 4 reports whatever status it
    // gets. The bound matters because the configuration can grow between two calls.
    for (int attempt = 0;; ++attempt) {
        QosBuffer b(room);
        // NumEntries works in both directions: it tells the library how many entries fit, and
        // after the call it holds the driver's count. The cast loses nothing, since room is 8 or
        // came from this 16-bit field.
        b.cfg()->NumEntries = HX_UINT16(room);
        const HX_UINT32 st = HXGetQoS(dev, b.cfg());
        // Retrying needs a count strictly above the present room, so each pass asks for more. With
        // 20 entries held, the first call has room for 8, reads back 20, and the second call
        // allocates for 20.
        if (st == HXPGT_BUFFER_TOO_SMALL && attempt < 4 && b.cfg()->NumEntries > room) {
            room = b.cfg()->NumEntries;
            continue;
        }
        if (st != 0)
            return fail("read the QoS configuration", st);
        // The count comes from the library, so it is capped at the room allocated; otherwise
        // entry(i) could read past the buffer.
        const size_t n = std::min<size_t>(b.cfg()->NumEntries, room);
        const HX_UINT16 vendor = b.cfg()->QoSVendor;
        if (json) {
            // Made an array explicitly so that a configuration without entries prints as [] and
            // not as null.
            nlohmann::ordered_json list = nlohmann::ordered_json::array();
            for (size_t i = 0; i < n; ++i) {
                const HXP_QOS_ENTRY e = b.entry(i);
                list.push_back({{"wwpn", format_wwn(e.WWPN)},
                                {"type", coded(e.Type, type_text(e.Type))},
                                {"value", e.Val},
                                {"status", coded(e.Status, status_text_of(e.Status))}});
            }
            print_json(nlohmann::ordered_json{{"vendor", coded(vendor, vendor_text(vendor))},
                                              {"entries", list}});
            return 0;
        }
        std::printf("vendor  %u (%s)\n", unsigned(vendor), vendor_text(vendor).c_str());
        if (n == 0) {
            std::printf("no entries\n");
            return 0;
        }
        std::printf("%-25s %-10s %6s  %s\n", "port name", "type", "value", "status");
        for (size_t i = 0; i < n; ++i) {
            const HXP_QOS_ENTRY e = b.entry(i);
            std::printf("%-25s %-10s %6u  %s\n", format_wwn(e.WWPN).c_str(),
                        type_text(e.Type).c_str(), unsigned(e.Val),
                        status_text_of(e.Status).c_str());
        }
        return 0;
    }
}

// WWPN=priority:V or WWPN=bandwidth:V; false after saying why.
bool parse_entry(const std::string &text, HXP_QOS_ENTRY &e)
{
    // Fields that the text does not supply, Status among them, go to the driver as zero.
    std::memset(&e, 0, sizeof e);
    // The colon is searched for from the equals sign onward, so colons inside the port name are
    // not taken for the separator. In 10:00:00:00:c9:12:34:56=priority:3 the equals sign is at 23
    // and the colon at 32.
    const size_t eq = text.find('='), colon = text.find(':', eq == std::string::npos ? 0 : eq);
    if (eq == std::string::npos || colon == std::string::npos) {
        fail_with(kUsage, "--entry: expected WWPN=priority:V or WWPN=bandwidth:V, not " + text);
        return false;
    }
    if (!parse_wwn(text.substr(0, eq), e.WWPN)) {
        fail_with(kUsage, "--entry: not a world-wide port name: " + text.substr(0, eq));
        return false;
    }
    // With those positions this takes 32 - 23 - 1 = 8 characters from 24, "priority". The
    // comparison below is exact, so "Priority" is rejected.
    const std::string kind = text.substr(eq + 1, colon - eq - 1);
    if (kind == "priority")
        e.Type = HXPGT_QOS_TYPE_PRIORITY;
    else if (kind == "bandwidth")
        e.Type = HXPGT_QOS_TYPE_BANDWIDTH;
    else {
        fail_with(kUsage, "--entry: the kind is priority or bandwidth, not " + kind);
        return false;
    }
    uint64_t v = 0;
    // The limit 0xFF matches the one-byte Val field, which is why the cast below cannot cut the
    // value.
    if (!parse_number(text.substr(colon + 1), 0xFF, v)) {
        fail_with(kUsage, "--entry: the value is a number 0 to 255: " + text.substr(colon + 1));
        return false;
    }
    e.Val = HX_UINT8(v);
    return true;
}

} // namespace

void add_qos_command(CLI::App &app, Global &g)
{
    auto *qos = app.add_subcommand(
        "qos", "Show or set a port's QoS configuration (CEDAR1, DOGWOOD and GINKGO1 physical "
               "ports)");
    qos->require_subcommand(1);
    {
        auto *cmd = qos->add_subcommand(
            "show", "List the configuration the driver holds: its vendor and, per remote "
                    "port, the type, value and status");
        struct Opts {
            HX_UINT32 instance = 0;
            bool json = false;
        };
        // The parser fills these fields after this function has returned, so they are held by a
        // shared pointer and not as locals.
        auto o = std::make_shared<Opts>();
        add_instance_option(cmd, o->instance);
        cmd->add_flag("--json", o->json, "Print the configuration as JSON");
        cmd->callback(
            device_command(g, o, [](int dev, Opts &op) { return run_show(dev, op.json); }));
    }
    {
        auto *cmd = qos->add_subcommand(
            "set", "Store a new configuration in the port's QoS flash region and have the "
                   "driver apply it: --entry WWPN=priority:V or WWPN=bandwidth:V (repeatable), "
                   "or --clear for none");
        struct Opts {
            HX_UINT32 instance = 0;
            std::vector<std::string> entries;
            bool clear = false;
            bool json = false;
        };
        auto o = std::make_shared<Opts>();
        add_instance_option(cmd, o->instance);
        cmd->add_option("--entry", o->entries, "WWPN=priority:V or WWPN=bandwidth:V (V 0 to 255)");
        cmd->add_flag("--clear", o->clear, "Store an empty configuration");
        cmd->add_flag("--json", o->json, "Print the configuration afterwards as JSON");
        // Everything is checked and parsed before device_command runs, so one bad entry rejects
        // the whole set and nothing is stored.
        cmd->callback([&g, o]() {
            // True in both wrong cases: --clear together with entries (true == true), and neither
            // of them (false == false).
            if (o->clear == !o->entries.empty())
                throw CLI::RuntimeError(
                    fail_with(kUsage, "qos set takes --entry ... or --clear (one of them)"));
            // NumEntries has 16 bits: 65536 entries would wrap to 0 and read as an empty
            // configuration.
            if (o->entries.size() > 0xFFFF)
                throw CLI::RuntimeError(fail_with(kUsage, "--entry: too many entries"));
            QosBuffer b(o->entries.size());
            for (size_t i = 0; i < o->entries.size(); ++i) {
                HXP_QOS_ENTRY e;
                // parse_entry has already printed the reason, so only the exit code is thrown.
                if (!parse_entry(o->entries[i], e))
                    throw CLI::RuntimeError(kUsage);
                b.set_entry(i, e);
            }
            // With --clear the list is empty, so this is 0 and the one reserved entry in the
            // buffer is not counted.
            b.cfg()->NumEntries = HX_UINT16(o->entries.size());
            b.cfg()->QoSVendor = HXPGT_QOS_VENDOR_VT;
            // device_command returns a callable, which the trailing () runs at once. That is why b
            // can be captured by reference: it is still in scope during the call.
            device_command(g, o, [&g, &b](int dev, Opts &op) {
                note_change_ends(g);
                if (HX_UINT32 st = HXSetQoS(dev, b.cfg()))
                    return fail("set the QoS configuration", st);
                // Prints the driver's view after the change, not an echo of the arguments. The
                // result returned is then that of this read.
                return run_show(dev, op.json);
            })();
        });
    }
}

} // namespace vtfcli
