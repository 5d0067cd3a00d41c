// A sleep for separate test programs, preloaded (LD_PRELOAD) into them:
// each requested second lasts VTFC_SLEEP_US microseconds (default 1000),
// so a program's one-second polling loop runs 1000 times faster while it
// still really waits and other processes get their turn.  Tests only.

#include <time.h>

#include <cerrno>
#include <cstdlib>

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

} // namespace

extern "C" unsigned int sleep(unsigned int seconds) {
    unsigned long long total = static_cast<unsigned long long>(seconds) * micros_per_second();
    timespec ts{static_cast<time_t>(total / 1000000), static_cast<long>(total % 1000000) * 1000};
    while (nanosleep(&ts, &ts) == -1 && errno == EINTR) {
    }
    return 0;
}
