"""What a service sends, end to end through build/quorvane-ipc against our S3 fake scripted to
answer as other services do: a listing that names a key through a character reference XML
forbids, a page marked truncated that carries no token, and a listing that never ends. Every
command that lists (browsing, deleted objects, delete and copy plans, download selections, sync)
is driven through each."""

import os
import unittest

from fake_peer import FakeStack, control
from sync_shared import SharedDriverCase
from sync_support import read_file

KEY = ("AKIASERVICEANSWERSAA", "service-answers-secret")
STACK = None
UNREADABLE = {"kind": "Network", "message": "The service returned a response the client could not read."}


def setUpModule():
    global STACK
    STACK = FakeStack({"keys": [{"access_key": KEY[0], "secret_key": KEY[1], "account": "111122223333",
                                 "arn": "arn:aws:iam::111122223333:user/answers"}],
                       "buckets": [{"name": "home", "page_size": 2}, {"name": "away"},
                                   {"name": "ver", "versioning": "Enabled", "page_size": 1}]})
    ServiceAnswers.stack = STACK


def tearDownModule():
    STACK.stop()


class ServiceAnswers(SharedDriverCase):
    key = KEY

    def stream(self, cmd, request):
        """The reply and the events of a command with a channel of its own, up to its end mark."""
        call_id = self.driver.call(cmd, request, channel=True)
        reply, events = None, []
        while True:
            line = self.driver.read(timeout=60)
            if line.get("id") == self.channel and "event" in line:
                self.events.append(line["event"])
            elif line.get("id") != call_id:
                if "ok" in line or "err" in line:
                    self.answers[line["id"]] = line
            elif "ok" in line or "err" in line:
                reply = line
            elif "event" in line:
                events.append(line["event"])
            elif line.get("end"):
                return reply, events

    def download_dir(self, name):
        folder = self.folder(name)
        call_id = self.driver.call("fs_pick_download_dir")
        self.driver.send({"pick": [folder]})
        return folder, self.wait_answer(call_id)["ok"]["grantId"]

    def every_listing_command(self, prefix, bucket="home"):
        """What each listing command answers for the folder `prefix`, by command."""
        listed = self.stream("objects_list", {"accountContextId": self.account, "bucket": bucket, "prefix": prefix})
        delete = self.request("objects_delete_plan", {"accountContextId": self.account, "bucket": bucket,
                                                      "selection": {"mode": "Current", "keys": [],
                                                                    "prefixes": [prefix]}})
        copy = self.request("transfers_plan_copy", {
            "operation": "Copy",
            "source": {"accountContextId": self.account, "bucket": bucket, "basePrefix": "", "keys": [],
                       "prefixes": [prefix]},
            "destination": {"accountContextId": self.account, "bucket": "away", "keyPrefix": ""}})
        folder, grant = self.download_dir("downloads-" + prefix.strip("/"))
        download = self.request("transfers_enqueue_download", {
            "accountContextId": self.account, "bucket": bucket, "keys": [], "prefixes": [prefix],
            "destination": grant, "onConflict": {"Skip": None}, "overwriteConfirmed": False})
        return {"list": listed, "delete": delete, "copy": copy, "download": download}

    def test_a_key_named_through_a_forbidden_character_reference_is_never_planned(self):
        for key in ("q/nul", "q/keep.txt"):
            self.put_object(key, "kept")
        # The service names the object "q/nul&#0;.txt"; read as XML does not allow, it was "q/nul".
        control(STACK.s3, "faults", {"operation": "ListObjectsV2", "bucket": "home", "action": "replace_xml", "times": 1000,
                                     "find": "<Key>q/nul</Key>", "xml": "<Key>q/nul&#0;.txt</Key>"})
        answers = self.every_listing_command("q/")
        reply, events = answers["list"]
        self.assertIn("ok", reply, reply)
        self.assertEqual([(e["event"], e.get("error")) for e in events], [("Failed", UNREADABLE)])
        for name in ("delete", "copy", "download"):
            self.assertEqual(answers[name].get("err"), UNREADABLE, (name, answers[name]))

        folder = self.folder("nul")
        job, entries = self.first_cycle(folder, prefix="q/")
        self.assertEqual(self.kinds(entries), ["CycleStarted", "CycleFailed"])
        self.assertEqual(entries[-1]["error"], UNREADABLE)
        self.assertEqual(os.listdir(folder), [])
        self.assertEqual(STACK.requests("DeleteObjects") + STACK.requests("DeleteObject"), [])
        self.assertEqual(sorted(self.objects("q/")), ["q/keep.txt", "q/nul"])

    def test_a_page_marked_truncated_without_a_token_ends_the_listing_with_its_objects(self):
        for key in ("t/a", "t/b", "t/c"):
            self.put_object(key, "bytes of " + key)
        # Pages of two keys, the first marked truncated but naming no way on.
        control(STACK.s3, "faults", {"operation": "ListObjectsV2", "bucket": "home", "action": "omit_elements", "times": 1000,
                                     "elements": ["NextContinuationToken"]})
        answers = self.every_listing_command("t/")
        reply, events = answers["list"]
        self.assertIn("ok", reply, reply)
        self.assertEqual([e["event"] for e in events], ["Page", "Done"])
        self.assertEqual([o["key"] for o in events[0]["objects"]], ["t/a", "t/b"])
        self.assertEqual(events[1]["totalObjects"], 2)
        self.assertEqual(answers["delete"]["ok"]["sampleKeys"], ["t/a", "t/b"])
        self.assertEqual(answers["copy"]["ok"]["sampleKeys"], ["t/a", "t/b"])
        self.assertEqual([r["key"] for r in answers["download"]["ok"]], ["t/a", "t/b"])

        folder = self.folder("tokenless")
        job, entries = self.first_cycle(folder, prefix="t/")
        self.assertEqual(self.moved(entries), [("Downloaded", "a"), ("Downloaded", "b")])
        self.assertEqual(read_file(os.path.join(folder, "b")), b"bytes of t/b")
        self.assertEqual(sorted(os.listdir(folder)), ["a", "b"])
        control(STACK.s3, "faults", method="DELETE")
        self.assertEqual(self.moved(self.run_cycle(job)), [("Downloaded", "c")])

        # Cut short again after c was deleted here: c, synced but not listed, is left alone, not
        # taken for gone on both sides, so the next whole listing does not bring c back.
        os.remove(os.path.join(folder, "c"))
        control(STACK.s3, "faults", {"operation": "ListObjectsV2", "bucket": "home", "action": "omit_elements",
                                     "times": 1000, "elements": ["NextContinuationToken"]})
        self.assertEqual(self.moved(self.run_cycle(job)), [])
        self.assertEqual(sorted(self.objects("t/")), ["t/a", "t/b", "t/c"])
        self.assertIn("c", self.baseline(job)["entries"])
        control(STACK.s3, "faults", method="DELETE")
        self.assertEqual(self.moved(self.run_cycle(job)), [("DeletedLocally", "c")])
        self.assertEqual(sorted(os.listdir(folder)), ["a", "b"])

    def test_a_version_page_marked_truncated_without_a_marker_ends_the_deleted_listing(self):
        for key in ("d/a", "d/b"):
            self.put_object(key, "x", bucket="ver")
            self.s3.delete_object(Bucket="ver", Key=key)
        control(STACK.s3, "faults", {"operation": "ListObjectVersions", "action": "omit_elements", "times": 1000,
                                     "elements": ["NextKeyMarker"]})
        reply, events = self.stream("objects_list_deleted", {"accountContextId": self.account, "bucket": "ver",
                                                             "prefix": "d/", "pageSize": 1})
        self.assertIn("ok", reply, reply)
        self.assertEqual([e["event"] for e in events], ["Page", "Done"])
        self.assertEqual([r["key"] for r in events[0]["deleted"]], ["d/a"])
        self.assertEqual((events[1]["totalDeleted"], events[1]["truncated"]), (1, False))

    def test_a_sync_listing_that_never_ends_stops_once_it_passes_the_path_cap(self):
        # Every page a thousand new keys and a new token.
        control(STACK.s3, "faults", {"operation": "ListObjectsV2", "bucket": "away", "action": "endless_pages", "times": 100000,
                                     "keys": 1000, "key_bytes": 48})
        folder = self.folder("endless")
        job, entries = self.first_cycle(folder, bucket="away", prefix="e/")
        self.assertEqual(self.kinds(entries), ["CycleStarted", "CycleFailed"])
        self.assertEqual(entries[-1]["error"], {
            "kind": "Internal", "message": "This sync job covers 200001 files, more than the 200000 Quorvane can "
                                           "track. Narrow the folder or the prefix and the job will run again."})
        # The 200,001st key is on the 201st page, and no page is asked for after it.
        self.assertEqual(len([r for r in STACK.requests("ListObjectsV2") if r["bucket"] == "away"]), 201)
        self.assertEqual(os.listdir(folder), [])


if __name__ == "__main__":
    unittest.main()
