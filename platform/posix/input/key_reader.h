// The key reader: key codes one at a time from the terminal's bytes, the
// query that asks whether the terminal has the keyboard protocol, and the
// drain of its answer on the way out.
//
// The keyboard protocol, end to end: the reader sends the query at its first
// read once it holds the terminal (here); the decoder recognises the answers
// among the keys (decoder/key_decoder.cpp, is_reply); on a flags answer the session
// pushes flag 1 whenever it holds the terminal and pops it whenever it gives
// it back (terminal.cpp, push_protocol and pop_protocol), and the reader asks
// for the device attributes once more right after the first push: keys are
// read as the protocol's only once that answer shows the push applied; and
// on the way out an answer still to come is read here before the mode goes
// back.
//
// The terminal is reached only through a reader_terminal, so that tests can
// play one with exact timings.
#ifndef KEYCOUNT_KEY_READER_H
#define KEYCOUNT_KEY_READER_H

#include <stddef.h>

#include "key_decoder.h"

// What the reader asks of the terminal and of the clock.
struct reader_terminal {
    bool (*open)();
    // As terminal_read: the bytes waiting, after up to timeout_ms for the
    // first (negative: for ever); 0 when none came, -1 when it cannot be read.
    int (*read)(unsigned char* buffer, int size, int timeout_ms);
    // The same for the drain on a way out: no other action on a hang-up, and
    // safe in a signal handler.
    int (*read_on_way_out)(unsigned char* buffer, int size, int timeout_ms);
    bool (*write)(const char* text, size_t size);
    bool (*in_our_mode)();
    bool (*takes_sequences)();
    bool (*use_key_protocol)();  // false: the push did not go out
    unsigned char (*erase_char)();
    void (*before_wait)();  // what must happen before the reader waits
    long (*now_ms)();
    // Waits up to timeout_ms (negative: for ever) until output_fd takes a
    // write or, if asked, the keyboard has bytes (or hung up): a sum of the
    // two flags below, 0 when neither came in time.
    int (*wait_with_output)(int output_fd, bool keyboard, int timeout_ms);
    // Whether the program runs in a remote session (over ssh), where the
    // answer may take a long round trip; none: a local one.
    bool (*remote_session)();
    // The bytes waiting to be read, or -1 where it cannot say (none: -1).
    int (*bytes_waiting)();
};

constexpr int keyboard_ready = 1;
constexpr int output_ready = 2;

// A burst of keys is taken in reads of up to this many bytes.
constexpr int read_size = 4096;

// pushing: the flags answer came and the push went out; until the answer
// to the request sent after it comes, keys are still legacy ones.
enum class protocol_state { not_asked, asked, pushing, in_use, absent };

// The codes read while the program waits for its output to move, handed
// out after those already decoded. It is large, so that an Esc typed
// behind a long burst still comes through; past its capacity the codes are
// lost, all but an Esc, which then follows the codes queued.
struct code_queue {
    unsigned char* codes = nullptr;
    int capacity = 0;
    int count = 0;
    int next = 0;
    int esc_count = 0;  // Escs among codes[next, count)
    bool lost = false;
    bool esc_after = false;  // an Esc came among the codes lost
};

// Codes decoded but not yet handed out (the second code of a pair, for one),
// and the bytes read beyond the current key; both wait for the next call.
struct key_reader {
    const reader_terminal* terminal = nullptr;
    bool started = false;
    bool failed = false;
    protocol_state protocol = protocol_state::not_asked;
    long query_sent_ms = 0;
    key_decoding::key_decoder decoder;
    key_decoding::decoded_codes ready;
    int next_ready = 0;
    unsigned char bytes[read_size] = {};
    int byte_count = 0;
    int next_byte = 0;
    code_queue* queue = nullptr;  // none: the reader reads only when asked for a code
    long last_read_ms = 0;        // when the last bytes came, for the decoder's wait
    int attributes_due = 0;       // device-attributes answers still to come
    long largest_split_ms = 0;    // the longest gap the terminal left inside a key
    bool split_inside = false;    // it split a sequence past ESC (a byte-wise link)
    bool last_read_full = false;  // the last read took all it asked for
};

// Whether an answer to the reader's requests is still to come.
inline bool answer_pending(const key_reader& reader)
{
    return reader.attributes_due > 0;
}

// One key code, 0 to 255, or key_read_failed.
int read_key_code(key_reader& reader);

// Whether codes wait in the queue, or an Esc after the codes it lost.
inline bool codes_queued(const key_reader& reader)
{
    return reader.queue != nullptr &&
           (reader.queue->next < reader.queue->count || reader.queue->esc_after);
}

// Codes decoded, or bytes read, that the next call hands out without
// waiting for the terminal.
inline bool key_codes_in_hand(const key_reader& reader)
{
    return reader.next_ready < reader.ready.count || reader.next_byte < reader.byte_count ||
           codes_queued(reader);
}

// While the program's output does not move: decodes the bytes in hand into
// the queue, then waits until output_fd takes a write (true), or until
// keys came, which it queues, or the deadline (negative: none) passed
// (false).
bool take_keys_until_writable(key_reader& reader, int output_fd, long deadline);

// Whether an Esc is in hand, or the keyboard failed: what ends the program
// is then on its way.
bool end_in_hand(const key_reader& reader);

// Whether codes were lost because the queue was full.
inline bool codes_lost(const key_reader& reader)
{
    return reader.queue != nullptr && reader.queue->lost;
}

// Before the mode goes back: reads input up to the end of the query's
// answer (or the push marker's): what already waits whatever the time, and
// what is still to come until 500 ms after the query, or 2.5 s in a remote
// session;
// a byte at a time, so that nothing typed after the answer is taken from
// the shell. On the way out what it reads is dropped; for a stop (keep) it
// stays in hand, the answer with it, to be read once the program goes on:
// there it reads what already waits (the answer, and any key before it)
// and waits on only while no key came, and it leaves alone a queue that
// holds more than a few keys (a burst still coming), since room made in
// it would let the bytes behind in once the terminal echoes again.
// It never acts on a signal.
void drain_answer(key_reader& reader, bool keep);

#endif
