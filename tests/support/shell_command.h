// Runs a shell command and keeps what it printed on standard output and
// its exit status, for the suites that drive the tools and the daemon as
// separate programs.
//
//   const vtfctest::CommandResult r = vtfctest::run_command("vtfcli --help");
//   EXPECT_EQ(r.status, 0) << r.out;
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <string>

namespace vtfctest {

struct CommandResult {
    int status = -1; // the exit status; -1 when it could not run or did not exit
    std::string out;
};

inline CommandResult run_command(const std::string &cmd) {
    CommandResult r;
    FILE *p = ::popen(cmd.c_str(), "r");
    if (p == nullptr) return r;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
    const int st = ::pclose(p);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

} // namespace vtfctest
