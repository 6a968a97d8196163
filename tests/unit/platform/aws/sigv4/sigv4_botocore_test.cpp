// Differential tests: our signatures and presigned URLs against botocore's.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "platform/aws/sigv4/sigv4_request.h"
#include "platform/aws/sigv4/sigv4_signer.h"
#include "tests/unit/platform/aws/sigv4/oracle_runner.h"

namespace qv::aws {
namespace {

using namespace std::chrono;
using nlohmann::json;

constexpr sys_seconds kTime = sys_days{2026y / December / 14} + 23h + 59min + 58s;
constexpr std::string_view kAkid = "AKIAIOSFODNN7EXAMPLE";
constexpr std::string_view kSecret = "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY";
constexpr std::string_view kToken =
    "IQoJb3JpZ2luX2VjEXAMPLE//////////wEaCXVzLWVhc3QtMSJHMEUCIQ+token/with=odd+chars";

enum class Kind { kHeader, kPresign };
enum class Rules { kS3, kStandard };

struct Case {
  std::string name;
  Kind kind;
  Rules rules;
  SignableRequest req;
  std::string body = {};        // the payload, when its hash is signed
  bool temporary = false;       // sign with a session token
  std::string region = "us-east-1";
  std::string service = "s3";
  int expires = 3600;
};

SignableRequest s3(std::string host, std::string path, std::vector<QueryParam> query = {},
                   std::vector<HttpHeader> headers = {}) {
  SignableRequest r;
  r.host = std::move(host);
  r.path = std::move(path);
  r.query = std::move(query);
  r.headers = std::move(headers);
  return r;
}

SignableRequest with(SignableRequest r, std::string method, std::string payload_hash,
                     std::string scheme = "https", std::optional<std::uint16_t> port = {}) {
  r.method = std::move(method);
  r.payload_sha256 = std::move(payload_hash);
  r.scheme = std::move(scheme);
  r.port = port;
  return r;
}

const std::string kPathHost = "s3.us-east-1.amazonaws.com";
const std::string kVirtualHost = "my-bucket.s3.eu-west-1.amazonaws.com";
const std::string kPutBody = "hello world\n";
const std::string kPutHash = payload_sha256_hex(kPutBody);

std::vector<Case> cases() {
  using enum Kind;
  using enum Rules;
  const std::string E(kEmptyPayloadSha256), U(kUnsignedPayload);
  std::vector<Case> t = {
      {"path-style-get", kHeader, kS3, s3(kPathHost, "/my-bucket/key.txt")},
      {"virtual-hosted-space", kHeader, kS3, s3(kVirtualHost, "/a b/c d.txt"), "", false,
       "eu-west-1"},
      {"unicode-key", kHeader, kS3,
       s3(kPathHost, "/my-bucket/\xc3\xbcn\xc3\xaf/\xe6\x97\xa5\xe6\x9c\xac.txt")},
      {"reserved-chars-key", kHeader, kS3, s3(kPathHost, "/my-bucket/a+b~c=d%e&f$g@h:i,j;k'l")},
      {"double-slash-and-dots-kept", kHeader, kS3,
       s3(kPathHost, "/my-bucket//double//slash/./dot/../x/")},
      {"percent-looking-key", kHeader, kS3, s3(kPathHost, "/my-bucket/%2F%20already")},
      {"list-objects-query", kHeader, kS3,
       s3(kPathHost, "/my-bucket",
          {{"list-type", "2"}, {"prefix", "a b/\xc3\xa9+x"}, {"delimiter", "/"},
           {"continuation-token", "1ueGcxLPRx1Tr/XYExHnhbYLgveDs2J/wm36Hy4vbOwM=+"}})},
      {"empty-values", kHeader, kS3,
       s3(kPathHost, "/my-bucket/key", {{"uploads", ""}, {"acl", ""}, {"x", ""}})},
      {"repeated-keys", kHeader, kS3,
       s3(kPathHost, "/my-bucket/key", {{"b", "2"}, {"a", "z"}, {"b", "1"}, {"a", ""}})},
      {"amz-headers", kHeader, kS3,
       with(s3(kPathHost, "/my-bucket/obj",
               {},
               {{"Content-Type", "text/plain; charset=utf-8"},
                {"x-amz-meta-Note", "  spaced    value\there  "},
                {"X-Amz-Acl", "private"},
                {"x-amz-server-side-encryption", "AES256"},
                {"Content-MD5", "6f5902ac237024bdd0c176cb93063dc4"},
                {"x-amz-checksum-crc32", "AAAAAA=="}}),
            "PUT", kPutHash),
       kPutBody},
      {"session-token", kHeader, kS3, s3(kVirtualHost, "/obj"), "", true, "eu-west-1"},
      {"unsigned-payload-put", kHeader, kS3,
       with(s3(kPathHost, "/my-bucket/big.bin"), "PUT", U)},
      {"precomputed-hash-put", kHeader, kS3,
       with(s3(kPathHost, "/my-bucket/small.txt", {{"partNumber", "3"}, {"uploadId", "a+b/c"}}),
            "PUT", kPutHash),
       kPutBody},
      {"http-non-default-port", kHeader, kS3,
       with(s3("127.0.0.1", "/bucket/k"), "GET", E, "http", 9000)},
      {"https-non-default-port", kHeader, kS3,
       with(s3("minio.example.test", "/bucket/k"), "HEAD", E, "https", 8443)},
      {"explicit-default-port", kHeader, kS3,
       with(s3(kPathHost, "/bucket/k"), "GET", E, "https", 443)},
      {"delete-objects-post", kHeader, kS3,
       with(s3(kPathHost, "/bucket", {{"delete", ""}}, {{"Content-Type", "application/xml"}}),
            "POST", kPutHash),
       kPutBody},
      {"sts-get-caller-identity", kHeader, kStandard,
       with(s3("sts.amazonaws.com", "/", {}, {{"Content-Type",
                                               "application/x-www-form-urlencoded; charset=utf-8"}}),
            "POST", E),
       "Action=GetCallerIdentity&Version=2011-06-15", true, "us-east-1", "sts"},
      {"sts-regional-query", kHeader, kStandard,
       s3("sts.eu-west-1.amazonaws.com", "/",
          {{"Action", "AssumeRole"}, {"RoleArn", "arn:aws:iam::123456789012:role/a b"},
           {"RoleSessionName", "s=1"}, {"Version", "2011-06-15"}}),
       "", false, "eu-west-1", "sts"},
      {"standard-double-encoding", kHeader, kStandard,
       s3("api.example.test", "/a b/\xe1\x88\xb4/./c//d/../e%f"), "", false, "us-west-2",
       "execute-api"},
      {"presign-get", kPresign, kS3, s3(kPathHost, "/my-bucket/report.csv")},
      {"presign-token", kPresign, kS3, s3(kVirtualHost, "/obj"), "", true, "eu-west-1"},
      {"presign-odd-key", kPresign, kS3,
       s3(kPathHost, "/my-bucket/a b/\xc3\xbc+~=%//x"), "", false, "us-east-1", "s3", 604800},
      {"presign-response-params", kPresign, kS3,
       s3(kVirtualHost, "/doc.pdf",
          {{"response-content-disposition", "attachment; filename=\"a b.pdf\""},
           {"versionId", "3/L4kqtJlcpXroDTDmJ+rmSpXd3dIbrHY+MTRCxf3vjVBH40Nr8X8gdRQBpUMLUo"},
           {"empty", ""}}),
       "", true, "eu-west-1", "s3", 1},
      {"presign-non-default-port", kPresign, kS3,
       with(s3("127.0.0.1", "/bucket/k"), "GET", E, "http", 9000)},
  };
  return t;
}

json oracle_input(const Case& c) {
  json headers = json::array();
  for (const HttpHeader& h : c.req.headers) headers.push_back({h.name, h.value});
  return {{"name", c.name},
          {"kind", c.kind == Kind::kHeader ? "header" : "presign"},
          {"rules", c.rules == Rules::kS3 ? "s3" : "standard"},
          {"method", c.req.method},
          {"url", request_url(c.req)},
          {"headers", headers},
          {"payload_sha256", c.req.payload_sha256},
          {"body", c.body},
          {"akid", kAkid},
          {"secret", kSecret},
          {"token", c.temporary ? kToken : ""},
          {"region", c.region},
          {"service", c.service},
          {"time", "20261214T235958Z"},
          {"expires", c.expires}};
}

SigningParams params_for(const Case& c) {
  const SigningCredentials creds{kAkid, kSecret, c.temporary ? kToken : ""};
  if (c.rules == Rules::kS3) return s3_signing_params(c.region, kTime, creds);
  SigningParams p;
  p.region = c.region;
  p.service = c.service;
  p.time = kTime;
  p.credentials = creds;
  return p;
}

// URL without the query, and the query's parts sorted: botocore orders them its own way.
std::pair<std::string, std::vector<std::string>> split_url(const std::string& url) {
  const auto q = url.find('?');
  std::vector<std::string> parts;
  if (q != std::string::npos) {
    std::string rest = url.substr(q + 1);
    for (std::size_t pos = 0; pos <= rest.size();) {
      std::size_t end = rest.find('&', pos);
      if (end == std::string::npos) end = rest.size();
      std::string part = rest.substr(pos, end - pos);
      if (part.find('=') == std::string::npos) part += "=";
      parts.push_back(part);
      pos = end + 1;
    }
  }
  std::sort(parts.begin(), parts.end());
  return {url.substr(0, q), parts};
}

class SigV4Botocore : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    json input = json::array();
    for (const Case& c : cases()) input.push_back(oracle_input(c));
    oracle_ = new json(testing::run_oracle(QV_PYTHON, QV_SIGV4_ORACLE, input, error_));
  }
  static void TearDownTestSuite() {
    delete oracle_;
    oracle_ = nullptr;
  }
  static json* oracle_;
  static std::string error_;
};

json* SigV4Botocore::oracle_ = nullptr;
std::string SigV4Botocore::error_;

TEST_F(SigV4Botocore, HeaderSignaturesAndPresignedUrlsMatch) {
  ASSERT_TRUE(error_.empty()) << error_;
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(oracle_->contains(c.name));
    const json& want = (*oracle_)[c.name];
    SignableRequest req = c.req;
    if (!c.body.empty()) req.payload_sha256 = payload_sha256_hex(c.body);
    if (c.kind == Kind::kHeader) {
      auto r = sign_request(req, params_for(c));
      ASSERT_TRUE(r.has_value()) << r.error().message;
      EXPECT_EQ(r->canonical_request, want["canonical_request"].get<std::string>());
      EXPECT_EQ(r->string_to_sign, want["string_to_sign"].get<std::string>());
      EXPECT_EQ(req.headers.back().value, want["authorization"].get<std::string>());
    } else {
      auto r = presign_request(req, params_for(c), seconds(c.expires));
      ASSERT_TRUE(r.has_value()) << r.error().message;
      EXPECT_EQ(r->details.canonical_request, want["canonical_request"].get<std::string>());
      EXPECT_EQ(split_url(r->url), split_url(want["url"].get<std::string>()));
    }
  }
}

}  // namespace
}  // namespace qv::aws
