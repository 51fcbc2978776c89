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
// character) that ends a read waits for more before it is a key. Most
// terminals write each key's bytes in one piece, but some write ESC and the
// rest in two writes (VTE terminals such as sakura and GNOME Terminal, and
// mlterm, 0.2 ms apart), and a loaded machine or a slow link can hold the
// second back for several milliseconds: a wait too short for that ends the
// program on Alt+x. Nothing the terminal says tells these apart, so every
// terminal without the keyboard protocol gets one wait, safe under every
// delay measured and still short for a person (the anchors wait 10 ms to
// 1 s): esc_wait_ms. A split the terminal itself made (a read that waited
// for the rest of a sequence, not one that our own read cut) longer than
// that widens it for the rest of the run, to half as long again as the
// largest such gap, at most sequence_wait_ms.
constexpr int esc_wait_ms = 50;

int short_wait_ms(const key_reader& reader)
{
    long wait = reader.largest_split_ms + reader.largest_split_ms / 2;
    wait = wait < esc_wait_ms ? esc_wait_ms : wait;
    return static_cast<int>(wait > sequence_wait_ms ? sequence_wait_ms : wait);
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

// How much longer the answer still due is waited for; 0 or less when none
// is due or its time is up.
long answer_time_left_ms(const key_reader& reader)
{
    if (!answer_pending(reader))
        return 0;
    return reader.query_sent_ms + answer_wait_ms(reader) - reader.terminal->now_ms();
}

// The rest of what may be the answer (CSI ? so far) is waited for as long
// as the answer itself: in a remote session a link may hold its second
// half back far longer than a key's.
int sequence_rest_ms(const key_reader& reader)
{
    const key_decoder& decoder = reader.decoder;
    bool answer_like = decoder.state == decoder_state::csi && decoder.param_count > 0 &&
                       decoder.params[0] == '?';
    long left = answer_like ? answer_time_left_ms(reader) : 0;
    return static_cast<int>(left > sequence_wait_ms ? left : sequence_wait_ms);
}

int wait_ms(const key_reader& reader, key_wait wait)
{
    switch (wait) {
    case key_wait::short_wait: return short_wait_ms(reader);
    case key_wait::sequence_rest: return sequence_rest_ms(reader);
    default: return -1;
    }
}

// Whether the last read left a sequence open: the bytes of the next go on
// it (ESC then any key's rest, Alt+letter among them).
bool in_a_sequence(const key_decoder& decoder)
{
    return decoder.state != decoder_state::ground && decoder.state != decoder_state::utf8;
}

// ESC [ or ESC O with nothing after it is whole as Alt with the introducer.
bool at_a_bare_introducer(const key_decoder& decoder)
{
    return in_a_sequence(decoder) && decoder.state != decoder_state::escape &&
           pending_wait(decoder) == key_wait::short_wait;
}

// A stop reads the queue only where it holds no more than this: the answer
// and a few keys typed ahead of it.
constexpr int few_waiting_bytes = 256;

int bytes_waiting(const key_reader& reader)
{
    const reader_terminal& terminal = *reader.terminal;
    return terminal.bytes_waiting != nullptr ? terminal.bytes_waiting() : -1;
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

// Whether first_byte, after a bare ESC [ or ESC O at the end of the last
// read, is the next key: the terminal has never split inside a sequence,
// no answer (which a byte-wise link splits) is still to come, and the byte
// is one that would end the sequence rather than go on with it.
bool next_key_after_alt_introducer(const key_reader& reader, unsigned char first_byte)
{
    return at_a_bare_introducer(reader.decoder) && !reader.split_inside &&
           answer_time_left_ms(reader) <= 0 && first_byte >= 0x40 && first_byte <= 0x7E;
}

// What the bytes of a read that had to wait for them say of the terminal:
// the rest of a key it split, whose gap widens the wait; or, after a whole
// Alt+[ or Alt+O, the next key, which is a key of its own.
void note_a_split(key_reader& reader, long gap, decoded_codes& out)
{
    if (next_key_after_alt_introducer(reader, reader.bytes[0])) {
        decode_time_out(reader.decoder, out);
        return;
    }
    reader.split_inside = reader.split_inside || reader.decoder.state != decoder_state::escape;
    if (gap > reader.largest_split_ms)
        reader.largest_split_ms = gap;
}

// What a read gave: its bytes become those in hand, and where none came in
// time or the terminal failed, the decoder's wait is over (but for bytes
// the drain before a stop kept in hand, read on instead). The user may
// have set another erase character while we were stopped; it holds for the
// bytes read from then on.
void take_read(key_reader& reader, int count, int size, long asked_at, decoded_codes& out)
{
    const reader_terminal& terminal = *reader.terminal;
    set_erase_char(reader.decoder, terminal.erase_char());
    if (count > 0) {
        long now = terminal.now_ms();
        // Only the terminal splits a key: not a read that took all it asked
        // for, nor one whose bytes were there before it was made.
        bool split_by_the_terminal = !reader.last_read_full && now > asked_at;
        reader.last_read_full = count == size;
        if (split_by_the_terminal && in_a_sequence(reader.decoder))
            note_a_split(reader, now - reader.last_read_ms, out);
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
        long asked_at = terminal.now_ms();
        int count = terminal.read(reader.bytes, size, wait_ms(reader, pending_wait(reader.decoder)));
        take_read(reader, count, size, asked_at, reader.ready);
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
    long asked_at = reader.terminal->now_ms();
    int count = reader.terminal->read(reader.bytes, read_size, 0);
    if (count == 0)
        return;  // nothing after all: the decoder's wait goes on
    decoded_codes out;
    take_read(reader, count, read_size, asked_at, out);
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
