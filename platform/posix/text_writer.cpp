#include <stdarg.h>
#include <stdio.h>
#include <termios.h>
#include <unistd.h>

#include "posix_console.h"
#include "write_all.h"

namespace {

// The programs write a few dozen bytes a call; longer text is cut here.
constexpr int text_size = 4096;

// Whether standard output is a terminal that turns each LF into CR LF itself.
bool output_adds_cr()
{
    termios mode;
    if (tcgetattr(STDOUT_FILENO, &mode) != 0)
        return false;
    return (mode.c_oflag & OPOST) && (mode.c_oflag & ONLCR);
}

// Copies text to lines with each "\n" as CR LF, leaving the CR out where the
// terminal adds it; lines holds twice the size.
size_t to_text_mode(const char* text, size_t size, char* lines)
{
    bool add_cr = !output_adds_cr();
    size_t length = 0;
    for (size_t i = 0; i < size; ++i) {
        if (text[i] == '\n' && add_cr)
            lines[length++] = '\r';
        lines[length++] = text[i];
    }
    return length;
}

}  // namespace

int posix_console::printf(const char* format, ...)
{
    char text[text_size];
    va_list arguments;
    va_start(arguments, format);
    int length = vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    if (length < 0)
        return -1;
    size_t kept = length < text_size ? static_cast<size_t>(length) : text_size - 1;
    char lines[2 * text_size];
    size_t size = to_text_mode(text, kept, lines);
    return write_all(STDOUT_FILENO, lines, size) ? length : -1;
}
