"""Runs a program on a pseudo-terminal of its own, as a person at a terminal would.

The terminal is a real pty: the program gets it as its controlling terminal,
keys are written to the master side and everything the program shows is read
from there. Output processing of the pty is switched off, so the bytes read
are exactly the bytes the program wrote.
"""

import fcntl
import os
import re
import select
import signal
import struct
import subprocess
import termios
import threading
import time

ESC = b"\x1b"
UP = b"\x1b[A"

# What the POSIX reader asks of the terminal (does it have the keyboard
# protocol, and its device attributes; then push and pop of the protocol's
# flags, and the device attributes again after the push). A pty answers
# none of it; it is left out of what is seen as shown.
READER_REQUESTS = re.compile(rb"\x1b\[\?u\x1b\[c|\x1b\[>1u|\x1b\[<u|\x1b\[c")


class PtySession:
    def __init__(self, command, stdin=None, stdout=None, controlling_tty=True,
                 ignore_hang_up=False, close_stdin=False, close_stdout=False, noise=None, env=None,
                 stderr=subprocess.PIPE, output_processing=False, mode=None):
        """command: the argument list. stdin/stdout/stderr: None for the
        terminal, or a file object or fd to use instead (stderr is a pipe
        unless told). env: the environment, if not this process's.
        output_processing: leave the pty's output processing on, as on a
        real terminal. mode: a function that changes the pty's termios list
        before the program starts. noise: a bytes regex of output
        to leave out of what is seen as shown."""
        self.master, self.slave = os.openpty()
        fcntl.ioctl(self.slave, termios.TIOCSWINSZ, struct.pack("HHHH", 24, 80, 0, 0))
        settings = termios.tcgetattr(self.slave)
        if not output_processing:
            settings[1] &= ~termios.OPOST
        if mode is not None:
            mode(settings)
        termios.tcsetattr(self.slave, termios.TCSANOW, settings)
        self.mode_before = termios.tcgetattr(self.slave)
        self.noise = noise
        self.raw_shown = bytearray()
        self.shown_read = 0
        terminal = self.slave if controlling_tty else subprocess.DEVNULL

        def take_terminal():
            if ignore_hang_up:
                signal.signal(signal.SIGHUP, signal.SIG_IGN)
            if close_stdin:
                os.close(0)
            if close_stdout:
                os.close(1)
            if controlling_tty:
                fcntl.ioctl(self.slave, termios.TIOCSCTTY, 0)

        if env is None:
            # Not a remote session, whatever this one is: the programs wait
            # longer for the terminal's answer in one.
            env = {name: value for name, value in os.environ.items()
                   if name not in ("SSH_CONNECTION", "SSH_TTY")}
        self.process = subprocess.Popen(
            command,
            stdin=terminal if stdin is None else stdin,
            stdout=terminal if stdout is None else stdout,
            stderr=terminal if stderr is None else stderr,
            env=env,
            start_new_session=True,
            preexec_fn=take_terminal,
            pass_fds=(self.slave,),
        )

    def wait_until_reading(self, timeout=10):
        """Waits until the program has switched the terminal's line input off,
        so that keys sent from now on reach it unechoed and unbuffered."""
        deadline = time.monotonic() + timeout
        while self.mode_now()[3] & termios.ICANON:
            if time.monotonic() > deadline or self.process.poll() is not None:
                raise AssertionError("the program never switched line input off")
            self._read_available(0.005)

    def send(self, keys):
        """Types keys; what the program shows meanwhile is read, so that a
        long burst cannot fill both directions of the pty and stall."""
        view = memoryview(keys)
        while view:
            readable, writable, _ = select.select([self.master], [self.master], [], 10)
            if readable:
                self._read_available(0)
            if writable:
                view = view[os.write(self.master, view[:1024]):]

    def _read_available(self, timeout):
        if self.master is None:
            time.sleep(timeout)
            return False
        ready, _, _ = select.select([self.master], [], [], timeout)
        if not ready:
            return False
        try:
            data = os.read(self.master, 65536)
        except OSError:
            return False
        self.raw_shown += data
        return bool(data)

    @property
    def shown(self):
        shown = READER_REQUESTS.sub(b"", self.raw_shown)
        return shown if self.noise is None else self.noise.sub(b"", shown)

    def read_for(self, seconds):
        """Everything shown during the next few seconds."""
        deadline = time.monotonic() + seconds
        while (left := deadline - time.monotonic()) > 0:
            self._read_available(left)
        return self.take_new()

    def read_until(self, pattern, timeout=10):
        """Waits until the output shown so far matches pattern (bytes regex);
        returns what was shown since the last call."""
        deadline = time.monotonic() + timeout
        while not re.search(pattern, self.shown[self.shown_read:], re.S):
            left = deadline - time.monotonic()
            if left <= 0:
                raise AssertionError(
                    f"{pattern!r} not shown in {timeout} s; shown: {self.shown[self.shown_read:]!r}")
            self._read_available(min(left, 0.1))
        return self.take_new()

    def take_new(self):
        new = self.shown[self.shown_read:]
        self.shown_read = len(self.shown)
        return new

    def wait(self, timeout=10):
        """The exit status; a negative status is the signal that ended it."""
        deadline = time.monotonic() + timeout
        while self.process.poll() is None:
            if time.monotonic() > deadline:
                raise AssertionError(f"still running after {timeout} s")
            self._read_available(0.02)
        while self._read_available(0.05):
            pass
        return self.process.returncode

    def processes_named(self, name):
        """The pids of the processes called name in the program's session."""
        pids = []
        for entry in os.listdir("/proc"):
            try:
                with open(f"/proc/{entry}/comm") as comm:
                    if comm.read().strip() == name and os.getsid(int(entry)) == self.process.pid:
                        pids.append(int(entry))
            except (OSError, ValueError):
                continue
        return pids

    def error_output(self):
        return self.process.stderr.read()

    def mode_now(self):
        return termios.tcgetattr(self.slave)

    def signal(self, number):
        self.process.send_signal(number)

    def hang_up(self):
        """Closes the terminal's master side, as a closed terminal window does."""
        os.close(self.master)
        self.master = None

    def close(self):
        if self.process.poll() is None:
            os.killpg(self.process.pid, signal.SIGKILL)
            self.process.wait()
        if self.process.stderr is not None:
            self.process.stderr.close()
        for fd in (self.master, self.slave):
            if fd is not None:
                os.close(fd)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


class PipeReader:
    """Reads a pipe to its end on a thread of its own; join() waits for the
    end and gives what came."""

    def __init__(self, fd):
        self.fd = fd
        self.received = bytearray()
        self.thread = threading.Thread(target=self._read)
        self.thread.start()

    def _read(self):
        while chunk := os.read(self.fd, 1 << 16):
            self.received.extend(chunk)

    def join(self):
        self.thread.join()
        return bytes(self.received)


def write_until_full(fd, byte, piece=256, no_progress=0.2):
    """Writes piece bytes at a time to one side of a pty until it takes no
    more (a pty frees room as its other side reads, so: until no write went
    through for no_progress seconds); returns how much it took."""
    os.set_blocking(fd, False)
    taken = 0
    stuck_since = None
    try:
        while stuck_since is None or time.monotonic() - stuck_since < no_progress:
            try:
                taken += os.write(fd, byte * piece)
                stuck_since = None
            except BlockingIOError:
                stuck_since = stuck_since or time.monotonic()
                time.sleep(0.01)
    finally:
        os.set_blocking(fd, True)
    return taken


def wait_for(condition, what, timeout=5, poll=0.002):
    """Waits until condition() holds; fails naming what did not happen."""
    deadline = time.monotonic() + timeout
    while not condition():
        if time.monotonic() > deadline:
            raise AssertionError(f"{what} not within {timeout} s")
        time.sleep(poll)


def process_state(pid):
    """The state letter of /proc/PID/stat: R, S, T (stopped), Z, ..."""
    with open(f"/proc/{pid}/stat") as stat:
        return stat.read().rsplit(")", 1)[1].split()[0]


def count_lines(data):
    """The lines of output, each ended by CR LF, without the line ends."""
    assert data.endswith(b"\r\n") or not data, data
    return data.split(b"\r\n")[:-1]
