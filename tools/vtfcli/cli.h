// vtfcli: management CLI over the vendor API of libvthxp.
#pragma once

#include <cstdint>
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

// Commands.
void add_list_command(CLI::App &app, const Global &g);

} // namespace vtfcli
