"""Runs a command and, when it ends or this process is told to stop
(SIGINT, SIGTERM, SIGHUP), ends every process the command started that is
still there. This process is the subreaper of all of them, so a server that
left its parent (tmux's, an X server, wineserver, a browser's helpers) comes
back to it rather than to init, and none outlives the run. A process is
asked with SIGTERM first, so that an X server takes its socket along, and
killed after a few seconds. Exits with the command's status, or 128 plus
the signal that stopped it; where KEYCOUNT_STOP_FILE is set, a stop also
writes the signal's name there, for the caller that did not get it itself
(a Ctrl+C reaches the whole process group, a shell can have SIGINT ignored).

The subreaper is Linux's (prctl); elsewhere only the processes still below
the command are found and ended.
Usage: reaped.py COMMAND [ARGUMENT...]"""

import ctypes
import os
import signal
import subprocess
import sys
import time

PR_SET_CHILD_SUBREAPER = 36
STOP_SIGNALS = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP)
# How long the command has to end after a stop, and how long what is left
# has after SIGTERM, before SIGKILL.
COMMAND_GRACE = 5.0
TERM_GRACE = 3.0

stop_signals = []


def on_stop(number, _frame):
    stop_signals.append(number)


def become_subreaper():
    if not sys.platform.startswith("linux"):
        return
    libc = ctypes.CDLL(None, use_errno=True)
    libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0)


def process_table():
    """Each process's parent and state, read from /proc: {pid: (ppid, state)}."""
    table = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as stat_file:
                stat = stat_file.read()
        except OSError:
            continue
        state, ppid = stat[stat.rindex(")") + 2:].split()[:2]
        table[int(entry)] = (int(ppid), state)
    return table


def living_descendants():
    table = process_table()
    children = {}
    for pid, (ppid, _state) in table.items():
        children.setdefault(ppid, []).append(pid)
    found, todo = [], [os.getpid()]
    while todo:
        for child in children.get(todo.pop(), []):
            todo.append(child)
            if table[child][1] != "Z":
                found.append(child)
    return found


def reap():
    while True:
        try:
            pid, _status = os.waitpid(-1, os.WNOHANG)
        except ChildProcessError:
            return
        if pid == 0:
            return


def end_what_is_left():
    """SIGTERM to every living descendant, SIGKILL to those still there
    after the grace; returns the names of the processes that were left."""
    signalled = set()
    names = []
    deadline = time.monotonic() + TERM_GRACE
    while True:
        reap()
        left = living_descendants()
        if not left:
            return names
        late = time.monotonic() > deadline
        for pid in left:
            if pid in signalled and not late:
                continue
            if pid not in signalled:
                signalled.add(pid)
                try:
                    with open(f"/proc/{pid}/comm") as comm:
                        names.append(comm.read().strip())
                except OSError:
                    pass
            try:
                os.kill(pid, signal.SIGKILL if late else signal.SIGTERM)
            except ProcessLookupError:
                pass
        time.sleep(0.05)


def main():
    # SIGINT is taken even where ignored: the shell that starts this in the
    # background ignores it for its children. SIGHUP and SIGTERM are taken
    # where not ignored (nohup).
    for number in STOP_SIGNALS:
        if number == signal.SIGINT or signal.getsignal(number) != signal.SIG_IGN:
            signal.signal(number, on_stop)
    become_subreaper()
    command = subprocess.Popen(sys.argv[1:])
    forwarded = 0
    stop_deadline = None
    while command.poll() is None:
        if len(stop_signals) > forwarded:
            # A Ctrl+C reached the command too; a SIGTERM to the script did not.
            command.send_signal(stop_signals[forwarded])
            forwarded += 1
            stop_deadline = stop_deadline or time.monotonic() + COMMAND_GRACE
        if stop_deadline and time.monotonic() > stop_deadline:
            break
        time.sleep(0.05)
    left = end_what_is_left()
    command.wait()
    if left and not stop_signals:
        print(f"reaped: ended what {os.path.basename(sys.argv[1])} left running:",
              " ".join(sorted(set(left))), file=sys.stderr)
    if stop_signals:
        if os.environ.get("KEYCOUNT_STOP_FILE"):
            with open(os.environ["KEYCOUNT_STOP_FILE"], "w") as stop_file:
                print(signal.Signals(stop_signals[0]).name[3:], file=stop_file)
        return 128 + stop_signals[0]
    return command.returncode if command.returncode >= 0 else 128 - command.returncode


if __name__ == "__main__":
    sys.exit(main())
