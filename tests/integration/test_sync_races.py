"""The races between a sync cycle's plan and its transfers, end to end through build/quorvane-ipc
against our S3 fake: an object written at the server before the PUT, a file written before a
download is placed (each for a recorded version and for a new one), and a file replaced while its
upload is on the wire. The server holds the
request with a fault rule while the test changes the other side. Each case checks both sides'
bytes, the baseline entry and the log, then runs the cycles that follow until they settle."""

import base64
import calendar
import hashlib
import json
import os
import re
import time
import unittest

from fake_peer import FakeStack, control
from sync_shared import SharedDriverCase
from sync_support import AGED, read_file, write_file

KEY = ("AKIASYNCRACESRACESAA", "sync-races-secret")
STACK = None
STAMP = r"(\d{4}-\d\d-\d\d \d{6})"


def setUpModule():
    global STACK
    STACK = FakeStack({"keys": [{"access_key": KEY[0], "secret_key": KEY[1], "account": "111122223333",
                                 "arn": "arn:aws:iam::111122223333:user/sync"}],
                       "buckets": [{"name": "home"}]})
    SyncRaces.stack = STACK


def tearDownModule():
    STACK.stop()


def sha256_b64(data):
    return base64.b64encode(hashlib.sha256(data).digest()).decode()


def md5_etag(data):
    return '"%s"' % hashlib.md5(data).hexdigest()


# Long enough for what a test does while a request is held, short of the client's own limit;
# the test releases the request once it is done.
HOLD = 20


class SyncRaces(SharedDriverCase):
    key = KEY

    def counts(self, entries):
        return entries[-1]["counts"]

    def retry_files(self, job):
        with open(self.job_file(job, "retry.json")) as f:
            return json.load(f)["files"]

    def check_stamp(self, stamp, entries):
        """A conflict copy carries its cycle's start, which comes just before CycleStarted."""
        at = calendar.timegm(time.strptime(stamp, "%Y-%m-%d %H%M%S"))
        started = entries[0]["at"] // 1000
        self.assertTrue(started - 2 <= at <= started, (stamp, entries[0]))

    def settle(self, job, *paths):
        """Dates back what the cycles placed, so the walk takes it, and runs cycles until one moves
        nothing; answers the log entries of the cycles before that one."""
        for path in paths:
            os.utime(path, (time.time() - AGED, time.time() - AGED))
        moved = []
        for _ in range(3):
            entries = self.run_cycle(job)
            if self.kinds(entries) == ["CycleStarted", "CycleFinished"]:
                self.assertEqual(self.counts(entries)["bytes"], 0)
                return moved
            moved += entries
        self.fail("the job never settled: %s" % self.kinds(moved))

    def held(self, start, rule, meanwhile):
        """Starts a cycle with `start` (which answers its job) and, once the server holds the
        request that fault `rule` stalls, calls `meanwhile` and lets the request go on; answers the
        job and the cycle's log entries."""
        mark = len(self.events)
        job = start()
        self.wait_fired(rule)
        meanwhile()
        self.release_fault(rule)
        return job, self.cycle_after(job, mark)

    def cycle_held_at(self, job, rule, meanwhile):
        """A cycle run now, held as in `held`."""
        def run_now():
            self.assertIn("ok", self.request("sync_jobs_run_now", {"jobId": job}))
            return job
        return self.held(run_now, rule, meanwhile)[1]

    def first_cycle_held_at(self, folder, prefix, rule, meanwhile):
        """The first cycle of a new job, held as in `held`."""
        return self.held(lambda: self.create(folder, prefix=prefix), rule, meanwhile)

    def test_an_object_written_at_the_server_before_the_put_is_refused_and_both_versions_are_kept(self):
        mine, other = b"my version, written after the last cycle\n", b"another client's version"
        # A replacement carries the ETag it replaces; a new file asks that nothing be there yet.
        for row in ("replace", "create"):
            with self.subTest(row):
                key = row + "/a.txt"
                written = {}

                def meanwhile():
                    written["etag"] = self.put_object(key, other.decode())
                if row == "replace":
                    job, path, synced = self.synced_file(row, b"the version both sides had\n")
                    write_file(path, mine, age=AGED + 100)
                    control(STACK.s3, "log", method="DELETE")
                    rule = self.add_fault(operation="PutObject", bucket="home", key=key, action="stall", seconds=HOLD)
                    entries = self.cycle_held_at(job, rule, meanwhile)
                    condition, known = ("if-match", synced["remoteEtag"]), {"a.txt": synced}
                else:
                    path = os.path.join(self.folder(row), "a.txt")
                    write_file(path, mine)
                    rule = self.add_fault(operation="PutObject", bucket="home", key=key, action="stall", seconds=HOLD)
                    job, entries = self.first_cycle_held_at(os.path.dirname(path), row + "/", rule, meanwhile)
                    condition, known, synced = ("if-none-match", "*"), {}, {}
                folder = os.path.dirname(path)
                theirs = written["etag"]

                self.assertEqual(self.kinds(entries), ["CycleStarted", "Failed", "CycleFinished"])
                failed = entries[1]
                self.assertEqual((failed["path"], failed["level"], failed["attempt"]), ("a.txt", "Error", 1))
                self.assertEqual(failed["error"]["kind"], "Conflict", failed)
                self.assertEqual(self.counts(entries)["failed"], 1)
                put = [r for r in STACK.requests("PutObject") if r["key"] == key]
                self.assertEqual([r["headers"].get(condition[0]) for r in put], [condition[1]])
                self.assertEqual(self.objects(row + "/"), {key: (other, theirs)})
                self.assertEqual(read_file(path), mine)
                self.assertEqual((self.baseline(job) or {"entries": {}})["entries"], known)
                self.assertEqual(self.retry_files(job)["a.txt"]["attempts"], 1)

                # Asked again (a run now lifts the backoff): both sides changed, so both versions stay.
                entries = self.run_cycle(job)
                self.assertEqual(self.kinds(entries), ["CycleStarted", "Conflict", "CycleFinished"])
                copy_name = re.fullmatch(r"a \(conflict %s remote\)\.txt" % STAMP, entries[1]["conflictPath"])
                self.assertIsNotNone(copy_name, entries[1])
                self.check_stamp(copy_name.group(1), entries)
                self.assertEqual(entries[1]["bytes"], len(other))
                self.assertEqual(self.counts(entries)["conflicts"], 1)
                copy = entries[1]["conflictPath"]
                self.assertEqual(read_file(path), mine)
                self.assertEqual(read_file(os.path.join(folder, copy)), other)
                objects = self.objects(row + "/")
                self.assertEqual(objects[key], (other, theirs))
                self.assertEqual(objects[row + "/" + copy][0], other)
                recorded = self.baseline(job)["entries"]
                self.assertEqual(sorted(recorded), sorted(["a.txt", copy]))
                # The local side stays as it was known, so the next cycle sends my version.
                for member, none in (("localSize", 0), ("localMtimeNanos", None), ("localHash", None)):
                    self.assertEqual(recorded["a.txt"].get(member), synced.get(member, none), member)
                self.assertEqual(recorded["a.txt"]["remoteEtag"], theirs)

                moved = self.settle(job, os.path.join(folder, copy))
                self.assertEqual(self.moved(moved), [("Uploaded", "a.txt")])
                objects = self.objects(row + "/")
                self.assertEqual(objects[key][0], mine)
                self.assertEqual(objects[row + "/" + copy][0], other)
                self.assertEqual(sorted(os.listdir(folder)), sorted(["a.txt", copy]))
                self.assertEqual(self.baseline(job)["entries"]["a.txt"]["localHash"], sha256_b64(mine))

    def test_a_file_written_before_the_download_is_placed_stays_and_the_object_lies_beside_it(self):
        newer, edit = b"the bucket's newer version, longer\n", b"the user's edit\n"
        # The download replaces a recorded file, or takes a place where nothing was.
        for row in ("placed", "fresh"):
            with self.subTest(row):
                key = row + "/a.txt"

                def meanwhile():
                    write_file(path, edit, age=AGED + 200)
                if row == "placed":
                    job, path, synced = self.synced_file(row, b"as both sides had it\n")
                    theirs = self.put_object(key, newer.decode())
                    rule = self.add_fault(operation="GetObject", bucket="home", key=key, action="stall", seconds=HOLD)
                    entries = self.cycle_held_at(job, rule, meanwhile)
                else:
                    path, synced = os.path.join(self.folder(row), "a.txt"), {}
                    theirs = self.put_object(key, newer.decode())
                    rule = self.add_fault(operation="GetObject", bucket="home", key=key, action="stall", seconds=HOLD)
                    job, entries = self.first_cycle_held_at(os.path.dirname(path), row + "/", rule, meanwhile)
                folder = os.path.dirname(path)

                self.assertEqual(self.kinds(entries), ["CycleStarted", "Conflict", "CycleFinished"])
                kept = entries[1]
                copy_name = re.fullmatch(r"a \(conflict %s remote\)\.txt" % STAMP, kept["conflictPath"])
                self.assertIsNotNone(copy_name, kept)
                self.check_stamp(copy_name.group(1), entries)
                self.assertEqual((kept["path"], kept["level"], kept["bytes"]), ("a.txt", "Warn", len(newer)))
                self.assertEqual(self.counts(entries)["conflicts"], 1)
                copy = kept["conflictPath"]
                self.assertEqual(read_file(path), edit)
                self.assertEqual(read_file(os.path.join(folder, copy)), newer)
                self.assertEqual(self.objects(row + "/"), {key: (newer, theirs)})
                recorded = self.baseline(job)["entries"]
                self.assertEqual(sorted(recorded), ["a.txt"])
                # The local side stays as it was known, so the next cycle sends the user's file.
                for member, none in (("localSize", 0), ("localMtimeNanos", None), ("localHash", None)):
                    self.assertEqual(recorded["a.txt"].get(member), synced.get(member, none), member)
                self.assertEqual((recorded["a.txt"]["remoteEtag"], recorded["a.txt"]["remoteSize"]), (theirs, len(newer)))

                moved = self.settle(job, os.path.join(folder, copy))
                self.assertEqual(self.moved(moved), [("Uploaded", copy), ("Uploaded", "a.txt")])
                objects = self.objects(row + "/")
                self.assertEqual(objects[key][0], edit)
                self.assertEqual(objects[row + "/" + copy][0], newer)
                self.assertEqual(read_file(path), edit)

    def test_a_file_replaced_while_its_upload_is_sent_is_sent_again_and_never_taken_for_synced(self):
        folder = self.folder("midway")
        path = os.path.join(folder, "c.txt")
        planned, edited = b"the bytes the cycle planned\n", b"saved by an editor while the upload ran\n"
        write_file(path, planned)
        rule = self.add_fault(operation="PutObject", bucket="home", key="midway/c.txt", action="stall", seconds=HOLD)

        def meanwhile():
            # Saved through a new file, as editors do; the upload already has the old one open.
            write_file(os.path.join(self.folders, "c.txt.saving"), edited, age=AGED + 300)
            os.rename(os.path.join(self.folders, "c.txt.saving"), path)
        job, entries = self.first_cycle_held_at(folder, "midway/", rule, meanwhile)

        self.assertEqual(self.kinds(entries), ["CycleStarted", "Retrying", "CycleFinished"])
        self.assertEqual((entries[1]["path"], entries[1]["level"]), ("c.txt", "Info"))
        self.assertEqual(self.counts(entries), {"uploaded": 0, "downloaded": 0, "conflicts": 0, "skipped": 0,
                                                "failed": 0, "bytes": 0})
        self.assertEqual(self.objects("midway/"), {"midway/c.txt": (planned, md5_etag(planned))})
        self.assertEqual(read_file(path), edited)
        # What was written is known, the local side is not: nothing claims the edit is synced.
        recorded = self.baseline(job)["entries"]["c.txt"]
        self.assertEqual((recorded["localSize"], recorded.get("localMtimeNanos"), recorded.get("localHash")),
                         (0, None, None))
        self.assertEqual((recorded["remoteEtag"], recorded["remoteSize"]), (md5_etag(planned), len(planned)))
        self.assertIsNone(self.statuses(job)[-1]["lastSuccessAt"])

        moved = self.settle(job)
        self.assertEqual(self.moved(moved),
                         [("Uploaded", "c.txt")])
        put = [r for r in STACK.requests("PutObject") if r["key"] == "midway/c.txt"]
        self.assertEqual(put[-1]["headers"].get("if-match"), md5_etag(planned))
        self.assertEqual(self.objects("midway/"), {"midway/c.txt": (edited, md5_etag(edited))})
        recorded = self.baseline(job)["entries"]["c.txt"]
        self.assertEqual((recorded["localSize"], recorded["localHash"], recorded["remoteEtag"]),
                         (len(edited), sha256_b64(edited), md5_etag(edited)))
        self.assertIsNotNone(self.statuses(job)[-1]["lastSuccessAt"])


if __name__ == "__main__":
    unittest.main()
