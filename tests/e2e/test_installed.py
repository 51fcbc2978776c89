"""The installed keycount, as a user who installed the package starts it."""

import shutil
import subprocess
import unittest

from pty_session import ESC, PtySession


class InstalledTest(unittest.TestCase):
    def test_installed_keycount_counts_a_then_esc(self):
        program = shutil.which("keycount")
        self.assertEqual(program, "/usr/bin/keycount")
        with PtySession([program]) as session:
            session.wait_until_reading()
            session.send(b"a" + ESC)
            self.assertEqual(session.wait(), 1)
            self.assertEqual(session.take_new(), b"1\r\n")

    def test_manual_pages_are_found(self):
        for page in ("keycount", "keycount_intro"):
            found = subprocess.run(["man", "-w", page], capture_output=True, text=True)
            self.assertEqual(found.stdout.strip(), f"/usr/share/man/man1/{page}.1.gz")


if __name__ == "__main__":
    unittest.main()
