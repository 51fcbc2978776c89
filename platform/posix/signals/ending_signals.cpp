#include "ending_signals.h"

#include <signal.h>

namespace {

// POSIX's signals whose default action ends the process (with a core dump or
// without), then the extras of the systems that have them. Where systems
// differ, the list goes by the default each gives: SIGPWR and SIGIO end a
// process on Linux, while illumos and the BSDs ignore them (as they and
// macOS ignore SIGINFO, which is therefore not here); SIGEMT ends it on the
// BSDs, macOS and illumos, and SIGLOST on illumos. SIGKILL cannot be caught.
constexpr int ending_signals[] = {
    SIGHUP,  SIGINT,  SIGQUIT, SIGILL,  SIGTRAP, SIGABRT,   SIGBUS,  SIGFPE,
    SIGUSR1, SIGSEGV, SIGUSR2, SIGPIPE, SIGALRM, SIGTERM,   SIGXCPU, SIGXFSZ,
    SIGVTALRM, SIGPROF, SIGSYS,
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
#ifdef SIGEMT
    SIGEMT,
#endif
#ifdef SIGLOST
    SIGLOST,
#endif
#if defined(__linux__)
    SIGPWR,  SIGIO,
#endif
};

}  // namespace

// The real-time signals below SIGRTMIN that a C library keeps for itself
// (glibc's 32 and 33, musl's 32 to 34) cannot be caught, and are not here.
void for_each_ending_signal(void (*action)(int signal_number))
{
    for (int signal_number : ending_signals)
        action(signal_number);
#if defined(SIGRTMIN) && defined(SIGRTMAX)
    for (int signal_number = SIGRTMIN; signal_number <= SIGRTMAX; ++signal_number)
        action(signal_number);
#endif
}

bool is_program_fault(int signal_number)
{
    switch (signal_number) {
    case SIGSEGV: case SIGBUS: case SIGILL: case SIGFPE: case SIGTRAP: case SIGSYS: case SIGABRT:
        return true;
    default:
        return false;
    }
}
