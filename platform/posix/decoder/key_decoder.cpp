#include "key_decoder.h"

#include "key_table.h"

namespace key_decoding {
namespace {

constexpr unsigned char esc = 27;
constexpr int legacy_mouse_report_bytes = 3;
constexpr unsigned char bel = 7;
constexpr unsigned char tab = 9;
constexpr unsigned char string_terminator_final = '\\';  // ESC \ is ST

// The bytes after ESC that open a terminal string: OSC, DCS, APC, PM, SOS.
bool opens_string(unsigned char byte)
{
    return byte == ']' || byte == 'P' || byte == '_' || byte == '^' || byte == 'X';
}

void to_ground(key_decoder& decoder)
{
    decoder.state = decoder_state::ground;
    decoder.alt = false;
}

// The length of the UTF-8 character that byte starts, or 0 where it starts none.
int utf8_length(unsigned char byte)
{
    if (byte >= 0xC2 && byte <= 0xDF)
        return 2;
    if (byte >= 0xE0 && byte <= 0xEF)
        return 3;
    if (byte >= 0xF0 && byte <= 0xF4)
        return 4;
    return 0;
}

// Whether byte may follow the bytes held. The second byte's range is narrowed
// after some leads to rule out overlong forms, surrogates and code points past
// U+10FFFF.
bool continues_utf8(const key_decoder& decoder, unsigned char byte)
{
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (decoder.utf8_count == 1) {
        switch (decoder.utf8_bytes[0]) {
        case 0xE0: low = 0xA0; break;
        case 0xED: high = 0x9F; break;
        case 0xF0: low = 0x90; break;
        case 0xF4: high = 0x8F; break;
        default: break;
        }
    }
    return byte >= low && byte <= high;
}

unsigned long utf8_code_point(const key_decoder& decoder)
{
    static const unsigned char lead_bits[] = {0, 0, 0x1F, 0x0F, 0x07};
    unsigned long value = decoder.utf8_bytes[0] & lead_bits[decoder.utf8_length];
    for (int i = 1; i < decoder.utf8_length; ++i)
        value = (value << 6) | (decoder.utf8_bytes[i] & 0x3Fu);
    return value;
}

// Bytes that did not become a whole character count one code each, so a
// Latin-1 terminal still works.
void give_up_utf8(key_decoder& decoder, decoded_codes& out)
{
    for (int i = 0; i < decoder.utf8_count; ++i)
        append_code(decoder.utf8_bytes[i], out);
    decoder.utf8_count = 0;
    to_ground(decoder);
}

void start_utf8(key_decoder& decoder, unsigned char byte, int length)
{
    decoder.state = decoder_state::utf8;
    decoder.utf8_bytes[0] = byte;
    decoder.utf8_count = 1;
    decoder.utf8_length = length;
}

void decode_ground(key_decoder& decoder, unsigned char byte, decoded_codes& out)
{
    if (byte == decoder.options.erase_char) {
        append_code(backspace_code, out);
    } else if (byte == 0) {
        append_code(0, out);
        append_code(nul_key_code, out);
    } else if (byte == esc) {
        decoder.state = decoder_state::escape;
        decoder.alt = false;
    } else if (int length = utf8_length(byte)) {
        start_utf8(decoder, byte, length);
    } else {
        append_code(byte, out);
    }
}

void decode_utf8(key_decoder& decoder, unsigned char byte, decoded_codes& out)
{
    if (!continues_utf8(decoder, byte)) {
        give_up_utf8(decoder, out);
        decode_ground(decoder, byte, out);
        return;
    }
    decoder.utf8_bytes[decoder.utf8_count++] = byte;
    if (decoder.utf8_count < decoder.utf8_length)
        return;
    unsigned long code_point = utf8_code_point(decoder);
    append_code(code_point < 256 ? static_cast<unsigned char>(code_point) : replacement_code, out);
    decoder.utf8_count = 0;
    to_ground(decoder);
}

void start_sequence(key_decoder& decoder, decoder_state state)
{
    decoder.state = state;
    decoder.param_count = 0;
    decoder.dropped = false;
    decoder.has_intermediate = false;
}

// A lone ESC, or two, with nothing after them in time: the Esc key.
void finish_escape(key_decoder& decoder, decoded_codes& out)
{
    if (decoder.alt)
        append_code(esc, out);
    append_code(esc, out);
    to_ground(decoder);
}

void start_string(key_decoder& decoder, unsigned char introducer)
{
    decoder.state = decoder_state::string_intro;
    decoder.string_introducer = introducer;
    decoder.string_length = 0;
}

void decode_escape(key_decoder& decoder, unsigned char byte, decoded_codes& out)
{
    if (byte == '[') {
        start_sequence(decoder, decoder_state::csi);
    } else if (byte == 'O') {
        start_sequence(decoder, decoder_state::ss3);
    } else if (opens_string(byte)) {
        start_string(decoder, byte);
    } else if (byte == tab) {
        // ESC Tab is the back tab of the Linux console (Alt+Tab never
        // reaches a terminal program: the desktop takes it).
        append_sequence_key({sequence_kind::escape_tab, nullptr, 0, byte, decoder.alt, false}, out);
        to_ground(decoder);
    } else if (byte == esc) {
        // A second ESC may be Alt's prefix; of a third, the first was the Esc key.
        if (decoder.alt)
            append_code(esc, out);
        decoder.alt = true;
    } else {
        // Alt with a character key gives the character alone.
        if (decoder.alt)
            append_code(esc, out);
        to_ground(decoder);
        decode_ground(decoder, byte, out);
    }
}

bool nothing_after_introducer(const key_decoder& decoder)
{
    return decoder.param_count == 0 && !decoder.has_intermediate && !decoder.dropped;
}

bool bare_introducer(const key_decoder& decoder)
{
    bool csi_or_ss3 = decoder.state == decoder_state::csi || decoder.state == decoder_state::ss3;
    return (csi_or_ss3 && nothing_after_introducer(decoder)) ||
           decoder.state == decoder_state::string_intro;
}

unsigned char introducer_of(const key_decoder& decoder)
{
    switch (decoder.state) {
    case decoder_state::csi: return '[';
    case decoder_state::ss3: return 'O';
    default: return decoder.string_introducer;
    }
}

// A sequence cut short. ESC with one introducer ([, O, ], P, _, ^, X) and
// nothing after it was Alt with that character; anything longer is dropped,
// so no part of it becomes a key.
void abandon_sequence(key_decoder& decoder, decoded_codes& out)
{
    if (bare_introducer(decoder)) {
        if (decoder.alt)
            append_code(esc, out);
        append_code(introducer_of(decoder), out);
    }
    to_ground(decoder);
}

void keep_param(key_decoder& decoder, unsigned char byte)
{
    if (decoder.param_count < max_sequence_params)
        decoder.params[decoder.param_count++] = byte;
    else
        decoder.dropped = true;
}

// CSI ? flags u and CSI ? ... c: the answers to the reader's queries (the
// keyboard protocol end to end is told in key_reader.h).
bool is_reply(const key_decoder& decoder, unsigned char final_byte)
{
    return decoder.state == decoder_state::csi && decoder.param_count > 0 &&
           decoder.params[0] == '?' && !decoder.has_intermediate &&
           (final_byte == 'u' || final_byte == 'c');
}

// What a terminal sends of its own accord or in answer, never for a key:
// the replies, focus in and out, SGR mouse reports, mode reports and paste
// markers. It never comes with Alt's ESC in front, so an ESC before one is
// the Esc key (typed just before the terminal answered, say).
bool is_report(const key_decoder& decoder, unsigned char final_byte)
{
    if (decoder.state != decoder_state::csi || decoder.dropped)
        return false;
    if (decoder.has_intermediate)
        return final_byte == 'y' && decoder.param_count > 0;  // a mode report, CSI ? m ; v $ y
    if (is_reply(decoder, final_byte))
        return true;
    if (decoder.param_count == 0)
        return final_byte == 'I' || final_byte == 'O';
    if (decoder.params[0] == '<')
        return final_byte == 'M' || final_byte == 'm';
    return final_byte == '~' && (params_are(decoder.params, decoder.param_count, "200") ||
                                  params_are(decoder.params, decoder.param_count, "201"));
}

// The ESC that came before a report or a terminal string was a key of its own.
void finish_report(key_decoder& decoder, decoded_codes& out)
{
    if (decoder.alt)
        append_code(esc, out);
    to_ground(decoder);
}

void finish_sequence(key_decoder& decoder, unsigned char final_byte, decoded_codes& out)
{
    bool bare_csi = decoder.state == decoder_state::csi && nothing_after_introducer(decoder);
    if (bare_csi && final_byte == '[') {
        decoder.state = decoder_state::linux_fkey;
        return;
    }
    if (bare_csi && final_byte == 'M') {
        decoder.state = decoder_state::mouse_bytes;
        decoder.mouse_bytes_left = legacy_mouse_report_bytes;
        return;
    }
    if (is_reply(decoder, final_byte))
        out.reply = final_byte == 'u' ? terminal_reply::keyboard_flags
                                      : terminal_reply::device_attributes;
    if (is_report(decoder, final_byte)) {
        finish_report(decoder, out);
        return;
    }
    if (!decoder.dropped && !decoder.has_intermediate) {
        sequence_kind kind =
            decoder.state == decoder_state::csi ? sequence_kind::csi : sequence_kind::ss3;
        append_sequence_key({kind, decoder.params, decoder.param_count, final_byte, decoder.alt,
                             decoder.options.disambiguated},
                            out);
    }
    to_ground(decoder);
}

// rxvt ends its Shift keys with '$', an intermediate byte elsewhere: ESC [ n $
// with one number and nothing else is such a key, and is complete.
bool ends_rxvt_shift_key(const key_decoder& decoder, unsigned char byte)
{
    if (byte != '$' || decoder.state != decoder_state::csi || decoder.has_intermediate ||
        decoder.dropped || decoder.param_count == 0)
        return false;
    for (int i = 0; i < decoder.param_count; ++i)
        if (decoder.params[i] < '0' || decoder.params[i] > '9')
            return false;
    return true;
}

// CSI and SS3: parameter bytes, then intermediate bytes, then one final byte.
void decode_sequence(key_decoder& decoder, unsigned char byte, decoded_codes& out)
{
    if (ends_rxvt_shift_key(decoder, byte)) {
        finish_sequence(decoder, byte, out);
    } else if (byte >= 0x30 && byte <= 0x3F) {
        if (decoder.has_intermediate)
            decoder.dropped = true;  // out of order: read on to the end, then drop
        else
            keep_param(decoder, byte);
    } else if (byte >= 0x20 && byte <= 0x2F) {
        decoder.has_intermediate = true;
    } else if (byte >= 0x40 && byte <= 0x7E) {
        finish_sequence(decoder, byte, out);
    } else {
        abandon_sequence(decoder, out);
        decode_ground(decoder, byte, out);
    }
}

// ESC [ [ then a parameter byte is no Linux console key: it is read as the
// CSI sequence it goes on as (ESC [ [ 5 ~ is PgUp, as other readers take
// it), so that none of its bytes come out as typed.
void decode_linux_fkey(key_decoder& decoder, unsigned char byte, decoded_codes& out)
{
    if (byte >= 0x30 && byte <= 0x3F) {
        decoder.state = decoder_state::csi;
        keep_param(decoder, byte);
        return;
    }
    if (byte < 0x40 || byte > 0x7E) {
        abandon_sequence(decoder, out);
        decode_ground(decoder, byte, out);
        return;
    }
    append_sequence_key({sequence_kind::linux_console, nullptr, 0, byte, decoder.alt, false}, out);
    to_ground(decoder);
}

// A terminal string (a reply such as OSC 11's colour or DCS's version) is
// read to its end, BEL or ESC \, and gives nothing. One that runs past the
// bound is taken as never ending, and the bytes after it as keys again.
void decode_string(key_decoder& decoder, unsigned char byte, decoded_codes& out)
{
    if (byte == bel) {
        finish_report(decoder, out);
    } else if (byte == esc) {
        decoder.state = decoder_state::string_escape;
    } else if (++decoder.string_length >= max_string_bytes) {
        to_ground(decoder);
    } else {
        decoder.state = decoder_state::string_body;
    }
}

// ESC \ ends the string; an ESC with anything else ends it too, and starts
// the next sequence. A string holds no other ESC: where the introducer had
// nothing after it yet, it was Alt with that key (held down, say), typed
// before the next.
// An ESC right after a string's introducer: the introducer alone was Alt
// with its key, as when nothing follows it.
void introducer_was_alt_key(key_decoder& decoder, decoded_codes& out)
{
    decoder.state = decoder_state::string_intro;
    abandon_sequence(decoder, out);
}

void decode_string_escape(key_decoder& decoder, unsigned char byte, decoded_codes& out)
{
    if (byte == string_terminator_final) {
        finish_report(decoder, out);
        return;
    }
    if (decoder.string_length == 0)
        introducer_was_alt_key(decoder, out);
    else
        finish_report(decoder, out);
    decoder.state = decoder_state::escape;
    if (byte != esc)
        decode_escape(decoder, byte, out);
}

// An ESC with nothing after it in time: where it followed the introducer
// alone, Alt with that key and then the Esc key; inside a string, the
// string cut short.
void finish_string_escape(key_decoder& decoder, decoded_codes& out)
{
    if (decoder.string_length == 0) {
        introducer_was_alt_key(decoder, out);
        append_code(esc, out);
    } else {
        to_ground(decoder);
    }
}

// The three bytes of a legacy mouse report may have any value. ESC [ M with
// nothing after it in time is no report but st's Ctrl+Delete.
void skip_mouse_byte(key_decoder& decoder, decoded_codes& out)
{
    if (--decoder.mouse_bytes_left == 0)
        finish_report(decoder, out);
}

void finish_mouse_bytes(key_decoder& decoder, decoded_codes& out)
{
    if (decoder.mouse_bytes_left == legacy_mouse_report_bytes)
        append_sequence_key({sequence_kind::csi, nullptr, 0, 'M', decoder.alt,
                             decoder.options.disambiguated},
                            out);
    to_ground(decoder);
}

}  // namespace

key_decoder make_key_decoder(decoder_options options)
{
    key_decoder decoder;
    decoder.options = options;
    return decoder;
}

void set_erase_char(key_decoder& decoder, unsigned char erase_char)
{
    decoder.options.erase_char = erase_char;
}

void set_disambiguated(key_decoder& decoder, bool disambiguated)
{
    decoder.options.disambiguated = disambiguated;
}

void decode_byte(key_decoder& decoder, unsigned char byte, decoded_codes& out)
{
    switch (decoder.state) {
    case decoder_state::ground: decode_ground(decoder, byte, out); break;
    case decoder_state::utf8: decode_utf8(decoder, byte, out); break;
    case decoder_state::escape: decode_escape(decoder, byte, out); break;
    case decoder_state::csi:
    case decoder_state::ss3: decode_sequence(decoder, byte, out); break;
    case decoder_state::linux_fkey: decode_linux_fkey(decoder, byte, out); break;
    case decoder_state::mouse_bytes: skip_mouse_byte(decoder, out); break;
    case decoder_state::string_intro:
    case decoder_state::string_body: decode_string(decoder, byte, out); break;
    case decoder_state::string_escape: decode_string_escape(decoder, byte, out); break;
    }
}

void decode_time_out(key_decoder& decoder, decoded_codes& out)
{
    switch (decoder.state) {
    case decoder_state::ground: break;
    case decoder_state::utf8: give_up_utf8(decoder, out); break;
    case decoder_state::escape: finish_escape(decoder, out); break;
    case decoder_state::mouse_bytes: finish_mouse_bytes(decoder, out); break;
    case decoder_state::csi:
    case decoder_state::ss3:
    case decoder_state::linux_fkey:
    case decoder_state::string_intro:
    case decoder_state::string_body: abandon_sequence(decoder, out); break;
    case decoder_state::string_escape: finish_string_escape(decoder, out); break;
    }
}

// A terminal writes a whole sequence at once: ESC with one introducer and
// nothing more in the short wait is Alt with that character. Once a byte that
// goes on the sequence has followed, the rest is on its way (any other byte
// ends it as Alt with the introducer, and is read on its own). Under the keyboard protocol the Esc key
// is a sequence of its own, so any ESC is the start of one.
key_wait pending_wait(const key_decoder& decoder)
{
    switch (decoder.state) {
    case decoder_state::ground: return key_wait::forever;
    case decoder_state::utf8: return key_wait::short_wait;
    case decoder_state::escape:
        return decoder.options.disambiguated ? key_wait::sequence_rest : key_wait::short_wait;
    case decoder_state::mouse_bytes:
        return decoder.mouse_bytes_left == legacy_mouse_report_bytes ? key_wait::short_wait
                                                                     : key_wait::sequence_rest;
    case decoder_state::string_escape:  // after the introducer alone, a lone ESC
        return decoder.string_length == 0 && !decoder.options.disambiguated
                   ? key_wait::short_wait
                   : key_wait::sequence_rest;
    default:
        return bare_introducer(decoder) && !decoder.options.disambiguated ? key_wait::short_wait
                                                                  : key_wait::sequence_rest;
    }
}

bool in_a_sequence(const key_decoder& decoder)
{
    return decoder.state != decoder_state::ground && decoder.state != decoder_state::utf8;
}

bool at_a_lone_esc(const key_decoder& decoder)
{
    return decoder.state == decoder_state::escape;
}

bool at_a_bare_introducer(const key_decoder& decoder)
{
    return in_a_sequence(decoder) && decoder.state != decoder_state::escape &&
           pending_wait(decoder) == key_wait::short_wait;
}

bool in_a_reply(const key_decoder& decoder)
{
    return decoder.state == decoder_state::csi && decoder.param_count > 0 &&
           decoder.params[0] == '?';
}

}  // namespace key_decoding
