"""The real window browsing a versioned bucket of the project's S3 fake by keyboard alone (see
CMakeLists.txt)."""
import signal
import subprocess
import unittest

from test_window import ERROR_LINE, WindowBase, has_text, mean_brightness, wait_for
from deadlines import scaled


def distinct_pixels(path, one, other):
    """How many pixels differ clearly between two crops of the same size."""
    out = subprocess.run(["convert", path, "(", "-clone", "0", "-crop", one, "+repage", ")",
                          "(", "-clone", "0", "-crop", other, "+repage", ")", "-delete", "0",
                          "-compose", "difference", "-composite", "-colorspace", "Gray", "-threshold", "30%",
                          "-format", "%[fx:mean*w*h]", "info:"], capture_output=True, text=True, check=True).stdout
    return float(out)


def coloured(path, geometry):
    # Strongly saturated pixels: the grid's text and icons are grey, a colour emoji is not.
    out = subprocess.run(["convert", path, "-crop", geometry, "-colorspace", "HSL", "-channel", "G", "-separate",
                          "-format", "%[fx:maxima]", "info:"], capture_output=True, text=True, check=True).stdout
    return float(out) > 0.6



BROWSE_KEY = "AKIABROWSEWINDOW0000"
BROWSE_SECRET = "browse-window-secret-0001"


class WindowBrowseTest(WindowBase):
    """The window driven by keyboard alone through a versioned bucket of the project's S3 fake:
    a folder opened and left, deleted objects shown, an object's details with its versions, a
    deleted object behind its marker, and a shareable link."""

    def setUp(self):
        super().setUp()
        self.for_accounts()
        import boto3  # the suite runs under the Python that has boto3
        self.fake = self.start_fake(BROWSE_KEY, BROWSE_SECRET)
        control = self.fake.control
        control.call("POST", "s3/buckets", {"name": "archive", "versioning": "Enabled"})
        for key, body in (("reports/q1.txt", "first quarter"), ("reports/q2.txt", "second quarter"),
                          ("notes.txt", "draft"), ("notes.txt", "final notes"), ("old.txt", "soon gone")):
            control.call("POST", "s3/objects", {"bucket": "archive", "key": key, "body": body})
        s3 = boto3.client("s3", endpoint_url=self.fake.url, region_name="us-east-1",
                          aws_access_key_id=BROWSE_KEY, aws_secret_access_key=BROWSE_SECRET)
        s3.delete_object(Bucket="archive", Key="old.txt")

    def test_browses_folders_versions_deleted_objects_and_a_link_by_keyboard(self):
        proc, err = self.start("browse")
        window = self.main_window(proc, err)
        wait_for(lambda: "the sync scheduler started" in self.text_of(err), "the set-up to finish")
        self.shot("window-browse-first-run.png", lambda p: has_text(p, "420x160+520+130"), "the first-run invitation")
        self.keys(window, "ctrl+b", "ctrl+b", "Tab", "Tab", "Tab", "Tab", "Tab", "space")
        self.shot("window-browse-add-account.png", lambda p: mean_brightness(p, "1200x800+0+0") < 0.8, "the dialog's scrim")
        self.fill_access_key_account(window, "Archive", BROWSE_KEY, BROWSE_SECRET, self.fake.url)
        self.submit_account(window)
        wait_for(lambda: "connected an account context" in self.text_of(err), "the account to connect")
        # Past the account, Reconnect, Manage locations and Remove to the bucket, which opens; then past
        # Sync jobs, the crumb, the filter, Upload, Download, Refresh and More to the grid.
        self.keys(window, "Tab", "Tab", "Tab", "Tab", "Tab", "space")
        self.shot("window-browse-bucket.png", lambda p: has_text(p, "300x60+280+180"), "the bucket's rows")
        self.keys(window, "Tab", "Tab", "Tab", "Tab", "Tab", "Tab", "Tab", "Tab")
        # The folder is the first row: Enter opens it, Backspace goes back up.
        self.keys(window, "Down", "Return")
        self.shot("window-browse-folder.png", lambda p: has_text(p, "300x60+280+180") and has_text(p, "120x24+340+55"),
                  "the folder's rows under its crumb")
        self.keys(window, "BackSpace")
        # More holds the deleted-objects switch in a window this wide; Down opens it on its one item.
        self.keys(window, "shift+Tab", "Down", "Return", "Tab")
        self.keys(window, "Down", "Down", "Return")
        self.shot("window-browse-details.png", lambda p: has_text(p, "200x200+960+200"), "the details with the versions")
        self.keys(window, "Down", "Return")
        self.shot("window-browse-deleted.png", lambda p: has_text(p, "200x200+960+200"), "the deleted object's notice")
        # Back to notes.txt, its menu, past Copy key to Create shareable link; in the dialog, from Done
        # back to Create link.
        self.keys(window, "Up", "shift+F10", "Down", "Down", "Return")
        self.shot("window-browse-link-dialog.png", lambda p: mean_brightness(p, "1200x800+0+0") < 0.8, "the link dialog")
        self.keys(window, "shift+Tab", "space")
        # The core says when it signed the link; the dialog's height (and so where the link lands
        # in the centred dialog) depends on how its texts wrap.
        wait_for(lambda: "issued a presigned GET URL" in self.text_of(err), "the link to be signed")
        self.shot("window-browse-link.png", lambda p: has_text(p, "480x60+350+440"), "the created link")
        self.keys(window, "Escape")

        proc.send_signal(signal.SIGTERM)
        self.assertEqual(proc.wait(timeout=scaled(30)), 0)
        log = self.text_of(err)
        self.assertIsNone(ERROR_LINE.search(log), log)
        self.assertNotIn(BROWSE_SECRET, log)
        ops = self.fake.control.ops()
        for op in ("ListObjectsV2", "ListObjectVersions", "HeadObject"):
            self.assertIn(op, ops)

    def test_shows_cjk_and_emoji_names_as_glyphs(self):
        # Two CJK names of one length and an emoji name in a bucket of their own, the second in the sidebar.
        control = self.fake.control
        control.call("POST", "s3/buckets", {"name": "glyphs"})
        for key in ("\u672c\u65e5\u5831\u544a.txt", "\u6771\u4eac\u99c5\u524d.txt", "\U0001f389\U0001f680\u2615.txt"):
            control.call("POST", "s3/objects", {"bucket": "glyphs", "key": key, "body": "text"})
        proc, err = self.start("glyphs")
        window = self.main_window(proc, err)
        wait_for(lambda: "the sync scheduler started" in self.text_of(err), "the set-up to finish")
        self.shot("window-glyphs-first-run.png", lambda p: has_text(p, "420x160+520+130"), "the first-run invitation")
        self.keys(window, "ctrl+b", "ctrl+b", "Tab", "Tab", "Tab", "Tab", "Tab", "space")
        self.shot("window-glyphs-add-account.png", lambda p: mean_brightness(p, "1200x800+0+0") < 0.8, "the dialog's scrim")
        self.fill_access_key_account(window, "Glyphs", BROWSE_KEY, BROWSE_SECRET, self.fake.url)
        self.submit_account(window)
        wait_for(lambda: "connected an account context" in self.text_of(err), "the account to connect")
        # Past the account, Reconnect, Manage locations, Remove and the first bucket to "glyphs".
        self.keys(window, "Tab", "Tab", "Tab", "Tab", "Tab", "Tab", "space")
        subprocess.run(["xdotool", "mousemove", "--window", window, "700", "700"], check=True)
        # The three rows' names, after their icons: 120 px of each, 24 px high.
        names = ["120x24+306+%d" % top for top in (200, 232, 264)]
        shot = self.shot("window-glyphs.png", lambda p: all(has_text(p, n) for n in names), "the three names")
        # Missing glyphs all draw as the same empty box: the two CJK names of one length then look
        # alike, whichever rows they hold.
        pairs = [(0, 1), (1, 2), (0, 2)]
        self.assertGreater(min(distinct_pixels(shot, names[i], names[j]) for i, j in pairs), 40,
                           "every name is drawn in glyphs of its own")
        self.assertTrue(any(coloured(shot, n) for n in names), "the emoji are drawn in colour")

        proc.send_signal(signal.SIGTERM)
        self.assertEqual(proc.wait(timeout=scaled(30)), 0)
        log = self.text_of(err)
        self.assertIsNone(ERROR_LINE.search(log), log)


if __name__ == "__main__":
    unittest.main()
