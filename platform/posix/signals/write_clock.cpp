#include "write_clock.h"

#include <signal.h>
#include <time.h>
#include <unistd.h>

namespace {

bool started = false;
bool running = false;

// The clock holds none of the program's descriptors (a pipe's reader must
// see its end when the program ends, a terminal its hang-up), takes no
// signal but SIGKILL and SIGSTOP, and ends within a slice of the program.
[[noreturn]] void tick(pid_t program, int signal_number, long interval_ms)
{
    sigset_t all;
    sigfillset(&all);
    sigprocmask(SIG_SETMASK, &all, nullptr);
    long open_max = sysconf(_SC_OPEN_MAX);
    constexpr long most_closed = 1L << 20;
    if (open_max < 0 || open_max > most_closed)
        open_max = most_closed;
    for (long fd = 0; fd < open_max; ++fd)
        close(static_cast<int>(fd));
    const timespec interval = {static_cast<time_t>(interval_ms / 1000),
                               interval_ms % 1000 * 1000000L};
    for (;;) {
        nanosleep(&interval, nullptr);
        if (getppid() != program)
            _exit(0);
        kill(program, signal_number);
    }
}

}  // namespace

bool start_write_clock(int signal_number, long interval_ms)
{
    if (started)
        return running;
    started = true;
    pid_t program = getpid();
    pid_t clock = fork();
    if (clock == 0)
        tick(program, signal_number, interval_ms);
    running = clock > 0;
    return running;
}
