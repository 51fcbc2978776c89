// Feeds the decoder arbitrary bytes with arbitrary time-outs between them and
// checks, as it goes, what must hold of every step.
//
// Input: the first byte picks the erase character (bit 0) and whether the
// keyboard protocol is on (bit 1); then pairs of a control
// byte and a data byte. The data byte is fed; when the control byte's low bit
// is set, a time-out follows it.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include "key_decoder.h"

using namespace key_decoding;

namespace {

void check(bool holds)
{
    if (!holds)
        abort();
}

void check_bounded(const key_decoder& decoder)
{
    check(decoder.param_count >= 0 && decoder.param_count <= max_sequence_params);
    check(decoder.utf8_count >= 0 && decoder.utf8_count < 4);
    check(decoder.mouse_bytes_left >= 0 && decoder.mouse_bytes_left <= 3);
    check(decoder.state == decoder_state::utf8 || decoder.utf8_count == 0);
    check(decoder.string_length >= 0 && decoder.string_length < max_string_bytes);
}

// A step's codes: no more than the buffer holds, and the lead code 0 never
// last, since its key's code comes with it; a reply to a query comes with
// no code but the Esc key typed just before it. (224 is also a character, so it
// cannot be told from a lead here; the table tests cover its pairs.)
void check_step(const decoded_codes& out)
{
    check(out.count >= 0 && out.count <= max_codes_per_step);
    check(out.reply == terminal_reply::none || out.count == 0 ||
          (out.count == 1 && out.code[0] == 27));
    if (out.count > 0)
        check(out.code[out.count - 1] != 0);
}

// The data as the parameter and intermediate bytes of ESC [ ... final, with a
// final byte that names no key: no byte of it may come out as a code.
void check_sequence_without_key(const uint8_t* data, size_t size)
{
    static const char no_key_finals[] = "EGIJOTUVWYefgiz`{|}";
    key_decoder decoder = make_key_decoder({});
    decoded_codes out;
    decode_byte(decoder, 0x1b, out);
    decode_byte(decoder, '[', out);
    for (size_t i = 0; i < size; ++i) {
        // '$' after a number ends an rxvt key, so it stands in for no byte here.
        unsigned char byte = static_cast<unsigned char>(0x20 + data[i] % 0x20);
        decode_byte(decoder, byte == '$' ? '#' : byte, out);
        check(out.count == 0);
    }
    decode_byte(decoder, static_cast<unsigned char>(no_key_finals[size % (sizeof no_key_finals - 1)]), out);
    check(out.count == 0 && decoder.state == decoder_state::ground);
}

// A string introducer with nothing after it, then an ESC and a key: Alt with
// the introducer, then that key (a terminal string holds no such ESC).
void check_introducer_then_key(const uint8_t* data, size_t size)
{
    static const char introducers[] = "]P_^X";
    unsigned char introducer = static_cast<unsigned char>(introducers[data[0] % 5]);
    unsigned char key = static_cast<unsigned char>('a' + data[size - 1] % 26);
    key_decoder decoder = make_key_decoder({});
    const unsigned char bytes[] = {0x1b, introducer, 0x1b, key};
    decoded_codes out;
    for (unsigned char byte : bytes)
        decode_byte(decoder, byte, out);
    check(out.count == 2 && out.code[0] == introducer && out.code[1] == key);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    check_sequence_without_key(data, size);
    check_introducer_then_key(data, size);
    key_decoder decoder =
        make_key_decoder({static_cast<unsigned char>(data[0] & 1 ? 8 : 127), (data[0] & 2) != 0});
    for (size_t i = 1; i + 1 < size; i += 2) {
        decoded_codes out;
        decode_byte(decoder, data[i + 1], out);
        check_step(out);
        check_bounded(decoder);
        if (data[i] & 1) {
            decoded_codes timed_out;
            decode_time_out(decoder, timed_out);
            check_step(timed_out);
            check(pending_wait(decoder) == key_wait::forever);
        }
    }
    decoded_codes out;
    decode_time_out(decoder, out);
    check_step(out);
    check(decoder.state == decoder_state::ground);
    return 0;
}
