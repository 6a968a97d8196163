"""The real window where room runs short, against the project's S3 fake: split view after the
divider moved three steps right, and the ring of the confirmation's focused button after a file
picker (see CMakeLists.txt)."""
import os
import subprocess
import unittest

from test_window import WindowBase, has_text, screenshot, wait_for, window_named


FIT_KEY = "AKIAFITWINDOW0000000"
FIT_SECRET = "fit-window-secret-0001"


def grey_run(path, geometry):
    """The number of pixels in the strip darker than the panes' own light surfaces: the divider,
    borders and outlines, and any band the panes leave empty."""
    out = subprocess.run(["convert", path, "-crop", geometry, "+repage", "-colorspace", "Gray", "-depth", "8", "gray:-"],
                         capture_output=True, check=True).stdout
    return sum(1 for value in out if value < 240)


def divider_at(path, geometry):
    # Where the strip's first darker pixel is: the divider's start, or an empty band's.
    out = subprocess.run(["convert", path, "-crop", geometry, "+repage", "-colorspace", "Gray", "-depth", "8", "gray:-"],
                         capture_output=True, check=True).stdout
    return next((x for x, value in enumerate(out) if value < 240), None)


def ring_share(path, geometry):
    # The share of the region in the focus ring's blue: blue far above red (no grey or text is).
    out = subprocess.run(["convert", path, "-crop", geometry, "+repage", "-fx", "(u.b-u.r)>0.5", "-format", "%[fx:mean]",
                          "info:"], capture_output=True, text=True, check=True).stdout
    return float(out)


class WindowFitTest(WindowBase):
    def setUp(self):
        super().setUp()
        self.for_accounts()
        self.fake = self.start_fake(FIT_KEY, FIT_SECRET)
        self.fake.control.call("POST", "s3/buckets", {"name": "fit"})
        for i in range(4):
            self.fake.control.call("POST", "s3/objects", {"bucket": "fit", "key": "sheet-%d.csv" % i, "body": "x" * (i + 1)})

    def bucket_open(self, name):
        """A connected account with its bucket open in the window's one pane: (proc, err, window)."""
        proc, err, window = self.connected_window(name, "Fit", FIT_KEY, FIT_SECRET)
        # Keys pressed before the sidebar lists the bucket would stop short of it. Its row's region
        # sits lower when the card says the credential could not be saved.
        wait_for(lambda: "listed buckets" in self.text_of(err), "the account's buckets")
        self.shot("window-%s-connected.png" % name,
                  lambda p: has_text(p, "60x20+188+323") or has_text(p, "60x20+188+399"), "the sidebar's bucket")
        # Past the account, Reconnect, Manage locations and Remove to the bucket, which opens.
        self.keys(window, "Tab", "Tab", "Tab", "Tab", "Tab", "space")
        self.shot("window-%s-bucket.png" % name, lambda p: has_text(p, "300x60+280+180"), "the bucket's rows")
        return proc, err, window

    def test_fills_split_view_after_three_divider_steps_with_the_toolbar_inside_the_pane(self):
        proc, err, window = self.bucket_open("fit-split")
        self.keys(window, "ctrl+backslash")
        # The right pane is made active and shown the bucket through the sidebar's account and bucket.
        self.click(window, 1000, 600)
        self.click(window, 60, 113)
        self.shot("window-fit-split-account.png", lambda p: has_text(p, "200x30+20+318"), "the right pane's bucket list")
        self.click(window, 85, 333)
        self.shot("window-fit-split.png", lambda p: has_text(p, "90x20+752+200"), "the right pane's rows")
        # A press on the divider's middle leaves the panes halved and gives it the focus; then key
        # steps right, each seen to move it, to past the reported 56 %. At each one, under the rows
        # across the panes only the divider, its edges and the active outline are darker than the
        # panes (no empty band), and the right pane's toolbar stops short of the window's edge.
        self.click(window, 736, 600)
        row = "928x1+272+600"
        for step in range(4):
            before = divider_at(screenshot("window-fit-split-step.png"), row)
            self.keys(window, "Right")
            path = self.shot("window-fit-split-step-%d.png" % (step + 1),
                             lambda p: divider_at(p, row) != before, "the divider to move a step")
            self.assertLessEqual(grey_run(path, row), 14, "an empty band between the panes at step %d" % (step + 1))
            self.assertFalse(has_text(path, "10x34+1186+103"), "the right pane's toolbar cut at step %d" % (step + 1))
        self.finish(proc, err, FIT_SECRET)

    def test_rings_the_focused_cancel_of_the_confirmation_after_a_file_picker(self):
        proc, err, window = self.bucket_open("fit-ring")
        upload = os.path.join(self.root, "ringed.txt")
        with open(upload, "w") as f:
            f.write("ringed")
        # By the mouse: Upload…, then its Upload files… left of the button's tooltip (after a key press
        # WebKit shows the ring anyway).
        self.click(window, 728, 118)
        self.shot("window-fit-ring-menu.png", lambda p: has_text(p, "200x30+580+146"), "the Upload menu")
        self.click(window, 584, 156)
        picker = wait_for(lambda: window_named(proc.pid, "Choose files to upload"), "the file picker", limit=60)
        self.pick(proc, picker, upload)
        # Cancel took the focus by script; its ring stands around it, left of Upload.
        self.shot("window-fit-ring.png", lambda p: ring_share(p, "100x140+660+440") > 0.012, "the focus ring around Cancel")
        self.keys(window, "Escape")
        self.finish(proc, err, FIT_SECRET)


if __name__ == "__main__":
    unittest.main()
