#include "posix_console.h"
#include "held_output.h"
#include "key_reader.h"
#include "terminal.h"
#include "wait_ready.h"

namespace {

static_assert(fd_readable == keyboard_ready && fd_writable == output_ready,
              "the terminal's wait says what came as the reader reads it");

void flush_before_wait()
{
    // Whatever the program printed goes out before the reader waits.
    flush_output();
}

const reader_terminal controlling_terminal = {
    terminal_open,   terminal_read,           terminal_read_on_way_out, terminal_write,
    terminal_in_our_mode, terminal_takes_sequences, terminal_use_key_protocol,
    terminal_erase_char, flush_before_wait,   milliseconds_now, terminal_wait_with_output,
    terminal_remote_session, terminal_bytes_waiting,
};

// The reader of the process, held from the first call to the end, and the
// codes it reads while the output does not move: a megabyte of them, more
// than anyone types or pastes while a pipe is not read.
key_reader reader;
constexpr int queue_capacity = 1 << 20;
unsigned char queued_codes[queue_capacity];
code_queue queue = {queued_codes, queue_capacity};

bool take_keys_until_writable(int fd, long deadline)
{
    return take_keys_until_writable(reader, fd, deadline);
}

bool end_in_hand()
{
    return end_in_hand(reader);
}

bool codes_lost()
{
    return codes_lost(reader);
}

const output_wait keyboard_meanwhile = {take_keys_until_writable, end_in_hand, codes_lost};

void drain_the_answer(bool for_good)
{
    drain_answer(reader, !for_good);
}

}  // namespace

int posix_console::_getch()
{
    if (reader.terminal == nullptr) {
        reader.terminal = &controlling_terminal;
        reader.queue = &queue;
        terminal_before_giving_back(drain_the_answer);
        output_wait_with(&keyboard_meanwhile);
    }
    int code = read_key_code(reader);
    // The count lines of a burst are written together, once its last code
    // is counted.
    hold_output(key_codes_in_hand(reader));
    return code;
}
