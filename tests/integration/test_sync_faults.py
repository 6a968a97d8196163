"""Sync behaviour that once went wrong, end to end through build/quorvane-ipc against our S3 fake:
an unreadable folder or subfolder (the driver runs as nobody), a bucket whose ETags are no MD5 of
the bytes, a bucket in another region, a file stamped in the future, a conflict of an upload job,
a prefix stored without its "/", a name problem that lasts, a listing longer than a cycle may
read, and the times that progress statuses carry."""

import hashlib
import os
import stat
import time
import unittest
import urllib.parse

from fake_peer import FakeStack, control
from sync_shared import SharedDriverCase, give_to_nobody
from sync_support import AGED, read_file, write_file

KEY = ("AKIASYNCFAULTSFAULTS", "sync-faults-secret")
STACK = None
IDLE = ["CycleStarted", "CycleFinished"]
STAMP = r"\d{4}-\d\d-\d\d \d{6}"


def setUpModule():
    global STACK
    STACK = FakeStack({"keys": [{"access_key": KEY[0], "secret_key": KEY[1], "account": "111122223333",
                                 "arn": "arn:aws:iam::111122223333:user/sync"}],
                       "buckets": [{"name": "home"}, {"name": "kms", "encryption": "aws:kms"},
                                   {"name": "faraway", "region": "eu-west-1"}, {"name": "paged", "page_size": 1}]})
    SyncFaults.stack = SyncFaultsAsNobody.stack = STACK


def tearDownModule():
    STACK.stop()


class FaultCase(SharedDriverCase):
    key = KEY

    def last_status(self, job):
        return self.statuses(job)[-1]

    def listings(self, prefix, bucket=None):
        return [r for r in STACK.requests("ListObjectsV2") if r["bucket"] == (bucket or self.bucket)
                and urllib.parse.parse_qs(r["query"]).get("prefix", [""])[0] == prefix]


class SyncFaultsAsNobody(FaultCase):
    """As root the walk reads every folder, so these cases run the driver as nobody."""

    as_nobody = True

    def test_an_unreadable_folder_fails_the_cycle_instead_of_reading_as_empty(self):
        folder = self.folder("unreadable")
        write_file(os.path.join(folder, "a.txt"), b"synced before the folder was shut\n")
        give_to_nobody(folder)
        job, entries = self.first_cycle(folder, prefix="unreadable/")
        self.assertEqual(self.kinds(entries), ["CycleStarted", "Uploaded", "CycleFinished"])
        success = self.last_status(job)["lastSuccessAt"]
        self.assertIsNotNone(success)
        synced = self.baseline(job)

        # Still there and still a folder, but its listing cannot be read.
        os.chmod(folder, stat.S_IWUSR | stat.S_IXUSR)
        try:
            entries = self.run_cycle(job)
        finally:
            os.chmod(folder, stat.S_IRWXU)
        self.assertEqual(self.kinds(entries), ["CycleStarted", "CycleFailed"])
        self.assertEqual(entries[-1]["error"]["kind"], "PathRejected", entries[-1])
        status = self.last_status(job)
        # The folder's trouble, not the account's: the job waits for its folder.
        self.assertEqual((status["state"], status["waitingReason"]), ("Waiting", "FolderUnavailable"), status)
        self.assertEqual(status["lastSuccessAt"], success)
        self.assertEqual(status["lastError"], entries[-1]["error"])
        self.assertEqual(self.baseline(job), synced)
        self.assertEqual(self.objects("unreadable/")["unreadable/a.txt"][0], b"synced before the folder was shut\n")

        self.assertEqual(self.kinds(self.run_cycle(job)), IDLE)
        self.assertGreater(self.last_status(job)["lastSuccessAt"], success)

    def test_an_unreadable_subfolder_is_left_out_and_keeps_the_cycle_from_counting_as_clean(self):
        folder = self.folder("shut")
        write_file(os.path.join(folder, "top.txt"), b"top\n")
        write_file(os.path.join(folder, "inner", "x.txt"), b"inside the folder that will be shut\n")
        give_to_nobody(folder)
        job, entries = self.first_cycle(folder, prefix="shut/")
        self.assertEqual(self.moved(entries), [("Uploaded", "inner/x.txt"), ("Uploaded", "top.txt")])
        success = self.last_status(job)["lastSuccessAt"]
        synced = self.baseline(job)["entries"]

        inner = os.path.join(folder, "inner")
        write_file(os.path.join(folder, "new.txt"), b"new beside it\n")
        give_to_nobody(folder)
        self.put_object("shut/inner/y.txt", "another client's file in the shut folder")
        os.chmod(inner, stat.S_IWUSR | stat.S_IXUSR)
        try:
            entries = self.run_cycle(job)
            # While it stays shut it is counted on every cycle and written once.
            again = self.run_cycle(job)
        finally:
            os.chmod(inner, stat.S_IRWXU)
        # What lies below it is neither deleted nor fetched; the rest syncs, and the log says
        # which folder could not be read.
        self.assertEqual(self.moved(entries), [("Skipped", "inner"), ("Uploaded", "new.txt")])
        shut = next(e for e in entries if e["kind"] == "Skipped")
        self.assertEqual((shut["level"], shut["error"]),
                         ("Warn", {"kind": "AccessDenied", "message": "The app is not allowed to read that folder."}))
        self.assertEqual({k: entries[-1]["counts"][k] for k in ("skipped", "failed")}, {"skipped": 1, "failed": 0})
        self.assertEqual(self.kinds(again), IDLE)
        self.assertEqual(again[-1]["counts"]["skipped"], 1)
        status = self.last_status(job)
        self.assertEqual(status["state"], "Idle")
        self.assertEqual(status["lastSuccessAt"], success)
        recorded = self.baseline(job)["entries"]
        self.assertEqual(recorded["inner/x.txt"], synced["inner/x.txt"])
        self.assertNotIn("inner/y.txt", recorded)
        self.assertEqual(sorted(os.listdir(inner)), ["x.txt"])
        self.assertIn("skipping an unreadable directory inside a sync folder", "".join(self.driver.stderr))

        entries = self.run_cycle(job)
        self.assertEqual(self.moved(entries), [("Downloaded", "inner/y.txt")])
        self.assertGreater(self.last_status(job)["lastSuccessAt"], success)


class SyncFaults(FaultCase):
    def test_a_kms_bucket_takes_uploads_once_and_adopts_an_equal_tree_without_copies(self):
        # Uploads: the ETag that comes back is no digest of the bytes, and that is no edit.
        folder = self.folder("kmsup")
        for name in ("a.txt", "b.txt"):
            write_file(os.path.join(folder, name), ("bytes of %s\n" % name).encode())
        job, entries = self.first_cycle(folder, bucket="kms", prefix="up/")
        self.assertEqual(self.moved(entries), [("Uploaded", "a.txt"), ("Uploaded", "b.txt")])
        objects = self.objects("up/", bucket="kms")
        recorded = self.baseline(job)["entries"]
        for name in ("a.txt", "b.txt"):
            self.assertEqual(recorded[name]["remoteEtag"], objects["up/" + name][1])
            self.assertNotEqual(objects["up/" + name][1], '"%s"' % hashlib.md5(objects["up/" + name][0]).hexdigest())
        self.assertEqual(self.kinds(self.run_cycle(job)), IDLE)
        self.assertIsNotNone(self.last_status(job)["lastSuccessAt"])

        # Adopting: equal files on both sides with no baseline are recorded, nothing is copied; a
        # file of the same size with other bytes still keeps both.
        folder = self.folder("kmsadopt")
        for name, mine, theirs in (("a.txt", "same a\n", "same a\n"), ("b.txt", "same b\n", "same b\n"),
                                   ("c.txt", "mine c\n", "them c\n")):
            write_file(os.path.join(folder, name), mine.encode())
            self.put_object("adopt/" + name, theirs, bucket="kms")
        job, entries = self.first_cycle(folder, bucket="kms", prefix="adopt/")
        self.assertEqual(self.moved(entries), [("Conflict", "c.txt")])
        self.assertEqual(entries[-1]["counts"]["conflicts"], 1)
        self.assertEqual(sorted(e["key"] for e in STACK.requests("HeadObject")),
                         ["adopt/a.txt", "adopt/b.txt", "adopt/c.txt"])
        moved_keys = [r["key"] for op in ("PutObject", "GetObject") for r in STACK.requests(op)]
        self.assertNotIn("adopt/a.txt", moved_keys)
        self.assertNotIn("adopt/b.txt", moved_keys)
        objects = self.objects("adopt/", bucket="kms")
        recorded = self.baseline(job)["entries"]
        for name in ("a.txt", "b.txt"):
            self.assertEqual(recorded[name]["remoteEtag"], objects["adopt/" + name][1])
        self.assertEqual(len([n for n in os.listdir(folder) if "(conflict" in n]), 1)

    def test_a_download_whose_body_fails_its_md5_etag_is_not_kept_and_a_kms_one_is(self):
        # The listing's ETag is all a sync download knows of the object: the MD5 of a plain one.
        self.put_object("md5/good.txt", "arrived whole\n")
        self.put_object("md5/bad.txt", "damaged on the way\n")
        self.put_object("md5/kms.txt", "under a KMS key\n", bucket="kms")
        self.add_fault(operation="GetObject", key="md5/bad.txt", action="corrupt", at=2, times=100)
        folder = self.folder("md5down")
        job, entries = self.first_cycle(folder, prefix="md5/")
        self.assertEqual(self.moved(entries), [("Downloaded", "good.txt"), ("Failed", "bad.txt")])
        failed = [e for e in entries if e["kind"] == "Failed"][0]
        self.assertEqual((failed["error"]["kind"], failed["error"]["message"]),
                         ("Conflict", "The downloaded file failed its MD5 integrity check. It was not kept."), failed)
        self.assertEqual(sorted(os.listdir(folder)), ["good.txt"])
        self.assertEqual(read_file(os.path.join(folder, "good.txt")), b"arrived whole\n")

        folder = self.folder("kmsdown")
        job, entries = self.first_cycle(folder, bucket="kms", prefix="md5/")
        self.assertEqual(self.moved(entries), [("Downloaded", "kms.txt")])
        self.assertEqual(read_file(os.path.join(folder, "kms.txt")), b"under a KMS key\n")

    def test_a_listing_redirected_to_the_buckets_region_is_asked_again_there_for_the_whole_cycle(self):
        folder = self.folder("far")
        write_file(os.path.join(folder, "mine.txt"), b"sent to the far bucket\n")
        self.put_object("far/theirs.txt", "fetched from the far bucket", bucket="faraway")
        job, entries = self.first_cycle(folder, bucket="faraway", prefix="far/")
        self.assertEqual(self.moved(entries), [("Downloaded", "theirs.txt"), ("Uploaded", "mine.txt")])
        listed = self.listings("far/", bucket="faraway")
        self.assertEqual([(r["region"], r["status"]) for r in listed], [("us-east-1", 301), ("eu-west-1", 200)])
        for operation in ("PutObject", "GetObject"):
            self.assertEqual([r["region"] for r in STACK.requests(operation) if r["bucket"] == "faraway"],
                             ["eu-west-1"], operation)
        self.assertEqual(self.last_status(job)["state"], "Idle")
        self.assertIsNotNone(self.last_status(job)["lastSuccessAt"])
        self.assertEqual(self.objects("far/", bucket="faraway")["far/mine.txt"][0], b"sent to the far bucket\n")
        self.assertEqual(read_file(os.path.join(folder, "theirs.txt")), b"fetched from the far bucket")

        # The region is remembered: the next cycle asks there first.
        control(STACK.s3, "log", method="DELETE")
        self.assertEqual(self.kinds(self.run_cycle(job)), IDLE)
        self.assertEqual([r["region"] for r in self.listings("far/", bucket="faraway")], ["eu-west-1"])

    def test_a_file_stamped_in_the_future_is_synced_and_only_a_recent_one_is_held_back(self):
        folder = self.folder("future")
        camera, fresh = os.path.join(folder, "camera.jpg"), os.path.join(folder, "fresh.txt")
        write_file(camera, b"from a camera whose clock runs a day ahead\n", age=-86400)
        write_file(os.path.join(folder, "old.txt"), b"old\n")
        write_file(fresh, b"being written right now\n", age=0)
        job, entries = self.first_cycle(folder, prefix="future/")
        self.assertEqual(self.moved(entries), [("Uploaded", "camera.jpg"), ("Uploaded", "old.txt")])
        recorded = self.baseline(job)["entries"]
        self.assertEqual(recorded["camera.jpg"]["localMtimeNanos"], os.stat(camera).st_mtime_ns)
        self.assertNotIn("fresh.txt", recorded)
        self.assertEqual(sorted(self.objects("future/")), ["future/camera.jpg", "future/old.txt"])

        os.utime(fresh, (time.time() - AGED, time.time() - AGED))
        self.assertEqual(self.moved(self.run_cycle(job)), [("Uploaded", "fresh.txt")])
        self.assertEqual(self.kinds(self.run_cycle(job)), IDLE)

    def test_an_upload_jobs_conflict_keeps_both_and_is_no_upload(self):
        job, path, synced = self.synced_file("oneway", b"as both sides had it\n", direction="Upload")
        folder = os.path.dirname(path)
        success = self.last_status(job)["lastSuccessAt"]

        mine = b"my edit, sent beside theirs\n"
        write_file(path, mine, age=AGED + 100)
        theirs = self.put_object("oneway/a.txt", "another client's version")
        entries = self.run_cycle(job)
        self.assertEqual(self.kinds(entries), ["CycleStarted", "Conflict", "CycleFinished"])
        kept = entries[1]
        self.assertRegex(kept["conflictPath"], r"^a \(conflict %s local\)\.txt$" % STAMP)
        self.assertEqual((kept["path"], kept["level"], kept["bytes"]), ("a.txt", "Warn", len(mine)))
        self.assertEqual({k: entries[-1]["counts"][k] for k in ("uploaded", "conflicts")}, {"uploaded": 0, "conflicts": 1})
        objects = self.objects("oneway/")
        self.assertEqual(objects, {"oneway/a.txt": (b"another client's version", theirs),
                                   "oneway/" + kept["conflictPath"]: (mine, objects["oneway/" + kept["conflictPath"]][1])})
        self.assertEqual(os.listdir(folder), ["a.txt"])
        self.assertEqual(read_file(path), mine)
        status = self.last_status(job)
        self.assertEqual((status["lastSuccessAt"], status["conflicts"]), (success, 1))
        # The object at the job's key is still recorded as the version the baseline knew.
        self.assertEqual(self.baseline(job)["entries"]["a.txt"]["remoteEtag"], synced["remoteEtag"])

        entries = self.run_cycle(job)
        self.assertEqual([k for k in self.kinds(entries) if k in ("Uploaded", "Downloaded", "Conflict")], [])
        self.assertEqual(self.objects("oneway/"), objects)

    def test_a_prefix_stored_without_its_slash_is_listed_and_joined_with_one(self):
        folder = self.folder("bare")
        write_file(os.path.join(folder, "mine.txt"), b"mine\n")
        self.put_object("bare/theirs.txt", "theirs")
        self.put_object("barefoot/elsewhere.txt", "beside the prefix, not below it")
        job, entries = self.first_cycle(folder, prefix="bare")
        self.assertEqual(self.moved(entries), [("Downloaded", "theirs.txt"), ("Uploaded", "mine.txt")])
        self.assertEqual(entries[-1]["counts"]["skipped"], 0)
        self.assertEqual(len(self.listings("bare/")), 1)
        self.assertEqual(sorted(self.objects("bare")), ["bare/mine.txt", "bare/theirs.txt", "barefoot/elsewhere.txt"])
        self.assertEqual(sorted(os.listdir(folder)), ["mine.txt", "theirs.txt"])
        baseline = self.baseline(job)
        self.assertEqual(baseline["target"]["prefix"], "bare")
        self.assertEqual(sorted(baseline["entries"]), ["mine.txt", "theirs.txt"])
        listed = [j for j in self.request("sync_jobs_list")["ok"] if j["jobId"] == job]
        self.assertEqual(listed[0]["prefix"], "bare")
        self.assertEqual(self.kinds(self.run_cycle(job)), IDLE)

    def test_a_lasting_name_problem_is_logged_once_and_again_when_it_returns(self):
        folder = self.folder("names")
        bad = os.path.join(os.fsencode(folder), b"not text \xff.txt")
        write_file(os.path.join(folder, "fine.txt"), b"fine\n")
        write_file(bad, b"a name that is not UTF-8\n")
        self.put_object("names/up/../escape.txt", "a key that climbs out of its folder")

        shown = os.path.join(folder, "not text \ufffd.txt")

        def skipped(entries):
            return sorted(e["path"] for e in entries if e["kind"] == "Skipped")

        def counted(entries):
            return entries[-1]["counts"]["skipped"], entries[-1]["counts"]["failed"]

        job, entries = self.first_cycle(folder, prefix="names/")
        self.assertEqual(self.moved(entries), sorted([("Uploaded", "fine.txt"), ("Skipped", "names/up/../escape.txt"),
                                                      ("Skipped", shown)]))
        # The file that cannot go up is skipped; the object that cannot come down has failed.
        self.assertEqual(counted(entries), (1, 1))
        # Counted on every cycle while it lasts, written once.
        entries = self.run_cycle(job)
        self.assertEqual((self.kinds(entries), counted(entries)), (IDLE, (1, 1)))
        away = os.path.join(os.fsencode(self.folders), b"names away")
        os.rename(bad, away)
        entries = self.run_cycle(job)
        self.assertEqual((self.kinds(entries), counted(entries)), (IDLE, (0, 1)))
        os.rename(away, bad)
        entries = self.run_cycle(job)
        self.assertEqual(skipped(entries), [shown])
        self.assertEqual(counted(entries), (1, 1))
        self.assertEqual(len([e for e in self.log_entries(job) if e["kind"] == "Skipped"]), 3)

    def test_a_listing_longer_than_the_page_limit_fails_the_cycle_instead_of_dropping_the_rest(self):
        folder = self.folder("cap")
        write_file(os.path.join(folder, "z.txt"), b"listed last\n")
        job, entries = self.first_cycle(folder, bucket="paged", prefix="cap/")
        self.assertEqual(self.moved(entries), [("Uploaded", "z.txt")])
        # One key a page: ignored names fill the pages before z.txt.
        control(STACK.s3, "s3/generate", {"bucket": "paged", "prefix": "cap/skip.tmp/", "count": 1999, "size": 1,
                                          "digits": 4})
        control(STACK.s3, "log", method="DELETE")
        self.assertEqual(self.kinds(self.run_cycle(job)), IDLE)
        self.assertEqual(len(self.listings("cap/", bucket="paged")), 2000)
        success = self.last_status(job)["lastSuccessAt"]

        self.put_object("cap/skip.tmp/one-more", "x", bucket="paged")
        control(STACK.s3, "log", method="DELETE")
        entries = self.run_cycle(job)
        self.assertEqual(self.kinds(entries), ["CycleStarted", "CycleFailed"])
        self.assertEqual(entries[-1]["error"], {
            "kind": "Internal", "message": "This sync job's prefix holds more objects than one sync cycle can list. "
                                           "Narrow the prefix and the job will run again."})
        self.assertEqual(len(self.listings("cap/", bucket="paged")), 2000)
        self.assertEqual(self.last_status(job)["lastSuccessAt"], success)
        self.assertIn("stopping a sync listing at the page limit", "".join(self.driver.stderr))
        self.assertEqual(read_file(os.path.join(folder, "z.txt")), b"listed last\n")
        self.assertIn("z.txt", self.baseline(job)["entries"])

    def test_an_object_below_a_name_that_is_a_local_file_fails_naming_the_file_in_the_way(self):
        # Another machine turned the file y into the folder y/.
        folder = self.folder("inway")
        write_file(os.path.join(folder, "y"), b"the file here\n")
        self.put_object("inway/y/z.txt", "a file of the folder there")
        job, entries = self.first_cycle(folder, prefix="inway/")
        self.assertEqual(self.moved(entries), [("Failed", "y/z.txt"), ("Uploaded", "y")])
        failed = next(e for e in entries if e["kind"] == "Failed")
        self.assertEqual(failed["error"], {"kind": "Conflict", "target": os.path.join(folder, "y"),
                                           "message": "A file already exists where a folder is needed."})
        self.assertEqual(read_file(os.path.join(folder, "y")), b"the file here\n")
        self.assertEqual(sorted(os.listdir(folder)), ["y"])

    def test_an_archived_object_is_left_with_a_text_saying_it_must_be_restored_first(self):
        def put(key, headers):
            control(STACK.s3, "s3/objects", {"bucket": self.bucket, "key": key, "body": "body of " + key,
                                             "headers": headers})
        put("cold/frozen.txt", {"x-amz-storage-class": "GLACIER"})
        put("cold/deep.txt", {"x-amz-storage-class": "DEEP_ARCHIVE", "x-amz-restore": 'ongoing-request="true"'})
        put("cold/thawed.txt", {"x-amz-storage-class": "GLACIER",
                                "x-amz-restore": 'ongoing-request="false", expiry-date="Fri, 21 Dec 2035 00:00:00 GMT"'})
        put("cold/instant.txt", {"x-amz-storage-class": "GLACIER_IR"})
        folder = self.folder("cold")
        job, entries = self.first_cycle(folder, prefix="cold/")
        self.assertEqual(self.moved(entries), [("Downloaded", "instant.txt"), ("Downloaded", "thawed.txt"),
                                               ("Failed", "deep.txt"), ("Failed", "frozen.txt")])
        errors = {e["path"]: e["error"] for e in entries if e["kind"] == "Failed"}
        for name, storage_class in (("frozen.txt", "GLACIER"), ("deep.txt", "DEEP_ARCHIVE")):
            self.assertEqual(errors[name], {
                "kind": "Conflict", "target": "home/cold/" + name,
                "message": "That object is in %s storage and has not been restored, so its contents cannot be "
                           "read yet. Restore it first; sync will then download it." % storage_class})
        self.assertEqual(sorted(r["key"] for r in STACK.requests("GetObject")), ["cold/instant.txt", "cold/thawed.txt"])
        self.assertEqual(sorted(os.listdir(folder)), ["instant.txt", "thawed.txt"])

    def test_progress_statuses_keep_the_times_of_the_last_run_and_success(self):
        job, path, _ = self.synced_file("times", b"first\n")
        folder = os.path.dirname(path)
        success = self.last_status(job)["lastSuccessAt"]
        self.assertIsNotNone(success)

        write_file(os.path.join(folder, "b.txt"), b"second\n")
        mark = len(self.events)
        entries = self.run_cycle(job)
        self.assertEqual(self.moved(entries), [("Uploaded", "b.txt")])
        during = [e["status"] for e in self.events[mark:]
                  if e["event"] == "StatusChanged" and e["jobId"] == job and e["status"]["state"] in
                  ("Scanning", "Transferring")]
        self.assertIn("Transferring", [s["state"] for s in during])
        started = during[0]["lastRunStartedAt"]
        self.assertGreater(started, success)
        for status in during:
            self.assertEqual((status["lastRunStartedAt"], status["lastSuccessAt"]), (started, success), status)


if __name__ == "__main__":
    unittest.main()
