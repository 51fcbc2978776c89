"""What a person sees: the programs in a real terminal emulator, tmux."""

import os
import shlex
import shutil
import subprocess
import tempfile
import time
import unittest

import programs


class Tmux:
    """One tmux server of the test's own, with one 80x24 window."""

    def __init__(self, command):
        self.directory = tempfile.TemporaryDirectory()
        self.socket = os.path.join(self.directory.name, "socket")
        self.status_file = os.path.join(self.directory.name, "status")
        # The shell records the exit status; the window stays to be read.
        shell_command = f"{shlex.join(command)}; echo $? > {shlex.quote(self.status_file)}"
        self.run("-f", "/dev/null", "new-session", "-d", "-x", "80", "-y", "24",
                 shell_command, ";", "set-option", "-g", "remain-on-exit", "on")

    def run(self, *arguments):
        return subprocess.run(["tmux", "-S", self.socket, *arguments], check=True,
                              capture_output=True, text=True).stdout

    def send(self, *keys):
        self.run("send-keys", *keys)

    def send_bytes(self, data):
        self.run("send-keys", "-H", *(f"{byte:02x}" for byte in data))

    def exit_status(self, timeout=10):
        deadline = time.monotonic() + timeout
        while not (status := self.recorded_status()):
            if time.monotonic() > deadline:
                raise AssertionError(f"still running after {timeout} s")
            time.sleep(0.05)
        return int(status)

    def recorded_status(self):
        try:
            with open(self.status_file) as status:
                return status.read().strip()
        except FileNotFoundError:
            return ""

    def screen(self):
        """The rows of the window, trailing blanks cut, and the cursor's column and row."""
        rows = self.run("capture-pane", "-p").split("\n")[:24]
        cursor = self.run("display-message", "-p", "#{cursor_x} #{cursor_y}").split()
        return [row.rstrip() for row in rows], (int(cursor[0]), int(cursor[1]))

    def wait_for_screen(self, wanted, timeout=10):
        deadline = time.monotonic() + timeout
        while (seen := self.screen()) != wanted:
            if time.monotonic() > deadline:
                raise AssertionError(f"screen {seen} is not {wanted}")
            time.sleep(0.05)

    def close(self):
        subprocess.run(["tmux", "-S", self.socket, "kill-server"], capture_output=True)
        self.directory.cleanup()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


def padded(rows):
    return rows + [""] * (24 - len(rows))


INTRO_ROWS = ["", "       Morvalen:", "       Zaehlung von Tastenanschlaegen",
              "       Beendigung mit <Esc>", "", "", "", "(mit bel. Taste weiter)"]


@unittest.skipUnless(shutil.which("tmux"), "tmux is not installed")
class ScreenTest(unittest.TestCase):
    def test_intro_screen_then_blank_screen_then_counts_from_the_top(self):
        for name, intro_key in [("any key", b"x"), ("Esc", programs.ESC_KEY)]:
            with self.subTest(name), Tmux(programs.keycount_intro()) as tmux:
                tmux.wait_for_screen((padded(INTRO_ROWS), (0, 8)))
                tmux.send_bytes(intro_key)
                tmux.wait_for_screen((padded([]), (0, 0)))
                tmux.send("a", "b", "c")
                tmux.wait_for_screen((padded(["    1", "    2", "    3"]), (0, 3)))
                tmux.send_bytes(programs.ESC_KEY)
                self.assertEqual(tmux.exit_status(), 0)

    def test_keycount_shows_one_count_a_line_and_no_keys(self):
        with Tmux(programs.keycount()) as tmux:
            time.sleep(0.5)
            tmux.send("a", "Up", "b")
            tmux.wait_for_screen((padded(["1", "2", "3", "4"]), (0, 4)))
            tmux.send_bytes(programs.ESC_KEY)
            self.assertEqual(tmux.exit_status(), 4)

    @programs.native_only
    def test_alt_bracket_does_not_take_the_keys_after_it(self):
        with Tmux(programs.keycount()) as tmux:
            time.sleep(0.5)
            tmux.send("M-[")
            for key in ("x", "y"):
                time.sleep(0.15)
                tmux.send(key)
            tmux.send("M-x")
            tmux.wait_for_screen((padded(["1", "2", "3", "4"]), (0, 4)))
            tmux.send_bytes(programs.ESC_KEY)
            self.assertEqual(tmux.exit_status(), 4)


if __name__ == "__main__":
    unittest.main()
