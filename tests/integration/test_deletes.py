"""Deletes end to end through build/quorvane-ipc: plans with their typed phrase, execution in
batches with progress, versioned buckets and the versions list, per-key refusals scripted in
our fake, a key that XML cannot carry, and cancel between batches; the versioned case and the
uncarriable key also against moto. Runs inside a
private D-Bus session with gnome-keyring, like the browsing suite."""

import os
import shutil
import unittest

from fake_peer import FakeStack, MotoPeer, control
from ipc_driver import Driver, temp_home

BINARY = os.environ["QV_IPC_DRIVER"]

KEY, SECRET, ACCOUNT = "AKIADELETEDELETEDELE", "delete-secret-0001", "111122223333"


def s3_client(url, key, secret):
    import boto3
    from botocore.config import Config
    return boto3.client("s3", endpoint_url=url, region_name="us-east-1", aws_access_key_id=key,
                        aws_secret_access_key=secret, config=Config(s3={"addressing_style": "path"}))


def live_keys(s3, bucket, prefix):
    keys = []
    for page in s3.get_paginator("list_objects_v2").paginate(Bucket=bucket, Prefix=prefix):
        keys += [o["Key"] for o in page.get("Contents", [])]
    return keys


class Stack(FakeStack):
    def __init__(self):
        config = {
            "keys": [{"access_key": KEY, "secret_key": SECRET, "account": ACCOUNT,
                      "arn": "arn:aws:iam::111122223333:user/deleter"}],
            "buckets": [{"name": "home"}, {"name": "ver", "versioning": "Enabled"}],
        }
        super().__init__(config)


STACK = None


def setUpModule():
    global STACK
    STACK = Stack()


def tearDownModule():
    STACK.stop()


class DeleteBase(unittest.TestCase):
    def start(self, endpoint, key, secret, sts=None):
        self.home = temp_home()
        env = {"DBUS_SESSION_BUS_ADDRESS": os.environ.get("DBUS_SESSION_BUS_ADDRESS", "")}
        self.driver = Driver(BINARY, self.home, args=["--sts-endpoint", sts] if sts else [], env=env)
        added = self.driver.request("accounts_add", {
            "source": "AccessKey", "displayName": "Deletes", "region": "us-east-1",
            "credentials": {"accessKeyId": key, "secretAccessKey": secret},
            "endpoint": {"url": endpoint, "forcePathStyle": True}})
        self.assertIn("ok", added, added)
        self.account = added["ok"]["accountContextId"]
        connected = self.driver.request("accounts_connect", {"accountContextId": self.account})
        self.assertIn("ok", connected, connected)

    def tearDown(self):
        self.driver.kill()
        shutil.rmtree(self.home, ignore_errors=True)

    def plan(self, bucket, selection):
        return self.driver.request("objects_delete_plan", {"accountContextId": self.account, "bucket": bucket,
                                                           "selection": selection})

    def versions(self, bucket, key):
        return self.driver.request("objects_list_versions", {"accountContextId": self.account, "bucket": bucket,
                                                             "key": key})["ok"]

    def execute(self, plan_id, confirmation=None, on_event=None):
        """The reply, then every event of the run up to the channel's end mark."""
        request = {"deletePlanId": plan_id}
        if confirmation is not None:
            request["confirmation"] = confirmation
        call_id = self.driver.call("objects_delete_execute", request, channel=True)
        reply, events, ended = None, [], False
        while reply is None or not ended:
            line = self.driver.read(timeout=60)
            if line.get("id") != call_id:
                continue
            if "ok" in line or "err" in line:
                reply = line
            elif "event" in line:
                self.assertFalse(ended, "an event after the end mark")
                events.append(line["event"])
                if on_event:
                    on_event(reply, line["event"])
            elif line.get("end"):
                ended = True
        return reply, events


class FakeDeletes(DeleteBase):
    def setUp(self):
        control(STACK.s3, "reset")
        self.start(STACK.s3, KEY, SECRET, sts=STACK.sts)
        self.s3 = s3_client(STACK.s3, KEY, SECRET)

    def test_folder_of_2500_needs_its_name_then_goes_in_three_batches(self):
        control(STACK.s3, "s3/generate", {"bucket": "home", "prefix": "big/", "count": 2500, "size": 2})
        planned = self.plan("home", {"mode": "Current", "keys": [], "prefixes": ["big/", "big/"]})["ok"]
        self.assertEqual(list(planned.keys()), ["deletePlanId", "accountContextId", "bucket", "mode", "versioning",
                                                "recoverable", "objectCount", "totalBytes", "sampleKeys", "prefixes",
                                                "confirmationPhrase", "expiresAt"])
        self.assertRegex(planned["deletePlanId"], "^dpl-[0-9a-f]{32}$")
        self.assertEqual((planned["mode"], planned["versioning"], planned["recoverable"]),
                         ("Current", "Unversioned", False))
        self.assertEqual((planned["objectCount"], planned["totalBytes"]), (2500, 5000))
        self.assertEqual(planned["sampleKeys"], ["big/%06d" % i for i in range(20)])
        self.assertEqual((planned["prefixes"], planned["confirmationPhrase"]), (["big/"], "big"))

        control(STACK.s3, "log", method="DELETE")
        reply, events = self.execute(planned["deletePlanId"], "Big")
        self.assertEqual(reply["err"], {"kind": "InvalidInput", "field": "confirmation",
                                        "message": 'Type "big" to confirm this delete.'})
        self.assertEqual(events, [])
        self.assertEqual(STACK.requests("DeleteObjects"), [])

        reply, events = self.execute(planned["deletePlanId"], "big")
        delete_id = reply["ok"]["deleteId"]
        self.assertRegex(delete_id, "^del-[0-9]+-0$")
        self.assertEqual([e["event"] for e in events], ["Progress", "Progress", "Progress", "Done"])
        self.assertEqual([(e["deleted"], e["failed"], e["total"]) for e in events[:3]],
                         [(1000, 0, 2500), (2000, 0, 2500), (2500, 0, 2500)])
        self.assertEqual(events[3], {"event": "Done", "deleteId": delete_id, "accountContextId": self.account,
                                     "bucket": "home", "deleted": 2500, "failures": []})
        sent = STACK.requests("DeleteObjects")
        self.assertEqual([r.get("body_text", "").count("<Object>") for r in sent], [1000, 1000, 500])
        self.assertEqual(live_keys(self.s3, "home", "big/"), [])
        again, _ = self.execute(planned["deletePlanId"], "big")
        self.assertEqual(again["err"]["field"], "deletePlanId")
        self.assertEqual(self.driver.quit(), 0)

    def test_versioned_bucket_keeps_markers_and_versions_mode_deletes_for_good(self):
        first = self.s3.put_object(Bucket="ver", Key="docs/a", Body=b"one")["VersionId"]
        second = self.s3.put_object(Bucket="ver", Key="docs/a", Body=b"second")["VersionId"]
        planned = self.plan("ver", {"mode": "Current", "keys": ["docs/a"], "prefixes": []})["ok"]
        self.assertEqual((planned["versioning"], planned["recoverable"], planned["confirmationPhrase"]),
                         ("Enabled", True, None))
        reply, events = self.execute(planned["deletePlanId"])
        self.assertEqual(events[-1]["event"], "Done")
        listed = self.versions("ver", "docs/a")
        self.assertFalse(listed["truncated"])
        self.assertEqual([(v["isDeleteMarker"], v["isLatest"]) for v in listed["versions"]],
                         [(True, True), (False, False), (False, False)])
        self.assertEqual([v["versionId"] for v in listed["versions"][1:]], [second, first])
        self.assertEqual(list(listed["versions"][1].keys()), ["key", "versionId", "isLatest", "isDeleteMarker", "size",
                                                              "lastModified", "etag", "storageClass"])
        self.assertEqual((listed["versions"][0]["etag"], listed["versions"][1]["size"]), (None, 6))

        chosen = [{"key": "docs/a", "versionId": first}, {"key": "docs/a", "versionId": second}]
        planned = self.plan("ver", {"mode": "Versions", "versions": chosen})["ok"]
        self.assertEqual((planned["mode"], planned["recoverable"], planned["totalBytes"], planned["prefixes"]),
                         ("Versions", False, 0, []))
        self.assertEqual(planned["confirmationPhrase"], "permanently delete")
        reply, events = self.execute(planned["deletePlanId"], "permanently delete")
        self.assertEqual(events[-1]["deleted"], 2)
        self.assertEqual([v["isDeleteMarker"] for v in self.versions("ver", "docs/a")["versions"]], [True])
        self.assertEqual(self.driver.quit(), 0)

    def test_per_key_refusals_are_counted_and_reasoned(self):
        for key in ("keys/slow", "keys/denied", "keys/locked", "keys/plain"):
            control(STACK.s3, "s3/objects", {"bucket": "home", "key": key, "body": "x"})
        control(STACK.s3, "faults", {"rules": [
            {"operation": "DeleteObjectsKey", "key": "keys/slow", "code": "SlowDown", "message": "Slow down."},
            {"operation": "DeleteObjectsKey", "key": "keys/denied", "code": "AccessDenied",
             "message": "Access Denied", "times": 10},
            {"operation": "DeleteObjectsKey", "key": "keys/locked", "code": "AccessDenied",
             "message": "Access Denied because object protected by object lock.", "times": 10}]})
        planned = self.plan("home", {"mode": "Current", "keys": [], "prefixes": ["keys/"]})["ok"]
        reply, events = self.execute(planned["deletePlanId"], "keys")
        self.assertEqual([(e["event"], e["deleted"]) for e in events], [("Progress", 2), ("Done", 2)])
        self.assertEqual(events[0]["failed"], 2)
        self.assertEqual(events[1]["failures"], [
            {"key": "keys/denied", "versionId": None, "reason": "AccessDenied", "message": "Access Denied"},
            {"key": "keys/locked", "versionId": None, "reason": "ObjectLocked",
             "message": "Access Denied because object protected by object lock."}])
        sent = STACK.requests("DeleteObjects")
        self.assertEqual([r.get("body_text", "").count("<Object>") for r in sent], [4, 1])
        self.assertEqual(live_keys(self.s3, "home", "keys/"), ["keys/denied", "keys/locked"])
        self.assertEqual(self.driver.quit(), 0)

    def test_a_key_xml_cannot_carry_goes_alone_and_the_later_batch_is_still_sent(self):
        control(STACK.s3, "s3/generate", {"bucket": "home", "prefix": "ctl/", "count": 1000, "size": 1})
        odd = "ctl/\x01odd"  # sorts first, so it is in the first batch
        control(STACK.s3, "s3/objects", {"bucket": "home", "key": odd, "body": "x"})
        planned = self.plan("home", {"mode": "Current", "keys": [], "prefixes": ["ctl/"]})
        self.assertIn("ok", planned, planned)
        self.assertEqual((planned["ok"]["objectCount"], planned["ok"]["sampleKeys"][0]), (1001, odd))
        reply, events = self.execute(planned["ok"]["deletePlanId"], "ctl")
        self.assertEqual([(e["event"], e["deleted"], e.get("failed", e.get("failures"))) for e in events],
                         [("Progress", 1000, 0), ("Progress", 1001, 0), ("Done", 1001, [])])
        self.assertEqual([r.get("body_text", "").count("<Object>") for r in STACK.requests("DeleteObjects")],
                         [999, 1])
        self.assertEqual([r["key"] for r in STACK.requests("DeleteObject")], [odd])
        self.assertEqual(live_keys(self.s3, "home", "ctl/"), [])
        self.assertEqual(self.driver.quit(), 0)

    def test_cancel_between_batches_leaves_the_rest(self):
        control(STACK.s3, "s3/generate", {"bucket": "home", "prefix": "stop/", "count": 2500, "size": 1})
        # Every attempt at the second batch is refused: it never applies, and its retries keep
        # the run between batches until the cancel is seen.
        control(STACK.s3, "faults", {"operation": "DeleteObjects", "attempt": list(range(2, 200)), "status": 503,
                                     "code": "SlowDown"})
        planned = self.plan("home", {"mode": "Current", "keys": [], "prefixes": ["stop/"]})["ok"]
        cancelled = []

        def on_event(reply, event):
            if event["event"] == "Progress" and not cancelled:
                answer = self.driver.request("objects_delete_cancel", {"deleteId": event["deleteId"]})
                cancelled.append(answer)

        reply, events = self.execute(planned["deletePlanId"], "stop", on_event)
        self.assertEqual(cancelled, [{"id": cancelled[0]["id"], "ok": None}])
        self.assertEqual([e["event"] for e in events], ["Progress", "Failed"])
        self.assertEqual(events[1]["deleted"], 1000)
        self.assertEqual(events[1]["error"], {"kind": "Cancelled", "message": "The transfer was cancelled."})
        self.assertEqual(len(live_keys(self.s3, "home", "stop/")), 1500)
        self.assertFalse(any("stop/002000" in r.get("body_text", "") for r in STACK.requests("DeleteObjects")))
        late = self.driver.request("objects_delete_cancel", {"deleteId": reply["ok"]["deleteId"]})
        self.assertIsNone(late["ok"])
        self.assertEqual(self.driver.quit(), 0)

    def test_refusals_before_the_core_and_by_the_core(self):
        nothing = self.plan("home", {"mode": "Current", "keys": [], "prefixes": []})
        self.assertEqual(nothing["err"], {"kind": "InvalidInput", "field": "selection",
                                          "message": "Nothing was selected to delete."})
        short = self.driver.request("objects_delete_plan", ["a", "b"])
        self.assertIsInstance(short["err"], str)
        self.assertIn("struct DeletePlanRequest with 3 elements", short["err"])
        unknown, events = self.execute("dpl-never")
        self.assertEqual(unknown["err"]["message"],
                         "This delete plan is no longer valid. Review the selection and try again.")
        self.assertEqual(events, [])
        self.assertEqual(self.driver.request("objects_delete_cancel", {"deleteId": "del-0-9"})["ok"], None)
        key_missing = self.driver.request("objects_list_versions", {"accountContextId": self.account,
                                                                    "bucket": "home", "key": ""})
        self.assertEqual(key_missing["err"]["message"], "An object key is required.")
        self.assertEqual(self.driver.quit(), 0)


class MotoDeletes(DeleteBase):
    """The versioned delete against moto, which checks signatures after its two set-up calls."""

    @classmethod
    def setUpClass(cls):
        cls.moto = MotoPeer()
        cls.url, cls.key, cls.secret = cls.moto.url, cls.moto.key, cls.moto.secret

    @classmethod
    def tearDownClass(cls):
        cls.moto.stop()

    def setUp(self):
        self.start(self.url, self.key, self.secret)
        self.s3 = s3_client(self.url, self.key, self.secret)

    def test_current_delete_leaves_markers_and_versions_mode_removes_them(self):
        # moto refuses a "/" in a signed query value, so folders are left to the fake's tests.
        self.s3.create_bucket(Bucket="moto-ver")
        self.s3.put_bucket_versioning(Bucket="moto-ver", VersioningConfiguration={"Status": "Enabled"})
        for key in ("doc-a", "doc-b", "doc-c"):
            self.s3.put_object(Bucket="moto-ver", Key=key, Body=b"12345")
        answer = self.plan("moto-ver", {"mode": "Current", "keys": ["doc-a", "doc-b", "doc-c"], "prefixes": []})
        self.assertIn("ok", answer, answer)
        planned = answer["ok"]
        self.assertEqual((planned["versioning"], planned["recoverable"], planned["objectCount"],
                          planned["confirmationPhrase"]), ("Enabled", True, 3, None))
        reply, events = self.execute(planned["deletePlanId"])
        self.assertEqual(events[-1], {"event": "Done", "deleteId": reply["ok"]["deleteId"],
                                      "accountContextId": self.account, "bucket": "moto-ver", "deleted": 3,
                                      "failures": []})
        self.assertEqual(live_keys(self.s3, "moto-ver", "doc-"), [])
        listed = self.versions("moto-ver", "doc-a")
        self.assertEqual([(v["isDeleteMarker"], v["isLatest"]) for v in listed["versions"]],
                         [(True, True), (False, False)])
        stored = listed["versions"][1]
        self.assertEqual(stored["size"], 5)
        planned = self.plan("moto-ver", {"mode": "Versions",
                                         "versions": [{"key": "doc-a", "versionId": stored["versionId"]}]})["ok"]
        reply, events = self.execute(planned["deletePlanId"], "permanently delete")
        self.assertEqual((events[-1]["event"], events[-1]["deleted"]), ("Done", 1))
        self.assertEqual([v["isDeleteMarker"] for v in self.versions("moto-ver", "doc-a")["versions"]], [True])
        self.assertEqual(self.driver.quit(), 0)

    def test_a_key_xml_cannot_carry_is_deleted_on_its_own(self):
        self.s3.create_bucket(Bucket="moto-ctl")
        for key in ("odd\x01key", "plain"):
            self.s3.put_object(Bucket="moto-ctl", Key=key, Body=b"x")
        planned = self.plan("moto-ctl", {"mode": "Current", "keys": ["odd\x01key", "plain"], "prefixes": []})
        self.assertIn("ok", planned, planned)
        reply, events = self.execute(planned["ok"]["deletePlanId"])
        self.assertEqual(events[-1], {"event": "Done", "deleteId": reply["ok"]["deleteId"],
                                      "accountContextId": self.account, "bucket": "moto-ctl", "deleted": 2,
                                      "failures": []})
        self.assertEqual(live_keys(self.s3, "moto-ctl", ""), [])
        self.assertEqual(self.driver.quit(), 0)


if __name__ == "__main__":
    unittest.main()
