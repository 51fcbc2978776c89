// The limit: the least any correct counter must do on a burst. Input mode off
// once; each read takes every key at hand, and all of their count lines go
// out in one write, each ending in exactly CR LF on the terminal. ESC ends at
// once.
#include <termios.h>
#include <unistd.h>

#include "raw_terminal.h"

namespace {

constexpr size_t read_size = 65536;
constexpr size_t longest_line = 12;  // "2147483647\r\n"

unsigned char keys[read_size];
char lines[read_size * longest_line];

size_t format_line(int count, const char* line_end, char* out)
{
    char digits[12];
    size_t size = 0;
    do {
        digits[size++] = static_cast<char>('0' + count % 10);
        count /= 10;
    } while (count != 0);
    for (size_t i = 0; i < size; ++i)
        out[i] = digits[size - 1 - i];
    for (; *line_end != '\0'; ++line_end)
        out[size++] = *line_end;
    return size;
}

bool write_all(const char* text, size_t size)
{
    while (size > 0) {
        ssize_t written = write(STDOUT_FILENO, text, size);
        if (written <= 0)
            return false;
        text += written;
        size -= static_cast<size_t>(written);
    }
    return true;
}

}  // namespace

int main()
{
    termios saved;
    int fd = open_raw_terminal(saved);
    if (fd < 0)
        return 255;
    const char* line_end = exact_line_end();
    int count = 0;
    bool ended = false;
    while (!ended) {
        ssize_t got = read(fd, keys, sizeof keys);
        if (got <= 0)
            break;
        size_t size = 0;
        for (ssize_t i = 0; i < got && !ended; ++i) {
            ended = keys[i] == 27;
            if (!ended)
                size += format_line(++count, line_end, lines + size);
        }
        if (!write_all(lines, size))
            break;
    }
    tcsetattr(fd, TCSANOW, &saved);
    return count > 255 ? 255 : count;
}
