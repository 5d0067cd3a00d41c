// The event thread's one-second step between polling passes.
//
// The thread counts seconds in steps of one; a leave sets the stop flag and
// joins the thread.  A plain sleep(1) made every unload wait out the rest of
// the current second (a command-line tool that loads, asks one thing and
// unloads took a second longer than its work).  The step is therefore a
// wait of one second on a condition that the stop request signals: the
// polling cadence is the same, and a stop is seen at once instead of within
// a second.
//
// The wait is one pthread_cond_timedwait on a CLOCK_MONOTONIC condition
// (a change of the wall clock neither shortens nor stretches a step), and
// the step ends when that call reports the time out, not by reading the
// clock again.  The step has C linkage and a file of its own so that test
// programs can route it to their virtual clock at link time (the sleep seam
// of tests/support wraps it with -Wl,--wrap); programs preloaded with the
// tests' scaled sleep shorten the timed wait itself.

#include "vt_events.h"

#include <cerrno>
#include <ctime>
#include <pthread.h>

namespace {

pthread_mutex_t g_step_mutex = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t g_step_wake;
pthread_once_t g_step_once = PTHREAD_ONCE_INIT;

void init_step_wake()
{
    pthread_condattr_t attr;
    ::pthread_condattr_init(&attr);
    ::pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    ::pthread_cond_init(&g_step_wake, &attr);
    ::pthread_condattr_destroy(&attr);
}

} // namespace

extern "C" void vt_ev_pause_second()
{
    ::pthread_once(&g_step_once, init_step_wake);
    timespec deadline{};
    ::clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += 1;
    ::pthread_mutex_lock(&g_step_mutex);
    while (!vt_ev_stop_requested()) {
        const int rc = ::pthread_cond_timedwait(&g_step_wake, &g_step_mutex, &deadline);
        if (rc != 0 && rc != EINTR)
            break; /* ETIMEDOUT: the second is over (any other error: go on) */
    }
    ::pthread_mutex_unlock(&g_step_mutex);
}

void vt_ev_wake()
{
    ::pthread_once(&g_step_once, init_step_wake);
    /* Taking the mutex orders this against a waiter between its check of
     * the flag and its wait, so the wake-up cannot be missed. */
    ::pthread_mutex_lock(&g_step_mutex);
    ::pthread_cond_broadcast(&g_step_wake);
    ::pthread_mutex_unlock(&g_step_mutex);
}
