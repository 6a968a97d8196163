"""Transfer journals across a restart, through build/quorvane-ipc: at start the journals nothing
can read and left-over rewrite files are pruned, and in the background the ones older than 14
days are retired (a download's partial file removed with it; an upload's journal kept while its
account is not connected), while younger and newer-format journals stay. Runs inside a private
D-Bus session with gnome-keyring."""

import hashlib
import json
import os
import shutil
import struct
import subprocess
import time
import unittest
import urllib.parse
import urllib.request

import boto3
from botocore.config import Config

from deadlines import scaled
from ipc_driver import Driver, temp_home

BINARY = os.environ["QV_IPC_DRIVER"]
HERE = os.path.dirname(os.path.abspath(__file__))
FAKES = os.path.join(HERE, "..", "fakes")
PYTHON = os.environ.get("QV_PYTHON", os.path.expanduser("~/.pyenv/shims/python3"))

KEY, SECRET, ACCOUNT = "AKIAJOURNALJOURNALJO", "journal-secret-0001", "111122223333"
DAY_MS = 86_400_000


def control(url, path, body=None, method="POST"):
    data = json.dumps(body).encode() if body is not None else None
    req = urllib.request.Request(url + "/__fake/" + path, data=data, method=method)
    with urllib.request.urlopen(req, timeout=scaled(10)) as resp:
        text = resp.read()
    return json.loads(text) if text else None


def journal_name(direction_tag, account, bucket, key, local_path):
    digest = hashlib.sha256()
    for item in (direction_tag, account, bucket, key, local_path):
        data = item.encode()
        digest.update(struct.pack("<Q", len(data)) + data)
    return digest.hexdigest() + ".jsonl"


def header_line(direction, account, bucket, key, local_path, created_at, upload_id=None, etag=None,
                version=2):
    fields = [("version", version), ("direction", direction), ("accountContextId", account),
              ("bucket", bucket), ("key", key), ("localPath", local_path), ("totalBytes", 20 << 20),
              ("partSize", 8 << 20), ("uploadId", upload_id), ("etag", etag)]
    if direction == "Upload":
        fields.append(("sourceModifiedNanos", 1))
    fields.append(("createdAt", created_at))
    return json.dumps(dict(fields), separators=(",", ":"), ensure_ascii=False) + "\n"


class Stack:
    def __init__(self):
        config = {
            "keys": [{"access_key": KEY, "secret_key": SECRET, "account": ACCOUNT,
                      "arn": "arn:aws:iam::111122223333:user/journal"}],
            "buckets": [{"name": "home"}],
        }
        self.proc = subprocess.Popen([PYTHON, os.path.join(FAKES, "fake_stack.py"), "--port", "0",
                                      "--config", json.dumps(config)],
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        urls = json.loads(self.proc.stdout.readline())
        self.s3, self.sts = urls["s3"], urls["sts"]
        self.client = boto3.client("s3", endpoint_url=self.s3, region_name="us-east-1",
                                   aws_access_key_id=KEY, aws_secret_access_key=SECRET,
                                   config=Config(s3={"addressing_style": "path"}))

    def requests(self, operation):
        return [r for r in control(self.s3, "log", method="GET")["requests"] if r.get("operation") == operation]

    def open_uploads(self):
        return [u["UploadId"] for u in self.client.list_multipart_uploads(Bucket="home").get("Uploads", [])]

    def stop(self):
        self.proc.terminate()
        self.proc.wait(timeout=scaled(10))
        self.proc.stdout.close()


STACK = None


def setUpModule():
    global STACK
    STACK = Stack()


def tearDownModule():
    STACK.stop()


class JournalSuite(unittest.TestCase):
    def setUp(self):
        self.home = temp_home()
        control(STACK.s3, "reset")
        self.env = {"DBUS_SESSION_BUS_ADDRESS": os.environ.get("DBUS_SESSION_BUS_ADDRESS", "")}
        self.journals = os.path.join(self.home, "data", "com.quorvane.desktop", "transfers")
        self.driver = None

    def tearDown(self):
        if self.driver:
            self.driver.kill()
        shutil.rmtree(self.home, ignore_errors=True)

    def start(self):
        self.driver = Driver(BINARY, self.home, args=["--sts-endpoint", STACK.sts], env=self.env)

    def wait_for_log(self, text, limit=60):
        """Retirement runs in the background with no answer of its own: its log line is the signal."""
        deadline = time.monotonic() + scaled(limit)
        while time.monotonic() < deadline:
            if any(text in line for line in self.driver.stderr):
                return
            if self.driver.proc.poll() is not None:
                break
            time.sleep(0.05)
        self.fail("no %r in the log:\n%s" % (text, "".join(self.driver.stderr)))

    def add_account_and_quit(self):
        self.start()
        added = self.driver.request("accounts_add", {
            "source": "AccessKey", "displayName": "Journal", "region": "us-east-1",
            "credentials": {"accessKeyId": KEY, "secretAccessKey": SECRET},
            "endpoint": {"url": STACK.s3, "forcePathStyle": True}})
        self.assertIn("ok", added, added)
        self.assertEqual(self.driver.quit(), 0)
        return added["ok"]["accountContextId"]

    def test_stale_journals_are_retired_at_start_and_the_rest_stay(self):
        account = self.add_account_and_quit()

        stale_id = STACK.client.create_multipart_upload(Bucket="home", Key="old/big.bin")["UploadId"]
        young_id = STACK.client.create_multipart_upload(Bucket="home", Key="new/big.bin")["UploadId"]
        now = int(time.time() * 1000)
        downloads = os.path.join(self.home, "Downloads")
        os.makedirs(downloads)
        os.makedirs(self.journals, exist_ok=True)

        def place(name, text):
            with open(os.path.join(self.journals, name), "w", encoding="utf-8") as f:
                f.write(text)
            return os.path.join(self.journals, name)

        stale_upload = place(journal_name("up", account, "home", "old/big.bin", "/src/big.bin"),
                             header_line("Upload", account, "home", "old/big.bin", "/src/big.bin",
                                         now - 15 * DAY_MS, upload_id=stale_id)
                             + '{"part":1,"bytes":8388608,"etag":"\\"e1\\""}\n')
        leftover = place(os.path.basename(stale_upload) + ".tmp", "half a rewrite")
        local = os.path.join(downloads, "photo.jpg")
        download_name = journal_name("down", account, "home", "photo.jpg", local)
        stale_download = place(download_name, header_line("Download", account, "home", "photo.jpg", local,
                                                          now - 20 * DAY_MS, etag='"abc"'))
        partial = os.path.join(downloads, ".qv-" + download_name[:32] + ".part")
        with open(partial, "wb") as f:
            f.write(b"partial bytes")
        young_upload = place(journal_name("up", account, "home", "new/big.bin", "/src/new.bin"),
                             header_line("Upload", account, "home", "new/big.bin", "/src/new.bin",
                                         now - 13 * DAY_MS, upload_id=young_id))
        newer = place(journal_name("down", account, "home", "later.bin", local + "2"),
                      header_line("Download", account, "home", "later.bin", local + "2", now - 30 * DAY_MS,
                                  etag='"x"', version=3))
        unreadable = place(journal_name("down", account, "home", "torn.bin", local + "3"), '{"version":2,"dir')

        self.start()
        # Right after start the account is loaded but not connected: the stale upload's abort
        # waits for a later start, and its journal stays.
        self.wait_for_log("cannot abort an abandoned multipart upload yet; its account is not available")
        deadline = time.monotonic() + scaled(30)
        while os.path.exists(stale_download) and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertEqual(self.driver.quit(), 0)

        self.assertEqual(sorted(STACK.open_uploads()), sorted([stale_id, young_id]))
        self.assertEqual(STACK.requests("AbortMultipartUpload"), [])
        for gone in (stale_download, partial, unreadable, leftover):
            self.assertFalse(os.path.exists(gone), gone)
        for kept in (stale_upload, young_upload, newer):
            self.assertTrue(os.path.exists(kept), kept)
        log = "".join(self.driver.stderr)
        self.assertIn("INFO quorvane_core::transfer::queue: retired transfer journals nothing could read pruned=1", log)
        self.assertIn('its account is not available kind="ExpiredToken"', log)

    def test_aborts_that_waited_for_an_account_are_sent_once_it_connects(self):
        account = self.add_account_and_quit()

        stale_id = STACK.client.create_multipart_upload(Bucket="home", Key="waiting/stale.bin")["UploadId"]
        torn_id = STACK.client.create_multipart_upload(Bucket="home", Key="waiting/torn.bin")["UploadId"]

        def leave_no_upload():
            for key, upload_id in (("waiting/stale.bin", stale_id), ("waiting/torn.bin", torn_id)):
                if upload_id in STACK.open_uploads():
                    STACK.client.abort_multipart_upload(Bucket="home", Key=key, UploadId=upload_id)
        self.addCleanup(leave_no_upload)
        now = int(time.time() * 1000)
        os.makedirs(self.journals, exist_ok=True)
        stale = os.path.join(self.journals, journal_name("up", account, "home", "waiting/stale.bin", "/src/s"))
        with open(stale, "w", encoding="utf-8") as f:
            f.write(header_line("Upload", account, "home", "waiting/stale.bin", "/src/s", now - 15 * DAY_MS,
                                upload_id=stale_id))
        # A header no reader accepts, naming its upload: pruned at start, its upload id salvaged.
        torn = os.path.join(self.journals, journal_name("up", account, "home", "waiting/torn.bin", "/src/t"))
        with open(torn, "w", encoding="utf-8") as f:
            f.write(json.dumps({"version": 2, "direction": "Sideways", "accountContextId": account,
                                "bucket": "home", "key": "waiting/torn.bin", "uploadId": torn_id,
                                "createdAt": now}) + "\n")

        self.start()
        deadline = time.monotonic() + scaled(60)
        waiting = "cannot abort an abandoned multipart upload yet; its account is not available"
        while sum(waiting in line for line in self.driver.stderr) < 2:
            self.assertLess(time.monotonic(), deadline, "".join(self.driver.stderr))
            time.sleep(0.05)
        self.assertFalse(os.path.exists(torn))
        self.assertTrue(os.path.exists(stale))
        self.assertEqual(STACK.requests("AbortMultipartUpload"), [])

        self.assertIn("ok", self.driver.request("accounts_connect", {"accountContextId": account}))
        deadline = time.monotonic() + scaled(60)
        while (STACK.open_uploads() or os.path.exists(stale)) and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertEqual(STACK.open_uploads(), [])
        self.assertFalse(os.path.exists(stale))
        aborted = [urllib.parse.parse_qs(r["query"])["uploadId"][0] for r in STACK.requests("AbortMultipartUpload")]
        self.assertEqual(sorted(aborted), sorted([stale_id, torn_id]))
        self.assertEqual(self.driver.quit(), 0)


    def test_a_fifo_at_a_journal_does_not_hold_start_up_or_quit(self):
        account = self.add_account_and_quit()
        os.makedirs(self.journals, exist_ok=True)
        fifo = os.path.join(self.journals, journal_name("up", account, "home", "f.bin", "/src/f"))
        os.mkfifo(fifo)
        self.start()
        listed = self.driver.request("accounts_list")
        self.assertIn("ok", listed, listed)
        self.wait_for_log("retired transfer journals nothing could read")
        self.assertEqual(self.driver.quit(timeout=60), 0)
        self.assertFalse(os.path.lexists(fifo))

    def test_a_journal_past_the_old_bounds_is_read_and_one_past_the_readers_bound_is_kept_and_its_upload_aborted(self):
        account = self.add_account_and_quit()
        now = int(time.time() * 1000)
        os.makedirs(self.journals, exist_ok=True)
        # 10,000 parts with long lines and a header line of 2 MiB: over 16 MiB, still a journal.
        big_id = STACK.client.create_multipart_upload(Bucket="home", Key="big/readable.bin")["UploadId"]
        self.addCleanup(lambda: STACK.client.abort_multipart_upload(Bucket="home", Key="big/readable.bin",
                                                                    UploadId=big_id))
        header = json.loads(header_line("Upload", account, "home", "big/readable.bin", "/src/r", now,
                                        upload_id=big_id))
        header["note"] = "n" * (2 << 20)
        readable = os.path.join(self.journals, journal_name("up", account, "home", "big/readable.bin", "/src/r"))
        with open(readable, "w", encoding="utf-8") as f:
            f.write(json.dumps(header, separators=(",", ":")) + "\n")
            for part in range(1, 10001):
                f.write('{"part":%d,"bytes":8388608,"etag":"\\"e%d\\"","pad":"%s"}\n' % (part, part, "p" * 1500))
        self.assertGreater(os.path.getsize(readable), 16 << 20)
        # Over the reader's bound: kept, reported, and the upload its first line names given up.
        huge_id = STACK.client.create_multipart_upload(Bucket="home", Key="big/huge.bin")["UploadId"]
        huge = os.path.join(self.journals, journal_name("up", account, "home", "big/huge.bin", "/src/h"))
        with open(huge, "w", encoding="utf-8") as f:
            f.write(header_line("Upload", account, "home", "big/huge.bin", "/src/h", now, upload_id=huge_id))
            f.write((" " * (1 << 20) + "\n") * 65)

        self.start()
        self.wait_for_log("a transfer journal was skipped for its size; kept")
        self.assertIn('upload_id="%s"' % huge_id, "".join(self.driver.stderr))
        self.assertIn("ok", self.driver.request("accounts_connect", {"accountContextId": account}))
        deadline = time.monotonic() + scaled(60)
        while huge_id in STACK.open_uploads() and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertEqual(self.driver.quit(timeout=60), 0)
        self.assertEqual(STACK.open_uploads(), [big_id])
        self.assertTrue(os.path.exists(readable))
        self.assertTrue(os.path.exists(huge))
        self.assertNotIn("retired transfer journals nothing could read", "".join(self.driver.stderr))


if __name__ == "__main__":
    unittest.main()
