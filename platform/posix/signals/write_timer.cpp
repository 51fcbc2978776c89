/*
 * One timer serves the whole process: the first successful arming creates it, later ones only set
 * its interval again, and arming while armed or disarming while disarmed does nothing.
 */
#include "write_timer.h"

#include <time.h>
#include <unistd.h>

#if defined(_POSIX_TIMERS) && _POSIX_TIMERS > 0

namespace {

timer_t timer;
bool created = false;
bool armed = false;

extern "C" {
static void on_write_timer(int)
{
    // Only the interruption matters.
}
}

bool create_timer()
{
    if (created)
        return true;
    struct sigaction action = {};
    action.sa_handler = on_write_timer;
    sigfillset(&action.sa_mask);
    action.sa_flags = 0;  // no restart: the write returns
    if (sigaction(write_timer_signal, &action, nullptr) != 0)
        return false;
    sigevent event = {};
    event.sigev_notify = SIGEV_SIGNAL;
    event.sigev_signo = write_timer_signal;
    // On failure created stays false, so the next arming tries again.
    created = timer_create(CLOCK_MONOTONIC, &event, &timer) == 0;
    return created;
}

void set_timer(long interval_ms)
{
    itimerspec every = {};
    every.it_interval.tv_sec = interval_ms / 1000;
    every.it_interval.tv_nsec = interval_ms % 1000 * 1000000L;
    // The first expiry comes one full interval after arming: 50 ms gives 0 s and 50000000 ns. An
    // interval of 0 zeroes both fields, which stops the timer without deleting it.
    every.it_value = every.it_interval;
    timer_settime(timer, 0, &every, nullptr);
}

}  // namespace

void arm_write_timer()
{
    if (!armed && create_timer()) {
        set_timer(write_slice_ms);
        armed = true;
    }
}

void disarm_write_timer()
{
    if (armed) {
        set_timer(0);
        armed = false;
    }
}

#else

void arm_write_timer() {}
void disarm_write_timer() {}

#endif
