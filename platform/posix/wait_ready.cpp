/*
 * Waits with select() on a read and a write descriptor, a negative one being left out. Each pass
 * refills the sets, which select() overwrites, and takes the time left from the absolute deadline,
 * so going round again after a signal does not lengthen the wait.
 */
#include "wait_ready.h"

#include <errno.h>
#include <sys/select.h>
#include <time.h>

long milliseconds_now()
{
    timespec now = {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000L + now.tv_nsec / 1000000L;
}

namespace {

int asked_for(int read_fd, int write_fd)
{
    return (read_fd >= 0 ? fd_readable : 0) + (write_fd >= 0 ? fd_writable : 0);
}

}  // namespace

// select(), not poll(): on macOS poll() reports a terminal as POLLNVAL at
// once. The descriptors waited for are the program's own few, far below
// FD_SETSIZE.
int wait_ready_until(int read_fd, int write_fd, long deadline)
{
    for (;;) {
        fd_set readable;
        fd_set writable;
        FD_ZERO(&readable);
        FD_ZERO(&writable);
        if (read_fd >= 0)
            FD_SET(read_fd, &readable);
        if (write_fd >= 0)
            FD_SET(write_fd, &writable);
        // A deadline already passed gives a zero timeout, so select() still looks once; 1500 ms
        // left become 1 s and 500000 us.
        long left = deadline < 0 ? 0 : deadline - milliseconds_now();
        if (left < 0)
            left = 0;
        timeval timeout = {static_cast<time_t>(left / 1000),
                           static_cast<suseconds_t>(left % 1000 * 1000)};
        int highest = read_fd > write_fd ? read_fd : write_fd;
        int ready = select(highest + 1, &readable, &writable, nullptr,
                           deadline < 0 ? nullptr : &timeout);
        if (ready > 0)
            return (read_fd >= 0 && FD_ISSET(read_fd, &readable) ? fd_readable : 0) +
                   (write_fd >= 0 && FD_ISSET(write_fd, &writable) ? fd_writable : 0);
        if (ready < 0 && errno != EINTR)
            return asked_for(read_fd, write_fd);
        // Only an interrupted select() goes round again, and with a deadline only while time is
        // left.
        if (ready == 0 || (deadline >= 0 && milliseconds_now() >= deadline))
            return 0;
    }
}
