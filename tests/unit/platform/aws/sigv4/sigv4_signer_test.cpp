// Behaviour of the signer beyond the canonical form: refusals, re-signing,
// the chosen header set and the daily key cache.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "platform/aws/sigv4/sigv4_request.h"
#include "platform/aws/sigv4/sigv4_signer.h"
#include "platform/aws/sigv4/sigv4_signing_key.h"

namespace qv::aws {
namespace {

using namespace std::chrono;

constexpr sys_seconds kSignTime = sys_days{2026y / March / 1} + 8h;
constexpr SigningCredentials kCreds{"AKIDEXAMPLE", "secret", ""};

SignableRequest basic() {
  SignableRequest r;
  r.host = "bucket.s3.amazonaws.com";
  r.path = "/key";
  return r;
}

int count_header(const SignableRequest& r, std::string_view lower_name) {
  int n = 0;
  for (const HttpHeader& h : r.headers) {
    std::string l = h.name;
    for (char& c : l) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    n += l == lower_name;
  }
  return n;
}

TEST(SignableRequest, UrlAndHostHeader) {
  const struct { std::string scheme; std::optional<std::uint16_t> port; std::string host_header; } cases[] = {
      {"https", {}, "h.test"}, {"https", 443, "h.test"}, {"https", 80, "h.test:80"},
      {"http", 80, "h.test"},  {"http", 443, "h.test:443"}, {"http", 9000, "h.test:9000"},
  };
  for (const auto& c : cases) {
    SignableRequest r;
    r.scheme = c.scheme;
    r.host = "h.test";
    r.port = c.port;
    EXPECT_EQ(host_header_value(r), c.host_header);
  }
  SignableRequest r = basic();
  r.path = "/a b/+";
  r.query = {{"z", "1 2"}, {"uploads", ""}, {"a/b", "c=d"}};
  EXPECT_EQ(request_url(r), "https://bucket.s3.amazonaws.com/a%20b/%2B?z=1%202&uploads&a%2Fb=c%3Dd");
  r.path = "";
  r.query.clear();
  EXPECT_EQ(request_url(r), "https://bucket.s3.amazonaws.com/");
  r.host = "[::1]";
  r.port = 9000;
  EXPECT_EQ(request_url(r), "https://[::1]:9000/");
  EXPECT_TRUE(sign_request(r, s3_signing_params("us-east-1", kSignTime, kCreds)).has_value());
}

TEST(Signer, RefusesRequestsItCannotSignFaithfully) {
  using enum SigningErrorCode;
  struct Case {
    const char* name;
    void (*edit)(SignableRequest&, SigningParams&);
    SigningErrorCode code;
  };
  const Case cases[] = {
      {"empty host", [](SignableRequest& r, SigningParams&) { r.host.clear(); }, kInvalidRequest},
      {"host with path", [](SignableRequest& r, SigningParams&) { r.host = "a/b"; }, kInvalidRequest},
      {"host with port", [](SignableRequest& r, SigningParams&) { r.host = "h:9000"; }, kInvalidRequest},
      {"odd scheme", [](SignableRequest& r, SigningParams&) { r.scheme = "ftp"; }, kInvalidRequest},
      {"bad method", [](SignableRequest& r, SigningParams&) { r.method = "GET X"; }, kInvalidRequest},
      {"relative path", [](SignableRequest& r, SigningParams&) { r.path = "key"; }, kInvalidRequest},
      {"host header given",
       [](SignableRequest& r, SigningParams&) { r.headers.push_back({"HOST", "x"}); }, kInvalidRequest},
      {"header injection",
       [](SignableRequest& r, SigningParams&) { r.headers.push_back({"x-amz-meta-a", "v\r\nX: y"}); },
       kInvalidRequest},
      {"bad header name",
       [](SignableRequest& r, SigningParams&) { r.headers.push_back({"a b", "v"}); }, kInvalidRequest},
      {"upper-case hash",
       [](SignableRequest& r, SigningParams&) {
         r.payload_sha256 = "E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855";
       },
       kInvalidRequest},
      {"empty hash", [](SignableRequest& r, SigningParams&) { r.payload_sha256.clear(); }, kInvalidRequest},
      {"region with slash", [](SignableRequest&, SigningParams& p) { p.region = "us/east"; }, kInvalidRequest},
      {"no key id", [](SignableRequest&, SigningParams& p) { p.credentials.access_key_id = ""; },
       kInvalidCredentials},
      {"no secret", [](SignableRequest&, SigningParams& p) { p.credentials.secret_access_key = ""; },
       kInvalidCredentials},
      {"token with newline",
       [](SignableRequest&, SigningParams& p) { p.credentials.session_token = "a\nb"; },
       kInvalidCredentials},
      {"chosen header missing",
       [](SignableRequest&, SigningParams& p) { p.signed_headers = std::vector<std::string>{"range"}; },
       kInvalidRequest},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SignableRequest r = basic();
    SigningParams p = s3_signing_params("us-east-1", kSignTime, kCreds);
    c.edit(r, p);
    const SignableRequest before = r;
    auto signed_result = sign_request(r, p);
    ASSERT_FALSE(signed_result.has_value());
    EXPECT_EQ(signed_result.error().code, c.code);
    EXPECT_EQ(r.headers.size(), before.headers.size()) << "a refused request is left as it was";
    auto presigned = presign_request(before, p, seconds(60));
    ASSERT_FALSE(presigned.has_value());
    EXPECT_EQ(presigned.error().code, c.code);
  }
}

TEST(Signer, ErrorsNeverQuoteTheSecret) {
  SignableRequest r = basic();
  SigningParams p = s3_signing_params("us-east-1", kSignTime, {"", "very-secret-value", ""});
  auto result = sign_request(r, p);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message.find("very-secret-value"), std::string::npos);
}

TEST(Signer, PresignLifetimeBounds) {
  const SigningParams p = s3_signing_params("us-east-1", kSignTime, kCreds);
  for (seconds bad : {seconds(0), seconds(-5), seconds(604801)}) {
    auto r = presign_request(basic(), p, bad);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().code, SigningErrorCode::kInvalidExpiry);
  }
  EXPECT_TRUE(presign_request(basic(), p, seconds(1)).has_value());
  EXPECT_TRUE(presign_request(basic(), p, seconds(604800)).has_value());
  SignableRequest already = basic();
  already.query.push_back({"X-Amz-Signature", "abc"});
  EXPECT_FALSE(presign_request(already, p, seconds(60)).has_value());
}

TEST(Signer, PresignSignsTheSessionTokenAndUnsignedPayload) {
  const SigningParams p = s3_signing_params("us-east-1", kSignTime, {"AKID", "secret", "tok/en+"});
  SignableRequest r = basic();
  r.payload_sha256 = payload_sha256_hex("ignored for a URL");
  auto url = presign_request(r, p, seconds(600));
  ASSERT_TRUE(url.has_value());
  EXPECT_NE(url->details.canonical_request.find("&X-Amz-Security-Token=tok%2Fen%2B&"),
            std::string::npos);
  EXPECT_TRUE(url->details.canonical_request.ends_with("\nhost\nUNSIGNED-PAYLOAD"));
  EXPECT_TRUE(url->url.ends_with("&X-Amz-Signature=" + url->details.signature));
}

TEST(Signer, SigningAgainReplacesEarlierAuthHeaders) {
  SignableRequest r = basic();
  r.headers.push_back({"X-Amz-Date", "19990101T000000Z"});
  const SigningParams p = s3_signing_params("us-east-1", kSignTime, {"AKID", "secret", "token"});
  auto first = sign_request(r, p);
  ASSERT_TRUE(first.has_value());
  auto second = sign_request(r, p);
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(first->signature, second->signature);
  for (std::string_view name : {"x-amz-date", "authorization", "x-amz-security-token",
                                "x-amz-content-sha256"}) {
    EXPECT_EQ(count_header(r, name), 1) << name;
  }
  EXPECT_EQ(second->signed_headers, "host;x-amz-content-sha256;x-amz-date;x-amz-security-token");
}

TEST(Signer, StandardServiceSignsTokenButNoContentHash) {
  SignableRequest r = basic();
  r.host = "sts.amazonaws.com";
  SigningParams p;
  p.region = "us-east-1";
  p.service = "sts";
  p.time = kSignTime;
  p.credentials = {"AKID", "secret", "token"};
  auto res = sign_request(r, p);
  ASSERT_TRUE(res.has_value());
  EXPECT_EQ(res->signed_headers, "host;x-amz-date;x-amz-security-token");
  EXPECT_EQ(count_header(r, "x-amz-content-sha256"), 0);
}

TEST(Signer, ChosenHeaderSet) {
  SignableRequest r = basic();
  r.headers = {{"Range", "bytes=0-1"}, {"x-amz-meta-a", "1"}, {"User-Agent", "quorvane"}};
  SigningParams p = s3_signing_params("us-east-1", kSignTime, kCreds);
  auto all = sign_request(r, p);
  ASSERT_TRUE(all.has_value());
  EXPECT_EQ(all->signed_headers, "host;range;x-amz-content-sha256;x-amz-date;x-amz-meta-a");

  SignableRequest r2 = basic();
  r2.headers = {{"Range", "bytes=0-1"}, {"x-amz-meta-a", "1"}, {"User-Agent", "quorvane"}};
  p.signed_headers = std::vector<std::string>{"RANGE", "host"};
  auto chosen = sign_request(r2, p);
  ASSERT_TRUE(chosen.has_value());
  EXPECT_EQ(chosen->signed_headers, "host;range;x-amz-content-sha256;x-amz-date");
}

TEST(SigningKeyCache, DerivesOncePerDayRegionServiceAndSecret) {
  SigningKeyCache cache(2);
  SigningParams p = s3_signing_params("us-east-1", kSignTime, kCreds);
  p.key_cache = &cache;
  auto sign = [&](SigningParams params) {
    SignableRequest r = basic();
    auto with_cache = sign_request(r, params);
    params.key_cache = nullptr;
    SignableRequest r2 = basic();
    auto without = sign_request(r2, params);
    EXPECT_TRUE(with_cache && without);
    EXPECT_EQ(with_cache->signature, without->signature);
  };
  sign(p);
  sign(p);
  EXPECT_EQ(cache.derivations(), 1u);
  SigningParams later = p;
  later.time = kSignTime + 17h;  // 01:00 the next day
  sign(later);
  EXPECT_EQ(cache.derivations(), 2u);
  SigningParams rotated = p;
  rotated.credentials.secret_access_key = "another secret";
  sign(rotated);
  EXPECT_EQ(cache.derivations(), 3u);
  sign(later);  // still cached: capacity 2 keeps the two most recent
  EXPECT_EQ(cache.derivations(), 3u);
  sign(p);      // evicted earlier
  EXPECT_EQ(cache.derivations(), 4u);
  // The cache lends its hashers to every signature, their MAC keyed with the last key: keys
  // changing back and forth sign as a fresh hasher does.
  for (int round = 0; round < 3; ++round) {
    for (const SigningParams& q : {p, rotated, later, p, later}) sign(q);
  }
}

}  // namespace
}  // namespace qv::aws
