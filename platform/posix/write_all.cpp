/*
 * Writes buffers out across partial writes. write_all goes on until all is out or an error comes,
 * while write_within also stops at a deadline; set_blocking switches the mode that decides whether
 * a full descriptor gives them EAGAIN.
 */
#include "write_all.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include "wait_ready.h"

bool write_all(int fd, const char* text, size_t size)
{
    while (size > 0) {
        ssize_t written = write(fd, text, size);
        if (written > 0) {
            text += written;
            size -= static_cast<size_t>(written);
        } else if (written < 0 && errno == EAGAIN) {
            wait_ready_until(-1, fd, -1);
        } else if (written == 0 || errno != EINTR) {
            return false;
        }
    }
    return true;
}

bool writable_before(int fd, long deadline)
{
    // The clock comes first because the wait looks once even after the deadline, and a ready
    // descriptor would keep write_within going.
    return deadline > milliseconds_now() && wait_ready_through_signals(-1, fd, deadline) != 0;
}

size_t write_within(int fd, const char* text, size_t size, long timeout_ms)
{
    long deadline = milliseconds_now() + timeout_ms;
    size_t done = 0;
    while (done < size) {
        // Written before any look at the clock, so a timeout of 0 still sends what fits.
        ssize_t written = write(fd, text + done, size - done);
        if (written > 0)
            done += static_cast<size_t>(written);
        else if (written == 0 || (errno != EINTR && errno != EAGAIN) ||
                 !writable_before(fd, deadline))
            break;
    }
    return done;
}

bool set_blocking(int fd, bool blocking)
{
    int flags = fcntl(fd, F_GETFL);
    if (flags < 0)
        return false;
    bool was_blocking = !(flags & O_NONBLOCK);
    int wanted = blocking ? flags & ~O_NONBLOCK : flags | O_NONBLOCK;
    if (wanted != flags)
        fcntl(fd, F_SETFL, wanted);
    return was_blocking;
}
