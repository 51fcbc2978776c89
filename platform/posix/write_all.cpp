#include "write_all.h"

#include <errno.h>
#include <poll.h>
#include <time.h>
#include <unistd.h>

bool write_all(int fd, const char* text, size_t size)
{
    while (size > 0) {
        ssize_t written = write(fd, text, size);
        if (written > 0) {
            text += written;
            size -= static_cast<size_t>(written);
        } else if (written < 0 && errno == EAGAIN) {
            pollfd output = {fd, POLLOUT, 0};
            poll(&output, 1, -1);
        } else if (written == 0 || errno != EINTR) {
            return false;
        }
    }
    return true;
}

long milliseconds_now()
{
    timespec now = {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000L + now.tv_nsec / 1000000L;
}

bool writable_before(int fd, long deadline)
{
    for (;;) {
        long left = deadline - milliseconds_now();
        if (left <= 0)
            return false;
        pollfd output = {fd, POLLOUT, 0};
        int ready = poll(&output, 1, static_cast<int>(left));
        if (ready > 0)
            return (output.revents & POLLOUT) != 0;
        if (ready == 0 || errno != EINTR)
            return false;
    }
}

bool write_all_within(int fd, const char* text, size_t size, long timeout_ms)
{
    long deadline = milliseconds_now() + timeout_ms;
    while (size > 0) {
        ssize_t written = write(fd, text, size);
        if (written > 0) {
            text += written;
            size -= static_cast<size_t>(written);
        } else if (written == 0 || (errno != EINTR && errno != EAGAIN) ||
                   !writable_before(fd, deadline)) {
            return false;
        }
    }
    return true;
}
