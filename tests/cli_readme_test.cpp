// The README's examples work as written: the command lines of its "Using
// vtfcli" and "The simulated host" sections, run in order from the top of
// the tree as a shell script (with this build tree in place of ./build).
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "cli_run.h"

namespace {

// The indented lines (code) of the README section headed `title`.
std::vector<std::string> code_of(const std::string &readme, const std::string &title)
{
    std::vector<std::string> lines;
    size_t at = readme.find("\n## " + title + "\n");
    if (at == std::string::npos)
        return lines;
    size_t end = readme.find("\n## ", at + 1);
    std::string section = readme.substr(at, end == std::string::npos ? std::string::npos : end - at);
    size_t pos = 0;
    while (pos < section.size()) {
        size_t nl = section.find('\n', pos);
        std::string l = section.substr(pos, nl - pos);
        if (l.rfind("    ", 0) == 0)
            lines.push_back(l.substr(4));
        pos = nl == std::string::npos ? section.size() : nl + 1;
    }
    return lines;
}

void replace_all(std::string &s, const std::string &from, const std::string &to)
{
    for (size_t p = s.find(from); p != std::string::npos; p = s.find(from, p + to.size()))
        s.replace(p, from.size(), to);
}

TEST(Readme, ExamplesWorkAsWritten)
{
    // The examples use these names in /tmp (private to this suite where
    // namespaces can be had); never run them over a user's own.
    for (const char *p : {"/tmp/nvram.bin", "/tmp/s", "/tmp/s.pid", "/tmp/vtfcsim.sock",
                          "/tmp/vtfcsim.pid", "/tmp/boot.bin", "/tmp/boot-old.bin",
                          "/tmp/fwdump.bin"}) {
        struct stat st;
        if (::lstat(p, &st) == 0)
            GTEST_SKIP() << p << " exists on this host";
    }
    const std::string readme = clitest::read_file(SOURCE_DIR "/README.md");
    ASSERT_FALSE(readme.empty());
    std::vector<std::string> lines = code_of(readme, "Using vtfcli");
    for (const auto &l : code_of(readme, "The simulated host"))
        lines.push_back(l);
    ASSERT_GE(lines.size(), 10u);
    EXPECT_EQ(lines[0], "export PATH=\"$PWD/build/tools/vtfcli:$PWD/build/sim:$PATH\"");

    std::string script = "set -e\ncd '" SOURCE_DIR "'\n";
    size_t commands = 0;
    for (std::string l : lines) {
        replace_all(l, "$PWD/build/", std::string(BUILD_DIR) + "/");
        // Say which line failed.
        script += l + " || { echo 'README line failed: " + l + "' >&2; exit 1; }\n";
        commands += l.find("vtfcli ") != std::string::npos;
    }
    EXPECT_GE(commands, 12u);
    clitest::Result r = clitest::run({"/bin/sh", "-c", script});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(clitest::contains(r.out, "LoginTimeout 8\n")) << "kept by the daemon:\n" << r.out;
    EXPECT_TRUE(clitest::contains(r.out, "INST  TYPE")) << r.out;
    EXPECT_EQ(clitest::read_file("/tmp/nvram.bin").size(), 512u) << "the NVRAM region read";
    EXPECT_TRUE(clitest::contains(r.out, "efi        7.03")) << "the update kept by the daemon:\n"
                                                             << r.out;
    ::unlink("/tmp/nvram.bin");
    ::unlink("/tmp/boot.bin");
    ::unlink("/tmp/boot-old.bin");
}

} // namespace
