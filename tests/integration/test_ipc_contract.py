"""Every reply, error and event the core sends over a run through most commands, held against
the shapes the front end declares for them (frontend/src/ipc/commandMap.ts and types.ts). Runs
on our fake stack inside a private D-Bus session with gnome-keyring, like the browsing suite."""

import os
import shutil
import time
import unittest

from fake_peer import FakeStack, control
from ipc_contract import load_schema, problems
from ipc_driver import Driver, temp_home

BINARY = os.environ["QV_IPC_DRIVER"]

KEY, SECRET, ACCOUNT = "AKIACONTRACTCONTRACT", "contract-secret-0001", "111122223333"


class Stack(FakeStack):
    def __init__(self):
        super().__init__({
            "keys": [{"access_key": KEY, "secret_key": SECRET, "account": ACCOUNT,
                      "arn": "arn:aws:iam::111122223333:user/contract"}],
            "buckets": [{"name": "home"}, {"name": "ver", "versioning": "Enabled"}],
        })
        for key in ("photo.jpg", "docs/a.txt", "p/seed.txt"):
            control(self.s3, "s3/objects", {"bucket": "home", "key": key, "body": "data"})
        control(self.s3, "s3/objects", {"bucket": "ver", "key": "kept.txt", "body": "v1"})


class CheckedDriver:
    """One driver whose every line is kept, with the command each call id stands for."""

    def __init__(self, driver):
        self.driver = driver
        self.commands = {}
        self.lines = []

    def call(self, cmd, request=None, channel=False):
        call_id = self.driver.call(cmd, request, channel)
        self.commands[call_id] = cmd
        return call_id

    def wait(self, done, timeout=120):
        deadline = time.monotonic() + timeout
        while not done():
            if time.monotonic() > deadline:
                raise AssertionError("the driver went quiet")
            self.lines.append(self.driver.read(timeout=timeout))

    def answer(self, call_id):
        self.wait(lambda: any(l.get("id") == call_id and ("ok" in l or "err" in l) for l in self.lines))
        return next(l for l in self.lines if l.get("id") == call_id and ("ok" in l or "err" in l))

    def ok(self, cmd, request=None, channel=False):
        line = self.answer(self.call(cmd, request, channel))
        assert "ok" in line, line
        return line["ok"]

    def events(self, call_id):
        return [l["event"] for l in self.lines if l.get("id") == call_id and "event" in l]

    def pick(self, cmd, paths):
        call_id = self.call(cmd)
        self.driver.send({"pick": paths})
        return self.answer(call_id)["ok"]


class ContractSuite(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.schema = load_schema()
        cls.stack = Stack()

    @classmethod
    def tearDownClass(cls):
        cls.stack.stop()

    def setUp(self):
        self.home = temp_home()
        env = {"DBUS_SESSION_BUS_ADDRESS": os.environ.get("DBUS_SESSION_BUS_ADDRESS", "")}
        self.d = CheckedDriver(Driver(BINARY, self.home, args=["--sts-endpoint", self.stack.sts], env=env))

    def tearDown(self):
        self.d.driver.kill()
        shutil.rmtree(self.home, ignore_errors=True)

    def mismatches(self):
        found = []
        for line in self.d.lines:
            cmd = self.d.commands.get(line.get("id"))
            if cmd is None:
                continue
            if "ok" in line:
                found += problems(self.schema["commands"][cmd]["reply"], line["ok"], f"{cmd} reply")
            elif "err" in line and not isinstance(line["err"], str):
                found += problems(self.schema["error"], line["err"], f"{cmd} error")
            elif "event" in line:
                found += problems(self.schema["commands"][cmd]["event"], line["event"],
                                  f"{cmd} event {line['event'].get('event')}")
        return found

    def test_replies_errors_and_events_match_the_declared_shapes(self):
        d, s3 = self.d, self.stack.s3
        d.ok("app_info")
        d.ok("settings_get")
        d.ok("accounts_list_profiles")
        account = d.ok("accounts_add", {
            "source": "AccessKey", "displayName": "Contract", "region": "us-east-1",
            "credentials": {"accessKeyId": KEY, "secretAccessKey": SECRET},
            "endpoint": {"url": s3, "forcePathStyle": True}})["accountContextId"]
        d.ok("accounts_connect", {"accountContextId": account})
        d.ok("accounts_set_locations", {"accountContextId": account, "locations": [
            {"locationId": None, "bucket": "home", "prefix": "docs/", "region": None}]})
        d.ok("accounts_list")

        folder = os.path.join(self.home, "files")
        os.makedirs(folder)
        with open(os.path.join(folder, "up.txt"), "w") as f:
            f.write("up")
        drops = d.call("fs_subscribe_drops", channel=True)
        d.answer(drops)
        d.driver.send({"drop": [os.path.join(folder, "up.txt"), folder]})
        d.wait(lambda: d.events(drops))
        transfers = d.call("transfers_subscribe", channel=True)
        d.answer(transfers)
        syncs = d.call("sync_subscribe", channel=True)
        d.answer(syncs)

        d.ok("buckets_list", {"accountContextId": account})
        d.ok("buckets_get_versioning", {"accountContextId": account, "bucket": "ver"})
        listing = d.call("objects_list", {"accountContextId": account, "bucket": "home", "prefix": "",
                                          "delimiter": "/"}, channel=True)
        d.wait(lambda: any(e["event"] == "Done" for e in d.events(listing)))
        d.ok("objects_head", {"accountContextId": account, "bucket": "home", "key": "photo.jpg"})
        missing = d.answer(d.call("objects_head", {"accountContextId": account, "bucket": "home", "key": "gone"}))
        self.assertIn("err", missing)
        d.ok("objects_presign_get", {"accountContextId": account, "bucket": "home", "key": "photo.jpg",
                                     "expiresInSecs": 60})

        d.ok("objects_list_versions", {"accountContextId": account, "bucket": "ver", "key": "kept.txt"})
        plan = d.ok("objects_delete_plan", {"accountContextId": account, "bucket": "ver",
                                            "selection": {"mode": "Current", "keys": ["kept.txt"], "prefixes": []}})
        deleting = d.call("objects_delete_execute", {"deletePlanId": plan["deletePlanId"],
                                                     "confirmation": plan["confirmationPhrase"]}, channel=True)
        d.wait(lambda: any(e["event"] in ("Done", "Failed") for e in d.events(deleting)))
        deleted = d.call("objects_list_deleted", {"accountContextId": account, "bucket": "ver", "prefix": ""},
                         channel=True)
        d.wait(lambda: any(e["event"] == "Done" for e in d.events(deleted)))

        target = d.pick("fs_pick_download_dir", [folder])
        queued = d.ok("transfers_enqueue_download", {
            "accountContextId": account, "bucket": "home", "keys": ["photo.jpg"], "prefixes": [],
            "destination": target["grantId"], "onConflict": "Ask", "overwriteConfirmed": False})
        finished = lambda: [e for e in d.events(transfers) if e["event"] == "StateChanged"
                            and e["transferId"] == queued[0]["transferId"] and e["state"] == "Completed"]
        d.wait(finished)
        d.ok("transfers_plan_copy", {
            "operation": "Copy",
            "source": {"accountContextId": account, "bucket": "home", "basePrefix": "", "keys": [],
                       "prefixes": ["docs/"]},
            "destination": {"accountContextId": account, "bucket": "ver", "keyPrefix": "copied/"}})

        synced = os.path.join(self.home, "synced")
        os.makedirs(synced)
        grant = d.pick("fs_pick_sync_folder", [synced])
        job = d.ok("sync_jobs_create", {"accountContextId": account, "bucket": "home", "prefix": "p/",
                                        "folder": grant["grantId"], "direction": "TwoWay", "intervalSecs": 300,
                                        "enabled": True})["jobId"]
        d.ok("sync_jobs_list")
        d.ok("sync_jobs_run_now", {"jobId": job})
        d.wait(lambda: any(e["event"] == "LogAppended" and e["entry"]["kind"] == "CycleFinished"
                           for e in d.events(syncs)))
        d.ok("sync_log_get", {"jobId": job, "beforeSeq": None, "limit": 50})
        d.ok("accounts_remove", {"accountContextId": account})

        self.maxDiff = None
        self.assertEqual(self.mismatches(), [])
        self.assertEqual(d.driver.quit(), 0)


class CheckerSuite(unittest.TestCase):
    """The check itself, on a small declared shape."""

    SHAPE = {"object": {
        "id": {"shape": {"type": "string"}, "optional": False},
        "size": {"shape": {"anyOf": [{"type": "number"}, {"type": "null"}]}, "optional": False},
        "tag": {"shape": {"type": "string"}, "optional": True},
        "state": {"shape": {"anyOf": [{"const": "On"}, {"const": "Off"}]}, "optional": False},
        "rows": {"shape": {"array": {"type": "boolean"}}, "optional": False},
    }, "open": False}

    def test_each_difference_is_named_by_its_path(self):
        good = {"id": "a", "size": None, "state": "On", "rows": [True]}
        cases = [
            ("fits", good, []),
            ("optional given", {**good, "tag": "t"}, []),
            ("renamed", {"ident": "a", "size": 1, "state": "On", "rows": []},
             ["$.id: missing", "$.ident: not declared"]),
            ("renamed optional", {**good, "tags": "t"}, ["$.tags: not declared"]),
            ("missing", {"id": "a", "state": "On", "rows": []}, ["$.size: missing"]),
            ("wrong type", {**good, "size": "1"}, ["$.size: expected number, got string \"1\""]),
            ("bool is no number", {**good, "size": True}, ["$.size: expected number, got boolean true"]),
            ("unknown name", {**good, "state": "Half"}, ["$.state: expected \"On\", got \"Half\""]),
            ("array item", {**good, "rows": [True, 0]}, ["$.rows[1]: expected boolean, got number 0"]),
            ("not an object", [], ["$: expected an object, got array"]),
        ]
        for what, value, expected in cases:
            with self.subTest(what):
                self.assertEqual(problems(self.SHAPE, value), expected)


if __name__ == "__main__":
    unittest.main()
