// The timer that bounds a write to a shared descriptor: armed around the
// write, it interrupts it every write_slice_ms until disarmed, so that a
// write that blocks (another writer took the room, a terminal that does not
// read) returns within a slice, even where a signal came just before the
// write began. Its signal is never blocked and its handler does nothing.
#ifndef KEYCOUNT_WRITE_TIMER_H
#define KEYCOUNT_WRITE_TIMER_H

#include <signal.h>

constexpr long write_slice_ms = 50;

// SIGURG is ignored by default: nothing else of the program's sees it, and
// every call it interrupts is one the program goes on after.
constexpr int write_timer_signal = SIGURG;

// Arms and disarms it. Where the system has no POSIX timers (macOS), both
// do nothing: there a write to a shared descriptor is ended by a signal
// that comes while it blocks, but not by one that came just before.
void arm_write_timer();
void disarm_write_timer();

#endif
