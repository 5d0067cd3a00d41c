// vtfcli stats: a port's counters, or a remote port's (--remote WWPN); with
// --watch the change over each interval and the I/O and megabyte rates.
// The counters are 32-bit and wrap: a change is taken modulo 2^32, so it
// is never negative.
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include "cli.h"

namespace vtfcli {

namespace {

// Filled by CLI11 at parse time and only read afterwards. A run without `--watch` looks at
// `instance`, `remote` and `json` alone; `interval` and `count` matter to watch().
struct Opts {
    HX_UINT32 instance = 0;
    bool json = false;
    std::string remote;
    bool watch = false;
    double interval = 1.0;
    uint64_t count = 0; // 0: until interrupted
};

// The counters of STATISTICS the library fills, in the order shown.
struct Counter {
    // Keys and labels are kept apart so that a table label can be reworded without changing the
    // JSON that scripts read.
    const char *key;   // JSON
    const char *label; // table
    // A pointer to member lets show() and the JSON branch of watch() walk one table, as
    // `s.*c.field`. A counter added to kCounters appears in both, but not in the table of watch(),
    // which names its columns itself.
    HX_UINT32 STATISTICS::*field;
};
constexpr Counter kCounters[] = {
    {"io_count", "I/O requests", &STATISTICS::IOCount},
    {"megabytes", "megabytes", &STATISTICS::MegabyteCount},
    {"controller_errors", "controller errors", &STATISTICS::ControllerErrorCount},
    {"device_errors", "device errors", &STATISTICS::DeviceErrorCount},
    {"lip_resets", "LIP resets", &STATISTICS::LipResetCount},
    {"link_failures", "link failures", &STATISTICS::LinkFailureCount},
    {"loss_of_sync", "loss of sync", &STATISTICS::LossOfSyncCount},
    {"loss_of_signal", "loss of signal", &STATISTICS::LossOfSignalCount},
    {"primitive_seq_protocol_errors", "primitive sequence errors",
     &STATISTICS::PrimitiveSeqProtocolErrorCount},
    {"invalid_tx_words", "invalid transmission words", &STATISTICS::InvalidTransmissionWordCount},
    {"invalid_crc", "invalid CRCs", &STATISTICS::InvalidCRCCount},
};

// The change of a 32-bit counter from `before` to `after`, modulo 2^32.
HX_UINT32 delta32(HX_UINT32 before, HX_UINT32 after) { return HX_UINT32(after - before); }

// Takes one sample into `s`, for the remote port when `remote` is set and for the local port
// otherwise. Returns 0 on success; on failure it returns the result of fail(), and the callers
// hand a nonzero result straight up as the command's result.
int query(int dev, const Opts &o, const DESTINATIONADDRESS *remote, STATISTICS &s)
{
    if (remote) {
        // The library call gets a local copy, so the caller's const address stays the same for
        // every later sample.
        DESTINATIONADDRESS d = *remote;
        if (HX_UINT32 st = HXGetStatisticsFC(dev, 0, &d, &s))
            return fail("read the statistics of remote port " + o.remote, st);
        return 0;
    }
    if (HX_UINT32 st = HXGetStatistics(dev, 0, &s))
        return fail("read the port statistics", st);
    return 0;
}

int show(const STATISTICS &s, bool json)
{
    if (json) {
        nlohmann::ordered_json j;
        for (const Counter &c : kCounters)
            j[c.key] = s.*c.field;
        print_json(j);
        return 0;
    }
    for (const Counter &c : kCounters)
        std::printf("%-28s %u\n", c.label, unsigned(s.*c.field));
    return 0;
}

// `before` is the baseline run_stats() has already read. It is passed by value because each round
// overwrites it with the newest sample.
int watch(int dev, const Opts &o, const DESTINATIONADDRESS *remote, STATISTICS before)
{
    using clock = std::chrono::steady_clock;
    // steady_clock is monotonic, so setting the system time during a watch cannot make an interval
    // negative or distort a rate.
    auto last = clock::now();
    if (!o.json) {
        std::printf("%8s %12s %10s %10s %9s %s\n", "seconds", "+I/O", "I/O/s", "+MB", "MB/s",
                    "+errors (link, sync, signal, prim seq, tx word, CRC)");
        // When stdout is a pipe or a file it is normally fully buffered; without the flush a
        // reader would not see the heading until much later.
        std::fflush(stdout);
    }
    // `k` numbers the intervals from 1 and is printed in the JSON. With a count of 3 the loop
    // sleeps and samples three times, after the baseline read; with 0 only a failed query or an
    // interrupt ends it.
    for (uint64_t k = 1; o.count == 0 || k <= o.count; ++k) {
        std::this_thread::sleep_for(std::chrono::duration<double>(o.interval));
        STATISTICS now{};
        if (int rc = query(dev, o, remote, now))
            return rc;
        // The time is taken after the query, so `secs` covers the sleep and the query together.
        // Rates use this measured time, not `o.interval`: 3000 requests in 1.5 seconds give 2000.0
        // per second even if the interval asked for was 1.
        const auto t = clock::now();
        const double secs = std::chrono::duration<double>(t - last).count();
        last = t;
        // A counter going from 4294967290 to 5 gives 11 here. More than one full wrap within an
        // interval cannot be seen, as only the remainder is left.
        const HX_UINT32 dio = delta32(before.IOCount, now.IOCount);
        const HX_UINT32 dmb = delta32(before.MegabyteCount, now.MegabyteCount);
        // The guard avoids a division by zero should two clock readings be equal; the rate is then
        // shown as 0.
        const double io_rate = secs > 0 ? dio / secs : 0;
        const double mb_rate = secs > 0 ? dmb / secs : 0;
        if (o.json) {
            nlohmann::ordered_json d;
            // Every counter of the table goes into the JSON, including controller errors, device
            // errors and LIP resets, which the text row leaves out.
            for (const Counter &c : kCounters)
                d[c.key] = delta32(before.*c.field, now.*c.field);
            nlohmann::ordered_json line{{"interval", k},
                                        {"seconds", secs},
                                        {"delta", d},
                                        {"io_per_second", io_rate},
                                        {"mb_per_second", mb_rate}};
            // one object per line
            std::printf("%s\n", line.dump(-1, ' ', false,
                                          nlohmann::ordered_json::error_handler_t::replace)
                                    .c_str());
        } else {
            // The six values after the rates follow the order named in the heading, so the two
            // must be changed together.
            std::printf("%8.2f %12u %10.1f %10u %9.2f %u, %u, %u, %u, %u, %u\n", secs,
                        unsigned(dio), io_rate, unsigned(dmb), mb_rate,
                        unsigned(delta32(before.LinkFailureCount, now.LinkFailureCount)),
                        unsigned(delta32(before.LossOfSyncCount, now.LossOfSyncCount)),
                        unsigned(delta32(before.LossOfSignalCount, now.LossOfSignalCount)),
                        unsigned(delta32(before.PrimitiveSeqProtocolErrorCount,
                                         now.PrimitiveSeqProtocolErrorCount)),
                        unsigned(delta32(before.InvalidTransmissionWordCount,
                                         now.InvalidTransmissionWordCount)),
                        unsigned(delta32(before.InvalidCRCCount, now.InvalidCRCCount)));
        }
        std::fflush(stdout);
        // Each interval is measured against the previous sample, not the first one, so changes do
        // not add up from row to row.
        before = now;
    }
    return 0;
}

int run_stats(int dev, const Opts &o)
{
    DESTINATIONADDRESS addr{};
    // Stays null for the local port; otherwise it points at `addr`, which outlives the calls to
    // query() and watch() below.
    const DESTINATIONADDRESS *remote = nullptr;
    if (!o.remote.empty()) {
        addr.AddressType = HXPGT_ADDRESSTYPE_PORT;
        // The name is checked before anything is read, so a mistyped one ends as a usage error
        // rather than a library status.
        if (!parse_wwn(o.remote, addr.AddressUsing.PortWWN))
            return fail_with(kUsage, "--remote: not a world-wide port name: " + o.remote);
        remote = &addr;
    }
    STATISTICS s{};
    // This one read serves both modes: show() prints it, watch() only uses it as its starting
    // point.
    if (int rc = query(dev, o, remote, s))
        return rc;
    if (!o.watch)
        return show(s, o.json);
    return watch(dev, o, remote, s);
}

} // namespace

void add_stats_command(CLI::App &app, Global &g)
{
    auto *cmd = app.add_subcommand(
        "stats", "Show a port's counters (or a remote port's); --watch shows the change over "
                 "each interval with I/O and megabyte rates (32-bit counters that wrap are "
                 "counted on, never negative)");
    // CLI11 keeps references to these fields and writes them when the command line is parsed,
    // after this function has returned, so they live on the heap.
    auto o = std::make_shared<Opts>();
    add_instance_option(cmd, o->instance);
    cmd->add_option("--remote", o->remote, "The counters of this remote port (its port name)");
    cmd->add_flag("--watch", o->watch, "Keep showing the changes until interrupted (or --count)");
    cmd->add_option("--interval", o->interval, "Seconds between samples with --watch (default 1)")
        ->check(CLI::Range(0.05, 3600.0));
    cmd->add_option("--count", o->count, "Samples to show with --watch (default: no end)")
        ->transform(number_check(UINT32_MAX));
    cmd->add_flag("--json", o->json,
                  "Print JSON (with --watch one object per line: the changes and the rates)");
    cmd->callback(device_command(g, o, [cmd](int dev, Opts &op) {
        // Counting how often an option was given tells an explicit `--interval 1` from the
        // default, which the value alone could not.
        if ((cmd->count("--interval") || cmd->count("--count")) && !op.watch)
            return fail_with(kUsage, "--interval and --count go with --watch");
        return run_stats(dev, op);
    }));
}

} // namespace vtfcli
