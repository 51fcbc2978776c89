"""Asks the terminal for its keyboard protocol flags, as the next program in
it would, and writes what it answered: the flags, or "none" when only the
device attributes came back. Usage: query_flags.py OUT_FILE [TTY]"""

import os
import re
import select
import sys
import termios
import tty


def query(fd):
    saved = termios.tcgetattr(fd)
    tty.setraw(fd)
    try:
        os.write(fd, b"\x1b[?u\x1b[c")
        answer = b""
        while not re.search(rb"\x1b\[\?[\d;]*c", answer):
            ready, _, _ = select.select([fd], [], [], 5)
            if not ready:
                return "no answer"
            answer += os.read(fd, 100)
    finally:
        termios.tcsetattr(fd, termios.TCSANOW, saved)
    flags = re.search(rb"\x1b\[\?(\d+)u", answer)
    return flags.group(1).decode() if flags else "none"


def main():
    fd = os.open(sys.argv[2] if len(sys.argv) > 2 else "/dev/tty", os.O_RDWR | os.O_NOCTTY)
    with open(sys.argv[1], "w") as out:
        out.write(query(fd))


if __name__ == "__main__":
    main()
