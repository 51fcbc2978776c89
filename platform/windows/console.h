// The console as the programs use it on Windows: the runtime's own _getch,
// printf and system.
#ifndef KEYCOUNT_CONSOLE_H
#define KEYCOUNT_CONSOLE_H

#include <conio.h>
#include <stdio.h>
#include <stdlib.h>

#include "key_codes.h"

// Writes "<program>: cannot read the keyboard" to standard error and returns
// the exit status for that failure.
int keyboard_failure(const char* program);

// Windows keeps all 32 bits of a process exit status.
inline int exit_status(int count)
{
    return count;
}

#endif
