// The one loop: every wait, every read of the terminal, every write and
// every action on what the signal handlers recorded happens in it. The
// console's calls run it until their condition holds: a code in hand, the
// held lines out, a text written; the exit and each signal's way out run
// it within their bounds.
#ifndef KEYCOUNT_EVENT_LOOP_H
#define KEYCOUNT_EVENT_LOOP_H

#include <stddef.h>

// The next key code, 0 to 255, or key_read_failed when the terminal cannot
// be read. The terminal is opened at the first call.
int loop_next_code();

// Writes out the lines held, reading keys meanwhile where that leaves the
// user's terminal alone. False when a write failed or the output was
// given up.
bool loop_flush();

// Writes text to the terminal itself, after the lines held; false where it
// is not open or does not take it.
bool loop_write_to_terminal(const char* text, size_t size);

// Writes a message to standard error, for at most within_ms.
void loop_write_message(const char* text, size_t size, long within_ms);

#endif
