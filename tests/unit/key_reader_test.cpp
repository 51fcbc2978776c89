#include "key_reader.h"

#include <gtest/gtest.h>

#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "key_codes.h"

namespace {

// A terminal played to a script: bytes that arrive at given times on a clock
// that moves only when the reader would wait. The fixture reads it as the
// loop does: what waits at once, sized by the reader's rule; otherwise the
// clock goes on to the next arrival or to the end of the reader's wait.
struct arrival {
    long at_ms;
    std::string bytes;
};

struct played_terminal {
    std::vector<arrival> arrivals;
    size_t next = 0;
    size_t offset = 0;  // into the next arrival, when a read took part of it
    long now = 0;
    std::string written;
    bool protocol_pushed = false;

    int waiting() const
    {
        size_t count = 0;
        for (size_t i = next, skip = offset; i < arrivals.size() && arrivals[i].at_ms <= now;
             ++i, skip = 0)
            count += arrivals[i].bytes.size() - skip;
        return static_cast<int>(count);
    }

    long next_arrival() const
    {
        return next < arrivals.size() ? arrivals[next].at_ms : -1;
    }

    int read(unsigned char* buffer, int size)
    {
        int count = 0;
        while (count < size && next < arrivals.size() && arrivals[next].at_ms <= now) {
            const std::string& bytes = arrivals[next].bytes;
            size_t taken = std::min(bytes.size() - offset, static_cast<size_t>(size - count));
            memcpy(buffer + count, bytes.data() + offset, taken);
            count += static_cast<int>(taken);
            offset += taken;
            if (offset == bytes.size()) {
                next++;
                offset = 0;
            }
        }
        return count;
    }

    // What is left in the terminal's input for the next program.
    std::string input_left() const
    {
        std::string left;
        for (size_t i = next; i < arrivals.size(); ++i)
            left += arrivals[i].bytes.substr(i == next ? offset : 0);
        return left;
    }
};

// How long the answer is waited for on a way out, in a local session.
constexpr long local_answer_wait_ms = 500;

const std::string kitty_answer = "\x1b[?0u\x1b[?62;c";
const std::string xterm_answer = "\x1b[?64;1;2;6;9;15;16;17;18;21;22;28c";

// The codes the reader gives until the Esc key, and when the Esc came.
struct reading {
    std::vector<int> codes;
    long esc_at = -1;
};

class ReaderTest : public testing::Test {
protected:
    void play(std::vector<arrival> arrivals, bool remote = false, int capacity = 4096)
    {
        terminal = played_terminal();
        terminal.arrivals = std::move(arrivals);
        reader_setup setup;
        setup.remote_session = remote;
        setup.queue_storage = queued;
        setup.queue_capacity = std::min(capacity, static_cast<int>(sizeof queued));
        start_reader(reader, setup);
        send(ask_for_protocol(reader, terminal.now));
    }

    void send(terminal_request request)
    {
        terminal.written.append(request.text == nullptr ? "" : request.text, request.size);
    }

    // One read, or one wait until bytes come or the wait ends (its deadline
    // the reader's, or the answer's while draining); false when nothing more
    // can come.
    bool step(bool draining = false)
    {
        long asked_at = terminal.now;
        if (terminal.waiting() == 0) {
            long deadline = draining ? answer_deadline(reader) : key_wait_deadline(reader);
            long coming = terminal.next_arrival();
            if (coming < 0 && deadline < 0) {
                take_failure(reader);  // nothing more will come: the terminal is gone
                return false;
            }
            if (coming < 0 || (deadline >= 0 && coming > deadline)) {
                terminal.now = std::max(terminal.now, deadline);
                if (!draining)
                    take_time_out(reader);
                return false;
            }
            terminal.now = std::max(terminal.now, coming);
        }
        unsigned char bytes[read_size];
        int size = read_size_for(reader, terminal.waiting(), draining);
        int count = terminal.read(bytes, size);
        take_bytes(reader, {bytes, count, size, asked_at, terminal.now});
        if (push_wanted(reader)) {
            terminal.protocol_pushed = true;
            send(protocol_pushed(reader, true, terminal.now));
        }
        return true;
    }

    int next_code()
    {
        while (codes_in_hand(reader) == 0 && !reader.failed)
            step();
        return take_code(reader);
    }

    reading read_until_esc()
    {
        reading result;
        for (int code = next_code(); code != key_read_failed; code = next_code()) {
            if (code == esc_code) {
                result.esc_at = terminal.now;
                break;
            }
            result.codes.push_back(code);
        }
        return result;
    }

    // The keys read while the output does not move, until the deadline or
    // an Esc in hand.
    void read_while_the_output_waits(long until)
    {
        while (terminal.now < until && !end_in_hand(reader)) {
            long coming = terminal.next_arrival();
            long deadline = key_wait_deadline(reader);
            if (terminal.waiting() == 0 && (coming < 0 || coming > until) &&
                (deadline < 0 || deadline > until)) {
                terminal.now = until;
                break;
            }
            step();
        }
    }

    // The drain of the answer on the way out, as the loop reads it.
    void drain()
    {
        while (answer_pending(reader) && !reader.failed &&
               (terminal.waiting() > 0 || terminal.now < answer_deadline(reader)))
            if (!step(true))
                break;
        forget_answer(reader);
    }

    std::vector<int> codes_left()
    {
        std::vector<int> codes;
        while (codes_in_hand(reader) > 0)
            codes.push_back(take_code(reader));
        return codes;
    }

    played_terminal terminal;
    key_reader reader;
    unsigned char queued[4096] = {};
};

TEST_F(ReaderTest, KeysBeforeBetweenAndAfterTheAnswersCountAndTheAnswersDoNot)
{
    // The last answer is the one to the request sent after the push.
    play({{0, "ab"}, {2, "\x1b[?0u"}, {3, "c"}, {4, "\x1b[?62;c"}, {6, "\x1b[?62;c"},
          {10, "d\x1b[27u"}});
    reading result = read_until_esc();
    EXPECT_EQ(result.codes, (std::vector<int>{'a', 'b', 'c', 'd'}));
    EXPECT_EQ(result.esc_at, 10);  // under the protocol, Esc at once
    EXPECT_TRUE(terminal.protocol_pushed);
    EXPECT_EQ(terminal.written, "\x1b[?u\x1b[c\x1b[c");
    EXPECT_EQ(reader.protocol, protocol_state::in_use);
    EXPECT_FALSE(answer_pending(reader));
}

// Under the protocol a lone ESC byte is no key but the start of one: its
// rest, however late within the sequence's wait, makes one Esc.
TEST_F(ReaderTest, UnderTheProtocolAnEscSplitFromItsRestIsOneEsc)
{
    play({{0, kitty_answer}, {1, "\x1b[?62;c"}, {5, "a\x1b"}, {305, "[27u"}, {400, "b"}});
    reading result = read_until_esc();
    EXPECT_EQ(result.codes, (std::vector<int>{'a'}));
    EXPECT_EQ(result.esc_at, 305);
    EXPECT_EQ(terminal.input_left(), "b");
}

TEST_F(ReaderTest, AnEscTypedAheadOfTheAnswerIsTheEscKeyAtOnce)
{
    for (const std::string& answer : {xterm_answer, kitty_answer}) {
        play({{0, "ab\x1b"}, {1, answer}});
        reading result = read_until_esc();
        EXPECT_EQ(result.codes, (std::vector<int>{'a', 'b'})) << answer;
        EXPECT_EQ(result.esc_at, 1) << answer;
        EXPECT_FALSE(terminal.protocol_pushed && answer == xterm_answer);
    }
}

TEST_F(ReaderTest, AnAnswerSplitAcrossReadsIsNoKey)
{
    play({{0, "a"}, {1, "\x1b[?6"}, {3, "4;1c"}, {5, "b\x1b"}});
    reading result = read_until_esc();
    EXPECT_EQ(result.codes, (std::vector<int>{'a', 'b'}));
    EXPECT_EQ(result.esc_at, 56);  // a legacy Esc: after the short wait, never less
    EXPECT_FALSE(answer_pending(reader));
}

TEST_F(ReaderTest, ALateAnswerIsDrainedOnTheWayOutAndNothingAfterIt)
{
    play({{5, "\x1b"}, {300, "\x1b[?62"}, {310, ";c"}, {320, "ls\r"}});
    reading result = read_until_esc();
    EXPECT_EQ(result.esc_at, 56);
    drain();
    EXPECT_EQ(terminal.now, 310);
    EXPECT_EQ(terminal.input_left(), "ls\r");
    EXPECT_FALSE(terminal.protocol_pushed);
}

TEST_F(ReaderTest, TheDrainGoesOnFromHalfAnAnswerInHand)
{
    // The program ends with the start of the answer read but not whole.
    play({{1, "a\x1b[?6"}, {30, "4c"}, {31, "z"}});
    EXPECT_EQ(next_code(), 'a');
    drain();
    EXPECT_EQ(terminal.now, 30);
    EXPECT_EQ(terminal.input_left(), "z");
}

// What waits when the drain starts is read whatever the time; a byte at a
// time while few bytes wait, so that keys behind the answer stay.
TEST_F(ReaderTest, TheDrainReadsABurstInBulkAndLeavesTheKeysBehindTheAnswer)
{
    const std::string burst(3000, 'k');
    play({{5, "\x1b"}, {900, burst + xterm_answer + "ls\r"}});
    read_until_esc();
    terminal.now = 1000;  // long past the answer's time
    drain();
    EXPECT_EQ(terminal.input_left(), "ls\r");
}

TEST_F(ReaderTest, AMissingAnswerIsWaitedForOnlyUntilItsTimeIsUp)
{
    play({{10, "\x1b"}});
    read_until_esc();
    drain();
    EXPECT_EQ(terminal.now, local_answer_wait_ms);

    play({{900, "\x1b"}});
    read_until_esc();
    long ended = terminal.now;
    drain();
    EXPECT_EQ(terminal.now, ended);  // long after the query: no wait at all
}

TEST_F(ReaderTest, AGarbledAnswerGivesItsBytesAndTheDrainStopsAtItsTime)
{
    // Cut by a control byte: the sequence is dropped, the byte is a key.
    play({{1, "\x1b[?6\x03"}, {20, "\x1b"}});
    reading result = read_until_esc();
    EXPECT_EQ(result.codes, (std::vector<int>{3}));
    EXPECT_TRUE(answer_pending(reader));
    drain();
    EXPECT_EQ(terminal.now, local_answer_wait_ms);
}

TEST_F(ReaderTest, NoDrainOnceTheAnswerHasCome)
{
    play({{1, xterm_answer}, {50, "\x1b"}, {600, "x"}});
    read_until_esc();
    long ended = terminal.now;
    drain();
    EXPECT_EQ(terminal.now, ended);
    EXPECT_EQ(terminal.input_left(), "x");
}

// While the output does not move, keys go on being read: in order, after
// the codes in hand, and an Esc among them is seen as soon as it is one.
TEST_F(ReaderTest, KeysTypedWhileTheOutputWaitsAreQueuedInOrder)
{
    play({{0, "ab"}, {5, "cd"}, {10, "e\x1b[A"}});
    EXPECT_EQ(next_code(), 'a');
    read_while_the_output_waits(20);
    EXPECT_EQ(terminal.now, 20);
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
        {{{0, "a"}, {5, "b\x1b"}}, 56, {'b', esc_code}},        // a lone ESC, after its wait
        {{{0, "a"}, {5, "\x1b"}, {10, "[A"}}, -1, {224, 72}},  // the start of a key
        {{{0, "a\x1b[27u"}}, 0, {esc_code}},                   // under the protocol
    };
    for (const esc_case& test : cases) {
        play(test.arrivals);
        key_decoding::set_disambiguated(reader.decoder, test.arrivals[0].bytes.size() > 2);
        EXPECT_EQ(next_code(), 'a');
        read_while_the_output_waits(1000);
        EXPECT_EQ(end_in_hand(reader) ? terminal.now : -1, test.in_hand_at);
        EXPECT_EQ(codes_left(), test.codes);
    }
}

TEST_F(ReaderTest, PastTheQueuesRoomCodesAreLostButAnEscStillComes)
{
    constexpr int capacity = 64;
    play({{0, "a"}, {1, std::string(100, 'k')}, {2, "\x1b"}}, false, capacity);
    EXPECT_EQ(next_code(), 'a');
    read_while_the_output_waits(1000);
    EXPECT_TRUE(codes_lost(reader));
    std::vector<int> codes = codes_left();
    EXPECT_EQ(codes.size(), static_cast<size_t>(capacity) + 1);
    EXPECT_EQ(codes.back(), esc_code);
}

// A lone Esc waits 50 ms on every terminal without the keyboard protocol
// (a tick more, as the clock counts whole milliseconds), and where the
// terminal split the answer or a key by more, the largest gap and half
// again; a key split later widens the wait from then on. The wait widens
// only for a key the terminal split itself (not at a read that filled what
// it asked for); after a whole Alt+[ the next key in its own read is a key
// of its own, but not while the answer is still due (a byte-wise link may
// split the answer and keys alike).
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
        {"answer whole", {{0, "a"}, {1, xterm_answer}, {10, "\x1b"}}, {'a'}, 61},
        {"no answer", {{0, "a"}, {10, "\x1b"}}, {'a'}, 61},
        {"answer in pieces 3 ms apart, then a key the same way",
         {{0, "a"}, {1, half}, {4, rest}, {10, "\x1b"}, {13, "[A"}, {100, "\x1b"}},
         {'a', 224, 72}, 151},
        {"answer in pieces 100 ms apart, then a key the same way",
         {{0, "a"}, {1, half}, {101, rest}, {200, "\x1b"}, {300, "[A"}, {400, "\x1b"}},
         {'a', 224, 72}, 551},
        {"answer whole, then a key split 40 ms apart widens the wait",
         {{0, "a"}, {1, xterm_answer}, {10, "\x1b"}, {50, "[A"}, {100, "\x1b"}},
         {'a', 224, 72}, 161},
        {"under the push before it took effect, Esc then x is Esc",
         {{0, "a"}, {1, kitty_answer}, {5, "\x1b"}, {155, "x"}}, {'a'}, 56},
        {"a read that filled what it asked for is no split",
         {{0, "a"}, {1, full_read}, {21, "2~"}, {30, "\x1b"}}, {'a', 224, 82}, 81, 0},
        {"Alt+x written as ESC, then x, is a split",
         {{0, "a"}, {1, "\x1b"}, {31, "x"}, {40, "\x1b"}}, {'a', 'x'}, 91, 30},
        {"Alt+[ then a, each whole, are two keys",
         {{0, "a"}, {1, xterm_answer}, {5, "\x1b["}, {7, "a"}, {10, "\x1b"}}, {'a', '[', 'a'}, 61, 0},
        {"ESC [ then A while the answer is due is Up",
         {{0, "a"}, {5, "\x1b["}, {7, "A"}, {10, xterm_answer}, {20, "\x1b"}}, {'a', 224, 72}, 71},
    };
    for (const wait_case& test : cases) {
        SCOPED_TRACE(test.name);
        play(test.arrivals);
        reading result = read_until_esc();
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
    EXPECT_EQ(read_until_esc().codes, (std::vector<int>{'a', 224, 72}));
}

// In a remote session the answer may come a long round trip late: it is
// still read before the mode goes back, and nothing is left for the shell.
TEST_F(ReaderTest, ARemoteSessionWaitsForALateAnswer)
{
    play({{0, "a\x1b"}, {1200, xterm_answer}}, true);
    reading result = read_until_esc();
    EXPECT_EQ(result.codes, (std::vector<int>{'a'}));
    drain();
    EXPECT_EQ(terminal.input_left(), "");

    // Split across the link by more than a key's rest is waited for.
    play({{0, "a"}, {1, xterm_answer.substr(0, 9)}, {900, xterm_answer.substr(9)}, {950, "\x1b"}},
         true);
    result = read_until_esc();
    EXPECT_EQ(result.codes, (std::vector<int>{'a'}));
    EXPECT_FALSE(answer_pending(reader));
}

// The codes read while the output waited come out first, in order after
// what was in hand, with no further read: the key typed later (x) is not
// waited for.
TEST_F(ReaderTest, CodesReadWhileTheOutputWaitedComeOutWithoutAnotherRead)
{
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
        EXPECT_EQ(next_code(), 'a');
        read_while_the_output_waits(100);
        terminal.now = std::max(terminal.now, 100L);  // the output moves
        reading read = read_until_esc();
        EXPECT_EQ(read.codes, test.codes);
        EXPECT_EQ(read.esc_at, 100);  // once the output moved, not at a later key
        EXPECT_EQ(terminal.input_left(), "x");
    }
}

}  // namespace
