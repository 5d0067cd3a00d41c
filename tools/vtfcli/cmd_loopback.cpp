// vtfcli loopback: the firmware's loopback (or, externally on a fabric, an
// ELS ECHO) test of a port: its result, the command sent, the error
// counters, and vtfcli's own comparison of the data received with the data
// sent.  Needs --yes: when the driver asks for it, the library restarts the
// port's Fibre Channel firmware, which every user of the port notices.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "cli.h"

namespace vtfcli {

namespace {

// Sends a repeated byte pattern through the port's loopback test and judges the outcome twice, by
// the firmware's result code and by comparing the two buffers. The command callback refuses a run
// without consent or with a zero size or count before a device is involved. run_loopback then
// parses the pattern, fills the send buffer, makes one library call, and reports in text or JSON.
// Exit status 0 needs both a completed test and equal data.
struct Opts {
    HX_UINT32 instance = 0;
    bool external = false;
    uint64_t size = 512;
    uint64_t iterations = 1;
    std::string pattern = "55aa";
    bool yes = false;
    bool json = false;
};

std::string result_text(HX_UINT16 r)
{
    switch (r) {
    case HXPGT_LB_RESULT_COMPLETE: return "complete";
    case HXPGT_LB_RESULT_PARAM_ERROR: return "parameter error";
    case HXPGT_LB_RESULT_LOOP_DOWN: return "loop down";
    case HXPGT_LB_RESULT_ERROR: return "error";
    default: return "unknown";
    }
}

std::string command_text(HX_UINT8 c)
{
    switch (c) {
    case HXPGT_LB_CMD_LOOPBACK: return "loopback";
    case HXPGT_LB_CMD_ECHO: return "echo";
    default: return "unknown";
    }
}

// The pattern's bytes from hex digits ("55aa", "0x55aa"); false if it is
// not an even number of hex digits.
bool parse_pattern(std::string text, std::vector<HX_UINT8> &out)
{
    // Only one prefix is removed, so "0x55aa" leaves "55aa", while a second "0x" further on fails
    // at its "x".
    if (text.rfind("0x", 0) == 0 || text.rfind("0X", 0) == 0)
        text = text.substr(2);
    // An empty pattern is refused here, which also keeps the modulo by the pattern's length in
    // run_loopback from dividing by zero.
    if (text.empty() || text.size() % 2 != 0)
        return false;
    out.clear();
    for (size_t i = 0; i < text.size(); i += 2) {
        unsigned v = 0;
        // Two digits make one byte, high digit first: "5a" gives 5, then 5 * 16 + 10 = 90, which
        // is 0x5A. A bad digit returns false with the earlier bytes already in `out`, so callers
        // must ignore it on failure.
        for (size_t k = 0; k < 2; ++k) {
            const char c = text[i + k];
            const int d = c >= '0' && c <= '9'   ? c - '0'
                          : c >= 'a' && c <= 'f' ? c - 'a' + 10
                          : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                 : -1;
            if (d < 0)
                return false;
            v = v * 16 + unsigned(d);
        }
        out.push_back(HX_UINT8(v));
    }
    return true;
}

int run_loopback(int dev, const Opts &o)
{
    std::vector<HX_UINT8> pat;
    if (!parse_pattern(o.pattern, pat))
        return fail_with(kUsage, "--pattern: not hex bytes: " + o.pattern);
    // The receive buffer has the same length as the one sent and starts as zeros, so bytes that
    // never arrive show up as differences wherever the pattern is not zero.
    std::vector<HX_UINT8> tx(size_t(o.size)), rx(size_t(o.size), 0);
    // The pattern wraps and may be cut at the end: "55aa" with size 5 sends 55 aa 55 aa 55.
    for (size_t i = 0; i < tx.size(); ++i)
        tx[i] = pat[i % pat.size()];
    // The library fills the error counters only when the firmware reports a
    // command error (and always clears CRCErrorCount); the others keep what
    // we put there, which tells whether counters came back.
    LOOPBACKSTATUS st{};
    st.DisparityErrorCount = st.FrameLengthErrorCount = st.LastError1 = st.LastError2 = 0xFFFF;
    const HX_UINT16 options = o.external ? HXPGT_LB_OPTION_EXT_TEST : HXPGT_LB_OPTION_INT_10BIT_PAL;
    // The casts to 32 bits lose nothing as long as the limits set on --size and --iterations hold,
    // so raise those limits with care.
    const HX_UINT32 rc = HXRunDiagLoopbackEx(dev, 0, options, tx.data(), HX_UINT32(tx.size()),
                                             rx.data(), HX_UINT32(rx.size()),
                                             HX_UINT32(o.iterations), &st);
    if (rc != 0)
        return fail("run the loopback test", rc);
    // Our own comparison: the first byte that differs, if any.
    size_t first_diff = tx.size();
    size_t differing = 0;
    for (size_t i = 0; i < tx.size(); ++i)
        if (tx[i] != rx[i]) {
            // The post-increment is zero only at the first mismatch, so first_diff keeps the
            // lowest offset while the count goes on.
            if (differing++ == 0)
                first_diff = i;
        }
    // The iteration number comes in two 16-bit halves, LastError2 being the upper one: 1 and 2
    // give 0x10002, or 65538. The cast comes before the shift so that it is done in 32 unsigned
    // bits.
    const HX_UINT32 last_error = HX_UINT32(st.LastError2) << 16 | st.LastError1;
    // A single field that moved away from 0xFFFF is enough to show the counters. CRCErrorCount is
    // left out of the test because the library clears it in any case, so it proves nothing.
    const bool counters = st.TestResult == HXPGT_LB_RESULT_ERROR &&
                          !(st.DisparityErrorCount == 0xFFFF && st.FrameLengthErrorCount == 0xFFFF &&
                            st.LastError1 == 0xFFFF && st.LastError2 == 0xFFFF);
    const bool complete = st.TestResult == HXPGT_LB_RESULT_COMPLETE;
    if (o.json) {
        nlohmann::ordered_json j{{"result", coded(st.TestResult, result_text(st.TestResult))},
                                 {"command_sent", coded(st.CommandSent, command_text(st.CommandSent))},
                                 {"bytes", tx.size()},
                                 {"iterations", o.iterations}};
        if (counters)
            j["errors"] = {{"crc", st.CRCErrorCount},
                           {"disparity", st.DisparityErrorCount},
                           {"frame_length", st.FrameLengthErrorCount},
                           {"last_error_iteration", last_error}};
        // The comparison is reported just for a completed test; otherwise the receive buffer may
        // hold nothing meaningful, and the key is absent instead of false.
        if (complete)
            j["data_matches"] = differing == 0;
        if (complete && differing) {
            j["first_difference"] = first_diff;
            j["bytes_differing"] = differing;
        }
        print_json(j);
        // Incomplete tests fail here even if the buffers happen to be equal, for example with an
        // all-zero pattern. The text branch ends with the same rule.
        return differing == 0 && complete ? 0 : kFailed;
    }
    std::printf("result        %u (%s)\n", unsigned(st.TestResult), result_text(st.TestResult).c_str());
    std::printf("command sent  %u (%s)\n", unsigned(st.CommandSent), command_text(st.CommandSent).c_str());
    std::printf("data          %zu bytes, %llu iteration(s)\n", tx.size(),
                static_cast<unsigned long long>(o.iterations));
    if (counters)
        std::printf("errors        CRC %u, disparity %u, frame length %u; last error in "
                    "iteration %u\n",
                    unsigned(st.CRCErrorCount), unsigned(st.DisparityErrorCount),
                    unsigned(st.FrameLengthErrorCount), unsigned(last_error));
    if (!complete)
        std::printf("received      not compared: the test did not complete\n");
    else if (differing == 0)
        std::printf("received      matches what was sent\n");
    else
        std::printf("received      DIFFERS from what was sent: %zu byte(s), first at offset %zu\n",
                    differing, first_diff);
    return differing == 0 && complete ? 0 : kFailed;
}

} // namespace

void add_loopback_command(CLI::App &app, Global &g)
{
    auto *cmd = app.add_subcommand(
        "loopback",
        "Run the firmware's loopback test (internal, or --external through the cable; an "
        "external test on a fabric is an ELS ECHO) and compare the data received with the "
        "data sent.  Needs --yes: the driver may ask for the port's Fibre Channel firmware "
        "to be restarted, which every user of the port notices.  Exit status 1 when the "
        "test did not complete or the data differ");
    auto o = std::make_shared<Opts>();
    add_instance_option(cmd, o->instance);
    cmd->add_flag("--external", o->external, "Loop through the cable (or echo on a fabric)");
    cmd->add_option("--size", o->size, "Bytes sent (1 to 65536, default 512)")
        ->transform(number_check(HXPGT_LB_MAX_BUFFER_SIZE));
    cmd->add_option("--iterations", o->iterations, "Times the firmware repeats it (default 1)")
        ->transform(number_check(UINT32_MAX));
    cmd->add_option("--pattern", o->pattern, "Data pattern in hex bytes, repeated (default 55aa)");
    cmd->add_flag("--yes", o->yes, "Run it, knowing the port's firmware may be restarted");
    cmd->add_flag("--json", o->json, "Print the result as JSON");
    // The checks come before device_command, so a refused run reaches no port. They throw because
    // CLI11 takes a callback's exit status from RuntimeError.
    cmd->callback([&g, o]() {
        if (!o->yes)
            throw CLI::RuntimeError(fail_with(
                kUsage, "loopback may restart the port's Fibre Channel firmware for every "
                        "user of the port; add --yes to run it"));
        if (o->size == 0 || o->iterations == 0)
            throw CLI::RuntimeError(
                fail_with(kUsage, o->size == 0 ? "--size: at least 1 byte"
                                               : "--iterations: at least 1"));
        // device_command returns a callable, and the trailing parentheses run it at once, inside
        // this callback.
        device_command(g, o, [](int dev, Opts &op) { return run_loopback(dev, op); })();
    });
}

} // namespace vtfcli
