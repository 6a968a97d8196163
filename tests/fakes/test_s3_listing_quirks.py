"""The S3 fake's listing page size, KMS-style ETags and injected listing entries, seen by boto3."""
import hashlib
import unittest

from fake_testing import S3Case


class ListingQuirksTest(S3Case):
    def make_bucket(self, name, **more):
        self.control.call("POST", "s3/buckets", dict({"name": name, "region": "us-east-1"}, **more))
        return name

    def test_a_bucket_page_size_applies_without_max_keys_and_caps_it(self):
        self.make_bucket("paged", page_size=2)
        s3 = self.s3()
        for i in range(5):
            s3.put_object(Bucket="paged", Key="k%d" % i, Body=b"x")
        pages = list(s3.get_paginator("list_objects_v2").paginate(Bucket="paged"))
        self.assertEqual([[o["Key"] for o in p.get("Contents", [])] for p in pages], [["k0", "k1"], ["k2", "k3"], ["k4"]])
        capped = s3.list_objects_v2(Bucket="paged", MaxKeys=1000)
        self.assertEqual((capped["KeyCount"], capped["IsTruncated"]), (2, True))
        self.assertEqual(s3.list_objects_v2(Bucket="paged", MaxKeys=1)["KeyCount"], 1)

    def test_a_kms_bucket_gives_etags_that_are_no_md5_and_says_so(self):
        self.make_bucket("kms", encryption="aws:kms")
        s3 = self.s3()
        put = s3.put_object(Bucket="kms", Key="a", Body=b"hello")
        md5 = '"%s"' % hashlib.md5(b"hello").hexdigest()
        self.assertNotEqual(put["ETag"], md5)
        self.assertEqual(len(put["ETag"]), 34)
        self.assertEqual(put["ServerSideEncryption"], "aws:kms")
        head = s3.head_object(Bucket="kms", Key="a")
        self.assertEqual((head["ETag"], head["ServerSideEncryption"]), (put["ETag"], "aws:kms"))
        self.assertEqual(s3.list_objects_v2(Bucket="kms")["Contents"][0]["ETag"], put["ETag"])
        again = s3.put_object(Bucket="kms", Key="a", Body=b"hello")
        self.assertNotEqual(again["ETag"], put["ETag"])
        self.make_bucket("plain")
        self.assertEqual(s3.put_object(Bucket="plain", Key="a", Body=b"hello")["ETag"], md5)
        self.assertNotIn("ServerSideEncryption", s3.head_object(Bucket="plain", Key="a"))

    def test_inject_xml_adds_entries_no_service_would_send(self):
        self.make_bucket("odd")
        s3 = self.s3()
        s3.put_object(Bucket="odd", Key="team/a", Body=b"x")
        self.control.add_fault(operation="ListObjectsV2", action="inject_xml",
                               xml="<Contents><Key>elsewhere/b</Key><Size>-4</Size></Contents>")
        listed = s3.list_objects_v2(Bucket="odd", Prefix="team/")
        self.assertEqual([o["Key"] for o in listed["Contents"]], ["team/a", "elsewhere/b"])
        self.assertEqual(s3.list_objects_v2(Bucket="odd", Prefix="team/")["KeyCount"], 1)

    def test_replace_xml_renames_a_key_and_endless_pages_never_end(self):
        self.make_bucket("odd2")
        s3 = self.s3()
        s3.put_object(Bucket="odd2", Key="q/nul", Body=b"x")
        self.control.add_fault(operation="ListObjectsV2", action="replace_xml", find="<Key>q/nul</Key>",
                               xml="<Key>q/renamed</Key>")
        self.assertEqual([o["Key"] for o in s3.list_objects_v2(Bucket="odd2")["Contents"]], ["q/renamed"])
        self.control.add_fault(operation="ListObjectsV2", action="endless_pages", times=3, keys=2, key_bytes=20)
        first = s3.list_objects_v2(Bucket="odd2", Prefix="e/")
        second = s3.list_objects_v2(Bucket="odd2", Prefix="e/", ContinuationToken=first["NextContinuationToken"])
        for page in (first, second):
            self.assertTrue(page["IsTruncated"])
            self.assertEqual([len(o["Key"]) for o in page["Contents"]], [20, 20])
            self.assertTrue(all(o["Key"].startswith("e/") for o in page["Contents"]))
        self.assertNotEqual(first["NextContinuationToken"], second["NextContinuationToken"])
        self.assertNotEqual(first["Contents"][0]["Key"], second["Contents"][0]["Key"])


if __name__ == "__main__":
    unittest.main()
