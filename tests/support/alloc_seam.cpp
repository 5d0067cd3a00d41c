// The wrapped calloc: see alloc_seam.h.  Only trivially initialised atomics
// are used, so the seam works from the first allocation (static
// constructors allocate before main).

#include "alloc_seam.h"

#include <atomic>
#include <cerrno>

// The linker (-Wl,--wrap=calloc) sends every calloc reference of the test
// executable's own objects and static libraries to __wrap_calloc and gives
// the real one as __real_calloc: glibc's, or AddressSanitizer's in a
// sanitizer build, so memory the seam hands out is always freed by the
// allocator that made it.
extern "C" void *__real_calloc(std::size_t nmemb, std::size_t size);

namespace {

std::atomic<long> g_calls{0};
std::atomic<long> g_failures{0};
std::atomic<long> g_nth{0};          // 0: disarmed; else calls left until the failing one
std::atomic<std::size_t> g_size{0};  // 0: disarmed
std::atomic<long> g_size_left{0};    // remaining failures by size (-1: unlimited)
std::atomic<long> g_size_skip{0};    // matching calls still to let through

bool take_nth() {
    long n = g_nth.load(std::memory_order_relaxed);
    while (n > 0) {
        if (g_nth.compare_exchange_weak(n, n - 1, std::memory_order_acq_rel))
            return n == 1;
    }
    return false;
}

bool take_size(std::size_t bytes) {
    if (bytes == 0 || g_size.load(std::memory_order_acquire) != bytes)
        return false;
    long skip = g_size_skip.load(std::memory_order_relaxed);
    while (skip > 0) {
        if (g_size_skip.compare_exchange_weak(skip, skip - 1, std::memory_order_acq_rel))
            return false;
    }
    long left = g_size_left.load(std::memory_order_relaxed);
    while (left != 0) {
        if (left < 0)
            return true;
        if (g_size_left.compare_exchange_weak(left, left - 1, std::memory_order_acq_rel))
            return true;
    }
    return false;
}

} // namespace

extern "C" void *__wrap_calloc(std::size_t nmemb, std::size_t size) {
    g_calls.fetch_add(1, std::memory_order_relaxed);
    std::size_t bytes = 0;
    const bool overflow = __builtin_mul_overflow(nmemb, size, &bytes);
    // Evaluate both triggers: the position count advances on every call.
    const bool by_pos = take_nth();
    const bool by_size = !overflow && take_size(bytes);
    if (by_pos || by_size) {
        g_failures.fetch_add(1, std::memory_order_relaxed);
        errno = ENOMEM;
        return nullptr;
    }
    return __real_calloc(nmemb, size);
}

namespace alloc_seam {

void fail_nth(long n) { g_nth.store(n > 0 ? n : 0, std::memory_order_release); }

void fail_size(std::size_t bytes, long times, long skip) {
    g_size_left.store(times, std::memory_order_relaxed);
    g_size_skip.store(skip > 0 ? skip : 0, std::memory_order_relaxed);
    g_size.store(times == 0 ? 0 : bytes, std::memory_order_release);
}

void reset() {
    g_nth.store(0, std::memory_order_release);
    g_size.store(0, std::memory_order_release);
    g_size_left.store(0, std::memory_order_release);
    g_size_skip.store(0, std::memory_order_release);
    g_calls.store(0, std::memory_order_relaxed);
    g_failures.store(0, std::memory_order_relaxed);
}

long calls() { return g_calls.load(std::memory_order_relaxed); }
long failures() { return g_failures.load(std::memory_order_relaxed); }

} // namespace alloc_seam
