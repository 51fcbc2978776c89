"""Runs the README's two commands in a fresh Debian root, as a new user
would: the first on a pseudo-terminal, typing a few keys and Esc; then the
test command. Prints how long each took and ends on one summary line,
"N passed, M failed, K skipped", that adds the first command's check to the test
command's own counts. Usage: fresh_debian_check.py ROOT CHECKOUT"""

import os
import re
import shutil
import subprocess
import sys
import time

sys.dont_write_bytecode = True  # no bytecode in the source tree
sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "e2e"))
from pty_session import ESC, PtySession, count_lines  # noqa: E402

ROOT, CHECKOUT = sys.argv[1], sys.argv[2]
ENVIRONMENT = {
    "HOME": "/root",
    "PATH": "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin",
    "TERM": "xterm",
    "LANG": "C.UTF-8",
}
# The machine's own trust for HTTPS (a proxy's authority, say), which npm
# in the root needs as it does here: a fresh root has Debian's alone.
HOST_AUTHORITIES = os.environ.get("NODE_EXTRA_CA_CERTS", "/etc/ssl/certs/ca-certificates.crt")
if os.path.isfile(HOST_AUTHORITIES):
    os.makedirs(os.path.join(ROOT, "etc", "ssl"), exist_ok=True)
    shutil.copyfile(HOST_AUTHORITIES, os.path.join(ROOT, "etc", "ssl", "host-authorities.pem"))
    ENVIRONMENT["NODE_EXTRA_CA_CERTS"] = "/etc/ssl/host-authorities.pem"
SUMMARY = re.compile(r"^(?:\w+: )?(\d+) passed, (\d+) failed(?:, (\d+) skipped)?$")


def readme_commands():
    """The README's first two commands: its first two indented lines."""
    with open(os.path.join(ROOT, CHECKOUT.lstrip("/"), "README.md")) as readme:
        commands = [line.strip() for line in readme if line.startswith("    ")]
    return commands[0], commands[1]


def in_root(command):
    return ["chroot", ROOT, "/bin/bash", "-c", f"cd {CHECKOUT} && {command}"]


def check_first_command(command):
    """Builds and starts keycount; types a, b, c and Esc. True when the counts
    1 to 3 are shown and keycount exits 3."""
    with PtySession(in_root(command), env=ENVIRONMENT, stderr=None) as session:
        deadline = time.monotonic() + 1800
        # apt and dpkg switch line input off for a while too, so that alone
        # does not tell that keycount is reading.
        while not session.processes_named("keycount"):
            if time.monotonic() > deadline or session.process.poll() is not None:
                raise AssertionError(f"keycount never started; shown: {session.shown[-2000:]!r}")
            session.read_for(0.1)
        session.wait_until_reading()
        session.take_new()
        session.send(b"abc")
        session.read_until(rb"3\r\n")
        session.send(ESC)
        status = session.wait(timeout=10)
        lines = count_lines(session.shown[-len(b"1\r\n2\r\n3\r\n"):])
        ok = status == 3 and lines == [b"1", b"2", b"3"]
        print(f"fresh-debian: first command: status {status}, lines {lines}:",
              "ok" if ok else "FAILED")
        return ok


def run_test_command(command):
    """Runs the test command, its output passed on; returns its counts
    (passed, failed, skipped)."""
    process = subprocess.Popen(in_root(command), env=ENVIRONMENT, stdin=subprocess.DEVNULL,
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    last = ""
    for line in process.stdout:
        print(line, end="", flush=True)
        if line.strip():
            last = line.strip()
    status = process.wait()
    match = SUMMARY.match(last)
    if match is None or (status == 0) != (match.group(2) == "0"):
        print(f"fresh-debian: the test command exited {status} after {last!r}")
        return 0, 1, 0
    return int(match.group(1)), int(match.group(2)), int(match.group(3) or 0)


def main():
    first, test = readme_commands()
    passed = failed = 0
    start = time.monotonic()
    print(f"fresh-debian: $ {first}", flush=True)
    try:
        first_ok = check_first_command(first)
    except AssertionError as error:
        print(f"fresh-debian: first command FAILED: {error}")
        first_ok = False
    passed, failed = (1, 0) if first_ok else (0, 1)
    print(f"fresh-debian: first command took {time.monotonic() - start:.0f} s", flush=True)
    start = time.monotonic()
    print(f"fresh-debian: $ {test}", flush=True)
    test_passed, test_failed, skipped = run_test_command(test)
    print(f"fresh-debian: test command took {time.monotonic() - start:.0f} s")
    passed += test_passed
    failed += test_failed
    print(f"{passed} passed, {failed} failed, {skipped} skipped")
    return 0 if failed == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
