"""The terminal session against job control and signals: a background job
killed, stops and continues as a session leader, under a job-control parent
and under an interactive bash, every signal that ends the process, the
user's own settings kept, a full raw input mode and the line ends a
terminal receives."""

import os
import re
import signal
import subprocess
import sys
import tempfile
import termios
import time
import unittest

from pty_session import ESC, PtySession, process_state, wait_for
import programs
from test_faults import PROGRAMS

JOB_PARENT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "job_parent.py")
SHELL_ENVIRONMENT = {"PATH": os.environ["PATH"], "HOME": "/", "TERM": "xterm", "PS1": "$ "}

# Every signal whose default action ends the process, with the ones that
# also dump core.
ENDING_SIGNALS = [signal.SIGTERM, signal.SIGHUP, signal.SIGINT, signal.SIGQUIT, signal.SIGPIPE,
                  signal.SIGALRM, signal.SIGUSR1, signal.SIGUSR2, signal.SIGXCPU, signal.SIGXFSZ,
                  signal.SIGVTALRM, signal.SIGPROF, signal.SIGSEGV, signal.SIGBUS, signal.SIGFPE,
                  signal.SIGILL, signal.SIGABRT, signal.SIGTRAP, signal.SIGSYS, programs.SIGRTMIN]


class Job:
    """A program run by job_parent.py on a pty: a foreground job in a process
    group of its own, whose parent leaves the terminal's mode alone."""

    def __init__(self, command, ignore=(), **options):
        self.name = os.path.basename(command[0])[:15]
        self.directory = tempfile.TemporaryDirectory()
        self.status_file = os.path.join(self.directory.name, "status")
        ignored = [word for name in ignore for word in ("--ignore", name)]
        self.session = PtySession([sys.executable, JOB_PARENT, self.status_file, *ignored, "--",
                                   *command], **options)
        wait_for(lambda: self.pids(), "the program's start")
        self.pid = self.pids()[0]

    def pids(self):
        return self.session.processes_named(self.name)

    def raw_status(self, timeout=10):
        self.session.wait(timeout)
        with open(self.status_file) as status:
            return int(status.read())

    def close(self):
        self.session.close()
        self.directory.cleanup()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


def gone(pid):
    try:
        return process_state(pid) == "Z"
    except OSError:  # gone between the look and the read, or before
        return True


def raw(session):
    """Whether the terminal is in the programs' mode (a shell's line editor
    switches line input off too, but leaves the signal keys on)."""
    return not session.mode_now()[3] & (termios.ICANON | termios.ISIG)


@unittest.skipIf(programs.ON_WINE, "the POSIX terminal session")
class SessionTest(unittest.TestCase):
    def each_program(self):
        for program in PROGRAMS:
            with self.subTest(program.name):
                yield program

    def start_job(self, program, **options):
        job = Job(program.command(), **options)
        job.session.wait_until_reading(timeout=30)
        if program.name == "keycount_intro":
            job.session.send(b"x")
            job.session.read_until(rb"\x1b\[3J")
        return job

    def test_every_ending_signal_gives_the_mode_back_and_ends_as_the_signal_would(self):
        for number in ENDING_SIGNALS:
            with self.subTest(signal.Signals(number).name if number != programs.SIGRTMIN else "SIGRTMIN"):
                with Job(["sleep", "30"]) as reference:
                    os.kill(reference.pid, number)
                    expected = reference.raw_status()
                for program in PROGRAMS:
                    with self.start_job(program) as job:
                        job.session.send(b"a")
                        job.session.read_until(re.escape(program.lines(1, 1)))
                        os.kill(job.pid, number)
                        self.assertEqual(job.raw_status(), expected, program.name)
                        self.assertEqual(job.session.mode_now(), job.session.mode_before)

    def test_a_signal_ignored_at_start_stays_ignored(self):
        for program in self.each_program():
            with self.start_job(program, ignore=["SIGUSR1", "SIGTSTP"]) as job:
                os.kill(job.pid, signal.SIGUSR1)
                os.kill(job.pid, signal.SIGTSTP)
                time.sleep(0.2)
                self.assertNotEqual(process_state(job.pid), "T")
                self.assertTrue(raw(job.session))
                job.session.send(b"ab" + ESC)
                self.assertEqual(os.waitstatus_to_exitcode(job.raw_status()), program.exit_status(2))

    def test_stopped_job_gives_the_mode_back_and_takes_it_again_when_continued(self):
        # SIGTTIN and SIGTTOU sent from outside stop the process as SIGTSTP does.
        for program, stop in [(program, stop) for program in PROGRAMS
                              for stop in (signal.SIGTSTP, signal.SIGTTIN, signal.SIGTTOU)]:
            with self.subTest(program.name, stop=stop.name), self.start_job(program) as job:
                session = job.session
                os.kill(job.pid, stop)
                wait_for(lambda: process_state(job.pid) == "T", "the stop")
                self.assertEqual(session.mode_now(), session.mode_before)
                os.kill(job.pid, signal.SIGCONT)
                wait_for(lambda: raw(session), "the mode taken again")
                session.send(b"ab" + ESC)
                self.assertEqual(os.waitstatus_to_exitcode(job.raw_status()), program.exit_status(2))
                self.assertEqual(session.take_new()[-len(program.lines(1, 2)):], program.lines(1, 2))

    def test_settings_changed_while_stopped_are_kept(self):
        for program in self.each_program():
            with self.start_job(program) as job:
                session = job.session
                os.kill(job.pid, signal.SIGTSTP)
                wait_for(lambda: process_state(job.pid) == "T", "the stop")
                subprocess.run(["stty", "erase", "^H", "ixany"], stdin=session.slave, check=True)
                changed = session.mode_now()
                os.kill(job.pid, signal.SIGCONT)
                wait_for(lambda: raw(session), "the mode taken again")
                session.send(b"\x08" + ESC)
                self.assertEqual(os.waitstatus_to_exitcode(job.raw_status()), program.exit_status(1))
                self.assertEqual(session.mode_now(), changed)
                self.assertEqual(changed[6][termios.VERASE], b"\x08")

    def test_continue_sent_as_soon_as_the_mode_is_back_never_leaves_it_stopped(self):
        program = PROGRAMS[0]
        with self.start_job(program) as job:
            session = job.session
            for attempt in range(300):
                os.kill(job.pid, signal.SIGTSTP)
                while raw(session):
                    pass  # no sleep: the continue must come at once
                os.kill(job.pid, signal.SIGCONT)
                wait_for(lambda: raw(session) and process_state(job.pid) != "T",
                         f"running with the mode taken again, attempt {attempt}")
            session.send(b"a" + ESC)
            self.assertEqual(os.waitstatus_to_exitcode(job.raw_status()), 1)

    def test_a_session_leader_is_not_stopped_for_good(self):
        # Its process group is orphaned, so the kernel discards the stop.
        for program in self.each_program():
            with program.start() as session:
                session.signal(signal.SIGTSTP)
                time.sleep(0.2)
                self.assertNotEqual(process_state(session.process.pid), "T")
                self.assertTrue(raw(session))
                session.send(b"ab" + ESC)
                self.assertEqual(session.wait(timeout=5), program.exit_status(2))

    def test_full_raw_input_mode_whatever_the_user_set(self):
        def odd_settings(mode):
            mode[0] |= termios.ISTRIP | termios.INPCK | termios.PARMRK | termios.BRKINT
            mode[2] = (mode[2] & ~termios.CSIZE) | termios.CS7 | termios.PARENB
        for program in self.each_program():
            with program.start(mode=odd_settings) as session:
                iflag, _, cflag = session.mode_now()[:3]
                self.assertEqual(iflag & (termios.ISTRIP | termios.INPCK | termios.PARMRK
                                          | termios.BRKINT), 0)
                self.assertEqual(cflag & (termios.CSIZE | termios.PARENB), termios.CS8)
                session.send("é".encode() + ESC)
                self.assertEqual(session.wait(), program.exit_status(1))
                self.assertEqual(session.mode_now(), session.mode_before)

    def test_a_terminal_that_adds_cr_itself_gets_exactly_cr_lf(self):
        for program in self.each_program():
            with program.start(output_processing=True) as session:
                session.send(b"ab" + ESC)
                self.assertEqual(session.wait(), program.exit_status(2))
                self.assertEqual(session.take_new(), program.lines(1, 2))

    def test_a_lone_esc_ends_the_program_after_its_wait(self):
        with PROGRAMS[0].start() as session:
            sent = time.monotonic()
            session.send(ESC)
            self.assertEqual(session.wait(), 0)
            self.assertGreaterEqual(time.monotonic() - sent, 0.040)


@unittest.skipIf(programs.ON_WINE, "the POSIX terminal session")
class InteractiveBashTest(unittest.TestCase):
    """The programs as jobs of a real interactive bash on the pty."""

    def start_bash(self):
        session = PtySession(["bash", "--norc", "--noprofile", "-i"], env=SHELL_ENVIRONMENT,
                             stderr=None)
        session.read_until(rb"\$ ")
        return session

    def run_line(self, session, line, timeout=10):
        """Types a command line; returns what it printed up to its status."""
        session.send(line.encode() + b"; echo status=$?\r")
        return session.read_until(rb"status=\d+\r?\n.*\$ ", timeout)

    def program_pid(self, session):
        wait_for(lambda: session.processes_named("keycount"), "keycount's start")
        return session.processes_named("keycount")[0]

    def test_background_and_foreground_jobs_end_on_each_signal(self):
        program = programs.keycount()[0]
        for number in [signal.SIGTERM, signal.SIGHUP, signal.SIGINT, signal.SIGALRM,
                       signal.SIGUSR1]:
            with self.subTest(signal.Signals(number).name), self.start_bash() as bash:
                bash.send(f"{program} &\r".encode())
                pid = self.program_pid(bash)
                wait_for(lambda: process_state(pid) == "T", "the background job's stop at its read")
                # bash continues a stopped job only for SIGTERM and SIGHUP; a
                # signal to a stopped job waits for its continue in any program.
                bash.send(f"kill -{number} %1; kill -CONT %1\r".encode())
                wait_for(lambda: gone(pid), "the background job's end")
                shown = self.run_line(bash, "wait %1")
                self.assertIn(f"status={128 + number}".encode(), shown)

                bash.send(f"{program}\r".encode())
                pid = self.program_pid(bash)
                wait_for(lambda: raw(bash), "keycount reading")
                os.kill(pid, number)
                wait_for(lambda: gone(pid), "the foreground job's end")
                # After a SIGINT, bash drops the rest of the line: ask anew.
                self.assertIn(f"status={128 + number}".encode(), self.run_line(bash, "(exit $?)"))

    def test_no_query_to_the_terminal_while_in_the_background(self):
        # Its answer would reach the shell, and be echoed.
        program = programs.keycount()[0]
        with self.start_bash() as bash:
            bash.send(f"{program} &\r".encode())
            pid = self.program_pid(bash)
            wait_for(lambda: process_state(pid) == "T", "the background job's stop at its read")
            bash.read_for(0.2)
            self.assertNotIn(b"\x1b[?u", bash.raw_shown)
            bash.send(b"fg\r")
            wait_for(lambda: raw(bash), "keycount reading in the foreground")
            bash.send(b"a")
            wait_for(lambda: bash.read_for(0.01) is not None and b"\x1b[?u" in bash.raw_shown,
                     "the query once in the foreground")
            bash.send(ESC)
            wait_for(lambda: gone(pid), "keycount's end")


if __name__ == "__main__":
    unittest.main()
