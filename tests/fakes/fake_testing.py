"""Shared parts of the fakes' own tests: clients that can only reach loopback."""
import os
import unittest

os.environ["AWS_EC2_METADATA_DISABLED"] = "true"
os.environ["AWS_CONFIG_FILE"] = os.devnull
os.environ["AWS_SHARED_CREDENTIALS_FILE"] = os.devnull
for _v in ("AWS_PROFILE", "AWS_ACCESS_KEY_ID", "AWS_SECRET_ACCESS_KEY", "AWS_SESSION_TOKEN", "AWS_ENDPOINT_URL"):
    os.environ.pop(_v, None)

import boto3  # noqa: E402
from botocore.config import Config  # noqa: E402

import harness  # noqa: E402
from s3_fake import S3Server  # noqa: E402

AK, SK, ACCOUNT = "AKIAQUORVANEFAKE0001", "fake/secret+key", "111122223333"
KEYS = [{"access_key": AK, "secret_key": SK, "account": ACCOUNT}]


def client(service, url, region="us-east-1", ak=AK, sk=SK, token=None, attempts=1, **cfg):
    return boto3.session.Session().client(
        service, endpoint_url=url, region_name=region, aws_access_key_id=ak, aws_secret_access_key=sk,
        aws_session_token=token,
        config=Config(retries={"total_max_attempts": attempts, "mode": "standard"}, **cfg))


class S3Case(unittest.TestCase):
    """One S3 fake per test class, in a thread, with signature checking on."""
    config = {}

    @classmethod
    def setUpClass(cls):
        cfg = dict({"keys": KEYS, "min_part_size": 1024}, **cls.config)
        cls._ctx = harness.run_in_thread(S3Server, cfg)
        cls.fake = cls._ctx.__enter__()
        cls.url = cls.fake.url
        cls.control = cls.fake.control

    @classmethod
    def tearDownClass(cls):
        cls._ctx.__exit__(None, None, None)

    def setUp(self):
        self.control.reset()

    def s3(self, region="us-east-1", **kw):
        return client("s3", self.url, region, **kw)

    def bucket(self, name, region="us-east-1", versioning=""):
        self.control.call("POST", "s3/buckets", {"name": name, "region": region, "versioning": versioning})
        return name

    def assertCode(self, exc_ctx, code, status=None):
        err = exc_ctx.exception.response
        self.assertEqual(err["Error"]["Code"], code, err)
        if status is not None:
            self.assertEqual(err["ResponseMetadata"]["HTTPStatusCode"], status)
