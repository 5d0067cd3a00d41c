// Sleep seam for test binaries.
//
// Linking sleep_seam.cpp into a test executable interposes `sleep` for the
// whole process: a call records the requested seconds, advances a virtual
// clock by that much and returns 0 at once, so retry loops and polling
// threads that wait real seconds in the product run instantly in tests.
// Safe from any thread.
//
// The library's event thread (the thread named "vtfc-events" that a loaded
// library runs) waits its one-second steps in vt_ev_pause_second, which the
// seam wraps at link time into this sleep(1).  It sleeps apart: its sleeps count in event_thread_calls() and
// run the event-thread hook and the pause, but stay out of calls(), now(),
// history() and the hook, which tell what the code under test waited for
// (a retry loop reads the same whether or not a loaded library's thread is
// polling meanwhile).
//
// A hook, when set, runs inside every sleep call (on the sleeping thread)
// with the requested seconds: a test can change the simulated host while the
// product waits (for example end a busy condition after the second retry).
// A real pause per call can be set too, so that a loop sleeping forever in
// a background thread does not spin a core.
#pragma once

#include <cstdint>
#include <vector>

namespace sleep_seam {

void reset();                    // clears the record, the clock, the hook, the pause
unsigned calls();                // sleep calls since the last reset()
uint64_t now();                  // the virtual clock: seconds slept since reset()
std::vector<unsigned> history(); // requested seconds, in call order (first 4096 kept)
unsigned event_thread_calls();   // sleep calls of event threads since the last reset()

using Hook = void (*)(unsigned seconds);
void set_hook(Hook hook);        // nullptr: none
void set_event_thread_hook(Hook hook); // the same for the event thread's sleeps
void set_real_pause_us(unsigned microseconds);

} // namespace sleep_seam
