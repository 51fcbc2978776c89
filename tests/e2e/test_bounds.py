"""Every write and wait bounded, and the terminal the user's: writes that
another writer or a terminal nobody reads would block, a failure message
to a full pipe, another terminal's input taken for progress, a socket read
slowly, a stop at exit, a lost foreground, a stop with the answer waiting,
keys typed behind Esc and the reason a descriptor limit gives."""

import os
import re
import signal
import socket
import subprocess
import termios
import threading
import time
import unittest

import programs
from pty_session import ESC, PipeReader, PtySession, process_state, wait_for
from test_faults import PROGRAMS
from test_protocol_requests import KITTY_ANSWER, PROTOCOL_ESC, PUSH, QUERY, XTERM_ANSWER, wait_for_request
from test_session import Job, raw
from test_ways_out import BLOCKED_OUTPUT_WAIT, PAST_THE_PIPE, input_left, stop_reading

# A signal ends any way out well within this.
PROMPT_END = 2.0


def fill(fd):
    """Fills a pipe until it takes no more; returns how much it took."""
    os.set_blocking(fd, False)
    taken = 0
    for piece in (4096, 1):
        try:
            while True:
                taken += os.write(fd, b"#" * piece)
        except BlockingIOError:
            pass
    os.set_blocking(fd, True)
    return taken


def use_the_protocol(session):
    """Answers as kitty does, and says the push has taken effect."""
    wait_for_request(session, QUERY)
    session.send(KITTY_ANSWER)
    wait_for_request(session, PUSH)
    session.send(XTERM_ANSWER)
    time.sleep(0.1)


def assert_ends_promptly(test, session, number, status):
    started = time.monotonic()
    session.signal(number)
    test.assertEqual(session.wait(timeout=10), status)
    test.assertLess(time.monotonic() - started, PROMPT_END)
    test.assertEqual(session.mode_now(), session.mode_before)


def assert_stuck_writes_end_at_sigterm(test, cases):
    """For each case (name, command, output), runs the command with standard
    output "terminal", another terminal that nobody reads (where the
    program may not open one of its own), or "pipe", a pipe that another
    writer fills while its reader has stopped; types keys until its writes
    wait, and checks that SIGTERM then ends it promptly."""
    other_master, other_slave = os.openpty()
    reader, writer = os.pipe()
    beside = subprocess.Popen(["yes"], stdout=writer)
    outputs = {"terminal": other_slave, "pipe": writer}
    try:
        for name, command, output in cases:
            with test.subTest(name), PtySession(command, stdout=outputs[output]) as session:
                session.wait_until_reading()
                stop_reading(session)  # keys until the program's writes wait
                assert_ends_promptly(test, session, signal.SIGTERM, -signal.SIGTERM)
    finally:
        beside.kill()
        beside.wait()
        for fd in (other_master, other_slave, reader, writer):
            os.close(fd)


@unittest.skipIf(programs.ON_WINE, "the POSIX writer and waits")
class BoundsTest(unittest.TestCase):
    def test_a_write_that_cannot_go_on_ends_at_a_signal(self):
        limited = programs.launched("resource.setrlimit(resource.RLIMIT_NOFILE, (4, 4))",
                                    programs.keycount())
        assert_stuck_writes_end_at_sigterm(self, [
            ("another terminal, RLIMIT_NOFILE 4", limited, "terminal"),
            ("a pipe that another writer fills", programs.keycount(), "pipe")])

    def test_a_failure_message_to_a_full_pipe_cannot_keep_the_program_running(self):
        reader, writer = os.pipe()
        fill(writer)
        with PtySession(programs.keycount(), stderr=writer, ignore_hang_up=True) as session:
            os.close(writer)
            session.wait_until_reading()
            session.hang_up()
            time.sleep(0.2)
            started = time.monotonic()
            session.signal(signal.SIGTERM)
            self.assertEqual(session.wait(timeout=10), -signal.SIGTERM)
            self.assertLess(time.monotonic() - started, PROMPT_END)
        os.close(reader)

    def test_another_terminals_input_is_no_progress_of_its_output(self):
        other_master, other_slave = os.openpty()
        typing = threading.Event()

        def type_and_read_slowly():  # someone at the frozen terminal's keyboard
            os.write(other_master, (b"x" * 63 + b"\n") * 60)
            while not typing.is_set():
                os.read(other_slave, 8)
                time.sleep(0.01)
        typist = threading.Thread(target=type_and_read_slowly)
        try:
            with PtySession(programs.keycount(), stdout=other_slave) as session:
                typist.start()
                session.wait_until_reading()
                session.send(b"k" * PAST_THE_PIPE)
                time.sleep(0.3)
                started = time.monotonic()
                session.send(ESC)
                self.assertEqual(session.wait(timeout=10), 255)
                self.assertLess(time.monotonic() - started, BLOCKED_OUTPUT_WAIT + 1.5)
        finally:
            typing.set()
            if typist.is_alive():
                typist.join()
            os.close(other_master)
            os.close(other_slave)

    def test_a_socket_read_slowly_gets_every_line(self):
        keys = PAST_THE_PIPE  # more than the socket holds
        ours, theirs = socket.socketpair()
        received = bytearray()

        def read_slowly():
            while chunk := theirs.recv(2048):
                received.extend(chunk)
                time.sleep(0.02)
        slow_reader = threading.Thread(target=read_slowly)
        with PtySession(programs.keycount(), stdout=ours.fileno()) as session:
            ours.close()
            slow_reader.start()
            session.wait_until_reading()
            session.send(b"k" * keys + ESC)
            self.assertEqual(session.wait(timeout=60), 255)
        slow_reader.join()
        theirs.close()
        self.assertEqual(bytes(received), PROGRAMS[0].lines(1, keys))

    def test_a_stop_while_the_exit_waits_for_a_full_pipe_stops_it_there(self):
        reader, writer = os.pipe()
        filler = fill(writer)
        with Job(programs.keycount(), stdout=writer) as job:
            os.close(writer)
            session = job.session
            session.wait_until_reading()
            use_the_protocol(session)  # Esc decided at once: the program exits
            session.send(b"k" * 100 + PROTOCOL_ESC)
            time.sleep(0.3)  # the exit waits for room
            os.kill(job.pid, signal.SIGTSTP)
            wait_for(lambda: process_state(job.pid) == "T", "the stop")
            self.assertEqual(session.mode_now(), session.mode_before)
            pipe_reader = PipeReader(reader)
            time.sleep(BLOCKED_OUTPUT_WAIT + 0.5)  # a stop's time is no wait of the output
            os.kill(job.pid, signal.SIGCONT)
            self.assertEqual(os.waitstatus_to_exitcode(job.raw_status()), 100)
            self.assertEqual(pipe_reader.join()[filler:], PROGRAMS[0].lines(1, 100))
        os.close(reader)

    def test_losing_the_foreground_stops_the_program_until_it_is_brought_back(self):
        for program in PROGRAMS:
            with self.subTest(program.name), Job(program.command()) as job:
                session = program.counting_on(job.session)
                session.send(b"a")
                session.read_until(re.escape(program.lines(1, 1)))
                parent = job.session.process.pid
                os.kill(parent, signal.SIGUSR1)  # the parent takes the foreground
                time.sleep(0.1)
                session.send(b"b")
                wait_for(lambda: process_state(job.pid) == "T", "the stop")
                self.assertEqual(session.mode_now(), session.mode_before)
                os.kill(parent, signal.SIGUSR2)  # fg
                wait_for(lambda: raw(session), "the mode taken again")
                session.send(b"c" + ESC)
                self.assertEqual(os.waitstatus_to_exitcode(job.raw_status()),
                                 program.exit_status(3))
                self.assertTrue(session.shown.endswith(program.lines(1, 3)))

    def test_a_stop_reads_the_answer_that_waits_behind_a_write(self):
        with Job(programs.keycount()) as job:
            session = job.session
            session.wait_until_reading()
            wait_for_request(session, QUERY)
            termios.tcflow(session.slave, termios.TCOOFF)  # the terminal stops drawing
            session.send(b"k")
            time.sleep(0.2)
            os.write(session.master, XTERM_ANSWER)
            time.sleep(0.05)
            os.kill(job.pid, signal.SIGTSTP)
            wait_for(lambda: process_state(job.pid) == "T", "the stop")
            self.assertEqual(input_left(session), b"")
            termios.tcflow(session.slave, termios.TCOON)
            os.kill(job.pid, signal.SIGCONT)
            wait_for(lambda: raw(session), "the mode taken again")
            session.send(ESC)
            self.assertEqual(os.waitstatus_to_exitcode(job.raw_status()), 1)
            self.assertEqual(session.shown, b"1\r\n")

    def test_keys_typed_behind_an_unambiguous_esc_stay_for_the_shell(self):
        with PtySession(programs.keycount()) as session:
            session.wait_until_reading()
            use_the_protocol(session)
            session.send(b"a")
            session.read_until(b"1\r\n")
            session.send(PROTOCOL_ESC + b"ls\r")
            self.assertEqual(session.wait(), 1)
            self.assertEqual(input_left(session), b"ls\r")

    @unittest.skipIf("ASAN_OPTIONS" in os.environ,
                     "AddressSanitizer's runtime needs a descriptor of its own")
    def test_a_descriptor_limit_is_the_reason_given(self):
        limited = programs.launched("resource.setrlimit(resource.RLIMIT_NOFILE, (3, 3))",
                                    programs.keycount())
        with PtySession(limited, close_stdout=True) as session:
            self.assertEqual(session.wait(), 255)
            # EMFILE, as glibc and musl say it
            self.assertIn(session.error_output(),
                          [b"keycount: cannot read the keyboard: %s\n" % reason
                           for reason in (b"Too many open files", b"No file descriptors available")])


if __name__ == "__main__":
    unittest.main()
