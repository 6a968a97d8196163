"""Copies and moves end to end through build/quorvane-ipc against our S3 fake: plans with their
counts, samples and confirmation, refusals, copies within one account, between two accounts on
one service and between two services (relayed), a move whose source changed before its delete,
a move killed before its delete and resumed after a restart, one whose source was replaced
before the restart, a source the service will not read without its SSE-C key and one refused with a bare 400 for
another reason, a copy into a bucket of another region after the learnt regions were forgotten, moves onto their own objects (also through another account context of
the same service), an object over the relay's part threshold copied in parts, one whose completion a killed run sent
completed after a restart, and a plan that
outlived its planning but expired before it was queued. Runs inside a private
D-Bus session with gnome-keyring."""

import glob
import hashlib
import os
import shutil
import signal
import time
import unittest
from urllib.parse import parse_qs

import boto3
from botocore.config import Config

from deadlines import scaled
from fake_peer import FakeStack, MotoPeer, control
from ipc_driver import ChannelReader, Driver, temp_home

BINARY = os.environ["QV_IPC_DRIVER"]

KEY, SECRET, ACCOUNT = "AKIACOPIESCOPIESCOPI", "copies-secret-00001", "111122223333"
OTHER_KEY, OTHER_SECRET, OTHER_ACCOUNT = "AKIACOPIESOTHEROTHER", "copies-secret-00002", "444455556666"
FAR_KEY, FAR_SECRET = "AKIACOPIESFARFARFARF", "copies-secret-00003"
PLAN_KEYS = ["copyPlanId", "operation", "source", "destination", "route", "objectCount", "totalBytes",
             "existingAtDestination", "unavailableCount", "sampleKeys", "prefixes", "needsConfirmation", "expiresAt"]
ENDED = ("Completed", "Failed", "Cancelled", "Skipped")


def keys_config(*keys):
    return {"keys": [{"access_key": k, "secret_key": s, "account": a, "arn": "arn:aws:iam::%s:user/copier" % a}
                     for k, s, a in keys],
            "buckets": [{"name": "home"}, {"name": "away"}]}


STACK = FAR = None


def setUpModule():
    global STACK, FAR
    far = (FAR_KEY, FAR_SECRET, "777788889999")
    # The driver has one STS endpoint, so the near stack knows the far key too; the far
    # stack's S3 knows no other.
    near = keys_config((KEY, SECRET, ACCOUNT), (OTHER_KEY, OTHER_SECRET, OTHER_ACCOUNT), far)
    near["buckets"].append({"name": "abroad", "region": "eu-west-1"})
    STACK = FakeStack(near)
    FAR = FakeStack(keys_config(far))


def tearDownModule():
    STACK.stop()
    FAR.stop()


def put(stack, bucket, key, body="data", headers=None):
    req = {"bucket": bucket, "key": key, "body": body, "checksum_algorithm": "CRC32"}
    if headers:
        req["headers"] = headers
    return control(stack.s3, "s3/objects", req)


def sse_c_refusals(stack, key):
    """S3's answers for an SSE-C object read without its key: a bare 400 to HEAD, the reason
    named to GET."""
    control(stack.s3, "faults", {"operation": "HeadObject", "key": key, "status": 400, "code": "BadRequest",
                                 "times": 5})
    control(stack.s3, "faults", {"operation": "GetObject", "key": key, "status": 400, "code": "InvalidRequest",
                                 "message": "The object was stored using a form of Server Side Encryption. The "
                                            "correct parameters must be provided to retrieve the object.",
                                 "times": 5})


def objects(stack, bucket):
    state = control(stack.s3, "s3/state", method="GET")["buckets"][bucket]["objects"]
    return {k: v[-1] for k, v in state.items() if not v[-1]["delete_marker"]}


class CopiesThroughTheDriver(ChannelReader, unittest.TestCase):
    def setUp(self):
        for stack in (STACK, FAR):
            control(stack.s3, "reset")
        self.home = temp_home()
        self.env = {"DBUS_SESSION_BUS_ADDRESS": os.environ.get("DBUS_SESSION_BUS_ADDRESS", "")}
        self.journals = os.path.join(self.home, "data", "com.quorvane.desktop", "transfers")
        self.driver = None
        self.start()
        self.account = self.add_account("Home", STACK, KEY, SECRET)
        self.other = self.add_account("Other", STACK, OTHER_KEY, OTHER_SECRET)
        self.far = self.add_account("Far", FAR, FAR_KEY, FAR_SECRET)
        self.connect()

    def tearDown(self):
        if self.driver:
            self.driver.kill()
        shutil.rmtree(self.home, ignore_errors=True)

    def start(self, *extra):
        self.driver = Driver(BINARY, self.home, args=["--sts-endpoint", STACK.sts, *extra], env=self.env)
        self.events = []
        self.answers = {}
        self.channel = None

    def add_account(self, name, stack, key, secret):
        added = self.request("accounts_add", {
            "source": "AccessKey", "displayName": name, "region": "us-east-1",
            "credentials": {"accessKeyId": key, "secretAccessKey": secret},
            "endpoint": {"url": stack.s3, "forcePathStyle": True}})
        self.assertIn("ok", added, added)
        return added["ok"]["accountContextId"]

    def connect(self):
        for account in (self.account, self.other, self.far):
            self.assertIn("ok", self.request("accounts_connect", {"accountContextId": account}))
        self.channel = self.driver.call("transfers_subscribe", channel=True)
        self.assertIn("ok", self.wait_answer(self.channel))

    def plan(self, operation="Copy", source=None, destination=None, keys=(), prefixes=(), base="",
             bucket="home", to_bucket="away", to_prefix=""):
        return self.request("transfers_plan_copy", {
            "operation": operation,
            "source": {"accountContextId": source or self.account, "bucket": bucket, "basePrefix": base,
                       "keys": list(keys), "prefixes": list(prefixes)},
            "destination": {"accountContextId": destination or self.account, "bucket": to_bucket,
                            "keyPrefix": to_prefix}})

    def enqueue(self, plan_id, move=False, on_conflict="Skip"):
        reply = self.request("transfers_enqueue_copy", {"copyPlanId": plan_id, "onConflict": on_conflict,
                                                        "overwriteConfirmed": on_conflict == "Overwrite",
                                                        "moveConfirmed": move})
        self.assertIn("ok", reply, reply)
        return [row["transferId"] for row in reply["ok"]]

    def final_states(self, transfer_ids):
        def ended():
            return {e["transferId"]: e for e in self.events
                    if e["event"] == "StateChanged" and e["transferId"] in transfer_ids and e["state"] in ENDED}
        self.pump(lambda: len(ended()) == len(transfer_ids))
        return ended()

    def test_a_plan_counts_samples_and_asks_for_confirmation(self):
        for i in range(25):
            put(STACK, "home", "pics/%02d.jpg" % i, "x" * 3)
        put(STACK, "home", "pics/", "")
        put(STACK, "home", "pics/cold.jpg", "cold", {"x-amz-storage-class": "GLACIER"})
        put(STACK, "home", "docs/warm.txt", "warm", {"x-amz-storage-class": "GLACIER",
                                                     "x-amz-restore": 'ongoing-request="false", expiry-date="x"'})
        put(STACK, "home", "docs/locked.txt", "locked")
        put(STACK, "away", "into/pics/03.jpg", "old")
        sse_c_refusals(STACK, "docs/locked.txt")

        copy = self.plan(keys=["docs/warm.txt", "docs/locked.txt", "pics/01.jpg"], prefixes=["pics/", "pics/"],
                         to_prefix="into/")
        self.assertIn("ok", copy, copy)
        plan = copy["ok"]
        self.assertEqual(list(plan.keys()), PLAN_KEYS)
        self.assertRegex(plan["copyPlanId"], r"^cpl-[0-9a-f]{32}$")
        self.assertEqual(plan["source"], {"accountContextId": self.account, "bucket": "home", "basePrefix": ""})
        self.assertEqual(plan["destination"], {"accountContextId": self.account, "bucket": "away", "keyPrefix": "into/"})
        self.assertEqual((plan["operation"], plan["route"]), ("Copy", "ServerSide"))
        # 25 listed, the folder marker, the archived one listed, and two heads (pics/01.jpg was listed).
        self.assertEqual(plan["objectCount"], 29)
        self.assertEqual(plan["totalBytes"], 25 * 3 + 4 + 4)
        self.assertEqual(plan["existingAtDestination"], 1)
        self.assertEqual(plan["unavailableCount"], 2)  # the archived listing and the 400 on HEAD
        self.assertEqual(len(plan["sampleKeys"]), 20)
        self.assertEqual(plan["sampleKeys"][:3], ["docs/locked.txt", "docs/warm.txt", "pics/"])
        self.assertEqual(plan["prefixes"], ["pics/"])
        self.assertTrue(plan["needsConfirmation"])
        heads = sorted(r["key"] for r in STACK.requests("HeadObject"))
        self.assertEqual(heads, ["docs/locked.txt", "docs/warm.txt"])
        now_ms = time.time() * 1000
        self.assertTrue(now_ms + 590_000 < plan["expiresAt"] <= now_ms + 600_000, plan["expiresAt"])

        fresh = self.plan(keys=["pics/02.jpg"], base="pics/", to_prefix="elsewhere/")["ok"]
        self.assertEqual((fresh["objectCount"], fresh["existingAtDestination"], fresh["needsConfirmation"]),
                         (1, 0, False))
        self.assertEqual(fresh["route"], "ServerSide")
        move = self.plan("Move", keys=["pics/02.jpg"], base="pics/", to_prefix="elsewhere/")["ok"]
        self.assertTrue(move["needsConfirmation"])
        self.assertNotEqual(move["copyPlanId"], fresh["copyPlanId"])
        across = self.plan(keys=["pics/02.jpg"], destination=self.other)["ok"]
        self.assertEqual(across["route"], "ViaThisComputer")

    def test_refusals_name_their_field(self):
        put(STACK, "home", "a/x.txt")
        cases = [
            (dict(keys=["a/x.txt"], base="a/", bucket="home", to_bucket="home", to_prefix="a/"),
             "Copy", {"kind": "InvalidInput", "field": "destination.keyPrefix",
                      "message": "That is the folder the objects are already in. Choose a different destination."}),
            (dict(prefixes=["a/"], bucket="home", to_bucket="home", to_prefix="a/b/"),
             "Move", {"kind": "InvalidInput", "field": "destination.keyPrefix",
                      "message": "A folder cannot be moved into itself or into one of its own subfolders. "
                                 "Choose a destination outside it."}),
            (dict(), "Copy", {"kind": "InvalidInput", "field": "source", "message": "Nothing was selected to copy."}),
            (dict(prefixes=["empty/"]), "Copy",
             {"kind": "NoSuchKey", "bucket": "home", "key": "empty/", "message": "There is nothing to copy there."}),
            (dict(keys=["a/x.txt"], bucket="missing"), "Copy", None),
        ]
        for args, operation, error in cases:
            with self.subTest(args=args, operation=operation):
                reply = self.plan(operation, **args)
                self.assertIn("err", reply, reply)
                if error:
                    self.assertEqual(reply["err"], error)
                else:
                    self.assertEqual(reply["err"]["kind"], "NoSuchBucket")
        short = self.request("transfers_plan_copy", ["Copy", [self.account, "home", "", [], ["a/"]], [self.account, "away"]])
        self.assertIn("struct CopyDestination with 3 elements", short["err"])
        wrong = self.request("transfers_plan_copy", {"operation": "Clone", "source": {}, "destination": {}})
        self.assertIsInstance(wrong["err"], str)
        self.assertEqual(self.request("transfers_enqueue_copy", {
            "copyPlanId": "cpl-" + "0" * 32, "onConflict": "Skip", "overwriteConfirmed": False,
            "moveConfirmed": False})["err"]["field"], "copyPlanId")

    def test_copies_land_within_an_account_between_accounts_and_between_services(self):
        put(STACK, "home", "one.txt", "single object")
        for i in range(3):
            put(STACK, "home", "tree/%d.txt" % i, "leaf %d" % i)
        runs = [
            (dict(keys=["one.txt"]), STACK, "one.txt", "ServerSide"),
            (dict(prefixes=["tree/"], to_prefix="copied/"), STACK, "copied/tree/2.txt", "ServerSide"),
            (dict(keys=["one.txt"], destination=self.other, to_prefix="other/"), STACK, "other/one.txt",
             "ViaThisComputer"),
            (dict(prefixes=["tree/"], destination=self.far, to_prefix="far/"), FAR, "far/tree/1.txt",
             "ViaThisComputer"),
        ]
        for args, stack, landed, route in runs:
            with self.subTest(landed=landed):
                plan = self.plan(**args)
                self.assertIn("ok", plan, plan)
                self.assertEqual(plan["ok"]["route"], route)
                ids = self.enqueue(plan["ok"]["copyPlanId"])
                self.assertEqual(len(ids), plan["ok"]["objectCount"])
                for state in self.final_states(ids).values():
                    self.assertEqual(state["state"], "Completed", state)
                self.assertIn(landed, objects(stack, "away"))
                again = self.request("transfers_enqueue_copy", {"copyPlanId": plan["ok"]["copyPlanId"],
                                                                "onConflict": "Skip", "overwriteConfirmed": False,
                                                                "moveConfirmed": False})
                self.assertEqual(again["err"]["field"], "copyPlanId")
        self.assertEqual(objects(FAR, "away")["far/tree/1.txt"]["size"], len("leaf 1"))
        self.assertEqual(objects(STACK, "away")["other/one.txt"]["size"], len("single object"))
        # The folder's copies run side by side, so their order at the service is not fixed.
        self.assertEqual(sorted(r["key"] for r in STACK.requests("CopyObject")),
                         ["copied/tree/0.txt", "copied/tree/1.txt", "copied/tree/2.txt", "one.txt"])

    def test_an_object_over_the_relay_threshold_goes_in_parts_with_its_headers(self):
        body = "".join(chr(97 + i % 26) for i in range(8 * 1024 * 1024 + 1))
        put(STACK, "home", "big.bin", body, {"Content-Disposition": "attachment", "x-amz-meta-owner": "ops"})
        plan = self.plan(keys=["big.bin"], destination=self.far, to_prefix="parts/")["ok"]
        self.assertEqual((plan["route"], plan["totalBytes"]), ("ViaThisComputer", len(body)))
        ids = self.enqueue(plan["copyPlanId"])
        final = self.final_states(ids)[ids[0]]
        self.assertEqual(final["state"], "Completed", final)
        created = FAR.requests("CreateMultipartUpload")
        self.assertEqual(len(created), 1)
        self.assertEqual((created[0]["headers"].get("content-disposition"), created[0]["headers"].get("x-amz-meta-owner")),
                         ("attachment", "ops"))
        parts = sorted(parse_qs(r["query"])["partNumber"][0] for r in FAR.requests("UploadPart"))
        self.assertEqual(parts, ["1", "2"])
        self.assertEqual(FAR.requests("PutObject"), [])
        ranges = sorted(r["headers"].get("range") for r in STACK.requests("GetObject"))
        self.assertEqual(ranges, ["bytes=0-8388607", "bytes=8388608-8388608"])
        self.assertEqual(objects(FAR, "away")["parts/big.bin"]["size"], len(body))

    def test_a_quit_with_relayed_parts_in_flight_keeps_the_copy_for_the_next_start(self):
        put(STACK, "home", "held.bin", "h" * (17 << 20))
        # Every part is held at the destination, so several are in flight when the quit comes.
        rule = control(FAR.s3, "faults", {"operation": "UploadPart", "action": "stall", "seconds": 3600,
                                          "then": "drop", "times": 100})["ids"][0]
        plan = self.plan(keys=["held.bin"], destination=self.far)["ok"]
        self.assertEqual(plan["route"], "ViaThisComputer")
        self.enqueue(plan["copyPlanId"])
        deadline = time.monotonic() + scaled(60)
        while next(r for r in control(FAR.s3, "faults", method="GET")["rules"] if r["id"] == rule)["fired"] < 2:
            self.assertLess(time.monotonic(), deadline, "the parts never reached the fake")
            time.sleep(0.05)
        began = time.monotonic()
        status = self.driver.quit(timeout=120)
        stderr = "".join(self.driver.stderr)
        self.assertLess(time.monotonic() - began, scaled(15), stderr[-3000:])
        self.assertEqual(status, 0, stderr[-3000:])
        self.assertNotIn("Sanitizer", stderr)
        self.assertEqual(len(glob.glob(os.path.join(self.journals, "*.jsonl"))), 1, stderr[-3000:])
        states = [e["state"] for e in self.events if e.get("event") == "StateChanged"]
        while (line := self.driver.lines.get(timeout=scaled(10))) is not None:
            event = line.get("event") if line.get("id") == self.channel else None
            if event and event["event"] == "StateChanged":
                states.append(event["state"])
        self.assertNotIn("Failed", states, stderr[-3000:])
        self.assertEqual(FAR.requests("AbortMultipartUpload"), [])

    def test_a_source_the_service_will_not_read_without_its_key_fails_with_the_plans_reason(self):
        put(STACK, "home", "sse/locked.txt", "sealed")
        sse_c_refusals(STACK, "sse/locked.txt")
        plan = self.plan(keys=["sse/locked.txt"], base="sse/")["ok"]
        self.assertEqual(plan["unavailableCount"], 1)
        ids = self.enqueue(plan["copyPlanId"])
        final = self.final_states(ids)[ids[0]]
        self.assertEqual(final["state"], "Failed", final)
        self.assertEqual(final["error"], {
            "kind": "AccessDenied",
            "message": "That object is encrypted with a customer-provided key (SSE-C), which Quorvane cannot read. "
                       "Copy it with a tool that holds the key."})
        self.assertNotIn("locked.txt", objects(STACK, "away"))

    def test_a_copy_into_a_bucket_of_another_region_follows_that_bucket_alone(self):
        put(STACK, "home", "trip/map.txt", "the map")
        plan = self.plan(keys=["trip/map.txt"], base="trip/", to_bucket="abroad")["ok"]
        # Connecting again forgets the regions the plan learnt.
        self.assertIn("ok", self.request("accounts_connect", {"accountContextId": self.account}))
        control(STACK.s3, "reset")
        ids = self.enqueue(plan["copyPlanId"])
        final = self.final_states(ids)[ids[0]]
        self.assertEqual(final["state"], "Completed", final)
        self.assertEqual(objects(STACK, "abroad")["map.txt"]["size"], len("the map"))
        heads = [(r["bucket"], r["region"], r["status"]) for r in STACK.requests("HeadObject")]
        # One redirect, then the destination's own region for its check and its verification.
        abroad = [h for h in heads if h[0] == "abroad"]
        self.assertEqual(abroad[:2], [("abroad", "us-east-1", 301), ("abroad", "eu-west-1", 404)])
        self.assertEqual({h[1:] for h in abroad[2:]}, {("eu-west-1", 200)})
        self.assertEqual([h for h in heads if h[0] == "home"], [("home", "us-east-1", 200)])
        # The source bucket's region is still its own.
        control(STACK.s3, "reset")
        head = self.request("objects_head", {"accountContextId": self.account, "bucket": "home",
                                             "key": "trip/map.txt"})
        self.assertIn("ok", head, head)
        self.assertEqual([r["region"] for r in STACK.requests("HeadObject")], ["us-east-1"])

    def test_a_bare_400_to_the_source_is_told_apart_from_sse_c(self):
        put(STACK, "home", "sse/plain.txt", "readable")
        plan = self.plan(keys=["sse/plain.txt"], base="sse/")["ok"]
        self.assertEqual(plan["unavailableCount"], 0)
        control(STACK.s3, "faults", {"operation": "HeadObject", "key": "sse/plain.txt", "status": 400,
                                     "code": "BadRequest", "times": 5})
        control(STACK.s3, "faults", {"operation": "GetObject", "key": "sse/plain.txt", "status": 400,
                                     "code": "ExpiredToken", "message": "The provided token has expired.",
                                     "times": 5})
        ids = self.enqueue(plan["copyPlanId"])
        final = self.final_states(ids)[ids[0]]
        self.assertEqual(final["state"], "Failed", final)
        self.assertEqual(final["error"], {
            "kind": "ExpiredToken", "message": "The credentials for this account have expired. Re-authenticate."})
        self.assertEqual(STACK.requests("CopyObject"), [])

    def test_a_plan_lives_from_its_completion_and_is_refused_once_expired(self):
        self.driver.kill()
        # Long enough for the answer to come back and the enqueue to go out on a loaded machine.
        self.start("--plan-lifetime-ms", "3000")
        self.connect()
        put(STACK, "home", "slow.txt", "slow")
        put(STACK, "home", "late.txt", "late")
        # Planning takes longer than the whole lifetime; the plan is still good when it arrives.
        control(STACK.s3, "faults", {"operation": "HeadObject", "key": "slow.txt", "action": "stall", "seconds": 4,
                                     "then": "answer"})
        asked_ms = time.time() * 1000
        slow = self.plan(keys=["slow.txt"])["ok"]
        now_ms = time.time() * 1000
        self.assertGreater(now_ms - asked_ms, 3000)
        self.assertTrue(now_ms < slow["expiresAt"] <= now_ms + 3000, slow["expiresAt"])
        ids = self.enqueue(slow["copyPlanId"])
        self.assertEqual(self.final_states(ids)[ids[0]]["state"], "Completed")

        late = self.plan(keys=["late.txt"])["ok"]
        time.sleep(max(0, late["expiresAt"] / 1000 - time.time()) + 0.5)
        refused = self.request("transfers_enqueue_copy", {"copyPlanId": late["copyPlanId"], "onConflict": "Skip",
                                                          "overwriteConfirmed": False, "moveConfirmed": False})
        self.assertEqual(refused["err"], {"kind": "InvalidInput", "field": "copyPlanId",
                                          "message": "This copy plan is no longer valid. Review the selection and "
                                                     "try again."})
        self.assertEqual([r["key"] for r in STACK.requests("CopyObject")], ["slow.txt"])
        self.assertNotIn("late.txt", objects(STACK, "away"))

    def wait_fired(self, stack, rule_id):
        deadline = time.monotonic() + 120
        while not any(r["id"] == rule_id and r["fired"] >= 1
                      for r in control(stack.s3, "faults", method="GET")["rules"]):
            self.assertLess(time.monotonic(), deadline, "fault %d never fired" % rule_id)
            self.assertIsNone(self.driver.proc.poll(), "".join(self.driver.stderr))
            time.sleep(0.02)

    def test_a_copy_in_parts_whose_completion_the_killed_run_sent_is_completed_after_a_restart(self):
        body = "".join(chr(97 + i % 26) for i in range(8 * 1024 * 1024 + 1))
        put(STACK, "home", "sent/big.bin", body)
        far = boto3.client("s3", endpoint_url=FAR.s3, region_name="us-east-1", aws_access_key_id=FAR_KEY,
                           aws_secret_access_key=FAR_SECRET, config=Config(s3={"addressing_style": "path"}))

        def enqueue():
            plan = self.plan(keys=["sent/big.bin"], base="sent/", destination=self.far, to_prefix="landed/")["ok"]
            self.assertEqual(plan["route"], "ViaThisComputer")
            return self.enqueue(plan["copyPlanId"])

        first = control(FAR.s3, "faults", {"operation": "CompleteMultipartUpload", "action": "stall",
                                           "seconds": 3600, "then": "drop"})["ids"][0]
        enqueue()
        self.wait_fired(FAR, first)
        self.driver.proc.send_signal(signal.SIGKILL)
        self.driver.proc.wait()
        for stack in (STACK, FAR):
            control(stack.s3, "reset")
        [upload] = [u for u in far.list_multipart_uploads(Bucket="away").get("Uploads", [])
                    if u["Key"] == "landed/big.bin"]

        self.start()
        self.connect()
        # The killed run's completion lands while the new run's own is on its way.
        again = control(FAR.s3, "faults", {"operation": "CompleteMultipartUpload", "action": "stall",
                                           "seconds": 20})["ids"][0]
        ids = enqueue()
        self.wait_fired(FAR, again)
        parts = far.list_parts(Bucket="away", Key="landed/big.bin", UploadId=upload["UploadId"])["Parts"]
        far.complete_multipart_upload(
            Bucket="away", Key="landed/big.bin", UploadId=upload["UploadId"],
            MultipartUpload={"Parts": [{"PartNumber": p["PartNumber"], "ETag": p["ETag"],
                                        "ChecksumCRC32": p["ChecksumCRC32"]} for p in parts]})
        control(FAR.s3, "faults/release", {"id": again})
        final = self.final_states(ids)[ids[0]]
        self.assertEqual(final["state"], "Completed", final)
        self.assertEqual(FAR.requests("UploadPart"), [])
        got = far.get_object(Bucket="away", Key="landed/big.bin")["Body"].read()
        self.assertEqual(hashlib.sha256(got).digest(), hashlib.sha256(body.encode()).digest())
        self.assertEqual(glob.glob(os.path.join(self.journals, "*.jsonl")), [])

    def move_journal(self):
        for path in glob.glob(os.path.join(self.journals, "*.jsonl")):
            with open(path, encoding="utf-8") as f:
                if '"moveStage":"DeleteSource"' in f.readline():
                    return path
        return None

    def wait_for_delete_stage(self):
        deadline = time.monotonic() + 60
        while self.move_journal() is None:
            self.assertLess(time.monotonic(), deadline, "the move never reached its delete")
            self.assertIsNone(self.driver.proc.poll(), "".join(self.driver.stderr))
            time.sleep(0.02)

    def test_a_move_whose_source_changed_before_its_delete_keeps_the_source(self):
        put(STACK, "home", "moving.txt", "first")
        plan = self.plan("Move", keys=["moving.txt"])["ok"]
        held = control(STACK.s3, "faults", {"operation": "DeleteObject", "key": "moving.txt", "action": "stall",
                                            "seconds": 20, "then": "answer"})["ids"][0]
        unconfirmed = self.request("transfers_enqueue_copy", {"copyPlanId": plan["copyPlanId"], "onConflict": "Skip",
                                                              "overwriteConfirmed": False, "moveConfirmed": False})
        self.assertEqual(unconfirmed["err"]["field"], "moveConfirmed")
        ids = self.enqueue(plan["copyPlanId"], move=True)
        self.wait_for_delete_stage()
        # The delete is at the server, held; its If-Match is checked once it goes on.
        self.wait_fired(STACK, held)
        put(STACK, "home", "moving.txt", "second")
        control(STACK.s3, "faults/release", {"id": held})
        final = self.final_states(ids)[ids[0]]
        self.assertEqual(final["state"], "Failed", final)
        self.assertEqual(final["failedAt"], "DeleteSource")
        self.assertEqual(final["moveRefusal"], "SourceVersionChanged")
        self.assertEqual(objects(STACK, "home")["moving.txt"]["size"], len("second"))
        self.assertEqual(objects(STACK, "away")["moving.txt"]["size"], len("first"))

    def kill_a_move_at_its_delete(self, key, base):
        """Queues a move of `key` whose delete never answers, kills the driver once the move has
        saved its delete stage, and clears the fake's faults and log."""
        control(STACK.s3, "faults", {"operation": "DeleteObject", "key": key, "action": "stall",
                                     "seconds": 3600, "then": "drop"})
        plan = self.plan("Move", keys=[key], base=base)["ok"]
        self.enqueue(plan["copyPlanId"], move=True)
        self.wait_for_delete_stage()
        self.driver.proc.send_signal(signal.SIGKILL)
        self.driver.proc.wait()
        control(STACK.s3, "reset")

    def test_a_move_killed_before_its_delete_resumes_at_the_delete_after_a_restart(self):
        put(STACK, "home", "keep/moved.txt", "moved body")
        self.kill_a_move_at_its_delete("keep/moved.txt", "keep/")
        copies_before = len(STACK.requests("CopyObject"))

        self.start()
        self.connect()
        again = self.plan("Move", keys=["keep/moved.txt"], base="keep/")["ok"]
        self.assertEqual(again["existingAtDestination"], 1)
        ids = self.enqueue(again["copyPlanId"], move=True, on_conflict="Overwrite")
        final = self.final_states(ids)[ids[0]]
        self.assertEqual(final["state"], "Completed", final)
        self.assertEqual(len(STACK.requests("CopyObject")), copies_before)
        self.assertNotIn("keep/moved.txt", objects(STACK, "home"))
        self.assertEqual([k for k in objects(STACK, "away") if k == "moved.txt"], ["moved.txt"])
        self.assertIsNone(self.move_journal())

    def test_a_move_onto_its_own_objects_is_refused_whichever_context_reaches_them(self):
        put(STACK, "home", "docs/only.txt", "the only copy")
        put(STACK, "home", "x", "top")
        put(STACK, "home", "a/x", "inner")
        same = "Those objects are already in that folder. Choose a different destination."
        into = ("A folder cannot be moved into itself or into one of its own subfolders. Choose a destination "
                "outside it.")
        onto = ("Some of the objects would be moved onto others that are being moved too, so the result would "
                "depend on which went first. Choose a destination outside the selection, or move them in separate "
                "steps.")
        cases = [
            ("docs/ onto itself through the other context", "Move",
             dict(prefixes=["docs/"], destination=self.other, to_bucket="home"), same),
            ("docs/ onto docs/ from inside it through the other context", "Move",
             dict(prefixes=["docs/"], base="docs/", destination=self.other, to_bucket="home", to_prefix="docs/"), same),
            ("a copy onto itself through the other context", "Copy",
             dict(keys=["docs/only.txt"], base="docs/", destination=self.other, to_bucket="home", to_prefix="docs/"),
             "That is the folder the objects are already in. Choose a different destination."),
            ("docs/ into its subfolder through the other context", "Move",
             dict(prefixes=["docs/"], destination=self.other, to_bucket="home", to_prefix="docs/old/"), into),
            ("x and a/x into a/", "Move", dict(keys=["x", "a/x"], to_bucket="home", to_prefix="a/"), onto),
            ("x and a/x into a/ through the other context", "Move",
             dict(keys=["x", "a/x"], destination=self.other, to_bucket="home", to_prefix="a/"), onto),
        ]
        for what, operation, args, message in cases:
            with self.subTest(what):
                reply = self.plan(operation, **args)
                self.assertEqual(reply.get("err"), {"kind": "InvalidInput", "field": "destination.keyPrefix",
                                                    "message": message}, reply)
        # The same selections elsewhere still plan.
        for operation, args in [("Move", dict(prefixes=["docs/"], destination=self.other, to_prefix="docs/")),
                                ("Copy", dict(keys=["x", "a/x"], to_bucket="home", to_prefix="a/")),
                                ("Move", dict(keys=["x", "a/x"], to_bucket="home", to_prefix="b/"))]:
            with self.subTest(operation=operation, args=args):
                self.assertIn("ok", self.plan(operation, **args))
        self.assertEqual(STACK.requests("DeleteObject"), [])
        self.assertEqual(objects(STACK, "home")["docs/only.txt"]["size"], len("the only copy"))

    def test_a_move_stopped_at_its_delete_keeps_a_source_replaced_before_a_restart(self):
        put(STACK, "home", "swap/swapped.txt", "first version")
        self.kill_a_move_at_its_delete("swap/swapped.txt", "swap/")
        put(STACK, "home", "swap/swapped.txt", "second version, a longer one")

        self.start()
        self.connect()
        again = self.plan("Move", keys=["swap/swapped.txt"], base="swap/")["ok"]
        ids = self.enqueue(again["copyPlanId"], move=True, on_conflict="Overwrite")
        # The object at the destination is the copy the move wrote: the refusal comes without a
        # question about it.
        self.pump(lambda: any(e["event"] == "ConflictDetected" and e["transferId"] == ids[0] for e in self.events)
                  or any(e["event"] == "StateChanged" and e["transferId"] == ids[0] and e["state"] in ENDED
                         for e in self.events))
        self.assertEqual([e for e in self.events if e["event"] == "ConflictDetected"], [])
        final = self.final_states(ids)[ids[0]]
        self.assertEqual(final["state"], "Failed", final)
        self.assertEqual((final["failedAt"], final["moveRefusal"]), ("DeleteSource", "SourceVersionChangedCopyUnverified"))
        self.assertEqual(objects(STACK, "home")["swap/swapped.txt"]["size"], len("second version, a longer one"))
        self.assertEqual(objects(STACK, "away")["swapped.txt"]["size"], len("first version"))
        self.assertEqual(STACK.requests("CopyObject") + STACK.requests("DeleteObject"), [])
        self.assertIsNotNone(self.move_journal())


class MovesOntoThemselvesAgainstMoto(ChannelReader, unittest.TestCase):
    """Two access keys of one moto account reach the same buckets: a move onto its own objects
    through the second is refused, and nothing is deleted."""

    @classmethod
    def setUpClass(cls):
        cls.moto = MotoPeer()

    @classmethod
    def tearDownClass(cls):
        cls.moto.stop()

    def setUp(self):
        import boto3
        from botocore.config import Config
        self.home = temp_home()
        self.driver = Driver(BINARY, self.home,
                             env={"DBUS_SESSION_BUS_ADDRESS": os.environ.get("DBUS_SESSION_BUS_ADDRESS", "")})
        self.events, self.answers, self.channel = [], {}, None
        m = self.moto
        iam = boto3.client("iam", endpoint_url=m.url, region_name="us-east-1", aws_access_key_id=m.key,
                           aws_secret_access_key=m.secret)
        second = iam.create_access_key(UserName="tester")["AccessKey"]
        self.s3 = boto3.client("s3", endpoint_url=m.url, region_name="us-east-1", aws_access_key_id=m.key,
                               aws_secret_access_key=m.secret, config=Config(s3={"addressing_style": "path"}))
        self.contexts = [self.add(name, key, secret) for name, key, secret in
                         [("First", m.key, m.secret), ("Second", second["AccessKeyId"], second["SecretAccessKey"])]]

    def tearDown(self):
        self.driver.kill()
        shutil.rmtree(self.home, ignore_errors=True)

    def add(self, name, key, secret):
        added = self.request("accounts_add", {
            "source": "AccessKey", "displayName": name, "region": "us-east-1",
            "credentials": {"accessKeyId": key, "secretAccessKey": secret},
            "endpoint": {"url": self.moto.url, "forcePathStyle": True}})
        self.assertIn("ok", added, added)
        context = added["ok"]["accountContextId"]
        self.assertIn("ok", self.request("accounts_connect", {"accountContextId": context}))
        return context

    def test_a_move_onto_itself_through_the_other_key_is_refused(self):
        # moto refuses a "/" in a signed query value, so the objects sit at the bucket's root.
        self.s3.create_bucket(Bucket="moto-self")
        self.s3.put_object(Bucket="moto-self", Key="only-copy", Body=b"the only copy")
        first, second = self.contexts
        reply = self.request("transfers_plan_copy", {
            "operation": "Move",
            "source": {"accountContextId": first, "bucket": "moto-self", "basePrefix": "", "keys": ["only-copy"],
                       "prefixes": []},
            "destination": {"accountContextId": second, "bucket": "moto-self", "keyPrefix": ""}})
        self.assertEqual(reply.get("err"), {
            "kind": "InvalidInput", "field": "destination.keyPrefix",
            "message": "Those objects are already in that folder. Choose a different destination."}, reply)
        self.assertEqual(self.s3.get_object(Bucket="moto-self", Key="only-copy")["Body"].read(), b"the only copy")


if __name__ == "__main__":
    unittest.main()
