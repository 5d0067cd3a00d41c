// Debian's iPXE option ROM for QEMU's e1000 (package ipxe-qemu): a real PCI
// expansion ROM image the flash suites write as boot code.  Its digest is
// pinned so a changed file is reported, not tested against.
#pragma once

#include <cstdio>
#include <string>

namespace vtfctest {

inline constexpr const char *kIpxeRom = "/usr/lib/ipxe/qemu/efi-e1000.rom";
inline constexpr const char *kIpxeSha256 =
    "f034ae9a3fef092f2d55a7a46cfe2c1cc81469ee1166878e6c6ce70d12ebaa74";

// The SHA-256 of a file as sha256sum prints it ("" when it cannot be read).
inline std::string sha256_of(const char *path) {
    std::string cmd = std::string("sha256sum '") + path + "' 2>/dev/null";
    FILE *p = popen(cmd.c_str(), "r");
    if (!p) return "";
    char buf[128] = {};
    const size_t n = fread(buf, 1, sizeof buf - 1, p);
    pclose(p);
    return std::string(buf, n).substr(0, 64);
}

} // namespace vtfctest
