#include "posix_console.h"
#include "held_output.h"
#include "key_reader.h"
#include "terminal.h"
#include "write_all.h"

namespace {

void flush_before_wait()
{
    // Whatever the program printed goes out before the reader waits.
    flush_output();
}

const reader_terminal controlling_terminal = {
    terminal_open,   terminal_read,           terminal_read_on_way_out, terminal_write,
    terminal_in_our_mode, terminal_takes_sequences, terminal_use_key_protocol,
    terminal_erase_char, flush_before_wait,   milliseconds_now,
};

// The reader of the process, held from the first call to the end.
key_reader reader;

void drain_the_answer()
{
    drain_answer(reader);
}

}  // namespace

int posix_console::_getch()
{
    if (reader.terminal == nullptr) {
        reader.terminal = &controlling_terminal;
        terminal_before_giving_back_for_good(drain_the_answer);
    }
    int code = read_key_code(reader);
    // The count lines of a burst are written together, once its last code
    // is counted.
    hold_output(key_codes_in_hand(reader));
    return code;
}
