// The decoder against a second, plain reading of the key tables: random runs
// of keys and of sequences that are no key, with random waits between them,
// must decode to the codes of each key in turn.
#include "key_decoder.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

using namespace key_decoding;

namespace {

using codes = std::vector<int>;

struct typed {
    std::string bytes;
    codes expected;
    bool needs_wait;  // what follows would change its meaning unless time passes
};

// The console's columns, read straight off the key table: plain, Shift, Ctrl, Alt.
struct key_row {
    const char* csi_letter_or_tilde;  // "A" for ESC [ A, "5~" for ESC [ 5 ~
    int column[4][2];
};

const key_row key_rows[] = {
    {"A", {{224, 72}, {224, 72}, {224, 141}, {0, 152}}},
    {"B", {{224, 80}, {224, 80}, {224, 145}, {0, 160}}},
    {"C", {{224, 77}, {224, 77}, {224, 116}, {0, 157}}},
    {"D", {{224, 75}, {224, 75}, {224, 115}, {0, 155}}},
    {"H", {{224, 71}, {224, 71}, {224, 119}, {0, 151}}},
    {"F", {{224, 79}, {224, 79}, {224, 117}, {0, 159}}},
    {"2~", {{224, 82}, {224, 82}, {224, 146}, {0, 162}}},
    {"3~", {{224, 83}, {224, 83}, {224, 147}, {0, 163}}},
    {"5~", {{224, 73}, {224, 73}, {224, 132}, {0, 153}}},
    {"6~", {{224, 81}, {224, 81}, {224, 118}, {0, 161}}},
    {"P", {{0, 59}, {0, 84}, {0, 94}, {0, 104}}},
    {"Q", {{0, 60}, {0, 85}, {0, 95}, {0, 105}}},
    {"R", {{0, 61}, {0, 86}, {0, 96}, {0, 106}}},
    {"S", {{0, 62}, {0, 87}, {0, 97}, {0, 107}}},
    {"15~", {{0, 63}, {0, 88}, {0, 98}, {0, 108}}},
    {"17~", {{0, 64}, {0, 89}, {0, 99}, {0, 109}}},
    {"18~", {{0, 65}, {0, 90}, {0, 100}, {0, 110}}},
    {"19~", {{0, 66}, {0, 91}, {0, 101}, {0, 111}}},
    {"20~", {{0, 67}, {0, 92}, {0, 102}, {0, 112}}},
    {"21~", {{0, 68}, {0, 93}, {0, 103}, {0, 113}}},
    {"23~", {{224, 133}, {224, 135}, {224, 137}, {224, 139}}},
    {"24~", {{224, 134}, {224, 136}, {224, 138}, {224, 140}}},
};

// Modifier parameters 2 to 8 and the column each picks: Alt, then Ctrl, then Shift.
const int column_of_modifier[9] = {0, 0, 1, 3, 3, 2, 2, 3, 3};

typed pair_of(const std::string& bytes, const int* pair)
{
    return {bytes, {pair[0], pair[1]}, false};
}

// rxvt's Shift, Ctrl and Ctrl+Shift forms, and SS3 with a modifier.
void add_other_encodings(std::vector<typed>& words, const key_row& row, bool tilde,
                         const std::string& number, const std::string& final_byte)
{
    if (tilde) {
        words.push_back(pair_of("\x1b[" + number + "$", row.column[1]));
        words.push_back(pair_of("\x1b[" + number + "^", row.column[2]));
        words.push_back(pair_of("\x1b[" + number + "@", row.column[2]));
        return;
    }
    if (final_byte[0] >= 'A' && final_byte[0] <= 'D') {
        std::string lower(1, static_cast<char>(final_byte[0] - 'A' + 'a'));
        words.push_back(pair_of("\x1b[" + lower, row.column[1]));
        words.push_back(pair_of("\x1bO" + lower, row.column[2]));
    }
    for (int modifier = 2; modifier <= 8; ++modifier)
        words.push_back(pair_of("\x1bO" + std::to_string(modifier) + final_byte,
                                row.column[column_of_modifier[modifier]]));
}

// ESC [ 25 ~ to ESC [ 34 ~: Shift+F3 to Shift+F10, Ctrl (or Alt) winning
// over the Shift they imply when a modifier comes with them.
void add_shifted_function_keys(std::vector<typed>& words)
{
    const char* numbers[] = {"25", "26", "28", "29", "31", "32", "33", "34"};
    for (int i = 0; i < 8; ++i) {
        int key = 3 + i;  // F3 .. F10
        words.push_back({"\x1b[" + std::string(numbers[i]) + "~", {0, 83 + key}, false});
        words.push_back({"\x1b[" + std::string(numbers[i]) + ";5~", {0, 93 + key}, false});
        words.push_back({"\x1b[" + std::string(numbers[i]) + ";3~", {0, 103 + key}, false});
    }
}

std::vector<typed> vocabulary()
{
    std::vector<typed> words;
    for (int c = 0x20; c < 0x7f; ++c)
        words.push_back({std::string(1, static_cast<char>(c)), {c}, false});
    for (int c : {1, 3, 9, 10, 13, 17, 19, 26, 28, 31})
        words.push_back({std::string(1, static_cast<char>(c)), {c}, false});
    words.push_back({"\x7f", {8}, false});
    words.push_back({std::string(1, '\0'), {0, 3}, false});
    words.push_back({"\x1b", {27}, true});
    words.push_back({"\x1b" "a", {'a'}, false});
    for (char introducer : std::string("[O]P_^X"))
        words.push_back({std::string("\x1b") + introducer, {introducer}, true});
    words.push_back({"\x1b\t", {0, 15}, false});
    for (const char* reply : {"\x1b]11;rgb:1e1e/1e1e/1e1e\x1b\\", "\x1b]10;?\x07",
                              "\x1bP>|xterm(390)\x1b\\", "\x1b_Gi=1;OK\x1b\\", "\x1bXsos\x1b\\"})
        words.push_back({reply, {}, false});
    // Character keys with modifiers, as CSI u and modifyOtherKeys send them.
    words.push_back({"\x1b[97u", {'a'}, false});
    words.push_back({"\x1b[97;5u", {1}, false});
    words.push_back({"\x1b[97;7u", {1}, false});
    words.push_back({"\x1b[120;3u", {'x'}, false});
    words.push_back({"\x1b[32;5u", {0, 3}, false});
    words.push_back({"\x1b[27;5;13~", {10}, false});
    words.push_back({"\x1b[27;2;9~", {0, 15}, false});
    // Key events of the keyboard protocol, and the replies to the reader's query.
    words.push_back({"\x1b[27u", {27}, false});
    words.push_back({"\x1b[13;129u", {13}, false});
    words.push_back({"\x1b[57419u", {0, 72}, false});
    words.push_back({"\x1b[57400u", {'1'}, false});
    words.push_back({"\x1b[57363u", {}, false});
    words.push_back({"\x1b[?0u", {}, false});
    words.push_back({"\x1b[?62;c", {}, false});
    words.push_back({"\x1b[Z", {0, 15}, false});
    words.push_back({"\xc3\xa9", {0xe9}, false});
    words.push_back({"\xe2\x82\xac", {'?'}, false});
    words.push_back({"\xe9", {0xe9}, true});
    for (const char* no_key : {"\x1b[I", "\x1b[O", "\x1b[200~", "\x1b[201~", "\x1b[<0;3;4M",
                               "\x1b[M !!", "\x1b[12;40R", "\x1b[?1049h"})
        words.push_back({no_key, {}, false});
    for (const key_row& row : key_rows) {
        std::string name = row.csi_letter_or_tilde;
        bool tilde = name.back() == '~';
        std::string number = tilde ? name.substr(0, name.size() - 1) : "1";
        std::string final_byte = tilde ? "~" : name;
        const int* plain = row.column[0];
        // A bare ESC [ P is F1 only under the keyboard protocol (st's Delete
        // otherwise): the table tests hold it.
        bool bare_csi_is_this_key = tilde || final_byte != "P";
        if (bare_csi_is_this_key)
            words.push_back({"\x1b[" + (tilde ? number : "") + final_byte, {plain[0], plain[1]}, false});
        if (!tilde)
            words.push_back({"\x1bO" + final_byte, {plain[0], plain[1]}, false});
        for (int modifier = 2; modifier <= 8; ++modifier) {
            const int* pair = row.column[column_of_modifier[modifier]];
            std::string m = std::to_string(modifier);
            words.push_back({"\x1b[" + number + ";" + m + final_byte, {pair[0], pair[1]}, false});
            if (tilde)
                continue;
            // The other forms of xterm's modifier rule, with either introducer.
            for (const char* introducer : {"\x1b[", "\x1bO"}) {
                words.push_back({introducer + m + final_byte, {pair[0], pair[1]}, false});
                words.push_back({introducer + (";" + m) + final_byte, {pair[0], pair[1]}, false});
            }
        }
        const int* alt = row.column[3];
        if (bare_csi_is_this_key)
            words.push_back({"\x1b\x1b[" + (tilde ? number : "") + final_byte, {alt[0], alt[1]}, false});
        add_other_encodings(words, row, tilde, number, final_byte);
    }
    add_shifted_function_keys(words);
    return words;
}

// The same runs decode alike with the keyboard protocol on: only the waits
// differ then, and the time-outs here stand for whichever wait applies.
TEST(DecoderDifferential, RandomRunsOfKeysDecodeToTheirCodes)
{
    const std::vector<typed> words = vocabulary();
    std::mt19937 random(20261222);
    std::uniform_int_distribution<size_t> pick(0, words.size() - 1);
    std::bernoulli_distribution pause(0.3);
    for (int run = 0; run < 4000; ++run) {
        key_decoder decoder = make_key_decoder({127, run % 2 == 1});
        codes expected;
        codes decoded;
        std::string typed_text;
        auto take = [&decoded](const decoded_codes& out) {
            decoded.insert(decoded.end(), out.code, out.code + out.count);
        };
        for (int i = 0; i < 40; ++i) {
            const typed& word = words[pick(random)];
            typed_text += word.bytes;
            expected.insert(expected.end(), word.expected.begin(), word.expected.end());
            for (char byte : word.bytes) {
                decoded_codes out;
                decode_byte(decoder, static_cast<unsigned char>(byte), out);
                take(out);
            }
            if (word.needs_wait || pause(random)) {
                decoded_codes out;
                decode_time_out(decoder, out);
                take(out);
            }
        }
        decoded_codes out;
        decode_time_out(decoder, out);
        take(out);
        ASSERT_EQ(decoded, expected) << "run " << run << ": " << testing::PrintToString(typed_text);
    }
}

}  // namespace
