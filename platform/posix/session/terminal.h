// The controlling terminal as the keyboard: opened once and held, its input
// processing off while the program holds it, and its previous mode given
// back on every way out. The session keeps the terminal's state and makes
// the changes that never wait (the mode, the dispositions); the loop does
// every read, write and wait (loop/event_loop.h).
#ifndef KEYCOUNT_TERMINAL_H
#define KEYCOUNT_TERMINAL_H

#include <stddef.h>

#include "output_target.h"

// Opens /dev/tty, installs the signal actions and takes the mode where the
// program is in the terminal's foreground; later calls only report how the
// first one went.
bool terminal_open();
bool terminal_opened();

// The session's own descriptor of the terminal, which never blocks.
const output_target& terminal_target();

// Takes the terminal when the program is in its foreground group, keeping
// the mode it has now for the restore; true when it took it now (the
// caller then pushes the protocol, where it is used). Nothing takes it
// again once it went back for good.
bool take_terminal_mode();

// Gives the mode back (the caller has popped the protocol first); for
// good: no continue takes it again.
void give_terminal_mode_back(bool for_good);

// Whether the terminal is in our input mode now (we are in its foreground
// and not stopped), and whether it went back for good.
bool terminal_in_our_mode();
bool terminal_given_back_for_good();

// The bytes waiting in the terminal's input queue, or -1 where the system
// cannot say.
int terminal_bytes_waiting();

// Whether another process group holds the terminal's foreground.
bool terminal_in_background();

// The keyboard protocol's flags: whether the program uses them, and
// whether they are pushed now. A push that went out in part is popped as
// well; one that went out not at all is not.
void use_key_protocol(bool used);
bool key_protocol_used();
bool key_protocol_pushed();
void note_key_protocol_pushed(bool pushed);
struct request_text {
    const char* text;
    size_t size;
};
request_text push_request();
request_text pop_request();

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

// The terminal's erase character, which its Backspace key sends.
unsigned char terminal_erase_char();

// Whether a signal was ignored when the program started: it stays ignored.
bool ignored_at_start(int signal_number);

// What went wrong with the terminal, and why it could not be read.
void note_terminal_failure(int error_number);
void note_terminal_hang_up();
bool terminal_hung_up();
const char* terminal_failure_reason();

#endif
