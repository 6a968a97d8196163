"""What the sync suites share: a driver with one connected account and the sync channel, jobs made
on folders in a temporary home, cycles run now and read back from the channel, and the job's
files (baseline.json, log.jsonl, retry.json) read from its directory."""

import json
import os
import queue
import shutil
import time

from ipc_driver import ChannelReader, Driver, temp_home

BINARY = os.environ["QV_IPC_DRIVER"]
CYCLE_ENDS = ("CycleFinished", "CycleFailed")
# The walk holds back files changed in the last 10 s; files a test writes are dated this far back.
AGED = 3600


class SyncHome:
    """A temporary home with the program's data folder and a folder for sync roots; call
    `make_home` in setUp and `remove_home` in tearDown, which also ends the driver."""

    def make_home(self):
        self.home = temp_home()
        self.data = os.path.join(self.home, "data", "com.quorvane.desktop")
        self.folders = os.path.join(self.home, "folders")
        os.makedirs(self.data)
        os.makedirs(self.folders)
        self.driver = None

    def remove_home(self):
        if self.driver:
            self.driver.kill()
        shutil.rmtree(self.home, ignore_errors=True)


class SyncDriverCase(SyncHome, ChannelReader):
    """For a unittest.TestCase: call `make_home` in setUp and `remove_home` in tearDown."""

    bucket = "home"

    def make_home(self):
        super().make_home()
        self.events, self.answers = [], {}

    def start(self, endpoint, key, secret, sts=None, name="Sync"):
        """The driver with the sync channel open and one account added and connected."""
        self.launch(["--sts-endpoint", sts] if sts else [])
        added = self.request("accounts_add", {
            "source": "AccessKey", "displayName": name, "region": "us-east-1",
            "credentials": {"accessKeyId": key, "secretAccessKey": secret},
            "endpoint": {"url": endpoint, "forcePathStyle": True}})
        self.assertIn("ok", added, added)
        self.account = added["ok"]["accountContextId"]
        self.assertIn("ok", self.request("accounts_connect", {"accountContextId": self.account}))

    def launch(self, args):
        env = {"DBUS_SESSION_BUS_ADDRESS": os.environ.get("DBUS_SESSION_BUS_ADDRESS", ""),
               "QV_LOG": "warn,quorvane_core=debug"}
        self.driver_args = args
        self.driver = Driver(BINARY, self.home, args=args, env=env)
        self.events, self.answers = [], {}
        self.channel = self.driver.call("sync_subscribe", channel=True)
        self.wait_answer(self.channel)

    def restart(self):
        """Quits the driver and starts it again on the same home, with the account connected."""
        self.assertEqual(self.driver.quit(), 0)
        self.launch(self.driver_args)
        self.assertIn("ok", self.request("accounts_connect", {"accountContextId": self.account}))

    # Folders and files.
    def folder(self, name, files=()):
        path = os.path.join(self.folders, name)
        os.makedirs(path, exist_ok=True)
        for file_name in files:
            write_file(os.path.join(path, file_name), ("bytes of %s\n" % file_name).encode(), age=None)
        return path

    # Jobs.
    def create(self, folder, **fields):
        """A job on `folder` (picked through the folder dialog); its fields default to an enabled
        two-way job on `self.bucket` under "p/"."""
        call_id = self.driver.call("fs_pick_sync_folder")
        self.driver.send({"pick": [folder]})
        grant = self.wait_answer(call_id)["ok"]["grantId"]
        request = {"accountContextId": self.account, "bucket": self.bucket, "prefix": "p/", "folder": grant,
                   "direction": "TwoWay", "intervalSecs": 300, "enabled": True}
        request.update(fields)
        created = self.request("sync_jobs_create", request)
        self.assertIn("ok", created, created)
        return created["ok"]["jobId"]

    def statuses(self, job_id):
        return [e["status"] for e in self.events if e["event"] == "StatusChanged" and e["jobId"] == job_id]

    def entries(self, job_id):
        return [e["entry"] for e in self.events if e["event"] == "LogAppended" and e["jobId"] == job_id]

    def wait_state(self, job_id, states):
        self.pump(lambda: any(s["state"] in states for s in self.statuses(job_id)), timeout=60)
        return next(s for s in self.statuses(job_id) if s["state"] in states)

    # Cycles.
    def cycle_after(self, job_id, mark, timeout=120):
        """The log entries of the job's first cycle to start after event number `mark`, from its
        CycleStarted to its CycleFinished (or CycleFailed), once that has arrived."""
        def entries():
            found = []
            for event in self.events[mark:]:
                if event["event"] != "LogAppended" or event["jobId"] != job_id:
                    continue
                if found or event["entry"]["kind"] == "CycleStarted":
                    found.append(event["entry"])
                    if event["entry"]["kind"] in CYCLE_ENDS:
                        return found
            return None
        self.pump(lambda: entries() is not None, timeout=timeout)
        return entries()

    def run_cycle(self, job_id, timeout=120):
        """Asks for a run now and waits for the whole cycle it starts; returns its log entries."""
        mark = len(self.events)
        answer = self.request("sync_jobs_run_now", {"jobId": job_id})
        self.assertIn("ok", answer, answer)
        return self.cycle_after(job_id, mark, timeout)

    def run_cycles(self, job_ids, timeout=180):
        """Runs a cycle of every job at once (their actions share the engine's two slots); returns
        each job's log entries of that cycle."""
        mark = len(self.events)
        for job_id in job_ids:
            answer = self.request("sync_jobs_run_now", {"jobId": job_id})
            self.assertIn("ok", answer, answer)
        return {job_id: self.cycle_after(job_id, mark, timeout) for job_id in job_ids}

    def drain(self, seconds):
        """Takes in what the driver says for a while."""
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            try:
                line = self.driver.read(timeout=max(0.01, deadline - time.monotonic()))
            except queue.Empty:
                continue
            if line.get("id") == self.channel and "event" in line:
                self.events.append(line["event"])
            elif "ok" in line or "err" in line:
                self.answers[line["id"]] = line

    # The job's own files.
    def job_file(self, job_id, name):
        return os.path.join(self.data, "sync", job_id, name)

    def baseline(self, job_id):
        """baseline.json as parsed, or None when there is none."""
        try:
            with open(self.job_file(job_id, "baseline.json"), "rb") as f:
                return json.loads(f.read())
        except FileNotFoundError:
            return None

    def baseline_stamp(self, job_id):
        """What changes whenever baseline.json is written again (it is replaced by a rename)."""
        st = os.stat(self.job_file(job_id, "baseline.json"))
        return st.st_ino, st.st_mtime_ns, st.st_size

    def log_entries(self, job_id):
        """Every entry of the job's log.jsonl."""
        with open(self.job_file(job_id, "log.jsonl")) as f:
            return [json.loads(line) for line in f.read().splitlines()]


def write_file(path, data, age=AGED):
    """Writes `data` at `path` (folders made), dated `age` seconds back so the walk takes it."""
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)
    if age is not None:
        stamp = time.time() - age
        os.utime(path, (stamp, stamp))


def read_file(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except FileNotFoundError:
        return None
