"""Reads a CTest JUnit report: prints the number of tests passed, then the
number skipped, then the name of each test that failed, one a line. With
--failures first, prints instead each failed test's name and its output."""

import sys
import xml.etree.ElementTree as ElementTree

failures_only = sys.argv[1] == "--failures"
report = sys.argv[2] if failures_only else sys.argv[1]
passed = 0
skipped = 0
failed = []
for case in ElementTree.parse(report).getroot().iter("testcase"):
    status = case.get("status")
    if status == "run":
        passed += 1
    elif status == "fail":
        failed.append(case)
    else:
        skipped += 1
if failures_only:
    for case in failed:
        print(f"\n==== {case.get('name')} failed; its output:")
        print((case.findtext("system-out") or "").rstrip())
else:
    print(passed)
    print(skipped)
    for case in failed:
        print(case.get("name"))
