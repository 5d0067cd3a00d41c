// vtfcli: management CLI over the vendor API of libvthxp.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include "hxapi.h"

namespace vtfcli {

// Options shared by every command.
struct Global {
    std::string socket;      // simulator daemon socket ("" = default)
    std::string host_file;   // host description for the built-in simulator
    bool embedded = false;   // always use the built-in simulator
    bool verbose = false;
};

// Connects the management library to a simulated host: the daemon at the
// socket when one answers there (and no built-in host was asked for),
// otherwise a host simulated inside this process.  Returns false with a
// message on stderr when the host description cannot be used.
bool attach_host(const Global &g);

// An open device, closed when it goes out of scope.
class Device {
public:
    explicit Device(HX_UINT32 instance);
    ~Device();
    Device(const Device &) = delete;
    Device &operator=(const Device &) = delete;
    bool ok() const { return status_ == 0; }
    HX_UINT32 status() const { return status_; }
    int handle() const { return handle_; }
private:
    int handle_ = 0;
    HX_UINT32 status_ = 0;
};

// "20:00:00:1b:7a:17:00:01"
std::string format_wwn(const HX_UINT8 *wwn);
// "0000:04:00.1"
std::string format_pci(const CHIPPROPERTY &chip);
// The library's text for a status, with the code: "Device not found (0x2000006d)".
std::string status_text(HX_UINT32 code);

// Prints a JSON document or fails the command with a message: the helpers
// below print "vtfcli: <what>: <status text>" on stderr and return 1.
int fail(const std::string &what, HX_UINT32 status);
int fail(const std::string &what);

// Adds the option that names the port: -i/--instance N.
CLI::Option *add_instance_option(CLI::App *cmd, HX_UINT32 &instance);

// Runs `body` on an open device after attaching the host; returns the
// command's exit code (2 when the host or the device is not usable).
int with_device(const Global &g, HX_UINT32 instance, const std::function<int(int)> &body);

// The callback of a subcommand that works on one port: opens port
// o->instance, runs fn(device, *o) and turns a non-zero result into the
// command's exit code.
template <typename Opts, typename Fn>
std::function<void()> device_command(const Global &g, std::shared_ptr<Opts> o, Fn fn)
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

// Commands.
void add_list_command(CLI::App &app, const Global &g);
void add_info_command(CLI::App &app, const Global &g);
void add_flash_command(CLI::App &app, const Global &g);
void add_vpd_command(CLI::App &app, const Global &g);
void add_nvram_command(CLI::App &app, const Global &g);

} // namespace vtfcli
