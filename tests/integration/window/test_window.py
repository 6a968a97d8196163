"""The real window: build/quorvane under Xvfb and a private session bus (see CMakeLists.txt)."""
import os
import re
import shutil
import signal
import subprocess
import tempfile
import time
import unittest

PROGRAM = os.environ["QV_PROGRAM"]
SHOTS = os.environ.get("QV_WINDOW_SHOTS", tempfile.gettempdir())
ERROR_LINE = re.compile(r"^\[page (error|warn)[^\]]*\]|Content-Security-Policy|Refused to", re.M)


def wait_for(predicate, what, limit=30.0):
    # Polls until the condition holds; the limit only bounds a hung program.
    end = time.monotonic() + limit
    while time.monotonic() < end:
        value = predicate()
        if value:
            return value
        time.sleep(0.2)
    raise AssertionError("gave up waiting for " + what)


def windows_of(pid):
    out = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(pid)],
                         capture_output=True, text=True).stdout
    return out.split()


def screenshot(name):
    path = os.path.join(SHOTS, name)
    subprocess.run(["import", "-window", "root", path], check=True)
    return path


def has_text(path, geometry):
    # Dark pixels in a light header strip: some text was rendered there.
    out = subprocess.run(["convert", path, "-crop", geometry, "-colorspace", "Gray", "-format", "%[fx:minima]", "info:"],
                         capture_output=True, text=True, check=True).stdout
    return float(out) < 0.5


class WindowTest(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="qv-window-")
        run_dir = os.path.join(self.root, "run")
        os.mkdir(run_dir, 0o700)
        self.env = dict(os.environ, HOME=os.path.join(self.root, "home"), XDG_RUNTIME_DIR=run_dir,
                        XDG_DATA_HOME=os.path.join(self.root, "data"),
                        XDG_CONFIG_HOME=os.path.join(self.root, "config"),
                        XDG_CACHE_HOME=os.path.join(self.root, "cache"),
                        WEBKIT_DISABLE_COMPOSITING_MODE="1", QV_FORWARD_CONSOLE="1", NO_COLOR="1",
                        AWS_EC2_METADATA_DISABLED="true")
        os.mkdir(self.env["HOME"])
        self.processes = []

    def tearDown(self):
        for proc in self.processes:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
        shutil.rmtree(self.root, ignore_errors=True)

    def start(self, name):
        err = open(os.path.join(self.root, name + ".err"), "w+")
        proc = subprocess.Popen([PROGRAM], env=self.env, stdout=subprocess.DEVNULL, stderr=err)
        self.processes.append(proc)
        return proc, err

    @staticmethod
    def text_of(err):
        err.flush()
        with open(err.name) as f:
            return f.read()

    def test_loads_refuses_a_second_instance_and_quits_on_sigterm(self):
        first, first_err = self.start("first")
        wait_for(lambda: windows_of(first.pid), "the main window")
        wait_for(lambda: "the sync scheduler started" in self.text_of(first_err), "the set-up to finish")
        # The header shows the version only once app_info has answered through the bridge.
        wait_for(lambda: has_text(screenshot("window-first.png"), "160x38+1040+0"), "the version in the header")

        second, second_err = self.start("second")
        dialog = wait_for(lambda: windows_of(second.pid), "the refusal dialog")
        screenshot("window-refusal.png")
        subprocess.run(["xdotool", "windowfocus", "--sync", dialog[-1], "key", "Return"], check=True)
        self.assertEqual(second.wait(timeout=30), 0)
        refusal = self.text_of(second_err)
        self.assertIn("Quorvane is already running. Open it from the system tray / menu bar.", refusal)
        self.assertNotIn("stopping sync", refusal)

        first.send_signal(signal.SIGTERM)
        self.assertEqual(first.wait(timeout=30), 0)
        log = self.text_of(first_err)
        self.assertEqual(log.count("stopping sync"), 1, log)
        self.assertIn('why="a quit was requested"', log)
        self.assertIsNone(ERROR_LINE.search(log), log)
        self.assertIsNone(ERROR_LINE.search(refusal), refusal)

    def test_quits_on_sigint_as_on_quit(self):
        proc, err = self.start("interrupted")
        wait_for(lambda: windows_of(proc.pid), "the main window")
        wait_for(lambda: "the sync scheduler started" in self.text_of(err), "the set-up to finish")
        proc.send_signal(signal.SIGINT)
        self.assertEqual(proc.wait(timeout=30), 0)
        log = self.text_of(err)
        self.assertEqual(log.count("stopping sync"), 1, log)
        self.assertIn('why="a quit was requested"', log)
        self.assertIsNone(ERROR_LINE.search(log), log)


if __name__ == "__main__":
    unittest.main()
