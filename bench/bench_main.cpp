// vtfc_bench: the library beside the bare management channel.
//
// Every case runs the library's path and the same driver requests issued
// straight through vmk_MgmtUserCallbackInvokeInt with one preallocated
// record (the bare path), in this process, alternating, and reports the
// mean time of each and their ratio; with --benchmark_repetitions the
// summary at the end gives the medians.  The requests of the bare path are
// the ones the library sent for the same call, captured once by a front
// before the simulated host.  Run it with ./scripts/bench.sh.

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "bench_support.h"
#include "hxapi.h"
#include "vt_lifecycle.h"
#include "vt_log.h"
#include "vt_sem.h"
#include "vtnativefc_mgmt.h"

namespace vtfcbench {
namespace {

constexpr uint32_t kFlash16 = 0x1000000;
constexpr uint32_t kRegionAll = 0xFF;
constexpr uint32_t kRegionFw = 0x01; // 1 MiB on a DOGWOOD1
constexpr uint64_t kDogwoodFlt = 0x3F1000;

// Devices opened in the current environment, closed when it changes.
std::vector<int> open_devices;

void close_all()
{
    for (int d : open_devices) HXCloseDevice(d);
    open_devices.clear();
    if (load_library_done) vtfcapi_unload_lib();
}

int open_device(uint32_t instance)
{
    int dev = 0;
    if (HXOpenDevice(instance, &dev) != 0) {
        std::fprintf(stderr, "vtfc_bench: cannot open instance %u\n", instance);
        std::exit(1);
    }
    open_devices.push_back(dev);
    return dev;
}

const char *where_name(Where w) { return w == Where::in_process ? "inproc" : "daemon"; }

Env &use(const std::string &key, Where where, const std::function<json()> &make)
{
    static std::string last;
    const std::string full = std::string(where_name(where)) + "/" + key;
    if (full != last) close_all();
    last = full;
    return env(key, where, make);
}

// The DOGWOOD1 card with a region covering its whole flash, device 0 open.
int dogwood_device(Where where)
{
    static std::string ready;
    Env &e = use("dogwood", where, dogwood_host);
    const std::string tag = where_name(where);
    if (ready != tag || open_devices.empty()) {
        add_whole_flash_region(e, 1, kDogwoodFlt, kFlash16);
        open_device(0);
        ready = tag;
    }
    return open_devices.front();
}

// What the library sends for one call of `call`.
std::vector<Captured> capture(const std::function<void()> &call)
{
    current_front()->start();
    call();
    return current_front()->stop();
}

void check(uint32_t rc, const char *what)
{
    if (rc != 0) {
        std::fprintf(stderr, "vtfc_bench: %s returned 0x%x\n", what, rc);
        std::exit(1);
    }
}

// The bare path's request count beside the figures; a bare request that
// failed stops the benchmark (its figures would time failures).
void done(benchmark::State &st, const Bare &bare)
{
    st.counters["requests"] = double(bare.requests());
    if (bare.failed() != 0) {
        std::fprintf(stderr, "vtfc_bench: %llu bare requests failed\n",
                     static_cast<unsigned long long>(bare.failed()));
        std::exit(1);
    }
}

void flash_read(benchmark::State &st, Where where, uint32_t region, uint32_t size)
{
    const int dev = dogwood_device(where);
    std::vector<uint8_t> buf(size), copy(size);
    auto lib = [&] { check(HXGetOptionRomEx(dev, 0, buf.data(), size, region), "HXGetOptionRomEx"); };
    Bare bare(capture(lib));
    // bare3: bare plus copy-out plus clearing each chunk's data before the
    // next request, as the record contract asks of the library.
    paired(st, lib,
           {[&] { bare.run(); }, [&] { bare.run(copy.data(), copy.size()); },
            [&] { bare.run(copy.data(), copy.size(), true); }});
    done(st, bare);
}

// A property call against its bare requests and, when it reads flash,
// also against those requests plus the flash semaphore taken and given
// around each flash read (bare2), which every flash transfer must do.
template <typename Rec, typename Call> void property(benchmark::State &st, Where where, Call call)
{
    const int dev = dogwood_device(where);
    Rec rec{};
    auto lib = [&] { check(call(dev, &rec), "property call"); };
    std::vector<Captured> reqs = capture(lib);
    size_t flash_reads = 0;
    for (const Captured &c : reqs) flash_reads += c.callback == VT_READ_FLASH;
    Bare bare(std::move(reqs));
    const int sem = api_flash_sem_id;
    if (flash_reads == 0) {
        paired(st, lib, {[&] { bare.run(); }});
    } else {
        paired(st, lib,
               {[&] { bare.run(); },
                [&] {
                    bare.run();
                    for (size_t i = 0; i < flash_reads; ++i) {
                        vtfcapi_sem_wait(sem);
                        vtfcapi_sem_signal(sem);
                    }
                }});
        st.counters["flash_reads"] = double(flash_reads);
    }
    done(st, bare);
}

// The load against the bare discovery callbacks (bare), and against those
// callbacks plus what the load's contract adds to them beyond the lists it
// builds (bare2): one flash request record allocated zero-filled for the
// call (the unload frees the kept one, and the benchmark unloads after every
// load) and the flash semaphore taken and given around each layout table
// read.  The shared database join and the event thread are in neither.
void load(benchmark::State &st, Where where, unsigned ports)
{
    use("ports" + std::to_string(ports), where, [ports] { return ports_host(ports); });
    auto lib = [] { check(uint32_t(vtfcapi_load_lib()), "vtfcapi_load_lib"); };
    auto unload = [] { vtfcapi_unload_lib(); };
    std::vector<Captured> reqs = capture(lib);
    size_t flash_reads = 0;
    for (const Captured &c : reqs) flash_reads += c.callback == VT_READ_FLASH;
    Bare bare(std::move(reqs));
    const int sem = api_flash_sem_id;
    unload();
    auto floor = [&] {
        auto *rec = static_cast<volatile uint8_t *>(std::calloc(1, VT_FLASH_CB_SIZE));
        if (rec == nullptr) std::abort();
        bare.run();
        for (size_t i = 0; i < flash_reads; ++i) {
            vtfcapi_sem_wait(sem);
            rec[0] = rec[VT_FLASH_CB_SIZE - 1];
            vtfcapi_sem_signal(sem);
        }
        std::free(const_cast<uint8_t *>(rec));
    };
    paired(st, lib, {[&] { bare.run(); }, floor}, unload);
    done(st, bare);
}

// The port property on the last and on the first port of a 1024-port host,
// each beside its bare requests: the library's path on the last port
// against the first (ratio), and the same for the bare requests (ratio2),
// which shows what the simulated driver itself spends on the difference
// (the last port is a virtual one, the first a physical one).
void lookup(benchmark::State &st, Where where)
{
    use("ports1024", where, [] { return ports_host(1024); });
    if (open_devices.empty()) {
        open_device(0);
        open_device(1023);
    }
    const int first = open_devices[0], last = open_devices[1];
    DEVICEPORTPROPERTY p{};
    auto lib_last = [&] { check(HXGetHbaDevicePortProperty(last, 0, &p), "port property"); };
    auto lib_first = [&] { check(HXGetHbaDevicePortProperty(first, 0, &p), "port property"); };
    Bare bare_last(capture(lib_last)), bare_first(capture(lib_first));
    paired(st, lib_last,
           {[&] { bare_last.run(); }, lib_first, [&] { bare_first.run(); }});
    // bare2 is the library on the first port, bare3 the first port's bare
    // requests.
    st.counters["last_over_first"] = st.counters["ratio2"];
    st.counters["bare_last_over_first"] = st.counters["ratio3"] / st.counters["ratio"];
    done(st, bare_last);
}

// A traced call (level 0x6, standard error to /dev/null) against the same
// call untraced, and against the floor the log's contract leaves: the
// untraced call plus, for every line the traced call writes, one take and
// one give of the debug semaphore and one write of that line, nothing else
// (the lines are captured from one traced call first).  ratio: traced /
// untraced; ratio2: traced / floor; floor_over_untraced: what the contract
// alone costs.
void traced(benchmark::State &st, Where where)
{
    const int dev = dogwood_device(where);
    // The debug semaphore, as a traced process has it.
    ::setenv("VT_FCAPI_DEBUG", "6", 1);
    vtfcapi_set_debug_level();
    ::unsetenv("VT_FCAPI_DEBUG");
    vt_debug = 0;
    DEVICEPORTPROPERTY p{};
    auto call = [&] { check(HXGetHbaDevicePortProperty(dev, 0, &p), "port property"); };
    auto traced_call = [&] {
        vt_debug = 0x6;
        call();
        vt_debug = 0;
    };

    const int saved = ::dup(2);
    std::vector<std::string> lines;
    {
        char path[] = "/tmp/vtfc-bench-traceXXXXXX";
        const int fd = ::mkstemp(path);
        if (fd < 0) {
            std::fprintf(stderr, "vtfc_bench: no file for the traced lines\n");
            std::exit(1);
        }
        ::dup2(fd, 2);
        traced_call();
        ::dup2(saved, 2);
        std::string all;
        char b[4096];
        ::lseek(fd, 0, SEEK_SET);
        for (ssize_t n; (n = ::read(fd, b, sizeof b)) > 0;) all.append(b, size_t(n));
        ::close(fd);
        ::unlink(path);
        for (size_t at = 0; at < all.size();) {
            const size_t nl = all.find('\n', at);
            const size_t end = nl == std::string::npos ? all.size() : nl + 1;
            lines.push_back(all.substr(at, end - at));
            at = end;
        }
    }
    const int sem = api_dbg_sem_id;
    auto floor = [&] {
        call();
        for (const std::string &l : lines) {
            if (sem != -1) vtfcapi_sem_wait(sem);
            if (::write(2, l.data(), l.size()) < 0) std::abort();
            if (sem != -1) vtfcapi_sem_signal(sem);
        }
    };

    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 2);
    paired(st, traced_call, {call, floor});
    ::dup2(saved, 2);
    ::close(saved);
    ::close(null);
    st.counters["lines"] = double(lines.size());
    st.counters["floor_over_untraced"] =
        st.counters["bare_us"] > 0 ? st.counters["bare2_us"] / st.counters["bare_us"] : 0.0;
}

void register_cases(Where w)
{
    const std::string p = std::string(where_name(w)) + "/";
    auto reg = [&](const std::string &name, auto fn) {
        return benchmark::RegisterBenchmark((p + name).c_str(), fn)
            ->Unit(benchmark::kMicrosecond)
            ->UseRealTime();
    };
    reg("flash16_whole", [w](benchmark::State &s) { flash_read(s, w, kRegionAll, kFlash16); });
    reg("flash1m_region", [w](benchmark::State &s) { flash_read(s, w, kRegionFw, 0x100000); });
    reg("node_dogwood1", [w](benchmark::State &s) {
        property<DEVICENODEPROPERTY>(s, w, HXGetHbaDeviceNodeProperty);
    });
    reg("port_dogwood1", [w](benchmark::State &s) {
        property<DEVICEPORTPROPERTY>(
            s, w, [](int d, PDEVICEPORTPROPERTY r) { return HXGetHbaDevicePortProperty(d, 0, r); });
    });
    reg("chip_dogwood1", [w](benchmark::State &s) {
        property<CHIPPROPERTY>(s, w, HXGetHbaDeviceChipProperty);
    });
    reg("traced_vs_untraced", [w](benchmark::State &s) { traced(s, w); });
    for (unsigned n : {64u, 256u, 1024u})
        reg("load/" + std::to_string(n), [w, n](benchmark::State &s) { load(s, w, n); });
    reg("last_vs_first_of_1024", [w](benchmark::State &s) { lookup(s, w); });
}

// The console report, then a summary of every ratio from the medians (the
// single run's figures when there was one run).
class Summary : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &r : runs) {
            const bool median = r.run_type == Run::RT_Aggregate && r.aggregate_name == "median";
            const bool single = r.run_type == Run::RT_Iteration && r.repetitions <= 1;
            if (!median && !single) continue;
            std::string name = r.run_name.str();
            const auto rt = name.find("/real_time");
            if (rt != std::string::npos) name.erase(rt);
            auto &row = rows_[name];
            for (const auto &c : r.counters) row[c.first] = c.second.value;
            if (median) reps_ = r.repetitions;
        }
    }
    void Finalize() override
    {
        ConsoleReporter::Finalize();
        std::printf("\nSummary (%s):\n", reps_ > 1 ? ("medians of " + std::to_string(reps_) +
                                                     " rounds").c_str()
                                                  : "one round");
        std::printf("%-28s %12s %12s %12s %8s %8s %9s\n", "case", "library us", "bare us",
                    "bare+copy us", "ratio", "ratio2", "requests");
        for (auto &kv : rows_) {
            auto &c = kv.second;
            if (c.count("floor_over_untraced"))
                std::printf("%-28s %12.2f %12.2f %12s %8.3f %8.3f %9s  (library column: traced, "
                            "bare column: untraced; ratio2: traced / floor of %.0f lines, floor "
                            "%.2f us = %.3f x untraced)\n",
                            kv.first.c_str(), c["lib_us"], c["bare_us"], "-", c["ratio"],
                            c["ratio2"], "-", c["lines"], c["bare2_us"],
                            c["floor_over_untraced"]);
            else if (c.count("last_over_first"))
                std::printf("%-28s %12.2f %12.2f %12s %8.3f %8s %9.0f  (last port; first port: "
                            "library %.2f us, bare %.2f us; last/first: library %.3f, bare %.3f)\n",
                            kv.first.c_str(), c["lib_us"], c["bare_us"], "-", c["ratio"], "-",
                            c["requests"], c["bare2_us"], c["bare3_us"], c["last_over_first"],
                            c["bare_last_over_first"]);
            else if (c.count("lib_us") && c.count("bare3_us"))
                std::printf("%-28s %12.2f %12.2f %12s %8.3f %8s %9.0f  (bare+copy+clear %.2f us, "
                            "library / that %.3f)\n",
                            kv.first.c_str(), c["lib_us"], c["bare_us"], fmt(c["bare2_us"]).c_str(),
                            c["ratio"], fmt3(c["ratio2"]).c_str(), c["requests"], c["bare3_us"],
                            c["ratio3"]);
            else if (c.count("lib_us"))
                std::printf("%-28s %12.2f %12.2f %12s %8.3f %8s %9.0f%s\n", kv.first.c_str(),
                            c["lib_us"], c["bare_us"],
                            c.count("bare2_us") ? fmt(c["bare2_us"]).c_str() : "-", c["ratio"],
                            c.count("ratio2") ? fmt3(c["ratio2"]).c_str() : "-", c["requests"],
                            kv.first.find("/load/") != std::string::npos
                                ? "  (third column: bare + the record allocation and the flash "
                                  "semaphore of each layout read)"
                            : c.count("flash_reads")
                                ? "  (third column: bare + the flash semaphore of each flash read)"
                                : "");
        }
        for (const char *w : {"inproc", "daemon"}) {
            const std::string a = std::string(w) + "/load/1024", b = std::string(w) + "/load/256";
            if (rows_.count(a) && rows_.count(b) && rows_[b]["lib_us"] > 0)
                std::printf("%s load cost 1024/256: library %.2f, bare %.2f\n", w,
                            rows_[a]["lib_us"] / rows_[b]["lib_us"],
                            rows_[a]["bare_us"] / rows_[b]["bare_us"]);
        }
    }

private:
    static std::string fmt(double v) { char b[32]; std::snprintf(b, sizeof b, "%.2f", v); return b; }
    static std::string fmt3(double v) { char b[32]; std::snprintf(b, sizeof b, "%.3f", v); return b; }
    std::map<std::string, std::map<std::string, double>> rows_;
    int64_t reps_ = 1;
};

} // namespace
} // namespace vtfcbench

int main(int argc, char **argv)
{
    using namespace vtfcbench;
    bool daemon = true;
    std::vector<char *> args;
    for (int i = 0; i < argc; ++i) {
        if (std::string(argv[i]) == "--no-daemon") daemon = false;
        else args.push_back(argv[i]);
    }
    int n = int(args.size());
    benchmark::Initialize(&n, args.data());
    register_cases(Where::in_process);
    if (daemon) register_cases(Where::daemon);
    Summary summary;
    benchmark::RunSpecifiedBenchmarks(&summary);
    close_all();
    tear_down();
    benchmark::Shutdown();
    return 0;
}
