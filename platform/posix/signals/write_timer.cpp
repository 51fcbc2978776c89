#include "write_timer.h"

#include <time.h>
#include <unistd.h>

#include "signal_events.h"
#include "write_clock.h"

namespace {

bool signal_taken = false;
bool armed = false;

extern "C" {
static void on_write_timer(int)
{
    // Only the interruption matters.
}
}

// The signal reaches its handler whatever the parent left it: blocked,
// ignored or caught. The mask is noted before it changes.
void take_the_signal()
{
    if (signal_taken)
        return;
    signal_taken = true;
    note_inherited_mask();
    struct sigaction action = {};
    action.sa_handler = on_write_timer;
    sigfillset(&action.sa_mask);
    action.sa_flags = 0;  // no restart: the write returns
    sigaction(write_timer_signal, &action, nullptr);
    sigset_t own;
    sigemptyset(&own);
    sigaddset(&own, write_timer_signal);
    sigprocmask(SIG_UNBLOCK, &own, nullptr);
}

#if defined(_POSIX_TIMERS) && _POSIX_TIMERS > 0

timer_t timer;
bool tried = false;
bool created = false;

// Linux preallocates the timer's queued signal, so an RLIMIT_SIGPENDING
// that leaves no room fails the creation (EAGAIN): the clock serves then.
bool have_timer()
{
    if (!tried) {
        tried = true;
        sigevent event = {};
        event.sigev_notify = SIGEV_SIGNAL;
        event.sigev_signo = write_timer_signal;
        created = timer_create(CLOCK_MONOTONIC, &event, &timer) == 0;
    }
    return created;
}

void set_timer(long interval_ms)
{
    itimerspec every = {};
    every.it_interval.tv_sec = interval_ms / 1000;
    every.it_interval.tv_nsec = interval_ms % 1000 * 1000000L;
    every.it_value = every.it_interval;
    timer_settime(timer, 0, &every, nullptr);
}

#else

// macOS has no POSIX timers: the clock serves there.
bool have_timer()
{
    return false;
}

void set_timer(long) {}

#endif

}  // namespace

void arm_write_timer()
{
    if (armed)
        return;
    take_the_signal();
    if (have_timer()) {
        set_timer(write_slice_ms);
        armed = true;
    } else {
        start_write_clock(write_timer_signal, write_slice_ms);
    }
}

void disarm_write_timer()
{
    if (armed) {
        set_timer(0);
        armed = false;
    }
}
