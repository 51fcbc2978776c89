"""scripts/test without its tiers' packages: each tier it cannot run is
skipped with the one command that brings it, and a run that tested nothing
ends on a failure, in its last line and its exit status alike. CMake is
kept off the PATH that the run sees, and --no-install keeps root from
installing it."""

import os
import re
import shutil
import subprocess
import sys
import unittest

SOURCE = os.environ["KEYCOUNT_SOURCE_DIR"]
WORK = os.environ["KEYCOUNT_TEST_DIR"]
NESTED = "KEYCOUNT_INTERRUPT_MARK" in os.environ
SUMMARY = re.compile(r"^(\d+) passed, (\d+) failed, (\d+) skipped$")


def path_without(hidden, folder):
    """A PATH of one folder with a link to every command on this PATH but
    those hidden."""
    os.makedirs(folder)
    for directory in os.environ["PATH"].split(os.pathsep):
        if not os.path.isdir(directory):
            continue
        for name in os.listdir(directory):
            link = os.path.join(folder, name)
            if name not in hidden and not os.path.lexists(link):
                os.symlink(os.path.join(directory, name), link)
    return folder


@unittest.skipIf(NESTED, "the copy's own run of this test")
class TiersTest(unittest.TestCase):
    def setUp(self):
        shutil.rmtree(WORK, ignore_errors=True)
        os.makedirs(WORK)
        self.addCleanup(shutil.rmtree, WORK, ignore_errors=True)

    def test_a_run_that_can_test_nothing_fails_and_says_what_brings_each_tier(self):
        tmp = os.path.join(WORK, "tmp")
        os.makedirs(tmp)
        env = dict(os.environ, TMPDIR=tmp, PATH=path_without({"cmake"}, os.path.join(WORK, "bin")))
        for arguments, tiers in ((["--no-install", "core"], ["core"]),
                                 (["--no-install"], ["core", "full"])):
            with self.subTest(arguments=arguments):
                run = subprocess.run([os.path.join(SOURCE, "scripts", "test"), *arguments],
                                     env=env, stdin=subprocess.DEVNULL, capture_output=True,
                                     text=True, timeout=120)
                lines = run.stdout.splitlines()
                summary = SUMMARY.match(lines[-1])
                self.assertIsNotNone(summary, lines[-10:])
                self.assertEqual(summary.groups(), ("0", "1", str(len(tiers))))
                self.assertNotEqual(run.returncode, 0)
                self.assertIn("failed: no test ran", lines)
                for tier in tiers:
                    self.assertIn(f"skipped: the {tier} tier: its packages are missing", lines)
                    self.assertIn(f"test: the {tier} tier is skipped", run.stdout)
                # The install lines name CMake, the one thing missing.
                commands = re.findall(r"sh -c '[^']*apt-get install[^']*'",
                                      run.stdout.replace("\\\n   ", ""))
                self.assertEqual(len(commands), len(tiers), run.stdout)
                for command in commands:
                    self.assertIn(" cmake", command)
                self.assertEqual(os.listdir(tmp), [])


if __name__ == "__main__":
    sys.exit(unittest.main())
