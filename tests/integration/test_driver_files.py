import os
import re
import shutil
import threading
import unittest

from ipc_driver import Driver, temp_home

BINARY = os.environ["QV_IPC_DRIVER"]
GRANT_ID = re.compile(r"grt-[0-9a-f]{32}-[0-9]+")


class DriverFiles(unittest.TestCase):
    def setUp(self):
        self.home = temp_home()
        self.files = os.path.join(self.home, "files")
        os.makedirs(os.path.join(self.files, "folder"))
        self.a = self.write("a.txt", b"12345")
        self.b = self.write("b.bin", b"")
        self.folder = os.path.join(self.files, "folder")
        self.driver = Driver(BINARY, self.home, env={"QV_LOG": "warn,quorvane_core=debug"})

    def tearDown(self):
        self.driver.kill()
        shutil.rmtree(self.home, ignore_errors=True)

    def write(self, name, content):
        path = os.path.join(self.files, name)
        with open(path, "wb") as f:
            f.write(content)
        return path

    def quit_and_read_log(self):
        self.assertEqual(self.driver.quit(), 0)
        # The driver's reader threads end at end of output; join them so the log is complete.
        for thread in threading.enumerate():
            if thread is not threading.current_thread() and thread.daemon:
                thread.join()
        return "".join(self.driver.stderr)

    def pick(self, cmd, answer):
        call_id = self.driver.call(cmd)
        self.driver.send({"pick": answer})
        return self.driver.answer(call_id)

    def test_picked_files_become_read_grants_in_order(self):
        line = self.pick("fs_pick_upload_files", [self.a, self.b])
        grants = line["ok"]
        self.assertEqual([g["path"] for g in grants], [self.a, self.b])
        self.assertEqual([g["size"] for g in grants], [5, 0])
        for g in grants:
            self.assertEqual(list(g.keys()), ["grantId", "path", "isDir", "size", "access"])
            self.assertRegex(g["grantId"], GRANT_ID)
            self.assertFalse(g["isDir"])
            self.assertEqual(g["access"], "Read")
        self.assertEqual(self.driver.quit(), 0)

    def test_folder_picks_grant_their_access(self):
        for cmd, access in [("fs_pick_upload_folder", "Read"), ("fs_pick_download_dir", "Write"),
                            ("fs_pick_sync_folder", "Sync")]:
            grant = self.pick(cmd, [self.folder])["ok"]
            self.assertEqual((grant["path"], grant["isDir"], grant["size"], grant["access"]),
                             (self.folder, True, None, access), cmd)

    def test_a_cancelled_dialog_answers_an_empty_list_or_null(self):
        self.assertEqual(self.pick("fs_pick_upload_files", None)["ok"], [])
        for cmd in ["fs_pick_upload_folder", "fs_pick_download_dir", "fs_pick_sync_folder"]:
            self.assertIsNone(self.pick(cmd, None)["ok"], cmd)

    def test_refusals_name_their_field_and_leave_the_next_pick_working(self):
        too_many = self.pick("fs_pick_upload_files", [self.a] * 1025)["err"]
        self.assertEqual(too_many["kind"], "InvalidInput")
        self.assertEqual(too_many["field"], "selection")
        self.assertEqual(too_many["message"], "Too many items were selected at once (limit 1024). "
                                              "Select fewer, or pick the containing folder instead.")
        destination = self.pick("fs_pick_download_dir", [self.a])["err"]
        self.assertEqual((destination["kind"], destination["field"], destination["message"]),
                         ("InvalidInput", "destination", "A download destination must be a folder."))
        missing = os.path.join(self.files, "missing")
        gone = self.pick("fs_pick_upload_folder", [missing])["err"]
        self.assertEqual((gone["kind"], gone["key"], gone["reason"]), ("PathRejected", missing, "Empty"))
        self.assertEqual(self.pick("fs_pick_upload_files", [self.a])["ok"][0]["path"], self.a)

    def test_a_second_pick_while_a_dialog_is_open_answers_at_once_as_cancelled(self):
        # The two calls run concurrently: whichever claims the dialog first holds it, and the
        # other answers at once as cancelled.
        calls = {self.driver.call("fs_pick_upload_files"), self.driver.call("fs_pick_upload_files")}
        cancelled = self.driver.read()
        self.assertIn(cancelled["id"], calls)
        self.assertEqual(cancelled["ok"], [])
        (holder,) = calls - {cancelled["id"]}
        folder = self.driver.request("fs_pick_sync_folder")
        self.assertIsNone(folder["ok"])
        self.driver.send({"pick": [self.a]})
        self.assertEqual([g["path"] for g in self.driver.answer(holder)["ok"]], [self.a])
        self.assertEqual(self.pick("fs_pick_upload_files", [self.b])["ok"][0]["path"], self.b)
        log = self.quit_and_read_log()
        self.assertEqual(log.count("a file dialog is already open; answering as a cancel"), 2, log)

    def test_a_drop_reaches_every_subscriber_as_dropped(self):
        subscribers = [self.driver.call("fs_subscribe_drops", channel=True) for _ in range(2)]
        for call_id in subscribers:
            self.assertIsNone(self.driver.answer(call_id)["ok"])
        missing = os.path.join(self.files, "vanished")
        self.driver.send({"drop": [self.a, missing, self.folder]})
        events = {}
        while len(events) < 2:
            line = self.driver.read()
            if "event" in line:
                events[line["id"]] = line["event"]
        self.assertEqual(sorted(events), sorted(subscribers))
        for event in events.values():
            self.assertEqual(list(event.keys()), ["event", "grants", "rejected"])
            self.assertEqual(event["event"], "Dropped")
            self.assertEqual(event["rejected"], 1)
            self.assertEqual([(g["path"], g["isDir"], g["access"]) for g in event["grants"]],
                             [(self.a, False, "Read"), (self.folder, True, "Read")])
        log = self.quit_and_read_log()
        self.assertIn("a dropped item was not granted kind=PathRejected", log)
        self.assertIn("items dropped on the window granted=2 rejected=1", log)


if __name__ == "__main__":
    unittest.main()
