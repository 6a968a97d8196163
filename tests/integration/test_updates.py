import base64
import fcntl
import json
import os
import shutil
import stat
import time
import unittest

from ipc_driver import ChannelReader, Driver, temp_home
from release_service import ReleaseFake
from release_signing import MinisignKey, b64

BINARY = os.environ["QV_IPC_DRIVER"]
CURRENT = "0.4.1"
OFFERED = "0.5.0"
MANIFEST = "/desktop/latest.json"
BUNDLE = "/files/quorvane_0.5.0_amd64.AppImage"
FILE_COMMENT = "timestamp:1715000000\tfile:quorvane_0.5.0_amd64.AppImage"
OLD_PROGRAM = b"#!/bin/sh\necho old program\n"


class UpdatesTest(ChannelReader, unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.fake = ReleaseFake()
        cls.key = MinisignKey()
        cls.other_key = MinisignKey()

    @classmethod
    def tearDownClass(cls):
        cls.fake.stop()
        shutil.rmtree(cls.key.folder, ignore_errors=True)
        shutil.rmtree(cls.other_key.folder, ignore_errors=True)

    def setUp(self):
        self.home = temp_home()
        self.program = os.path.join(self.home, "bin", "quorvane")
        os.makedirs(os.path.dirname(self.program))
        with open(self.program, "wb") as f:
            f.write(OLD_PROGRAM)
        os.chmod(self.program, 0o750)
        self.driver = None
        self.events, self.answers, self.channel = [], {}, None

    def tearDown(self):
        if self.driver:
            self.driver.kill()
        shutil.rmtree(self.home, ignore_errors=True)

    # ---- fixtures
    def start(self, package_type="appimage", install_path=True, extra=(), key=None, endpoint=None):
        args = ["--update-endpoint", self.fake.url + MANIFEST if endpoint is None else endpoint,
                "--update-public-key", self.key.public_key_text() if key is None else key,
                "--update-ca-file", self.fake.ca, "--package-type", package_type, *extra]
        if install_path:
            args += ["--update-install-path", self.program]
        self.driver = Driver(BINARY, self.home, args)

    def manifest(self, version=OFFERED, bundle_url=None, bundle_signature=None, **members):
        doc = {"version": version, "notes": members.pop("notes", None), "pub_date": members.pop("pub_date", None),
               "platforms": {"linux-x86_64": {"url": bundle_url or self.fake.url + BUNDLE,
                                              "signature": bundle_signature or self.key.sign(b"bundle", FILE_COMMENT)}}}
        doc.update(members)
        return json.dumps(doc).encode()

    def signed(self, manifest, path=MANIFEST):
        """The routes of a manifest and its signature."""
        return {path: {"body_b64": b64(manifest)}, path + ".sig": {"text": self.key.sign(manifest, "timestamp:1")}}

    def serve_release(self, bundle, extra_routes=None, bundle_route=None):
        manifest = self.manifest(bundle_signature=self.key.sign(bundle, FILE_COMMENT))
        routes = self.signed(manifest)
        routes[BUNDLE] = bundle_route or {"body_b64": b64(bundle)}
        routes.update(extra_routes or {})
        self.fake.routes(routes)

    def error(self, line):
        self.assertIn("err", line, line)
        return line["err"]

    def install(self, version=OFFERED):
        self.events = []
        self.channel = self.driver.call("updates_install", {"version": version}, channel=True)
        return self.wait_answer(self.channel)

    def assert_old_program_whole(self):
        with open(self.program, "rb") as f:
            self.assertEqual(f.read(), OLD_PROGRAM)
        self.assertEqual(os.listdir(os.path.dirname(self.program)), ["quorvane"])

    # ---- the check
    def test_check_answers_available_up_to_date_and_disabled_member_for_member(self):
        self.fake.routes(self.signed(self.manifest(version=" 0.5.0 ", notes="Fixes.",
                                                   pub_date="2024-05-01T14:00:00+02:00", extra=[1])))
        self.start()
        ok = self.driver.request("updates_check")["ok"]
        self.assertEqual(json.dumps(ok), json.dumps({
            "state": "Available", "currentVersion": CURRENT,
            "update": {"version": OFFERED, "notes": "Fixes.", "publishedAt": 1714564800000,
                       "requiresKeychainReauth": False}}))
        self.assertEqual(self.fake.requests(), [MANIFEST, MANIFEST + ".sig"])
        agent = [r["headers"]["user-agent"] for r in self.fake.log()]
        self.assertEqual(agent, ["Quorvane/" + CURRENT] * 2)

        self.fake.routes(self.signed(self.manifest(version=OFFERED, pub_date="yesterday")))
        update = self.driver.request("updates_check")["ok"]["update"]
        self.assertEqual((update["notes"], update["publishedAt"]), (None, None))

        self.fake.routes(self.signed(self.manifest(version=CURRENT)))
        self.assertEqual(json.dumps(self.driver.request("updates_check")["ok"]),
                         json.dumps({"state": "UpToDate", "currentVersion": CURRENT}))

        self.assertIn("ok", self.driver.request("settings_update", {"updateCheckEnabled": False}))
        self.fake.routes(self.signed(self.manifest()))
        self.assertEqual(self.driver.request("updates_check")["ok"], {"state": "Disabled"})
        err = self.error(self.install())
        self.assertEqual((err["kind"], err["reason"], err["message"]),
                         ("UpdateUnavailable", "CheckFailed", "Update checks are turned off in settings."))
        self.assertEqual(self.events, [])
        self.assertEqual(self.fake.requests(), [])
        self.assertEqual(self.driver.quit(), 0)

    def test_a_build_without_a_key_or_endpoint_fetches_nothing(self):
        self.fake.routes(self.signed(self.manifest()))
        for name, settings in (("no key", {"key": " \n"}), ("no endpoint", {"endpoint": ""})):
            with self.subTest(name):
                self.start(**settings)
                for answer in (self.driver.request("updates_check"), self.install()):
                    err = self.error(answer)
                    self.assertEqual((err["kind"], err["reason"], err["message"]),
                                     ("UpdateUnavailable", "CheckFailed", "Updates are not set up for this build."))
                self.assertEqual(self.events, [])
                self.assertEqual(self.fake.requests(), [])
                self.assertEqual(self.driver.quit(), 0)
        # A package-managed build says so, key or not.
        self.start(package_type="deb", key="")
        self.assertEqual(self.error(self.driver.request("updates_check"))["reason"], "PackageManaged")
        self.assertEqual(self.driver.quit(), 0)

    def test_package_managed_installs_fetch_nothing(self):
        self.fake.routes(self.signed(self.manifest()))
        for package in ("deb", "rpm"):
            with self.subTest(package=package):
                self.start(package_type=package)
                for answer in (self.driver.request("updates_check"), self.install()):
                    err = self.error(answer)
                    self.assertEqual((err["kind"], err["reason"]), ("UpdateUnavailable", "PackageManaged"))
                    self.assertEqual(err["message"], "This copy of Quorvane was installed from a system package. "
                                                     "Update Quorvane through your package manager.")
                self.assertEqual(self.fake.requests(), [])
                self.assertEqual(self.driver.quit(), 0)

    def test_each_server_fault_is_answered_with_its_kind_and_text(self):
        manifest = self.manifest()
        good = self.signed(manifest)
        sig = good[MANIFEST + ".sig"]
        unreachable = ("UpdateUnavailable", "Could not reach the update server (update manifest).")
        too_large = ("UpdateUnavailable", "The update manifest is larger than this app will accept.")
        interrupted = ("UpdateUnavailable", "The update manifest download was interrupted.")
        mismatch = ("UpdateVerificationFailed", "The signature does not match the downloaded bytes.")
        exact = manifest + b" " * (65536 - len(manifest))
        port = int(self.fake.url.rsplit(":", 1)[1])
        over = exact + b" "

        def redirects(n, last_base=None, status=302):
            """The manifest behind n redirects, the last one to `last_base`."""
            routes = {"/real/latest.json": good[MANIFEST]}
            for i in range(n):
                here = MANIFEST if i == 0 else "/hop/%d" % i
                there = (last_base or self.fake.url) + "/real/latest.json?x" if i == n - 1 else self.fake.url + "/hop/%d" % (i + 1)
                routes[here] = {"redirect": there, "redirect_status": status}
            return routes

        cases = [
            ("manifest 404", {MANIFEST: {"status": 404}, MANIFEST + ".sig": sig},
             ("UpdateUnavailable", "The update server returned HTTP 404 for the update manifest.")),
            ("manifest 304", {MANIFEST: {"status": 304}, MANIFEST + ".sig": sig},
             ("UpdateUnavailable", "The update server returned HTTP 304 for the update manifest.")),
            ("manifest 204", {MANIFEST: {"status": 204}, MANIFEST + ".sig": sig}, mismatch),
            ("signature 404", {MANIFEST: good[MANIFEST], MANIFEST + ".sig": {"status": 404}},
             ("UpdateVerificationFailed", "The update could not be verified: its signature is missing.")),
            ("empty signature", {MANIFEST: good[MANIFEST], MANIFEST + ".sig": {"text": ""}},
             ("UpdateVerificationFailed", "The signature is not a valid minisign signature.")),
            ("signature not text", {MANIFEST: good[MANIFEST], MANIFEST + ".sig": {"body_b64": b64(b"\xff\xfe")}},
             ("UpdateVerificationFailed", "The update signature is not valid text.")),
            ("declared over the cap", {MANIFEST: {"body_b64": b64(over)}, MANIFEST + ".sig": sig}, too_large),
            ("declared over the cap, no body", {MANIFEST: {"text": "", "length": 65537}, MANIFEST + ".sig": sig},
             too_large),
            ("chunked over the cap", {MANIFEST: {"body_b64": b64(over), "length": "chunked"}, MANIFEST + ".sig": sig},
             too_large),
            ("no length over the cap", {MANIFEST: {"body_b64": b64(over), "length": "none"}, MANIFEST + ".sig": sig},
             too_large),
            ("ten MiB", {MANIFEST: {"size": 10 * 1024 * 1024}, MANIFEST + ".sig": sig}, too_large),
            ("cut body", {MANIFEST: {"body_b64": b64(manifest), "cut_after": 40}, MANIFEST + ".sig": sig}, interrupted),
            ("false length", {MANIFEST: {"body_b64": b64(manifest), "length": len(manifest) + 100},
                              MANIFEST + ".sig": sig}, interrupted),
            ("three redirects", {**redirects(3), MANIFEST + ".sig": sig}, unreachable),
            ("redirect to another host", {**redirects(1, self.fake.localhost), MANIFEST + ".sig": sig}, unreachable),
            ("redirect to http", {**redirects(1, "http://127.0.0.1:9"), MANIFEST + ".sig": sig}, unreachable),
            ("redirect to a bad host", {MANIFEST: {"redirect": "https://[::1/latest.json"}, MANIFEST + ".sig": sig},
             unreachable),
            ("redirect to a spaced host", {MANIFEST: {"redirect": "https://update server/latest.json"},
                                           MANIFEST + ".sig": sig}, unreachable),
            ("backslashes to another host", {MANIFEST: {"redirect": "\\\\localhost:%d\\real\\latest.json" % port},
                                             "/real/latest.json": good[MANIFEST], MANIFEST + ".sig": sig}, unreachable),
            ("signature under another key", {MANIFEST: good[MANIFEST],
                                             MANIFEST + ".sig": {"text": self.other_key.sign(manifest, "t")}}, mismatch),
            ("signature naming another key id", {
                MANIFEST: good[MANIFEST], MANIFEST + ".sig": {"text": self.key.sign_as(manifest, "t", b"12345678")}},
             mismatch),
            ("trusted comment edited", {
                MANIFEST: good[MANIFEST], MANIFEST + ".sig": {"text": self.key.sign_edited(manifest, "t:1", "t:2")}},
             mismatch),
            ("version twice", self.signed(b'{"version":"0.5.0","version":"0.6.0"}'),
             ("UpdateVerificationFailed", "The update manifest could not be read.")),
            ("leading v", self.signed(self.manifest(version="v0.5.0")),
             ("UpdateVerificationFailed", "The update manifest does not name a valid version.")),
            ("downgrade", self.signed(self.manifest(version="0.4.1-beta.1")),
             ("UpdateVerificationFailed", "The update server offered an older version than the one installed.")),
            ("no platform", self.signed(self.manifest(platforms={})),
             ("UpdateUnavailable", "Version 0.5.0 has no download for this platform.")),
            ("bundle signed bare file:", self.signed(self.manifest(bundle_signature=self.key.sign(b"b", "file: x")))
             , ("UpdateVerificationFailed", "The update's signature does not name the file it signs.")),
            ("bundle signed for another release", self.signed(self.manifest(
                bundle_signature=self.key.sign(b"b", "file:quorvane_0.5.0-beta.1_amd64"))),
             ("UpdateVerificationFailed", "The update's signature was made for a different release.")),
            ("bundle over http", self.signed(self.manifest(bundle_url="http://127.0.0.1/b")),
             ("UpdateVerificationFailed", "Updates are only accepted over HTTPS.")),
        ]
        self.start()
        for name, routes, (kind, message) in cases:
            with self.subTest(name):
                self.fake.routes(routes)
                err = self.error(self.driver.request("updates_check"))
                self.assertEqual((err["kind"], err["message"]), (kind, message))
                if kind == "UpdateUnavailable":
                    self.assertEqual(err["reason"], "CheckFailed")

        # What passes: exactly the cap, a legacy signature, two redirects on the same host (one to
        # another port), a later target replacing an earlier one.
        passing = [
            ("exactly the cap", self.signed(exact)),
            ("legacy signature", {MANIFEST: good[MANIFEST],
                                  MANIFEST + ".sig": {"text": self.key.sign(manifest, "t", legacy=True)}}),
            ("two redirects", {**redirects(2, self.fake.other, status=307), MANIFEST + ".sig": sig}),
            ("a query only", {MANIFEST: {"redirect": "?v=2", "swap_after": 1, "then": good[MANIFEST]},
                              MANIFEST + ".sig": sig}),
            ("backslashes on this host", {MANIFEST: {"redirect": "\\real\\latest.json"},
                                          "/real/latest.json": good[MANIFEST], MANIFEST + ".sig": sig}),
        ]
        for name, routes in passing:
            with self.subTest(name):
                self.fake.routes(routes)
                self.assertEqual(self.driver.request("updates_check")["ok"]["state"], "Available")
        self.assertEqual(self.driver.quit(), 0)

    def test_a_byte_a_second_runs_into_the_manifest_deadline(self):
        self.fake.routes({MANIFEST: {"text": "x" * 100, "byte_delay": 1}})
        self.start()
        started = time.monotonic()
        err = self.error(self.driver.answer(self.driver.call("updates_check"), timeout=60))
        self.assertEqual(err["message"], "The update manifest download was interrupted.")
        self.assertLess(time.monotonic() - started, 40)

    def test_an_unreachable_endpoint_fails_each_check_and_the_next_one_tries_again(self):
        self.fake.routes(self.signed(self.manifest()))
        self.driver = Driver(BINARY, self.home, ["--update-endpoint", "https://127.0.0.1:9" + MANIFEST,
                                                 "--update-public-key", self.key.public_key_text()])
        for _ in range(2):
            err = self.error(self.driver.request("updates_check"))
            self.assertEqual((err["kind"], err["reason"], err["message"]),
                             ("UpdateUnavailable", "CheckFailed", "Could not reach the update server (update manifest)."))
        self.assertEqual(self.driver.quit(), 0)

    # ---- install and relaunch
    def test_install_behind_five_redirects_then_relaunch_into_the_new_program(self):
        marker = os.path.join(self.home, "relaunched")
        lock = os.path.join(self.home, "data", "com.quorvane.desktop", "instance.lock")
        script = ("#!/bin/sh\nflock -n '%s' true || exit 3\necho \"$@\" > '%s'\nexit 0\n" % (lock, marker)).encode()
        bundle = script + b"#" * (1300000 - len(script) - 1) + b"\n"
        hops = {BUNDLE: {"redirect": self.fake.url + "/b/1"}}
        for i in range(1, 5):
            base = self.fake.localhost if i == 4 else self.fake.url
            hops["/b/%d" % i] = {"redirect": (base + "/final") if i == 4 else self.fake.url + "/b/%d" % (i + 1)}
        hops["/final"] = {"body_b64": b64(bundle)}
        self.serve_release(bundle, hops, bundle_route=hops[BUNDLE])
        self.start()

        err = self.error(self.driver.request("updates_relaunch"))
        self.assertEqual((err["kind"], err["field"], err["message"]),
                         ("InvalidInput", "update", "No installed update is waiting. Install an update first."))

        self.assertIsNone(self.install()["ok"])
        self.assertEqual(self.events[0], {"event": "Started", "contentLength": 1300000})
        progress = [e["downloaded"] for e in self.events if e["event"] == "Progress"]
        self.assertEqual(len(progress), 3, self.events)
        self.assertGreaterEqual(progress[0], 524288)
        self.assertGreaterEqual(progress[1] - progress[0], 524288)
        self.assertEqual(progress[2], 1300000)
        self.assertEqual([e["event"] for e in self.events[-2:]], ["Verified", "Installing"])
        with open(self.program, "rb") as f:
            self.assertEqual(f.read(), bundle)
        self.assertEqual(stat.S_IMODE(os.stat(self.program).st_mode), 0o750)
        self.assertEqual(os.listdir(os.path.dirname(self.program)), ["quorvane"])
        self.assertIn("/final", self.fake.requests())

        # The relaunch stops the core, lets go of the lock and runs the new program in place.
        pid = self.driver.proc.pid
        self.driver.call("updates_relaunch")
        self.assertEqual(self.driver.proc.wait(timeout=30), 0)
        self.assertEqual(self.driver.proc.pid, pid)
        with open(marker) as f:
            self.assertIn("--update-install-path", f.read())

    def test_a_relaunch_into_a_program_that_cannot_start_keeps_this_one_up(self):
        marker = os.path.join(self.home, "relaunched")
        script = ("#!/bin/sh\necho \"$@\" > '%s'\nexit 0\n" % marker).encode()
        self.serve_release(script)
        self.start()
        self.assertIsNone(self.install()["ok"])

        def remove():
            os.remove(self.program)

        def not_a_program():
            with open(self.program, "wb") as f:
                f.write(b"not a program")

        def folder():
            os.remove(self.program)
            os.mkdir(self.program)

        def write(data):
            def spoil():
                with open(self.program, "wb") as f:
                    f.write(data)
            return spoil

        with open(BINARY, "rb") as f:
            own_header = bytearray(f.read(64))
        other_machine = bytes(own_header[:18]) + bytes([0xB7, 0x00]) + bytes(own_header[20:])  # another e_machine
        cases = [("not runnable", lambda: os.chmod(self.program, 0o640)), ("removed", remove),
                 ("not a program", not_a_program), ("a folder", folder),
                 ("built for another machine", write(other_machine)),
                 ("a script whose interpreter is missing", write(b"#!/nonexistent/sh\necho new\n")),
                 ("a script whose interpreter is no program", write(b"#!/etc/passwd\necho new\n"))]
        for name, spoil in cases:
            with self.subTest(name):
                spoil()
                err = self.error(self.driver.request("updates_relaunch"))
                self.assertEqual((err["kind"], err["message"]), ("Internal", "The updated program cannot be started."))
                self.assertIn("ok", self.driver.request("accounts_list"))
                if os.path.isdir(self.program):
                    os.rmdir(self.program)
                with open(self.program, "wb") as f:
                    f.write(script)
                os.chmod(self.program, 0o750)
        self.assertTrue(any(l.startswith("quorvane-ipc: will not relaunch: ") for l in self.driver.stderr))

        # The update is still waiting: once its file can run, the relaunch goes ahead.
        self.driver.call("updates_relaunch")
        self.assertEqual(self.driver.proc.wait(timeout=30), 0)
        with open(marker) as f:
            self.assertIn("--update-install-path", f.read())

    def test_a_relaunch_the_system_refuses_after_every_check_starts_the_driver_again(self):
        # The driver's own ELF header and nothing more: it passes every check, and the exec fails.
        with open(BINARY, "rb") as f:
            header = f.read(64)
        self.serve_release(header)
        self.start()
        self.assertIsNone(self.install()["ok"])
        pid = self.driver.proc.pid
        self.driver.call("updates_relaunch")
        end = time.monotonic() + 60
        while time.monotonic() < end and not any("could not relaunch" in l for l in self.driver.stderr):
            self.assertIsNone(self.driver.proc.poll(), "".join(self.driver.stderr))
            time.sleep(0.1)
        self.assertTrue(any(l.startswith("quorvane-ipc: could not relaunch: Exec format error; starting the driver again")
                            for l in self.driver.stderr), self.driver.stderr)
        # The same process, started again: it claimed the lock and answers.
        self.assertIn("ok", self.driver.request("accounts_list"))
        self.assertEqual(self.driver.proc.pid, pid)
        self.assertIsNone(self.driver.proc.poll())

    def test_a_bundle_without_a_length_reports_progress_at_steps_only(self):
        bundle = b"#!/bin/sh\n" + b"#" * (1300000 - 10)
        self.serve_release(bundle, bundle_route={"body_b64": b64(bundle), "length": "chunked"})
        self.start()
        self.assertIsNone(self.install()["ok"])
        self.assertEqual(self.events[0], {"event": "Started", "contentLength": None})
        progress = [e["downloaded"] for e in self.events if e["event"] == "Progress"]
        self.assertEqual(len(progress), 2, self.events)
        self.assertGreaterEqual(progress[0], 524288)
        self.assertGreaterEqual(progress[1] - progress[0], 524288)
        with open(self.program, "rb") as f:
            self.assertEqual(f.read(), bundle)

    def test_six_bundle_redirects_are_refused(self):
        bundle = b"#!/bin/sh\n" + b"#" * 1000
        hops = {BUNDLE: {"redirect": self.fake.url + "/b/1"}}
        for i in range(1, 7):
            hops["/b/%d" % i] = {"redirect": self.fake.url + "/b/%d" % (i + 1)} if i < 6 else {"body_b64": b64(bundle)}
        self.serve_release(bundle, hops, bundle_route=hops[BUNDLE])
        self.start()
        err = self.error(self.install())
        self.assertEqual(err["message"], "Could not reach the update server (update bundle).")
        self.assert_old_program_whole()

    def test_failed_installs_leave_the_old_program_byte_for_byte(self):
        bundle = b"#!/bin/sh\necho new program\n" + b"#" * 200000
        cases = [
            ("tampered", {BUNDLE: {"body_b64": b64(bundle[:-1] + b"!")}},
             ("UpdateVerificationFailed", "The signature does not match the downloaded bytes.")),
            ("cut", {BUNDLE: {"body_b64": b64(bundle), "cut_after": 100000}},
             ("UpdateUnavailable", "The update bundle download was interrupted.")),
            ("over the cap", {BUNDLE: {"body_b64": b64(bundle), "length": 536870913}},
             ("UpdateUnavailable", "The update bundle is larger than this app will accept.")),
            ("over the cap, no body", {BUNDLE: {"text": "", "length": 536870913}},
             ("UpdateUnavailable", "The update bundle is larger than this app will accept.")),
            ("version changed", None,
             ("UpdateVerificationFailed", "The update offered has changed since it was checked. Check again.")),
        ]
        self.start()
        for name, routes, (kind, message) in cases:
            with self.subTest(name):
                self.serve_release(bundle, routes)
                err = self.error(self.install("0.6.0" if routes is None else OFFERED))
                self.assertEqual((err["kind"], err["message"]), (kind, message))
                self.assertNotIn("Verified", [e["event"] for e in self.events])
                if name.startswith("over the cap"):
                    self.assertEqual(self.events, [])
                self.assert_old_program_whole()

        # What the facility's own check finds once the core has verified the release.
        newer = self.signed(self.manifest(version="0.6.0",
                                          bundle_signature=self.key.sign(bundle, "file:quorvane_0.6.0_amd64")))
        gone = self.signed(self.manifest(version=CURRENT))
        failing = {MANIFEST: {"status": 503}, MANIFEST + ".sig": {"status": 503}}
        swaps = [
            (newer, ("UpdateVerificationFailed", "The update offered has changed since it was verified. Check again.")),
            (gone, ("UpdateVerificationFailed", "The update server no longer offers this release.")),
            (failing, ("UpdateUnavailable", "Could not confirm the update before installing.")),
        ]
        for after, (kind, message) in swaps:
            with self.subTest(message):
                routes = self.signed(self.manifest(bundle_signature=self.key.sign(bundle, FILE_COMMENT)))
                for path in (MANIFEST, MANIFEST + ".sig"):
                    routes[path] = dict(routes[path], swap_after=1, then=after[path])
                routes[BUNDLE] = {"body_b64": b64(bundle)}
                self.fake.routes(routes)
                err = self.error(self.install())
                self.assertEqual((err["kind"], err["message"]), (kind, message))
                self.assertEqual([e["event"] for e in self.events][-2:], ["Verified", "Installing"])
                self.assert_old_program_whole()
        self.assertEqual(self.driver.quit(), 0)
        self.assertIn("updater: refusing install, plugin release 0.6.0 does not match the verified 0.5.0\n",
                      self.driver.stderr)
        log = "".join(self.driver.stderr)
        self.assertEqual(log.count('ERROR quorvane_core::updater: downloaded bundle failed signature check version="0.5.0"'), 1)
        self.assertEqual(log.count('WARN quorvane_core::updater: refusing to install a version other than the verified one '
                                   'requested="0.6.0" verified="0.5.0"'), 1)
        self.assertIn("updater: plugin check failed: The update server returned HTTP 503 for the update manifest.\n",
                      self.driver.stderr)

    def test_leftover_update_files_are_removed_at_start_and_at_each_install(self):
        folder = os.path.dirname(self.program)

        def leave(*names):
            for name in names:
                with open(os.path.join(folder, name), "wb") as f:
                    f.write(b"half a program")

        kept = [".quorvane.update-keep", ".quorvane.update-AbC1234", ".quorvane.update-AbC1-3", ".other.update-AbC123",
                "quorvane.update-AbC123"]
        leave(".quorvane.update-AbC123", ".quorvane.update-zz9ZZ9", ".quorvane.update-wrtng0", *kept)
        os.symlink(self.program, os.path.join(folder, ".quorvane.update-link00"))
        # One an install is still writing is held locked, and stays.
        writing = open(os.path.join(folder, ".quorvane.update-wrtng0"), "rb")
        self.addCleanup(writing.close)
        fcntl.flock(writing, fcntl.LOCK_EX)
        self.start()
        self.assertIn("ok", self.driver.request("accounts_list"))
        self.assertEqual(sorted(os.listdir(folder)), sorted(["quorvane", ".quorvane.update-wrtng0",
                                                              ".quorvane.update-link00", *kept]))

        writing.close()
        leave(".quorvane.update-Qq0000")
        bundle = b"#!/bin/sh\necho new program\n"
        self.serve_release(bundle)
        self.assertIsNone(self.install()["ok"])
        self.assertEqual(sorted(os.listdir(folder)), sorted(["quorvane", ".quorvane.update-link00", *kept]))
        with open(self.program, "rb") as f:
            self.assertEqual(f.read(), bundle)
        self.assertEqual(self.driver.quit(), 0)

    def test_without_an_install_path_nothing_is_replaced(self):
        bundle = b"#!/bin/sh\n" + b"#" * 1000
        self.serve_release(bundle)
        self.start(install_path=False)
        err = self.error(self.install())
        self.assertEqual((err["kind"], err["message"]), ("Internal", "Could not prepare the update."))
        self.assert_old_program_whole()
        self.assertEqual(self.driver.quit(), 0)
        self.assertTrue(any(l.startswith("updater: could not build the plugin updater: ") for l in self.driver.stderr))


if __name__ == "__main__":
    unittest.main()
