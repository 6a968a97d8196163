"""Sync cycles end to end through build/quorvane-ipc against moto: every state of a file, its
object and its baseline entry in all three directions, settled by real cycles on real folders, and
the names of conflict copies on both sides. Runs inside a private D-Bus session with gnome-keyring.

moto runs without its signature check here: that check refuses a "/" in a query value (every
listing of a prefix) and a "(" in a key (every conflict copy), from botocore too."""

import base64
import calendar
import hashlib
import json
import os
import re
import time
import unittest
import zlib

import boto3
from botocore.config import Config

from fake_peer import MotoPeer
from sync_support import SyncDriverCase, read_file, write_file

MOTO = None

ABSENT, SAME, TOUCHED, CHANGED = "absent", "same", "touched", "changed"
# Objects sent in parts, whose ETag is no MD5: equal content shows through a whole-object
# checksum when the object carries one, and otherwise through its bytes.
IN_PARTS_CRC, IN_PARTS = "same, in parts with a whole-object CRC32", "same, in parts"
SAME_SIZE = "changed, of the same size"
# Edited in place with its size and time put back: a file is read only when those differ.
UNSEEN = "edited, its size and time kept"
# Both sides changed to the same new bytes, the object sent in parts: no conflict.
ALIKE = "changed to the same bytes"
DIRECTIONS = ("Upload", "Download", "TwoWay")

# One row per state: the path, whether the last cycle left a baseline entry for it, what has
# happened to each side since, and the effect of the next cycle in an Upload, Download and TwoWay job.
# Without an entry a present side is new ("changed"), and "same" means both sides hold one content;
# a "touched" file has a new time but the recorded content.
ROWS = [
    ("new/object-only.txt", False, ABSENT, CHANGED, "Nothing", "Downloaded", "Downloaded"),
    ("new/file-only.txt", False, CHANGED, ABSENT, "Uploaded", "Nothing", "Uploaded"),
    ("new/both-same.txt", False, SAME, SAME, "Recorded", "Recorded", "Recorded"),
    ("new/both-differ.txt", False, CHANGED, CHANGED, "Conflict", "Conflict", "Conflict"),
    ("new/same-in-parts-with-crc.txt", False, SAME, IN_PARTS_CRC, "Recorded", "Recorded", "Recorded"),
    ("new/same-in-parts.txt", False, SAME, IN_PARTS, "Recorded", "Recorded", "Recorded"),
    ("new/same-size-in-parts-with-crc.txt", False, SAME_SIZE, IN_PARTS_CRC, "Conflict", "Conflict", "Conflict"),
    ("synced/gone-gone.txt", True, ABSENT, ABSENT, "Forgotten", "Forgotten", "Forgotten"),
    ("synced/gone-same.txt", True, ABSENT, SAME, "DeletedLocally", "Nothing", "DeletedLocally"),
    ("synced/gone-changed.txt", True, ABSENT, CHANGED, "Diverged", "Downloaded", "Downloaded"),
    ("synced/same-gone.txt", True, SAME, ABSENT, "Nothing", "DeletedLocally", "DeletedLocally"),
    ("synced/same-same.txt", True, SAME, SAME, "Nothing", "Nothing", "Nothing"),
    ("synced/same-changed.txt", True, SAME, CHANGED, "Diverged", "Downloaded", "Downloaded"),
    ("synced/touched-same.txt", True, TOUCHED, SAME, "Refreshed", "Refreshed", "Refreshed"),
    ("synced/touched-changed.txt", True, TOUCHED, CHANGED, "Diverged", "Downloaded", "Downloaded"),
    ("synced/unseen-same.txt", True, UNSEEN, SAME, "Nothing", "Nothing", "Nothing"),
    ("synced/changed-gone.txt", True, CHANGED, ABSENT, "Uploaded", "Diverged", "Uploaded"),
    ("synced/changed-same.txt", True, CHANGED, SAME, "Uploaded", "Diverged", "Uploaded"),
    ("synced/changed-changed.txt", True, CHANGED, CHANGED, "Conflict", "Conflict", "Conflict"),
    ("synced/changed-alike.txt", True, ALIKE, ALIKE, "Recorded", "Recorded", "Recorded"),
]
# What the cycle after a kept conflict does: the version left at the path is recorded as changed
# on the side that receives, so a two-way job sends the local version up and a one-way job reports
# the path diverged.
AFTER_CONFLICT = {"Upload": "Diverged", "Download": "Diverged", "TwoWay": "Uploaded"}
# The effects that write a log entry of their own name.
LOGGED = ("Uploaded", "Downloaded", "Conflict", "Diverged", "DeletedLocally")
NO_COUNTS = {"uploaded": 0, "downloaded": 0, "conflicts": 0, "skipped": 0, "failed": 0, "bytes": 0}
ENTRY_KEYS = ["localSize", "localMtimeNanos", "localHash", "remoteEtag", "remoteSize", "syncedAt"]


def setUpModule():
    global MOTO
    # Parts of a few bytes keep the objects sent in parts small.
    MOTO = MotoPeer(signatures=False, env={"S3_UPLOAD_PART_MIN_SIZE": "1"})


def tearDownModule():
    MOTO.stop()


def agreed(path):
    return ("agreed %s\n" % path).encode()


def stamp_of(ms):
    """The conflict stamp of a time in Unix milliseconds."""
    return time.strftime("%Y-%m-%d %H%M%S", time.gmtime(ms // 1000))


def stamps_around(cycle_started_at):
    """The stamps a cycle can carry: its start time comes a moment before its CycleStarted entry."""
    return {stamp_of(cycle_started_at - d) for d in (0, 1000)}


def unix_of(stamp):
    return calendar.timegm(time.strptime(stamp, "%Y-%m-%d %H%M%S"))


def copy_name(path, stamp, side, suffix=""):
    """The copy's name beside `path`; a long stem is cut on a character boundary so that the name
    stays within 255 bytes."""
    folder, name = os.path.split(path)
    stem, ext = os.path.splitext(name)
    tag = "(conflict %s %s)" % (stamp, side)
    room = 255 - len((tag + suffix + ext).encode()) - 1
    stem = stem.encode()[:max(room, 0)].decode(errors="ignore")
    return os.path.join(folder, "%s %s%s%s" % (stem, tag, suffix, ext))


class SyncOnMoto(SyncDriverCase, unittest.TestCase):
    maxDiff = None

    def setUp(self):
        self.make_home()
        self.s3 = boto3.client("s3", endpoint_url=MOTO.url, region_name="us-east-1", aws_access_key_id=MOTO.key,
                               aws_secret_access_key=MOTO.secret, config=Config(s3={"addressing_style": "path"}))
        self.start(MOTO.url, MOTO.key, MOTO.secret, name="Sync on moto")

    def tearDown(self):
        self.remove_home()

    # The bucket side.
    def put(self, key, data):
        return self.s3.put_object(Bucket=self.bucket, Key=key, Body=data)["ETag"]

    def put_in_parts(self, key, data, crc32):
        """`data` as an object of two parts, with a whole-object CRC32 when `crc32` is set."""
        extra = {"ChecksumAlgorithm": "CRC32", "ChecksumType": "FULL_OBJECT"} if crc32 else {}
        upload = self.s3.create_multipart_upload(Bucket=self.bucket, Key=key, **extra)["UploadId"]
        parts = []
        for number, chunk in enumerate((data[:len(data) // 2], data[len(data) // 2:]), 1):
            sent = self.s3.upload_part(Bucket=self.bucket, Key=key, UploadId=upload, PartNumber=number, Body=chunk,
                                       **({"ChecksumAlgorithm": "CRC32"} if crc32 else {}))
            parts.append({"ETag": sent["ETag"], "PartNumber": number,
                          **({"ChecksumCRC32": sent["ChecksumCRC32"]} if crc32 else {})})
        whole = {}
        if crc32:
            whole = {"ChecksumCRC32": base64.b64encode(zlib.crc32(data).to_bytes(4, "big")).decode(),
                     "ChecksumType": "FULL_OBJECT"}
        etag = self.s3.complete_multipart_upload(Bucket=self.bucket, Key=key, UploadId=upload,
                                                 MultipartUpload={"Parts": parts}, **whole)["ETag"]
        self.assertTrue(etag.endswith('-2"'), etag)

    def objects(self, prefix):
        """Every object under the prefix: key below it -> (bytes, ETag)."""
        found = {}
        for page in self.s3.get_paginator("list_objects_v2").paginate(Bucket=self.bucket, Prefix=prefix):
            for listed in page.get("Contents", []):
                got = self.s3.get_object(Bucket=self.bucket, Key=listed["Key"])
                found[listed["Key"][len(prefix):]] = (got["Body"].read(), got["ETag"])
        return found

    # The local side.
    def files(self, folder):
        """Every file below the folder: relative path -> bytes."""
        found = {}
        for parent, _, names in os.walk(folder):
            for name in names:
                path = os.path.join(parent, name)
                found[os.path.relpath(path, folder)] = read_file(path)
        return found

    def synced_entry(self, folder, path, etag, synced_at, remote_size=None):
        """The baseline entry of a path whose file and object agree now."""
        st = os.stat(os.path.join(folder, path))
        data = read_file(os.path.join(folder, path))
        return {"localSize": st.st_size, "localMtimeNanos": st.st_mtime_ns,
                "localHash": base64.b64encode(hashlib.sha256(data).digest()).decode(), "remoteEtag": etag,
                "remoteSize": st.st_size if remote_size is None else remote_size, "syncedAt": synced_at}

    def make_jobs(self, bucket, layout):
        """One job a direction in one bucket, each on its own folder and prefix, laid out by
        `layout(folder, prefix)` and then run once; returns {direction: (job, folder, prefix,
        first cycle)}."""
        self.bucket = bucket
        self.s3.create_bucket(Bucket=bucket)
        jobs, mark = {}, len(self.events)
        for direction in DIRECTIONS:
            folder = self.folder("%s-%s" % (bucket, direction.lower()))
            prefix = direction.lower() + "/"
            layout(folder, prefix)
            job = self.create(folder, prefix=prefix, direction=direction, intervalSecs=86400)
            jobs[direction] = [job, folder, prefix]
        for direction, (job, folder, prefix) in jobs.items():
            jobs[direction] = (job, folder, prefix, self.cycle_after(job, mark))
        return jobs

    def started_at(self, cycle):
        self.assertEqual(cycle[0]["kind"], "CycleStarted")
        return cycle[0]["at"]

    def assert_synced_at(self, entry, cycle):
        self.assertLessEqual(entry["syncedAt"], self.started_at(cycle))
        self.assertGreater(entry["syncedAt"], self.started_at(cycle) - 2000)

    def assert_logged(self, cycle, expected, counts=None):
        """The cycle wrote exactly the (kind, path) entries expected between its start and its
        finish, and finished with these counts."""
        self.assertEqual([cycle[0]["kind"], cycle[-1]["kind"]], ["CycleStarted", "CycleFinished"], cycle)
        self.assertEqual(sorted((e["kind"], e["path"]) for e in cycle[1:-1]), sorted(expected))
        if counts is not None:
            self.assertEqual(cycle[-1]["counts"], counts)

    def assert_copy_name(self, entry, path, side, cycle, suffix=""):
        """A Conflict entry names the copy "<stem> (conflict <stamp> <side>)<suffix><ext>" beside the
        path, stamped with the cycle's start in UTC; returns that name."""
        found = re.fullmatch(r".* \(conflict (\d{4}-\d\d-\d\d \d{6}) (local|remote)\).*", entry["conflictPath"])
        self.assertIsNotNone(found, entry)
        self.assertIn(found.group(1), stamps_around(self.started_at(cycle)))
        copy = copy_name(path, found.group(1), side, suffix)
        self.assertEqual(entry["conflictPath"], copy)
        return copy

    def wait_out_hold_back(self, cycle):
        """Files a cycle placed are held back by the walk for 10 s."""
        time.sleep(max(0.0, cycle[-1]["at"] / 1000 + 10.5 - time.time()))

    def move_sides(self, folder, prefix):
        """Makes each side of every row what the row says has happened to it since the first cycle."""
        for path, baseline, local, remote, *_ in ROWS:
            file_path = os.path.join(folder, path)
            if baseline:
                if local == ABSENT:
                    os.remove(file_path)
                elif local == CHANGED:
                    write_file(file_path, ("edited here %s\n" % path).encode(), age=1800)
                elif local == TOUCHED:
                    write_file(file_path, agreed(path), age=1800)
                elif local == ALIKE:
                    write_file(file_path, ("changed alike on both sides: %s\n" % path).encode(), age=1800)
                elif local == UNSEEN:
                    st = os.stat(file_path)
                    write_file(file_path, agreed(path).upper(), age=None)
                    os.utime(file_path, ns=(st.st_atime_ns, st.st_mtime_ns))
                if remote == ABSENT:
                    self.s3.delete_object(Bucket=self.bucket, Key=prefix + path)
                elif remote == CHANGED:
                    self.put(prefix + path, ("replaced there, and longer: %s\n" % path).encode())
                elif remote == ALIKE:
                    self.put_in_parts(prefix + path, ("changed alike on both sides: %s\n" % path).encode(), crc32=False)
                continue
            if local != ABSENT:
                data = {SAME: agreed(path), SAME_SIZE: agreed(path).upper()}.get(local, ("local %s\n" % path).encode())
                write_file(file_path, data, age=1800)
            if remote in (IN_PARTS, IN_PARTS_CRC):
                self.put_in_parts(prefix + path, agreed(path), crc32=remote == IN_PARTS_CRC)
            elif remote != ABSENT:
                self.put(prefix + path, agreed(path) if remote == SAME else ("remote, longer %s\n" % path).encode())

    def kept_both_entry(self, direction, folder, path, old, now, synced_at):
        """The entry a kept conflict records for its path: the receiving side as the last baseline
        knew it (nothing without one), so the next cycle finds that side changed."""
        if direction == "Upload":
            return self.synced_entry(folder, path, old and old["remoteEtag"], synced_at,
                                     remote_size=old["remoteSize"] if old else 0)
        data, etag = now
        return {"localSize": old["localSize"] if old else 0, "localMtimeNanos": old and old["localMtimeNanos"],
                "localHash": old and old["localHash"], "remoteEtag": etag, "remoteSize": len(data),
                "syncedAt": synced_at}

    # The tests.
    def test_every_state_in_every_direction_is_settled_then_later_cycles_settle_and_move_nothing(self):
        def layout(folder, prefix):
            for path, baseline, *_ in ROWS:
                if baseline:
                    write_file(os.path.join(folder, path), agreed(path), age=7200)
                    self.put(prefix + path, agreed(path))
            # Folder markers, the prefix's own among them, are no files: every cycle passes them over.
            for marker in ("", "new/", "synced/empty/"):
                self.put(prefix + marker, b"")
        jobs = self.make_jobs("table", layout)

        # The first cycle finds both sides equal for every synced row and records them, moving nothing.
        first = {}
        for direction, (job, folder, prefix, cycle) in jobs.items():
            with self.subTest(direction=direction, cycle=1):
                self.assert_logged(cycle, [], NO_COUNTS)
                # One line of compact JSON, members in their fixed order.
                with open(self.job_file(job, "baseline.json"), "rb") as f:
                    raw = f.read()
                self.assertEqual((raw.count(b"\n"), raw[-2:], raw.count(b": "), raw.count(b", ")), (1, b"}\n", 0, 0))
                base = self.baseline(job)
                self.assertEqual(list(base), ["version", "target", "entries", "folderIdentity"])
                # The folder the entries were made in, so another one at its path is told apart.
                st = os.stat(folder)
                self.assertEqual(base["folderIdentity"], {"device": st.st_dev, "inode": st.st_ino})
                self.assertEqual((base["version"], base["target"]), (2, {
                    "accountContextId": self.account, "bucket": self.bucket, "prefix": prefix, "folder": folder}))
                etags = {k: etag for k, (_, etag) in self.objects(prefix).items()}
                self.assertEqual(sorted(base["entries"]), sorted(p for p, b, *_ in ROWS if b))
                for path, entry in base["entries"].items():
                    self.assertEqual(list(entry), ENTRY_KEYS)
                    self.assertEqual(entry, self.synced_entry(folder, path, etags[path], entry["syncedAt"]), path)
                    self.assert_synced_at(entry, cycle)
                first[direction] = base["entries"]

        # Each side moves away from what was recorded; the unrecorded rows appear.
        before = {}
        for direction, (job, folder, prefix, _) in jobs.items():
            self.move_sides(folder, prefix)
            before[direction] = (self.files(folder), self.objects(prefix))

        second = self.run_cycles([job for job, *_ in jobs.values()])
        settled = {}
        for direction, (job, folder, prefix, _) in jobs.items():
            with self.subTest(direction=direction, cycle=2):
                cycle = second[job]
                files_before, objects_before = before[direction]
                files_now, objects_now = self.files(folder), self.objects(prefix)
                entries = self.baseline(job)["entries"]
                effects = {row[0]: row[4 + DIRECTIONS.index(direction)] for row in ROWS}
                self.assert_logged(cycle, [(e, p) for p, e in effects.items() if e in LOGGED])
                logged = {(e["kind"], e["path"]): e for e in cycle[1:-1]}
                counts = dict(NO_COUNTS)
                files_expected, objects_expected = dict(files_before), {k: v[0] for k, v in objects_before.items()}
                baseline_expected = {}
                for path, effect in effects.items():
                    old = first[direction].get(path)
                    if effect in ("Uploaded", "Downloaded"):
                        data = files_before[path] if effect == "Uploaded" else objects_before[path][0]
                        files_expected[path] = objects_expected[path] = data
                        counts[effect.lower()] += 1
                        counts["bytes"] += len(data)
                        self.assertEqual(logged[(effect, path)]["bytes"], len(data))
                    if effect in ("Uploaded", "Downloaded", "Recorded"):
                        baseline_expected[path] = self.synced_entry(folder, path, objects_now[path][1],
                                                                    entries[path]["syncedAt"])
                        self.assert_synced_at(entries[path], cycle)
                    elif effect == "Conflict":
                        entry = logged[("Conflict", path)]
                        copy = self.assert_copy_name(entry, path, "local" if direction == "Upload" else "remote",
                                                     cycle)
                        # The version the receiving side would have lost lies beside the path.
                        kept = files_before[path] if direction == "Upload" else objects_before[path][0]
                        self.assertEqual(entry["bytes"], len(kept))
                        counts["conflicts"] += 1
                        counts["bytes"] += len(kept)
                        if direction != "Download":
                            objects_expected[copy] = kept
                        if direction != "Upload":
                            files_expected[copy] = kept
                        self.assert_synced_at(entries[path], cycle)
                        baseline_expected[path] = self.kept_both_entry(direction, folder, path, old, objects_now[path],
                                                                       entries[path]["syncedAt"])
                        if direction == "TwoWay":
                            baseline_expected[copy] = self.synced_entry(folder, copy, objects_now[copy][1],
                                                                        entries[copy]["syncedAt"])
                        settled[(direction, path)] = copy
                    elif effect == "Refreshed":
                        # The file's new size and time, read once; the rest as recorded.
                        baseline_expected[path] = self.synced_entry(folder, path, old["remoteEtag"],
                                                                    old["syncedAt"])
                    elif effect != "Forgotten" and old is not None:
                        baseline_expected[path] = old
                self.assertEqual(cycle[-1]["counts"], counts)
                self.assertEqual(files_now, files_expected)
                self.assertEqual({k: v[0] for k, v in objects_now.items()}, objects_expected)
                self.assertEqual(entries, baseline_expected)

        # The cycle after settles what the conflicts left; then a cycle finds nothing to do.
        self.wait_out_hold_back(max(second.values(), key=lambda c: c[-1]["at"]))
        third = self.run_cycles([job for job, *_ in jobs.values()])
        for direction, (job, folder, prefix, _) in jobs.items():
            with self.subTest(direction=direction, cycle=3):
                paths = [path for d, path in settled if d == direction]
                effect = AFTER_CONFLICT[direction]
                self.assert_logged(third[job], [(effect, p) for p in paths], dict(
                    NO_COUNTS, uploaded=len(paths) if effect == "Uploaded" else 0,
                    bytes=sum(len(before[direction][0][p]) for p in paths) if effect == "Uploaded" else 0))
                if effect == "Uploaded":
                    for path in paths:
                        self.assertEqual(self.objects(prefix)[path][0], before[direction][0][path])
        states = {d: (self.baseline_stamp(job), self.files(folder), self.objects(prefix))
                  for d, (job, folder, prefix, _) in jobs.items()}
        fourth = self.run_cycles([job for job, *_ in jobs.values()])
        for direction, (job, folder, prefix, _) in jobs.items():
            with self.subTest(direction=direction, cycle=4):
                self.assert_logged(fourth[job], [], NO_COUNTS)
                self.assertEqual((self.baseline_stamp(job), self.files(folder), self.objects(prefix)),
                                 states[direction])
                self.assertEqual(self.log_entries(job), self.entries(job))

        # A new run of the program plans from baseline.json alone and moves nothing; it reports
        # once more what it reported once while the last one ran.
        self.restart()
        fifth = self.run_cycles([job for job, *_ in jobs.values()])
        for direction, (job, folder, prefix, _) in jobs.items():
            with self.subTest(direction=direction, cycle=5):
                effects = {row[0]: row[4 + DIRECTIONS.index(direction)] for row in ROWS}
                reports = [(e, p) for p, e in effects.items() if e in ("Diverged", "DeletedLocally")]
                reports += [("Diverged", p) for d, p in settled if d == direction and direction != "TwoWay"]
                self.assert_logged(fifth[job], reports, NO_COUNTS)
                self.assertEqual((self.baseline_stamp(job), self.files(folder), self.objects(prefix)),
                                 states[direction])

    def test_conflict_copies_are_named_beside_their_file_on_both_sides_again_later_and_past_a_taken_name(self):
        # A name of 250 bytes in two-byte characters: its copy's stem loses whole characters.
        long_name = "\u00e9" * 123 + ".txt"
        names = ("docs/report.pdf", "archive.tar.gz", long_name)

        def layout(folder, prefix):
            for path in names:
                write_file(os.path.join(folder, path), agreed(path), age=7200)
                self.put(prefix + path, agreed(path))

        def change_both(folder, prefix, round_, age):
            for path in names:
                write_file(os.path.join(folder, path), ("edited here, round %d: %s\n" % (round_, path)).encode(),
                           age=age)
                self.put(prefix + path, ("replaced there, round %d, longer: %s\n" % (round_, path)).encode())

        jobs = self.make_jobs("names", layout)
        for _, _, _, cycle in jobs.values():
            self.assert_logged(cycle, [], NO_COUNTS)
        # Every name a copy could take in the next seconds is taken: beside the Download job's
        # report locally, and beside the Upload job's archive in the bucket.
        now = int(time.time())
        # Wide enough for the writes and three cycles on a loaded machine.
        window = 24
        taken = [stamp_of(1000 * s) for s in range(now - 2, now + window)]
        down_folder, up_prefix = jobs["Download"][1], jobs["Upload"][2]
        for stamp in taken:
            write_file(os.path.join(down_folder, copy_name("docs/report.pdf", stamp, "remote")), b"taken here\n")
            self.put(up_prefix + copy_name("archive.tar.gz", stamp, "local"), b"taken there\n")
        before = {}
        for direction, (_, folder, prefix, _) in jobs.items():
            change_both(folder, prefix, 1, age=1800)
            before[direction] = (self.files(folder), self.objects(prefix))

        second = self.run_cycles([job for job, *_ in jobs.values()])
        self.assertLess(unix_of(stamp_of(self.started_at(second[jobs["Upload"][0]]))), now + window)
        copies = {}
        for direction, (job, folder, prefix, _) in jobs.items():
            with self.subTest(direction=direction):
                cycle = second[job]
                files_before, objects_before = before[direction]
                files_expected, objects_expected = dict(files_before), {k: v[0] for k, v in objects_before.items()}
                logged = {e["path"]: e for e in cycle[1:-1]}
                for path in names:
                    entry = logged[path]
                    if direction == "Upload" and path == "archive.tar.gz":
                        # Only the first name is tried; it is taken, so the path fails and waits.
                        self.assertEqual((entry["kind"], entry["attempt"]), ("Failed", 1), entry)
                        self.assertEqual(entry["error"]["kind"], "Conflict", entry)
                        self.assertIn(entry["error"]["target"], {
                            "%s/%s%s" % (self.bucket, prefix, copy_name(path, stamp, "local"))
                            for stamp in stamps_around(self.started_at(cycle))})
                        continue
                    self.assertEqual(entry["kind"], "Conflict", entry)
                    side = "local" if direction == "Upload" else "remote"
                    suffix = "-2" if direction == "Download" and path == "docs/report.pdf" else ""
                    copy = self.assert_copy_name(entry, path, side, cycle, suffix)
                    copies[(direction, path)] = copy
                    if path == long_name:
                        self.assertEqual(len(copy.encode()), 254 if side == "remote" else 255)
                        self.assertTrue(copy.startswith("\u00e9" * (107 if side == "remote" else 108) + " ("))
                    kept = files_before[path] if direction == "Upload" else objects_before[path][0]
                    if direction != "Download":
                        objects_expected[copy] = kept
                    if direction != "Upload":
                        files_expected[copy] = kept
                self.assertEqual(len(cycle), 2 + len(names))
                self.assertEqual(self.files(folder), files_expected)
                self.assertEqual({k: v[0] for k, v in self.objects(prefix).items()}, objects_expected)

        # The two-way job sends its local version up, and a second conflict on the same file, in a
        # later second, gets a copy of its own on both sides beside the first one.
        self.wait_out_hold_back(second[jobs["TwoWay"][0]])
        time.sleep(max(0.0, now + window + 0.5 - time.time()))

        # The Upload job's archive tries again in a later second, under the first name of that
        # second. Its minute of backoff is skipped: every cycle reads retry.json afresh.
        job, folder, prefix, _ = jobs["Upload"]
        with open(self.job_file(job, "retry.json")) as f:
            retry = json.load(f)
        self.assertEqual(list(retry["files"]), ["archive.tar.gz"])
        retry["files"]["archive.tar.gz"]["nextAttemptAt"] = 0
        with open(self.job_file(job, "retry.json"), "w") as f:
            json.dump(retry, f)
        objects_before = self.objects(prefix)
        retried = self.run_cycle(job)
        self.assert_logged(retried, [("Conflict", "archive.tar.gz")] + [
            ("Diverged", p) for p in names if p != "archive.tar.gz"])
        copy = self.assert_copy_name(next(e for e in retried if e["kind"] == "Conflict"), "archive.tar.gz", "local",
                                     retried)
        self.assertNotIn(copy, objects_before)
        self.assertEqual({k: v[0] for k, v in self.objects(prefix).items()},
                         {**{k: v[0] for k, v in objects_before.items()}, copy: before["Upload"][0]["archive.tar.gz"]})

        job, folder, prefix, _ = jobs["TwoWay"]
        self.assert_logged(self.run_cycle(job), [("Uploaded", p) for p in names])
        change_both(folder, prefix, 2, age=900)
        files_before, objects_before = self.files(folder), self.objects(prefix)
        again = self.run_cycle(job)
        self.assert_logged(again, [("Conflict", p) for p in names])
        files_expected, objects_expected = dict(files_before), {k: v[0] for k, v in objects_before.items()}
        for entry in again[1:-1]:
            path = entry["path"]
            copy = self.assert_copy_name(entry, path, "remote", again)
            self.assertNotEqual(copy, copies[("TwoWay", path)])
            files_expected[copy] = objects_expected[copy] = objects_before[path][0]
        self.assertEqual(self.files(folder), files_expected)
        self.assertEqual({k: v[0] for k, v in self.objects(prefix).items()}, objects_expected)


if __name__ == "__main__":
    unittest.main()
