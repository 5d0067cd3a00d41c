// Threads: a management agent calls the vendor API from several threads at
// once, and the first open is the load, so no caller can keep its threads
// away from load and unload.  Eight threads against a simulated host with
// ten ports: concurrent first opens of different ports, concurrent last
// closes, opens that cross an unload and a reload, and property, VPD, NVRAM
// and flash reads in a loop, beside opens and closes of other ports.  Every
// answer is checked against what its own port holds (its WWPN, its node
// name, its chip's bus, its VPD, NVRAM and flash NVRAM region), taken
// single-threaded before the threads start.  A handle a thread has closed
// must answer the stale-handle code, never another port's data.
//
// Worker threads only count and note what they saw; the assertions are made
// on the test's thread after they are joined.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "hxapi.h"
#include "loaded_host.h"
#include "sleep_seam.h"
#include "vt_channel.h"
#include "vt_lifecycle.h"
#include "vt_ports.h"
#include "vt_log.h"
#include "vtfcsim/host.h"

using nlohmann::json;

namespace {

constexpr int kThreads = 8;
// Each scenario stops early at this deadline, so that a slow build (the
// thread sanitizer) still finishes in seconds; it always runs its first
// rounds in full.
constexpr auto kBudget = std::chrono::milliseconds(1500);

// ================================================================ host

// Instances 0-5: three dual-port BIRCH2 cards (NVRAM and VPD kept by the
// driver), instances 6-7: a FIR2 converged card on functions 2 and 3 (NVRAM
// and a shared 1 KiB VPD in flash), instances 8-9: virtual ports on
// instances 0 and 2.  Thread t owns instance t, and threads 0 and 1 also
// the virtual ports 8 and 9.
struct PortDesc {
    int host_no;
    int function;     // PCI function (the virtual ports: their parent's)
    int bus;          // PCI bus of the card
    std::string wwnn, wwpn;
    bool physical;
};

std::string wwn(int kind, int n) {
    char b[32];
    std::snprintf(b, sizeof b, "%d:00:00:1b:7a:17:%02x:%02x", kind, n >= 0x80 ? 0x80 : 0,
                  n & 0x7F);
    return b;
}

const std::vector<PortDesc> &ports() {
    static const std::vector<PortDesc> p = [] {
        std::vector<PortDesc> v;
        for (int i = 0; i < 6; ++i)
            v.push_back({10 + i, i % 2, 4 + i / 2, wwn(20, i + 1), wwn(21, i + 1), true});
        for (int i = 0; i < 2; ++i)
            v.push_back({16 + i, 2 + i, 8, wwn(20, 7 + i), wwn(21, 7 + i), true});
        v.push_back({20, 0, 4, wwn(20, 0x81), wwn(21, 0x81), false});
        v.push_back({21, 0, 5, wwn(20, 0x82), wwn(21, 0x82), false});
        return v;
    }();
    return p;
}
const int kInstances = 10;

json stress_host() {
    auto port = [](const PortDesc &d) {
        return json{{"function", d.function}, {"host_no", d.host_no}, {"wwnn", d.wwnn},
                    {"wwpn", d.wwpn}};
    };
    const auto &p = ports();
    json adapters = json::array();
    for (int c = 0; c < 3; ++c)
        adapters.push_back({{"family", "BIRCH2"},
                            {"model", "VT2562"},
                            {"serial", "VTB2A1000" + std::to_string(c + 1)},
                            {"pci", {{"domain", 0}, {"bus", 4 + c}, {"device", 0}}},
                            {"ports", {port(p[size_t(2 * c)]), port(p[size_t(2 * c + 1)])}}});
    adapters.push_back({{"family", "FIR2"},
                        {"model", "VT8364"},
                        {"serial", "VTF2A10004"},
                        {"pci", {{"domain", 0}, {"bus", 8}, {"device", 0}}},
                        {"ports", {port(p[6]), port(p[7])}}});
    return json{{"name", "thread-stress"},
                {"driver_version", "3.1.42.0-vm"},
                {"adapters", adapters},
                {"vports",
                 {{{"parent_host_no", 10}, {"host_no", 20}, {"wwnn", p[8].wwnn},
                   {"wwpn", p[8].wwpn}},
                  {{"parent_host_no", 12}, {"host_no", 21}, {"wwnn", p[9].wwnn},
                   {"wwpn", p[9].wwpn}}}}};
}

std::vector<uint8_t> wwn_bytes(const std::string &text) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 1 < text.size(); i += 3)
        out.push_back(uint8_t(std::stoul(text.substr(i, 2), nullptr, 16)));
    return out;
}

// ================================================================ answers

// What each instance answers, taken single-threaded.
struct Reference {
    std::vector<uint8_t> wwnn, wwpn;
    uint16_t bus = 0, slot = 0;
    std::vector<uint8_t> vpd;   // its whole VPD
    std::vector<uint8_t> nvram; // 512 bytes
    uint32_t nvram_region = 0;  // the flash region holding that NVRAM
    std::vector<uint8_t> flash; // that region read whole
};

constexpr uint32_t kVpdRoom = 1024;

// What one worker saw.
struct Tally {
    uint64_t calls = 0;
    uint64_t wrong = 0;  // success with another port's data
    uint64_t failed = 0; // an error code where success was due
    std::vector<std::string> notes;
    void note(const std::string &s) {
        if (notes.size() < 6) notes.push_back(s);
    }
    void add(const Tally &o) {
        calls += o.calls;
        wrong += o.wrong;
        failed += o.failed;
        for (const auto &n : o.notes) note(n);
    }
};

std::string hex(uint32_t v) {
    char b[16];
    std::snprintf(b, sizeof b, "0x%x", v);
    return b;
}

// One call's outcome against the reference.
void judge(Tally &t, int inst, const char *what, HX_UINT32 rc, bool right) {
    ++t.calls;
    if (rc != HXPGT_NONE) {
        ++t.failed;
        t.note(std::string(what) + " of instance " + std::to_string(inst) + " failed: " + hex(rc));
    } else if (!right) {
        ++t.wrong;
        t.note(std::string(what) + " of instance " + std::to_string(inst) +
               " answered with data that is not its port's");
    }
}

enum Reads : unsigned {
    kPort = 1,
    kNode = 2,
    kChip = 4,
    kVpd = 8,
    kNvram = 16,
    kFlash = 32,
    kAll = 63,
};

// Reads instance `inst` through handle `h` and checks every answer.
void read_port(Tally &t, const std::vector<Reference> &refs, int inst, int h, unsigned what) {
    const Reference &ref = refs[size_t(inst)];
    if (what & kPort) {
        DEVICEPORTPROPERTY p{};
        const HX_UINT32 rc = HXGetHbaDevicePortProperty(h, 0, &p);
        judge(t, inst, "port property", rc, std::memcmp(p.WWN, ref.wwpn.data(), 8) == 0);
    }
    if (what & kNode) {
        DEVICENODEPROPERTY n{};
        const HX_UINT32 rc = HXGetHbaDeviceNodeProperty(h, &n);
        judge(t, inst, "node property", rc, std::memcmp(n.WWN, ref.wwnn.data(), 8) == 0);
    }
    if (what & kChip) {
        CHIPPROPERTY c{};
        const HX_UINT32 rc = HXGetHbaDeviceChipProperty(h, &c);
        judge(t, inst, "chip property", rc, c.PciBusNumber == ref.bus && c.PciSlotNumber == ref.slot);
    }
    if (what & kVpd) {
        std::vector<uint8_t> b(kVpdRoom, 0);
        HX_UINT32 size = kVpdRoom;
        const HX_UINT32 rc = HXGetVpd(h, 0, b.data(), &size);
        b.resize(ref.vpd.size());
        judge(t, inst, "VPD", rc, b == ref.vpd);
    }
    if (what & kNvram) {
        std::vector<uint8_t> b(HXPGT_NVRAM_SIZE, 0);
        const HX_UINT32 rc = HXGetNVRam(h, 0, 0, b.data(), HXPGT_NVRAM_SIZE);
        bool right = b == ref.nvram;
        // The parameters of the image read are the port's own names.
        for (int i = 0; right && i < 8; ++i)
            right = HXGetVariableValue(h, b.data(), NVRAMVarPortName0 + i) ==
                    ref.nvram[0x14 + size_t(i)];
        judge(t, inst, "NVRAM", rc, right);
    }
    if (what & kFlash) {
        std::vector<uint8_t> b(ref.flash.size(), 0);
        const HX_UINT32 rc = HXGetOptionRomEx(h, 0, b.data(), uint32_t(b.size()), ref.nvram_region);
        judge(t, inst, "flash read", rc, b == ref.flash);
    }
}

// ================================================================ helpers

// A reusable barrier for a fixed number of threads.  Waiters spin (with a
// yield) rather than sleep, so that they leave it together and their calls
// really overlap.
class Barrier {
public:
    explicit Barrier(int n) : n_(n) {}
    void wait() {
        const uint64_t gen = gen_.load();
        if (count_.fetch_add(1) + 1 == n_) {
            count_.store(0);
            gen_.fetch_add(1);
            return;
        }
        while (gen_.load() == gen) std::this_thread::yield();
    }

private:
    const int n_;
    std::atomic<int> count_{0};
    std::atomic<uint64_t> gen_{0};
};

// Runs `body(t)` on kThreads threads and joins them.
void on_threads(const std::function<void(int)> &body) {
    std::vector<std::thread> th;
    for (int t = 0; t < kThreads; ++t) th.emplace_back(body, t);
    for (auto &x : th) x.join();
}

// The instances thread t owns.
std::vector<int> owned(int t) {
    std::vector<int> v{t};
    if (t + kThreads < kInstances) v.push_back(t + kThreads);
    return v;
}

class ThreadStress : public vtfctest::LoadedHost {
protected:
    void SetUp() override {
        unsetenv("VT_FCAPI_DEBUG");
        vt_debug = 0;
        use(stress_host());
        give_distinct_vpds();
        take_references();
    }


    // Every BIRCH2 port keeps its own VPD in the driver: give each one that
    // names its port, so that a VPD answered for the wrong port shows.
    void give_distinct_vpds() {
        for (const PortDesc &d : ports()) {
            if (!d.physical || d.bus == 8) continue;
            std::string img = std::string("\x82\x20", 2) + std::string(1, '\0') + "VPD of " + d.wwpn;
            img.resize(512, 'v');
            vtfctest::write_store(*host, "vpd", uint64_t(d.host_no), 0,
                                  std::vector<uint8_t>(img.begin(), img.end()));
        }
    }

    // One thread, everything open: what every instance answers.
    void take_references() {
        refs_.assign(size_t(kInstances), Reference{});
        ASSERT_EQ(HXGetNumberOfAdapters(), uint32_t(kInstances));
        for (int i = 0; i < kInstances; ++i) {
            int h = 0;
            ASSERT_EQ(HXOpenDevice(uint32_t(i), &h), HXPGT_NONE);
            ASSERT_EQ(h, i + 1);
        }
        for (int i = 0; i < kInstances; ++i) {
            const PortDesc &d = ports()[size_t(i)];
            Reference &r = refs_[size_t(i)];
            const int h = i + 1;
            r.wwnn = wwn_bytes(d.wwnn);
            r.wwpn = wwn_bytes(d.wwpn);
            r.bus = uint16_t(d.bus);
            r.slot = uint16_t(d.function);
            std::vector<uint8_t> b(kVpdRoom, 0);
            HX_UINT32 size = kVpdRoom;
            ASSERT_EQ(HXGetVpd(h, 0, b.data(), &size), HXPGT_NONE) << i;
            b.resize(i == 6 || i == 7 ? 1024 : 512);
            r.vpd = b;
            r.nvram.assign(HXPGT_NVRAM_SIZE, 0);
            ASSERT_EQ(HXGetNVRam(h, 0, 0, r.nvram.data(), HXPGT_NVRAM_SIZE), HXPGT_NONE) << i;
            r.nvram_region = d.function % 2 ? HXP_OPT_ROM_REGION_NVRAM_1 : HXP_OPT_ROM_REGION_NVRAM_0;
            r.flash.assign(512, 0);
            ASSERT_EQ(HXGetOptionRomEx(h, 0, r.flash.data(), 512, r.nvram_region), HXPGT_NONE) << i;
            if (d.physical) {
                // The images name their port: the checks can tell ports apart.
                ASSERT_TRUE(std::equal(r.wwpn.begin(), r.wwpn.end(), r.nvram.begin() + 0x14)) << i;
                ASSERT_TRUE(std::equal(r.wwpn.begin(), r.wwpn.end(), r.flash.begin() + 0x14)) << i;
            }
            Tally t;
            read_port(t, refs_, i, h, kAll);
            ASSERT_EQ(t.wrong + t.failed, 0u) << (t.notes.empty() ? "" : t.notes[0]);
        }
        for (int i = 0; i < kInstances; ++i) ASSERT_EQ(HXCloseDevice(i + 1), HXPGT_NONE);
        ASSERT_EQ(load_library_done, 0);
        host->clear_requests();
    }

    size_t live_sessions() const {
        return host->control({{"op", "sessions"}}).value("sessions", json::array()).size();
    }

    static void expect_clean(const Tally &all) {
        EXPECT_GT(all.calls, 0u);
        std::string notes;
        for (const auto &n : all.notes) notes += "\n  " + n;
        EXPECT_EQ(all.wrong, 0u) << all.wrong << " of " << all.calls
                                 << " calls answered with another port's data" << notes;
        EXPECT_EQ(all.failed, 0u) << all.failed << " of " << all.calls << " calls failed" << notes;
    }

    std::vector<Reference> refs_;
};

bool past(std::chrono::steady_clock::time_point deadline) {
    return std::chrono::steady_clock::now() > deadline;
}

// ================================================================ scenarios

// Eight threads open eight different ports at once while nothing is loaded:
// exactly one of them loads the library, every one gets its own handle, and
// every handle answers for its own port.
TEST_F(ThreadStress, ConcurrentFirstOpensOfDifferentPorts) {
    constexpr int kRounds = 40;
    const auto deadline = std::chrono::steady_clock::now() + kBudget;
    std::vector<Tally> tally(kThreads);
    Barrier start(kThreads + 1), done(kThreads + 1);
    std::atomic<bool> stop{false};
    std::vector<int> got(kThreads, 0);
    std::vector<HX_UINT32> rc(kThreads, 0);
    int rounds = 0, extra_loads = 0, bad_state = 0;

    std::vector<std::thread> th;
    for (int t = 0; t < kThreads; ++t)
        th.emplace_back([&, t] {
            for (;;) {
                start.wait();
                if (stop) return;
                int h = 0;
                rc[size_t(t)] = HXOpenDevice(uint32_t(t), &h);
                got[size_t(t)] = h;
                if (rc[size_t(t)] == HXPGT_NONE) read_port(tally[size_t(t)], refs_, t, h, kPort | kNode);
                done.wait();
            }
        });
    for (; rounds < kRounds && (rounds < 5 || !past(deadline)); ++rounds) {
        host->clear_requests();
        start.wait();
        done.wait();
        for (int t = 0; t < kThreads; ++t) {
            judge(tally[0], t, "open", rc[size_t(t)], got[size_t(t)] == t + 1);
        }
        extra_loads += int(count("VT_GET_HBA_CNT")) - 1;
        bad_state += load_library_done != 1;
        for (int t = 0; t < kThreads; ++t)
            if (rc[size_t(t)] == HXPGT_NONE) HXCloseDevice(t + 1);
        bad_state += load_library_done != 0;
    }
    stop = true;
    start.wait();
    for (auto &x : th) x.join();

    Tally all;
    for (const Tally &t : tally) all.add(t);
    expect_clean(all);
    EXPECT_EQ(extra_loads, 0) << "more than one load in a round of first opens (" << rounds
                              << " rounds)";
    EXPECT_EQ(bad_state, 0) << "loaded while open, unloaded after the last close";
}

// Eight threads close the last eight open handles at once: every close
// succeeds, the library unloads once and ends unloaded, both management
// sessions are released.
TEST_F(ThreadStress, ConcurrentLastCloses) {
    constexpr int kRounds = 200;
    const auto deadline = std::chrono::steady_clock::now() + kBudget;
    std::vector<Tally> tally(kThreads);
    Barrier start(kThreads + 1), done(kThreads + 1);
    std::atomic<bool> stop{false};
    std::vector<HX_UINT32> rc(kThreads, 0);
    int rounds = 0, still_loaded = 0, sessions_left = 0, open_failed = 0;

    std::vector<std::thread> th;
    for (int t = 0; t < kThreads; ++t)
        th.emplace_back([&, t] {
            for (;;) {
                start.wait();
                if (stop) return;
                rc[size_t(t)] = HXCloseDevice(t + 1);
                done.wait();
            }
        });
    for (; rounds < kRounds && (rounds < 5 || !past(deadline)); ++rounds) {
        for (int t = 0; t < kThreads; ++t) {
            int h = 0;
            open_failed += HXOpenDevice(uint32_t(t), &h) != HXPGT_NONE || h != t + 1;
        }
        start.wait();
        done.wait();
        for (int t = 0; t < kThreads; ++t) judge(tally[size_t(t)], t, "close", rc[size_t(t)], true);
        still_loaded += load_library_done != 0;
        sessions_left += live_sessions() != 0;
        if (load_library_done) vtfcapi_unload_lib();
    }
    stop = true;
    start.wait();
    for (auto &x : th) x.join();

    Tally all;
    for (const Tally &t : tally) all.add(t);
    expect_clean(all);
    EXPECT_EQ(open_failed, 0);
    EXPECT_EQ(still_loaded, 0) << "of " << rounds << " rounds, the library stayed loaded";
    EXPECT_EQ(sessions_left, 0) << "of " << rounds << " rounds, a management session was left";
}

// In each round half the threads close the last open handles while the
// other half open theirs: the opens cross the unload and the load that
// follows.  Every open succeeds and answers for its port, every closed
// handle answers the stale-handle code.
TEST_F(ThreadStress, OpensAcrossUnloadAndReload) {
    constexpr int kRounds = 60;
    const auto deadline = std::chrono::steady_clock::now() + kBudget;
    std::vector<Tally> tally(kThreads);
    Barrier start(kThreads + 1), done(kThreads + 1);
    std::atomic<bool> stop{false};
    std::atomic<int> round{0};
    std::vector<int> stale_answers(kThreads, 0);

    // Threads 0-3 start open.
    for (int t = 0; t < kThreads / 2; ++t) {
        int h = 0;
        ASSERT_EQ(HXOpenDevice(uint32_t(t), &h), HXPGT_NONE);
    }
    std::vector<std::thread> th;
    for (int t = 0; t < kThreads; ++t)
        th.emplace_back([&, t] {
            std::minstd_rand rnd(unsigned(t + 1));
            for (;;) {
                start.wait();
                if (stop) return;
                const bool first_half = t < kThreads / 2;
                const bool opening = (round % 2 == 0) != first_half;
                Tally &me = tally[size_t(t)];
                if (opening) {
                    // Spread the opens over the closes' unload.
                    for (int spin = int(rnd() % 2000); spin > 0; --spin) std::this_thread::yield();
                    int h = 0;
                    const HX_UINT32 rc = HXOpenDevice(uint32_t(t), &h);
                    judge(me, t, "open", rc, h == t + 1);
                    if (rc == HXPGT_NONE) read_port(me, refs_, t, h, kPort | kChip);
                } else {
                    judge(me, t, "close", HXCloseDevice(t + 1), true);
                    // Closed: the handle names nothing any more.
                    DEVICEPORTPROPERTY p{};
                    const HX_UINT32 rc = HXGetHbaDevicePortProperty(t + 1, 0, &p);
                    ++me.calls;
                    if (rc != HXPGT_INVALID_HANDLE) {
                        ++stale_answers[size_t(t)];
                        me.note("closed handle " + std::to_string(t + 1) + " answered " + hex(rc));
                    }
                }
                done.wait();
            }
        });
    int rounds = 0;
    for (; rounds < kRounds && (rounds < 6 || !past(deadline)); ++rounds) {
        round = rounds;
        start.wait();
        done.wait();
    }
    stop = true;
    start.wait();
    for (auto &x : th) x.join();

    Tally all;
    int stale = 0;
    for (int t = 0; t < kThreads; ++t) {
        all.add(tally[size_t(t)]);
        stale += stale_answers[size_t(t)];
    }
    expect_clean(all);
    EXPECT_EQ(stale, 0) << "closed handles that did not answer HXPGT_INVALID_HANDLE";
    // The half opened last still answers for its ports.
    const int open_from = rounds % 2 == 0 ? 0 : kThreads / 2;
    Tally after;
    for (int t = open_from; t < open_from + kThreads / 2; ++t) read_port(after, refs_, t, t + 1, kAll);
    expect_clean(after);
}

// Every port open; eight threads read their own ports in a loop: port, node
// and chip properties, VPD, NVRAM with its parameters, and the flash NVRAM
// region.
TEST_F(ThreadStress, PropertyVpdNvramAndFlashReadsInALoop) {
    for (int i = 0; i < kInstances; ++i) {
        int h = 0;
        ASSERT_EQ(HXOpenDevice(uint32_t(i), &h), HXPGT_NONE);
    }
    const auto deadline = std::chrono::steady_clock::now() + kBudget;
    std::vector<Tally> tally(kThreads);
    on_threads([&](int t) {
        for (int pass = 0; pass < 30 && (pass < 3 || !past(deadline)); ++pass)
            for (int inst : owned(t)) read_port(tally[size_t(t)], refs_, inst, inst + 1, kAll);
    });
    Tally all;
    for (const Tally &t : tally) all.add(t);
    expect_clean(all);
}

// Threads 0-3 read their ports (kept open) while threads 4-7 open and close
// theirs over and over: lookups of one handle run beside changes of other
// ports' open counts and handles.
TEST_F(ThreadStress, ReadsBesideOpensAndClosesOfOtherPorts) {
    for (int t = 0; t < kThreads / 2; ++t) {
        int h = 0;
        ASSERT_EQ(HXOpenDevice(uint32_t(t), &h), HXPGT_NONE);
    }
    const auto deadline = std::chrono::steady_clock::now() + kBudget;
    std::vector<Tally> tally(kThreads);
    on_threads([&](int t) {
        Tally &me = tally[size_t(t)];
        for (int pass = 0; pass < 200 && (pass < 10 || !past(deadline)); ++pass) {
            if (t < kThreads / 2) {
                read_port(me, refs_, t, t + 1, kPort | kNode | kChip | kNvram);
                continue;
            }
            int h = 0;
            const HX_UINT32 rc = HXOpenDevice(uint32_t(t), &h);
            judge(me, t, "open", rc, h == t + 1);
            if (rc != HXPGT_NONE) continue;
            read_port(me, refs_, t, h, kPort);
            judge(me, t, "close", HXCloseDevice(h), true);
        }
    });
    Tally all;
    for (const Tally &t : tally) all.add(t);
    expect_clean(all);
    EXPECT_EQ(load_library_done, 1);
}

// A VPD read that the driver answers busy is retried 20 seconds apart (on
// the sleep seam here).  While it waits, the other seven threads open, read
// and close their own ports: none of them may have to wait for it.
namespace busy {
std::atomic<std::thread::id> g_waiting_thread;
std::atomic<bool> g_waiting{false}, g_others_done{false}, g_timed_out{false};

void hook(unsigned) {
    if (std::this_thread::get_id() != g_waiting_thread.load() || g_timed_out) return;
    g_waiting = true;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!g_others_done && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (!g_others_done) g_timed_out = true;
}
} // namespace busy

TEST_F(ThreadStress, OtherThreadsGoOnWhileAVpdReadWaitsToRetry) {
    int h0 = 0;
    ASSERT_EQ(HXOpenDevice(0, &h0), HXPGT_NONE);
    host->add_fault({{"callback", "VT_READ_VPD"}, {"host_no", ports()[0].host_no}, {"busy", 2}});
    sleep_seam::reset();
    busy::g_waiting = false;
    busy::g_others_done = false;
    busy::g_timed_out = false;
    sleep_seam::set_hook(busy::hook);
    std::vector<Tally> tally(kThreads);
    std::atomic<int> others{0};
    bool others_saw_the_wait = true;
    on_threads([&](int t) {
        Tally &me = tally[size_t(t)];
        if (t == 0) {
            busy::g_waiting_thread = std::this_thread::get_id();
            read_port(me, refs_, 0, h0, kVpd);
            return;
        }
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!busy::g_waiting && std::chrono::steady_clock::now() < until)
            std::this_thread::yield();
        if (!busy::g_waiting) others_saw_the_wait = false;
        int h = 0;
        const HX_UINT32 rc = HXOpenDevice(uint32_t(t), &h);
        judge(me, t, "open", rc, h == t + 1);
        if (rc == HXPGT_NONE) {
            read_port(me, refs_, t, h, kPort | kChip | kNvram);
            judge(me, t, "close", HXCloseDevice(h), true);
        }
        if (++others == kThreads - 1) busy::g_others_done = true;
    });
    sleep_seam::set_hook(nullptr);
    Tally all;
    for (const Tally &t : tally) all.add(t);
    expect_clean(all);
    EXPECT_TRUE(others_saw_the_wait) << "the VPD read never waited to retry";
    EXPECT_FALSE(busy::g_timed_out) << "the other threads' calls waited for the VPD retry";
    EXPECT_EQ(sleep_seam::history(), (std::vector<unsigned>{20, 20}));
}

} // namespace
