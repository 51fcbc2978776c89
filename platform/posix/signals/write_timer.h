// The timer that bounds a write to a shared descriptor: armed around the
// write, it interrupts it every write_slice_ms until disarmed, so that a
// write that blocks (another writer took the room, a terminal that does not
// read) returns within a slice, even where a signal came just before the
// write began. Its signal is blocked only in the waits, whatever the parent
// left, and its handler does nothing.
#ifndef KEYCOUNT_WRITE_TIMER_H
#define KEYCOUNT_WRITE_TIMER_H

#include <signal.h>

constexpr long write_slice_ms = 50;

// SIGURG is ignored by default: nothing else of the program's sees it, and
// every call it interrupts is one the program goes on after.
constexpr int write_timer_signal = SIGURG;

// Arms and disarms it. Where no POSIX timer can be had (macOS has none, and
// a limit can leave none to create), the first arm starts the write clock
// instead (write_clock.h), which ticks from then on.
void arm_write_timer();
void disarm_write_timer();

#endif
