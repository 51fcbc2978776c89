/*
 * Makes one write, under the timer where it could block, and tells lasting failures from passing
 * ones.
 */
#include "writer.h"

#include <errno.h>
#include <unistd.h>

#include "write_timer.h"

ssize_t write_some(const output_target& target, const char* bytes, size_t size)
{
    if (target.ours || target.kind == output_kind::file)
        return write(target.fd, bytes, size);
    arm_write_timer();
    ssize_t count = write(target.fd, bytes, size);
    // Disarming may overwrite errno, which must still be the write's own on return.
    int error_number = errno;
    disarm_write_timer();
    errno = error_number;
    return count;
}

bool write_failed(ssize_t count, int error_number)
{
    return count == 0 || (count < 0 && error_number != EINTR && error_number != EAGAIN);
}
