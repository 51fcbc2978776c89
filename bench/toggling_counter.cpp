// The obvious port of the Windows key reader: the input mode is switched off
// for each read and restored after it, as the console's _getch does.
#include <stdio.h>
#include <termios.h>
#include <unistd.h>

#include "raw_terminal.h"

namespace {

int read_key(int fd, const termios& saved)
{
    termios raw = raw_mode_of(saved);
    tcsetattr(fd, TCSANOW, &raw);
    unsigned char byte;
    ssize_t got = read(fd, &byte, 1);
    tcsetattr(fd, TCSANOW, &saved);
    return got == 1 ? byte : -1;
}

}  // namespace

int main()
{
    termios saved;
    int fd = open_terminal(saved);
    if (fd < 0)
        return 255;
    int count = 0;
    for (int key = read_key(fd, saved); key != 27 && key != -1; key = read_key(fd, saved)) {
        char line[16];
        int length = snprintf(line, sizeof line, "%d\r\n", ++count);
        if (write(STDOUT_FILENO, line, static_cast<size_t>(length)) < 0)
            break;
    }
    return count > 255 ? 255 : count;
}
