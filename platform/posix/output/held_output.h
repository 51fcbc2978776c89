// Standard output as the text-mode writer uses it: the count lines are held
// back while the reader has more key codes in hand, and everything held goes
// out in one write before the reader waits again. A text is held only once
// it is whole, and a write cut short is followed by the rest of its line
// before anything else is done with the output.
//
// Only the main flow writes here. Where it waits for the output or a write
// of it returns early, a signal that came is acted on first (the terminal
// session's output_on_signal action), and the write goes on from where it
// was.
#ifndef KEYCOUNT_HELD_OUTPUT_H
#define KEYCOUNT_HELD_OUTPUT_H

#include <stddef.h>

#include "output_target.h"

// The most bytes held at once; a line that does not fit sends what is held
// on first.
constexpr size_t held_output_size = 65536;

// Whether standard output is a terminal that turns each LF into CR LF
// itself, as read when the program last took the terminal (or at the first
// call, before it has).
bool output_adds_cr();

// Reads standard output's mode again; the terminal session calls it each
// time it takes the terminal.
void read_output_mode();

// Whether lines are held: the reader says so before it hands out a code,
// true while more codes are already in hand.
void hold_output(bool more_codes_in_hand);

// Room for size more bytes (at most held_output_size) after what is held,
// once what is held has been written out where they would not fit; nullptr
// when that write failed. The text written there is held only once
// add_output adds it, whole.
char* output_room(size_t size);

// Adds the first size bytes of the room to what is held, and writes it all
// out unless lines are held. False when a write failed; what was held is
// then dropped.
bool add_output(size_t size);

// Writes out everything held, going on after partial writes. A file that
// takes part of a line and then fails keeps it: the rest of that line stays
// held and goes out first at the next write. Where
// standard output does not take it (a pipe that no one reads), it waits
// through output_wait_with's wait, so that the keyboard is still read.
// False when a write failed (what was held is dropped) or the output was
// given up.
bool flush_output();

// How the program waits for a standard output that does not take what is
// held: the reader goes on reading the keyboard meanwhile.
struct output_wait {
    // Waits until fd takes a write (true), or until keys came, a signal
    // came or the deadline in milliseconds_now()'s time passed (false); a
    // negative deadline is none.
    bool (*until_writable)(int fd, long deadline);
    // Whether the key that ends the program is in hand: the output is then
    // given up once it has not moved for blocked_output_wait_ms.
    bool (*ending)();
    // Whether keys were lost, which gives the output up at once.
    bool (*keys_lost)();
};
void output_wait_with(const output_wait* wait);

// What the main flow does when a signal came while it writes or waits
// here: it may write out what is held (flush_output_within) and stop
// (true), or end the process. Acted on at exit too, where a stop stops.
void output_on_signal(bool (*act)());

// Where standard output is a terminal, the count lines go out through the
// terminal session's own descriptor of it, which never blocks; the
// descriptor the shell shares is never changed. Elsewhere standard output
// is written as it is (output_target.h, writer.h).
void output_through(const output_target& own);

// Once the program is ending, an output that does not move for this long
// is given up: the lines still held are lost, and so are the lines that
// come after. A pipe that no one reads cannot keep Esc from ending the
// program. A pipe whose reader takes what it holds moves, even where the
// system frees its room only a page at a time.
constexpr long blocked_output_wait_ms = 1000;

// On the way out at exit: writes out what is held, unless the output does
// not move for blocked_output_wait_ms. False when count lines were lost
// (now or before) because the output did not move; a write that failed
// (standard output closed, say) is no loss here, as on Windows.
bool finish_output();

// On a way out (a signal, a stop): writes out what is held until the
// deadline at most (and a write slice more), in milliseconds_now()'s time,
// without reading the keyboard and without acting on signals; the rest
// stays held.
void flush_output_within(long deadline);

#endif
