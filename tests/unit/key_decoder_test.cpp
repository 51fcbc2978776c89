/*
 * Feeds terminal byte strings to the key decoder and compares the console key codes that come out
 * with tables of expected ones. decode() builds a new decoder for each row and sends it the bytes
 * one at a time, with a time-out after each piece, so no state passes from row to row. The one
 * parameterized test runs over every table, and each table is registered as its own suite. The
 * plain tests at the end drive a decoder by hand, for what a list of codes can't show: recognized
 * replies, the wait asked for at each point, and another erase character.
 */
#include "key_decoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace key_decoding;

namespace {

using codes = std::vector<int>;

// Bytes as they arrive: the decoder is told that nothing more came in time
// after each piece.
struct decoder_case {
    const char* name;
    // Where a piece ends is part of the input: {"\x1b", "a"} is Esc and then a, but "\x1bx" in one
    // piece is Alt+x. Joining or splitting pieces changes what a row tests.
    std::vector<std::string> pieces;
    // An extended key takes two entries, a lead of 0 or 224 and then its code, so Up is 224, 72.
    // An empty list means that the input must give nothing at all.
    codes expected;
    bool disambiguated = false;  // the keyboard protocol is on
};

// Gives the codes of all pieces in one flat list, so a row can't tell whether a code came with a
// byte or with the time-out after it. The tests that need that difference call the decoder
// themselves.
codes decode(const std::vector<std::string>& pieces, unsigned char erase_char = 127,
             bool disambiguated = false)
{
    // One decoder serves all the pieces: a row such as {"\x1b[1;5", "a"} shows that the time-out
    // cleared the half sequence, since otherwise the a would be taken as its final byte.
    key_decoder decoder = make_key_decoder({erase_char, disambiguated});
    codes result;
    // One call may give no code, one or several. In "\xe2\x82\x1b" the first two bytes are held
    // back, and both come out when the ESC shows that the character is broken off.
    auto take = [&result](const decoded_codes& out) {
        result.insert(result.end(), out.code, out.code + out.count);
    };
    for (const std::string& piece : pieces) {
        for (char byte : piece) {
            // The decoder adds to the codes already in out, so each call here gets an empty one.
            // With a shared one, take() would append the earlier codes again.
            decoded_codes out;
            // Where char is signed, the byte 0xe9 is -23; the cast makes it 233 again.
            decode_byte(decoder, static_cast<unsigned char>(byte), out);
            take(out);
        }
        decoded_codes out;
        // Settles what is still undecided: a lone ESC becomes 27, ESC [ becomes the character [,
        // the bytes of a half UTF-8 character come out singly, and a sequence broken off after a
        // parameter is dropped.
        decode_time_out(decoder, out);
        take(out);
    }
    return result;
}

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// decoder_case. Without it a failure would show the row as raw bytes of the struct.
void PrintTo(const decoder_case& c, std::ostream* os)
{
    *os << c.name;
}

class DecoderTable : public testing::TestWithParam<decoder_case> {};

TEST_P(DecoderTable, DecodesToConsoleCodes)
{
    // The erase character is 127 for every row, which is why \x7f gives 8 in the tables. Another
    // erase character needs a direct call of decode(), as in
    // BackspaceFollowsTheTerminalsEraseCharacter.
    EXPECT_EQ(decode(GetParam().pieces, 127, GetParam().disambiguated), GetParam().expected);
}

// A string built from a plain literal ends at its first zero byte, so a row with NUL has to give
// the length, as in std::string("\0", 1).
const decoder_case single_byte_cases[] = {
    {"letters digits punctuation space", {"aZ9,~ "}, {'a', 'Z', '9', ',', '~', ' '}},
    {"Enter and Ctrl+Enter", {"\r\n"}, {13, 10}},
    {"erase character is Backspace", {"\x7f"}, {8}},
    {"Ctrl+H is 8", {"\x08"}, {8}},
    {"Tab", {"\t"}, {9}},
    {"Ctrl+A and Ctrl+Z", {"\x01\x1a"}, {1, 26}},
    {"Ctrl+\\ ] ^ _", {"\x1c\x1d\x1e\x1f"}, {28, 29, 30, 31}},
    {"Ctrl+C Ctrl+S Ctrl+Q", {"\x03\x13\x11"}, {3, 19, 17}},
    {"NUL is the pair 0, 3", {std::string("\0", 1)}, {0, 3}},
};
// No name generator is given, so GoogleTest numbers the tests by row; a row put in the middle
// renumbers those after it.
INSTANTIATE_TEST_SUITE_P(SingleBytes, DecoderTable, testing::ValuesIn(single_byte_cases));

// With two ESCs, the first is held until it is clear what follows the second. In "\x1b\x1bx" the x
// completes Alt+x, so the first was the Esc key: 27, 'x'. In "\x1b\x1b[A" a cursor sequence
// follows, so the first ESC is its Alt: 0, 152.
const decoder_case esc_cases[] = {
    {"lone Esc", {"\x1b"}, {27}},
    {"two Esc presses in one read", {"\x1b\x1b"}, {27, 27}},
    {"three Esc presses in one read", {"\x1b\x1b\x1b"}, {27, 27, 27}},
    {"two Esc presses apart", {"\x1b", "\x1b"}, {27, 27}},
    {"Esc, then a key after the wait", {"\x1b", "a"}, {27, 'a'}},
    {"Alt+x is x alone", {"\x1bx"}, {'x'}},
    {"Alt+Backspace", {"\x1b\x7f"}, {8}},
    {"Alt+NUL", {std::string("\x1b\0", 2)}, {0, 3}},
    {"Alt+[ with nothing after it", {"\x1b["}, {'['}},
    {"Alt+O with nothing after it", {"\x1bO"}, {'O'}},
    {"Esc then Alt+x", {"\x1b\x1bx"}, {27, 'x'}},
    {"Esc then Alt+[", {"\x1b\x1b["}, {27, '['}},
    {"Alt+Up as ESC before the sequence", {"\x1b\x1b[A"}, {0, 152}},
    {"Alt+F1 as ESC before the sequence", {"\x1b\x1bOP"}, {0, 104}},
    {"Alt+F5 as ESC before the sequence", {"\x1b\x1b[15~"}, {0, 108}},
};
INSTANTIATE_TEST_SUITE_P(Esc, DecoderTable, testing::ValuesIn(esc_cases));

// The modifier field is 1 plus a sum of Shift 1, Alt 2 and Ctrl 4. Thus 7 is 1 + 2 + 4, Ctrl+Alt,
// and gives the Alt code 152; 6 is 1 + 1 + 4, Ctrl+Shift, and gives the Ctrl code 141.
const decoder_case cursor_cases[] = {
    {"Up Down Right Left", {"\x1b[A\x1b[B\x1b[C\x1b[D"}, {224, 72, 224, 80, 224, 77, 224, 75}},
    {"application cursor mode", {"\x1bOA\x1bOB\x1bOC\x1bOD"}, {224, 72, 224, 80, 224, 77, 224, 75}},
    {"Home End", {"\x1b[H\x1b[F"}, {224, 71, 224, 79}},
    {"Home End in SS3", {"\x1bOH\x1bOF"}, {224, 71, 224, 79}},
    {"Home End as tilde keys", {"\x1b[1~\x1b[4~"}, {224, 71, 224, 79}},
    {"Home End of rxvt", {"\x1b[7~\x1b[8~"}, {224, 71, 224, 79}},
    {"Insert Delete PgUp PgDn", {"\x1b[2~\x1b[3~\x1b[5~\x1b[6~"}, {224, 82, 224, 83, 224, 73, 224, 81}},
    {"Shift+Up is plain", {"\x1b[1;2A"}, {224, 72}},
    {"Ctrl+Up", {"\x1b[1;5A"}, {224, 141}},
    {"Alt+Up", {"\x1b[1;3A"}, {0, 152}},
    {"Ctrl+Alt+Up: Alt wins", {"\x1b[1;7A"}, {0, 152}},
    {"Ctrl+Shift+Up: Ctrl wins", {"\x1b[1;6A"}, {224, 141}},
    {"Ctrl Home PgUp Left Right End Down PgDn",
     {"\x1b[1;5H\x1b[5;5~\x1b[1;5D\x1b[1;5C\x1b[1;5F\x1b[1;5B\x1b[6;5~"},
     {224, 119, 224, 132, 224, 115, 224, 116, 224, 117, 224, 145, 224, 118}},
    {"Alt Home PgUp Left Right End Down PgDn",
     {"\x1b[1;3H\x1b[5;3~\x1b[1;3D\x1b[1;3C\x1b[1;3F\x1b[1;3B\x1b[6;3~"},
     {0, 151, 0, 153, 0, 155, 0, 157, 0, 159, 0, 160, 0, 161}},
    {"Ctrl and Alt Insert Delete", {"\x1b[2;5~\x1b[3;5~\x1b[2;3~\x1b[3;3~"}, {224, 146, 224, 147, 0, 162, 0, 163}},
    {"Ctrl+Shift+Delete", {"\x1b[3;6~"}, {224, 147}},
    {"Shift+Tab", {"\x1b[Z"}, {0, 15}},
};
INSTANTIATE_TEST_SUITE_P(CursorKeys, DecoderTable, testing::ValuesIn(cursor_cases));

// F1 to F10 run without gaps from 59 plain, 84 with Shift, 94 with Ctrl and 104 with Alt, so
// Ctrl+F10 is 94 + 9 = 103. F11 and F12 have lead 224 and codes of their own. The row for a
// modifier field of 1 leaves out F3: "\x1b[1;1R" is a cursor position reply, and the next table
// expects nothing from it.
const decoder_case function_key_cases[] = {
    {"F1 to F4", {"\x1bOP\x1bOQ\x1bOR\x1bOS"}, {0, 59, 0, 60, 0, 61, 0, 62}},
    {"F1 to F4 of rxvt and VT220", {"\x1b[11~\x1b[12~\x1b[13~\x1b[14~"}, {0, 59, 0, 60, 0, 61, 0, 62}},
    {"F1 to F5 of the Linux console", {"\x1b[[A\x1b[[B\x1b[[C\x1b[[D\x1b[[E"}, {0, 59, 0, 60, 0, 61, 0, 62, 0, 63}},
    {"F5 to F10", {"\x1b[15~\x1b[17~\x1b[18~\x1b[19~\x1b[20~\x1b[21~"}, {0, 63, 0, 64, 0, 65, 0, 66, 0, 67, 0, 68}},
    {"F11 F12", {"\x1b[23~\x1b[24~"}, {224, 133, 224, 134}},
    {"Shift+F1 Shift+F4", {"\x1b[1;2P\x1b[1;2S"}, {0, 84, 0, 87}},
    {"Shift+F5 Shift+F10", {"\x1b[15;2~\x1b[21;2~"}, {0, 88, 0, 93}},
    {"Ctrl+F1 Ctrl+F10", {"\x1b[1;5P\x1b[21;5~"}, {0, 94, 0, 103}},
    {"Alt+F1 Alt+F5 Alt+F10", {"\x1b[1;3P\x1b[15;3~\x1b[21;3~"}, {0, 104, 0, 108, 0, 113}},
    {"Shift Ctrl Alt F11", {"\x1b[23;2~\x1b[23;5~\x1b[23;3~"}, {224, 135, 224, 137, 224, 139}},
    {"Shift Ctrl Alt F12", {"\x1b[24;2~\x1b[24;5~\x1b[24;3~"}, {224, 136, 224, 138, 224, 140}},
    {"Shift+F3 is not taken for a reply", {"\x1b[1;2R"}, {0, 86}},
    {"a modifier field of 1 is no modifier", {"\x1b[1;1P\x1b[1;1Q\x1b[1;1S\x1b[1;1A\x1b[1;1H"},
     {0, 59, 0, 60, 0, 62, 224, 72, 224, 71}},
    {"PgUp and PgDn behind a second [", {"\x1b[[5~\x1b[[6~"}, {224, 73, 224, 81}},
    {"keypad in application mode", {"\x1bOp\x1bOy\x1bOM\x1bOk"}, {'0', '9', 13, '+'}},
};
INSTANTIATE_TEST_SUITE_P(FunctionKeys, DecoderTable, testing::ValuesIn(function_key_cases));

// The letter after a sequence shows where dropping stops: one byte too few or too many would add a
// code or lose the letter. In the legacy mouse report the three bytes after M are data, even an
// ESC. The literal is split before "a" because a hex escape takes in every hex digit that follows,
// and \x41a would be one escape.
const decoder_case no_key_cases[] = {
    {"focus in and out", {"\x1b[I\x1b[Oa"}, {'a'}},
    {"paste markers around pasted text", {"\x1b[200~hi\x1b[201~"}, {'h', 'i'}},
    {"SGR mouse press and release", {"\x1b[<0;12;5M\x1b[<0;12;5ma"}, {'a'}},
    {"legacy mouse report with raw bytes", {"\x1b[M\x1b\xff\x41" "a"}, {'a'}},
    {"cursor position reply", {"\x1b[12;40R\x1b[1;1Ra"}, {'a'}},
    {"unknown final byte", {"\x1b[5q\x1b[?1049h"}, {}},
    {"unknown tilde number", {"\x1b[99~\x1b[16~"}, {}},
    {"intermediate byte", {"\x1b[1 q"}, {}},
    {"three parameters", {"\x1b[1;2;3A"}, {}},
    {"sub-parameters", {"\x1b[1:5A"}, {}},
    {"overlong sequence is dropped to its end",
     {"\x1b[" + std::string(1000, '1') + ";5Aa"}, {'a'}},
    {"overlong SS3 sequence is dropped", {"\x1bO" + std::string(100, ';') + "Pb"}, {'b'}},
    {"parameter after an intermediate", {"\x1b[ 1Ac"}, {'c'}},
    {"incomplete sequence at the wait's end", {"\x1b[1;5", "a"}, {'a'}},
    {"incomplete Linux console key", {"\x1b[[", "a"}, {'a'}},
    {"incomplete mouse report", {"\x1b[M!", "a"}, {'a'}},
    {"Linux console key that is no key", {"\x1b[[Za"}, {'a'}},
};
INSTANTIATE_TEST_SUITE_P(NoKey, DecoderTable, testing::ValuesIn(no_key_cases));

// A terminal never puts Alt's ESC before a report or a reply: an ESC there
// is the Esc key, typed just before the report came.
const decoder_case esc_before_report_cases[] = {
    {"Esc before the device attributes reply", {"\x1b\x1b[?62c"}, {27}},
    {"Esc before both replies", {"\x1b\x1b[?0u\x1b[?62;c"}, {27}},
    {"Esc before focus in", {"\x1b\x1b[Ia"}, {27, 'a'}},
    {"Esc before an SGR mouse report", {"\x1b\x1b[<0;1;1m"}, {27}},
    {"Esc before a legacy mouse report", {"\x1b\x1b[M !!"}, {27}},
    {"Esc before a paste", {"\x1b\x1b[200~hi\x1b[201~"}, {27, 'h', 'i'}},
    {"Esc before an OSC reply", {"\x1b\x1b]11;rgb:0/0/0\x07"}, {27}},
    {"Esc before a mode report", {"\x1b\x1b[?2004;1$y", "\x1b[?2004;2$y"}, {27}},
    {"Esc before a string ended by another key", {"\x1b\x1b]0;t\x1b[A"}, {27, 224, 72}},
    {"Alt+Up is still Alt", {"\x1b\x1b[A"}, {0, 152}},
    {"an unknown sequence after ESC stays dropped", {"\x1b\x1b[99~"}, {}},
};
// The held ESC is settled by what the sequence turns out to be. Before a report or reply it comes
// out as 27, before a key it counts as Alt, and before an unknown sequence it is dropped with it.
INSTANTIATE_TEST_SUITE_P(EscBeforeReport, DecoderTable, testing::ValuesIn(esc_before_report_cases));

// A control byte drops a sequence that already has a parameter, so "\x1b[1\x03" gives just 3.
// Straight after ESC [ the pending bytes may still be Alt+[, so there the [ comes out first and
// then the 3.
const decoder_case interrupted_cases[] = {
    {"ESC inside a sequence starts a new one", {"\x1b[1;\x1b[B"}, {224, 80}},
    {"control byte ends a sequence and counts", {"\x1b[1\x03"}, {3}},
    {"control byte after ESC [", {"\x1b[\x03"}, {'[', 3}},
};
INSTANTIATE_TEST_SUITE_P(Interrupted, DecoderTable, testing::ValuesIn(interrupted_cases));

// Characters up to U+00FF give their own number: c3 a9 is 3 * 64 + 41 = 233, or 0xe9. Valid ones
// above that give a single ?. Bytes that turn out not to be UTF-8 come out one by one as they
// came, so "\xe0\x80\x80" gives three codes and not one ?.
const decoder_case utf8_cases[] = {
    {"two-byte character below 256", {"\xc3\xa9"}, {0xe9}},
    {"U+0080 and U+00FF", {"\xc2\x80\xc3\xbf"}, {0x80, 0xff}},
    {"character past U+00FF is ?", {"\xe2\x82\xac"}, {'?'}},
    {"four-byte character is ?", {"\xf0\x9f\x98\x80"}, {'?'}},
    {"Alt with a character", {"\x1b\xc3\xa9"}, {0xe9}},
    {"Latin-1 byte alone", {"\xe9"}, {0xe9}},
    {"Latin-1 byte then ASCII", {"\xe9t"}, {0xe9, 't'}},
    {"stray continuation byte", {"\x80\xbf"}, {0x80, 0xbf}},
    {"bytes that never start UTF-8", {"\xc0\xc1\xf5\xff"}, {0xc0, 0xc1, 0xf5, 0xff}},
    {"overlong form", {"\xe0\x80\x80"}, {0xe0, 0x80, 0x80}},
    {"surrogate", {"\xed\xa0\x80"}, {0xed, 0xa0, 0x80}},
    {"past U+10FFFF", {"\xf4\x90\x80\x80"}, {0xf4, 0x90, 0x80, 0x80}},
    {"cut short by the wait", {"\xe2\x82", "a"}, {0xe2, 0x82, 'a'}},
    {"cut short by ESC", {"\xe2\x82\x1b"}, {0xe2, 0x82, 27}},
    {"cut short by NUL", {std::string("\xf0\x9f\x98\0", 4)}, {0xf0, 0x9f, 0x98, 0, 3}},
    {"two characters", {"\xc3\xa4\xc3\xb6"}, {0xe4, 0xf6}},
};
INSTANTIATE_TEST_SUITE_P(Utf8, DecoderTable, testing::ValuesIn(utf8_cases));

// A bare ESC with one introducer is Alt with that character once the short
// wait is over: the next key typed is never taken into a sequence.
const decoder_case alt_introducer_cases[] = {
    {"Alt+[ then x later", {"\x1b[", "x"}, {'[', 'x'}},
    {"Alt+[, 1, x", {"\x1b[", "1", "x"}, {'[', '1', 'x'}},
    {"Alt+O then b later", {"\x1bO", "b"}, {'O', 'b'}},
    {"Alt+[, M, abc is no mouse report", {"\x1b[", "M", "abc"}, {'[', 'M', 'a', 'b', 'c'}},
    {"Alt+] P _ ^ X typed", {"\x1b]", "\x1bP", "\x1b_", "\x1b^", "\x1bX"}, {']', 'P', '_', '^', 'X'}},
    {"Esc then Alt+] ", {"\x1b\x1b]"}, {27, ']'}},
    {"Alt+] P X _ held down: each comes", {"\x1b]\x1b]\x1b]\x1b]", "\x1bP\x1bP", "\x1bX\x1bX",
                                           "\x1b_\x1b_"}, {']', ']', ']', ']', 'P', 'P', 'X', 'X', '_', '_'}},
    {"Alt+] then Alt+' and cursor up", {"\x1b]\x1b'", "\x1b]\x1b[A"}, {']', '\'', ']', 224, 72}},
    {"Alt+] then Esc", {"\x1b]\x1b"}, {']', 27}},
    {"an empty string ended by ST gives nothing", {"\x1b]\x1b\\a"}, {'a'}},
};
// After ESC ] a further ESC decides nothing yet. A backslash makes the two an empty string with
// its terminator, which gives nothing; another byte makes the first pair Alt+], so "\x1b]\x1b'"
// gives ] and '. Once the string has a body, as in "\x1b]0;t\x1b[A" in the next table, no ] comes
// out.
INSTANTIATE_TEST_SUITE_P(AltIntroducer, DecoderTable, testing::ValuesIn(alt_introducer_cases));

// Terminal string replies give nothing, whatever their body holds.
const decoder_case string_cases[] = {
    {"OSC 11 colour reply ended by ST", {"\x1b]11;rgb:1e1e/1e1e/1e1e\x1b\\a"}, {'a'}},
    {"OSC ended by BEL", {"\x1b]10;rgb:ffff/ffff/ffff\x07" "b"}, {'b'}},
    {"DCS version reply", {"\x1bP>|xterm(390)\x1b\\c"}, {'c'}},
    {"APC PM SOS", {"\x1b_Gi=1;OK\x1b\\\x1b^x\x1b\\\x1bXy\x1b\\d"}, {'d'}},
    {"string with UTF-8 and controls in it", {"\x1b]2;\xc3\xa9\x01\r\x1b\\e"}, {'e'}},
    {"string cut short by the wait", {"\x1b]11;rgb:1e", "f"}, {'f'}},
    {"ESC in a string starts the next key", {"\x1b]0;t\x1b[A"}, {224, 72}},
    {"a string that never ends is given up at the bound",
     {"\x1b]" + std::string(max_string_bytes, 'x') + "g"}, {'g'}},
};
// The last row follows max_string_bytes: a body of exactly that many bytes gives nothing, and the
// g right after it is a key again.
INSTANTIATE_TEST_SUITE_P(TerminalStrings, DecoderTable, testing::ValuesIn(string_cases));

// Keys as other terminals than xterm send them.
const decoder_case other_terminal_cases[] = {
    {"rxvt Shift+cursor", {"\x1b[a\x1b[b\x1b[c\x1b[d"}, {224, 72, 224, 80, 224, 77, 224, 75}},
    {"rxvt Ctrl+cursor", {"\x1bOa\x1bOb\x1bOc\x1bOd"}, {224, 141, 224, 145, 224, 116, 224, 115}},
    {"rxvt Shift Ctrl Ctrl+Shift finals", {"\x1b[3$\x1b[2^\x1b[11^\x1b[3@\x1b[7^"},
     {224, 83, 224, 146, 0, 94, 224, 147, 224, 119}},
    {"rxvt Alt with its finals", {"\x1b\x1b[2^"}, {0, 162}},
    {"rxvt Shift+F11 Shift+F12", {"\x1b[23$\x1b[24$"}, {224, 135, 224, 136}},
    {"Shift+F3 to Shift+F10 as F13 to F20",
     {"\x1b[25~\x1b[26~\x1b[28~\x1b[29~\x1b[31~\x1b[32~\x1b[33~\x1b[34~"},
     {0, 86, 0, 87, 0, 88, 0, 89, 0, 90, 0, 91, 0, 92, 0, 93}},
    {"rxvt Ctrl+Shift+F3 is Ctrl+F3", {"\x1b[25^"}, {0, 96}},
    {"SS3 with a modifier", {"\x1bO2P\x1bO5A\x1bO3S"}, {0, 84, 224, 141, 0, 107}},
    {"Ctrl with keypad 0 gives nothing, as Ctrl+0 does", {"\x1bO5p"}, {}},
    {"st's Insert and Delete, plain, with Shift and with Ctrl",
     {"\x1b[4h\x1b[L\x1b[P\x1b[2K", "\x1b[M"}, {224, 82, 224, 146, 224, 83, 224, 83, 224, 147}},
    {"ESC [ M with bytes at once is a mouse report, not st's Ctrl+Delete", {"\x1b[M !!a"}, {'a'}},
    {"Linux console back tab", {"\x1b\t"}, {0, 15}},
    {"modifyOtherKeys Ctrl+Enter Ctrl+a Shift+Tab",
     {"\x1b[27;5;13~\x1b[27;5;97~\x1b[27;2;9~"}, {10, 1, 0, 15}},
    {"modifyOtherKeys Alt+x Ctrl+1", {"\x1b[27;3;120~\x1b[27;5;49~"}, {'x'}},
    {"CSI u Ctrl+Shift+a Ctrl+[ Ctrl+Space", {"\x1b[97;6u\x1b[91;5u\x1b[32;5u"}, {1, 27, 0, 3}},
    {"CSI u Ctrl+Backspace Alt+x", {"\x1b[127;5u\x1b[120;3u"}, {127, 'x'}},
    {"CSI u character past U+00FF", {"\x1b[8364u"}, {'?'}},
};
// Some sequences here depend on the setting or on timing. "\x1b[P" is Delete with the protocol off
// but F1 in the protocol table, where it is on. "\x1b[M" is Ctrl+Delete only if the wait ends
// right after it, so it stands in a piece of its own. "\x1b[25^" is Ctrl+F3 because 25 already
// stands for Shift+F3, and Ctrl wins over Shift: 94 + 2 = 96.
INSTANTIATE_TEST_SUITE_P(OtherTerminals, DecoderTable, testing::ValuesIn(other_terminal_cases));

// xterm's modifier rule on every key named by its final byte, with either
// introducer: "m" alone (modifyCursorKeys:1), "1;m", and ";m" with the
// empty first parameter as its default 1.
const decoder_case modifier_form_cases[] = {
    {"modifier alone: Shift+Left Ctrl+Up Alt+Home", {"\x1b[2D\x1b[5A\x1b[3H"},
     {224, 75, 224, 141, 0, 151}},
    {"modifier 1 alone is none", {"\x1b[1D"}, {224, 75}},
    {"empty first parameter", {"\x1bO;6S\x1b[;5A"}, {0, 97, 224, 141}},
    {"SS3 keypad with Shift in each form", {"\x1bO2j\x1bO1;2j\x1b[1;2j"}, {'*', '*', '*'}},
    {"keypad Enter with Ctrl", {"\x1bO5M"}, {10}},
    {"an empty modifier field is its default", {"\x1b[1;B\x1b[1;A\x1b[1;;B"},
     {224, 80, 224, 72, 224, 80}},
    {"CSI keypad finals only with a modifier", {"\x1b[t\x1b[1t\x1b[2t\x1b[3n\x1b[p\x1b[y"}, {}},
    {"CSI keypad with a modifier field", {"\x1b[1;2j\x1b[;2k"}, {'*', '+'}},
};
// A lone parameter before a cursor final is the modifier, so "\x1b[2D" is Shift+Left. In
// "\x1bO;6S" the 6 is Ctrl+Shift, Ctrl wins, and F4 gives 94 + 3 = 97. Keypad finals after ESC [
// need the second field: "\x1b[2t" gives nothing, "\x1b[1;2j" gives *.
INSTANTIATE_TEST_SUITE_P(ModifierForms, DecoderTable, testing::ValuesIn(modifier_form_cases));

// Key events of the keyboard protocol (flag 1), as kitty and foot send them.
const decoder_case protocol_cases[] = {
    {"Esc", {"\x1b[27u"}, {27}},
    {"Alt+Esc and Ctrl+[", {"\x1b[27;3u\x1b[91;5u"}, {27, 27}},
    {"Ctrl+a Ctrl+c Ctrl+z Ctrl+i", {"\x1b[97;5u\x1b[99;5u\x1b[122;5u\x1b[105;5u"}, {1, 3, 26, 9}},
    {"Ctrl+Alt+a", {"\x1b[97;7u"}, {1}},
    {"Ctrl+Enter Ctrl+Backspace", {"\x1b[13;5u\x1b[127;5u"}, {10, 127}},
    {"Shift+Tab", {"\x1b[9;2u"}, {0, 15}},
    {"Alt+x Alt+[ Alt+Shift+a", {"\x1b[120;3u\x1b[91;3u\x1b[97;4u"}, {'x', '[', 'A'}},
    {"lock bits are ignored", {"\x1b[13;129u\x1b[1;129A\x1b[97;69u\x1b[127;129u"}, {13, 224, 72, 1, 8}},
    {"keypad cursor keys with Num Lock off have lead 0",
     {"\x1b[57419u\x1b[57424u\x1b[57425;5u"}, {0, 72, 0, 79, 0, 146}},
    {"keypad characters and Enter", {"\x1b[57400u\x1b[57413u\x1b[57414u"}, {'1', '+', 13}},
    {"keys without a PC code", {"\x1b[57363u\x1b[57376u\x1b[57427u\x1b[1E\x1b[57441u"}, {}},
    {"F1 F3 as the protocol sends them", {"\x1b[P\x1b[R"}, {0, 59, 0, 61}, true},
    {"Esc Esc [ A Esc a typed at once",
     {"\x1b[27u\x1b[27u[A\x1b[27ua"}, {27, 27, '[', 'A', 27, 'a'}},
    {"replies give nothing", {"\x1b[?0u\x1b[?62;c\x1b[?64;1;2;6;9;15;16;17;18;21;22;28c"}, {}},
};
// Just the F1 F3 row turns the protocol on; the others show that its key events are understood
// with it off too. Lock keys add 64 and 128 to the modifier field: 69 is 1 + 64 + 4 and leaves
// Ctrl, so a gives 1, while 129 leaves no modifier, so 127 gives 8 and not the 127 of
// Ctrl+Backspace.
INSTANTIATE_TEST_SUITE_P(KeyboardProtocol, DecoderTable, testing::ValuesIn(protocol_cases));

// Replies give no codes, so the tables can't tell a recognized reply from a dropped sequence; the
// reply field can. The last two rows lack the ? after the bracket and must not count as replies,
// though they end in the same u and c.
TEST(Decoder, ReportsTheRepliesToTheReadersQueries)
{
    struct reply_case {
        std::string bytes;
        terminal_reply reply;
    };
    const reply_case cases[] = {
        {"\x1b[?0u", terminal_reply::keyboard_flags},
        {"\x1b[?62;c", terminal_reply::device_attributes},
        {"\x1b[?1;2c", terminal_reply::device_attributes},
        {"\x1b[97;5u", terminal_reply::none},
        {"\x1b[c", terminal_reply::none},
    };
    for (const reply_case& c : cases) {
        key_decoder decoder = make_key_decoder({});
        decoded_codes out;
        for (char byte : c.bytes)
            decode_byte(decoder, static_cast<unsigned char>(byte), out);
        // PrintToString writes the ESC as an escape, so a failure message doesn't send a live
        // sequence to the terminal that shows it.
        EXPECT_EQ(out.reply, c.reply) << testing::PrintToString(c.bytes);
    }
}

// Under the protocol the Esc key comes as "\x1b[27u", so a bare ESC is taken for the start of a
// sequence and gets the longer wait at once. If nothing follows after all, the time-out still
// gives the same codes as without the protocol.
TEST(Decoder, UnderTheProtocolAnyEscWaitsForTheRestOfItsSequence)
{
    key_decoder decoder = make_key_decoder({127, true});
    decoded_codes out;
    decode_byte(decoder, 0x1b, out);
    EXPECT_EQ(pending_wait(decoder), key_wait::sequence_rest);
    decode_byte(decoder, '[', out);
    EXPECT_EQ(pending_wait(decoder), key_wait::sequence_rest);
    decode_time_out(decoder, out);  // a reset terminal: the protocol is gone
    EXPECT_EQ(out.count, 1);
    EXPECT_EQ(out.code[0], '[');
    decode_byte(decoder, 0x1b, out);
    decode_time_out(decoder, out);
    // The codes add up in out, so the [ from the first time-out is still there and the new code is
    // the last one.
    EXPECT_EQ(out.code[out.count - 1], 27);
}

TEST(Decoder, BackspaceFollowsTheTerminalsEraseCharacter)
{
    // Byte 8 gives 8 under both settings; the erase character changes only what 127 gives, 8 if it
    // is the erase character and 127 if not.
    EXPECT_EQ(decode({"\x08\x7f"}, 8), (codes{8, 127}));
    EXPECT_EQ(decode({"\x08\x7f"}, 127), (codes{8, 8}));
}

TEST(Decoder, AsksForTheWaitThatFitsWhatIsPending)
{
    key_decoder decoder = make_key_decoder({});
    decoded_codes out;
    EXPECT_EQ(pending_wait(decoder), key_wait::forever);
    decode_byte(decoder, 0x1b, out);
    EXPECT_EQ(pending_wait(decoder), key_wait::short_wait);
    decode_byte(decoder, '[', out);
    EXPECT_EQ(pending_wait(decoder), key_wait::short_wait);  // Alt+[ unless more follows
    for (char byte : std::string("1;2"))
        decode_byte(decoder, static_cast<unsigned char>(byte), out);
    // With a parameter read, the bytes can no longer be Alt+[, so the wait changes from the short
    // one to that for the rest of a sequence.
    EXPECT_EQ(pending_wait(decoder), key_wait::sequence_rest);
    decode_byte(decoder, 'A', out);
    EXPECT_EQ(pending_wait(decoder), key_wait::forever);
    decode_byte(decoder, 0x1b, out);
    decode_byte(decoder, ']', out);
    EXPECT_EQ(pending_wait(decoder), key_wait::short_wait);  // Alt+] unless more follows
    decode_byte(decoder, '1', out);
    EXPECT_EQ(pending_wait(decoder), key_wait::sequence_rest);
    // BEL ends the string, so nothing is pending and the reader may block again.
    decode_byte(decoder, 7, out);
    EXPECT_EQ(pending_wait(decoder), key_wait::forever);
    decode_byte(decoder, 0xc3, out);
    // 0xc3 may start a two-byte character or be a Latin-1 character by itself, and only the short
    // wait tells which.
    EXPECT_EQ(pending_wait(decoder), key_wait::short_wait);
    // The two codes are the 224, 72 of "\x1b[1;2A", still in out. The string added none, and the
    // 0xc3 is still held back.
    EXPECT_EQ(out.count, 2);
}

}  // namespace
