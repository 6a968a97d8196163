"""Each kind of scripted fault, seen by boto3 and by a raw HTTP client."""
import http.client
import threading
import time
import unittest
import urllib.error

from botocore.exceptions import ClientError, ConnectionClosedError, ReadTimeoutError, ResponseStreamingError

from fake_testing import S3Case


class FaultTest(S3Case):
    def setUp(self):
        super().setUp()
        self.bucket("f")
        self.s3().put_object(Bucket="f", Key="big", Body=b"0123456789" * 1000)
        self.control.clear_log()

    def head(self, key):
        try:
            self.s3().head_object(Bucket="f", Key=key)
            return True
        except ClientError:
            return False

    def test_error_with_retry_after_then_success(self):
        self.control.add_fault(operation="PutObject", key="k", attempt=1, status=503, code="SlowDown",
                               headers={"Retry-After": "0"})
        self.s3(attempts=3).put_object(Bucket="f", Key="k", Body=b"x")
        log = [r for r in self.control.log() if r["operation"] == "PutObject"]
        self.assertEqual([(r["status"], r.get("fault")) for r in log], [(503, "error"), (200, None)])
        self.control.add_fault(operation="GetObject", status=500, code="InternalError", headers={"Retry-After": "7"})
        conn = http.client.HTTPConnection(self.url.split("//")[1], timeout=10)
        conn.request("GET", "/f/k")
        r = conn.getresponse()
        body = r.read()
        self.assertEqual((r.status, r.getheader("Retry-After")), (500, "7"))
        self.assertIn(b"<Code>InternalError</Code>", body)
        conn.close()

    def test_matching_on_operation_key_and_attempt(self):
        self.control.add_fault(operation="PutObject", key="k", attempt=[1, 2], status=500, code="InternalError")
        s3 = self.s3()
        s3.put_object(Bucket="f", Key="other", Body=b"x")
        for _ in range(2):
            with self.assertRaises(ClientError) as e:
                s3.put_object(Bucket="f", Key="k", Body=b"x")
            self.assertCode(e, "InternalError", 500)
        s3.put_object(Bucket="f", Key="k", Body=b"x")
        self.assertEqual(self.control.faults()[0]["fired"], 2)
        self.control.add_fault(operation="DeleteObject", key_prefix="k", status=403, code="AccessDenied")
        with self.assertRaises(ClientError) as e:
            s3.delete_object(Bucket="f", Key="k")
        self.assertCode(e, "AccessDenied", 403)
        s3.delete_object(Bucket="f", Key="k")  # times defaults to 1

    def test_reset_applies_nothing(self):
        self.control.add_fault(operation="PutObject", key="k", action="reset")
        with self.assertRaises((ConnectionClosedError, ConnectionError)):
            self.s3().put_object(Bucket="f", Key="k", Body=b"x")
        self.assertFalse(self.head("k"))

    def test_apply_then_drop(self):
        self.control.add_fault(operation="PutObject", key="k", action="apply_then_drop")
        with self.assertRaises((ConnectionClosedError, ConnectionError)):
            self.s3().put_object(Bucket="f", Key="k", Body=b"landed")
        self.assertTrue(self.head("k"))
        self.assertEqual(self.control.log()[0]["fault"], "apply_then_drop")

    def test_body_cut_at_n_bytes(self):
        self.control.add_fault(operation="GetObject", key="big", action="truncate", bytes=1234)
        r = self.s3().get_object(Bucket="f", Key="big")
        with self.assertRaises(ResponseStreamingError):
            r["Body"].read()
        self.control.add_fault(operation="GetObject", key="big", action="truncate", bytes=100)
        url = self.s3(signature_version="s3v4").generate_presigned_url(
            "get_object", Params={"Bucket": "f", "Key": "big"}, ExpiresIn=60)
        conn = http.client.HTTPConnection(self.url.split("//")[1], timeout=10)
        conn.request("GET", url.split(self.url, 1)[1])
        resp = conn.getresponse()
        self.assertEqual(resp.getheader("Content-Length"), "10000")
        with self.assertRaises(http.client.IncompleteRead) as e:
            resp.read()
        self.assertEqual(len(e.exception.partial), 100)
        conn.close()

    def test_ignore_range(self):
        self.control.add_fault(operation="GetObject", key="big", action="ignore_range")
        r = self.s3().get_object(Bucket="f", Key="big", Range="bytes=10-19")
        self.assertEqual((r["ResponseMetadata"]["HTTPStatusCode"], len(r["Body"].read())), (200, 10000))
        self.assertNotIn("ContentRange", r)
        r = self.s3().get_object(Bucket="f", Key="big", Range="bytes=10-19")
        self.assertEqual((r["ResponseMetadata"]["HTTPStatusCode"], r["Body"].read()), (206, b"0123456789"))

    def test_corrupt_alters_one_byte_of_the_body(self):
        whole = self.s3().get_object(Bucket="f", Key="big")["Body"].read()
        self.control.add_fault(operation="GetObject", key="big", action="corrupt", at=5)
        r = self.s3().get_object(Bucket="f", Key="big", Range="bytes=10-19")
        got = r["Body"].read()
        self.assertEqual((r["ResponseMetadata"]["HTTPStatusCode"], len(got)), (206, 10))
        self.assertEqual(got[:5] + got[6:], whole[10:15] + whole[16:20])
        self.assertNotEqual(got[5], whole[15])
        self.assertEqual(self.s3().get_object(Bucket="f", Key="big")["Body"].read(), whole)

    def test_flood_frames_its_filler_as_asked_and_logs_what_went_out(self):
        host = self.url.split("//")[1]
        path = self.s3(signature_version="s3v4").generate_presigned_url(
            "get_object", Params={"Bucket": "f", "Key": "big"}, ExpiresIn=60).split(self.url, 1)[1]
        for framing, bytes_, header in (("length", 200000, ("Content-Length", "200000")),
                                        ("chunked", 150000, ("Transfer-Encoding", "chunked")),
                                        ("close", 70000, ("Content-Length", None))):
            with self.subTest(framing=framing):
                self.control.clear_log()
                self.control.add_fault(operation="GetObject", action="flood", framing=framing, bytes=bytes_)
                conn = http.client.HTTPConnection(host, timeout=10)
                conn.request("GET", path)
                r = conn.getresponse()
                self.assertEqual((r.status, r.getheader(header[0])), (200, header[1]))
                self.assertEqual(r.read(), b"x" * bytes_)
                conn.close()
                record = self.control.log()[-1]
                self.assertEqual((record["fault"], record["flood_sent"]), ("flood", bytes_))
        # A client that stops reading ends an endless flood long before its default size.
        self.control.clear_log()
        self.control.add_fault(operation="GetObject", action="flood")
        conn = http.client.HTTPConnection(host, timeout=10)
        conn.request("GET", path)
        r = conn.getresponse()
        self.assertEqual(len(r.read(100000)), 100000)
        conn.close()
        for _ in range(200):
            sent = self.control.log()[-1]["flood_sent"]
            if sent is not None:
                break
            time.sleep(0.05)
        self.assertLess(sent, 64 * 1024 * 1024)

    def test_stall(self):
        self.control.add_fault(operation="HeadObject", key="big", action="stall", seconds=0.05)
        self.assertTrue(self.head("big"))  # a short stall, then the answer
        self.control.add_fault(operation="GetObject", key="big", action="stall", after_bytes=10, seconds=30)
        r = self.s3(read_timeout=0.3).get_object(Bucket="f", Key="big")
        with self.assertRaises((ReadTimeoutError, ResponseStreamingError)):
            r["Body"].read()
        self.control.add_fault(operation="ListObjectsV2", action="stall", seconds=30)
        with self.assertRaises(ReadTimeoutError):
            self.s3(read_timeout=0.3).list_objects_v2(Bucket="f")

    def test_a_released_stall_answers_at_once_and_stalls_no_more(self):
        rule = self.control.add_fault(operation="HeadObject", key="big", action="stall", seconds=60, times=2)
        answered = []
        held = threading.Thread(target=lambda: answered.append(self.head("big")))
        started = time.monotonic()
        held.start()
        while self.control.faults()[0]["fired"] == 0:
            time.sleep(0.01)
        self.assertEqual(answered, [])
        self.control.release_fault(rule)
        held.join(30)
        self.assertEqual(answered, [True])
        self.assertTrue(self.head("big"))  # the rule fires again, without a stall
        self.assertEqual(self.control.faults()[0]["fired"], 2)
        self.assertLess(time.monotonic() - started, 30)
        with self.assertRaises(urllib.error.HTTPError) as missing:
            self.control.release_fault(rule + 1)
        self.assertEqual(missing.exception.code, 404)

    def test_a_stall_that_notices_a_close_logs_the_client_hanging_up_and_applies_nothing(self):
        self.control.add_fault(operation="PutObject", key="held", action="stall", seconds=60, notice_close=True)
        conn = http.client.HTTPConnection(self.url.split("//")[1], timeout=10)
        # Held before it is checked, so the request need not be signed.
        conn.request("PUT", "/f/held", body=b"x" * 100000)
        deadline = time.monotonic() + 30
        while self.control.faults()[0]["fired"] == 0:
            self.assertLess(time.monotonic(), deadline)
            time.sleep(0.01)
        self.assertEqual([r for r in self.control.log() if r["operation"] == "PutObject"], [])
        started = time.monotonic()
        conn.close()
        while not [r for r in self.control.log() if r["operation"] == "PutObject"]:
            self.assertLess(time.monotonic(), deadline)
            time.sleep(0.01)
        self.assertLess(time.monotonic() - started, 20)  # long before the stall's 60 s
        held = [r for r in self.control.log() if r["operation"] == "PutObject"][0]
        self.assertEqual((held["status"], held["client_closed"], held["body_size"]), (None, True, 100000))
        self.assertFalse(self.head("held"))

    def test_200_with_error_body(self):
        s3 = self.s3()
        uid = s3.create_multipart_upload(Bucket="f", Key="m")["UploadId"]
        etag = s3.upload_part(Bucket="f", Key="m", UploadId=uid, PartNumber=1, Body=b"p")["ETag"]
        self.control.add_fault(operation="CompleteMultipartUpload", action="error_200", code="InternalError",
                               message="We encountered an internal error. Please try again.")
        with self.assertRaises(ClientError) as e:
            s3.complete_multipart_upload(Bucket="f", Key="m", UploadId=uid,
                                         MultipartUpload={"Parts": [{"PartNumber": 1, "ETag": etag}]})
        self.assertCode(e, "InternalError")
        self.assertEqual(self.control.log()[-1]["status"], 200)
        s3.complete_multipart_upload(Bucket="f", Key="m", UploadId=uid,
                                     MultipartUpload={"Parts": [{"PartNumber": 1, "ETag": etag}]})
        self.control.add_fault(operation="CopyObject", action="error_200", code="SlowDown")
        with self.assertRaises(ClientError) as e:
            s3.copy_object(Bucket="f", Key="c", CopySource={"Bucket": "f", "Key": "m"})
        self.assertCode(e, "SlowDown")

    def test_per_key_refusals_of_delete_objects(self):
        s3 = self.s3()
        for key in ("d/slow", "d/denied", "d/locked", "d/plain"):
            s3.put_object(Bucket="f", Key=key, Body=b"x")
        self.control.add_fault(operation="DeleteObjectsKey", key="d/slow", code="SlowDown", message="Reduce your rate.")
        self.control.add_fault(operation="DeleteObjectsKey", key="d/denied", code="AccessDenied",
                               message="Access Denied", times=100)
        self.control.add_fault(operation="DeleteObjectsKey", key_prefix="d/lock", code="AccessDenied",
                               message="Access Denied because object protected by object lock.", times=100)
        keys = [{"Key": k} for k in ("d/slow", "d/denied", "d/locked", "d/plain")]
        first = s3.delete_objects(Bucket="f", Delete={"Objects": keys, "Quiet": True})
        self.assertEqual([(e["Key"], e["Code"]) for e in first["Errors"]],
                         [("d/slow", "SlowDown"), ("d/denied", "AccessDenied"), ("d/locked", "AccessDenied")])
        self.assertIn("object lock", first["Errors"][2]["Message"])
        self.assertNotIn("Deleted", first)
        self.assertEqual([self.head(k) for k in ("d/slow", "d/denied", "d/locked", "d/plain")],
                         [True, True, True, False])
        # The SlowDown fired once: the same key goes through on the next request.
        again = s3.delete_objects(Bucket="f", Delete={"Objects": keys[:3]})
        self.assertEqual([d["Key"] for d in again["Deleted"]], ["d/slow"])
        self.assertEqual(len(again["Errors"]), 2)
        self.assertFalse(self.head("d/slow"))
        self.assertEqual([r["operation"] for r in self.control.log() if r["method"] == "POST"], ["DeleteObjects"] * 2)

    def test_request_log_records(self):
        s3 = self.s3()
        s3.put_object(Bucket="f", Key="a b", Body=b"abc", IfNoneMatch="*")
        with self.assertRaises(ClientError):
            s3.get_object(Bucket="f", Key="missing")
        log = self.control.log()
        self.assertEqual([(r["operation"], r["key"], r["status"], r["error_code"]) for r in log],
                         [("PutObject", "a b", 200, None), ("GetObject", "missing", 404, "NoSuchKey")])
        self.assertEqual(log[0]["headers"]["if-none-match"], "*")
        self.assertEqual(log[0]["access_key"], "AKIAQUORVANEFAKE0001")
        self.assertLess(log[0]["seq"], log[1]["seq"])


if __name__ == "__main__":
    unittest.main()
