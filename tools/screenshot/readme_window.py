"""Takes the README's picture of the window: the program (argument 1) on a fresh home with one
account of the project's S3 fake, a bucket of example files open, saved to argument 2. Run inside
tests/support/with_display.sh (scripts/screenshot does)."""
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
os.environ["QV_PROGRAM"] = os.path.abspath(sys.argv[1])
sys.path.insert(0, os.path.join(ROOT, "tests", "integration", "window"))

from test_window import WindowBase, has_text, mean_brightness, wait_for  # noqa: E402

KEY = "AKIAREADMEPICTURE000"
SECRET = "readme-picture-secret-0001"
FILES = [("photos/2026/harbour.jpg", 2_400_000), ("photos/2026/lighthouse.jpg", 3_100_000),
         ("reports/annual-report.pdf", 860_000), ("reports/q4-figures.xlsx", 48_000),
         ("backups/laptop-2026-12-01.tar.zst", 9_800_000), ("README.txt", 1_200), ("invoices.csv", 22_000)]


class ReadmeWindow(WindowBase):
    def runTest(self):
        self.for_accounts()
        self.fake = self.start_fake(KEY, SECRET)
        self.fake.control.call("POST", "s3/buckets", {"name": "team-archive"})
        for key, size in FILES:
            self.fake.control.call("POST", "s3/objects", {"bucket": "team-archive", "key": key, "body": "x" * size})
        proc, err = self.start("readme")
        window = self.main_window(proc, err)
        wait_for(lambda: "the sync scheduler started" in self.text_of(err), "the set-up to finish", limit=120)
        self.shot("readme-first-run.png", lambda p: has_text(p, "420x160+520+130"), "the first-run invitation")
        self.keys(window, "ctrl+b", "ctrl+b", "Tab", "Tab", "Tab", "Tab", "Tab", "space")
        self.shot("readme-add-account.png", lambda p: mean_brightness(p, "1200x800+0+0") < 0.8, "the dialog's scrim")
        self.fill_access_key_account(window, "Team archive", KEY, SECRET, self.fake.url)
        self.submit_account(window)
        wait_for(lambda: "connected an account context" in self.text_of(err), "the account to connect")
        # Past the account, Reconnect, Manage locations and Remove to the bucket, which opens.
        self.keys(window, "Tab", "Tab", "Tab", "Tab", "Tab", "space")
        shot = self.shot("readme-bucket.png", lambda p: has_text(p, "300x60+280+180"), "the bucket's rows")
        subprocess.run(["convert", shot, "-crop", "1200x800+0+0", "+repage", OUT], check=True)
        proc.terminate()
        proc.wait(timeout=30)


if __name__ == "__main__":
    OUT = os.path.abspath(sys.argv[2])
    case = ReadmeWindow()
    case.setUp()
    try:
        case.runTest()
    finally:
        case.tearDown()
        case.doCleanups()
    print("wrote " + OUT)
