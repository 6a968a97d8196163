"""The fakes' own checking code: checksums and SigV4, against botocore and published values."""
import hashlib
import io
import unittest
from datetime import datetime, timezone

from botocore.auth import S3SigV4Auth, S3SigV4QueryAuth, SigV4Auth
from botocore.awsrequest import AWSRequest
from botocore.credentials import Credentials

import checksums
import sigv4_check

EX_AK, EX_SK = "AKIAIOSFODNN7EXAMPLE", "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY"


class ChecksumTest(unittest.TestCase):
    def test_check_values_and_combining(self):
        for name, check in (("CRC32", 0xCBF43926), ("CRC32C", 0xE3069283), ("CRC64NVME", 0xAE8B14860A799888)):
            with self.subTest(name):
                self.assertEqual(checksums.crc_update(name, 0, b"123456789"), check)
                self.assertEqual(checksums._crc_py(name, b"123456789", 0), check)
                a, b = b"first part " * 37, b"second" * 11
                ca, cb = checksums.crc_update(name, 0, a), checksums.crc_update(name, 0, b)
                self.assertEqual(checksums.crc_combine(name, ca, cb, len(b)), checksums.crc_update(name, 0, a + b))
                self.assertEqual(checksums.crc_repeat(name, cb, len(b), 13), checksums.crc_update(name, 0, b * 13))
        data = bytes(range(256)) * 40
        self.assertEqual(checksums.crc_update("CRC32C", checksums.crc_update("CRC32C", 0, data[:1000]), data[1000:]),
                         checksums._crc_py("CRC32C", data, 0))


def store(at):
    clock = sigv4_check.Clock()
    clock.offset = at - datetime.now(timezone.utc).timestamp()
    ks = sigv4_check.KeyStore(clock)
    ks.add(sigv4_check.Key(EX_AK, EX_SK))
    return ks


def check(ks, req, service, body_sha=None):
    path, _, query = req.url.split("/", 3)[3].partition("?")
    headers = list(req.headers.items())
    if not any(n.lower() == "host" for n, _ in headers):
        headers.append(("Host", req.url.split("/")[2]))
    return sigv4_check.verify(ks, req.method, "/" + path, query, headers, body_sha, service)


class SigV4Test(unittest.TestCase):
    def test_agrees_with_botocore_and_catches_tampering(self):
        ks = store(datetime.now(timezone.utc).timestamp())
        creds = Credentials(EX_AK, EX_SK)
        cases = [
            ("s3", S3SigV4Auth, "GET", "http://127.0.0.1:9000/b/dir/a%20b%2Bc%C3%BC?list-type=2&prefix=a%2Fb&x", b""),
            ("s3", S3SigV4Auth, "PUT", "http://127.0.0.1:9000/b/k?partNumber=2&uploadId=u%3D1", b"body"),
            ("sts", SigV4Auth, "POST", "http://127.0.0.1:9000/", b"Action=GetCallerIdentity&Version=2011-06-15"),
        ]
        for service, auth, method, url, body in cases:
            with self.subTest(url):
                req = AWSRequest(method, url, data=body, headers={"X-Custom": "  a   b  "})
                auth(creds, service, "eu-west-1").add_auth(req)
                body_sha = hashlib.sha256(body).hexdigest()
                signed = check(ks, req, service, body_sha)
                self.assertEqual((signed.region, signed.service, signed.key.access_key), ("eu-west-1", service, EX_AK))
                req.headers["X-Amz-Date"] = req.headers["X-Amz-Date"][:-2] + "00"
                with self.assertRaises(sigv4_check.AuthError) as e:
                    check(ks, req, service, body_sha)
                self.assertEqual(e.exception.code, "SignatureDoesNotMatch")

    def test_presigned_expiry_follows_the_fake_clock(self):
        now = datetime.now(timezone.utc).timestamp()
        req = AWSRequest("GET", "http://127.0.0.1:9000/b/key%20x")
        S3SigV4QueryAuth(Credentials(EX_AK, EX_SK), "s3", "us-east-1", expires=60).add_auth(req)
        self.assertIsNotNone(check(store(now + 30), req, "s3"))
        for offset, message in ((61 + 5, "Request has expired"), (-3600, "Request is not valid yet")):
            with self.subTest(message), self.assertRaises(sigv4_check.AuthError) as e:
                check(store(now + offset), req, "s3")
            self.assertEqual(e.exception.message, message)

    def test_published_streaming_example(self):
        # The chunked-upload example of the S3 documentation (66560 bytes of "a" in two chunks).
        ks = store(datetime(2013, 5, 24, tzinfo=timezone.utc).timestamp())
        headers = [("Host", "s3.amazonaws.com"), ("x-amz-date", "20130524T000000Z"),
                   ("x-amz-storage-class", "REDUCED_REDUNDANCY"),
                   ("Authorization", "AWS4-HMAC-SHA256 Credential=%s/20130524/us-east-1/s3/aws4_request,"
                                     "SignedHeaders=content-encoding;content-length;host;x-amz-content-sha256;"
                                     "x-amz-date;x-amz-decoded-content-length;x-amz-storage-class,"
                                     "Signature=4f232c4386841ef735655705268965c44a0e4690baa4adea153f7db9fa80a0a9"
                    % EX_AK),
                   ("x-amz-content-sha256", "STREAMING-AWS4-HMAC-SHA256-PAYLOAD"), ("Content-Encoding", "aws-chunked"),
                   ("x-amz-decoded-content-length", "66560"), ("Content-Length", "66824")]
        signed = sigv4_check.verify(ks, "PUT", "/examplebucket/chunkObject.txt", "", headers, None, "s3")
        sigs = ["ad80c730a21e5b8d04586a2213dd63b9a0e99e0e2307b0ade35a65485a288648",
                "0055627c9e194cb4542bae2aa5492e3c1575bbb81b612b7d234b86a503ef5497",
                "b6c6ea8a5354eaf15b3cb7646744f4275b71ea724fed81ceb9323e279d449df9"]
        body = (b"10000;chunk-signature=%s\r\n%s\r\n400;chunk-signature=%s\r\n%s\r\n0;chunk-signature=%s\r\n\r\n"
                % (sigs[0].encode(), b"a" * 65536, sigs[1].encode(), b"a" * 1024, sigs[2].encode()))
        self.assertEqual(len(body), 66824)
        chunks, _ = sigv4_check.decode_aws_chunked(io.BytesIO(body), signed, sigv4_check.STREAMING_SIGNED)
        self.assertEqual(b"".join(chunks), b"a" * 66560)
        with self.assertRaises(sigv4_check.AuthError):
            sigv4_check.decode_aws_chunked(io.BytesIO(body.replace(b"a" * 1024, b"b" * 1024)), signed,
                                           sigv4_check.STREAMING_SIGNED)


if __name__ == "__main__":
    unittest.main()
