// The signals whose default action ends the process, on the system the
// program is built for.
#ifndef KEYCOUNT_ENDING_SIGNALS_H
#define KEYCOUNT_ENDING_SIGNALS_H

// Calls action with each of them: POSIX's list, the system's own, and the
// real-time signals from SIGRTMIN to SIGRTMAX.
void for_each_ending_signal(void (*action)(int signal_number));

#endif
