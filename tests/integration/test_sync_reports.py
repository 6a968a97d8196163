"""What the sync log and status tell, end to end through build/quorvane-ipc against our S3 fake:
a file the app may not read fails with a read text (the driver runs as nobody), a folder, link or
pipe that took a synced file's place is named instead of read as a deletion, and objects the
listing refuses count as failed files, so such a run is no success."""

import os
import stat

from fake_peer import FakeStack
from sync_shared import SharedDriverCase, give_to_nobody
from sync_support import AGED, write_file

KEY = ("AKIASYNCREPORTSREPOR", "sync-reports-secret")
STACK = None
IDLE = ["CycleStarted", "CycleFinished"]


def setUpModule():
    global STACK
    STACK = FakeStack({"keys": [{"access_key": KEY[0], "secret_key": KEY[1], "account": "111122223333",
                                 "arn": "arn:aws:iam::111122223333:user/sync"}],
                       "buckets": [{"name": "home"}]})
    SyncReports.stack = SyncReportsAsNobody.stack = STACK


def tearDownModule():
    STACK.stop()


class ReportCase(SharedDriverCase):
    key = KEY

    def last_status(self, job):
        return self.statuses(job)[-1]

    @staticmethod
    def counts(entries, *names):
        return tuple(entries[-1]["counts"][name] for name in names)


class SyncReportsAsNobody(ReportCase):
    """As root every file reads, so these cases run the driver as nobody."""

    as_nobody = True

    def test_a_file_the_app_may_not_read_fails_with_a_read_text(self):
        folder = self.folder("private")
        synced = os.path.join(folder, "synced.txt")
        write_file(synced, b"synced while it could be read\n")
        give_to_nobody(folder)
        job, entries = self.first_cycle(folder, prefix="private/")
        self.assertEqual(self.moved(entries), [("Uploaded", "synced.txt")])
        before = self.objects("private/")

        # One edited after it was synced (read while planning), one new (read for its upload).
        write_file(synced, b"edited, then shut\n", age=AGED - 100)
        fresh = os.path.join(folder, "fresh.txt")
        write_file(fresh, b"new and shut\n")
        give_to_nobody(folder)
        for path in (synced, fresh):
            os.chmod(path, stat.S_IWUSR)
        entries = self.run_cycle(job)
        self.assertEqual(self.moved(entries), [("Failed", "fresh.txt"), ("Failed", "synced.txt")])
        for entry in entries[1:-1]:
            self.assertEqual(entry["error"], {"kind": "AccessDenied",
                                              "message": "The app is not allowed to read that file."}, entry)
        self.assertEqual(self.objects("private/"), before)


class SyncReports(ReportCase):
    def test_a_folder_link_or_pipe_at_a_synced_path_is_named_instead_of_read_as_deleted(self):
        def folder_there(path):
            os.mkdir(path)

        def link_there(path):
            os.symlink(os.path.join(os.path.dirname(path), "elsewhere.txt"), path)

        cases = [
            ("folder", folder_there, "A folder now stands where sync had this file, so sync left the folder and the "
                                     "object alone."),
            ("link", link_there, "A symbolic link now stands where sync had this file. Sync does not follow links, "
                                 "so it left the link and the object alone."),
            ("pipe", os.mkfifo, "A device, socket or pipe now stands where sync had this file, so sync left it and "
                                "the object alone."),
        ]
        for direction in ("TwoWay", "Upload"):
            for what, make, message in cases:
                with self.subTest(direction=direction, what=what):
                    name = "%s-%s" % (what, direction.lower())
                    job, path, recorded = self.synced_file(name, b"the synced file\n", direction=direction)
                    before = self.objects(name + "/")
                    os.remove(path)
                    make(path)
                    there = stat.S_IFMT(os.lstat(path).st_mode)

                    entries = self.run_cycle(job)
                    self.assertEqual(self.moved(entries), [("Skipped", "a.txt")])
                    self.assertEqual((entries[1]["level"], entries[1]["error"]),
                                     ("Warn", {"kind": "Conflict", "target": "a.txt", "message": message}))
                    self.assertEqual(self.counts(entries, "skipped", "failed"), (1, 0))
                    # Counted while it lasts, written once; neither side is touched.
                    entries = self.run_cycle(job)
                    self.assertEqual((self.kinds(entries), self.counts(entries, "skipped")), (IDLE, (1,)))
                    self.assertEqual(self.objects(name + "/"), before)
                    self.assertEqual(self.baseline(job)["entries"]["a.txt"], recorded)
                    self.assertEqual(stat.S_IFMT(os.lstat(path).st_mode), there)
                    self.assertNotIn("DeletedLocally", [e["kind"] for e in self.log_entries(job)])

    def test_objects_the_listing_refuses_count_as_failed_and_the_run_is_no_success(self):
        job, path, _ = self.synced_file("refused", b"the one file that syncs\n")
        success = self.last_status(job)["lastSuccessAt"]
        self.assertIsNotNone(success)
        refused = ["refused/up/../escape.txt", "refused/" + "n" * 300 + ".txt"]
        for key in refused:
            self.put_object(key, "an object no local file can hold")

        entries = self.run_cycle(job)
        self.assertEqual(self.moved(entries), sorted(("Skipped", key) for key in refused))
        self.assertEqual(self.counts(entries, "downloaded", "skipped", "failed"), (0, 0, 2))
        status = self.last_status(job)
        self.assertEqual((status["state"], status["failedFiles"], status["lastSuccessAt"]), ("Idle", 2, success))
        self.assertEqual(sorted(os.listdir(os.path.dirname(path))), ["a.txt"])

        # Still there: failed on every cycle, written once.
        entries = self.run_cycle(job)
        self.assertEqual((self.kinds(entries), self.counts(entries, "failed")), (IDLE, (2,)))
        status = self.last_status(job)
        self.assertEqual((status["failedFiles"], status["lastSuccessAt"]), (2, success))

        for key in refused:
            self.s3.delete_object(Bucket=self.bucket, Key=key)
        entries = self.run_cycle(job)
        self.assertEqual((self.kinds(entries), self.counts(entries, "failed")), (IDLE, (0,)))
        status = self.last_status(job)
        self.assertEqual(status["failedFiles"], 0)
        self.assertGreater(status["lastSuccessAt"], success)


if __name__ == "__main__":
    import unittest
    unittest.main()
