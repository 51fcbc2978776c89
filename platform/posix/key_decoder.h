// Turns the bytes a terminal sends into the key codes of a PC console.
//
// Pure: no I/O and no clock. The caller feeds bytes one at a time and says
// when no further byte came within the wait that pending_wait() asks for.
// Every call appends the codes it completes to a decoded_codes.
#ifndef KEYCOUNT_KEY_DECODER_H
#define KEYCOUNT_KEY_DECODER_H

// The most codes one call can complete: an unfinished UTF-8 character of
// three bytes given up as three codes, then a NUL as the pair 0, 3.
constexpr int max_codes_per_step = 5;

// Console codes that both the decoder and its key tables give.
constexpr unsigned char backspace_code = 8;
constexpr unsigned char nul_key_code = 3;        // NUL arrives as the pair 0, 3
constexpr unsigned char replacement_code = '?';  // a character past U+00FF

// Longest parameter string kept from an escape sequence; longer ones are
// read to their end and dropped.
constexpr int max_sequence_params = 32;

// Longest terminal string (OSC, DCS, APC, PM, SOS) read before it is given
// up as one that never ends; no byte of it is kept.
constexpr int max_string_bytes = 4096;

// Replies to the queries the reader sends; they are no keys.
enum class terminal_reply {
    none,
    keyboard_flags,     // CSI ? flags u: the terminal has the keyboard protocol
    device_attributes,  // CSI ? ... c: every terminal answers this one
};

struct decoded_codes {
    int count = 0;
    unsigned char code[max_codes_per_step] = {};
    terminal_reply reply = terminal_reply::none;
};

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

struct key_decoder {
    unsigned char erase_char = 127;
    // The terminal reports every key unambiguously (its keyboard protocol is
    // on): a lone ESC byte is then always the start of a sequence.
    bool disambiguated = false;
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

// erase_char is the terminal's erase character, delivered as Backspace (8).
key_decoder make_key_decoder(unsigned char erase_char);
void decode_byte(key_decoder& decoder, unsigned char byte, decoded_codes& out);
void decode_time_out(key_decoder& decoder, decoded_codes& out);
key_wait pending_wait(const key_decoder& decoder);

#endif
