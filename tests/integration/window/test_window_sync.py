"""The real window's sync view against the project's S3 fake: the empty view, a job whose folder
is typed into the GTK folder chooser, the job with its log and the Problems filter, Settings, and
the waiting notice of a job whose folder was moved away (see CMakeLists.txt)."""
import glob
import json
import os
import subprocess
import time
import unittest

from test_window import WindowBase, has_text, mean_brightness, screenshot, wait_for, warning_text, window_named


SYNC_KEY = "AKIASYNCWINDOW000000"
SYNC_SECRET = "sync-window-secret-0001"
PAST = time.time() - 3600


def log_line(seq, job_id, kind, level, **fields):
    entry = {"seq": seq, "at": int(PAST * 1000) + seq * 1000, "jobId": job_id, "level": level, "kind": kind,
             "path": None, "conflictPath": None, "bytes": None, "attempt": None, "nextRetryAt": None, "error": None,
             "counts": None}
    entry.update(fields)
    return json.dumps(entry, separators=(",", ":"))


class WindowSyncTest(WindowBase):
    def setUp(self):
        super().setUp()
        self.for_accounts()
        self.fake = self.start_fake(SYNC_KEY, SYNC_SECRET)
        self.fake.control.call("POST", "s3/buckets", {"name": "backups"})
        self.folder = os.path.join(self.root, "Reports 2026")
        os.makedirs(os.path.join(self.folder, "q1"))
        for name in ("summary.pdf", "q1/march.csv"):
            path = os.path.join(self.folder, name)
            with open(path, "w") as f:
                f.write("contents of " + name)
            os.utime(path, (PAST, PAST))

    def stored_jobs(self):
        found = glob.glob(os.path.join(self.env["XDG_DATA_HOME"], "*", "sync-jobs.json"))
        if not found:
            return []
        with open(found[0]) as f:
            return json.load(f).get("jobs", [])

    def write_log(self, job_id):
        # What a finished cycle leaves in the job's log, so the panel has rows to show.
        (jobs_file,) = glob.glob(os.path.join(self.env["XDG_DATA_HOME"], "*", "sync-jobs.json"))
        job_dir = os.path.join(os.path.dirname(jobs_file), "sync", job_id)
        os.makedirs(job_dir, exist_ok=True)
        skipped = {"kind": "PathRejected", "key": "bad\ufffd.txt", "reason": "InvalidCharacter",
                   "message": "That file name is not valid UTF-8 and cannot become an object key."}
        lines = [
            log_line(1, job_id, "CycleStarted", "Info"),
            log_line(2, job_id, "Skipped", "Warn", path="bad\ufffd.txt", error=skipped),
            log_line(3, job_id, "Uploaded", "Info", path="q1/march.csv", bytes=24),
            log_line(4, job_id, "Uploaded", "Info", path="summary.pdf", bytes=23),
            log_line(5, job_id, "CycleFinished", "Info",
                     counts={"uploaded": 2, "downloaded": 0, "conflicts": 0, "skipped": 1, "failed": 0, "bytes": 47}),
        ]
        with open(os.path.join(job_dir, "log.jsonl"), "w") as f:
            f.write("\n".join(lines) + "\n")

    def connected_sync_view(self, name):
        proc, err, window = self.connected_window(name, "Backups", SYNC_KEY, SYNC_SECRET)
        # The title bar's Sync button follows the sidebar's and Split view.
        self.keys(window, "ctrl+b", "ctrl+b", "Tab", "Tab", "space")
        self.shot("window-sync-empty.png", lambda p: has_text(p, "460x90+505+170"), "the empty sync view")
        return proc, err, window

    def create_job(self, proc, window, enabled):
        """The bar's New sync job: Bucket has the focus, then Prefix, the folder button, Direction,
        Check every and the timer's checkbox; the folder is typed into the chooser."""
        self.click(window, 646, 80)
        # Keys typed before the dialog is there would be lost.
        self.shot("window-sync-dialog-open.png", lambda p: mean_brightness(p, "1200x800+0+0") < 0.8, "the dialog's scrim")
        self.type(window, "backups")
        self.keys(window, "Tab")
        self.type(window, "reports")
        self.keys(window, "Tab", "space")
        chooser = wait_for(lambda: window_named(proc.pid, "Choose a folder to keep in sync"), "the folder chooser", limit=60)
        self.pick(proc, chooser, self.folder, folder=True)
        # The picked folder's path stands in the dialog.
        self.shot("window-sync-dialog.png", lambda p: has_text(p, "300x20+310+455"), "the chosen folder in the dialog")
        if not enabled:
            # The dialog's body scrolled to its end, where the timer's checkbox stands.
            for _ in range(10):
                subprocess.run(["xdotool", "mousemove", "--window", window, "600", "500", "click", "5"], check=True)
            self.shot("window-sync-dialog-end.png", lambda p: mean_brightness(p, "10x10+306+504") < 0.7, "the ticked timer box")
            self.click(window, 311, 509)
            self.shot("window-sync-dialog-off.png", lambda p: mean_brightness(p, "10x10+306+504") > 0.8, "the timer box cleared")
        self.click(window, 842, 754)  # Create job
        jobs = wait_for(self.stored_jobs, "the job in sync-jobs.json")
        self.assertEqual([(j["bucket"], j["prefix"], j["folder"], j["direction"], j["intervalSecs"], j["enabled"]) for j in jobs],
                         [("backups", "reports/", self.folder, "Upload", 300, enabled)])
        return jobs[0]

    def test_makes_a_job_with_a_folder_typed_into_the_chooser(self):
        proc, err, window = self.connected_sync_view("sync")
        # Off its timer, so no cycle adds to the log written below.
        job = self.create_job(proc, window, enabled=False)
        # The job's ends take its first line; the account, timer and last run lines start under them.
        self.shot("window-sync-job.png",
                  lambda p: has_text(p, "500x20+284+122") and not has_text(p, "300x16+880+124") and has_text(p, "80x16+284+169"),
                  "the job in the list")

        # A finished cycle's entries in the job's log; the view reads them when it is shown again.
        self.write_log(job["jobId"])
        self.click(window, 1066, 24)  # Sync, away and back
        wait_for(lambda: has_text(screenshot("window-sync-panes.png"), "300x40+590+165"), "the panes")
        self.click(window, 1066, 24)
        self.shot("window-sync-log.png", lambda p: has_text(p, "300x20+600+276"), "the log's rows")
        self.click(window, 800, 253)  # Problems
        # Only the skipped file is left, its error cut to the one line its row has room for.
        self.shot("window-sync-problems.png",
                  lambda p: has_text(p, "300x20+600+276") and not has_text(p, "400x8+605+317") and not has_text(p, "300x20+600+328"),
                  "the Problems filter")
        self.keys(window, "ctrl+comma")
        self.shot("window-sync-settings.png", lambda p: mean_brightness(p, "1200x800+0+0") < 0.8 and has_text(p, "300x30+350+30"),
                  "the Settings dialog")

        self.finish(proc, err, SYNC_SECRET)
        self.assertEqual(sorted(os.listdir(self.folder)), ["q1", "summary.pdf"])

    def test_shows_the_waiting_notice_of_a_folder_moved_away(self):
        proc, err, window = self.connected_sync_view("sync-waiting")
        self.create_job(proc, window, enabled=True)
        os.rename(self.folder, self.folder + " moved")
        self.click(window, 1020, 211)  # Run now
        # The warning notice under the job, in the warning colour, with its Edit folder button.
        self.shot("window-sync-waiting.png", lambda p: warning_text(p, "880x120+284+260"), "the waiting notice")
        self.finish(proc, err, SYNC_SECRET)

if __name__ == "__main__":
    unittest.main()
