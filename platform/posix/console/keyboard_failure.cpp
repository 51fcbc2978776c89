#include <stdio.h>

#include "event_loop.h"
#include "posix_console.h"
#include "terminal.h"

namespace {

// Standard error that takes nothing (a full pipe) cannot keep the program
// from ending: the message is given up after this long, or at a signal.
constexpr long failure_message_wait_ms = 1000;

}  // namespace

int posix_console::keyboard_failure(const char* program)
{
    loop_flush();
    char line[256];
    int length = snprintf(line, sizeof line, "%s: cannot read the keyboard: %s\n", program,
                          terminal_failure_reason());
    if (length <= 0)
        return key_read_failed;
    size_t size = static_cast<size_t>(length);
    loop_write_message(line, size < sizeof line ? size : sizeof line - 1, failure_message_wait_ms);
    return key_read_failed;
}
