#include "signal_events.h"

#include <errno.h>
#include <unistd.h>

#include "ending_signals.h"
#include "write_timer.h"

namespace {

// What the handlers record; the main flow reads and clears it.
volatile sig_atomic_t ending_signal = 0;  // the first one: later ones do not replace it
volatile sig_atomic_t stop_signal = 0;
volatile sig_atomic_t continued = 0;

sigset_t start_mask;    // the process's mask as the parent left it
sigset_t held_mask;     // the same with every signal handled here blocked
sigset_t waiting_mask;  // the same with every signal handled here let through
bool mask_noted = false;
bool started = false;

bool is_stop(int signal_number)
{
    return signal_number == SIGTSTP || signal_number == SIGTTIN || signal_number == SIGTTOU;
}

// The handlers have C linkage, as sigaction expects, and internal linkage
// as static functions: an unnamed namespace gives a C function none.
extern "C" {
static void on_signal(int signal_number)
{
    int saved_errno = errno;
    if (signal_number == SIGCONT) {
        // As in the kernel, a continue ends a stop not yet acted on.
        stop_signal = 0;
        continued = 1;
    } else if (is_stop(signal_number))
        stop_signal = signal_number;
    else if (ending_signal == 0)
        ending_signal = signal_number;
    errno = saved_errno;
}
}

void add_unless_fault(int signal_number)
{
    if (!is_program_fault(signal_number))
        sigaddset(&held_mask, signal_number);
    sigdelset(&waiting_mask, signal_number);
}

void hold(int signal_number)
{
    sigaddset(&held_mask, signal_number);
    sigdelset(&waiting_mask, signal_number);
}

void set_action(int signal_number, void (*handler)(int))
{
    struct sigaction action = {};
    action.sa_handler = handler;
    // No handler is entered while another runs, and none restarts the call
    // it interrupts: the main flow sees the signal as soon as it can.
    sigfillset(&action.sa_mask);
    action.sa_flags = 0;
    sigaction(signal_number, &action, nullptr);
}

}  // namespace

// The mask is noted before the program changes it, at its first write or
// its terminal's open, whichever comes first. The write timer's signal is
// blocked in the waits, which it has no business ending (its clock may tick
// throughout, signals/write_clock.h), and let through everywhere else.
void note_inherited_mask()
{
    if (mask_noted)
        return;
    mask_noted = true;
    sigprocmask(SIG_SETMASK, nullptr, &start_mask);
    held_mask = start_mask;
    waiting_mask = start_mask;
    sigdelset(&held_mask, write_timer_signal);
    sigaddset(&waiting_mask, write_timer_signal);
}

// A signal the parent blocked is let through in the waits all the same
// once the program handles it: it is the program's to block or let through.
void signal_events_start()
{
    if (started)
        return;
    started = true;
    note_inherited_mask();
    for_each_ending_signal(add_unless_fault);
    hold(SIGTSTP);
    hold(SIGTTIN);
    hold(SIGTTOU);
    hold(SIGCONT);
    sigprocmask(SIG_SETMASK, &held_mask, nullptr);
}

void record_signal(int signal_number)
{
    set_action(signal_number, on_signal);
}

void default_action_for(int signal_number)
{
    set_action(signal_number, SIG_DFL);
}

bool signal_came()
{
    return ending_signal != 0 || stop_signal != 0 || continued != 0;
}

int first_ending_signal()
{
    return ending_signal;
}

int take_stop_signal()
{
    int signal_number = stop_signal;
    stop_signal = 0;
    return signal_number;
}

bool take_continue()
{
    bool was = continued != 0;
    continued = 0;
    return was;
}

bool continue_came()
{
    sigset_t pending;
    return continued != 0 ||
           (sigpending(&pending) == 0 && sigismember(&pending, SIGCONT) == 1);
}

namespace {

sigset_t pending_now;
int pending_ending = 0;

void note_if_pending(int signal_number)
{
    if (pending_ending == 0 && sigismember(&pending_now, signal_number) == 1 &&
        !is_program_fault(signal_number))
        pending_ending = signal_number;
}

}  // namespace

int ending_signal_waiting()
{
    if (ending_signal != 0)
        return ending_signal;
    pending_ending = 0;
    if (sigpending(&pending_now) == 0)
        for_each_ending_signal(note_if_pending);
    return pending_ending;
}

const sigset_t* wait_mask()
{
    note_inherited_mask();
    return &waiting_mask;
}

signals_let_through::signals_let_through()
{
    sigprocmask(SIG_SETMASK, &waiting_mask, nullptr);
}

signals_let_through::~signals_let_through()
{
    sigprocmask(SIG_SETMASK, &held_mask, nullptr);
}

void raise_with_default_action(int signal_number)
{
    default_action_for(signal_number);
    sigset_t let_through = start_mask;
    sigdelset(&let_through, signal_number);
    sigprocmask(SIG_SETMASK, &let_through, nullptr);
    raise(signal_number);
    sigprocmask(SIG_SETMASK, &held_mask, nullptr);
}

void make_stop_pending(int signal_number)
{
    default_action_for(signal_number);
    raise(signal_number);
}
