// Standard output's bytes on their way: the count lines are held back while
// the reader has more key codes in hand, and go out together once the last
// is counted. A text is held only once it is whole. This is only the
// buffer and its rules; the loop writes it out (loop/event_loop.h).
#ifndef KEYCOUNT_HELD_OUTPUT_H
#define KEYCOUNT_HELD_OUTPUT_H

#include <stddef.h>

#include "output_target.h"

// The most bytes held at once; a line that does not fit sends what is held
// on first.
constexpr size_t held_output_size = 65536;

// Standard output as the session set it (its own descriptor of a terminal)
// or, the first time it is needed, as it is.
const output_target& output();

// Where standard output is a terminal, the count lines go out through the
// terminal session's own descriptor of it, which never blocks; the
// descriptor the shell shares is never changed.
void output_through(const output_target& own);

// Whether standard output is a terminal that turns each LF into CR LF
// itself, as read when the program last took the terminal (or at the first
// call, before it has).
bool output_adds_cr();

// Reads standard output's mode again; the session calls it each time it
// takes the terminal.
void read_output_mode();

// Whether lines are held: true while more codes are already in hand.
void hold_output(bool more_codes_in_hand);
bool output_held();

// Room for size more bytes (at most held_output_size) after what is held;
// nullptr where they do not fit (the caller writes out what is held first)
// or the output was given up. The text written there is held only once
// add_output adds it, whole.
char* output_room(size_t size);
void add_output(size_t size);

// Whether bytes wait to go out, and the next piece to write: on a shared
// descriptor that is not a file a piece cut at a line end within what a
// pipe takes at once, all of it elsewhere; only_rest_of_line: just the rest
// of the line a write cut.
bool output_waiting();
struct output_piece {
    const char* bytes;
    size_t size;
};
output_piece next_piece(bool only_rest_of_line);

// Whether a write cut the last line that went out.
bool line_cut();

// What a write of a piece did: count bytes taken, or a failure that is for
// good. A file that took part of a line and then no more (a full disk, a
// size limit) keeps what it has: the rest of that line stays held, to go
// out first if the file takes bytes again, so that lines never mix; the
// lines after it are dropped. Nothing the file held is cut. Elsewhere what
// is held is dropped.
void output_took(size_t count);
void output_failed();

// An output that did not move while the program was ending: what is held
// is lost, and so is everything printed after.
void give_output_up();
bool output_given_up();

#endif
