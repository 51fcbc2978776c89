"""The main loop's faults around its waits, on a pty playing the terminal:
keys typed behind Esc while the output waits stay for the shell, an ending
signal while the held lines wait for the program's own terminal leaves whole
lines, a continue right behind a stop on a starved CPU is not lost, a
hang-up during the exit's wait for the answer ends it as SIGHUP, a stop
leaves no answer for the shell, and a terminal that takes nothing cannot
keep SIGTERM from ending it. Then the reader's choices that only a
terminal's timing shows: the protocol's unambiguous reading once the push
has taken effect, Alt+[ while the answer is due, and keys the stop kept in
hand."""

import os
import select
import signal
import subprocess
import sys
import termios
import time
import unittest

import programs
from pty_session import (ESC, READER_REQUESTS, PipeReader, PtySession, process_state, wait_for,
                         write_until_full)
from test_bounds import PROMPT_END, fill, use_the_protocol
from test_protocol_requests import (KITTY_ANSWER, PROTOCOL_ESC, PUSH, QUERY, XTERM_ANSWER,
                                    wait_for_request)
from test_session import Job, raw
from test_ways_out import ANSWER_WAIT, input_left

SHOW_CODES = os.environ.get("SHOW_CODES", "show_codes")


def echo_off(settings):
    settings[3] &= ~termios.ECHO


def type_until_full(session):
    """Types keys without reading what the program shows, until the
    terminal's input takes no more."""
    return write_until_full(session.master, b"k")


def fill_output(session):
    """Fills the terminal's output from the program's side, so that nothing
    the program writes there goes out until the master is read."""
    write_until_full(session.slave, b".")


def read_slowly_to_the_end(session, piece=256, gap=0.02):
    """Reads the master piece bytes every gap seconds, as a slow terminal
    does, until the program has ended and nothing more comes."""
    while True:
        ready, _, _ = select.select([session.master], [], [], gap)
        data = b""
        if ready:
            try:
                data = os.read(session.master, piece)
            except OSError:
                pass
        session.raw_shown += data
        if not data and session.process.poll() is not None:
            return
        time.sleep(gap)


def busy_loops_on(cpu, count, loops):
    """Adds count processes that spin on cpu to loops; the caller ends them."""
    for _ in range(count):
        loops.append(subprocess.Popen([sys.executable, "-c", "while True: pass"]))
        os.sched_setaffinity(loops[-1].pid, {cpu})


def end_all(processes):
    for process in processes:
        process.kill()
        process.wait()


@unittest.skipIf(programs.ON_WINE, "the POSIX main loop's waits")
class LoopFaultTest(unittest.TestCase):
    def test_keys_typed_behind_esc_while_the_output_waits_stay_for_the_shell(self):
        # Standard output a full pipe that nobody reads (the lines are lost),
        # one read only after the keys came, and /dev/null; a few tries each.
        for name, output, status in [("a pipe never read", "never", 255),
                                     ("a pipe read late", "late", 1), ("/dev/null", None, 1)]:
            for attempt in range(3):
                with self.subTest(name, attempt=attempt):
                    self.assertEqual(self.keys_behind_esc_left(output), (status, b"ls\r"))

    def keys_behind_esc_left(self, pipe_read):
        """The exit status and what is left for the shell after a key, then
        Esc with ls and Enter behind it in one write."""
        if pipe_read is None:
            reader, output = None, os.open(os.devnull, os.O_WRONLY)
        else:
            reader, output = os.pipe()
            fill(output)
        try:
            with PtySession(programs.keycount(), stdout=output) as session:
                os.close(output)
                session.wait_until_reading()
                use_the_protocol(session)
                session.send(b"a")  # its line waits for room in a pipe
                time.sleep(0.2)
                session.send(PROTOCOL_ESC + b"ls\r")
                pipe_reader = None
                if pipe_read == "late":
                    time.sleep(0.3)
                    pipe_reader = PipeReader(reader)
                status = session.wait()
                if pipe_reader is not None:
                    pipe_reader.join()
                self.assertEqual(session.mode_now(), session.mode_before)
                return status, input_left(session)
        finally:
            if reader is not None:
                os.close(reader)

    def test_an_ending_signal_while_lines_wait_for_the_terminal_leaves_whole_lines(self):
        # The terminal reads again 0.3 s after the signal, 256 bytes every
        # 20 ms: what it then gets ends with a whole line. Its echo is off,
        # so that keys still coming in once the mode is back show nothing.
        # Another program's bytes already wait in its output, a different
        # number each try, so that the pty's room ends inside a line (lines
        # of 6 bytes there) in most tries, wherever the system puts it.
        for number in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
            for already_there in (8192, 8194, 8196):
                with self.subTest(signal.Signals(number).name, already_there=already_there), \
                        PtySession(programs.keycount(), mode=echo_off) as session:
                    session.wait_until_reading()
                    wait_for_request(session, QUERY)
                    os.write(session.slave, b"." * already_there)
                    type_until_full(session)  # nobody reads: lines are held
                    session.signal(number)
                    time.sleep(0.3)
                    read_slowly_to_the_end(session)
                    self.assertEqual(session.process.returncode, -number)
                    received = READER_REQUESTS.sub(b"", bytes(session.raw_shown))
                    self.assertTrue(received.endswith(b"\r\n"), received[-40:])
                    self.assertEqual(session.mode_now(), session.mode_before)

    def test_a_continue_right_behind_a_stop_on_a_starved_cpu_is_not_lost(self):
        # The program at nice 19 shares one CPU with three busy loops, so it
        # acts on the stop well after the continue has come.
        cpu = max(os.sched_getaffinity(0))
        for stop in (signal.SIGTSTP, signal.SIGTTOU):
            for attempt in range(3):
                with self.subTest(stop.name, attempt=attempt), \
                        Job(programs.keycount()) as job:
                    session = job.session
                    session.wait_until_reading()
                    wait_for_request(session, QUERY)
                    os.sched_setaffinity(job.pid, {cpu})
                    os.setpriority(os.PRIO_PROCESS, job.pid, 19)
                    loops = []
                    try:
                        busy_loops_on(cpu, 3, loops)
                        os.kill(job.pid, stop)
                        time.sleep(0.02)
                        os.kill(job.pid, signal.SIGCONT)
                        time.sleep(1)
                        state = process_state(job.pid)
                    finally:
                        end_all(loops)
                    self.assertNotEqual(state, "T", "stopped after the continue")
                    wait_for(lambda: raw(session), "the mode taken again")
                    session.send(b"ab")
                    session.read_until(b"2\r\n")
                    session.send(ESC)
                    self.assertEqual(os.waitstatus_to_exitcode(job.raw_status()), 2)
                    self.assertEqual(session.mode_now(), session.mode_before)

    def test_a_hang_up_while_the_exit_waits_for_the_answer_ends_it_as_sighup(self):
        # A pty never answers the query: after Esc the exit waits for the
        # answer until ANSWER_WAIT after the query, and the hang-up comes then.
        for ignored, status in [(False, -signal.SIGHUP), (True, 0)]:
            for attempt in range(3):
                with self.subTest(ignored=ignored, attempt=attempt), \
                        PtySession(programs.keycount(), ignore_hang_up=ignored) as session:
                    session.wait_until_reading()
                    wait_for_request(session, QUERY)
                    queried = time.monotonic()
                    session.send(ESC)
                    time.sleep(0.15)
                    self.assertLess(time.monotonic() - queried, ANSWER_WAIT - 0.1,
                                    "the hang-up came after the answer's wait")
                    self.assertIsNone(session.process.poll(), "ended before the hang-up")
                    session.hang_up()
                    self.assertEqual(session.wait(), status)

    def test_a_stop_leaves_no_answer_for_the_shell_behind_keys_typed_ahead(self):
        # The lines wait for the program's own terminal; more than 256 bytes
        # of keys and then the answer wait in its input when the stop comes.
        for attempt in range(3):
            with self.subTest(attempt=attempt), Job(programs.keycount()) as job:
                session = job.session
                session.wait_until_reading()
                wait_for_request(session, QUERY)
                fill_output(session)
                os.write(session.master, b"k" * 10)  # read, and their lines wait
                time.sleep(0.1)
                os.write(session.master, b"k" * 300 + XTERM_ANSWER)
                time.sleep(0.05)
                os.kill(job.pid, signal.SIGTSTP)
                wait_for(lambda: process_state(job.pid) == "T", "the stop")
                left = input_left(session)
                self.assertNotIn(XTERM_ANSWER, left)
                self.assertNotIn(b"64;1", left)
                self.assertEqual(session.mode_now(), session.mode_before)
                os.kill(job.pid, signal.SIGCONT)
                wait_for(lambda: session.read_for(0.01) is not None and raw(session),
                         "the mode taken again")
                session.send(ESC)
                status = os.waitstatus_to_exitcode(job.raw_status())
                self.assertGreaterEqual(status, 10)
                self.assertEqual(session.mode_now(), session.mode_before)

    def test_sigterm_ends_the_program_on_a_terminal_that_takes_nothing(self):
        # The terminal answers the query (with the protocol or without it)
        # and then stops reading: it never answers the request behind the
        # push, and its input is full of keys, or its output full before a
        # few keys came.
        for protocol in (True, False):
            for input_full in (True, False):
                with self.subTest(protocol=protocol, input_full=input_full), \
                        PtySession(programs.keycount()) as session:
                    session.wait_until_reading()
                    wait_for_request(session, QUERY)
                    session.send(KITTY_ANSWER if protocol else XTERM_ANSWER)
                    if protocol:
                        wait_for_request(session, PUSH)
                    else:
                        time.sleep(0.1)
                    if input_full:
                        type_until_full(session)
                    else:
                        fill_output(session)
                        os.write(session.master, b"k" * 10)
                    time.sleep(0.3)
                    started = time.monotonic()
                    session.signal(signal.SIGTERM)
                    try:
                        session.process.wait(timeout=5)
                    except subprocess.TimeoutExpired:
                        self.fail("still running 5 s after SIGTERM")
                    self.assertLess(time.monotonic() - started, PROMPT_END)
                    self.assertEqual(session.process.returncode, -signal.SIGTERM)
                    self.assertEqual(session.mode_now(), session.mode_before)


@unittest.skipIf(programs.ON_WINE, "the POSIX reader's timing")
class ReaderTimingTest(unittest.TestCase):
    def test_once_the_push_has_taken_effect_esc_then_a_key_is_alt_with_it(self):
        # ESC alone under the protocol starts a sequence: x 150 ms later is
        # Alt+x (one code, x), where a legacy reading would end at the ESC.
        with PtySession(programs.keycount()) as session:
            session.wait_until_reading()
            use_the_protocol(session)
            session.send(ESC)
            time.sleep(0.15)
            self.assertIsNone(session.process.poll(), "ended on the ESC byte")
            session.send(b"x" + PROTOCOL_ESC)
            self.assertEqual(session.wait(), 1)
            self.assertEqual(input_left(session), b"")

    def test_alt_introducer_while_the_answer_is_due_goes_on_as_a_sequence(self):
        # ESC [ and, 20 ms later, A, before the answer came: a link that
        # splits the answer splits keys too, so this is Up (224 72), not
        # Alt+[ and A.
        with PtySession([SHOW_CODES, "2"]) as session:
            session.wait_until_reading()
            wait_for_request(session, QUERY)
            os.write(session.master, b"\x1b[")
            time.sleep(0.02)
            os.write(session.master, b"A")
            self.assertEqual(session.wait(), 0)
            self.assertEqual(session.shown, b"224\r\n72\r\n")

    def test_a_key_the_stop_kept_in_hand_is_counted_once_continued(self):
        # The stop comes while the answer is due and waits for it; a key
        # comes instead, and is kept for after the continue. It is counted
        # then, with no other key to wake the read.
        with Job(programs.keycount()) as job:
            session = job.session
            session.wait_until_reading()
            wait_for_request(session, QUERY)
            os.kill(job.pid, signal.SIGTSTP)
            time.sleep(0.05)
            os.write(session.master, b"a")
            wait_for(lambda: process_state(job.pid) == "T", "the stop")
            self.assertEqual(input_left(session), b"")
            os.kill(job.pid, signal.SIGCONT)
            wait_for(lambda: raw(session), "the mode taken again")
            session.read_until(b"1\r\n", timeout=2)
            session.send(ESC)
            self.assertEqual(os.waitstatus_to_exitcode(job.raw_status()), 1)


if __name__ == "__main__":
    unittest.main()
