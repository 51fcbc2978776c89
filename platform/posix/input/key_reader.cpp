#include "key_reader.h"

#include "key_codes.h"

using namespace key_decoding;

namespace {

// Once ESC [ or ESC O has come, the rest is on its way.
constexpr int sequence_wait_ms = 500;

// Asks whether the terminal has the keyboard protocol (CSI ? u), then for
// its device attributes (CSI c), which every terminal answers: a flags
// answer before that one means it has the protocol, and that one ends the
// answer.
constexpr char protocol_query[] = "\x1b[?u\x1b[c";

// Sent right after the push: its answer comes once the terminal has applied
// the push, so that keys read before it are still legacy ones.
constexpr char push_marker[] = "\x1b[c";

// How long a lone ESC (or ESC with one introducer, or part of a UTF-8
// character) that ends a read waits for more before it is a key. Terminals
// write each key's bytes in one piece, and so do the links between them
// (ssh among them): on every path measured a key never came split across
// reads but where a source writes a byte at a time (a serial line, a
// byte-wise relay), and such a path splits the answer to the query too. So
// the wait follows what the terminal showed:
// - the answer came whole, and no sequence has come split: whole_wait_ms;
// - no answer: no_answer_wait_ms, what a reader must assume of a terminal
//   it knows nothing of;
// - a sequence (the answer among them) came split: half as long again as
//   the largest gap seen inside one, never less than no_answer_wait_ms and
//   at most sequence_wait_ms. It only ever widens.
constexpr int whole_wait_ms = 3;
constexpr int no_answer_wait_ms = 40;

int short_wait_ms(const key_reader& reader)
{
    if (reader.largest_split_ms > 0) {
        long wait = reader.largest_split_ms + reader.largest_split_ms / 2;
        wait = wait < no_answer_wait_ms ? no_answer_wait_ms : wait;
        return static_cast<int>(wait > sequence_wait_ms ? sequence_wait_ms : wait);
    }
    return reader.answer_whole ? whole_wait_ms : no_answer_wait_ms;
}

int wait_ms(const key_reader& reader, key_wait wait)
{
    switch (wait) {
    case key_wait::short_wait: return short_wait_ms(reader);
    case key_wait::sequence_rest: return sequence_wait_ms;
    default: return -1;
    }
}

// Whether the bytes just read go on a sequence that the last read left
// open: the terminal or the link split it.
bool continues_a_sequence(const key_decoder& decoder, unsigned char first_byte)
{
    switch (decoder.state) {
    case decoder_state::ground:
    case decoder_state::utf8: return false;
    case decoder_state::escape: return first_byte == '[' || first_byte == 'O';
    default: return true;
    }
}

// A stop reads the queue only where it holds no more than this: the answer
// and a few keys typed ahead of it.
constexpr int few_waiting_bytes = 256;

int bytes_waiting(const key_reader& reader)
{
    const reader_terminal& terminal = *reader.terminal;
    return terminal.bytes_waiting != nullptr ? terminal.bytes_waiting() : -1;
}

// How long the answer to the query is waited for on a way out: local
// terminals answer within 4 ms, a link over ssh within its round trip,
// which in a remote session may be far longer.
constexpr long local_answer_wait_ms = 500;
constexpr long remote_answer_wait_ms = 2500;

long answer_wait_ms(const key_reader& reader)
{
    const reader_terminal& terminal = *reader.terminal;
    bool remote = terminal.remote_session != nullptr && terminal.remote_session();
    return remote ? remote_answer_wait_ms : local_answer_wait_ms;
}

bool start_reader(key_reader& reader)
{
    reader.started = true;
    if (!reader.terminal->open())
        return false;
    reader.decoder = make_key_decoder({reader.terminal->erase_char(), false});
    return true;
}

// The query goes out once we hold the terminal: in the background its
// answer would reach the shell, and without our mode it would be echoed. A
// dumb terminal would show it and never answer.
void ask_for_protocol(key_reader& reader)
{
    const reader_terminal& terminal = *reader.terminal;
    if (reader.protocol != protocol_state::not_asked || !terminal.in_our_mode() ||
        !terminal.takes_sequences())
        return;
    reader.protocol = protocol_state::asked;
    reader.attributes_due = 1;
    reader.query_sent_ms = terminal.now_ms();
    terminal.write(protocol_query, sizeof protocol_query - 1);
}

// The answers to the query come among the keys and are no keys; the first
// one decides. Keys read before it came the legacy way, as they still do
// on a terminal without the protocol.
void take_reply(key_reader& reader, terminal_reply reply)
{
    if (reply == terminal_reply::device_attributes) {
        if (reader.attributes_due > 0)
            reader.attributes_due--;
        if (!reader.answered) {
            reader.answered = true;
            reader.answer_whole = reader.largest_split_ms == 0;
        }
        if (reader.protocol == protocol_state::pushing && reader.attributes_due == 0) {
            reader.protocol = protocol_state::in_use;  // the push has taken effect
            set_disambiguated(reader.decoder, true);
        }
    }
    if (reply == terminal_reply::none || reader.protocol != protocol_state::asked)
        return;
    if (reply == terminal_reply::keyboard_flags) {
        if (!reader.terminal->use_key_protocol()) {
            reader.protocol = protocol_state::absent;
            return;
        }
        reader.protocol = protocol_state::pushing;
        reader.attributes_due++;
        reader.query_sent_ms = reader.terminal->now_ms();
        reader.terminal->write(push_marker, sizeof push_marker - 1);
    } else {
        reader.protocol = protocol_state::absent;
    }
}

// Feeds the next byte in hand to the decoder; a reply among the bytes is
// taken, not handed on.
void decode_next_byte(key_reader& reader, decoded_codes& out)
{
    decode_byte(reader.decoder, reader.bytes[reader.next_byte++], out);
    take_reply(reader, out.reply);
    out.reply = terminal_reply::none;
}

// What a read gave: its bytes become those in hand, and where none came in
// time or the terminal failed, the decoder's wait is over (but for bytes
// the drain before a stop kept in hand, read on instead). The user may
// have set another erase character while we were stopped; it holds for the
// bytes read from then on.
void take_read(key_reader& reader, int count, int size, decoded_codes& out)
{
    const reader_terminal& terminal = *reader.terminal;
    set_erase_char(reader.decoder, terminal.erase_char());
    if (count > 0) {
        long now = terminal.now_ms();
        // A read that took all it asked for cut what came itself: the next
        // one goes on what the terminal sent whole.
        bool split_by_the_terminal = !reader.last_read_full;
        reader.last_read_full = count == size;
        if (split_by_the_terminal && continues_a_sequence(reader.decoder, reader.bytes[0]) &&
            now - reader.last_read_ms > reader.largest_split_ms)
            reader.largest_split_ms = now - reader.last_read_ms;
        reader.byte_count = count;
        reader.next_byte = 0;
        reader.last_read_ms = now;
    } else if (count == 0 && reader.next_byte < reader.byte_count) {
        reader.last_read_ms = terminal.now_ms();  // kept across a stop: read on
    } else {
        decode_time_out(reader.decoder, out);
        reader.failed = count < 0;
    }
}

// Where the terminal reports Esc unambiguously, the program ends as soon as
// its Esc is read, and keys typed behind it belong to the shell: so a read
// takes a byte at a time while few bytes wait (keys at typing speed cost
// nothing more), and only the bulk of a burst, all but its last few bytes,
// in one large read. Elsewhere an Esc is known only by the wait after it,
// and what came before the wait ended is the program's.
constexpr int few_bytes_behind = 64;

int read_size_now(const key_reader& reader)
{
    if (reader.protocol != protocol_state::in_use)
        return read_size;
    int waiting = bytes_waiting(reader);
    if (waiting <= few_bytes_behind)
        return 1;
    return waiting - few_bytes_behind < read_size ? waiting - few_bytes_behind : read_size;
}

// Feeds bytes to the decoder until it completes at least one code, reading
// from the terminal whenever the bytes in hand run out. On a read failure
// the codes still pending in the decoder are given out first.
void decode_next_codes(key_reader& reader)
{
    const reader_terminal& terminal = *reader.terminal;
    reader.ready.count = 0;
    reader.ready.reply = terminal_reply::none;
    reader.next_ready = 0;
    if (reader.protocol == protocol_state::not_asked)
        ask_for_protocol(reader);
    while (reader.ready.count == 0 && !reader.failed && !codes_queued(reader)) {
        if (reader.next_byte < reader.byte_count) {
            decode_next_byte(reader, reader.ready);
            continue;
        }
        terminal.before_wait();
        // Keys read while the output waited come out first, in order; the
        // read waits only once none are left in hand.
        if (codes_queued(reader) || reader.next_byte < reader.byte_count)
            continue;
        int size = read_size_now(reader);
        int count = terminal.read(reader.bytes, size, wait_ms(reader, pending_wait(reader.decoder)));
        take_read(reader, count, size, reader.ready);
    }
}

void queue_code(code_queue& queue, unsigned char code)
{
    if (queue.lost || queue.count == queue.capacity) {
        queue.lost = true;
        queue.esc_after = queue.esc_after || code == esc_code;
        return;
    }
    queue.codes[queue.count++] = code;
    if (code == esc_code)
        queue.esc_count++;
}

void queue_codes(key_reader& reader, const decoded_codes& codes)
{
    for (int i = 0; i < codes.count; ++i)
        queue_code(*reader.queue, codes.code[i]);
}

void queue_bytes_in_hand(key_reader& reader)
{
    while (reader.next_byte < reader.byte_count) {
        decoded_codes out;
        decode_next_byte(reader, out);
        queue_codes(reader, out);
    }
}

void queue_time_out(key_reader& reader)
{
    decoded_codes out;
    decode_time_out(reader.decoder, out);
    queue_codes(reader, out);
}

// The keys that came while the output waits, read and decoded at once.
void queue_keys(key_reader& reader)
{
    int count = reader.terminal->read(reader.bytes, read_size, 0);
    if (count == 0)
        return;  // nothing after all: the decoder's wait goes on
    decoded_codes out;
    take_read(reader, count, read_size, out);
    queue_codes(reader, out);
    queue_bytes_in_hand(reader);
}

unsigned char take_queued(code_queue& queue)
{
    if (queue.next == queue.count) {
        queue.esc_after = false;
        return esc_code;
    }
    unsigned char code = queue.codes[queue.next++];
    if (code == esc_code)
        queue.esc_count--;
    if (queue.next == queue.count)
        queue.next = queue.count = 0;
    return code;
}

// What is left of the decoder's own wait, counted from the last bytes read;
// -1 when it waits for nothing.
long decoder_wait_left(const key_reader& reader, long now)
{
    int key_wait = wait_ms(reader, pending_wait(reader.decoder));
    if (key_wait < 0)
        return -1;
    long left = reader.last_read_ms + key_wait - now;
    return left > 0 ? left : 0;
}

// The wait until the deadline (negative: none) or until the decoder's own
// wait is over.
int wait_for_output_ms(const key_reader& reader, long deadline, long now)
{
    long wait = deadline < 0 ? -1 : (deadline > now ? deadline - now : 0);
    long key_wait = decoder_wait_left(reader, now);
    if (key_wait >= 0 && (wait < 0 || key_wait < wait))
        wait = key_wait;
    return static_cast<int>(wait);
}

// The reply that byte, fed to the decoder, completes, if any.
terminal_reply reply_of(key_decoder& decoder, unsigned char byte)
{
    decoded_codes out;
    decode_byte(decoder, byte, out);
    return out.reply;
}

// Whether byte ends the last answer due (due counts them); a byte that is
// part of no reply is a key, and says so in key.
bool ends_drain(key_decoder& decoder, unsigned char byte, int& due, bool& key)
{
    terminal_reply reply = reply_of(decoder, byte);
    if (reply == terminal_reply::device_attributes)
        return --due <= 0;
    key = key || (reply == terminal_reply::none && decoder.state == decoder_state::ground);
    return false;
}

}  // namespace

int read_key_code(key_reader& reader)
{
    if (!reader.started && !start_reader(reader))
        reader.failed = true;
    if (reader.next_ready == reader.ready.count && !codes_queued(reader))
        decode_next_codes(reader);
    if (reader.next_ready < reader.ready.count)
        return reader.ready.code[reader.next_ready++];
    if (codes_queued(reader))
        return take_queued(*reader.queue);
    return key_read_failed;
}

bool take_keys_until_writable(key_reader& reader, int output_fd, long deadline)
{
    const reader_terminal& terminal = *reader.terminal;
    if (reader.next_byte < reader.byte_count) {
        queue_bytes_in_hand(reader);  // an Esc among them changes how long the caller waits
        return false;
    }
    long now = terminal.now_ms();
    int timeout = wait_for_output_ms(reader, deadline, now);
    int ready = terminal.wait_with_output(output_fd, !reader.failed, timeout);
    if (ready & output_ready)
        return true;
    if (ready & keyboard_ready)
        queue_keys(reader);
    else if (decoder_wait_left(reader, terminal.now_ms()) == 0)
        queue_time_out(reader);
    return false;
}

bool end_in_hand(const key_reader& reader)
{
    if (reader.failed)
        return true;
    for (int i = reader.next_ready; i < reader.ready.count; ++i)
        if (reader.ready.code[i] == esc_code)
            return true;
    return reader.queue != nullptr && (reader.queue->esc_count > 0 || reader.queue->esc_after);
}

void drain_answer(key_reader& reader, bool keep)
{
    if (!answer_pending(reader))
        return;
    const reader_terminal& terminal = *reader.terminal;
    int waiting = bytes_waiting(reader);
    if (keep && (waiting < 0 || waiting > few_waiting_bytes))
        return;
    key_decoder decoder = reader.decoder;  // it holds what came of the answer so far
    int due = reader.attributes_due;
    for (int i = reader.next_byte; i < reader.byte_count && due > 0; ++i)
        due -= reply_of(decoder, reader.bytes[i]) == terminal_reply::device_attributes ? 1 : 0;
    bool ended = due <= 0;
    if (keep && reader.next_byte > 0) {  // room after the bytes in hand
        int left = reader.byte_count - reader.next_byte;
        for (int i = 0; i < left; ++i)
            reader.bytes[i] = reader.bytes[reader.next_byte + i];
        reader.next_byte = 0;
        reader.byte_count = left;
    }
    long deadline = reader.query_sent_ms + answer_wait_ms(reader);
    bool key = false;
    for (int taken = 0; !ended && !(keep && reader.byte_count == read_size); ++taken) {
        // What waits already is read whatever the time; more is waited for
        // until the deadline, and for a stop only while no key came.
        bool there = taken < waiting;
        if (keep && key && !there)
            break;  // keys keep the rest of the queue for the program's own mode
        long left = there ? 0 : deadline - terminal.now_ms();
        unsigned char byte = 0;
        if ((!there && left <= 0) ||
            terminal.read_on_way_out(&byte, 1, static_cast<int>(left)) != 1)
            break;
        ended = ends_drain(decoder, byte, due, key);
        if (keep)
            reader.bytes[reader.byte_count++] = byte;
    }
    if (!keep)
        reader.attributes_due = 0;
}
