"""Reads a CTest JUnit report: prints each test's verdict and name, one
"passed NAME", "skipped NAME" or "failed NAME" a line. With --failures
first, prints instead each failed test's name and its output."""

import sys
import xml.etree.ElementTree as ElementTree

failures_only = sys.argv[1] == "--failures"
report = sys.argv[2] if failures_only else sys.argv[1]
VERDICTS = {"run": "passed", "fail": "failed"}
for case in ElementTree.parse(report).getroot().iter("testcase"):
    verdict = VERDICTS.get(case.get("status"), "skipped")
    if failures_only and verdict == "failed":
        print(f"\n==== {case.get('name')} failed; its output:")
        print((case.findtext("system-out") or "").rstrip())
    elif not failures_only:
        print(verdict, case.get("name"))
