"""The program's stored files under hostile and broken conditions, through build/quorvane-ipc: a FIFO,
a device or a link where a file should be never stalls start-up, a cycle or quit; each file that
cannot be read ends in that file's own unreadable case; numbers beyond a double and deep unknown
members drop only what they must; log.jsonl is never written through a link; a write removes the
temporaries that crashed writes of the same file left. Runs inside a private D-Bus session with
gnome-keyring."""

import json
import os
import stat
import unittest

from fake_peer import FakeStack, control
from ipc_driver import Driver
from sync_support import SyncDriverCase, SyncHome, read_file, write_file

BINARY = os.environ["QV_IPC_DRIVER"]
KEY = ("AKIASTOREDFILESAAAAA", "stored-files-secret")
ACCOUNT = "111122223333"
STACK = None
NEVER = 86400
# How long a start or a quit may take on a busy machine before the test calls it a hang.
GUARD = 60


def setUpModule():
    global STACK
    STACK = FakeStack({"keys": [{"access_key": KEY[0], "secret_key": KEY[1], "account": ACCOUNT,
                                 "arn": "arn:aws:iam::111122223333:user/stored"}],
                       "buckets": [{"name": "home"}]})


def tearDownModule():
    STACK.stop()


def make_at(path, kind, target=None):
    """Puts a FIFO, a link to a FIFO or a link to /dev/zero at `path`."""
    os.makedirs(os.path.dirname(path), exist_ok=True)
    if kind == "fifo":
        os.mkfifo(path)
    elif kind == "link to a fifo":
        os.mkfifo(path + ".fifo")
        os.symlink(path + ".fifo", path)
    elif kind == "link to /dev/zero":
        os.symlink("/dev/zero", path)
    else:
        raise ValueError(kind)


class StartUp(SyncHome, unittest.TestCase):
    def setUp(self):
        self.make_home()
        self.config = os.path.join(self.home, "config", "com.quorvane.desktop")
        os.makedirs(self.config)

    def tearDown(self):
        self.remove_home()

    def start(self):
        env = {"DBUS_SESSION_BUS_ADDRESS": os.environ.get("DBUS_SESSION_BUS_ADDRESS", "")}
        self.driver = Driver(BINARY, self.home, env=env)

    def log(self):
        return "".join(self.driver.stderr)

    def quit_cleanly(self):
        self.assertEqual(self.driver.quit(timeout=GUARD), 0)

    def test_settings_that_are_no_regular_file_fall_back_to_the_defaults(self):
        for kind in ("fifo", "link to a fifo", "link to /dev/zero"):
            with self.subTest(kind):
                path = os.path.join(self.config, "settings.json")
                make_at(path, kind)
                self.start()
                got = self.driver.request("settings_get")
                self.assertEqual(got["ok"], {"updateCheckEnabled": True, "splitView": {"on": False, "ratio": 0.5},
                                             "keepRunningInTray": False}, got)
                self.quit_cleanly()
                self.assertIn("cannot read settings; using defaults", self.log())
                for leftover in (path, path + ".fifo"):
                    if os.path.lexists(leftover):
                        os.remove(leftover)

    def test_settings_with_a_number_beyond_a_double_keep_every_other_key(self):
        with open(os.path.join(self.config, "settings.json"), "w") as f:
            f.write('{"keepRunningInTray": true, "updateCheckEnabled": false,'
                    ' "splitView": {"on": true, "ratio": 1e999}, "theme": {"size": 12}}')
        self.start()
        got = self.driver.request("settings_get")
        self.assertEqual(got["ok"], {"updateCheckEnabled": False, "splitView": {"on": True, "ratio": 0.5},
                                     "keepRunningInTray": True}, got)
        self.quit_cleanly()
        self.assertIn("splitView.ratio is not a number; using the default", self.log())

    def test_an_accounts_file_that_is_no_regular_file_ends_start_up_with_its_error(self):
        for kind in ("fifo", "link to a fifo", "link to /dev/zero"):
            with self.subTest(kind):
                path = os.path.join(self.data, "accounts.json")
                make_at(path, kind)
                self.start()
                self.assertNotEqual(self.driver.proc.wait(timeout=GUARD), 0)
                self.assertIn("could not read the account list", self.log())
                self.assertTrue(os.path.lexists(path))
                for leftover in (path, path + ".fifo"):
                    if os.path.lexists(leftover):
                        os.remove(leftover)

    def accounts_file(self, members):
        account = {"id": "acct-1", "displayName": "Kept", "region": "us-east-1", "endpoint": None}
        account.update(members)
        account["source"] = "Environment"
        return {"version": 1, "accounts": [account]}

    def test_an_account_time_beyond_a_double_is_dropped_alone(self):
        text = json.dumps(self.accounts_file({"confirmedAccountId": ACCOUNT, "lastConnectedAt": 7}))
        text = text.replace('"lastConnectedAt": 7', '"lastConnectedAt": 1e999')
        with open(os.path.join(self.data, "accounts.json"), "w") as f:
            f.write(text)
        self.start()
        listed = self.driver.request("accounts_list")
        self.assertEqual([a["displayName"] for a in listed["ok"]], ["Kept"], listed)
        self.quit_cleanly()
        self.assertIn("a stored account's last-connected time is not a number; ignoring it", self.log())

    def test_unknown_members_nested_deep_are_skipped_and_past_the_bound_the_file_is_kept(self):
        path = os.path.join(self.data, "accounts.json")
        # Far deeper than anything the program writes (four levels) is still read...
        deep = self.accounts_file({"future": {}})
        text = json.dumps(deep).replace('"future": {}', '"future": ' + "[" * 400 + "]" * 400)
        with open(path, "w") as f:
            f.write(text)
        self.start()
        listed = self.driver.request("accounts_list")
        self.assertEqual([a["displayName"] for a in listed["ok"]], ["Kept"], listed)
        self.quit_cleanly()
        # ...and a file deeper than the reader's bound is the malformed case, left as it was.
        text = json.dumps(deep).replace('"future": {}', '"future": ' + "[" * 5000 + "]" * 5000)
        with open(path, "w") as f:
            f.write(text)
        self.start()
        self.assertNotEqual(self.driver.proc.wait(timeout=GUARD), 0)
        self.assertIn("the account list is malformed", self.log())
        self.assertEqual(read_file(path), text.encode())

    def test_a_sync_jobs_file_that_is_no_regular_file_is_left_and_blocks_changes(self):
        for kind in ("fifo", "link to /dev/zero"):
            with self.subTest(kind):
                path = os.path.join(self.data, "sync-jobs.json")
                make_at(path, kind)
                self.start()
                listed = self.driver.request("sync_jobs_list")
                self.assertEqual(listed["ok"], [], listed)
                self.quit_cleanly()
                self.assertIn("cannot read the sync jobs file", self.log())
                self.assertTrue(os.path.lexists(path))
                os.remove(path)

    def test_a_write_removes_what_crashed_writes_of_the_same_file_left(self):
        outside = os.path.join(self.home, "outside.txt")
        write_file(outside, b"not the program's\n", age=None)
        # (folder, name, what is there, whether the write removes it)
        rows = [
            (self.config, "settings.json.new.0123456789abcdef", "file", True),
            (self.config, "settings.json.new", "file", True),
            (self.config, "settings.json.new.0123456789ABCDEF", "file", False),
            (self.config, "settings.json.new.0123456789abcde", "file", False),
            (self.config, "settings.json.new.fedcba9876543210", "link", False),
            (self.config, "settings.json.new.00112233445566aa", "folder", False),
            (self.config, "sync-jobs.json.new.0123456789abcdef", "file", False),
            (self.data, "accounts.json.1.tmp", "file", True),
            (self.data, "accounts.json.4194304.tmp", "file", True),
            (self.data, "accounts.json.x1.tmp", "file", False),
            (self.data, "accounts.json.2.tmp", "link", False),
            (self.data, "accounts.json..tmp", "file", False),
        ]
        for folder, name, kind, _ in rows:
            path = os.path.join(folder, name)
            if kind == "file":
                write_file(path, b"left by a killed run\n", age=None)
            elif kind == "link":
                os.symlink(outside, path)
            else:
                os.mkdir(path)
        self.start()
        updated = self.driver.request("settings_update", {"request": {"keepRunningInTray": True}})
        self.assertIn("ok", updated, updated)
        added = self.driver.request("accounts_add", {
            "source": "AccessKey", "displayName": "Tidy", "region": "us-east-1",
            "credentials": {"accessKeyId": KEY[0], "secretAccessKey": KEY[1]},
            "endpoint": {"url": STACK.s3, "forcePathStyle": True}})
        self.assertIn("ok", added, added)
        self.quit_cleanly()
        for folder, name, kind, removed in rows:
            with self.subTest(name):
                self.assertEqual(os.path.lexists(os.path.join(folder, name)), not removed)
        self.assertEqual(read_file(outside), b"not the program's\n")


class JobFiles(SyncDriverCase, unittest.TestCase):
    def setUp(self):
        control(STACK.s3, "reset")
        self.make_home()
        self.start(STACK.s3, *KEY, sts=STACK.sts)

    def tearDown(self):
        self.remove_home()

    def job(self, name):
        folder = self.folder(name, ["a.txt"])
        job = self.create(folder, prefix=name + "/", intervalSecs=NEVER)
        self.wait_state(job, ("Idle",))
        return job

    def test_a_fifo_or_device_at_a_jobs_file_lets_the_cycle_end_and_quit_finish(self):
        rows = [("baseline.json", "fifo"), ("retry.json", "fifo"), ("log.jsonl", "fifo"),
                ("log.jsonl", "link to /dev/zero")]
        for name, kind in rows:
            with self.subTest(name=name, kind=kind):
                job = self.job("j%d" % rows.index((name, kind)))
                path = self.job_file(job, name)
                if os.path.lexists(path):
                    os.remove(path)
                make_at(path, kind)
                entries = self.run_cycle(job, timeout=GUARD)
                self.assertEqual(entries[-1]["kind"], "CycleFinished", entries)
                self.assertTrue(os.path.lexists(path))
        self.assertEqual(self.driver.quit(timeout=GUARD), 0)
        log = "".join(self.driver.stderr)
        self.assertIn("cannot read a sync baseline", log)
        self.assertIn("cannot read a sync retry table", log)
        self.assertIn("could not append to a sync job's log", log)

    def test_a_sync_log_page_of_a_log_that_is_no_regular_file_is_empty(self):
        job = self.job("page")
        path = self.job_file(job, "log.jsonl")
        os.remove(path)
        make_at(path, "fifo")
        page = self.request("sync_log_get", {"jobId": job, "limit": 10})
        self.assertIn("ok", page, page)
        self.assertEqual(page["ok"], [], page)
        self.assertEqual(self.driver.quit(timeout=GUARD), 0)

    def test_an_identity_that_cannot_be_read_holds_the_job_and_is_left_alone(self):
        padded = json.dumps({"version": 1, "confirmedAccountId": "999988887777", "pad": "x" * (2 << 20)})
        rows = [("over its bound, naming another account", padded), ("a FIFO", None)]
        for what, text in rows:
            with self.subTest(what):
                job = self.job("id%d" % len(self.events))
                path = self.job_file(job, "identity.json")
                with open(path) as f:
                    self.assertEqual(json.load(f)["confirmedAccountId"], ACCOUNT)
                os.remove(path)
                if text is None:
                    os.mkfifo(path)
                else:
                    with open(path, "w") as f:
                        f.write(text)
                mark = len(self.events)
                self.assertIn("ok", self.request("sync_jobs_run_now", {"jobId": job}))
                self.pump(lambda: any(e["event"] == "StatusChanged" and e["jobId"] == job and
                                      e["status"]["state"] in ("Waiting", "Idle", "Error")
                                      for e in self.events[mark:]), timeout=GUARD)
                final = [e["status"] for e in self.events[mark:]
                         if e["event"] == "StatusChanged" and e["jobId"] == job
                         and e["status"]["state"] in ("Waiting", "Idle", "Error")][0]
                self.assertEqual(final["state"], "Waiting", final)
                self.assertEqual(final["lastError"]["kind"], "AccountMismatch", final)
                self.assertFalse([e for e in self.events[mark:] if e["event"] == "LogAppended"
                                  and e["jobId"] == job and e["entry"]["kind"] == "CycleStarted"])
                if text is None:
                    self.assertTrue(stat.S_ISFIFO(os.lstat(path).st_mode))
                else:
                    self.assertEqual(read_file(path), text.encode())
        self.assertEqual(self.driver.quit(timeout=GUARD), 0)

    def test_the_log_is_never_written_or_chmodded_through_a_link(self):
        job = self.job("linked")
        path = self.job_file(job, "log.jsonl")
        victim = os.path.join(self.home, "victim.txt")
        write_file(victim, b"someone else's file\n", age=None)
        os.chmod(victim, 0o640)
        os.remove(path)
        os.symlink(victim, path)
        entries = self.run_cycle(job, timeout=GUARD)
        self.assertEqual(entries[-1]["kind"], "CycleFinished", entries)
        self.assertEqual(read_file(victim), b"someone else's file\n")
        self.assertEqual(stat.S_IMODE(os.stat(victim).st_mode), 0o640)
        self.assertTrue(os.path.islink(path))
        self.assertEqual(self.driver.quit(timeout=GUARD), 0)


if __name__ == "__main__":
    unittest.main()
