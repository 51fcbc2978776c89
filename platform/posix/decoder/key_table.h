// Which key a complete escape sequence stands for, as PC console codes.
#ifndef KEYCOUNT_KEY_TABLE_H
#define KEYCOUNT_KEY_TABLE_H

#include "decoded_codes.h"

namespace key_decoding {

enum class sequence_kind {
    csi,            // ESC [ params final
    ss3,            // ESC O params final
    linux_console,  // ESC [ [ final
    escape_tab,     // ESC Tab
};

struct escape_sequence {
    sequence_kind kind;
    const unsigned char* params;
    int param_count;
    unsigned char final_byte;
    bool alt;  // an extra ESC came first: the key was pressed with Alt
    bool disambiguated;  // the terminal's keyboard protocol is on
};

// Appends the key's codes; appends nothing for a sequence that is no key.
void append_sequence_key(const escape_sequence& sequence, decoded_codes& out);

}  // namespace key_decoding

#endif
