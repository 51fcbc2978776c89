#include "posix_console.h"
#include "held_output.h"
#include "key_decoder.h"
#include "terminal.h"

namespace {

// A lone ESC is the Esc key when nothing follows it within this wait;
// terminals write a whole sequence at once.
constexpr int esc_wait_ms = 40;
// Once ESC [ or ESC O has come, the rest is on its way.
constexpr int sequence_wait_ms = 500;

// A burst of keys is taken in reads of up to this many bytes; the count
// lines of one read go out together in one write.
constexpr int read_size = 4096;

// Asks whether the terminal has the keyboard protocol (CSI ? u), then for
// its device attributes (CSI c), which every terminal answers: a flags
// answer before that one means it has the protocol.
constexpr char protocol_query[] = "\x1b[?u\x1b[c";

enum class protocol_state { not_asked, asked, in_use, absent };

// Codes decoded but not yet handed out (the second code of a pair, for one),
// and the bytes read beyond the current key; both wait for the next call.
struct key_reader {
    bool started = false;
    bool failed = false;
    protocol_state protocol = protocol_state::not_asked;
    key_decoder decoder;
    decoded_codes ready;
    int next_ready = 0;
    unsigned char bytes[read_size] = {};
    int byte_count = 0;
    int next_byte = 0;
};

// The reader of the process, held from the first call to the end.
key_reader reader;

int wait_ms(key_wait wait)
{
    switch (wait) {
    case key_wait::short_wait: return esc_wait_ms;
    case key_wait::sequence_rest: return sequence_wait_ms;
    default: return -1;
    }
}

bool start_reader()
{
    reader.started = true;
    if (!terminal_open())
        return false;
    reader.decoder = make_key_decoder(terminal_erase_char());
    return true;
}

// The query goes out once we hold the terminal: in the background its
// answer would reach the shell, and without our mode it would be echoed.
void ask_for_protocol()
{
    if (reader.protocol == protocol_state::not_asked && terminal_in_our_mode()) {
        reader.protocol = protocol_state::asked;
        terminal_write(protocol_query, sizeof protocol_query - 1);
    }
}

// The answers to the query come among the keys and are no keys; the first
// one decides. Keys read before it came the legacy way, as they still do
// on a terminal without the protocol.
void take_reply(terminal_reply reply)
{
    if (reply == terminal_reply::none || reader.protocol != protocol_state::asked)
        return;
    if (reply == terminal_reply::keyboard_flags) {
        reader.protocol = protocol_state::in_use;
        reader.decoder.disambiguated = true;
        terminal_use_key_protocol();
    } else {
        reader.protocol = protocol_state::absent;
    }
}

// Feeds bytes to the decoder until it completes at least one code, reading
// from the terminal whenever the bytes in hand run out. On a read failure
// the codes still pending in the decoder are given out first.
void decode_next_codes()
{
    reader.ready = decoded_codes();
    reader.next_ready = 0;
    // The user may have set another erase character while we were stopped.
    reader.decoder.erase_char = terminal_erase_char();
    ask_for_protocol();
    while (reader.ready.count == 0 && !reader.failed) {
        if (reader.next_byte < reader.byte_count) {
            decode_byte(reader.decoder, reader.bytes[reader.next_byte++], reader.ready);
            take_reply(reader.ready.reply);
            reader.ready.reply = terminal_reply::none;
            continue;
        }
        // Whatever the program printed goes out before the reader waits.
        flush_output();
        int count = terminal_read(reader.bytes, read_size, wait_ms(pending_wait(reader.decoder)));
        if (count > 0) {
            reader.byte_count = count;
            reader.next_byte = 0;
        } else {
            decode_time_out(reader.decoder, reader.ready);
            reader.failed = count < 0;
        }
    }
}

// Codes decoded, or bytes read, that the next call hands out without
// waiting for the terminal.
bool codes_in_hand()
{
    return reader.next_ready < reader.ready.count || reader.next_byte < reader.byte_count;
}

}  // namespace

int posix_console::_getch()
{
    if (!reader.started && !start_reader())
        reader.failed = true;
    if (reader.next_ready == reader.ready.count)
        decode_next_codes();
    if (reader.next_ready == reader.ready.count)
        return key_read_failed;
    int code = reader.ready.code[reader.next_ready++];
    // The count lines of a burst are written together, once its last code
    // is counted.
    hold_output(codes_in_hand());
    return code;
}
