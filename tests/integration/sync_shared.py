"""One driver session shared by every test of a class, so the suites pay the scheduler's start
delay once: each test makes its own folders and jobs (on prefixes of its own) in the one home.
Also the objects of the fake as boto3 reads them, and a driver started as nobody."""

import os
import time
import unittest
from unittest import mock

import boto3
from botocore.config import Config

import sync_support
from deadlines import scaled
from fake_peer import control
from ipc_driver import Driver
from sync_support import SyncDriverCase, write_file

HERE = os.path.dirname(os.path.abspath(__file__))
KEYRING = os.path.join(HERE, "..", "unit", "core", "accounts", "secrets", "with_keyring.sh")
NOBODY = ["--reuid=65534", "--regid=65534", "--clear-groups"]
NOBODY_IDS = (65534, 65534)
# Jobs run when a test asks, never on their own timer.
NEVER = 86400
RUN_ENDS = ("Idle", "Waiting", "Error")


class SharedDriverCase(SyncDriverCase, unittest.TestCase):
    """Subclasses set `stack` (a FakeStack) and `key` (access key, secret) before setUpClass, and
    `as_nobody` to run the driver as an unprivileged user."""

    stack = None
    key = None
    as_nobody = False

    @classmethod
    def setUpClass(cls):
        session = cls()
        session.make_home()
        if cls.as_nobody:
            give_to_nobody(session.home)
            with mock.patch.object(sync_support, "Driver", driver_as_nobody):
                session.start(cls.stack.s3, *cls.key, sts=cls.stack.sts)
        else:
            session.start(cls.stack.s3, *cls.key, sts=cls.stack.sts)
        cls.session = session
        # The tests read and extend the session's state through their own self.
        for name in ("home", "data", "folders", "driver", "channel", "events", "answers", "account"):
            setattr(cls, name, getattr(session, name))
        cls.s3 = boto3.client("s3", endpoint_url=cls.stack.s3, region_name="us-east-1",
                              aws_access_key_id=cls.key[0], aws_secret_access_key=cls.key[1],
                              config=Config(s3={"addressing_style": "path"}, retries={"max_attempts": 1}))

    @classmethod
    def tearDownClass(cls):
        if cls.session.driver.proc.poll() is None:
            cls.session.driver.quit()
        cls.session.remove_home()

    def setUp(self):
        control(self.stack.s3, "reset")

    def run_cycle(self, job_id, timeout=120):
        """As in sync_support, and waits for the status the run ends with as well."""
        mark = len(self.events)
        entries = super().run_cycle(job_id, timeout)
        self.run_end(job_id, mark)
        return entries

    def run_end(self, job_id, mark, timeout=60):
        """The first status after event number `mark` that ends a run of the job."""
        def ended():
            return next((e["status"] for e in self.events[mark:] if e["event"] == "StatusChanged"
                         and e["jobId"] == job_id and e["status"]["state"] in RUN_ENDS), None)
        self.pump(lambda: ended() is not None, timeout=timeout)
        return ended()

    def create(self, folder, **fields):
        fields.setdefault("intervalSecs", NEVER)
        return super().create(folder, **fields)

    def first_cycle(self, folder, **fields):
        """Creates an enabled job; answers it with the log entries of its first cycle, once that
        run has ended."""
        mark = len(self.events)
        job = self.create(folder, **fields)
        entries = self.cycle_after(job, mark)
        self.run_end(job, mark)
        return job, entries

    def synced_file(self, name, data, **fields):
        """A job on a new folder `name`, prefix "name/", whose first cycle uploaded its one file
        a.txt holding `data`; answers the job, the file's path and its baseline entry."""
        folder = self.folder(name)
        path = os.path.join(folder, "a.txt")
        write_file(path, data)
        job, entries = self.first_cycle(folder, prefix=name + "/", **fields)
        self.assertEqual(self.moved(entries), [("Uploaded", "a.txt")])
        return job, path, self.baseline(job)["entries"]["a.txt"]

    @staticmethod
    def kinds(entries):
        return [e["kind"] for e in entries]

    @staticmethod
    def moved(entries):
        """The cycle's entries between its start and its end, as sorted (kind, path) pairs."""
        return sorted((e["kind"], e["path"]) for e in entries if e["kind"] not in ("CycleStarted", "CycleFinished"))

    def objects(self, prefix, bucket=None):
        """The bucket's current objects below `prefix`: key to (body, ETag)."""
        state = control(self.stack.s3, "s3/state", method="GET")["buckets"][bucket or self.bucket]["objects"]
        out = {}
        for key, versions in state.items():
            if key.startswith(prefix) and versions and not versions[-1]["delete_marker"]:
                got = self.s3.get_object(Bucket=bucket or self.bucket, Key=key)
                out[key] = (got["Body"].read(), got["ETag"])
        return out

    def put_object(self, key, body, bucket=None):
        """Writes an object as another client would; answers its ETag."""
        return control(self.stack.s3, "s3/objects", {"bucket": bucket or self.bucket, "key": key,
                                                     "body": body})["etag"]

    def add_fault(self, **rule):
        return control(self.stack.s3, "faults", rule)["ids"][0]

    def release_fault(self, rule_id):
        """Lets the requests that the rule holds go on."""
        control(self.stack.s3, "faults/release", {"id": rule_id})

    def wait_fired(self, rule_id, timeout=60):
        """Blocks until the fault rule has fired once, taking in the driver's lines meanwhile."""
        def fired():
            rules = control(self.stack.s3, "faults", method="GET")["rules"]
            return any(r["id"] == rule_id and r["fired"] > 0 for r in rules)
        self.pump_until(fired, timeout)

    def pump_until(self, done, timeout=60):
        deadline = time.monotonic() + scaled(timeout)
        while not done():
            self.assertLess(time.monotonic(), deadline, "the server never saw the request")
            self.drain(0.05)


def give_to_nobody(path):
    """Hands the tree at `path` to nobody, whose driver then works there as in its own home."""
    for root, dirs, files in os.walk(path):
        for name in dirs + files + ["."]:
            os.chown(os.path.join(root, name), *NOBODY_IDS)


def driver_as_nobody(binary, home, args=(), env=None):
    """The driver as nobody, in a D-Bus session and keyring of its own."""
    return Driver("/usr/bin/setpriv", home, args=[*NOBODY, "--", KEYRING, binary, *args], env=env)
