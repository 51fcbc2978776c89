// The console as the programs use it on a POSIX terminal: the same names as
// on Windows, taken from the platform layer's own namespace.
#ifndef KEYCOUNT_CONSOLE_H
#define KEYCOUNT_CONSOLE_H

#include "posix_console.h"

using posix_console::_getch;
using posix_console::exit_status;
using posix_console::keyboard_failure;
using posix_console::printf;
using posix_console::system;

#endif
