"""boto3 and the AWS CLI against the native benchmark server (QV_BENCH_S3_SERVER) over loopback."""
import base64
import hashlib
import http.client
import os
import select
import shutil
import socket
import subprocess
import tempfile
import time
import unittest
import zlib
from urllib.parse import urlsplit

from botocore.exceptions import ClientError

import fake_testing  # noqa: F401  (sets the safe environment)
import harness
from fake_testing import AK, SK, client
from s3_fake import GenContent

SERVER = os.environ.get("QV_BENCH_S3_SERVER", "")
AWS = shutil.which("aws") or os.path.expanduser("~/.pyenv/shims/aws")
MIB = 1 << 20
BIG = 3 * MIB + 12345  # wraps the 1 MiB generated block


def crc32_b64(data):
    return base64.b64encode(zlib.crc32(data).to_bytes(4, "big")).decode()


def generated(seed, size, start=0, end=None):
    return b"".join(bytes(c) for c in GenContent(seed, size).chunks(start, size if end is None else end))


class ServerCase(unittest.TestCase):
    flags = []

    @classmethod
    def setUpClass(cls):
        cls.proc = subprocess.Popen([SERVER, "--port", "0", "--threads", "2", "--bucket", "up",
                                     "--object", "gen/big=%d" % BIG] + cls.flags, stdout=subprocess.PIPE, text=True)
        cls.url = cls.proc.stdout.readline().strip()
        cls.s3 = client("s3", cls.url)

    @classmethod
    def tearDownClass(cls):
        cls.proc.terminate()
        cls.proc.wait(10)
        cls.proc.stdout.close()

    def assertCode(self, ctx, code, status):
        err = ctx.exception.response
        self.assertEqual((err["Error"]["Code"], err["ResponseMetadata"]["HTTPStatusCode"]), (code, status), err)


class RealMd5Test(ServerCase):
    flags = ["--md5"]

    def test_etags_are_md5_of_the_content(self):
        md5 = lambda b: '"%s"' % hashlib.md5(b).hexdigest()  # noqa: E731
        self.assertEqual(self.s3.head_object(Bucket="gen", Key="big")["ETag"], md5(generated("big", BIG)))
        data = b"abc" * 1000
        self.assertEqual(self.s3.put_object(Bucket="up", Key="p", Body=data)["ETag"], md5(data))
        uid = self.s3.create_multipart_upload(Bucket="up", Key="m")["UploadId"]
        parts = [{"PartNumber": i, "ETag": self.s3.upload_part(Bucket="up", Key="m", UploadId=uid, PartNumber=i,
                                                               Body=data)["ETag"]} for i in (1, 2)]
        done = self.s3.complete_multipart_upload(Bucket="up", Key="m", UploadId=uid, MultipartUpload={"Parts": parts})
        self.assertEqual(done["ETag"], '"%s-2"' % hashlib.md5(hashlib.md5(data).digest() * 2).hexdigest())


class BenchServerTest(ServerCase):
    flags = ["--object", "gen/empty=0", "--keys", "gen/logs/=2500:7"]

    def test_generated_object_whole_ranged_and_head(self):
        whole = self.s3.get_object(Bucket="gen", Key="big", ChecksumMode="ENABLED")
        body = whole["Body"].read()
        self.assertEqual(body, generated("big", BIG))
        self.assertEqual(whole["ChecksumCRC32"], crc32_b64(body))
        cases = [("bytes=0-0", 0, 1), ("bytes=%d-%d" % (MIB - 3, MIB + 2), MIB - 3, MIB + 3),
                 ("bytes=%d-" % (BIG - 10), BIG - 10, BIG), ("bytes=-100", BIG - 100, BIG),
                 ("bytes=%d-%d" % (BIG - 5, BIG + 500), BIG - 5, BIG)]
        for header, start, end in cases:
            with self.subTest(header):
                r = self.s3.get_object(Bucket="gen", Key="big", Range=header, ChecksumMode="ENABLED")
                self.assertEqual(r["ResponseMetadata"]["HTTPStatusCode"], 206)
                self.assertEqual(r["ContentRange"], "bytes %d-%d/%d" % (start, end - 1, BIG))
                self.assertEqual(r["Body"].read(), body[start:end])
                self.assertNotIn("ChecksumCRC32", r)  # a range has no whole-object checksum
        for key, header in (("big", "bytes=%d-" % BIG), ("empty", "bytes=0-0"), ("big", "bytes=-0")):
            with self.subTest(key=key, range=header), self.assertRaises(ClientError) as e:
                self.s3.get_object(Bucket="gen", Key=key, Range=header)
            self.assertCode(e, "InvalidRange", 416)
        head = self.s3.head_object(Bucket="gen", Key="big", ChecksumMode="ENABLED")
        self.assertEqual((head["ContentLength"], head["ETag"], head["ChecksumCRC32"]),
                         (BIG, whole["ETag"], whole["ChecksumCRC32"]))
        with self.assertRaises(ClientError) as e:
            self.s3.get_object(Bucket="gen", Key="big", IfMatch='"other"')
        self.assertCode(e, "PreconditionFailed", 412)

    def test_put_checksums_and_errors(self):
        data = generated("small", 5000)
        r = self.s3.put_object(Bucket="up", Key="small", Body=data, ChecksumAlgorithm="CRC32")
        self.assertEqual(r["ChecksumCRC32"], crc32_b64(data))
        head = self.s3.head_object(Bucket="up", Key="small", ChecksumMode="ENABLED")
        self.assertEqual((head["ContentLength"], head["ETag"], head["ChecksumCRC32"]),
                         (5000, r["ETag"], crc32_b64(data)))
        self.assertEqual(self.s3.get_object(Bucket="up", Key="small")["Body"].read(), data)
        # Other bytes are checksummed and discarded; they read back as the key's generated content.
        other = b"\x07" * 3000
        self.s3.put_object(Bucket="up", Key="other", Body=other)
        got = self.s3.get_object(Bucket="up", Key="other", ChecksumMode="ENABLED")
        self.assertEqual(got["ResponseMetadata"]["HTTPHeaders"]["x-fake-discarded"], "true")
        self.assertNotIn("ChecksumCRC32", got)
        self.assertEqual(got["Body"].read(), generated("other", 3000))
        with self.assertRaises(ClientError) as e:
            self.s3.put_object(Bucket="up", Key="bad", Body=data, ChecksumCRC32=crc32_b64(data[1:]))
        self.assertCode(e, "BadDigest", 400)
        with self.assertRaises(ClientError) as e:
            self.s3.put_object(Bucket="up", Key="small", Body=data, IfNoneMatch="*")
        self.assertCode(e, "PreconditionFailed", 412)
        for call, code in ((lambda: self.s3.get_object(Bucket="none", Key="k"), "NoSuchBucket"),
                           (lambda: self.s3.put_object(Bucket="none", Key="k", Body=b"x"), "NoSuchBucket"),
                           (lambda: self.s3.get_object(Bucket="up", Key="missing"), "NoSuchKey")):
            with self.subTest(code), self.assertRaises(ClientError) as e:
                call()
            self.assertCode(e, code, 404)

    def test_multipart_full_object_and_composite(self):
        size = 2 * 5 * MIB + 777
        data = generated("mp", size)
        pieces = [data[:5 * MIB], data[5 * MIB:10 * MIB], data[10 * MIB:]]
        for kind in ("FULL_OBJECT", "COMPOSITE"):
            with self.subTest(kind):
                uid = self.s3.create_multipart_upload(Bucket="up", Key="mp", ChecksumAlgorithm="CRC32",
                                                      ChecksumType=kind)["UploadId"]
                parts = []
                for i, piece in enumerate(pieces, 1):
                    r = self.s3.upload_part(Bucket="up", Key="mp", UploadId=uid, PartNumber=i, Body=piece,
                                            ChecksumAlgorithm="CRC32")
                    self.assertEqual(r["ChecksumCRC32"], crc32_b64(piece))
                    parts.append({"PartNumber": i, "ETag": r["ETag"], "ChecksumCRC32": r["ChecksumCRC32"]})
                listed = self.s3.list_parts(Bucket="up", Key="mp", UploadId=uid, MaxParts=2)
                self.assertEqual(([p["Size"] for p in listed["Parts"]], listed["IsTruncated"]),
                                 ([5 * MIB, 5 * MIB], True))
                rest = self.s3.list_parts(Bucket="up", Key="mp", UploadId=uid,
                                          PartNumberMarker=listed["NextPartNumberMarker"])
                self.assertEqual([p["PartNumber"] for p in rest["Parts"]], [3])
                with self.assertRaises(ClientError) as e:
                    self.s3.complete_multipart_upload(Bucket="up", Key="mp", UploadId=uid,
                                                      MultipartUpload={"Parts": parts[::-1]})
                self.assertCode(e, "InvalidPartOrder", 400)
                done = self.s3.complete_multipart_upload(Bucket="up", Key="mp", UploadId=uid,
                                                         MultipartUpload={"Parts": parts})
                self.assertTrue(done["ETag"].endswith('-3"'), done["ETag"])
                if kind == "FULL_OBJECT":
                    want = crc32_b64(data)
                else:
                    raw = b"".join(zlib.crc32(p).to_bytes(4, "big") for p in pieces)
                    want = crc32_b64(raw) + "-3"
                self.assertEqual(done["ChecksumCRC32"], want)
                got = self.s3.get_object(Bucket="up", Key="mp", ChecksumMode="ENABLED")
                self.assertEqual((got["ChecksumCRC32"], got["ContentLength"]), (want, size))
                self.assertEqual(got["Body"].read(), data)
        uid = self.s3.create_multipart_upload(Bucket="up", Key="gone")["UploadId"]
        self.s3.abort_multipart_upload(Bucket="up", Key="gone", UploadId=uid)
        with self.assertRaises(ClientError) as e:
            self.s3.list_parts(Bucket="up", Key="gone", UploadId=uid)
        self.assertCode(e, "NoSuchUpload", 404)

    def test_listing_pages_prefixes_and_encoded_keys(self):
        pages = self.s3.get_paginator("list_objects_v2").paginate(Bucket="gen", Prefix="logs/")
        keys = [o["Key"] for page in pages for o in page.get("Contents", [])]
        self.assertEqual(keys, ["logs/%06d" % i for i in range(2500)])
        r = self.s3.list_objects_v2(Bucket="gen", Prefix="logs/00", MaxKeys=5, StartAfter="logs/002497")
        self.assertEqual([o["Key"] for o in r["Contents"]], ["logs/002498", "logs/002499"])
        self.assertFalse(r["IsTruncated"])
        for key in ("dir/a b+c", "dir/sub/x", "dir/sub/y", "dir/z&<>", "dirt"):
            self.s3.put_object(Bucket="up", Key=key, Body=b"1")
        r = self.s3.list_objects_v2(Bucket="up", Prefix="dir/", Delimiter="/", MaxKeys=2)
        self.assertEqual(([o["Key"] for o in r["Contents"]], [p["Prefix"] for p in r["CommonPrefixes"]]),
                         (["dir/a b+c"], ["dir/sub/"]))
        r = self.s3.list_objects_v2(Bucket="up", Prefix="dir/", Delimiter="/",
                                    ContinuationToken=r["NextContinuationToken"])
        self.assertEqual(([o["Key"] for o in r["Contents"]], r.get("CommonPrefixes"), r["IsTruncated"]),
                         (["dir/z&<>"], None, False))
        v1 = self.s3.list_objects(Bucket="up", Prefix="dir/", Delimiter="/", MaxKeys=2)
        self.assertEqual((v1["NextMarker"], v1["IsTruncated"]), ("dir/sub/", True))
        v1 = self.s3.list_objects(Bucket="up", Prefix="dir/", Delimiter="/", Marker=v1["NextMarker"])
        self.assertEqual([o["Key"] for o in v1["Contents"]], ["dir/z&<>"])
        with self.assertRaises(ClientError) as e:
            self.s3.list_objects_v2(Bucket="up", ContinuationToken="not-a-token")
        self.assertCode(e, "InvalidArgument", 400)

    def test_delete_one_and_many(self):
        for k in ("d/1", "d/2", "d/3"):
            self.s3.put_object(Bucket="up", Key=k, Body=b"x")
        self.s3.delete_object(Bucket="up", Key="d/1")
        r = self.s3.delete_objects(Bucket="up", Delete={"Objects": [{"Key": "d/2"}, {"Key": "d/3"},
                                                                    {"Key": "d/never"}]})
        self.assertEqual(sorted(d["Key"] for d in r["Deleted"]), ["d/2", "d/3", "d/never"])
        self.assertNotIn("Contents", self.s3.list_objects_v2(Bucket="up", Prefix="d/"))

    def test_copy_object_and_part_copy(self):
        src = self.s3.head_object(Bucket="gen", Key="big", ChecksumMode="ENABLED")
        r = self.s3.copy_object(Bucket="up", Key="copy", CopySource={"Bucket": "gen", "Key": "big"})
        self.assertEqual(r["CopyObjectResult"]["ETag"], src["ETag"])
        got = self.s3.get_object(Bucket="up", Key="copy", Range="bytes=%d-%d" % (MIB, MIB + 9))
        self.assertEqual(got["Body"].read(), generated("big", BIG, MIB, MIB + 10))
        uid = self.s3.create_multipart_upload(Bucket="up", Key="pc")["UploadId"]
        part = self.s3.upload_part_copy(Bucket="up", Key="pc", UploadId=uid, PartNumber=1,
                                        CopySource={"Bucket": "gen", "Key": "big"}, CopySourceRange="bytes=0-99")
        self.s3.complete_multipart_upload(Bucket="up", Key="pc", UploadId=uid, MultipartUpload={"Parts": [
            {"PartNumber": 1, "ETag": part["CopyPartResult"]["ETag"]}]})
        self.assertEqual(self.s3.head_object(Bucket="up", Key="pc")["ContentLength"], 100)
        with self.assertRaises(ClientError) as e:
            self.s3.copy_object(Bucket="up", Key="c2", CopySource={"Bucket": "gen", "Key": "nothing"})
        self.assertCode(e, "NoSuchKey", 404)

    def test_aws_cli_copy_up_and_down(self):
        tmp = tempfile.mkdtemp()
        try:
            src = os.path.join(tmp, "cli")
            data = generated("cli/file", 20 * MIB + 3)  # multipart with the CLI's 8 MiB threshold
            with open(src, "wb") as f:
                f.write(data)
            env = harness.aws_env({"AWS_ACCESS_KEY_ID": AK, "AWS_SECRET_ACCESS_KEY": SK,
                                   "AWS_DEFAULT_REGION": "us-east-1"})

            def aws(*args):
                p = subprocess.run([AWS, "--endpoint-url", self.url] + list(args), env=env, capture_output=True,
                                   text=True, timeout=120)
                self.assertEqual(p.returncode, 0, p.stderr)
                return p.stdout
            aws("s3", "cp", src, "s3://up/cli/file")
            aws("s3", "cp", "s3://up/cli/file", src + ".back")
            with open(src + ".back", "rb") as f:
                self.assertEqual(f.read(), data)
            self.assertIn("20971523 file", aws("s3", "ls", "s3://up/cli/"))
        finally:
            shutil.rmtree(tmp, ignore_errors=True)


def tally(url):
    """The server's request counts since the last call, as {"requests": n, "HEAD": a, ...}."""
    parts = urlsplit(url)
    conn = http.client.HTTPConnection(parts.hostname, parts.port, timeout=60)
    try:
        conn.request("GET", "/__requests")
        r = conn.getresponse()
        assert r.status == 200, r.status
        return {k: int(v) for k, v in (f.split("=") for f in r.read().decode().split())}
    finally:
        conn.close()


class LatencyPerRequestTest(ServerCase):
    latency = 0.2
    flags = ["--latency-ms", "200"]

    def test_every_request_waits_and_is_counted(self):
        tally(self.url)
        data = generated("late", 4096)
        calls = [lambda: self.s3.put_object(Bucket="up", Key="late", Body=data),
                 lambda: self.s3.head_object(Bucket="up", Key="late"),
                 lambda: self.s3.get_object(Bucket="up", Key="late")["Body"].read(),
                 lambda: self.s3.list_objects_v2(Bucket="gen")]
        for round in range(2):
            for i, call in enumerate(calls):
                with self.subTest(round=round, call=i):
                    start = time.monotonic()
                    call()
                    # A lower bound only: every call on the kept-alive connection waited its turn.
                    self.assertGreaterEqual(time.monotonic() - start, self.latency)
        self.assertEqual(self.s3.get_object(Bucket="up", Key="late")["Body"].read(), data)
        # One connection, one request at a time: never more than one held at once.
        self.assertEqual(tally(self.url), {"requests": 9, "PUT": 2, "HEAD": 2, "GET": 3, "ListObjectsV2": 2, "peak": 1})
        self.assertEqual(tally(self.url), {"requests": 0, "peak": 0})


class LatencyConcurrencyTest(ServerCase):
    # One server thread and answers held back a minute: a server that slept on its thread could
    # neither read the later connections' requests nor answer the count while one waits.
    flags = ["--threads", "1", "--latency-ms", "60000"]

    def test_held_requests_leave_other_connections_served(self):
        tally(self.url)
        parts = urlsplit(self.url)
        held = []
        try:
            for i in range(4):
                sock = socket.create_connection((parts.hostname, parts.port), timeout=60)
                held.append(sock)
                sock.sendall(b"HEAD /gen/big HTTP/1.1\r\nHost: bench\r\n\r\n")
            seen = {"requests": 0, "peak": 0}
            deadline = time.monotonic() + 50
            while (seen.get("HEAD", 0) < 4 or seen["peak"] < 4) and time.monotonic() < deadline:
                for kind, n in tally(self.url).items():
                    seen[kind] = max(seen[kind], n) if kind == "peak" else seen.get(kind, 0) + n
                time.sleep(0.01)  # a polling pace, not a wait for the answer
            # All four held at once, each on its own connection.
            self.assertEqual(seen, {"requests": 4, "HEAD": 4, "peak": 4})
            readable, _, _ = select.select(held, [], [], 0)
            self.assertEqual(readable, [], "a held request was answered before its time")
        finally:
            for sock in held:
                sock.close()


if __name__ == "__main__":
    unittest.main()
