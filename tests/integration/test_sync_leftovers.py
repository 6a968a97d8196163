"""What killed runs of a sync job leave behind, end to end through build/quorvane-ipc against our
S3 fake: the driver is killed with SIGKILL while the server holds the later ranges of two
downloads or the later parts of a multipart upload, so their hidden partial files and journals
stay. The next cycle after a restart resumes what it still wants and removes what nothing will
take up again: a partial no journal names, a journal whose transfer is no longer needed (its
multipart upload aborted), a cut-short write's temporary in the job's directory. Names that only
look like the program's own, links and folders are never touched, nor the partial files and journals
of the transfer queue's downloads into the folder, running or paused."""

import hashlib
import os
import queue
import signal
import struct
import time
import unittest

import boto3
from botocore.config import Config

from fake_peer import FakeStack, control
from sync_support import SyncDriverCase, read_file, write_file

KEY = ("AKIASYNCLEFTOVERSAAA", "sync-leftovers-secret")
STACK = None
MIB = 1024 * 1024
# Downloads go in 8 MiB ranges, uploads in 16 MiB parts: three of each.
DOWNLOAD_SIZE = 20 * MIB
UPLOAD_SIZE = 40 * MIB
# Stalled requests are dropped only when the fake stops; by then no driver is listening.
STALL = {"action": "stall", "seconds": 3600, "then": "drop"}
NEVER = 86400


def setUpModule():
    global STACK
    STACK = FakeStack({"keys": [{"access_key": KEY[0], "secret_key": KEY[1], "account": "111122223333",
                                 "arn": "arn:aws:iam::111122223333:user/sync"}],
                       "buckets": [{"name": "home"}, {"name": "side"}]})


def tearDownModule():
    STACK.stop()


def journal_name(tag, account, key, local_path):
    digest = hashlib.sha256()
    for item in (tag, account, "home", key, local_path):
        data = item.encode()
        digest.update(struct.pack("<Q", len(data)) + data)
    return digest.hexdigest() + ".jsonl"


def partial_name(journal):
    return ".qv-%s.part" % journal[:32]


def pattern(i, size):
    return (b"%08d" % i) * (size // 8)


class SyncLeftovers(SyncDriverCase, unittest.TestCase):
    def setUp(self):
        control(STACK.s3, "reset")
        self.make_home()
        self.start(STACK.s3, *KEY, sts=STACK.sts)
        self.journals = os.path.join(self.data, "transfers")
        self.s3 = boto3.client("s3", endpoint_url=STACK.s3, region_name="us-east-1",
                               aws_access_key_id=KEY[0], aws_secret_access_key=KEY[1],
                               config=Config(s3={"addressing_style": "path"}, retries={"max_attempts": 1}))

    def tearDown(self):
        self.remove_home()

    def parts(self, name):
        """The whole part lines of a journal."""
        text = read_file(os.path.join(self.journals, name))
        return [] if text is None else text.split(b"\n")[1:-1]

    def kill_once(self, journalled):
        """Kills the driver with SIGKILL once every journal in `journalled` has recorded a part,
        then starts it again on the same home with the account connected."""
        deadline = time.monotonic() + 120
        while not all(self.parts(name) for name in journalled):
            self.assertLess(time.monotonic(), deadline, "the journals never recorded a part")
            self.assertIsNone(self.driver.proc.poll())
            self.drain(0.05)
        self.driver.proc.send_signal(signal.SIGKILL)
        self.driver.proc.wait()
        self.driver.proc.stdin.close()
        control(STACK.s3, "reset")
        self.launch(self.driver_args)
        self.assertIn("ok", self.request("accounts_connect", {"accountContextId": self.account}))

    def test_a_killed_download_resumes_and_one_no_longer_wanted_leaves_nothing_behind(self):
        folder = self.folder("dl")
        keep, gone = pattern(1, DOWNLOAD_SIZE), pattern(2, DOWNLOAD_SIZE)
        self.s3.put_object(Bucket="home", Key="dl/gone.bin", Body=gone)
        self.s3.put_object(Bucket="home", Key="dl/keep.bin", Body=keep)
        names = {}
        for name in ("gone.bin", "keep.bin"):
            names[name] = journal_name("down", self.account, "dl/" + name, os.path.join(folder, name))
            control(STACK.s3, "faults", dict(STALL, operation="GetObject", key="dl/" + name, attempt=[2, 3]))
        job = self.create(folder, prefix="dl/", intervalSecs=NEVER)
        self.kill_once(names.values())
        for name in names.values():
            self.assertTrue(os.path.isfile(os.path.join(folder, partial_name(name))))

        # No cycle will fetch gone.bin again; keep.bin is still wanted as it was.
        self.s3.delete_object(Bucket="home", Key="dl/gone.bin")
        self.run_cycle(job)
        # The restarted program may have run the job on its own first: every cycle since counts.
        moved = [(e["kind"], e.get("path")) for e in self.entries(job) if e["kind"] not in ("CycleStarted", "CycleFinished")]
        self.assertEqual(moved, [("Downloaded", "keep.bin")])
        self.assertEqual(read_file(os.path.join(folder, "keep.bin")), keep)
        # Resumed: of its three ranges, the one the killed run finished is not fetched again.
        ranges = [r["headers"].get("range") for r in STACK.requests("GetObject") if r["key"] == "dl/keep.bin"]
        self.assertEqual(len(ranges), 2, ranges)
        self.assertEqual(sorted(os.listdir(folder)), ["keep.bin"])
        self.assertFalse(os.path.exists(os.path.join(self.journals, names["gone.bin"])))
        self.assertFalse(os.path.exists(os.path.join(self.journals, names["keep.bin"])))

    def test_a_killed_upload_of_a_file_since_deleted_has_its_journal_retired_and_its_upload_aborted(self):
        folder = self.folder("up")
        path = os.path.join(folder, "big.bin")
        write_file(path, pattern(3, UPLOAD_SIZE))
        name = journal_name("up", self.account, "up/big.bin", path)
        control(STACK.s3, "faults", dict(STALL, operation="UploadPart", key="up/big.bin", attempt=[2, 3]))
        job = self.create(folder, prefix="up/", intervalSecs=NEVER)
        self.kill_once([name])
        self.assertEqual(len(self.s3.list_multipart_uploads(Bucket="home", Prefix="up/").get("Uploads", [])), 1)

        os.remove(path)
        self.run_cycle(job)
        self.assertEqual({e["kind"] for e in self.entries(job)}, {"CycleStarted", "CycleFinished"})
        self.assertFalse(os.path.exists(os.path.join(self.journals, name)))
        self.assertEqual(self.s3.list_multipart_uploads(Bucket="home", Prefix="up/").get("Uploads", []), [])
        self.assertNotIn("up/big.bin", [o["Key"] for o in self.s3.list_objects_v2(Bucket="home").get("Contents", [])])

    def transfer_states(self, transfer_id):
        return [e["state"] for e in self.transfer_events
                if e["event"] == "StateChanged" and e["transferId"] == transfer_id]

    def pump_transfers(self, done, timeout=120):
        """Takes in the driver's lines, the transfer channel's events apart, until `done()`."""
        deadline = time.monotonic() + timeout
        while not done():
            self.assertLess(time.monotonic(), deadline, "the driver went quiet")
            try:
                line = self.driver.read(timeout=0.05)
            except queue.Empty:
                continue
            if line.get("id") == self.transfer_channel and "event" in line:
                self.transfer_events.append(line["event"])
            elif line.get("id") == self.channel and "event" in line:
                self.events.append(line["event"])
            elif "ok" in line or "err" in line:
                self.answers[line["id"]] = line

    def ask(self, cmd, request):
        """A call answered while the transfer channel's events are kept."""
        call = self.driver.call(cmd, request)
        self.pump_transfers(lambda: call in self.answers)
        return self.answers.pop(call)

    def fired(self, rule_id):
        return any(r["id"] == rule_id and r["fired"] > 0 for r in control(STACK.s3, "faults", method="GET")["rules"])

    def test_the_partial_files_of_the_queues_downloads_into_the_folder_are_left_to_them(self):
        # The job covers the whole bucket, so the queue's downloads are its journals' kind too.
        folder = self.folder("whole")
        job = self.create(folder, bucket="side", prefix="", intervalSecs=NEVER)
        self.wait_state(job, ("Idle",))
        self.transfer_events = []
        self.transfer_channel = self.driver.call("transfers_subscribe", channel=True)
        self.pump_transfers(lambda: self.transfer_channel in self.answers)
        small, big = pattern(4, 2 * MIB), pattern(5, 40 * MIB)
        self.s3.put_object(Bucket="side", Key="other/small.bin", Body=small)
        self.s3.put_object(Bucket="side", Key="other/big.bin", Body=big)
        # The small one's only request and the big one's second range wait at the server.
        held_small = control(STACK.s3, "faults", dict(STALL, operation="GetObject", key="other/small.bin",
                                                      seconds=60, then="answer", times=1))["ids"][0]
        held_big = control(STACK.s3, "faults", {"operation": "GetObject", "key": "other/big.bin", "action": "stall",
                                                "seconds": 60, "attempt": [2, 3, 4, 5], "notice_close": True})["ids"][0]
        into = os.path.join(folder, "dl")
        os.mkdir(into)
        call = self.driver.call("fs_pick_download_dir")
        self.driver.send({"pick": [into]})
        self.pump_transfers(lambda: call in self.answers)
        grant = self.answers.pop(call)["ok"]["grantId"]
        enqueued = self.ask("transfers_enqueue_download", {
            "accountContextId": self.account, "bucket": "side", "keys": ["other/small.bin", "other/big.bin"],
            "prefixes": [], "destination": grant, "onConflict": "Ask", "overwriteConfirmed": False})
        rows = {os.path.basename(r["localPath"]): r["transferId"] for r in enqueued["ok"]}
        into = os.path.dirname(enqueued["ok"][0]["localPath"])
        # Paused once its journal records the one range the server let through.
        def recorded():
            return any(self.parts(n) for n in os.listdir(self.journals) if n.endswith(".jsonl"))
        self.pump_transfers(lambda: self.fired(held_small) and self.fired(held_big) and recorded())
        self.assertIsNone(self.ask("transfers_pause", {"transferId": rows["big.bin"]})["ok"])
        self.pump_transfers(lambda: "Paused" in self.transfer_states(rows["big.bin"]))
        partials = sorted(n for n in os.listdir(into) if n.startswith(".qv-"))
        self.assertEqual(len(partials), 2, os.listdir(into))

        mark = len(self.events)
        self.assertIn("ok", self.ask("sync_jobs_run_now", {"jobId": job}))
        self.pump_transfers(lambda: self.cycle_entries(job, mark) is not None, timeout=180)
        self.assertEqual(self.cycle_entries(job, mark)[-1]["kind"], "CycleFinished")
        self.assertEqual(sorted(n for n in os.listdir(into) if n.startswith(".qv-")), partials)
        # The paused download's journal, which records the ranges done before the pause.
        journals = [n for n in os.listdir(self.journals) if n.endswith(".jsonl")]
        self.assertEqual(len(journals), 1)
        recorded_ranges = len(self.parts(journals[0]))
        self.assertGreaterEqual(recorded_ranges, 1)

        # Both end as they would have without the cycle; the paused one goes on from where it was.
        for rule in (held_small, held_big):
            control(STACK.s3, "faults/release", {"id": rule})
        control(STACK.s3, "reset")
        self.assertIsNone(self.ask("transfers_resume", {"transferId": rows["big.bin"]})["ok"])
        self.pump_transfers(lambda: all("Completed" in self.transfer_states(t) for t in rows.values()))
        self.assertEqual(read_file(os.path.join(into, "small.bin")), small)
        self.assertEqual(read_file(os.path.join(into, "big.bin")), big)
        ranges = [r["headers"].get("range") for r in STACK.requests("GetObject") if r["key"] == "other/big.bin"]
        # A busy machine may let a retried range through before the pause; none recorded is fetched again.
        self.assertEqual(len(ranges), 5 - recorded_ranges, ranges)

    def cycle_entries(self, job_id, mark):
        found = []
        for event in self.events[mark:]:
            if event["event"] != "LogAppended" or event["jobId"] != job_id:
                continue
            if found or event["entry"]["kind"] == "CycleStarted":
                found.append(event["entry"])
                if event["entry"]["kind"] in ("CycleFinished", "CycleFailed"):
                    return found
        return None

    def test_only_the_programs_own_exact_names_are_removed_never_links_folders_or_look_alikes(self):
        folder = self.folder("names")
        write_file(os.path.join(folder, "notes.txt"), b"a user's file\n")
        job = self.create(folder, prefix="names/", intervalSecs=NEVER)
        self.wait_state(job, ("Idle",))
        job_dir = os.path.join(self.data, "sync", job)
        outside = os.path.join(self.home, "outside.txt")
        write_file(outside, b"a file outside the folder\n")
        # A journal file whose name begins with a partial's digits keeps that partial.
        os.makedirs(self.journals, exist_ok=True)
        write_file(os.path.join(self.journals, "1" * 64 + ".jsonl"), b"not a journal this test reads\n")

        # (place, relative path, what is there, whether the next cycle removes it)
        rows = [
            (job_dir, "baseline.json.new.0123456789abcdef", "file", True),
            (job_dir, "retry.json.new.fedcba9876543210", "file", True),
            (job_dir, "baseline.json.new.0123456789ABCDEF", "file", False),
            (job_dir, "baseline.json.new.0123", "file", False),
            (job_dir, "settings.json.new.0123456789abcdef", "file", False),
            (job_dir, "identity.json.new.00112233445566aa", "link", False),
            (folder, ".qv-" + "a" * 32 + ".part", "file", True),
            (folder, "sub/deeper/.qv-" + "b" * 32 + ".part", "file", True),
            (folder, ".QV-" + "c" * 32 + ".PART", "file", False),
            (folder, ".qv-" + "d" * 31 + ".part", "file", False),
            (folder, ".qv-" + "e" * 32 + ".part", "link", False),
            (folder, ".qv-" + "f" * 32 + ".part", "folder", False),
            (folder, ".qv-" + "1" * 32 + ".part", "file", False),
            (folder, "cache.tmp/.qv-" + "2" * 32 + ".part", "file", False),
        ]
        for place, relative, kind, _ in rows:
            path = os.path.join(place, relative)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            if kind == "file":
                write_file(path, b"left by a killed run\n")
            elif kind == "link":
                os.symlink(outside, path)
            else:
                os.mkdir(path)

        entries = self.run_cycle(job)
        self.assertEqual(entries[-1]["kind"], "CycleFinished", [e["kind"] for e in entries])
        for place, relative, kind, removed in rows:
            with self.subTest(relative):
                self.assertEqual(os.path.lexists(os.path.join(place, relative)), not removed)
        self.assertEqual(read_file(outside), b"a file outside the folder\n")
        self.assertEqual(read_file(os.path.join(folder, "notes.txt")), b"a user's file\n")
        self.assertIsNotNone(self.baseline(job))


if __name__ == "__main__":
    unittest.main()
