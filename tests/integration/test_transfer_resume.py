"""Resume across a restart, through build/quorvane-ipc against our S3 fake: the driver is killed
with SIGKILL in the middle of a multipart upload and of a ranged download, then a new driver on
the same data folder enqueues the same transfer again. It picks up the journal, the fake's
request log shows only the missing parts or ranges sent, and the result is byte-identical. The
fake stalls the later parts and ranges, so the kill always lands after some of them finished.
Runs inside a private D-Bus session with gnome-keyring."""

import hashlib
import json
import os
import shutil
import signal
import struct
import time
import unittest
import urllib.parse

import boto3
from botocore.config import Config

from fake_peer import FakeStack, control
from ipc_driver import ChannelReader, Driver, temp_home

BINARY = os.environ["QV_IPC_DRIVER"]

KEY, SECRET, ACCOUNT = "AKIARESUMERESUMERESU", "resume-secret-00001", "111122223333"
MIB = 1024 * 1024
UPLOAD_PART = 16 * MIB
DOWNLOAD_RANGE = 8 * MIB
# Stalled requests are dropped only when the fake stops; by then no driver is listening.
STALL = {"action": "stall", "seconds": 3600, "then": "drop"}


class Stack(FakeStack):
    def __init__(self):
        super().__init__({
            "keys": [{"access_key": KEY, "secret_key": SECRET, "account": ACCOUNT,
                      "arn": "arn:aws:iam::111122223333:user/resumer"}],
            "buckets": [{"name": "home"}],
        })
        self.client = boto3.client("s3", endpoint_url=self.s3, region_name="us-east-1",
                                   aws_access_key_id=KEY, aws_secret_access_key=SECRET,
                                   config=Config(s3={"addressing_style": "path"}))

    def logged(self, operation, key):
        return [r for r in self.requests(operation) if r.get("key") == key]


STACK = None


def setUpModule():
    global STACK
    STACK = Stack()


def tearDownModule():
    STACK.stop()


def resume_journal_name(direction_tag, account, bucket, key, local_path):
    digest = hashlib.sha256()
    for item in (direction_tag, account, bucket, key, local_path):
        data = item.encode()
        digest.update(struct.pack("<Q", len(data)) + data)
    return digest.hexdigest() + ".jsonl"


class ResumeAfterKill(ChannelReader, unittest.TestCase):
    def setUp(self):
        control(STACK.s3, "reset")
        self.home = temp_home()
        self.env = {"DBUS_SESSION_BUS_ADDRESS": os.environ.get("DBUS_SESSION_BUS_ADDRESS", "")}
        self.journals = os.path.join(self.home, "data", "com.quorvane.desktop", "transfers")
        self.driver = None
        self.start()
        added = self.request("accounts_add", {
            "source": "AccessKey", "displayName": "Resume", "region": "us-east-1",
            "credentials": {"accessKeyId": KEY, "secretAccessKey": SECRET},
            "endpoint": {"url": STACK.s3, "forcePathStyle": True}})
        self.assertIn("ok", added, added)
        self.account = added["ok"]["accountContextId"]
        self.connect()

    def tearDown(self):
        if self.driver:
            self.driver.kill()
        shutil.rmtree(self.home, ignore_errors=True)

    def start(self):
        self.driver = Driver(BINARY, self.home, args=["--sts-endpoint", STACK.sts], env=self.env)
        self.events = []
        self.answers = {}
        self.channel = None

    def connect(self):
        self.assertIn("ok", self.request("accounts_connect", {"accountContextId": self.account}))
        self.channel = self.driver.call("transfers_subscribe", channel=True)
        self.assertIn("ok", self.wait_answer(self.channel))

    def restart(self):
        self.driver.kill()
        self.start()
        self.connect()

    def pick(self, cmd, answer):
        call_id = self.driver.call(cmd)
        self.driver.send({"pick": answer})
        return self.wait_answer(call_id)["ok"]

    def final_state(self, transfer_id):
        def ended():
            return [e for e in self.events if e["event"] == "StateChanged" and e["transferId"] == transfer_id
                    and e["state"] in ("Completed", "Failed", "Cancelled", "Skipped")]
        self.pump(ended)
        return ended()[0]

    def journal_parts(self, name):
        """The header and the whole part lines of a journal; a torn last line is not a part yet."""
        try:
            with open(os.path.join(self.journals, name), encoding="utf-8") as f:
                text = f.read()
        except FileNotFoundError:
            return None, []
        lines = text.split("\n")
        if len(lines) < 2:
            return None, []
        return json.loads(lines[0]), [json.loads(line) for line in lines[1:-1]]

    def enqueue_upload(self, path, policy="Ask"):
        grants = self.pick("fs_pick_upload_files", [path])
        return self.request("transfers_enqueue_upload", {
            "accountContextId": self.account, "bucket": "home", "keyPrefix": "up/",
            "sources": [g["grantId"] for g in grants], "onConflict": policy, "overwriteConfirmed": False})

    def kill_once_journalled(self, name, parts):
        deadline = time.monotonic() + 120
        while len(self.journal_parts(name)[1]) < parts:
            self.assertLess(time.monotonic(), deadline, "the journal never recorded %d parts" % parts)
            self.assertIsNone(self.driver.proc.poll(), "".join(self.driver.stderr))
            time.sleep(0.02)
        self.driver.proc.send_signal(signal.SIGKILL)
        self.driver.proc.wait()
        header, saved = self.journal_parts(name)
        # The stalled requests never answer, so nothing beyond these can have finished.
        self.assertEqual(len(saved), parts)
        control(STACK.s3, "reset")
        return header, saved

    def test_a_killed_multipart_upload_sends_only_its_missing_parts_after_a_restart(self):
        body = os.urandom(4 * UPLOAD_PART + MIB)
        every_part = {1, 2, 3, 4, 5}
        path = os.path.join(self.home, "big.bin")
        with open(path, "wb") as f:
            f.write(body)
        # Four parts go at once: the first two to arrive answer, the rest hang.
        control(STACK.s3, "faults", dict(STALL, operation="UploadPart", attempt=[3, 4, 5]))

        def enqueue():
            reply = self.enqueue_upload(path)
            self.assertIn("ok", reply, reply)
            return reply["ok"][0]["transferId"]

        enqueue()
        name = resume_journal_name("up", self.account, "home", "up/big.bin", path)
        header, saved = self.kill_once_journalled(name, 2)
        self.assertIsNotNone(header["uploadId"])
        done_before = {p["part"] for p in saved}

        self.restart()
        final = self.final_state(enqueue())
        self.assertEqual(final["state"], "Completed", final)

        sent = [urllib.parse.parse_qs(r["query"]) for r in STACK.logged("UploadPart", "up/big.bin")]
        self.assertEqual(sorted(int(q["partNumber"][0]) for q in sent), sorted(every_part - done_before))
        self.assertEqual({q["uploadId"][0] for q in sent}, {header["uploadId"]})
        self.assertEqual(STACK.logged("CreateMultipartUpload", "up/big.bin"), [])
        self.assertEqual(len(STACK.logged("CompleteMultipartUpload", "up/big.bin")), 1)
        got = STACK.client.get_object(Bucket="home", Key="up/big.bin")["Body"].read()
        self.assertEqual(hashlib.sha256(got).digest(), hashlib.sha256(body).digest())
        self.assertFalse(os.path.exists(os.path.join(self.journals, name)))

    def wait_fired(self, rule_id):
        deadline = time.monotonic() + 120
        while not any(r["id"] == rule_id and r["fired"] >= 1
                      for r in control(STACK.s3, "faults", method="GET")["rules"]):
            self.assertLess(time.monotonic(), deadline, "fault %d never fired" % rule_id)
            self.assertIsNone(self.driver.proc.poll(), "".join(self.driver.stderr))
            time.sleep(0.02)

    def test_an_upload_whose_completion_the_killed_run_sent_is_completed_after_a_restart(self):
        body = os.urandom(UPLOAD_PART + MIB)
        path = os.path.join(self.home, "sent.bin")
        with open(path, "wb") as f:
            f.write(body)

        def enqueue():
            reply = self.enqueue_upload(path)
            self.assertIn("ok", reply, reply)
            return reply["ok"][0]["transferId"]

        first = control(STACK.s3, "faults", dict(STALL, operation="CompleteMultipartUpload"))["ids"][0]
        enqueue()
        self.wait_fired(first)
        self.driver.proc.send_signal(signal.SIGKILL)
        self.driver.proc.wait()
        control(STACK.s3, "reset")
        name = resume_journal_name("up", self.account, "home", "up/sent.bin", path)
        header, saved = self.journal_parts(name)
        self.assertEqual(len(saved), 2)

        self.restart()
        # The killed run's completion lands while the new run's own is on its way.
        again = control(STACK.s3, "faults", {"operation": "CompleteMultipartUpload", "action": "stall",
                                             "seconds": 4})["ids"][0]
        tid = enqueue()
        self.wait_fired(again)
        parts = STACK.client.list_parts(Bucket="home", Key="up/sent.bin", UploadId=header["uploadId"])["Parts"]
        STACK.client.complete_multipart_upload(
            Bucket="home", Key="up/sent.bin", UploadId=header["uploadId"],
            MultipartUpload={"Parts": [{"PartNumber": p["PartNumber"], "ETag": p["ETag"],
                                        "ChecksumCRC32": p["ChecksumCRC32"]} for p in parts]})
        final = self.final_state(tid)
        self.assertEqual(final["state"], "Completed", final)
        self.assertEqual(STACK.logged("UploadPart", "up/sent.bin"), [])
        got = STACK.client.get_object(Bucket="home", Key="up/sent.bin")["Body"].read()
        self.assertEqual(hashlib.sha256(got).digest(), hashlib.sha256(body).digest())
        self.assertFalse(os.path.exists(os.path.join(self.journals, name)))

    def test_a_row_skipped_after_a_restart_leaves_no_journal_upload_or_partial_file(self):
        folder = os.path.join(self.home, "Downloads")
        os.makedirs(folder)
        upload_path = os.path.join(self.home, "skipped.bin")
        with open(upload_path, "wb") as f:
            f.write(os.urandom(UPLOAD_PART + MIB))
        STACK.client.put_object(Bucket="home", Key="media/skipped.bin", Body=os.urandom(DOWNLOAD_RANGE + MIB))
        local = os.path.join(folder, "media", "skipped.bin")

        def enqueue_upload():
            return self.enqueue_upload(upload_path, "Skip")

        def enqueue_download():
            grant = self.pick("fs_pick_download_dir", [folder])["grantId"]
            return self.request("transfers_enqueue_download", {
                "accountContextId": self.account, "bucket": "home", "keys": ["media/skipped.bin"], "prefixes": [],
                "destination": grant, "onConflict": "Skip", "overwriteConfirmed": False})

        def taken_upload():
            STACK.client.put_object(Bucket="home", Key="up/skipped.bin", Body=b"someone else's")

        def taken_download():
            with open(local, "wb") as f:
                f.write(b"mine")

        cases = [
            ("upload", "UploadPart", "up/skipped.bin", enqueue_upload, taken_upload,
             resume_journal_name("up", self.account, "home", "up/skipped.bin", upload_path)),
            ("download", "GetObject", "media/skipped.bin", enqueue_download, taken_download,
             resume_journal_name("down", self.account, "home", "media/skipped.bin", local)),
        ]
        for direction, operation, key, enqueue, take, name in cases:
            with self.subTest(direction=direction):
                control(STACK.s3, "faults", dict(STALL, operation=operation, key=key, attempt=[2]))
                self.assertIn("ok", enqueue())
                header, _ = self.kill_once_journalled(name, 1)
                take()
                self.restart()
                reply = enqueue()
                self.assertIn("ok", reply, reply)
                final = self.final_state(reply["ok"][0]["transferId"])
                self.assertEqual(final["state"], "Skipped", final)
                deadline = time.monotonic() + 30
                while os.path.exists(os.path.join(self.journals, name)) and time.monotonic() < deadline:
                    time.sleep(0.05)
                self.assertEqual(sorted(os.listdir(self.journals)), [])
                if header.get("uploadId"):
                    uploads = STACK.client.list_multipart_uploads(Bucket="home").get("Uploads", [])
                    self.assertEqual(uploads, [])
                else:
                    self.assertEqual(sorted(os.listdir(os.path.dirname(local))), ["skipped.bin"])
                    with open(local, "rb") as f:
                        self.assertEqual(f.read(), b"mine")

    def test_a_killed_ranged_download_fetches_only_its_missing_ranges_after_a_restart(self):
        body = os.urandom(5 * DOWNLOAD_RANGE + 3 * MIB)
        STACK.client.put_object(Bucket="home", Key="media/clip.bin", Body=body)
        ranges = {i + 1: (i * DOWNLOAD_RANGE, min((i + 1) * DOWNLOAD_RANGE, len(body)) - 1) for i in range(6)}
        control(STACK.s3, "faults", dict(STALL, operation="GetObject", key="media/clip.bin", attempt=[3, 4, 5, 6]))
        folder = os.path.join(self.home, "Downloads")
        os.makedirs(folder)

        def enqueue():
            grant = self.pick("fs_pick_download_dir", [folder])["grantId"]
            reply = self.request("transfers_enqueue_download", {
                "accountContextId": self.account, "bucket": "home", "keys": ["media/clip.bin"], "prefixes": [],
                "destination": grant, "onConflict": "Ask", "overwriteConfirmed": False})
            self.assertIn("ok", reply, reply)
            return reply["ok"][0]["transferId"]

        enqueue()
        local = os.path.join(folder, "media", "clip.bin")
        name = resume_journal_name("down", self.account, "home", "media/clip.bin", local)
        _, saved = self.kill_once_journalled(name, 2)
        done_before = {p["part"] for p in saved}
        self.assertFalse(os.path.exists(local))

        self.restart()
        final = self.final_state(enqueue())
        self.assertEqual(final["state"], "Completed", final)

        fetched = sorted(r["headers"].get("range") for r in STACK.logged("GetObject", "media/clip.bin"))
        missing = sorted("bytes=%d-%d" % ranges[i] for i in set(ranges) - done_before)
        self.assertEqual(fetched, missing)
        with open(local, "rb") as f:
            self.assertEqual(hashlib.sha256(f.read()).digest(), hashlib.sha256(body).digest())
        self.assertFalse(os.path.exists(os.path.join(self.journals, name)))
        self.assertEqual(sorted(os.listdir(os.path.join(folder, "media"))), ["clip.bin"])


if __name__ == "__main__":
    unittest.main()
