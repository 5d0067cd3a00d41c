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

bool daemon_answers(const std::string &path)
{
    sockaddr_un addr{};
    if (path.empty() || path.size() >= sizeof(addr.sun_path))
        return false;
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    bool ok = ::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) == 0;
    ::close(fd);
    return ok;
}

} // namespace

bool attach_host(const Global &g)
{
    if (!g.socket.empty())
        ::setenv(VMK_MGMT_SOCKET_ENV, g.socket.c_str(), 1);
    const std::string path = vmkmgmt::socket_path();

    if (g.host_file.empty() && !g.embedded && daemon_answers(path)) {
        if (g.verbose)
            std::fprintf(stderr, "vtfcli: using the simulator daemon at %s\n", path.c_str());
        return true;
    }
    if (!g.socket.empty() && !g.embedded && g.host_file.empty()) {
        std::fprintf(stderr, "vtfcli: no simulator daemon answers at %s\n", path.c_str());
        return false;
    }
    try {
        auto host = g.host_file.empty() ? vtfcsim::Host::demo()
                                        : vtfcsim::Host::from_file(g.host_file);
        vtfcsim::install_in_process(host);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "vtfcli: %s: %s\n",
                     g.host_file.empty() ? "demo host" : g.host_file.c_str(), e.what());
        return false;
    }
    if (g.verbose)
        std::fprintf(stderr, "vtfcli: simulating %s inside the CLI\n",
                     g.host_file.empty() ? "the built-in demo host" : g.host_file.c_str());
    return true;
}

Device::Device(HX_UINT32 instance) { status_ = HXOpenDevice(instance, &handle_); }

Device::~Device()
{
    if (status_ == 0)
        HXCloseDevice(handle_);
}

std::string format_wwn(const HX_UINT8 *wwn)
{
    char buf[3 * 8];
    std::snprintf(buf, sizeof(buf), "%02x:%02x:%02x:%02x:%02x:%02x:%02x:%02x", wwn[0], wwn[1],
                  wwn[2], wwn[3], wwn[4], wwn[5], wwn[6], wwn[7]);
    return buf;
}

std::string format_pci(const CHIPPROPERTY &chip)
{
    char buf[32];
    std::snprintf(buf, sizeof(buf), "%04x:%02x:%02x.%x", chip.DomainNr, chip.PciBusNumber,
                  (chip.PciSlotNumber >> 3) & 0x1f, chip.PciSlotNumber & 0x7);
    return buf;
}

int fail(const std::string &what, HX_UINT32 status)
{
    std::fprintf(stderr, "vtfcli: %s: %s\n", what.c_str(), status_text(status).c_str());
    return 1;
}

int fail(const std::string &what)
{
    std::fprintf(stderr, "vtfcli: %s\n", what.c_str());
    return 1;
}

CLI::Option *add_instance_option(CLI::App *cmd, HX_UINT32 &instance)
{
    return cmd->add_option("-i,--instance", instance, "Port instance (see `vtfcli list`)")
        ->required();
}

int with_device(const Global &g, HX_UINT32 instance, const std::function<int(int)> &body)
{
    if (!attach_host(g))
        return 2;
    Device dev(instance);
    if (!dev.ok()) {
        fail("port " + std::to_string(instance), dev.status());
        return 2;
    }
    return body(dev.handle());
}

std::string hex_bytes(const HX_UINT8 *p, size_t n)
{
    std::string out;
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
    std::string t(c, strnlen(c, n));
    while (!t.empty() && (t.back() == ' ' || t.back() == '\0'))
        t.pop_back();
    return t;
}

std::string status_text(HX_UINT32 code)
{
    char buf[32];
    std::snprintf(buf, sizeof(buf), " (0x%08x)", code);
    return std::string(reinterpret_cast<const char *>(HXGetErrorString(code))) + buf;
}

} // namespace vtfcli
