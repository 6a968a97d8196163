"""The real window's Identity Center sign-in, driven by keyboard (see CMakeLists.txt). The program
talks to the regional sign-in service, which a test cannot reach (everything off loopback goes to a
dead proxy), so the window shows the form and the core's refusal of the start; the steps after it
are covered against the sign-in fake through the IPC driver."""
import signal
import subprocess
import unittest

from test_window import ERROR_LINE, WindowBase, has_text, mean_brightness, wait_for
from deadlines import scaled


def tint(path, geometry):
    # How much redder than blue the strip is: the error notice's box is, the primary button the other way.
    out = subprocess.run(["convert", path, "-crop", geometry, "-format", "%[fx:mean.r-mean.b]", "info:"],
                         capture_output=True, text=True, check=True).stdout
    return float(out)


class WindowSignInTest(WindowBase):
    def setUp(self):
        super().setUp()
        self.for_accounts()

    def test_identity_center_form_and_a_refused_start(self):
        proc, err = self.start("signin")
        window = self.main_window(proc, err)
        wait_for(lambda: "the sync scheduler started" in self.text_of(err), "the set-up to finish", limit=120)
        self.shot("window-signin-first-run.png", lambda p: has_text(p, "420x160+520+130"), "the first-run invitation")
        # As in the first-run flow: the sidebar button, then five Tabs to Add account.
        self.keys(window, "ctrl+b", "ctrl+b", "Tab", "Tab", "Tab", "Tab", "Tab", "space")
        self.shot("window-signin-dialog.png", lambda p: mean_brightness(p, "1200x800+0+0") < 0.8, "the dialog's scrim")
        # Back to the tab strip, three tabs to the right (Identity Center); then the display name,
        # the Region field and the panel's two fields.
        self.keys(window, "shift+Tab", "Right", "Right", "Right", "Tab", "Tab", "Tab")
        self.type(window, "https://example.awsapps.com/start")
        self.keys(window, "Tab")
        self.type(window, "us-east-1")
        # Both fields filled: Continue in browser, under the form, is enabled (the accent colour).
        self.shot("window-signin-form.png", lambda p: tint(p, "120x20+730+655") < -0.2, "Continue in browser enabled")
        # Past "Use a code instead" and Cancel to Continue in browser.
        self.keys(window, "Tab", "Tab", "Tab", "space")
        self.shot("window-signin-refused.png", lambda p: tint(p, "560x80+340+380") > 0.05, "the refusal above the form")

        proc.send_signal(signal.SIGTERM)
        self.assertEqual(proc.wait(timeout=scaled(30)), 0)
        log = self.text_of(err)
        self.assertIsNone(ERROR_LINE.search(log), log)
        self.assertNotIn("started an SSO login", log)


if __name__ == "__main__":
    unittest.main()
