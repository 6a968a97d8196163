"""The accounts_* commands end to end through build/quorvane-ipc, with the real Secret Service
(this suite runs inside a private D-Bus session with gnome-keyring), moto with signature checks
and our STS/S3 fakes, all on loopback."""

import json
import os
import shutil
import subprocess
import unittest

from fake_peer import MotoPeer
from ipc_driver import Driver, temp_home

BINARY = os.environ["QV_IPC_DRIVER"]
HERE = os.path.dirname(os.path.abspath(__file__))
FAKES = os.path.join(HERE, "..", "fakes")
PYTHON = os.environ.get("QV_PYTHON", os.path.expanduser("~/.pyenv/shims/python3"))

KEY_A, SECRET_A, ACCOUNT_A = "AKIAAAAAAAAAAAAAAAAA", "stack-secret-aaaa-0001", "111122223333"
KEY_B, SECRET_B, ACCOUNT_B = "AKIABBBBBBBBBBBBBBBB", "stack-secret-bbbb-0002", "444455556666"
MFA_SERIAL = "arn:aws:iam::111122223333:mfa/alice"
MFA_ROLE = "arn:aws:iam::222233334444:role/Mfa"


def keyring_secret(account_id):
    """The secret the Secret Service holds for an account, or None."""
    done = subprocess.run(["secret-tool", "lookup", "service", "Quorvane", "key", account_id],
                          capture_output=True, text=True)
    return done.stdout if done.returncode == 0 and done.stdout else None


class Peers:
    """moto (signature checks on after the set-up calls) and the fake stack, shared by the suite."""

    def __init__(self):
        self.moto = MotoPeer()
        self.moto_url, self.moto_key, self.moto_secret = self.moto.url, self.moto.key, self.moto.secret
        config = {
            "keys": [
                {"access_key": KEY_A, "secret_key": SECRET_A, "account": ACCOUNT_A,
                 "arn": "arn:aws:iam::111122223333:user/alice"},
                {"access_key": KEY_B, "secret_key": SECRET_B, "account": ACCOUNT_B,
                 "arn": "arn:aws:iam::444455556666:user/bob"},
            ],
            "roles": [{"arn": MFA_ROLE, "mfa_serial": MFA_SERIAL}],
            "mfa_codes": {MFA_SERIAL: ["123456"]},
        }
        self.stack = subprocess.Popen([PYTHON, os.path.join(FAKES, "fake_stack.py"), "--port", "0",
                                       "--config", json.dumps(config)],
                                      stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        urls = json.loads(self.stack.stdout.readline())
        self.s3_url, self.sts_url = urls["s3"], urls["sts"]

    def stop(self):
        self.moto.stop()
        self.stack.terminate()
        self.stack.wait(timeout=10)
        self.stack.stdout.close()


PEERS = None


def setUpModule():
    global PEERS
    PEERS = Peers()


def tearDownModule():
    PEERS.stop()


class AccountsBase(unittest.TestCase):
    def setUp(self):
        self.home = temp_home()
        self.drivers = []
        self.secrets = []

    def tearDown(self):
        for driver in self.drivers:
            driver.kill()
        shutil.rmtree(self.home, ignore_errors=True)

    def start(self, sts=None, env=None):
        environment = {"DBUS_SESSION_BUS_ADDRESS": os.environ.get("DBUS_SESSION_BUS_ADDRESS", "")}
        environment.update(env or {})
        args = ["--sts-endpoint", sts] if sts else []
        driver = Driver(BINARY, self.home, args=args, env=environment)
        self.drivers.append(driver)
        return driver

    def stop(self, driver):
        self.assertEqual(driver.quit(), 0)
        return "".join(driver.stderr)

    def add_keys(self, driver, key, secret, endpoint, name="Keys"):
        self.secrets.append(secret)
        line = driver.request("accounts_add", {
            "source": "AccessKey", "displayName": name, "region": "us-east-1",
            "credentials": {"accessKeyId": key, "secretAccessKey": secret},
            "endpoint": {"url": endpoint + "/", "forcePathStyle": True}})
        self.assertIn("ok", line, line)
        return line["ok"]

    def assert_no_secret_on_disk(self, stderr):
        for secret in self.secrets:
            self.assertNotIn(secret, stderr)
            for top in ("data", "config"):
                for folder, _, files in os.walk(os.path.join(self.home, top)):
                    for name in files:
                        with open(os.path.join(folder, name), "rb") as f:
                            self.assertNotIn(secret.encode(), f.read(), os.path.join(folder, name))

    def accounts_file(self):
        with open(os.path.join(self.home, "data", "com.quorvane.desktop", "accounts.json")) as f:
            return json.load(f)

    def assert_new_moto_keys_account(self, driver, view):
        """The view of an access-key account just added with moto's user: every member in order,
        listed as added, its secret in the Secret Service."""
        self.assertEqual(list(view.keys()), [
            "accountContextId", "displayName", "source", "status", "accountId", "principalArn", "region",
            "endpoint", "credentialsExpireAt", "lastConnectedAt", "plaintextOnDisk", "sessionOnly", "locations"])
        self.assertEqual(view["status"], "Disconnected")
        self.assertEqual(view["endpoint"], {"url": PEERS.moto_url, "forcePathStyle": True})
        self.assertFalse(view["sessionOnly"])
        self.assertEqual(driver.request("accounts_list")["ok"], [view])
        self.assertEqual(json.loads(keyring_secret(view["accountContextId"]))["secretAccessKey"], PEERS.moto_secret)

    def remove_for_good(self, driver, account, stderr):
        """Removes the account, then checks that a second removal knows nothing of it and that
        neither the keyring, the file nor any output keeps it; stops the driver."""
        removed = driver.request("accounts_remove", {"accountContextId": account})
        self.assertEqual(removed["ok"], {"cleanupWarning": None})
        self.assertIsNone(keyring_secret(account))
        self.assertEqual(driver.request("accounts_list")["ok"], [])
        again = driver.request("accounts_remove", {"accountContextId": account})
        self.assertEqual(again["err"]["kind"], "UnknownAccountContext")
        self.assertEqual(again["err"]["accountContextId"], account)
        stderr += self.stop(driver)
        self.assertEqual(self.accounts_file()["accounts"], [])
        self.assert_no_secret_on_disk(stderr)



class AccountsSuite(AccountsBase):
    def test_access_key_account_is_added_listed_kept_and_removed(self):
        driver = self.start()
        self.assertEqual(driver.request("accounts_list")["ok"], [])
        view = self.add_keys(driver, PEERS.moto_key, PEERS.moto_secret, PEERS.moto_url)
        account = view["accountContextId"]
        self.assert_new_moto_keys_account(driver, view)
        located = driver.request("accounts_set_locations", {"accountContextId": account, "locations": [
            {"locationId": None, "bucket": "s3://photos/2024/", "region": "eu-west-1"}]})
        self.assertEqual(located["ok"][0]["prefix"], "2024/")
        stderr = self.stop(driver)

        driver = self.start()
        after = driver.request("accounts_list")["ok"]
        self.assertEqual(len(after), 1)
        self.assertEqual(after[0]["status"], "Disconnected")
        self.assertEqual(after[0]["locations"], located["ok"])
        self.remove_for_good(driver, account, stderr)

    def test_refused_requests_leave_nothing_behind(self):
        driver = self.start()
        unreadable = driver.request("accounts_add", {"source": "environment", "displayName": "x"})
        self.assertTrue(unreadable["err"].startswith("invalid args `request` for command `accounts_add`: "))
        for name in ("Profile", "AccessKey", "AssumeRole", "Sso", "Environment"):
            self.assertIn(name, unreadable["err"])
        # Accepted by a URL parser, refused by the check every request makes: refused at once.
        refused = driver.request("accounts_add", {
            "source": "AccessKey", "displayName": "x", "region": "us-east-1",
            "credentials": {"accessKeyId": KEY_A, "secretAccessKey": SECRET_A},
            "endpoint": {"url": "HTTPS://s3.example.com", "forcePathStyle": False}})
        self.assertEqual(refused["err"], {
            "kind": "InvalidInput", "field": "endpoint.url",
            "message": "An endpoint URL must start with https:// (or http:// for localhost)."})
        self.assertEqual(driver.request("accounts_list")["ok"], [])
        self.stop(driver)
        self.assertFalse(os.path.exists(os.path.join(self.home, "data", "com.quorvane.desktop", "accounts.json")))

    def test_list_profiles_reads_a_temporary_aws_folder(self):
        aws = os.path.join(self.home, ".aws")
        os.makedirs(aws)
        with open(os.path.join(aws, "config"), "w") as f:
            f.write("[default]\nregion = eu-west-1\n\n[profile dev]\nrole_arn = arn:aws:iam::1:role/r\n"
                    "source_profile = default\n")
        with open(os.path.join(aws, "credentials"), "w") as f:
            f.write("[default]\naws_access_key_id = %s\naws_secret_access_key = %s\n" % (KEY_A, SECRET_A))
        driver = self.start()
        line = driver.request("accounts_list_profiles")
        self.assertIn("ok", line, line)
        self.assertEqual([p["name"] for p in line["ok"]], ["default", "dev"])
        added = driver.request("accounts_add", {"source": "Profile", "displayName": "Dev", "profileName": "default"})
        self.assertIn("ok", added, added)
        self.assertTrue(added["ok"]["plaintextOnDisk"])
        self.secrets.append(SECRET_A)
        self.assert_no_secret_on_disk(self.stop(driver))



# Connecting needs the accounts' network client, which the driver's core set-up must provide.
class AccountsConnectSuite(AccountsBase):
    def test_access_key_account_lifecycle_against_moto(self):
        driver = self.start(sts=PEERS.moto_url)
        self.assertEqual(driver.request("accounts_list")["ok"], [])
        view = self.add_keys(driver, PEERS.moto_key, PEERS.moto_secret, PEERS.moto_url)
        account = view["accountContextId"]
        self.assert_new_moto_keys_account(driver, view)

        connected = driver.request("accounts_connect", {"accountContextId": account})
        self.assertIn("ok", connected, connected)
        self.assertEqual(connected["ok"]["status"], "Connected")
        self.assertEqual(connected["ok"]["accountId"], "123456789012")
        self.assertTrue(connected["ok"]["principalArn"].endswith(":user/tester"))

        located = driver.request("accounts_set_locations", {"accountContextId": account, "locations": [
            {"locationId": None, "bucket": "s3://photos/2024/", "region": "eu-west-1"}]})
        self.assertEqual(located["ok"][0]["prefix"], "2024/")
        stderr = self.stop(driver)

        stored = self.accounts_file()
        self.assertEqual(stored["version"], 1)
        self.assertEqual(stored["accounts"][0]["confirmedAccountId"], "123456789012")

        driver = self.start(sts=PEERS.moto_url)
        after = driver.request("accounts_list")["ok"]
        self.assertEqual(len(after), 1)
        self.assertEqual(after[0]["status"], "Disconnected")
        self.assertEqual(after[0]["accountId"], "123456789012")
        self.assertIsNone(after[0]["principalArn"])
        self.assertEqual(after[0]["locations"], located["ok"])

        self.remove_for_good(driver, account, stderr)

    def test_wrong_secret_is_refused_with_the_mapped_error(self):
        driver = self.start(sts=PEERS.moto_url)
        view = self.add_keys(driver, PEERS.moto_key, "not-the-right-secret-0000", PEERS.moto_url)
        line = driver.request("accounts_connect", {"accountContextId": view["accountContextId"]})
        self.assertEqual(line["err"]["kind"], "SignatureDoesNotMatch", line)
        listed = driver.request("accounts_list")["ok"][0]
        self.assertEqual(listed["status"], "Error")
        self.assert_no_secret_on_disk(self.stop(driver))

    def test_assume_role_asks_for_mfa_and_connects_with_a_code(self):
        driver = self.start(sts=PEERS.sts_url)
        source = self.add_keys(driver, KEY_A, SECRET_A, PEERS.s3_url, name="Source")
        role = driver.request("accounts_add", {
            "source": "AssumeRole", "displayName": "Role", "sourceAccountContextId": source["accountContextId"],
            "roleArn": MFA_ROLE, "mfaSerial": MFA_SERIAL, "region": "us-east-1"})
        self.assertIn("ok", role, role)
        account = role["ok"]["accountContextId"]
        asked = driver.request("accounts_connect", {"accountContextId": account})
        self.assertEqual(asked["err"]["kind"], "MfaRequired", asked)
        self.assertEqual(asked["err"]["mfaSerial"], MFA_SERIAL)
        self.assertEqual(driver.request("accounts_list")["ok"][1]["status"], "NeedsInteraction")
        answered = driver.request("accounts_submit_mfa", {"accountContextId": account, "tokenCode": " 123456\n"})
        self.assertIn("ok", answered, answered)
        self.assertEqual(answered["ok"]["status"], "Connected")
        self.assertEqual(answered["ok"]["accountId"], "222233334444")
        self.assert_no_secret_on_disk(self.stop(driver))

    def test_identity_center_account_without_a_session_asks_for_a_sign_in(self):
        driver = self.start()
        added = driver.request("accounts_add", {
            "source": "Sso", "displayName": "Center", "startUrl": "https://example.awsapps.com/start",
            "ssoRegion": "eu-west-1", "accountId": "111122223333", "roleName": "Admin"})
        self.assertIn("ok", added, added)
        self.assertEqual(added["ok"]["source"], "Sso")
        account = added["ok"]["accountContextId"]
        asked = driver.request("accounts_connect", {"accountContextId": account})
        self.assertEqual(asked["err"]["kind"], "ExpiredToken", asked)
        self.assertEqual(asked["err"]["message"], "The IAM Identity Center session has expired. Sign in again.")
        self.assertEqual(driver.request("accounts_list")["ok"][0]["status"], "Expired")
        removed = driver.request("accounts_remove", {"accountContextId": account})
        self.assertEqual(removed["ok"], {"cleanupWarning": None}, removed)
        stderr = self.stop(driver)
        self.assertIn(' INFO quorvane_core::accounts::manager: added an account context context="%s" source="Sso" '
                      'session_only=false\n' % account, stderr)
        self.assertIn(' INFO quorvane_core::accounts::manager: removed an account context context="%s" '
                      'credential_left_behind=false\n' % account, stderr)

    def test_credentials_of_another_aws_account_give_account_mismatch(self):
        driver = self.start(sts=PEERS.sts_url)
        view = self.add_keys(driver, KEY_A, SECRET_A, PEERS.s3_url)
        account = view["accountContextId"]
        self.assertEqual(driver.request("accounts_connect", {"accountContextId": account})["ok"]["accountId"],
                         ACCOUNT_A)
        self.stop(driver)
        # The stored keys now lead into another AWS account.
        self.secrets.append(SECRET_B)
        subprocess.run(["secret-tool", "store", "--label", "Quorvane: " + account, "service", "Quorvane",
                        "key", account], input=json.dumps({"accessKeyId": KEY_B, "secretAccessKey": SECRET_B}),
                       text=True, check=True)
        driver = self.start(sts=PEERS.sts_url)
        line = driver.request("accounts_connect", {"accountContextId": account})
        self.assertEqual(line["err"]["kind"], "AccountMismatch", line)
        self.assertEqual(line["err"]["expectedAccountId"], ACCOUNT_A)
        self.assertEqual(line["err"]["actualAccountId"], ACCOUNT_B)
        self.assert_no_secret_on_disk(self.stop(driver))

if __name__ == "__main__":
    unittest.main()
