// The signals whose default action ends the process, on the system the
// program is built for.
#ifndef KEYCOUNT_ENDING_SIGNALS_H
#define KEYCOUNT_ENDING_SIGNALS_H

// Calls action with each of them: POSIX's list, the system's own, and the
// real-time signals from SIGRTMIN to SIGRTMAX.
void for_each_ending_signal(void (*action)(int signal_number));

// Whether the signal reports a fault of the program itself (SIGSEGV, say)
// or its abort, which the program cannot go on from: its handler cannot
// leave it to the main flow.
bool is_program_fault(int signal_number);

#endif
