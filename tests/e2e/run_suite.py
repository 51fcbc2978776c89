"""Runs one end-to-end suite as `python3 -m unittest -v SUITE` does, but
exits 77, which CTest counts as skipped, when the suite passed without
running a single test or subtest: every one was skipped (a terminal or a
tool it needs is not installed). A suite that ran anything passes or fails
as usual."""

import sys
import unittest


class RunResult(unittest.TextTestResult):
    """Notes whether any test or subtest came to an end other than a skip."""

    def __init__(self, *arguments, **options):
        super().__init__(*arguments, **options)
        self.anything_ran = False

    def addSuccess(self, test):
        self.anything_ran = True
        super().addSuccess(test)

    def addFailure(self, test, error):
        self.anything_ran = True
        super().addFailure(test, error)

    def addError(self, test, error):
        self.anything_ran = True
        super().addError(test, error)

    def addSubTest(self, test, subtest, error):
        self.anything_ran = True
        super().addSubTest(test, subtest, error)


def main():
    suite = unittest.defaultTestLoader.loadTestsFromName(sys.argv[1])
    result = unittest.TextTestRunner(resultclass=RunResult, verbosity=2).run(suite)
    if not result.wasSuccessful():
        return 1
    return 0 if result.anything_ran else 77


if __name__ == "__main__":
    sys.exit(main())
