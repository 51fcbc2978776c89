#include "held_output.h"

#include <atomic>
#include <errno.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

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

// Where standard output is the terminal itself: a descriptor of the
// program's own for it that never blocks, for the way out.
int way_out_fd = -1;

enum class cr_rule { unknown, terminal_adds_cr, program_adds_cr };
std::atomic<cr_rule> output_cr{cr_rule::unknown};

extern "C" void flush_output_at_exit()
{
    flush_output();
}

void drop_held()
{
    end = 0;  // first, so that a handler in between sees nothing left to write
    written = 0;
}

// One write of what is held; a non-blocking standard output (left so by
// another program) is waited for instead of spinning.
ssize_t write_held()
{
    size_t from = written;
    ssize_t count = write(STDOUT_FILENO, held_bytes + from, end - from);
    if (count > 0)
        written = from + static_cast<size_t>(count);
    if (count < 0 && errno == EAGAIN) {
        pollfd output = {STDOUT_FILENO, POLLOUT, 0};
        poll(&output, 1, -1);
    }
    return count;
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
    while (written < end) {
        writing = true;
        ssize_t count = write_held();
        int error_number = errno;
        writing = false;
        raise_deferred_signal();
        if (write_failed(count, error_number)) {
            drop_held();
            return false;
        }
    }
    drop_held();
    return true;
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
