"""A minimal job-control parent: runs a program in a process group of its own
as the terminal's foreground group, as a shell runs a foreground job, and
waits for it. Unlike a shell it leaves the terminal's mode alone, so a test
sees exactly what the program does to it.

Usage: job_parent.py STATUS_FILE [--ignore SIGNAME]... -- PROGRAM [ARG]...
The program's raw wait status is written to STATUS_FILE when it ends, and
its exit status is this one's (128 + the signal that ended it, as a shell
gives it). SIGUSR1 makes the parent take the terminal's foreground from
the program's group, SIGUSR2 gives it back and continues the group, as a
shell's fg does. It runs with core dumps allowed, in the folder of
STATUS_FILE."""

import os
import resource
import signal
import sys


def main():
    arguments = sys.argv[1:]
    status_file = arguments.pop(0)
    ignored = []
    while arguments[0] == "--ignore":
        ignored.append(getattr(signal, arguments[1]))
        arguments = arguments[2:]
    program = arguments[1:]
    # The parent stays out of the way of the terminal's stop signals.
    for number in (signal.SIGTTOU, signal.SIGTTIN, signal.SIGTSTP):
        signal.signal(number, signal.SIG_IGN)
    child = os.fork()
    if child == 0:
        os.setpgid(0, 0)
        os.tcsetpgrp(0, os.getpgrp())
        # Python ignores SIGPIPE and SIGXFSZ; the program gets the defaults.
        for number in (signal.SIGTTOU, signal.SIGTTIN, signal.SIGTSTP, signal.SIGPIPE,
                       signal.SIGXFSZ):
            signal.signal(number, signal.SIG_DFL)
        for number in ignored:
            signal.signal(number, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_CORE, (resource.RLIM_INFINITY, resource.RLIM_INFINITY))
        os.chdir(os.path.dirname(os.path.abspath(status_file)))
        os.execvp(program[0], program)
    # Both sides set the group, as a shell does, so that neither waits for
    # the other; once the child has run its program the parent may not.
    try:
        os.setpgid(child, child)
    except PermissionError:
        pass
    signal.signal(signal.SIGUSR1, lambda *_: os.tcsetpgrp(0, os.getpgrp()))

    def bring_back(*_):
        os.tcsetpgrp(0, child)
        os.killpg(child, signal.SIGCONT)
    signal.signal(signal.SIGUSR2, bring_back)
    _, status = os.waitpid(child, 0)
    with open(status_file, "w") as out:
        out.write(str(status))
    # The terminal comes back to this group, as a shell takes it back.
    os.tcsetpgrp(0, os.getpgrp())
    code = os.waitstatus_to_exitcode(status)
    sys.exit(128 - code if code < 0 else code)


if __name__ == "__main__":
    main()
