"""keycount_intro on a real pseudo-terminal."""

import re
import tempfile
import unittest

from pty_session import ESC, UP, count_lines
from programs import native_only
import programs

INTRO = (b"\r\n\r       Morvalen:"
         b"\r\n\r       Zaehlung von Tastenanschlaegen"
         b"\r\n\r       Beendigung mit <Esc> "
         b"\r\n\r\n\r\n\r\n(mit bel. Taste weiter)\r\n")
CLEAR = b"\x1b[H\x1b[2J\x1b[3J"


def counted(first, last):
    return b"".join(b"%5d\r\n" % n for n in range(first, last + 1))


@native_only
class IntroTest(unittest.TestCase):
    def start_past_intro(self, session, intro_key, shown_at_once=b""):
        self.assertEqual(session.read_until(re.escape(INTRO)), INTRO)
        session.wait_until_reading()
        session.send(intro_key)
        shown = CLEAR + shown_at_once
        self.assertEqual(session.read_until(re.escape(shown)), shown)

    def test_intro_then_clear_then_counts_in_five_columns(self):
        # key at the intro, keys after the clear, what is shown after the clear
        cases = [
            ("any key continues", b"x", b"abc" + ESC, counted(1, 3)),
            ("Esc at the intro continues", ESC, b"q" + ESC, counted(1, 1)),
            ("Esc first after the clear", b" ", ESC, b""),
        ]
        for name, intro_key, keys, shown in cases:
            with self.subTest(name), programs.session(programs.keycount_intro()) as session:
                self.start_past_intro(session, intro_key)
                session.send(keys)
                self.assertEqual(session.wait(), 0)
                self.assertEqual(session.take_new(), shown)

    def test_extended_key_at_the_intro_leaves_its_second_code_counted(self):
        with programs.session(programs.keycount_intro()) as session:
            self.start_past_intro(session, UP, shown_at_once=counted(1, 1))
            self.assertEqual(session.read_for(0.2), b"")
            session.send(ESC)
            self.assertEqual(session.wait(), 0)

    def test_counts_of_six_digits_take_the_room_they_need(self):
        keys = 100_001
        with programs.session(programs.keycount_intro()) as session:
            self.start_past_intro(session, b"x")
            session.send(b"k" * keys + ESC)
            self.assertEqual(session.wait(timeout=60), 0)
            shown = session.take_new()
        self.assertEqual(shown, counted(1, keys))
        self.assertEqual(count_lines(shown)[-2:], [b"100000", b"100001"])

class RedirectedOutputTest(unittest.TestCase):
    def test_redirected_output_gets_the_text_and_counts_only(self):
        # The keys are typed at once: those after the first wait while the
        # screen is cleared.
        with tempfile.TemporaryFile() as output:
            with programs.session(programs.keycount_intro(), stdout=output) as session:
                session.wait_until_reading()
                session.send(b"x" + b"ab" + programs.ESC_KEY)
                self.assertEqual(session.wait(), 0)
            output.seek(0)
            self.assertEqual(output.read(), INTRO + counted(1, 2))


class FailureTest(unittest.TestCase):
    def test_no_controlling_terminal(self):
        with tempfile.TemporaryFile() as output:
            with programs.session(programs.keycount_intro(), controlling_tty=False,
                                  stdout=output) as session:
                self.assertEqual(session.wait(timeout=5), programs.FAILURE_STATUS)
                self.assertEqual(session.error_output(),
                                 programs.keyboard_failure_message("keycount_intro"))
            output.seek(0)
            self.assertEqual(output.read(), INTRO)


if __name__ == "__main__":
    unittest.main()
