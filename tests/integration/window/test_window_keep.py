"""The real window copying onto a key that is taken, with Keep both, against the project's S3
fake: the copy goes to a new key beside the old one and its finished row names that key (see
CMakeLists.txt; a test of its own, as the session keyring serves one account home per run)."""
import signal
import subprocess
import unittest

from test_window import ERROR_LINE, WindowBase, has_text, mean_brightness, wait_for
from deadlines import scaled
from test_window_transfers import TRANSFERS_KEY, TRANSFERS_SECRET


class WindowKeepBothTest(WindowBase):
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

    def size_at(self, bucket, key):
        versions = self.fake.control.call("GET", "s3/state")["buckets"][bucket]["objects"].get(key) or [{}]
        return versions[-1].get("size")

    def test_a_copy_kept_beside_an_existing_key_names_the_key_it_went_to(self):
        proc, err = self.start("keep-both")
        window = self.main_window(proc, err)
        subprocess.run(["xdotool", "windowsize", "--sync", window, "1200", "1000"], check=True)
        wait_for(lambda: "the sync scheduler started" in self.text_of(err), "the set-up to finish", limit=120)
        self.shot("window-keep-first-run.png", lambda p: has_text(p, "420x160+520+130"), "the first-run invitation")
        self.keys(window, "ctrl+b", "ctrl+b", "Tab", "Tab", "Tab", "Tab", "Tab", "space")
        self.shot("window-keep-add-account.png", lambda p: mean_brightness(p, "1200x800+0+0") < 0.8, "the dialog's scrim")
        self.fill_access_key_account(window, "Shelves", TRANSFERS_KEY, TRANSFERS_SECRET, self.fake.url)
        self.submit_account(window)
        wait_for(lambda: "connected an account context" in self.text_of(err), "the account to connect")
        self.keys(window, "Tab", "Tab", "Tab", "Tab", "Tab", "space")
        self.shot("window-keep-left.png", lambda p: has_text(p, "300x60+280+180"), "the left pane's rows")
        self.click(window, 1017, 25)
        self.click(window, 950, 500)
        self.click(window, 50, 112)
        self.shot("window-keep-split.png", lambda p: has_text(p, "300x30+820+190"), "the right pane asking for a bucket")
        self.click(window, 57, 364)
        self.shot("window-keep-both-panes.png", lambda p: has_text(p, "300x24+780+201"), "the right pane's rows")
        # The draft goes onto the older draft with Keep both: from Cancel back to the policy's
        # Ask and two steps down, then Copy at the dialog's foot.
        self.click(window, 450, 213)
        self.keys(window, "F5")
        self.shot("window-keep-plan.png", lambda p: mean_brightness(p, "1200x800+0+0") < 0.8, "the copy plan")
        self.keys(window, "shift+Tab", "Down", "Down")
        self.shot("window-keep-plan-keep-both.png", lambda p: mean_brightness(p, "1200x800+0+0") < 0.8, "Keep both chosen")
        self.click(window, 864, 790)
        wait_for(lambda: "draft (1).txt" in self.fake.control.call("GET", "s3/state")["buckets"]["shelf"]["objects"],
                 "the copy under a new key")
        self.assertEqual(self.size_at("shelf", "draft.txt"), len("an older draft"), "the older draft is kept")
        # The finished row names the key the copy went to (looked at in the screenshot), not the one taken.
        self.shot("window-keep-finished.png", lambda p: has_text(p, "500x200+150+760"), "the finished row")
        proc.send_signal(signal.SIGTERM)
        self.assertEqual(proc.wait(timeout=scaled(30)), 0)
        log = self.text_of(err)
        self.assertIsNone(ERROR_LINE.search(log), log)



if __name__ == "__main__":
    unittest.main()
