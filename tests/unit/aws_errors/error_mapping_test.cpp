/*
 * Builds AWS failures by hand and checks which CoreError the S3 mapping gives. For a service
 * answer, a known error code decides first, then the HTTP status, with the context supplying
 * bucket, key and a region hint. Without one, the failure class decides, unless a CoreError is
 * found in the chain of causes. Many cases compare whole errors, so a change to a user-facing
 * message breaks them too.
 */
#include "core/aws/error_mapping.h"

#include <gtest/gtest.h>

namespace qv::aws_errors {
namespace {

// A failure the service itself answered. An absent code and an empty one are separate inputs, and
// tests use both to reach the status rules.
aws::AwsFailure service(std::optional<std::string> code, std::uint16_t status,
                        std::initializer_list<std::pair<const char*, const char*>> headers = {}) {
  aws::AwsFailure f;
  f.failure_class = aws::FailureClass::Service;
  f.code = std::move(code);
  aws::http::HttpResponse response;
  response.status = status;
  for (const auto& [name, value] : headers) response.headers.add(name, value);
  f.response = std::move(response);
  return f;
}

// These two differ only in the key, which is what turns a bare 404 into a missing object or a
// missing bucket.
const S3ErrorContext kObject{"b", "k", std::nullopt};
const S3ErrorContext kBucket{"b", std::nullopt, std::nullopt};

// Whole seconds become milliseconds, with spaces around the number and a leading plus accepted.
// 18446744073709552 seconds fits 64 bits, but times 1000 it does not, so the result stays at the
// largest value. 123456789012345678901 does not fit even before multiplying and gives none, as do
// dates, signs alone, negatives and fractions.
TEST(RetryAfter, Values) {
  struct Case {
    const char* value;
    std::optional<std::uint64_t> ms;
  } cases[] = {
      {"120", 120000}, {" 7 ", 7000}, {"+5", 5000}, {"-5", std::nullopt}, {"1.5", std::nullopt}, {"", std::nullopt},
      {"+", std::nullopt}, {"Wed, 21 Oct 2015 07:28:00 GMT", std::nullopt},
      {"123456789012345678901", std::nullopt}, {"18446744073709551615", 18446744073709551615ull},
      {"18446744073709552", 18446744073709551615ull},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_retry_after(c.value), c.ms) << c.value;
}

TEST(SdkError, CodeDecidesBeforeStatus) {
  // With the SlowDown code the wait is left empty although a header says 5 seconds.
  EXPECT_EQ(map_s3_sdk_error("GetObject", service("SlowDown", 503, {{"retry-after", "5"}}), kObject),
            CoreError::throttled(std::nullopt, "The service is throttling requests. Retrying later should succeed."));
  // No code here, so the status decides and the header is read: 120 seconds become 120000 ms. The
  // header name is also spelled in another case.
  EXPECT_EQ(map_s3_sdk_error("GetObject", service(std::nullopt, 503, {{"Retry-After", "120"}}), kObject),
            CoreError::throttled(120000, "The service is throttling requests. Retrying later should succeed."));
  // An empty code counts as no code, so the 404 and the context decide.
  EXPECT_EQ(map_s3_sdk_error("HeadObject", service("", 404), kObject),
            CoreError::no_such_key("b", "k", "The object does not exist."));
  EXPECT_EQ(map_s3_sdk_error("ListObjectsV2", service("", 404), kBucket),
            CoreError::no_such_bucket("b", "The bucket does not exist or is not visible to this account."));
  // The NotFound code outranks the context: even without a key the answer is a missing object,
  // with an empty key, where the bare 404 above gave a missing bucket.
  EXPECT_EQ(map_s3_sdk_error("HeadObject", service("NotFound", 404), kBucket),
            CoreError::no_such_key("b", "", "The object does not exist."));
  EXPECT_EQ(map_s3_sdk_error("ListObjectsV2", service("AuthorizationHeaderMalformed", 400), kBucket).kind(),
            CoreErrorKind::RegionRedirect);
  EXPECT_EQ(map_s3_sdk_error("PutObject", service("PreconditionFailed", 412), kObject),
            CoreError::conflict("b/k", "The object changed on the server during the operation."));
  // Same kind and target as with the code, but a bare 412 gets its own wording.
  EXPECT_EQ(map_s3_sdk_error("PutObject", service(std::nullopt, 412), kObject),
            CoreError::conflict("b/k", "Something is already there, or it changed during the operation."));
  // The target is bucket, slash and key, so an empty context leaves just the slash.
  EXPECT_EQ(map_s3_sdk_error("PutObject", service(std::nullopt, 412), S3ErrorContext{}).get_if<errors::Conflict>()->target,
            "/");
}

// The rows pin the edges of the 5xx range: 599 is still a retryable network error and 600 is not,
// while 501 is an exception inside it.
TEST(SdkError, UnknownCodesFallToTheStatus) {
  struct Case {
    std::uint16_t status;
    CoreErrorKind kind;
    const char* message;
  } cases[] = {
      {400, CoreErrorKind::Internal, "Unexpected service error."},
      {500, CoreErrorKind::Network, "The service failed to handle the request. Retrying may succeed."},
      {599, CoreErrorKind::Network, "The service failed to handle the request. Retrying may succeed."},
      {600, CoreErrorKind::Internal, "Unexpected service error."},
      {501, CoreErrorKind::Internal, "The service does not support this request."},
      {403, CoreErrorKind::AccessDenied, "The selected account is not allowed to perform this action."},
      {408, CoreErrorKind::Network, "The request timed out."},
  };
  for (const Case& c : cases) {
    // Codes match by exact case: "accessdenied" is not known, so only the 403 row ends as
    // AccessDenied.
    CoreError e = map_s3_sdk_error("GetObject", service("accessdenied", c.status), kObject);
    EXPECT_EQ(e.kind(), c.kind) << c.status;
    EXPECT_EQ(e.message(), c.message) << c.status;
  }
}

TEST(SdkError, RegionComesFromAValidHeaderOnly) {
  auto redirect = map_s3_sdk_error("ListObjectsV2", service(std::nullopt, 301, {{"x-amz-bucket-region", "eu-west-1"}}),
                                   kBucket);
  EXPECT_EQ(redirect.get_if<errors::RegionRedirect>()->region, "eu-west-1");
  // "EU" is not accepted as a region name, so the redirect carries none rather than a bad value.
  auto upper = map_s3_sdk_error("ListObjectsV2", service(std::nullopt, 301, {{"x-amz-bucket-region", "EU"}}), kBucket);
  EXPECT_EQ(upper.get_if<errors::RegionRedirect>()->region, std::nullopt);
  // With the header rejected again, the region hint in the context is used.
  auto hinted = map_s3_sdk_error("ListObjectsV2", service("PermanentRedirect", 301, {{"x-amz-bucket-region", "EU"}}),
                                 S3ErrorContext{"b", std::nullopt, "us-west-2"});
  EXPECT_EQ(hinted.get_if<errors::RegionRedirect>()->region, "us-west-2");
}

TEST(SdkError, ClassesWithoutAServiceAnswer) {
  // One failure without a response is reused, with only its class and connector kind changed
  // between checks.
  aws::AwsFailure f;
  f.failure_class = aws::FailureClass::Construction;
  EXPECT_EQ(map_s3_sdk_error("GetObject", f, kObject), CoreError::internal("Could not build the request."));
  f.failure_class = aws::FailureClass::Timeout;
  EXPECT_EQ(map_s3_sdk_error("GetObject", f, kObject), CoreError::network("The request timed out."));
  f.failure_class = aws::FailureClass::Dispatch;
  // A connector timeout gives the unreachable message, not the timed-out one that the Timeout
  // class gives.
  f.connector_kind = aws::http::ConnectorErrorKind::timeout;
  EXPECT_EQ(map_s3_sdk_error("GetObject", f, kObject),
            CoreError::network("Could not reach the service. Check the connection and the endpoint."));
  f.connector_kind = aws::http::ConnectorErrorKind::user;
  EXPECT_EQ(map_s3_sdk_error("GetObject", f, kObject), CoreError::internal("Could not send the request."));
  aws::AwsFailure response = service(std::nullopt, 503);
  // The 503 is still there, but the Response class decides, so this is not reported as throttling.
  response.failure_class = aws::FailureClass::Response;
  EXPECT_EQ(map_s3_sdk_error("GetObject", response, kObject),
            CoreError::network("The service returned a response the client could not read."));
}

// A provider's own CoreError beneath the request must not turn into a generic failure.
class Wrapper final : public aws::FailureCause {
 public:
  explicit Wrapper(std::shared_ptr<const aws::FailureCause> next) : next_(std::move(next)) {}
  std::string describe() const override { return "dispatch failure"; }
  // The mapping follows these links from cause to cause until it meets a CoreErrorCause.
  std::shared_ptr<const aws::FailureCause> next() const override { return next_; }

 private:
  std::shared_ptr<const aws::FailureCause> next_;
};

TEST(SdkError, CarriedCoreErrorPassesUnchanged) {
  const CoreError mfa = CoreError::mfa_required("acct-1", "arn:mfa", "Enter the MFA code.");
  aws::AwsFailure f;
  f.failure_class = aws::FailureClass::Dispatch;
  // The carried error is the third cause down, well within the search depth.
  f.cause = std::make_shared<Wrapper>(std::make_shared<Wrapper>(std::make_shared<CoreErrorCause>(mfa)));
  EXPECT_EQ(map_s3_sdk_error("ListBuckets", f, S3ErrorContext{}), mfa);

  // Deeper than the failure and 15 causes beneath it: not looked at.
  std::shared_ptr<const aws::FailureCause> chain = std::make_shared<CoreErrorCause>(mfa);
  // Sixteen wrappers make the carried error the 17th cause, past the 15 that are searched, so the
  // Dispatch class decides and gives Network.
  for (int i = 0; i < 16; ++i) chain = std::make_shared<Wrapper>(chain);
  f.cause = chain;
  EXPECT_EQ(map_s3_sdk_error("ListBuckets", f, S3ErrorContext{}).kind(), CoreErrorKind::Network);
}

}  // namespace
}  // namespace qv::aws_errors
