/*
 * Shared groundwork for the commands: it decides which simulated host to talk to, opens an adapter
 * port, turns failures into exit codes and converts values to and from text. Control enters
 * through with_device, which attaches the host, opens the port and only then runs the command's
 * body. The choice of host is recorded in the Global passed along, where note_change_ends later
 * reads it. Failure helpers print to stderr and return the exit code, so a caller can return their
 * result directly. The text helpers keep no state.
 */
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "cli.h"
#include "vmk_mgmt_backend.h"
#include "vtfcsim/host.h"

namespace vtfcli {

namespace {

// Connects to the socket and hangs up: 0 when a daemon answers, else the
// errno of the connect (ENOENT or ECONNREFUSED: nothing behind the path).
int daemon_answers(const std::string &path)
{
    sockaddr_un addr{};
    // The comparison is >= because the copy below includes the terminating NUL. An empty path gets
    // the same error, which nothing_there does not accept, so attach_host reports it instead of
    // simulating a host.
    if (path.empty() || path.size() >= sizeof(addr.sun_path))
        return ENAMETOOLONG;
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return errno;
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    // The errno is taken before close, which could overwrite it.
    int err = ::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) == 0 ? 0 : errno;
    ::close(fd);
    return err;
}

// Only these errors let attach_host consider a host of its own. Any other, such as EACCES, means
// that something may be there and ends the command.
bool nothing_there(int err) { return err == ENOENT || err == ECONNREFUSED || err == ENOTSOCK; }

int simulate_here(Global &g)
{
    // An exception from building or installing the host becomes a usage error here, so attach_host
    // can pass on a plain exit code.
    try {
        auto host = g.host_file.empty() ? vtfcsim::Host::demo()
                                        : vtfcsim::Host::from_file(g.host_file);
        vtfcsim::install_in_process(host);
    } catch (const std::exception &e) {
        return fail_with(kUsage, (g.host_file.empty() ? std::string("demo host") : g.host_file) +
                                     ": " + e.what());
    }
    // Set only after the install succeeded, since note_change_ends relies on it to say that
    // changes will be lost.
    g.in_process = true;
    g.host_name = g.host_file.empty() ? "the built-in demo host" : g.host_file;
    if (g.verbose)
        std::fprintf(stderr, "vtfcli: simulating %s inside the CLI\n", g.host_name.c_str());
    return kOk;
}

} // namespace

// Returns kOk, or an exit code whose message is already printed. Precedence is --host or
// --embedded, then --socket, then the environment variable, then the default path; only that last
// case may fall back to simulation.
int attach_host(Global &g)
{
    // --host and --embedded ask for a host inside this process; the
    // parser refuses them together with --socket.  They win over the
    // environment variable: the command line says what this command uses.
    if (!g.host_file.empty() || g.embedded)
        return simulate_here(g);

    const char *env = std::getenv(VMK_MGMT_SOCKET_ENV);
    // Worked out before the setenv below, which would make the variable look as if the user had
    // set it. An empty variable counts as not set.
    const bool env_named = env != nullptr && *env != '\0';
    if (!g.socket.empty())
        ::setenv(VMK_MGMT_SOCKET_ENV, g.socket.c_str(), 1);
    const std::string path = vmkmgmt::socket_path();

    const int err = daemon_answers(path);
    if (err == 0) {
        g.host_name = "the simulator daemon at " + path;
        if (g.verbose)
            std::fprintf(stderr, "vtfcli: using %s\n", g.host_name.c_str());
        return kOk;
    }
    // Something is there that this user may not use: say so rather than
    // simulate a host of our own in its place.
    if (!nothing_there(err))
        return fail_with(kNoDevice, "cannot use the simulator daemon at " + path + ": " +
                                        std::strerror(err));
    // A socket that was named must answer: never fall back to a host of
    // our own and report success on it.
    if (!g.socket.empty())
        return fail_with(kNoDevice, "no simulator daemon answers at " + path);
    if (env_named)
        return fail_with(kNoDevice, "no simulator daemon answers at " + path + " (named by " +
                                        VMK_MGMT_SOCKET_ENV + ")");
    // Reached only when no socket was named and nothing answers at the default path.
    return simulate_here(g);
}

void note_change_ends(const Global &g)
{
    if (g.in_process)
        std::fprintf(stderr,
                     "vtfcli: note: %s is simulated inside this command, so the change ends "
                     "with it (run vtfcsimd to keep changes)\n",
                     g.host_name.c_str());
}

Device::Device(HX_UINT32 instance)
{
    // Cleared first so that a non-zero value afterwards stems from the open, and copied at once
    // before another call can change it. open_failure uses it to explain a library that did not
    // load.
    errno = 0;
    status_ = HXOpenDevice(instance, &handle_);
    errno_ = errno;
}

Device::~Device()
{
    // The handle is meaningful only after a successful open, so a failed one is not closed.
    if (status_ == 0)
        HXCloseDevice(handle_);
}

int open_failure(const Device &dev, HX_UINT32 instance)
{
    if (dev.status() == HXPGT_DEV_NOT_FOUND) {
        HX_UINT32 n = HXGetNumberOfAdapters();
        // Handled apart because n is unsigned: with n at 0, the n - 1 in the message below would
        // wrap to 4294967295.
        if (n == 0)
            return fail_with(kNoDevice, "no adapter port " + std::to_string(instance) +
                                            ": the host has no adapter ports");
        return fail_with(kNoDevice, "no adapter port " + std::to_string(instance) +
                                        " (ports 0 to " + std::to_string(n - 1) +
                                        "; see `vtfcli list`)");
    }
    if (dev.status() == HXPGT_UNKNOWN) {
        // The library did not load; errno tells why.  The host-wide
        // semaphores are created mode 0644, so only their owner (root)
        // may take them.
        if (dev.error() == EACCES || dev.error() == EPERM)
            return fail("cannot open the adapter lock: permission denied; run as root");
        std::string why = dev.error() != 0 ? std::strerror(dev.error()) : status_text(dev.status());
        return fail_with(kNoDevice, "cannot reach the adapters: the library did not load (" +
                                        why + ")");
    }
    return fail("port " + std::to_string(instance), dev.status());
}

// Accepts plain decimal digits, or hexadecimal digits after 0x, up to and including max. out is
// written only on success.
bool parse_number(const std::string &text, uint64_t max, uint64_t &out)
{
    const char *s = text.c_str();
    int base = 10;
    // The size test sends a bare "0x" down the decimal path, where the x is refused. A leading
    // zero does not mean octal: "010" is 10.
    if (text.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        base = 16;
        s += 2;
    }
    if (*s == '\0')
        return false;
    // strtoull by itself would skip leading blanks and take a sign, turning "-1" into a huge
    // value, so every character is checked first.
    for (const char *p = s; *p; ++p)
        if (base == 10 ? !(*p >= '0' && *p <= '9') : !std::isxdigit(static_cast<unsigned char>(*p)))
            return false;
    // strtoull reports overflow only through errno, which must therefore start at 0.
    errno = 0;
    char *end = nullptr;
    unsigned long long v = std::strtoull(s, &end, base);
    if (errno != 0 || *end != '\0' || v > max)
        return false;
    out = v;
    return true;
}

CLI::Validator number_check(uint64_t max)
{
    return CLI::Validator(
        [max](std::string &value) -> std::string {
            uint64_t v = 0;
            if (!parse_number(value, max, v))
                return "'" + value + "' is not a number from 0 to " + std::to_string(max) +
                       " (decimal, or hexadecimal with 0x)";
            // The text is rewritten in decimal for the parser's own conversion: "0x10" becomes
            // "16" and "010" becomes "10". An empty return tells CLI11 that the value is accepted.
            value = std::to_string(v);
            return "";
        },
        "NUMBER");
}

// Ignores case. The first candidate that begins with the text wins, so "fla" finds "flash";
// otherwise the one with the smallest edit distance, the earlier on a tie. Empty text or no close
// match gives "".
std::string nearest(const std::string &text, const std::vector<std::string> &candidates)
{
    auto lower = [](std::string s) {
        for (char &c : s)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return s;
    };
    const std::string t = lower(text);
    if (t.empty())
        return "";
    for (const auto &c : candidates)
        if (lower(c).rfind(t, 0) == 0)
            return c;
    std::string best;
    // Starting at 3 with a strict comparison admits at most two edits: "lsit" is 2 away from
    // "list" and is still suggested.
    size_t best_d = 3;
    for (const auto &cand : candidates) {
        const std::string c = lower(cand);
        // Edit distance, one row at a time.
        std::vector<size_t> row(c.size() + 1);
        for (size_t j = 0; j <= c.size(); ++j)
            row[j] = j;
        for (size_t i = 1; i <= t.size(); ++i) {
            size_t diag = row[0];
            row[0] = i;
            for (size_t j = 1; j <= c.size(); ++j) {
                // Before the update row[j] still belongs to the previous row. It is saved because
                // the next column needs it as its diagonal, and the assignment below overwrites
                // it.
                size_t up = row[j];
                row[j] = std::min({row[j] + 1, row[j - 1] + 1, diag + (t[i - 1] != c[j - 1])});
                diag = up;
            }
        }
        if (row[c.size()] < best_d) {
            best_d = row[c.size()];
            best = cand;
        }
    }
    return best;
}

std::string format_wwn(const HX_UINT8 *wwn)
{
    // Eight pairs of digits, seven colons and the NUL make exactly 24 bytes.
    char buf[3 * 8];
    std::snprintf(buf, sizeof(buf), "%02x:%02x:%02x:%02x:%02x:%02x:%02x:%02x", wwn[0], wwn[1],
                  wwn[2], wwn[3], wwn[4], wwn[5], wwn[6], wwn[7]);
    return buf;
}

// Takes eight colon-separated pairs (23 characters) or 16 bare digits. wwn stays untouched unless
// the whole text is valid.
bool parse_wwn(const std::string &text, HX_UINT8 (&wwn)[8])
{
    std::string digits;
    if (text.size() == 23) {
        for (size_t i = 0; i < text.size(); ++i) {
            // Colons must stand at positions 2, 5, 8 and so on up to 20; a colon elsewhere lands
            // in digits and fails the check below.
            if (i % 3 == 2) {
                if (text[i] != ':')
                    return false;
            } else {
                digits += text[i];
            }
        }
    } else if (text.size() == 16) {
        digits = text;
    } else {
        return false;
    }
    for (char c : digits)
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            return false;
    // The digit check above must come first, as stoul throws on text that is no number.
    for (size_t i = 0; i < 8; ++i)
        wwn[i] = static_cast<HX_UINT8>(std::stoul(digits.substr(2 * i, 2), nullptr, 16));
    return true;
}

std::string format_pci(const CHIPPROPERTY &chip)
{
    char buf[32];
    // PciSlotNumber packs the device in its upper five bits and the function in the lower three:
    // 0x21 prints as 04.1.
    std::snprintf(buf, sizeof(buf), "%04x:%02x:%02x.%x", chip.DomainNr, chip.PciBusNumber,
                  (chip.PciSlotNumber >> 3) & 0x1f, chip.PciSlotNumber & 0x7);
    return buf;
}

std::string hex(uint64_t v, int digits)
{
    char buf[32];
    // digits is a minimum width without the 0x: hex(0x1a, 4) gives 0x001a, and a longer value is
    // not cut.
    std::snprintf(buf, sizeof(buf), "0x%0*llx", digits, static_cast<unsigned long long>(v));
    return buf;
}

std::string human_size(uint64_t bytes)
{
    static const char *units[] = {"B", "KiB", "MiB", "GiB"};
    double v = static_cast<double>(bytes);
    int u = 0;
    // Stops at GiB, the last unit, so 2 TiB shows as 2048 GiB.
    while (v >= 1024 && u < 3) {
        v /= 1024;
        ++u;
    }
    char buf[32];
    // Whole values print without a fraction: 262144 gives "256 KiB", while 1536 gives "1.5 KiB".
    if (u == 0 || v == static_cast<double>(static_cast<uint64_t>(v)))
        std::snprintf(buf, sizeof(buf), "%llu %s", static_cast<unsigned long long>(v), units[u]);
    else
        std::snprintf(buf, sizeof(buf), "%.1f %s", v, units[u]);
    return buf;
}

int fail(const std::string &what, HX_UINT32 status)
{
    std::fprintf(stderr, "vtfcli: %s: %s\n", what.c_str(), status_text(status).c_str());
    return kFailed;
}

int fail(const std::string &what) { return fail_with(kFailed, what); }

int fail_with(int code, const std::string &what)
{
    std::fprintf(stderr, "vtfcli: %s\n", what.c_str());
    return code;
}

nlohmann::ordered_json coded(const nlohmann::ordered_json &raw,
                             const nlohmann::ordered_json &meaning)
{
    // The nested braces build a JSON object, and the ordered type keeps raw ahead of meaning in
    // the output.
    return {{"raw", raw}, {"meaning", meaning}};
}

// Renders the pairs that coded builds with the meaning first, such as "online (1)" for a raw 1. An
// object with a meaning must also have raw, and a list of meanings must hold strings, or the JSON
// library throws.
std::string value_text(const nlohmann::ordered_json &v)
{
    if (v.is_object() && v.contains("meaning")) {
        const auto &m = v.at("meaning");
        std::string meaning;
        if (m.is_array()) {
            for (const auto &e : m)
                meaning += (meaning.empty() ? "" : ", ") + e.get<std::string>();
            if (meaning.empty())
                meaning = "none";
        } else {
            meaning = m.is_string() ? m.get<std::string>() : m.dump();
        }
        const auto &raw = v.at("raw");
        return meaning + " (" + (raw.is_string() ? raw.get<std::string>() : raw.dump()) + ")";
    }
    // Strings are taken out directly because dump would put quotes around them.
    if (v.is_string())
        return v.get<std::string>();
    return v.dump();
}

std::string port_state_text(HX_UINT8 s)
{
    switch (s) {
    case HXPGT_PORTSTATE_OK: return "online";
    case HXPGT_PORTSTATE_SUSPENDED: return "suspended";
    case HXPGT_PORTSTATE_LOOP_DOWN: return "link down";
    default: return "unknown (" + std::to_string(s) + ")";
    }
}

std::string speed_text(HX_UINT32 code, HX_UINT8 state)
{
    // The state is tested first, so a port without a link shows no speed whatever the code says.
    if (state == HXPGT_PORTSTATE_LOOP_DOWN)
        return "link down";
    switch (code) {
    case HXPGT_PORTSPEED_1GBIT: return "1 Gbit/s";
    case HXPGT_PORTSPEED_2GBIT: return "2 Gbit/s";
    case HXPGT_PORTSPEED_4GBIT: return "4 Gbit/s";
    case HXPGT_PORTSPEED_8GBIT: return "8 Gbit/s";
    case HXPGT_PORTSPEED_10GBIT: return "10 Gbit/s";
    case HXPGT_PORTSPEED_16GBIT: return "16 Gbit/s";
    case HXPGT_PORTSPEED_32GBIT: return "32 Gbit/s";
    case 0: return "none";
    default: return "unknown";
    }
}

// The vendor API's connection mode has two values: a loop (private or
// public), or a point-to-point link of an N_Port, which is how both a
// fabric-attached port and a port cabled straight to another N_Port are
// reported.  Saying "point-to-point" for a fabric port would be wrong, so
// the text names both; a port whose link is down has no connection.
std::string connection_text(HX_UINT8 mode, HX_UINT8 state)
{
    if (state == HXPGT_PORTSTATE_LOOP_DOWN)
        return "link down";
    switch (mode) {
    case HXPGT_CONNECTIONMODE_P2P: return "fabric or point-to-point";
    case HXPGT_CONNECTIONMODE_LOOP: return "loop";
    default: return "unknown";
    }
}

std::string interface_type_text(HX_UINT16 type)
{
    switch (type) {
    case HXP_INTF_TYPE_FC: return "physical Fibre Channel port";
    case HXP_INTF_TYPE_SCSI: return "SCSI";
    case HXP_INTF_TYPE_VIRTUAL_FC: return "virtual (NPIV) port";
    default: return "unknown";
    }
}

std::string firmware_version_text(const HX_UINT8 *v, size_t n)
{
    char buf[32];
    std::snprintf(buf, sizeof(buf), "%u.%02u.%02u", v[0], v[1], v[2]);
    std::string s = buf;
    if (n > 3 && v[3] != 0)
        s += "." + std::to_string(v[3]);
    return s;
}

std::string bootcode_version_text(const HX_UINT8 *v)
{
    char buf[32];
    std::snprintf(buf, sizeof(buf), "%u.%02u", v[0], v[1]);
    std::string s = buf;
    if (v[2] != 0 || v[3] != 0) {
        std::snprintf(buf, sizeof(buf), ".%02u", v[2]);
        s += buf;
    }
    if (v[3] != 0)
        s += "." + std::to_string(v[3]);
    return s;
}

CLI::Option *add_instance_option(CLI::App *cmd, HX_UINT32 &instance)
{
    // transform, unlike check, keeps the decimal text that number_check writes back. The limit is
    // the largest value that a 32-bit instance can hold.
    return cmd->add_option("-i,--instance", instance, "Port instance (see `vtfcli list`)")
        ->required()
        ->transform(number_check(0xFFFFFFFFu));
}

// The host must be attached before the port is opened. The handle is valid only while body runs,
// as dev closes it on return; body's result becomes the exit code.
int with_device(Global &g, HX_UINT32 instance, const std::function<int(int)> &body)
{
    if (int rc = attach_host(g))
        return rc;
    Device dev(instance);
    if (!dev.ok())
        return open_failure(dev, instance);
    return body(dev.handle());
}

std::string hex_bytes(const HX_UINT8 *p, size_t n)
{
    std::string out;
    // Room for a space, two digits and the NUL; the first byte goes without the space.
    char b[4];
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(b, sizeof(b), i ? " %02x" : "%02x", p[i]);
        out += b;
    }
    return out;
}

std::string text_field(const void *s, size_t n)
{
    const char *c = static_cast<const char *>(s);
    // strnlen keeps the read within n bytes for a field that is filled to the end without a NUL.
    std::string t(c, strnlen(c, n));
    while (!t.empty() && (t.back() == ' ' || t.back() == '\0'))
        t.pop_back();
    return t;
}

std::string status_text(HX_UINT32 code)
{
    char buf[32];
    std::snprintf(buf, sizeof(buf), " (0x%08x)", code);
    // The code follows the library's text as eight hexadecimal digits, so 5 ends in "
    // (0x00000005)".
    return std::string(reinterpret_cast<const char *>(HXGetErrorString(code))) + buf;
}

} // namespace vtfcli
