"""Equal content recognised as equal, end to end through build/quorvane-ipc against our S3 fake: a
new two-way job over a prefix another tool filled (plain writes, uploads in parts of one size or of
varying sizes, an encrypted bucket) adopts every equal file with no copy and no transfer, and a
driver killed while it settled a conflict leaves one conflict copy on each side, not two."""

import hashlib
import os
import unittest

import boto3
from botocore.config import Config

from fake_peer import FakeStack, control
from sync_support import AGED, SyncDriverCase, read_file, write_file

KEY = ("AKIASYNCADOPTADOPTAA", "sync-adopt-secret")
STACK = None
KIB = 1024
# Long enough for what a test does while a request is held; the test releases it when done.
HOLD = 60


def setUpModule():
    global STACK
    # Parts of a few KiB stand for the 5, 8 and 16 MiB parts of other tools.
    STACK = FakeStack({"keys": [{"access_key": KEY[0], "secret_key": KEY[1], "account": "111122223333",
                                 "arn": "arn:aws:iam::111122223333:user/sync"}],
                       "min_part_size": KIB,
                       "buckets": [{"name": "home"}, {"name": "kms", "encryption": "aws:kms"}]})


def tearDownModule():
    STACK.stop()


def pattern(name, size):
    seed = hashlib.sha256(name.encode()).digest()
    return (seed * (size // len(seed) + 1))[:size]


class SyncAdopt(SyncDriverCase, unittest.TestCase):
    def setUp(self):
        self.make_home()
        control(STACK.s3, "s3/restore")
        control(STACK.s3, "reset")
        self.s3 = boto3.client("s3", endpoint_url=STACK.s3, region_name="us-east-1", aws_access_key_id=KEY[0],
                               aws_secret_access_key=KEY[1],
                               config=Config(s3={"addressing_style": "path"}, retries={"max_attempts": 1},
                                             request_checksum_calculation="when_required"))
        self.start(STACK.s3, *KEY, sts=STACK.sts)

    def tearDown(self):
        self.remove_home()

    def put_in_parts(self, bucket, key, data, sizes, crc32=False):
        """`data` as another tool uploads it: in parts of the sizes given (the last takes the rest),
        with a CRC32 of each part (and so none of the whole object) when `crc32` is set; without,
        the service keeps a whole-object checksum of its own."""
        extra = {"ChecksumAlgorithm": "CRC32"} if crc32 else {}
        upload = self.s3.create_multipart_upload(Bucket=bucket, Key=key, **extra)["UploadId"]
        parts, at = [], 0
        for number, size in enumerate(sizes + [len(data)], 1):
            chunk = data[at:at + size] if number <= len(sizes) else data[at:]
            if not chunk:
                break
            at += len(chunk)
            sent = self.s3.upload_part(Bucket=bucket, Key=key, UploadId=upload, PartNumber=number, Body=chunk, **extra)
            parts.append({"ETag": sent["ETag"], "PartNumber": number,
                          **({"ChecksumCRC32": sent["ChecksumCRC32"]} if crc32 else {})})
        etag = self.s3.complete_multipart_upload(Bucket=bucket, Key=key, UploadId=upload,
                                                 MultipartUpload={"Parts": parts})["ETag"]
        self.assertTrue(etag.endswith('-%d"' % len(parts)), etag)

    def requests(self, operation):
        return STACK.requests(operation)

    def first_cycle(self, folder, **fields):
        mark = len(self.events)
        job = self.create(folder, intervalSecs=86400, **fields)
        return job, self.cycle_after(job, mark)

    def copies(self, folder):
        return sorted(n for n in os.listdir(folder) if "(conflict" in n)

    def test_a_new_job_over_a_prefix_that_already_matches_adopts_every_equal_file_and_moves_nothing(self):
        # Each file: its bytes here, and how another tool wrote the object there.
        one_size = [5 * KIB] * 3, [8 * KIB] * 2, [16 * KIB]
        rows = {
            "plain.txt": (pattern("plain", 3000), "put"),
            "in-5k-parts.bin": (pattern("five", 17 * KIB + 5), one_size[0]),
            "in-8k-parts.bin": (pattern("eight", 20 * KIB), one_size[1]),
            "in-16k-parts.bin": (pattern("sixteen", 16 * KIB + 1), one_size[2]),
            "exact-parts.bin": (pattern("exact", 10 * KIB), [5 * KIB]),
            "varying-parts.bin": (pattern("varying", 14 * KIB), [3 * KIB, 6 * KIB]),
        }
        folder = self.folder("adopt")
        for name, (data, how) in rows.items():
            write_file(os.path.join(folder, name), data)
            if how == "put":
                self.s3.put_object(Bucket="home", Key="adopt/" + name, Body=data)
            else:
                self.put_in_parts("home", "adopt/" + name, data, list(how), crc32=True)
        # The same size with other bytes, sent in parts of one size: the one true conflict.
        theirs = pattern("theirs", 12 * KIB)
        write_file(os.path.join(folder, "differs.bin"), pattern("mine", 12 * KIB))
        self.put_in_parts("home", "adopt/differs.bin", theirs, [5 * KIB] * 2, crc32=True)
        control(STACK.s3, "log", method="DELETE")

        job, entries = self.first_cycle(folder, prefix="adopt/")
        self.assertEqual([(e["kind"], e.get("path")) for e in entries[1:-1]], [("Conflict", "differs.bin")], entries)
        self.assertEqual(entries[-1]["counts"]["conflicts"], 1)
        self.assertEqual(entries[-1]["counts"]["uploaded"] + entries[-1]["counts"]["downloaded"], 0)
        self.assertEqual(self.copies(folder), [e["conflictPath"] for e in entries if e["kind"] == "Conflict"])
        self.assertEqual(read_file(os.path.join(folder, self.copies(folder)[0])), theirs)
        # Nothing is sent but the conflict's copy, nothing read but the object whose parts vary
        # (compared byte for byte) and the copy; only objects in parts are asked about.
        self.assertEqual([r["key"] for r in self.requests("PutObject")], ["adopt/" + self.copies(folder)[0]])
        self.assertEqual(sorted(r["key"] for r in self.requests("GetObject")),
                         ["adopt/differs.bin", "adopt/varying-parts.bin"])
        heads = sorted((r["key"], r["query"]) for r in self.requests("HeadObject"))
        self.assertEqual(heads, sorted([(k, "partNumber=1") for k in (
            "adopt/in-5k-parts.bin", "adopt/in-8k-parts.bin", "adopt/in-16k-parts.bin", "adopt/exact-parts.bin",
            "adopt/varying-parts.bin", "adopt/differs.bin")] + [("adopt/varying-parts.bin", "")]))
        recorded = self.baseline(job)["entries"]
        listed = {o["Key"][len("adopt/"):]: o["ETag"] for o in
                  self.s3.list_objects_v2(Bucket="home", Prefix="adopt/")["Contents"]}
        for name in rows:
            self.assertEqual(recorded[name]["remoteEtag"], listed[name], name)
            self.assertEqual(recorded[name]["localSize"], len(rows[name][0]), name)

    def test_an_encrypted_bucket_whose_etags_prove_nothing_is_adopted_by_comparing_bytes(self):
        folder = self.folder("kms")
        same, other = pattern("kms same", 11 * KIB), pattern("kms other", 11 * KIB)
        write_file(os.path.join(folder, "same.bin"), same)
        write_file(os.path.join(folder, "other.bin"), same)
        self.put_in_parts("kms", "enc/same.bin", same, [5 * KIB] * 2, crc32=True)
        self.put_in_parts("kms", "enc/other.bin", other, [5 * KIB] * 2, crc32=True)
        control(STACK.s3, "log", method="DELETE")
        job, entries = self.first_cycle(folder, bucket="kms", prefix="enc/")
        self.assertEqual([(e["kind"], e.get("path")) for e in entries[1:-1]], [("Conflict", "other.bin")], entries)
        self.assertIn("same.bin", self.baseline(job)["entries"])
        self.assertEqual(len(self.copies(folder)), 1)
        self.assertEqual([r["key"] for r in self.requests("PutObject")], ["enc/" + self.copies(folder)[0]])
        self.assertEqual(sorted(r["key"] for r in self.requests("GetObject")),
                         ["enc/other.bin", "enc/other.bin", "enc/same.bin"])

    def test_a_driver_killed_while_it_settles_a_conflict_leaves_one_copy_on_each_side(self):
        folder = self.folder("kill")
        path = os.path.join(folder, "a.txt")
        write_file(path, b"the version both sides had\n")
        job, entries = self.first_cycle(folder, prefix="kill/")
        self.assertEqual([e["kind"] for e in entries], ["CycleStarted", "Uploaded", "CycleFinished"])
        mine, theirs = b"my edit, made here\n", b"their edit, made there and longer\n"
        write_file(path, mine, age=AGED - 100)
        self.s3.put_object(Bucket="home", Key="kill/a.txt", Body=theirs)

        # The copy of their version is in place here; its upload is held when the driver dies.
        rule = control(STACK.s3, "faults", {"operation": "PutObject", "bucket": "home",
                                            "key_prefix": "kill/a (conflict ", "action": "stall",
                                            "seconds": HOLD})["ids"][0]
        self.assertIn("ok", self.request("sync_jobs_run_now", {"jobId": job}))

        def held():
            return any(r["id"] == rule and r["fired"] > 0
                       for r in control(STACK.s3, "faults", method="GET")["rules"])
        while not held():
            self.drain(0.05)
        self.assertEqual(len(self.copies(folder)), 1)
        self.driver.proc.kill()
        self.driver.proc.wait()
        control(STACK.s3, "faults/release", {"id": rule})

        # A new run settles the conflict again, and every cycle after it until nothing moves.
        self.launch(self.driver_args)
        self.assertIn("ok", self.request("accounts_connect", {"accountContextId": self.account}))
        settled = False
        for _ in range(4):
            for name in self.copies(folder):
                os.utime(os.path.join(folder, name), (os.path.getmtime(path), os.path.getmtime(path)))
            entries = self.run_cycle(job)
            if [e["kind"] for e in entries] == ["CycleStarted", "CycleFinished"]:
                settled = True
                break
        self.assertTrue(settled, entries)
        copies = self.copies(folder)
        self.assertEqual(len(copies), 1, copies)
        self.assertEqual(read_file(os.path.join(folder, copies[0])), theirs)
        keys = [o["Key"] for o in self.s3.list_objects_v2(Bucket="home", Prefix="kill/")["Contents"]]
        self.assertEqual(sorted(keys), sorted(["kill/a.txt", "kill/" + copies[0]]))
        self.assertEqual(self.s3.get_object(Bucket="home", Key="kill/" + copies[0])["Body"].read(), theirs)
        self.assertEqual(read_file(path), mine)
        self.assertEqual(self.s3.get_object(Bucket="home", Key="kill/a.txt")["Body"].read(), mine)


if __name__ == "__main__":
    unittest.main()
