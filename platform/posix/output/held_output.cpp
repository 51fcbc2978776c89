#include "held_output.h"

#include <limits.h>
#include <termios.h>
#include <unistd.h>

namespace {

// The bytes held are held_bytes[written, end): end moves only once a text
// is whole, written only once the writer has taken the bytes.
char held_bytes[held_output_size];
size_t end = 0;
size_t written = 0;

// The held bytes [0, torn_rest) are the rest of a line that a file took
// only part of: it goes out before anything else.
size_t torn_rest = 0;

bool holding = false;
bool given_up = false;

// The most bytes a pipe takes in one piece (POSIX leaves PIPE_BUF undefined
// where it varies by file; 512 is its least).
#ifdef PIPE_BUF
constexpr size_t atomic_write_size = PIPE_BUF;
#else
constexpr size_t atomic_write_size = _POSIX_PIPE_BUF;
#endif

output_target target;
bool target_known = false;

enum class cr_rule { unknown, terminal_adds_cr, program_adds_cr };
cr_rule output_cr = cr_rule::unknown;

void drop_held()
{
    end = 0;
    written = 0;
    torn_rest = 0;
}

// A shared descriptor that is not a file is written in pieces at line ends
// that a pipe takes whole: a write cut short by its bound then leaves whole
// lines.
bool in_line_pieces(const output_target& out)
{
    return !out.ours && out.kind != output_kind::file;
}

size_t piece_at_line_end()
{
    size_t size = end - written;
    if (size <= atomic_write_size)
        return size;
    for (size_t length = atomic_write_size; length > 0; --length)
        if (held_bytes[written + length - 1] == '\n')
            return length;
    return atomic_write_size;
}

size_t rest_of_line()
{
    size_t line_end = written;
    while (line_end < end && held_bytes[line_end++] != '\n') {
    }
    return line_end - written;
}

void keep_torn_line()
{
    bool torn_now = written > 0 && held_bytes[written - 1] != '\n';
    if (!torn_now && torn_rest <= written) {
        drop_held();
        return;
    }
    size_t rest = rest_of_line();
    for (size_t i = 0; i < rest; ++i)
        held_bytes[i] = held_bytes[written + i];
    written = 0;
    end = rest;
    torn_rest = rest;
}

}  // namespace

const output_target& output()
{
    if (!target_known) {
        target = shared_target(STDOUT_FILENO);
        target_known = true;
    }
    return target;
}

void output_through(const output_target& own)
{
    target = own;
    target_known = true;
}

bool output_adds_cr()
{
    if (output_cr == cr_rule::unknown)
        read_output_mode();
    return output_cr == cr_rule::terminal_adds_cr;
}

void read_output_mode()
{
    termios mode;
    bool adds_cr = tcgetattr(STDOUT_FILENO, &mode) == 0 && (mode.c_oflag & OPOST) &&
                   (mode.c_oflag & ONLCR);
    output_cr = adds_cr ? cr_rule::terminal_adds_cr : cr_rule::program_adds_cr;
}

void hold_output(bool more_codes_in_hand)
{
    holding = more_codes_in_hand;
}

bool output_held()
{
    return holding;
}

char* output_room(size_t size)
{
    if (given_up || size > held_output_size - end)
        return nullptr;
    return held_bytes + end;
}

void add_output(size_t size)
{
    end += size;
}

bool output_waiting()
{
    return written < end;
}

output_piece next_piece(bool only_rest_of_line)
{
    size_t size = in_line_pieces(output()) ? piece_at_line_end() : end - written;
    if (only_rest_of_line) {
        size_t rest = rest_of_line();
        size = rest < size ? rest : size;
    }
    return {held_bytes + written, size};
}

bool line_cut()
{
    return written > 0 && written < end && held_bytes[written - 1] != '\n';
}

void output_took(size_t count)
{
    written += count;
    if (written == end)
        drop_held();
}

void output_failed()
{
    if (output().kind == output_kind::file)
        keep_torn_line();
    else
        drop_held();
}

void give_output_up()
{
    given_up = true;
    drop_held();
}

bool output_given_up()
{
    return given_up;
}
