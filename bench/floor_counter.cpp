// The floor: the least a keystroke counter can do. Input mode off once, one
// read per byte, one write per count line, ESC ends at once.
#include <stdio.h>
#include <termios.h>
#include <unistd.h>

#include "raw_terminal.h"

int main()
{
    termios saved;
    int fd = open_terminal(saved);
    if (fd < 0)
        return 255;
    termios raw = raw_mode_of(saved);
    tcsetattr(fd, TCSANOW, &raw);
    int count = 0;
    unsigned char byte;
    while (read(fd, &byte, 1) == 1 && byte != 27) {
        char line[16];
        int length = snprintf(line, sizeof line, "%d\r\n", ++count);
        if (write(STDOUT_FILENO, line, static_cast<size_t>(length)) < 0)
            break;
    }
    tcsetattr(fd, TCSANOW, &saved);
    return count > 255 ? 255 : count;
}
