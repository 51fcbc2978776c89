#include "key_table.h"

#include <stddef.h>

namespace key_decoding {
namespace {

struct key_pair {
    unsigned char lead;
    unsigned char code;
};

// The console picks one column by the modifiers held: Alt wins over Ctrl,
// Ctrl over Shift.
enum key_column { plain, shift, ctrl, alt, column_count };

struct extended_key {
    key_pair column[column_count];
};

constexpr extended_key f1 = {{{0, 59}, {0, 84}, {0, 94}, {0, 104}}};
constexpr extended_key f2 = {{{0, 60}, {0, 85}, {0, 95}, {0, 105}}};
constexpr extended_key f3 = {{{0, 61}, {0, 86}, {0, 96}, {0, 106}}};
constexpr extended_key f4 = {{{0, 62}, {0, 87}, {0, 97}, {0, 107}}};
constexpr extended_key f5 = {{{0, 63}, {0, 88}, {0, 98}, {0, 108}}};
constexpr extended_key f6 = {{{0, 64}, {0, 89}, {0, 99}, {0, 109}}};
constexpr extended_key f7 = {{{0, 65}, {0, 90}, {0, 100}, {0, 110}}};
constexpr extended_key f8 = {{{0, 66}, {0, 91}, {0, 101}, {0, 111}}};
constexpr extended_key f9 = {{{0, 67}, {0, 92}, {0, 102}, {0, 112}}};
constexpr extended_key f10 = {{{0, 68}, {0, 93}, {0, 103}, {0, 113}}};
constexpr extended_key f11 = {{{224, 133}, {224, 135}, {224, 137}, {224, 139}}};
constexpr extended_key f12 = {{{224, 134}, {224, 136}, {224, 138}, {224, 140}}};
constexpr extended_key home = {{{224, 71}, {224, 71}, {224, 119}, {0, 151}}};
constexpr extended_key up = {{{224, 72}, {224, 72}, {224, 141}, {0, 152}}};
constexpr extended_key page_up = {{{224, 73}, {224, 73}, {224, 132}, {0, 153}}};
constexpr extended_key left = {{{224, 75}, {224, 75}, {224, 115}, {0, 155}}};
constexpr extended_key right = {{{224, 77}, {224, 77}, {224, 116}, {0, 157}}};
constexpr extended_key end = {{{224, 79}, {224, 79}, {224, 117}, {0, 159}}};
constexpr extended_key down = {{{224, 80}, {224, 80}, {224, 145}, {0, 160}}};
constexpr extended_key page_down = {{{224, 81}, {224, 81}, {224, 118}, {0, 161}}};
constexpr extended_key insert = {{{224, 82}, {224, 82}, {224, 146}, {0, 162}}};
constexpr extended_key del = {{{224, 83}, {224, 83}, {224, 147}, {0, 163}}};
// Shift+Tab is the only form a terminal sends.
constexpr extended_key back_tab = {{{0, 15}, {0, 15}, {0, 15}, {0, 15}}};

// Modifier bits as terminals number them: the parameter is 1 plus these.
constexpr int shift_bit = 1;
constexpr int alt_bit = 2;
constexpr int ctrl_bit = 4;

// Keys named by a final byte, with the modifiers the byte itself implies.
struct final_byte_key {
    unsigned char final_byte;
    const extended_key* key;
    int implied_bits;
};

// ESC [ final, ESC [ 1 ; m final, ESC O final and ESC O m final.
constexpr final_byte_key letter_keys[] = {
    {'A', &up, 0},   {'B', &down, 0}, {'C', &right, 0}, {'D', &left, 0},
    {'H', &home, 0}, {'F', &end, 0},  {'P', &f1, 0},    {'Q', &f2, 0},
    {'R', &f3, 0},   {'S', &f4, 0},   {'Z', &back_tab, 0},
};

// rxvt's Shift+cursor keys, ESC [ a to ESC [ d.
constexpr final_byte_key csi_shifted_cursor_keys[] = {
    {'a', &up, shift_bit}, {'b', &down, shift_bit}, {'c', &right, shift_bit}, {'d', &left, shift_bit},
};

// rxvt's Ctrl+cursor keys, ESC O a to ESC O d.
constexpr final_byte_key ss3_ctrl_cursor_keys[] = {
    {'a', &up, ctrl_bit}, {'b', &down, ctrl_bit}, {'c', &right, ctrl_bit}, {'d', &left, ctrl_bit},
};

// The Linux console's F1 to F5: ESC [ [ A to ESC [ [ E.
constexpr final_byte_key linux_console_keys[] = {
    {'A', &f1, 0}, {'B', &f2, 0}, {'C', &f3, 0}, {'D', &f4, 0}, {'E', &f5, 0},
};

// Keys named by the number of ESC [ n ~ (and its other finals). 25 to 34 are
// Shift+F3 to Shift+F10 on the Linux console, rxvt and PuTTY (xterm's F13
// to F20); 23 and 24 are F11 and F12, as on xterm, though those terminals
// send them for Shift+F1 and Shift+F2 too.
struct numbered_key {
    int number;
    const extended_key* key;
    int implied_bits;
};

constexpr numbered_key tilde_keys[] = {
    {1, &home, 0},  {2, &insert, 0}, {3, &del, 0},  {4, &end, 0},  {5, &page_up, 0},
    {6, &page_down, 0}, {7, &home, 0}, {8, &end, 0}, {11, &f1, 0}, {12, &f2, 0},
    {13, &f3, 0},   {14, &f4, 0},   {15, &f5, 0},  {17, &f6, 0}, {18, &f7, 0},
    {19, &f8, 0},   {20, &f9, 0},   {21, &f10, 0}, {23, &f11, 0}, {24, &f12, 0},
    {25, &f3, shift_bit}, {26, &f4, shift_bit}, {28, &f5, shift_bit}, {29, &f6, shift_bit},
    {31, &f7, shift_bit}, {32, &f8, shift_bit}, {33, &f9, shift_bit}, {34, &f10, shift_bit},
};

// The finals of ESC [ n final: xterm's ~, and rxvt's for Shift, Ctrl and
// Ctrl+Shift.
struct tilde_final {
    unsigned char final_byte;
    int implied_bits;
};

constexpr tilde_final tilde_finals[] = {
    {'~', 0}, {'$', shift_bit}, {'^', ctrl_bit}, {'@', ctrl_bit | shift_bit},
};

// The numeric keypad in application mode, ESC O final: one character each.
struct keypad_key {
    unsigned char final_byte;
    unsigned char code;
};

constexpr keypad_key keypad_keys[] = {
    {'M', 13},  {'X', '='}, {'j', '*'}, {'k', '+'}, {'l', ','},
    {'m', '-'}, {'n', '.'}, {'o', '/'}, {'p', '0'}, {'q', '1'},
    {'r', '2'}, {'s', '3'}, {'t', '4'}, {'u', '5'}, {'v', '6'},
    {'w', '7'}, {'x', '8'}, {'y', '9'},
};

// The keyboard protocol's own key numbers (in Unicode's private use area)
// for the keys that have PC codes: the numeric keypad. With Num Lock off its
// cursor keys are told apart from the cursor block, and their lead code is
// 0. Every other such number (F13 to F35, the lock keys, media and modifier
// keys, the keypad's centre) gives nothing.
struct protocol_key {
    unsigned long number;
    unsigned char character;     // the keypad's character, or 0
    const extended_key* key;     // the keypad's cursor key, or none
};

constexpr unsigned long first_private_use = 0xE000;
constexpr unsigned char keypad_lead = 0;

constexpr protocol_key protocol_keys[] = {
    {57399, '0', nullptr}, {57400, '1', nullptr}, {57401, '2', nullptr}, {57402, '3', nullptr},
    {57403, '4', nullptr}, {57404, '5', nullptr}, {57405, '6', nullptr}, {57406, '7', nullptr},
    {57407, '8', nullptr}, {57408, '9', nullptr}, {57409, '.', nullptr}, {57410, '/', nullptr},
    {57411, '*', nullptr}, {57412, '-', nullptr}, {57413, '+', nullptr}, {57414, 13, nullptr},
    {57415, '=', nullptr}, {57416, ',', nullptr},
    {57417, 0, &left},     {57418, 0, &right},    {57419, 0, &up},       {57420, 0, &down},
    {57421, 0, &page_up},  {57422, 0, &page_down}, {57423, 0, &home},    {57424, 0, &end},
    {57425, 0, &insert},   {57426, 0, &del},
};

// Character keys with Ctrl, as the console gives them: a letter is its
// control code, these others have one of their own, and the rest give none.
struct control_character {
    unsigned long character;
    unsigned char code;
};

constexpr unsigned char nul_lead = 0;
constexpr unsigned long delete_character = 127;

constexpr control_character control_characters[] = {
    {'[', 27},  {'\\', 28}, {']', 29}, {'^', 30}, {'6', 30}, {'_', 31}, {'-', 31},
    {13, 10},   {127, 127}, {8, 127},  {9, 9},    {27, 27},
};

// The number of ESC [ 27 ; m ; c ~ (xterm's modifyOtherKeys) and the final
// of ESC [ c ; m u: a character key with modifiers.
constexpr int other_key_number = 27;
constexpr unsigned char character_key_final = 'u';
constexpr unsigned long tab_character = 9;
constexpr unsigned long largest_code = 255;

constexpr int no_number = -1;
constexpr int largest_number = 9999999;
constexpr int max_numbers = 3;

// The numeric parameters of a sequence: at most three, as in "27;5;13".
struct sequence_numbers {
    bool valid;
    int count;
    int value[max_numbers];
};

sequence_numbers parse_numbers(const unsigned char* params, int param_count)
{
    sequence_numbers numbers = {true, 0, {no_number, no_number, no_number}};
    if (param_count == 0)
        return numbers;
    numbers.count = 1;
    int value = 0;
    for (int i = 0; i < param_count; ++i) {
        unsigned char byte = params[i];
        if (byte == ';') {
            if (numbers.count == max_numbers)
                return {false, 0, {}};
            numbers.value[numbers.count - 1] = value;
            numbers.count++;
            value = 0;
        } else if (byte >= '0' && byte <= '9') {
            if (value < largest_number)
                value = value * 10 + (byte - '0');
        } else {
            return {false, 0, {}};
        }
    }
    numbers.value[numbers.count - 1] = value;
    return numbers;
}

// The bits of a modifier parameter, 1 plus bits (Meta and the rest ignored).
int modifier_bits(int modifier)
{
    return modifier > 1 ? (modifier - 1) & (shift_bit | alt_bit | ctrl_bit) : 0;
}

// The console picks one column: Alt wins over Ctrl, Ctrl over Shift.
key_column column_for(int bits)
{
    if (bits & alt_bit)
        return alt;
    if (bits & ctrl_bit)
        return ctrl;
    if (bits & shift_bit)
        return shift;
    return plain;
}

// The modifier bits of a sequence that names its key by its final byte (the
// letter keys and the keypad), with either introducer: no parameter, "m",
// or "1;m" with a real modifier, where an empty first parameter is its
// default 1 (xterm's encoding, its modifyCursorKeys:1 form and older
// terminals' SS3 form among them). Anything else, such as a cursor position
// reply "row;col R", is no key.
int final_key_bits(const sequence_numbers& numbers)
{
    if (numbers.count == 0)
        return 0;
    if (numbers.count == 1 && numbers.value[0] >= 1)
        return modifier_bits(numbers.value[0]);
    // An empty modifier field (and an empty one after it) is its default, 1;
    // a field of 1 is 1 plus no modifier bits.
    bool two_fields = numbers.count == 2 || (numbers.count == 3 && numbers.value[2] == 0);
    if (two_fields && numbers.value[0] <= 1 && numbers.value[1] >= 0)
        return modifier_bits(numbers.value[1]);
    return no_number;
}

// The keypad's keys with the CSI introducer only carry a modifier ("1;m"
// or ";m", m at least 2): bare, its finals are replies (CSI 1 t, a window
// state; CSI 3 n, a status) and no key.
bool modifier_field_given(const sequence_numbers& numbers)
{
    return numbers.count == 2 && numbers.value[1] >= 2;
}

key_pair pair_for(const extended_key& key, int bits, bool alt_prefix)
{
    return key.column[column_for(alt_prefix ? bits | alt_bit : bits)];
}

void append_key(const extended_key& key, int bits, bool alt_prefix, decoded_codes& out)
{
    key_pair pair = pair_for(key, bits, alt_prefix);
    append_code(pair.lead, out);
    append_code(pair.code, out);
}

// The entry of table whose field holds value, or nullptr: every table here
// is looked up this way.
template <typename Entry, size_t size, typename Field>
const Entry* look_up(const Entry (&table)[size], Field Entry::*field, Field value)
{
    for (const Entry& entry : table)
        if (entry.*field == value)
            return &entry;
    return nullptr;
}

bool is_letter(unsigned long character)
{
    return (character >= 'a' && character <= 'z') || (character >= 'A' && character <= 'Z');
}

// A character key pressed with Ctrl: its control code, or none.
void append_control_character(unsigned long character, decoded_codes& out)
{
    if (is_letter(character)) {
        append_code(static_cast<unsigned char>(character & 0x1F), out);
        return;
    }
    if (character == ' ' || character == '@' || character == '2') {
        append_code(nul_lead, out);
        append_code(nul_key_code, out);
        return;
    }
    const control_character* entry =
        look_up(control_characters, &control_character::character, character);
    if (entry != nullptr)
        append_code(entry->code, out);
}

// A character key with modifier bits: Alt alone changes nothing, Ctrl gives
// the control code, Shift+Tab is the back tab, and Shift a capital (the
// protocol names a letter key by its small letter).
void append_character_key(unsigned long character, int bits, decoded_codes& out)
{
    if ((bits & shift_bit) && !(bits & ctrl_bit) && character >= 'a' && character <= 'z')
        character = character - 'a' + 'A';
    if (character == tab_character && (bits & shift_bit) && !(bits & ctrl_bit)) {
        append_key(back_tab, 0, false, out);
    } else if (bits & ctrl_bit) {
        append_control_character(character, out);
    } else if (character == delete_character) {
        append_code(backspace_code, out);  // the Backspace key's number
    } else if (character == 0) {
        append_code(nul_lead, out);
        append_code(nul_key_code, out);
    } else {
        append_code(character <= largest_code ? static_cast<unsigned char>(character)
                                              : replacement_code, out);
    }
}

// Each reader below takes the sequences of one form (by its final byte)
// and appends their keys' codes; false for a sequence of another form.

bool read_letter_key(const escape_sequence& sequence, const sequence_numbers& numbers,
                     decoded_codes& out)
{
    const final_byte_key* entry =
        look_up(letter_keys, &final_byte_key::final_byte, sequence.final_byte);
    if (entry == nullptr) {
        entry = sequence.kind == sequence_kind::csi
                    ? look_up(csi_shifted_cursor_keys, &final_byte_key::final_byte,
                              sequence.final_byte)
                    : look_up(ss3_ctrl_cursor_keys, &final_byte_key::final_byte,
                              sequence.final_byte);
        if (entry != nullptr && numbers.count != 0)
            return false;
    }
    // ESC [ 1 ; 1 R is the cursor's position at the top left, F3 with no
    // modifier ESC [ R or ESC O R.
    if (sequence.kind == sequence_kind::csi && sequence.final_byte == 'R' && numbers.count == 2 &&
        numbers.value[1] == 1)
        return true;
    int bits = final_key_bits(numbers);
    if (entry == nullptr || bits == no_number)
        return false;
    append_key(*entry->key, bits | entry->implied_bits, sequence.alt, out);
    return true;
}

bool read_tilde_key(const escape_sequence& sequence, const sequence_numbers& numbers,
                    decoded_codes& out)
{
    const tilde_final* final_entry =
        look_up(tilde_finals, &tilde_final::final_byte, sequence.final_byte);
    if (final_entry == nullptr)
        return false;
    if (numbers.count == 0)
        return true;
    if (numbers.count == 3) {
        if (numbers.value[0] == other_key_number && final_entry->implied_bits == 0)
            append_character_key(static_cast<unsigned long>(numbers.value[2]),
                                 modifier_bits(numbers.value[1]), out);
        return true;
    }
    const numbered_key* key = look_up(tilde_keys, &numbered_key::number, numbers.value[0]);
    if (key == nullptr)
        return true;
    int bits = numbers.count == 2 ? modifier_bits(numbers.value[1]) : 0;
    append_key(*key->key, bits | key->implied_bits | final_entry->implied_bits, sequence.alt, out);
    return true;
}

// A keypad key gives its character; with modifiers, what that character
// key gives with them.
bool read_keypad_key(const escape_sequence& sequence, const sequence_numbers& numbers,
                     decoded_codes& out)
{
    const keypad_key* entry = look_up(keypad_keys, &keypad_key::final_byte, sequence.final_byte);
    if (entry == nullptr)
        return false;
    if (sequence.kind == sequence_kind::csi && !modifier_field_given(numbers))
        return true;
    int bits = final_key_bits(numbers);
    if (bits != no_number)
        append_character_key(entry->code, bits, out);
    return true;
}

// st's Insert and Delete while the keypad transmit mode is off, as it always
// is here: sequences that as input can mean nothing else. ESC [ P is F1
// under the keyboard protocol (and in no terminal without it); ESC [ M, the
// start of a legacy mouse report too, comes here only once nothing has
// followed it in time.
struct st_key {
    unsigned char final_byte;
    const char* params;
    const extended_key* key;
    int bits;
    bool without_protocol_only;
};

constexpr st_key st_keys[] = {
    {'h', "4", &insert, 0, false},      {'L', "", &insert, ctrl_bit, false},
    {'P', "", &del, 0, true},           {'K', "2", &del, shift_bit, false},
    {'M', "", &del, ctrl_bit, false},
};

bool read_st_key(const escape_sequence& sequence, const sequence_numbers&, decoded_codes& out)
{
    const st_key* entry = look_up(st_keys, &st_key::final_byte, sequence.final_byte);
    if (entry == nullptr || !params_are(sequence.params, sequence.param_count, entry->params) ||
        (entry->without_protocol_only && sequence.disambiguated))
        return false;
    append_key(*entry->key, entry->bits, sequence.alt, out);
    return true;
}

void append_protocol_key(unsigned long number, int bits, decoded_codes& out)
{
    const protocol_key* entry = look_up(protocol_keys, &protocol_key::number, number);
    if (entry == nullptr)
        return;
    if (entry->key != nullptr) {
        append_code(keypad_lead, out);
        append_code(pair_for(*entry->key, bits, false).code, out);
    } else {
        append_character_key(entry->character, bits, out);
    }
}

// ESC [ c u and ESC [ c ; m u: a key event of the keyboard protocol, and how
// kitty (Ctrl+Shift+a) and xterm (formatOtherKeys) report modified keys even
// without it. A number below the private use area is a character.
bool read_csi_u_key(const escape_sequence& sequence, const sequence_numbers& numbers,
                    decoded_codes& out)
{
    if (sequence.final_byte != character_key_final)
        return false;
    if (numbers.count == 0 || numbers.count == 3)
        return true;
    int bits = numbers.count == 2 ? modifier_bits(numbers.value[1]) : 0;
    unsigned long number = static_cast<unsigned long>(numbers.value[0]);
    if (number >= first_private_use)
        append_protocol_key(number, bits, out);
    else
        append_character_key(number, bits, out);
    return true;
}

bool read_linux_console_key(const escape_sequence& sequence, const sequence_numbers&,
                            decoded_codes& out)
{
    const final_byte_key* entry =
        look_up(linux_console_keys, &final_byte_key::final_byte, sequence.final_byte);
    if (entry != nullptr)
        append_key(*entry->key, 0, sequence.alt, out);
    return true;
}

bool read_back_tab(const escape_sequence&, const sequence_numbers&, decoded_codes& out)
{
    append_key(back_tab, 0, false, out);
    return true;
}

// Which readers take each kind of sequence, tried in this order.
struct sequence_form {
    sequence_kind kind;
    bool (*read)(const escape_sequence&, const sequence_numbers&, decoded_codes&);
};

constexpr sequence_form sequence_forms[] = {
    {sequence_kind::csi, read_st_key},
    {sequence_kind::csi, read_letter_key},
    {sequence_kind::csi, read_csi_u_key},
    {sequence_kind::csi, read_tilde_key},
    {sequence_kind::csi, read_keypad_key},
    {sequence_kind::ss3, read_letter_key},
    {sequence_kind::ss3, read_keypad_key},
    {sequence_kind::linux_console, read_linux_console_key},
    {sequence_kind::escape_tab, read_back_tab},
};

}  // namespace

void append_sequence_key(const escape_sequence& sequence, decoded_codes& out)
{
    sequence_numbers numbers = parse_numbers(sequence.params, sequence.param_count);
    if (!numbers.valid)
        return;
    for (const sequence_form& form : sequence_forms)
        if (form.kind == sequence.kind && form.read(sequence, numbers, out))
            return;
}

}  // namespace key_decoding
