#include "event_loop.h"

#include <errno.h>
#include <signal.h>
#include <unistd.h>

#include "held_output.h"
#include "key_codes.h"
#include "loop_state.h"
#include "signal_events.h"
#include "terminal.h"
#include "wait_ready.h"
#include "writer.h"

loop_state loop;

namespace {

// The codes read while the program's output does not move: a megabyte of
// them, more than anyone types or pastes while a pipe is not read.
constexpr int queue_capacity = 1 << 20;
unsigned char queued_codes[queue_capacity];

// Once the program is ending, an output that does not move for this long
// is given up: the lines still held are lost, and so are the lines that
// come after. A pipe that no one reads cannot keep Esc from ending the
// program. A pipe whose reader takes what it holds moves, even where the
// system frees its room only a page at a time.
constexpr long blocked_output_wait_ms = 1000;

// How the drain's reads of what already waits are bounded in time, should
// the bytes said to wait not come.
constexpr long drain_of_waiting_ms = 500;

// --- writes ---

// A shared descriptor that is not a file is looked at (waited for) before
// each write, so that a write blocks (for a slice at most) only where
// another writer took the room; the program's own descriptors and files
// are written at once.
bool written_at_once(const output_target& target)
{
    return target.ours || target.kind == output_kind::file;
}

// The push went out (in part is enough: it is popped then as well), or
// was given up: the reader hears which, and sends its request after it.
void push_is_out(bool pushed)
{
    note_key_protocol_pushed(pushed);
    if (push_wanted(loop.reader) && !pushed)
        use_key_protocol(false);  // the first push did not go out: no protocol
    terminal_request marker = protocol_pushed(loop.reader, pushed, milliseconds_now());
    if (marker.size > 0)
        queue_write(terminal_target(), marker.text, marker.size);
}

void pop_first_write()
{
    for (int i = 1; i < loop.write_count; ++i)
        loop.writes[i - 1] = loop.writes[i];
    loop.write_count--;
    loop.writes_ready = loop.write_count > 0 && written_at_once(loop.writes[0].target);
}

// One write of the first pending text; false when it must wait first.
bool write_pending()
{
    pending_write& next = loop.writes[0];
    ssize_t count = write_some(next.target, next.text + next.done, next.size - next.done);
    int error_number = errno;
    loop.writes_ready = written_at_once(next.target);
    if (count > 0) {
        bool push_went_out = next.push && next.done == 0;
        next.done += static_cast<size_t>(count);
        next.deadline = -1;
        if (next.done == next.size)
            pop_first_write();
        if (push_went_out)
            push_is_out(true);
        return true;
    }
    if (write_failed(count, error_number)) {
        bool push = next.push;
        pop_first_write();
        if (push)
            push_is_out(false);
        return true;
    }
    loop.writes_ready = false;
    return false;
}

// A write whose bound passed with nothing of it out is given up.
void give_up_first_write()
{
    bool push = loop.writes[0].push;
    pop_first_write();
    if (push)
        push_is_out(false);
}

long pending_write_deadline()
{
    return loop.write_count > 0 ? loop.writes[0].deadline : -1;
}

// One write of the held output; false when it must wait first.
bool write_output(const run_goal& goal)
{
    const output_target& out = output();
    output_piece piece = next_piece(goal.rest_of_line);
    ssize_t count = write_some(out, piece.bytes, piece.size);
    int error_number = errno;
    loop.output_ready = written_at_once(out);
    if (count > 0) {
        output_took(static_cast<size_t>(count));
        loop.output_moved_ms = milliseconds_now();
        loop.output_not_taken = -1;  // looked at again before the next wait
        return true;
    }
    if (write_failed(count, error_number)) {
        output_failed();
        loop.output_failed_in_run = true;
        return true;
    }
    loop.output_ready = false;
    return false;
}

bool output_to_write()
{
    return output_waiting() && !output_given_up() && !loop.output_failed_in_run;
}

// The writes that can go without a wait: true when one was made.
bool write_what_can_go(const run_goal& goal)
{
    if (loop.write_count > 0)
        return loop.writes_ready && write_pending();
    return goal.lines && output_to_write() && loop.output_ready && write_output(goal);
}

// The descriptor whose room the next wait looks for, or -1.
int write_fd_to_wait_for(const run_goal& goal)
{
    if (loop.write_count > 0)
        return loop.writes[0].target.fd;
    return goal.lines && output_to_write() ? output().fd : -1;
}

// Whether the other side took bytes since the output was last looked at:
// a pipe's reader frees room only a page at a time, so a reader that keeps
// reading may leave no room for a write for longer than the wait.
bool other_side_took_some()
{
    int not_taken = bytes_not_taken(output());
    bool took = not_taken >= 0 && loop.output_not_taken >= 0 && not_taken < loop.output_not_taken;
    loop.output_not_taken = not_taken;
    return took;
}

// Once the program is ending (at exit, or with the key that ends it in
// hand while the output is not its own terminal, whose frozen window sends
// no keys either), an output that does not move is given up; at once where
// keys were lost while it waited.
long give_up_deadline(const run_goal& goal)
{
    if (!output_to_write() || goal.way_out)
        return -1;
    bool own_terminal = output().kind == output_kind::own_terminal;
    bool reading = loop.reader_started && !own_terminal;
    if (reading && codes_lost(loop.reader))
        return 0;
    if (goal.at_exit || (reading && end_in_hand(loop.reader)))
        return loop.output_moved_ms + blocked_output_wait_ms;
    return -1;
}

// --- reads ---

enum class read_outcome { bytes, nothing, gone, background, failed };

// One read of the terminal. Before the mode is taken (in the background)
// the read itself is what stops the process (SIGTTIN), as the kernel's job
// control wants: it runs with the signals let through.
read_outcome read_terminal(unsigned char* bytes, int size, ssize_t& count)
{
    int fd = terminal_target().fd;
    if (terminal_in_our_mode()) {
        count = read(fd, bytes, static_cast<size_t>(size));
    } else {
        signals_let_through through;
        count = read(fd, bytes, static_cast<size_t>(size));
    }
    if (count > 0)
        return read_outcome::bytes;
    int error_number = errno;
    // A terminal that has gone: EOF, EIO with the hang-up seen, or ENXIO,
    // which some systems give for a pty whose other side closed.
    if (count == 0 || (error_number == EIO && hung_up(fd)) || error_number == ENXIO)
        return read_outcome::gone;
    // A read with SIGTTIN held fails with EIO while another group holds
    // the foreground. Where SIGTTIN was ignored at start it stays ignored,
    // and the read fails as the kernel fails it for such a reader: a
    // keyboard failure, as for cat.
    if (error_number == EIO && terminal_in_our_mode() && terminal_in_background() &&
        !ignored_at_start(SIGTTIN))
        return read_outcome::background;
    if (error_number == EINTR || error_number == EAGAIN)
        return read_outcome::nothing;
    note_terminal_failure(error_number);
    return read_outcome::failed;
}

// The push the flags answer asked for; the reader hears once it is out.
// On a way out, or without the terminal, there is none.
void push_if_wanted(const run_goal& goal)
{
    if (!push_wanted(loop.reader) || key_protocol_used())
        return;
    if (goal.way_out || !terminal_in_our_mode()) {
        protocol_pushed(loop.reader, false, milliseconds_now());
        return;
    }
    use_key_protocol(true);
    queue_push();
}

int size_of_next_read(const run_goal& goal)
{
    key_reader& reader = loop.reader;
    int waiting = reads_by_bytes_waiting(reader, goal.draining) ? terminal_bytes_waiting() : 0;
    return read_size_for(reader, waiting, goal.draining);
}

void read_keys(const run_goal& goal)
{
    unsigned char bytes[read_size];
    int size = size_of_next_read(goal);
    ssize_t count = 0;
    read_outcome outcome = read_terminal(bytes, size, count);
    key_reader& reader = loop.reader;
    switch (outcome) {
    case read_outcome::bytes: {
        set_erase_char(reader, terminal_erase_char());
        int taken = static_cast<int>(count);
        take_bytes(reader, {bytes, taken, size, loop.keys_asked_at_ms, milliseconds_now()});
        loop.drain_budget -= taken;
        push_if_wanted(goal);
        break;
    }
    case read_outcome::nothing:
        loop.drain_budget = 0;
        break;
    case read_outcome::gone:
        note_terminal_hang_up();
        on_hang_up(goal.way_out);
        take_failure(reader);
        break;
    case read_outcome::background:
        // On a way out the answer is no longer read: it reaches the
        // terminal's foreground now.
        if (goal.way_out)
            forget_answer(reader);
        else
            on_lost_foreground();
        break;
    case read_outcome::failed: take_failure(reader); break;
    }
}

bool reading_keys(const run_goal& goal)
{
    const key_reader& reader = loop.reader;
    if (!loop.reader_started || reader.failed || !terminal_opened())
        return false;
    if (goal.draining)
        return answer_pending(reader);
    return goal.keys && !end_in_hand(reader);
}

// The query goes out once we hold the terminal: in the background its
// answer would reach the shell, and without our mode it would be echoed. A
// dumb terminal would show it and never answer.
void ask_for_protocol_once()
{
    if (!loop.reader_started || loop.reader.protocol != protocol_state::not_asked ||
        loop.reader.failed || !terminal_in_our_mode() || !terminal_takes_sequences())
        return;
    terminal_request query = ask_for_protocol(loop.reader, milliseconds_now());
    if (query.size > 0)
        queue_write(terminal_target(), query.text, query.size);
}

// --- time ---

long earliest(long a, long b)
{
    if (a < 0)
        return b;
    return b < 0 || a < b ? a : b;
}

// The drain reads what already waits whatever the time (within a bound of
// its own), and waits for the rest of the answer until its deadline.
long goal_deadline(const run_goal& goal)
{
    if (!goal.draining)
        return goal.deadline;
    long answer_end = answer_deadline(loop.reader);
    long waiting_end = loop.drain_started_ms + drain_of_waiting_ms;
    return loop.drain_budget > 0 && waiting_end > answer_end ? waiting_end : answer_end;
}

// What comes due at now: the decoder's wait, the output's give-up, the
// run's own deadline (false).
bool on_time_up(const run_goal& goal, bool keys, long now)
{
    long deadline = goal_deadline(goal);
    if (deadline >= 0 && now >= deadline)
        return false;
    long key_deadline = keys ? key_wait_deadline(loop.reader) : -1;
    if (key_deadline >= 0 && now >= key_deadline)
        take_time_out(loop.reader);
    long write_deadline = pending_write_deadline();
    if (write_deadline >= 0 && now >= write_deadline)
        give_up_first_write();
    long give_up = give_up_deadline(goal);
    if (give_up >= 0 && now >= give_up) {
        if (other_side_took_some())
            loop.output_moved_ms = now;
        else
            give_output_up();
    }
    return true;
}

void start_run(const run_goal& goal)
{
    loop.writes_ready = loop.write_count > 0 && written_at_once(loop.writes[0].target);
    loop.output_ready = written_at_once(output());
    loop.output_failed_in_run = false;
    loop.output_moved_ms = milliseconds_now();
    loop.output_not_taken = -1;
    if (goal.keys)
        ask_for_protocol_once();
}

// A stop's time does not count against the output.
void after_a_stop()
{
    loop.output_moved_ms = milliseconds_now();
    loop.output_not_taken = -1;
    loop.output_ready = written_at_once(output());
}

}  // namespace

bool run(const run_goal& goal)
{
    // Codes already in hand, say, and no signal to act on: nothing to wait
    // for (a signal is taken only in the wait, so none can come meanwhile).
    if (!goal.way_out && !signal_came() && goal.done())
        return true;
    start_run(goal);
    for (;;) {
        if (!goal.way_out && act_on_signals())
            after_a_stop();
        if (goal.done())
            return true;
        if (write_what_can_go(goal))
            continue;
        bool keys = reading_keys(goal);
        if (keys && !terminal_in_our_mode() && !goal.way_out) {
            read_keys(goal);  // in the background: the read comes first (above)
            continue;
        }
        long now = milliseconds_now();
        long wake = earliest(earliest(goal_deadline(goal), give_up_deadline(goal)),
                             earliest(keys ? key_wait_deadline(loop.reader) : -1,
                                      pending_write_deadline()));
        if (wake >= 0 && now >= wake) {
            if (!on_time_up(goal, keys, now))
                return false;
            continue;
        }
        int write_fd = write_fd_to_wait_for(goal);
        int read_fd = keys ? terminal_target().fd : -1;
        if (read_fd < 0 && write_fd < 0 && wake < 0)
            return false;  // nothing could ever come
        if (write_fd >= 0 && loop.output_not_taken < 0 && loop.write_count == 0)
            loop.output_not_taken = bytes_not_taken(output());
        if (keys)
            loop.keys_asked_at_ms = now;
        int ready = goal.way_out ? wait_ready_through_signals(read_fd, write_fd, wake)
                                 : wait_ready_until(read_fd, write_fd, wake);
        if (ready == signal_in_wait)
            continue;
        if (ready & fd_writable) {
            loop.writes_ready = loop.write_count > 0;
            loop.output_ready = loop.write_count == 0;
        }
        if (ready & fd_readable)
            read_keys(goal);
    }
}

bool queue_write(const output_target& target, const char* text, size_t size)
{
    if (loop.write_count == most_pending_writes || size == 0)
        return false;
    pending_write& next = loop.writes[loop.write_count++];
    next = pending_write();
    next.target = target;
    next.text = text;
    next.size = size;
    if (loop.write_count == 1)
        loop.writes_ready = written_at_once(target);
    return true;
}

void queue_push()
{
    for (int i = 0; i < loop.write_count; ++i)
        if (loop.writes[i].push)
            return;
    request_text push = push_request();
    if (!queue_write(terminal_target(), push.text, push.size))
        return;
    pending_write& queued = loop.writes[loop.write_count - 1];
    queued.push = true;
    queued.deadline = milliseconds_now() + request_write_ms;  // then no protocol
}

void drop_pending_writes()
{
    loop.write_count = 0;
}

bool output_out()
{
    return !output_to_write();
}

bool writes_out()
{
    return loop.write_count == 0;
}

namespace {

bool code_in_hand()
{
    return codes_in_hand(loop.reader) > 0 || loop.reader.failed;
}

bool writes_out_or_ending()
{
    return writes_out() || first_ending_signal() != 0;
}

void start_reading()
{
    if (loop.reader_started)
        return;
    loop.reader_started = true;
    if (!terminal_open()) {
        loop.reader.failed = true;
        return;
    }
    reader_setup setup;
    setup.erase_char = terminal_erase_char();
    setup.remote_session = terminal_remote_session();
    setup.queue_storage = queued_codes;
    setup.queue_capacity = queue_capacity;
    start_reader(loop.reader, setup);
}

// Keys are read while the output waits, unless it is the program's own
// terminal: a terminal that does not take what it is sent sends no keys
// either, and keys left in its queue stay there.
bool keys_while_output_waits()
{
    return loop.reader_started && output().kind != output_kind::own_terminal;
}

}  // namespace

int loop_next_code()
{
    register_exit();
    start_reading();
    run_goal goal;
    goal.done = code_in_hand;
    goal.keys = true;
    run(goal);
    int code = take_code(loop.reader);
    // The count lines of a burst are written together, once its last code
    // is counted.
    hold_output(codes_in_hand(loop.reader) > 0);
    return code;
}

bool loop_flush()
{
    register_exit();
    loop.output_failed_in_run = false;
    run_goal goal;
    goal.done = output_out;
    goal.keys = keys_while_output_waits();
    run(goal);
    return !loop.output_failed_in_run && !output_given_up();
}

bool loop_write_to_terminal(const char* text, size_t size)
{
    loop_flush();
    if (!terminal_open() || !queue_write(terminal_target(), text, size))
        return false;
    run_goal goal;
    goal.done = writes_out;
    if (terminal_given_back_for_good())
        goal.deadline = milliseconds_now() + request_write_ms;
    bool written = run(goal);
    drop_pending_writes();
    return written;
}

void loop_write_message(const char* text, size_t size, long within_ms)
{
    register_exit();
    if (!queue_write(shared_target(STDERR_FILENO), text, size))
        return;
    run_goal goal;
    goal.done = writes_out_or_ending;
    goal.deadline = milliseconds_now() + within_ms;
    run(goal);
    drop_pending_writes();
}
