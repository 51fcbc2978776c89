"""The terminals that report keys unambiguously, kitty and foot, under Xvfb
with keys typed by xdotool: the reader switches their keyboard protocol on,
reads its key events as a Windows console's codes, ends on Esc with no wait,
and leaves the protocol's flags as they were on every way out."""

import os
import signal
import subprocess
import sys
import time
import unittest

import programs
from pty_session import process_state
from test_emulators import EMULATORS, DisplayTestCase, EmulatorRun, read_text, wait_for

HERE = os.path.dirname(os.path.abspath(__file__))
SHOW_CODES = os.environ.get("SHOW_CODES", "show_codes")
PROTOCOL_TERMINALS = ["kitty", "foot"]

# X keycodes of the keypad: xdotool's keypad names switch Num Lock themselves.
KP_HOME, KP_UP, KP_END, KP_INSERT, KP_ENTER = "79", "80", "87", "90", "104"

# Keys typed and the codes the reader gives: those marked differ from what
# the legacy encoding gives for the same key.
ROWS = [
    ("Esc and Ctrl+[", ["numlock off", "ctrl+bracketleft"], [27]),
    ("Ctrl+letters", ["ctrl+a", "ctrl+c", "ctrl+z", "ctrl+shift+a"], [1, 3, 26, 1]),
    ("Ctrl+Enter (legacy 13)", ["ctrl+Return"], [10]),
    ("Ctrl+Backspace (legacy 8)", ["ctrl+BackSpace"], [127]),
    ("Shift+Tab", ["shift+Tab"], [0, 15]),
    ("Alt+x and Alt+[ at once", [("alt+x", "alt+bracketleft", "b")], [ord("x"), ord("["), ord("b")]),
    ("Ctrl+Space", ["ctrl+space"], [0, 3]),
    ("F1 F5 Up Ctrl+Up", ["F1", "F5", "Up", "ctrl+Up"], [0, 59, 0, 63, 224, 72, 224, 141]),
    ("Enter Tab Backspace", ["Return", "Tab", "BackSpace"], [13, 9, 8]),
    ("keypad with Num Lock off (legacy lead 224)", ["numlock off", KP_HOME, KP_UP, KP_END, KP_INSERT],
     [0, 71, 0, 72, 0, 79, 0, 82]),
    ("keypad Enter", [KP_ENTER], [13]),
    ("keypad with Num Lock on", ["numlock on", KP_END, KP_UP], [ord("1"), ord("8")]),
    ("Enter Backspace Up with Num Lock on", ["Return", "BackSpace", "Up"], [13, 8, 224, 72]),
    ("Esc Esc [ A Esc a with no pause",
     [("Escape", "Escape", "bracketleft", "A", "Escape", "a")], [27, 27, 91, 65, 27, 97]),
]


class ProtocolRun(EmulatorRun):
    def type(self, keys):
        for key in keys:
            if isinstance(key, str) and key.startswith("numlock "):
                self.display.numlock(key.split()[1])
            else:
                super().type([key])


QUERY_FLAGS = f"{sys.executable} {HERE}/query_flags.py"


def flags_file(run):
    return os.path.join(run.directory.name, "flags")


class KeyboardProtocolTest(DisplayTestCase):
    def each_terminal(self):
        for name in PROTOCOL_TERMINALS:
            with self.subTest(name):
                if EMULATORS[name].missing():
                    self.skipTest(f"{name}: not installed: {' '.join(EMULATORS[name].missing())}")
                yield name

    def start(self, name, program=None, watched=None):
        """The program in the terminal; once it ends, the terminal is asked for
        its flags, as the next program would."""
        return ProtocolRun(self.display, name, program=program, after=QUERY_FLAGS + " {dir}/flags",
                           watched=watched)

    def flags_after_exit(self, run):
        wait_for(lambda: read_text(flags_file(run)), "the flags' answer")
        return read_text(flags_file(run))

    def test_keys_give_the_windows_console_codes(self):
        for name in self.each_terminal():
            total = sum(len(expected) for _, _, expected in ROWS)
            run = self.start(name, program=f"{SHOW_CODES} {total}", watched=SHOW_CODES)
            try:
                codes = []
                for row, keys, expected in ROWS:
                    run.type(keys)
                    codes += expected
                    wait_for(lambda: len(run.lines()) >= len(codes), f"{name}: {row}", timeout=5)
                    self.assertEqual([int(line) for line in run.lines()], codes, f"{name}: {row}")
                self.assertEqual(run.exit_status(), 0)
                self.assertEqual(self.flags_after_exit(run), "0")
            finally:
                run.close()

    def test_esc_ends_keycount_at_once_and_the_flags_are_popped(self):
        # Esc with a key right after it: legacy bytes would be Alt+a after
        # the Esc wait; the protocol's Esc is a whole key of its own.
        for name in self.each_terminal():
            run = self.start(name)
            try:
                run.wait_until_keys_are_taken()
                run.type([("Escape", "a")])
                self.assertEqual(run.exit_status(), 1)
                self.assertEqual(self.flags_after_exit(run), "0")
            finally:
                run.close()

    def test_flags_popped_after_sigterm(self):
        for name in self.each_terminal():
            run = self.start(name)
            try:
                run.wait_until_keys_are_taken()
                os.kill(run.pid(), signal.SIGTERM)
                self.assertEqual(run.exit_status(), 128 + signal.SIGTERM)
                self.assertEqual(self.flags_after_exit(run), "0")
            finally:
                run.close()

    def test_flags_popped_while_stopped_and_pushed_again_on_continue(self):
        job_parent = f"{sys.executable} {HERE}/job_parent.py {{dir}}/job-status"
        for name in self.each_terminal():
            run = self.start(name, program=f"{job_parent} -- {programs.keycount()[0]}")
            try:
                run.wait_until_keys_are_taken()
                pid = run.pid()
                os.kill(pid, signal.SIGTSTP)
                wait_for(lambda: process_state(pid) == "T", "the stop")
                flags = os.path.join(run.directory.name, "flags-while-stopped")
                subprocess.run([sys.executable, f"{HERE}/query_flags.py", flags, f"/proc/{pid}/fd/0"],
                               check=True)
                with open(flags) as answer:
                    self.assertEqual(answer.read(), "0")
                os.kill(pid, signal.SIGCONT)
                wait_for(run.reading, "keycount reading again")
                time.sleep(0.2)
                run.type([("Escape", "a")])
                self.assertEqual(run.exit_status(), 1)
                self.assertEqual(self.flags_after_exit(run), "0")
            finally:
                run.close()


if __name__ == "__main__":
    unittest.main()
