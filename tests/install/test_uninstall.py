"""scripts/uninstall after `cmake --install`: it removes the files the
install wrote and the folders it made, and leaves every folder, link and
file that was there before. The prefixes live in the build folder: one
plays root's /usr/local on Debian, whose folders are there before any
install, one a user's fresh ~/.local."""

import os
import shutil
import subprocess
import unittest

BUILD = os.environ["KEYCOUNT_BUILD_DIR"]
SOURCE = os.environ["KEYCOUNT_SOURCE_DIR"]
WORK = os.environ["KEYCOUNT_TEST_DIR"]
INSTALLED = ["bin/keycount", "bin/keycount_intro", "share/man/man1/keycount.1.gz",
             "share/man/man1/keycount_intro.1.gz", "share/doc/keycount/copyright"]


def debian_usr_local(root):
    """The folders of a Debian 12 /usr/local, with its man -> share/man."""
    for folder in ("bin", "etc", "games", "include", "lib", "sbin", "src", "share/man"):
        os.makedirs(os.path.join(root, folder))
    os.symlink("share/man", os.path.join(root, "man"))


def tree(root):
    """Every path under root, each with what a link points to."""
    found = []
    for folder, folders, files in os.walk(root):
        for name in folders + files:
            path = os.path.join(folder, name)
            link = os.readlink(path) if os.path.islink(path) else None
            found.append((os.path.relpath(path, root), link))
    return sorted(found)


class UninstallTest(unittest.TestCase):
    def setUp(self):
        shutil.rmtree(WORK, ignore_errors=True)
        os.makedirs(WORK)
        for record in ("install_manifest.txt", "install_folders.txt"):
            if os.path.exists(os.path.join(BUILD, record)):
                os.remove(os.path.join(BUILD, record))
        self.addCleanup(shutil.rmtree, WORK, ignore_errors=True)

    def install(self, prefix):
        subprocess.run(["cmake", "--install", BUILD, "--prefix", prefix], check=True,
                       stdout=subprocess.DEVNULL)
        for path in INSTALLED:
            self.assertTrue(os.path.isfile(os.path.join(prefix, path)), path)

    def uninstall(self):
        return subprocess.run([os.path.join(SOURCE, "scripts", "uninstall"), BUILD],
                              capture_output=True, text=True, check=True).stderr

    def test_leaves_the_prefix_as_it_was(self):
        # (case, the prefix's root, what is there before, installs)
        cases = [
            ("root's /usr/local", "usr/local", debian_usr_local, 1),
            ("root's /usr/local, installed twice", "usr/local", debian_usr_local, 2),
            ("a user's fresh ~/.local", "home/.local", lambda root: None, 1),
            ("a user's fresh ~/.local, installed twice", "home/.local", lambda root: None, 2),
        ]
        for case, prefix, make_before, installs in cases:
            with self.subTest(case):
                top = os.path.join(WORK, prefix.split("/")[0])
                prefix = os.path.join(WORK, prefix)
                os.makedirs(os.path.dirname(prefix))
                make_before(prefix)
                before = tree(top)
                for _ in range(installs):
                    self.install(prefix)
                self.uninstall()
                self.assertEqual(tree(top), before)
                shutil.rmtree(top)

    def test_keeps_a_made_folder_that_holds_something_else(self):
        prefix = os.path.join(WORK, "home", ".local")
        self.install(prefix)
        other = os.path.join(prefix, "bin", "other-program")
        open(other, "w").close()
        said = self.uninstall()
        self.assertEqual(tree(os.path.join(WORK, "home")),
                         [(".local", None), (".local/bin", None), (".local/bin/other-program", None)])
        self.assertIn(f"{os.path.join(prefix, 'bin')} is kept", said)

    def test_says_when_nothing_was_installed(self):
        failed = subprocess.run([os.path.join(SOURCE, "scripts", "uninstall"), BUILD],
                                capture_output=True, text=True)
        self.assertEqual(failed.returncode, 1)
        self.assertIn("nothing was installed", failed.stderr)


if __name__ == "__main__":
    unittest.main()
