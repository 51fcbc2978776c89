/*
 * Makes single bounded writes, and repeats them in write_until until the text is out, a write
 * fails for good, or the deadline or an ending signal stops it.
 */
#include "writer.h"

#include <errno.h>
#include <unistd.h>

#include "signal_events.h"
#include "wait_ready.h"
#include "write_timer.h"

ssize_t write_some(const output_target& target, const char* bytes, size_t size)
{
    if (target.ours || target.kind == output_kind::file)
        return write(target.fd, bytes, size);
    arm_write_timer();
    ssize_t count = write(target.fd, bytes, size);
    // Disarming may change errno, which callers pass to write_failed.
    int error_number = errno;
    disarm_write_timer();
    errno = error_number;
    return count;
}

bool write_failed(ssize_t count, int error_number)
{
    // EINTR and EAGAIN mean try again; a zero count ends the loop.
    return count == 0 || (count < 0 && error_number != EINTR && error_number != EAGAIN);
}

size_t write_until(const output_target& target, const char* text, size_t size, long deadline,
                   bool stop_at_ending_signal)
{
    size_t done = 0;
    while (done < size) {
        ssize_t count = write_some(target, text + done, size - done);
        if (count > 0) {
            done += static_cast<size_t>(count);
            continue;
        }
        bool ending = stop_at_ending_signal && first_ending_signal() != 0;
        if (write_failed(count, errno) || ending)
            break;
        // Tested only after a write took nothing, so even a passed deadline allows one attempt.
        bool past = deadline >= 0 && milliseconds_now() >= deadline;
        if (past || wait_ready_until(-1, target.fd, deadline) == 0)
            break;
    }
    // May be short: push_protocol pops after any count above 0.
    return done;
}
