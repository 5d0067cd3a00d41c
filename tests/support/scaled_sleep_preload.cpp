// A sleep for separate test programs, preloaded (LD_PRELOAD) into them:
// each requested second lasts VTFC_SLEEP_US microseconds (default 1000),
// so a program's one-second polling loop runs 1000 times faster while it
// still really waits and other processes get their turn.  Tests only.
//
// The library's event thread (named "vtfc-events") waits its one-second
// steps in pthread_cond_timedwait on a CLOCK_MONOTONIC condition that an
// unload signals; on that thread the time left until the deadline is scaled
// the same way.

#include <dlfcn.h>
#include <pthread.h>
#include <time.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

unsigned long micros_per_second() {
    static const unsigned long us = [] {
        const char *s = std::getenv("VTFC_SLEEP_US");
        char *end = nullptr;
        unsigned long v = s ? std::strtoul(s, &end, 10) : 0;
        return (s && end != s) ? v : 1000ul;
    }();
    return us;
}

bool on_event_thread() {
    char name[16] = {0};
    return pthread_getname_np(pthread_self(), name, sizeof name) == 0 &&
           std::strcmp(name, "vtfc-events") == 0;
}

} // namespace

extern "C" unsigned int sleep(unsigned int seconds) {
    unsigned long long total = static_cast<unsigned long long>(seconds) * micros_per_second();
    timespec ts{static_cast<time_t>(total / 1000000), static_cast<long>(total % 1000000) * 1000};
    while (nanosleep(&ts, &ts) == -1 && errno == EINTR) {
    }
    return 0;
}

extern "C" int pthread_cond_timedwait(pthread_cond_t *cond, pthread_mutex_t *mutex,
                                      const struct timespec *abstime) {
    using real_fn = int (*)(pthread_cond_t *, pthread_mutex_t *, const struct timespec *);
    static const real_fn real =
        reinterpret_cast<real_fn>(dlsym(RTLD_NEXT, "pthread_cond_timedwait"));
    if (!on_event_thread())
        return real(cond, mutex, abstime);
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    long long left_ns = (static_cast<long long>(abstime->tv_sec) - now.tv_sec) * 1000000000ll +
                        (abstime->tv_nsec - now.tv_nsec);
    if (left_ns < 0)
        left_ns = 0;
    const long long scaled_ns =
        static_cast<long long>(static_cast<double>(left_ns) * micros_per_second() / 1e6);
    timespec until{now.tv_sec + static_cast<time_t>(scaled_ns / 1000000000ll),
                   now.tv_nsec + static_cast<long>(scaled_ns % 1000000000ll)};
    if (until.tv_nsec >= 1000000000l) {
        until.tv_sec += 1;
        until.tv_nsec -= 1000000000l;
    }
    return real(cond, mutex, &until);
}
