"""What a person types: keycount in the real terminal emulators, under Xvfb,
with key events typed by xdotool into the focused window. xterm,
rxvt-unicode, kitty, foot (on weston's X11 backend), st, alacritty, sakura
(a VTE terminal) and Konsole run keycount themselves; tmux and GNU screen
run it inside xterm. The counts go to a file, so that each row of keys is checked
on its own; the exit status is written by the shell around keycount."""

import os
import shutil
import subprocess
import tempfile
import termios
import time
import unittest

import programs
import pty_session

# What every run needs; each emulator needs its own programs too, and is
# skipped, with the reason, where they are missing.
NEEDED = ["Xvfb", "xdotool", "xterm", "numlockx"]
MISSING = [tool for tool in NEEDED if shutil.which(tool) is None]

# Rows: the keys typed (xdotool names), each with the number of codes it
# gives on a Windows console; a number alone is a pause in seconds.
ROWS = [
    ("characters", [("a", 1), ("B", 1), ("3", 1), ("space", 1)]),
    ("Enter Tab Backspace Ctrl+C", [("Return", 1), ("Tab", 1), ("BackSpace", 1), ("ctrl+c", 1)]),
    ("cursor keys", [("Up", 2), ("Down", 2), ("Left", 2), ("Right", 2)]),
    ("navigation keys",
     [("Home", 2), ("End", 2), ("Prior", 2), ("Next", 2), ("Insert", 2), ("Delete", 2)]),
    ("F1 F5 F10 F11 F12", [("F1", 2), ("F5", 2), ("F10", 2), ("F11", 2), ("F12", 2)]),
    ("Shift+F3 Shift+F10", [("shift+F3", 2), ("shift+F10", 2)]),
    ("Ctrl and Shift with cursor keys", [("ctrl+Up", 2), ("shift+Left", 2), ("ctrl+Delete", 2)]),
    ("Alt+x and Shift+Tab", [("alt+x", 1), ("shift+Tab", 2)]),
    ("Alt+[ then x later", [("alt+bracketleft", 1), 0.15, ("x", 1)]),
    ("Alt+O then b later", [("alt+O", 1), 0.15, ("b", 1)]),
    ("Shift, Ctrl and Alt alone", [("shift", 0), ("ctrl", 0), ("alt", 0)]),
]
# Queries written to the terminal: its replies come as input and count nothing.
QUERIES = [b"\x1b]11;?\x1b\\", b"\x1b[>q", b"\x1b[c"]


def wait_for(condition, what, timeout=15):
    """As pty_session's, with the longer bound that a terminal's start takes."""
    pty_session.wait_for(condition, what, timeout, poll=0.02)


def home_entries():
    """What the user's home and its settings folders hold, by name."""
    home = os.path.expanduser("~")
    entries = set()
    for folder in ("", ".config", ".cache", ".local/share", ".local/state"):
        try:
            entries.update(os.path.join(folder, name)
                           for name in os.listdir(os.path.join(home, folder)))
        except OSError:
            continue
    return entries


def read_text(path):
    """The file's text, stripped; empty while it does not exist."""
    try:
        with open(path) as text:
            return text.read().strip()
    except FileNotFoundError:
        return ""


class Display:
    """An Xvfb display of the test's own, and weston on it for foot."""

    def __init__(self):
        self.directory = tempfile.TemporaryDirectory()
        os.chmod(self.directory.name, 0o700)
        # Xvfb picks a free display itself and says which on the pipe.
        reader, writer = os.pipe()
        self.xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(writer), "-screen", "0",
                                      "1280x800x24", "-nolisten", "tcp", "-noreset"],
                                     pass_fds=(writer,), stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL)
        os.close(writer)
        with os.fdopen(reader) as display_number:
            number = display_number.readline().strip()
        if not number:
            raise AssertionError("Xvfb did not start")
        # The terminals keep settings, caches and state: in a home of the
        # display's own, never in the user's.
        home = os.path.join(self.directory.name, "home")
        self.env = dict(os.environ, DISPLAY=f":{number}", XDG_RUNTIME_DIR=self.directory.name,
                        LANG="C.UTF-8", HOME=home,
                        XDG_CONFIG_HOME=os.path.join(home, ".config"),
                        XDG_CACHE_HOME=os.path.join(home, ".cache"),
                        XDG_DATA_HOME=os.path.join(home, ".local", "share"),
                        XDG_STATE_HOME=os.path.join(home, ".local", "state"))
        # screen's sockets too, which it keeps in /run/screen otherwise.
        self.env["SCREENDIR"] = os.path.join(self.directory.name, "screen")
        for folder in ("XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME",
                       "SCREENDIR"):
            os.makedirs(self.env[folder], mode=0o700)
        self.env.pop("WAYLAND_DISPLAY", None)
        self.env.pop("TMUX", None)
        self.weston = None

    def start_weston(self):
        if self.weston is None:
            self.weston = subprocess.Popen(
                ["weston", "--backend=x11-backend.so", "--socket=wayland-keycount", "--width=1000",
                 "--height=700", "--shell=kiosk-shell.so", "--idle-time=0"],
                env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            wait_for(lambda: os.path.exists(os.path.join(self.directory.name, "wayland-keycount")),
                     "weston")

    def focus_windows_of(self, pid):
        """Gives the input focus to the windows of process pid, where it has
        any (foot's window is weston's)."""
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(pid)],
                               env=self.env, capture_output=True, text=True)
        for window in found.stdout.split():
            subprocess.run(["xdotool", "windowfocus", "--sync", window], env=self.env,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def numlock(self, state):
        subprocess.run(["numlockx", state], env=self.env, check=True)

    def xdotool(self, *arguments):
        subprocess.run(["xdotool", *arguments], env=self.env, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def close(self):
        for process in (self.weston, self.xvfb):
            if process is not None:
                process.terminate()
                process.wait()
        self.directory.cleanup()


def xterm(script):
    return ["xterm", "-xrm", "XTerm*metaSendsEscape: true", "-e", "sh", script]


class Emulator:
    """How an emulator runs a shell script, whether it needs weston, and the
    keys it keeps for itself (they never reach the program, and are left out
    of its rows)."""

    def __init__(self, command, needs=(), kept=()):
        self.command = command
        self.needs = list(needs)
        self.needs_weston = "weston" in self.needs
        self.kept = set(kept)

    def missing(self):
        return [tool for tool in self.needs if shutil.which(tool) is None]

    def rows(self):
        """ROWS less the keys this emulator keeps."""
        for row, keys in ROWS:
            yield row, [key for key in keys if isinstance(key, float) or key[0] not in self.kept]


EMULATORS = {
    "xterm": Emulator(xterm),
    "rxvt-unicode": Emulator(lambda script: ["urxvt", "-e", "sh", script], needs=["urxvt"]),
    "kitty": Emulator(lambda script: ["kitty", "--config", "NONE", "-o", "clear_all_shortcuts=yes",
                                      "sh", script], needs=["kitty"]),
    "foot": Emulator(lambda script: ["foot", "sh", script], needs=["foot", "weston"]),
    "tmux": Emulator(lambda script: xterm(script + ".tmux"), needs=["tmux"]),
    "screen": Emulator(lambda script: xterm(script + ".screen"), needs=["screen"]),
    "st": Emulator(lambda script: ["stterm", "-e", "sh", script], needs=["stterm"]),
    "alacritty": Emulator(lambda script: ["alacritty", "-e", "sh", script], needs=["alacritty"]),
    # Both take F11 for full screen; Konsole Shift+Left for the tab before.
    "sakura": Emulator(lambda script: ["sakura", "-e", "sh", script], needs=["sakura"],
                       kept=["F11"]),
    "konsole": Emulator(lambda script: ["konsole", "--nofork", "-e", "sh", script],
                        needs=["konsole"], kept=["F11", "shift+Left"]),
}


def with_writes_delayed(command, milliseconds):
    """command under strace, which holds each write() of its main thread
    back: a terminal that writes a key in two pieces then writes them that
    far apart, as on a loaded machine."""
    return ["strace", "-o", "/dev/null", "-e", "trace=write",
            "-e", f"inject=write:delay_enter={milliseconds * 1000}", *command]


# Terminals that write ESC and the rest of an Alt key in two write() calls.
TWO_WRITE_TERMINALS = {
    "sakura": ["sakura", "-e", "sh"],
    "mlterm": ["mlterm", "-e", "sh"],
}


class EmulatorRun:
    """keycount started in one emulator; keys are typed into its window."""

    def __init__(self, display, name, program=None, after="", watched=None, emulator=None):
        """program: the command line to run instead of keycount; after: shell
        commands to run once it has ended. In both, {dir} is the run's folder.
        watched: the program whose output is read, where it is not the
        command line's last word. emulator: how to run it, where it is not
        EMULATORS[name]."""
        self.display = display
        self.directory = tempfile.TemporaryDirectory()
        watched = watched or (program or programs.keycount()[0]).split()[-1]
        self.name = os.path.basename(watched)[:15]
        path = self.directory.name
        self.out = os.path.join(path, "counts")
        self.status = os.path.join(path, "status")
        self.tmux_socket = os.path.join(path, "tmux")  # removed with the run's folder
        script = os.path.join(path, "run")
        program = (program or programs.keycount()[0]).replace("{dir}", path)
        with open(script, "w") as run:
            run.write(f"{program} > {self.out}; echo $? > {self.status}\n")
            run.write(after.replace("{dir}", path) + "\n")
        with open(script + ".tmux", "w") as run:
            # tmux and screen read keys themselves first: they wait for the
            # rest of a sequence after ESC unless told not to, and would take
            # Alt+[ and the next key for one sequence of their own.
            run.write(f"exec tmux -S {self.tmux_socket} -f /dev/null new-session sh {script}"
                      " \\; set-option -s escape-time 0\n")
        with open(script + ".screenrc", "w") as screenrc:
            screenrc.write("maptimeout 0\n")
        with open(script + ".screen", "w") as run:
            run.write(f"exec screen -c {script}.screenrc -S keycount-{os.getpid()} sh {script}\n")
        emulator = emulator or EMULATORS[name]
        env = display.env
        if emulator.needs_weston:
            display.start_weston()
            env = dict(env, WAYLAND_DISPLAY="wayland-keycount")
        self.emulator = subprocess.Popen(emulator.command(script), env=env, cwd=path,
                                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_for(self.reading, f"{self.name} reading in {name}", timeout=30)
        # No window manager runs: the window is given the focus (some
        # terminals, alacritty among them, drop the modifiers of non-text
        # keys without it), and the pointer is put over it for the others.
        display.focus_windows_of(self.emulator.pid)
        display.xdotool("mousemove", "300", "300")

    def wait_until_keys_are_taken(self):
        """Types a until the window takes it: the count is 1 after this."""
        wait_for(self.takes_keys, "the window taking keys")

    def pid(self):
        """The program's pid: the process of its name writing to the counts file."""
        for entry in os.listdir("/proc"):
            try:
                with open(f"/proc/{entry}/comm") as comm:
                    if comm.read().strip() == self.name and os.path.exists(self.out):
                        if os.readlink(f"/proc/{entry}/fd/1") == self.out:
                            return int(entry)
            except (OSError, ValueError):
                continue
        return None

    def reading(self):
        pid = self.pid()
        if pid is None:
            return False
        with open(f"/proc/{pid}/fd/0", "rb", buffering=0) as terminal:
            return not termios.tcgetattr(terminal)[3] & termios.ICANON

    def takes_keys(self):
        self.type(["a"])
        return self.settled_count() == 1

    def lines(self):
        """The lines written so far."""
        with open(self.out, "rb") as out:
            return out.read().split(b"\r\n")[:-1]

    def type(self, keys):
        for key in keys:
            if isinstance(key, float):
                time.sleep(key)
            elif isinstance(key, tuple):  # keys typed with no pause between them
                self.display.xdotool("key", "--delay", "0", *key)
            else:
                self.display.xdotool("key", "--delay", "30", key)

    def write_to_terminal(self, data):
        with open(f"/proc/{self.pid()}/fd/0", "wb", buffering=0) as terminal:
            terminal.write(data)

    def count(self):
        with open(self.out, "rb") as counts:
            lines = counts.read().split(b"\r\n")
        return int(lines[-2]) if len(lines) > 1 else 0

    def settled_count(self):
        """The count once no code has come for a moment."""
        last = -1
        while (now := self.count()) != last:
            last = now
            time.sleep(0.3)
        return now

    def exited(self):
        """The exit status once the program has ended, else None."""
        text = read_text(self.status)
        return int(text) if text else None

    def exit_status(self):
        wait_for(lambda: read_text(self.status), "exit")
        return int(read_text(self.status))

    def close(self):
        if self.emulator.poll() is None:
            self.emulator.terminate()
            self.emulator.wait()
        # tmux's server and screen's session outlive the xterm they ran in.
        subprocess.run(["tmux", "-S", self.tmux_socket, "kill-server"],
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        subprocess.run(["screen", "-S", f"keycount-{os.getpid()}", "-X", "quit"],
                       env=self.display.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.directory.cleanup()


@unittest.skipIf(programs.ON_WINE, "the POSIX reader in real terminals")
@unittest.skipIf(MISSING, f"not installed: {' '.join(MISSING)}")
class DisplayTestCase(unittest.TestCase):
    """Tests that run terminals on one Xvfb display of the class's own."""

    @classmethod
    def setUpClass(cls):
        cls.home_before = home_entries()
        cls.display = Display()

    @classmethod
    def tearDownClass(cls):
        cls.display.close()
        added = home_entries() - cls.home_before
        if added:
            raise AssertionError(f"the user's home changed while the suite ran: {sorted(added)}")


class EmulatorTest(DisplayTestCase):
    def test_keys_typed_count_as_on_a_windows_console(self):
        for name, emulator in EMULATORS.items():
            with self.subTest(name):
                if emulator.missing():
                    self.skipTest(f"{name}: not installed: {' '.join(emulator.missing())}")
                run = EmulatorRun(self.display, name)
                try:
                    run.wait_until_keys_are_taken()
                    total = 1  # the key that showed the window takes keys
                    for row, keys in EMULATORS[name].rows():
                        run.type([key if isinstance(key, float) else key[0] for key in keys])
                        total += sum(key[1] for key in keys if not isinstance(key, float))
                        self.assertEqual(run.settled_count(), total, f"{name}: {row}")
                    for query in QUERIES:
                        run.write_to_terminal(query)
                    self.assertEqual(run.settled_count(), total, f"{name}: terminal replies")
                    run.type(["Escape"])
                    self.assertEqual(run.exit_status(), total)
                finally:
                    run.close()

    def test_alt_keys_from_a_terminal_whose_writes_are_held_back_are_no_esc(self):
        presses = 30
        for name, command in TWO_WRITE_TERMINALS.items():
            for delay in (5, 20):
                with self.subTest(name, delay_ms=delay):
                    if shutil.which(command[0]) is None or shutil.which("strace") is None:
                        self.skipTest(f"{name} or strace: not installed")
                    emulator = Emulator(
                        lambda script, command=command, delay=delay:
                            with_writes_delayed(command + [script], delay))
                    run = EmulatorRun(self.display, name, emulator=emulator)
                    try:
                        run.wait_until_keys_are_taken()
                        self.display.xdotool("key", "--delay", "40", *["alt+x"] * presses)
                        self.assertEqual(run.settled_count(), 1 + presses)
                        self.assertIsNone(run.exited(), "Alt+x taken for Esc")
                        run.type(["Escape"])
                        self.assertEqual(run.exit_status(), 1 + presses)
                    finally:
                        run.close()

    def test_alt_with_a_string_introducer_repeated_counts_each_press(self):
        # Alt+] pressed faster than the wait for a string, as key repeat sends
        # it: each ESC ] is a key, though the next ESC comes within that wait.
        presses = 20
        run = EmulatorRun(self.display, "xterm")
        try:
            run.wait_until_keys_are_taken()
            self.display.xdotool("key", "--delay", "10", *["alt+bracketright"] * presses)
            self.assertEqual(run.settled_count(), 1 + presses)
            run.type(["Escape"])
            self.assertEqual(run.exit_status(), 1 + presses)
        finally:
            run.close()


if __name__ == "__main__":
    unittest.main()
