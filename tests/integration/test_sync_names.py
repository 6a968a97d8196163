"""Names that are ordinary on Linux but not on other systems, synced both ways over several cycles
end to end through build/quorvane-ipc against our S3 fake and against moto: first upload and
download, local and remote edits, a new object, and cycles with nothing to do. Beside them (on the
fake) the names that truly cannot be a local name here, each reported once and left alone, and
names ignored on both sides. Runs inside a private D-Bus session with gnome-keyring."""

import os
import time
import unittest

import boto3
from botocore.config import Config

from fake_peer import FakeStack, MotoPeer
from sync_shared import NEVER, SharedDriverCase
from sync_support import AGED, SyncDriverCase, read_file, write_file

KEY = ("AKIASYNCNAMESNAMESAA", "sync-names-secret")
STACK = None
MOTO = None
IDLE = ["CycleStarted", "CycleFinished"]

# Each is a file name of its own on Linux, and its key as it is spelled.
ORDINARY = [
    "What next?.txt",
    "Screenshot 2026-12-16 at 10.00.00.png",
    "Meeting 10:30.txt",
    'say "hi".txt',
    "back\\slash.txt",
    "star*.txt",
    "<angle>.txt",
    "pipe|.txt",
    "trailing dot.",
    "trailing space ",
    "dots and spaces. .",
    "CON",
    "nul.txt",
    "lpt1.log",
    "tab\there.txt",
    "odd: folder?/inner|file.txt",
]
# Keys (below the prefix) that cannot be one local file under that same name here.
NOT_LOCAL = [
    "empty//segment.txt",
    "climbs/../out.txt",
    "dot/./segment.txt",
    "n" * 256 + ".txt",
    "line\nbreak.txt",
]
# Ignored on both sides, also when a backslash hides the ignored part inside one name.
IGNORED = ["draft.tmp\\notes.txt", "~$Budget.xlsx"]


def setUpModule():
    global STACK, MOTO
    STACK = FakeStack({"keys": [{"access_key": KEY[0], "secret_key": KEY[1], "account": "111122223333",
                                 "arn": "arn:aws:iam::111122223333:user/sync"}],
                       "buckets": [{"name": "home"}]})
    SyncNames.stack = STACK
    # Its signature check refuses a "/" in a query value, so every listing of a prefix.
    MOTO = MotoPeer(signatures=False)


def tearDownModule():
    STACK.stop()
    MOTO.stop()


def body(tag, name):
    return ("%s of %r\n" % (tag, name)).encode()


class OrdinaryNames:
    """The cycles of the ordinary names, for a case that has `put_object`, `objects`,
    `first_cycle` and `run_cycle`."""

    def assert_both_sides(self, folder, prefix, expected):
        """Every name holds `expected[name]` in its local file and in its object."""
        objects = self.objects(prefix)
        for name, data in expected.items():
            self.assertEqual(read_file(os.path.join(folder, name)), data, name)
            self.assertEqual(objects.get(prefix + name, (None,))[0], data, name)

    @staticmethod
    def date_back(folder, names):
        """Files a cycle placed are held back by the walk for 10 s; these are dated back past that."""
        for name in names:
            stamp = time.time() - AGED
            os.utime(os.path.join(folder, name), (stamp, stamp))

    def test_ordinary_names_sync_both_ways_across_cycles(self):
        folder = self.folder("ordinary")
        prefix = "ordinary/"
        expected = {}
        for name in ORDINARY:
            up, down = "up/" + name, "down/" + name
            write_file(os.path.join(folder, up), body("local", name))
            self.put_object(prefix + down, body("remote", name).decode())
            expected[up], expected[down] = body("local", name), body("remote", name)

        job, entries = self.first_cycle(folder, prefix=prefix)
        self.assertEqual(self.moved(entries), sorted([("Uploaded", "up/" + n) for n in ORDINARY] +
                                                     [("Downloaded", "down/" + n) for n in ORDINARY]))
        self.assertEqual(entries[-1]["counts"]["skipped"], 0)
        self.assert_both_sides(folder, prefix, expected)
        self.assertEqual(sorted(self.baseline(job)["entries"]), sorted(expected))
        self.date_back(folder, ["down/" + n for n in ORDINARY])

        # Nothing changed: nothing moves, nothing is skipped or taken for deleted.
        entries = self.run_cycle(job)
        self.assertEqual((self.kinds(entries), entries[-1]["counts"]["skipped"]), (IDLE, 0))

        # Edited here, then edited there; each edit goes to the other side.
        for name in ORDINARY:
            write_file(os.path.join(folder, "up/" + name), body("edited here", name))
            expected["up/" + name] = body("edited here", name)
        entries = self.run_cycle(job)
        self.assertEqual(self.moved(entries), sorted(("Uploaded", "up/" + n) for n in ORDINARY))
        self.assert_both_sides(folder, prefix, expected)

        for name in ORDINARY:
            self.put_object(prefix + "down/" + name, body("edited there", name).decode())
            expected["down/" + name] = body("edited there", name)
        entries = self.run_cycle(job)
        self.assertEqual(self.moved(entries), sorted(("Downloaded", "down/" + n) for n in ORDINARY))
        self.assert_both_sides(folder, prefix, expected)
        self.date_back(folder, ["down/" + n for n in ORDINARY])

        # Objects new at the server come down; the files that came down edit and go back up.
        for name in ORDINARY:
            self.put_object(prefix + "new/" + name, body("new there", name).decode())
            expected["new/" + name] = body("new there", name)
            write_file(os.path.join(folder, "down/" + name), body("edited after download", name))
            expected["down/" + name] = body("edited after download", name)
        entries = self.run_cycle(job)
        self.assertEqual(self.moved(entries), sorted([("Downloaded", "new/" + n) for n in ORDINARY] +
                                                     [("Uploaded", "down/" + n) for n in ORDINARY]))
        self.assert_both_sides(folder, prefix, expected)
        self.assertEqual(sorted(self.objects(prefix)), sorted(prefix + n for n in expected))
        self.date_back(folder, ["new/" + n for n in ORDINARY])

        entries = self.run_cycle(job)
        self.assertEqual((self.kinds(entries), entries[-1]["counts"]["skipped"]), (IDLE, 0))
        self.assertEqual(sorted(self.baseline(job)["entries"]), sorted(expected))
        self.assertFalse([e for e in self.log_entries(job) if e["kind"] in ("Skipped", "Failed", "DeletedLocally",
                                                                            "DeletedRemotely", "Conflict")])


class SyncNames(OrdinaryNames, SharedDriverCase):
    key = KEY

    def test_names_that_cannot_be_local_are_reported_once_and_ignored_names_stay_apart(self):
        folder = self.folder("apart")
        prefix = "apart/"
        for name in NOT_LOCAL + IGNORED:
            self.put_object(prefix + name, body("remote", name).decode())
        for name in IGNORED:
            write_file(os.path.join(folder, "mine", name), body("local", name))
        write_file(os.path.join(folder, "fine.txt"), b"fine\n")

        job, entries = self.first_cycle(folder, prefix=prefix)
        self.assertEqual(self.moved(entries), sorted([("Uploaded", "fine.txt")] +
                                                     [("Skipped", prefix + n) for n in NOT_LOCAL]))
        # Objects that cannot come down are files the job does not hold: failed, not skipped.
        self.assertEqual((entries[-1]["counts"]["skipped"], entries[-1]["counts"]["failed"]), (0, len(NOT_LOCAL)))
        for _ in range(2):
            entries = self.run_cycle(job)
            self.assertEqual((self.kinds(entries), entries[-1]["counts"]["failed"]), (IDLE, len(NOT_LOCAL)))
        self.assertEqual(len([e for e in self.log_entries(job) if e["kind"] == "Skipped"]), len(NOT_LOCAL))
        # Nothing came down and nothing at the server was touched or added.
        self.assertEqual(sorted(os.listdir(folder)), ["fine.txt", "mine"])
        self.assertEqual(sorted(os.listdir(os.path.join(folder, "mine"))), sorted(IGNORED))
        self.assertEqual(sorted(self.objects(prefix)), sorted(prefix + n for n in NOT_LOCAL + IGNORED + ["fine.txt"]))
        self.assertEqual(sorted(self.baseline(job)["entries"]), ["fine.txt"])



class SyncNamesOnMoto(OrdinaryNames, SyncDriverCase, unittest.TestCase):
    maxDiff = None

    def setUp(self):
        self.make_home()
        self.s3 = boto3.client("s3", endpoint_url=MOTO.url, region_name="us-east-1", aws_access_key_id=MOTO.key,
                               aws_secret_access_key=MOTO.secret, config=Config(s3={"addressing_style": "path"}))
        self.bucket = "names-%d" % time.monotonic_ns()
        self.s3.create_bucket(Bucket=self.bucket)
        self.start(MOTO.url, MOTO.key, MOTO.secret, name="Names on moto")

    def tearDown(self):
        self.remove_home()

    def put_object(self, key, body):
        return self.s3.put_object(Bucket=self.bucket, Key=key, Body=body.encode())["ETag"]

    def objects(self, prefix):
        out = {}
        for page in self.s3.get_paginator("list_objects_v2").paginate(Bucket=self.bucket, Prefix=prefix):
            for listed in page.get("Contents", []):
                got = self.s3.get_object(Bucket=self.bucket, Key=listed["Key"])
                out[listed["Key"]] = (got["Body"].read(), got["ETag"])
        return out

    # As the fake's shared session has them: each cycle is taken once its run has ended.
    def first_cycle(self, folder, **fields):
        mark = len(self.events)
        job = self.create(folder, intervalSecs=NEVER, **fields)
        entries = self.cycle_after(job, mark)
        self.run_end(job, mark)
        return job, entries

    def run_cycle(self, job_id, timeout=120):
        mark = len(self.events)
        entries = super().run_cycle(job_id, timeout)
        self.run_end(job_id, mark)
        return entries

    run_end = SharedDriverCase.run_end
    kinds = staticmethod(SharedDriverCase.kinds)
    moved = staticmethod(SharedDriverCase.moved)


if __name__ == "__main__":
    unittest.main()
