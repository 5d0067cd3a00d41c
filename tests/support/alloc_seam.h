// Allocation seam for test binaries.
//
// A test executable that links the `vtfc_alloc_seam` target (tests/CMakeLists.txt)
// has every calloc call of its own code and of the static libraries linked
// into it (the library, the simulator) routed through the seam: the linker
// wraps the symbol (-Wl,--wrap=calloc), so nothing is interposed for the
// process and the allocator stays whatever the build uses (glibc's, or the
// sanitizers' under VTFC_SANITIZE).  Calls from shared libraries (the C
// and C++ runtimes, the management stand-in) are neither counted nor
// failed.  A call goes to the real calloc unless a failure is armed, in
// which case the matching call returns null with errno ENOMEM.  The library
// allocates every record with std::calloc, so a test can make exactly one
// of its allocations fail.
//
// Two independent triggers, both lock-free and safe from any thread:
//   - by position: the Nth calloc call from now (1 = the very next) fails,
//     once;
//   - by size: calls whose total size (nmemb * size) equals `bytes` fail,
//     `times` times (-1: until disarmed), after the first `skip` such calls
//     have succeeded.
// Position counting sees every wrapped call (the simulator's too), so arm
// it right before the call under test and prefer the size trigger whenever
// the record size is distinctive (for example sizeof(vt_priv_db)).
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
