"""Reads a CTest JUnit report: prints the number of tests passed, then the
number skipped, then the name of each test that failed, one a line."""

import sys
import xml.etree.ElementTree as ElementTree

passed = 0
skipped = 0
failed = []
for case in ElementTree.parse(sys.argv[1]).getroot().iter("testcase"):
    status = case.get("status")
    if status == "run":
        passed += 1
    elif status == "fail":
        failed.append(case.get("name"))
    else:
        skipped += 1
print(passed)
print(skipped)
for name in failed:
    print(name)
