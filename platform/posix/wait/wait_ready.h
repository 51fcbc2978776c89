// The monotonic clock, and waiting until descriptors are ready.
#ifndef KEYCOUNT_WAIT_READY_H
#define KEYCOUNT_WAIT_READY_H

// Milliseconds on the monotonic clock. Safe in a signal handler.
long milliseconds_now();

constexpr int fd_readable = 1;
constexpr int fd_writable = 2;
constexpr int signal_in_wait = 4;

// Waits until read_fd has input (or an end of file or an error to report)
// or write_fd takes a write, until the deadline in milliseconds_now()'s time
// (negative: none; one already passed still looks once). Either descriptor
// may be -1. The signals the main flow holds back are let through for the
// wait, and one that comes ends it (one that came before is the caller's
// to look for first: signal_came()). Returns the sum of the flags of those
// ready, plus signal_in_wait when a signal ended the wait; 0 at the
// deadline. A descriptor that cannot be waited for counts as ready, so that
// the read or write meets its error.
int wait_ready_until(int read_fd, int write_fd, long deadline);

// The same, but a signal does not end the wait: a way out's bounded wait,
// which acts on no signal. Never returns signal_in_wait.
int wait_ready_through_signals(int read_fd, int write_fd, long deadline);

// Whether fd has hung up, looked at without waiting. poll() cannot serve a
// terminal on macOS: there the hang-up shows as an end of file instead.
bool hung_up(int fd);

#endif
