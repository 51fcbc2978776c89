#include "held_output.h"

#include <atomic>
#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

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

bool holding = false;
bool exit_flush_registered = false;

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

bool write_output(const char* text, size_t size)
{
    if (!exit_flush_registered) {
        exit_flush_registered = true;
        atexit(flush_output_at_exit);
    }
    if (size > held_output_size - end && !flush_output())
        return false;
    memcpy(held_bytes + end, text, size);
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

void flush_output_in_handler()
{
    int saved_errno = errno;
    while (written < end) {
        ssize_t count = write_held();
        if (write_failed(count, errno))
            break;
    }
    errno = saved_errno;
}
