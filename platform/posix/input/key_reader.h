// The key reader: key codes from the terminal's bytes, and the protocol
// that asks whether the terminal reports keys unambiguously. It takes
// bytes, time-outs and failures, and gives codes, the requests it wants
// written and the times it wants to wait; it never reads, writes or waits
// itself (the loop does, loop/event_loop.h).
//
// The keyboard protocol, end to end: once the program holds the terminal
// the reader asks for the query (ask_for_protocol); the decoder recognises
// the answers among the keys; on a flags answer the reader wants the
// protocol pushed (push_wanted), and the session pushes flag 1 whenever it
// holds the terminal and pops it whenever it gives it back; right after the
// first push the reader asks for the device attributes once more, and keys
// are read as the protocol's only once that answer shows the push applied.
// On every way out an answer still to come is read before the mode goes
// back (answer_pending, answer_deadline).
#ifndef KEYCOUNT_KEY_READER_H
#define KEYCOUNT_KEY_READER_H

#include <stddef.h>

#include "key_decoder.h"

// A burst of keys is taken in reads of up to this many bytes.
constexpr int read_size = 4096;

// pushing: the flags answer came and the push went out; until the answer
// to the request sent after it comes, keys are still legacy ones.
enum class protocol_state { not_asked, asked, push_wanted, pushing, in_use, absent };

// The codes decoded and not yet handed out, in a ring. It is large, so that
// an Esc typed behind a long burst still comes through while the output
// waits; past its capacity the codes are lost, all but an Esc, which then
// follows the codes queued.
struct code_queue {
    unsigned char* codes = nullptr;
    int capacity = 0;
    int first = 0;
    int count = 0;
    int esc_count = 0;  // Escs among the codes queued
    bool lost = false;
    bool esc_after = false;  // an Esc came among the codes lost
};

// What the reader is told once, at its start.
struct reader_setup {
    unsigned char erase_char = 127;  // what the terminal's Backspace sends
    bool remote_session = false;     // over ssh: the answer may be a long round trip late
    unsigned char* queue_storage = nullptr;
    int queue_capacity = 0;
};

// A request for the terminal: the text to write, none when size is 0.
struct terminal_request {
    const char* text = nullptr;
    size_t size = 0;
};

// One read's bytes, with what was asked and when: only the terminal splits
// a key, not a read that took all it asked for, nor one whose bytes were
// there before it was made.
struct bytes_read {
    const unsigned char* bytes = nullptr;
    int count = 0;
    int asked = 0;
    long asked_at_ms = 0;  // when the wait for them began
    long now_ms = 0;
};

struct key_reader {
    key_decoding::key_decoder decoder;
    code_queue queue;
    protocol_state protocol = protocol_state::not_asked;
    bool remote = false;
    long query_sent_ms = 0;
    int attributes_due = 0;       // device-attributes answers still to come
    long last_read_ms = 0;        // when the last bytes came, for the decoder's wait
    long largest_split_ms = 0;    // the longest gap the terminal left inside a key
    bool split_inside = false;    // it split a sequence past ESC (a byte-wise link)
    bool last_read_full = false;  // the last read took all it asked for
    bool failed = false;
};

void start_reader(key_reader& reader, const reader_setup& setup);

// The query, the first time it is asked for (the caller asks once it holds
// the terminal, and only of a terminal that takes sequences); none after.
terminal_request ask_for_protocol(key_reader& reader, long now_ms);

// Whether a flags answer came and the protocol should be pushed now.
inline bool push_wanted(const key_reader& reader)
{
    return reader.protocol == protocol_state::push_wanted;
}

// What became of the push: the request to send after it, or none where it
// did not go out (the protocol is then not used).
terminal_request protocol_pushed(key_reader& reader, bool pushed, long now_ms);

// The terminal's erase character, which the user may change while the
// program is stopped; it holds for the bytes taken from then on.
void set_erase_char(key_reader& reader, unsigned char erase_char);

// A read's bytes, decoded into the queue; the replies among them are taken.
void take_bytes(key_reader& reader, const bytes_read& read);

// Nothing came within the decoder's wait: what it held is a key (or keys).
void take_time_out(key_reader& reader);

// The terminal cannot be read any more: what the decoder held comes first.
void take_failure(key_reader& reader);

// When the decoder's wait for more ends, in the clock's time; -1 while it
// waits for nothing.
long key_wait_deadline(const key_reader& reader);

// How many bytes the next read takes, given how many wait (-1: unknown).
// Where the terminal reports Esc unambiguously, keys typed behind it belong
// to the shell, and so do those behind the answer when the way out drains
// it: there a read takes a byte at a time while few wait, and only the bulk
// of a burst in one large read.
int read_size_for(const key_reader& reader, int bytes_waiting, bool draining);

// Whether the next read's size depends on the bytes waiting.
bool reads_by_bytes_waiting(const key_reader& reader, bool draining);

inline int codes_in_hand(const key_reader& reader)
{
    return reader.queue.count + (reader.queue.esc_after ? 1 : 0);
}

// The next code, 0 to 255, or key_read_failed once the codes are out and
// the terminal failed. Only while codes_in_hand or failed.
int take_code(key_reader& reader);

// Whether an Esc is in hand, or the keyboard failed: what ends the program
// is then on its way, and nothing more is read for it.
inline bool end_in_hand(const key_reader& reader)
{
    return reader.failed || reader.queue.esc_count > 0 || reader.queue.esc_after;
}

inline bool codes_lost(const key_reader& reader)
{
    return reader.queue.lost;
}

// Whether an answer to the reader's requests is still to come, and until
// when it is waited for on a way out: 500 ms after the request, or 2.5 s in
// a remote session.
inline bool answer_pending(const key_reader& reader)
{
    return reader.attributes_due > 0;
}
long answer_deadline(const key_reader& reader);

// On the way out for good: the answer is no longer waited for.
inline void forget_answer(key_reader& reader)
{
    reader.attributes_due = 0;
}

#endif
