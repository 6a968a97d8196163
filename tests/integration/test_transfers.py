"""Queued transfers end to end through build/quorvane-ipc against our S3 fake: the events of a
download and an upload in order, a conflict answered through transfers_resolve_conflict, retry of
a failed row, pause, resume and cancel of a running upload, pause and cancel of a transfer whose
request the server holds, and clearing finished rows. Runs
inside a private D-Bus session with gnome-keyring, like the browsing suite."""

import hashlib
import os
import shutil
import time
import unittest

import boto3
from botocore.config import Config

from fake_peer import FakeStack, control
from ipc_driver import ChannelReader, Driver, temp_home

BINARY = os.environ["QV_IPC_DRIVER"]

KEY, SECRET, ACCOUNT = "AKIATRANSFERSTRANSFE", "transfers-secret-01", "111122223333"


class Stack(FakeStack):
    def __init__(self):
        config = {
            "keys": [{"access_key": KEY, "secret_key": SECRET, "account": ACCOUNT,
                      "arn": "arn:aws:iam::111122223333:user/mover"}],
            "buckets": [{"name": "home"}],
        }
        super().__init__(config)
        self.client = boto3.client("s3", endpoint_url=self.s3, region_name="us-east-1",
                                   aws_access_key_id=KEY, aws_secret_access_key=SECRET,
                                   config=Config(s3={"addressing_style": "path"}))


STACK = None
# A pause cuts a held request off at once; well within this, before the transport's own 30 s
# limit on a request where no byte moves would end it.
CUT_WITHIN = 15


def setUpModule():
    global STACK
    STACK = Stack()


def tearDownModule():
    STACK.stop()


class TransfersThroughTheDriver(ChannelReader, unittest.TestCase):
    pump_timeout = 60

    def setUp(self):
        control(STACK.s3, "reset")
        self.home = temp_home()
        env = {"DBUS_SESSION_BUS_ADDRESS": os.environ.get("DBUS_SESSION_BUS_ADDRESS", "")}
        self.driver = Driver(BINARY, self.home, args=["--sts-endpoint", STACK.sts], env=env)
        self.answers = {}
        self.events = []
        self.channel = None
        added = self.request("accounts_add", {
            "source": "AccessKey", "displayName": "Transfers", "region": "us-east-1",
            "credentials": {"accessKeyId": KEY, "secretAccessKey": SECRET},
            "endpoint": {"url": STACK.s3, "forcePathStyle": True}})
        self.assertIn("ok", added, added)
        self.account = added["ok"]["accountContextId"]
        self.assertIn("ok", self.request("accounts_connect", {"accountContextId": self.account}))
        self.channel = self.driver.call("transfers_subscribe", channel=True)
        self.assertEqual(self.wait_answer(self.channel), {"id": self.channel, "ok": []})

    def tearDown(self):
        self.driver.kill()
        shutil.rmtree(self.home, ignore_errors=True)

    def states(self, transfer_id):
        return [e["state"] for e in self.events if e["event"] == "StateChanged" and e["transferId"] == transfer_id]

    def wait_state(self, transfer_id, state, times=1):
        self.pump(lambda: self.states(transfer_id).count(state) >= times)

    def names(self, transfer_id):
        out = []
        for e in self.events:
            mine = e.get("transferId") == transfer_id or e.get("transfer", {}).get("transferId") == transfer_id
            if mine and e["event"] != "Progress":
                out.append(e["event"])
        return out

    def pick(self, cmd, answer):
        call_id = self.driver.call(cmd)
        self.driver.send({"pick": answer})
        return self.wait_answer(call_id)["ok"]

    def download(self, keys, policy="Ask", confirmed=False):
        folder = os.path.join(self.home, "downloads")
        os.makedirs(folder, exist_ok=True)
        grant = self.pick("fs_pick_download_dir", [folder])["grantId"]
        reply = self.request("transfers_enqueue_download", {
            "accountContextId": self.account, "bucket": "home", "keys": keys, "prefixes": [],
            "destination": grant, "onConflict": policy, "overwriteConfirmed": confirmed})
        self.assertIn("ok", reply, reply)
        return folder, reply["ok"]

    def upload(self, name, body, policy="Ask", confirmed=False, prefix="up/"):
        path = os.path.join(self.home, name)
        with open(path, "wb") as f:
            f.write(body)
        grants = self.pick("fs_pick_upload_files", [path])
        reply = self.request("transfers_enqueue_upload", {
            "accountContextId": self.account, "bucket": "home", "keyPrefix": prefix,
            "sources": [g["grantId"] for g in grants], "onConflict": policy, "overwriteConfirmed": confirmed})
        self.assertIn("ok", reply, reply)
        return reply["ok"][0]

    def object_info(self, key):
        versions = control(STACK.s3, "s3/state", method="GET")["buckets"]["home"]["objects"].get(key)
        return versions[-1] if versions else None

    def assert_object(self, key, body):
        info = self.object_info(key)
        self.assertIsNotNone(info, key)
        self.assertEqual(info["size"], len(body))
        if len(body) < 16 * 1024 * 1024:
            self.assertEqual(info["etag"].strip('"'), hashlib.md5(body).hexdigest())

    def journal_parts(self):
        """The part and range lines the transfer journals hold: what the client has recorded as done."""
        count = 0
        for root, _, files in os.walk(os.path.join(self.home, "data")):
            if os.path.basename(root) == "transfers":
                for name in files:
                    if name.endswith(".jsonl"):
                        with open(os.path.join(root, name)) as f:
                            count += sum(1 for line in f if line.startswith('{"part":'))
        return count

    def journal_files(self):
        found = []
        for root, _, files in os.walk(os.path.join(self.home, "data")):
            if os.path.basename(root) == "transfers":
                found += [f for f in files if f.endswith(".jsonl")]
        return found

    def test_a_download_and_an_upload_announce_their_runs_in_order(self):
        control(STACK.s3, "s3/objects", {"bucket": "home", "key": "docs/a.txt", "body": "alpha"})
        folder, rows = self.download(["docs/a.txt"])
        row = rows[0]
        self.wait_state(row["transferId"], "Completed")
        self.assertEqual(self.names(row["transferId"]), ["Added", "StateChanged", "StateChanged"])
        self.assertEqual(self.states(row["transferId"]), ["Running", "Completed"])
        progress = [e for e in self.events if e["event"] == "Progress" and e["transferId"] == row["transferId"]]
        self.assertGreaterEqual(len(progress), 2)
        self.assertEqual(progress[-1]["bytesDone"], 5)
        self.assertEqual(progress[-1]["bytesTotal"], 5)
        with open(os.path.join(folder, "docs", "a.txt"), "rb") as f:
            self.assertEqual(f.read(), b"alpha")

        up = self.upload("note.txt", b"hello upload")
        self.wait_state(up["transferId"], "Completed")
        self.assertEqual(self.states(up["transferId"]), ["Running", "Completed"])
        self.assertEqual(len([r for r in STACK.requests("PutObject") if r.get("key") == "up/note.txt"]), 1)
        self.assert_object("up/note.txt", b"hello upload")
        self.assertEqual(self.journal_files(), [])

        # Finished rows are cleared, each announced once.
        self.assertEqual(self.request("transfers_clear_finished")["ok"], None)
        removed = [e["transferId"] for e in self.events if e["event"] == "Removed"]
        self.assertEqual(removed, sorted([row["transferId"], up["transferId"]]))

    def test_a_copy_announces_its_run_in_order(self):
        control(STACK.s3, "s3/objects", {"bucket": "home", "key": "docs/c.txt", "body": "copied bytes"})
        plan = self.request("transfers_plan_copy", {
            "operation": "Copy",
            "source": {"accountContextId": self.account, "bucket": "home", "basePrefix": "docs/",
                       "keys": ["docs/c.txt"], "prefixes": []},
            "destination": {"accountContextId": self.account, "bucket": "home", "keyPrefix": "kept/"}})
        self.assertIn("ok", plan, plan)
        reply = self.request("transfers_enqueue_copy", {"copyPlanId": plan["ok"]["copyPlanId"], "onConflict": "Ask",
                                                        "overwriteConfirmed": False, "moveConfirmed": False})
        self.assertIn("ok", reply, reply)
        row = reply["ok"][0]
        self.assertEqual((row["direction"], row["key"], row["destination"]["key"]), ("Copy", "docs/c.txt", "kept/c.txt"))
        tid = row["transferId"]
        self.wait_state(tid, "Completed")
        self.assertEqual(self.names(tid), ["Added", "StateChanged", "StateChanged"])
        self.assertEqual(self.states(tid), ["Running", "Completed"])
        progress = [e for e in self.events if e["event"] == "Progress" and e["transferId"] == tid]
        self.assertEqual((progress[-1]["bytesDone"], progress[-1]["bytesTotal"]), (12, 12))
        completed = [e for e in self.events if e["event"] == "StateChanged" and e["transferId"] == tid][-1]
        self.assertIsNotNone(completed["verification"])
        self.assert_object("kept/c.txt", b"copied bytes")
        self.assertEqual(self.journal_files(), [])

    def test_a_conflict_is_answered_through_resolve_conflict(self):
        control(STACK.s3, "s3/objects", {"bucket": "home", "key": "up/taken.txt", "body": "old"})
        cases = [("Skip", False, "Skipped", None), ("Rename", False, "Completed", "up/taken (1).txt"),
                 ("Overwrite", True, "Completed", "up/taken.txt")]
        for decision, confirmed, final, written in cases:
            with self.subTest(decision=decision):
                row = self.upload("taken.txt", ("new " + decision).encode())
                tid = row["transferId"]
                conflicts = lambda: [e for e in self.events
                                     if e["event"] == "ConflictDetected" and e["transferId"] == tid]
                self.pump(lambda: conflicts())
                conflict = conflicts()
                self.assertEqual(self.names(tid), ["Added", "StateChanged", "ConflictDetected"])
                self.assertEqual(self.states(tid), ["NeedsDecision"])
                self.assertEqual(conflict[0]["target"], "home/up/taken.txt")
                self.assertEqual(conflict[0]["existingSize"], 3)
                if decision == "Overwrite":
                    refused = self.request("transfers_resolve_conflict", {
                        "transferId": tid, "decision": "Overwrite", "applyToAll": False, "overwriteConfirmed": False})
                    self.assertEqual(refused["err"]["field"], "overwriteConfirmed")
                reply = self.request("transfers_resolve_conflict", {
                    "transferId": tid, "decision": decision, "applyToAll": False, "overwriteConfirmed": confirmed})
                self.assertEqual(reply["ok"], None)
                self.wait_state(tid, final)
                if written:
                    self.assert_object(written, ("new " + decision).encode())
        self.assert_object("up/taken.txt", b"new Overwrite")

    def test_a_failed_download_is_retried(self):
        control(STACK.s3, "s3/objects", {"bucket": "home", "key": "r.bin", "body": "retry me"})
        control(STACK.s3, "faults", {"operation": "GetObject", "key": "r.bin", "action": "error", "status": 403,
                                     "code": "AccessDenied", "message": "no"})
        folder, rows = self.download(["r.bin"])
        tid = rows[0]["transferId"]
        self.wait_state(tid, "Failed")
        failed = [e for e in self.events if e["event"] == "StateChanged" and e["state"] == "Failed"][0]
        self.assertEqual(failed["error"]["kind"], "AccessDenied")
        self.assertEqual(self.request("transfers_retry", {"transferId": tid})["ok"], None)
        self.wait_state(tid, "Completed")
        self.assertEqual(self.states(tid), ["Running", "Failed", "Queued", "Running", "Completed"])
        with open(os.path.join(folder, "r.bin"), "rb") as f:
            self.assertEqual(f.read(), b"retry me")
        unknown = self.request("transfers_retry", {"transferId": "trf-0-999"})
        self.assertEqual(unknown["err"], {"kind": "InvalidInput", "field": "transferId",
                                          "message": "There is no transfer trf-0-999 in the queue."})

    def test_a_download_says_how_it_was_checked_and_a_damaged_md5_object_is_not_kept(self):
        control(STACK.s3, "s3/objects", {"bucket": "home", "key": "sums/ok.txt", "body": "kept whole"})
        control(STACK.s3, "s3/objects", {"bucket": "home", "key": "sums/bad.txt", "body": "damaged on the way"})
        control(STACK.s3, "faults", {"operation": "GetObject", "key": "sums/bad.txt", "action": "corrupt", "at": 3})
        folder = os.path.join(self.home, "downloads")
        os.makedirs(folder, exist_ok=True)
        grant = self.pick("fs_pick_download_dir", [folder])["grantId"]
        # A folder's objects come from the listing: their ETags are all there is to check.
        reply = self.request("transfers_enqueue_download", {
            "accountContextId": self.account, "bucket": "home", "keys": [], "prefixes": ["sums/"],
            "destination": grant, "onConflict": "Ask", "overwriteConfirmed": False})
        self.assertIn("ok", reply, reply)
        rows = {r["key"]: r["transferId"] for r in reply["ok"]}
        self.wait_state(rows["sums/ok.txt"], "Completed")
        self.wait_state(rows["sums/bad.txt"], "Failed")
        last = lambda tid: [e for e in self.events if e["event"] == "StateChanged" and e["transferId"] == tid][-1]
        self.assertEqual(last(rows["sums/ok.txt"])["verification"], {"method": "Checksum", "algorithm": "MD5"})
        failed = last(rows["sums/bad.txt"])
        self.assertEqual(failed["error"]["kind"], "Conflict")
        self.assertEqual(failed["error"]["message"], "The downloaded file failed its MD5 integrity check. It was not kept.")
        self.assertEqual(sorted(os.listdir(os.path.join(folder, "sums"))), ["ok.txt"])
        # A chosen key is looked up first, and the service's own checksum is the one used.
        control(STACK.s3, "s3/objects", {"bucket": "home", "key": "chosen.txt", "body": "looked up"})
        _, chosen = self.download(["chosen.txt"])
        self.wait_state(chosen[0]["transferId"], "Completed")
        self.assertEqual(last(chosen[0]["transferId"])["verification"], {"method": "Checksum", "algorithm": "CRC64NVME"})

    def test_a_download_refused_at_run_time_for_a_link_runs_again_on_retry(self):
        control(STACK.s3, "s3/objects", {"bucket": "home", "key": "linked/r.bin", "body": "through no link"})
        folder = os.path.join(self.home, "downloads")
        elsewhere = os.path.join(self.home, "elsewhere")
        os.makedirs(folder)
        os.makedirs(elsewhere)
        os.symlink(elsewhere, os.path.join(folder, "linked"))
        _, rows = self.download(["linked/r.bin"])
        tid = rows[0]["transferId"]
        self.wait_state(tid, "Failed")
        failed = [e for e in self.events if e["event"] == "StateChanged" and e["transferId"] == tid][-1]
        self.assertEqual(failed["error"]["kind"], "PathRejected")
        self.assertEqual(os.listdir(elsewhere), [])
        os.remove(os.path.join(folder, "linked"))
        self.assertEqual(self.request("transfers_retry", {"transferId": tid})["ok"], None)
        self.wait_state(tid, "Completed")
        with open(os.path.join(folder, "linked", "r.bin"), "rb") as f:
            self.assertEqual(f.read(), b"through no link")

    def test_two_keys_of_one_local_name_write_it_once_and_the_other_meets_the_policy(self):
        bodies = {"dup/a?b": b"question mark", "dup/a%3Fb": b"escaped"}
        for key, body in bodies.items():
            control(STACK.s3, "s3/objects", {"bucket": "home", "key": key, "body": body.decode()})
        for round_ in ("first", "after the file was deleted"):
            with self.subTest(round=round_):
                folder = os.path.join(self.home, "downloads")
                os.makedirs(folder, exist_ok=True)
                grant = self.pick("fs_pick_download_dir", [folder])["grantId"]
                reply = self.request("transfers_enqueue_download", {
                    "accountContextId": self.account, "bucket": "home", "keys": [], "prefixes": ["dup/"],
                    "destination": grant, "onConflict": "Skip", "overwriteConfirmed": False})
                rows = reply["ok"]
                self.assertEqual(len(rows), 2)
                self.assertEqual(rows[0]["localPath"], rows[1]["localPath"])
                for row in rows:
                    self.pump(lambda: any(s in ("Completed", "Skipped", "Failed") for s in self.states(row["transferId"])))
                ends = {row["key"]: self.states(row["transferId"])[-1] for row in rows}
                self.assertEqual(sorted(ends.values()), ["Completed", "Skipped"], ends)
                written = [k for k, state in ends.items() if state == "Completed"][0]
                with open(rows[0]["localPath"], "rb") as f:
                    self.assertEqual(f.read(), bodies[written])
                os.remove(rows[0]["localPath"])

    def test_a_running_multipart_upload_is_paused_resumed_and_cancelled(self):
        body = os.urandom(20 * 1024 * 1024)
        # The second part is held at the server, so the upload is mid-run when it is paused.
        held = control(STACK.s3, "faults", {"operation": "UploadPart", "action": "stall", "seconds": 20,
                                            "attempt": [2], "notice_close": True})["ids"][0]
        row = self.upload("big.bin", body)
        tid = row["transferId"]
        self.wait_fired(held)
        self.assertEqual(self.request("transfers_pause", {"transferId": tid})["ok"], None)
        self.wait_state(tid, "Paused")
        # The pause cuts the held part off rather than waiting for the server to answer it.
        self.wait_logged("UploadPart", lambda log: any(r.get("client_closed") for r in log if r.get("fault_id") == held),
                         "the held part was never cut off", within=CUT_WITHIN)
        self.assertEqual(self.request("transfers_resume", {"transferId": tid})["ok"], None)
        self.wait_state(tid, "Completed")
        self.assertEqual(self.states(tid), ["Running", "Paused", "Running", "Completed"])
        self.assert_object("up/big.bin", body)

        held = control(STACK.s3, "faults", {"operation": "UploadPart", "action": "stall", "seconds": 20,
                                            "attempt": [1]})["ids"][0]
        other = self.upload("big2.bin", body)
        oid = other["transferId"]
        self.wait_fired(held)
        self.assertEqual(self.request("transfers_cancel", {"transferId": oid})["ok"], None)
        self.wait_state(oid, "Cancelled")
        self.release_fault(held)
        cancelled = [e for e in self.events if e["event"] == "StateChanged" and e["transferId"] == oid][-1]
        self.assertEqual(cancelled["error"], {"kind": "Cancelled", "message": "The transfer was cancelled."})
        paused_done = self.request("transfers_pause", {"transferId": oid})
        self.assertEqual(paused_done["ok"], None)
        self.assertEqual(self.states(oid), ["Running", "Cancelled"])

    def test_cancel_ends_a_transfer_whose_request_the_server_holds(self):
        """The held request is aborted: the row is Cancelled while the server still holds it, and
        once the server drops it nothing sends it again."""
        cases = [("a small upload", "PutObject", "up/held.bin", False),
                 ("a paused small upload", "PutObject", "up/held.bin", True),
                 ("a download", "GetObject", "down/held.bin", False)]
        body = os.urandom(4096)
        for what, operation, key, pause in cases:
            with self.subTest(what):
                control(STACK.s3, "reset")
                held = control(STACK.s3, "faults", {"operation": operation, "key": key, "action": "stall",
                                                    "seconds": 300, "then": "drop"})["ids"][0]
                folder = None
                if operation == "PutObject":
                    tid = self.upload("held.bin", body)["transferId"]
                else:
                    control(STACK.s3, "s3/objects", {"bucket": "home", "key": key, "body": "x" * 4096})
                    folder, rows = self.download([key])
                    tid = rows[0]["transferId"]
                self.wait_fired(held)
                self.wait_state(tid, "Running")
                if pause:
                    self.assertEqual(self.request("transfers_pause", {"transferId": tid})["ok"], None)
                    self.wait_state(tid, "Paused")
                self.assertEqual(self.request("transfers_cancel", {"transferId": tid})["ok"], None)
                self.wait_state(tid, "Cancelled")
                # The fake logs a held request only once it lets it go.
                self.assertEqual([r for r in STACK.requests(operation) if r.get("key") == key], [])
                self.release_fault(held)
                deadline = time.monotonic() + 60
                while not [r for r in STACK.requests(operation) if r.get("key") == key]:
                    self.assertLess(time.monotonic(), deadline, "the held request never ended")
                    time.sleep(0.02)
                cancelled = [e for e in self.events if e["event"] == "StateChanged" and e["transferId"] == tid][-1]
                self.assertEqual(cancelled["error"], {"kind": "Cancelled", "message": "The transfer was cancelled."})
                self.assertEqual(self.states(tid), ["Running", "Paused", "Cancelled"] if pause else
                                 ["Running", "Cancelled"])
                if operation == "PutObject":
                    self.assertIsNone(self.object_info(key))
                else:
                    # Nothing of the download is left; a small one makes its folder only after its GET.
                    down = os.path.join(folder, "down")
                    self.assertEqual(os.listdir(down) if os.path.exists(down) else [], [])
                self.assertEqual(self.request("transfers_clear_finished")["ok"], None)

    def test_pause_cuts_off_a_request_the_server_holds_and_resume_goes_on_from_the_journal(self):
        """The held request is aborted at once; on resume only it is sent again, and the attempt the
        pause cut does not count against its retries: three refusals after it still leave one."""
        mib = 1024 * 1024
        # What is sent, its size, and how many other parts or ranges of it are not held.
        cases = [("a multipart upload", "UploadPart", "up/cut-parts.bin", 17 * mib, 1),
                 ("a small upload", "PutObject", "up/cut-small.bin", 4096, 0),
                 ("a ranged download", "GetObject", "down/cut.bin", 17 * mib, 2)]

        def unit(record):  # which part or range a request carried
            return record["query"] if record["operation"] == "UploadPart" else record["headers"].get("range")

        for what, operation, key, size, others in cases:
            with self.subTest(what):
                control(STACK.s3, "reset")
                body = os.urandom(size)
                folder = None
                if operation == "GetObject":
                    STACK.client.put_object(Bucket="home", Key=key, Body=body)
                # The second request of the run is held; the others of a many-part run finish first.
                held = control(STACK.s3, "faults", {"operation": operation, "key": key, "action": "stall",
                                                    "seconds": 300, "notice_close": True,
                                                    "attempt": [2 if others else 1]})["ids"][0]
                if operation == "GetObject":
                    folder, rows = self.download([key])
                    tid = rows[0]["transferId"]
                else:
                    tid = self.upload(os.path.basename(key), body)["transferId"]
                self.wait_fired(held)
                self.wait_logged(operation, lambda log: len([r for r in log
                                                            if r.get("key") == key and r["status"]]) >= others,
                                 "the other parts never finished")
                # Answered at the server is not yet taken by the client: a part the pause cut
                # before its answer was recorded is rightly sent again.
                deadline = time.monotonic() + 60
                while self.journal_parts() < others:
                    self.assertLess(time.monotonic(), deadline, "the other parts were never recorded")
                    time.sleep(0.02)
                self.assertEqual(self.request("transfers_pause", {"transferId": tid})["ok"], None)
                self.wait_state(tid, "Paused")
                # The server sees the client hang up long before its stall would end.
                logged = self.wait_logged(operation, lambda log: any(r.get("fault_id") == held for r in log),
                                          "the held request was never cut off", within=CUT_WITHIN)
                cut = [r for r in logged if r.get("fault_id") == held][0]
                self.assertTrue(cut["client_closed"], cut)
                # The refusals go to the cut unit alone, whatever else the resumed run sends.
                only_cut = ({"query": cut["query"]} if operation == "UploadPart" else
                            {"request_headers": {"range": unit(cut)}} if operation == "GetObject" else {})
                control(STACK.s3, "faults", dict({"operation": operation, "key": key, "action": "error", "status": 503,
                                                  "code": "SlowDown", "times": 3}, **only_cut))
                self.assertEqual(self.request("transfers_resume", {"transferId": tid})["ok"], None)
                self.wait_state(tid, "Completed")
                # The client sends an upload's refused request again itself; a range is sent once
                # per attempt, so its row shows each of the part retry's waits.
                waits = ["Retrying", "Running"] * (3 if operation == "GetObject" else 0)
                self.assertEqual(self.states(tid), ["Running", "Paused", "Running"] + waits + ["Completed"])
                sent = [r for r in STACK.requests(operation) if r.get("key") == key]
                again = [r["status"] for r in sent if unit(r) == unit(cut)]
                self.assertEqual(again, [None, 503, 503, 503, 206 if operation == "GetObject" else 200])
                self.assertEqual(len(sent), len(again) + others, [(unit(r), r["status"]) for r in sent])
                if operation == "GetObject":
                    with open(os.path.join(folder, key), "rb") as f:
                        self.assertEqual(f.read(), body)
                else:
                    got = STACK.client.get_object(Bucket="home", Key=key)["Body"].read()
                    self.assertEqual(got, body)
                self.assertEqual(self.request("transfers_clear_finished")["ok"], None)

    def test_a_file_swapped_after_its_folder_was_walked_is_never_uploaded(self):
        """The conflict prompt holds each run between the walk and the opening of its file."""
        original = b"walked bytes"

        def keep_time(path, st):
            os.utime(path, ns=(st.st_atime_ns, st.st_mtime_ns))

        def replaced(path, st):
            # Same size and time, another inode.
            with open(path + ".new", "wb") as f:
                f.write(b"other bytes!")
            keep_time(path + ".new", st)
            os.replace(path + ".new", path)

        def rewritten(path, st):
            with open(path, "r+b") as f:
                f.write(b"WALKED")
            os.utime(path, ns=(st.st_atime_ns, st.st_mtime_ns + 1_000_000_000))

        def grown(path, st):
            with open(path, "ab") as f:
                f.write(b"+")
            keep_time(path, st)

        def linked(path, st):
            # The link leads to the very file the walk saw: only opening it without following
            # the link tells them apart.
            os.rename(path, path + ".moved")
            os.symlink(path + ".moved", path)

        cases = [("kept", lambda path, st: None, "Completed"), ("replaced", replaced, "Failed"),
                 ("rewritten", rewritten, "Failed"), ("grown", grown, "Failed"), ("linked", linked, "Failed")]
        for name, swap, final in cases:
            with self.subTest(swap=name):
                folder = os.path.join(self.home, "walk-" + name)
                os.makedirs(folder)
                path = os.path.join(folder, "f.bin")
                with open(path, "wb") as f:
                    f.write(original)
                key = "up/walk-%s/f.bin" % name
                control(STACK.s3, "s3/objects", {"bucket": "home", "key": key, "body": "old"})
                grant = self.pick("fs_pick_upload_folder", [folder])["grantId"]
                reply = self.request("transfers_enqueue_upload", {
                    "accountContextId": self.account, "bucket": "home", "keyPrefix": "up/", "sources": [grant],
                    "onConflict": "Ask", "overwriteConfirmed": False})
                tid = reply["ok"][0]["transferId"]
                self.pump(lambda: any(e["event"] == "ConflictDetected" and e["transferId"] == tid
                                      for e in self.events))
                swap(path, os.stat(path))
                self.assertEqual(self.request("transfers_resolve_conflict", {
                    "transferId": tid, "decision": "Overwrite", "applyToAll": False,
                    "overwriteConfirmed": True})["ok"], None)
                self.pump(lambda: any(s in ("Completed", "Failed") for s in self.states(tid)))
                ended = [e for e in self.events if e["event"] == "StateChanged" and e["transferId"] == tid][-1]
                self.assertEqual(ended["state"], final)
                writes = [r for r in STACK.requests("PutObject") if r.get("key") == key]
                if final == "Completed":
                    self.assert_object(key, original)
                    continue
                self.assertEqual(ended["error"], {
                    "kind": "Conflict", "target": path,
                    "message": "The file changed while it was being uploaded, so the upload was abandoned. Start it "
                               "again to upload the current version."})
                self.assertEqual(writes, [])
                self.assert_object(key, b"old")

    def wait_logged(self, operation, found, what, within=60):
        """The fake's log of `operation` once `found` holds for it."""
        deadline = time.monotonic() + within
        while True:
            logged = STACK.requests(operation)
            if found(logged):
                return logged
            self.assertLess(time.monotonic(), deadline, what)
            time.sleep(0.02)

    def release_fault(self, rule_id):
        control(STACK.s3, "faults/release", {"id": rule_id})

    def wait_fired(self, rule_id):
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline:
            rules = control(STACK.s3, "faults", method="GET")["rules"]
            if any(r["id"] == rule_id and r["fired"] >= 1 for r in rules):
                return
            time.sleep(0.02)
        self.fail("fault %d never fired" % rule_id)

    def test_a_picked_file_that_grows_after_enqueue_fails_and_retry_sends_the_whole_file(self):
        mib = 1024 * 1024
        for name, before, after in [("small.bin", 1000, 1500), ("large.bin", 17 * mib, 20 * mib)]:
            with self.subTest(file=name):
                body = os.urandom(after)
                key = "up/" + name
                # The destination check is held, so the file grows between enqueue and run.
                rule = control(STACK.s3, "faults", {"operation": "HeadObject", "key": key, "action": "stall",
                                                    "seconds": 20})["ids"][0]
                row = self.upload(name, body[:before])
                tid = row["transferId"]
                self.assertEqual(row["bytesTotal"], before)
                self.wait_fired(rule)
                with open(os.path.join(self.home, name), "ab") as f:
                    f.write(body[before:])
                self.release_fault(rule)
                self.pump(lambda: any(s in ("Completed", "Failed") for s in self.states(tid)))
                ended = [e for e in self.events if e["event"] == "StateChanged" and e["transferId"] == tid][-1]
                self.assertEqual(ended["state"], "Failed", ended)
                self.assertEqual(ended["error"], {
                    "kind": "Conflict", "target": os.path.join(self.home, name),
                    "message": "The file changed while it was being uploaded, so the upload was abandoned. Start it "
                               "again to upload the current version."})
                self.assertIsNone(self.object_info(key))

                self.assertEqual(self.request("transfers_retry", {"transferId": tid})["ok"], None)
                self.wait_state(tid, "Completed")
                self.assert_object(key, body)

    def test_a_small_file_edited_while_its_upload_is_paused_is_not_sent_as_read_before_the_pause(self):
        """Paused at the destination check (before the file is read) or with its PutObject held (the
        bytes read and sent), the upload cut off there reads the file again once resumed."""
        key = "up/edited.txt"
        path = os.path.join(self.home, "edited.txt")
        for operation in ("HeadObject", "PutObject"):
            with self.subTest(held=operation):
                control(STACK.s3, "reset")
                rule = control(STACK.s3, "faults", {"operation": operation, "key": key, "action": "stall",
                                                    "seconds": 60, "notice_close": True})["ids"][0]
                tid = self.upload("edited.txt", b"a" * 1000)["transferId"]
                self.wait_fired(rule)
                self.assertEqual(self.request("transfers_pause", {"transferId": tid})["ok"], None)
                self.wait_logged(operation, lambda log: any(r.get("client_closed") for r in log
                                                            if r.get("fault_id") == rule),
                                 "the held request was never cut off", within=CUT_WITHIN)
                with open(path, "wb") as f:
                    f.write(b"b" * 1000)
                st = os.stat(path)
                os.utime(path, ns=(st.st_atime_ns, st.st_mtime_ns + 2_000_000_000))
                self.assertEqual(self.request("transfers_resume", {"transferId": tid})["ok"], None)
                self.pump(lambda: any(s in ("Completed", "Failed") for s in self.states(tid)))
                ended = [e for e in self.events if e["event"] == "StateChanged" and e["transferId"] == tid][-1]
                self.assertEqual(ended["state"], "Failed", ended)
                self.assertEqual(ended["error"]["kind"], "Conflict", ended)
                self.assertIsNone(self.object_info(key))
                self.assertEqual(self.request("transfers_clear_finished")["ok"], None)

    def test_a_create_whose_answer_was_lost_leaves_no_extra_upload_open(self):
        body = os.urandom(17 * 1024 * 1024)
        # An upload of the same key opened two minutes earlier by someone else stays.
        control(STACK.s3, "clock", {"offset": -120})
        earlier = STACK.client.create_multipart_upload(Bucket="home", Key="up/doubled.bin")["UploadId"]
        # And one that another writer starts after ours (a minute later by the service's clock).
        control(STACK.s3, "clock", {"offset": 60})
        later = STACK.client.create_multipart_upload(Bucket="home", Key="up/doubled.bin")["UploadId"]
        control(STACK.s3, "clock", {"offset": 0})
        # The first create opens an upload and its answer never arrives; the retry opens another.
        control(STACK.s3, "faults", {"operation": "CreateMultipartUpload", "action": "apply_then_drop",
                                     "attempt": 1})
        tid = self.upload("doubled.bin", body)["transferId"]
        self.wait_state(tid, "Completed")
        self.assert_object("up/doubled.bin", body)
        self.assertEqual(len(STACK.requests("CreateMultipartUpload")), 4)
        uploads = control(STACK.s3, "s3/state", method="GET")["buckets"]["home"]["uploads"]
        self.assertEqual(sorted(uploads), sorted([earlier, later]), "".join(self.driver.stderr))
        self.assertEqual(len(STACK.requests("AbortMultipartUpload")), 1)

    def test_a_put_waiting_on_a_throttling_service_shows_its_row_retrying(self):
        """Four 503s with Retry-After: the client's own attempts, then the part retry's wait, which
        the row shows as Retrying with the reason; it runs again and completes."""
        key = "up/throttled.bin"
        control(STACK.s3, "faults", {"operation": "PutObject", "key": key, "action": "error", "status": 503,
                                     "code": "Busy", "headers": {"Retry-After": "1"}, "times": 4})
        tid = self.upload("throttled.bin", b"t" * 1000)["transferId"]
        self.wait_state(tid, "Completed")
        self.assertEqual(self.states(tid), ["Running", "Retrying", "Running", "Completed"])
        waiting = [e for e in self.events if e["event"] == "StateChanged" and e["transferId"] == tid][1]
        self.assertEqual(waiting["error"]["kind"], "Throttled", waiting)
        self.assertLessEqual(waiting["error"]["retryAfterMs"], 1000, waiting)
        self.assertEqual(len(STACK.requests("PutObject")), 5)
        self.assert_object(key, b"t" * 1000)

    def test_a_file_that_changes_while_it_is_sent_fails_saying_so(self):
        """Truncated or rewritten in place while its PutObject or a part is on the way (the request
        held by the service until then): the single upload's cut-short file could not be read, any
        other change is the changed file; nothing reaches the key and no upload stays open."""
        mib = 1024 * 1024
        could_not_read = ("Internal", "The file being uploaded could not be read.")
        changed = ("Conflict", "The file changed while it was being uploaded, so the upload was abandoned. "
                               "Start it again to upload the current version.")
        cases = [("put-truncated", 16 * mib, "PutObject", "truncate", could_not_read),
                 ("put-rewritten", 16 * mib, "PutObject", "rewrite", changed),
                 ("part-truncated", 17 * mib, "UploadPart", "truncate", changed),
                 ("part-rewritten", 17 * mib, "UploadPart", "rewrite", changed)]
        for name, size, operation, change, (kind, message) in cases:
            with self.subTest(name):
                control(STACK.s3, "reset")
                key = "up/%s.bin" % name
                rule = control(STACK.s3, "faults", {"operation": operation, "key": key, "action": "stall",
                                                    "seconds": 120})["ids"][0]
                tid = self.upload(name + ".bin", os.urandom(size))["transferId"]
                self.wait_fired(rule)
                path = os.path.join(self.home, name + ".bin")
                if change == "truncate":
                    os.truncate(path, 0)
                else:
                    with open(path, "r+b") as f:
                        f.write(os.urandom(size))
                    st = os.stat(path)
                    os.utime(path, ns=(st.st_atime_ns, st.st_mtime_ns + 2_000_000_000))
                self.release_fault(rule)
                self.pump(lambda: any(s in ("Completed", "Failed") for s in self.states(tid)))
                ended = [e for e in self.events if e["event"] == "StateChanged" and e["transferId"] == tid][-1]
                self.assertEqual((ended["state"], ended["error"]["kind"], ended["error"]["message"]),
                                 ("Failed", kind, message), ended)
                self.assertIsNone(self.object_info(key))
                uploads = control(STACK.s3, "s3/state", method="GET")["buckets"]["home"]["uploads"]
                self.assertEqual([u for u, v in uploads.items() if v.get("key") == key], [])
                self.assertEqual(self.request("transfers_clear_finished")["ok"], None)

    def test_a_pipe_or_a_device_is_not_granted_for_upload(self):
        fifo = os.path.join(self.home, "pipe")
        os.mkfifo(fifo)
        for path in (fifo, "/dev/zero"):
            with self.subTest(path=path):
                call_id = self.driver.call("fs_pick_upload_files")
                self.driver.send({"pick": [path]})
                self.assertEqual(self.wait_answer(call_id)["err"], {
                    "kind": "InvalidInput", "field": "source",
                    "message": "That is not a regular file or a folder (it is a device, a pipe or a socket), so it "
                               "cannot be uploaded."})


if __name__ == "__main__":
    unittest.main()
