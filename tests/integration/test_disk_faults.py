"""Local disks that fail under the program, end to end through build/quorvane-ipc against our S3
fake: a download of the queue and one of sync into a full file system (a small tmpfs), and a sync
folder with a directory whose listing breaks off part way (an ext4 image with a broken block map).
Runs as root in a mount namespace of its own (ctest starts it under `unshare -m`), so its mounts
touch nothing outside the test."""

import os
import shutil
import subprocess
import time
import unittest

from fake_peer import FakeStack, control
from ipc_driver import ChannelReader, Driver, temp_home
from sync_shared import SharedDriverCase
from sync_support import write_file

BINARY = os.environ["QV_IPC_DRIVER"]
HERE = os.path.dirname(os.path.abspath(__file__))
KEY = ("AKIADISKFAULTSDISKFA", "disk-faults-secret")
STACK = None
DISK_FULL = "There is not enough free disk space."
# A small body is written whole as it is put in place; a larger one is written as it comes.
SIZES = {"held in memory": 100 << 10, "streamed": 3 << 20}


def own_mount_namespace():
    """Whether some process this one descends from sees other mounts than it does."""
    mine, pid = os.readlink("/proc/self/ns/mnt"), os.getppid()
    while pid > 1:
        try:
            if os.readlink("/proc/%d/ns/mnt" % pid) != mine:
                return True
            with open("/proc/%d/stat" % pid) as f:
                pid = int(f.read().rsplit(")", 1)[1].split()[1])
        except OSError:
            return False
    return False


def setUpModule():
    global STACK
    if not own_mount_namespace():
        raise AssertionError("these tests mount file systems: run them in a mount namespace of their own (unshare -m)")
    STACK = FakeStack({"keys": [{"access_key": KEY[0], "secret_key": KEY[1], "account": "111122223333",
                                 "arn": "arn:aws:iam::111122223333:user/disk"}],
                       "buckets": [{"name": "home"}]})
    DiskFullSync.stack = BrokenDirectory.stack = STACK


def tearDownModule():
    if STACK:
        STACK.stop()


def full_tmpfs(path):
    """A 1 MiB tmpfs at `path` with 64 KiB left free; unmounted by the returned function."""
    os.makedirs(path, exist_ok=True)
    subprocess.run(["mount", "-t", "tmpfs", "-o", "size=1m", "tmpfs", path], check=True)
    with open(os.path.join(path, "filler"), "wb") as f:
        f.write(b"\0" * ((1 << 20) - (64 << 10)))
    return lambda: subprocess.run(["umount", "-l", path], check=True)


def broken_listing_fs(mount, count):
    """Mounts at `mount` the file system of broken_listing_fs.py with `count` files in big/;
    unmounted by the returned function."""
    os.makedirs(mount, exist_ok=True)
    proc = subprocess.Popen(["/usr/bin/python3", os.path.join(HERE, "broken_listing_fs.py"), mount, str(count)],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    deadline = time.monotonic() + 30
    while not os.path.ismount(mount):
        if proc.poll() is not None or time.monotonic() > deadline:
            proc.kill()
            raise AssertionError("the FUSE file system did not mount")
        time.sleep(0.05)

    def unmount():
        subprocess.run(["umount", "-l", mount], check=True)
        proc.wait(timeout=30)
    return unmount


def names_before_the_break(path):
    names = []
    try:
        for entry in os.scandir(path):
            names.append(entry.name)
    except OSError:
        return names
    raise AssertionError("the listing of %s did not break off" % path)


class DiskFullQueue(ChannelReader, unittest.TestCase):
    def setUp(self):
        control(STACK.s3, "reset")
        self.home = temp_home()
        env = {"DBUS_SESSION_BUS_ADDRESS": os.environ.get("DBUS_SESSION_BUS_ADDRESS", "")}
        self.driver = Driver(BINARY, self.home, args=["--sts-endpoint", STACK.sts], env=env)
        self.answers, self.events, self.channel = {}, [], None
        added = self.request("accounts_add", {
            "source": "AccessKey", "displayName": "Disk", "region": "us-east-1",
            "credentials": {"accessKeyId": KEY[0], "secretAccessKey": KEY[1]},
            "endpoint": {"url": STACK.s3, "forcePathStyle": True}})
        self.assertIn("ok", added, added)
        self.account = added["ok"]["accountContextId"]
        self.assertIn("ok", self.request("accounts_connect", {"accountContextId": self.account}))
        self.channel = self.driver.call("transfers_subscribe", channel=True)
        self.wait_answer(self.channel)

    def tearDown(self):
        self.driver.kill()
        shutil.rmtree(self.home, ignore_errors=True)

    def test_a_download_into_a_full_disk_says_the_disk_is_full(self):
        folder = os.path.join(self.home, "small")
        self.addCleanup(full_tmpfs(folder))
        call_id = self.driver.call("fs_pick_download_dir")
        self.driver.send({"pick": [folder]})
        grant = self.wait_answer(call_id)["ok"]["grantId"]
        for how, size in SIZES.items():
            with self.subTest(how):
                key = "big-%d.bin" % size
                control(STACK.s3, "s3/objects", {"bucket": "home", "key": key, "generated_size": size})
                reply = self.request("transfers_enqueue_download", {
                    "accountContextId": self.account, "bucket": "home", "keys": [key], "prefixes": [],
                    "destination": grant, "onConflict": "Ask", "overwriteConfirmed": False})
                self.assertIn("ok", reply, reply)
                tid = reply["ok"][0]["transferId"]

                def failed():
                    return next((e for e in self.events if e["event"] == "StateChanged"
                                 and e["transferId"] == tid and e["state"] in ("Failed", "Completed")), None)
                self.pump(lambda: failed() is not None)
                self.assertEqual(failed()["state"], "Failed")
                self.assertEqual(failed()["error"], {"kind": "Internal", "message": DISK_FULL})
                self.assertEqual(sorted(os.listdir(folder)), ["filler"])


class DiskFullSync(SharedDriverCase):
    key = KEY

    def test_a_sync_download_into_a_full_disk_says_the_disk_is_full(self):
        mount = os.path.join(self.folders, "small")
        self.addCleanup(full_tmpfs(mount))
        folder = os.path.join(mount, "job")
        os.makedirs(folder)
        write_file(os.path.join(folder, "mine.txt"), b"goes up\n")
        for how, size in SIZES.items():
            control(STACK.s3, "s3/objects", {"bucket": "home", "key": "full/%s.bin" % how.replace(" ", "-"),
                                             "generated_size": size})
        job, entries = self.first_cycle(folder, prefix="full/")
        self.assertEqual(self.moved(entries), [("Failed", "held-in-memory.bin"), ("Failed", "streamed.bin"),
                                               ("Uploaded", "mine.txt")])
        for entry in entries:
            if entry["kind"] == "Failed":
                self.assertEqual(entry["error"], {"kind": "Internal", "message": DISK_FULL}, entry)
        self.assertEqual(sorted(os.listdir(folder)), ["mine.txt"])


class BrokenDirectory(SharedDriverCase):
    key = KEY

    def test_a_listing_that_breaks_off_keeps_what_it_read_and_leaves_the_rest_alone(self):
        folder = os.path.join(self.folders, "breaking")
        self.addCleanup(broken_listing_fs(folder, 200))
        read = names_before_the_break(os.path.join(folder, "big"))
        self.assertTrue(0 < len(read) < 200, len(read))
        self.put_object("broken/big/theirs.txt", "may stand beside a name the listing never gave")

        job, entries = self.first_cycle(folder, prefix="broken/", direction="Upload")
        self.assertEqual(self.moved(entries), sorted([("Skipped", "big"), ("Uploaded", "top.txt")] +
                                                     [("Uploaded", "big/" + n) for n in read]))
        skipped = next(e for e in entries if e["kind"] == "Skipped")
        self.assertEqual((skipped["level"], skipped["error"]),
                         ("Warn", {"kind": "Internal", "message": "A local folder could not be read."}))
        self.assertIn("stopped reading a directory inside a sync folder", "".join(self.driver.stderr))
        self.assertEqual(self.objects("broken/big/")["broken/big/theirs.txt"][0],
                         b"may stand beside a name the listing never gave")
        status = self.statuses(job)[-1]
        self.assertEqual((status["state"], status["lastSuccessAt"]), ("Idle", None), status)

if __name__ == "__main__":
    unittest.main()
