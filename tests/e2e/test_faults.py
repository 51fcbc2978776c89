"""Faults from outside, for both programs: floods, hang-ups, stops, resizes,
broken or full output, no standard input. Each must end the program cleanly
or leave it counting exactly, and never leave the terminal in raw mode."""

import os
import random
import re
import resource
import signal
import tempfile
import time
import unittest

from pty_session import ESC, PtySession
from test_keycount_intro import CLEAR
import programs


class Program:
    def __init__(self, name, command, line_format, exit_status):
        self.name = name
        self.command = command
        self.line_format = line_format
        self.exit_status = exit_status

    def lines(self, first, last):
        return b"".join(self.line_format % n for n in range(first, last + 1))

    def start(self, **options):
        """A session on the program, once it is counting."""
        return self.counting_on(PtySession(self.command(), **options))

    def counting_on(self, session):
        """Waits until the program on session counts (past the intro)."""
        session.wait_until_reading()
        if self.name == "keycount_intro":
            session.send(b"x")
            session.read_until(re.escape(CLEAR))
        return session


PROGRAMS = [
    Program("keycount", programs.keycount, b"%d\r\n", lambda count: min(count, 255)),
    Program("keycount_intro", programs.keycount_intro, b"%5d\r\n", lambda count: 0),
]


class FaultTest(unittest.TestCase):
    def each_program(self):
        for program in PROGRAMS:
            with self.subTest(program.name):
                yield program

    def test_flood_of_a_million_codes_in_large_and_small_writes(self):
        keys = 1_000_000
        chunks = random.Random(7)
        for program in self.each_program():
            with program.start() as session:
                sent = 0
                while sent < keys:
                    size = min(chunks.choice([1, 3, 64, 1000, 4096, 20000]), keys - sent)
                    session.send(b"q" * size)
                    sent += size
                session.send(ESC)
                self.assertEqual(session.wait(timeout=300), program.exit_status(keys))
                shown = session.take_new()
                self.assertEqual(len(shown), len(program.lines(1, keys)))
                self.assertEqual(shown, program.lines(1, keys))
                self.assertEqual(session.mode_now(), session.mode_before)

    def test_hang_up_while_waiting(self):
        # SIGHUP ends it; with SIGHUP ignored (nohup) the failed read does, at
        # once, instead of counting failed reads.
        for program in self.each_program():
            for ignore_hang_up, status, message in [
                    (False, -signal.SIGHUP, b""),
                    (True, 255, b"%s: cannot read the keyboard: the terminal hung up\n"
                     % program.name.encode())]:
                with program.start(ignore_hang_up=ignore_hang_up) as session:
                    session.send(b"a")
                    session.read_until(re.escape(program.lines(1, 1)))
                    session.hang_up()
                    self.assertEqual(session.wait(timeout=5), status)
                    self.assertEqual(session.take_new(), b"")
                    self.assertEqual(session.error_output(), message)

    def test_window_resize_storm_while_keys_arrive(self):
        for program in self.each_program():
            with program.start() as session:
                for _ in range(1000):
                    session.signal(signal.SIGWINCH)
                    session.send(b"w\x1b[A")
                session.send(ESC)
                self.assertEqual(session.wait(), program.exit_status(3000))
                self.assertEqual(session.take_new(), program.lines(1, 3000))

    def test_output_pipe_closed_early(self):
        for program in self.each_program():
            reader, writer = os.pipe()
            with program.start(stdout=writer) as session:
                os.close(writer)
                os.close(reader)
                session.send(b"a")
                self.assertEqual(session.wait(), -signal.SIGPIPE)
                self.assertEqual(session.mode_now(), session.mode_before)

    def test_output_to_a_full_disk(self):
        for program in self.each_program():
            with open("/dev/full", "wb") as full:
                with program.start(stdout=full) as session:
                    session.send(b"abc" + ESC)
                    self.assertEqual(session.wait(), program.exit_status(3))
                    self.assertEqual(session.mode_now(), session.mode_before)

    def test_a_file_that_fills_keeps_its_bytes_and_finishes_the_torn_line_first(self):
        # A size limit stands for a full disk: a write takes what fits, the
        # next one fails; raising it is the disk getting room again. The
        # file is opened without truncation (1<>), over bytes of its own.
        limit = ("import signal\nsignal.signal(signal.SIGXFSZ, signal.SIG_IGN)\n"
                 "resource.setrlimit(resource.RLIMIT_FSIZE, (8000, resource.RLIM_INFINITY))")
        earlier = b"#" * 20000
        for program in self.each_program():
            with tempfile.NamedTemporaryFile() as output:
                output.write(earlier)
                output.flush()
                fd = os.open(output.name, os.O_WRONLY)
                command = programs.launched(limit, program.command())
                with PtySession(command, stdout=fd) as session:
                    os.close(fd)
                    session.wait_until_reading()
                    if program.name == "keycount_intro":
                        session.send(b"x")
                        time.sleep(0.2)
                    session.send(b"k" * 3000)
                    time.sleep(1)
                    resource.prlimit(session.process.pid, resource.RLIMIT_FSIZE,
                                     (resource.RLIM_INFINITY, resource.RLIM_INFINITY))
                    session.send(b"k" * 10 + ESC)
                    session.wait()
                output.seek(0)
                data = output.read()
                self.assertEqual(len(data), len(earlier), "the file was cut or grown")
                ours = data[:data.index(b"#")]
                self.assertEqual(data[len(ours):], earlier[len(ours):])
                shown = programs.counted_lines(program, ours)
                before = shown.count(b"\n") - 10
                self.assertGreater(before, 0)
                self.assertLess(before, 3000)
                self.assertEqual(shown, program.lines(1, before) + program.lines(3001, 3010))

    def test_standard_input_closed(self):
        for program in self.each_program():
            with program.start(close_stdin=True) as session:
                session.send(b"ab" + ESC)
                self.assertEqual(session.wait(), program.exit_status(2))
                self.assertEqual(session.take_new(), program.lines(1, 2))


if __name__ == "__main__":
    unittest.main()
