/*
 * Turns one complete escape sequence into the console codes of its key by looking it up in
 * constant tables; a sequence that names no key appends nothing. append_sequence_key is the way
 * in: a Linux console sequence goes straight to its own table, while for the others the parameters
 * are parsed first, then the letter keys are tried, then the tilde or keypad keys as the kind
 * allows. The modifier found on the way, with the Alt prefix, picks the column of the key's row.
 * Nothing is kept from one call to the next.
 */
#include "key_table.h"

namespace {

struct key_pair {
    unsigned char lead;
    unsigned char code;
};

// The console picks one column by the modifiers held: Alt wins over Ctrl,
// Ctrl over Shift.
enum key_column { plain, shift, ctrl, alt, column_count };

// Indexed by key_column, so each row below must list plain, Shift, Ctrl and Alt in that order:
// Ctrl+F5 is f5.column[ctrl], the pair 0, 98.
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
// From here to del, Shift gives the same pair as the plain key, and Alt changes the lead from 224
// to 0.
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

// Keys named by the final byte of ESC [ final, ESC [ 1 ; m final or ESC O final.
struct final_byte_key {
    unsigned char final_byte;
    const extended_key* key;
};

constexpr final_byte_key letter_keys[] = {
    {'A', &up},   {'B', &down}, {'C', &right}, {'D', &left},
    {'H', &home}, {'F', &end},  {'P', &f1},    {'Q', &f2},
    {'R', &f3},   {'S', &f4},   {'Z', &back_tab},
};

// Keys named by the number of ESC [ n ~ or ESC [ n ; m ~.
struct numbered_key {
    int number;
    const extended_key* key;
};

constexpr numbered_key tilde_keys[] = {
    {1, &home},  {2, &insert}, {3, &del},  {4, &end},  {5, &page_up},
    {6, &page_down}, {7, &home}, {8, &end}, {11, &f1}, {12, &f2},
    {13, &f3},   {14, &f4},   {15, &f5},  {17, &f6}, {18, &f7},
    {19, &f8},   {20, &f9},   {21, &f10}, {23, &f11}, {24, &f12},
};

// The Linux console's F1 to F5: ESC [ [ A to ESC [ [ E.
constexpr final_byte_key linux_console_keys[] = {
    {'A', &f1}, {'B', &f2}, {'C', &f3}, {'D', &f4}, {'E', &f5},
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

constexpr int no_number = -1;
constexpr int largest_number = 9999;

// The numeric parameters of a sequence: at most two, as in "1;5".
struct sequence_numbers {
    bool valid;
    int count;
    int value[2];
};

// No parameters give count 0, and "3" gives count 1 with value[1] left at no_number. A number left
// out reads as 0, so ";5" gives 0 and 5. A third number, or a byte that is neither a digit nor a
// semicolon, makes the whole result invalid.
sequence_numbers parse_numbers(const unsigned char* params, int param_count)
{
    sequence_numbers numbers = {true, 0, {no_number, no_number}};
    if (param_count == 0)
        return numbers;
    numbers.count = 1;
    int value = 0;
    for (int i = 0; i < param_count; ++i) {
        unsigned char byte = params[i];
        if (byte == ';') {
            if (numbers.count == 2)
                return {false, 0, {}};
            numbers.value[0] = value;
            numbers.count = 2;
            value = 0;
        } else if (byte >= '0' && byte <= '9') {
            // Digits past the limit are skipped, which keeps value from overflowing however long
            // the number is: 9998 may still grow to 99989, but then stops.
            if (value < largest_number)
                value = value * 10 + (byte - '0');
        } else {
            return {false, 0, {}};
        }
    }
    numbers.value[numbers.count - 1] = value;
    return numbers;
}

// The xterm modifier parameter is 1 plus bits: Shift 1, Alt 2, Ctrl 4.
key_column column_for(int modifier, bool alt_prefix)
{
    // A modifier of 6 leaves bits 5, Shift and Ctrl, which the order of the tests below turns into
    // the Ctrl column. 0 and 1 both mean no modifier.
    int bits = modifier > 1 ? modifier - 1 : 0;
    if (alt_prefix || (bits & 2))
        return alt;
    if (bits & 4)
        return ctrl;
    if (bits & 1)
        return shift;
    return plain;
}

// The modifier of a letter-key sequence: none, or "1;m" with a real modifier.
// Anything else, such as a cursor position reply "row;col R", is no key.
int letter_modifier(const sequence_numbers& numbers)
{
    if (numbers.count == 0)
        return 1;
    if (numbers.count == 2 && numbers.value[0] == 1 && numbers.value[1] >= 2)
        return numbers.value[1];
    return no_number;
}

void append_code(unsigned char code, decoded_codes& out)
{
    // Needs count below max_codes_per_step on entry; one sequence adds two codes at most.
    out.code[out.count++] = code;
}

void append_key(const extended_key& key, int modifier, bool alt_prefix, decoded_codes& out)
{
    key_pair pair = key.column[column_for(modifier, alt_prefix)];
    append_code(pair.lead, out);
    append_code(pair.code, out);
}

template <int size>
const extended_key* find_by_final(const final_byte_key (&table)[size], unsigned char final_byte)
{
    for (const final_byte_key& entry : table)
        if (entry.final_byte == final_byte)
            return entry.key;
    return nullptr;
}

const extended_key* find_tilde_key(int number)
{
    for (const numbered_key& entry : tilde_keys)
        if (entry.number == number)
            return entry.key;
    return nullptr;
}

// False means nothing was appended and the caller may try the other tables. The kind is not looked
// at, so ESC [ A and ESC O A both give Up.
bool append_letter_key(const escape_sequence& sequence, const sequence_numbers& numbers,
                       decoded_codes& out)
{
    const extended_key* key = find_by_final(letter_keys, sequence.final_byte);
    int modifier = letter_modifier(numbers);
    if (key == nullptr || modifier == no_number)
        return false;
    append_key(*key, modifier, sequence.alt, out);
    return true;
}

// "3;5" before the tilde is Delete with Ctrl, the pair 224, 147. A number missing from the table,
// such as 16, appends nothing.
void append_tilde_key(const escape_sequence& sequence, const sequence_numbers& numbers,
                      decoded_codes& out)
{
    if (numbers.count == 0)
        return;
    const extended_key* key = find_tilde_key(numbers.value[0]);
    if (key != nullptr)
        append_key(*key, numbers.count == 2 ? numbers.value[1] : 1, sequence.alt, out);
}

// A keypad key gives its single character with no lead code, and the Alt prefix does not change
// it. With parameters it is no key.
void append_keypad_key(const escape_sequence& sequence, const sequence_numbers& numbers,
                       decoded_codes& out)
{
    if (numbers.count != 0)
        return;
    for (const keypad_key& entry : keypad_keys)
        if (entry.final_byte == sequence.final_byte)
            append_code(entry.code, out);
}

// Only the Alt prefix can change the column here, since the modifier passed is fixed at 1: ESC [ [
// A is 0, 59, or 0, 104 with Alt.
void append_linux_console_key(const escape_sequence& sequence, decoded_codes& out)
{
    const extended_key* key = find_by_final(linux_console_keys, sequence.final_byte);
    if (key != nullptr)
        append_key(*key, 1, sequence.alt, out);
}

}  // namespace

void append_sequence_key(const escape_sequence& sequence, decoded_codes& out)
{
    // Has to come before the letter keys: the final byte A means F1 here but Up in letter_keys.
    if (sequence.kind == sequence_kind::linux_console) {
        append_linux_console_key(sequence, out);
        return;
    }
    sequence_numbers numbers = parse_numbers(sequence.params, sequence.param_count);
    if (!numbers.valid)
        return;
    if (append_letter_key(sequence, numbers, out))
        return;
    if (sequence.kind == sequence_kind::csi && sequence.final_byte == '~')
        append_tilde_key(sequence, numbers, out);
    if (sequence.kind == sequence_kind::ss3)
        append_keypad_key(sequence, numbers, out);
}
