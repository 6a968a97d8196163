import json
import os
import shutil
import subprocess
import unittest

from ipc_driver import Driver, temp_home

BINARY = os.environ["QV_IPC_DRIVER"]


class DriverBasics(unittest.TestCase):
    def setUp(self):
        self.home = temp_home()
        self.driver = Driver(BINARY, self.home)

    def tearDown(self):
        self.driver.kill()
        shutil.rmtree(self.home, ignore_errors=True)

    def test_app_info_members_in_order(self):
        line = self.driver.request("app_info")
        self.assertEqual(list(line["ok"].keys()), ["appVersion", "ipcContractVersion", "os", "arch", "trayAvailable",
                                                   "updateEndpoint", "licenceTermsAddress", "privacyNoticeAddress",
                                                   "updateSupport"])
        self.assertEqual(line["ok"]["appVersion"], "0.4.1")
        self.assertEqual(line["ok"]["ipcContractVersion"], "1.25.0")
        self.assertFalse(line["ok"]["trayAvailable"])
        # The build's settings: the update address and the product site's two pages.
        self.assertEqual(line["ok"]["updateEndpoint"], "https://updates.quorvane.com/desktop/latest.json")
        self.assertEqual(line["ok"]["licenceTermsAddress"], "https://quorvane.com/eula")
        self.assertEqual(line["ok"]["privacyNoticeAddress"], "https://quorvane.com/privacy")
        self.assertEqual(self.driver.quit(), 0)

    def test_app_info_says_what_the_build_does_about_updates(self):
        cases = [([], "NotConfigured"),
                 (["--update-public-key", "RWQf6LRCGA9i53mlYecO4IzT51TGPpvWucNSCh1CBM0QTaLn73Y7GFO3"], "SelfUpdating"),
                 (["--update-public-key", "RWQf6LRCGA9i53mlYecO4IzT51TGPpvWucNSCh1CBM0QTaLn73Y7GFO3", "--package-type", "deb"],
                  "PackageManaged")]
        self.driver.kill()
        for args, support in cases:
            self.driver = Driver(BINARY, self.home, args)
            self.assertEqual(self.driver.request("app_info")["ok"]["updateSupport"], support, args)
            self.assertEqual(self.driver.quit(), 0)
        self.driver = Driver(BINARY, self.home)

    def test_app_info_reports_the_update_endpoint_it_was_started_with(self):
        self.driver.kill()
        self.driver = Driver(BINARY, self.home, ["--update-endpoint", "https://127.0.0.1:9/desktop/latest.json"])
        self.assertEqual(self.driver.request("app_info")["ok"]["updateEndpoint"], "https://127.0.0.1:9/desktop/latest.json")
        self.assertEqual(self.driver.quit(), 0)

    def test_refusals_before_a_command_runs(self):
        cases = [
            ({"cmd": "objects_List"}, "Command objects_List not found"),
            ({"cmd": "objects_list "}, "Command objects_list  not found"),
            ({"cmd": "objects_lis"}, "Command objects_lis not found"),
            ({"cmd": "transfers_pause"}, "command transfers_pause missing required key request"),
            ({"cmd": "objects_list", "request": {}}, "command objects_list missing required key onEvent"),
        ]
        for message, text in cases:
            call_id = self.driver.call(message["cmd"], message.get("request"))
            self.assertEqual(self.driver.answer(call_id)["err"], text)

    def test_a_member_given_twice_is_answered_not_dropped(self):
        cases = [
            ('{"id":1,"cmd":"settings_update","request":{"splitView":{"on":true,"on":false,"ratio":0.5}}}',
             "invalid args `request` for command `settings_update`: splitView.on: member appears more than once"),
            ('{"id":2,"cmd":"settings_update","request":{},"request":{}}',
             "invalid args `request` for command `settings_update`: member appears more than once"),
            ('{"id":3,"cmd":"app_info","cmd":"settings_get"}', "IPC message refused: it is not a valid call"),
            ('{"id":4,"cmd":"app_info","channel":true,"channel":true}', "IPC message refused: it is not a valid call"),
        ]
        for line, text in cases:
            self.driver.send_text(line)
        for call_id, (_, text) in enumerate(cases, start=1):
            self.assertEqual(self.driver.answer(call_id)["err"], text)
        # A command that reads no request does not look at it.
        self.driver.send_text('{"id":5,"cmd":"app_info","request":{"a":1,"a":2}}')
        self.assertIn("ok", self.driver.answer(5))
        self.assertEqual(self.driver.quit(), 0)

    def test_control_members_are_read_by_value_and_never_mixed_with_a_call(self):
        self.driver.send({"quit": False})
        self.driver.send({"id": 101, "cmd": "app_info", "pick": ["/tmp"]})
        self.driver.send({"id": 102, "cmd": "app_info", "drop": ["/tmp"]})
        self.driver.send({"id": 103, "cmd": "app_info", "quit": True})
        self.driver.send({"id": 104})
        for call_id in (101, 102, 103, 104):
            self.assertEqual(self.driver.answer(call_id)["err"], "IPC message refused: it is not a valid call")
        # Still running: neither the false quit nor the mixed one ended it.
        self.assertEqual(self.driver.request("app_info")["ok"]["appVersion"], "0.4.1")
        self.assertEqual(self.driver.quit(), 0)

    def test_hostile_lines_neither_crash_nor_smuggle_calls(self):
        deep = "[" * 100000 + "]" * 100000
        self.driver.send_text('{"id":' + deep + ',"cmd":"app_info"}')
        self.driver.send_text('{"id":101,"cmd":"app_info","request":' + deep + "}")
        self.driver.send_text('{"id":102,"cmd":"app_info","request":' + "[" * 511 + "]" * 511 + "}")
        self.driver.send_text('{"id":103,"cmd":"app_info"}\x00{"id":104,"cmd":"app_info"}')
        self.driver.send_bytes(b'{"id":105,"cmd":"app_info"}\x00\xff\n')
        self.assertIn("ok", self.driver.answer(102))
        self.assertIn("ok", self.driver.request("app_info"))
        self.assertEqual(self.driver.quit(), 0)
        answered = set()
        while True:
            try:
                answered.add(self.driver.read(timeout=5).get("id"))
            except EOFError:
                break
        self.assertFalse(answered & {101, 103, 104, 105}, answered)

    def test_no_listed_command_is_left_unbuilt(self):
        # The families built last each answer for themselves, none with NotImplemented.
        self.assertEqual(self.driver.request("sync_jobs_list")["ok"], [])
        for cmd, request in (("sso_poll", {"ssoFlowId": "sso-none"}), ("sso_cancel", {"ssoFlowId": "sso-none"}),
                             ("updates_relaunch", None)):
            err = self.driver.request(cmd, request).get("err")
            if isinstance(err, dict):
                self.assertNotEqual(err["kind"], "NotImplemented", (cmd, err))
        relaunch = self.driver.request("updates_relaunch")
        self.assertEqual(relaunch["err"]["kind"], "InvalidInput", relaunch)

    def test_settings_update_is_refused_when_undecodable_and_persists_otherwise(self):
        bad = self.driver.request("settings_update", {"splitView": {"on": True}})
        self.assertTrue(bad["err"].startswith("invalid args `request` for command `settings_update`: "))
        good = self.driver.request("settings_update", {"splitView": {"on": True, "ratio": 0.9}, "unknown": 1})
        self.assertEqual(good["ok"]["splitView"], {"on": True, "ratio": 0.8})
        self.assertEqual(self.driver.quit(), 0)
        again = Driver(BINARY, self.home)
        try:
            self.assertEqual(again.request("settings_get")["ok"]["splitView"], {"on": True, "ratio": 0.8})
            self.assertEqual(again.quit(), 0)
        finally:
            again.kill()
        path = os.path.join(self.home, "config", "com.quorvane.desktop", "settings.json")
        self.assertEqual(os.stat(path).st_mode & 0o777, 0o600)

    def test_many_concurrent_calls_each_answered_once_on_whole_lines(self):
        ids = [self.driver.call("settings_get") for _ in range(200)]
        seen = []
        for _ in ids:
            line = self.driver.read()
            self.assertIn("ok", line)
            seen.append(line["id"])
        self.assertEqual(sorted(seen), ids)
        self.assertEqual(self.driver.quit(), 0)

    def test_legal_pages_go_to_the_browser(self):
        call_id = self.driver.call("app_open_licence_terms")
        self.assertEqual(self.driver.read(), {"browser": "https://quorvane.com/eula"})
        self.assertEqual(self.driver.answer(call_id)["ok"], None)

    def test_end_of_input_quits_cleanly(self):
        self.driver.call("settings_get")
        self.driver.proc.stdin.close()
        self.assertEqual(self.driver.proc.wait(timeout=30), 0)


class DriverFailures(unittest.TestCase):
    def test_browser_that_fails(self):
        home = temp_home()
        driver = Driver(BINARY, home, args=["--browser-fails"])
        try:
            line = driver.request("app_open_privacy_notice")
            self.assertEqual(line["err"], {"kind": "BrowserUnavailable",
                                           "message": "Quorvane could not open a web browser on this computer."})
            self.assertEqual(driver.quit(), 0)
            self.assertTrue(any("could not open a page in a browser" in l and 'page="privacy notice"' in l
                                for l in driver.stderr))
        finally:
            driver.kill()
            shutil.rmtree(home, ignore_errors=True)

    def test_second_instance_is_refused_and_exits_zero(self):
        home = temp_home()
        first = Driver(BINARY, home)
        try:
            first.request("settings_get")
            second = Driver(BINARY, home)
            self.assertEqual(second.proc.wait(timeout=30), 0)
            self.assertEqual(first.request("settings_get")["id"], 2)
            self.assertEqual(first.quit(), 0)
        finally:
            first.kill()
            shutil.rmtree(home, ignore_errors=True)

    def test_unusable_account_list_stops_start_up(self):
        home = temp_home()
        data = os.path.join(home, "data", "com.quorvane.desktop")
        os.makedirs(data)
        with open(os.path.join(data, "accounts.json"), "w") as f:
            json.dump({"version": 2, "accounts": []}, f)
        driver = Driver(BINARY, home)
        try:
            self.assertNotEqual(driver.proc.wait(timeout=30), 0)
            self.assertTrue(any("newer version of Quorvane" in l for l in driver.stderr))
        finally:
            driver.kill()
            shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    unittest.main()
