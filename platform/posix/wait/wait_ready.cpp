#include "wait_ready.h"

#include <errno.h>
#include <poll.h>
#include <sys/select.h>
#include <time.h>

#include "signal_events.h"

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

timespec time_left(long deadline)
{
    long left = deadline - milliseconds_now();
    if (left < 0)
        left = 0;
    return {static_cast<time_t>(left / 1000), (left % 1000) * 1000000L};
}

#if defined(__APPLE__)
// macOS: poll() reports a terminal as POLLNVAL at once, so select() serves
// there, with pselect() for the mask. It cannot hold a descriptor at or
// above FD_SETSIZE: such a one counts as ready.
int wait_once(int read_fd, int write_fd, long deadline)
{
    if (read_fd >= FD_SETSIZE || write_fd >= FD_SETSIZE)
        return asked_for(read_fd, write_fd);
    fd_set readable;
    fd_set writable;
    FD_ZERO(&readable);
    FD_ZERO(&writable);
    if (read_fd >= 0)
        FD_SET(read_fd, &readable);
    if (write_fd >= 0)
        FD_SET(write_fd, &writable);
    timespec timeout = time_left(deadline);
    int highest = read_fd > write_fd ? read_fd : write_fd;
    int ready = pselect(highest + 1, &readable, &writable, nullptr,
                        deadline < 0 ? nullptr : &timeout, wait_mask());
    if (ready <= 0)
        return ready;
    return (read_fd >= 0 && FD_ISSET(read_fd, &readable) ? fd_readable : 0) +
           (write_fd >= 0 && FD_ISSET(write_fd, &writable) ? fd_writable : 0);
}
#else
// ppoll() (POSIX since 2024, and long on Linux, the BSDs and illumos): any
// descriptor number, and the mask set for the wait alone.
int wait_once(int read_fd, int write_fd, long deadline)
{
    pollfd fds[2] = {{read_fd, POLLIN, 0}, {write_fd, POLLOUT, 0}};
    timespec timeout = time_left(deadline);
    int ready = ppoll(fds, 2, deadline < 0 ? nullptr : &timeout, wait_mask());
    if (ready <= 0)
        return ready;
    return (fds[0].revents != 0 ? fd_readable : 0) + (fds[1].revents != 0 ? fd_writable : 0);
}
#endif

}  // namespace

int wait_ready_until(int read_fd, int write_fd, long deadline)
{
    for (;;) {
        int ready = wait_once(read_fd, write_fd, deadline);
        if (ready > 0)
            return ready;
        if (ready < 0 && errno == EINTR)
            return signal_in_wait;
        if (ready < 0)
            return asked_for(read_fd, write_fd);
        if (deadline < 0 || milliseconds_now() >= deadline)
            return 0;
    }
}

int wait_ready_through_signals(int read_fd, int write_fd, long deadline)
{
    int ready;
    while ((ready = wait_ready_until(read_fd, write_fd, deadline)) == signal_in_wait) {
    }
    return ready;
}

bool hung_up(int fd)
{
    pollfd terminal = {fd, POLLIN, 0};
    return poll(&terminal, 1, 0) > 0 && (terminal.revents & POLLHUP);
}
