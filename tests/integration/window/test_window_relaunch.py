"""Installing an update and restarting into it in the real window, against the release fake (see
CMakeLists.txt: this build of the program takes the update service from its arguments)."""
import json
import os
import shutil
import sys
import time

from test_window import ERROR_LINE, PROGRAM, WindowBase, danger_text, has_text, mean_brightness, wait_for, windows_of
from deadlines import scaled

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, ".."))
from release_service import ReleaseFake  # noqa: E402
from release_signing import MinisignKey, b64  # noqa: E402

MANIFEST = "/desktop/latest.json"
BUNDLE = "/files/quorvane_0.5.0_amd64.AppImage"
FILE_COMMENT = "timestamp:1715000000\tfile:quorvane_0.5.0_amd64.AppImage"
# The banner under the title bar, and its primary button (Install and restart, then Restart now).
BANNER = "1200x128+0+50"
PRIMARY = (1050, 113)
# With a relaunch failure: its notice under the notes, and the primary button beside it.
FAILURE = "900x80+30+185"
FAILED_PRIMARY = (1050, 171)


def restart_now_shown(path, y=PRIMARY[1]):
    # Above the label: the banner beside the button, the button itself.
    return (has_text(path, BANNER) and mean_brightness(path, "10x4+975+%d" % (y - 14)) > 0.8
            and mean_brightness(path, "10x4+1040+%d" % (y - 14)) < 0.5)


def children_of(pid):
    kids = []
    for task in os.listdir("/proc/%d/task" % pid):
        with open("/proc/%d/task/%s/children" % (pid, task)) as f:
            kids += [int(k) for k in f.read().split()]
    return kids


def stat_of(pid):
    """(state, start time) of a process, or None once it is gone."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            fields = f.read().rsplit(")", 1)[1].split()
    except OSError:
        return None
    return fields[0], int(fields[19])


def open_objects(pid):
    """The sockets and pipes the process holds beyond its standard streams: kernel objects that
    only an inherited descriptor can share with another program."""
    found = set()
    for fd in os.listdir("/proc/%d/fd" % pid):
        if int(fd) <= 2:
            continue
        try:
            target = os.readlink("/proc/%d/fd/%s" % (pid, fd))
        except OSError:
            continue
        if target.startswith(("socket:", "pipe:")):
            found.add(target)
    return found


class WindowRelaunchTest(WindowBase):
    @classmethod
    def setUpClass(cls):
        cls.fake = ReleaseFake()
        cls.key = MinisignKey()

    @classmethod
    def tearDownClass(cls):
        cls.fake.stop()
        shutil.rmtree(cls.key.folder, ignore_errors=True)

    def setUp(self):
        super().setUp()
        with open(os.path.join(self.env["XDG_CONFIG_HOME"], "com.quorvane.desktop", "settings.json"), "w") as f:
            json.dump({"updateCheckEnabled": True}, f)
        self.program = os.path.join(self.root, "bin", "quorvane")
        os.makedirs(os.path.dirname(self.program))
        with open(self.program, "w") as f:
            f.write("#!/bin/sh\necho old program\n")
        os.chmod(self.program, 0o755)

    def serve(self, bundle):
        manifest = json.dumps({"version": "0.5.0", "notes": "Faster listings.", "pub_date": None, "platforms": {
            "linux-x86_64": {"url": self.fake.url + BUNDLE, "signature": self.key.sign(bundle, FILE_COMMENT)}}}).encode()
        self.fake.routes({MANIFEST: {"body_b64": b64(manifest)}, MANIFEST + ".sig": {"text": self.key.sign(manifest, "timestamp:1")},
                          BUNDLE: {"body_b64": b64(bundle)}})

    def start_offered(self, name, bundle):
        """The program started with the fake's offer in its banner: (proc, err, window)."""
        self.serve(bundle)
        proc, err = self.start(name, ["--update-endpoint", self.fake.url + MANIFEST, "--update-public-key",
                                      self.key.public_key_text(), "--update-ca-file", self.fake.ca,
                                      "--update-install-path", self.program])
        window = self.main_window(proc, err)
        wait_for(lambda: MANIFEST + ".sig" in self.fake.requests(), "the first check")
        self.shot(name + "-available.png", lambda p: has_text(p, BANNER), "the update banner")
        return proc, err, window

    def install(self, proc, err, window, name, bundle):
        self.click(window, *PRIMARY)
        wait_for(lambda: "update installed; ready to relaunch" in self.text_of(err), "the install", limit=60)
        with open(self.program, "rb") as f:
            self.assertEqual(f.read(), bundle)
        # Restart now, narrower than Install and restart, once the page has the install's answer.
        self.shot(name + "-ready.png", restart_now_shown, "the ready banner")

    def test_restart_now_starts_the_installed_program_in_place_with_nothing_of_the_old_one(self):
        marker = os.path.join(self.root, "relaunched")
        # The new program is this one again, started through the installed file (exec keeps the process).
        bundle = ("#!/bin/sh\necho \"$$\" > '%s'\nexec '%s' \"$@\"\n" % (marker, PROGRAM)).encode()
        proc, err, window = self.start_offered("window-relaunch", bundle)
        self.install(proc, err, window, "window-relaunch", bundle)

        helpers = {pid: stat_of(pid) for pid in children_of(proc.pid)}
        self.assertTrue(helpers, "the page's helper processes")
        objects = open_objects(proc.pid)
        self.assertTrue(objects)
        checks = self.fake.requests().count(MANIFEST + ".sig")
        self.click(window, *PRIMARY)

        wait_for(lambda: os.path.exists(marker), "the installed program to start", limit=60)
        with open(marker) as f:
            self.assertEqual(int(f.read()), proc.pid)
        # The old window went with its X connection at the exec (the server may give the new one the same id).
        new_window = wait_for(lambda: windows_of(proc.pid), "the new program's window", limit=120)[-1]
        wait_for(lambda: self.fake.requests().count(MANIFEST + ".sig") > checks, "the new program's first check")
        self.shot("window-relaunched.png", lambda p: has_text(p, BANNER), "the new program's banner")
        self.assertIsNone(proc.poll())
        self.assertIn(new_window, windows_of(proc.pid))

        # Not one of the old page's helpers is left (running or a zombie), and no socket or pipe of
        # the old program passed into the new one.
        for pid in children_of(proc.pid):
            state = stat_of(pid)
            self.assertFalse(pid in helpers and state == helpers[pid], "old helper %d is still there" % pid)
            self.assertNotEqual(state and state[0], "Z", "zombie child %d" % pid)
        self.assertEqual(open_objects(proc.pid) & objects, set())

        log = self.text_of(err)
        self.assertIn("an update relaunch was requested", log)
        proc.send_signal(2)
        self.assertEqual(proc.wait(timeout=scaled(30)), 0)
        self.assertIsNone(ERROR_LINE.search(log), log)

    def test_a_relaunch_the_system_refuses_after_every_check_starts_this_version_again(self):
        # This program's ELF header and nothing more passes every check; only the exec fails.
        with open(PROGRAM, "rb") as f:
            bundle = f.read(64)
        proc, err, window = self.start_offered("window-relaunch-exec", bundle)
        self.install(proc, err, window, "window-relaunch-exec", bundle)
        checks = self.fake.requests().count(MANIFEST + ".sig")
        self.click(window, *PRIMARY)
        wait_for(lambda: "could not relaunch Quorvane: could not start the program again: Exec format error; "
                 "starting this version again" in self.text_of(err), "the failed exec")
        wait_for(lambda: "the sync scheduler started" in self.text_of(err).split("starting this version again", 1)[1],
                 "the program started again", limit=120)
        wait_for(lambda: windows_of(proc.pid), "its window", limit=120)
        wait_for(lambda: self.fake.requests().count(MANIFEST + ".sig") > checks, "its first check")
        self.shot("window-relaunch-exec.png", lambda p: has_text(p, BANNER), "its banner")
        self.assertIsNone(proc.poll())
        proc.send_signal(2)
        self.assertEqual(proc.wait(timeout=scaled(30)), 0)

    def test_a_relaunch_into_a_file_that_cannot_run_keeps_the_window_with_the_update_ready(self):
        bundle = b"not a program\n"
        proc, err, window = self.start_offered("window-relaunch-refused", bundle)
        self.install(proc, err, window, "window-relaunch-refused", bundle)

        self.click(window, *PRIMARY)
        wait_for(lambda: "will not relaunch Quorvane: the program is not in a form this system runs" in self.text_of(err),
                 "the refused relaunch")
        # The banner shows the failure under the update, still ready: Restart now (moved down beside
        # the notice) is asked again.
        self.shot("window-relaunch-refused.png", lambda p: danger_text(p, FAILURE) and restart_now_shown(p, FAILED_PRIMARY[1]),
                  "the banner with the failure")
        self.assertIsNone(proc.poll())
        self.assertEqual(windows_of(proc.pid), [window])
        self.click(window, *FAILED_PRIMARY)
        wait_for(lambda: self.text_of(err).count("will not relaunch Quorvane") == 2, "the second Restart now")
        self.assertIsNone(proc.poll())

        proc.send_signal(2)
        self.assertEqual(proc.wait(timeout=scaled(30)), 0)


if __name__ == "__main__":
    import unittest
    unittest.main()
