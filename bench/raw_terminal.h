// The controlling terminal with its input processing off, for the
// benchmark's own counters. Restored at exit.
#ifndef KEYCOUNT_BENCH_RAW_TERMINAL_H
#define KEYCOUNT_BENCH_RAW_TERMINAL_H

#include <termios.h>

// Opens /dev/tty and returns its descriptor, or -1; saved gets its mode.
int open_terminal(termios& saved);

// The mode with line input, echo, signal keys and CR/NL translation off.
termios raw_mode_of(termios mode);

// Opens /dev/tty, keeps its mode in saved and switches it to raw_mode_of;
// returns the descriptor, or -1.
int open_raw_terminal(termios& saved);

// The line end that reaches the terminal as exactly CR LF: "\n" where
// standard output is a terminal that adds the CR itself, "\r\n" elsewhere.
const char* exact_line_end();

#endif
