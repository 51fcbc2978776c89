// The floor: the least a keystroke counter can do. Input mode off once, one
// read per byte, one write per count line (ending in exactly CR LF on the
// terminal), ESC ends at once.
//
//   floor_counter [WIDTH]
//
// WIDTH: each count right-aligned in that many columns.
#include <stdio.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include "raw_terminal.h"

int main(int argc, char** argv)
{
    int width = argc > 1 ? atoi(argv[1]) : 0;
    termios saved;
    int fd = open_raw_terminal(saved);
    if (fd < 0)
        return 255;
    const char* line_end = exact_line_end();
    int count = 0;
    unsigned char byte;
    while (read(fd, &byte, 1) == 1 && byte != 27) {
        char line[16];
        int length = snprintf(line, sizeof line, "%*d%s", width, ++count, line_end);
        if (write(STDOUT_FILENO, line, static_cast<size_t>(length)) < 0)
            break;
    }
    tcsetattr(fd, TCSANOW, &saved);
    return count > 255 ? 255 : count;
}
