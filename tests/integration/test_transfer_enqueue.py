"""Enqueueing downloads, uploads and copies end to end through build/quorvane-ipc against our S3
fake: grants from the pickers, the new rows in the reply, their Added events (and KeyRemapped)
on a transfers_subscribe channel, and refusals that add nothing. Runs inside a private D-Bus
session with gnome-keyring, like the browsing suite."""

import os
import shutil
import unittest

from fake_peer import FakeStack, control
from ipc_driver import Driver, temp_home

BINARY = os.environ["QV_IPC_DRIVER"]

KEY, SECRET, ACCOUNT = "AKIAENQUEUEENQUEUEEN", "enqueue-secret-0001", "111122223333"
VIEW_KEYS = ["transferId", "direction", "accountContextId", "bucket", "key", "localPath", "remappedLocalName",
             "destination", "route", "failedAt", "moveRefusal", "verification", "state", "bytesDone", "bytesTotal",
             "error", "createdAt"]


class Stack(FakeStack):
    def __init__(self):
        config = {
            "keys": [{"access_key": KEY, "secret_key": SECRET, "account": ACCOUNT,
                      "arn": "arn:aws:iam::111122223333:user/enqueuer"}],
            "buckets": [{"name": "home"}],
        }
        super().__init__(config)


STACK = None


def setUpModule():
    global STACK
    STACK = Stack()
    control(STACK.s3, "s3/generate", {"bucket": "home", "prefix": "photos/2024/", "count": 40, "size": 3})
    for key in ("photos/cover.jpg", "photos/odd:name.txt", "photos/", "notes/readme.md"):
        control(STACK.s3, "s3/objects", {"bucket": "home", "key": key, "body": "" if key.endswith("/") else "data"})


def tearDownModule():
    STACK.stop()


class EnqueueThroughTheDriver(unittest.TestCase):
    def setUp(self):
        control(STACK.s3, "reset")
        self.home = temp_home()
        env = {"DBUS_SESSION_BUS_ADDRESS": os.environ.get("DBUS_SESSION_BUS_ADDRESS", "")}
        self.driver = Driver(BINARY, self.home, args=["--sts-endpoint", STACK.sts], env=env)
        added = self.driver.request("accounts_add", {
            "source": "AccessKey", "displayName": "Enqueue", "region": "us-east-1",
            "credentials": {"accessKeyId": KEY, "secretAccessKey": SECRET},
            "endpoint": {"url": STACK.s3, "forcePathStyle": True}})
        self.assertIn("ok", added, added)
        self.account = added["ok"]["accountContextId"]
        connected = self.driver.request("accounts_connect", {"accountContextId": self.account})
        self.assertIn("ok", connected, connected)
        self.channel = self.driver.call("transfers_subscribe", channel=True)
        self.assertEqual(self.driver.answer(self.channel), {"id": self.channel, "ok": []})

    def tearDown(self):
        self.driver.kill()
        shutil.rmtree(self.home, ignore_errors=True)

    def pick(self, cmd, answer):
        call_id = self.driver.call(cmd)
        self.driver.send({"pick": answer})
        return self.driver.answer(call_id)["ok"]

    def events_until(self, count, names=("Added", "KeyRemapped")):
        """The first `count` channel events whose name is in `names`, in the order they came."""
        seen = []
        while len(seen) < count:
            line = self.driver.read(timeout=60)
            if line.get("id") == self.channel and "event" in line and line["event"]["event"] in names:
                seen.append(line["event"])
        return seen

    def test_a_folder_download_adds_one_row_per_object_in_key_order(self):
        folder = os.path.join(self.home, "downloads")
        os.makedirs(folder)
        grant = self.pick("fs_pick_download_dir", [folder])["grantId"]
        reply = self.driver.request("transfers_enqueue_download", {
            "accountContextId": self.account, "bucket": "home", "keys": ["notes/readme.md"],
            "prefixes": ["photos/"], "destination": grant, "onConflict": {"Skip": None},
            "overwriteConfirmed": False})
        rows = reply["ok"]
        keys = [r["key"] for r in rows]
        expected = sorted(["notes/readme.md", "photos/cover.jpg", "photos/odd:name.txt"] +
                          ["photos/2024/%06d" % i for i in range(40)])
        self.assertEqual(keys, expected)
        for row in rows:
            self.assertEqual(list(row.keys()), VIEW_KEYS)
            self.assertEqual((row["direction"], row["state"], row["accountContextId"], row["bucket"]),
                             ("Download", "Queued", self.account, "home"))
            self.assertRegex(row["transferId"], r"^trf-[0-9]+-[0-9]+$")
            self.assertIsNone(row["destination"])
        odd = rows[keys.index("photos/odd:name.txt")]
        self.assertIsNotNone(odd["remappedLocalName"])
        self.assertEqual(rows[keys.index("photos/cover.jpg")]["localPath"], os.path.join(folder, "photos/cover.jpg"))
        self.assertEqual(len(STACK.requests("HeadObject")), 1)

        events = self.events_until(len(rows) + 1)
        added = [e["transfer"]["key"] for e in events if e["event"] == "Added"]
        self.assertEqual(added, keys)
        at = [e["event"] for e in events].index("KeyRemapped")
        self.assertEqual(events[at - 1]["transfer"]["transferId"], odd["transferId"])
        self.assertEqual(events[at], {"event": "KeyRemapped", "transferId": odd["transferId"],
                                      "key": "photos/odd:name.txt", "localName": odd["remappedLocalName"]})

    def test_an_upload_of_a_picked_folder_adds_its_files_breadth_first(self):
        tree = os.path.join(self.home, "Pictures")
        os.makedirs(os.path.join(tree, "2024"))
        for rel, body in (("top.jpg", b"top"), ("2024/a.jpg", b"aaaa")):
            with open(os.path.join(tree, rel), "wb") as f:
                f.write(body)
        os.symlink(os.path.join(self.home, "data"), os.path.join(tree, "elsewhere"))
        grant = self.pick("fs_pick_upload_folder", [tree])["grantId"]
        reply = self.driver.request("transfers_enqueue_upload", {
            "accountContextId": self.account, "bucket": "home", "keyPrefix": "backup/", "sources": [grant],
            "onConflict": "Rename", "overwriteConfirmed": False})
        rows = reply["ok"]
        self.assertEqual([(r["key"], r["localPath"], r["bytesTotal"]) for r in rows],
                         [("backup/Pictures/top.jpg", os.path.join(tree, "top.jpg"), 3),
                          ("backup/Pictures/2024/a.jpg", os.path.join(tree, "2024/a.jpg"), 4)])
        self.assertEqual({(r["direction"], r["state"]) for r in rows}, {("Upload", "Queued")})
        events = self.events_until(2)
        self.assertEqual([e["transfer"]["transferId"] for e in events], [r["transferId"] for r in rows])

    def test_refusals_add_nothing(self):
        folder = os.path.join(self.home, "downloads")
        os.makedirs(folder)
        write = self.pick("fs_pick_download_dir", [folder])["grantId"]
        base = {"accountContextId": self.account, "bucket": "home", "keys": [], "prefixes": ["photos/"],
                "destination": write, "onConflict": "Ask", "overwriteConfirmed": False}
        overwrite = self.driver.request("transfers_enqueue_download", dict(base, onConflict="Overwrite"))
        self.assertEqual(overwrite["err"], {"kind": "InvalidInput", "field": "overwriteConfirmed",
                                            "message": "Overwriting requires explicit confirmation."})
        nothing = self.driver.request("transfers_enqueue_download", dict(base, prefixes=["nowhere/"]))
        self.assertEqual(nothing["err"], {"kind": "NoSuchKey", "bucket": "home", "key": "nowhere/",
                                          "message": "There is nothing to download there."})
        wrong_way = self.driver.request("transfers_enqueue_upload", {
            "accountContextId": self.account, "bucket": "home", "keyPrefix": "", "sources": [write],
            "onConflict": "Skip", "overwriteConfirmed": False})
        self.assertEqual(wrong_way["err"]["kind"], "PathRejected")
        self.assertEqual(wrong_way["err"]["reason"], "OutsideGrant")
        no_plan = self.driver.request("transfers_enqueue_copy", {
            "copyPlanId": "cpl-none", "onConflict": "Skip", "overwriteConfirmed": False, "moveConfirmed": False})
        self.assertEqual(no_plan["err"], {"kind": "InvalidInput", "field": "copyPlanId",
                                          "message": "This copy plan is no longer valid. Review the selection and try again."})
        for policy in ("skip", 1, {}, {"Skip": None, "Ask": None}, {"Skip": True}):
            unreadable = self.driver.request("transfers_enqueue_download", dict(base, onConflict=policy))
            self.assertIsInstance(unreadable["err"], str, policy)
            self.assertIn("onConflict", unreadable["err"])
        # The array form holds the values in declaration order.
        as_array = self.driver.request("transfers_enqueue_download", [
            self.account, "home", [], ["nowhere/"], write, "Ask", False])
        self.assertEqual(as_array["err"]["kind"], "NoSuchKey")
        later = self.driver.call("transfers_subscribe", channel=True)
        self.assertEqual(self.driver.answer(later), {"id": later, "ok": []})
        self.assertEqual(self.driver.quit(), 0)


if __name__ == "__main__":
    unittest.main()
