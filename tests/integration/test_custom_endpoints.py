"""Accounts on S3-compatible services end to end through build/quorvane-ipc: a private CA that
the standard variables name, redirects that are not followed, and the key ids such services issue.
Our fake stack serves S3 and STS; a TLS front with a CA made at test time stands before its S3.
Runs inside a private D-Bus session with gnome-keyring, like the accounts suite."""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

from fake_peer import PYTHON, FAKES, FakeStack, control
from ipc_driver import Driver, temp_home

sys.path.insert(0, FAKES)
from release_fake import make_pki  # noqa: E402

BINARY = os.environ["QV_IPC_DRIVER"]

KEY, SECRET, ACCOUNT = "AKIAENDPOINTENDPOIN", "endpoint-secret-0001", "111122223333"
MINIO_KEY, MINIO_SECRET = "minioadmin", "minioadmin"
UNTRUSTED = ("The certificate of 127.0.0.1 is not trusted. Check the endpoint URL, or if the service uses a "
             "certificate authority of its own, set AWS_CA_BUNDLE to that authority's certificate file and start "
             "Quorvane again.")
UNREADABLE = ("The trusted certificates could not be read. Check the files that AWS_CA_BUNDLE, SSL_CERT_FILE and "
              "SSL_CERT_DIR name, then start Quorvane again.")


def redirected_to(host):
    return {"kind": "Internal", "message": "The service redirected the request to %s, and Quorvane does not follow "
                                           "redirects. Check the endpoint URL." % host}


def redirect_from(host):
    return {"kind": "Internal", "message": "The service at %s answered with a redirect, which Quorvane does not "
                                           "follow. Check the endpoint URL." % host}


class Peers:
    def __init__(self):
        self.stack = FakeStack({
            "keys": [{"access_key": KEY, "secret_key": SECRET, "account": ACCOUNT,
                      "arn": "arn:aws:iam::111122223333:user/endpoint"},
                     {"access_key": MINIO_KEY, "secret_key": MINIO_SECRET, "account": ACCOUNT,
                      "arn": "arn:aws:iam::111122223333:user/minio"}],
            "buckets": [{"name": "home"}],
        })
        self.front = subprocess.Popen([PYTHON, os.path.join(FAKES, "tls_front.py"), "--to", self.stack.s3],
                                      stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        front = json.loads(self.front.stdout.readline())
        self.https, self.ca = front["url"], front["ca"]
        self.folder = tempfile.mkdtemp(prefix="qv_trust_")
        # A directory in OpenSSL's hashed form that holds the CA, and a CA that signed nothing here.
        self.ca_dir = os.path.join(self.folder, "certs")
        os.makedirs(self.ca_dir)
        digest = subprocess.run(["openssl", "x509", "-hash", "-noout", "-in", self.ca], check=True,
                                capture_output=True, text=True).stdout.strip()
        shutil.copy(self.ca, os.path.join(self.ca_dir, digest + ".0"))
        stranger = os.path.join(self.folder, "stranger")
        os.makedirs(stranger)
        self.stranger_ca = make_pki(stranger)[0]

    def stop(self):
        self.front.terminate()
        self.front.wait(timeout=10)
        self.front.stdout.close()
        self.stack.stop()
        shutil.rmtree(self.folder, ignore_errors=True)


PEERS = None


def setUpModule():
    global PEERS
    PEERS = Peers()


def tearDownModule():
    PEERS.stop()


class EndpointsBase(unittest.TestCase):
    def setUp(self):
        self.homes = []
        self.drivers = []
        control(PEERS.stack.s3, "reset")
        control(PEERS.stack.sts, "reset")

    def tearDown(self):
        for driver in self.drivers:
            driver.kill()
        for home in self.homes:
            shutil.rmtree(home, ignore_errors=True)

    def start(self, env=None, sts=False):
        environment = {"DBUS_SESSION_BUS_ADDRESS": os.environ.get("DBUS_SESSION_BUS_ADDRESS", "")}
        environment.update(env or {})
        self.homes.append(temp_home())  # each its own instance
        driver = Driver(BINARY, self.homes[-1], args=["--sts-endpoint", PEERS.stack.sts] if sts else [], env=environment)
        self.drivers.append(driver)
        return driver

    def add(self, driver, endpoint, key=KEY, secret=SECRET):
        added = driver.request("accounts_add", {
            "source": "AccessKey", "displayName": "Appliance", "region": "us-east-1",
            "credentials": {"accessKeyId": key, "secretAccessKey": secret},
            "endpoint": {"url": endpoint, "forcePathStyle": True}})
        self.assertIn("ok", added, added)
        return added["ok"]["accountContextId"]


class TrustSuite(EndpointsBase):
    def test_the_standard_variables_name_the_trusted_certificates(self):
        missing = os.path.join(PEERS.folder, "no-such.pem")
        cases = [
            ("the system's store", {}, UNTRUSTED),
            ("AWS_CA_BUNDLE", {"AWS_CA_BUNDLE": PEERS.ca}, None),
            ("SSL_CERT_FILE", {"SSL_CERT_FILE": PEERS.ca}, None),
            ("SSL_CERT_DIR", {"SSL_CERT_DIR": PEERS.ca_dir}, None),
            ("an empty AWS_CA_BUNDLE is unset", {"AWS_CA_BUNDLE": "", "SSL_CERT_FILE": PEERS.ca}, None),
            ("AWS_CA_BUNDLE is the one bundle", {"AWS_CA_BUNDLE": PEERS.stranger_ca, "SSL_CERT_FILE": PEERS.ca,
                                                 "SSL_CERT_DIR": PEERS.ca_dir}, UNTRUSTED),
            ("a bundle that is not there", {"AWS_CA_BUNDLE": missing}, UNREADABLE),
        ]
        for name, env, refusal in cases:
            with self.subTest(name):
                # Connecting lists the buckets at the endpoint itself; browsing then lists them again
                # through the S3 clients, whose failures are worded by the storage mapping.
                driver = self.start(env)
                account = self.add(driver, PEERS.https)
                connected = driver.request("accounts_connect", {"accountContextId": account})
                listed = self.start(env, sts=True)
                browsing = self.add(listed, PEERS.https)
                self.assertIn("ok", listed.request("accounts_connect", {"accountContextId": browsing}))
                buckets = listed.request("buckets_list", {"accountContextId": browsing})
                if refusal is None:
                    self.assertIn("ok", connected, connected)
                    self.assertEqual([b["name"] for b in buckets["ok"]], ["home"])
                else:
                    self.assertEqual(connected["err"], {"kind": "Network", "message": refusal})
                    self.assertEqual(buckets["err"], {"kind": "Network", "message": refusal})
                self.assertEqual(driver.quit(), 0)
                self.assertEqual(listed.quit(), 0)


class RedirectSuite(EndpointsBase):
    def test_a_redirect_from_a_custom_endpoint_is_named_not_followed(self):
        cases = [
            ("302 to another host", {"status": 302, "code": "", "headers": {"Location": "https://other.example/home"}},
             redirected_to("other.example")),
            ("307 to another host, with a region", {
                "status": 307, "code": "TemporaryRedirect",
                "headers": {"Location": "https://USER@Other.Example:9000/x?y", "x-amz-bucket-region": "eu-west-1"}},
             redirected_to("other.example")),
            ("303 with no Location", {"status": 303, "code": ""}, redirect_from("127.0.0.1")),
            ("301 without a region", {"status": 301, "code": "PermanentRedirect"}, redirect_from("127.0.0.1")),
            ("308 to a relative path", {"status": 308, "code": "", "headers": {"Location": "/elsewhere"}},
             redirect_from("127.0.0.1")),
            ("a Location that names no plain host", {
                "status": 302, "code": "", "headers": {"Location": "https://evil<b>.example/"}},
             redirect_from("127.0.0.1")),
            ("301 naming the region stays a region redirect", {
                "status": 301, "code": "PermanentRedirect", "headers": {"x-amz-bucket-region": "eu-west-1"}},
             {"kind": "RegionRedirect", "bucket": "", "region": "eu-west-1",
              "message": "The bucket is in a different region."}),
        ]
        driver = self.start(sts=True)
        account = self.add(driver, PEERS.stack.s3)
        self.assertIn("ok", driver.request("accounts_connect", {"accountContextId": account}))
        for name, fault, expected in cases:
            with self.subTest(name):
                control(PEERS.stack.s3, "reset")
                control(PEERS.stack.s3, "faults", dict(fault, operation="ListBuckets", action="error", times=1))
                self.assertEqual(driver.request("buckets_list", {"accountContextId": account})["err"], expected)
                # Nothing was followed: the one request is the refused one.
                self.assertEqual(len(PEERS.stack.requests("ListBuckets")), 1)
        self.assertEqual(driver.quit(), 0)

    def test_a_redirect_of_the_identity_check_is_named(self):
        driver = self.start(sts=True)
        account = self.add(driver, PEERS.stack.s3)
        control(PEERS.stack.sts, "faults", {"operation": "GetCallerIdentity", "action": "error", "status": 301,
                                            "code": "", "headers": {"Location": "https://sts.other.example/"},
                                            "times": 1})
        connected = driver.request("accounts_connect", {"accountContextId": account})
        self.assertEqual(connected["err"], redirected_to("sts.other.example"))
        self.assertEqual(driver.quit(), 0)


class KeyIdSuite(EndpointsBase):
    def test_a_key_id_an_s3_compatible_service_issued_works_at_its_endpoint_only(self):
        driver = self.start()
        account = self.add(driver, PEERS.stack.s3, MINIO_KEY, MINIO_SECRET)
        self.assertIn("ok", driver.request("accounts_connect", {"accountContextId": account}))
        self.assertEqual([r["access_key"] for r in PEERS.stack.requests("ListBuckets")], [MINIO_KEY])
        refused = driver.request("accounts_add", {
            "source": "AccessKey", "displayName": "AWS", "region": "us-east-1",
            "credentials": {"accessKeyId": MINIO_KEY, "secretAccessKey": MINIO_SECRET}, "endpoint": None})
        self.assertEqual(refused["err"], {"kind": "InvalidInput", "field": "credentials.accessKeyId",
                                          "message": "An access key ID is 16 to 128 letters and digits."})
        self.assertEqual(len(driver.request("accounts_list")["ok"]), 1)
        self.assertEqual(driver.quit(), 0)


if __name__ == "__main__":
    unittest.main()
