"""Quit through build/quorvane-ipc while the fake stack holds requests: a token answer trickled a
byte every 5 seconds, a stalled GET, a held PUT, a stalled listing and a held copy. The driver
exits 0 within 15 seconds whatever is in flight: what still runs is cancelled, so the leak
checker finds no frame of it left at exit. Runs inside a private D-Bus session with gnome-keyring."""

import glob
import os
import re
import shutil
import socket
import time
import unittest
import urllib.parse

from deadlines import scaled
from fake_peer import FakeStack, control
from ipc_driver import Driver, temp_home
from sync_support import SyncDriverCase, write_file

BINARY = os.environ["QV_IPC_DRIVER"]
KEY, SECRET, ACCOUNT = "AKIAQUITQUITQUITQUIT", "quit-secret-000001", "111122223333"
START_URL = "https://example.awsapps.com/start"
STACK = None


def quit_deadline():
    # 15 s on an idle machine; a machine busier than its cores can run gets longer in proportion.
    return 15 * max(1.0, os.getloadavg()[0] / (os.cpu_count() or 1))


def leak_report(stderr):
    return "\n".join(line for line in stderr.splitlines() if re.search(r"LeakSanitizer|AddressSanitizer|SUMMARY", line))


def setUpModule():
    global STACK
    STACK = FakeStack({
        "keys": [{"access_key": KEY, "secret_key": SECRET, "account": ACCOUNT,
                  "arn": "arn:aws:iam::111122223333:user/quitter"}],
        "buckets": [{"name": "home"}, {"name": "away"}],
    })


def tearDownModule():
    STACK.stop()


class QuitWhileHeld(unittest.TestCase):
    def setUp(self):
        control(STACK.s3, "reset")
        control(STACK.sso, "faults", method="DELETE")
        control(STACK.s3, "s3/objects", {"bucket": "home", "key": "held.bin", "body": "x" * 4096})
        self.home = temp_home()
        self.driver = Driver(BINARY, self.home, env={
            "DBUS_SESSION_BUS_ADDRESS": os.environ.get("DBUS_SESSION_BUS_ADDRESS", "")}, args=[
            "--sts-endpoint", STACK.sts, "--sso-oidc-endpoint", STACK.sso, "--sso-portal-endpoint", STACK.sso,
            "--sso-no-browser"])

    def tearDown(self):
        self.driver.kill()
        shutil.rmtree(self.home, ignore_errors=True)

    def request(self, cmd, body=None):
        answer = self.driver.request(cmd, body)
        self.assertIn("ok", answer, answer)
        return answer["ok"]

    def add_account(self):
        added = self.request("accounts_add", {
            "source": "AccessKey", "displayName": "Quit", "region": "us-east-1",
            "credentials": {"accessKeyId": KEY, "secretAccessKey": SECRET},
            "endpoint": {"url": STACK.s3, "forcePathStyle": True}})
        account = added["accountContextId"]
        self.request("accounts_connect", {"accountContextId": account})
        return account

    def pick(self, cmd, paths):
        call = self.driver.call(cmd)
        self.driver.send({"pick": paths})
        answer = self.driver.answer(call)
        self.assertIn("ok", answer, answer)
        return answer["ok"]

    def hold(self, url, rule):
        return control(url, "faults", rule)["ids"][0]

    def wait_fired(self, url, rule, count=1):
        deadline = time.monotonic() + 60
        while next(r for r in control(url, "faults", method="GET")["rules"] if r["id"] == rule)["fired"] < count:
            self.assertLess(time.monotonic(), deadline, "the request never reached the fake")
            time.sleep(0.05)

    def token_trickled(self):
        rule = self.hold(STACK.sso, {"operation": "CreateToken", "action": "trickle", "seconds": 5, "times": 100})
        flow = self.request("sso_start", {"startUrl": START_URL, "ssoRegion": "us-east-1", "mode": "deviceCode"})
        self.driver.call("sso_poll", {"ssoFlowId": flow["ssoFlowId"]})
        return STACK.sso, rule

    def get_stalled(self):
        account = self.add_account()
        rule = self.hold(STACK.s3, {"operation": "GetObject", "action": "stall", "seconds": 3600, "then": "drop"})
        folder = os.path.join(self.home, "downloads")
        os.makedirs(folder)
        grant = self.pick("fs_pick_download_dir", [folder])["grantId"]
        self.request("transfers_enqueue_download", {
            "accountContextId": account, "bucket": "home", "keys": ["held.bin"], "prefixes": [],
            "destination": grant, "onConflict": "Ask", "overwriteConfirmed": False})
        return STACK.s3, rule

    def put_held(self):
        account = self.add_account()
        rule = self.hold(STACK.s3, {"operation": "PutObject", "action": "stall", "seconds": 3600, "then": "drop"})
        path = os.path.join(self.home, "up.bin")
        with open(path, "wb") as f:
            f.write(b"y" * 4096)
        grants = self.pick("fs_pick_upload_files", [path])
        self.request("transfers_enqueue_upload", {
            "accountContextId": account, "bucket": "home", "keyPrefix": "up/",
            "sources": [g["grantId"] for g in grants], "onConflict": "Ask", "overwriteConfirmed": False})
        return STACK.s3, rule

    def journals(self):
        return glob.glob(os.path.join(self.home, "data", "com.quorvane.desktop", "transfers", "*.jsonl"))

    def parts_held(self):
        account = self.add_account()
        self.transfers = self.driver.call("transfers_subscribe", channel=True)
        self.assertIn("ok", self.driver.answer(self.transfers))
        # Every part is held, so several are in flight when the quit cancels the upload.
        rule = self.hold(STACK.s3, {"operation": "UploadPart", "action": "stall", "seconds": 3600, "then": "drop",
                                    "times": 100})
        path = os.path.join(self.home, "big.bin")
        with open(path, "wb") as f:
            f.write(b"z" * (40 << 20))
        grants = self.pick("fs_pick_upload_files", [path])
        self.request("transfers_enqueue_upload", {
            "accountContextId": account, "bucket": "home", "keyPrefix": "up/",
            "sources": [g["grantId"] for g in grants], "onConflict": "Ask", "overwriteConfirmed": False})
        return STACK.s3, rule

    def listing_stalled(self):
        account = self.add_account()
        rule = self.hold(STACK.s3, {"operation": "ListObjectsV2", "action": "stall", "seconds": 3600, "then": "drop"})
        self.driver.call("objects_list", {"accountContextId": account, "bucket": "home", "prefix": ""}, channel=True)
        return STACK.s3, rule

    def copy_held(self):
        account = self.add_account()
        rule = self.hold(STACK.s3, {"operation": "CopyObject", "action": "stall", "seconds": 3600, "then": "drop"})
        plan = self.request("transfers_plan_copy", {
            "operation": "Copy",
            "source": {"accountContextId": account, "bucket": "home", "basePrefix": "", "keys": ["held.bin"],
                       "prefixes": []},
            "destination": {"accountContextId": account, "bucket": "away", "keyPrefix": ""}})
        self.request("transfers_enqueue_copy", {"copyPlanId": plan["copyPlanId"], "onConflict": "Skip",
                                                "overwriteConfirmed": False, "moveConfirmed": False})
        return STACK.s3, rule

    def test_quit_ends_within_fifteen_seconds_whatever_is_in_flight(self):
        for name in ("token_trickled", "get_stalled", "put_held", "listing_stalled", "copy_held"):
            with self.subTest(name):
                if name != "token_trickled":
                    self.tearDown()
                    self.setUp()
                url, rule = getattr(self, name)()
                self.wait_fired(url, rule)
                began = time.monotonic()
                status = self.driver.quit(timeout=120)
                took = time.monotonic() - began
                stderr = "".join(self.driver.stderr)
                self.assertLess(took, quit_deadline(), stderr[-3000:])
                # Under the leak checker a request left suspended at exit fails the exit.
                self.assertEqual(status, 0, leak_report(stderr) or stderr[-3000:])
                self.assertNotIn("LeakSanitizer", stderr)
                # A transfer the quit cuts off has not failed: it resumes at the next start.
                self.assertNotIn("a transfer failed", stderr)

    def test_quit_while_a_sign_in_waits_for_its_redirect(self):
        started = self.request("sso_start", {"startUrl": START_URL, "ssoRegion": "us-east-1"})
        self.assertEqual(started["flow"], "AuthorizationCode")
        query = dict(urllib.parse.parse_qsl(urllib.parse.urlsplit(started["verificationUri"]).query))
        port = urllib.parse.urlsplit(query["redirect_uri"]).port
        socket.create_connection(("127.0.0.1", port), timeout=10).close()
        began = time.monotonic()
        status = self.driver.quit(timeout=120)
        took = time.monotonic() - began
        stderr = "".join(self.driver.stderr)
        self.assertLess(took, quit_deadline(), stderr[-3000:])
        self.assertEqual(status, 0, leak_report(stderr) or stderr[-3000:])
        self.assertNotIn("Sanitizer", stderr)

    def test_quit_with_parts_of_a_multipart_upload_in_flight(self):
        url, rule = self.parts_held()
        self.wait_fired(url, rule, count=2)
        self.assertEqual(len(self.journals()), 1)
        began = time.monotonic()
        status = self.driver.quit(timeout=120)
        took = time.monotonic() - began
        stderr = "".join(self.driver.stderr)
        self.assertLess(took, scaled(15), stderr[-3000:])
        self.assertEqual(status, 0, leak_report(stderr) or stderr[-3000:])
        self.assertNotIn("Sanitizer", stderr)
        # A quit is no failure and no cancel by the user: the upload resumes at the next start.
        self.assertEqual(len(self.journals()), 1, stderr[-3000:])
        states = []
        while (line := self.driver.lines.get(timeout=scaled(10))) is not None:
            event = line.get("event") if line.get("id") == self.transfers else None
            if event and event["event"] == "StateChanged":
                states.append(event["state"])
        self.assertNotIn("Failed", states, stderr[-3000:])


class QuitWhileSyncPartsHeld(SyncDriverCase, unittest.TestCase):
    def setUp(self):
        control(STACK.s3, "reset")
        self.make_home()

    def tearDown(self):
        self.remove_home()

    def test_quit_with_parts_of_a_sync_upload_in_flight(self):
        self.start(STACK.s3, KEY, SECRET, sts=STACK.sts)
        rule = control(STACK.s3, "faults", {"operation": "UploadPart", "action": "stall", "seconds": 3600,
                                            "then": "drop", "times": 100})["ids"][0]
        folder = self.folder("root")
        write_file(os.path.join(folder, "big.bin"), b"s" * (40 << 20))
        job = self.create(folder, direction="Upload")
        self.assertIn("ok", self.request("sync_jobs_run_now", {"jobId": job}))
        QuitWhileHeld.wait_fired(self, STACK.s3, rule, count=2)
        began = time.monotonic()
        status = self.driver.quit(timeout=120)
        took = time.monotonic() - began
        stderr = "".join(self.driver.stderr)
        self.assertLess(took, scaled(15), stderr[-3000:])
        self.assertEqual(status, 0, leak_report(stderr) or stderr[-3000:])
        self.assertNotIn("Sanitizer", stderr)


if __name__ == "__main__":
    unittest.main()
