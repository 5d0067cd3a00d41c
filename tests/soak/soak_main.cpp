// The multi-process soak: sixteen processes (soak_worker) use the library
// through one simulator daemon at once, each for a number of rounds of
// load, open, properties, VPD, NVRAM, flash reads, event enable and drain
// while events are injected, and close.  In every tenth round one process
// is killed with SIGKILL while it reads its port's largest flash region
// (under the host-wide flash semaphore); a new process takes over its
// remaining rounds.  Afterwards:
//   - no semaphore of the library is taken and nobody waits on one;
//   - every shared-database slot is free or held by a live process; the
//     slots the killed processes still name are taken over by the next
//     processes that join (eight holders join at once and get all eight),
//     and once those leave every slot is free;
//   - no process read one event twice (each injected event carries its own
//     RSCN address);
//   - the daemon has no session left.
// The one-second sleeps of the workers (the event thread's 15-second pass)
// are shortened by the preloaded sleep of the tests (VTFC_SLEEP_US).  Run
// in private namespaces (tests/isolate.sh): the semaphore keys and the
// file in /tmp are host-wide names.  Prints the figures, last of all one
// line "soak: {...}" (JSON), and exits 0 when every check held.
//
//   vtfc_soak --rounds N [--procs P] --vtfcsimd PATH --worker PATH --preload PATH
//             [--sleep-us U] [--seed S] [--timeout-s T]
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/sem.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "vt_sem.h"
#include "vt_shdb.h"
#include "vtfcsim/host.h"

extern char **environ;

using nlohmann::json;
using Clock = std::chrono::steady_clock;

namespace {

struct Options {
    unsigned rounds = 100, procs = 16, sleep_us = 1000, timeout_s = 1800;
    unsigned seed = 1;
    std::string vtfcsimd, worker, preload;
};

bool parse(int argc, char **argv, Options *o)
{
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string k = argv[i], v = argv[i + 1];
        if (k == "--rounds")
            o->rounds = unsigned(std::stoul(v));
        else if (k == "--procs")
            o->procs = unsigned(std::stoul(v));
        else if (k == "--sleep-us")
            o->sleep_us = unsigned(std::stoul(v));
        else if (k == "--timeout-s")
            o->timeout_s = unsigned(std::stoul(v));
        else if (k == "--seed")
            o->seed = unsigned(std::stoul(v));
        else if (k == "--vtfcsimd")
            o->vtfcsimd = v;
        else if (k == "--worker")
            o->worker = v;
        else if (k == "--preload")
            o->preload = v;
        else
            return false;
    }
    return argc % 2 == 1 && o->procs > 0 && !o->vtfcsimd.empty() && !o->worker.empty() &&
           !o->preload.empty();
}

bool alive(pid_t pid) { return pid > 0 && (::kill(pid, 0) == 0 || errno != ESRCH); }

// A worker process and what it said.
struct Proc {
    pid_t pid = -1;
    int out = -1, in = -1; // its standard output (read), its standard input (held ones)
    unsigned slot = 0;     // which of the sixteen
    unsigned from = 1, kill_round = 0;
    std::string partial;
    bool in_long_read = false, kill_sent = false, held = false;
    unsigned long_reads = 0, last_done = 0;
    Clock::time_point kill_at{};
    std::set<uint32_t> seen;
};

class Soak {
public:
    explicit Soak(const Options &o) : o_(o), rng_(o.seed) {}
    int run();

private:
    bool start_daemon();
    void stop_daemon();
    Proc *spawn(unsigned slot, unsigned instance, unsigned from, unsigned kill_round, bool hold);
    void line(Proc &p, const std::string &l);
    void reap(Proc &p);
    void inject_loop();
    json control(const json &c) { return vtfcsim::daemon_control(c, socket_); }
    unsigned next_kill(unsigned slot, unsigned from) const;
    json semaphores(bool *ok) const;
    json slots(std::map<std::string, unsigned> *counts, const std::set<uint32_t> &holders) const;
    void pump(int ms);

    Options o_;
    std::mt19937 rng_;
    std::string dir_, socket_;
    pid_t daemon_ = -1;
    std::vector<unsigned> instances_; // physical ports: instance numbers
    std::vector<uint32_t> host_nos_;  // and their host numbers
    std::vector<Proc *> procs_;       // every process started (kept to the end)
    std::map<unsigned, unsigned> instance_of_slot_;
    std::set<uint32_t> killed_pids_;
    std::atomic<bool> stop_{false};
    std::atomic<uint64_t> injected_{0}, queued_{0};
    std::atomic<unsigned> inject_errors_{0};
    uint64_t drained_ = 0, dups_ = 0;
    unsigned kills_ = 0, started_ = 0, rounds_done_ = 0, unexpected_ = 0, failed_calls_ = 0;
    unsigned long_reads_before_kill_ = 0, max_region_ = 0;
    std::vector<std::string> failures_;
};

bool Soak::start_daemon()
{
    char tmpl[] = "/tmp/vtfc-soak-XXXXXX";
    if (!::mkdtemp(tmpl))
        return false;
    dir_ = tmpl;
    socket_ = dir_ + "/sim.sock";
    daemon_ = ::fork();
    if (daemon_ == 0) {
        const int log = ::open((dir_ + "/vtfcsimd.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (log >= 0)
            ::dup2(log, 2);
        ::execl(o_.vtfcsimd.c_str(), o_.vtfcsimd.c_str(), "--socket", socket_.c_str(),
                "--max-clients", "256", (char *)nullptr);
        ::_exit(127);
    }
    for (int i = 0; i < 500; ++i) {
        struct stat st;
        if (::stat(socket_.c_str(), &st) == 0)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

void Soak::stop_daemon()
{
    if (daemon_ > 0) {
        ::kill(daemon_, SIGTERM);
        ::waitpid(daemon_, nullptr, 0);
        daemon_ = -1;
    }
    if (!dir_.empty())
        std::system(("rm -rf '" + dir_ + "'").c_str());
}

Proc *Soak::spawn(unsigned slot, unsigned instance, unsigned from, unsigned kill_round, bool hold)
{
    int out[2], in[2] = {-1, -1};
    if (::pipe2(out, O_CLOEXEC) != 0 || (hold && ::pipe2(in, O_CLOEXEC) != 0))
        return nullptr;
    const std::string sock = "VTFC_SIM_SOCKET=" + socket_;
    const std::string preload = "LD_PRELOAD=" + o_.preload;
    const std::string us = "VTFC_SLEEP_US=" + std::to_string(o_.sleep_us);
    const std::string inst = std::to_string(instance), a = std::to_string(from),
                      b = std::to_string(hold ? from : o_.rounds), k = std::to_string(kill_round);
    const std::string err = dir_ + "/worker-" + std::to_string(slot) + "-" + a + ".err";
    pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out[1], 1);
        if (hold)
            ::dup2(in[0], 0);
        else {
            const int null = ::open("/dev/null", O_RDONLY);
            ::dup2(null, 0);
        }
        const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (e >= 0)
            ::dup2(e, 2);
        std::vector<const char *> argv{o_.worker.c_str(), "--instance", inst.c_str(), "--from",
                                       a.c_str(), "--to", b.c_str()};
        if (kill_round != 0) {
            argv.push_back("--kill-round");
            argv.push_back(k.c_str());
        }
        if (hold)
            argv.push_back("--hold");
        argv.push_back(nullptr);
        std::vector<std::string> env_s;
        for (char **e2 = environ; *e2; ++e2) {
            const std::string kv = *e2;
            if (kv.rfind("VTFC_SIM_SOCKET=", 0) && kv.rfind("LD_PRELOAD=", 0) &&
                kv.rfind("VTFC_SLEEP_US=", 0) && kv.rfind("VT_FCAPI_DEBUG=", 0))
                env_s.push_back(kv);
        }
        env_s.push_back(sock);
        env_s.push_back(preload);
        env_s.push_back(us);
        std::vector<const char *> envp;
        for (const auto &s : env_s)
            envp.push_back(s.c_str());
        envp.push_back(nullptr);
        ::execve(argv[0], const_cast<char **>(argv.data()), const_cast<char **>(envp.data()));
        ::_exit(127);
    }
    ::close(out[1]);
    if (hold)
        ::close(in[0]);
    if (pid < 0)
        return nullptr;
    Proc *p = new Proc;
    p->pid = pid;
    p->out = out[0];
    p->in = hold ? in[1] : -1;
    p->slot = slot;
    p->from = from;
    p->kill_round = kill_round;
    p->held = hold;
    procs_.push_back(p);
    ++started_;
    return p;
}

// The first kill round of `slot` at or after `from` (0: none): in round
// 10 * j the slot (j - 1) % procs is killed.
unsigned Soak::next_kill(unsigned slot, unsigned from) const
{
    for (unsigned r = 10; r <= o_.rounds; r += 10)
        if (r >= from && (r / 10 - 1) % o_.procs == slot)
            return r;
    return 0;
}

void Soak::line(Proc &p, const std::string &l)
{
    std::istringstream in(l);
    std::string tag;
    unsigned round = 0;
    in >> tag >> round;
    if (tag == "E") {
        std::string list;
        in >> list;
        std::stringstream ls(list);
        std::string x;
        while (std::getline(ls, x, ',')) {
            ++drained_;
            if (!p.seen.insert(uint32_t(std::stoul(x))).second) {
                ++dups_;
                if (failures_.size() < 20)
                    failures_.push_back("process " + std::to_string(p.pid) + " read event " + x +
                                        " twice");
            }
        }
    } else if (tag == "D") {
        ++rounds_done_;
        p.last_done = round;
    } else if (tag == "F") {
        ++failed_calls_;
        if (failures_.size() < 20)
            failures_.push_back("process " + std::to_string(p.pid) + ": " + l);
    } else if (tag == "K") {
        unsigned bytes = 0;
        in >> bytes;
        max_region_ = std::max(max_region_, bytes);
        p.in_long_read = true;
        // Somewhere inside the reads: up to 30 ms after they began.
        p.kill_at = Clock::now() + std::chrono::microseconds(rng_() % 30000);
    } else if (tag == "k") {
        ++p.long_reads;
    }
}

void Soak::reap(Proc &p)
{
    int st = 0;
    ::waitpid(p.pid, &st, 0);
    ::close(p.out);
    p.out = -1;
    if (p.kill_sent && WIFSIGNALED(st) && WTERMSIG(st) == SIGKILL) {
        ++kills_;
        long_reads_before_kill_ += p.long_reads;
        killed_pids_.insert(uint32_t(p.pid));
        // A new process takes over the rounds after the killed one.
        if (p.kill_round < o_.rounds) {
            const unsigned from = p.kill_round + 1;
            spawn(p.slot, instance_of_slot_[p.slot], from, next_kill(p.slot, from), false);
        }
        return;
    }
    if (!(WIFEXITED(st) && WEXITSTATUS(st) == 0) || p.kill_sent) {
        ++unexpected_;
        if (failures_.size() < 20)
            failures_.push_back("process " + std::to_string(p.pid) + " ended with status " +
                                std::to_string(st));
    }
}

void Soak::inject_loop()
{
    uint32_t next = 1;
    while (!stop_) {
        for (uint32_t h : host_nos_) {
            try {
                json r = control({{"op", "add_events"},
                                  {"host_no", h},
                                  {"event", {{"code", "rscn"}, {"addr_format", 0}}},
                                  {"count", 8},
                                  {"number_from", next}});
                injected_ += 8;
                next += 8;
                queued_ += r.value("queued", 0u);
            } catch (const std::exception &) {
                ++inject_errors_;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// Reads the workers' lines for up to `ms`, reaps the ones that ended and
// sends the kills that are due.
void Soak::pump(int ms)
{
    std::vector<pollfd> fds;
    std::vector<Proc *> who;
    for (Proc *p : procs_)
        if (p->out >= 0) {
            fds.push_back({p->out, POLLIN, 0});
            who.push_back(p);
        }
    const auto now = Clock::now();
    for (Proc *p : who)
        if (p->in_long_read && !p->kill_sent && now >= p->kill_at) {
            ::kill(p->pid, SIGKILL);
            p->kill_sent = true;
        }
    if (fds.empty()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        return;
    }
    if (::poll(fds.data(), fds.size(), ms) <= 0)
        return;
    for (size_t i = 0; i < fds.size(); ++i) {
        if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
            continue;
        Proc &p = *who[i];
        char buf[65536];
        const ssize_t n = ::read(p.out, buf, sizeof buf);
        if (n > 0) {
            p.partial.append(buf, size_t(n));
            size_t nl;
            while ((nl = p.partial.find('\n')) != std::string::npos) {
                line(p, p.partial.substr(0, nl));
                p.partial.erase(0, nl + 1);
            }
        } else if (n == 0 || errno != EINTR) {
            reap(p);
        }
    }
}

json Soak::semaphores(bool *ok) const
{
    json j = json::object();
    *ok = true;
    for (int key : {VT_DB_SEMKEY, VT_FLASH_SEMKEY, VT_DBG_SEMKEY}) {
        const int id = ::semget(key_t(key), 1, 0);
        if (id == -1) {
            j[std::to_string(key)] = {{"exists", false}};
            // The flash and database semaphores are made at every load.
            if (key != VT_DBG_SEMKEY)
                *ok = false;
            continue;
        }
        const int val = ::semctl(id, 0, GETVAL), ncnt = ::semctl(id, 0, GETNCNT);
        j[std::to_string(key)] = {{"exists", true}, {"value", val}, {"waiting", ncnt}};
        *ok = *ok && val == 1 && ncnt == 0;
    }
    return j;
}

// Each slot of the shared file: its flags and holder, and what the holder
// is: "free", "live", "killed" (a process the soak killed), "holder" (one
// of `holders`), "leaked" (a process that ended without giving it back).
json Soak::slots(std::map<std::string, unsigned> *counts, const std::set<uint32_t> &holders) const
{
    json out = json::array();
    counts->clear();
    const int fd = ::open(vt_db_fname, O_RDONLY);
    vtapi_shared_t db{};
    if (fd < 0 || ::pread(fd, &db, sizeof db, 0) != ssize_t(sizeof db)) {
        (*counts)["unreadable"] = 1;
        if (fd >= 0)
            ::close(fd);
        return out;
    }
    ::close(fd);
    for (unsigned j = 0; j < MAX_LIB_INST; ++j) {
        const uint32_t flags = db.libinst_flags[j], pid = db.libinst_pid[j];
        std::string what;
        if (!(flags & (LIBINST_ASSIGNED | LIBINST_INSTANCE_EXIST)))
            what = "free";
        else if (holders.count(pid) && alive(pid_t(pid)))
            what = "holder";
        else if (pid != 0 && alive(pid_t(pid)))
            what = "live";
        else if (killed_pids_.count(pid))
            what = "killed";
        else
            what = "leaked";
        ++(*counts)[what];
        out.push_back({{"slot", j}, {"flags", flags}, {"pid", pid}, {"holder", what}});
    }
    return out;
}

int Soak::run()
{
    const auto t0 = Clock::now();
    std::remove(vt_db_fname);
    if (!start_daemon()) {
        std::fprintf(stderr, "soak: the daemon did not start\n");
        stop_daemon();
        return 2;
    }
    // The physical ports (the description's instance order, minus the
    // virtual ports), each worker on one of them in turn.
    json d = control({{"op", "describe"}}).at("description");
    std::set<uint32_t> physical;
    for (const auto &a : d.at("adapters"))
        for (const auto &p : a.at("ports"))
            physical.insert(p.at("host_no").get<uint32_t>());
    const auto order = d.at("instance_order");
    for (unsigned i = 0; i < order.size(); ++i)
        if (physical.count(order[i].get<uint32_t>())) {
            instances_.push_back(i);
            host_nos_.push_back(order[i].get<uint32_t>());
        }
    if (instances_.empty()) {
        std::fprintf(stderr, "soak: the host has no physical port\n");
        stop_daemon();
        return 2;
    }

    std::thread injector([this] { inject_loop(); });
    for (unsigned s = 0; s < o_.procs; ++s) {
        instance_of_slot_[s] = instances_[s % instances_.size()];
        spawn(s, instance_of_slot_[s], 1, next_kill(s, 1), false);
    }
    const auto deadline = t0 + std::chrono::seconds(o_.timeout_s);
    bool timed_out = false;
    for (;;) {
        bool any = false;
        for (Proc *p : procs_)
            any |= p->out >= 0;
        if (!any)
            break;
        if (Clock::now() > deadline) {
            timed_out = true;
            for (Proc *p : procs_)
                if (p->out >= 0) {
                    ::kill(p->pid, SIGKILL);
                    p->kill_sent = false;
                }
        }
        pump(5);
    }
    stop_ = true;
    injector.join();
    const double soak_s = std::chrono::duration<double>(Clock::now() - t0).count();

    bool sems_ok = false;
    const json sems = semaphores(&sems_ok);
    std::map<std::string, unsigned> after;
    const json slots_after = slots(&after, {});

    // The next processes to join take the killed processes' slots over:
    // eight at once hold all eight slots.
    std::vector<Proc *> holders;
    std::set<uint32_t> holder_pids;
    for (unsigned s = 0; s < MAX_LIB_INST; ++s) {
        Proc *p = spawn(o_.procs + s, instances_[s % instances_.size()], 1, 0, true);
        if (p) {
            holders.push_back(p);
            holder_pids.insert(uint32_t(p->pid));
        }
    }
    std::map<std::string, unsigned> held;
    json slots_held;
    for (int i = 0; i < 2000; ++i) {
        pump(10);
        slots_held = slots(&held, holder_pids);
        if (held["holder"] == MAX_LIB_INST)
            break;
    }
    for (Proc *p : holders)
        if (p->in >= 0) {
            ::close(p->in);
            p->in = -1;
        }
    for (int i = 0; i < 2000; ++i) {
        bool any = false;
        for (Proc *p : holders)
            any |= p->out >= 0;
        if (!any)
            break;
        pump(10);
    }
    std::map<std::string, unsigned> end;
    const json slots_end = slots(&end, {});
    bool sems_end_ok = false;
    const json sems_end = semaphores(&sems_end_ok);

    size_t sessions = 9999;
    for (int i = 0; i < 500; ++i) {
        sessions = control({{"op", "sessions"}}).at("sessions").size();
        if (sessions == 0)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }

    unsigned expected_kills = o_.rounds / 10;
    const bool ok = !timed_out && failed_calls_ == 0 && unexpected_ == 0 && dups_ == 0 &&
                    drained_ > 0 && kills_ == expected_kills && sems_ok && sems_end_ok &&
                    after["leaked"] == 0 && after["unreadable"] == 0 &&
                    held["holder"] == MAX_LIB_INST && end["free"] == MAX_LIB_INST &&
                    sessions == 0 && inject_errors_ == 0 &&
                    rounds_done_ == o_.procs * o_.rounds - kills_;
    json figures = {
        {"ok", ok},
        {"processes_at_once", o_.procs},
        {"rounds_per_process", o_.rounds},
        {"processes_started", started_ - holders.size()},
        {"rounds_done", rounds_done_},
        {"rounds_killed", kills_},
        {"kills_expected", expected_kills},
        {"long_region_bytes", max_region_},
        {"long_reads_finished_before_the_kills", long_reads_before_kill_},
        {"events_injected", injected_.load()},
        {"events_queued_by_the_driver", queued_.load()},
        {"events_drained", drained_},
        {"events_read_twice_by_one_process", dups_},
        {"failed_calls", failed_calls_},
        {"unexpected_exits", unexpected_},
        {"injection_errors", inject_errors_.load()},
        {"timed_out", timed_out},
        {"semaphores_after", sems},
        {"semaphores_at_end", sems_end},
        {"slots_after", after},
        {"slots_after_detail", slots_after},
        {"slots_with_eight_joiners", held},
        {"slots_at_end", end},
        {"sessions_at_end", sessions},
        {"soak_seconds", soak_s},
        {"failures", failures_},
    };
    std::printf("soak: %u processes at once, %u rounds each: %u rounds done, %u killed inside "
                "a read of %u bytes; %llu events injected, %llu drained, %llu read twice; %u "
                "failed calls; %.1f s\n",
                o_.procs, o_.rounds, rounds_done_, kills_, max_region_,
                (unsigned long long)injected_.load(), (unsigned long long)drained_,
                (unsigned long long)dups_, failed_calls_, soak_s);
    std::printf("soak: %s\n", figures.dump().c_str());
    for (Proc *p : procs_)
        delete p;
    stop_daemon();
    return ok ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    Options o;
    if (!parse(argc, argv, &o)) {
        std::fprintf(stderr, "usage: vtfc_soak --rounds N [--procs P] --vtfcsimd PATH --worker "
                             "PATH --preload PATH [--sleep-us U] [--seed S] [--timeout-s T]\n");
        return 2;
    }
    ::signal(SIGPIPE, SIG_IGN);
    Soak s(o);
    return s.run();
}
