"""The real window quit with a request in flight at the project's S3 fake when SIGTERM (as a logout
sends) arrives: a ranged download, started from the bucket's row menu, with its first range saved
and the others stalled; an upload, started with Ctrl+U, whose PUT is held. The program exits 0
within 15 s on an idle machine, the leak checker of the ASan build finds nothing left suspended,
and the download's journal stays as it was, for the next start to resume from (see CMakeLists.txt)."""
import json
import os
import re
import signal
import subprocess
import time
import unittest

from test_window import ERROR_LINE, WindowBase, has_text, screenshot, wait_for, window_named
from deadlines import scaled


QUIT_KEY = "AKIAQUITWINDOW000000"
QUIT_SECRET = "quit-window-secret-0001"
MIB = 1024 * 1024
RANGE = 8 * MIB
FIRST_ROW = (450, 213)


def leak_report(log):
    return "\n".join(line for line in log.splitlines() if re.search(r"LeakSanitizer|AddressSanitizer|SUMMARY", line))


class WindowQuitTest(WindowBase):
    def setUp(self):
        super().setUp()
        self.for_accounts()
        self.fake = self.start_fake(QUIT_KEY, QUIT_SECRET)
        self.fake.control.call("POST", "s3/buckets", {"name": "media"})
        import boto3  # the suite runs under the Python that has boto3
        s3 = boto3.client("s3", endpoint_url=self.fake.url, region_name="us-east-1",
                          aws_access_key_id=QUIT_KEY, aws_secret_access_key=QUIT_SECRET)
        s3.put_object(Bucket="media", Key="clip.bin", Body=os.urandom(2 * RANGE + MIB))
        s3.close()
        # The first range is answered, so the journal holds a part; every later one stalls for longer
        # than the test runs.
        self.stall = self.fake.control.add_fault(operation="GetObject", key="clip.bin", action="stall", seconds=3600,
                                                 then="drop", attempt=list(range(2, 40)))
        self.folder = os.path.join(self.root, "Downloads")
        os.mkdir(self.folder)
        self.journals = os.path.join(self.env["XDG_DATA_HOME"], "com.quorvane.desktop", "transfers")

    def stalled(self):
        return next(r for r in self.fake.control.faults() if r["id"] == self.stall)["fired"] >= 1

    def saved_parts(self):
        # Part lines of every journal: its first line is the header, a torn last line no part yet.
        parts = []
        if os.path.isdir(self.journals):
            for name in os.listdir(self.journals):
                if name.endswith(".jsonl"):
                    with open(os.path.join(self.journals, name), encoding="utf-8") as f:
                        lines = f.read().split("\n")
                    for line in lines[1:-1]:
                        parts.append(json.loads(line))
        return parts

    def quit_promptly(self, proc, err, what):
        began = time.monotonic()
        proc.send_signal(signal.SIGTERM)
        try:
            status = proc.wait(timeout=scaled(120))
        except subprocess.TimeoutExpired:
            self.fail("the program was still running %.0f s after SIGTERM" % (time.monotonic() - began))
        took = time.monotonic() - began
        print("window quit with %s took %.2f s" % (what, took), flush=True)
        log = self.text_of(err)
        self.assertLess(took, scaled(15), log[-3000:])
        # Under the leak checker a request left suspended at exit fails the exit.
        self.assertEqual(status, 0, leak_report(log) or log[-3000:])
        self.assertNotIn("LeakSanitizer", log)
        self.assertIsNone(ERROR_LINE.search(log), log)
        # A quit is no failure of the transfer it ends.
        self.assertNotRegex(log, r"Z +ERROR ")
        self.assertNotIn("a transfer failed", log)
        self.assertNotIn(QUIT_SECRET, log)

    def test_sigterm_with_a_stalled_download_exits_promptly_and_keeps_its_journal(self):
        proc, err, window = self.connected_window("quit", "Media", QUIT_KEY, QUIT_SECRET)
        # Past the account's buttons to the bucket, which opens.
        self.keys(window, "Tab", "Tab", "Tab", "Tab", "Tab", "space")
        wait_for(lambda: "listing finished" in self.text_of(err), "the bucket's listing")
        self.shot("window-quit-bucket.png", lambda p: has_text(p, "300x60+280+180"), "the bucket's row")
        # The row's menu opens with its first entry, Download…, focused.
        self.click(window, *FIRST_ROW)
        subprocess.run(["xdotool", "mousemove", "--window", window, *map(str, FIRST_ROW), "click", "3"], check=True)
        self.shot("window-quit-menu.png", lambda p: has_text(p, "200x40+450+220"), "the row's menu")
        self.keys(window, "Return")
        chooser = wait_for(lambda: window_named(proc.pid, "Choose where to save downloads"), "the folder chooser", limit=60)
        self.pick(proc, chooser, self.folder, folder=True)
        self.shot("window-quit-confirm.png", lambda p: has_text(p, "400x40+380+330"), "the download's confirmation")
        # Cancel has the focus; Download is next.
        self.keys(window, "Tab", "space")
        wait_for(self.stalled, "a range stalled at the fake")
        wait_for(self.saved_parts, "the first range in the journal")
        saved = self.saved_parts()

        self.quit_promptly(proc, err, "a stalled GET")
        # The cancelled transfer's journal stays with what it saved, for the next start.
        self.assertEqual(self.saved_parts(), saved)

    def test_sigterm_with_a_held_put_exits_promptly(self):
        self.fake.control.clear_faults()
        held = self.fake.control.add_fault(operation="PutObject", action="stall", seconds=3600, then="drop", times=1000)
        upload = os.path.join(self.root, "up.bin")
        with open(upload, "wb") as f:
            f.write(b"y" * 4096)
        proc, err, window = self.connected_window("quit-put", "Media", QUIT_KEY, QUIT_SECRET)
        self.keys(window, "Tab", "Tab", "Tab", "Tab", "Tab", "space")
        wait_for(lambda: "listing finished" in self.text_of(err), "the bucket's listing")
        self.keys(window, "ctrl+u")
        picker = wait_for(lambda: window_named(proc.pid, "Choose files to upload"), "the file picker", limit=60)
        self.pick(proc, picker, upload)
        self.shot("window-quit-put-confirm.png", lambda p: has_text(p, "400x40+380+330"), "the upload's confirmation")
        # Cancel has the focus; Upload is next.
        self.keys(window, "Tab", "space")
        wait_for(lambda: next(r for r in self.fake.control.faults() if r["id"] == held)["fired"] >= 1,
                 "the PUT held at the fake")
        # A single PUT keeps no journal: the next start sends it whole.
        self.quit_promptly(proc, err, "a held PUT")
        self.assertNotIn("up.bin", self.fake.control.call("GET", "s3/state")["buckets"]["media"]["objects"])


if __name__ == "__main__":
    unittest.main()
