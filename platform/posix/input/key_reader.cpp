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
// mlterm with its Alt set to send ESC, 0.2 ms apart), and a loaded machine
// or a slow link can hold the second back for several milliseconds: a wait
// too short for that ends the program on Alt+x. Nothing the terminal says
// tells these apart, so every terminal without the keyboard protocol gets
// one wait, safe under every delay measured and still short for a person
// (the anchors wait 10 ms to 1 s): esc_wait_ms. A split the terminal itself
// made (a read that waited for the rest of a sequence, not one that our own
// read cut) longer than that widens it for the rest of the run, to half as
// long again as the largest such gap, at most sequence_wait_ms.
constexpr int esc_wait_ms = 50;

// The clock counts whole milliseconds, truncated: a wait counted from a
// stamp ends one tick later, so that it is never shorter than asked.
constexpr long clock_tick_ms = 1;

constexpr long local_answer_wait_ms = 500;
constexpr long remote_answer_wait_ms = 2500;

int short_wait_ms(const key_reader& reader)
{
    long wait = reader.largest_split_ms + reader.largest_split_ms / 2;
    wait = wait < esc_wait_ms ? esc_wait_ms : wait;
    return static_cast<int>(wait > sequence_wait_ms ? sequence_wait_ms : wait);
}

// How much longer the answer still due is waited for at now; 0 or less
// when none is due or its time is up.
long answer_time_left_ms(const key_reader& reader, long now)
{
    return answer_pending(reader) ? answer_deadline(reader) - now : 0;
}

// The rest of what may be the answer (CSI ? so far) is waited for as long
// as the answer itself: in a remote session a link may hold its second
// half back far longer than a key's.
int sequence_rest_ms(const key_reader& reader)
{
    long left = in_a_reply(reader.decoder) ? answer_time_left_ms(reader, reader.last_read_ms) : 0;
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

terminal_request request_of(const char* text, size_t size)
{
    terminal_request request;
    request.text = text;
    request.size = size;
    return request;
}

void queue_code(code_queue& queue, unsigned char code)
{
    if (queue.lost || queue.count == queue.capacity) {
        queue.lost = true;
        queue.esc_after = queue.esc_after || code == esc_code;
        return;
    }
    int at = queue.first + queue.count++;
    queue.codes[at < queue.capacity ? at : at - queue.capacity] = code;
    if (code == esc_code)
        queue.esc_count++;
}

void queue_codes(key_reader& reader, const decoded_codes& codes)
{
    for (int i = 0; i < codes.count; ++i)
        queue_code(reader.queue, codes.code[i]);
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
        reader.protocol = protocol_state::push_wanted;
        reader.attributes_due++;  // the push marker's answer
    } else {
        reader.protocol = protocol_state::absent;
    }
}

void decode(key_reader& reader, unsigned char byte)
{
    decoded_codes out;
    decode_byte(reader.decoder, byte, out);
    take_reply(reader, out.reply);
    queue_codes(reader, out);
}

void time_out(key_reader& reader)
{
    decoded_codes out;
    decode_time_out(reader.decoder, out);
    queue_codes(reader, out);
}

// Whether first_byte, after a bare ESC [ or ESC O at the end of the last
// read, is the next key: the terminal has never split inside a sequence,
// no answer (which a byte-wise link splits) is still to come, and the byte
// is one that would end the sequence rather than go on with it.
bool next_key_after_alt_introducer(const key_reader& reader, unsigned char first_byte, long now)
{
    return at_a_bare_introducer(reader.decoder) && !reader.split_inside &&
           answer_time_left_ms(reader, now) <= 0 && first_byte >= 0x40 && first_byte <= 0x7E;
}

// What the bytes of a read that had to wait for them say of the terminal:
// the rest of a key it split, whose gap widens the wait; or, after a whole
// Alt+[ or Alt+O, the next key, which is a key of its own.
void note_a_split(key_reader& reader, const bytes_read& read)
{
    if (next_key_after_alt_introducer(reader, read.bytes[0], read.now_ms)) {
        time_out(reader);
        return;
    }
    reader.split_inside = reader.split_inside || !at_a_lone_esc(reader.decoder);
    long gap = read.now_ms - reader.last_read_ms;
    if (gap > reader.largest_split_ms)
        reader.largest_split_ms = gap;
}

// Keys typed behind Esc, or behind the answer, are left for the shell
// while no more than this many bytes wait.
constexpr int few_bytes_behind = 64;

}  // namespace

void start_reader(key_reader& reader, const reader_setup& setup)
{
    reader = key_reader();
    reader.decoder = make_key_decoder({setup.erase_char, false});
    reader.remote = setup.remote_session;
    reader.queue.codes = setup.queue_storage;
    reader.queue.capacity = setup.queue_capacity;
}

terminal_request ask_for_protocol(key_reader& reader, long now_ms)
{
    if (reader.protocol != protocol_state::not_asked)
        return {};
    reader.protocol = protocol_state::asked;
    reader.attributes_due = 1;
    reader.query_sent_ms = now_ms;
    return request_of(protocol_query, sizeof protocol_query - 1);
}

terminal_request protocol_pushed(key_reader& reader, bool pushed, long now_ms)
{
    if (!push_wanted(reader))
        return {};
    if (!pushed) {
        reader.protocol = protocol_state::absent;
        if (reader.attributes_due > 0)
            reader.attributes_due--;  // no marker goes out
        return {};
    }
    reader.protocol = protocol_state::pushing;
    reader.query_sent_ms = now_ms;
    return request_of(push_marker, sizeof push_marker - 1);
}

void set_erase_char(key_reader& reader, unsigned char erase_char)
{
    key_decoding::set_erase_char(reader.decoder, erase_char);
}

void take_bytes(key_reader& reader, const bytes_read& read)
{
    if (read.count <= 0)
        return;
    bool split_by_the_terminal = !reader.last_read_full && read.now_ms > read.asked_at_ms;
    reader.last_read_full = read.count == read.asked;
    if (split_by_the_terminal && in_a_sequence(reader.decoder))
        note_a_split(reader, read);
    reader.last_read_ms = read.now_ms;
    for (int i = 0; i < read.count; ++i)
        decode(reader, read.bytes[i]);
}

void take_time_out(key_reader& reader)
{
    time_out(reader);
}

void take_failure(key_reader& reader)
{
    time_out(reader);
    reader.failed = true;
}

long key_wait_deadline(const key_reader& reader)
{
    int wait = wait_ms(reader, pending_wait(reader.decoder));
    return wait < 0 ? -1 : reader.last_read_ms + wait + clock_tick_ms;
}

bool reads_by_bytes_waiting(const key_reader& reader, bool draining)
{
    return draining || reader.protocol == protocol_state::in_use;
}

int read_size_for(const key_reader& reader, int bytes_waiting, bool draining)
{
    if (!reads_by_bytes_waiting(reader, draining))
        return read_size;
    if (bytes_waiting <= few_bytes_behind)
        return 1;
    int bulk = bytes_waiting - few_bytes_behind;
    return bulk < read_size ? bulk : read_size;
}

int take_code(key_reader& reader)
{
    code_queue& queue = reader.queue;
    if (queue.count == 0) {
        if (!queue.esc_after)
            return key_read_failed;
        queue.esc_after = false;
        return esc_code;
    }
    unsigned char code = queue.codes[queue.first];
    if (++queue.first == queue.capacity)
        queue.first = 0;
    queue.count--;
    if (code == esc_code)
        queue.esc_count--;
    return code;
}

long answer_deadline(const key_reader& reader)
{
    return reader.query_sent_ms + (reader.remote ? remote_answer_wait_ms : local_answer_wait_ms);
}
