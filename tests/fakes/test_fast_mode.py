"""Benchmark mode: generated large objects, generated listings, discarded uploads."""
import base64
import http.client
import re
import unittest
import zlib

from botocore.exceptions import ClientError

from fake_testing import S3Case
from s3_fake import GenContent

GIB = 1 << 30


class FastModeTest(S3Case):
    def test_generated_gibibyte_download(self):
        self.bucket("gen")
        self.control.call("POST", "s3/objects", {"bucket": "gen", "key": "huge", "generated_size": GIB,
                                                 "checksum_algorithm": "CRC32"})
        s3 = self.s3(signature_version="s3v4")
        head = s3.head_object(Bucket="gen", Key="huge", ChecksumMode="ENABLED")
        self.assertEqual(head["ContentLength"], GIB)
        tail = s3.get_object(Bucket="gen", Key="huge", Range="bytes=-100")["Body"].read()
        self.assertEqual(tail, b"".join(bytes(c) for c in GenContent("huge", GIB).chunks(GIB - 100, GIB)))
        url = s3.generate_presigned_url("get_object", Params={"Bucket": "gen", "Key": "huge"}, ExpiresIn=300)
        conn = http.client.HTTPConnection(self.url.split("//")[1], timeout=60)
        conn.request("GET", url.split(self.url, 1)[1])
        resp = conn.getresponse()
        crc, n = 0, 0
        buf = bytearray(1 << 20)
        while True:
            got = resp.readinto(buf)
            if not got:
                break
            crc = zlib.crc32(memoryview(buf)[:got], crc)
            n += got
        conn.close()
        self.assertEqual(n, GIB)
        self.assertEqual(base64.b64encode(crc.to_bytes(4, "big")).decode(), head["ChecksumCRC32"])

    def test_generated_listing_of_100000_keys(self):
        self.bucket("many")
        self.control.call("POST", "s3/generate", {"bucket": "many", "prefix": "logs/", "count": 100000,
                                                  "size": 10})
        s3 = self.s3(signature_version="s3v4")
        s3.put_object(Bucket="many", Key="logs/zz-real", Body=b"r")
        # Walk the pages over raw HTTP: boto3's XML parsing would dominate the run time.
        conn = http.client.HTTPConnection(self.url.split("//")[1], timeout=60)
        total, pages, token = 0, 0, None
        while True:
            params = {"Bucket": "many", "Prefix": "logs/"}
            if token:
                params["ContinuationToken"] = token
            url = s3.generate_presigned_url("list_objects_v2", Params=params, ExpiresIn=60)
            conn.request("GET", url.split(self.url, 1)[1])
            body = conn.getresponse().read().decode()
            total += int(re.search(r"<KeyCount>(\d+)</KeyCount>", body).group(1))
            pages += 1
            m = re.search(r"<NextContinuationToken>([^<]+)</NextContinuationToken>", body)
            if not m:
                break
            token = m.group(1)
        conn.close()
        self.assertEqual((total, pages), (100001, 101))
        r = s3.list_objects_v2(Bucket="many", Prefix="logs/", StartAfter="logs/099998")
        self.assertEqual([o["Key"] for o in r["Contents"]], ["logs/099999", "logs/zz-real"])
        self.assertEqual(s3.get_object(Bucket="many", Key="logs/000007")["ContentLength"], 10)

    def test_uploads_are_checked_and_discarded(self):
        self.control.call("POST", "s3/buckets", {"name": "sink", "fast": True})
        s3 = self.s3()
        data = b"\x01" * (3 << 20)
        s3.put_object(Bucket="sink", Key="k", Body=data, ChecksumAlgorithm="CRC32")
        got = s3.get_object(Bucket="sink", Key="k")
        self.assertEqual(got["ResponseMetadata"]["HTTPHeaders"]["x-fake-discarded"], "true")
        self.assertEqual(got["Body"].read(), bytes(len(data)))
        with self.assertRaises(ClientError) as e:
            s3.put_object(Bucket="sink", Key="bad", Body=data, ChecksumCRC32="AAAAAA==")
        self.assertCode(e, "BadDigest", 400)
        uid = s3.create_multipart_upload(Bucket="sink", Key="m", ChecksumAlgorithm="CRC32",
                                         ChecksumType="FULL_OBJECT")["UploadId"]
        parts = []
        for i in (1, 2):
            r = s3.upload_part(Bucket="sink", Key="m", UploadId=uid, PartNumber=i, Body=data,
                               ChecksumAlgorithm="CRC32")
            parts.append({"PartNumber": i, "ETag": r["ETag"], "ChecksumCRC32": r["ChecksumCRC32"]})
        r = s3.complete_multipart_upload(Bucket="sink", Key="m", UploadId=uid, MultipartUpload={"Parts": parts})
        self.assertEqual(r["ChecksumCRC32"], base64.b64encode(zlib.crc32(data + data).to_bytes(4, "big")).decode())
        state = self.control.call("GET", "s3/state")["buckets"]["sink"]["objects"]["m"][0]
        self.assertEqual(state["size"], 2 * len(data))


if __name__ == "__main__":
    unittest.main()
