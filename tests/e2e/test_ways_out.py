"""The reader's query and every way out, on a pty playing the terminal: an
Esc typed ahead of the answer ends the program, no answer is left for the
shell, the mode goes back once and for good, a terminal that stops reading
cannot keep the program from ending, a dumb terminal gets no sequences, a
closed standard output never becomes the terminal, and an output that no one
reads cannot keep Esc from ending the program. Then the ways out under
attack: Esc behind queued codes, a hang-up and signals while the output
waits, another terminal or a pipe whose reader stops, descriptor numbers past
select()'s and a descriptor limit."""

import os
import re
import signal
import subprocess
import tempfile
import threading
import time
import unittest

import programs
from pty_session import ESC, UP, PipeReader, PtySession, process_state, wait_for
from test_faults import PROGRAMS
from test_protocol_requests import (KITTY_ANSWER, PROTOCOL_ESC, PUSH, POP, QUERY, XTERM_ANSWER,
                                    requests, wait_for_request)
from test_session import Job, SHELL_ENVIRONMENT, raw

# How long the reader waits for an answer to its query, from when it sent it.
ANSWER_WAIT = 0.5
# How long an ending program waits for an output that does not move.
BLOCKED_OUTPUT_WAIT = 1.0
# More count lines than a pipe and the lines the program holds take.
PAST_THE_PIPE = 60_000


def assert_esc_gives_the_output_up(test, session):
    """Esc where the output does not move: the program ends within the
    bound, and its status says lines were lost."""
    started = time.monotonic()
    session.send(ESC)
    test.assertEqual(session.wait(timeout=10), 255)
    test.assertLess(time.monotonic() - started, BLOCKED_OUTPUT_WAIT + 1.5)


def input_left(session):
    """What is still waiting in the terminal's input queue for the next reader."""
    os.set_blocking(session.slave, False)
    try:
        return os.read(session.slave, 4096)
    except BlockingIOError:
        return b""
    finally:
        os.set_blocking(session.slave, True)


@unittest.skipIf(programs.ON_WINE, "the POSIX reader's query and ways out")
class WaysOutTest(unittest.TestCase):
    def test_an_esc_typed_ahead_of_the_answer_ends_the_program(self):
        for name, answer in [("xterm", XTERM_ANSWER), ("kitty", KITTY_ANSWER)]:
            with self.subTest(name), PtySession(programs.keycount()) as session:
                session.send(b"ab" + ESC)  # before the first read
                session.wait_until_reading()
                wait_for_request(session, QUERY)
                session.send(answer)
                self.assertEqual(session.wait(), 2)
                self.assertEqual(session.shown[-6:], b"1\r\n2\r\n")

    def test_a_late_answer_is_read_before_the_mode_goes_back(self):
        # The program ends (Esc, a signal) before the terminal has answered.
        for name, end in [("Esc", lambda session: session.send(b"a" + ESC)),
                          ("SIGTERM", lambda session: session.signal(signal.SIGTERM))]:
            for answer in (XTERM_ANSWER, KITTY_ANSWER):
                with self.subTest(name, answer=answer), PtySession(programs.keycount()) as session:
                    session.wait_until_reading()
                    wait_for_request(session, QUERY)
                    end(session)
                    time.sleep(0.15)
                    self.assertIsNone(session.process.poll(), "ended before the answer came")
                    os.write(session.master, answer[:5])  # split, as a slow link delivers it
                    time.sleep(0.02)
                    os.write(session.master, answer[5:])
                    session.wait()
                    self.assertEqual(input_left(session), b"")
                    self.assertEqual(session.mode_now(), session.mode_before)
                    self.assertNotIn(PUSH, requests(session))

    def test_a_terminal_that_never_answers_costs_at_most_the_answer_wait(self):
        with PtySession(programs.keycount()) as session:
            session.wait_until_reading()
            started = time.monotonic()
            session.send(ESC)
            self.assertEqual(session.wait(), 0)
            self.assertLess(time.monotonic() - started, ANSWER_WAIT + 0.3)
        with PtySession(programs.keycount()) as session:
            session.wait_until_reading()
            time.sleep(ANSWER_WAIT)
            started = time.monotonic()
            session.send(ESC)
            self.assertEqual(session.wait(), 0)
            self.assertLess(time.monotonic() - started, 0.2, "waited again after the wait was over")

    def test_an_interactive_bash_sees_nothing_of_a_late_answer(self):
        program = programs.keycount()[0]
        with PtySession(["bash", "--norc", "--noprofile", "-i"], env=SHELL_ENVIRONMENT,
                        stderr=None) as bash:
            bash.read_until(rb"\$ ")
            bash.send(f"{program}; echo status=$?\r".encode())
            wait_for(lambda: raw(bash) and bash.read_for(0.01) is not None and
                     QUERY in bash.raw_shown, "the query")
            bash.send(ESC)
            time.sleep(0.1)
            bash.send(XTERM_ANSWER)
            shown = bash.read_until(rb"status=0\r?\n.*\$ ")
            time.sleep(0.2)
            shown += bash.read_for(0.2)
            self.assertNotIn(b"64;1", shown)
            self.assertNotIn(b"command not found", shown)

    def test_a_continue_around_the_exit_never_takes_the_mode_again(self):
        program = PROGRAMS[0]
        # LeakSanitizer's check at exit stops the process's threads with
        # ptrace, which a storm of signals keeps from ending.
        no_leak_check = dict(os.environ,
                             ASAN_OPTIONS=os.environ.get("ASAN_OPTIONS", "") + ":detect_leaks=0")
        for attempt in range(20):
            with Job(program.command(), env=no_leak_check) as job:
                session = job.session
                session.wait_until_reading()
                stop = threading.Event()

                def storm():
                    while not stop.is_set():
                        try:
                            os.kill(job.pid, signal.SIGCONT)
                        except ProcessLookupError:
                            return
                storm_thread = threading.Thread(target=storm)
                storm_thread.start()
                session.send(b"a" + ESC)
                job.raw_status()
                stop.set()
                storm_thread.join()
                self.assertEqual(session.mode_now(), session.mode_before, f"attempt {attempt}")

    def test_a_terminal_that_stops_reading_cannot_keep_the_program_from_ending(self):
        # Also where a descriptor limit leaves no room for any but the terminal's.
        limited = programs.launched("resource.setrlimit(resource.RLIMIT_NOFILE, (4, 4))",
                                    programs.keycount())
        cases = [(number, "", programs.keycount())
                 for number in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP)]
        cases.append((signal.SIGTERM, ", RLIMIT_NOFILE 4", limited))
        for number, limit, command in cases:
            with self.subTest(signal.Signals(number).name + limit), PtySession(command) as session:
                session.wait_until_reading()
                wait_for_request(session, QUERY)
                session.send(KITTY_ANSWER)
                wait_for_request(session, PUSH)
                stop_reading(session)
                session.signal(number)
                started = time.monotonic()
                session.process.wait(timeout=5)
                self.assertLess(time.monotonic() - started, 2)
                self.assertEqual(session.process.returncode, -number)
                self.assertEqual(session.mode_now(), session.mode_before)

    def test_a_dumb_terminal_gets_no_sequences(self):
        dumb = dict(os.environ, TERM="dumb")
        for program in PROGRAMS:
            with self.subTest(program.name), PtySession(program.command(), env=dumb) as session:
                session.wait_until_reading()
                if program.name == "keycount_intro":
                    session.send(b"x")
                    session.read_until(rb"(\r\n){24}")
                    session.wait_until_reading()
                session.send(b"ab")
                session.read_until(b"2\r\n")
                session.send(ESC)
                session.wait()
                self.assertNotIn(b"\x1b", session.raw_shown)
        unset = {name: value for name, value in os.environ.items() if name != "TERM"}
        with PtySession(programs.keycount(), env=unset) as session:
            session.wait_until_reading()
            wait_for_request(session, QUERY)
            session.send(ESC)
            session.wait()

    def test_a_closed_standard_output_never_becomes_the_terminal(self):
        for program in PROGRAMS:
            with self.subTest(program.name), PtySession(program.command(),
                                                        close_stdout=True) as session:
                session.wait_until_reading()
                if program.name == "keycount_intro":
                    session.send(b"x")
                    session.read_until(rb"\x1b\[3J")
                session.send(b"ab" + ESC)
                self.assertEqual(session.wait(), program.exit_status(2))
                self.assertEqual(session.shown.replace(b"\x1b[H\x1b[2J\x1b[3J", b""), b"")

    def test_keys_typed_while_the_output_waits_are_counted_once_it_moves(self):
        for program in PROGRAMS:
            reader, writer = os.pipe()
            with self.subTest(program.name), program.start(stdout=writer) as session:
                os.close(writer)
                session.send(b"k" * PAST_THE_PIPE)  # read on by the program, not yet written
                time.sleep(0.2)
                pipe_reader = PipeReader(reader)
                session.send(b"k" * 10 + ESC)
                self.assertEqual(session.wait(timeout=30), program.exit_status(PAST_THE_PIPE + 10))
                received = pipe_reader.join()
                os.close(reader)
                if program.name == "keycount_intro":
                    received = received[received.index(b"weiter)\r\n") + 9:]
                self.assertEqual(received, program.lines(1, PAST_THE_PIPE + 10))

    def test_an_output_that_no_one_reads_cannot_keep_esc_from_ending_the_program(self):
        for program in PROGRAMS:
            reader, writer = os.pipe()
            with self.subTest(program.name), program.start(stdout=writer) as session:
                os.close(writer)
                session.send(b"k" * PAST_THE_PIPE)
                assert_esc_gives_the_output_up(self, session)
                self.assertEqual(session.mode_now(), session.mode_before)
            os.close(reader)


def stop_reading(session):
    """Types keys on a terminal that no longer reads what the program writes,
    until its writes wait for room that never comes."""
    os.set_blocking(session.master, False)
    for _ in range(50):
        try:
            os.write(session.master, b"k" * 1000)
        except BlockingIOError:
            break
        time.sleep(0.005)
    os.set_blocking(session.master, True)
    time.sleep(0.1)


def send_paced(session, data, gap):
    """Writes data whole (gap None) or a byte at a time, gap seconds apart,
    as a serial line or a byte-wise relay delivers it."""
    if gap is None:
        session.send(data)
        return
    for byte in data:
        os.write(session.master, bytes([byte]))
        time.sleep(gap)


@unittest.skipIf(programs.ON_WINE, "the POSIX reader's waits")
class TerminalPaceTest(unittest.TestCase):
    def test_keys_read_right_at_the_pace_the_answer_came(self):
        for gap in (None, 0.003, 0.02):
            with self.subTest(gap=gap), PtySession(programs.keycount()) as session:
                session.wait_until_reading()
                wait_for_request(session, QUERY)
                send_paced(session, XTERM_ANSWER, gap)
                time.sleep(0.1)
                send_paced(session, UP + b"a" + UP + b"\x1bOP", gap)
                session.read_until(b"7\r\n")
                session.send(ESC)
                self.assertEqual(session.wait(), 7)

    def test_a_remote_session_reads_an_answer_that_comes_late(self):
        remote = dict(os.environ, SSH_CONNECTION="192.0.2.1 50000 192.0.2.2 22")
        with PtySession(programs.keycount(), env=remote) as session:
            session.wait_until_reading()
            wait_for_request(session, QUERY)
            session.send(b"a" + ESC)
            time.sleep(1.2)
            self.assertIsNone(session.process.poll(), "ended before the answer came")
            session.send(XTERM_ANSWER)
            self.assertEqual(session.wait(), 1)
            self.assertEqual(input_left(session), b"")

    def test_keys_before_the_push_takes_effect_are_legacy_keys(self):
        with PtySession(programs.keycount()) as session:
            session.wait_until_reading()
            wait_for_request(session, QUERY)
            session.send(KITTY_ANSWER)
            wait_for_request(session, PUSH)
            session.send(ESC)  # the terminal has not applied the push yet
            time.sleep(0.15)
            # Then x, and the answer to the request behind the push, which the
            # way out reads: x is no Alt+x, and the program has ended on Esc.
            session.send(b"x\x1b[?62;c")
            self.assertEqual(session.wait(), 0)
            self.assertEqual(input_left(session), b"")


@unittest.skipIf(programs.ON_WINE, "the POSIX ways out")
class WaysOutUnderAttackTest(unittest.TestCase):
    def test_an_esc_behind_queued_codes_ends_the_program_once_the_output_moves(self):
        keys = 12_000
        for program in PROGRAMS:
            reader, writer = os.pipe()
            with self.subTest(program.name), program.start(stdout=writer) as session:
                os.close(writer)
                session.send(b"k" * keys + ESC)  # a paste, while the pipe is not read
                time.sleep(BLOCKED_OUTPUT_WAIT / 2)
                pipe_reader = PipeReader(reader)
                self.assertEqual(session.wait(timeout=3), program.exit_status(keys))
                self.assertEqual(programs.counted_lines(program, pipe_reader.join()),
                                 program.lines(1, keys))
            os.close(reader)

    def test_a_hang_up_while_the_output_waits_ends_as_the_hang_up_does(self):
        # The shell outlives the hang-up; the program sees it in its read.
        program = programs.keycount()[0]
        with tempfile.TemporaryDirectory() as folder:
            status_file = os.path.join(folder, "status")
            line = (f'trap "echo bye" HUP; "{program}" | sleep 3; '
                    f'echo "${{PIPESTATUS[0]}}" > "{status_file}"')
            with PtySession(["bash", "-c", line]) as session:
                session.wait_until_reading()
                session.send(b"k" * PAST_THE_PIPE)  # the pipe is full: a line waits
                time.sleep(0.3)
                session.hang_up()
                wait_for(lambda: os.path.exists(status_file) and os.path.getsize(status_file),
                         "the program's end", timeout=10)
                with open(status_file) as status:
                    self.assertEqual(int(status.read()), 128 + signal.SIGHUP)

    def test_the_first_ending_signal_decides_and_none_is_lost(self):
        program = PROGRAMS[0]
        for later in [(signal.SIGTSTP, signal.SIGCONT), (signal.SIGINT,), (signal.SIGHUP,)]:
            with self.subTest([s.name for s in later]), Job(program.command()) as job:
                job.session.wait_until_reading()
                stop_reading(job.session)  # a write of held lines waits
                os.kill(job.pid, signal.SIGTERM)
                for number in later:
                    # Apart: signals that are pending together come in the
                    # system's order, not in the order sent.
                    time.sleep(0.05)
                    os.kill(job.pid, number)
                raw_status = job.raw_status(timeout=5)
                self.assertTrue(os.WIFSIGNALED(raw_status), raw_status)
                self.assertEqual(os.WTERMSIG(raw_status), signal.SIGTERM)
                self.assertEqual(job.session.mode_now(), job.session.mode_before)

    def test_another_terminal_that_stops_reading_cannot_keep_the_program_running(self):
        for end in ["Esc", "SIGTERM"]:
            other_master, other_slave = os.openpty()
            with self.subTest(end), PtySession(programs.keycount(), stdout=other_slave) as session:
                session.wait_until_reading()
                session.send(b"k" * PAST_THE_PIPE)  # nothing reads the other terminal
                time.sleep(0.3)
                if end == "Esc":
                    assert_esc_gives_the_output_up(self, session)
                else:
                    started = time.monotonic()
                    session.signal(signal.SIGTERM)
                    self.assertEqual(session.wait(timeout=10), -signal.SIGTERM)
                    self.assertLess(time.monotonic() - started, 2)
                self.assertEqual(session.mode_now(), session.mode_before)
            os.close(other_master)
            os.close(other_slave)

    def test_a_pipe_made_blocking_again_by_the_parent_cannot_keep_esc_from_ending_it(self):
        reader, writer = os.pipe()
        os.set_blocking(writer, False)
        with PtySession(programs.keycount(), stdout=writer) as session:
            session.wait_until_reading()
            os.set_blocking(writer, True)  # the same open pipe: the program's too
            os.close(writer)
            session.send(b"k" * PAST_THE_PIPE)
            assert_esc_gives_the_output_up(self, session)
        os.close(reader)

    def test_a_stop_before_the_answer_reads_it_first(self):
        with Job(programs.keycount()) as job:
            session = job.session
            session.wait_until_reading()
            wait_for_request(session, QUERY)
            os.kill(job.pid, signal.SIGTSTP)
            time.sleep(0.1)
            session.send(XTERM_ANSWER)
            wait_for(lambda: process_state(job.pid) == "T", "the stop")
            self.assertEqual(input_left(session), b"")
            self.assertEqual(session.mode_now(), session.mode_before)
            os.kill(job.pid, signal.SIGCONT)
            wait_for(lambda: raw(session), "the mode taken again")
            session.send(b"ab" + ESC)
            self.assertEqual(os.waitstatus_to_exitcode(job.raw_status()), 2)
            self.assertNotIn(b"64;1", session.shown)

    def test_descriptors_past_those_select_can_hold(self):
        open_many = ("resource.setrlimit(resource.RLIMIT_NOFILE, (2048, 2048))\n"
                     "for fd in range(3, 1101): os.dup2(2, fd)")
        for program in PROGRAMS:
            command = programs.launched(open_many, program.command())
            with self.subTest(program.name), PtySession(command) as session:
                program.counting_on(session)
                session.send(b"ab")
                session.read_until(re.escape(program.lines(1, 2)))
                session.send(ESC)
                self.assertEqual(session.wait(), program.exit_status(2))
                self.assertEqual(session.mode_now(), session.mode_before)


if __name__ == "__main__":
    unittest.main()
