/*
 * Hands out the controlling terminal's descriptor with its untouched mode in saved; nothing here
 * puts that mode back, so callers must.
 */
#include "raw_terminal.h"

#include <fcntl.h>
#include <unistd.h>

int open_terminal(termios& saved)
{
    int fd = open("/dev/tty", O_RDWR | O_CLOEXEC);
    if (fd >= 0 && tcgetattr(fd, &saved) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

termios raw_mode_of(termios mode)
{
    const tcflag_t local_off = ICANON | ECHO | ISIG | IEXTEN;
    const tcflag_t input_off = IXON | ICRNL;
    mode.c_lflag &= ~local_off;
    mode.c_iflag &= ~input_off;
    // With ICANON off, read blocks without time limit until one byte is there.
    mode.c_cc[VMIN] = 1;
    mode.c_cc[VTIME] = 0;
    return mode;
}

int open_raw_terminal(termios& saved)
{
    int fd = open_terminal(saved);
    if (fd >= 0) {
        termios raw = raw_mode_of(saved);
        tcsetattr(fd, TCSANOW, &raw);
    }
    return fd;
}

const char* exact_line_end()
{
    termios mode;
    // ONLCR acts only under OPOST; a pipe or file fails tcgetattr and gets "\r\n".
    bool adds_cr = tcgetattr(STDOUT_FILENO, &mode) == 0 && (mode.c_oflag & OPOST) &&
                   (mode.c_oflag & ONLCR);
    return adds_cr ? "\n" : "\r\n";
}
