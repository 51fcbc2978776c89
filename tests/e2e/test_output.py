"""When the count lines are written: a key typed alone gets its line at once
wherever standard output goes, the lines of a burst go out together, and a
stop or an ending signal in the middle of a burst leaves whole lines only."""

import fcntl
import os
import select
import signal
import tempfile
import threading
import time
import unittest

from pty_session import ESC, PipeReader, process_state, wait_for
import programs
from test_faults import PROGRAMS
from test_session import Job, raw


def whole_lines(program, shown):
    """The number of lines, when shown is exactly the lines 1 to that number."""
    count = shown.count(b"\n")
    if shown != program.lines(1, count):
        raise AssertionError(f"not whole lines 1 to {count}: ...{shown[-60:]!r}")
    return count


@unittest.skipIf(programs.ON_WINE, "the POSIX text-mode writer")
class OutputTest(unittest.TestCase):
    def each_program(self):
        for program in PROGRAMS:
            with self.subTest(program.name):
                yield program

    def test_each_key_typed_alone_gets_its_line_at_once_wherever_output_goes(self):
        for program in self.each_program():
            # a terminal, with and without its own CR, before the next key
            for output_processing in (False, True):
                with program.start(output_processing=output_processing) as session:
                    for n in (1, 2, 3):
                        session.send(b"k")
                        self.assertEqual(session.read_until(rb"\n$"), program.lines(n, n))
                    session.send(ESC)
                    session.wait()
            # a pipe
            reader, writer = os.pipe()
            with program.start(stdout=writer) as session:
                os.close(writer)
                if program.name == "keycount_intro":
                    os.read(reader, 1 << 16)  # the intro screen's text
                for n in (1, 2, 3):
                    session.send(b"k")
                    ready, _, _ = select.select([reader], [], [], 5)
                    self.assertTrue(ready, f"line {n} not in the pipe")
                    self.assertEqual(os.read(reader, 100), program.lines(n, n))
                session.send(ESC)
                session.wait()
            os.close(reader)
            # a file
            with tempfile.NamedTemporaryFile() as output:
                with program.start(stdout=output) as session:
                    start = os.path.getsize(output.name)
                    for n in (1, 2, 3):
                        session.send(b"k")
                        wait_for(lambda: os.path.getsize(output.name) - start ==
                                 len(program.lines(1, n)), f"line {n} in the file")
                    session.send(ESC)
                    session.wait()
                with open(output.name, "rb") as written:
                    self.assertEqual(written.read()[start:], program.lines(1, 3))

    def test_a_burst_goes_out_exactly_to_a_pipe_and_a_file(self):
        keys = 100_000
        for program in self.each_program():
            with tempfile.TemporaryFile() as output:
                with program.start(stdout=output) as session:
                    start = output.tell()
                    session.send(b"k" * keys + ESC)
                    session.wait(timeout=60)
                output.seek(start)
                self.assertEqual(output.read(), program.lines(1, keys))
            reader, writer = os.pipe()
            with program.start(stdout=writer) as session:
                os.close(writer)
                if program.name == "keycount_intro":
                    os.read(reader, 1 << 16)  # the intro screen's text
                pipe_reader = PipeReader(reader)
                session.send(b"k" * keys + ESC)
                session.wait(timeout=60)
                received = pipe_reader.join()
            os.close(reader)
            self.assertEqual(received, program.lines(1, keys))

    def test_an_ending_signal_in_a_burst_leaves_whole_lines(self):
        for program in self.each_program():
            for number in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP) * 3:
                with program.start() as session:
                    # Counts of five digits: lines of 7 bytes, which the
                    # kernel's 2 KiB pieces of a write would cut.
                    session.send(b"k" * 90_000)
                    time.sleep(0.1)  # not read: the program's write waits for room
                    session.signal(number)
                    self.assertEqual(session.wait(timeout=30), -number)
                    counted = whole_lines(program, session.take_new())
                    self.assertGreater(counted, 10_000)
                    self.assertEqual(session.mode_now(), session.mode_before)

    def test_a_stop_in_a_burst_leaves_whole_lines_and_loses_nothing(self):
        keys = 200_000
        for program in self.each_program():
            with Job(program.command()) as job:
                session = job.session
                session.wait_until_reading(timeout=30)
                if program.name == "keycount_intro":
                    session.send(b"x")
                    session.read_until(rb"\x1b\[3J")
                counting_from = len(session.shown)

                def stopped():  # read on meanwhile, as a terminal does
                    session.read_for(0.002)
                    return process_state(job.pid) == "T"
                for _ in range(3):
                    session.send(b"k" * (keys // 3))
                    os.kill(job.pid, signal.SIGTSTP)
                    wait_for(stopped, "the stop")
                    session.read_for(0.1)
                    self.assertGreater(whole_lines(program, session.shown[counting_from:]), 0)
                    self.assertEqual(session.mode_now(), session.mode_before)
                    self.assertEqual(session.read_for(0.05), b"", "output while stopped")
                    os.kill(job.pid, signal.SIGCONT)
                    wait_for(lambda: raw(session), "the mode taken again")
                session.send(b"k" * (keys - 3 * (keys // 3)) + ESC)
                job.raw_status(timeout=30)
                self.assertEqual(whole_lines(program, session.shown[counting_from:]), keys)


    def test_a_stop_while_the_output_waits_loses_no_line_and_says_none_was_lost(self):
        # The lines go out around the stop, so the status is the count.
        keys = 60_000
        program = PROGRAMS[0]
        reader, writer = os.pipe()
        with Job(program.command(), stdout=writer) as job:
            os.close(writer)
            job.session.wait_until_reading()
            job.session.send(b"k" * keys + ESC)  # more than the pipe takes
            os.kill(job.pid, signal.SIGTSTP)
            pipe_reader = PipeReader(reader)
            wait_for(lambda: process_state(job.pid) == "T", "the stop")
            time.sleep(1.2)
            os.kill(job.pid, signal.SIGCONT)
            status = os.waitstatus_to_exitcode(job.raw_status(timeout=30))
            self.assertEqual(pipe_reader.join(), program.lines(1, keys))
            self.assertEqual(status, program.exit_status(keys))
        os.close(reader)

    @unittest.skipUnless(hasattr(fcntl, "F_SETPIPE_SZ"), "a pipe of one page needs Linux")
    def test_a_slow_reader_that_keeps_reading_gets_every_line(self):
        # A pipe of one page frees its room a page at a time: at 2.5 kB/s,
        # every 1.6 s, longer than an output that does not move is waited for.
        keys = 2_000
        program = PROGRAMS[0]
        reader, writer = os.pipe()
        fcntl.fcntl(writer, fcntl.F_SETPIPE_SZ, 4096)
        with program.start(stdout=writer) as session:
            os.close(writer)
            received = bytearray()

            def read_slowly():
                while chunk := os.read(reader, 50):
                    received.extend(chunk)
                    time.sleep(0.02)
            slow = threading.Thread(target=read_slowly)
            slow.start()
            session.send(b"k" * keys + ESC)
            self.assertEqual(session.wait(timeout=30), program.exit_status(keys))
            slow.join()
            self.assertEqual(bytes(received), program.lines(1, keys))
        os.close(reader)


if __name__ == "__main__":
    unittest.main()
