// vtfcli: management CLI over the vendor API of libvthxp.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include "hxapi.h"

namespace vtfcli {

// Exit codes, documented in --help, the man page and the README.  A parser
// library's own codes never reach the shell.
enum Exit : int {
    kOk = 0,       // the command did what it says
    kFailed = 1,   // the operation failed (adapter, library, file, lock)
    kUsage = 2,    // the command line is wrong (unknown command, bad number,
                   // value out of range, options that exclude each other)
    kNoDevice = 3, // no such adapter port, or no host to talk to
};

// Options shared by every command.
struct Global {
    std::string socket;      // --socket: a simulator daemon that must answer
    std::string host_file;   // --host: simulate this host inside the CLI
    bool embedded = false;   // --embedded: simulate the demo host inside the CLI
    bool verbose = false;
    // Set by attach_host: the host lives inside this process, so a change
    // ends with the command.
    bool in_process = false;
    std::string host_name;   // what attach_host connected to, for messages
};

// Connects the management library to a simulated host and returns kOk, or
// the exit code after saying why on stderr:
//  - --socket PATH, or VTFC_SIM_SOCKET=PATH: the daemon there, which must
//    answer ("no simulator daemon answers at PATH", kNoDevice);
//  - --host FILE or --embedded: a host simulated inside this process;
//  - neither: the daemon at the default path when one answers there, else
//    the built-in demo host inside this process.
int attach_host(Global &g);

// Says on stderr, for a command that changes the adapter, that the change
// ends with the command when the host is simulated inside this process.
void note_change_ends(const Global &g);

// An open device, closed when it goes out of scope.
class Device {
public:
    explicit Device(HX_UINT32 instance);
    ~Device();
    Device(const Device &) = delete;
    Device &operator=(const Device &) = delete;
    bool ok() const { return status_ == 0; }
    HX_UINT32 status() const { return status_; }
    int error() const { return errno_; } // errno right after a failed open
    int handle() const { return handle_; }
private:
    int handle_ = 0;
    HX_UINT32 status_ = 0;
    int errno_ = 0;
};

// Says why `dev` could not be opened and returns the exit code: the
// library did not load (the host's adapter lock is not open to this user;
// the driver does not answer), or there is no such port.
int open_failure(const Device &dev, HX_UINT32 instance);

// Numbers on the command line: decimal, or hexadecimal after "0x"; no sign,
// no octal.  False for anything else or a value above `max`.
bool parse_number(const std::string &text, uint64_t max, uint64_t &out);
// A CLI11 transform that checks a number the same way and hands CLI11 its
// decimal form (so "010" is ten, "0x10" sixteen).
CLI::Validator number_check(uint64_t max);

// The candidate closest to `text` for a "did you mean" hint: the one it
// begins, or the nearest within two edits; "" when none is close.
std::string nearest(const std::string &text, const std::vector<std::string> &candidates);

// "20:00:00:1b:7a:17:00:01"
std::string format_wwn(const HX_UINT8 *wwn);
// A world-wide name as eight colon-separated hex bytes or 16 hex digits.
bool parse_wwn(const std::string &text, HX_UINT8 (&wwn)[8]);
// "0000:04:00.1"
std::string format_pci(const CHIPPROPERTY &chip);
// "0x7a17" with `digits` hex digits.
std::string hex(uint64_t v, int digits);
// A size in bytes for people: "512 B", "64 KiB", "2 MiB", "1.5 MiB".
std::string human_size(uint64_t bytes);
// The library's text for a status, with the code: "Device not found (0x2000006d)".
std::string status_text(HX_UINT32 code);

// Failure messages: "vtfcli: <what>: <status text>" or "vtfcli: <what>" on
// stderr; both return kFailed.
int fail(const std::string &what, HX_UINT32 status);
int fail(const std::string &what);
// The same with another exit code.
int fail_with(int code, const std::string &what);

// A coded value in JSON: the raw value beside its meaning.
nlohmann::ordered_json coded(const nlohmann::ordered_json &raw, const nlohmann::ordered_json &meaning);

// Meanings of the vendor API's coded values.
std::string port_state_text(HX_UINT8 state);
std::string speed_text(HX_UINT32 code, HX_UINT8 state);
std::string connection_text(HX_UINT8 mode, HX_UINT8 state);
std::string interface_type_text(HX_UINT16 type);
// Versions as one text per version: firmware "8.07.00" (a fourth part only
// when it is not 0), boot code "3.05" (more parts only when not 0).
std::string firmware_version_text(const HX_UINT8 *v, size_t n);
std::string bootcode_version_text(const HX_UINT8 *v);

// Adds the option that names the port: -i/--instance N.
CLI::Option *add_instance_option(CLI::App *cmd, HX_UINT32 &instance);

// Runs `body` on an open device after attaching the host; returns the
// command's exit code.
int with_device(Global &g, HX_UINT32 instance, const std::function<int(int)> &body);

// The callback of a subcommand that works on one port: opens port
// o->instance, runs fn(device, *o) and turns a non-zero result into the
// command's exit code.
template <typename Opts, typename Fn>
std::function<void()> device_command(Global &g, std::shared_ptr<Opts> o, Fn fn)
{
    return [&g, o, fn]() {
        int rc = with_device(g, o->instance, [&](int dev) { return fn(dev, *o); });
        if (rc != 0)
            throw CLI::RuntimeError(rc);
    };
}

// Prints a JSON document.  Text read from an adapter (VPD keywords, model
// and version fields) may hold bytes that are not UTF-8: they come out as
// U+FFFD instead of ending the command.
template <typename Json>
void print_json(const Json &j)
{
    std::printf("%s\n", j.dump(2, ' ', false, Json::error_handler_t::replace).c_str());
}

// Hex text of bytes, "01 02 ff".
std::string hex_bytes(const HX_UINT8 *p, size_t n);
// A fixed text field without its padding.
std::string text_field(const void *s, size_t n);

// The host-wide lock of the commands that read an adapter image, change it
// and write it back: an flock on /tmp/vtfcli.lock, held from before the
// read until after the write (and the read-back).  See lock.cpp.
class ImageLock {
public:
    ImageLock() = default;
    ~ImageLock();
    ImageLock(const ImageLock &) = delete;
    ImageLock &operator=(const ImageLock &) = delete;
    // Takes the lock, waiting for another holder (said on stderr); returns
    // kOk or kFailed after saying why.
    int acquire();
    static const char *path();
private:
    int fd_ = -1;
};

// Flash regions of a port: code, name, start (when the layout table or a
// built-in layout says it) and size.
struct Region {
    HX_UINT32 code = 0;
    HX_UINT32 size = 0;
    bool has_start = false;
    HX_UINT32 start = 0;
};
// The port's regions in table order; false after saying why on stderr.
bool read_regions(int dev, std::vector<Region> &regions);
// Name of a region code ("nvram_0"), or "" when the code has none.
std::string region_name(HX_UINT32 code);
// A region argument: a code (decimal or 0x...), a region name, or one of
// the names that stand for this port's own region of a kind: boot,
// firmware, nvram, vpd.  Returns kOk with the code, or kUsage / kFailed
// after saying why.
int resolve_region(const std::string &text, const std::vector<Region> &regions,
                   HX_UINT32 pci_function, HX_UINT32 &code);
// The kind names ("boot", ...) a region of this port answers to.
std::vector<std::string> region_aliases(HX_UINT32 code, const std::vector<Region> &regions,
                                        HX_UINT32 pci_function);

// Commands.
void add_list_command(CLI::App &app, Global &g);
void add_info_command(CLI::App &app, Global &g);
void add_flash_command(CLI::App &app, Global &g);
// `flash update`, under the flash command (cmd_flash_update.cpp).
void add_flash_update_command(CLI::App &flash, Global &g);
void add_vpd_command(CLI::App &app, Global &g);
void add_nvram_command(CLI::App &app, Global &g);
void add_cna_command(CLI::App &app, Global &g);
void add_hardware_commands(CLI::App &app, Global &g); // temp, beacon
void add_events_command(CLI::App &app, Global &g);
void add_targets_command(CLI::App &app, Global &g);
void add_luns_command(CLI::App &app, Global &g);
void add_scsi_command(CLI::App &app, Global &g);
void add_vport_command(CLI::App &app, Global &g); // vport list

} // namespace vtfcli
