"""IAM Identity Center sign-in end to end through build/quorvane-ipc: the fake stack's OIDC and
portal services, a stand-in browser, raw TCP clients at the loopback listener, the real Secret
Service (this suite runs inside a private D-Bus session with gnome-keyring) and the AWS CLI as the
peer that writes its own sign-in cache."""

import hashlib
import json
import os
import shutil
import socket
import subprocess
import time
import unittest
import urllib.parse
import urllib.request

from deadlines import scaled
from fake_peer import PYTHON, FakeStack, control
from ipc_driver import Driver, temp_home

BINARY = os.environ["QV_IPC_DRIVER"]
HERE = os.path.dirname(os.path.abspath(__file__))
BROWSER = os.path.join(HERE, "sso_browser.py")
START_URL = "https://example.awsapps.com/start"
EXPIRED = "The IAM Identity Center session has expired. Sign in again."
GONE = {"kind": "InvalidInput", "field": "ssoFlowId", "message": "That sign-in is no longer in progress. Start again."}
PAGE = ('<!doctype html><html lang="en"><head><meta charset="utf-8"><title>Quorvane</title></head><body><p>'
        '%s</p></body></html>')
SIGNED_IN = PAGE % "Signed in. You can close this tab and return to Quorvane."
FAILED = PAGE % "Sign-in failed. Return to Quorvane and try again."
ACCOUNTS = [
    {"accountId": "111122223333", "accountName": "Development", "emailAddress": "d@example.com",
     "roles": ["Admin", "ReadOnly"]},
    {"accountId": "444455556666", "emailAddress": "p@example.com", "roles": ["Deploy"]},
    {"accountId": "777788889999", "accountName": "Empty", "roles": []},
]
DEFAULT_SETTINGS = {
    "device_script": [], "auto_approve": True, "interval": 1, "device_expires_in": 600, "verification_uri": None,
    "authorize": "approve", "token_expires_in": 3600, "refresh_token": True, "rotate_refresh_token": True,
    "token_overrides": {}, "register_overrides": {}, "device_overrides": {}, "page_size": 1,
    "role_credentials_overrides": {}, "endless_tokens": [],
}


def session_key(start_url):
    return "sso:" + hashlib.sha256(start_url.encode()).hexdigest()[:32]


def keyring_entry(key):
    done = subprocess.run(["secret-tool", "lookup", "service", "Quorvane", "key", key], capture_output=True, text=True)
    return json.loads(done.stdout) if done.returncode == 0 and done.stdout else None


def aws_cli():
    """The AWS CLI of the machine's Python (it honours AWS_ENDPOINT_URL_<SERVICE>), else PATH's."""
    beside = os.path.join(os.path.dirname(PYTHON), "aws")
    return beside if os.path.exists(beside) else shutil.which("aws")


def oidc(path, body):
    request = urllib.request.Request(STACK.sso + path, data=json.dumps(body).encode(), method="POST",
                                     headers={"Content-Type": "application/json"})
    with urllib.request.urlopen(request, timeout=scaled(10)) as response:
        return json.loads(response.read())


def device_sign_in(minutes_left=10):
    """A session as the AWS CLI caches it, signed in at the fake with ten minutes left."""
    client = oidc("/client/register", {"clientName": "cli", "clientType": "public", "scopes": ["sso:account:access"]})
    device = oidc("/device_authorization", {"clientId": client["clientId"], "clientSecret": client["clientSecret"],
                                            "startUrl": START_URL})
    token = oidc("/token", {"clientId": client["clientId"], "clientSecret": client["clientSecret"],
                            "grantType": "urn:ietf:params:oauth:grant-type:device_code",
                            "deviceCode": device["deviceCode"]})
    at = lambda seconds: time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(time.time() + seconds))
    return {"startUrl": START_URL, "region": "us-east-1", "accessToken": token["accessToken"],
            "expiresAt": at(minutes_left * 60), "clientId": client["clientId"], "clientSecret": client["clientSecret"],
            "registrationExpiresAt": at(86400), "refreshToken": token["refreshToken"]}


def connect_raw(port):
    return socket.create_connection(("127.0.0.1", port), timeout=20)


def read_all(sock):
    out = b""
    while True:
        chunk = sock.recv(4096)
        if not chunk:
            return out
        out += chunk


def port_closes(port):
    for _ in range(200):
        try:
            connect_raw(port).close()
        except ConnectionRefusedError:
            return True
        except ConnectionResetError:
            pass  # the listener closed with this connection still in its backlog: try again
        time.sleep(0.01)
    return False


STACK = None


def setUpModule():
    global STACK
    STACK = FakeStack({"accounts": ACCOUNTS})


def tearDownModule():
    STACK.stop()


class SsoBase(unittest.TestCase):
    def setUp(self):
        self.home = temp_home()
        self.drivers = []
        self.browser_log = os.path.join(self.home, "browser.log")
        control(STACK.sso, "sso/settings", DEFAULT_SETTINGS)
        control(STACK.sso, "sso/accounts", {"accounts": ACCOUNTS})
        control(STACK.sso, "log", method="DELETE")
        control(STACK.sso, "faults", method="DELETE")
        # The suite shares one keyring: no test sees another's session.
        subprocess.run(["secret-tool", "clear", "service", "Quorvane", "key", session_key(START_URL)],
                       capture_output=True)

    def tearDown(self):
        for driver in self.drivers:
            driver.kill()
        shutil.rmtree(self.home, ignore_errors=True)

    def start(self, *args, bus=True, env=None):
        environment = {"QV_BROWSER_LOG": self.browser_log}
        if bus:
            environment["DBUS_SESSION_BUS_ADDRESS"] = os.environ.get("DBUS_SESSION_BUS_ADDRESS", "")
        environment.update(env or {})
        driver = Driver(BINARY, self.home, env=environment, args=[
            "--sso-oidc-endpoint", STACK.sso, "--sso-portal-endpoint", STACK.sso, "--sts-endpoint", STACK.sts,
            *args])
        self.drivers.append(driver)
        return driver

    def stop(self, driver):
        self.assertEqual(driver.quit(), 0)
        return "".join(driver.stderr)

    def sso_requests(self, operation):
        return [r for r in control(STACK.sso, "log", method="GET")["requests"] if r.get("operation") == operation]

    def browser_visits(self):
        if not os.path.exists(self.browser_log):
            return []
        with open(self.browser_log) as f:
            return [json.loads(line) for line in f]

    def poll_until_done(self, driver, flow_id, limit=60):
        # The limit only bounds a hung flow; a loaded machine may take a while.
        deadline = time.monotonic() + limit
        while time.monotonic() < deadline:
            answer = driver.request("sso_poll", {"ssoFlowId": flow_id})
            if "err" in answer or answer["ok"]["state"] != "Pending":
                return answer
            time.sleep(0.2)
        self.fail("the sign-in stayed pending")

    def add_sso(self, driver, account_id, role, name="sso"):
        line = driver.request("accounts_add", {"source": "Sso", "displayName": name, "startUrl": START_URL,
                                               "ssoRegion": "us-east-1", "accountId": account_id, "roleName": role})
        self.assertIn("ok", line, line)
        return line["ok"]["accountContextId"]

    def assert_connected(self, answer, account_id):
        self.assertIn("ok", answer, answer)
        self.assertEqual(answer["ok"]["status"], "Connected")
        self.assertEqual(answer["ok"]["accountId"], account_id)

    def assert_secrets_kept_out(self, secrets, stderr):
        """No secret in the log, nor in any file under the data and configuration directories."""
        for secret in secrets:
            self.assertTrue(secret)
            self.assertNotIn(secret, stderr)
            for top in ("data", "config"):
                for folder, _, files in os.walk(os.path.join(self.home, top)):
                    for name in files:
                        with open(os.path.join(folder, name), "rb") as f:
                            self.assertNotIn(secret.encode(), f.read(), os.path.join(folder, name))


class AuthorizationCodeSuite(SsoBase):
    def test_browser_sign_in_then_accounts_refresh_once_and_survive_a_revoked_token(self):
        driver = self.start("--browser-command", BROWSER)
        before = time.time() * 1000
        started = driver.request("sso_start", {"startUrl": "HTTPS://Example.awsapps.com/start", "ssoRegion": "us-east-1",
                                               "accountId": "ignored"})
        reply = started["ok"]
        self.assertEqual(list(reply), ["ssoFlowId", "flow", "verificationUri", "userCode", "expiresAt",
                                       "pollIntervalSecs"])
        self.assertRegex(reply["ssoFlowId"], r"^sso-[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$")
        self.assertEqual((reply["flow"], reply["userCode"], reply["pollIntervalSecs"]), ("AuthorizationCode", None, 1))
        self.assertLessEqual(abs(reply["expiresAt"] - before - 600000), 10000)
        url = urllib.parse.urlsplit(reply["verificationUri"])
        self.assertEqual((url.scheme + "://" + url.netloc, url.path), (STACK.sso, "/authorize"))
        pairs = urllib.parse.parse_qsl(url.query)
        self.assertEqual([name for name, _ in pairs], ["response_type", "client_id", "redirect_uri", "state",
                                                      "code_challenge", "code_challenge_method", "scopes"])
        query = dict(pairs)
        self.assertEqual((query["response_type"], query["code_challenge_method"], query["scopes"]),
                         ("code", "S256", "sso:account:access"))
        redirect = urllib.parse.urlsplit(query["redirect_uri"])
        self.assertEqual((redirect.hostname, redirect.path), ("127.0.0.1", "/oauth/callback"))

        visit, = self.browser_visits()
        self.assertEqual(visit["authorize_status"], 302)
        self.assertEqual(visit["page"], SIGNED_IN)
        self.assertEqual(visit["page_headers"]["Content-Security-Policy"], "default-src 'none'")
        self.assertEqual(visit["page_headers"]["Cache-Control"], "no-store")

        done = self.poll_until_done(driver, reply["ssoFlowId"])
        self.assertEqual(done["ok"], {"state": "Complete", "roles": [
            {"accountId": "111122223333", "accountName": "Development", "roleName": "Admin"},
            {"accountId": "111122223333", "accountName": "Development", "roleName": "ReadOnly"},
            {"accountId": "444455556666", "accountName": None, "roleName": "Deploy"}]})
        self.assertEqual(driver.request("sso_poll", {"ssoFlowId": reply["ssoFlowId"]})["err"], GONE)
        self.assertTrue(port_closes(redirect.port))

        register, = self.sso_requests("RegisterClient")
        self.assertEqual(register["json"], {
            "clientName": "Quorvane", "clientType": "public", "scopes": ["sso:account:access"],
            "grantTypes": ["authorization_code", "refresh_token"], "redirectUris": [query["redirect_uri"]],
            "issuerUrl": "https://example.awsapps.com/start"})
        exchange, = self.sso_requests("CreateToken")
        self.assertEqual(sorted(exchange["json"]), ["clientId", "clientSecret", "code", "codeVerifier", "grantType",
                                                    "redirectUri"])
        # One ListAccounts page per account (page size 1), one ListAccountRoles page per role or empty list.
        self.assertEqual(len(self.sso_requests("ListAccounts")), 3)
        self.assertEqual(len(self.sso_requests("ListAccountRoles")), 4)
        entry = keyring_entry(session_key(START_URL))
        self.assertEqual(sorted(entry), ["ssoClientId", "ssoClientSecret", "ssoRefreshToken"])
        self.assertEqual(entry["ssoClientId"], query["client_id"])

        first = self.add_sso(driver, "111122223333", "Admin")
        second = self.add_sso(driver, "444455556666", "Deploy")
        self.assert_connected(driver.request("accounts_connect", {"accountContextId": first}), "111122223333")
        self.assertEqual(self.sso_requests("CreateToken"), [exchange], "the session in memory served it")
        stderr = self.stop(driver)

        # After a restart both accounts connect at once: one refresh, the entry rewritten.
        driver = self.start()
        calls = [driver.call("accounts_connect", {"accountContextId": a}) for a in (first, second)]
        self.assert_connected(driver.answer(calls[0]), "111122223333")
        self.assert_connected(driver.answer(calls[1]), "444455556666")
        refreshes = [r for r in self.sso_requests("CreateToken") if r["json"]["grantType"] == "refresh_token"]
        self.assertEqual(len(refreshes), 1)
        self.assertEqual(refreshes[0]["json"]["refreshToken"], entry["ssoRefreshToken"])
        rewritten = keyring_entry(session_key(START_URL))
        self.assertNotEqual(rewritten["ssoRefreshToken"], entry["ssoRefreshToken"])
        self.assertEqual(rewritten["ssoClientId"], entry["ssoClientId"])

        # A token revoked while it still looks fresh is renewed from the stored refresh token.
        control(STACK.sso, "sso/expire_tokens", {})
        self.assert_connected(driver.request("accounts_connect", {"accountContextId": first}), "111122223333")
        refreshes = [r for r in self.sso_requests("CreateToken") if r["json"]["grantType"] == "refresh_token"]
        self.assertEqual(len(refreshes), 2)
        stderr += self.stop(driver)
        self.assertIn("refreshed the IAM Identity Center session", stderr)

        secrets = [query["state"], exchange["json"]["code"], exchange["json"]["codeVerifier"],
                   exchange["json"]["clientSecret"], entry["ssoRefreshToken"], rewritten["ssoRefreshToken"]]
        secrets += [r["headers"]["x-amz-sso_bearer_token"] for r in self.sso_requests("GetRoleCredentials")]
        self.assert_secrets_kept_out(secrets, stderr)

    def test_start_answers_within_five_seconds_while_the_browser_stays_open(self):
        driver = self.start("--browser-command", BROWSER, env={"QV_BROWSER_HOLD": "20"})
        self.assertIn("ok", driver.request("app_info"), "the driver is up before the clock starts")
        began = time.monotonic()
        started = driver.request("sso_start", {"startUrl": START_URL, "ssoRegion": "us-east-1"})
        waited = time.monotonic() - began
        self.assertIn("ok", started, started)
        self.assertGreater(waited, 4)
        self.assertLess(waited, 15)
        self.assertEqual(self.poll_until_done(driver, started["ok"]["ssoFlowId"])["ok"]["state"], "Complete")

    def test_browsers_left_open_hold_back_no_other_command_nor_the_quit(self):
        driver = self.start("--browser-command", BROWSER, env={"QV_BROWSER_HOLD": "600"})
        try:
            # More sign-ins than the blocking pool has threads, each browser left in the foreground.
            calls = [driver.call("sso_start", {"startUrl": START_URL, "ssoRegion": "us-east-1"}) for _ in range(9)]
            flows = [driver.answer(call, timeout=60) for call in calls]
            for started in flows:
                self.assertIn("ok", started, started)
            wait_until = time.monotonic() + 60
            while len(self.browser_visits()) < 9 and time.monotonic() < wait_until:
                time.sleep(0.1)
            began = time.monotonic()
            settings = driver.request("settings_update", {"request": {"keepRunningInTray": True}})
            self.assertIn("ok", settings, settings)
            polled = self.poll_until_done(driver, flows[0]["ok"]["ssoFlowId"], limit=15)
            self.assertEqual(polled["ok"]["state"], "Complete", polled)
            self.assertIsNotNone(keyring_entry(session_key(START_URL)), "the poll wrote the session to the keyring")
            self.assertLess(time.monotonic() - began, 15)
            began = time.monotonic()
            self.assertEqual(driver.quit(timeout=30), 0)
            self.assertLess(time.monotonic() - began, 15)
        finally:
            for visit in self.browser_visits():
                try:
                    os.kill(visit["pid"], 9)
                except ProcessLookupError:
                    pass

    def test_without_a_credential_store_the_sign_in_completes_in_memory(self):
        driver = self.start("--browser-command", BROWSER, bus=False)
        started = driver.request("sso_start", {"startUrl": START_URL, "ssoRegion": "us-east-1"})
        self.assertEqual(self.poll_until_done(driver, started["ok"]["ssoFlowId"])["ok"]["state"], "Complete")
        account = self.add_sso(driver, "111122223333", "ReadOnly")
        self.assert_connected(driver.request("accounts_connect", {"accountContextId": account}), "111122223333")
        stderr = self.stop(driver)
        self.assertIn("WARN quorvane_core::accounts::sso: no OS credential store: the SSO session is kept in memory "
                      "for this session only and nothing was written to disk backend=\"linux-secret-service\"", stderr)


class ListenerSuite(SsoBase):
    def start_code_flow(self, driver):
        started = driver.request("sso_start", {"startUrl": START_URL, "ssoRegion": "us-east-1", "mode": None})
        reply = started["ok"]
        query = dict(urllib.parse.parse_qsl(urllib.parse.urlsplit(reply["verificationUri"]).query))
        return reply["ssoFlowId"], urllib.parse.urlsplit(query["redirect_uri"]).port, query["state"]

    def raw(self, port, data):
        with connect_raw(port) as sock:
            sock.sendall(data)
            return read_all(sock)

    def test_the_listener_ignores_waits_and_refuses_as_the_browser_needs(self):
        driver = self.start("--sso-no-browser")
        flow, port, state = self.start_code_flow(driver)
        self.assertEqual(self.browser_visits(), [])

        # An idle spare connection is closed unanswered after five seconds; the next one is served.
        idle = connect_raw(port)
        began = time.monotonic()
        for request in (b"GET /favicon.ico HTTP/1.1\r\n\r\n", b"POST /oauth/callback?code=c&state=" +
                        state.encode() + b" HTTP/1.1\r\n\r\n", b"GET /oauth/callback/?code=c&state=" +
                        state.encode() + b" HTTP/1.1\r\n\r\n", b"x" * 9000):
            with connect_raw(port) as sock:
                sock.sendall(request)
                self.assertEqual(read_all(sock), b"", request[:40])
        self.assertEqual(read_all(idle), b"")
        idle.close()
        self.assertGreater(time.monotonic() - began, 4)

        wrong = self.raw(port, b"GET /oauth/callback?code=abc&state=wrong HTTP/1.1\r\n\r\n").decode()
        self.assertTrue(wrong.startswith("HTTP/1.1 200 OK\r\n"))
        self.assertTrue(wrong.endswith("\r\n\r\n" + FAILED))
        self.assertEqual(driver.request("sso_poll", {"ssoFlowId": flow})["ok"], {"state": "Pending"})
        self.assertEqual(self.sso_requests("CreateToken"), [], "a pending browser costs no token request")

        denied = self.raw(port, ("GET /oauth/callback?error=access_denied&state=%s HTTP/1.1\r\n\r\n" % state).encode())
        self.assertTrue(denied.decode().endswith(FAILED))
        # The page is answered first; the flow takes the outcome a moment later.
        self.assertEqual(self.poll_until_done(driver, flow)["err"], {
            "kind": "AccessDenied", "message": "The sign-in was declined in the browser."})
        self.assertEqual(driver.request("sso_poll", {"ssoFlowId": flow})["err"], GONE)
        self.assertTrue(port_closes(port))

        flow, port, _ = self.start_code_flow(driver)
        self.assertEqual(driver.request("sso_cancel", {"ssoFlowId": flow}), {"id": driver.next_id - 1, "ok": None})
        self.assertTrue(port_closes(port))
        self.assertEqual(driver.request("sso_poll", {"ssoFlowId": flow})["err"], GONE)
        self.assertIsNone(driver.request("sso_cancel", {"ssoFlowId": "sso-never"})["ok"])
        stderr = self.stop(driver)
        self.assertEqual(stderr.count("discarded a loopback request with a mismatched sign-in state"), 1)
        self.assertIn('the SSO provider declined the sign-in oauth_error="access_denied"', stderr)
        self.assert_secrets_kept_out([state], stderr)

    def test_idle_connections_never_hold_the_browsers_return_back(self):
        driver = self.start("--sso-no-browser")
        flow, port, state = self.start_code_flow(driver)
        # Served one at a time, these would hold the redirect for 40 times the idle limit.
        idle = [connect_raw(port) for _ in range(40)]
        for sock in idle[::2]:
            sock.sendall(b"GET /oauth/callback?code=early")
        try:
            page = self.raw(port, ("GET /oauth/callback?code=c&state=%s HTTP/1.1\r\n\r\n" % state).encode())
            self.assertTrue(page.decode().endswith(SIGNED_IN), page)
            # The oldest were closed to make room; the rest once the answer came.
            for sock in idle:
                self.assertEqual(read_all(sock), b"")
        finally:
            for sock in idle:
                sock.close()
        self.assertTrue(port_closes(port))
        self.assertIn("err", self.poll_until_done(driver, flow), "the fake never issued the code c")
        exchange, = self.sso_requests("CreateToken")
        self.assertEqual(exchange["json"]["code"], "c")
        self.stop(driver)

    def test_refused_starts_send_nothing(self):
        driver = self.start("--sso-no-browser")
        refused = driver.request("sso_start", {"startUrl": START_URL, "ssoRegion": "us-east-1", "mode": "DeviceCode"})
        self.assertTrue(refused["err"].startswith("invalid args `request` for command `sso_start`: "), refused)
        cases = [
            ({"startUrl": "http://example.awsapps.com/start", "ssoRegion": "BAD"}, "startUrl",
             "An IAM Identity Center start URL must use https."),
            ({"startUrl": "example.awsapps.com", "ssoRegion": "us-east-1"}, "startUrl", "That is not a valid URL."),
            ({"startUrl": "https://alice:secret@example.awsapps.com/start", "ssoRegion": "us-east-1"}, "startUrl",
             "A start URL cannot hold a user name or password."),
            ({"startUrl": "https://alice@example.awsapps.com/start", "ssoRegion": "us-east-1"}, "startUrl",
             "A start URL cannot hold a user name or password."),
            ({"startUrl": "https://:secret@example.awsapps.com/start", "ssoRegion": "us-east-1"}, "startUrl",
             "A start URL cannot hold a user name or password."),
            ({"startUrl": START_URL, "ssoRegion": "US-EAST-1"}, "region", "That is not a valid AWS region name."),
            ({"startUrl": START_URL, "ssoRegion": "-us-east-1"}, "region", "That is not a valid AWS region name."),
            ({"startUrl": START_URL, "ssoRegion": "a" * 33}, "region", "That is not a valid AWS region name."),
        ]
        for request, field, message in cases:
            self.assertEqual(driver.request("sso_start", request)["err"],
                             {"kind": "InvalidInput", "field": field, "message": message}, request)
        refused = driver.request("accounts_add", {
            "source": "Sso", "displayName": "sso", "startUrl": "https://alice:secret@example.awsapps.com/start",
            "ssoRegion": "us-east-1", "accountId": "111122223333", "roleName": "Admin"})
        self.assertEqual(refused["err"], {"kind": "InvalidInput", "field": "startUrl",
                                          "message": "A start URL cannot hold a user name or password."})
        self.assertEqual(control(STACK.sso, "log", method="GET")["requests"], [])
        self.stop(driver)
        self.assert_secrets_kept_out(["alice:secret"], "")


class DeviceCodeSuite(SsoBase):
    def test_device_code_polls_pending_then_completes_and_maps_refusals(self):
        driver = self.start("--sso-no-browser")
        cases = [({"interval": -3, "expiresIn": -1}, 5, 600000), ({"interval": 0, "expiresIn": 0}, 1, 0),
                 ({"interval": 7, "expiresIn": 60}, 7, 60000), ({"interval": 1, "expiresIn": 1800}, 1, 600000)]
        for overrides, interval, lifetime in cases:
            control(STACK.sso, "sso/settings", {"device_overrides": overrides})
            before = time.time() * 1000
            reply = driver.request("sso_start", {"startUrl": START_URL, "ssoRegion": "us-east-1",
                                                 "mode": "deviceCode"})["ok"]
            self.assertEqual((reply["flow"], reply["pollIntervalSecs"]), ("DeviceCode", interval), overrides)
            self.assertLessEqual(abs(reply["expiresAt"] - before - lifetime), 10000, overrides)
            self.assertEqual(reply["verificationUri"], STACK.sso + "/device?user_code=" + reply["userCode"])
        register = self.sso_requests("RegisterClient")[0]
        self.assertEqual(register["json"], {"clientName": "Quorvane", "clientType": "public",
                                            "scopes": ["sso:account:access"]})

        control(STACK.sso, "sso/settings", {"device_overrides": {"verificationUriComplete": None},
                                            "device_script": ["AuthorizationPendingException", "SlowDownException",
                                                              "AuthorizationPendingException"]})
        reply = driver.request("sso_start", {"startUrl": START_URL, "ssoRegion": "us-east-1", "mode": "deviceCode"})["ok"]
        self.assertEqual(reply["verificationUri"], STACK.sso + "/device")
        for _ in range(3):
            self.assertEqual(driver.request("sso_poll", {"ssoFlowId": reply["ssoFlowId"]})["ok"], {"state": "Pending"})
        done = driver.request("sso_poll", {"ssoFlowId": reply["ssoFlowId"]})
        self.assertEqual(done["ok"]["state"], "Complete")
        grants = [r["json"] for r in self.sso_requests("CreateToken")]
        self.assertEqual(sorted(grants[-1]), ["clientId", "clientSecret", "deviceCode", "grantType"])
        self.assertEqual(grants[-1]["grantType"], "urn:ietf:params:oauth:grant-type:device_code")

        control(STACK.sso, "sso/settings", {"device_overrides": {}, "device_script": ["ExpiredTokenException"]})
        reply = driver.request("sso_start", {"startUrl": START_URL, "ssoRegion": "us-east-1", "mode": "deviceCode"})["ok"]
        self.assertEqual(driver.request("sso_poll", {"ssoFlowId": reply["ssoFlowId"]})["err"], {
            "kind": "ExpiredToken", "message": "The credentials for this account have expired. Re-authenticate."})
        self.assertEqual(driver.request("sso_poll", {"ssoFlowId": reply["ssoFlowId"]})["err"], GONE)

        answers = [({"device_overrides": {"deviceCode": None}}, "IAM Identity Center returned no device code."),
                   ({"device_overrides": {"userCode": None}}, "IAM Identity Center returned no user code."),
                   ({"device_overrides": {"verificationUri": None, "verificationUriComplete": None}},
                    "IAM Identity Center returned no verification URL."),
                   ({"register_overrides": {"clientSecret": None}},
                    "IAM Identity Center did not return a client registration.")]
        for settings, message in answers:
            control(STACK.sso, "sso/settings", dict({"device_script": [], "device_overrides": {},
                                                     "register_overrides": {}}, **settings))
            self.assertEqual(driver.request("sso_start", {"startUrl": START_URL, "ssoRegion": "us-east-1",
                                                          "mode": "deviceCode"})["err"],
                             {"kind": "Internal", "message": message}, settings)
            if "register_overrides" in settings:
                # The browser flow registers first too, and then does not fall back to the device code.
                self.assertEqual(driver.request("sso_start", {"startUrl": START_URL, "ssoRegion": "us-east-1"})["err"],
                                 {"kind": "Internal", "message": message})
        stderr = self.stop(driver)
        self.assert_secrets_kept_out([g["deviceCode"] for g in grants] + [g["clientSecret"] for g in grants], stderr)


    def test_only_a_web_address_from_the_service_reaches_the_browser(self):
        driver = self.start("--browser-command", BROWSER)
        refused = {"kind": "Internal", "message": "IAM Identity Center returned a verification URL that is not https."}
        for url in ("file:///etc/shadow", "--help", "-", "javascript:alert(1)", "http://example.com/device",
                    "ftp://example.com/device", "/device", "https://", "data:text/html,<b>x</b>"):
            control(STACK.sso, "sso/settings", {"device_overrides": {"verificationUriComplete": url}})
            answer = driver.request("sso_start", {"startUrl": START_URL, "ssoRegion": "us-east-1",
                                                  "mode": "deviceCode"})
            self.assertEqual(answer.get("err"), refused, url)
        self.assertEqual(self.browser_visits(), [])
        self.stop(driver)

        driver = self.start("--sso-no-browser")
        for url, shown in (("https://device.example.com?user_code=AB", "https://device.example.com/?user_code=AB"),
                           ("HTTPS://Device.Example.com/x/../device", "https://device.example.com/device")):
            control(STACK.sso, "sso/settings", {"device_overrides": {"verificationUriComplete": url}})
            answer = driver.request("sso_start", {"startUrl": START_URL, "ssoRegion": "us-east-1",
                                                  "mode": "deviceCode"})
            self.assertEqual(answer["ok"]["verificationUri"], shown, url)
        self.stop(driver)

class SlowServiceSuite(SsoBase):
    def fired(self, rule):
        return next(r for r in control(STACK.sso, "faults", method="GET")["rules"] if r["id"] == rule)["fired"]

    def wait_fired(self, rule, count=1):
        deadline = time.monotonic() + 60
        while self.fired(rule) < count:
            self.assertLess(time.monotonic(), deadline, "the request never reached the fake")
            time.sleep(0.05)

    def device_start(self, driver):
        return driver.request("sso_start", {"startUrl": START_URL, "ssoRegion": "us-east-1",
                                            "mode": "deviceCode"})["ok"]["ssoFlowId"]

    def test_a_silent_token_service_holds_up_no_other_command(self):
        driver = self.start("--sso-no-browser")
        waiting, other = self.device_start(driver), self.device_start(driver)
        rule = control(STACK.sso, "faults", {"operation": "CreateToken", "action": "stall"})["ids"][0]
        try:
            polling = driver.call("sso_poll", {"ssoFlowId": waiting})
            self.wait_fired(rule)
            # Each answers while the first poll's CreateToken is still unanswered.
            self.assertIsNone(driver.request("sso_cancel", {"ssoFlowId": other})["ok"])
            self.assertEqual(driver.request("sso_poll", {"ssoFlowId": other})["err"], GONE)
            self.assertEqual(driver.request("sso_poll", {"ssoFlowId": waiting})["ok"], {"state": "Pending"})
            self.assertEqual(self.fired(rule), 1, "a second poll of a flow waits for the first one's answer")
        finally:
            control(STACK.sso, "faults/release", {"id": rule})
        self.assertEqual(driver.answer(polling, timeout=60)["ok"]["state"], "Complete")
        self.stop(driver)

    def test_a_trickled_or_silent_answer_ends_the_request_at_its_deadline(self):
        driver = self.start("--sso-no-browser")
        for fault in ({"action": "trickle", "seconds": 5}, {"action": "stall", "seconds": 600}):
            control(STACK.sso, "faults", method="DELETE")
            rule = control(STACK.sso, "faults", dict(fault, operation="RegisterClient", times=10))["ids"][0]
            began = time.monotonic()
            starting = driver.call("sso_start", {"startUrl": START_URL, "ssoRegion": "us-east-1",
                                                 "mode": "deviceCode"})
            answer = driver.answer(starting, timeout=90)
            self.assertEqual(answer["err"], {"kind": "Network", "message": "The request to AWS timed out."}, fault)
            self.assertGreater(time.monotonic() - began, 25, "every attempt shares one deadline")
            self.assertGreaterEqual(self.fired(rule), 1)
            control(STACK.sso, "faults/release", {"id": rule})
        control(STACK.sso, "faults", method="DELETE")
        self.assertEqual(driver.quit(timeout=30), 0)

    def test_a_portal_whose_pages_never_end_fails_the_sign_in(self):
        driver = self.start("--sso-no-browser")
        stopped = {"kind": "Internal",
                   "message": "IAM Identity Center kept sending more pages of accounts or roles; the list was stopped."}
        for tokens, pages in ((["a", "b"], 3), (["a"], 2), ("new", 1000)):
            control(STACK.sso, "sso/settings", {"endless_tokens": tokens})
            control(STACK.sso, "log", method="DELETE")
            flow = self.device_start(driver)
            self.assertEqual(driver.answer(driver.call("sso_poll", {"ssoFlowId": flow}), timeout=120)["err"],
                             stopped, tokens)
            self.assertEqual(len(self.sso_requests("ListAccounts")), pages, tokens)
        self.stop(driver)


class RoleCredentialsSuite(SsoBase):
    def test_keys_with_an_expiry_past_zero_or_negative_are_kept_one_minute(self):
        # S3 requests (the region probe before presigning) go to a closed local port, never out.
        with socket.socket() as closed:
            closed.bind(("127.0.0.1", 0))
            proxy = "http://127.0.0.1:%d" % closed.getsockname()[1]
        driver = self.start("--sso-no-browser", env={"https_proxy": proxy, "HTTPS_PROXY": proxy, "no_proxy": "127.0.0.1"})
        flow = driver.request("sso_start", {"startUrl": START_URL, "ssoRegion": "us-east-1",
                                            "mode": "deviceCode"})["ok"]["ssoFlowId"]
        self.assertEqual(self.poll_until_done(driver, flow)["ok"]["state"], "Complete")
        past = int(time.time() * 1000) - 3600 * 1000
        cases = [(past, "111122223333", "Admin"), (0, "111122223333", "ReadOnly"), (-1, "444455556666", "Deploy")]
        for expiration, account_id, role in cases:
            control(STACK.sso, "sso/settings", {"role_credentials_overrides": {"expiration": expiration}})
            added = driver.request("accounts_add", {
                "source": "Sso", "displayName": role, "startUrl": START_URL, "ssoRegion": "us-east-1",
                "accountId": account_id, "roleName": role, "region": "us-east-1"})
            account = added["ok"]["accountContextId"]
            control(STACK.sso, "log", method="DELETE")
            before = time.time() * 1000
            connected = driver.request("accounts_connect", {"accountContextId": account})
            self.assert_connected(connected, account_id)
            # A presigned link is signed here and sent nowhere: each takes the keys from the cache.
            for _ in range(2):
                self.assertIn("ok", driver.request("objects_presign_get", {
                    "accountContextId": account, "bucket": "home", "key": "k", "expiresInSecs": 30}), expiration)
            after = time.time() * 1000
            self.assertEqual(len(self.sso_requests("GetRoleCredentials")), 1, expiration)
            expires = connected["ok"]["credentialsExpireAt"]
            self.assertIsNotNone(expires, expiration)
            self.assertGreaterEqual(expires, before + 60000, expiration)
            self.assertLessEqual(expires, after + 75000, expiration)
        self.stop(driver)


class CliCacheSuite(SsoBase):
    def aws(self, *args):
        env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": self.home, "AWS_EC2_METADATA_DISABLED": "true",
            "AWS_ENDPOINT_URL_SSO_OIDC": STACK.sso, "AWS_ENDPOINT_URL_SSO": STACK.sso,
            "AWS_ENDPOINT_URL_STS": STACK.sts, "AWS_CONFIG_FILE": os.path.join(self.home, ".aws", "config"),
            "AWS_SHARED_CREDENTIALS_FILE": os.path.join(self.home, ".aws", "credentials"),
        }
        return subprocess.run([aws_cli(), *args], env=env, capture_output=True, text=True, timeout=120,
                              stdin=subprocess.DEVNULL)

    def cache_files(self):
        folder = os.path.join(self.home, ".aws", "sso", "cache")
        out = {}
        for name in sorted(os.listdir(folder)):
            path = os.path.join(folder, name)
            if os.path.isfile(path):
                with open(path, "rb") as f:
                    out[name] = (os.stat(path).st_mtime_ns, hashlib.sha256(f.read()).hexdigest())
        return out

    def test_a_session_the_aws_cli_wrote_connects_an_account_until_logout(self):
        os.makedirs(os.path.join(self.home, ".aws"))
        with open(os.path.join(self.home, ".aws", "config"), "w") as f:
            f.write("[profile corp]\nsso_session = corp\nsso_account_id = 111122223333\nsso_role_name = Admin\n"
                    "region = us-east-1\n\n[sso-session corp]\nsso_start_url = %s\nsso_region = us-east-1\n"
                    "sso_registration_scopes = sso:account:access\n" % START_URL)
        folder = os.path.join(self.home, ".aws", "sso", "cache")
        os.makedirs(folder)
        written = hashlib.sha1(b"corp").hexdigest() + ".json"
        with open(os.path.join(folder, written), "w") as f:
            json.dump(device_sign_in(), f)
        # Ten minutes left: the CLI refreshes and rewrites its file in its own format.
        who = self.aws("sts", "get-caller-identity", "--profile", "corp")
        self.assertEqual(who.returncode, 0, who.stderr)
        self.assertIn("111122223333", who.stdout)
        refreshes = [r for r in self.sso_requests("CreateToken") if r["json"].get("grantType") == "refresh_token"]
        self.assertEqual(len(refreshes), 1, "the CLI renewed its cached session")

        self.assertEqual(os.listdir(folder), [written])
        with open(os.path.join(folder, written)) as f:
            cli_file = json.load(f)
        self.assertNotEqual(cli_file["refreshToken"], refreshes[0]["json"]["refreshToken"], "rotated and rewritten")
        decoy = dict(cli_file, accessToken="decoy-token")
        decoys = {
            "expired.json": dict(decoy, expiresAt="2020-01-01T00:00:00Z"),
            "slash.json": dict(decoy, startUrl=START_URL + "/"),
            "offset.json": dict(decoy, expiresAt="2099-01-01T00:00:00+00:00"),
            "token.json.bak": decoy, ".json": decoy, "upper.JSON": decoy,
        }
        for name, content in decoys.items():
            with open(os.path.join(folder, name), "w") as f:
                json.dump(content, f)
        with open(os.path.join(folder, "huge.json"), "w") as f:
            f.write(json.dumps(decoy) + " " * (17 << 20))  # past the 16 MiB bound
        os.mkdir(os.path.join(folder, "folder.json"))
        before = self.cache_files()

        driver = self.start("--sso-no-browser")
        account = self.add_sso(driver, "111122223333", "Admin")
        self.assert_connected(driver.request("accounts_connect", {"accountContextId": account}), "111122223333")
        self.assertEqual(self.cache_files(), before, "the cache is only read")
        bearer = {r["headers"]["x-amz-sso_bearer_token"] for r in self.sso_requests("GetRoleCredentials")}
        self.assertIn(cli_file["accessToken"], bearer)
        self.assertNotIn("decoy-token", bearer)
        self.assertIsNone(keyring_entry(session_key(START_URL)), "a CLI session is not stored")

        logout = self.aws("sso", "logout", "--access-token", cli_file["accessToken"], "--region", "us-east-1")
        self.assertEqual(logout.returncode, 0, logout.stderr)
        refused = driver.request("accounts_connect", {"accountContextId": account})
        self.assertEqual(refused["err"], {"kind": "ExpiredToken", "message": EXPIRED})
        stderr = self.stop(driver)
        self.assertIn('reusing an existing AWS CLI SSO session region="us-east-1"', stderr)
        self.assert_secrets_kept_out([cli_file["accessToken"], cli_file["refreshToken"], cli_file["clientSecret"]],
                                     stderr)

    def test_a_start_url_without_a_path_finds_the_cli_session_stored_either_way(self):
        folder = os.path.join(self.home, ".aws", "sso", "cache")
        os.makedirs(folder)
        cases = [("https://example.awsapps.com", "https://example.awsapps.com", "Admin"),
                 ("https://example.awsapps.com", "https://example.awsapps.com/", "ReadOnly"),
                 ("https://example.awsapps.com/", "https://example.awsapps.com", "Deploy")]
        for cached, typed, role in cases:
            subprocess.run(["secret-tool", "clear", "service", "Quorvane", "key",
                            session_key("https://example.awsapps.com/")], capture_output=True)
            session = dict(device_sign_in(), startUrl=cached)
            with open(os.path.join(folder, "cli.json"), "w") as f:
                json.dump(session, f)
            account_id = "444455556666" if role == "Deploy" else "111122223333"
            driver = self.start("--sso-no-browser")
            line = driver.request("accounts_add", {"source": "Sso", "displayName": role, "startUrl": typed,
                                                   "ssoRegion": "us-east-1", "accountId": account_id,
                                                   "roleName": role})
            control(STACK.sso, "log", method="DELETE")
            self.assert_connected(driver.request("accounts_connect",
                                                 {"accountContextId": line["ok"]["accountContextId"]}), account_id)
            bearer = [r["headers"]["x-amz-sso_bearer_token"] for r in self.sso_requests("GetRoleCredentials")]
            self.assertEqual(bearer, [session["accessToken"]], (cached, typed))
            self.stop(driver)


if __name__ == "__main__":
    unittest.main()
