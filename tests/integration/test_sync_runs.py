"""Sync jobs run by the scheduler, end to end through build/quorvane-ipc against our S3 fake: the
first pass 5 to 6 seconds after start, the accounts of enabled jobs connected on their own after a
restart (tried again while the network is not up yet, not when the credentials are refused), a
disabled job that never runs, a missing bucket that ends
in Error, a folder swapped for a link that is never followed, and a quit in the middle of a cycle
that still finishes it and saves its retry table. Runs inside a private D-Bus session with
gnome-keyring."""

import calendar
import json
import os
import re
import socket
import threading
import time
import unittest
import urllib.parse

from deadlines import scaled
from fake_peer import FakeStack, control
from sync_support import SyncDriverCase, read_file, write_file

KEY = ("AKIASYNCRUNSRUNSAAAA", "sync-runs-secret", "111122223333")
STARTED = re.compile(r"^(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d)\.(\d{6})Z\s+INFO\s+quorvane_core::sync::engine: "
                     r"the sync scheduler started")
RETRIED = "a start-up connect could not reach the network; it is tried again"
STACK = None


def setUpModule():
    global STACK
    STACK = FakeStack({"keys": [{"access_key": KEY[0], "secret_key": KEY[1], "account": KEY[2],
                                 "arn": "arn:aws:iam::%s:user/sync" % KEY[2]}],
                       "buckets": [{"name": "home"}]})


def tearDownModule():
    STACK.stop()


class LateEndpoint:
    """A loopback port that refuses every connection, as a network that is not up yet does,
    until `open` relays it to `target`."""

    def __init__(self, target):
        parts = urllib.parse.urlsplit(target)
        self.target = (parts.hostname, parts.port)
        # Bound but not listening: a connect is refused at once.
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.url = "http://127.0.0.1:%d" % self.sock.getsockname()[1]

    def open(self):
        self.sock.listen(16)
        threading.Thread(target=self._accept, daemon=True).start()

    def close(self):
        self.sock.close()

    def _accept(self):
        while True:
            try:
                client, _ = self.sock.accept()
            except OSError:
                return
            upstream = socket.create_connection(self.target)
            for source, sink in ((client, upstream), (upstream, client)):
                threading.Thread(target=self._pipe, args=(source, sink), daemon=True).start()

    @staticmethod
    def _pipe(source, sink):
        try:
            while data := source.recv(65536):
                sink.sendall(data)
            sink.shutdown(socket.SHUT_WR)
        except OSError:
            pass


def unix_ms(stamp, micros):
    return calendar.timegm(time.strptime(stamp, "%Y-%m-%dT%H:%M:%S")) * 1000 + int(micros) // 1000


class SyncRuns(SyncDriverCase, unittest.TestCase):
    def setUp(self):
        control(STACK.s3, "reset")
        self.make_home()

    def tearDown(self):
        self.remove_home()

    # The driver and its helpers.
    def start(self):
        key, secret, _ = KEY
        super().start(STACK.s3, key, secret, sts=STACK.sts, name="Sync runs")

    def listings(self, prefix):
        return [r for r in STACK.requests("ListObjectsV2")
                if urllib.parse.parse_qs(r["query"]).get("prefix", [""])[0] == prefix]

    def account_status(self):
        accounts = self.request("accounts_list")["ok"]
        return next(a["status"] for a in accounts if a["accountContextId"] == self.account)

    def retries(self):
        return sum(RETRIED in line for line in self.driver.stderr)

    def wait_log(self, done):
        deadline = time.monotonic() + scaled(60)
        while not done():
            self.assertLess(time.monotonic(), deadline, "".join(self.driver.stderr)[-3000:])
            self.drain(0.05)

    def quit_and_relaunch_with(self, name, args):
        """A job on folder and prefix `name` of an account that connected, then a restart with
        `args` for the driver, with an object that came meanwhile."""
        self.start()
        job = self.create(self.folder(name), prefix=name + "/", intervalSecs=86400)
        self.assertEqual(self.wait_state(job, ["Idle", "Waiting", "Error"])["state"], "Idle")
        self.assertEqual(self.driver.quit(), 0)
        control(STACK.s3, "s3/objects", {"bucket": "home", "key": name + "/report.txt", "body": "written elsewhere"})
        self.launch(args)
        return job

    def scheduler_started_ms(self):
        for line in self.driver.stderr:
            found = STARTED.match(line)
            if found:
                return unix_ms(found.group(1), found.group(2))
        self.fail("the scheduler never said it started")

    # The tests.
    def test_the_first_pass_comes_five_to_six_seconds_after_start_and_a_disabled_job_never_runs(self):
        self.start()
        on = self.create(self.folder("on", ["a.txt"]), prefix="on/", direction="Upload", intervalSecs=86400)
        created_ms = time.time() * 1000
        off = self.create(self.folder("off", ["b.txt"]), prefix="off/", enabled=False)
        self.assertIsNone(self.request("sync_jobs_run_now", {"jobId": off})["ok"])
        scanning = self.wait_state(on, ["Scanning"])
        self.wait_state(on, ["Idle", "Waiting", "Error"])
        # The first pass comes 5 to 6 s after the scheduler starts, whatever the interval; a job
        # made later (a slow machine) is taken by the pass after it, a second later. The run's own
        # steps before its cycle add a little.
        started_ms = self.scheduler_started_ms()
        waited = scanning["lastRunStartedAt"] - started_ms
        self.assertGreaterEqual(waited, 5000)
        self.assertLess(scanning["lastRunStartedAt"], max(started_ms + 6000, created_ms + 1000) + 2000)
        kinds = [e["kind"] for e in self.entries(on)]
        self.assertEqual(kinds[0], "CycleStarted")
        self.assertIn("CycleFinished", kinds)
        self.assertEqual(len(self.listings("on/")), 1)
        # Passes go on every second; the disabled job is published once and never touched.
        self.drain(3)
        self.assertEqual(self.statuses(off), [{
            "jobId": off, "state": "Disabled", "waitingReason": None, "lastRunStartedAt": None,
            "lastRunFinishedAt": None, "lastSuccessAt": None, "nextRunAt": None, "pending": 0, "inFlight": 0,
            "failedFiles": 0, "conflicts": 0, "lastError": None}])
        self.assertEqual(self.entries(off), [])
        self.assertEqual(self.listings("off/"), [])
        self.assertFalse(os.path.exists(self.job_file(off, "log.jsonl")))
        self.assertEqual(len(self.listings("on/")), 1)

    def test_a_missing_bucket_ends_the_job_in_error_with_no_next_run(self):
        self.start()
        job = self.create(self.folder("photos", ["a.txt"]), bucket="no-such-bucket")
        final = self.wait_state(job, ["Idle", "Waiting", "Error"])
        self.assertEqual(final["state"], "Error", final)
        self.assertIsNone(final["waitingReason"])
        self.assertIsNone(final["nextRunAt"])
        self.assertEqual(final["lastError"]["kind"], "NoSuchBucket", final)
        failed = [e for e in self.entries(job) if e["kind"] == "CycleFailed"]
        self.assertEqual(len(failed), 1)
        self.assertEqual(failed[0]["level"], "Error")
        self.assertEqual(failed[0]["error"], final["lastError"])
        with open(self.job_file(job, "log.jsonl")) as f:
            self.assertEqual(json.loads(f.read().splitlines()[-1])["kind"], "CycleFailed")
        self.drain(2)
        self.assertEqual(len(failed), len([e for e in self.entries(job) if e["kind"] == "CycleFailed"]))

    def test_a_folder_swapped_for_a_link_waits_and_nothing_is_listed_or_written(self):
        control(STACK.s3, "s3/objects", {"bucket": "home", "key": "ph/remote.txt", "body": "from the bucket"})
        self.start()
        photos = self.folder("photos", ["mine.txt"])
        elsewhere = self.folder("elsewhere", ["keep.txt"])
        job = self.create(photos, prefix="ph/", enabled=False)
        os.rename(photos, photos + ".old")
        os.symlink(elsewhere, photos)
        updated = self.request("sync_jobs_update", {"jobId": job, "enabled": True})
        self.assertIn("ok", updated, updated)
        final = self.wait_state(job, ["Idle", "Waiting", "Error"])
        self.assertEqual(final["state"], "Waiting", final)
        self.assertEqual(final["waitingReason"], "FolderUnavailable")
        self.assertEqual(final["lastError"], {
            "kind": "PathRejected", "key": photos, "reason": "ReservedLocation",
            "message": "This sync job's folder is unavailable: it now points somewhere else. Quorvane will not "
                       "follow it. Nothing has been changed on either side, and the job will run again once the "
                       "folder is back."})
        self.assertEqual(final["nextRunAt"] - final["lastRunFinishedAt"], 300000)
        self.assertEqual(sorted(os.listdir(elsewhere)), ["keep.txt"])
        self.assertEqual(self.listings("ph/"), [])
        self.assertEqual([r for r in STACK.requests("PutObject")], [])
        self.assertEqual(self.entries(job), [])
        log = "".join(self.driver.stderr)
        self.assertIn("a sync job's folder no longer resolves to the path it was granted; not following it", log)

    def test_only_the_jobs_that_hold_another_jobs_folder_or_place_fail_and_the_rest_run(self):
        self.start()
        made = {}
        for name, path, prefix in [("a", "top/a", "a/"), ("b", "top/b", "b/"), ("twin", "twin", "t/"),
                                   ("outer", "outer", "top/"), ("whole", "whole", "w/"), ("other", "other", "o/")]:
            folder = self.folder(path)
            write_file(os.path.join(folder, name + ".txt"), b"bytes of the job\n")
            made[name] = self.create(folder, prefix=prefix, intervalSecs=86400, enabled=False)
        # Stored by hand, as no command makes them: one job around two others, one on another's
        # folder, one over the whole bucket.
        self.assertEqual(self.driver.quit(), 0)
        jobs_file = os.path.join(self.data, "sync-jobs.json")
        with open(jobs_file) as f:
            stored = json.load(f)
        by_name = {name: next(j for j in stored["jobs"] if j["jobId"] == job_id) for name, job_id in made.items()}
        edits = {"outer": {"folder": os.path.dirname(by_name["a"]["folder"])}, "twin": {"folder": by_name["b"]["folder"]},
                 "whole": {"prefix": ""}}
        for name, job in by_name.items():
            job.update(edits.get(name, {}), enabled=True)
        with open(jobs_file, "w") as f:
            json.dump(stored, f)
        self.launch(self.driver_args)
        self.assertIn("ok", self.request("accounts_connect", {"accountContextId": self.account}))

        final = {name: self.wait_state(job_id, ["Idle", "Error"]) for name, job_id in made.items()}
        self.assertEqual({name: s["state"] for name, s in final.items()},
                         {"a": "Idle", "b": "Error", "twin": "Error", "outer": "Error", "whole": "Error",
                          "other": "Idle"})
        folder_text = ("This sync job's folder, %s, is or holds the folder of another sync job, %s. Edit or remove one "
                       "of the two jobs, then run this one again.")
        place_text = ("This sync job's place in the bucket, home/, is or holds that of another sync job, home/a/. Edit "
                      "or remove one of the two jobs, then run this one again.")
        top, a, b = by_name["outer"]["folder"], by_name["a"]["folder"], by_name["b"]["folder"]
        for name, folder, held in [("outer", top, a), ("b", b, b), ("twin", b, b)]:
            self.assertEqual(final[name]["lastError"], {"kind": "PathRejected", "key": folder,
                                                        "reason": "ReservedLocation",
                                                        "message": folder_text % (folder, held)}, name)
        self.assertEqual(final["whole"]["lastError"], {"kind": "InvalidInput", "field": "prefix", "message": place_text})
        for name in ["b", "twin", "outer", "whole"]:
            self.assertIsNone(final[name]["nextRunAt"], name)
            self.assertEqual(self.entries(made[name]), [], name)
        for name in ["a", "other"]:
            self.assertEqual(final[name]["nextRunAt"] - final[name]["lastRunFinishedAt"], 86400000, name)
            self.assertEqual(final[name]["lastError"], None, name)
        keys = sorted(r["key"] for r in STACK.requests("PutObject"))
        self.assertEqual(keys, ["a/a.txt", "o/other.txt"])
        self.assertEqual(sorted({urllib.parse.parse_qs(r["query"]).get("prefix", [""])[0]
                                 for r in STACK.requests("ListObjectsV2")}), ["a/", "o/"])

    def test_a_job_waiting_for_its_account_after_a_restart_runs_once_the_account_is_connected(self):
        self.start()
        folder = self.folder("late")
        write_file(os.path.join(folder, "a.txt"), b"synced before the restart\n")
        job = self.create(folder, prefix="late/", direction="Upload", intervalSecs=86400)
        self.assertEqual(self.wait_state(job, ["Idle", "Waiting", "Error"])["state"], "Idle")
        self.assertEqual([r["key"] for r in STACK.requests("PutObject")], ["late/a.txt"])
        # After a restart the start-up connect meets a sign-in that has expired: the account says
        # so and the job waits for it.
        self.assertEqual(self.driver.quit(), 0)
        control(STACK.sts, "faults", {"operation": "GetCallerIdentity", "action": "error", "status": 400,
                                      "code": "ExpiredToken", "message": "The security token included in the "
                                      "request is expired", "times": 1})
        self.launch(self.driver_args)
        waiting = self.wait_state(job, ["Idle", "Waiting", "Error"])
        self.assertEqual((waiting["state"], waiting["waitingReason"]), ("Waiting", "AccountNotConnected"), waiting)
        self.assertEqual(self.account_status(), "Expired")
        self.assertEqual(waiting["nextRunAt"] - waiting["lastRunFinishedAt"], 86400000)
        write_file(os.path.join(folder, "b.txt"), b"written while the program was closed\n")
        mark = len(self.events)
        self.assertIn("ok", self.request("accounts_connect", {"accountContextId": self.account}))
        entries = self.cycle_after(job, mark, timeout=30)
        self.assertEqual([(e["kind"], e["path"]) for e in entries if e["kind"] == "Uploaded"], [("Uploaded", "b.txt")])
        idle = self.wait_state(job, ["Idle"])
        self.assertEqual(idle["nextRunAt"] - idle["lastRunFinishedAt"], 86400000)
        # A job that no longer waits for its account is not woken by another connect.
        mark = len(self.events)
        self.assertIn("ok", self.request("accounts_connect", {"accountContextId": self.account}))
        self.drain(3)
        self.assertEqual([e for e in self.events[mark:] if e["event"] == "LogAppended"], [])

    def test_after_a_restart_the_account_connects_on_its_own_and_what_came_meanwhile_comes_down(self):
        self.start()
        folder = self.folder("back")
        job = self.create(folder, prefix="back/", intervalSecs=86400)
        off = self.create(self.folder("off"), prefix="off/", enabled=False)
        self.assertEqual(self.wait_state(job, ["Idle", "Waiting", "Error"])["state"], "Idle")
        self.assertEqual(self.driver.quit(), 0)
        control(STACK.s3, "s3/objects", {"bucket": "home", "key": "back/report.txt", "body": "written elsewhere"})
        self.launch(self.driver_args)
        # No click: the file is here within a minute of the start.
        self.pump(lambda: any(e["kind"] == "Downloaded" for e in self.entries(job)), timeout=60)
        self.assertEqual(read_file(os.path.join(folder, "report.txt")), b"written elsewhere")
        self.assertEqual(self.account_status(), "Connected")
        self.assertEqual(self.statuses(off)[-1]["state"], "Disabled")

    def test_a_start_up_connect_that_finds_no_network_is_tried_again_until_the_job_runs(self):
        sts = LateEndpoint(STACK.sts)
        self.addCleanup(sts.close)
        job = self.quit_and_relaunch_with("late-net", ["--sts-endpoint", sts.url, "--start-connect-retry-ms", "100"])
        # Started before the network: each try fails as a connect does, and is made again.
        self.wait_log(lambda: self.retries() >= 2)
        self.assertEqual(self.account_status(), "Error")
        sts.open()
        # No click: the account connects on a later try and the job runs.
        self.pump(lambda: any(e["kind"] == "Downloaded" for e in self.entries(job)), timeout=60)
        self.assertEqual(read_file(os.path.join(self.folders, "late-net", "report.txt")), b"written elsewhere")
        self.assertEqual(self.account_status(), "Connected")

    def test_a_start_up_connect_refused_for_its_credentials_is_not_tried_again(self):
        self.addCleanup(control, STACK.sts, "faults", None, "DELETE")
        self.start()
        job = self.create(self.folder("late-refused"), prefix="late-refused/", intervalSecs=86400)
        self.assertEqual(self.wait_state(job, ["Idle", "Waiting", "Error"])["state"], "Idle")
        self.assertEqual(self.driver.quit(), 0)
        rule = control(STACK.sts, "faults", {
            "operation": "GetCallerIdentity", "action": "error", "status": 403, "code": "InvalidClientTokenId",
            "message": "The security token included in the request is invalid.", "times": 100})["ids"][0]
        self.launch(self.driver_args + ["--start-connect-retry-ms", "100"])
        # The first pass comes 5 s after start, many retry waits later: one try was all.
        waiting = self.wait_state(job, ["Idle", "Waiting", "Error"])
        self.assertEqual((waiting["state"], waiting["waitingReason"]), ("Waiting", "AccountNotConnected"), waiting)
        self.assertEqual(self.account_status(), "Error")
        fired = next(r["fired"] for r in control(STACK.sts, "faults", method="GET")["rules"] if r["id"] == rule)
        self.assertEqual((fired, self.retries()), (1, 0))

    def test_a_quit_or_the_users_own_connect_ends_the_start_up_retries(self):
        sts = LateEndpoint(STACK.sts)
        self.addCleanup(sts.close)
        args = ["--sts-endpoint", sts.url, "--start-connect-retry-ms", "100"]
        self.quit_and_relaunch_with("late-quit", args)
        self.wait_log(lambda: self.retries() >= 1)
        began = time.monotonic()
        self.assertEqual(self.driver.quit(), 0)
        self.assertLess(time.monotonic() - began, scaled(15))
        stderr = "".join(self.driver.stderr)
        self.assertNotIn("Sanitizer", stderr)
        self.assertNotIn("did not end when cancelled", stderr)
        # The user's click takes the account over: no start-up try follows it.
        self.launch(args)
        self.wait_log(lambda: self.retries() >= 1)
        clicked = self.request("accounts_connect", {"accountContextId": self.account})
        self.assertEqual(clicked["err"]["kind"], "Network", clicked)
        self.wait_log(lambda: "the user took over an account's start-up connect" in "".join(self.driver.stderr))
        retries = self.retries()
        self.assertEqual(self.driver.quit(), 0)
        self.assertEqual(self.retries(), retries)

    def test_an_account_no_enabled_job_uses_is_not_connected_at_start(self):
        self.start()
        job = self.create(self.folder("idle"), prefix="idle/", intervalSecs=86400)
        self.assertEqual(self.wait_state(job, ["Idle", "Waiting", "Error"])["state"], "Idle")
        self.assertIn("ok", self.request("sync_jobs_update", {"jobId": job, "enabled": False}))
        self.assertEqual(self.driver.quit(), 0)
        self.launch(self.driver_args)
        # The first pass, which publishes Disabled, comes 5 s after the start-up connects began.
        self.wait_state(job, ["Disabled"])
        self.assertEqual(self.account_status(), "Disconnected")

    def test_removing_the_account_during_a_cycle_stops_its_remaining_uploads(self):
        self.start()
        folder = self.folder("many")
        for n in range(20):
            write_file(os.path.join(folder, "f%02d.txt" % n), b"one of twenty\n")
        held = control(STACK.s3, "faults", {"operation": "PutObject", "bucket": "home", "key_prefix": "many/",
                                             "action": "stall", "seconds": 20, "times": 100})["ids"][0]

        def fired():
            rules = control(STACK.s3, "faults", method="GET")["rules"]
            return next(r["fired"] for r in rules if r["id"] == held)
        mark = len(self.events)
        job = self.create(folder, prefix="many/", direction="Upload", intervalSecs=86400)
        # Both of the cycle's action slots are taken by uploads the server holds.
        deadline = time.monotonic() + 60
        while fired() < 2:
            self.assertLess(time.monotonic(), deadline, "the uploads never reached the server")
            self.drain(0.05)
        removed = self.request("accounts_remove", {"accountContextId": self.account})
        self.assertIn("ok", removed, removed)
        control(STACK.s3, "faults/release", {"id": held})
        entries = self.cycle_after(job, mark)
        self.assertEqual(len(STACK.requests("PutObject")), 2)
        self.assertEqual(len([e for e in entries if e["kind"] == "Uploaded"]), 2, entries)
        failed = entries[-1]
        self.assertEqual((failed["kind"], failed["error"]["kind"]), ("CycleFailed", "UnknownAccountContext"), failed)
        self.assertIn("account was removed", failed["error"]["message"])
        final = self.wait_state(job, ["Error"])
        self.assertEqual(final["lastError"], failed["error"])
        self.assertIsNone(final["nextRunAt"])
        self.assertEqual(len(os.listdir(folder)), 20)
        self.assertEqual(self.driver.quit(), 0)
        self.assertIn("a sync job's account was removed; its run stops", "".join(self.driver.stderr))

    def test_a_quit_in_the_middle_of_a_cycle_finishes_it_and_saves_its_retry_table(self):
        control(STACK.s3, "s3/objects", {"bucket": "home", "key": "q/remote.txt", "body": "from the bucket"})
        self.start()
        folder = self.folder("quit")
        job = self.create(folder, prefix="q/", enabled=False)
        # A backoff of a file that is on neither side any more: the cycle drops it before it plans.
        os.makedirs(os.path.dirname(self.job_file(job, "retry.json")), exist_ok=True)
        with open(self.job_file(job, "retry.json"), "w") as f:
            json.dump({"version": 1, "files": {"gone.txt": {
                "attempts": 1, "nextAttemptAt": 1, "lastError": {"kind": "Network", "message": "Down."}}}}, f)
        control(STACK.s3, "faults", {"operation": "ListObjectsV2", "bucket": "home", "action": "stall", "seconds": 3})
        self.assertIn("ok", self.request("sync_jobs_update", {"jobId": job, "enabled": True}))
        self.wait_state(job, ["Scanning"])
        deadline = time.monotonic() + 60
        while control(STACK.s3, "faults", method="GET")["rules"][0]["fired"] == 0:
            self.assertLess(time.monotonic(), deadline, "the listing never reached the server")
            time.sleep(0.05)
        self.assertEqual(self.driver.quit(), 0)
        log = "".join(self.driver.stderr)
        self.assertIn("stopping this sync cycle at an object boundary", log)
        self.assertIn("the sync scheduler shut down", log)
        self.assertNotIn("quitting with sync cycles still running", log)
        with open(self.job_file(job, "log.jsonl")) as f:
            kinds = [json.loads(line)["kind"] for line in f.read().splitlines()]
        self.assertEqual(kinds, ["CycleStarted", "CycleFinished"])
        with open(self.job_file(job, "retry.json")) as f:
            self.assertEqual(json.load(f)["files"], {})
        self.assertEqual(os.listdir(folder), [])

    def test_the_log_holds_every_entry_sent_in_order_after_a_cycle_of_many_and_after_a_quit(self):
        # Keys that cannot be local names are each logged at once, in one burst after the listing.
        refused = 250
        for n in range(refused):
            control(STACK.s3, "s3/objects", {"bucket": "home", "key": "many/empty%03d//x.txt" % n, "body": "x"})
        self.start()
        folder = self.folder("many")
        for n in range(4):
            write_file(os.path.join(folder, "first%d.txt" % n), b"first\n")
        mark = len(self.events)
        job = self.create(folder, prefix="many/")
        first = self.cycle_after(job, mark)
        self.assertEqual((first[0]["kind"], first[-1]["kind"]), ("CycleStarted", "CycleFinished"))
        self.assertEqual(len([e for e in first if e["kind"] == "Skipped"]), refused)
        # Read at once: whatever the channel sent is on disk before the page is read.
        page = self.request("sync_log_get", {"jobId": job, "limit": 500})["ok"]
        self.assertEqual(list(reversed(page)), first)

        # A second cycle with slow uploads, quit once its first upload is logged.
        for n in range(6):
            write_file(os.path.join(folder, "second%d.txt" % n), b"second\n")
        control(STACK.s3, "faults", {"operation": "PutObject", "bucket": "home", "action": "stall", "seconds": 1})
        mark = len(self.events)
        self.assertIn("ok", self.request("sync_jobs_run_now", {"jobId": job}))
        self.pump(lambda: any(e["kind"] == "Uploaded" for e in self.entries(job)[len(first):]))
        self.driver.send({"quit": True})
        self.driver.proc.stdin.close()
        while True:
            try:
                line = self.driver.read()
            except EOFError:
                break
            if line.get("id") == self.channel and "event" in line:
                self.events.append(line["event"])
        self.assertEqual(self.driver.proc.wait(timeout=60), 0)
        sent = self.entries(job)
        self.assertEqual(sent[-1]["kind"], "CycleFinished")
        self.assertEqual(self.log_entries(job), sent)
        self.assertEqual([e["seq"] for e in sent], list(range(1, len(sent) + 1)))



if __name__ == "__main__":
    unittest.main()
