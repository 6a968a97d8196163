// Published Signature Version 4 test-suite vectors and documented worked examples.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "platform/crypto/crypto.h"
#include "platform/aws/sigv4/sigv4_request.h"
#include "platform/aws/sigv4/sigv4_signer.h"
#include "platform/aws/sigv4/sigv4_signing_key.h"

namespace qv::aws {
namespace {

using namespace std::chrono;

constexpr sys_seconds kSuiteTime = sys_days{2015y / August / 30} + 12h + 36min;
constexpr SigningCredentials kSuiteCreds{"AKIDEXAMPLE",
                                         "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY", ""};
constexpr std::string_view kEmptyHash = kEmptyPayloadSha256;

struct SuiteCase {
  const char* name;
  SignableRequest req;
  PathEncoding encoding;
  std::string canonical_request;
  std::string signature;
};

SignableRequest get(std::string path, std::vector<QueryParam> query = {},
                    std::vector<HttpHeader> headers = {}) {
  SignableRequest r;
  r.host = "example.amazonaws.com";
  r.path = std::move(path);
  r.query = std::move(query);
  r.headers = std::move(headers);
  return r;
}

SignableRequest post(std::vector<HttpHeader> headers = {}, std::string_view body = "") {
  SignableRequest r = get("/", {}, std::move(headers));
  r.method = "POST";
  r.payload_sha256 = payload_sha256_hex(body);
  return r;
}

std::string creq(std::string method, std::string path, std::string query, std::string headers,
                 std::string signed_headers, std::string_view hash = kEmptyHash) {
  return method + "\n" + path + "\n" + query + "\n" + headers + "\n" + signed_headers + "\n" +
         std::string(hash);
}

const std::string kHostDate = "host:example.amazonaws.com\nx-amz-date:20150830T123600Z\n";

// Paths in these vectors are written unencoded and signed with a single
// encoding; with nothing to escape, both path rules give the same result.
std::vector<SuiteCase> suite_cases() {
  using enum PathEncoding;
  return {
      {"get-vanilla", get("/"), kNormalizedDouble,
       creq("GET", "/", "", kHostDate, "host;x-amz-date"),
       "5fa00fa31553b73ebf1942676e86291e8372ff2a2260956d9b8aae1d763fbf31"},
      {"get-vanilla-query-order-key-case", get("/", {{"Param2", "value2"}, {"Param1", "value1"}}),
       kNormalizedDouble,
       creq("GET", "/", "Param1=value1&Param2=value2", kHostDate, "host;x-amz-date"),
       "b97d918cfa904a5beff61c982a1b6f458b799221646efd99d3219ec94cdf2500"},
      {"get-vanilla-query-order-value", get("/", {{"Param1", "value2"}, {"Param1", "Value1"}}),
       kNormalizedDouble,
       creq("GET", "/", "Param1=Value1&Param1=value2", kHostDate, "host;x-amz-date"), ""},
      {"get-vanilla-utf8-query", get("/", {{"\xe1\x88\xb4", "bar"}}), kNormalizedDouble,
       creq("GET", "/", "%E1%88%B4=bar", kHostDate, "host;x-amz-date"), ""},
      {"get-vanilla-empty-query-key", get("/", {{"Param1", "value1"}}), kNormalizedDouble,
       creq("GET", "/", "Param1=value1", kHostDate, "host;x-amz-date"), ""},
      {"get-unreserved",
       get("/-._~0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"),
       kNormalizedDouble,
       creq("GET", "/-._~0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz", "",
            kHostDate, "host;x-amz-date"),
       "07ef7494c76fa4850883e2b006601f940f8a34d404d0cfa977f52a65bbf5f24f"},
      {"get-utf8", get("/\xe1\x88\xb4"), kSingle,
       creq("GET", "/%E1%88%B4", "", kHostDate, "host;x-amz-date"),
       "8318018e0b0f223aa2bbf98705b62bb787dc9c0e678f255a891fd03141be5d85"},
      {"get-space", get("/example space/"), kSingle,
       creq("GET", "/example%20space/", "", kHostDate, "host;x-amz-date"),
       "652487583200325589f1fba4c7e578f72c47cb61beeca81406b39ddec1366741"},
      {"get-slash", get("//"), kNormalizedDouble, creq("GET", "/", "", kHostDate, "host;x-amz-date"),
       "5fa00fa31553b73ebf1942676e86291e8372ff2a2260956d9b8aae1d763fbf31"},
      {"get-slashes", get("//example//"), kNormalizedDouble,
       creq("GET", "/example/", "", kHostDate, "host;x-amz-date"), ""},
      {"get-relative", get("/example/.."), kNormalizedDouble,
       creq("GET", "/", "", kHostDate, "host;x-amz-date"),
       "5fa00fa31553b73ebf1942676e86291e8372ff2a2260956d9b8aae1d763fbf31"},
      {"get-relative-relative", get("/example1/example2/../.."), kNormalizedDouble,
       creq("GET", "/", "", kHostDate, "host;x-amz-date"),
       "5fa00fa31553b73ebf1942676e86291e8372ff2a2260956d9b8aae1d763fbf31"},
      {"get-slash-dot-slash", get("/./"), kNormalizedDouble,
       creq("GET", "/", "", kHostDate, "host;x-amz-date"),
       "5fa00fa31553b73ebf1942676e86291e8372ff2a2260956d9b8aae1d763fbf31"},
      {"get-slash-pointless-dot", get("/./example"), kNormalizedDouble,
       creq("GET", "/example", "", kHostDate, "host;x-amz-date"), ""},
      {"get-header-value-trim",
       get("/", {}, {{"My-Header1", " value1"}, {"My-Header2", " \"a   b   c\""}}),
       kNormalizedDouble,
       creq("GET", "/", "",
            "host:example.amazonaws.com\nmy-header1:value1\nmy-header2:\"a b c\"\n"
            "x-amz-date:20150830T123600Z\n",
            "host;my-header1;my-header2;x-amz-date"),
       "acc3ed3afb60bb290fc8d2dd0098b9911fcaa05412b367055dee359757a9c736"},
      {"get-header-key-duplicate",
       get("/", {}, {{"My-Header1", "value2"}, {"My-Header1", "value2"}, {"My-Header1", "value1"}}),
       kNormalizedDouble,
       creq("GET", "/", "",
            "host:example.amazonaws.com\nmy-header1:value2,value2,value1\n"
            "x-amz-date:20150830T123600Z\n",
            "host;my-header1;x-amz-date"),
       ""},
      {"post-vanilla", post(), kNormalizedDouble,
       creq("POST", "/", "", kHostDate, "host;x-amz-date"),
       "5da7c1a2acd57cee7505fc6676e4e544621c30862966e37dddb68e92efbe5d6b"},
      {"post-header-key-sort", post({{"My-Header1", "value1"}}), kNormalizedDouble,
       creq("POST", "/", "",
            "host:example.amazonaws.com\nmy-header1:value1\nx-amz-date:20150830T123600Z\n",
            "host;my-header1;x-amz-date"),
       "c5410059b04c1ee005303aed430f6e6645f61f4dc9e1461ec8f8916fdf18852c"},
      {"post-header-value-case", post({{"My-Header1", "VALUE1"}}), kNormalizedDouble,
       creq("POST", "/", "",
            "host:example.amazonaws.com\nmy-header1:VALUE1\nx-amz-date:20150830T123600Z\n",
            "host;my-header1;x-amz-date"),
       "cdbc9802e29d2942e5e10b5bccfdd67c5f22c7c4e8ae67b53629efa58b974b7d"},
      {"post-x-www-form-urlencoded",
       post({{"Content-Type", "application/x-www-form-urlencoded"}}, "Param1=value1"),
       kNormalizedDouble,
       creq("POST", "/", "",
            "content-type:application/x-www-form-urlencoded\nhost:example.amazonaws.com\n"
            "x-amz-date:20150830T123600Z\n",
            "content-type;host;x-amz-date",
            "9095672bbd1f56dfc5b65f3e153adc8731a4a654192329106275f4c7b24d0b6e"),
       "ff11897932ad3f4e8b18135d722051e5ac45fc38421b1da7b9d196a0fe09473a"},
      {"post-x-www-form-urlencoded-parameters",
       post({{"Content-Type", "application/x-www-form-urlencoded; charset=utf8"}},
            "Param1=value1"),
       kNormalizedDouble,
       creq("POST", "/", "",
            "content-type:application/x-www-form-urlencoded; charset=utf8\n"
            "host:example.amazonaws.com\nx-amz-date:20150830T123600Z\n",
            "content-type;host;x-amz-date",
            "9095672bbd1f56dfc5b65f3e153adc8731a4a654192329106275f4c7b24d0b6e"),
       "1a72ec8f64bd914b0e42e42607c7fbce7fb2c7465f63e3092b3b0d39fa77a6fe"},
  };
}

TEST(SigV4Suite, CanonicalRequestsAndSignatures) {
  for (SuiteCase c : suite_cases()) {
    SCOPED_TRACE(c.name);
    SigningParams p;
    p.region = "us-east-1";
    p.service = "service";
    p.time = kSuiteTime;
    p.credentials = kSuiteCreds;
    p.path_encoding = c.encoding;
    auto r = sign_request(c.req, p);
    ASSERT_TRUE(r.has_value()) << r.error().message;
    EXPECT_EQ(r->canonical_request, c.canonical_request);
    if (!c.signature.empty()) {
      EXPECT_EQ(r->signature, c.signature);
    }
    EXPECT_EQ(r->string_to_sign.substr(0, r->string_to_sign.rfind('\n')),
              "AWS4-HMAC-SHA256\n20150830T123600Z\n20150830/us-east-1/service/aws4_request");
  }
}

TEST(SigV4Suite, VanillaStringToSignAndAuthorization) {
  SignableRequest req = get("/");
  SigningParams p;
  p.region = "us-east-1";
  p.service = "service";
  p.time = kSuiteTime;
  p.credentials = kSuiteCreds;
  auto r = sign_request(req, p);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->string_to_sign,
            "AWS4-HMAC-SHA256\n20150830T123600Z\n20150830/us-east-1/service/aws4_request\n"
            "bb579772317eb040ac9ed261061d46c1f17a8133879d6129b6e1c25292927e63");
  ASSERT_EQ(req.headers.size(), 2u);
  EXPECT_EQ(req.headers[0].name, "x-amz-date");
  EXPECT_EQ(req.headers[0].value, "20150830T123600Z");
  EXPECT_EQ(req.headers[1].name, "Authorization");
  EXPECT_EQ(req.headers[1].value,
            "AWS4-HMAC-SHA256 Credential=AKIDEXAMPLE/20150830/us-east-1/service/aws4_request, "
            "SignedHeaders=host;x-amz-date, "
            "Signature=5fa00fa31553b73ebf1942676e86291e8372ff2a2260956d9b8aae1d763fbf31");
}

// The signing-key derivation example of the general signing documentation.
TEST(SigV4Docs, SigningKeyDerivation) {
  const SigningKey key = derive_signing_key("wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY",
                                            "20120215", "us-east-1", "iam");
  EXPECT_EQ(hex_lower(key.bytes),
            "f4780e2d9f65fa895f9c67b32ce1baf0b0d8a43505a000a1a9e090d414db404d");
}

// The IAM ListUsers example of the general signing documentation.
TEST(SigV4Docs, IamListUsers) {
  SignableRequest req;
  req.host = "iam.amazonaws.com";
  req.query = {{"Action", "ListUsers"}, {"Version", "2010-05-08"}};
  req.headers = {{"Content-Type", "application/x-www-form-urlencoded; charset=utf-8"}};
  SigningParams p;
  p.region = "us-east-1";
  p.service = "iam";
  p.time = kSuiteTime;
  p.credentials = kSuiteCreds;
  auto r = sign_request(req, p);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(hex_lower(sha256(r->canonical_request)),
            "f536975d06c0309214f805bb90ccff089219ecd68b2577efef23edd43b7e1a59");
  EXPECT_EQ(r->signature, "5d672d79c15b13162d9279b0855cfba6789a8edb4c82c400e06b5924a6f2b5d7");
}

constexpr SigningCredentials kS3DocCreds{"AKIAIOSFODNN7EXAMPLE",
                                         "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY", ""};
constexpr sys_seconds kS3DocTime = sys_days{2013y / May / 24};

// The GET Object example of the S3 header-signing documentation.
TEST(SigV4Docs, S3GetObjectWithRange) {
  SignableRequest req;
  req.host = "examplebucket.s3.amazonaws.com";
  req.path = "/test.txt";
  req.headers = {{"Range", "bytes=0-9"}};
  auto r = sign_request(req, s3_signing_params("us-east-1", kS3DocTime, kS3DocCreds));
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->canonical_request,
            "GET\n/test.txt\n\nhost:examplebucket.s3.amazonaws.com\nrange:bytes=0-9\n"
            "x-amz-content-sha256:" + std::string(kEmptyHash) +
                "\nx-amz-date:20130524T000000Z\n\n"
                "host;range;x-amz-content-sha256;x-amz-date\n" + std::string(kEmptyHash));
  EXPECT_EQ(r->signature, "f0e8bdb87c964420e857bd35b5d6ed310bd44f0170aba48dd91039c6036bdb41");
}

// The presigned URL example of the S3 query-signing documentation.
TEST(SigV4Docs, S3PresignedGet) {
  SignableRequest req;
  req.host = "examplebucket.s3.amazonaws.com";
  req.path = "/test.txt";
  auto r = presign_request(req, s3_signing_params("us-east-1", kS3DocTime, kS3DocCreds),
                           seconds(86400));
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->details.signature,
            "aeeed9bbccd4d02ee5c0109b86d86835f995330da4c265957d157751f604d404");
  EXPECT_EQ(r->url,
            "https://examplebucket.s3.amazonaws.com/test.txt?X-Amz-Algorithm=AWS4-HMAC-SHA256"
            "&X-Amz-Credential=AKIAIOSFODNN7EXAMPLE%2F20130524%2Fus-east-1%2Fs3%2Faws4_request"
            "&X-Amz-Date=20130524T000000Z&X-Amz-Expires=86400&X-Amz-SignedHeaders=host"
            "&X-Amz-Signature=aeeed9bbccd4d02ee5c0109b86d86835f995330da4c265957d157751f604d404");
}

}  // namespace
}  // namespace qv::aws
