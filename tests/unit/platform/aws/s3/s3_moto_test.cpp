// Every S3 operation against moto with signature checking on.
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "platform/aws/http/http_file_body.h"
#include "platform/aws/s3/s3_buckets.h"
#include "platform/aws/s3/s3_copy.h"
#include "platform/aws/s3/s3_delete_objects.h"
#include "platform/aws/s3/s3_list.h"
#include "platform/aws/s3/s3_multipart.h"
#include "platform/aws/s3/s3_object.h"
#include "s3_test_support.h"

namespace qv::aws::test {
namespace {

using namespace qv::aws::s3;

// Runs the client's bucket, object, multipart, copy and version calls against a moto server and
// checks them by reading back what the server stored. The tests reach the same server through
// MotoPeer::get() and sign with the credentials it gives, while each test gets a new client. The
// fixture does not clear the server, so each test first creates buckets under names no other test
// uses, and a new test must do the same. Most tests then store objects with put(), run the call in
// question and compare the answer with a second request.
class S3MotoTest : public RequestTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(MotoPeer::get().ok()) << "moto did not start";
    client_.emplace(make_client(MotoPeer::get().url(), MotoPeer::get().credentials()));
  }

  // Bucket set-up is not one of our operations; it goes through the same signed client.
  void create_bucket(const std::string& name, bool versioned = false) {
    // A PUT that names a bucket and no key creates the bucket.
    AwsRequest r;
    r.method = "PUT";
    r.bucket = name;
    auto res = run(client_->send(r));
    // An ASSERT in a helper returns from the helper only; the calling test goes on with its next
    // line.
    ASSERT_TRUE(res.has_value()) << describe(res.error());
    if (!versioned) return;
    AwsRequest v;
    v.method = "PUT";
    v.bucket = name;
    // The query name alone selects the bucket's versioning settings, so its value stays empty.
    // Without it the PUT would be another request to create the bucket.
    v.query.push_back({"versioning", ""});
    v.body = std::string("<VersioningConfiguration><Status>Enabled</Status></VersioningConfiguration>");
    auto vr = run(client_->send(v));
    ASSERT_TRUE(vr.has_value()) << describe(vr.error());
  }

  Result<PutObjectResult> put(const std::string& bucket, const std::string& key, std::string body) {
    PutObjectRequest p;
    p.bucket = bucket;
    p.key = key;
    p.body = std::move(body);
    return run(put_object(*client_, p));
  }

  std::optional<AwsClient> client_;
};

// moto's own signature check refuses non-ASCII and most sub-delimiters (botocore's requests too);
// those keys are covered against the fake.
const char* const kMotoKeys[] = {"plain.txt", "with space.txt", "tilde~x", "dir//double/slash", "under_score-dash.x"};

TEST_F(S3MotoTest, KeysRoundTripThroughPutHeadGetListAndDelete) {
  create_bucket("keys");
  for (const char* key : kMotoKeys) {
    SCOPED_TRACE(key);
    auto p = put("keys", key, std::string("body of ") + key);
    ASSERT_TRUE(p.has_value()) << describe(p.error());
    EXPECT_FALSE(p->etag.empty());
    auto h = run(head_object(*client_, {"keys", key}));
    ASSERT_TRUE(h.has_value()) << describe(h.error());
    // The prefix is 8 characters, so "plain.txt" with its 9 must be reported as 17 bytes.
    EXPECT_EQ(h->size, std::string("body of ").size() + std::strlen(key));
    GetObjectRequest g{"keys", key};
    auto got = run(get_object(*client_, g));
    ASSERT_TRUE(got.has_value()) << describe(got.error());
    EXPECT_EQ(got->body.value_or(""), std::string("body of ") + key);
  }
  auto list = run(list_objects_v2(*client_, {"keys"}));
  ASSERT_TRUE(list.has_value()) << describe(list.error());
  std::set<std::string> listed;
  for (auto& o : list->objects) listed.insert(o.key);
  // Compared as sets, so the test checks which keys are listed and not their order.
  EXPECT_EQ(listed, std::set<std::string>(std::begin(kMotoKeys), std::end(kMotoKeys)));
  for (const char* key : kMotoKeys) {
    auto d = run(delete_object(*client_, {"keys", key}));
    ASSERT_TRUE(d.has_value()) << key << ": " << describe(d.error());
  }
  auto empty = run(list_objects_v2(*client_, {"keys"}));
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->objects.empty());
}

TEST_F(S3MotoTest, ListingPagesWithPrefixAndStartAfter) {
  create_bucket("paging");
  for (const char* k : {"a-1", "a-2", "a-3", "a-sub-x", "b-1", "top"}) ASSERT_TRUE(put("paging", k, "x").has_value());
  std::vector<std::string> keys;
  ListObjectsV2Request page{"paging"};
  // Four of the six keys start with "a-". At two per page they arrive as a-1 and a-2, then a-3 and
  // a-sub-x.
  page.prefix = "a-";
  page.max_keys = 2;
  // The bound ends the test if a continuation token fails to advance; otherwise the same page
  // would be fetched forever.
  for (int i = 0; i < 5; ++i) {
    auto res = run(list_objects_v2(*client_, page));
    ASSERT_TRUE(res.has_value()) << describe(res.error());
    for (auto& o : res->objects) keys.push_back(o.key);
    if (!res->is_truncated) break;
    page.continuation_token = res->next_continuation_token;
  }
  EXPECT_EQ(keys, (std::vector<std::string>{"a-1", "a-2", "a-3", "a-sub-x"}));

  ListObjectsV2Request after{"paging"};
  // The listing starts after this key and leaves it out, so just "b-1" and "top" remain.
  after.start_after = "a-sub-x";
  auto rest = run(list_objects_v2(*client_, after));
  ASSERT_TRUE(rest.has_value());
  ASSERT_EQ(rest->objects.size(), 2u);
  EXPECT_EQ(rest->objects[0].key, "b-1");
}

TEST_F(S3MotoTest, BucketsLocationAndVersioning) {
  create_bucket("plain-bucket");
  create_bucket("versioned-bucket", true);
  auto list = run(list_buckets(*client_));
  ASSERT_TRUE(list.has_value()) << describe(list.error());
  std::set<std::string> names;
  for (auto& b : list->buckets) names.insert(b.name);
  // Looks for the two names and does not compare the whole list, because buckets from other tests
  // live on the same server.
  EXPECT_TRUE(names.contains("plain-bucket"));
  EXPECT_TRUE(names.contains("versioned-bucket"));
  auto loc = run(get_bucket_location(*client_, "plain-bucket"));
  ASSERT_TRUE(loc.has_value()) << describe(loc.error());
  // S3 reports us-east-1 as an empty location constraint, so an empty string here is a valid
  // answer and not a missing one.
  EXPECT_EQ(loc->location_constraint, "");
  auto v1 = run(get_bucket_versioning(*client_, "plain-bucket"));
  ASSERT_TRUE(v1.has_value()) << describe(v1.error());
  // A bucket whose versioning was never set has no status at all, which is different from
  // "Suspended".
  EXPECT_EQ(v1->status, "");
  auto v2 = run(get_bucket_versioning(*client_, "versioned-bucket"));
  ASSERT_TRUE(v2.has_value());
  EXPECT_EQ(v2->status, "Enabled");
}

TEST_F(S3MotoTest, HeadMissingObjectIsServiceFailureWithoutCode) {
  create_bucket("heads");
  auto h = run(head_object(*client_, {"heads", "nothing"}));
  ASSERT_FALSE(h.has_value());
  EXPECT_EQ(h.error().failure_class, FailureClass::Service);
  ASSERT_TRUE(h.error().response.has_value());
  EXPECT_EQ(h.error().response->status, 404);
  // An answer to HEAD has no body, and the error code would be in the body. Callers must go by the
  // 404; the GET for the same key below does yield "NoSuchKey".
  EXPECT_FALSE(h.error().code.has_value());
  auto g = run(get_object(*client_, {"heads", "nothing"}));
  ASSERT_FALSE(g.has_value());
  EXPECT_EQ(g.error().code.value_or(""), "NoSuchKey");
  auto b = run(list_objects_v2(*client_, {"no-such-bucket-here"}));
  ASSERT_FALSE(b.has_value());
  EXPECT_EQ(b.error().code.value_or(""), "NoSuchBucket");
}

TEST_F(S3MotoTest, WrongSecretIsRefusedBySignatureCheck) {
  auto creds = MotoPeer::get().credentials();
  // Only the secret is changed and the access key stays known, so the refusal must come from the
  // signature. This also shows that the server really checks the signatures the other tests send.
  creds.secret_access_key = "wrong-secret";
  auto bad = make_client(MotoPeer::get().url(), creds);
  auto res = run(list_buckets(bad));
  ASSERT_FALSE(res.has_value());
  EXPECT_EQ(res.error().failure_class, FailureClass::Service);
  EXPECT_EQ(res.error().code.value_or(""), "SignatureDoesNotMatch");
  EXPECT_TRUE(delays_->empty()) << "a refused signature is not retried";
}

TEST_F(S3MotoTest, RangesMetadataChecksumsAndStreaming) {
  create_bucket("ranges");
  PutObjectRequest p{"ranges", "obj"};
  p.body = std::string("0123456789");
  p.content_type = "text/plain";
  p.metadata = {{"colour", "blue"}};
  // The MD5 and the CRC32 are both given for the same ten bytes, so the client sends two integrity
  // values with one body.
  p.content_md5 = content_md5("0123456789");
  p.checksum_algorithm = "CRC32";
  p.checksums.crc32 = "RiSsuw==";  // CRC32 of "0123456789"
  auto put_res = run(put_object(*client_, p));
  ASSERT_TRUE(put_res.has_value()) << describe(put_res.error());

  GetObjectRequest g{"ranges", "obj"};
  g.range = "bytes=2-5";
  auto got = run(get_object(*client_, g));
  ASSERT_TRUE(got.has_value()) << describe(got.error());
  EXPECT_EQ(got->info.meta.status, 206);
  EXPECT_EQ(got->body.value_or(""), "2345");
  // Positions count from 0 and both ends are included, so 2-5 is the four bytes "2345"; the 10 is
  // the size of the whole object.
  EXPECT_EQ(got->content_range.value_or(""), "bytes 2-5/10");

  HeadObjectRequest h{"ranges", "obj"};
  // The stored checksum is announced only when the request asks for it.
  h.checksum_mode = true;
  auto head = run(head_object(*client_, h));
  ASSERT_TRUE(head.has_value());
  EXPECT_EQ(head->metadata.at("colour"), "blue");
  EXPECT_EQ(head->content_type, "text/plain");
  EXPECT_EQ(head->checksums.crc32.value_or(""), "RiSsuw==");
  EXPECT_EQ(head->etag, put_res->etag);

  std::string streamed;
  GetObjectRequest s{"ranges", "obj"};
  s.sink = [&streamed](std::span<const std::byte> chunk) {
    streamed.append(reinterpret_cast<const char*>(chunk.data()), chunk.size());
    return true;
  };
  auto sr = run(get_object(*client_, s));
  ASSERT_TRUE(sr.has_value());
  EXPECT_EQ(streamed, "0123456789");
  // The bytes went to the sink, so the result's own body must be absent or empty and not hold a
  // second copy.
  EXPECT_FALSE(sr->body.has_value() && !sr->body->empty());

}

TEST_F(S3MotoTest, PutFromFileRange) {
  create_bucket("files");
  auto path = std::filesystem::temp_directory_path() / ("qv-s3-file-" + std::to_string(::getpid()));
  std::ofstream(path) << "headerPAYLOADtrailer";
  // Skips the 6 bytes of "header" and takes the 7 of "PAYLOAD", leaving the trailer out.
  auto body = http::file_range_body(path, 6, 7);
  ASSERT_TRUE(body.has_value());
  PutObjectRequest p{"files", "from-file"};
  p.body = std::move(*body);
  auto res = run(put_object(*client_, p));
  // Removed before the assertion so that a failed upload does not leave the file behind. The body
  // has been sent by then.
  std::filesystem::remove(path);
  ASSERT_TRUE(res.has_value()) << describe(res.error());
  auto got = run(get_object(*client_, {"files", "from-file"}));
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->body.value_or(""), "PAYLOAD");
}

TEST_F(S3MotoTest, ConditionsFailWith412) {
  create_bucket("conditions");
  auto first = put("conditions", "k", "v1");
  ASSERT_TRUE(first.has_value());
  GetObjectRequest g{"conditions", "k"};
  // The quotes are part of an ETag, so they belong in the condition too.
  g.if_match = "\"0000\"";
  auto got = run(get_object(*client_, g));
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().response->status, 412);
  EXPECT_EQ(got.error().code.value_or(""), "PreconditionFailed");
  g.if_match = first->etag;
  EXPECT_TRUE(run(get_object(*client_, g)).has_value());

  PutObjectRequest p{"conditions", "k"};
  p.body = std::string("v2");
  // "*" matches any existing object, so the write is allowed only if the key is free. "k" already
  // exists, hence the 412.
  p.if_none_match = "*";
  auto put_res = run(put_object(*client_, p));
  ASSERT_FALSE(put_res.has_value());
  EXPECT_EQ(put_res.error().response->status, 412);
}

TEST_F(S3MotoTest, MultipartRoundTripWithPartPagingAndAbort) {
  create_bucket("multi");
  auto created = run(create_multipart_upload(*client_, {"multi", "big file"}));
  ASSERT_TRUE(created.has_value()) << describe(created.error());
  // S3 asks for at least 5 MiB in every part except the last, so the first part has exactly that
  // and the second may be 1000 bytes.
  std::string part1(5 * 1024 * 1024, 'a'), part2(1000, 'b');
  std::vector<CompletedPart> parts;
  // The pairs hold pointers so that the 5 MiB string is not copied into the list and again out of
  // it.
  for (auto [n, body] : {std::pair{1, &part1}, std::pair{2, &part2}}) {
    UploadPartRequest u{"multi", "big file", created->upload_id, n};
    u.body = *body;
    auto up = run(upload_part(*client_, u));
    ASSERT_TRUE(up.has_value()) << describe(up.error());
    // Completion has to name each part with the ETag its upload returned.
    parts.push_back({n, up->etag, {}});
  }
  std::vector<int> listed;
  ListPartsRequest lp{"multi", "big file", created->upload_id};
  // One part per page makes the two parts take two requests, so the marker handling is used. The
  // loop's bound of 4 ends it if the marker does not advance.
  lp.max_parts = 1;
  for (int i = 0; i < 4; ++i) {
    auto l = run(list_parts(*client_, lp));
    ASSERT_TRUE(l.has_value()) << describe(l.error());
    for (auto& p : l->parts) listed.push_back(p.part_number);
    if (!l->is_truncated) break;
    lp.part_number_marker = l->next_part_number_marker;
  }
  EXPECT_EQ(listed, (std::vector<int>{1, 2}));
  CompleteMultipartUploadRequest c{"multi", "big file", created->upload_id, parts};
  auto done = run(complete_multipart_upload(*client_, c));
  ASSERT_TRUE(done.has_value()) << describe(done.error());
  // The ETag of a multipart object ends in a dash and the number of parts, here "-2".
  EXPECT_NE(done->etag.find("-2"), std::string::npos);
  auto head = run(head_object(*client_, {"multi", "big file"}));
  ASSERT_TRUE(head.has_value());
  EXPECT_EQ(head->size, part1.size() + part2.size());

  auto other = run(create_multipart_upload(*client_, {"multi", "abandoned"}));
  ASSERT_TRUE(other.has_value());
  EXPECT_TRUE(run(abort_multipart_upload(*client_, {"multi", "abandoned", other->upload_id})).has_value());
  // After the abort the upload id is no longer known, so even listing its parts fails.
  auto gone = run(list_parts(*client_, {"multi", "abandoned", other->upload_id}));
  ASSERT_FALSE(gone.has_value());
  EXPECT_EQ(gone.error().code.value_or(""), "NoSuchUpload");
}

TEST_F(S3MotoTest, CopiesWithEncodedSourcesConditionsAndRanges) {
  // Versioning is on so that "first" is still there after "second" is written to the same key.
  create_bucket("copies", true);
  auto v1 = put("copies", "src dir/u1", "first");
  auto v2 = put("copies", "src dir/u1", "second");
  ASSERT_TRUE(v1.has_value() && v2.has_value());
  CopyObjectRequest c{"copies", "dst"};
  // Names the older version; without the id the copy would take the current one and hold "second".
  c.source = {"copies", "src dir/u1", v1->version_id, std::nullopt};
  // Without REPLACE the copy would take over the source's metadata and the new pair would be
  // ignored.
  c.metadata_directive = "REPLACE";
  c.metadata = {{"k", "v"}};
  auto copied = run(copy_object(*client_, c));
  ASSERT_TRUE(copied.has_value()) << describe(copied.error());
  auto got = run(get_object(*client_, {"copies", "dst"}));
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->body.value_or(""), "first");
  EXPECT_EQ(got->info.metadata.at("k"), "v");

  auto mpu = run(create_multipart_upload(*client_, {"copies", "part-copied"}));
  ASSERT_TRUE(mpu.has_value());
  UploadPartCopyRequest pc{"copies", "part-copied", mpu->upload_id, 1};
  pc.source = {"copies", "src dir/u1", std::nullopt, v2->etag};
  // No version is named here, so the source is the current "second", and bytes 1 to 3 of it are
  // "eco". The ETag condition is the second write's and must match.
  pc.source_range = "bytes=1-3";
  auto part = run(upload_part_copy(*client_, pc));
  ASSERT_TRUE(part.has_value()) << describe(part.error());
  auto done = run(complete_multipart_upload(*client_, {"copies", "part-copied", mpu->upload_id, {{1, part->etag, {}}}}));
  ASSERT_TRUE(done.has_value()) << describe(done.error());
  auto pg = run(get_object(*client_, {"copies", "part-copied"}));
  ASSERT_TRUE(pg.has_value());
  EXPECT_EQ(pg->body.value_or(""), "eco");
}

TEST_F(S3MotoTest, VersionsDeleteMarkersAndDeleteObjects) {
  create_bucket("versions", true);
  auto a1 = put("versions", "a", "1");
  auto a2 = put("versions", "a", "2");
  ASSERT_TRUE(a1.has_value() && a2.has_value());
  ASSERT_TRUE(a1->version_id.has_value());
  // A delete without a version id removes nothing in a versioned bucket. It puts a delete marker
  // on top, which has a version id of its own.
  auto del = run(delete_object(*client_, {"versions", "a"}));
  ASSERT_TRUE(del.has_value());
  EXPECT_TRUE(del->delete_marker);
  ASSERT_TRUE(del->version_id.has_value());

  auto vers = run(list_object_versions(*client_, {"versions"}));
  ASSERT_TRUE(vers.has_value()) << describe(vers.error());
  int markers = 0, versions = 0;
  for (auto& e : vers->entries) {
    EXPECT_EQ(e.key, "a");
    (e.is_delete_marker ? markers : versions)++;
    if (e.is_delete_marker) {
      // The marker was added last, so it is the latest entry and hides the two versions below it
      // from a plain GET.
      EXPECT_TRUE(e.is_latest);
    }
  }
  EXPECT_EQ(markers, 1);
  EXPECT_EQ(versions, 2);

  GetObjectRequest old{"versions", "a"};
  old.version_id = a1->version_id;
  auto og = run(get_object(*client_, old));
  ASSERT_TRUE(og.has_value());
  EXPECT_EQ(og->body.value_or(""), "1");

  ListObjectVersionsRequest page{"versions"};
  page.max_keys = 1;
  auto p1 = run(list_object_versions(*client_, page));
  ASSERT_TRUE(p1.has_value());
  EXPECT_TRUE(p1->is_truncated);
  // Both markers are needed to go on: all three entries have the key "a", so the key alone does
  // not say where the first page ended.
  page.key_marker = p1->next_key_marker;
  page.version_id_marker = p1->next_version_id_marker;
  auto p2 = run(list_object_versions(*client_, page));
  ASSERT_TRUE(p2.has_value()) << describe(p2.error());
  ASSERT_EQ(p2->entries.size(), 1u);
  EXPECT_NE(p2->entries[0].version_id, p1->entries[0].version_id);

  // Naming versions deletes them for good, and the marker goes the same way through its own id.
  // That makes three deletions and leaves the bucket with no entries.
  DeleteObjectsRequest d{"versions", {{"a", a1->version_id}, {"a", a2->version_id}, {"a", del->version_id}}};
  auto dr = run(delete_objects(*client_, d));
  ASSERT_TRUE(dr.has_value()) << describe(dr.error());
  EXPECT_EQ(dr->deleted.size(), 3u);
  auto after = run(list_object_versions(*client_, {"versions"}));
  ASSERT_TRUE(after.has_value());
  EXPECT_TRUE(after->entries.empty());

  ASSERT_TRUE(put("versions", "q1", "x").has_value());
  // The second key was never stored. Deleting a missing key is not an error, and its "&" and angle
  // brackets have to be escaped in the request's XML.
  DeleteObjectsRequest quiet{"versions", {{"q1", std::nullopt}, {"with space & <xml>", std::nullopt}}, true};
  auto qr = run(delete_objects(*client_, quiet));
  ASSERT_TRUE(qr.has_value()) << describe(qr.error());
  EXPECT_TRUE(qr->errors.empty());
}

TEST_F(S3MotoTest, VirtualHostedAddressingReachesTheBucket) {
  create_bucket("vhost-bucket");
  auto url = MotoPeer::get().url();
  // Virtual-hosted addressing puts the bucket in front of the host, which needs a name and not an
  // IP address.
  url.replace(url.find("127.0.0.1"), 9, "localhost");
  auto vclient = make_client(url, MotoPeer::get().credentials(), "us-east-1", false);
  PutObjectRequest p{"vhost-bucket", "v key"};
  p.body = std::string("hosted");
  auto res = run(put_object(vclient, p));
  ASSERT_TRUE(res.has_value()) << describe(res.error());
  // Read back through the fixture's own client, which does not use the changed URL, to show that
  // both forms of address lead to the same object.
  auto got = run(get_object(*client_, {"vhost-bucket", "v key"}));
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->body.value_or(""), "hosted");
}

}  // namespace
}  // namespace qv::aws::test
