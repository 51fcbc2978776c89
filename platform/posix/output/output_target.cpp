#include "output_target.h"

#include <sys/ioctl.h>
#include <sys/stat.h>
#if defined(__sun)
#include <sys/filio.h>  // FIONREAD
#endif
#include <unistd.h>

output_target shared_target(int fd)
{
    output_target target;
    target.fd = fd;
    struct stat status;
    if (fstat(fd, &status) != 0)
        return target;
    if (S_ISREG(status.st_mode))
        target.kind = output_kind::file;
    else if (S_ISFIFO(status.st_mode))
        target.kind = output_kind::pipe;
    else if (S_ISSOCK(status.st_mode))
        target.kind = output_kind::socket;
    else if (isatty(fd))
        target.kind = output_kind::other_terminal;
    return target;
}

output_target own_target(int fd, output_kind kind)
{
    output_target target;
    target.fd = fd;
    target.kind = kind;
    target.ours = true;
    return target;
}

// TIOCOUTQ is a terminal's output queue on Linux, the BSDs, macOS and
// illumos, and on Linux a socket's send queue too (SIOCOUTQ); the BSDs and
// macOS give a socket's as FIONWRITE. FIONREAD on a pipe's writing end is
// its content on Linux and the BSDs; elsewhere the request fails, and only
// the writes show progress. A terminal's FIONREAD is its input, never asked.
int bytes_not_taken(const output_target& target)
{
    // Each request stays the macro the system gives: ioctl() takes an int
    // on musl and the BSDs, an unsigned long on glibc.
    int count = 0;
    int answered = -1;
    switch (target.kind) {
#ifdef TIOCOUTQ
    case output_kind::own_terminal:
    case output_kind::other_terminal: answered = ioctl(target.fd, TIOCOUTQ, &count); break;
#endif
#if defined(FIONWRITE)
    case output_kind::socket: answered = ioctl(target.fd, FIONWRITE, &count); break;
#elif defined(__linux__)
    case output_kind::socket: answered = ioctl(target.fd, TIOCOUTQ, &count); break;
#endif
#ifdef FIONREAD
    case output_kind::pipe: answered = ioctl(target.fd, FIONREAD, &count); break;
#endif
    default: break;
    }
    return answered == 0 ? count : -1;
}
