"""The AWS CLI against the S3 fake run as a subprocess, signature checking on."""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

import fake_testing  # noqa: F401  (sets the safe environment)
import harness
from fake_testing import AK, KEYS, SK

AWS = shutil.which("aws") or os.path.expanduser("~/.pyenv/shims/aws")


class CliTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cfg = {"keys": KEYS, "region": "eu-west-1",
               "buckets": [{"name": "cli", "region": "eu-west-1", "versioning": "Enabled"}]}
        cls._ctx = harness.run_subprocess("s3_fake.py", cfg, python=sys.executable)
        cls.fake = cls._ctx.__enter__()
        cls.tmp = tempfile.mkdtemp()

    @classmethod
    def tearDownClass(cls):
        cls._ctx.__exit__(None, None, None)
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def aws(self, *args, ok=True):
        env = harness.aws_env({"AWS_ACCESS_KEY_ID": AK, "AWS_SECRET_ACCESS_KEY": SK,
                               "AWS_DEFAULT_REGION": "eu-west-1"})
        p = subprocess.run([AWS, "--endpoint-url", self.fake.url] + list(args), env=env, capture_output=True,
                           text=True, timeout=120)
        if ok:
            self.assertEqual(p.returncode, 0, p.stderr)
        return p

    def path(self, name, size=0):
        p = os.path.join(self.tmp, name)
        if size:
            with open(p, "wb") as f:
                f.write(os.urandom(size))
        return p

    def test_s3api_conditional_put_and_checksums(self):
        src = self.path("small", 1000)
        out = json.loads(self.aws("s3api", "put-object", "--bucket", "cli", "--key", "dir/small", "--body", src,
                                  "--if-none-match", "*", "--checksum-algorithm", "SHA256").stdout)
        again = self.aws("s3api", "put-object", "--bucket", "cli", "--key", "dir/small", "--body", src,
                         "--if-none-match", "*", ok=False)
        self.assertNotEqual(again.returncode, 0)
        self.assertIn("PreconditionFailed", again.stderr)
        head = json.loads(self.aws("s3api", "head-object", "--bucket", "cli", "--key", "dir/small",
                                   "--checksum-mode", "ENABLED").stdout)
        self.assertEqual((head["ETag"], head["ChecksumSHA256"]), (out["ETag"], out["ChecksumSHA256"]))
        dst = self.path("small.back")
        self.aws("s3api", "get-object", "--bucket", "cli", "--key", "dir/small", "--range", "bytes=10-19", dst)
        with open(src, "rb") as a, open(dst, "rb") as b:
            self.assertEqual(a.read()[10:20], b.read())
        versions = json.loads(self.aws("s3api", "list-object-versions", "--bucket", "cli", "--prefix",
                                       "dir/").stdout)
        self.assertEqual(len(versions["Versions"]), 1)

    def test_s3_cp_multipart_round_trip(self):
        src = self.path("big", 9 * 1024 * 1024 + 123)
        self.fake.control.clear_log()
        self.aws("s3", "cp", src, "s3://cli/big/file.bin")
        ops = self.fake.control.ops()
        self.assertEqual(ops.count("UploadPart"), 2)
        self.assertIn("CompleteMultipartUpload", ops)
        back = self.path("big.back")
        self.aws("s3", "cp", "s3://cli/big/file.bin", back)
        with open(src, "rb") as a, open(back, "rb") as b:
            self.assertEqual(a.read(), b.read())
        listing = self.aws("s3", "ls", "s3://cli/big/").stdout
        self.assertIn("file.bin", listing)
        self.aws("s3", "rm", "s3://cli/big/file.bin")
        self.assertEqual(self.aws("s3", "ls", "s3://cli/big/", ok=False).stdout, "")


if __name__ == "__main__":
    unittest.main()
