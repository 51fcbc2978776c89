#include "key_reader.h"

#include <gtest/gtest.h>

#include <string.h>

#include <algorithm>

#include <string>
#include <vector>

#include "key_codes.h"

namespace {

// A terminal played to a script: bytes that arrive at given times on a clock
// that moves only when the reader waits.
struct arrival {
    long at_ms;
    std::string bytes;
};

struct scripted_terminal {
    std::vector<arrival> arrivals;
    size_t next = 0;
    size_t offset = 0;  // into the next arrival, when a read took part of it
    long now = 0;
    std::string written;
    long query_at = -1;
    bool protocol_pushed = false;
    long output_free_at = -1;  // when the output takes a write again; -1: never
};

scripted_terminal script;

int scripted_read(unsigned char* buffer, int size, int timeout_ms)
{
    if (script.next == script.arrivals.size()) {
        if (timeout_ms < 0)
            return -1;  // nothing more will come: the terminal is gone
        script.now += timeout_ms;
        return 0;
    }
    const arrival& coming = script.arrivals[script.next];
    if (coming.at_ms > script.now) {
        if (timeout_ms >= 0 && coming.at_ms > script.now + timeout_ms) {
            script.now += timeout_ms;
            return 0;
        }
        script.now = coming.at_ms;
    }
    size_t count = coming.bytes.size() - script.offset;
    if (count > static_cast<size_t>(size))
        count = static_cast<size_t>(size);
    memcpy(buffer, coming.bytes.data() + script.offset, count);
    script.offset += count;
    if (script.offset == coming.bytes.size()) {
        script.next++;
        script.offset = 0;
    }
    return static_cast<int>(count);
}

bool scripted_write(const char* text, size_t size)
{
    if (script.query_at < 0)
        script.query_at = script.now;
    script.written.append(text, size);
    return true;
}

bool always() { return true; }
bool use_protocol()
{
    script.protocol_pushed = true;
    return true;
}
unsigned char erase_char() { return 127; }
void nothing() {}
long now_ms() { return script.now; }

// The clock moves on to the first of: keys arriving (if asked for), the
// output taking a write, the time-out.
int scripted_wait_with_output(int, bool keyboard, int timeout_ms)
{
    long coming = -1;
    if (keyboard && script.next < script.arrivals.size())
        coming = std::max(script.now, script.arrivals[script.next].at_ms);
    long free = script.output_free_at < 0 ? -1 : std::max(script.now, script.output_free_at);
    long first = coming < 0 ? free : (free < 0 ? coming : std::min(coming, free));
    if (first < 0 || (timeout_ms >= 0 && first > script.now + timeout_ms)) {
        script.now += timeout_ms < 0 ? 1000000 : timeout_ms;
        return 0;
    }
    script.now = first;
    return (free == first ? output_ready : 0) + (coming == first ? keyboard_ready : 0);
}

// The flush before the reader waits, as one whose output does not move
// does it: the keys typed meanwhile go to the queue.
key_reader* flushing_reader = nullptr;

void flush_that_waits()
{
    if (flushing_reader != nullptr && script.now < script.output_free_at)
        while (!take_keys_until_writable(*flushing_reader, 1, -1)) {
        }
}

// The bytes that have arrived by now and are not read yet.
int scripted_bytes_waiting()
{
    size_t waiting = 0;
    size_t skip = script.offset;
    for (size_t i = script.next; i < script.arrivals.size() && script.arrivals[i].at_ms <= script.now;
         ++i, skip = 0)
        waiting += script.arrivals[i].bytes.size() - skip;
    return static_cast<int>(waiting);
}

const reader_terminal played = {
    always, scripted_read, scripted_read, scripted_write, always,
    always, use_protocol,  erase_char,    nothing,        now_ms,
    scripted_wait_with_output, nullptr, scripted_bytes_waiting,
};

// The played terminal with another flush before a wait, or in a remote
// session.
reader_terminal played_with(void (*before_wait)(), bool (*remote_session)())
{
    reader_terminal terminal = played;
    terminal.before_wait = before_wait;
    terminal.remote_session = remote_session;
    return terminal;
}

// The codes the reader gives until the Esc key, and when the Esc came.
struct reading {
    std::vector<int> codes;
    long esc_at = -1;
};

reading read_until_esc(key_reader& reader)
{
    reading result;
    for (int code = read_key_code(reader); code != key_read_failed; code = read_key_code(reader)) {
        if (code == esc_code) {
            result.esc_at = script.now;
            break;
        }
        result.codes.push_back(code);
    }
    return result;
}

// What is left in the terminal's input for the next program.
std::string input_left()
{
    std::string left;
    for (size_t i = script.next; i < script.arrivals.size(); ++i)
        left += script.arrivals[i].bytes.substr(i == script.next ? script.offset : 0);
    return left;
}

class ReaderTest : public testing::Test {
protected:
    void play(std::vector<arrival> arrivals)
    {
        script = scripted_terminal();
        script.arrivals = std::move(arrivals);
        reader.terminal = &played;
    }

    // Waits for the output as a blocked flush does, until it takes a write
    // or stop() says so; false when it did not.
    bool wait_for_output(long deadline, bool (*stop)(const key_reader&) = nullptr)
    {
        reader.queue = &queue;
        for (;;) {
            if ((stop != nullptr && stop(reader)) || (deadline >= 0 && script.now >= deadline))
                return false;
            if (take_keys_until_writable(reader, 1, deadline))
                return true;
        }
    }

    std::vector<int> codes_left()
    {
        std::vector<int> codes;
        while (key_codes_in_hand(reader))
            codes.push_back(read_key_code(reader));
        return codes;
    }

    key_reader reader;
    unsigned char queued[64] = {};
    code_queue queue = {queued, sizeof queued};
};

// How long the answer is waited for on a way out, in a local session.
constexpr long local_answer_wait_ms = 500;

const std::string kitty_answer = "\x1b[?0u\x1b[?62;c";
const std::string xterm_answer = "\x1b[?64;1;2;6;9;15;16;17;18;21;22;28c";

TEST_F(ReaderTest, KeysBeforeBetweenAndAfterTheAnswersCountAndTheAnswersDoNot)
{
    // The last answer is the one to the request sent after the push.
    play({{0, "ab"}, {2, "\x1b[?0u"}, {3, "c"}, {4, "\x1b[?62;c"}, {6, "\x1b[?62;c"},
          {10, "d\x1b[27u"}});
    reading result = read_until_esc(reader);
    EXPECT_EQ(result.codes, (std::vector<int>{'a', 'b', 'c', 'd'}));
    EXPECT_EQ(result.esc_at, 10);  // under the protocol, Esc at once
    EXPECT_EQ(script.query_at, 0);
    EXPECT_TRUE(script.protocol_pushed);
    EXPECT_EQ(script.written, "\x1b[?u\x1b[c\x1b[c");
    EXPECT_FALSE(answer_pending(reader));
}

TEST_F(ReaderTest, AnEscTypedAheadOfTheAnswerIsTheEscKeyAtOnce)
{
    for (const std::string& answer : {xterm_answer, kitty_answer}) {
        play({{0, "ab\x1b"}, {1, answer}});
        reader = key_reader();
        reader.terminal = &played;
        reading result = read_until_esc(reader);
        EXPECT_EQ(result.codes, (std::vector<int>{'a', 'b'})) << answer;
        EXPECT_EQ(result.esc_at, 1) << answer;
        EXPECT_FALSE(script.protocol_pushed && answer == xterm_answer);
    }
}

TEST_F(ReaderTest, AnAnswerSplitAcrossReadsIsNoKey)
{
    play({{0, "a"}, {1, "\x1b[?6"}, {3, "4;1c"}, {5, "b\x1b"}});
    reading result = read_until_esc(reader);
    EXPECT_EQ(result.codes, (std::vector<int>{'a', 'b'}));
    EXPECT_EQ(result.esc_at, 55);  // a legacy Esc: after the short wait
    EXPECT_FALSE(answer_pending(reader));
}

TEST_F(ReaderTest, ALateAnswerIsDrainedOnTheWayOutAndNothingAfterIt)
{
    play({{5, "\x1b"}, {300, "\x1b[?62"}, {310, ";c"}, {320, "ls\r"}});
    reading result = read_until_esc(reader);
    EXPECT_EQ(result.esc_at, 55);
    drain_answer(reader, false);
    EXPECT_EQ(script.now, 310);
    EXPECT_EQ(input_left(), "ls\r");
    EXPECT_FALSE(script.protocol_pushed);
}

TEST_F(ReaderTest, TheDrainGoesOnFromHalfAnAnswerInHand)
{
    // The program ends with the start of the answer read but not decoded.
    play({{1, "a\x1b[?6"}, {30, "4c"}, {31, "z"}});
    EXPECT_EQ(read_key_code(reader), 'a');
    drain_answer(reader, false);
    EXPECT_EQ(script.now, 30);
    EXPECT_EQ(input_left(), "z");
}

TEST_F(ReaderTest, AMissingAnswerIsWaitedForOnlyUntilItsTimeIsUp)
{
    play({{10, "\x1b"}});
    read_until_esc(reader);
    drain_answer(reader, false);
    EXPECT_EQ(script.now, local_answer_wait_ms);

    play({{900, "\x1b"}});
    reader = key_reader();
    reader.terminal = &played;
    read_until_esc(reader);
    long ended = script.now;
    drain_answer(reader, false);
    EXPECT_EQ(script.now, ended);  // long after the query: no wait at all
}

TEST_F(ReaderTest, AGarbledAnswerGivesItsBytesAndTheDrainStopsAtItsTime)
{
    // Cut by a control byte: the sequence is dropped, the byte is a key.
    play({{1, "\x1b[?6\x03"}, {20, "\x1b"}});
    reading result = read_until_esc(reader);
    EXPECT_EQ(result.codes, (std::vector<int>{3}));
    EXPECT_TRUE(answer_pending(reader));
    drain_answer(reader, false);
    EXPECT_EQ(script.now, local_answer_wait_ms);
}

TEST_F(ReaderTest, AStopReadsTheAnswerAlreadyThereWithTheKeysBeforeIt)
{
    // What waits when the stop comes, a later arrival, and what the stop
    // leaves for later reads of the terminal.
    struct stop_case {
        std::string waiting;
        std::string later;
        std::string left;
    };
    const std::string burst(300, 'k');
    const stop_case cases[] = {
        {xterm_answer, "", ""},
        {"x" + std::string(xterm_answer) + "ls", "", "ls"},
        {"", xterm_answer, ""},                          // waited for: nothing else came
        {"xy", xterm_answer, xterm_answer},              // keys came: no wait past them
        {burst + xterm_answer, "", burst + xterm_answer},  // a burst still coming: left alone
    };
    for (const stop_case& each : cases) {
        std::vector<arrival> arrivals = {{0, "a"}};
        for (const arrival& coming : {arrival{5, each.waiting}, arrival{50, each.later}})
            if (!coming.bytes.empty())
                arrivals.push_back(coming);
        play(arrivals);
        reader = key_reader();
        reader.terminal = &played;
        EXPECT_EQ(read_key_code(reader), 'a');
        script.now = 10;
        drain_answer(reader, true);
        EXPECT_EQ(input_left(), each.left) << each.waiting;
        std::string kept(reinterpret_cast<const char*>(reader.bytes) + reader.next_byte,
                         static_cast<size_t>(reader.byte_count - reader.next_byte));
        std::string read_by_the_stop = each.waiting + each.later;
        read_by_the_stop.resize(read_by_the_stop.size() - each.left.size());
        EXPECT_EQ(kept, read_by_the_stop) << each.waiting;
    }
}

TEST_F(ReaderTest, NoDrainOnceTheAnswerHasCome)
{
    play({{1, xterm_answer}, {50, "\x1b"}, {600, "x"}});
    read_until_esc(reader);
    long ended = script.now;
    drain_answer(reader, false);
    EXPECT_EQ(script.now, ended);
    EXPECT_EQ(input_left(), "x");
}

// While the output does not move, keys go on being read: in order, after
// the codes in hand, and an Esc among them is seen as soon as it is one.
TEST_F(ReaderTest, KeysTypedWhileTheOutputWaitsAreQueuedInOrder)
{
    play({{0, "ab"}, {5, "cd"}, {10, "e\x1b[A"}});
    script.output_free_at = 20;
    EXPECT_EQ(read_key_code(reader), 'a');
    EXPECT_TRUE(wait_for_output(-1));
    EXPECT_EQ(script.now, 20);
    EXPECT_FALSE(end_in_hand(reader));
    EXPECT_EQ(codes_left(), (std::vector<int>{'b', 'c', 'd', 'e', 224, 72}));
}

TEST_F(ReaderTest, AnEscTypedWhileTheOutputWaitsIsInHandOnceItIsAKey)
{
    struct esc_case {
        std::vector<arrival> arrivals;
        long in_hand_at;  // -1: no Esc
        std::vector<int> codes;
    };
    const std::vector<esc_case> cases = {
        {{{0, "a"}, {5, "b\x1b"}}, 55, {'b', esc_code}},  // a lone ESC, after its wait
        {{{0, "a"}, {5, "\x1b"}, {10, "[A"}}, -1, {224, 72}},  // the start of a key
        {{{0, "a\x1b[27u"}}, 0, {esc_code}},                   // under the protocol
    };
    for (const esc_case& test : cases) {
        play(test.arrivals);
        reader = key_reader();
        reader.terminal = &played;
        key_decoding::set_disambiguated(reader.decoder, test.arrivals[0].bytes.size() > 2);
        EXPECT_EQ(read_key_code(reader), 'a');
        EXPECT_FALSE(wait_for_output(1000, end_in_hand));
        EXPECT_EQ(end_in_hand(reader) ? script.now : -1, test.in_hand_at);
        EXPECT_EQ(codes_left(), test.codes);
    }
}

TEST_F(ReaderTest, PastTheQueuesRoomCodesAreLostButAnEscStillComes)
{
    play({{0, "a"}, {1, std::string(100, 'k')}, {2, "\x1b"}});
    EXPECT_EQ(read_key_code(reader), 'a');
    EXPECT_FALSE(wait_for_output(1000, end_in_hand));
    EXPECT_TRUE(codes_lost(reader));
    std::vector<int> codes = codes_left();
    EXPECT_EQ(codes.size(), sizeof queued + 1);
    EXPECT_EQ(codes.back(), esc_code);
}

// A lone Esc waits 50 ms on every terminal without the keyboard protocol,
// and where the terminal split the answer or a key by more, the largest gap
// and half again; a key split later widens the wait from then on. The wait
// widens only for a key the terminal split itself (not at a read that
// filled what it asked for); after a whole Alt+[ the next key in its own
// read is a key of its own.
TEST_F(ReaderTest, ALoneEscWaitsAsLongAsTheTerminalShowedItNeeds)
{
    const std::string half = xterm_answer.substr(0, 10);
    const std::string rest = xterm_answer.substr(10);
    const std::string full_read = std::string(read_size - 2, 'k') + "\x1b[";
    struct wait_case {
        const char* name;
        std::vector<arrival> arrivals;
        std::vector<int> codes;  // the k's of a burst left out
        long esc_at;
        long largest_split_ms = -1;  // -1: not looked at
    };
    const std::vector<wait_case> cases = {
        {"answer whole", {{0, "a"}, {1, xterm_answer}, {10, "\x1b"}}, {'a'}, 60},
        {"no answer", {{0, "a"}, {10, "\x1b"}}, {'a'}, 60},
        {"answer in pieces 3 ms apart, then a key the same way",
         {{0, "a"}, {1, half}, {4, rest}, {10, "\x1b"}, {13, "[A"}, {100, "\x1b"}},
         {'a', 224, 72}, 150},
        {"answer in pieces 100 ms apart, then a key the same way",
         {{0, "a"}, {1, half}, {101, rest}, {200, "\x1b"}, {300, "[A"}, {400, "\x1b"}},
         {'a', 224, 72}, 550},
        {"answer whole, then a key split 40 ms apart widens the wait",
         {{0, "a"}, {1, xterm_answer}, {10, "\x1b"}, {50, "[A"}, {100, "\x1b"}},
         {'a', 224, 72}, 160},
        {"under the push before it took effect, Esc then x is Esc",
         {{0, "a"}, {1, kitty_answer}, {5, "\x1b"}, {155, "x"}}, {'a'}, 55},
        {"a read that filled what it asked for is no split",
         {{0, "a"}, {1, full_read}, {21, "2~"}, {30, "\x1b"}}, {'a', 224, 82}, 80, 0},
        {"Alt+x written as ESC, then x, is a split",
         {{0, "a"}, {1, "\x1b"}, {31, "x"}, {40, "\x1b"}}, {'a', 'x'}, 90, 30},
        {"Alt+[ then a, each whole, are two keys",
         {{0, "a"}, {1, xterm_answer}, {5, "\x1b["}, {7, "a"}, {10, "\x1b"}}, {'a', '[', 'a'}, 60, 0},
    };
    for (const wait_case& test : cases) {
        SCOPED_TRACE(test.name);
        play(test.arrivals);
        reader = key_reader();
        reader.terminal = &played;
        reading result = read_until_esc(reader);
        std::vector<int> codes = result.codes;
        codes.erase(std::remove(codes.begin() + 1, codes.end(), 'k'), codes.end());
        EXPECT_EQ(codes, test.codes);
        EXPECT_EQ(result.esc_at, test.esc_at);
        if (test.largest_split_ms >= 0) {
            EXPECT_EQ(reader.largest_split_ms, test.largest_split_ms);
        }
    }
}

// A terminal that has split inside a sequence (its answer came a byte at a
// time) may split a key the same way: ESC [ then A is Up.
TEST_F(ReaderTest, AfterAnAnswerSplitInsideESCBracketThenAIsUp)
{
    std::vector<arrival> byte_wise = {{0, "a"}};
    for (size_t i = 0; i < xterm_answer.size(); ++i)
        byte_wise.push_back({static_cast<long>(1 + i), xterm_answer.substr(i, 1)});
    byte_wise.push_back({60, "\x1b["});
    byte_wise.push_back({62, "A"});
    byte_wise.push_back({70, "\x1b"});
    play(byte_wise);
    EXPECT_EQ(read_until_esc(reader).codes, (std::vector<int>{'a', 224, 72}));
}

bool remote() { return true; }

// In a remote session the answer may come a long round trip late: it is
// still read before the mode goes back, and nothing is left for the shell.
TEST_F(ReaderTest, ARemoteSessionWaitsForALateAnswer)
{
    const reader_terminal over_ssh = played_with(nothing, remote);
    play({{0, "a\x1b"}, {1200, xterm_answer}});
    reader.terminal = &over_ssh;
    reading result = read_until_esc(reader);
    EXPECT_EQ(result.codes, (std::vector<int>{'a'}));
    drain_answer(reader, false);
    EXPECT_EQ(input_left(), "");

    // Split across the link by more than a key's rest is waited for.
    play({{0, "a"}, {1, xterm_answer.substr(0, 9)}, {900, xterm_answer.substr(9)}, {950, "\x1b"}});
    reader = key_reader();
    reader.terminal = &over_ssh;
    result = read_until_esc(reader);
    EXPECT_EQ(result.codes, (std::vector<int>{'a'}));
    EXPECT_FALSE(answer_pending(reader));
}

// The codes queued by the flush before a wait come out at once, in order
// after what the decoder held, with no further read: the key typed later
// (x) is not waited for.
TEST_F(ReaderTest, CodesQueuedByTheFlushBeforeAWaitComeOutWithoutAnotherRead)
{
    const reader_terminal flushing = played_with(flush_that_waits, nullptr);
    struct flush_case {
        std::vector<arrival> arrivals;
        std::vector<int> codes;  // after the first, 'a'
    };
    const std::vector<flush_case> cases = {
        {{{0, "a"}, {10, "bc"}, {20, "\x1b"}, {500, "x"}}, {'b', 'c'}},  // then a lone Esc
        {{{0, "a\x1b["}, {10, "A"}, {20, "d\x1b"}, {500, "x"}}, {224, 72, 'd'}},  // a split key
    };
    for (const flush_case& test : cases) {
        play(test.arrivals);
        reader = key_reader();
        reader.terminal = &flushing;
        reader.queue = &queue;
        queue = {queued, sizeof queued};
        script.output_free_at = 100;
        flushing_reader = &reader;
        EXPECT_EQ(read_key_code(reader), 'a');
        reading read = read_until_esc(reader);
        flushing_reader = nullptr;
        EXPECT_EQ(read.codes, test.codes);
        EXPECT_EQ(read.esc_at, 100);  // once the output moved, not at a later key
    }
}

}  // namespace
