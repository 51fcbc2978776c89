// Turns the bytes a terminal sends into the key codes of a PC console.
//
// Pure: no I/O and no clock. The caller feeds bytes one at a time and says
// when no further byte came within the wait that pending_wait() asks for.
// Every call appends the codes it completes to a decoded_codes. How the
// caller reads the terminal (its erase character, whether keys come
// unambiguously) are the decoder's options, set apart from where it is in a
// key's bytes, its parse state.
#ifndef KEYCOUNT_KEY_DECODER_H
#define KEYCOUNT_KEY_DECODER_H

#include "decoded_codes.h"

namespace key_decoding {

// Longest parameter string kept from an escape sequence; longer ones are
// read to their end and dropped.
constexpr int max_sequence_params = 32;

// Longest terminal string (OSC, DCS, APC, PM, SOS) read before it is given
// up as one that never ends; no byte of it is kept.
constexpr int max_string_bytes = 4096;

// How long the caller should wait for the next byte before it reports a
// time-out.
enum class key_wait {
    forever,        // nothing is pending
    short_wait,     // a lone ESC, ESC and one introducer, or part of a UTF-8 character
    sequence_rest,  // inside an escape sequence; the rest is on its way
};

enum class decoder_state {
    ground,
    escape,         // after ESC
    csi,            // after ESC [
    ss3,            // after ESC O
    linux_fkey,     // after ESC [ [
    mouse_bytes,    // after ESC [ M: three raw bytes follow
    utf8,           // inside a multi-byte UTF-8 character
    string_intro,   // after ESC ] (or P _ ^ X): a terminal string, or Alt with it
    string_body,    // inside a terminal string, up to BEL or ESC \.
    string_escape,  // an ESC inside a terminal string
};

struct decoder_options {
    unsigned char erase_char = 127;  // delivered as Backspace (8)
    // The terminal reports every key unambiguously (its keyboard protocol is
    // on): a lone ESC byte is then always the start of a sequence.
    bool disambiguated = false;
};

// The options, which the calls below set; then the parse state, which only
// the decoding calls change and read. Its callers ask the questions below
// instead of looking at it.
struct key_decoder {
    decoder_options options;
    decoder_state state = decoder_state::ground;
    bool alt = false;            // an ESC came before the current one
    unsigned char utf8_bytes[4] = {};
    int utf8_count = 0;
    int utf8_length = 0;
    unsigned char params[max_sequence_params] = {};
    int param_count = 0;
    bool dropped = false;        // overlong or malformed: read to its end, then dropped
    bool has_intermediate = false;
    int mouse_bytes_left = 0;
    unsigned char string_introducer = 0;  // the byte after ESC that began the string
    int string_length = 0;
};

key_decoder make_key_decoder(decoder_options options);
void set_erase_char(key_decoder& decoder, unsigned char erase_char);
void set_disambiguated(key_decoder& decoder, bool disambiguated);

void decode_byte(key_decoder& decoder, unsigned char byte, decoded_codes& out);
void decode_time_out(key_decoder& decoder, decoded_codes& out);
key_wait pending_wait(const key_decoder& decoder);

// Whether the bytes so far leave an escape sequence open (after ESC, or
// further in): the next byte goes on it.
bool in_a_sequence(const key_decoder& decoder);

// Whether the last byte was a lone ESC.
bool at_a_lone_esc(const key_decoder& decoder);

// Whether the sequence open is ESC with one introducer and nothing more,
// which the short wait would make Alt with that introducer.
bool at_a_bare_introducer(const key_decoder& decoder);

// Whether the sequence open may be a reply to a query (CSI ? so far).
bool in_a_reply(const key_decoder& decoder);

}  // namespace key_decoding

#endif
