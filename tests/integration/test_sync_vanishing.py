"""A sync folder that is renamed, deleted or replaced by another folder while a cycle downloads
into it, end to end through build/quorvane-ipc against our S3 fake: the server holds the first
downloads while the test changes the folder, then lets them go on. Sync never makes its folder
again, nor fills another folder in its place: the cycle stops, the job waits for the folder, and
once it is back the next cycle brings the rest down."""

import os
import shutil
import unittest

from fake_peer import FakeStack, control
from sync_shared import SharedDriverCase
from sync_support import read_file

KEY = ("AKIASYNCROOTSROOTSAA", "sync-roots-secret")
STACK = None
FILES = 30
# Long enough for what a test does while a request is held; the test releases it before then.
HOLD = 20
UNAVAILABLE = "This sync job's folder is unavailable: "


def setUpModule():
    global STACK
    STACK = FakeStack({"keys": [{"access_key": KEY[0], "secret_key": KEY[1], "account": "111122223333",
                                 "arn": "arn:aws:iam::111122223333:user/sync"}],
                       "buckets": [{"name": "home"}]})
    SyncVanishingFolder.stack = STACK


def tearDownModule():
    STACK.stop()


def body(i):
    return "object %02d of the bucket\n" % i


def tree(folder):
    """Every entry below `folder` (hidden ones too), as relative paths."""
    found = []
    for root, dirs, files in os.walk(folder):
        for name in dirs + files:
            found.append(os.path.relpath(os.path.join(root, name), folder))
    return sorted(found)


class SyncVanishingFolder(SharedDriverCase):
    key = KEY

    def test_a_folder_that_goes_away_mid_cycle_is_never_made_again_and_the_job_waits_for_it(self):
        def renamed(folder):
            os.rename(folder, folder + ".moved")

        def deleted(folder):
            shutil.rmtree(folder)

        def replaced(folder):
            os.rename(folder, folder + ".old")
            os.mkdir(folder)

        def move_back(folder):
            os.rename(folder + ".moved", folder)

        def make_again(folder):
            os.mkdir(folder)

        # What happens to the folder while the downloads are held, what is at its path once the
        # cycle has stopped (None: nothing), and how the user brings a folder back.
        rows = [("renamed", renamed, None, move_back),
                ("deleted", deleted, None, make_again),
                ("replaced", replaced, [], None)]
        for row, change, left_at_path, restore in rows:
            with self.subTest(row):
                folder = self.folder(row)
                # Two levels, so the downloads also need folders of their own below the root.
                keys = ["%s/d%d/f%02d.txt" % (row, i % 2, i) for i in range(FILES)]
                for i, key in enumerate(keys):
                    control(STACK.s3, "s3/objects", {"bucket": "home", "key": key, "body": body(i)})
                # Every GET waits at the server until released, so both action slots are held.
                rule = self.add_fault(operation="GetObject", bucket="home", key_prefix=row + "/", action="stall",
                                      seconds=HOLD, times=1000)
                mark = len(self.events)
                job = self.create(folder, prefix=row + "/")
                self.wait_fired(rule)
                change(folder)
                self.release_fault(rule)
                entries = self.cycle_after(job, mark)
                status = self.run_end(job, mark)

                self.assertEqual(entries[-1]["kind"], "CycleFailed", self.kinds(entries))
                error = entries[-1]["error"]
                self.assertEqual(error["kind"], "PathRejected", error)
                self.assertTrue(error["message"].startswith(UNAVAILABLE), error)
                self.assertEqual((status["state"], status["waitingReason"]), ("Waiting", "FolderUnavailable"), status)
                # At most the two downloads that were under way when the folder went landed, and
                # only where the folder now is.
                self.assertLessEqual(len(self.moved(entries)), 2, self.kinds(entries))
                if left_at_path is None:
                    self.assertFalse(os.path.exists(folder), tree(folder))
                else:
                    self.assertEqual(tree(folder), left_at_path)
                for moved_to in (folder + ".moved", folder + ".old"):
                    placed = [p for p in tree(moved_to) if p.endswith(".txt")]
                    self.assertLessEqual(len(placed), 2, placed)
                    for path in placed:
                        self.assertEqual(read_file(os.path.join(moved_to, path)), body(int(path[-6:-4])).encode())

                # Still gone: the next run waits before it touches anything.
                if left_at_path is None:
                    mark = len(self.events)
                    self.assertIn("ok", self.request("sync_jobs_run_now", {"jobId": job}))
                    waiting = self.run_end(job, mark)
                    self.assertEqual(waiting["waitingReason"], "FolderUnavailable", waiting)
                    self.assertFalse(os.path.exists(folder))

                if restore:
                    restore(folder)
                entries = self.run_cycle(job)
                self.assertEqual(entries[-1]["kind"], "CycleFinished", self.kinds(entries))
                # A file recorded as synced before its folder went reads as deleted here.
                gone = [e["path"] for e in entries if e["kind"] == "DeletedLocally"]
                self.assertLessEqual(len(gone), 0 if restore is move_back else 2, gone)
                for i, key in enumerate(keys):
                    relative = key[len(row) + 1:]
                    if relative not in gone:
                        self.assertEqual(read_file(os.path.join(folder, relative)), body(i).encode(), relative)
                self.assertEqual([p for p in tree(folder) if os.path.basename(p).startswith(".qv-")], [])


if __name__ == "__main__":
    unittest.main()
