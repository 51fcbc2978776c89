// The console calls of the programs, as the Windows runtime gives them, with
// the same behaviour, built on the controlling terminal. They live in a
// namespace of their own so that they never clash with the C library's
// printf and system.
#ifndef KEYCOUNT_POSIX_CONSOLE_H
#define KEYCOUNT_POSIX_CONSOLE_H

#include "key_codes.h"

namespace posix_console {

// One key code from the terminal's keyboard, without echo and without Enter:
// 0 to 255, or key_read_failed when the terminal cannot be read.
int _getch();

// Formatted output to standard output in text mode: each "\n" goes out as
// CR LF, and the text is written out before the call returns.
int printf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Runs "cls": clears the terminal and puts the cursor at the top left.
// Other commands are refused with -1.
int system(const char* command);

// Writes "<program>: cannot read the keyboard: <reason>" to standard error
// and returns the exit status for that failure.
int keyboard_failure(const char* program);

// A POSIX exit status keeps 8 bits: a count past 255 exits 255.
inline int exit_status(int count)
{
    return count > 255 ? 255 : count;
}

}  // namespace posix_console

#endif
