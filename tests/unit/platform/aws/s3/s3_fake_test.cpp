// What moto lacks, against our S3 fake: encoded keys, redirects, 200-with-Error, faults and retries.
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/steady_timer.hpp>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "platform/aws/s3/aws_request_checksum.h"
#include "platform/aws/http/http_file_body.h"
#include "platform/aws/http/http_file_sink.h"
#include "platform/aws/http/http_response_sink.h"
#include "platform/aws/s3/retry_policy.h"
#include "platform/aws/s3/s3_copy.h"
#include "platform/aws/s3/s3_delete_objects.h"
#include "platform/aws/s3/s3_list.h"
#include "platform/aws/s3/s3_multipart.h"
#include "platform/aws/s3/s3_object.h"
#include "platform/aws/s3/s3_presign.h"
#include "s3_test_support.h"

namespace qv::aws::test {
namespace {

using namespace qv::aws::s3;

// Runs the S3 client against a fake server in a child process that can be told to misbehave, so
// that parsing, retries, signing and checksums are tested on answers a normal server would seldom
// give. A test posts its faults or clock offset to the fake's /__fake/ control paths first, then
// runs the request, since a fault only affects requests that come after it. It then judges the
// result by three things: the returned value or error, the back-off waits recorded in delays_, and
// the fake's own log of requests. The fake is shared by a whole suite, while its state is reset
// and the client rebuilt for each test.
constexpr const char* kConfig =
    R"({"region": "us-east-1", "min_part_size": 1,
        "keys": [{"access_key": "AKIDFAKE", "secret_key": "fake-secret", "account": "111122223333"},
                 {"access_key": "AKIDOTHER", "secret_key": "other-secret", "account": "111122223333"}],
        "buckets": [{"name": "home"}, {"name": "far-bucket", "region": "eu-west-1"}]})";

class S3FakeTest : public RequestTest {
 protected:
  // Port 0 leaves the choice of a free port to the system, so parallel runs do not collide. The
  // fake's first stdout line is its base URL, which PeerProcess reads and url() hands out.
  static void SetUpTestSuite() {
    fake_ = new PeerProcess({python_path(), fakes_dir() + "/s3_fake.py", "--port", "0", "--config", kConfig});
  }
  static void TearDownTestSuite() {
    delete fake_;
    fake_ = nullptr;
  }
  void SetUp() override {
    // Must come before the control calls: without a first line url() is empty. A fatal failure in
    // SetUp also keeps googletest from running the test body.
    ASSERT_TRUE(fake_->ok()) << "the S3 fake did not start";
    // Tests compare whole listings and count logged requests from zero, so objects, faults or log
    // entries left by the previous test would break them.
    control_call("POST", url() + "/__fake/reset");
    // A new client each time, because a client remembers things between requests, such as the
    // clock correction it learned from a server's Date.
    client_.emplace(make_client(url(), creds()));
  }
  static std::string url() { return fake_->first_line(); }
  static Credentials creds() { return {"AKIDFAKE", "fake-secret"}; }
  // A fault that gives neither "times" nor "attempt" is used up by one request, so the retry after
  // it meets a normal server. "times" makes it last longer, and "attempt" picks which tries it
  // hits.
  void fault(const std::string& json) { control_call("POST", url() + "/__fake/faults", json); }
  // Counts requests as the fake saw them, each attempt separately, by searching the log's text.
  // The pattern needs the exact spacing of the fake's JSON, and its closing quote keeps
  // "ListObjects" from also counting "ListObjectsV2".
  int logged(const std::string& operation) {
    auto log = control_call("GET", url() + "/__fake/log");
    int n = 0;
    for (auto pos = log.find("\"operation\": \"" + operation + "\""); pos != std::string::npos;
         pos = log.find("\"operation\": \"" + operation + "\"", pos + 1))
      ++n;
    return n;
  }
  // Takes the client as an argument so that tests can write through one with another addressing
  // style, clock or credentials; the bucket is always "home".
  Result<PutObjectResult> put(const AwsClient& c, const std::string& key, std::string body) {
    PutObjectRequest p{"home", key};
    p.body = std::move(body);
    return run(put_object(c, p));
  }

  static PeerProcess* fake_;
  // Optional because the client can only be built in SetUp, once the fake's URL is known.
  std::optional<AwsClient> client_;
};
PeerProcess* S3FakeTest::fake_ = nullptr;

// Each key breaks under a different encoding mistake: "percent%41" turns into "percentA" if
// decoded twice, the plus in "a+b=c&d" may turn into a space, "dir//double" loses a slash if the
// path is normalised, and the quotes and angle brackets need escaping in XML.
const char* const kKeys[] = {"with space.txt", "ünïcödé/ключ.bin", "a+b=c&d", "tilde~x", "dir//double",
                             "percent%41", "semi;colon,comma", "*star*", "quote'\"<xml>&"};

TEST_F(S3FakeTest, EncodedKeysInPathAndVirtualHostedStyle) {
  auto vurl = url();
  vurl.replace(vurl.find("127.0.0.1"), 9, "localhost");
  auto vclient = make_client(vurl, creds(), "us-east-1", false);
  // Both clients write the same nine keys, so the second round overwrites the first and the
  // listing must still hold exactly nine.
  for (const AwsClient* c : {&*client_, &vclient}) {
    for (const char* key : kKeys) {
      SCOPED_TRACE(key);
      // The body is the key itself, so a request that ended up at another key's object would show
      // in the comparison below.
      auto p = put(*c, key, key);
      ASSERT_TRUE(p.has_value()) << describe(p.error());
      auto got = run(get_object(*c, {"home", key}));
      ASSERT_TRUE(got.has_value()) << describe(got.error());
      EXPECT_EQ(got->body.value_or(""), key);
    }
    ListObjectsV2Request l{"home"};
    auto list = run(list_objects_v2(*c, l));
    ASSERT_TRUE(list.has_value()) << describe(list.error());
    std::set<std::string> listed;
    for (auto& o : list->objects) listed.insert(o.key);
    EXPECT_EQ(listed, std::set<std::string>(std::begin(kKeys), std::end(kKeys)));
    l.delimiter = "/";
    auto top = run(list_objects_v2(*c, l));
    ASSERT_TRUE(top.has_value()) << describe(top.error());
    // Grouping cuts at the first slash: "dir//double" gives "dir/" and not "dir//". The other
    // seven keys hold no slash and so add no prefix.
    EXPECT_EQ(top->common_prefixes, (std::vector<std::string>{"dir/", "ünïcödé/"}));
  }
  auto log = control_call("GET", url() + "/__fake/log");
  EXPECT_NE(log.find("home.localhost"), std::string::npos) << "virtual-hosted requests carry the bucket in Host";
  std::vector<ObjectIdentifier> all;
  for (const char* key : kKeys) all.push_back({key, std::nullopt});
  // The last argument asks for a quiet delete, in which the answer lists only failures. Success is
  // therefore two empty lists.
  auto d = run(delete_objects(*client_, {"home", all, true}));
  ASSERT_TRUE(d.has_value()) << describe(d.error());
  EXPECT_TRUE(d->deleted.empty());
  EXPECT_TRUE(d->errors.empty());
}

// What a listing page may hold besides plain entries, each case put into one page of the fake's
// answer: the page is read as a well-formed document would be, or refused whole.
TEST_F(S3FakeTest, ListingPagesAreReadAsTheirXmlSaysOrRefusedWhole) {
  // The one real entry. The accepted cases must still list it after the injected ones, which shows
  // that the parser carried on correctly past the odd XML.
  ASSERT_TRUE(put(*client_, "plain.txt", "x").has_value());
  struct Listed {
    std::string key;
    // A size that is not plain digits fitting 64 bits is expected as 0, without refusing the page:
    // 18446744073709551615 is kept, one more gives 0, and so do "+1" and " 7".
    std::uint64_t size;
  };
  // Keys are decoded in two steps, XML first and percent escapes second. In the first case
  // "e%26%3C&amp;&lt;&#x41;&#66;%C3%BC+x" becomes "e%26%3C&<AB%C3%BC+x" and then "e&<&<ABü x", the
  // plus turning into a space. Inside CDATA only the second step applies, so "&amp;" stays as
  // written.
  const struct {
    const char* what;
    std::string xml;
    // The text of the answer that the fake puts xml in front of. "<Contents>" places it ahead of
    // plain.txt's entry, "</ListBucketResult>" at the end of the page.
    std::string before = "</ListBucketResult>";
    std::vector<Listed> injected;  // listed before plain.txt's entry; none when refused
    bool refused = false;
    std::string reason = "the answer is not a readable XML document";
  } cases[] = {
      {"entities and encoded bytes", "<Contents><Key>e%26%3C&amp;&lt;&#x41;&#66;%C3%BC+x</Key><Size>1</Size></Contents>",
       "<Contents>", {{"e&<&<AB\xC3\xBC x", 1}}},
      {"CDATA", "<Contents><Key><![CDATA[c%2F<y>&amp;]]></Key><Size>2</Size></Contents>", "<Contents>",
       {{"c/<y>&amp;", 2}}},
      {"unknown elements, attributes and comments",
       "<Contents><Owner><ID>o</ID><Key>in-owner</Key></Owner><!-- <Key>commented</Key> --><Key>known</Key>"
       "<Future at=\"1\"/><Size>3</Size></Contents><Extra><Contents><Key>nested</Key></Contents></Extra>",
       "<Contents>", {{"known", 3}}},
      {"the first of a repeated field", "<Contents><Key>first</Key><Key>second</Key><Size>4</Size><Size>5</Size></Contents>",
       "<Contents>", {{"first", 4}}},
      {"sizes at and past 64 bits",
       "<Contents><Key>max</Key><Size>18446744073709551615</Size></Contents>"
       "<Contents><Key>over</Key><Size>18446744073709551616</Size></Contents>"
       "<Contents><Key>signed</Key><Size>+1</Size></Contents><Contents><Key>spaced</Key><Size> 7</Size></Contents>",
       "<Contents>", {{"max", 18446744073709551615ull}, {"over", 0}, {"signed", 0}, {"spaced", 0}}},
      {"percent signs that escape nothing", "<Contents><Key>p%zz%4</Key><Size>6</Size></Contents>", "<Contents>",
       {{"p%zz%4", 6}}},
      {"nesting a hundred thousand deep",
       [] {
         // Every tag is closed again, so the document is well formed and must be accepted, adding
         // no entries. A parser that recursed once per level would need a stack a hundred thousand
         // frames deep.
         std::string deep;
         for (int i = 0; i < 100000; ++i) deep += "<D>";
         for (int i = 0; i < 100000; ++i) deep += "</D>";
         return deep;
       }(),
       "<Contents>", {}},
      {"a second root after the first", "</ListBucketResult><ListBucketResult>", "</ListBucketResult>", {}, true},
      {"an entry cut short", "<Contents><Key>cut", "</ListBucketResult>", {}, true},
      {"a page past 32 MiB", "<Pad>" + std::string(32 * 1024 * 1024, 'x') + "</Pad>", "<Contents>", {}, true,
       "the answer is larger than the 32 MiB it may take"},
      // Each would be read as a key the service never named: cut at a NUL, or left as written.
      {"an undeclared entity", "<Contents><Key>&boom;</Key><Size>8</Size></Contents>", "<Contents>", {}, true},
      {"a reference to NUL", "<Contents><Key>q/nul&#0;.txt</Key><Size>8</Size></Contents>", "<Contents>", {}, true},
      {"a reference to a surrogate", "<Contents><Key>s&#xD800;</Key><Size>8</Size></Contents>", "<Contents>", {},
       true},
      {"a DOCTYPE", "<!DOCTYPE ListBucketResult>", "<ListBucketResult", {}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The fault is posted anew for each case and spent by the one listing that follows, so cases
    // do not mix. Building it with the JSON library escapes the quotes and other characters in the
    // XML.
    control_call("POST", url() + "/__fake/faults",
                 nlohmann::json({{"operation", "ListObjectsV2"}, {"action", "inject_xml"}, {"xml", c.xml},
                                 {"before", c.before}})
                     .dump());
    auto list = run(list_objects_v2(*client_, {"home"}));
    if (c.refused) {
      // A refused page gives no listing at all, not even the entries that were read before the bad
      // part, so a caller cannot mistake half a page for a full one.
      ASSERT_FALSE(list.has_value());
      EXPECT_EQ(list.error().failure_class, FailureClass::Response);
      EXPECT_EQ(list.error().message, c.reason);
      continue;
    }
    ASSERT_TRUE(list.has_value()) << describe(list.error());
    // The one extra is plain.txt. This has to be an ASSERT, as the loop below indexes objects by
    // the number of injected entries.
    ASSERT_EQ(list->objects.size(), c.injected.size() + 1);
    for (std::size_t i = 0; i < c.injected.size(); ++i) {
      EXPECT_EQ(list->objects[i].key, c.injected[i].key);
      EXPECT_EQ(list->objects[i].size, c.injected[i].size);
      EXPECT_FALSE(list->objects[i].etag) << "no ETag was given";
    }
    EXPECT_EQ(list->objects.back().key, "plain.txt");
    EXPECT_EQ(list->objects.back().size, 1u);
    EXPECT_TRUE(list->objects.back().etag);
  }
}

TEST_F(S3FakeTest, AnAnswerPastTheXmlLimitStopsTheTransferWhereItPassesIt) {
  constexpr std::uint64_t kLimit = 32ull * 1024 * 1024;
  const struct {
    const char* framing;
    std::uint64_t bytes;
    // The bound is compared with what the fake managed to send, which includes bytes sitting in
    // socket buffers that the client never read. That is why the chunked and close cases allow 64
    // MiB out of 256 MiB for a 32 MiB limit.
    std::uint64_t most_sent;  // what the fake may put out before the client has gone
  } cases[] = {
      {"length", 2 * kLimit, kLimit},           // refused at its Content-Length
      {"length", kLimit + 1, kLimit},
      {"chunked", 8 * kLimit, 2 * kLimit},      // read up to the limit and no further
      {"close", 8 * kLimit, 2 * kLimit},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.framing) + " " + std::to_string(c.bytes));
    // Clears the requests of the case before, so that the count of 1 below speaks for this case
    // alone.
    control_call("DELETE", url() + "/__fake/log");
    fault(nlohmann::json({{"operation", "ListObjectsV2"}, {"action", "flood"}, {"framing", c.framing},
                          {"bytes", c.bytes}})
              .dump());
    auto list = run(list_objects_v2(*client_, {"home"}));
    ASSERT_FALSE(list.has_value());
    EXPECT_EQ(list.error().failure_class, FailureClass::Response);
    EXPECT_EQ(list.error().message, "the answer is larger than the 32 MiB it may take");
    EXPECT_FALSE(is_retryable(list.error()));
    const auto sent = flood_sent(url());
    ASSERT_TRUE(sent.has_value()) << "the fake never saw the client stop reading";
    // For kLimit + 1 announced bytes, staying under kLimit shows that the client gave up on the
    // header and did not read the body first to find it one byte too long.
    EXPECT_LT(*sent, c.most_sent);
    EXPECT_EQ(logged("ListObjectsV2"), 1);
  }
  EXPECT_TRUE(delays_->empty()) << "an answer too large is not asked for again";
}

TEST_F(S3FakeTest, PresignedGetIsFetchedWithTheTransport) {
  // The slash, space and plus in this key have to be encoded in the link in the same way as they
  // were signed, or the fake would refuse the signature.
  ASSERT_TRUE(put(*client_, "dir/file name+1.txt", "presigned body").has_value());
  auto link = run(presign_get_object(*client_, {"home", "dir/file name+1.txt", std::nullopt, 600s}));
  ASSERT_TRUE(link.has_value()) << describe(link.error());
  // The request carries nothing but the URL and goes straight to the transport, past the signing
  // client, so all the authorisation must come from the link's query.
  http::HttpRequest r;
  r.url = *link;
  auto res = run(http_->send(r));
  ASSERT_TRUE(res.has_value());
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body.value_or(""), "presigned body");
}

TEST_F(S3FakeTest, WrongRegionAnswersWithTheBucketRegionAndIsNotRetried) {
  // The client signs for us-east-1, while the fake's configuration puts far-bucket in eu-west-1.
  auto res = run(list_objects_v2(*client_, {"far-bucket"}));
  ASSERT_FALSE(res.has_value());
  EXPECT_EQ(res.error().failure_class, FailureClass::Service);
  EXPECT_EQ(res.error().response->status, 301);
  EXPECT_EQ(bucket_region(res.error()).value_or(""), "eu-west-1");
  EXPECT_TRUE(delays_->empty());
  // Same URL and credentials with the region named by the error. That this works shows the region
  // was the only thing wrong, and that bucket_region gives a caller enough to recover.
  auto eu = make_client(url(), creds(), "eu-west-1");
  auto ok = run(list_objects_v2(eu, {"far-bucket"}));
  ASSERT_TRUE(ok.has_value()) << describe(ok.error());
}

TEST_F(S3FakeTest, ErrorInsideA200AnswerIsAServiceFailure) {
  // The upload and its part are made without any fault, so that the completion is the only step
  // that can fail.
  auto mpu = run(create_multipart_upload(*client_, {"home", "mp"}));
  ASSERT_TRUE(mpu.has_value()) << describe(mpu.error());
  UploadPartRequest u{"home", "mp", mpu->upload_id, 1};
  u.body = std::string("part one");
  auto part = run(upload_part(*client_, u));
  ASSERT_TRUE(part.has_value()) << describe(part.error());
  fault(R"({"operation": "CompleteMultipartUpload", "action": "error_200", "code": "AccessDenied",
            "message": "denied late"})");
  CompleteMultipartUploadRequest c{"home", "mp", mpu->upload_id, {{1, part->etag, {}}}};
  auto done = run(complete_multipart_upload(*client_, c));
  ASSERT_FALSE(done.has_value());
  EXPECT_EQ(done.error().failure_class, FailureClass::Service);
  EXPECT_EQ(done.error().code.value_or(""), "AccessDenied");
  // The status alone says success; the failure is found in the body. S3 can send its 200 before a
  // long completion has finished, so this operation has to read the body before reporting a
  // result.
  EXPECT_EQ(done.error().response->status, 200);
  // The fault is spent, so the identical request now succeeds.
  auto again = run(complete_multipart_upload(*client_, c));
  ASSERT_TRUE(again.has_value()) << describe(again.error());
}

TEST_F(S3FakeTest, CopySourceIfMatchMismatchIs412) {
  // The source key travels in a header, not in the path, so its spaces and "ü" need encoding there
  // as well.
  auto src = put(*client_, "copy src ü", "data");
  ASSERT_TRUE(src.has_value());
  CopyObjectRequest c{"home", "copy dst"};
  c.source = {"home", "copy src ü", std::nullopt, "\"not-it\""};
  auto refused = run(copy_object(*client_, c));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().response->status, 412);
  // Only the ETag changes between the two copies. The second one passing shows that the 412 came
  // from the condition and not from a badly encoded source.
  c.source.if_match = src->etag;
  auto ok = run(copy_object(*client_, c));
  ASSERT_TRUE(ok.has_value()) << describe(ok.error());
}

TEST_F(S3FakeTest, BodyCutAfterBytesReachedTheSinkIsNotRetried) {
  ASSERT_TRUE(put(*client_, "cut", std::string(100000, 'z')).has_value());
  fault(R"({"operation": "GetObject", "action": "truncate", "bytes": 5000})");
  std::size_t received = 0;
  GetObjectRequest g{"home", "cut"};
  // A plain callback has no way to start over, unlike the response sink in
  // BodyCutIsRetriedWhenTheSinkCanStartOver. That difference decides whether a cut body is
  // retried.
  g.sink = [&received](std::span<const std::byte> chunk) {
    received += chunk.size();
    return true;
  };
  auto res = run(get_object(*client_, g));
  ASSERT_FALSE(res.has_value());
  EXPECT_EQ(res.error().failure_class, FailureClass::Response);
  // The exact count is left open, since how many of the 5000 bytes reach the sink before the cut
  // is noticed depends on how they arrive.
  EXPECT_GT(received, 0u);
  EXPECT_LT(received, 100000u);
  EXPECT_TRUE(delays_->empty()) << "bytes already handed to the caller cannot be taken back";
  EXPECT_EQ(logged("GetObject"), 1);
}

struct RetryCase {
  // Becomes the last part of the test's name, so it must be unique and made of letters, digits or
  // underscores.
  const char* name;
  const char* fault;
  bool send_once;
  bool succeeds;
  // The waits the client asked for, in order. They are recorded and not slept, and each case has
  // one wait fewer than it has requests.
  std::vector<std::chrono::milliseconds> delays;
  int requests;
};

// The suite set-up is inherited too, so googletest starts a separate fake for these cases and
// keeps it in the same static pointer.
class S3FakeRetryTest : public S3FakeTest, public ::testing::WithParamInterface<RetryCase> {};

TEST_P(S3FakeRetryTest, ClientRetriesFollowTheFailure) {
  const auto& c = GetParam();
  fault(c.fault);
  PutObjectRequest p{"home", "retried"};
  p.body = std::string("payload");
  p.send_once = c.send_once;
  auto res = run(put_object(*client_, p));
  EXPECT_EQ(res.has_value(), c.succeeds) << (res ? "" : describe(res.error()));
  // The whole list is compared, so an extra wait, a missing one or a different order fails as well
  // as a wrong length.
  EXPECT_EQ(*delays_, c.delays);
  EXPECT_EQ(logged("PutObject"), c.requests);
}

// Without Retry-After the waits double from one second: 1000, 2000 and 4000 ms, and the fourth
// failure is handed to the caller. A Retry-After of 2 replaces both computed waits with 2000 ms.
// Of the two 409 answers only ConditionalRequestConflict is retried, so the decision rests on the
// code and not on the status. With send_once even a retryable failure is final.
INSTANTIATE_TEST_SUITE_P(
    Faults, S3FakeRetryTest,
    ::testing::Values(
        RetryCase{"RetryAfterHonoured",
                  R"({"operation": "PutObject", "attempt": [1, 2], "action": "error", "status": 503,
                      "code": "SlowDown", "headers": {"Retry-After": "2"}})",
                  false, true, {2000ms, 2000ms}, 3},
        RetryCase{"BackoffDoublesThenGivesUp",
                  R"({"operation": "PutObject", "times": 10, "action": "error", "status": 500,
                      "code": "InternalError"})",
                  false, false, {1000ms, 2000ms, 4000ms}, 4},
        RetryCase{"SendOnceDoesNotRetry",
                  R"({"operation": "PutObject", "action": "error", "status": 503, "code": "SlowDown"})", true,
                  false, {}, 1},
        RetryCase{"AccessDeniedIsNotRetried",
                  R"({"operation": "PutObject", "action": "error", "status": 403, "code": "AccessDenied"})",
                  false, false, {}, 1},
        RetryCase{"ResetBeforeAnswerIsRetried", R"({"operation": "PutObject", "action": "reset"})", false, true,
                  {1000ms}, 2},
        RetryCase{"ResetOnSendOnceFails", R"({"operation": "PutObject", "action": "reset"})", true, false, {}, 1},
        RetryCase{"ConditionalRequestConflictIsRetried",
                  R"({"operation": "PutObject", "action": "error", "status": 409,
                      "code": "ConditionalRequestConflict"})",
                  false, true, {1000ms}, 2},
        RetryCase{"OtherConflictsAreNot",
                  R"({"operation": "PutObject", "action": "error", "status": 409, "code": "OperationAborted"})",
                  false, false, {}, 1}),
    [](const auto& info) { return std::string(info.param.name); });

// Keeps the body in memory and can start over, as a sink writing at fixed offsets can.
class RestartableSink final : public http::ResponseSink {
 public:
  std::expected<void, std::string> begin(const http::HttpResponse&) override { return {}; }
  // Takes every chunk at once and never asks the sender to wait, so the callback goes unused.
  Take write(std::span<const std::byte> chunk, std::function<void()>) override {
    body.append(reinterpret_cast<const char*>(chunk.data()), chunk.size());
    return Take::taken;
  }
  // Has to drop what it holds before agreeing: the next attempt sends the object from its first
  // byte, and anything kept would end up in front of it.
  bool restart() override {
    ++restarts;
    body.clear();
    return true;
  }
  std::string body;
  int restarts = 0;
};

TEST_F(S3FakeTest, BodyCutIsRetriedWhenTheSinkCanStartOver) {
  std::string object;
  // The pattern repeats every 23 bytes, which divides no power of two, so a piece repeated or lost
  // at a typical buffer size does not line up with the original and is noticed.
  for (int i = 0; i < 100000; ++i) object += static_cast<char>('a' + i % 23);
  ASSERT_TRUE(put(*client_, "cut", object).has_value());
  fault(R"({"operation": "GetObject", "action": "truncate", "bytes": 5000})");
  auto sink = std::make_shared<RestartableSink>();
  GetObjectRequest g{"home", "cut"};
  g.response_sink = sink;
  auto res = run(get_object(*client_, g));
  ASSERT_TRUE(res.has_value()) << describe(res.error());
  EXPECT_EQ(sink->restarts, 1);
  // Compared inside EXPECT_TRUE so that a failure prints the length and not two strings of 100000
  // characters.
  EXPECT_TRUE(sink->body == object) << "held " << sink->body.size() << " bytes";
  EXPECT_EQ(res->retry.attempts, 2);
  EXPECT_EQ(*delays_, Delays{1000ms});
  EXPECT_EQ(logged("GetObject"), 2);
}

TEST_F(S3FakeTest, RetryFactsTellALostAnswerFromARefusal) {
  struct Case {
    const char* name;
    const char* fault;
    bool succeeds;
    int attempts;
    // Whether an earlier attempt could have stored the object. A throttled request was turned away
    // before any work, hence false; a 500 may have come after the write, hence true even though
    // the retry succeeds.
    bool may_have_applied;
  };
  const Case cases[] = {
      // The first write lands, its answer is lost; the retry is refused by the condition it set up.
      {"answer lost", R"({"operation": "PutObject", "action": "apply_then_drop"})", false, 2, true},
      // Read whole and then reset: from outside that cannot be told from a lost answer.
      {"reset after reading", R"({"operation": "PutObject", "action": "reset"})", true, 2, true},
      {"throttled", R"({"operation": "PutObject", "action": "error", "status": 503, "code": "SlowDown"})", true, 2,
       false},
      {"internal error", R"({"operation": "PutObject", "action": "error", "status": 500, "code": "InternalError"})",
       true, 2, true},
      {"no fault", nullptr, true, 1, false},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.fault) fault(c.fault);
    // Each case needs a key of its own: with If-None-Match set to "*", an object stored by an
    // earlier case would turn this write into a 412.
    PutObjectRequest p{"home", "facts-" + std::to_string(n++)};
    p.body = std::string("payload");
    p.if_none_match = "*";
    auto res = run(put_object(*client_, p));
    ASSERT_EQ(res.has_value(), c.succeeds) << (res ? "" : describe(res.error()));
    // The facts travel with the result on success and with the error on failure, so a caller can
    // consult them either way.
    const RetryFacts facts = res ? res->retry : res.error().retry;
    EXPECT_EQ(facts.attempts, c.attempts);
    EXPECT_EQ(facts.earlier_attempt_may_have_applied, c.may_have_applied);
    if (!res) {
      // Only the lost answer gets here. The 412 looks like somebody else's object, and the retry
      // facts are what tell the caller that it may be its own.
      EXPECT_EQ(res.error().response->status, 412);
    }
  }
}

TEST_F(S3FakeTest, CancellingDuringTheBackOffReturnsACancelledFailure) {
  fault(R"({"operation": "PutObject", "action": "error", "status": 503, "code": "SlowDown"})");
  AwsClientConfig cfg;
  cfg.endpoint = {"us-east-1", url(), true, true};
  // The wait must be far longer than the 300 ms before the cancellation, so that the signal
  // arrives during the back-off and not during a request.
  cfg.retry.initial_backoff = 60s;
  cfg.retry.max_backoff = 60s;
  AwsClientHooks hooks;
  hooks.jitter = [] { return 1.0; };  // the real timer sleeps
  AwsClient slow(http_, cfg, static_credentials(creds()), hooks);
  asio::cancellation_signal signal;
  asio::steady_timer later(io_, 300ms);
  later.async_wait([&](boost::system::error_code) { signal.emit(asio::cancellation_type::terminal); });
  // The lambda is a named local because a coroutine reaches its captures through the closure
  // object, which must therefore live until the coroutine ends. The loop below runs to completion
  // before it goes out of scope.
  auto task = [&]() -> asio::awaitable<Result<PutObjectResult>> {
    PutObjectRequest p{"home", "cancelled"};
    p.body = std::string("payload");
    auto op = put_object(slow, p);
    auto r = co_await std::move(op);
    co_return r;
  };
  const auto started = std::chrono::steady_clock::now();
  // The slot is bound to the completion token, which is how the signal reaches whatever the
  // coroutine is waiting on at that moment.
  auto fut = asio::co_spawn(io_, task(), asio::bind_cancellation_slot(signal.slot(), asio::use_future));
  // An io_context that has run out of work stays stopped, and run() would return at once without
  // this.
  io_.restart();
  io_.run();
  auto res = fut.get();  // would rethrow a system_error thrown out of the request
  ASSERT_FALSE(res.has_value());
  EXPECT_TRUE(is_cancellation(res.error())) << describe(res.error());
  EXPECT_EQ(res.error().failure_class, FailureClass::Dispatch);
  EXPECT_EQ(res.error().retry.attempts, 1);
  // Well under the 60 s back-off, so the sleep was really cut short and not merely reported as
  // cancelled at its end.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
  EXPECT_EQ(logged("PutObject"), 1);
}

TEST_F(S3FakeTest, ASkewedClockIsCorrectedFromTheServersDate) {
  // Puts the fake an hour ahead. The first put is refused, learns the difference and is sent
  // again; the second is signed with the corrected time straight away, making three requests in
  // all.
  control_call("POST", url() + "/__fake/clock", R"({"offset": 3600})");
  auto first = put(*client_, "skewed", "one");
  auto second = put(*client_, "skewed", "two");
  // Put back before the assertions, because a failing ASSERT leaves the test on the spot.
  control_call("POST", url() + "/__fake/clock", R"({"offset": 0})");
  ASSERT_TRUE(first.has_value()) << describe(first.error());
  ASSERT_TRUE(second.has_value()) << describe(second.error());
  EXPECT_EQ(first->retry.attempts, 2);
  EXPECT_EQ(second->retry.attempts, 1) << "the correction stays with the client";
  EXPECT_TRUE(delays_->empty()) << "a corrected signature is sent again at once";
  EXPECT_EQ(logged("PutObject"), 3);

  // A clock off by more than the correction can explain fails once corrected, not in a loop.
  control_call("POST", url() + "/__fake/clock", R"({"offset": -7200})");
  // Ten refusals are more than the client should ever use up: it corrects its clock once, is
  // refused again and stops at two attempts.
  fault(R"({"operation": "PutObject", "times": 10, "action": "error", "status": 403,
            "code": "RequestTimeTooSkewed"})");
  auto refused = put(*client_, "skewed", "three");
  control_call("POST", url() + "/__fake/clock", R"({"offset": 0})");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code.value_or(""), "RequestTimeTooSkewed");
  EXPECT_EQ(refused.error().retry.attempts, 2);
}

// The client keeps each day's signing key; a new day or other credentials must sign with their own.
TEST_F(S3FakeTest, SigningKeysFollowTheDateAndTheCredentials) {
  using namespace std::chrono;
  const sys_seconds midnight = sys_days(2031y / March / 4);
  // Cut to whole seconds because the offset is posted as a count of seconds.
  const auto real_now = floor<seconds>(system_clock::now());
  // The fake's clock runs at the client's, a second before midnight.
  const auto offset = (midnight - 1s - real_now).count();
  control_call("POST", url() + "/__fake/clock", R"({"offset": )" + std::to_string(offset) + "}");
  // Puts the fake's clock back in its destructor, so that it also happens when an ASSERT in the
  // loop below returns early.
  struct ClockBack {
    std::string url;
    ~ClockBack() { control_call("POST", url + "/__fake/clock", R"({"offset": 0})"); }
  } clock_back{url()};
  // Shared between the test, which moves the time before each request, and the now hook, which the
  // client reads when it signs.
  auto clock_at = std::make_shared<system_clock::time_point>(midnight - 1s);
  auto calls = std::make_shared<int>(0);
  AwsClientHooks hooks;
  hooks.now = [clock_at] { return *clock_at; };
  hooks.jitter = [] { return 1.0; };
  auto d = delays_;
  hooks.sleep = [d](milliseconds ms) { return record_sleep(d, ms); };
  // Alternates between two key pairs, as a refreshed provider may.
  CredentialsSource source = [calls]() -> asio::awaitable<std::expected<Credentials, CredentialsFailure>> {
    // Gives each pair for two calls in turn: calls 0 and 1 the first, 2 and 3 the other, 4 and 5
    // the first, 6 and 7 the other.
    const bool other = (*calls)++ / 2 % 2 == 1;
    co_return other ? Credentials{"AKIDOTHER", "other-secret"} : Credentials{"AKIDFAKE", "fake-secret"};
  };
  AwsClientConfig cfg;
  cfg.endpoint = {"us-east-1", url(), true, true};
  AwsClient client(http_, cfg, source, hooks);
  // With one credentials call per request, the steps separate the two causes: from request 4 to 5
  // only the day changes, from 5 to 6 only the credentials. Request 4 also goes back to the
  // earlier day after the later one has been used.
  const system_clock::time_point times[] = {midnight - 1s, midnight - 1s, midnight + 1s, midnight + 1s,
                                            midnight - 1s, midnight + 2s, midnight + 2s, midnight + 2s};
  int n = 0;
  for (auto at : times) {
    SCOPED_TRACE(n);
    *clock_at = at;
    auto res = put(client, "keyed-" + std::to_string(n++), "body");
    ASSERT_TRUE(res.has_value()) << describe(res.error());
    // One attempt means the first signature was accepted; a key kept from the wrong day or pair
    // would have been refused.
    EXPECT_EQ(res->retry.attempts, 1);
  }
}

TEST_F(S3FakeTest, ARangedGetAnsweredWithTheWholeObjectWritesNothing) {
  std::string object;
  for (int i = 0; i < 100000; ++i) object += static_cast<char>('A' + i % 26);
  auto stored = put(*client_, "ranged", object);
  ASSERT_TRUE(stored.has_value());
  // The process id keeps test processes running at the same time from sharing the file.
  const auto path = std::filesystem::temp_directory_path() / ("qv_ranged_" + std::to_string(::getpid()));
  auto contents = [&] {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  struct Case {
    const char* name;
    const char* fault;
    // The ETag the answer must carry. The second case asks for one that the object does not have,
    // so the range itself is answered correctly and still refused.
    std::optional<std::string> etag;
    bool written;
  };
  const Case cases[] = {
      {"answered 200", R"({"operation": "GetObject", "action": "ignore_range"})", stored->etag, false},
      {"another ETag", nullptr, std::string("\"0123\""), false},
      {"the range", nullptr, stored->etag, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Filled with dots to the object's full size. The object holds only the letters A to Z, so a
    // single byte written in the wrong place shows up.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << std::string(object.size(), '.');
    if (c.fault) fault(c.fault);
    control_call("DELETE", url() + "/__fake/log");
    auto file = http::FileSink::open(path, {1000, 1000}, io_.get_executor());
    ASSERT_TRUE(file.has_value());
    GetObjectRequest g{"home", "ranged"};
    // Both ends are included, so 1000-1999 is 1000 bytes, matching the offset and length given to
    // the file sink.
    g.range = "bytes=1000-1999";
    // The check sits in front of the file and sees the answer's head first, which is why a refused
    // answer leaves the file untouched.
    g.response_sink = http::checked_sink(*file, ranged_get_check(1000, 1999, c.etag));
    auto res = run(get_object(*client_, g));
    const auto got = contents();
    if (c.written) {
      ASSERT_TRUE(res.has_value()) << describe(res.error());
      // 1000 dots, 1000 object bytes and 98000 dots make up the 100000 bytes of the file.
      EXPECT_EQ(got, std::string(1000, '.') + object.substr(1000, 1000) + std::string(98000, '.'));
    } else {
      ASSERT_FALSE(res.has_value());
      EXPECT_EQ(res.error().failure_class, FailureClass::Response) << describe(res.error());
      EXPECT_EQ(got, std::string(object.size(), '.'));
      EXPECT_EQ(logged("GetObject"), 1) << "a refused answer is not asked again";
    }
  }
  std::filesystem::remove(path);
}

TEST_F(S3FakeTest, BodyChecksumsAreSentWithTheRequestAndDigestedFromTheAnswer) {
  // Unaligned lengths and offset, read from a file as the upload engines do.
  std::string content;
  // The unsigned product wraps around past 32 bits, which is well defined and gives the same
  // varied bytes on every run.
  for (unsigned i = 0; i < 1'300'007; ++i) content += static_cast<char>((i * 7919u) >> 3);
  const auto path = std::filesystem::temp_directory_path() / ("qv_sums_" + std::to_string(::getpid()));
  std::ofstream(path, std::ios::binary) << content;
  struct Case {
    const char* algorithm;
    const char* header;
    // A pointer to the member of Checksums that belongs to the algorithm, so one loop body can
    // read the right field for all four.
    std::optional<std::string> Checksums::*field;
  };
  const Case cases[] = {
      {"CRC32", "x-amz-checksum-crc32", &Checksums::crc32},
      {"CRC32C", "x-amz-checksum-crc32c", &Checksums::crc32c},
      {"CRC64NVME", "x-amz-checksum-crc64nvme", &Checksums::crc64nvme},
      {"SHA256", "x-amz-checksum-sha256", &Checksums::sha256},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.algorithm);
    const std::string key = std::string("sums/") + c.algorithm;
    // Leaves out the first 7 bytes, so 1300000 of the 1300007 are sent. A digest over the whole
    // file, or from offset 0, would be refused.
    auto body = http::file_range_body(path, 7, content.size() - 7);
    ASSERT_TRUE(body.has_value());
    PutObjectRequest p{"home", key};
    p.body = std::move(*body);
    // Only the algorithm is named and no value is given, so the client has to work it out from the
    // body.
    p.checksum_algorithm = c.algorithm;
    auto put = run(put_object(*client_, p));  // the fake refuses a value that is not the body's
    ASSERT_TRUE(put.has_value()) << describe(put.error());
    const auto stored = put->checksums.*c.field;
    ASSERT_TRUE(stored.has_value());
    auto log = control_call("GET", url() + "/__fake/log");
    EXPECT_NE(log.find("\"" + std::string(c.header) + "\": \"" + *stored + "\""), std::string::npos);

    auto kind = checksum_algorithm_named(c.algorithm);
    ASSERT_TRUE(kind.has_value());
    auto bytes = std::make_shared<std::string>();
    // Digests each chunk on its way to the inner sink. The bytes are collected as well, to show
    // that they pass through unchanged.
    auto sink = std::make_shared<ChecksummingSink>(http::function_sink([bytes](std::span<const std::byte> chunk) {
      bytes->append(reinterpret_cast<const char*>(chunk.data()), chunk.size());
      return true;
    }), *kind);
    GetObjectRequest g{"home", key};
    // Asks the server to announce its stored checksum, so three values can be compared: the one
    // sent, the one announced and the one computed from the received bytes.
    g.checksum_mode = true;
    g.response_sink = sink;
    auto got = run(get_object(*client_, g));
    ASSERT_TRUE(got.has_value()) << describe(got.error());
    EXPECT_EQ(got->info.checksums.*c.field, stored) << "the answer announced the value the sink checked";
    EXPECT_EQ(sink->value(), stored);
    EXPECT_TRUE(*bytes == content.substr(7));
  }
  // The fake is the oracle: a value that is not the body's is refused.
  PutObjectRequest wrong{"home", "sums/wrong"};
  wrong.body = std::string("abc");
  wrong.checksum_algorithm = "CRC32";
  // A value supplied by the caller is sent as it stands and not replaced by a computed one;
  // otherwise the fake would have nothing to refuse.
  wrong.checksums.crc32 = "AAAAAA==";
  auto refused = run(put_object(*client_, wrong));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code.value_or(""), "BadDigest");
  std::filesystem::remove(path);
}

TEST_F(S3FakeTest, APartsChecksumIsWorkedOutFromItsRange) {
  auto mpu = run(create_multipart_upload(*client_, {"home", "parts", std::nullopt, {}, "CRC32C", "FULL_OBJECT"}));
  ASSERT_TRUE(mpu.has_value()) << describe(mpu.error());
  UploadPartRequest u{"home", "parts", mpu->upload_id, 1};
  u.body = std::string(70001, 'p');
  u.checksum_algorithm = "CRC32C";
  auto part = run(upload_part(*client_, u));
  ASSERT_TRUE(part.has_value()) << describe(part.error());
  // Works the value out a second time, apart from the upload, over the same 70001 bytes.
  checksum::Digest d(checksum::Algorithm::Crc32c);
  d.update(std::string(70001, 'p'));
  EXPECT_EQ(part->checksums.crc32c, std::move(d).finish_base64());
}

class ProviderCause final : public FailureCause {
 public:
  std::string describe() const override { return "mfa needed"; }
};

// Takes the cause by value so that the coroutine's own frame keeps it alive, whatever happens to
// the lambda that called it.
asio::awaitable<std::expected<Credentials, CredentialsFailure>> failing_source(std::shared_ptr<const FailureCause> c) {
  co_return std::unexpected(CredentialsFailure{"provider refused", c});
}

TEST_F(S3FakeTest, CredentialsFailureCarriesTheProvidersCause) {
  auto cause = std::make_shared<ProviderCause>();
  AwsClientConfig cfg;
  cfg.endpoint = {"us-east-1", url(), true, true};
  auto c = make_client(cfg, [cause] { return failing_source(cause); });
  auto res = run(head_object(c, {"home", "k"}));
  ASSERT_FALSE(res.has_value());
  EXPECT_EQ(res.error().failure_class, FailureClass::Dispatch);
  EXPECT_EQ(res.error().connector_kind, http::ConnectorErrorKind::user);
  // Compares addresses: the caller gets the provider's own object back, not a copy or a text made
  // from it, and can therefore inspect its type.
  EXPECT_EQ(res.error().cause.get(), cause.get());
  // Without credentials there is nothing to sign with, so the request never leaves the client.
  EXPECT_EQ(logged("HeadObject"), 0);
}

}  // namespace
}  // namespace qv::aws::test
