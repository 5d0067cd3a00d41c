// Allocation seam for test binaries.
//
// Linking alloc_seam.cpp into a test executable interposes `calloc` for the
// whole process: every call (from the library, the simulator, the C++
// runtime, any thread, before main too) goes to glibc's __libc_calloc,
// unless a failure is armed, in which case the matching call returns null
// with errno ENOMEM.  The library allocates every record with std::calloc,
// so a test can make exactly one of its allocations fail.
//
// Two independent triggers, both lock-free and safe from any thread:
//   - by position: the Nth calloc call from now (1 = the very next) fails,
//     once;
//   - by size: calls whose total size (nmemb * size) equals `bytes` fail,
//     `times` times (-1: until disarmed), after the first `skip` such calls
//     have succeeded.
// Position counting sees every calloc of the process, so arm it right
// before the call under test and prefer the size trigger whenever the
// record size is distinctive (for example sizeof(vt_priv_db)).
#pragma once

#include <cstddef>
#include <cstdint>

namespace alloc_seam {

void fail_nth(long n);                          // n >= 1
void fail_size(std::size_t bytes, long times = 1, long skip = 0);
void reset();                                   // disarm both triggers

long calls();     // calloc calls seen since the last reset()
long failures();  // calls failed on purpose since the last reset()

// Disarms both triggers when it goes out of scope.
struct Guard {
    Guard() = default;
    Guard(const Guard &) = delete;
    Guard &operator=(const Guard &) = delete;
    ~Guard() { reset(); }
};

} // namespace alloc_seam
