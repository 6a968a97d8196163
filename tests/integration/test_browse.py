"""The browsing commands end to end through build/quorvane-ipc: an access-key account on our
fake stack (STS confirms the identity, S3 holds the buckets), connected, then listed, paged,
cancelled, redirected, inspected and shared through a presigned link. Runs inside a private
D-Bus session with gnome-keyring, like the accounts suite."""

import os
import shutil
import subprocess
import time
import unittest

from fake_peer import FakeStack, control
from ipc_driver import Driver, temp_home

BINARY = os.environ["QV_IPC_DRIVER"]

KEY, SECRET, ACCOUNT = "AKIABROWSEBROWSEBROW", "browse-secret-0001", "111122223333"


class Stack(FakeStack):
    def __init__(self):
        config = {
            "keys": [{"access_key": KEY, "secret_key": SECRET, "account": ACCOUNT,
                      "arn": "arn:aws:iam::111122223333:user/browser"}],
            "buckets": [{"name": "home"}, {"name": "far", "region": "eu-west-1"},
                        {"name": "ver", "versioning": "Enabled"}],
        }
        super().__init__(config)
        control(self.s3, "s3/generate", {"bucket": "home", "prefix": "big/", "count": 2500, "size": 2})
        for key in ("big/sub/x", "photo.jpg"):
            control(self.s3, "s3/objects", {"bucket": "home", "key": key, "body": "data"})
        control(self.s3, "s3/objects", {"bucket": "far", "key": "away.txt", "body": "far away"})


STACK = None


def setUpModule():
    global STACK
    STACK = Stack()


def tearDownModule():
    STACK.stop()


class BrowseSuite(unittest.TestCase):
    def setUp(self):
        self.home = temp_home()
        control(STACK.s3, "reset")
        env = {"DBUS_SESSION_BUS_ADDRESS": os.environ.get("DBUS_SESSION_BUS_ADDRESS", "")}
        self.driver = Driver(BINARY, self.home, args=["--sts-endpoint", STACK.sts], env=env)
        added = self.driver.request("accounts_add", {
            "source": "AccessKey", "displayName": "Browse", "region": "us-east-1",
            "credentials": {"accessKeyId": KEY, "secretAccessKey": SECRET},
            "endpoint": {"url": STACK.s3, "forcePathStyle": True}})
        self.assertIn("ok", added, added)
        self.account = added["ok"]["accountContextId"]
        connected = self.driver.request("accounts_connect", {"accountContextId": self.account})
        self.assertIn("ok", connected, connected)

    def tearDown(self):
        self.driver.kill()
        shutil.rmtree(self.home, ignore_errors=True)

    def stream(self, cmd, request):
        """The reply, then every event of the call up to its end mark."""
        call_id = self.driver.call(cmd, request, channel=True)
        reply, events = None, []
        while True:
            line = self.driver.read(timeout=30)
            if line.get("id") != call_id:
                continue
            if "ok" in line or "err" in line:
                reply = line
            elif "event" in line:
                events.append(line["event"])
            elif line.get("end"):
                return reply, events

    def test_buckets_with_their_regions_and_versioning(self):
        rows = self.driver.request("buckets_list", {"accountContextId": self.account})["ok"]
        self.assertEqual({r["name"]: r["region"] for r in rows},
                         {"far": "eu-west-1", "home": "us-east-1", "ver": "us-east-1"})
        self.assertEqual(list(rows[0].keys()), ["name", "region", "createdAt"])
        state = self.driver.request("buckets_get_versioning", {"accountContextId": self.account, "bucket": "ver"})
        self.assertEqual(state["ok"], "Enabled")
        self.assertEqual(self.driver.quit(), 0)

    def test_prefix_of_2500_objects_streams_three_pages_then_done(self):
        reply, events = self.stream("objects_list", {"accountContextId": self.account, "bucket": "home",
                                                     "prefix": "big/", "delimiter": "/"})
        listing_id = reply["ok"]["listingId"]
        self.assertEqual([e["event"] for e in events], ["Page", "Page", "Page", "Done"])
        self.assertEqual([e["seq"] for e in events[:3]], [0, 1, 2])
        self.assertEqual(sum(len(e["objects"]) for e in events[:3]), 2500)
        self.assertEqual(events[3], {"event": "Done", "listingId": listing_id, "accountContextId": self.account,
                                     "totalObjects": 2500, "totalPrefixes": 1})
        self.assertEqual(list(events[0]["objects"][0].keys()), ["key", "size", "lastModified", "etag", "storageClass"])
        self.assertEqual(self.driver.quit(), 0)

    def test_another_region_is_found_through_one_redirect_and_remembered(self):
        reply, events = self.stream("objects_list", {"accountContextId": self.account, "bucket": "far", "prefix": ""})
        self.assertEqual(events[-1]["totalObjects"], 1)
        self.assertEqual([r["region"] for r in STACK.requests("ListObjectsV2")], ["us-east-1", "eu-west-1"])
        control(STACK.s3, "reset")
        details = self.driver.request("objects_head", {"accountContextId": self.account, "bucket": "far",
                                                       "key": "away.txt"})["ok"]
        self.assertEqual(details["size"], 8)
        self.assertEqual([r["region"] for r in STACK.requests("HeadObject")], ["eu-west-1"])
        self.assertEqual(self.driver.quit(), 0)

    def test_cancel_ends_a_running_listing(self):
        control(STACK.s3, "faults", {"operation": "ListObjectsV2", "action": "stall", "seconds": 20})
        call_id = self.driver.call("objects_list", {"accountContextId": self.account, "bucket": "home",
                                                    "prefix": "big/"}, channel=True)
        listing_id = self.driver.answer(call_id)["ok"]["listingId"]
        time.sleep(0.3)
        self.assertEqual(self.driver.request("objects_list_cancel", {"listingId": listing_id})["ok"], None)
        events = []
        while True:
            line = self.driver.read(timeout=15)
            if line.get("id") == call_id and "event" in line:
                events.append(line["event"])
            if line.get("id") == call_id and line.get("end"):
                break
        self.assertEqual(events, [{"event": "Failed", "listingId": listing_id, "accountContextId": self.account,
                                   "error": {"kind": "Cancelled", "message": "The listing was cancelled."}}])
        self.assertEqual(self.driver.quit(), 0)

    def test_deleted_objects_details_of_versions_and_a_presigned_link(self):
        import boto3
        from botocore.config import Config
        s3 = boto3.client("s3", endpoint_url=STACK.s3, region_name="us-east-1", aws_access_key_id=KEY,
                          aws_secret_access_key=SECRET, config=Config(s3={"addressing_style": "path"}))
        oldest = s3.put_object(Bucket="ver", Key="doc.txt", Body=b"one")["VersionId"]
        s3.put_object(Bucket="ver", Key="doc.txt", Body=b"second")
        s3.put_object(Bucket="ver", Key="gone.txt", Body=b"bye")
        s3.delete_object(Bucket="ver", Key="gone.txt")

        reply, events = self.stream("objects_list_deleted", {"accountContextId": self.account, "bucket": "ver",
                                                             "prefix": ""})
        self.assertIn("ok", reply, reply)
        self.assertEqual([row["key"] for row in events[0]["deleted"]], ["gone.txt"])
        self.assertEqual(events[-1], {"event": "Done", "listingId": reply["ok"]["listingId"],
                                      "accountContextId": self.account, "totalDeleted": 1, "truncated": False})

        current = self.driver.request("objects_head", {"accountContextId": self.account, "bucket": "ver",
                                                       "key": "doc.txt"})["ok"]
        self.assertEqual(current["size"], 6)
        # Shown only because details ask in checksum mode; boto3 picks the algorithm of the upload.
        self.assertIn(current["checksum"]["algorithm"], ("CRC32", "CRC32C", "CRC64NVME"))
        details = self.driver.request("objects_head", {"accountContextId": self.account, "bucket": "ver",
                                                       "key": "doc.txt", "versionId": oldest})
        self.assertIn("ok", details, details)
        self.assertEqual(details["ok"]["versionId"], oldest)
        self.assertEqual(details["ok"]["size"], 3)

        link = self.driver.request("objects_presign_get", {"accountContextId": self.account, "bucket": "far",
                                                          "key": "away.txt", "expiresInSecs": 30})["ok"]
        self.assertEqual(list(link.keys()), ["url", "expiresAt"])
        fetched = subprocess.run(["curl", "-s", "-g", "-w", "\n%{http_code}", link["url"]],
                                 capture_output=True, text=True)
        self.assertEqual(fetched.stdout.rsplit("\n", 1), ["far away", "200"])
        control(STACK.s3, "clock", {"offset": 120})
        try:
            late = subprocess.run(["curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", link["url"]],
                                  capture_output=True, text=True)
            self.assertEqual(late.stdout, "403")
        finally:
            control(STACK.s3, "clock", {"offset": 0})
        stderr = self.driver.stderr
        self.assertEqual(self.driver.quit(), 0)
        self.assertNotIn("X-Amz-Signature", "".join(stderr))


if __name__ == "__main__":
    unittest.main()
