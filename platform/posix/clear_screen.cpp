#include <string.h>

#include "held_output.h"
#include "posix_console.h"
#include "terminal.h"

namespace {

// Cursor home, erase the display, erase the scrollback: what the usual
// clear-screen command writes for xterm-like terminals.
constexpr char clear_sequence[] = "\x1b[H\x1b[2J\x1b[3J";

}  // namespace

// The only command the programs run is the console's "cls". It goes to the
// terminal itself, so a redirected stdout gets no control bytes, and no
// program is looked up on PATH.
int posix_console::system(const char* command)
{
    if (command == nullptr || strcmp(command, "cls") != 0)
        return -1;
    flush_output();
    return terminal_write(clear_sequence, sizeof clear_sequence - 1) ? 0 : -1;
}
