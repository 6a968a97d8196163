"""One upload and one download of a large object through the whole program: build/quorvane-ipc
with an account on the native benchmark server, a picked file or folder, the queue and its
events, as the window drives it. Prints one line a transfer, for bench/peers.sh:

    queue <direction> <wall s> <CPU s> <peak RSS KiB> <ok|failed>

CPU and peak RSS are the driver process's own, read from /proc around the transfer alone.

    with_keyring.sh python3 queue_ipc.py --driver build/quorvane-ipc --endpoint URL --bucket B
                                         --source FILE --download-key KEY --dir FOLDER
"""

import argparse
import os
import shutil
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "integration"))

from fake_peer import FakeStack  # noqa: E402
from ipc_driver import Driver  # noqa: E402

KEY, SECRET = "AKIABENCHQUEUEIPC000", "bench-queue-ipc-secret"


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def peak_rss_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return 0


def reset_peak(pid):
    with open(f"/proc/{pid}/clear_refs", "w") as f:
        f.write("5")


class Session:
    def __init__(self, driver_path, endpoint, bucket, sts, home):
        self.driver = Driver(driver_path, home, args=["--sts-endpoint", sts],
                             env={"DBUS_SESSION_BUS_ADDRESS": os.environ.get("DBUS_SESSION_BUS_ADDRESS", "")})
        self.bucket = bucket
        self.answers = {}
        self.finished = {}
        self.channel = self.driver.call("transfers_subscribe", channel=True)
        added = self.request("accounts_add", {
            "source": "AccessKey", "displayName": "Bench", "region": "us-east-1",
            "credentials": {"accessKeyId": KEY, "secretAccessKey": SECRET},
            "endpoint": {"url": endpoint, "forcePathStyle": True}})
        if "ok" not in added:
            raise SystemExit(f"accounts_add: {added}")
        self.account = added["ok"]["accountContextId"]
        connected = self.request("accounts_connect", {"accountContextId": self.account})
        if "ok" not in connected:
            raise SystemExit(f"accounts_connect: {connected}")

    def pump_one(self):
        line = self.driver.read(timeout=600)
        if line.get("id") == self.channel and "event" in line:
            e = line["event"]
            if e.get("event") == "StateChanged" and e["state"] in ("Completed", "Failed", "Cancelled", "Skipped"):
                self.finished[e["transferId"]] = e["state"]
        elif "ok" in line or "err" in line:
            self.answers[line["id"]] = line

    def request(self, cmd, request=None):
        call_id = self.driver.call(cmd, request)
        while call_id not in self.answers:
            self.pump_one()
        return self.answers.pop(call_id)

    def pick(self, cmd, paths):
        call_id = self.driver.call(cmd)
        self.driver.send({"pick": paths})
        while call_id not in self.answers:
            self.pump_one()
        return self.answers.pop(call_id)["ok"]

    def measured(self, direction, enqueue):
        pid = self.driver.proc.pid
        reset_peak(pid)
        cpu0, t0 = cpu_seconds(pid), time.monotonic()
        reply = enqueue()
        if "ok" not in reply:
            print(f"queue {direction} 0 0 0 failed", flush=True)
            print(reply, file=sys.stderr)
            return
        ids = [row["transferId"] for row in reply["ok"]]
        while not all(i in self.finished for i in ids):
            self.pump_one()
        wall, cpu = time.monotonic() - t0, cpu_seconds(pid) - cpu0
        ok = all(self.finished[i] == "Completed" for i in ids)
        print(f"queue {direction} {wall:.3f} {cpu:.3f} {peak_rss_kib(pid)} {'ok' if ok else 'failed'}", flush=True)

    def upload(self, source):
        grants = self.pick("fs_pick_upload_files", [source])
        self.measured("upload", lambda: self.request("transfers_enqueue_upload", {
            "accountContextId": self.account, "bucket": self.bucket, "keyPrefix": "queue-up/",
            "sources": [g["grantId"] for g in grants], "onConflict": "Overwrite", "overwriteConfirmed": True}))

    def download(self, key, folder):
        os.makedirs(folder, exist_ok=True)
        grant = self.pick("fs_pick_download_dir", [folder])["grantId"]
        self.measured("download", lambda: self.request("transfers_enqueue_download", {
            "accountContextId": self.account, "bucket": self.bucket, "keys": [key], "prefixes": [],
            "destination": grant, "onConflict": "Overwrite", "overwriteConfirmed": True}))


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--driver", required=True)
    p.add_argument("--endpoint", required=True)
    p.add_argument("--bucket", required=True)
    p.add_argument("--source", required=True)
    p.add_argument("--download-key", required=True)
    p.add_argument("--dir", required=True)
    a = p.parse_args()
    # The fake stack answers the account's identity check; the bytes go to the native server.
    stack = FakeStack({"keys": [{"access_key": KEY, "secret_key": SECRET, "account": "111122223333",
                                 "arn": "arn:aws:iam::111122223333:user/bench"}], "buckets": []})
    home = os.path.join(a.dir, "home")
    os.makedirs(home, exist_ok=True)
    try:
        session = Session(a.driver, a.endpoint, a.bucket, stack.sts, home)
        session.upload(a.source)
        session.download(a.download_key, os.path.join(a.dir, "queue-down"))
        session.driver.quit()
    finally:
        stack.stop()
        shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    main()
