"""What the program inherits from its parent and did not choose: a signal
mask, signal dispositions, resource limits and standard descriptors. Each
case starts the real program under one inherited state and checks the
guarantee that state touches: a write to a shared descriptor ends at a
signal, the failure message waits at most 1 s, a signal ignored at start
stays ignored, count lines reach the output that was given."""

import os
import signal
import tempfile
import time
import tty
import unittest

import programs
from pty_session import ESC, PtySession, process_state
from test_bounds import assert_stuck_writes_end_at_sigterm, fill
from test_faults import PROGRAMS
from test_session import Job

# Set-ups run in the program's parent just before the exec (programs.launched).
NO_SIGNAL_QUEUE = "resource.setrlimit(resource.RLIMIT_SIGPENDING, (0, 0))"
FOUR_DESCRIPTORS = "resource.setrlimit(resource.RLIMIT_NOFILE, (4, 4))"


def blocked(name):
    return f"import signal\nsignal.pthread_sigmask(signal.SIG_BLOCK, {{signal.{name}}})"


def ignored(name):
    return f"import signal\nsignal.signal(signal.{name}, signal.SIG_IGN)"


def under(setups, program=PROGRAMS[0]):
    return programs.launched("\n".join(setups), program.command())


# The failure message (no controlling terminal) to a standard error that
# takes nothing: a second of waiting, then the status of a failure.
FAILURE_MESSAGE_END = 1.0 + 1.5


@unittest.skipIf(programs.ON_WINE, "the POSIX layer's inheritance")
class InheritedTest(unittest.TestCase):
    def test_a_write_that_cannot_go_on_ends_at_a_signal_whatever_was_inherited(self):
        assert_stuck_writes_end_at_sigterm(self, [
            ("no write timer to be had", under([NO_SIGNAL_QUEUE, FOUR_DESCRIPTORS]), "terminal"),
            ("no write timer, a pipe another writer fills", under([NO_SIGNAL_QUEUE]), "pipe"),
            ("the write timer's signal blocked", under([blocked("SIGURG"), FOUR_DESCRIPTORS]),
             "terminal"),
            ("the write timer's signal ignored", under([ignored("SIGURG"), FOUR_DESCRIPTORS]),
             "terminal"),
            ("SIGTERM blocked by the parent", under([blocked("SIGTERM"), FOUR_DESCRIPTORS]),
             "terminal")])

    def test_the_failure_message_waits_at_most_a_second_whatever_was_inherited(self):
        for name, setups in [("as usual", []),
                             ("no write timer to be had", [NO_SIGNAL_QUEUE]),
                             ("the write timer's signal blocked", [blocked("SIGURG")]),
                             ("both", [NO_SIGNAL_QUEUE, blocked("SIGURG")])]:
            reader, writer = os.pipe()
            fill(writer)
            with self.subTest(name), programs.session(under(setups), controlling_tty=False,
                                                      stderr=writer) as session:
                os.close(writer)
                started = time.monotonic()
                self.assertEqual(session.wait(timeout=10), programs.FAILURE_STATUS)
                self.assertLess(time.monotonic() - started, FAILURE_MESSAGE_END)
            os.close(reader)

    def test_a_stop_signal_ignored_at_start_stays_ignored(self):
        for name in ("SIGTSTP", "SIGTTIN", "SIGTTOU"):
            with self.subTest(name), Job(programs.keycount(), ignore=[name]) as job:
                session = job.session
                session.wait_until_reading()
                os.kill(job.pid, getattr(signal, name))
                session.send(b"a")
                session.read_until(b"1\r\n")
                self.assertNotEqual(process_state(job.pid), "T")
                session.send(b"b" + ESC)
                self.assertEqual(os.waitstatus_to_exitcode(job.raw_status()), 2)

    def test_a_lost_foreground_with_sigttin_ignored_is_a_keyboard_failure(self):
        # The kernel fails a background read with EIO where SIGTTIN is
        # ignored: the program says so and ends, never stopped, and a
        # SIGTTIN from outside meanwhile changes nothing.
        with Job(programs.keycount(), ignore=["SIGTTIN"]) as job:
            session = job.session
            session.wait_until_reading()
            session.send(b"a")
            session.read_until(b"1\r\n")
            os.kill(job.session.process.pid, signal.SIGUSR1)  # the parent takes the foreground
            time.sleep(0.1)
            os.kill(job.pid, signal.SIGTTIN)
            session.send(b"b")
            started = time.monotonic()
            while not os.path.exists(job.status_file):
                self.assertNotEqual(process_state(job.pid), "T", "stopped")
                self.assertLess(time.monotonic() - started, 5, "still running")
                time.sleep(0.01)
            self.assertEqual(os.waitstatus_to_exitcode(job.raw_status()), programs.FAILURE_STATUS)
            self.assertEqual(session.mode_now(), session.mode_before)
            self.assertIn(session.error_output(),
                          [b"keycount: cannot read the keyboard: %s\n" % reason
                           for reason in (b"Input/output error", b"I/O error")])

    def test_standard_output_the_master_side_of_another_pty(self):
        # Its name (/dev/ptmx) opens a new pty: the lines must go where
        # standard output goes, the other pty's slave side.
        other_master, other_slave = os.openpty()
        tty.setraw(other_slave)
        try:
            with PtySession(programs.keycount(), stdout=other_master) as session:
                session.wait_until_reading()
                session.send(b"abc" + ESC)
                self.assertEqual(session.wait(), 3)
            os.set_blocking(other_slave, False)
            received = b""
            try:
                received = os.read(other_slave, 4096)
            except BlockingIOError:
                pass
            self.assertEqual(received, b"1\r\n2\r\n3\r\n")
        finally:
            os.close(other_master)
            os.close(other_slave)

    def test_limits_and_descriptors_as_the_parent_left_them(self):
        earlier = b"kept\n"
        for name, setups, expected_status, expected_output in [
                # Every standard descriptor closed: the terminal is opened
                # above them, and no count line reaches it.
                ("descriptors 0 to 2 closed", ["for fd in (0, 1, 2): os.close(fd)"], 3, None),
                # A file in append mode keeps what it held.
                ("standard output a file in append mode", [], 3, earlier + b"1\r\n2\r\n3\r\n"),
                # A size limit with SIGXFSZ at its default ends the program
                # as the signal does, with the terminal given back.
                ("RLIMIT_FSIZE with SIGXFSZ at its default",
                 ["import signal\nsignal.signal(signal.SIGXFSZ, signal.SIG_DFL)",
                  "resource.setrlimit(resource.RLIMIT_CORE, (0, 0))",
                  "resource.setrlimit(resource.RLIMIT_FSIZE, (len(b'kept\\n') + 5, "
                  "resource.RLIM_INFINITY))"],
                 -signal.SIGXFSZ, earlier + b"1\r\n2\r")]:
            with self.subTest(name), tempfile.NamedTemporaryFile() as output:
                output.write(earlier)
                output.flush()
                fd = os.open(output.name, os.O_WRONLY | os.O_APPEND)
                with PtySession(under(setups), stdout=fd) as session:
                    os.close(fd)
                    session.wait_until_reading()
                    session.send(b"abc")
                    time.sleep(0.2)
                    session.send(ESC)
                    self.assertEqual(session.wait(), expected_status)
                    self.assertEqual(session.mode_now(), session.mode_before)
                    self.assertNotIn(b"1\r\n", session.shown)
                output.seek(0)
                if expected_output is not None:
                    self.assertEqual(output.read(), expected_output)


if __name__ == "__main__":
    unittest.main()
