#include "event_loop.h"
#include "posix_console.h"

// The loop reads the terminal until a code is in hand.
int posix_console::_getch()
{
    return loop_next_code();
}
