"""keycount on a real pseudo-terminal."""

import signal
import tempfile
import time
import unittest

from pty_session import UP
from programs import ESC_KEY as ESC, exit_status, native_only
import programs


def numbered(first, last):
    return b"".join(b"%d\r\n" % n for n in range(first, last + 1))


class CountingTest(unittest.TestCase):
    def run_keys(self, keys, **options):
        with programs.session(programs.keycount(), **options) as session:
            session.wait_until_reading()
            session.send(keys)
            status = session.wait()
            return session.take_new(), status

    def test_keys_and_their_counts(self):
        # keys sent, how many codes they are, and whether Wine's console
        # delivers them as a Windows console would (see programs.py)
        cases = [
            ("Esc first", ESC, 0, True),
            ("Esc twice quickly", ESC + ESC, 0, True),
            ("a, b, Esc", b"ab" + ESC, 2, True),
            ("cursor up is two codes", UP + ESC, 2, True),
            ("Ctrl+Up is two codes", b"\x1b[1;5A" + ESC, 2, True),
            ("F1 is two codes", b"\x1bOP" + ESC, 2, False),
            ("Alt+x is one code", b"\x1bx" + ESC, 1, True),
            ("focus report is no key", b"\x1b[Ia" + ESC, 1, False),
            ("Enter, Tab, Backspace", b"\r\t\x7f" + ESC, 3, True),
            ("UTF-8 character is one code", "é€".encode() + ESC, 2, True),
            ("Ctrl+C, Ctrl+Z, Ctrl+S, Ctrl+Q, Ctrl+\\ are counted",
             b"\x03\x1a\x13\x11\x1c" + ESC, 5, False),
            ("300 keys", b"k" * 300 + ESC, 300, True),
        ]
        for name, keys, count, on_wine in cases:
            if programs.ON_WINE and not on_wine:
                continue
            with self.subTest(name):
                self.assertEqual(self.run_keys(keys), (numbered(1, count), exit_status(count)))

    @native_only
    def test_keys_one_at_a_time(self):
        with programs.session(programs.keycount()) as session:
            session.wait_until_reading()
            for n, key in enumerate([b"a", b"\x03", UP], start=1):
                session.send(key)
                session.read_until(rb"%d\r\n$" % (n + (key == UP)))
            # Shift alone: a terminal sends nothing, so nothing is shown.
            self.assertEqual(session.read_for(0.2), b"")
            session.send(ESC)
            self.assertEqual(session.wait(), 4)

    @native_only
    def test_burst_while_printing_loses_and_echoes_nothing(self):
        keys = b"".join(bytes([c]) for c in b"abcdefghij" * 2000)
        shown, status = self.run_keys(keys + ESC)
        self.assertEqual(shown, numbered(1, len(keys)))
        self.assertEqual(status, 255)

    @native_only
    def test_keys_typed_before_the_first_read_are_kept(self):
        with programs.session(programs.keycount()) as session:
            session.send(b"xy")
            session.wait_until_reading()
            session.send(ESC)
            self.assertEqual(session.wait(), 2)

    @native_only
    def test_standard_input_is_not_read(self):
        with tempfile.TemporaryFile() as keys_file:
            keys_file.write(b"abc" + ESC)
            keys_file.seek(0)
            shown, status = self.run_keys(b"z" + ESC, stdin=keys_file)
        self.assertEqual((shown, status), (numbered(1, 1), 1))

    def test_standard_output_to_a_file_gets_crlf_lines(self):
        with tempfile.TemporaryFile() as output:
            shown, status = self.run_keys(b"ab\x1b[B" + ESC, stdout=output)
            output.seek(0)
            self.assertEqual(output.read(), b"1\r\n2\r\n3\r\n4\r\n")
        self.assertEqual((shown, status), (b"", 4))



@native_only
class TerminalModeTest(unittest.TestCase):
    def test_mode_comes_back_after_exit(self):
        with programs.session(programs.keycount()) as session:
            session.wait_until_reading()
            self.assertNotEqual(session.mode_now(), session.mode_before)
            session.send(b"a" + ESC)
            self.assertEqual(session.wait(), 1)
            self.assertEqual(session.mode_now(), session.mode_before)

    def test_mode_comes_back_after_ending_signals(self):
        for number in (signal.SIGTERM, signal.SIGHUP, signal.SIGINT, signal.SIGQUIT):
            with self.subTest(signal.Signals(number).name):
                with programs.session(programs.keycount()) as session:
                    session.wait_until_reading()
                    session.signal(number)
                    self.assertEqual(session.wait(), -number)
                    self.assertEqual(session.mode_now(), session.mode_before)

class FailureTest(unittest.TestCase):
    def test_no_controlling_terminal(self):
        started = time.monotonic()
        with programs.session(programs.keycount(), controlling_tty=False) as session:
            status = session.wait(timeout=5)
            message = session.error_output()
        self.assertEqual(status, programs.FAILURE_STATUS)
        self.assertEqual(message, programs.keyboard_failure_message("keycount"))
        self.assertLess(time.monotonic() - started, 5)


if __name__ == "__main__":
    unittest.main()
