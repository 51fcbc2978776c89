#include <stdio.h>
#include <unistd.h>

#include "held_output.h"
#include "posix_console.h"
#include "terminal.h"
#include "wait_ready.h"
#include "writer.h"

namespace {

// Standard error that takes nothing (a full pipe) cannot keep the program
// from ending: the message is given up after this long, or at a signal.
constexpr long failure_message_wait_ms = 1000;

}  // namespace

int posix_console::keyboard_failure(const char* program)
{
    flush_output();
    char line[256];
    int length = snprintf(line, sizeof line, "%s: cannot read the keyboard: %s\n", program,
                          terminal_failure_reason());
    if (length <= 0)
        return key_read_failed;
    size_t size = static_cast<size_t>(length);
    write_until(shared_target(STDERR_FILENO), line, size < sizeof line ? size : sizeof line - 1,
                milliseconds_now() + failure_message_wait_ms, true);
    return key_read_failed;
}
