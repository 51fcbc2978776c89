// Every way out of the loop: an ending signal, a stop, a lost foreground,
// a hang-up and the exit. Each gives the terminal back as it found it (the
// answer to the query read, the protocol popped, the mode restored), with
// every write and wait bounded.
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include "held_output.h"
#include "loop_state.h"
#include "signal_events.h"
#include "terminal.h"
#include "wait_ready.h"

namespace {

// On a way out (an ending signal, a stop), what is held is written for at
// most this long: an output that no one reads (a frozen terminal window, a
// pipe to a stopped program) cannot keep the program from ending. A line a
// write cut by then gets as long again for its rest, and nothing after it.
constexpr long way_out_write_ms = 500;

// A stop leaves alone an input queue that holds this much: the bulk of a
// burst still coming (a paste), whose writer waits behind it. Room made in
// it would let the rest in once the terminal echoes again, shown while the
// program is stopped. Fewer bytes are keys typed ahead and the answer, all
// read, so that the answer never stays for the next reader.
constexpr int burst_still_coming = 2048;

// When the output did not move and count lines were lost, the process
// ends with the status of a failure, as when the keyboard cannot be read.
constexpr int output_lost_status = -1;

bool no_line_cut()
{
    return !line_cut();
}

bool run_within(bool (*done)(), long within_ms, bool rest_of_line, bool lines = true)
{
    run_goal goal;
    goal.done = done;
    goal.lines = lines;
    goal.deadline = milliseconds_now() + within_ms;
    goal.way_out = true;
    goal.rest_of_line = rest_of_line;
    return run(goal);
}

// The lines held go out whole within their bound, or not at all past the
// last whole line; the rest stays held (for after a stop).
void flush_on_way_out()
{
    run_within(output_out, way_out_write_ms, false);
    if (line_cut())
        run_within(no_line_cut, way_out_write_ms, true);
}

bool drain_done()
{
    const key_reader& reader = loop.reader;
    if (!answer_pending(reader) || reader.failed)
        return true;
    // For a stop, keys that came keep the rest for the program's own mode.
    return loop.drain_keeps && loop.drain_budget <= 0 &&
           codes_in_hand(reader) > loop.codes_at_drain_start;
}

// Reads input up to the end of the answer still due: what already waits
// whatever the time, and what is still to come until the answer's
// deadline, a byte at a time while few bytes wait, so that nothing typed
// after the answer is taken from the shell. On the way out for good what
// it read is dropped; for a stop (keep) it stays in hand, to be counted
// once the program goes on.
void drain_answer(bool keep)
{
    if (!loop.reader_started || !answer_pending(loop.reader) || terminal_in_background())
        return;
    int waiting = terminal_bytes_waiting();
    if (keep && waiting >= burst_still_coming)
        return;
    loop.drain_budget = waiting > 0 ? waiting : 0;
    loop.drain_started_ms = milliseconds_now();
    loop.codes_at_drain_start = codes_in_hand(loop.reader);
    loop.drain_keeps = keep;
    run_goal goal;
    goal.done = drain_done;
    goal.lines = false;  // what a way out's flush left stays held
    goal.way_out = true;
    goal.draining = true;
    run(goal);
    if (!keep)
        forget_answer(loop.reader);
}

// The requests not yet out are dropped; the protocol's flags, where pushed,
// are popped within the request's bound.
void pop_protocol()
{
    drop_pending_writes();
    if (!key_protocol_pushed())
        return;
    request_text pop = pop_request();
    queue_write(terminal_target(), pop.text, pop.size);
    run_within(writes_out, request_write_ms, false, false);
    drop_pending_writes();
    note_key_protocol_pushed(false);
}

// On the way out for good: the answer still due is read first, and once
// the mode is back, no continue takes it again.
void give_terminal_back_for_good()
{
    if (terminal_in_our_mode()) {
        drain_answer(false);
        pop_protocol();
    }
    give_terminal_mode_back(true);
}

// An ending signal: the lines held go out within their bound, the terminal
// goes back, and the signal ends the process as it would have without us
// (with a core dump where it dumps one).
[[noreturn]] void end_by_signal(int signal_number)
{
    loop.acting = true;
    flush_on_way_out();
    give_terminal_back_for_good();
    raise_with_default_action(signal_number);
    _exit(128 + signal_number);  // the raise did not end it: end as a shell reports it
}

// Stopped from outside (SIGTSTP, or SIGTTIN or SIGTTOU sent to us), or by
// losing the foreground: the lines held go out, the answer still due is
// read (kept for later, with the keys before it), the protocol is popped,
// and the process stops as that signal does by default (so the kernel's
// rules apply: the stop of an orphaned process group is discarded). A
// continue that came meanwhile ends the stop before it began. The stop is
// made pending before the mode goes back: a continue sent as soon as the
// mode is back then discards it, instead of coming too early for a stop
// that follows. Once continued, we take the terminal again.
void stop_by_signal(int signal_number)
{
    flush_on_way_out();
    if (terminal_in_our_mode())
        drain_answer(true);
    pop_protocol();
    // Between this look and the stop made pending lie two system calls: a
    // continue sent within them comes too early, as for any stop.
    if (continue_came()) {
        take_continue();
        take_terminal();
        return;
    }
    make_stop_pending(signal_number);
    give_terminal_mode_back(false);
    wait_ready_until(-1, -1, 0);  // the stop happens in the one wait, and ends it
    record_signal(signal_number);
    take_continue();
    take_terminal();
}

extern "C" {
static void end_at_exit()
{
    loop.acting = false;
    run_goal goal;
    goal.done = output_out;
    goal.at_exit = true;
    run(goal);
    bool output_whole = !output_given_up();
    loop.acting = true;
    give_terminal_back_for_good();
    // A signal that came on the way (its action back to the default, so
    // still held), or a hang-up the reads saw first, ends the process as it
    // would have ended it.
    int ending = ending_signal_waiting();
    if (ending == 0 && terminal_hung_up() && !ignored_at_start(SIGHUP))
        ending = SIGHUP;
    if (ending != 0)
        raise_with_default_action(ending);
    if (!output_whole)
        _exit(output_lost_status);
}
}

}  // namespace

void register_exit()
{
    if (!loop.exit_registered) {
        loop.exit_registered = true;
        atexit(end_at_exit);
    }
}

bool act_on_signals()
{
    if (loop.acting || terminal_given_back_for_good())
        return false;
    loop.acting = true;
    bool stopped = false;
    while (signal_came()) {
        if (int ending = first_ending_signal())
            end_by_signal(ending);
        if (int stop = take_stop_signal()) {
            stop_by_signal(stop);
            stopped = true;
        }
        if (take_continue())
            take_terminal();
    }
    loop.acting = false;
    return stopped;
}

// The kernel sends SIGHUP on a hang-up, but a read may see the hang-up
// first. Unless SIGHUP is ignored, the program ends as by SIGHUP either
// way, on the way out that never reads the keyboard again.
void on_hang_up(bool on_way_out)
{
    if (!ignored_at_start(SIGHUP) && !on_way_out && !loop.acting &&
        !terminal_given_back_for_good())
        end_by_signal(SIGHUP);
}

// The foreground moved to another process group while we held the
// terminal (a read with SIGTTIN held then fails with EIO): the program
// stops as the kernel stops a reader in the background, with the terminal
// given back, and takes it again once continued in the foreground.
void on_lost_foreground()
{
    if (loop.acting)
        return;
    loop.acting = true;
    stop_by_signal(SIGTTIN);
    loop.acting = false;
}

void take_terminal()
{
    take_terminal_mode();
    if (terminal_in_our_mode() && key_protocol_used() && !key_protocol_pushed())
        queue_push();
}
