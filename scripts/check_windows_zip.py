"""Checks the Windows .zip: its files, that its texts end their lines in CR
LF, and that the README's title is underlined exactly.
Usage: check_windows_zip.py ZIP"""

import os
import sys
import zipfile

EXPECTED = ["CHANGELOG.txt", "LICENSE.txt", "README.txt", "keycount.exe", "keycount_intro.exe"]


def main():
    archive = zipfile.ZipFile(sys.argv[1])
    members = {name.split("/", 1)[1]: name for name in archive.namelist() if "/" in name}
    problems = []
    if sorted(members) != EXPECTED:
        problems.append(f"holds {sorted(members)}, not {EXPECTED}")
    for text in ("CHANGELOG.txt", "LICENSE.txt", "README.txt"):
        if text not in members:
            continue
        data = archive.read(members[text])
        if data.count(b"\n") != data.count(b"\r\n") or not data.endswith(b"\r\n"):
            problems.append(f"{text} has line ends other than CR LF")
    if "README.txt" in members:
        title, underline = archive.read(members["README.txt"]).split(b"\r\n")[:2]
        if underline != b"=" * len(title):
            problems.append(f"README.txt's underline {underline!r} does not fit {title!r}")
    for problem in problems:
        print("check-packages:", sys.argv[1], problem, file=sys.stderr)
    if problems:
        return 1
    print("check-packages:", os.path.basename(sys.argv[1]), "holds the programs and CR LF texts")
    return 0


if __name__ == "__main__":
    sys.exit(main())
