// The signals the program acts on, as events for the main flow. Their
// handlers only record what came and wake the flow; the main flow keeps
// them blocked but where it waits (wait_ready.h), and acts on them itself
// (terminal.cpp). The write timer's signal is blocked only in the waits.
#ifndef KEYCOUNT_SIGNAL_EVENTS_H
#define KEYCOUNT_SIGNAL_EVENTS_H

#include <signal.h>
#include <sys/types.h>

// Notes the mask the parent left, once, before the program changes it.
void note_inherited_mask();

// Blocks the signals handled here from now on; the waits run under the
// inherited mask with those let through, whatever the parent blocked.
void signal_events_start();

// Records signal_number when it comes (the first of the ending signals is
// kept apart from the rest); SIG_DFL or SIG_IGN instead where asked.
void record_signal(int signal_number);
void default_action_for(int signal_number);

// Whether a signal came that the main flow has not taken yet.
bool signal_came();

// The first ending signal that came, or 0: it decides how the process ends.
int first_ending_signal();

// The stop signal that came since the last call (SIGTSTP, SIGTTIN or
// SIGTTOU) and no continue after it, or 0; and whether a continue came
// since the last call.
int take_stop_signal();
bool take_continue();

// Whether a continue came that was not taken yet, recorded or still held
// back: a stop about to be acted on is then over before it began.
bool continue_came();

// The ending signal that came, recorded or still held back (it came after
// its action went back to the default, on the way out), or 0.
int ending_signal_waiting();

// The mask a wait runs under: the inherited one, with every signal handled
// here let through and the write timer's held.
const sigset_t* wait_mask();

// A call that must see signals as they come (the read that stops the
// process in the background) runs with them let through.
struct signals_let_through {
    signals_let_through();
    ~signals_let_through();
    signals_let_through(const signals_let_through&) = delete;
    signals_let_through& operator=(const signals_let_through&) = delete;
};

// Lets signals through and raises signal_number with its default action:
// the process ends as it would without us.
void raise_with_default_action(int signal_number);

// A stop in two steps: the stop signal made pending with its default
// action while it is still held; the next wait (wait_ready.h) lets it
// through, and the process stops there until continued (a continue that
// comes in between discards the stop, as it would any stop pending).
void make_stop_pending(int signal_number);

#endif
