#include <stdarg.h>
#include <stdio.h>

#include "event_loop.h"
#include "held_output.h"
#include "posix_console.h"

namespace {

// The programs write a few dozen bytes a call; longer text is cut here.
constexpr int text_size = 4096;
static_assert(2 * text_size <= static_cast<int>(held_output_size), "a text must fit when held");

// The widest field formatted here; wider ones go to vsnprintf.
constexpr int widest_field = 64;

// The most bytes one call writes: every character a "\n" given a CR.
constexpr size_t most_bytes = 2 * text_size;

// The bytes of one call in text mode, written straight into the room after
// the held output: each "\n" as CR LF, leaving the CR out where the
// terminal adds it. Text past text_size - 1 characters is cut, as vsnprintf
// cuts it; length still counts it, as printf does.
struct text_mode_text {
    char* bytes;
    bool add_cr = !output_adds_cr();
    int length = 0;
    size_t size = 0;
};

// Where the next byte goes and how many characters came so far: kept in
// locals by the formatters, so that their loops hold them in registers.
struct text_cursor {
    char* out;
    int length;
    bool add_cr;

    void put(char character)
    {
        if (length++ >= text_size - 1)
            return;
        if (character == '\n' && add_cr)
            *out++ = '\r';
        *out++ = character;
    }

    // Blanks and digits, which hold no "\n".
    void put_field(const char* first, const char* end)
    {
        int size = static_cast<int>(end - first);
        int kept = length + size < text_size ? size : text_size - 1 - length;
        for (int i = 0; i < kept; ++i)
            out[i] = first[i];
        out += kept > 0 ? kept : 0;
        length += size;
    }
};

text_cursor start_of(const text_mode_text& text)
{
    return {text.bytes, 0, text.add_cr};
}

void finish(text_mode_text& text, const text_cursor& cursor)
{
    text.size = static_cast<size_t>(cursor.out - text.bytes);
    text.length = cursor.length;
}

// "00" to "99": two digits for each division.
constexpr char digit_pairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// The decimal digits of value, with its sign, ending at end; returns where
// they start.
char* decimal(int value, char* end)
{
    unsigned magnitude = value < 0 ? 0u - static_cast<unsigned>(value) : static_cast<unsigned>(value);
    for (; magnitude >= 100; magnitude /= 100) {
        end -= 2;
        end[0] = digit_pairs[magnitude % 100 * 2];
        end[1] = digit_pairs[magnitude % 100 * 2 + 1];
    }
    if (magnitude >= 10) {
        end -= 2;
        end[0] = digit_pairs[magnitude * 2];
        end[1] = digit_pairs[magnitude * 2 + 1];
    } else {
        *--end = static_cast<char>('0' + magnitude);
    }
    if (value < 0)
        *--end = '-';
    return end;
}

// Writes what vsnprintf would make of a format of plain text, "%%" and "%d"
// with an optional width (the formats the programs use) without the C
// library's general machinery. False at anything else: the caller starts
// again with vsnprintf.
bool put_counts(text_mode_text& text, const char* format, va_list arguments)
{
    text_cursor cursor = start_of(text);
    for (const char* at = format; *at != '\0'; ++at) {
        if (*at != '%') {
            cursor.put(*at);
            continue;
        }
        if (*++at == '%') {
            cursor.put('%');
            continue;
        }
        if (*at == '0')  // the zero flag
            return false;
        int width = 0;
        for (; *at >= '0' && *at <= '9'; ++at)
            if ((width = width * 10 + (*at - '0')) > widest_field)
                return false;
        if (*at != 'd')
            return false;
        char field[widest_field + 12];
        char* end = field + sizeof field;
        char* first = decimal(va_arg(arguments, int), end);
        while (end - first < width)
            *--first = ' ';
        cursor.put_field(first, end);
    }
    finish(text, cursor);
    return true;
}

// Any other format goes through vsnprintf; false for a format it rejects.
bool put_formatted(text_mode_text& text, const char* format, va_list arguments)
{
    char formatted[text_size];
    int length = vsnprintf(formatted, sizeof formatted, format, arguments);
    if (length < 0)
        return false;
    int kept = length < text_size ? length : text_size - 1;
    text_cursor cursor = start_of(text);
    for (int i = 0; i < kept; ++i)
        cursor.put(formatted[i]);
    cursor.length = length;
    finish(text, cursor);
    return true;
}

// Room for one call's bytes after what is held, writing that out first
// where they would not fit.
char* room_for_text()
{
    char* room = output_room(most_bytes);
    if (room == nullptr && !output_given_up() && loop_flush())
        room = output_room(most_bytes);
    return room;
}

}  // namespace

int posix_console::printf(const char* format, ...)
{
    char* room = room_for_text();
    if (room == nullptr)
        return -1;
    text_mode_text text = {room};
    va_list arguments, again;
    va_start(arguments, format);
    va_copy(again, arguments);
    bool formatted = put_counts(text, format, arguments) || put_formatted(text, format, again);
    va_end(again);
    va_end(arguments);
    if (!formatted)
        return -1;
    add_output(text.size);
    // While more codes are in hand the line is held, to go out with the
    // rest of the burst.
    bool written = output_held() || loop_flush();
    return written ? text.length : -1;
}
