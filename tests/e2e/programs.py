"""Where the programs under test are: set by the test runner."""

import os


def _command(variable):
    return os.environ[variable].split("\x1f")


def keycount():
    return _command("KEYCOUNT")


def keycount_intro():
    return _command("KEYCOUNT_INTRO")
