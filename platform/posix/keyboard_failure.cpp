/*
 * Reports a keyboard failure in one line on standard error, after flushing the held output, and
 * returns key_read_failed.
 */
#include <stdio.h>
#include <unistd.h>

#include "held_output.h"
#include "posix_console.h"
#include "terminal.h"
#include "write_all.h"

int posix_console::keyboard_failure(const char* program)
{
    flush_output();
    char line[256];
    int length = snprintf(line, sizeof line, "%s: cannot read the keyboard: %s\n", program,
                          terminal_failure_reason());
    if (length <= 0)
        return key_read_failed;
    size_t size = static_cast<size_t>(length);
    // snprintf returns the uncut length, so an overlong line is sent as its first 255 bytes.
    write_all(STDERR_FILENO, line, size < sizeof line ? size : sizeof line - 1);
    return key_read_failed;
}
