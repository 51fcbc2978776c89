"""keycount in xterm.js, the terminal of VS Code, JupyterLab, code-server
and the browser IDEs: headless Chromium runs it, real key events are typed
into the page, and keycount runs on a pty behind it (../xtermjs/drive.js).
Every key counts as on a Windows console, no reply of the terminal's
becomes a code, and a paste of 10,000 characters is exact."""

import json
import os
import shutil
import subprocess
import tempfile
import unittest

import programs

MODULES = os.environ.get("XTERMJS_MODULES", "")
CHROMIUM = shutil.which("chromium")
DRIVER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "xtermjs", "drive.js")
MISSING = [what for what, there in [("chromium", CHROMIUM), ("node", shutil.which("node")),
                                    ("the xterm.js modules", os.path.isdir(MODULES))] if not there]


@unittest.skipIf(programs.ON_WINE, "the POSIX reader in a browser's terminal")
@unittest.skipIf(MISSING, f"not installed: {', '.join(MISSING)}")
class XtermJsTest(unittest.TestCase):
    def test_keys_a_paste_and_esc_in_xterm_js(self):
        # Chromium keeps settings and caches in the home: one of the test's own.
        with tempfile.TemporaryDirectory() as home:
            env = dict(os.environ, NODE_PATH=MODULES, HOME=home,
                       XDG_CONFIG_HOME=os.path.join(home, ".config"),
                       XDG_CACHE_HOME=os.path.join(home, ".cache"),
                       XDG_DATA_HOME=os.path.join(home, ".local", "share"))
            driven = subprocess.run(["node", DRIVER, programs.keycount()[0], CHROMIUM], env=env,
                                    capture_output=True, text=True, timeout=240)
        self.assertEqual(driven.returncode, 0, driven.stderr)
        result = json.loads(driven.stdout)
        for key in result["keys"]:
            self.assertEqual(key["count"], key["expected"], key["key"])
        self.assertEqual(result["paste"], result["expected"])
        self.assertFalse(result["shown_replies"], "a reply reached the screen")
        self.assertEqual(result["status"], programs.exit_status(result["expected"]))
        print(f"\nxterm.js: Esc to exit {result['esc_ms']} ms")


if __name__ == "__main__":
    unittest.main()
