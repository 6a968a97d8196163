"""The real window deleting a folder against the project's S3 fake: the confirmation with its typed
name, and the result dialog listing the key the fake refused (see CMakeLists.txt)."""
import signal
import unittest

from test_window import ERROR_LINE, WindowBase, danger_text, has_text, mean_brightness, wait_for
from deadlines import scaled


DELETES_KEY = "AKIADELETESWINDOW000"
DELETES_SECRET = "deletes-window-secret-0001"


class WindowDeleteTest(WindowBase):
    def setUp(self):
        super().setUp()
        self.for_accounts()
        self.fake = self.start_fake(DELETES_KEY, DELETES_SECRET)
        control = self.fake.control
        control.call("POST", "s3/buckets", {"name": "albums"})
        for key in ("holiday/one.jpg", "holiday/two.jpg", "holiday/three.jpg", "notes.txt"):
            control.call("POST", "s3/objects", {"bucket": "albums", "key": key, "body": "picture " + key})
        control.add_fault(operation="DeleteObjectsKey", bucket="albums", key="holiday/two.jpg",
                          code="AccessDenied", message="Denied by the window test.")

    def test_deletes_a_folder_after_its_name_and_lists_what_stayed(self):
        proc, err = self.start("deletes")
        window = self.main_window(proc, err)
        wait_for(lambda: "the sync scheduler started" in self.text_of(err), "the set-up to finish", limit=120)
        self.shot("window-deletes-first-run.png", lambda p: has_text(p, "420x160+520+130"), "the first-run invitation")
        # As in the first-run flow: the sidebar button, then five Tabs to Add account.
        self.keys(window, "ctrl+b", "ctrl+b", "Tab", "Tab", "Tab", "Tab", "Tab", "space")
        self.shot("window-deletes-add-account.png", lambda p: mean_brightness(p, "1200x800+0+0") < 0.8, "the dialog's scrim")
        self.fill_access_key_account(window, "Albums", DELETES_KEY, DELETES_SECRET, self.fake.url)
        self.submit_account(window)
        wait_for(lambda: "connected an account context" in self.text_of(err), "the account to connect")
        # Past the account, Reconnect, Manage locations and Remove to the bucket, which opens.
        self.keys(window, "Tab", "Tab", "Tab", "Tab", "Tab", "space")
        # The folder is the first row; a press beside its name selects it without opening it.
        self.shot("window-deletes-listing.png", lambda p: has_text(p, "300x60+280+180"), "the bucket's rows")
        self.click(window, 700, 214)
        self.keys(window, "Delete")
        self.shot("window-delete-confirm-empty.png", lambda p: mean_brightness(p, "1200x800+0+0") < 0.8,
                  "the delete confirmation")
        # The focus starts on Cancel; the next Tab skips the disabled Delete and reaches the name field.
        self.keys(window, "Tab")
        self.type(window, "holiday")
        confirm = self.shot("window-delete-confirm.png", lambda p: danger_text(p, "700x500+250+150"),
                            "the confirmation with its red Delete button")
        self.assertLess(mean_brightness(confirm, "1200x800+0+0"), 0.8)
        # Enter in the name field confirms, as in every other form.
        self.keys(window, "Return")
        wait_for(lambda: self.fake.control.call("GET", "s3/state")["buckets"]["albums"]["key_count"] == 2,
                 "the delete to reach the fake")
        result = self.shot("window-delete-result.png", lambda p: danger_text(p, "700x400+250+200"),
                           "the result dialog with the refusal in red")
        self.assertLess(mean_brightness(result, "1200x800+0+0"), 0.8)
        state = self.fake.control.call("GET", "s3/state")["buckets"]["albums"]["objects"]
        self.assertEqual(sorted(state), ["holiday/two.jpg", "notes.txt"])
        # Close has the focus; the listing behind keeps what stayed.
        self.keys(window, "Return")
        self.shot("window-delete-after.png", lambda p: mean_brightness(p, "1200x800+0+0") > 0.8, "the window without the dialog")

        proc.send_signal(signal.SIGTERM)
        self.assertEqual(proc.wait(timeout=scaled(30)), 0)
        log = self.text_of(err)
        self.assertIsNone(ERROR_LINE.search(log), log)
        self.assertNotIn(DELETES_SECRET, log)
        self.assertIn("delete finished", log)


if __name__ == "__main__":
    unittest.main()
