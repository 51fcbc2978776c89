#include "held_output.h"

#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#if defined(__sun)
#include <sys/filio.h>  // FIONREAD
#endif
#include <termios.h>
#include <unistd.h>

#include "signal_events.h"
#include "wait_ready.h"
#include "write_all.h"

namespace {

// The bytes held are held_bytes[written, end): end moves only once a text
// is whole, written only once write() has taken the bytes.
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

bool holding = false;
bool exit_flush_registered = false;
const output_wait* keyboard_wait = nullptr;  // how to wait with the keyboard read meanwhile
void (*act_on_signal)() = nullptr;
bool given_up = false;  // the output did not move while the program was ending: lines were lost

// How standard output is written:
// - a regular file takes each write whole at once;
// - the program's own terminal is written through the session's descriptor,
//   whole, blocking: a terminal that does not read what it is sent sends no
//   keys either, and a signal ends that write;
// - anything else (a pipe, a socket, another terminal) is written only once
//   it is ready, and then at most atomic_write_size bytes cut at a line end,
//   so that the program goes on reading keys while it waits. Whether the
//   descriptor is non-blocking is not asked: the parent may change it.
enum class output_kind { unknown, file, own_terminal, waited_for };
output_kind kind = output_kind::unknown;
int output_fd_of_terminal = -1;  // the terminal session's, where it gave one

output_kind kind_of_output()
{
    if (kind == output_kind::unknown) {
        struct stat status;
        bool regular = fstat(STDOUT_FILENO, &status) == 0 && S_ISREG(status.st_mode);
        kind = regular ? output_kind::file : output_kind::waited_for;
    }
    return kind;
}

int output_fd()
{
    return output_fd_of_terminal >= 0 ? output_fd_of_terminal : STDOUT_FILENO;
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
}

// A write that took nothing, or failed for good.
bool write_failed(ssize_t count, int error_number)
{
    return count == 0 || (count < 0 && error_number != EINTR && error_number != EAGAIN);
}

// The held bytes up to the last line end within atomic_write_size bytes:
// a write cut short by a deadline then leaves whole lines, and the first
// piece after a write cut short is the rest of that line.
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

// One write of what is held: at most a piece cut at a line end where the
// output is waited for or the write is bounded, all of it elsewhere.
ssize_t write_held(int fd, bool cut, int& error_number)
{
    size_t size = cut ? chunk_at_line_end() : end - written;
    ssize_t count = !cut && kind_of_output() == output_kind::own_terminal
                        ? write_letting_signals_through(fd, held_bytes + written, size)
                        : write(fd, held_bytes + written, size);
    error_number = errno;
    if (count > 0)
        written += static_cast<size_t>(count);
    return count;
}

// How far the output has come: when it last took bytes, and how much its
// pipe held then (-1 where that cannot be asked).
struct progress {
    long last_moved;
    int queued;
};

// The bytes waiting in a pipe or socket for its reader. FIONREAD on a
// pipe's writing end answers on Linux and the BSDs; elsewhere it fails,
// and only the writes show progress.
int bytes_queued(int fd)
{
#ifdef FIONREAD  // illumos declares it in <sys/filio.h>, included above
    int queued = 0;
    return ioctl(fd, FIONREAD, &queued) == 0 ? queued : -1;
#else
    (void)fd;
    return -1;
#endif
}

// Whether the reader took bytes since the output was last looked at: it
// frees room only a page at a time, so a reader that keeps reading may
// leave no room for a write for longer than the wait.
bool reader_took_some(int fd, progress& output)
{
    int queued = bytes_queued(fd);
    bool took = queued >= 0 && output.queued >= 0 && queued < output.queued;
    output.queued = queued;
    if (took)
        output.last_moved = milliseconds_now();
    return took;
}

enum class wait_result { writable, again, give_up };

// Waits until fd takes a write, reading the keyboard meanwhile once the
// reader has said how, unless at exit. Once the program is ending, an
// output that has not moved for blocked_output_wait_ms is given up. A
// signal that came sends the caller back to act on it (again), but at exit.
wait_result wait_until_writable(int fd, progress& output, bool at_exit)
{
    bool with_keyboard = !at_exit && keyboard_wait != nullptr;
    for (;;) {
        if (with_keyboard && keyboard_wait->keys_lost())
            return wait_result::give_up;
        bool ending = at_exit || (with_keyboard && keyboard_wait->ending());
        long deadline = ending ? output.last_moved + blocked_output_wait_ms : -1;
        if (ending && milliseconds_now() >= deadline) {
            if (reader_took_some(fd, output))
                continue;
            return wait_result::give_up;
        }
        bool writable = with_keyboard ? keyboard_wait->until_writable(fd, deadline)
                                      : (wait_ready_until(-1, fd, deadline) & fd_writable) != 0;
        if (writable)
            return wait_result::writable;
        if (!at_exit && signal_came())
            return wait_result::again;
    }
}

// A file that took part of a line and then no more (a full disk, a size
// limit) is cut back to the end of its last whole line.
void cut_torn_line(int fd)
{
    size_t line_start = written;
    while (line_start > 0 && held_bytes[line_start - 1] != '\n')
        --line_start;
    off_t torn = static_cast<off_t>(written - line_start);
    off_t size = lseek(fd, 0, SEEK_CUR);
    if (torn > 0 && size >= torn && ftruncate(fd, size - torn) != 0)
        return;  // the file keeps its torn line: nothing more can be done
}

void act_on_signals()
{
    if (act_on_signal != nullptr && signal_came())
        act_on_signal();
}

// Writes out what is held. In the program's run, a signal that came is
// acted on before each write and wait; at exit the output is bounded: the
// terminal's descriptor is made non-blocking, and an output that does not
// move is given up.
bool write_out(bool at_exit)
{
    const output_kind how = kind_of_output();
    const int fd = output_fd();
    if (at_exit && how == output_kind::own_terminal)
        set_blocking(fd, false);
    const bool cut = how == output_kind::waited_for || at_exit;
    progress output = {milliseconds_now(), -1};
    bool wait_first = how == output_kind::waited_for;
    while (written < end && !given_up) {
        if (!at_exit) {
            act_on_signals();
            if (how == output_kind::own_terminal)
                blocking_again(fd);
        }
        if (wait_first && (wait_ready_until(-1, fd, 0) & fd_writable) == 0) {
            output.queued = bytes_queued(fd);
            wait_result result = wait_until_writable(fd, output, at_exit);
            given_up = result == wait_result::give_up;
            wait_first = result != wait_result::writable;
            continue;
        }
        int error_number = 0;
        ssize_t count = write_held(fd, cut, error_number);
        if (count > 0)
            output.last_moved = milliseconds_now();
        else if (written < end && write_failed(count, error_number)) {
            if (how == output_kind::file)
                cut_torn_line(fd);
            break;
        }
        wait_first = how == output_kind::waited_for || (count < 0 && error_number == EAGAIN);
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
    if (size > held_output_size - end && !flush_output())
        return nullptr;
    return held_bytes + end;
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

void output_on_signal(void (*act)())
{
    act_on_signal = act;
}

void output_through(int fd, bool own_terminal)
{
    output_fd_of_terminal = fd;
    kind = own_terminal ? output_kind::own_terminal : output_kind::waited_for;
}

void flush_output_within(long deadline)
{
    const int fd = output_fd();
    bool was_blocking = kind_of_output() == output_kind::own_terminal && set_blocking(fd, false);
    while (written < end && writable_before(fd, deadline)) {
        int error_number = 0;
        ssize_t count = write_held(fd, true, error_number);
        if (count <= 0 && write_failed(count, error_number)) {
            drop_held();
            break;
        }
    }
    if (was_blocking)
        set_blocking(fd, true);
    if (written == end)
        drop_held();
}
