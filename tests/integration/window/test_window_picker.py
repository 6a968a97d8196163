"""The real window with its file picker left open longer than WebKit keeps its shared script
context unused (about ten seconds): the reply that waits for the picker still reaches the page,
the program keeps running, and the file picked last is uploaded (see CMakeLists.txt)."""
import os
import signal
import time
import unittest

from test_window import ERROR_LINE, WindowBase, has_text, mean_brightness, screenshot, wait_for, window_named, windows_of
from deadlines import scaled


PICKER_KEY = "AKIAPICKERWINDOW0000"
PICKER_SECRET = "picker-window-secret-0001"
HELD_SECONDS = 15


class WindowPickerTest(WindowBase):
    def setUp(self):
        super().setUp()
        self.for_accounts()
        self.fake = self.start_fake(PICKER_KEY, PICKER_SECRET)
        self.fake.control.call("POST", "s3/buckets", {"name": "inbox"})
        self.fake.control.call("POST", "s3/objects", {"bucket": "inbox", "key": "first.txt", "body": "already here"})
        self.upload = os.path.join(self.root, "held-upload.txt")
        with open(self.upload, "w") as f:
            f.write("picked after a long wait")

    def inbox_keys(self):
        return sorted(self.fake.control.call("GET", "s3/state")["buckets"]["inbox"]["objects"])

    def open_picker(self, proc, window):
        self.keys(window, "ctrl+u")
        return wait_for(lambda: window_named(proc.pid, "Choose files to upload"), "the file picker", limit=60)

    def hold(self, proc, err):
        # No message crosses the bridge meanwhile, so WebKit drops its idle context under the reply.
        end = time.monotonic() + HELD_SECONDS
        while time.monotonic() < end:
            if proc.poll() is not None:
                tail = "\n".join(self.text_of(err).splitlines()[-40:])
                self.fail("the program ended with %s while the picker was open; its log ends:\n%s" % (proc.returncode, tail))
            time.sleep(0.5)

    def test_replies_held_past_the_idle_context_drop_reach_the_page(self):
        proc, err = self.start("picker")
        window = self.main_window(proc, err)
        wait_for(lambda: "the sync scheduler started" in self.text_of(err), "the set-up to finish")
        self.shot("window-picker-first-run.png", lambda p: has_text(p, "420x160+520+130"), "the first-run invitation")
        self.keys(window, "ctrl+b", "ctrl+b", "Tab", "Tab", "Tab", "Tab", "Tab", "space")
        self.shot("window-picker-add-account.png", lambda p: mean_brightness(p, "1200x800+0+0") < 0.8, "the dialog's scrim")
        self.fill_access_key_account(window, "Inbox", PICKER_KEY, PICKER_SECRET, self.fake.url)
        self.submit_account(window)
        wait_for(lambda: "connected an account context" in self.text_of(err), "the account to connect")
        # Past the account's buttons to the bucket, which opens.
        self.keys(window, "Tab", "Tab", "Tab", "Tab", "Tab", "space")
        self.shot("window-picker-bucket.png", lambda p: has_text(p, "300x60+280+180"), "the bucket's rows")

        for attempt in range(2):
            # A reply held past the drop comes back in the dropped context...
            picker = self.open_picker(proc, window)
            self.hold(proc, err)
            self.keys(picker, "Escape")
            wait_for(lambda: picker not in windows_of(proc.pid), "the picker to close")
            # ...then a call answered at once starts a new one, which WebKit drops again once idle.
            picker = self.open_picker(proc, window)
            self.keys(picker, "Escape")
            wait_for(lambda: picker not in windows_of(proc.pid), "the picker to close")
            self.hold(proc, err)
            self.assertIsNone(proc.poll(), "the program ended after round %d" % (attempt + 1))

        # The third time a file is picked: its grant travels back in the held reply, and the upload
        # it confirms lands in the bucket.
        picker = self.open_picker(proc, window)
        self.hold(proc, err)
        self.keys(picker, "ctrl+l")
        time.sleep(1)  # the location field opens on the next frames
        self.type(picker, self.upload)
        time.sleep(1)  # and its completion settles before Return takes the typed path
        screenshot("window-picker-typed.png")
        self.keys(picker, "Return")
        wait_for(lambda: picker not in windows_of(proc.pid), "the picker to close")
        self.shot("window-picker-confirm.png", lambda p: mean_brightness(p, "1200x800+0+0") < 0.8, "the upload's confirmation")
        # Cancel has the focus; Upload is next.
        self.keys(window, "Tab", "space")
        wait_for(lambda: "held-upload.txt" in self.inbox_keys(), "the picked file in the bucket")
        self.assertEqual(self.inbox_keys(), ["first.txt", "held-upload.txt"])
        self.assertIsNone(proc.poll())

        proc.send_signal(signal.SIGTERM)
        self.assertEqual(proc.wait(timeout=scaled(30)), 0)
        log = self.text_of(err)
        self.assertIsNone(ERROR_LINE.search(log), log)
        self.assertNotIn(PICKER_SECRET, log)


if __name__ == "__main__":
    unittest.main()
