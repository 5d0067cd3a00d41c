// Interposed sleep: see sleep_seam.h.  The state is constant-initialised,
// so the seam works from the first call of the process.

#include "sleep_seam.h"

#include <pthread.h>
#include <unistd.h>

#include <cstring>

#include <atomic>
#include <ctime>
#include <mutex>

namespace {

constexpr unsigned k_history_max = 4096;

std::atomic<unsigned> g_calls{0};
std::atomic<unsigned> g_event_calls{0};
std::atomic<uint64_t> g_clock{0};
std::atomic<sleep_seam::Hook> g_hook{nullptr};
std::atomic<sleep_seam::Hook> g_event_hook{nullptr};
std::atomic<unsigned> g_pause_us{0};

std::mutex g_history_mutex;
unsigned g_history[k_history_max];
unsigned g_history_len = 0;

// The name the library gives its event thread.
bool on_event_thread() {
    char name[16] = {0};
    return pthread_getname_np(pthread_self(), name, sizeof name) == 0 &&
           std::strcmp(name, "vtfc-events") == 0;
}

} // namespace

extern "C" unsigned int sleep(unsigned int seconds) {
    const bool event_thread = on_event_thread();
    if (event_thread) {
        g_event_calls.fetch_add(1, std::memory_order_relaxed);
    } else {
        std::lock_guard<std::mutex> lock(g_history_mutex);
        if (g_history_len < k_history_max)
            g_history[g_history_len++] = seconds;
        g_calls.fetch_add(1, std::memory_order_relaxed);
        g_clock.fetch_add(seconds, std::memory_order_relaxed);
    }
    if (sleep_seam::Hook hook = (event_thread ? g_event_hook : g_hook).load(std::memory_order_acquire))
        hook(seconds);
    if (unsigned us = g_pause_us.load(std::memory_order_relaxed)) {
        timespec ts{static_cast<time_t>(us / 1000000), static_cast<long>(us % 1000000) * 1000};
        nanosleep(&ts, nullptr);
    }
    return 0;
}

// The library's event thread waits its one-second steps in
// vt_ev_pause_second (a wait that a stop request cuts short); test programs
// that link this seam have that call wrapped at link time
// (-Wl,--wrap=vt_ev_pause_second) into the interposed sleep above, so the
// thread's steps run on the virtual clock as every other wait does.
extern "C" void __wrap_vt_ev_pause_second() { sleep(1); }

namespace sleep_seam {

void reset() {
    std::lock_guard<std::mutex> lock(g_history_mutex);
    g_history_len = 0;
    g_calls.store(0);
    g_clock.store(0);
    g_event_calls.store(0);
    g_hook.store(nullptr);
    g_event_hook.store(nullptr);
    g_pause_us.store(0);
}

unsigned calls() { return g_calls.load(); }
uint64_t now() { return g_clock.load(); }
unsigned event_thread_calls() { return g_event_calls.load(); }

std::vector<unsigned> history() {
    std::lock_guard<std::mutex> lock(g_history_mutex);
    return std::vector<unsigned>(g_history, g_history + g_history_len);
}

void set_hook(Hook hook) { g_hook.store(hook, std::memory_order_release); }
void set_event_thread_hook(Hook hook) { g_event_hook.store(hook, std::memory_order_release); }
void set_real_pause_us(unsigned microseconds) { g_pause_us.store(microseconds); }

} // namespace sleep_seam
