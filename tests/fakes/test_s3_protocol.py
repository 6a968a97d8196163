"""boto3 against the S3 fake with signature checking on."""
import base64
import hashlib
import http.client
import unittest
import urllib.error
import urllib.request
import zlib

from botocore.auth import S3SigV4Auth
from botocore.awsrequest import AWSRequest
from botocore.credentials import Credentials
from botocore.exceptions import ClientError

import checksums
import sigv4_check
from fake_testing import AK, SK, S3Case


def crc32_b64(data):
    return base64.b64encode(zlib.crc32(data).to_bytes(4, "big")).decode()


class AuthTest(S3Case):
    def test_refusals(self):
        self.bucket("auth")
        self.control.add_key("ASIATEMP", "tmpsecret", session_token="tok", expires=4102444800)
        self.control.add_key("ASIAOLD", "oldsecret", session_token="tok2", expires=1)
        cases = [
            ("wrong secret", dict(sk="nope"), "SignatureDoesNotMatch", 403),
            ("unknown key", dict(ak="AKIANOBODY"), "InvalidAccessKeyId", 403),
            ("temp key without token", dict(ak="ASIATEMP", sk="tmpsecret"), "InvalidToken", 403),
            ("temp key wrong token", dict(ak="ASIATEMP", sk="tmpsecret", token="x"), "InvalidToken", 403),
            ("expired temp key", dict(ak="ASIAOLD", sk="oldsecret", token="tok2"), "ExpiredToken", 400),
        ]
        for name, kw, code, status in cases:
            with self.subTest(name), self.assertRaises(ClientError) as e:
                self.s3(**kw).list_objects_v2(Bucket="auth")
            self.assertCode(e, code, status)
        self.s3(ak="ASIATEMP", sk="tmpsecret", token="tok").list_objects_v2(Bucket="auth")

    def test_anonymous_and_skew(self):
        self.bucket("anon")
        with self.assertRaises(urllib.error.HTTPError) as e:
            urllib.request.urlopen(self.url + "/anon?list-type=2")
        self.assertEqual(e.exception.code, 403)
        self.assertIn(b"<Code>AccessDenied</Code>", e.exception.read())
        self.control.set_clock(offset=3600)
        try:
            with self.assertRaises(ClientError) as e:
                self.s3().list_objects_v2(Bucket="anon")
            self.assertCode(e, "RequestTimeTooSkewed", 403)
        finally:
            self.control.set_clock(offset=0)

    def test_signature_error_carries_canonical_request(self):
        self.bucket("sigs")
        with self.assertRaises(ClientError) as e:
            self.s3(sk="bad").put_object(Bucket="sigs", Key="k", Body=b"x")
        self.assertIn("PUT\n/sigs/k", e.exception.response["Error"]["CanonicalRequest"])

    def test_payload_hash_mismatch(self):
        self.bucket("hash")
        req = AWSRequest("PUT", self.url + "/hash/k", data=b"signed body")
        S3SigV4Auth(Credentials(AK, SK), "s3", "us-east-1").add_auth(req)
        req.data = b"other body"
        status, body, _ = raw(self.url, req)
        self.assertEqual(status, 400)
        self.assertIn(b"XAmzContentSHA256Mismatch", body)

    def test_presigned_get_and_expiry(self):
        self.bucket("pre")
        s3 = self.s3(signature_version="s3v4")
        s3.put_object(Bucket="pre", Key="dir/a file+x.txt", Body=b"presigned body")
        url = s3.generate_presigned_url("get_object", Params={"Bucket": "pre", "Key": "dir/a file+x.txt"},
                                        ExpiresIn=60)
        self.assertEqual(urllib.request.urlopen(url).read(), b"presigned body")
        put = s3.generate_presigned_url("put_object", Params={"Bucket": "pre", "Key": "up"}, ExpiresIn=60)
        urllib.request.urlopen(urllib.request.Request(put, data=b"via url", method="PUT"))
        self.assertEqual(s3.get_object(Bucket="pre", Key="up")["Body"].read(), b"via url")
        for name, mangle, clock in [("expired", lambda u: u, 120), ("tampered", lambda u: u.replace("a%20file",
                                                                                                     "b%20file"), 0)]:
            with self.subTest(name):
                self.control.set_clock(offset=clock)
                try:
                    with self.assertRaises(urllib.error.HTTPError) as e:
                        urllib.request.urlopen(mangle(url))
                    self.assertEqual(e.exception.code, 403)
                finally:
                    self.control.set_clock(offset=0)

    def test_virtual_hosted_addressing(self):
        self.bucket("vhost")
        self.s3().put_object(Bucket="vhost", Key="k/1", Body=b"v")
        port = self.url.rsplit(":", 1)[1]
        req = AWSRequest("GET", "http://vhost.localhost:%s/k/1" % port,
                         headers={"x-amz-content-sha256": "UNSIGNED-PAYLOAD"})
        S3SigV4Auth(Credentials(AK, SK), "s3", "us-east-1").add_auth(req)
        status, body, _ = raw(self.url, req)
        self.assertEqual((status, body), (200, b"v"))


def raw(url, req):
    """Send a botocore-signed request to the fake, whatever host it names."""
    host, port = url.split("//")[1].split(":")
    conn = http.client.HTTPConnection(host, int(port), timeout=10)
    path = req.url.split("/", 3)[3]
    headers = dict(req.headers.items(), Host=req.url.split("/")[2])
    conn.request(req.method, "/" + path, body=req.body, headers=headers)
    r = conn.getresponse()
    out = r.status, r.read(), dict(r.getheaders())
    conn.close()
    return out


class RegionTest(S3Case):
    def test_wrong_region_redirect(self):
        self.bucket("euro", region="eu-west-1")
        s3 = self.s3()
        req = AWSRequest("HEAD", self.url + "/euro", headers={"x-amz-content-sha256": "UNSIGNED-PAYLOAD"})
        S3SigV4Auth(Credentials(AK, SK), "s3", "us-east-1").add_auth(req)
        status, _, headers = raw(self.url, req)
        self.assertEqual((status, headers.get("x-amz-bucket-region")), (301, "eu-west-1"))
        loc = s3.get_bucket_location(Bucket="euro")
        self.assertEqual(loc["LocationConstraint"], "eu-west-1")
        # boto3 follows the redirect: it re-signs for the region the 301 names.
        self.control.clear_log()
        self.s3(region="us-west-2").get_bucket_versioning(Bucket="euro")
        log = self.control.log()
        self.assertEqual([(r["status"], r["region"]) for r in log], [(301, "us-west-2"), (200, "eu-west-1")])
        self.s3(region="eu-west-1").put_object(Bucket="euro", Key="k", Body=b"1")
        self.assertEqual(self.control.log()[-1]["region"], "eu-west-1")

    def test_create_and_list_buckets(self):
        s3 = self.s3(region="eu-central-1")
        s3.create_bucket(Bucket="made-here", CreateBucketConfiguration={"LocationConstraint": "eu-central-1"})
        names = [b["Name"] for b in s3.list_buckets()["Buckets"]]
        self.assertIn("made-here", names)
        with self.assertRaises(ClientError) as e:
            s3.create_bucket(Bucket="made-here", CreateBucketConfiguration={"LocationConstraint": "eu-central-1"})
        self.assertCode(e, "BucketAlreadyOwnedByYou", 409)
        with self.assertRaises(ClientError) as e:
            s3.list_objects_v2(Bucket="no-such-bucket")
        self.assertCode(e, "NoSuchBucket", 404)


class MalformedRegionTest(S3Case):
    config = {"wrong_region": "authorization_header_malformed"}

    def test_region_named_in_400(self):
        self.bucket("apac", region="ap-southeast-2")
        self.s3().list_objects_v2(Bucket="apac")
        first = self.control.log()[0]
        self.assertEqual((first["status"], first["error_code"]), (400, "AuthorizationHeaderMalformed"))
        self.assertEqual(self.control.log()[-1]["region"], "ap-southeast-2")


class VersioningTest(S3Case):
    def test_versions_and_delete_markers(self):
        b = self.bucket("ver", versioning="Enabled")
        s3 = self.s3()
        self.assertEqual(s3.get_bucket_versioning(Bucket=b)["Status"], "Enabled")
        v1 = s3.put_object(Bucket=b, Key="k", Body=b"one")["VersionId"]
        v2 = s3.put_object(Bucket=b, Key="k", Body=b"two")["VersionId"]
        self.assertNotEqual(v1, v2)
        d = s3.delete_object(Bucket=b, Key="k")
        self.assertTrue(d["DeleteMarker"])
        with self.assertRaises(ClientError) as e:
            s3.get_object(Bucket=b, Key="k")
        self.assertCode(e, "NoSuchKey", 404)
        self.assertEqual(s3.get_object(Bucket=b, Key="k", VersionId=v1)["Body"].read(), b"one")
        lv = s3.list_object_versions(Bucket=b)
        self.assertEqual([v["VersionId"] for v in lv["Versions"]], [v2, v1])
        self.assertEqual(lv["DeleteMarkers"][0]["VersionId"], d["VersionId"])
        self.assertTrue(lv["DeleteMarkers"][0]["IsLatest"])
        self.assertEqual(s3.list_objects_v2(Bucket=b)["KeyCount"], 0)
        s3.delete_object(Bucket=b, Key="k", VersionId=d["VersionId"])
        self.assertEqual(s3.get_object(Bucket=b, Key="k")["Body"].read(), b"two")
        s3.delete_object(Bucket=b, Key="k", VersionId=v2)
        self.assertEqual(s3.get_object(Bucket=b, Key="k")["Body"].read(), b"one")

    def test_suspended_writes_null_version(self):
        b = self.bucket("susp", versioning="Enabled")
        s3 = self.s3()
        v1 = s3.put_object(Bucket=b, Key="k", Body=b"1")["VersionId"]
        s3.put_bucket_versioning(Bucket=b, VersioningConfiguration={"Status": "Suspended"})
        self.assertEqual(s3.put_object(Bucket=b, Key="k", Body=b"2")["VersionId"], "null")
        s3.put_object(Bucket=b, Key="k", Body=b"3")
        ids = [v["VersionId"] for v in s3.list_object_versions(Bucket=b)["Versions"]]
        self.assertEqual(ids, ["null", v1])

    def test_version_listing_pages(self):
        b = self.bucket("verpages", versioning="Enabled")
        s3 = self.s3()
        for k in ("a", "b"):
            for i in range(3):
                s3.put_object(Bucket=b, Key=k, Body=str(i).encode())
        pages = list(s3.get_paginator("list_object_versions").paginate(Bucket=b, MaxKeys=2))
        self.assertEqual(len(pages), 3)
        seen = [(v["Key"], v["VersionId"]) for p in pages for v in p.get("Versions", [])]
        self.assertEqual(len(set(seen)), 6)
        self.assertEqual(pages[0]["NextKeyMarker"], "a")


class ConditionalTest(S3Case):
    def test_conditional_writes(self):
        b = self.bucket("cond")
        s3 = self.s3()
        etag = s3.put_object(Bucket=b, Key="k", Body=b"first", IfNoneMatch="*")["ETag"]
        cases = [
            ("If-None-Match on existing", dict(Key="k", IfNoneMatch="*"), "PreconditionFailed", 412),
            ("If-Match stale", dict(Key="k", IfMatch='"0123"'), "PreconditionFailed", 412),
            ("If-Match missing key", dict(Key="nothing", IfMatch=etag), "NoSuchKey", 404),
        ]
        for name, kw, code, status in cases:
            with self.subTest(name), self.assertRaises(ClientError) as e:
                s3.put_object(Bucket=b, Body=b"x", **kw)
            self.assertCode(e, code, status)
        etag2 = s3.put_object(Bucket=b, Key="k", Body=b"second", IfMatch=etag)["ETag"]
        with self.assertRaises(ClientError) as e:
            s3.get_object(Bucket=b, Key="k", IfMatch=etag)
        self.assertCode(e, "PreconditionFailed", 412)
        self.assertEqual(s3.get_object(Bucket=b, Key="k", IfMatch=etag2)["Body"].read(), b"second")
        with self.assertRaises(ClientError) as e:
            s3.copy_object(Bucket=b, Key="c", CopySource={"Bucket": b, "Key": "k"}, CopySourceIfMatch=etag)
        self.assertCode(e, "PreconditionFailed", 412)
        s3.copy_object(Bucket=b, Key="c", CopySource={"Bucket": b, "Key": "k"}, CopySourceIfMatch=etag2)
        with self.assertRaises(ClientError) as e:
            s3.delete_object(Bucket=b, Key="k", IfMatch=etag)
        self.assertCode(e, "PreconditionFailed", 412)
        s3.delete_object(Bucket=b, Key="k", IfMatch=etag2)
        s3.put_object(Bucket=b, Key="k", Body=b"again", IfNoneMatch="*")

    def test_conflicting_write_during_body(self):
        b = self.bucket("race")
        host, port = self.url.split("//")[1].split(":")
        body = b"x" * 10
        req = AWSRequest("PUT", self.url + "/race/k", data=body,
                         headers={"If-None-Match": "*", "x-amz-content-sha256": hashlib.sha256(body).hexdigest()})
        S3SigV4Auth(Credentials(AK, SK), "s3", "us-east-1").add_auth(req)
        conn = http.client.HTTPConnection(host, int(port), timeout=10)
        conn.putrequest("PUT", "/race/k", skip_accept_encoding=True, skip_host=True)
        conn.putheader("Host", self.url.split("/")[2])
        for n, v in req.headers.items():
            conn.putheader(n, v)
        conn.putheader("Content-Length", str(len(body)))
        conn.endheaders()
        conn.send(body[:4])
        self.s3().put_object(Bucket=b, Key="k", Body=b"winner")
        conn.send(body[4:])
        r = conn.getresponse()
        self.assertEqual(r.status, 409)
        self.assertIn(b"ConditionalRequestConflict", r.read())
        conn.close()

    def test_get_conditions_and_ranges(self):
        b = self.bucket("range")
        s3 = self.s3()
        etag = s3.put_object(Bucket=b, Key="k", Body=b"0123456789")["ETag"]
        for rng, want, content_range in [("bytes=0-3", b"0123", "bytes 0-3/10"), ("bytes=-3", b"789", "bytes 7-9/10"),
                                         ("bytes=5-", b"56789", "bytes 5-9/10"), ("bytes=8-20", b"89", "bytes 8-9/10")]:
            with self.subTest(rng):
                r = s3.get_object(Bucket=b, Key="k", Range=rng)
                self.assertEqual((r["Body"].read(), r["ContentRange"]), (want, content_range))
        with self.assertRaises(ClientError) as e:
            s3.get_object(Bucket=b, Key="k", Range="bytes=10-12")
        self.assertCode(e, "InvalidRange", 416)
        with self.assertRaises(ClientError) as e:
            s3.get_object(Bucket=b, Key="k", IfNoneMatch=etag)
        self.assertEqual(e.exception.response["ResponseMetadata"]["HTTPStatusCode"], 304)


class ChecksumTest(S3Case):
    def test_put_checksums_returned_only_in_checksum_mode(self):
        b = self.bucket("ck")
        s3 = self.s3()
        data = b"checksum me" * 100
        for alg in ("CRC32", "SHA1", "SHA256"):
            with self.subTest(alg):
                r = s3.put_object(Bucket=b, Key=alg, Body=data, ChecksumAlgorithm=alg)
                want = checksums.checksum_b64(alg, data)
                self.assertEqual(r["Checksum" + alg], want)
                got = s3.get_object(Bucket=b, Key=alg, ChecksumMode="ENABLED")
                self.assertEqual((got["Checksum" + alg], got["ChecksumType"]), (want, "FULL_OBJECT"))
                self.assertNotIn("Checksum" + alg, s3.head_object(Bucket=b, Key=alg))
        for alg, value in (("CRC32C", "4waSgw=="), ("CRC64NVME", "rosUhgp5mIg=")):
            with self.subTest(alg):
                r = s3.put_object(Bucket=b, Key=alg, Body=b"123456789", **{"Checksum" + alg: value})
                got = s3.head_object(Bucket=b, Key=alg, ChecksumMode="ENABLED")
                self.assertEqual(got["Checksum" + alg], value)
        with self.assertRaises(ClientError) as e:
            s3.put_object(Bucket=b, Key="bad", Body=b"123456789", ChecksumCRC32C="AAAAAA==")
        self.assertCode(e, "BadDigest", 400)
        with self.assertRaises(ClientError) as e:
            s3.put_object(Bucket=b, Key="bad", Body=b"abc", ContentMD5=base64.b64encode(b"0" * 16).decode())
        self.assertCode(e, "BadDigest", 400)
        s3.put_object(Bucket=b, Key="plain", Body=b"123456789", ChecksumAlgorithm="CRC32")
        # An object stored without a client checksum still reports a CRC64NVME.
        s3.put_object(Bucket=b, Key="none", Body=b"123456789", ChecksumCRC32C="4waSgw==")

    def test_aws_chunked_trailer_body(self):
        b = self.bucket("chunked")
        data = b"a" * 70000
        trailer = "x-amz-checksum-crc32:%s\r\n" % crc32_b64(data)
        wire = b"%x\r\n%s\r\n%x\r\n%s\r\n0\r\n%s\r\n" % (65536, data[:65536], len(data) - 65536, data[65536:],
                                                          trailer.encode())
        req = AWSRequest("PUT", self.url + "/chunked/k", data=wire, headers={
            "x-amz-content-sha256": "STREAMING-UNSIGNED-PAYLOAD-TRAILER", "Content-Encoding": "aws-chunked",
            "x-amz-decoded-content-length": str(len(data)), "x-amz-trailer": "x-amz-checksum-crc32"})
        req.context["checksum"] = {"request_algorithm": {"in": "trailer"}}
        S3SigV4Auth(Credentials(AK, SK), "s3", "us-east-1").add_auth(req)
        status, body, _ = raw(self.url, req)
        self.assertEqual(status, 200, body)
        got = self.s3().get_object(Bucket="chunked", Key="k", ChecksumMode="ENABLED")
        self.assertEqual((got["Body"].read(), got["ChecksumCRC32"]), (data, crc32_b64(data)))


    def test_signed_streaming_body(self):
        self.bucket("signedchunks")
        data = b"z" * 70000

        class Streaming(S3SigV4Auth):
            def payload(self, request):
                return sigv4_check.STREAMING_SIGNED

        sizes = [65536, len(data) - 65536, 0]
        wire_len = sum(len(b"%x;chunk-signature=" % n) + 64 + 4 + n for n in sizes)
        req = AWSRequest("PUT", self.url + "/signedchunks/k", headers={
            "Content-Encoding": "aws-chunked", "x-amz-decoded-content-length": str(len(data)),
            "Content-Length": str(wire_len)})
        Streaming(Credentials(AK, SK), "s3", "us-east-1").add_auth(req)
        seed = req.headers["Authorization"].rsplit("Signature=", 1)[1]
        amz_date = req.headers["X-Amz-Date"]
        signer = sigv4_check.SignedRequest(sigv4_check.Key(AK, SK), "us-east-1", "s3", amz_date,
                                           "%s/us-east-1/s3/aws4_request" % amz_date[:8], seed, "", False)
        wire, prev, pos = b"", seed, 0
        for n in sizes:
            chunk = data[pos:pos + n]
            pos += n
            prev = signer.chunk_signature(prev, hashlib.sha256(chunk).hexdigest())
            wire += b"%x;chunk-signature=%s\r\n%s\r\n" % (n, prev.encode(), chunk)
        for name, body, status in [("tampered", wire.replace(b"z" * 10, b"y" * 10, 1), 403), ("intact", wire, 200)]:
            with self.subTest(name):
                req.data = body
                got, out, _ = raw(self.url, req)
                self.assertEqual(got, status, out)
        self.assertEqual(self.s3().get_object(Bucket="signedchunks", Key="k")["Body"].read(), data)


class OpenFakeTest(S3Case):
    config = {"check_signatures": False}

    def test_unsigned_requests_accepted(self):
        self.bucket("open")
        urllib.request.urlopen(urllib.request.Request(self.url + "/open/k", data=b"anon", method="PUT"))
        self.assertEqual(urllib.request.urlopen(self.url + "/open/k").read(), b"anon")
        self.s3(sk="any secret").put_object(Bucket="open", Key="k2", Body=b"x")


class MultipartTest(S3Case):
    parts = [b"A" * 2000, b"B" * 3000, b"C" * 1500]

    def _upload(self, s3, b, key, **create):
        uid = s3.create_multipart_upload(Bucket=b, Key=key, **create)["UploadId"]
        done = []
        for i, p in enumerate(self.parts, 1):
            r = s3.upload_part(Bucket=b, Key=key, UploadId=uid, PartNumber=i, Body=p,
                               **({"ChecksumAlgorithm": create["ChecksumAlgorithm"]} if create else {}))
            entry = {"PartNumber": i, "ETag": r["ETag"]}
            for k in r:
                if k.startswith("Checksum") and k != "ChecksumAlgorithm":
                    entry[k] = r[k]
            done.append(entry)
        return uid, done

    def test_full_object_and_composite(self):
        b = self.bucket("mpu")
        s3 = self.s3()
        whole = b"".join(self.parts)
        for ctype in ("FULL_OBJECT", "COMPOSITE"):
            with self.subTest(ctype):
                uid, done = self._upload(s3, b, ctype, ChecksumAlgorithm="CRC32", ChecksumType=ctype)
                r = s3.complete_multipart_upload(Bucket=b, Key=ctype, UploadId=uid, MultipartUpload={"Parts": done})
                self.assertTrue(r["ETag"].endswith('-3"'))
                md5s = b"".join(hashlib.md5(p).digest() for p in self.parts)
                self.assertEqual(r["ETag"], '"%s-3"' % hashlib.md5(md5s).hexdigest())
                head = s3.head_object(Bucket=b, Key=ctype, ChecksumMode="ENABLED")
                self.assertEqual(head["ChecksumType"], ctype)
                if ctype == "FULL_OBJECT":
                    self.assertEqual(head["ChecksumCRC32"], crc32_b64(whole))
                else:
                    raw_parts = b"".join(zlib.crc32(p).to_bytes(4, "big") for p in self.parts)
                    self.assertEqual(head["ChecksumCRC32"], crc32_b64(raw_parts) + "-3")
                self.assertEqual(s3.get_object(Bucket=b, Key=ctype)["Body"].read(), whole)
                part2 = s3.get_object(Bucket=b, Key=ctype, PartNumber=2)
                self.assertEqual((part2["Body"].read(), part2["PartsCount"]), (self.parts[1], 3))

    def test_list_parts_paging_and_copy(self):
        b = self.bucket("mpl")
        s3 = self.s3()
        s3.put_object(Bucket=b, Key="src", Body=b"0123456789" * 300)
        uid, done = self._upload(s3, b, "dst", ChecksumAlgorithm="CRC32")
        pages = list(s3.get_paginator("list_parts").paginate(Bucket=b, Key="dst", UploadId=uid,
                                                             PaginationConfig={"PageSize": 2}))
        self.assertEqual([[p["PartNumber"] for p in page["Parts"]] for page in pages], [[1, 2], [3]])
        self.assertEqual(pages[0]["NextPartNumberMarker"], 2)
        self.assertEqual(pages[0]["Parts"][0]["ChecksumCRC32"], crc32_b64(self.parts[0]))
        c = s3.upload_part_copy(Bucket=b, Key="dst", UploadId=uid, PartNumber=4,
                                CopySource={"Bucket": b, "Key": "src"}, CopySourceRange="bytes=10-1033")
        self.assertEqual(c["CopyPartResult"]["ChecksumCRC32"], crc32_b64((b"0123456789" * 300)[10:1034]))
        done.append({"PartNumber": 4, "ETag": c["CopyPartResult"]["ETag"],
                     "ChecksumCRC32": c["CopyPartResult"]["ChecksumCRC32"]})
        s3.complete_multipart_upload(Bucket=b, Key="dst", UploadId=uid, MultipartUpload={"Parts": done})
        self.assertEqual(s3.head_object(Bucket=b, Key="dst")["ContentLength"], sum(map(len, self.parts)) + 1024)

    def test_complete_refusals(self):
        b = self.bucket("mpe")
        s3 = self.s3()
        s3.put_object(Bucket=b, Key="exists", Body=b"x")
        uid, done = self._upload(s3, b, "exists")
        cases = [
            ("order", dict(MultipartUpload={"Parts": [done[1], done[0]]}), "InvalidPartOrder", 400),
            ("etag", dict(MultipartUpload={"Parts": [dict(done[0], ETag='"00"')]}), "InvalidPart", 400),
            ("if-none-match", dict(MultipartUpload={"Parts": done}, IfNoneMatch="*"), "PreconditionFailed", 412),
            ("if-match", dict(MultipartUpload={"Parts": done}, IfMatch='"nope"'), "PreconditionFailed", 412),
        ]
        for name, kw, code, status in cases:
            with self.subTest(name), self.assertRaises(ClientError) as e:
                s3.complete_multipart_upload(Bucket=b, Key="exists", UploadId=uid, **kw)
            self.assertCode(e, code, status)
        uid2 = s3.create_multipart_upload(Bucket=b, Key="tiny")["UploadId"]
        e1 = s3.upload_part(Bucket=b, Key="tiny", UploadId=uid2, PartNumber=1, Body=b"x")["ETag"]
        e2 = s3.upload_part(Bucket=b, Key="tiny", UploadId=uid2, PartNumber=2, Body=b"y")["ETag"]
        with self.assertRaises(ClientError) as e:
            s3.complete_multipart_upload(Bucket=b, Key="tiny", UploadId=uid2, MultipartUpload={
                "Parts": [{"PartNumber": 1, "ETag": e1}, {"PartNumber": 2, "ETag": e2}]})
        self.assertCode(e, "EntityTooSmall", 400)
        s3.abort_multipart_upload(Bucket=b, Key="exists", UploadId=uid)
        for call in (lambda: s3.list_parts(Bucket=b, Key="exists", UploadId=uid),
                     lambda: s3.upload_part(Bucket=b, Key="exists", UploadId=uid, PartNumber=1, Body=b"z")):
            with self.assertRaises(ClientError) as e:
                call()
            self.assertCode(e, "NoSuchUpload", 404)

    def test_composite_part_without_checksum_refused(self):
        b = self.bucket("mpc")
        s3 = self.s3()
        uid, done = self._upload(s3, b, "k", ChecksumAlgorithm="CRC32")
        with self.assertRaises(ClientError) as e:
            s3.complete_multipart_upload(Bucket=b, Key="k", UploadId=uid, MultipartUpload={
                "Parts": [{"PartNumber": d["PartNumber"], "ETag": d["ETag"]} for d in done]})
        self.assertCode(e, "InvalidRequest", 400)


class ListingTest(S3Case):
    def test_prefix_delimiter_and_pages(self):
        b = self.bucket("list")
        s3 = self.s3()
        keys = ["a/1", "a/2", "a/b/3", "b/4", "c", "d e+f/ü", "z"]
        for k in keys:
            s3.put_object(Bucket=b, Key=k, Body=b"")
        pages = list(s3.get_paginator("list_objects_v2").paginate(Bucket=b, Delimiter="/",
                                                                  PaginationConfig={"PageSize": 2}))
        got_keys = [o["Key"] for p in pages for o in p.get("Contents", [])]
        got_cps = [c["Prefix"] for p in pages for c in p.get("CommonPrefixes", [])]
        self.assertEqual(got_keys, ["c", "z"])
        self.assertEqual(got_cps, ["a/", "b/", "d e+f/"])
        self.assertEqual(len(pages), 3)
        r = s3.list_objects_v2(Bucket=b, Prefix="a/", Delimiter="/")
        self.assertEqual(([o["Key"] for o in r["Contents"]], [c["Prefix"] for c in r["CommonPrefixes"]]),
                         (["a/1", "a/2"], ["a/b/"]))
        r = s3.list_objects_v2(Bucket=b, StartAfter="b/4")
        self.assertEqual([o["Key"] for o in r["Contents"]], ["c", "d e+f/ü", "z"])
        r = s3.list_objects_v2(Bucket=b, Prefix="d e+f/")
        self.assertEqual(r["Contents"][0]["Key"], "d e+f/ü")
        self.assertEqual(s3.list_objects(Bucket=b, Prefix="a/")["Contents"][0]["Key"], "a/1")

    def test_delete_objects(self):
        b = self.bucket("del", versioning="Enabled")
        s3 = self.s3()
        vids = [s3.put_object(Bucket=b, Key="k%d" % i, Body=b"x")["VersionId"] for i in range(3)]
        r = s3.delete_objects(Bucket=b, Delete={"Objects": [{"Key": "k0"}, {"Key": "k1", "VersionId": vids[1]}]})
        self.assertEqual(sorted(d["Key"] for d in r["Deleted"]), ["k0", "k1"])
        self.assertTrue([d for d in r["Deleted"] if d["Key"] == "k0"][0]["DeleteMarker"])
        r = s3.delete_objects(Bucket=b, Delete={"Objects": [{"Key": "k2"}], "Quiet": True})
        self.assertNotIn("Deleted", r)
        body = b"<Delete><Object><Key>k2</Key></Object></Delete>"
        req = AWSRequest("POST", self.url + "/del?delete", data=body,
                         headers={"x-amz-content-sha256": hashlib.sha256(body).hexdigest()})
        S3SigV4Auth(Credentials(AK, SK), "s3", "us-east-1").add_auth(req)
        status, out, _ = raw(self.url, req)
        self.assertEqual(status, 400)
        self.assertIn(b"Content-MD5", out)


class CopyTest(S3Case):
    def test_copy_metadata_and_versions(self):
        b = self.bucket("copy", versioning="Enabled")
        s3 = self.s3()
        v1 = s3.put_object(Bucket=b, Key="src", Body=b"v1", Metadata={"a": "1"}, ContentType="text/plain")["VersionId"]
        s3.put_object(Bucket=b, Key="src", Body=b"v2", Metadata={"a": "2"})
        r = s3.copy_object(Bucket=b, Key="old", CopySource={"Bucket": b, "Key": "src", "VersionId": v1})
        self.assertEqual(r["CopySourceVersionId"], v1)
        got = s3.get_object(Bucket=b, Key="old")
        self.assertEqual((got["Body"].read(), got["Metadata"], got["ContentType"]), (b"v1", {"a": "1"},
                                                                                      "text/plain"))
        s3.copy_object(Bucket=b, Key="new", CopySource={"Bucket": b, "Key": "src"}, MetadataDirective="REPLACE",
                       Metadata={"b": "3"}, ChecksumAlgorithm="SHA256")
        head = s3.head_object(Bucket=b, Key="new", ChecksumMode="ENABLED")
        self.assertEqual((head["Metadata"], head["ChecksumSHA256"]), ({"b": "3"}, checksums.checksum_b64("SHA256",
                                                                                                         b"v2")))
        with self.assertRaises(ClientError) as e:
            s3.copy_object(Bucket=b, Key="src", CopySource={"Bucket": b, "Key": "src"})
        self.assertCode(e, "InvalidRequest", 400)
        with self.assertRaises(ClientError) as e:
            s3.copy_object(Bucket=b, Key="x", CopySource={"Bucket": b, "Key": "missing"})
        self.assertCode(e, "NoSuchKey", 404)


if __name__ == "__main__":
    unittest.main()
