"""scripts/test stopped part-way (Ctrl+C to its process group, SIGTERM or
SIGHUP to the script alone) leaves nothing behind: no process it started,
even one that left its parent or ignores SIGTERM, and no temporary folder;
and its last line still counts the stop as a failure. It runs the core tier
in a copy of the source tree in the build folder, with a first stage of the
test's own that starts such processes; the stops come in that stage, in the
native build and in the tests."""

import os
import re
import shutil
import signal
import subprocess
import sys
import threading
import time
import unittest
import uuid

SOURCE = os.environ["KEYCOUNT_SOURCE_DIR"]
WORK = os.environ["KEYCOUNT_TEST_DIR"]
NESTED = "KEYCOUNT_INTERRUPT_MARK" in os.environ
SUMMARY = re.compile(r"^(\d+) passed, (\d+) failed, (\d+) skipped$")
# Two servers that leave their parent, one of them deaf to SIGTERM, and a
# folder in the run's temporary folder; then the stage waits to be stopped.
FIRST_STAGE = ("setsid sleep 600 & setsid sh -c 'trap \"\" TERM; exec sleep 601' & "
               "mkdir \"$(mktemp -d)/held\" && echo first-stage-ready && sleep 600")


def marked_processes(mark):
    """The living processes whose environment holds the mark."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/environ", "rb") as environ:
                if f"KEYCOUNT_INTERRUPT_MARK={mark}".encode() not in environ.read().split(b"\0"):
                    continue
            with open(f"/proc/{entry}/stat") as stat:
                state = stat.read().rsplit(")", 1)[1].split()[0]
        except OSError:
            continue
        if state != "Z":
            found.append(entry)
    return found


class Run:
    """scripts/test core in the copy, its lines read as they come."""

    def __init__(self, checkout, tmp, first_stage):
        self.mark = uuid.uuid4().hex
        env = dict(os.environ, TMPDIR=tmp, KEYCOUNT_INTERRUPT_MARK=self.mark)
        env.pop("KEYCOUNT_TEST_FIRST_STAGE", None)
        if first_stage:
            env["KEYCOUNT_TEST_FIRST_STAGE"] = first_stage
        self.process = subprocess.Popen([os.path.join(checkout, "scripts", "test"), "core"],
                                        env=env, stdin=subprocess.DEVNULL,
                                        stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                        text=True, start_new_session=True,
                                        preexec_fn=self.signals_as_at_a_terminal)
        self.lines = []
        self.reader = threading.Thread(target=self.read, daemon=True)
        self.reader.start()

    @staticmethod
    def signals_as_at_a_terminal():
        """The stops at their defaults, as a shell at a terminal starts a
        command (this test's own runner may have them ignored)."""
        for number in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
            signal.signal(number, signal.SIG_DFL)

    def read(self):
        for line in self.process.stdout:
            self.lines.append(line.rstrip("\n"))

    def wait_for(self, start, timeout=120):
        """Waits for a line that starts with start."""
        deadline = time.monotonic() + timeout
        while not any(line.startswith(start) for line in self.lines):
            if time.monotonic() > deadline or self.process.poll() is not None:
                raise AssertionError(f"never saw {start!r}: {self.lines[-20:]}")
            time.sleep(0.05)

    def stop(self, number, whole_group):
        if whole_group:
            os.killpg(self.process.pid, number)
        else:
            self.process.send_signal(number)
        status = self.process.wait(timeout=60)
        self.reader.join(timeout=10)
        self.process.stdout.close()
        return status


@unittest.skipIf(NESTED, "the copy's own run of this test")
class InterruptTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        shutil.rmtree(WORK, ignore_errors=True)
        cls.checkout = os.path.join(WORK, "checkout")
        shutil.copytree(SOURCE, cls.checkout, symlinks=True,
                        ignore=shutil.ignore_patterns("build", ".git", "__pycache__"))

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(WORK, ignore_errors=True)

    def check_stop(self, wait_text, number, whole_group, first_stage=None, delay=0.0):
        tmp = os.path.join(WORK, "tmp")
        os.makedirs(tmp, exist_ok=True)
        run = Run(self.checkout, tmp, first_stage)
        try:
            run.wait_for(wait_text)
            time.sleep(delay)
            status = run.stop(number, whole_group)
        finally:
            if run.process.poll() is None:
                os.killpg(run.process.pid, signal.SIGKILL)
        self.assertEqual(marked_processes(run.mark), [], run.lines[-20:])
        self.assertEqual(os.listdir(tmp), [])
        self.assertNotEqual(status, 0)
        summary = SUMMARY.match(run.lines[-1])
        self.assertIsNotNone(summary, run.lines[-20:])
        self.assertGreaterEqual(int(summary.group(2)), 1)
        self.assertTrue(any(f"stopped by {signal.Signals(number).name}" in line
                            for line in run.lines), run.lines[-20:])

    def test_a_stop_in_the_first_stage_leaves_nothing(self):
        for number, whole_group in ((signal.SIGINT, True), (signal.SIGTERM, False),
                                    (signal.SIGHUP, False)):
            with self.subTest(signal=number.name, whole_group=whole_group):
                self.check_stop("first-stage-ready", number, whole_group, FIRST_STAGE)

    def test_a_stop_in_the_build_and_in_the_tests_leaves_nothing(self):
        shutil.rmtree(os.path.join(self.checkout, "build"), ignore_errors=True)
        with self.subTest("SIGTERM in the native build"):
            self.check_stop("test: the native build and its tests ...", signal.SIGTERM, False,
                            delay=1.0)
        with self.subTest("Ctrl+C in the tests"):
            self.check_stop("test: the tests of the native build", signal.SIGINT, True,
                            delay=3.0)


if __name__ == "__main__":
    sys.exit(unittest.main())
