// Vendor API from several threads: first opens that race to load the
// library, last closes that race to unload it, opens, calls and closes that
// cross unloads and reloads, stale handles while other threads load and
// unload, and calls that wait in a busy retry while other threads carry on.
// Every answer is checked against the port its handle was opened for.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <future>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "loaded_host.h"
#include "log_capture.h"
#include "hxapi.h"
#include "sleep_seam.h"
#include "vt_lifecycle.h"
#include "vt_ports.h"

using namespace vtfctest;

namespace {

constexpr int kThreads = 8;

// Four dual-port cards: eight instances, each with its own names.
json eight_port_host() {
    json adapters = json::array();
    for (int card = 0; card < 4; ++card)
        adapters.push_back(adapter("BIRCH2", "VT2562", 4 + card,
                                   {port(0, 10 + 2 * card, 0x20 + 2 * card),
                                    port(1, 11 + 2 * card, 0x21 + 2 * card)}));
    return json{{"name", "threads"}, {"adapters", adapters}};
}

// Lets a group of threads start a step together.
class Barrier {
public:
    explicit Barrier(int n) : n_(n) {}
    void wait() {
        std::unique_lock<std::mutex> l(m_);
        const int gen = gen_;
        if (++count_ == n_) {
            count_ = 0;
            ++gen_;
            cv_.notify_all();
            return;
        }
        cv_.wait(l, [&] { return gen != gen_; });
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    int n_, count_ = 0, gen_ = 0;
};

struct Names {
    uint64_t host_no;
    uint8_t wwnn[8];
    uint8_t wwpn[8];
};

// What a thread saw that it should not have; reported by the main thread.
class Faults {
public:
    void add(const std::string &what) {
        std::lock_guard<std::mutex> g(m_);
        if (list_.size() < 20)
            list_.push_back(what);
        ++count_;
    }
    size_t count() const {
        std::lock_guard<std::mutex> g(m_);
        return count_;
    }
    std::string text() const {
        std::lock_guard<std::mutex> g(m_);
        std::string s;
        for (auto &l : list_)
            s += l + "\n";
        return s;
    }

private:
    mutable std::mutex m_;
    std::vector<std::string> list_;
    size_t count_ = 0;
};

class HxThreads : public LoadedHost {
protected:
    void SetUp() override {
        unsetenv("VT_FCAPI_DEBUG");
        vt_debug = 0;
        sleep_seam::reset();
        use(eight_port_host());
        // What each instance is, from one load on this thread alone.
        ASSERT_EQ(HXGetNumberOfAdapters(), uint32_t(kThreads));
        for (vt_priv_db *p = vtfcapi_first_pdb(); p != nullptr; p = vtfcapi_next_pdb(p)) {
            Names n;
            n.host_no = p->host_no;
            std::memcpy(n.wwnn, p->wwnn, 8);
            std::memcpy(n.wwpn, p->wwpn, 8);
            names_.push_back(n);
        }
        vtfcapi_unload_lib();
        ASSERT_EQ(names_.size(), size_t(kThreads));
        for (int i = 1; i < kThreads; ++i)
            ASSERT_NE(std::memcmp(names_[0].wwpn, names_[size_t(i)].wwpn, 8), 0);
        host->clear_requests();
    }
    void TearDown() override {
        sleep_seam::reset();
        LoadedHost::TearDown();
    }

    size_t live_sessions() {
        const json r = host->control({{"op", "sessions"}});
        return r.value("sessions", json::array()).size();
    }

    // Checks that `device` answers the port property and node property of
    // instance `inst`; returns false (after noting why) when it does not.
    bool answers_for(int device, int inst, Faults &faults) {
        DEVICEPORTPROPERTY pp;
        std::memset(&pp, 0, sizeof pp);
        const HX_UINT32 rp = HXGetHbaDevicePortProperty(device, 0, &pp);
        DEVICENODEPROPERTY np;
        std::memset(&np, 0, sizeof np);
        const HX_UINT32 rn = HXGetHbaDeviceNodeProperty(device, &np);
        const Names &want = names_[size_t(inst)];
        if (rp != 0 || rn != 0) {
            faults.add("instance " + std::to_string(inst) + ": property calls gave " +
                       std::to_string(rp) + "/" + std::to_string(rn));
            return false;
        }
        if (std::memcmp(pp.WWN, want.wwpn, 8) != 0 || std::memcmp(np.WWN, want.wwnn, 8) != 0) {
            faults.add("instance " + std::to_string(inst) + ": another port's names");
            return false;
        }
        return true;
    }

    std::vector<Names> names_;
};

// All threads open their own port at once while nothing is loaded (the
// first open of each round loads), check its names, and close at once (the
// last close of each round unloads).  Each round discovers once, ends with
// the library unloaded and its management sessions closed.
TEST_F(HxThreads, ConcurrentFirstOpensAndLastClosesOfDifferentPorts) {
    constexpr int kRounds = 40;
    Faults faults;
    Barrier start(kThreads + 1), opened(kThreads), done(kThreads + 1);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < kRounds; ++round) {
                start.wait();
                int d = -1;
                const HX_UINT32 ro = HXOpenDevice(HX_UINT32(t), &d);
                if (ro != 0 || d != t + 1)
                    faults.add("open " + std::to_string(t) + " gave " + std::to_string(ro) +
                               ", handle " + std::to_string(d));
                else
                    answers_for(d, t, faults);
                opened.wait();
                const HX_UINT32 rc = HXCloseDevice(d);
                if (rc != 0)
                    faults.add("close " + std::to_string(t) + " gave " + std::to_string(rc));
                done.wait();
            }
        });
    }
    for (int round = 0; round < kRounds; ++round) {
        host->clear_requests();
        start.wait();
        done.wait();
        EXPECT_EQ(load_library_done, 0) << "round " << round;
        EXPECT_EQ(vtfcapi_first_pdb(), nullptr) << "round " << round;
        EXPECT_EQ(count("VT_GET_HBA_CNT"), 1u) << "round " << round;
        EXPECT_EQ(live_sessions(), 0u) << "round " << round;
    }
    for (auto &th : threads)
        th.join();
    EXPECT_EQ(faults.count(), 0u) << faults.text();
}

// Every thread holds the same port: the opens count up, the closes count
// down, and only the one close that finds no other open unloads.
TEST_F(HxThreads, ConcurrentLastClosesOfOnePort) {
    constexpr int kRounds = 40;
    Faults faults;
    Barrier start(kThreads + 1), opened(kThreads), done(kThreads + 1);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < kRounds; ++round) {
                start.wait();
                int d = -1;
                if (HXOpenDevice(3, &d) != 0 || d != 4)
                    faults.add("open of instance 3 by " + std::to_string(t));
                opened.wait();
                if (HXCloseDevice(d) != 0)
                    faults.add("close by " + std::to_string(t));
                done.wait();
            }
        });
    }
    for (int round = 0; round < kRounds; ++round) {
        start.wait();
        done.wait();
        EXPECT_EQ(load_library_done, 0) << "round " << round;
        EXPECT_EQ(live_sessions(), 0u) << "round " << round;
        // One close too many: the handle is stale.
        EXPECT_EQ(HXCloseDevice(4), HXPGT_DEV_NOT_FOUND) << "round " << round;
    }
    for (auto &th : threads)
        th.join();
    EXPECT_EQ(faults.count(), 0u) << faults.text();
}

// Threads open, use and close their own port over and over without
// waiting for each other, so that their opens cross the unloads and
// reloads the others cause; between its rounds each thread also tries its
// closed handle, which must be stale however the others load and unload.
TEST_F(HxThreads, OpensAndStaleHandlesAcrossUnloadAndReload) {
    constexpr int kRounds = 150;
    Faults faults;
    std::atomic<int> answered{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < kRounds; ++round) {
                int d = -1;
                const HX_UINT32 ro = HXOpenDevice(HX_UINT32(t), &d);
                if (ro != 0 || d != t + 1) {
                    faults.add("open " + std::to_string(t) + " gave " + std::to_string(ro));
                    continue;
                }
                if (answers_for(d, t, faults))
                    answered.fetch_add(1);
                if (HXCloseDevice(d) != 0)
                    faults.add("close " + std::to_string(t));
                // Nobody else opens this instance: its handle is now stale,
                // whether or not the library is loaded at this moment.
                DEVICEPORTPROPERTY pp;
                std::memset(&pp, 0, sizeof pp);
                const HX_UINT32 rs = HXGetHbaDevicePortProperty(d, 0, &pp);
                CHIPPROPERTY cp;
                const HX_UINT32 rc = HXGetHbaDeviceChipProperty(d, &cp);
                if (rs != HXPGT_INVALID_HANDLE || rc != HXPGT_DEV_NOT_FOUND)
                    faults.add("closed handle " + std::to_string(d) + " gave " +
                               std::to_string(rs) + "/" + std::to_string(rc));
            }
        });
    }
    for (auto &th : threads)
        th.join();
    EXPECT_EQ(faults.count(), 0u) << faults.text();
    EXPECT_EQ(answered.load(), kThreads * kRounds);
    EXPECT_EQ(load_library_done, 0);
    EXPECT_EQ(live_sessions(), 0u);
    EXPECT_GE(count("VT_GET_HBA_CNT"), 1u);
}

// With error logging on (VT_FCAPI_DEBUG, read by every open), the error
// lines of stale-handle calls on all threads come out whole, one per line,
// while the threads open, close, load and unload.
TEST_F(HxThreads, ErrorLinesFromSeveralThreadsStayWhole) {
    constexpr int kRounds = 20;
    setenv("VT_FCAPI_DEBUG", "4", 1);
    std::string text;
    {
        LogCapture log(VT_LOG_ERROR);
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([t] {
                for (int round = 0; round < kRounds; ++round) {
                    int d = -1;
                    if (HXOpenDevice(HX_UINT32(t), &d) != 0)
                        continue;
                    HXCloseDevice(d);
                    CHIPPROPERTY cp;
                    HXGetHbaDeviceChipProperty(d, &cp); // stale: one or two error lines
                }
            });
        }
        for (auto &th : threads)
            th.join();
        text = log.text();
    }
    unsetenv("VT_FCAPI_DEBUG");
    std::vector<std::string> allowed = {
        "vtfcapi_get_pdb_from_user_handle: no pdb allocated.",
        "vtfcapi_get_open_adapter_count: no pdb allocated.",
        // every load joins the shared database and every unload leaves it
        "vtfcapi_open_database: assigned api_lib_instance=0",
        "vtfcapi_close_database, this is not last instance. load_inst=0",
        "vtfcapi_close_database: close db file.",
    };
    for (int t = 1; t <= kThreads; ++t)
        allowed.push_back("HXGetHbaDeviceChipProperty(" + std::to_string(t) +
                          "): get pdb failed.");
    size_t lines = 0, stale = 0;
    std::stringstream ss(text);
    for (std::string l; std::getline(ss, l); ++lines) {
        EXPECT_NE(std::find(allowed.begin(), allowed.end(), l), allowed.end()) << l;
        stale += l.rfind("HXGetHbaDeviceChipProperty(", 0) == 0;
    }
    EXPECT_EQ(stale, size_t(kThreads * kRounds));
    EXPECT_FALSE(text.empty() || text.back() != '\n');
}

// ------------------------------------------------------------ busy waits

// The thread whose busy-retry sleeps are held until the test lets go.
std::atomic<std::thread::id> g_waiting_thread{};
std::atomic<bool> g_in_retry{false};
std::mutex g_gate_mutex;
std::condition_variable g_gate_cv;
bool g_gate_open = false;

void hold_retry(unsigned) {
    if (std::this_thread::get_id() != g_waiting_thread.load())
        return;
    g_in_retry.store(true);
    std::unique_lock<std::mutex> l(g_gate_mutex);
    g_gate_cv.wait(l, [] { return g_gate_open; });
}

void open_gate() {
    std::lock_guard<std::mutex> l(g_gate_mutex);
    g_gate_open = true;
    g_gate_cv.notify_all();
}

class HxThreadsBusy : public HxThreads {
protected:
    void SetUp() override {
        HxThreads::SetUp();
        g_in_retry.store(false);
        g_gate_open = false;
        sleep_seam::set_hook(hold_retry);
    }
    void TearDown() override {
        open_gate();
        if (waiter_.joinable())
            waiter_.join();
        sleep_seam::set_hook(nullptr);
        HxThreads::TearDown();
    }

    // Starts a VPD read of `device` on another thread whose driver answers
    // busy once, and returns when that thread waits between its attempts.
    void start_busy_vpd_read(int device) {
        host->add_fault({{"callback", "VT_READ_VPD"}, {"busy", 1}});
        waiter_ = std::thread([this, device] {
            g_waiting_thread.store(std::this_thread::get_id());
            HX_UINT32 size = sizeof vpd_;
            vpd_result_ = HXGetVpd(device, 0, vpd_, &size);
        });
        for (int i = 0; i < 5000 && !g_in_retry.load(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_TRUE(g_in_retry.load());
    }

    // Runs `work` on another thread and tells whether it finished in time
    // (it cannot while something it needs is held by the waiting call).
    template <typename Work> bool finishes_while_waiting(Work work) {
        auto f = std::async(std::launch::async, work);
        const bool in_time = f.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
        if (!in_time)
            open_gate(); // let the waiting call go so that the test can end
        f.wait();
        return in_time;
    }

    std::thread waiter_;
    HX_UINT8 vpd_[512];
    HX_UINT32 vpd_result_ = 0xFFFFFFFF;
};

// A call waiting between busy attempts holds no lock: other threads open,
// use and close other ports meanwhile.
TEST_F(HxThreadsBusy, ABusyRetryDoesNotStopOtherCalls) {
    int d0 = 0;
    ASSERT_EQ(HXOpenDevice(0, &d0), 0u);
    start_busy_vpd_read(d0);
    Faults faults;
    EXPECT_TRUE(finishes_while_waiting([&] {
        for (int i = 1; i < kThreads; ++i) {
            int d = 0;
            if (HXOpenDevice(HX_UINT32(i), &d) != 0) {
                faults.add("open " + std::to_string(i));
                continue;
            }
            answers_for(d, i, faults);
            if (HXCloseDevice(d) != 0)
                faults.add("close " + std::to_string(i));
        }
    }));
    EXPECT_EQ(faults.count(), 0u) << faults.text();
    open_gate();
    waiter_.join();
    EXPECT_EQ(vpd_result_, 0u);
    EXPECT_EQ(HXCloseDevice(d0), 0u);
    EXPECT_EQ(load_library_done, 0);
}

// The last close of a port that another thread is still using returns at
// once; the records stay until that call returns, and the call ends with
// its own port's answer.  The unload then happens on the way out of the
// call.
TEST_F(HxThreadsBusy, TheLastCloseDuringACallUnloadsWhenTheCallReturns) {
    int d = 0;
    ASSERT_EQ(HXOpenDevice(2, &d), 0u);
    const size_t sessions = live_sessions();
    ASSERT_GT(sessions, 0u);
    start_busy_vpd_read(d);
    EXPECT_TRUE(finishes_while_waiting([&] { EXPECT_EQ(HXCloseDevice(d), 0u); }));
    EXPECT_EQ(load_library_done, 1); // still in use
    EXPECT_EQ(live_sessions(), sessions);
    // The closed handle is stale for every other call meanwhile.
    CHIPPROPERTY cp;
    EXPECT_EQ(HXGetHbaDeviceChipProperty(d, &cp), HXPGT_DEV_NOT_FOUND);
    open_gate();
    waiter_.join();
    EXPECT_EQ(vpd_result_, 0u);
    EXPECT_EQ(load_library_done, 0);
    EXPECT_EQ(vtfcapi_first_pdb(), nullptr);
    EXPECT_EQ(live_sessions(), 0u);
    // Both VPD requests were for the port the handle was opened for.
    std::vector<uint64_t> asked;
    for (auto &r : host->requests())
        if (r.callback == "VT_READ_VPD")
            asked.push_back(r.host_no);
    const uint64_t h = names_[2].host_no;
    EXPECT_EQ(asked, (std::vector<uint64_t>{h, h}));
}

// While one call waits, a port closed by its last close and opened again
// by another thread keeps the records: nothing is unloaded when the call
// returns, because a port is open again.
TEST_F(HxThreadsBusy, AnOpenAfterTheLastCloseKeepsTheLibraryLoaded) {
    int d = 0;
    ASSERT_EQ(HXOpenDevice(2, &d), 0u);
    start_busy_vpd_read(d);
    int e = 0;
    EXPECT_TRUE(finishes_while_waiting([&] {
        EXPECT_EQ(HXCloseDevice(d), 0u);
        EXPECT_EQ(HXOpenDevice(5, &e), 0u);
    }));
    open_gate();
    waiter_.join();
    EXPECT_EQ(vpd_result_, 0u);
    EXPECT_EQ(load_library_done, 1);
    Faults faults;
    EXPECT_TRUE(answers_for(e, 5, faults)) << faults.text();
    EXPECT_EQ(count("VT_GET_HBA_CNT"), 1u); // no second discovery
    EXPECT_EQ(HXCloseDevice(e), 0u);
    EXPECT_EQ(load_library_done, 0);
}

} // namespace

namespace {

// The text of an unknown code is the calling thread's own: another
// thread's unknown code does not overwrite it.
TEST(HxErrorTextThreads, UnknownCodeTextsArePerThread) {
    Barrier both_formatted(2), both_checked(2);
    std::string seen[2];
    const char *const want[2] = {"Unknown Error 30000001h.", "System Error 4660."};
    const HX_UINT32 codes[2] = {0x30000001u, 0x1234u};
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t) {
        threads.emplace_back([&, t] {
            const char *text = HXGetErrorString(codes[t]);
            both_formatted.wait();
            seen[t] = text;
            both_checked.wait();
        });
    }
    for (auto &th : threads)
        th.join();
    EXPECT_EQ(seen[0], want[0]);
    EXPECT_EQ(seen[1], want[1]);
    // The same thread's next formatted text replaces its own.
    const char *first = HXGetErrorString(0x30000001u);
    const char *second = HXGetErrorString(0x30000002u);
    EXPECT_EQ(first, second);
    EXPECT_STREQ(second, "Unknown Error 30000002h.");
}

} // namespace
