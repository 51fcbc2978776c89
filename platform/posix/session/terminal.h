// The controlling terminal as the keyboard. It is opened once and held; its
// input processing is off from the first open until the process ends, and its
// previous mode comes back on every way out that can be caught.
#ifndef KEYCOUNT_TERMINAL_H
#define KEYCOUNT_TERMINAL_H

#include <stddef.h>

// Opens /dev/tty and switches its input processing off; later calls only
// report how the first one went.
bool terminal_open();

// Reads the bytes waiting, at most size of them, after waiting up to
// timeout_ms for the first (a negative timeout waits for ever). Returns the
// number read, 0 when none came in time, or -1 when the terminal cannot be
// read any more.
int terminal_read(unsigned char* buffer, int size, int timeout_ms);

// The same, on a way out: a hang-up is only reported, with -1, and no
// signal is acted on.
int terminal_read_on_way_out(unsigned char* buffer, int size, int timeout_ms);

// The bytes waiting in the terminal's input queue, or -1 where the system
// cannot say.
int terminal_bytes_waiting();

// Waits up to timeout_ms (negative: for ever) until output_fd takes a write
// or, if keyboard, the terminal has bytes or hung up: fd_writable plus
// fd_readable (wait_ready.h) for what came, 0 when neither did.
int terminal_wait_with_output(int output_fd, bool keyboard, int timeout_ms);

// What must happen before the mode goes back, for good (on the way out) or
// for a stop: the reader drains the answer to its query there. At most one.
void terminal_before_giving_back(void (*action)(bool for_good));

// Whether the terminal is in our input mode now (we are in its foreground
// and not stopped).
bool terminal_in_our_mode();

// Switches the terminal's keyboard protocol on (flag 1) from now on: pushed
// whenever we hold the terminal, popped whenever we give it back (exit,
// every ending signal, a stop). False, and the protocol is not used, when
// the push did not go out.
bool terminal_use_key_protocol();

// Whether the terminal takes escape sequences: all do but the one that TERM
// names "dumb" (an editor's shell buffer, say), which shows them as text and
// answers no query. TERM unset is no sign of one: terminals set it, and a
// program started with an emptied environment still runs in a real one.
bool terminal_takes_sequences();

// Whether the program runs in a remote session: ssh sets SSH_CONNECTION
// and, with a terminal, SSH_TTY, and both pass to what runs in it (tmux or
// screen on the remote side among them).
bool terminal_remote_session();

// The terminal's height in lines, or 24 where it does not say.
int terminal_rows();

// Writes all of text to the terminal itself; a signal that comes meanwhile
// is acted on.
bool terminal_write(const char* text, size_t size);

// The terminal's erase character, which its Backspace key sends.
unsigned char terminal_erase_char();

// Why the terminal could not be opened or read.
const char* terminal_failure_reason();

#endif
