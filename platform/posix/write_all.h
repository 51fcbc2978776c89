// Writing a whole buffer to a file descriptor.
#ifndef KEYCOUNT_WRITE_ALL_H
#define KEYCOUNT_WRITE_ALL_H

#include <stddef.h>

// Writes all of text, going on after partial writes and interruptions;
// false on the first real error.
bool write_all(int fd, const char* text, size_t size);

// The same on a descriptor that never blocks, for at most timeout_ms;
// returns how many bytes went out, fewer when the time ran out or a write
// failed.
size_t write_within(int fd, const char* text, size_t size, long timeout_ms);

// Whether fd takes a write (or has an error for it) before the deadline, in
// milliseconds_now()'s time (wait_ready.h), waiting for it; a signal does
// not end the wait.
bool writable_before(int fd, long deadline);

// Makes fd blocking or not; returns whether it was blocking before. Safe in
// a signal handler.
bool set_blocking(int fd, bool blocking);

#endif
