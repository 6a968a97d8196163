"""The real window: build/quorvane under Xvfb and a private session bus (see CMakeLists.txt)."""
import glob
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from deadlines import scaled  # noqa: E402

PROGRAM = os.environ["QV_PROGRAM"]
SHOTS = os.environ.get("QV_WINDOW_SHOTS", tempfile.gettempdir())
ERROR_LINE = re.compile(r"^\[page (error|warn)[^\]]*\]|Content-Security-Policy|Refused to", re.M)


def wait_for(predicate, what, limit=90.0):
    # Polls until the condition holds; the limit only bounds a hung program (a machine busy with
    # other work has taken more than 30 s to start the program or to draw a dialog).
    end = time.monotonic() + scaled(limit)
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


def window_named(pid, title):
    """The program's visible window of that title: a chooser, never a pop-up of the page (such as
    an input's suggestions), which is a window of the program too."""
    for window in windows_of(pid):
        name = subprocess.run(["xdotool", "getwindowname", window], capture_output=True, text=True).stdout.strip()
        if name == title:
            return window
    return None


def screenshot(name):
    path = os.path.join(SHOTS, name)
    subprocess.run(["import", "-window", "root", path], check=True)
    return path


def focused_on(window):
    """Gives the window the keyboard focus; true only if it has it now."""
    if subprocess.run(["xdotool", "windowfocus", "--sync", window], capture_output=True).returncode != 0:
        return False
    found = subprocess.run(["xdotool", "getwindowfocus"], capture_output=True, text=True)
    return found.returncode == 0 and found.stdout.strip() == str(window)


def wait_gone(predicate, seconds):
    end = time.monotonic() + scaled(seconds)
    while time.monotonic() < end:
        if predicate():
            return True
        time.sleep(0.1)
    return predicate()


def mean_brightness(path, geometry):
    out = subprocess.run(["convert", path, "-crop", geometry, "-colorspace", "Gray", "-format", "%[fx:mean]", "info:"],
                         capture_output=True, text=True, check=True).stdout
    return float(out)


def danger_text(path, geometry):
    # Text in the danger colour: red clearly above green there.
    out = subprocess.run(["convert", path, "-crop", geometry, "-format", "%[fx:maxima.r-minima.g]", "info:"],
                         capture_output=True, text=True, check=True).stdout
    return float(out) > 0.3


def warning_text(path, geometry):
    # The warning colour: strong red beside a blue channel near zero (the accent blue stays far above).
    out = subprocess.run(["convert", path, "-crop", geometry, "-format", "%[fx:maxima.r-minima.b]", "info:"],
                         capture_output=True, text=True, check=True).stdout
    return float(out) > 0.6


def has_text(path, geometry):
    # Dark pixels beside light ones in the strip: some text was rendered there (a window that is
    # still black has no light pixels).
    out = subprocess.run(["convert", path, "-crop", geometry, "-colorspace", "Gray", "-format", "%[fx:minima] %[fx:maxima]",
                          "info:"], capture_output=True, text=True, check=True).stdout
    darkest, lightest = map(float, out.split())
    return darkest < 0.5 < lightest


class WindowBase(unittest.TestCase):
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
        # No window test may ask the built-in update endpoint.
        config = os.path.join(self.env["XDG_CONFIG_HOME"], "com.quorvane.desktop")
        os.makedirs(config)
        with open(os.path.join(config, "settings.json"), "w") as f:
            json.dump({"updateCheckEnabled": False}, f)
        self.processes = []

    def tearDown(self):
        for proc in self.processes:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
        # The program's logs stay beside the screenshots, for a failure seen only in CI.
        for log in glob.glob(os.path.join(self.root, "*.err")):
            shutil.copy(log, os.path.join(SHOTS, os.path.basename(log)))
        shutil.rmtree(self.root, ignore_errors=True)

    def start(self, name, args=()):
        # A loaded CI machine has, rarely, refused the program its first X connection although the
        # display had served the suite's other clients; that start is tried once more.
        for attempt in range(2):
            err = open(os.path.join(self.root, name + ".err"), "w+")
            proc = subprocess.Popen([PROGRAM, *args], env=self.env, stdout=subprocess.DEVNULL, stderr=err)
            self.processes.append(proc)
            if attempt == 1 or not self.display_refused(proc, err):
                return proc, err
            display = subprocess.run(["xdotool", "getdisplaygeometry"], capture_output=True, text=True)
            print("window test: GTK could not open the display for %s (the display answers: %r); starting it again"
                  % (name, (display.stdout + display.stderr).strip()), file=sys.stderr, flush=True)
            err.close()

    def display_refused(self, proc, err):
        """Waits until the program is past its GTK start: true if that start failed."""
        end = time.monotonic() + scaled(60)
        while time.monotonic() < end and proc.poll() is None and " INFO " not in self.text_of(err):
            time.sleep(0.05)
        if proc.poll() is None:
            return False
        proc.wait()
        return "GTK could not be initialised" in self.text_of(err)

    def main_window(self, proc, err, limit=120.0):
        # The window's id; a program that never shows one fails with its exit status and log.
        end = time.monotonic() + scaled(limit)
        while time.monotonic() < end:
            found = windows_of(proc.pid)
            if found:
                return found[-1]
            if proc.poll() is not None:
                break
            time.sleep(0.2)
        tail = "\n".join(self.text_of(err).splitlines()[-60:])
        state = "running" if proc.poll() is None else "exited with %s" % proc.returncode
        raise AssertionError("gave up waiting for the main window (the program %s); its log ends:\n%s" % (state, tail))

    @staticmethod
    def text_of(err):
        err.flush()
        with open(err.name) as f:
            return f.read()

    def start_fake(self, access_key, secret_key):
        # The project's S3 fake on loopback with one key, stopped after the program is.
        import sys
        sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "fakes"))
        from harness import run_in_thread
        from s3_fake import S3Server
        fake_cm = run_in_thread(S3Server, {"keys": [
            {"access_key": access_key, "secret_key": secret_key, "account": "111122223333"}]})
        fake = fake_cm.__enter__()
        self.addCleanup(fake_cm.__exit__, None, None, None)
        return fake

    def for_accounts(self):
        # Anything not on loopback would go to a dead proxy, so a slip of the keyboard (an account
        # added without its endpoint) cannot reach the internet.
        self.env.update(HTTPS_PROXY="http://127.0.0.1:9", HTTP_PROXY="http://127.0.0.1:9",
                        https_proxy="http://127.0.0.1:9", http_proxy="http://127.0.0.1:9",
                        NO_PROXY="127.0.0.1,localhost", no_proxy="127.0.0.1,localhost")
        # The Secret Service of this display session, so the keys are stored as a user's would be.
        subprocess.run(["gnome-keyring-daemon", "--unlock", "--components=secrets"], input="pw", text=True,
                       env=self.env, capture_output=True, check=True)

    def keys(self, window, *names):
        subprocess.run(["xdotool", "windowfocus", "--sync", window, "key", "--delay", "60", *names], check=True)

    def click(self, window, x, y):
        subprocess.run(["xdotool", "windowfocus", "--sync", window, "mousemove", "--window", window, str(x), str(y),
                        "click", "1"], check=True)

    def pick(self, proc, picker, path, folder=False):
        # The path goes into the picker's location entry (Ctrl+L, then all of it replaced); a busy
        # machine may drop keys sent while the dialog is still setting up, so it is sent again.
        # A folder chooser opens on Recent, which takes no typed folder, so it goes Home first; the
        # completion it offers after the folder's name ("/" or a subfolder) is deleted before Return.
        for _ in range(4):
            if folder:
                subprocess.run(["xdotool", "windowfocus", "--sync", picker, "key", "alt+Home"], capture_output=True)
            subprocess.run(["xdotool", "windowfocus", "--sync", picker, "key", "--delay", "100", "ctrl+l", "ctrl+a"],
                           capture_output=True)
            subprocess.run(["xdotool", "windowfocus", "--sync", picker, "type", "--delay", "20", path], capture_output=True)
            for _ in range(3):
                # A Return sent after the picker closed lands in the window, whose folder button has
                # the focus again, and opens a new picker: a slow close is waited for, not retried.
                if picker not in windows_of(proc.pid):
                    return
                # Keys go to the focused window: if the picker is already closing, its focus
                # fails and the keys would reach the window, so none are sent.
                if focused_on(picker):
                    subprocess.run(["xdotool", "key", *(["Delete"] if folder else []), "Return"], capture_output=True)
                if wait_gone(lambda: picker not in windows_of(proc.pid), 12.0):
                    return
        screenshot("window-picker-stuck.png")
        self.fail("the picker did not take " + path)

    def type(self, window, text):
        subprocess.run(["xdotool", "windowfocus", "--sync", window, "type", "--delay", "20", text], check=True)

    def shot(self, name, check, what):
        # Renders settle on their own time; the condition is polled on fresh screenshots, and the
        # one kept is taken once two in a row are the same (a few tries, for animated skeletons).
        path = wait_for(lambda: (lambda p: p if check(p) else None)(screenshot(name)), what)
        previous = None
        for _ in range(10):
            with open(path, "rb") as f:
                current = f.read()
            if current == previous:
                break
            previous = current
            time.sleep(0.3)
            screenshot(name)
        return path

    def fill_access_key_account(self, window, name, key, secret, url):
        """In an open Add account dialog whose name field has the focus: the Access key tab, the
        keys, the region and a custom endpoint, then Add account."""
        self.type(window, name)
        # Back to the tab strip, one tab to the right (Access key), then through the fields in order.
        self.keys(window, "shift+Tab", "Right", "Tab", "Tab")
        self.type(window, key)
        self.keys(window, "Tab")
        self.type(window, secret)
        self.keys(window, "Tab", "Tab")
        self.type(window, "us-east-1")
        # The endpoint part opens with Space on its summary.
        self.keys(window, "Tab", "space", "Tab")
        self.type(window, url + "/")

    def connected_window(self, name, label, key, secret):
        """The program started on first run, with an access-key account for self.fake added by
        keyboard and connected: (proc, err, window)."""
        proc, err = self.start(name)
        window = self.main_window(proc, err)
        wait_for(lambda: "the sync scheduler started" in self.text_of(err), "the set-up to finish", limit=120)
        self.shot("window-%s-first-run.png" % name, lambda p: has_text(p, "420x160+520+130"), "the first-run invitation")
        self.keys(window, "ctrl+b", "ctrl+b", "Tab", "Tab", "Tab", "Tab", "Tab", "space")
        self.shot("window-%s-add-account.png" % name, lambda p: mean_brightness(p, "1200x800+0+0") < 0.8, "the dialog's scrim")
        self.fill_access_key_account(window, label, key, secret, self.fake.url)
        self.submit_account(window)
        wait_for(lambda: "connected an account context" in self.text_of(err), "the account to connect")
        return proc, err, window

    def finish(self, proc, err, secret):
        # SIGTERM quits as the window's Quit does; the log holds no page error and no secret.
        proc.send_signal(signal.SIGTERM)
        self.assertEqual(proc.wait(timeout=scaled(30)), 0)
        log = self.text_of(err)
        self.assertIsNone(ERROR_LINE.search(log), log)
        self.assertNotIn(secret, log)

    def submit_account(self, window):
        # Past the path-style box and Cancel to the submit button.
        self.keys(window, "Tab", "Tab", "Tab", "space")



class WindowTest(WindowBase):
    def test_loads_refuses_a_second_instance_and_quits_on_sigterm(self):
        first, first_err = self.start("first")
        self.main_window(first, first_err)
        wait_for(lambda: "the sync scheduler started" in self.text_of(first_err), "the set-up to finish")
        # The title bar draws its buttons once the page has rendered through the bridge.
        wait_for(lambda: has_text(screenshot("window-first.png"), "160x38+1040+0"), "the title bar's buttons")

        second, second_err = self.start("second")
        dialog = wait_for(lambda: windows_of(second.pid), "the refusal dialog")
        screenshot("window-refusal.png")
        subprocess.run(["xdotool", "windowfocus", "--sync", dialog[-1], "key", "Return"], check=True)
        self.assertEqual(second.wait(timeout=scaled(30)), 0)
        refusal = self.text_of(second_err)
        self.assertIn("Quorvane is already running. Open it from the system tray / menu bar.", refusal)
        self.assertNotIn("stopping sync", refusal)

        first.send_signal(signal.SIGTERM)
        self.assertEqual(first.wait(timeout=scaled(30)), 0)
        log = self.text_of(first_err)
        self.assertEqual(log.count("stopping sync"), 1, log)
        self.assertIn('why="a quit was requested"', log)
        self.assertIsNone(ERROR_LINE.search(log), log)
        self.assertIsNone(ERROR_LINE.search(refusal), refusal)

    def test_quits_on_sigint_as_on_quit(self):
        proc, err = self.start("interrupted")
        self.main_window(proc, err)
        wait_for(lambda: "the sync scheduler started" in self.text_of(err), "the set-up to finish")
        proc.send_signal(signal.SIGINT)
        self.assertEqual(proc.wait(timeout=scaled(30)), 0)
        log = self.text_of(err)
        self.assertEqual(log.count("stopping sync"), 1, log)
        self.assertIn('why="a quit was requested"', log)
        self.assertIsNone(ERROR_LINE.search(log), log)


def region_difference(before, after, geometry, darken=1.0):
    # Mean difference over the strip between two screenshots, the first darkened as a scrim would.
    out = subprocess.run(["convert", "(", before, "-crop", geometry, "+repage", "-evaluate", "multiply", str(darken), ")",
                          "(", after, "-crop", geometry, "+repage", ")", "-compose", "difference", "-composite",
                          "-colorspace", "Gray", "-format", "%[fx:mean]", "info:"],
                         capture_output=True, text=True, check=True).stdout
    return float(out)


class WindowTooltipTest(WindowBase):
    # The sidebar's "+ Add account" button on first run, and the strip below it where a tip is drawn.
    ADD_BUTTON = (196, 75)
    TIP_STRIP = "110x24+196+93"

    def test_a_hover_tip_is_gone_once_the_add_account_dialog_opens(self):
        proc, err = self.start("tooltip")
        window = self.main_window(proc, err)
        wait_for(lambda: "the sync scheduler started" in self.text_of(err), "the set-up to finish")
        # The pointer rests away from anything with a title, for the picture without a tip.
        subprocess.run(["xdotool", "mousemove", "--window", window, "600", "500"], check=True)
        rest = self.shot("window-tooltip-rest.png", lambda p: has_text(p, "240x80+0+90"), "the sidebar's hint")

        subprocess.run(["xdotool", "mousemove", "--window", window, *map(str, self.ADD_BUTTON)], check=True)
        hovered = self.shot("window-tooltip-hover.png", lambda p: region_difference(rest, p, self.TIP_STRIP) > 0.03,
                            "a tip below the button")
        # The tip is the page's own: no native tooltip, a pop-up window of the program that stays
        # above dialogs and menus, is mapped.
        self.assertEqual(windows_of(proc.pid), [window], "a native tooltip window is mapped")
        self.click(window, *self.ADD_BUTTON)
        opened = self.shot("window-tooltip-dialog.png", lambda p: mean_brightness(p, "1200x800+0+0") < 0.8,
                           "the dialog's scrim")
        # No pop-up of the program's own (a native tooltip) is mapped over the dialog, and the strip
        # shows only the sidebar under the scrim, with no tip drawn there.
        self.assertEqual(windows_of(proc.pid), [window], "a native tooltip window is mapped over the dialog")
        self.assertLess(region_difference(rest, opened, self.TIP_STRIP, darken=0.55), 0.03,
                        "a tip is drawn above the dialog (%s, %s)" % (hovered, opened))
        proc.send_signal(signal.SIGTERM)
        self.assertEqual(proc.wait(timeout=scaled(30)), 0)
        self.assertIsNone(ERROR_LINE.search(self.text_of(err)), self.text_of(err))


class MotoPeer:
    """moto with one IAM user allowed everything, and two buckets written with its key."""

    def __init__(self):
        import boto3  # the suite runs under the Python that has boto3 and moto
        sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
        from fake_peer import MotoPeer as Peer
        # No signature check: moto 5.2.1 refuses a signed query value holding "/" (boto3's own
        # folder listings too), and the window lists folders; the fake checks signatures elsewhere.
        self.peer = Peer(signatures=False, env={"AWS_EC2_METADATA_DISABLED": "true"})
        self.url, self.key, self.secret = self.peer.url, self.peer.key, self.peer.secret
        s3 = boto3.client("s3", endpoint_url=self.url, region_name="us-east-1",
                          aws_access_key_id=self.key, aws_secret_access_key=self.secret)
        for bucket in ("photos", "reports"):
            s3.create_bucket(Bucket=bucket)
            s3.put_object(Bucket=bucket, Key="readme.txt", Body=b"hello")

    def stop(self):
        self.peer.stop()


class WindowFlowTest(WindowBase):
    """The window driven by keyboard against moto: first run, Add account, a connected account
    with a bucket open in split view, and the dark theme. Each screenshot is also checked for
    what must be on it, so a blank or unstyled window fails."""

    def setUp(self):
        super().setUp()
        self.moto = MotoPeer()
        self.for_accounts()

    def tearDown(self):
        super().tearDown()
        self.moto.stop()


    def test_first_run_add_account_connect_split_and_dark(self):
        proc, err = self.start("flow")
        window = self.main_window(proc, err)
        wait_for(lambda: "the sync scheduler started" in self.text_of(err), "the set-up to finish")
        # First run: the pane invites to add an account; the sidebar holds its hint.
        self.shot("window-first-run.png", lambda p: has_text(p, "420x160+520+130") and has_text(p, "240x80+0+90"), "the first-run invitation")

        # Ctrl+B twice leaves the sidebar open with the focus on its button; five Tabs reach Add account.
        self.keys(window, "ctrl+b", "ctrl+b", "Tab", "Tab", "Tab", "Tab", "Tab", "space")
        self.shot("window-add-account-empty.png", lambda p: mean_brightness(p, "1200x800+0+0") < 0.8, "the dialog's scrim")
        self.fill_access_key_account(window, "Moto keys", self.moto.key, self.moto.secret, self.moto.url)
        # The endpoint field, opened and filled, sits below the summary.
        self.shot("window-add-account.png", lambda p: has_text(p, "300x20+320+676"), "the filled endpoint field")
        self.submit_account(window)
        wait_for(lambda: "connected an account context" in self.text_of(err), "the account to connect")

        def badge_green(path):
            out = subprocess.run(["convert", path, "-crop", "80x14+22+193", "-format", "%[fx:mean.g-mean.r]", "info:"],
                                 capture_output=True, text=True, check=True).stdout
            return float(out) > 0.05
        self.shot("window-connected.png", lambda p: badge_green(p) and has_text(p, "200x40+10+290"),
                  "the Connected badge and the bucket list")

        # The focus came back to Add account: past the account, Reconnect, Manage locations and Remove
        # to the first bucket.
        self.keys(window, "Tab", "Tab", "Tab", "Tab", "Tab", "space", "ctrl+backslash")

        def split_on(path):
            # The active left pane carries the accent outline along its start edge, seen beside its
            # header (below it the focused grid draws its own edge).
            out = subprocess.run(["convert", path, "-crop", "2x70+272+60", "-format", "%[fx:mean.b-mean.r]", "info:"],
                                 capture_output=True, text=True, check=True).stdout
            return float(out) > 0.2
        self.shot("window-split.png", split_on, "split view with the left pane active")

        # The theme button is the fourth in the title bar; the menu's third entry is Dark.
        self.keys(window, "ctrl+b", "ctrl+b", "Tab", "Tab", "Tab", "Down", "Down", "Down", "Return")
        self.shot("window-dark.png", lambda p: mean_brightness(p, "300x200+800+500") < 0.3, "the dark theme")

        proc.send_signal(signal.SIGTERM)
        self.assertEqual(proc.wait(timeout=scaled(30)), 0)
        log = self.text_of(err)
        self.assertIsNone(ERROR_LINE.search(log), log)
        self.assertNotIn(self.moto.secret, log)


if __name__ == "__main__":
    unittest.main()
