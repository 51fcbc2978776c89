#include "held_output.h"

#include <atomic>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include "wait_ready.h"
#include "write_all.h"

namespace {

// A signal handler reads these between any two steps of the program's own
// code, so they are lock-free atomics: the handler sees each store whole and
// in program order.
static_assert(std::atomic<size_t>::is_always_lock_free, "held output needs lock-free atomics");
static_assert(std::atomic<int>::is_always_lock_free, "held output needs lock-free atomics");

// The bytes held are held_bytes[written, end): end moves only once a line is
// whole, written only once write() has taken the bytes.
char held_bytes[held_output_size];
std::atomic<size_t> end{0};
std::atomic<size_t> written{0};
std::atomic<bool> writing{false};      // the program is inside write()
std::atomic<int> raise_afterwards{0};  // a signal that came during that write

// On a way out (an ending signal, a stop), what is held is written for at
// most this long: an output that no one reads (a frozen terminal window, a
// pipe to a stopped program) cannot keep the program from ending.
constexpr long way_out_write_ms = 500;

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
bool given_up = false;  // the output did not move while the program was ending

// Where standard output is the terminal itself: a descriptor of the
// program's own for it that never blocks, for the way out.
int way_out_fd = -1;

enum class cr_rule { unknown, terminal_adds_cr, program_adds_cr };
std::atomic<cr_rule> output_cr{cr_rule::unknown};

extern "C" {
static void flush_output_at_exit()
{
    finish_output();
}
}

void drop_held()
{
    end = 0;  // first, so that a handler in between sees nothing left to write
    written = 0;
}

// A write that took nothing, or failed for good.
bool write_failed(ssize_t count, int error_number)
{
    return count == 0 || (count < 0 && error_number != EINTR && error_number != EAGAIN);
}

// The held bytes up to the last line end within atomic_write_size bytes, so
// that a write cut short by the deadline leaves whole lines.
size_t way_out_chunk()
{
    size_t from = written;
    size_t size = end - from;
    if (size <= atomic_write_size)
        return size;
    for (size_t length = atomic_write_size; length > 0; --length)
        if (held_bytes[from + length - 1] == '\n')
            return length;
    return atomic_write_size;
}

void raise_deferred_signal()
{
    int signal_number = raise_afterwards.exchange(0);
    if (signal_number != 0)
        raise(signal_number);
}

// A write to a file is made whole, and so is one to the program's own
// terminal: a terminal that does not read what it is sent sends no keys
// either, and a signal gets out of that write, which it interrupts.
// Anything else (a pipe, a socket, another terminal) takes a write without
// blocking only once it is ready for one, and then only atomic_write_size
// bytes: the program then goes on reading keys while the output waits.
bool output_may_block()
{
    static int may_block = -1;
    if (may_block < 0) {
        struct stat status;
        bool regular = fstat(STDOUT_FILENO, &status) == 0 && S_ISREG(status.st_mode);
        int flags = fcntl(STDOUT_FILENO, F_GETFL);
        may_block = !regular && !(flags >= 0 && (flags & O_NONBLOCK)) ? 1 : 0;
    }
    return way_out_fd < 0 && may_block == 1;
}

// Waits until fd takes a write or reports an error (which the write then
// meets), or until the deadline (negative: none; one passed looks once).
// False on the deadline.
bool ready_before(int fd, long deadline)
{
    return wait_ready_until(-1, fd, deadline) != 0;
}

// Waits until fd takes a write, reading the keyboard meanwhile once the
// reader has said how. Once the program is ending, an output that has not
// moved since last_moved for blocked_output_wait_ms is given up (false).
bool wait_until_writable(int fd, long last_moved, bool at_exit)
{
    for (;;) {
        if (keyboard_wait != nullptr && keyboard_wait->keys_lost())
            return false;
        bool ending = at_exit || (keyboard_wait != nullptr && keyboard_wait->ending());
        long deadline = ending ? last_moved + blocked_output_wait_ms : -1;
        if (ending && milliseconds_now() >= deadline)
            return false;
        if (at_exit || keyboard_wait == nullptr)
            return ready_before(fd, deadline);
        if (keyboard_wait->until_writable(fd, deadline))
            return true;
    }
}

// One write of what is held, of no more than the output takes without
// blocking. A handler may have written the rest since the caller looked.
ssize_t write_held(int fd, int& error_number)
{
    writing = true;
    size_t from = written;
    size_t size = output_may_block() ? way_out_chunk() : end - from;
    ssize_t count = size > 0 ? write(fd, held_bytes + from, size) : 0;
    error_number = errno;
    if (count > 0)
        written = from + static_cast<size_t>(count);  // before a deferred handler runs
    writing = false;
    raise_deferred_signal();
    return count;
}

// Writes out what is held without ever blocking in write() on a pipe, so
// that the program can go on reading keys while the output waits.
bool write_out(bool at_exit)
{
    const int fd = STDOUT_FILENO;
    long last_moved = milliseconds_now();
    bool wait_first = output_may_block();
    while (written < end && !given_up) {
        if (wait_first && !ready_before(fd, 0)) {
            given_up = !wait_until_writable(fd, last_moved, at_exit);
            continue;  // a stop's handler may have written the rest meanwhile
        }
        int error_number = 0;
        ssize_t count = write_held(fd, error_number);
        if (count > 0)
            last_moved = milliseconds_now();
        else if (written < end && write_failed(count, error_number))
            break;
        wait_first = output_may_block() || (count < 0 && error_number == EAGAIN);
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

bool output_write_in_progress()
{
    return writing;
}

void raise_after_output_write(int signal_number)
{
    raise_afterwards = signal_number;
}

void write_way_out_through(int fd)
{
    way_out_fd = fd;
}

// Through the terminal's own descriptor, which never blocks, a write is
// tried first; standard output (a pipe, a file) is waited for before each
// write, and no write is larger than the room a pipe promises.
void flush_output_in_handler()
{
    if (writing)
        return;  // the program's own write goes on when the handler returns
    int saved_errno = errno;
    int fd = way_out_fd >= 0 ? way_out_fd : STDOUT_FILENO;
    long deadline = milliseconds_now() + way_out_write_ms;
    bool wait_first = way_out_fd < 0;
    while (written < end) {
        if (wait_first && !writable_before(fd, deadline))
            break;
        wait_first = true;
        size_t from = written;
        size_t size = way_out_fd >= 0 ? end - from : way_out_chunk();
        ssize_t count = write(fd, held_bytes + from, size);
        if (count > 0)
            written = from + static_cast<size_t>(count);
        else if (write_failed(count, errno))
            break;
    }
    errno = saved_errno;
}
