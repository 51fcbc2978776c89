// What the decoder and its key tables hand back: the PC console codes one
// step completes, and whether the bytes were a reply to a query instead.
#ifndef KEYCOUNT_DECODED_CODES_H
#define KEYCOUNT_DECODED_CODES_H

namespace key_decoding {

// The most codes one step can complete: an unfinished UTF-8 character of
// three bytes given up as three codes, then a NUL as the pair 0, 3.
constexpr int max_codes_per_step = 5;

// Console codes that both the decoder and its key tables give.
constexpr unsigned char backspace_code = 8;
constexpr unsigned char nul_key_code = 3;        // NUL arrives as the pair 0, 3
constexpr unsigned char replacement_code = '?';  // a character past U+00FF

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

inline void append_code(unsigned char code, decoded_codes& out)
{
    out.code[out.count++] = code;
}

// Whether a sequence's parameter bytes are exactly text.
inline bool params_are(const unsigned char* params, int count, const char* text)
{
    int i = 0;
    for (; text[i] != '\0'; ++i)
        if (i >= count || params[i] != static_cast<unsigned char>(text[i]))
            return false;
    return i == count;
}

}  // namespace key_decoding

#endif
