"""boto3 against the STS and IAM Identity Center fakes, sharing keys with the S3 fake."""
import base64
import hashlib
import json
import secrets
import unittest
import urllib.error
import urllib.parse
import urllib.request

from botocore import UNSIGNED
from botocore.config import Config
from botocore.exceptions import ClientError

import boto3
import harness
from fake_stack import start_stack, stop_stack
from fake_testing import ACCOUNT, KEYS, client

ROLE = "arn:aws:iam::222233334444:role/Admin"
MFA = "arn:aws:iam::%s:mfa/alice" % ACCOUNT
CONFIG = {
    "keys": KEYS,
    "buckets": [{"name": "shared", "region": "us-east-1"}],
    "roles": [{"arn": ROLE, "external_id": "ext-1", "mfa_serial": MFA, "max_duration": 3600},
              {"arn": "arn:aws:iam::222233334444:role/Open"}],
    "mfa_codes": {MFA: ["111111", "222222", "333333"]},
    "accounts": [{"accountId": "2222%08d" % i, "accountName": "acct%d" % i, "emailAddress": "a%d@example.com" % i,
                  "roles": ["Admin", "ReadOnly"]} for i in range(5)],
    "settings": {"page_size": 2},
}


class StackCase(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.servers = start_stack(json.loads(json.dumps(CONFIG)))
        cls.s3_url, cls.sts_url, cls.sso_url = (cls.servers[k].url for k in ("s3", "sts", "sso"))
        cls.sts_control = harness.Control(cls.sts_url)
        cls.sso_control = harness.Control(cls.sso_url)

    @classmethod
    def tearDownClass(cls):
        stop_stack(cls.servers)

    def code(self, exc_ctx):
        return exc_ctx.exception.response["Error"]["Code"]


class StsTest(StackCase):
    def test_caller_identity(self):
        ident = client("sts", self.sts_url).get_caller_identity()
        self.assertEqual(ident["Account"], ACCOUNT)
        with self.assertRaises(ClientError) as e:
            client("sts", self.sts_url, sk="wrong").get_caller_identity()
        self.assertEqual(self.code(e), "SignatureDoesNotMatch")
        with self.assertRaises(ClientError) as e:
            client("sts", self.sts_url, ak="AKIANOBODY").get_caller_identity()
        self.assertEqual(self.code(e), "InvalidClientTokenId")

    def test_assume_role_with_mfa(self):
        sts = client("sts", self.sts_url)
        good = dict(RoleArn=ROLE, RoleSessionName="s1", ExternalId="ext-1", SerialNumber=MFA)
        refusals = [
            ("no MFA", dict(RoleArn=ROLE, RoleSessionName="s1", ExternalId="ext-1"), "AccessDenied"),
            ("wrong code", dict(good, TokenCode="999999"), "AccessDenied"),
            ("wrong external id", dict(good, ExternalId="other", TokenCode="111111"), "AccessDenied"),
            ("unknown role", dict(RoleArn="arn:aws:iam::1:role/None", RoleSessionName="s2"), "AccessDenied"),
            ("too long", dict(good, TokenCode="222222", DurationSeconds=7200), "ValidationError"),
        ]
        for name, kw, code in refusals:
            with self.subTest(name), self.assertRaises(ClientError) as e:
                sts.assume_role(**kw)
            self.assertEqual(self.code(e), code)
        creds = sts.assume_role(**dict(good, TokenCode="333333"))["Credentials"]
        with self.assertRaises(ClientError) as e:  # a code is good once
            sts.assume_role(**dict(good, TokenCode="333333"))
        self.assertEqual(self.code(e), "AccessDenied")
        tmp = dict(ak=creds["AccessKeyId"], sk=creds["SecretAccessKey"], token=creds["SessionToken"])
        ident = client("sts", self.sts_url, **tmp).get_caller_identity()
        self.assertEqual(ident["Arn"], "arn:aws:sts::222233334444:assumed-role/Admin/s1")
        s3 = client("s3", self.s3_url, **tmp)
        s3.put_object(Bucket="shared", Key="from-role", Body=b"x")
        self.assertEqual(self.servers["s3"].log.records()[-1]["access_key"], creds["AccessKeyId"])
        # Expire the key in place (moving the clock would also skew every signature).
        self.sts_control.add_key(creds["AccessKeyId"], creds["SecretAccessKey"], session_token=creds["SessionToken"],
                                 account="222233334444", expires=1)
        with self.assertRaises(ClientError) as e:
            client("s3", self.s3_url, **tmp).list_objects_v2(Bucket="shared")
        self.assertEqual(self.code(e), "ExpiredToken")

    def test_scripted_fault(self):
        self.sts_control.add_fault(operation="AssumeRole", status=400, code="Throttling", message="Rate exceeded")
        with self.assertRaises(ClientError) as e:
            client("sts", self.sts_url).assume_role(RoleArn="arn:aws:iam::222233334444:role/Open",
                                                    RoleSessionName="xx")
        self.assertEqual(self.code(e), "Throttling")


class StackProcessTest(unittest.TestCase):
    def test_command_line_prints_all_addresses(self):
        with harness.run_subprocess("fake_stack.py", {"keys": KEYS}) as fake:
            self.assertEqual(sorted(fake.urls), ["s3", "sso", "sts"])
            self.assertEqual(client("sts", fake.urls["sts"]).get_caller_identity()["Account"], ACCOUNT)
            self.assertEqual(client("s3", fake.urls["s3"]).list_buckets()["Buckets"], [])


def unsigned(service, url):
    return boto3.session.Session().client(service, endpoint_url=url, region_name="eu-west-1",
                                          config=Config(signature_version=UNSIGNED,
                                                        retries={"total_max_attempts": 1}))


class NoRedirect(urllib.request.HTTPRedirectHandler):
    def redirect_request(self, *a, **k):
        return None


class SsoTest(StackCase):
    def setUp(self):
        self.oidc = unsigned("sso-oidc", self.sso_url)
        self.portal = unsigned("sso", self.sso_url)

    def test_device_code_with_scripted_answers(self):
        self.sso_control.call("POST", "sso/settings", {"device_script": ["AuthorizationPendingException",
                                                                         "SlowDownException"],
                                                       "interval": 7})
        try:
            reg = self.oidc.register_client(clientName="quorvane", clientType="public", scopes=["sso:account:access"])
            start = self.oidc.start_device_authorization(clientId=reg["clientId"], clientSecret=reg["clientSecret"],
                                                         startUrl="https://example.awsapps.com/start")
        finally:
            self.sso_control.call("POST", "sso/settings", {"device_script": [], "interval": 1})
        self.assertEqual(start["interval"], 7)
        self.assertIn(start["userCode"], start["verificationUriComplete"])
        ask = dict(clientId=reg["clientId"], clientSecret=reg["clientSecret"],
                   grantType="urn:ietf:params:oauth:grant-type:device_code", deviceCode=start["deviceCode"])
        for want in ("AuthorizationPendingException", "SlowDownException"):
            with self.assertRaises(ClientError) as e:
                self.oidc.create_token(**ask)
            self.assertEqual(self.code(e), want)
        tok = self.oidc.create_token(**ask)
        self.assertEqual(tok["tokenType"], "Bearer")
        with self.assertRaises(ClientError) as e:
            self.oidc.create_token(**ask)
        self.assertEqual(self.code(e), "InvalidGrantException")
        fresh = self.oidc.create_token(clientId=reg["clientId"], clientSecret=reg["clientSecret"],
                                       grantType="refresh_token", refreshToken=tok["refreshToken"])
        self.assertNotEqual(fresh["accessToken"], tok["accessToken"])
        log = [r for r in self.sso_control.log() if r["operation"] == "CreateToken"]
        self.assertNotIn("scope", log[-1]["json"])

    def test_pending_until_approved(self):
        self.sso_control.call("POST", "sso/settings", {"auto_approve": False})
        try:
            reg = self.oidc.register_client(clientName="q", clientType="public")
            start = self.oidc.start_device_authorization(clientId=reg["clientId"], clientSecret=reg["clientSecret"],
                                                         startUrl="https://example.awsapps.com/start")
            ask = dict(clientId=reg["clientId"], clientSecret=reg["clientSecret"],
                       grantType="urn:ietf:params:oauth:grant-type:device_code", deviceCode=start["deviceCode"])
            with self.assertRaises(ClientError) as e:
                self.oidc.create_token(**ask)
            self.assertEqual(self.code(e), "AuthorizationPendingException")
            self.sso_control.call("POST", "sso/approve", {"user_code": start["userCode"]})
            self.assertIn("accessToken", self.oidc.create_token(**ask))
        finally:
            self.sso_control.call("POST", "sso/settings", {"auto_approve": True})

    def _auth_code_flow(self, verifier_override=None):
        redirect = "http://127.0.0.1:9/oauth/callback"
        reg = self.oidc.register_client(clientName="q", clientType="public", scopes=["sso:account:access"],
                                        grantTypes=["authorization_code", "refresh_token"], redirectUris=[redirect],
                                        issuerUrl="https://example.awsapps.com/start")
        verifier = secrets.token_urlsafe(32)
        challenge = base64.urlsafe_b64encode(hashlib.sha256(verifier.encode()).digest()).decode().rstrip("=")
        q = urllib.parse.urlencode([("response_type", "code"), ("client_id", reg["clientId"]),
                                    ("redirect_uri", redirect), ("state", "st8"), ("code_challenge", challenge),
                                    ("code_challenge_method", "S256"), ("scopes", "sso:account:access")])
        opener = urllib.request.build_opener(NoRedirect)
        with self.assertRaises(urllib.error.HTTPError) as e:
            opener.open(self.sso_url + "/authorize?" + q)
        self.assertEqual(e.exception.code, 302)
        back = dict(urllib.parse.parse_qsl(urllib.parse.urlsplit(e.exception.headers["Location"]).query))
        self.assertEqual(back["state"], "st8")
        return self.oidc.create_token(clientId=reg["clientId"], clientSecret=reg["clientSecret"],
                                      grantType="authorization_code", code=back["code"], redirectUri=redirect,
                                      codeVerifier=verifier_override or verifier)

    def test_authorization_code_with_pkce_and_portal(self):
        with self.assertRaises(ClientError) as e:
            self._auth_code_flow(verifier_override="not-the-verifier")
        self.assertEqual(self.code(e), "InvalidGrantException")
        token = self._auth_code_flow()["accessToken"]
        accounts = [a for p in self.portal.get_paginator("list_accounts").paginate(accessToken=token)
                    for a in p["accountList"]]
        self.assertEqual(len(accounts), 5)
        self.assertGreaterEqual(sum(1 for r in self.sso_control.log() if r["operation"] == "ListAccounts"), 3)
        roles = self.portal.list_account_roles(accessToken=token, accountId=accounts[1]["accountId"])["roleList"]
        self.assertEqual([r["roleName"] for r in roles], ["Admin", "ReadOnly"])
        creds = self.portal.get_role_credentials(accessToken=token, accountId=accounts[1]["accountId"],
                                                 roleName="ReadOnly")["roleCredentials"]
        s3 = client("s3", self.s3_url, ak=creds["accessKeyId"], sk=creds["secretAccessKey"],
                    token=creds["sessionToken"])
        s3.list_objects_v2(Bucket="shared")
        self.assertEqual(self.servers["sso"].log.records()[-1]["headers"]["x-amz-sso_bearer_token"], token)
        for name, call in [("bad token", lambda: self.portal.list_accounts(accessToken="nope")),
                           ("role not granted", lambda: self.portal.get_role_credentials(
                               accessToken=token, accountId=accounts[0]["accountId"], roleName="Other"))]:
            with self.subTest(name), self.assertRaises(ClientError) as e:
                call()
            self.assertIn(self.code(e), ("UnauthorizedException", "ForbiddenException"))
        self.sso_control.add_fault(operation="ListAccounts", status=429, code="TooManyRequestsException")
        with self.assertRaises(ClientError) as e:
            self.portal.list_accounts(accessToken=token)
        self.assertEqual(self.code(e), "TooManyRequestsException")


if __name__ == "__main__":
    unittest.main()
