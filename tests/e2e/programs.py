"""The programs under test and the one place where the targets differ.

The test runner sets KEYCOUNT and KEYCOUNT_INTRO to the programs, for the
Windows programs KEYCOUNT_RUNNER=wine, and for programs built against
another C library than the tests' own KEYCOUNT_SIGRTMIN to that library's
SIGRTMIN (musl keeps 32 to 34 for itself, glibc 32 and 33). Wine's console is not a Windows
console, and what it does differently is handled here:

- Its terminal input takes a lone ESC for the start of a sequence and
  delivers the Esc key only when a second ESC follows, so the Esc key is sent
  as two ESCs.
- Its console output hides and shows the cursor around every write
  (ESC [ ? 25 l, ESC [ ? 25 h); those sequences are dropped from what the
  program is seen to show.
- It draws the screen itself, so the intro's exact bytes are checked on the
  native build only; the tmux tests check what the screen shows on both.
- It hands on only the low 8 bits of the Windows exit status.
- Its terminal input knows no function keys, and turns Ctrl+C into a console
  control event; cases that need those run on the native build only.
- It takes its keys from the terminal only when standard input is that
  terminal, and it counts a long burst slowly; those cases, and the POSIX
  layer's own (terminal mode, signals, no terminal), run natively only.
"""

import os
import re
import signal
import sys
import unittest

from pty_session import PtySession

RUNNER = os.environ.get("KEYCOUNT_RUNNER")
ON_WINE = RUNNER == "wine"
SIGRTMIN = int(os.environ.get("KEYCOUNT_SIGRTMIN", signal.SIGRTMIN))

ESC_KEY = b"\x1b\x1b" if ON_WINE else b"\x1b"
WINE_NOISE = re.compile(rb"\x1b\[\?25[lh]")

native_only = unittest.skipIf(ON_WINE, "Wine's console differs here; see programs.py")


def _command(variable):
    return ([RUNNER] if RUNNER else []) + [os.environ[variable]]


def keycount():
    return _command("KEYCOUNT")


def keycount_intro():
    return _command("KEYCOUNT_INTRO")


def session(command, **options):
    return PtySession(command, noise=WINE_NOISE if ON_WINE else None, **options)


# A keyboard that cannot be read: status -1, seen as 255 both on POSIX and
# through Wine.
FAILURE_STATUS = 255


def keyboard_failure_message(program):
    """What a program writes to standard error when it has no keyboard. The
    Windows runtime knows no reason, and its standard error is in text mode."""
    if ON_WINE:
        return b"%s: cannot read the keyboard\r\n" % program.encode()
    return b"%s: cannot read the keyboard: there is no controlling terminal\n" % program.encode()


def exit_status(count):
    """The exit status a count is seen as. A POSIX status keeps 8 bits, and
    keycount exits 255 past 255. Windows keeps the count whole, but Wine hands
    on only its low 8 bits."""
    if ON_WINE:
        return count & 0xFF
    return min(count, 255)


def launched(setup, command):
    """command, exec'd by a Python that first runs setup (a line of code with
    os and resource at hand): descriptors or limits the parent leaves it."""
    code = f"import os, resource, sys\n{setup}\nos.execv(sys.argv[1], sys.argv[1:])"
    return [sys.executable, "-c", code, *command]


def counted_lines(program, received):
    """What a program wrote to its standard output, from the first count on."""
    if program.name == "keycount_intro":
        return received[received.index(b"weiter)\r\n") + 9:]
    return received
