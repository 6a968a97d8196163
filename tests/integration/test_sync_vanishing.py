"""A sync folder that is renamed, deleted or replaced by another folder while a cycle downloads
into it, end to end through build/quorvane-ipc against our S3 fake: the server holds the first
downloads while the test changes the folder, then lets them go on. Sync never makes its folder
again, nor fills another folder in its place: the cycle stops, the job waits for the folder, and
once it is back the next cycle brings the rest down. A folder that is a mount point whose drive went
(or another folder made at its path) is not the job's folder: nothing is changed until it is back.
A drive mounted inside the folder is not walked. Mounts are made as root in the suite's own mount
namespace."""

import ctypes
import os
import shutil
import subprocess
import unittest

from fake_peer import FakeStack, control
from sync_shared import SharedDriverCase
from sync_support import read_file, write_file

KEY = ("AKIASYNCROOTSROOTSAA", "sync-roots-secret")
STACK = None
FILES = 30
# Long enough for what a test does while a request is held; the test releases it before then.
HOLD = 20
UNAVAILABLE = "This sync job's folder is unavailable: "
NOT_CHOSEN = "no longer the one chosen for the job"
CLONE_NEWNS = 0x00020000


def setUpModule():
    global STACK
    # Mounts are made in a namespace of this process and its driver only.
    if os.geteuid() == 0:
        libc = ctypes.CDLL(None, use_errno=True)
        if libc.unshare(CLONE_NEWNS) != 0:
            raise OSError(ctypes.get_errno(), "unshare")
        subprocess.run(["mount", "--make-rprivate", "/"], check=True)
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

        held = []

        def deleted(folder):
            # Held open, its inode is not handed to the folder made again.
            held.append(os.open(folder, os.O_RDONLY | os.O_DIRECTORY))
            shutil.rmtree(folder)

        def replaced(folder):
            os.rename(folder, folder + ".old")
            os.mkdir(folder)

        def move_back(folder):
            os.rename(folder + ".moved", folder)

        def make_again(folder):
            os.mkdir(folder)

        # What happens to the folder while the downloads are held, what is at its path once the
        # cycle has stopped (None: nothing), and how the user brings a folder back. Only the folder
        # moved back is the one the job syncs; one made anew at its path is another folder.
        rows = [("renamed", renamed, None, move_back),
                ("deleted", deleted, None, make_again),
                ("replaced", replaced, [], None)]
        for row, change, left_at_path, restore in rows:
            with self.subTest(row):
                folder = self.folder(row)
                # A first cycle records the folder with what it synced.
                control(STACK.s3, "s3/objects", {"bucket": "home", "key": row + "/seed.txt", "body": "seed"})
                job = self.create(folder, prefix=row + "/")
                self.assertEqual(self.run_cycle(job)[-1]["kind"], "CycleFinished")
                # Two levels, so the downloads also need folders of their own below the root.
                keys = ["%s/d%d/f%02d.txt" % (row, i % 2, i) for i in range(FILES)]
                for i, key in enumerate(keys):
                    control(STACK.s3, "s3/objects", {"bucket": "home", "key": key, "body": body(i)})
                # Every GET waits at the server until released, so both action slots are held.
                rule = self.add_fault(operation="GetObject", bucket="home", key_prefix=row + "/", action="stall",
                                      seconds=HOLD, times=1000)
                mark = len(self.events)
                self.assertIn("ok", self.request("sync_jobs_run_now", {"jobId": job}))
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
                    placed = [p for p in tree(moved_to) if p.endswith(".txt") and p != "seed.txt"]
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
                if restore is not move_back:
                    mark = len(self.events)
                    self.assertIn("ok", self.request("sync_jobs_run_now", {"jobId": job}))
                    waiting = self.run_end(job, mark)
                    self.assertEqual(waiting["waitingReason"], "FolderUnavailable", waiting)
                    self.assertIn("no longer the one chosen for the job", waiting["lastError"]["message"])
                    self.assertEqual(tree(folder), [])
                    while held:
                        os.close(held.pop())
                    continue
                entries = self.run_cycle(job)
                self.assertEqual(entries[-1]["kind"], "CycleFinished", self.kinds(entries))
                self.assertEqual([e for e in entries if e["kind"] == "DeletedLocally"], [])
                for i, key in enumerate(keys):
                    relative = key[len(row) + 1:]
                    self.assertEqual(read_file(os.path.join(folder, relative)), body(i).encode(), relative)
                self.assertEqual([p for p in tree(folder) if os.path.basename(p).startswith(".qv-")], [])


    def mount(self, *args):
        subprocess.run(["mount", *args], check=True)
        self.addCleanup(subprocess.run, ["umount", "-l", args[-1]], stderr=subprocess.DEVNULL)

    @unittest.skipUnless(os.geteuid() == 0, "mounts need root")
    def test_a_mount_point_without_its_drive_is_not_the_folder_and_nothing_is_changed_until_it_is_back(self):
        disk = os.path.join(self.home, "disk")
        os.makedirs(disk)
        self.mount("-t", "tmpfs", "disk", disk)
        on_disk = os.path.join(disk, "Sync")
        os.mkdir(on_disk)
        write_file(os.path.join(on_disk, "report.txt"), b"a week old\n")
        folder = self.folder("drive")
        self.mount("--bind", on_disk, folder)
        job = self.create(folder, prefix="drive/")
        self.assertEqual(self.moved(self.run_cycle(job)), [("Uploaded", "report.txt")])

        # The drive goes; another machine writes a newer report.
        subprocess.run(["umount", folder], check=True)
        self.put_object("drive/report.txt", "newer, from another machine\n")
        mark = len(self.events)
        self.assertIn("ok", self.request("sync_jobs_run_now", {"jobId": job}))
        waiting = self.run_end(job, mark)
        self.assertEqual((waiting["state"], waiting["waitingReason"]), ("Waiting", "FolderUnavailable"), waiting)
        self.assertTrue(waiting["lastError"]["message"].startswith(UNAVAILABLE), waiting)
        self.assertIn(NOT_CHOSEN, waiting["lastError"]["message"])
        self.assertEqual(tree(folder), [])

        # Back: the newer report comes down over the old copy, which is never sent up.
        self.mount("--bind", on_disk, folder)
        control(STACK.s3, "reset")
        self.assertEqual(self.moved(self.run_cycle(job)), [("Downloaded", "report.txt")])
        self.assertEqual(read_file(os.path.join(folder, "report.txt")), b"newer, from another machine\n")
        self.assertEqual(len(STACK.requests("PutObject")), 0)
        self.assertEqual(self.objects("drive/")["drive/report.txt"][0], b"newer, from another machine\n")

    @unittest.skipUnless(os.geteuid() == 0, "mounts need root")
    def test_a_drive_mounted_inside_the_folder_is_not_walked_and_one_entry_says_so(self):
        folder = self.folder("outer")
        write_file(os.path.join(folder, "a.txt"), b"on the folder's own drive\n")
        inner = os.path.join(folder, "inner")
        os.mkdir(inner)
        self.mount("-t", "tmpfs", "inner", inner)
        write_file(os.path.join(inner, "b.txt"), b"on another drive\n")
        self.put_object("outer/inner/c.txt", "in the bucket below the mount\n")
        job = self.create(folder, prefix="outer/")
        entries = self.run_cycle(job)
        self.assertEqual(self.moved(entries), [("Skipped", "inner"), ("Uploaded", "a.txt")])
        skipped = next(e for e in entries if e["kind"] == "Skipped")
        self.assertEqual(skipped["error"]["kind"], "PathRejected", skipped)
        self.assertIn("mounted at this folder", skipped["error"]["message"])
        self.assertEqual(sorted(os.listdir(inner)), ["b.txt"])
        self.assertEqual(sorted(self.objects("outer/")), ["outer/a.txt", "outer/inner/c.txt"])
        # Said once while the program runs, not every cycle.
        self.assertEqual(self.moved(self.run_cycle(job)), [])
        self.assertEqual(sorted(os.listdir(inner)), ["b.txt"])


if __name__ == "__main__":
    unittest.main()
