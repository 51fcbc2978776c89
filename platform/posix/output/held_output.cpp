#include "held_output.h"

#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include "signal_events.h"
#include "wait_ready.h"
#include "writer.h"

namespace {

// The bytes held are held_bytes[written, end): end moves only once a text
// is whole, written only once the writer has taken the bytes.
char held_bytes[held_output_size];
size_t end = 0;
size_t written = 0;

// The most bytes a pipe takes in one piece (POSIX leaves PIPE_BUF undefined
// where it varies by file; 512 is its least).
#ifdef PIPE_BUF
constexpr size_t atomic_write_size = PIPE_BUF;
#else
constexpr size_t atomic_write_size = _POSIX_PIPE_BUF;
#endif

// The held bytes [0, torn_rest) are the rest of a line that a file took
// only part of: it goes out before anything else.
size_t torn_rest = 0;

bool holding = false;
bool exit_flush_registered = false;
const output_wait* keyboard_wait = nullptr;  // how to wait with the keyboard read meanwhile
bool (*act_on_signal)() = nullptr;
bool given_up = false;  // the output did not move while the program was ending: lines were lost

// Standard output as the session set it (its own descriptor of a terminal)
// or, the first time it is needed, as it is.
output_target target;
bool target_known = false;

const output_target& output()
{
    if (!target_known) {
        target = shared_target(STDOUT_FILENO);
        target_known = true;
    }
    return target;
}

// A shared descriptor that is not a file is looked at before each write,
// so that a write blocks (for a slice at most) only where another writer
// took the room.
bool looked_at_first(const output_target& out)
{
    return !out.ours && out.kind != output_kind::file;
}

enum class cr_rule { unknown, terminal_adds_cr, program_adds_cr };
cr_rule output_cr = cr_rule::unknown;

extern "C" {
static void flush_output_at_exit()
{
    finish_output();
}
}

void drop_held()
{
    end = 0;
    written = 0;
    torn_rest = 0;
}

// The held bytes up to the last line end within atomic_write_size bytes:
// a write cut short then leaves whole lines, and the first piece after it
// is the rest of that line.
size_t chunk_at_line_end()
{
    size_t size = end - written;
    if (size <= atomic_write_size)
        return size;
    for (size_t length = atomic_write_size; length > 0; --length)
        if (held_bytes[written + length - 1] == '\n')
            return length;
    return atomic_write_size;
}

// One write of what is held: on a shared descriptor that is not a file, a
// piece cut at a line end, all of it elsewhere.
ssize_t write_held(const output_target& out, int& error_number)
{
    size_t size = looked_at_first(out) ? chunk_at_line_end() : end - written;
    ssize_t count = write_some(out, held_bytes + written, size);
    error_number = errno;
    if (count > 0)
        written += static_cast<size_t>(count);
    return count;
}

// A file that took part of a line and then no more (a full disk, a size
// limit) keeps what it has: the rest of that line stays held, to go out
// first if the file takes bytes again, so that lines never mix; the lines
// after it are dropped. Nothing the file held is cut.
void keep_torn_line()
{
    bool torn_now = written > 0 && held_bytes[written - 1] != '\n';
    if (!torn_now && torn_rest <= written) {
        drop_held();
        return;
    }
    size_t line_end = written;
    while (line_end < end && held_bytes[line_end++] != '\n') {
    }
    size_t rest = line_end - written;
    for (size_t i = 0; i < rest; ++i)
        held_bytes[i] = held_bytes[written + i];
    written = 0;
    end = rest;
    torn_rest = rest;
}

void drop_after_failure(const output_target& out)
{
    if (out.kind == output_kind::file)
        keep_torn_line();
    else
        drop_held();
}

// How far the output has come: when it last took bytes, and how many of
// them it had not taken then (-1 where that cannot be asked).
struct progress {
    long last_moved;
    int not_taken;
};

// Whether the other side took bytes since the output was last looked at:
// a pipe's reader frees room only a page at a time, so a reader that keeps
// reading may leave no room for a write for longer than the wait.
bool other_side_took_some(const output_target& out, progress& seen)
{
    int not_taken = bytes_not_taken(out);
    bool took = not_taken >= 0 && seen.not_taken >= 0 && not_taken < seen.not_taken;
    seen.not_taken = not_taken;
    if (took)
        seen.last_moved = milliseconds_now();
    return took;
}

enum class wait_result { writable, again, give_up };

// Waits until the output takes a write, reading the keyboard meanwhile
// once the reader has said how, unless at exit or the output is the
// program's own terminal: a terminal that does not take what it is sent
// sends no keys either, and keys left in its queue stay there, where a
// stop cannot let them be echoed. Once the program is ending,
// an output that has not moved for blocked_output_wait_ms is given up. A
// signal that came sends the caller back to act on it (again).
wait_result wait_until_writable(const output_target& out, progress& seen, bool at_exit)
{
    bool with_keyboard =
        !at_exit && keyboard_wait != nullptr && out.kind != output_kind::own_terminal;
    for (;;) {
        if (with_keyboard && keyboard_wait->keys_lost())
            return wait_result::give_up;
        bool ending = at_exit || (with_keyboard && keyboard_wait->ending());
        long deadline = ending ? seen.last_moved + blocked_output_wait_ms : -1;
        if (ending && milliseconds_now() >= deadline) {
            if (other_side_took_some(out, seen))
                continue;
            return wait_result::give_up;
        }
        bool writable = with_keyboard
                            ? keyboard_wait->until_writable(out.fd, deadline)
                            : (wait_ready_until(-1, out.fd, deadline) & fd_writable) != 0;
        if (writable)
            return wait_result::writable;
        if (signal_came())
            return wait_result::again;
    }
}

// Acts on a signal that came; a stop's time does not count against the
// output.
void act_on_signals(progress& seen)
{
    if (act_on_signal != nullptr && signal_came() && act_on_signal()) {
        seen.last_moved = milliseconds_now();
        seen.not_taken = -1;
    }
}

// Writes out what is held, acting on each signal that came before each
// write and wait. At exit the keyboard is no longer read, and an output
// that does not move is given up.
bool write_out(bool at_exit)
{
    const output_target& out = output();
    progress seen = {milliseconds_now(), -1};
    bool look_first = looked_at_first(out);
    while (written < end && !given_up) {
        act_on_signals(seen);
        if (written == end)
            break;  // written out on a way out meanwhile
        if (look_first && (wait_ready_until(-1, out.fd, 0) & fd_writable) == 0) {
            seen.not_taken = bytes_not_taken(out);
            wait_result result = wait_until_writable(out, seen, at_exit);
            given_up = result == wait_result::give_up;
            look_first = result != wait_result::writable;
            continue;
        }
        int error_number = 0;
        ssize_t count = write_held(out, error_number);
        if (count > 0) {
            seen.last_moved = milliseconds_now();
        } else if (write_failed(count, error_number)) {
            drop_after_failure(out);
            return false;
        }
        look_first = looked_at_first(out) || count < 0;
    }
    bool whole = written == end && !given_up;
    drop_held();
    return whole;
}

}  // namespace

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

char* output_room(size_t size)
{
    if (given_up)
        return nullptr;
    if (!exit_flush_registered) {
        exit_flush_registered = true;
        atexit(flush_output_at_exit);
    }
    if (size > held_output_size - end)
        flush_output();
    return size <= held_output_size - end ? held_bytes + end : nullptr;
}

bool add_output(size_t size)
{
    end = end + size;
    return holding || flush_output();
}

bool flush_output()
{
    return write_out(false);
}

bool finish_output()
{
    write_out(true);
    return !given_up;
}

void output_wait_with(const output_wait* wait)
{
    keyboard_wait = wait;
}

void output_on_signal(bool (*act)())
{
    act_on_signal = act;
}

void output_through(const output_target& own)
{
    target = own;
    target_known = true;
}

void flush_output_within(long deadline)
{
    const output_target& out = output();
    while (written < end && deadline > milliseconds_now() &&
           wait_ready_through_signals(-1, out.fd, deadline) != 0) {
        int error_number = 0;
        ssize_t count = write_held(out, error_number);
        if (write_failed(count, error_number)) {
            drop_after_failure(out);
            break;
        }
    }
    if (written == end)
        drop_held();
}
