// What the loop's two files share: the one run, what it runs for, and the
// state it keeps. Inside the loop's room only.
#ifndef KEYCOUNT_LOOP_STATE_H
#define KEYCOUNT_LOOP_STATE_H

#include <stddef.h>

#include "key_reader.h"
#include "output_target.h"

// What one run of the loop is for, and what it may do meanwhile.
struct run_goal {
    bool (*done)() = nullptr;  // the condition that ends the run
    long deadline = -1;        // when the run gives up, in the clock's time; -1: never
    bool keys = false;         // read keys while the condition does not hold
    bool lines = true;         // write the lines held meanwhile
    bool way_out = false;      // act on no signal; the keyboard only for the answer
    bool at_exit = false;      // an output that does not move is given up
    bool draining = false;     // reading the answer to the reader's requests
    bool rest_of_line = false;  // write only the rest of the line a write cut
};

// A text for a descriptor other than standard output's: the requests and
// the clear for the terminal, the failure message for standard error. The
// texts are the program's constants, or the caller's while it runs the loop.
struct pending_write {
    output_target target;
    const char* text = nullptr;
    size_t size = 0;
    size_t done = 0;
    bool push = false;  // the protocol's push: once a byte of it is out, it is popped too
    long deadline = -1;  // given up then unless a byte of it is out; -1: never
};

constexpr int most_pending_writes = 4;

// A request to a terminal that does not read (a frozen window), the push
// and the pop among them, is given up after this long, so that no way out
// can hang in it.
constexpr long request_write_ms = 500;

struct loop_state {
    key_reader reader;
    bool reader_started = false;
    bool exit_registered = false;
    bool acting = false;  // on a signal: the way out's runs act on no other
    pending_write writes[most_pending_writes];
    int write_count = 0;
    bool writes_ready = false;   // the first pending write may be tried without a wait
    bool output_ready = false;   // standard output may be tried without a wait
    bool output_failed_in_run = false;
    long output_moved_ms = 0;    // when standard output last took bytes
    int output_not_taken = -1;   // its bytes not taken then, where it says
    long keys_asked_at_ms = 0;   // when the last wait that covered the keyboard began
    int drain_budget = 0;        // the bytes the drain reads whatever the time
    long drain_started_ms = 0;
    int codes_at_drain_start = 0;
    bool drain_keeps = false;    // for a stop: what it reads stays in hand
};

extern loop_state loop;

// Runs the loop until goal.done() holds (true) or its deadline passed, or
// nothing could ever make it hold (false).
bool run(const run_goal& goal);

// Adds a write for the loop to make; false where no room is left.
bool queue_write(const output_target& target, const char* text, size_t size);

// Adds the protocol's push, given up where no byte of it goes out within
// its bound; none where one is on its way already.
void queue_push();
void drop_pending_writes();

// The conditions the runs share: the held lines out (or failed, or given
// up), and the pending writes out.
bool output_out();
bool writes_out();

// The program's one exit, registered at the first call into the loop.
void register_exit();

// The main flow's one place for what the signal handlers recorded, in the
// order they came; true when the process was stopped meanwhile.
bool act_on_signals();

// The terminal hung up: the program ends as by SIGHUP, unless SIGHUP was
// ignored at start or it is on a way out already.
void on_hang_up(bool on_way_out);

// The foreground went to another process group while the program held the
// terminal: it stops as a reader in the background is stopped.
void on_lost_foreground();

// Takes the terminal again (after a continue), pushing the protocol where
// it is used.
void take_terminal();

#endif
