#include <string.h>

#include "event_loop.h"
#include "posix_console.h"
#include "terminal.h"

namespace {

// Cursor home, erase the display, erase the scrollback: what the usual
// clear-screen command writes for xterm-like terminals.
constexpr char clear_sequence[] = "\x1b[H\x1b[2J\x1b[3J";

// A terminal that takes no sequences cannot be cleared: as close as it
// comes is a screenful of empty lines, with the counts below them.
bool scroll_away()
{
    int rows = terminal_rows();
    for (int row = 0; row < rows; ++row)
        if (!loop_write_to_terminal("\r\n", 2))
            return false;
    return true;
}

}  // namespace

// The only command the programs run is the console's "cls". It goes to the
// terminal itself, so a redirected stdout gets no control bytes, and no
// program is looked up on PATH.
int posix_console::system(const char* command)
{
    if (command == nullptr || strcmp(command, "cls") != 0)
        return -1;
    if (!terminal_takes_sequences())
        return scroll_away() ? 0 : -1;
    return loop_write_to_terminal(clear_sequence, sizeof clear_sequence - 1) ? 0 : -1;
}
