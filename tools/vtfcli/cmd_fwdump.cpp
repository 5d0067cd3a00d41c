// vtfcli fwdump: the port's firmware dump into a file.  The size is asked
// first; one library call then moves every chunk, on a worker thread while
// standard error shows a spinner and the elapsed time (no percentage: the
// call says nothing until it is done).  The dump goes to a temporary file
// beside FILE that becomes FILE only when complete: a failure leaves no
// partial file, and an existing FILE is kept unless --force.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "cli.h"

namespace vtfcli {

namespace {

struct Opts {
    HX_UINT32 instance = 0;
    std::string output;
    bool force = false;
    bool json = false;
};

bool exists(const std::string &path) { return ::access(path.c_str(), F_OK) == 0; }

// Writes all of `data` to a new temporary file in the directory of
// `path`; returns its name, or "" after saying why.
std::string write_temporary(const std::string &path, const std::vector<HX_UINT8> &data)
{
    std::string tmpl = path + ".XXXXXX";
    std::vector<char> name(tmpl.begin(), tmpl.end());
    name.push_back('\0');
    const int fd = ::mkstemp(name.data());
    if (fd < 0) {
        fail("create a file beside " + path + ": " + std::strerror(errno));
        return "";
    }
    // mkstemp makes it private; the dump gets the mode a new file would.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, 0666 & ~mask);
    size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            const int e = errno;
            ::close(fd);
            ::unlink(name.data());
            fail("write " + path + ": " + std::strerror(e));
            return "";
        }
        done += size_t(n);
    }
    if (::fsync(fd) != 0 || ::close(fd) != 0) {
        const int e = errno;
        ::unlink(name.data());
        fail("write " + path + ": " + std::strerror(e));
        return "";
    }
    return std::string(name.data());
}

int run_fwdump(int dev, const Opts &o)
{
    if (!o.force && exists(o.output))
        return fail(o.output + " exists; --force replaces it");
    // The size: a null buffer with room 0 asks for it.
    HX_UINT32 size = 0;
    HX_UINT32 st = HXGetFwDump(dev, 0, nullptr, &size);
    if (st != 0 && st != HXPGT_BUFFER_TOO_SMALL)
        return fail("ask the firmware dump's size", st);
    if (size == 0)
        return fail("the port's firmware has no dump to give");

    std::vector<HX_UINT8> buf(size);
    std::atomic<bool> done{false};
    HX_UINT32 result = 0;
    HX_UINT32 got = size;
    const auto start = std::chrono::steady_clock::now();
    std::thread worker([&] {
        result = HXGetFwDump(dev, 0, buf.data(), &got);
        done = true;
    });
    const bool tty = ::isatty(2) != 0;
    static const char spin[] = "|/-\\";
    unsigned k = 0;
    if (!tty)
        std::fprintf(stderr, "vtfcli: fetching the firmware dump (%u bytes)\n", unsigned(size));
    while (!done) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (tty) {
            const double secs =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            std::fprintf(stderr, "\r%c fetching the firmware dump (%u bytes) %.1f s",
                         spin[k++ % 4], unsigned(size), secs);
        }
    }
    worker.join();
    const double secs =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (tty)
        std::fprintf(stderr, "\r%-60s\r", "");
    std::fprintf(stderr, "vtfcli: fetched in %.1f s\n", secs);
    if (result != 0)
        return fail("fetch the firmware dump", result);
    if (got > buf.size())
        return fail("the driver reported a dump larger than it first said");
    buf.resize(got);

    const std::string tmp = write_temporary(o.output, buf);
    if (tmp.empty())
        return kFailed;
    // Without --force the name is taken only if nobody took it meanwhile.
    int rc = 0;
    if (o.force) {
        rc = ::rename(tmp.c_str(), o.output.c_str());
    } else {
        rc = ::link(tmp.c_str(), o.output.c_str());
        ::unlink(tmp.c_str());
    }
    if (rc != 0) {
        const int e = errno;
        ::unlink(tmp.c_str());
        return fail("write " + o.output + ": " + std::strerror(e));
    }
    if (o.json) {
        print_json(nlohmann::ordered_json{{"file", o.output}, {"bytes", buf.size()},
                                          {"seconds", secs}});
        return 0;
    }
    std::printf("wrote %zu bytes to %s\n", buf.size(), o.output.c_str());
    return 0;
}

} // namespace

void add_fwdump_command(CLI::App &app, Global &g)
{
    auto *cmd = app.add_subcommand(
        "fwdump", "Save the port's firmware dump to a file (physical Fibre Channel ports); "
                  "progress on standard error, no partial file on failure, an existing "
                  "file kept unless --force");
    auto o = std::make_shared<Opts>();
    add_instance_option(cmd, o->instance);
    cmd->add_option("-o,--output", o->output, "The file to write")->required();
    cmd->add_flag("--force", o->force, "Replace the file if it exists");
    cmd->add_flag("--json", o->json, "Print the file, its size and the time taken as JSON");
    cmd->callback(device_command(g, o, [](int dev, Opts &op) { return run_fwdump(dev, op); }));
}

} // namespace vtfcli
