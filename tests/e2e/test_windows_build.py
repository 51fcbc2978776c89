"""The Windows programs: 32-bit console programs that import the runtime's own
console calls and nothing but KERNEL32 and msvcrt."""

import os
import re
import subprocess
import unittest


def imports(program):
    """The DLLs a program imports, each with the names taken from it."""
    dump = subprocess.run(["i686-w64-mingw32-objdump", "-p", program], check=True,
                          capture_output=True, text=True).stdout
    tables = {}
    current = None
    for line in dump.splitlines():
        if match := re.match(r"\s*DLL Name: (\S+)", line):
            current = tables.setdefault(match.group(1), set())
        elif not line.strip():
            current = None
        elif current is not None and (match := re.match(r"\s+[0-9a-f]+\s+\d+\s+(\S+)$", line)):
            current.add(match.group(1))
    return dump, tables


class WindowsBuildTest(unittest.TestCase):
    def check(self, variable, runtime_calls):
        dump, tables = imports(os.environ[variable])
        self.assertIn("file format pei-i386", dump)
        self.assertIn("(Windows CUI)", dump)
        self.assertEqual(set(tables), {"KERNEL32.dll", "msvcrt.dll"})
        self.assertLessEqual(runtime_calls, tables["msvcrt.dll"])

    def test_keycount_exe(self):
        self.check("KEYCOUNT_EXE", {"_getch", "printf"})

    def test_keycount_intro_exe(self):
        self.check("KEYCOUNT_INTRO_EXE", {"_getch", "printf", "system"})


if __name__ == "__main__":
    unittest.main()
