#include <stdarg.h>
#include <stdio.h>

#include "held_output.h"
#include "posix_console.h"

namespace {

// The programs write a few dozen bytes a call; longer text is cut here.
constexpr int text_size = 4096;
static_assert(2 * text_size <= static_cast<int>(held_output_size), "a text must fit when held");

// The widest field formatted here; wider ones go to vsnprintf.
constexpr int widest_field = 64;

// The bytes of one call in text mode: each "\n" as CR LF, leaving the CR out
// where the terminal adds it. Text past text_size - 1 characters is cut, as
// vsnprintf cuts it; length still counts it, as printf does.
struct text_mode_text {
    bool add_cr = !output_adds_cr();
    int length = 0;
    size_t size = 0;
    char bytes[2 * text_size];
};

void put(text_mode_text& text, char character)
{
    if (text.length++ >= text_size - 1)
        return;
    if (character == '\n' && text.add_cr)
        text.bytes[text.size++] = '\r';
    text.bytes[text.size++] = character;
}

// Whether format holds only plain text, "%%" and "%d" with an optional
// width: the formats the programs use, which put_counts writes without the
// C library's general machinery.
bool only_counts(const char* format)
{
    for (const char* at = format; *at != '\0'; ++at) {
        if (*at != '%')
            continue;
        ++at;
        if (*at == '%')
            continue;
        if (*at == '0')  // the zero flag
            return false;
        int width = 0;
        for (; *at >= '0' && *at <= '9'; ++at)
            if ((width = width * 10 + (*at - '0')) > widest_field)
                return false;
        if (*at != 'd')
            return false;
    }
    return true;
}

// value in decimal, right-aligned in width columns filled with blanks.
void put_int(text_mode_text& text, int value, int width)
{
    char digits[12];
    int count = 0;
    unsigned magnitude = value < 0 ? 0u - static_cast<unsigned>(value) : static_cast<unsigned>(value);
    do {
        digits[count++] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (value < 0)
        digits[count++] = '-';
    for (int blanks = width - count; blanks > 0; --blanks)
        put(text, ' ');
    while (count > 0)
        put(text, digits[--count]);
}

// What vsnprintf makes of a format that only_counts accepts.
void put_counts(text_mode_text& text, const char* format, va_list arguments)
{
    for (const char* at = format; *at != '\0'; ++at) {
        if (*at != '%') {
            put(text, *at);
        } else if (*++at == '%') {
            put(text, '%');
        } else {
            int width = 0;
            for (; *at != 'd'; ++at)
                width = width * 10 + (*at - '0');
            put_int(text, va_arg(arguments, int), width);
        }
    }
}

// Any other format goes through vsnprintf; false for a format it rejects.
bool put_formatted(text_mode_text& text, const char* format, va_list arguments)
{
    char formatted[text_size];
    int length = vsnprintf(formatted, sizeof formatted, format, arguments);
    if (length < 0)
        return false;
    int kept = length < text_size ? length : text_size - 1;
    for (int i = 0; i < kept; ++i)
        put(text, formatted[i]);
    text.length = length;
    return true;
}

}  // namespace

int posix_console::printf(const char* format, ...)
{
    text_mode_text text;
    va_list arguments;
    va_start(arguments, format);
    bool formatted = true;
    if (only_counts(format))
        put_counts(text, format, arguments);
    else
        formatted = put_formatted(text, format, arguments);
    va_end(arguments);
    if (!formatted)
        return -1;
    return write_output(text.bytes, text.size) ? text.length : -1;
}
