"""Sync jobs end to end through build/quorvane-ipc: the refusals of each command in order, the
exact sync-jobs.json in the data directory, files that are set aside or left alone, the 50-job
limit, a failed write, overlap across accounts and links, what an edit and a removal do to the
job's files, and log pages. Accounts come from our fake stack's STS (two keys of one AWS
account, one of another). Runs inside a private D-Bus session with gnome-keyring."""

import json
import os
import re
import shutil
import unittest

from fake_peer import FakeStack
from ipc_driver import Driver
from sync_support import SyncHome

BINARY = os.environ["QV_IPC_DRIVER"]

KEYS = [("AKIASYNCSYNCSYNCAAAA", "sync-secret-a", "111122223333"),
        ("AKIASYNCSYNCSYNCBBBB", "sync-secret-b", "111122223333"),
        ("AKIASYNCSYNCSYNCCCCC", "sync-secret-c", "444455556666")]
JOB_ID = re.compile(r"^sync-[0-9a-f]{32}$")
UNREADABLE = ("The saved sync jobs could not be read, so they were not changed. Restart Quorvane, or move "
              "sync-jobs.json out of Quorvane's data folder to start without them.")
NEWER = ("The saved sync jobs were written by a newer version of Quorvane, so they were not changed. "
         "Update Quorvane to edit them.")
FOLDER_TAKEN = ("Another sync job already covers that folder, or a folder inside it. Choose a folder outside it, "
                "or edit that job instead.")
LOCATION_TAKEN = ("Another sync job already covers that location in the bucket. Choose a different prefix, or "
                  "edit that job instead.")
INTERVAL = ("Sync runs at most once every 60 seconds and at least once every 86400 seconds "
            "(1 minute to 24 hours).")


def gone(job_id):
    return {"kind": "InvalidInput", "field": "jobId",
            "message": "Sync job %s no longer exists. Reload the sync list." % job_id}


def stored_job(job_id, folder, prefix="p/", bucket="home", account="acct-x", **extra):
    job = {"jobId": job_id, "accountContextId": account, "bucket": bucket, "prefix": prefix, "folder": folder,
           "direction": "TwoWay", "intervalSecs": 300, "enabled": True, "createdAt": 1700000000000}
    job.update(extra)
    return job


STACK = None


def setUpModule():
    global STACK
    STACK = FakeStack({"keys": [{"access_key": k, "secret_key": s, "account": a,
                                 "arn": "arn:aws:iam::%s:user/sync" % a} for k, s, a in KEYS],
                       "buckets": [{"name": "home"}]})


def tearDownModule():
    STACK.stop()


class SyncJobs(SyncHome, unittest.TestCase):
    def setUp(self):
        self.make_home()

    def tearDown(self):
        self.remove_home()

    # The driver and its helpers.
    def start(self):
        env = {"DBUS_SESSION_BUS_ADDRESS": os.environ.get("DBUS_SESSION_BUS_ADDRESS", ""), "QV_LOG": "warn,quorvane_core=debug"}
        self.driver = Driver(BINARY, self.home, args=["--sts-endpoint", STACK.sts], env=env)

    def restart(self):
        self.assertEqual(self.driver.quit(), 0)
        self.start()

    def log(self):
        self.driver.quit()
        return "".join(self.driver.stderr)

    def account(self, index, connect=True):
        key, secret, _ = KEYS[index]
        added = self.driver.request("accounts_add", {
            "source": "AccessKey", "displayName": "Sync %d" % index, "region": "us-east-1",
            "credentials": {"accessKeyId": key, "secretAccessKey": secret},
            "endpoint": {"url": STACK.s3, "forcePathStyle": True}})
        self.assertIn("ok", added, added)
        account = added["ok"]["accountContextId"]
        if connect:
            self.assertIn("ok", self.driver.request("accounts_connect", {"accountContextId": account}))
        return account

    def folder(self, *parts):
        path = os.path.join(self.folders, *parts)
        os.makedirs(path, exist_ok=True)
        return path

    def grant(self, path, cmd="fs_pick_sync_folder"):
        call_id = self.driver.call(cmd)
        self.driver.send({"pick": [path]})
        return self.driver.answer(call_id)["ok"]["grantId"]

    def create(self, account, grant, **fields):
        request = {"accountContextId": account, "bucket": "home", "prefix": "p/", "folder": grant,
                   "direction": "TwoWay", "intervalSecs": 300, "enabled": True}
        request.update(fields)
        return self.driver.request("sync_jobs_create", request)

    def jobs_file(self):
        return os.path.join(self.data, "sync-jobs.json")

    def plant(self, text):
        with open(self.jobs_file(), "w") as f:
            f.write(text)

    def read_jobs_file(self):
        with open(self.jobs_file()) as f:
            return f.read()

    def job_dir(self, job_id):
        return os.path.join(self.data, "sync", job_id)

    def plant_job_files(self, job_id, names):
        os.makedirs(self.job_dir(job_id), exist_ok=True)
        for name in names:
            with open(os.path.join(self.job_dir(job_id), name), "w") as f:
                f.write("{}\n")

    # The tests.
    def test_create_refuses_in_its_order_and_stores_the_exact_file(self):
        self.start()
        account = self.account(0, connect=False)
        folder = self.folder("photos")
        grant = self.grant(folder)
        read_grant = self.grant(folder, "fs_pick_upload_folder")
        cases = [
            (dict(intervalSecs=59, accountContextId="acct-unknown"), ("InvalidInput", "intervalSecs", INTERVAL)),
            (dict(intervalSecs=86401), ("InvalidInput", "intervalSecs", INTERVAL)),
            (dict(intervalSecs=0), ("InvalidInput", "intervalSecs", INTERVAL)),
            (dict(bucket="a..b", accountContextId="acct-unknown"), ("InvalidInput", "bucket", "That is not a valid bucket name.")),
            (dict(prefix="a\nb", accountContextId="acct-unknown"),
             ("InvalidInput", "prefix", "Must not contain NUL, carriage return or line feed characters.")),
            (dict(accountContextId="acct-unknown", folder="grt-nothing"),
             ("UnknownAccountContext", None, "That account is not configured. Reload the account list.")),
            (dict(folder="grt-nothing"),
             ("PathRejected", None, "That location was not chosen by the user. Pick the file or folder again.")),
            (dict(folder=read_grant),
             ("PathRejected", None, "That location was not chosen by the user. Pick the file or folder again.")),
        ]
        for fields, (kind, field, message) in cases:
            err = self.create(account, grant, **fields)["err"]
            self.assertEqual((err["kind"], err.get("field"), err["message"]), (kind, field, message), fields)
        self.assertFalse(os.path.exists(self.jobs_file()))
        refused = self.driver.request("sync_jobs_create", {"accountContextId": account, "bucket": "home"})
        self.assertIsInstance(refused["err"], str)

        # An account that is configured but not connected may have jobs; the bounds are accepted.
        created = self.create(account, grant, intervalSecs=60, prefix="", enabled=False)["ok"]
        self.assertEqual(list(created.keys()), ["jobId", "accountContextId", "bucket", "prefix", "folderPath",
                                                "direction", "intervalSecs", "enabled", "createdAt", "status"])
        self.assertRegex(created["jobId"], JOB_ID)
        self.assertEqual(created["status"], {
            "jobId": created["jobId"], "state": "Disabled", "waitingReason": None, "lastRunStartedAt": None,
            "lastRunFinishedAt": None, "lastSuccessAt": None, "nextRunAt": None, "pending": 0, "inFlight": 0,
            "failedFiles": 0, "conflicts": 0, "lastError": None})
        second = self.create(account, self.grant(self.folder("music")), intervalSecs=86400, bucket="other")["ok"]
        self.assertEqual(second["status"]["state"], "Idle")
        expected = {"version": 1, "jobs": [
            {"jobId": created["jobId"], "accountContextId": account, "bucket": "home", "prefix": "",
             "folder": folder, "direction": "TwoWay", "intervalSecs": 60, "enabled": False,
             "createdAt": created["createdAt"]},
            {"jobId": second["jobId"], "accountContextId": account, "bucket": "other", "prefix": "p/",
             "folder": os.path.join(self.folders, "music"), "direction": "TwoWay", "intervalSecs": 86400,
             "enabled": True, "createdAt": second["createdAt"]}]}
        self.assertEqual(self.read_jobs_file(), json.dumps(expected, indent=2) + "\n")
        listed = self.driver.request("sync_jobs_list")["ok"]
        self.assertEqual([j["jobId"] for j in listed], [created["jobId"], second["jobId"]])
        self.assertEqual(listed[0], created)
        log = self.log()
        self.assertIn("a sync job's account is configured but not connected kind=ExpiredToken", log)
        self.assertEqual(log.count("a sync job was created"), 2, log)

    def test_a_version_0_file_keeps_its_unknown_keys_and_a_restart_rewrites_nothing(self):
        folder = self.folder("a")
        job = stored_job("sync-1", folder, zebra=[1, {"q": None}], alpha="kept")
        text = json.dumps({"version": 0, "zz": {"n": 1}, "jobs": [job], "aa": False})
        self.plant(text)
        self.start()
        listed = self.driver.request("sync_jobs_list")["ok"]
        self.assertEqual(len(listed), 1)
        self.assertEqual(listed[0]["folderPath"], folder)
        self.assertNotIn("zebra", listed[0])
        self.restart()
        self.assertEqual(self.read_jobs_file(), text)
        account = self.account(0, connect=False)
        self.assertIn("ok", self.create(account, self.grant(self.folder("b"))))
        written = self.read_jobs_file()
        stored = json.loads(written)
        self.assertEqual(stored["version"], 1)
        self.assertEqual(list(stored.keys()), ["version", "jobs", "aa", "zz"])
        self.assertEqual(list(stored["jobs"][0].keys())[9:], ["alpha", "zebra"])
        self.assertEqual(stored["jobs"][0]["zebra"], [1, {"q": None}])
        self.assertEqual(json.dumps(stored, indent=2) + "\n", written)

    def test_malformed_and_oversized_files_are_set_aside_whole(self):
        for text in ['{"version": 1, "jobs": [{"jobId": "x"}]}', '{"version":1}' + " " * 524288]:
            with self.subTest(size=len(text)):
                self.plant(text)
                self.start()
                self.assertEqual(self.driver.request("sync_jobs_list")["ok"], [])
                kept = [n for n in os.listdir(self.data) if n.startswith("sync-jobs.json.corrupt-")]
                self.assertEqual(len(kept), 1, os.listdir(self.data))
                with open(os.path.join(self.data, kept[0])) as f:
                    self.assertEqual(f.read(), text)
                self.assertFalse(os.path.exists(self.jobs_file()))
                account = self.account(0, connect=False)
                self.assertIn("ok", self.create(account, self.grant(self.folder("a"))))
                self.driver.quit()
                self.driver = None
                shutil.rmtree(self.data)
                os.makedirs(self.data)

    def test_newer_and_unreadable_files_are_left_unchanged_and_every_edit_is_refused(self):
        folder = self.folder("a")
        newer = json.dumps({"version": 2, "jobs": [stored_job("sync-1", folder)]})
        self.plant(newer)
        self.start()
        self.check_every_edit_refused(NEWER, newer)
        self.driver.quit()

        # A file that cannot be read (here a directory in its place) is left alone.
        os.remove(self.jobs_file())
        os.makedirs(os.path.join(self.jobs_file(), "inside"))
        self.start()
        self.check_every_edit_refused(UNREADABLE, None)
        self.assertEqual(os.listdir(self.jobs_file()), ["inside"])
        self.assertIn("cannot read the sync jobs file", self.log())

    def check_every_edit_refused(self, message, text):
        account = self.account(0, connect=False)
        self.assertEqual(self.driver.request("sync_jobs_list")["ok"], [])
        created = self.create(account, self.grant(self.folder("fresh")))["err"]
        updated = self.driver.request("sync_jobs_update", {"jobId": "sync-1", "enabled": False})["err"]
        removed = self.driver.request("sync_jobs_remove", {"jobId": "sync-unknown"})["err"]
        for err in (created, updated, removed):
            self.assertEqual(err, {"kind": "Internal", "message": message})
        if text is not None:
            self.assertEqual(self.read_jobs_file(), text)

    def test_a_file_of_51_jobs_is_edited_and_shrunk_but_never_grown(self):
        jobs = [stored_job("sync-%d" % i, self.folder("f%d" % i), prefix="p%d/" % i) for i in range(51)]
        self.plant(json.dumps({"version": 1, "jobs": jobs}))
        self.start()
        account = self.account(0, connect=False)
        free = self.grant(self.folder("free"))
        # An overlap is reported before the limit.
        overlapping = self.create(account, self.grant(self.folder("f3", "inside")))["err"]
        self.assertEqual(overlapping["message"], FOLDER_TAKEN)
        self.assertEqual(self.create(account, free)["err"],
                         {"kind": "InvalidInput", "field": "jobs",
                          "message": "You can have at most 50 sync jobs. Remove one first."})
        self.assertEqual(self.driver.request("sync_jobs_update", {"jobId": "sync-7", "enabled": False})["ok"]["enabled"],
                         False)
        self.assertEqual(self.driver.request("sync_jobs_remove", {"jobId": "sync-0"}), {"id": self.driver.next_id - 1, "ok": None})
        self.assertEqual(len(json.loads(self.read_jobs_file())["jobs"]), 50)
        self.assertIn("err", self.create(account, free))

    def test_a_failed_write_changes_nothing(self):
        self.start()
        account = self.account(0, connect=False)
        job = self.create(account, self.grant(self.folder("a")))["ok"]
        before = self.read_jobs_file()
        os.makedirs(os.path.join(self.data, "sync-jobs.json.new"))
        grant = self.grant(self.folder("b"))
        self.assertEqual(self.create(account, grant, prefix="q/")["err"],
                         {"kind": "Internal", "message": "Could not save the sync jobs."})
        self.assertEqual(self.driver.request("sync_jobs_update", {"jobId": job["jobId"], "prefix": "z/"})["err"]["kind"],
                         "Internal")
        self.plant_job_files(job["jobId"], ["log.jsonl"])
        self.assertEqual(self.driver.request("sync_jobs_remove", {"jobId": job["jobId"]})["err"]["kind"], "Internal")
        self.assertTrue(os.path.exists(os.path.join(self.job_dir(job["jobId"]), "log.jsonl")))
        self.assertEqual(self.read_jobs_file(), before)
        self.assertEqual([j["prefix"] for j in self.driver.request("sync_jobs_list")["ok"]], ["p/"])
        self.assertIn("could not write the sync jobs", self.log())

    def test_overlap_across_contexts_of_one_aws_account_and_through_a_stored_link(self):
        real = self.folder("real", "photos")
        os.symlink(os.path.join(self.folders, "real"), os.path.join(self.folders, "alias"))
        self.plant(json.dumps({"version": 1, "jobs": [
            stored_job("sync-linked", os.path.join(self.folders, "alias", "photos"), account="acct-elsewhere")]}))
        self.start()
        a, b, c = self.account(0), self.account(1), self.account(2)
        inside = self.create(a, self.grant(self.folder("real", "photos", "2024")))["err"]
        self.assertEqual((inside["kind"], inside["reason"], inside["message"], inside["key"]),
                         ("PathRejected", "ReservedLocation", FOLDER_TAKEN, os.path.join(real, "2024")))
        self.assertIn("ok", self.create(a, self.grant(self.folder("real", "photos2")), prefix="photos"))
        same_aws = self.create(b, self.grant(self.folder("b")), prefix="photos2/")["err"]
        self.assertEqual(same_aws, {"kind": "InvalidInput", "field": "prefix", "message": LOCATION_TAKEN})
        self.assertIn("ok", self.create(c, self.grant(self.folder("c")), prefix="photos2/"))
        self.assertIn("ok", self.create(b, self.grant(self.folder("d")), prefix="photo/"))

    def test_an_edit_of_the_target_forgets_the_history_and_keeps_the_log_and_identity(self):
        self.start()
        account = self.account(0, connect=False)
        job = self.create(account, self.grant(self.folder("a")))["ok"]
        job_id = job["jobId"]
        files = ["baseline.json", "retry.json", "log.jsonl", "identity.json"]
        self.plant_job_files(job_id, files)
        before = self.read_jobs_file()
        self.assertEqual(self.driver.request("sync_jobs_update", {"jobId": job_id})["ok"], job)
        self.assertEqual(self.read_jobs_file(), before)
        cases = [
            ({"jobId": "sync-nope", "intervalSecs": 30}, ("InvalidInput", "intervalSecs")),
            ({"jobId": "sync-nope", "folder": "grt-none"}, ("PathRejected", None)),
            ({"jobId": "sync-nope"}, ("InvalidInput", "jobId")),
            ({"jobId": job_id, "bucket": "a..b"}, ("InvalidInput", "bucket")),
        ]
        for request, (kind, field) in cases:
            err = self.driver.request("sync_jobs_update", request)["err"]
            self.assertEqual((err["kind"], err.get("field")), (kind, field), request)
        for change in [{"direction": "Upload"}, {"intervalSecs": 600, "bucket": None},
                       {"folder": self.grant(self.folders + "/a/")}]:
            self.assertIn("ok", self.driver.request("sync_jobs_update", dict(jobId=job_id, **change)))
            self.assertEqual(sorted(os.listdir(self.job_dir(job_id))), sorted(files), change)
        edited = self.driver.request("sync_jobs_update", {"jobId": job_id, "prefix": "p", "enabled": False})["ok"]
        self.assertEqual((edited["prefix"], edited["direction"], edited["intervalSecs"], edited["enabled"]),
                         ("p", "Upload", 600, False))
        self.assertEqual(sorted(os.listdir(self.job_dir(job_id))), ["identity.json", "log.jsonl"])
        log = self.log()
        self.assertIn("reset a sync job's baseline and backoffs: it now points somewhere else", log)
        self.assertIn('a sync job was edited job_id="%s" baseline_reset=true' % job_id, log)
        self.assertEqual(log.count("a sync job was asked to run now"), 4, log)
        self.assertNotIn("could not reset", log)

    def test_remove_deletes_the_job_directory_without_following_a_link(self):
        outside = self.folder("outside")
        with open(os.path.join(outside, "keep.txt"), "w") as f:
            f.write("mine")
        self.plant(json.dumps({"version": 1, "jobs": [stored_job("sync-a", self.folder("a")),
                                                       stored_job("sync-b", self.folder("b"), prefix="q/"),
                                                       stored_job("sync-c", self.folder("c"), prefix="r/")]}))
        os.makedirs(os.path.join(self.data, "sync"))
        os.symlink(outside, self.job_dir("sync-a"))
        self.plant_job_files("sync-b", ["log.jsonl", "retry.json"])
        os.symlink(outside, os.path.join(self.job_dir("sync-b"), "link"))
        self.start()
        self.assertIsNone(self.driver.request("sync_jobs_run_now", {"jobId": "sync-b"})["ok"])
        for job_id in ["sync-a", "sync-b", "sync-c"]:
            self.assertIsNone(self.driver.request("sync_jobs_remove", {"jobId": job_id})["ok"], job_id)
            self.assertFalse(os.path.lexists(self.job_dir(job_id)))
        self.assertEqual(os.listdir(outside), ["keep.txt"])
        self.assertEqual(self.driver.request("sync_jobs_remove", {"jobId": "sync-a"})["err"], gone("sync-a"))
        self.assertEqual(self.driver.request("sync_jobs_remove", {"jobId": "../x"})["err"],
                         {"kind": "InvalidInput", "field": "jobId", "message": "That is not a sync job this build can read."})
        self.assertEqual(self.driver.request("sync_jobs_list")["ok"], [])
        log = self.log()
        self.assertNotIn("could not delete a removed sync job's state directory", log)

    def test_remove_does_not_follow_a_sync_folder_replaced_by_a_link(self):
        outside = self.folder("outside")
        os.makedirs(os.path.join(outside, "sync-a"))
        with open(os.path.join(outside, "sync-a", "keep.txt"), "w") as f:
            f.write("mine")
        os.symlink(outside, os.path.join(self.data, "sync"))
        self.plant(json.dumps({"version": 1, "jobs": [stored_job("sync-a", self.folder("a"))]}))
        self.start()
        self.assertIsNone(self.driver.request("sync_jobs_remove", {"jobId": "sync-a"})["ok"])
        self.assertEqual(self.driver.request("sync_jobs_list")["ok"], [])
        self.assertEqual(os.listdir(os.path.join(outside, "sync-a")), ["keep.txt"])
        self.assertIn("could not delete a removed sync job's state directory", self.log())

    def test_a_stored_job_whose_id_names_no_usable_folder_is_removed_without_touching_any_path(self):
        # Each id, were it joined onto the jobs' state folder, would reach something that must stay.
        ids = ["..", "../..", "a/b", "sync-keep/..", "with space", ""]
        jobs = [stored_job(job_id, self.folder("f%d" % n), prefix="p%d/" % n, enabled=n % 2 == 0)
                for n, job_id in enumerate(ids)]
        jobs.append(stored_job("sync-keep", self.folder("keep"), prefix="keep/"))
        self.plant(json.dumps({"version": 1, "jobs": jobs}))
        self.plant_job_files("sync-keep", ["log.jsonl"])
        self.plant_job_files("a/b", ["keep.txt"])
        self.plant_job_files("with space", ["keep.txt"])
        before = sorted(os.path.relpath(os.path.join(d, f), self.home)
                        for d, _, files in os.walk(self.home) for f in files if f != "sync-jobs.json")
        self.start()
        for job_id in ids:
            self.assertIsNone(self.driver.request("sync_jobs_remove", {"jobId": job_id}).get("ok", "refused"), job_id)
            left = [job["jobId"] for job in json.loads(self.read_jobs_file())["jobs"]]
            self.assertNotIn(job_id, left)
            self.assertNotIn(job_id, [job["jobId"] for job in self.driver.request("sync_jobs_list")["ok"]])
            # Gone now: the id is refused as before, not removed twice.
            self.assertEqual(self.driver.request("sync_jobs_remove", {"jobId": job_id})["err"],
                             {"kind": "InvalidInput", "field": "jobId",
                              "message": "That is not a sync job this build can read."}, job_id)
        self.assertEqual([job["jobId"] for job in self.driver.request("sync_jobs_list")["ok"]], ["sync-keep"])
        log = self.log()
        after = sorted(os.path.relpath(os.path.join(d, f), self.home)
                       for d, _, files in os.walk(self.home) for f in files if f != "sync-jobs.json")
        self.assertTrue(set(before) <= set(after), sorted(set(before) - set(after)))
        self.assertEqual(log.count("a sync job was removed"), len(ids), log)
        self.assertNotIn("could not delete a removed sync job's state directory", log)

    def test_log_pages_and_run_now_and_subscribe(self):
        self.plant(json.dumps({"version": 1, "jobs": [stored_job("sync-a", self.folder("a")),
                                                       stored_job("sync-off", self.folder("b"), prefix="q/",
                                                                  enabled=False)]}))
        os.makedirs(self.job_dir("sync-a"))
        lines = []
        for seq in [1, 2, 3, 1, 2]:
            lines.append(json.dumps({"seq": seq, "at": seq * 10, "jobId": "sync-a", "level": "Info",
                                     "kind": "Uploaded", "path": "f%d" % len(lines), "bytes": 3},
                                    separators=(",", ":")))
        with open(os.path.join(self.job_dir("sync-a"), "log.jsonl"), "w") as f:
            f.write("\n".join(lines[:3]) + "\n   \n" + "\n".join(lines[3:]))
        self.start()
        channel = self.driver.call("sync_subscribe", channel=True)
        statuses = self.driver.answer(channel)["ok"]
        self.assertEqual([(s["jobId"], s["state"]) for s in statuses], [("sync-a", "Idle"), ("sync-off", "Disabled")])

        def page(**request):
            return self.driver.request("sync_log_get", dict(jobId="sync-a", **request))

        for limit, message in [(0, "Ask for at least one log entry."), (501, "At most 500 log entries at a time.")]:
            for job_id in ["sync-a", "sync-missing"]:
                err = self.driver.request("sync_log_get", {"jobId": job_id, "limit": limit})["err"]
                self.assertEqual(err, {"kind": "InvalidInput", "field": "limit", "message": message})
        full = page(limit=500)["ok"]
        self.assertEqual([(e["seq"], e["path"]) for e in full],
                         [(3, "f2"), (2, "f1"), (2, "f4"), (1, "f0"), (1, "f3")])
        self.assertEqual(list(full[0].keys()), ["seq", "at", "jobId", "level", "kind", "path", "conflictPath", "bytes",
                                                "attempt", "nextRetryAt", "error", "counts"])
        self.assertEqual([e["seq"] for e in page(limit=2, beforeSeq=3)["ok"]], [2, 2])
        self.assertEqual(page(limit=1, beforeSeq=0)["ok"], [])
        self.assertEqual([e["seq"] for e in page(limit=1, beforeSeq=None)["ok"]], [3])
        self.assertEqual(self.driver.request("sync_log_get", {"jobId": "sync-off", "limit": 5})["ok"], [])
        self.assertEqual(self.driver.request("sync_log_get", {"jobId": "sync-gone", "limit": 5})["err"], gone("sync-gone"))

        self.assertIsNone(self.driver.request("sync_jobs_run_now", {"jobId": "sync-off"})["ok"])
        self.assertEqual(self.driver.request("sync_jobs_run_now", {"jobId": ""})["err"], gone(""))
        self.assertIsNone(self.driver.request("sync_jobs_run_now", {"jobId": "sync-a"})["ok"])
        log = self.log()
        self.assertIn('a disabled sync job was asked to run job_id="sync-off"', log)
        self.assertIn('a sync job was asked to run now job_id="sync-a"', log)
        self.assertIn("skipped unreadable lines in a sync job's log skipped=1", log)


if __name__ == "__main__":
    unittest.main()
