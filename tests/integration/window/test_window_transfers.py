"""The real window copying between two panes against the project's S3 fake: the copy plan, the
transfers panel with a running, a paused and a failed copy, and the conflict dialog of a copy onto
an existing key (see CMakeLists.txt)."""
import signal
import subprocess
import unittest

from test_window import ERROR_LINE, WindowBase, danger_text, has_text, mean_brightness, wait_for, warning_text
from deadlines import scaled


TRANSFERS_KEY = "AKIATRANSFERSWINDOW0"
TRANSFERS_SECRET = "transfers-window-secret-0001"


class WindowTransfersTest(WindowBase):
    def setUp(self):
        super().setUp()
        self.for_accounts()
        self.fake = self.start_fake(TRANSFERS_KEY, TRANSFERS_SECRET)
        control = self.fake.control
        for name in ("incoming", "shelf"):
            control.call("POST", "s3/buckets", {"name": name})
        for key in ("draft.txt", "paused.txt", "refused.txt", "running.txt"):
            control.call("POST", "s3/objects", {"bucket": "incoming", "key": key, "body": "text of " + key * 40})
        control.call("POST", "s3/objects", {"bucket": "shelf", "key": "draft.txt", "body": "an older draft"})
        # Two copies wait at the fake for as long as the test runs, every attempt of them (a slow
        # run may see the core give up on a held request and ask again); one is refused.
        for key in ("paused.txt", "running.txt"):
            control.add_fault(operation="CopyObject", bucket="shelf", key=key, action="stall", seconds=600, times=1000)
        control.add_fault(operation="CopyObject", bucket="shelf", key="refused.txt", status=403,
                          code="AccessDenied", message="Denied by the window test.")

    def ctrl_click(self, window, x, y):
        subprocess.run(["xdotool", "windowfocus", "--sync", window, "mousemove", "--window", window, str(x), str(y),
                        "keydown", "ctrl", "click", "1", "keyup", "ctrl"], check=True)

    def size_at(self, bucket, key):
        versions = self.fake.control.call("GET", "s3/state")["buckets"][bucket]["objects"].get(key) or [{}]
        return versions[-1].get("size")

    def answered_copies(self):
        # A held request is logged once it is answered, so this counts only the refused copy.
        return [r["key"] for r in self.fake.control.log() if r["operation"] == "CopyObject"]

    def test_copies_between_panes_with_the_plan_the_panel_and_a_conflict(self):
        proc, err = self.start("transfers")
        window = self.main_window(proc, err)
        # Taller than the default, so the panel has room for its sections.
        subprocess.run(["xdotool", "windowsize", "--sync", window, "1200", "1000"], check=True)
        wait_for(lambda: "the sync scheduler started" in self.text_of(err), "the set-up to finish", limit=120)
        self.shot("window-transfers-first-run.png", lambda p: has_text(p, "420x160+520+130"), "the first-run invitation")
        self.keys(window, "ctrl+b", "ctrl+b", "Tab", "Tab", "Tab", "Tab", "Tab", "space")
        self.shot("window-transfers-add-account.png", lambda p: mean_brightness(p, "1200x800+0+0") < 0.8, "the dialog's scrim")
        self.fill_access_key_account(window, "Shelves", TRANSFERS_KEY, TRANSFERS_SECRET, self.fake.url)
        self.submit_account(window)
        wait_for(lambda: "connected an account context" in self.text_of(err), "the account to connect")
        # Past the account's buttons to the first bucket, "incoming", which opens in the left pane.
        self.keys(window, "Tab", "Tab", "Tab", "Tab", "Tab", "space")
        self.shot("window-transfers-left.png", lambda p: has_text(p, "300x60+280+180"), "the left pane's rows")
        # Split view from its title-bar button; the right pane opens the account's other bucket.
        self.click(window, 1017, 25)
        self.click(window, 950, 500)
        self.click(window, 50, 112)
        self.shot("window-transfers-split.png", lambda p: has_text(p, "300x30+820+190"), "the right pane asking for a bucket")
        self.click(window, 57, 364)
        self.shot("window-transfers-both.png", lambda p: has_text(p, "300x24+780+201"), "the right pane's rows")
        # The left pane's draft goes onto the right pane's older draft: the plan asks first.
        self.click(window, 450, 213)
        self.keys(window, "F5")
        self.shot("window-copy-plan.png", lambda p: mean_brightness(p, "1200x800+0+0") < 0.8, "the copy plan")
        # Cancel has the focus; the next Tab is Copy, with the policy left at Ask.
        self.keys(window, "Tab", "space")
        self.shot("window-transfers-waiting.png", lambda p: mean_brightness(p, "1200x800+0+0") > 0.8, "the window without the plan")
        # Three more go without a question: two wait at the fake, one is refused.
        self.click(window, 450, 245)
        self.ctrl_click(window, 450, 277)
        self.ctrl_click(window, 450, 308)
        self.keys(window, "F5")
        wait_for(lambda: "refused.txt" in self.answered_copies(), "the refused copy")
        self.shot("window-transfers-arrived.png", lambda p: danger_text(p, "500x200+150+560"), "the refused copy's error")
        # The waiting copy's Resolve… button, at the end of the first row of the panel.
        self.click(window, 1080, 766)
        self.shot("window-conflict.png", lambda p: mean_brightness(p, "1200x800+0+0") < 0.8, "the conflict dialog")
        # Skip has the focus: two steps down to Replace, then past Cancel to Continue….
        self.keys(window, "Down", "Down", "Tab", "Tab", "space")
        self.shot("window-conflict-replace.png", lambda p: has_text(p, "400x40+380+330"), "the replace confirmation")
        self.assertEqual(self.size_at("shelf", "draft.txt"), len("an older draft"), "nothing is replaced before the second step")
        # Cancel has the focus; Replace is next.
        self.keys(window, "Tab", "space")
        wait_for(lambda: self.size_at("shelf", "draft.txt") == len("text of " + "draft.txt" * 40), "the replacement")
        self.shot("window-transfers-after-replace.png", lambda p: mean_brightness(p, "1200x600+0+0") > 0.8, "the window without the dialog")
        # The first copy in progress is paused from its row; its state turns the warning colour.
        self.click(window, 1093, 886)
        panel = self.shot("window-transfers-panel.png", lambda p: warning_text(p, "120x24+10+874"), "the paused row")
        self.assertTrue(danger_text(panel, "500x40+150+780"), "the failed row keeps its error")
        # The held copies wrote nothing.
        self.assertEqual(sorted(self.fake.control.call("GET", "s3/state")["buckets"]["shelf"]["objects"]), ["draft.txt"])

        proc.send_signal(signal.SIGTERM)
        self.assertEqual(proc.wait(timeout=scaled(30)), 0)
        log = self.text_of(err)
        self.assertIsNone(ERROR_LINE.search(log), log)
        self.assertNotIn(TRANSFERS_SECRET, log)


if __name__ == "__main__":
    unittest.main()
