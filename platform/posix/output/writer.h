// The one write: every byte the program writes (count lines, the intro,
// the clear, requests, the pop, failure messages) goes out here, in writes
// that the loop makes (loop/event_loop.h), and none of them can block past
// its bound.
#ifndef KEYCOUNT_WRITER_H
#define KEYCOUNT_WRITER_H

#include <stddef.h>
#include <sys/types.h>

#include "output_target.h"

// One write of at most size bytes, with write()'s result and errno:
// - the program's own descriptor never blocks (EAGAIN where it takes
//   nothing); safe in a signal handler;
// - a regular file is written at once;
// - any other shared descriptor gets a blocking write that the write timer
//   ends within write_slice_ms (EINTR, or fewer bytes, where it could not
//   take them all by then).
ssize_t write_some(const output_target& target, const char* bytes, size_t size);

// A write that took nothing, or failed for good.
bool write_failed(ssize_t count, int error_number);

#endif
