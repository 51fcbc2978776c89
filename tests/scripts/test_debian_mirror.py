"""scripts/debian_mirror.sh finds the mirror of a suite in apt's sources,
in both of their forms, and nothing where none is named."""

import os
import subprocess
import tempfile
import unittest

SCRIPT = os.path.join(os.environ["KEYCOUNT_SOURCE_DIR"], "scripts", "debian_mirror.sh")
DEB822 = """Types: deb
# a comment in the paragraph
URIs: http://mirror.example/debian http://second.example/debian
Suites: bookworm bookworm-updates
Components: main

Types: deb
URIs: http://mirror.example/debian-security
Suites: bookworm-security
Components: main
"""


class DebianMirrorTest(unittest.TestCase):
    def mirror(self, files):
        with tempfile.TemporaryDirectory() as apt:
            os.makedirs(os.path.join(apt, "sources.list.d"))
            for name, text in files.items():
                with open(os.path.join(apt, name), "w") as source:
                    source.write(text)
            return subprocess.run(["bash", "-c", f". {SCRIPT}; debian_mirror bookworm {apt}"],
                                  capture_output=True, text=True, check=True).stdout.strip()

    def test_finds_the_suites_mirror(self):
        cases = [
            ("deb822", {"sources.list.d/debian.sources": DEB822}, "http://mirror.example/debian"),
            ("one line, with options",
             {"sources.list": "deb-src http://src.example/debian bookworm main\n"
                              "deb [arch=amd64 signed-by=/k.gpg] http://line.example/debian bookworm main\n"},
             "http://line.example/debian"),
            ("a disabled paragraph", {"sources.list.d/a.sources": "Enabled: no\n" + DEB822}, ""),
            ("another suite only", {"sources.list": "deb http://x.example/debian trixie main\n"}, ""),
        ]
        for case, files, mirror in cases:
            with self.subTest(case):
                self.assertEqual(self.mirror(files), mirror)


if __name__ == "__main__":
    unittest.main()
