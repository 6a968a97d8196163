"""The real window on a versioned bucket of the project's S3 fake: a deleted object brought back by
removing its delete marker, with no phrase to type, then one of its versions deleted for good,
confirmed with the typed phrase and Enter (see CMakeLists.txt)."""
import subprocess
import unittest

from test_window import WindowBase, mean_brightness, region_difference, screenshot, wait_for


RESTORE_KEY = "AKIARESTOREWINDOW000"
RESTORE_SECRET = "restore-window-secret-0001"

# Where the window (1200x800 at the origin) draws what the test presses.
MORE = (1123, 118)
SHOW_DELETED = (1063, 157)
SECOND_ROW = (730, 262)
FIRST_VERSION_BOX = (908, 369)
RESTORE_BUTTON = (1035, 655)
SECOND_VERSION_BOX = (908, 605)
DELETE_VERSIONS_BUTTON = (1028, 741)
DETAILS = "330x700+890+60"
GRID = "560x120+280+200"
WHOLE = "1200x800+0+0"


class WindowRestoreTest(WindowBase):
    def setUp(self):
        super().setUp()
        self.for_accounts()
        self.fake = self.start_fake(RESTORE_KEY, RESTORE_SECRET)
        control = self.fake.control
        control.call("POST", "s3/buckets", {"name": "history", "versioning": "Enabled"})
        self.first = control.call("POST", "s3/objects", {"bucket": "history", "key": "report.txt", "body": "first draft"})
        control.call("POST", "s3/objects", {"bucket": "history", "key": "report.txt", "body": "second draft!"})
        control.call("POST", "s3/objects", {"bucket": "history", "key": "other.txt", "body": "stays"})
        import boto3  # the suite runs under the Python that has boto3
        s3 = boto3.client("s3", endpoint_url=self.fake.url, region_name="us-east-1",
                          aws_access_key_id=RESTORE_KEY, aws_secret_access_key=RESTORE_SECRET)
        self.assertTrue(s3.delete_object(Bucket="history", Key="report.txt")["DeleteMarker"])
        s3.close()

    def versions(self):
        return self.fake.control.call("GET", "s3/state")["buckets"]["history"]["objects"]["report.txt"]

    def press_and_see(self, window, point, name, geometry, what):
        """Clicks there and keeps the screenshot once the strip has changed from the one before."""
        before = screenshot(name.replace(".png", "-before.png"))
        self.click(window, *point)
        return self.shot(name, lambda p: region_difference(before, p, geometry) > 0.01, what)

    def test_a_restore_asks_no_phrase_and_enter_confirms_a_version_delete(self):
        proc, err, window = self.connected_window("restore", "History", RESTORE_KEY, RESTORE_SECRET)
        # Past the account, Reconnect, Manage locations and Remove to the bucket, which opens.
        self.keys(window, "Tab", "Tab", "Tab", "Tab", "Tab", "space")
        wait_for(lambda: "listing finished" in self.text_of(err), "the bucket's listing")
        self.press_and_see(window, MORE, "window-restore-more.png", "240x60+940+130", "the More menu")
        self.press_and_see(window, SHOW_DELETED, "window-restore-deleted.png", GRID, "the deleted object's row")
        before = screenshot("window-restore-details-before.png")
        subprocess.run(["xdotool", "windowfocus", "--sync", window, "mousemove", "--window", window, str(SECOND_ROW[0]),
                        str(SECOND_ROW[1]), "click", "--repeat", "2", "--delay", "80", "1"], check=True)
        self.shot("window-restore-details.png", lambda p: region_difference(before, p, DETAILS) > 0.05,
                  "the deleted object's details and versions")
        marker = self.press_and_see(window, FIRST_VERSION_BOX, "window-restore-marker.png", "300x60+890+630",
                                    "the Restore button under the versions")
        dialog = self.press_and_see(window, RESTORE_BUTTON, "window-restore-confirm.png", WHOLE, "the restore confirmation")
        self.assertLess(mean_brightness(dialog, WHOLE), 0.8)
        self.assertEqual([v["delete_marker"] for v in self.versions()], [False, False, True])
        # The focus starts on Cancel; the next Tab reaches Remove delete marker, which nothing has to
        # be typed for, and Space presses it.
        self.keys(window, "Tab", "space")
        wait_for(lambda: [v["delete_marker"] for v in self.versions()] == [False, False],
                 "the delete marker to be removed without a typed phrase")
        # The details list the two versions left; the older one is selected for a permanent delete.
        self.shot("window-restore-restored.png", lambda p: mean_brightness(p, WHOLE) > 0.8 and
                  region_difference(marker, p, "70x20+1115+614") > 0.05, "the older version's row")
        self.press_and_see(window, SECOND_VERSION_BOX, "window-restore-version.png", "300x60+890+720",
                           "the permanent delete button")
        confirm = self.press_and_see(window, DELETE_VERSIONS_BUTTON, "window-restore-version-confirm.png", WHOLE,
                                     "the permanent delete confirmation")
        self.assertLess(mean_brightness(confirm, WHOLE), 0.8)
        # The focus starts on Cancel; the next Tab skips the disabled button and reaches the phrase field.
        self.keys(window, "Tab")
        self.type(window, "permanently delete")
        self.shot("window-restore-version-typed.png", lambda p: region_difference(confirm, p, "480x40+350+450") > 0.01,
                  "the typed phrase")
        # Enter in the phrase field confirms, as in every other form.
        self.keys(window, "Return")
        wait_for(lambda: self.first["version_id"] not in [v["version_id"] for v in self.versions()],
                 "the older version to be deleted after Enter")
        self.assertEqual(len(self.versions()), 1)
        self.shot("window-restore-after.png", lambda p: mean_brightness(p, WHOLE) > 0.8, "the window without the dialog")
        self.finish(proc, err, RESTORE_SECRET)
        self.assertEqual(self.text_of(err).count("delete finished"), 2)


if __name__ == "__main__":
    unittest.main()
