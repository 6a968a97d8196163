// URL building, retry decisions and error documents, without a server.
#include <gtest/gtest.h>

#include "platform/aws/s3/aws_request_endpoint.h"
#include "platform/aws/s3/aws_request_failure.h"
#include "platform/aws/s3/aws_request_checksum.h"
#include "platform/aws/http/http_response_sink.h"
#include "platform/aws/s3/retry_after.h"
#include "platform/aws/s3/retry_clock_skew.h"
#include "platform/aws/s3/retry_policy.h"
#include "platform/aws/s3/s3_object.h"
#include "platform/aws/s3/xml_read.h"

namespace qv::aws {
namespace {

using namespace std::chrono_literals;

// One row for the table below. Leaving out trailing members of the endpoint gives it a region
// alone, so the host name is derived from the region instead of from a URL.
struct UrlCase {
  Endpoint endpoint;
  const char* bucket;
  const char* key;
  const char* url;  // nullptr: refused
};

TEST(S3Target, AddressingTable) {
  const UrlCase cases[] = {
      {{"eu-west-1"}, "", "", "https://s3.eu-west-1.amazonaws.com/"},
      {{"eu-west-1"}, "my-bucket", "", "https://my-bucket.s3.eu-west-1.amazonaws.com/"},
      {{"eu-west-1"}, "my-bucket", "a b/ü+~", "https://my-bucket.s3.eu-west-1.amazonaws.com/a%20b/%C3%BC%2B~"},
      {{"eu-west-1"}, "my-bucket", "x//y", "https://my-bucket.s3.eu-west-1.amazonaws.com/x//y"},
      // Dots break the wildcard certificate; upper case is not a host name.
      {{"eu-west-1"}, "my.bucket", "k", "https://s3.eu-west-1.amazonaws.com/my.bucket/k"},
      {{"eu-west-1"}, "My_Bucket", "k", "https://s3.eu-west-1.amazonaws.com/My_Bucket/k"},
      {{"eu-west-1"}, "192.168.1.1", "k", "https://s3.eu-west-1.amazonaws.com/192.168.1.1/k"},
      {{"r", "https://minio.example:9000", true}, "b1b", "k", "https://minio.example:9000/b1b/k"},
      {{"r", "https://minio.example:9000", true}, "b1b", "", "https://minio.example:9000/b1b"},
      {{"r", "https://minio.example:9000/", false}, "b1b", "k", "https://b1b.minio.example:9000/k"},
      {{"r", "https://minio.example/base/", false}, "b1b", "k", "https://minio.example/base/b1b/k"},
      {{"r", "https://minio.example:443", false}, "b1b", "k", "https://b1b.minio.example/k"},
      {{"r", "http://127.0.0.1:9000", false, true}, "b1b", "k", "http://127.0.0.1:9000/b1b/k"},
      {{"r", "http://localhost:9000", false, true}, "b1b", "k", "http://b1b.localhost:9000/k"},
      {{"r", "http://[::1]:9000", false, true}, "b1b", "k", "http://[::1]:9000/b1b/k"},
      {{"r", "http://127.0.0.1:9000", false, false}, "b1b", "k", nullptr},
      {{"r", "http://minio.example", false, true}, "b1b", "k", nullptr},
      {{"r", "ftp://minio.example"}, "b1b", "k", nullptr},
      {{"r", "https://minio.example?x=1"}, "b1b", "k", nullptr},
      {{"r", "https://user@minio.example"}, "b1b", "k", nullptr},
      {{""}, "b1b", "k", nullptr},
      {{"eu-west-1"}, "", "key-without-bucket", nullptr},
  };
  for (const auto& c : cases) {
    // The trace names the row in every failure message below it, with "aws" standing for an
    // endpoint that has no URL.
    SCOPED_TRACE(std::string(c.endpoint.url.value_or("aws")) + " " + c.bucket + " " + c.key);
    auto t = s3_target(c.endpoint, c.bucket, c.key);
    if (!c.url) {
      // This has to come before any use of the target, because a refused row holds an error and
      // dereferencing it would be undefined.
      ASSERT_FALSE(t.has_value());
      // The failure class matters beyond this test: the retry rules give up at once on a
      // construction failure, since the same input would be refused again.
      EXPECT_EQ(t.error().failure_class, FailureClass::Construction);
      continue;
    }
    ASSERT_TRUE(t.has_value()) << t.error().message;
    // Comparing the whole URL covers scheme, host, port, path and escaping together. In "a b/ü+~"
    // the space becomes %20 and not a plus sign, ü becomes its two UTF-8 bytes %C3%BC, the plus
    // becomes %2B, while the slash and tilde stay. Repeated slashes must survive too, since "x//y"
    // and "x/y" are different keys.
    EXPECT_EQ(request_url(*t), c.url);
  }
}

// The host suffix follows from the region's prefix, and the prefixes nearly overlap: a match on
// "us-iso" without the hyphen that follows would also catch us-isob-east-1 and us-isof-south-1 and
// send them to the wrong suffix. The us-gov region keeps the common suffix.
TEST(S3Target, RegionsOfOtherPartitionsUseTheirHostSuffix) {
  const struct {
    const char* region;
    const char* s3_url;
    const char* sts_host;
  } cases[] = {
      {"eu-west-1", "https://b1b.s3.eu-west-1.amazonaws.com/k", "sts.eu-west-1.amazonaws.com"},
      {"cn-north-1", "https://b1b.s3.cn-north-1.amazonaws.com.cn/k", "sts.cn-north-1.amazonaws.com.cn"},
      {"cn-northwest-1", "https://b1b.s3.cn-northwest-1.amazonaws.com.cn/k", "sts.cn-northwest-1.amazonaws.com.cn"},
      {"us-gov-west-1", "https://b1b.s3.us-gov-west-1.amazonaws.com/k", "sts.us-gov-west-1.amazonaws.com"},
      {"us-iso-east-1", "https://b1b.s3.us-iso-east-1.c2s.ic.gov/k", "sts.us-iso-east-1.c2s.ic.gov"},
      {"us-isob-east-1", "https://b1b.s3.us-isob-east-1.sc2s.sgov.gov/k", "sts.us-isob-east-1.sc2s.sgov.gov"},
      {"eu-isoe-west-1", "https://b1b.s3.eu-isoe-west-1.cloud.adc-e.uk/k", "sts.eu-isoe-west-1.cloud.adc-e.uk"},
      {"us-isof-south-1", "https://b1b.s3.us-isof-south-1.csp.hci.ic.gov/k", "sts.us-isof-south-1.csp.hci.ic.gov"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.region);
    // The same endpoint feeds both builders, so the S3 and STS hosts are shown to agree on the
    // suffix for a region.
    Endpoint e{c.region};
    auto s3 = s3_target(e, "b1b", "k");
    ASSERT_TRUE(s3.has_value()) << s3.error().message;
    EXPECT_EQ(request_url(*s3), c.s3_url);
    auto sts = sts_target(e);
    ASSERT_TRUE(sts.has_value()) << sts.error().message;
    EXPECT_EQ(sts->host, c.sts_host);
  }
}

// With a URL on both sides, scheme, host, port and base path decide and the region is ignored;
// letter case in the scheme and host, a trailing slash and an explicit default port make no
// difference. With no URL on either side, the regions must share a partition. A URL on just one
// side means two services.
TEST(S3Target, OneServiceIsOneEndpointOrOnePartition) {
  const struct {
    Endpoint a;
    Endpoint b;
    bool same;
  } cases[] = {
      {{"us-east-1", "http://127.0.0.1:9000"}, {"eu-west-1", "HTTP://127.0.0.1:9000/"}, true},
      {{"us-east-1", "https://minio.example"}, {"us-east-1", "https://Minio.Example:443/"}, true},
      {{"us-east-1", "https://minio.example/base"}, {"us-east-1", "https://minio.example"}, false},
      {{"us-east-1", "http://127.0.0.1:9000"}, {"us-east-1", "http://127.0.0.1:9001"}, false},
      {{"us-east-1", "http://localhost:9000"}, {"us-east-1", "https://localhost:9000"}, false},
      {{"us-east-1"}, {"eu-west-1"}, true},
      {{"us-east-1"}, {"cn-north-1"}, false},
      {{"us-east-1"}, {"us-east-1", "https://minio.example"}, false},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(same_s3_service(cases[i].a, cases[i].b), cases[i].same) << "case " << i;
    // The relation has to be symmetric, so each pair is also asked the other way round.
    EXPECT_EQ(same_s3_service(cases[i].b, cases[i].a), cases[i].same) << "case " << i;
  }
}

// Builds a failure that came with an HTTP response. The code is passed separately from the status
// because the retry rules look at both, and an empty code stands for a response that named none. A
// null retry_after leaves the header out altogether, which differs from sending an empty one.
AwsFailure service(std::uint16_t status, std::optional<std::string> code, const char* retry_after = nullptr) {
  http::HttpResponse r;
  r.status = status;
  if (retry_after) r.headers.add("Retry-After", retry_after);
  AwsFailure f;
  f.failure_class = FailureClass::Service;
  f.code = std::move(code);
  f.response = r;
  return f;
}

// Builds a failure with no response attached, so there is no status or header to judge by and the
// class and connector kind have to decide.
AwsFailure transport(FailureClass c, http::ConnectorErrorKind k) {
  AwsFailure f;
  f.failure_class = c;
  f.connector_kind = k;
  return f;
}

TEST(Retry, WhatIsRetried) {
  using K = http::ConnectorErrorKind;
  // Status alone is not enough. A 400 is retried for "Throttling", a 409 for
  // "ConditionalRequestConflict" but not for "BucketNotEmpty", and a 200 is retried when its body
  // carried "InternalError". Among the 5xx rows 501 is the exception, as repeating a request does
  // not make it implemented. For dispatch failures the connector kind decides, while a timeout is
  // retried even with kind "other".
  struct Case {
    AwsFailure f;
    bool retried;
  } cases[] = {
      {service(503, "SlowDown"), true},       {service(400, "Throttling"), true},
      {service(429, std::nullopt), true},     {service(500, std::nullopt), true},
      {service(502, std::nullopt), true},     {service(504, std::nullopt), true},
      {service(400, "RequestTimeout"), true}, {service(200, "InternalError"), true},
      {service(501, std::nullopt), false},    {service(403, "AccessDenied"), false},
      {service(404, std::nullopt), false},    {service(412, "PreconditionFailed"), false},
      {service(301, "PermanentRedirect"), false},
      {service(409, "ConditionalRequestConflict"), true}, {service(409, "BucketNotEmpty"), false},
      {transport(FailureClass::Dispatch, K::io), true},
      {transport(FailureClass::Dispatch, K::timeout), true},
      {transport(FailureClass::Dispatch, K::user), false},
      {transport(FailureClass::Dispatch, K::other), false},
      {transport(FailureClass::Timeout, K::other), true},
      {transport(FailureClass::Construction, K::other), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_retryable(c.f), c.retried) << static_cast<int>(c.f.failure_class) << " " << c.f.code.value_or("-")
                                            << " " << (c.f.response ? c.f.response->status : 0);
  }
  // A success body that could not be read is not a transient fault; a cut-off body is.
  http::HttpResponse ok;
  ok.status = 200;
  EXPECT_FALSE(is_retryable(unreadable_response(ok, "bad xml")));
  // This error and the next share the same failure value and differ just in their reason, so the
  // reason must survive the conversion for the two to be told apart.
  http::HttpError cut;
  cut.failure = http::HttpFailure::response;
  cut.reason = http::HttpErrorReason::body_incomplete;
  EXPECT_TRUE(is_retryable(failure_from_http_error(cut)));
  http::HttpError refused;
  refused.failure = http::HttpFailure::response;
  refused.reason = http::HttpErrorReason::response_refused;
  EXPECT_FALSE(is_retryable(failure_from_http_error(refused))) << "a sink's refusal is not transient";
}

// The wait doubles from 1000 ms per attempt, is capped at 20000 ms and is then scaled by the last
// argument, the jitter factor. Attempt 3 with 0.5 gives 4000 * 0.5 = 2000 ms; attempt 9 would be
// 256000 ms and is cut to the cap.
TEST(Retry, DelaysGrowCapAndFollowRetryAfter) {
  RetryPolicy p;
  auto f = service(500, std::nullopt);
  EXPECT_EQ(retry_delay(p, 1, f, 1.0), 1000ms);
  EXPECT_EQ(retry_delay(p, 2, f, 1.0), 2000ms);
  EXPECT_EQ(retry_delay(p, 3, f, 1.0), 4000ms);
  EXPECT_EQ(retry_delay(p, 9, f, 1.0), 20000ms);
  EXPECT_EQ(retry_delay(p, 3, f, 0.5), 2000ms);
  // The backoff here would be 1000 * 0.1 = 100 ms, so 3000 ms shows that the header wins and is
  // not scaled by jitter.
  EXPECT_EQ(retry_delay(p, 1, service(503, "SlowDown", " 3 "), 0.1), 3000ms);
  EXPECT_EQ(retry_delay(p, 1, service(503, "SlowDown", "+2"), 0.1), 2000ms);
  // The cap binds the server's wish as well: 120 seconds becomes 20000 ms.
  EXPECT_EQ(retry_delay(p, 1, service(503, "SlowDown", "120"), 0.1), 20000ms);
  // A value that is not a whole number of seconds counts as absent, so the ordinary backoff
  // applies. The HTTP date form in the next case is treated alike.
  EXPECT_EQ(retry_delay(p, 1, service(503, "SlowDown", "1.5"), 1.0), 1000ms);
  EXPECT_EQ(retry_delay(p, 1, service(503, "SlowDown", "Wed, 21 Oct 2015 07:28:00 GMT"), 1.0), 1000ms);
}

// Accepts whole seconds with an optional plus sign, after trimming white space that includes the
// non-breaking space (C2 A0) and the ideographic space (E3 80 80). The literal around the 9 is
// split because a hex escape takes every hex digit that follows, so "\xA09" would be read as one
// escape.
TEST(Retry, RetryAfterValues) {
  const struct {
    const char* value;
    // Milliseconds. Digits that do not fit 64 bits give no value, but an overflow in the
    // conversion saturates: 18446744073709552 seconds times 1000 exceeds the 64-bit maximum and
    // yields that maximum instead of wrapping to a short wait.
    std::optional<std::uint64_t> ms;
  } cases[] = {
      {"120", 120000}, {" 7 ", 7000}, {"\t+5\r\n", 5000}, {"\xC2\xA0" "9" "\xE3\x80\x80", 9000},
      {"-5", std::nullopt}, {"1.5", std::nullopt}, {"", std::nullopt}, {"+", std::nullopt},
      {"Wed, 21 Oct 2015 07:28:00 GMT", std::nullopt}, {"123456789012345678901", std::nullopt},
      {"18446744073709552", 18446744073709551615ull},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_retry_after(c.value), c.ms) << c.value;
}

TEST(Retry, ClockSkewNeedsASkewCodeAndADateMinutesAway) {
  using namespace std::chrono;
  // A fixed local time is handed to the function under test, so the result does not depend on the
  // clock of the machine running it.
  const auto local = sys_days(year(2026) / 12 / 15) + hours(16) + minutes(4) + seconds(17);
  EXPECT_EQ(parse_http_date("Tue, 15 Dec 2026 16:04:17 GMT"), local);
  // Each string breaks one part of the format: the zone, a day the month does not have, hour 24,
  // an unknown month, the missing comma, and no text at all.
  for (const char* bad : {"Tue, 15 Dec 2026 16:04:17 UTC", "Tue, 31 Feb 2026 16:04:17 GMT", "Tue, 15 Dec 2026 24:04:17 GMT",
                          "Tue, 15 Foo 2026 16:04:17 GMT", "Tue 15 Dec 2026 16:04:17 GMT", ""}) {
    EXPECT_FALSE(parse_http_date(bad).has_value()) << bad;
  }
  // Status and class are the same for every row, which leaves the code and the Date header as the
  // deciding inputs. A null date omits the header, and without it no skew can be computed.
  auto refusal = [](const char* code, const char* date) {
    http::HttpResponse r;
    r.status = 403;
    if (date) r.headers.add("Date", date);
    AwsFailure f;
    f.failure_class = FailureClass::Service;
    f.code = code;
    f.response = r;
    return f;
  };
  const struct {
    const char* code;
    const char* date;
    // Server time minus local time, so a positive skew means the local clock is behind. 17:04:17
    // against 16:04:17 gives 3600 s and 15:04:17 gives -3600 s. A signature mismatch with the
    // clocks one minute apart yields nothing, while five minutes is enough.
    std::optional<seconds> skew;
  } cases[] = {
      {"RequestTimeTooSkewed", "Tue, 15 Dec 2026 17:04:17 GMT", 3600s},
      {"RequestExpired", "Tue, 15 Dec 2026 15:04:17 GMT", -3600s},
      {"SignatureDoesNotMatch", "Tue, 15 Dec 2026 16:34:17 GMT", 1800s},
      {"InvalidSignatureException", "Tue, 15 Dec 2026 16:09:17 GMT", 300s},
      {"SignatureDoesNotMatch", "Tue, 15 Dec 2026 16:05:17 GMT", std::nullopt},  // a real bad signature
      {"AccessDenied", "Tue, 15 Dec 2026 17:04:17 GMT", std::nullopt},
      {"RequestTimeTooSkewed", nullptr, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(clock_skew_of(refusal(c.code, c.date), local), c.skew) << c.code << " " << (c.date ? c.date : "-");
  }
}

// Both ends of a byte range are inclusive, so 100-199 is 100 bytes. A total of "*" is accepted
// because the size is then merely unknown, but the part after the slash must be there. Status 200
// is refused even with a matching Content-Range, since it announces the whole object, whose first
// byte would be stored at offset 100.
TEST(RangedGet, TheHeadMustBeTheRangeAskedFor) {
  auto head = [](std::uint16_t status, const char* range, const char* etag) {
    http::HttpResponse r;
    r.status = status;
    if (range) r.headers.add("Content-Range", range);
    if (etag) r.headers.add("ETag", etag);
    return r;
  };
  const struct {
    http::HttpResponse head;
    bool accepted;
  } cases[] = {
      {head(206, "bytes 100-199/1000", "\"e\""), true},
      {head(206, "bytes 100-199/*", "\"e\""), true},
      {head(200, nullptr, "\"e\""), false},
      {head(200, "bytes 100-199/1000", "\"e\""), false},
      {head(206, "bytes 100-198/1000", "\"e\""), false},
      {head(206, "bytes 0-99/1000", "\"e\""), false},
      {head(206, "bytes 100-199", "\"e\""), false},
      {head(206, "items 100-199/1000", "\"e\""), false},
      {head(206, nullptr, "\"e\""), false},
      {head(206, "bytes 100-199/1000", "\"other\""), false},
      {head(206, "bytes 100-199/1000", nullptr), false},
  };
  // The check is built once from the range and ETag asked for and then applied to each head. A
  // different or absent ETag is refused, because the bytes could belong to another version of the
  // object than the parts already read.
  auto check = s3::ranged_get_check(100, 199, "\"e\"");
  for (const auto& c : cases) {
    EXPECT_EQ(check(c.head).has_value(), c.accepted)
        << c.head.status << " " << c.head.headers.get("content-range").value_or("-") << " "
        << c.head.headers.get("etag").value_or("-");
  }
  // With no expected ETag there is nothing to compare, so a head without one passes.
  EXPECT_TRUE(s3::ranged_get_check(100, 199, std::nullopt)(head(206, "bytes 100-199/1000", nullptr)).has_value());
}

TEST(ChecksummingSink, AnAnnouncedValueTheBodyDoesNotMatchFailsTheRequest) {
  // CRC32 of "123456789" is 0xCBF43926.
  const struct {
    const char* announced;
    // Without an announced value there is nothing to verify. A value ending in a dash and a
    // number, such as "-3", is S3's form for a checksum over the checksums of parts; it cannot be
    // compared with one computed over the body, so it does not fail the request.
    bool fails;
  } cases[] = {{nullptr, false}, {"y/Q5Jg==", false}, {"AAAAAA==", true}, {"AAAAAA==-3", false}};
  for (const auto& c : cases) {
    auto sink = ChecksummingSink(http::function_sink([](std::span<const std::byte>) { return true; }),
                                 checksum::Algorithm::Crc32);
    http::HttpResponse head;
    head.status = 200;
    if (c.announced) head.headers.add("x-amz-checksum-crc32", c.announced);
    // The head must be given before any bytes, since it carries the announced value that finish
    // compares against.
    ASSERT_TRUE(sink.begin(head).has_value());
    const std::string body = "123456789";
    // Feeding one byte at a time shows that the running checksum carries over from write to write
    // and does not depend on how the body is cut into pieces.
    for (char ch : body) {
      auto b = static_cast<std::byte>(ch);
      ASSERT_EQ(sink.write(std::span<const std::byte>(&b, 1), [] {}), http::ResponseSink::Take::taken);
    }
    std::optional<std::string> failure;
    // The verdict arrives through the callback, where an empty optional means success. It is read
    // straight afterwards, so with this inner sink the callback must run before finish returns.
    sink.finish([&](std::optional<std::string> f) { failure = std::move(f); });
    EXPECT_EQ(failure.has_value(), c.fails) << (c.announced ? c.announced : "-") << " " << failure.value_or("");
    // The computed value is available even when the comparison failed: CB F4 39 26 in base64 is
    // "y/Q5Jg==".
    EXPECT_EQ(sink.value(), "y/Q5Jg==");
  }
}

TEST(ErrorDocument, S3AndStsShapes) {
  auto s3 = parse_error_document("<Error><Code>NoSuchKey</Code><Message>gone</Message></Error>");
  ASSERT_TRUE(s3.has_value());
  EXPECT_EQ(s3->code, "NoSuchKey");
  // STS wraps its error element in an ErrorResponse root, whereas S3 uses Error as the root, so
  // the code has to be found at either depth.
  auto sts = parse_error_document(
      "<ErrorResponse><Error><Type>Sender</Type><Code>AccessDenied</Code></Error></ErrorResponse>");
  ASSERT_TRUE(sts.has_value());
  EXPECT_EQ(sts->code, "AccessDenied");
  EXPECT_FALSE(parse_error_document("").has_value());
  EXPECT_FALSE(parse_error_document("<html>oops").has_value());
  // The root element decides, not the mere presence of an Error somewhere inside. This matters for
  // calls that S3 can answer with status 200 and an error document in the body.
  EXPECT_TRUE(is_error_document("<?xml version=\"1.0\"?>\n<Error><Code>X</Code></Error>"));
  EXPECT_FALSE(is_error_document("<CompleteMultipartUploadResult><Error/></CompleteMultipartUploadResult>"));

  http::HttpResponse r;
  r.status = 301;
  r.headers.add("x-amz-bucket-region", "eu-central-1");
  r.body = "<Error><Code>PermanentRedirect</Code></Error>";
  auto f = service_failure(r);
  EXPECT_EQ(f.code.value_or(""), "PermanentRedirect");
  EXPECT_EQ(bucket_region(f).value_or(""), "eu-central-1");
  // With the body gone a failure is still produced, just without a code, which leaves the retry
  // rules to judge by the status.
  r.body.reset();
  EXPECT_FALSE(service_failure(r).code.has_value());
}

TEST(Xml, UrlDecodeAndEscape) {
  EXPECT_EQ(xml::url_decode("a+b%2Bc%C3%BC%2"), "a b+cü%2");
  // A percent sign without two hex digits after it is kept, and decoding resumes at the very next
  // character. In "%%41" the first sign therefore stays and "%41" still becomes "A", while the
  // cut-off "%4" at the end is left as it is.
  EXPECT_EQ(xml::url_decode("%zz%%41++%4"), "%zz%A  %4");
  EXPECT_EQ(xml::url_decode(""), "");
  EXPECT_EQ(xml::escape("<a&'\">"), "&lt;a&amp;&apos;&quot;&gt;");
}

TEST(Xml, ADocumentIsOneRootWithNothingButMarkupAroundIt) {
  const struct {
    // A std::string rather than a C string, because some rows contain a NUL and need an explicit
    // length; built from a plain literal they would end before it and test a different text.
    std::string text;
    bool read;
  } cases[] = {
      {"<a/>", true},
      {"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<a>x</a>\n", true},
      {"<!-- c --><a/><!-- after -->  <?pi x?>", true},
      {"\xEF\xBB\xBF<a/>", true},
      {"<a/>tail", false},
      {"lead<a/>", false},
      {"<a/><b/>", false},
      {"<a/>&amp;", false},
      {std::string("<a/>\0", 5), false},
      {std::string("<a>\0</a>", 8), false},
      {"", false},
      {" \n ", false},
      {"<!-- only a comment -->", false},
      {"<a><b></a>", false},
      {"<a>", false},
  };
  for (const auto& c : cases) {
    pugi::xml_document doc;
    EXPECT_EQ(xml::load(doc, c.text), c.read) << c.text;
  }
}

// A reference the parser would decode to a character no document may hold, an entity it would
// leave in the text, and a DOCTYPE that could declare one: each would hand on a text the
// service never sent, so the document is refused.
TEST(Xml, OnlyReferencesToCharactersXmlAllowsAndNoDoctype) {
  // The accepted references sit at the edges of the ranges XML 1.0 allows: 9, A, D, 20 to D7FF,
  // E000 to FFFD and 10000 to 10FFFF. Just outside them lie 1F, D800, 57343 (DFFF), FFFE and
  // 110000. The twenty-digit number must be refused and not wrap round into a valid character.
  // Inside CDATA and comments an ampersand or "<!DOCTYPE" is plain text, so a search that ignores
  // context would reject good documents.
  const struct {
    std::string text;
    bool read;
  } cases[] = {
      {"<a>&amp;&lt;&gt;&quot;&apos;</a>", true},
      {"<a>&#9;&#xA;&#13;&#32;&#xD7FF;&#xE000;&#xFFFD;&#x10000;&#x10FFFF;&#0000065;</a>", true},
      {"<a><![CDATA[&#0; &bogus; <!DOCTYPE]]></a>", true},
      {"<a><!-- &#0; <!DOCTYPE --></a>", true},
      {"<a x=\"&#65;\"/>", true},
      {"<a>q/nul&#0;.txt</a>", false},
      {"<a>&#x0;</a>", false},
      {"<a>&#1;</a>", false},
      {"<a>&#x1F;</a>", false},
      {"<a>&#xD800;</a>", false},
      {"<a>&#57343;</a>", false},
      {"<a>&#xFFFE;</a>", false},
      {"<a>&#xFFFF;</a>", false},
      {"<a>&#x110000;</a>", false},
      {"<a>&#99999999999999999999;</a>", false},
      {"<a>&#X41;</a>", false},
      {"<a>&#x;</a>", false},
      {"<a>&#-1;</a>", false},
      {"<a>&#65</a>", false},
      {"<a>&nbsp;</a>", false},
      {"<a>a & b</a>", false},
      {"<a x=\"&#0;\"/>", false},
      {"<!DOCTYPE a><a/>", false},
      {"<?xml version=\"1.0\"?><!DOCTYPE a [<!ENTITY k \"x\">]><a>&k;</a>", false},
      {"<a/><!DOCTYPE a>", false},
  };
  for (const auto& c : cases) {
    pugi::xml_document doc;
    EXPECT_EQ(xml::load(doc, c.text), c.read) << c.text;
  }
  // Error documents are read by the same rule: a code cut at a NUL is never taken for the code.
  EXPECT_FALSE(parse_error_document("<Error><Code>NoSuchKey&#0;x</Code></Error>").has_value());
  // Without the DOCTYPE this would be an error document with a code, so the refusal comes from the
  // document rule and not from its content.
  EXPECT_FALSE(is_error_document("<!DOCTYPE Error><Error><Code>SlowDown</Code></Error>"));
}

// Applies the same character set to raw text, before it is put into a document. Escaping cannot
// rescue a character outside it, as a numeric reference to it is just as invalid. Tab, line feed,
// carriage return and 7F are allowed; U+FFFD (EF BF BD) passes while its neighbours U+FFFE and
// U+FFFF do not.
TEST(Xml, WhatNoDocumentCanCarry) {
  const struct {
    std::string text;
    bool carried;
  } cases[] = {
      {"plain/key.txt", true},     {"tab\tline\nreturn\r", true}, {"ü and \xEF\xBF\xBD", true},
      {std::string("nul\0", 4), false}, {"bell\x07", false},       {"\x1F", false},
      {"\xEF\xBF\xBE", false},     {"end\xEF\xBF\xBF", false},    {"\x7F", true},
  };
  for (const auto& c : cases) EXPECT_EQ(xml::can_carry(c.text), c.carried) << c.text;
}

}  // namespace
}  // namespace qv::aws

#include "platform/aws/s3/s3_config.h"

namespace qv::aws {
namespace {

// The two presets limit time in opposite ways. Browsing bounds each attempt as a whole at 30
// seconds; a transfer has no such bound, which would cut off a large object that is still moving,
// and is limited by a 30 second stall instead. The backoff values match those the delay test gets
// from a default policy.
TEST(S3Config, BrowseAndTransferPresets) {
  auto b = s3::browse_config({"eu-west-1"});
  EXPECT_EQ(b.attempt_timeout, std::chrono::milliseconds(30000));
  EXPECT_FALSE(b.stall_timeout.has_value());
  EXPECT_EQ(b.connect_timeout, std::chrono::milliseconds(10000));
  EXPECT_EQ(b.retry.max_attempts, 4);
  auto t = s3::transfer_config({"eu-west-1"});
  EXPECT_EQ(t.stall_timeout, std::chrono::milliseconds(30000));
  EXPECT_FALSE(t.attempt_timeout.has_value());
  EXPECT_EQ(t.retry.initial_backoff, std::chrono::milliseconds(1000));
  EXPECT_EQ(t.retry.max_backoff, std::chrono::milliseconds(20000));
}

}  // namespace
}  // namespace qv::aws
