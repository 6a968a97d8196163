/*
 * Feeds hand-built AWS failures and plain codes and statuses to the S3 error mapping and compares
 * the resulting CoreError values, some also with their captured debug line. The cases follow the
 * order in which the mapper decides: a CoreError in the cause chain wins, then the failure class,
 * then a known service code, and last the HTTP status. The service() helper builds failures that
 * carry an answer, while the log tests first call log_at_debug so that the debug line reaches
 * stderr.
 */
#include "core/aws/error_mapping.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "core/log/log.h"

namespace qv::aws_errors {
namespace {

// Builds a failure as if the service had answered. The code may be absent (nullopt) or empty,
// which are different inputs that the tests expect to behave alike; tests for other classes
// overwrite failure_class afterwards.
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

const S3ErrorContext kObject{"b", "k", std::nullopt};
// Without a key, a bare 404 is read as a missing bucket; with kObject the same status means a
// missing object.
const S3ErrorContext kBucket{"b", std::nullopt, std::nullopt};

// Whole seconds become milliseconds, with blanks around the number and a leading plus accepted. A
// number too large for 64 bits gives nullopt, but one that fits and overflows only when multiplied
// is clamped: 18446744073709552 times 1000 is just above the 64-bit maximum of
// 18446744073709551615, so the maximum comes back.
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

constexpr const char* kAccessDenied = "The selected account is not allowed to perform this action.";
constexpr const char* kThrottled = "The service is throttling requests. Retrying later should succeed.";
constexpr const char* kRedirect = "The bucket is in a different region.";
constexpr const char* kUnexpected = "Unexpected service error.";

// The last argument 0 keeps values already present in the environment, so a QV_LOG set by the
// caller wins over the one here and can hide the debug lines the tests look for.
void log_at_debug() {
  // The logger is installed once per process; these take effect only the first time.
  ::setenv("QV_LOG", "warn,quorvane_core=debug", 0);
  ::setenv("NO_COLOR", "1", 0);
  log::init_logging();
}

// Every row of the code table, each code as the service sends it, from a request with a key and
// a region hint; a status the status table would map otherwise (400) shows that the code decides.
TEST(ErrorCodeTable, EveryCodeGivesItsRowAndOneDebugLine) {
  // Has to come before the first CaptureStderr, or the debug line would not be enabled when the
  // mapper writes it.
  log_at_debug();
  // Bucket, key and region are all filled so that each row can show which of them its error takes
  // over.
  const S3ErrorContext context{"bkt", "dir/k", "eu-west-3"};
  struct Case {
    const char* code;
    CoreError expected;
  };
  const std::string expired = "The credentials for this account have expired. Re-authenticate.";
  const std::string unrecognised = "The credentials for this account were not recognised.";
  const Case cases[] = {
      {"AccessDenied", CoreError::access_denied(kAccessDenied)},
      {"AllAccessDisabled", CoreError::access_denied(kAccessDenied)},
      {"AccessDeniedException", CoreError::access_denied(kAccessDenied)},
      {"ExpiredToken", CoreError::expired_token(expired)},
      {"TokenRefreshRequired", CoreError::expired_token(expired)},
      {"ExpiredTokenException", CoreError::expired_token(expired)},
      {"InvalidToken", CoreError::invalid_token(unrecognised)},
      {"InvalidAccessKeyId", CoreError::invalid_token(unrecognised)},
      {"InvalidClientTokenId", CoreError::invalid_token(unrecognised)},
      {"UnrecognizedClientException", CoreError::invalid_token(unrecognised)},
      {"SignatureDoesNotMatch",
       CoreError::signature_does_not_match("The request signature was rejected. Check the secret key and the system clock.")},
      {"RequestTimeTooSkewed",
       CoreError::signature_does_not_match("The system clock differs too much from the service time.")},
      {"NoSuchBucket", CoreError::no_such_bucket("bkt", "The bucket does not exist or is not visible to this account.")},
      {"NoSuchKey", CoreError::no_such_key("bkt", "dir/k", "The object does not exist.")},
      {"NotFound", CoreError::no_such_key("bkt", "dir/k", "The object does not exist.")},
      {"PermanentRedirect", CoreError::region_redirect("bkt", "eu-west-3", kRedirect)},
      {"AuthorizationHeaderMalformed", CoreError::region_redirect("bkt", "eu-west-3", kRedirect)},
      {"IllegalLocationConstraintException", CoreError::region_redirect("bkt", "eu-west-3", kRedirect)},
      {"301", CoreError::region_redirect("bkt", "eu-west-3", kRedirect)},
      {"SlowDown", CoreError::throttled(std::nullopt, kThrottled)},
      {"Throttling", CoreError::throttled(std::nullopt, kThrottled)},
      {"ThrottlingException", CoreError::throttled(std::nullopt, kThrottled)},
      {"RequestLimitExceeded", CoreError::throttled(std::nullopt, kThrottled)},
      {"TooManyRequestsException", CoreError::throttled(std::nullopt, kThrottled)},
      {"ServiceUnavailable", CoreError::throttled(std::nullopt, kThrottled)},
      {"503", CoreError::throttled(std::nullopt, kThrottled)},
      {"RequestTimeout", CoreError::network("The request timed out.")},
      {"PreconditionFailed", CoreError::conflict("bkt/dir/k", "The object changed on the server during the operation.")},
      {"accessdenied", CoreError::internal(kUnexpected)},
      {"NoSuchKey ", CoreError::internal(kUnexpected)},
      {"InternalError", CoreError::internal(kUnexpected)},
  };
  for (const Case& c : cases) {
    // Each code is mapped twice: here by itself, and below through a whole failure with status
    // 400. Equal results show that the status has no say once the code is known.
    EXPECT_EQ(map_s3_error_code(c.code, context), c.expected) << c.code;
    ::testing::internal::CaptureStderr();
    // The answer carries a Retry-After of 9, yet the throttled rows expect no delay: an error
    // chosen by its code does not take the header over.
    const CoreError mapped = map_s3_sdk_error("GetObject(range)", service(c.code, 400, {{"retry-after", "9"}}), context);
    const std::string err = ::testing::internal::GetCapturedStderr();
    // A code the table does not know falls to the status: 400 is unexpected too.
    EXPECT_EQ(mapped, c.expected) << c.code;
    // The raw string needs the delimiter x because the operation name ends in a bracket followed
    // by a quote, which would close a plain raw string in the middle of the text.
    const std::string line = std::string(R"x(S3 request failed operation="GetObject(range)" bucket="bkt" status=400 code=")x") +
                             c.code + "\"";
    EXPECT_NE(err.find(line), std::string::npos) << c.code << ": " << err;
    // Equal first and last positions mean that the line was not written twice for one failure.
    EXPECT_EQ(err.find("S3 request failed"), err.rfind("S3 request failed")) << err;
  }
  // Without a bucket, key or region hint (the account parts' use).
  EXPECT_EQ(map_s3_error_code("NotFound", S3ErrorContext{}), CoreError::no_such_key("", "", "The object does not exist."));
  // With no context the bucket becomes an empty string while the region stays nullopt, so a caller
  // can tell that no region is known.
  EXPECT_EQ(map_s3_error_code("301", S3ErrorContext{}), CoreError::region_redirect("", std::nullopt, kRedirect));
  // The target is the bucket, a slash and the key, so an absent key leaves "b/" with its slash.
  EXPECT_EQ(map_s3_error_code("PreconditionFailed", S3ErrorContext{"b", std::nullopt, std::nullopt}).get_if<errors::Conflict>()->target,
            "b/");
}

// The line must appear for failures without a code too. The status member depends on whether a
// response is attached, not on the class, and an absent code is printed as an empty one.
TEST(ErrorCodeTable, DebugLineOfEveryClass) {
  log_at_debug();
  struct Case {
    aws::AwsFailure failure;
    const char* line;
  };
  aws::AwsFailure construction;
  construction.failure_class = aws::FailureClass::Construction;
  aws::AwsFailure unreadable = service(std::nullopt, 503);
  // Only the class is changed; the 503 answer stays attached, which is why the expected line still
  // shows a status.
  unreadable.failure_class = aws::FailureClass::Response;
  aws::AwsFailure carried;
  carried.failure_class = aws::FailureClass::Dispatch;
  // This failure maps to the carried error, but the log line describes the request and shows
  // nothing of the MFA error.
  carried.cause = std::make_shared<CoreErrorCause>(CoreError::mfa_required("acct-1", "arn:mfa", "Enter the MFA code."));
  const Case cases[] = {
      {construction, R"(S3 request failed operation="ListBuckets" bucket="" code="")"},
      {unreadable, R"(S3 request failed operation="ListBuckets" bucket="" status=503 code="")"},
      {service(std::nullopt, 404), R"(S3 request failed operation="ListBuckets" bucket="" status=404 code="")"},
      {carried, R"(S3 request failed operation="ListBuckets" bucket="" code="")"},
  };
  for (const Case& c : cases) {
    ::testing::internal::CaptureStderr();
    (void)map_s3_sdk_error("ListBuckets", c.failure, S3ErrorContext{});
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(c.line), std::string::npos) << c.line << "\n" << err;
    EXPECT_EQ(err.find("S3 request failed"), err.rfind("S3 request failed")) << err;
  }
}

TEST(StatusTable, EveryStatusRow) {
  const S3ErrorContext object{"bkt", "k", std::nullopt};
  // The key is an empty string here, not nullopt. The 404 row for this context expects a missing
  // bucket, so an empty key has to count as no key.
  const S3ErrorContext bucket{"bkt", "", "us-east-2"};
  const std::string failed = "The service failed to handle the request. Retrying may succeed.";
  struct Case {
    std::uint16_t status;
    // A reference, so both contexts must be declared before the table and outlive it.
    const S3ErrorContext& context;
    CoreError expected;
  };
  const Case cases[] = {
      {301, bucket, CoreError::region_redirect("bkt", "us-east-2", kRedirect)},
      {307, object, CoreError::region_redirect("bkt", std::nullopt, kRedirect)},
      {403, object, CoreError::access_denied(kAccessDenied)},
      {404, object, CoreError::no_such_key("bkt", "k", "The object does not exist.")},
      {404, bucket, CoreError::no_such_bucket("bkt", "The bucket does not exist or is not visible to this account.")},
      {408, object, CoreError::network("The request timed out.")},
      {412, object, CoreError::conflict("bkt/k", "Something is already there, or it changed during the operation.")},
      {412, bucket, CoreError::conflict("bkt/", "Something is already there, or it changed during the operation.")},
      {429, object, CoreError::throttled(7000, kThrottled)},
      {503, object, CoreError::throttled(7000, kThrottled)},
      {500, object, CoreError::network(failed)},
      {502, object, CoreError::network(failed)},
      {504, object, CoreError::network(failed)},
      {506, object, CoreError::network(failed)},
      {599, object, CoreError::network(failed)},
      {501, object, CoreError::internal("The service does not support this request.")},
      {505, object, CoreError::internal("The service does not support this request.")},
      {302, object, CoreError::internal(kUnexpected)},
      {400, object, CoreError::internal(kUnexpected)},
      {405, object, CoreError::internal(kUnexpected)},
      {409, object, CoreError::internal(kUnexpected)},
      {600, object, CoreError::internal(kUnexpected)},
      {200, object, CoreError::internal(kUnexpected)},
  };
  // Every row is given a delay of 7000 ms, but only 429 and 503 expect it back. Among the server
  // errors 501 and 505 are internal, since a retry would not help, while 500, 502, 504, 506 and
  // 599 count as network errors; 600 lies outside that range and is unexpected.
  for (const Case& c : cases) EXPECT_EQ(map_s3_http_status(c.status, c.context, 7000), c.expected) << c.status;
  EXPECT_EQ(map_s3_http_status(429, object, std::nullopt), CoreError::throttled(std::nullopt, kThrottled));
}

TEST(SdkError, CodeDecidesBeforeStatus) {
  // The same 503 gives two results: with the code SlowDown the delay is dropped, and without a
  // code the status row is used and 120 seconds become 120000 ms.
  EXPECT_EQ(map_s3_sdk_error("GetObject", service("SlowDown", 503, {{"retry-after", "5"}}), kObject),
            CoreError::throttled(std::nullopt, "The service is throttling requests. Retrying later should succeed."));
  EXPECT_EQ(map_s3_sdk_error("GetObject", service(std::nullopt, 503, {{"Retry-After", "120"}}), kObject),
            CoreError::throttled(120000, "The service is throttling requests. Retrying later should succeed."));
  // An empty code is treated like an absent one, so the status decides. A HEAD answer has no body
  // to carry an error code, which makes this the usual path for HeadObject.
  EXPECT_EQ(map_s3_sdk_error("HeadObject", service("", 404), kObject),
            CoreError::no_such_key("b", "k", "The object does not exist."));
  EXPECT_EQ(map_s3_sdk_error("ListObjectsV2", service("", 404), kBucket),
            CoreError::no_such_bucket("b", "The bucket does not exist or is not visible to this account."));
  // The code NotFound gives a missing key even with no key in the context, whereas the bare 404
  // above gives a missing bucket.
  EXPECT_EQ(map_s3_sdk_error("HeadObject", service("NotFound", 404), kBucket),
            CoreError::no_such_key("b", "", "The object does not exist."));
  // By its status alone a 400 would be Internal, so the redirect can only come from the code.
  EXPECT_EQ(map_s3_sdk_error("ListObjectsV2", service("AuthorizationHeaderMalformed", 400), kBucket).kind(),
            CoreErrorKind::RegionRedirect);
  // Code and status both lead to a conflict here, but with different messages, which shows which
  // of the two tables was used.
  EXPECT_EQ(map_s3_sdk_error("PutObject", service("PreconditionFailed", 412), kObject),
            CoreError::conflict("b/k", "The object changed on the server during the operation."));
  EXPECT_EQ(map_s3_sdk_error("PutObject", service(std::nullopt, 412), kObject),
            CoreError::conflict("b/k", "Something is already there, or it changed during the operation."));
  EXPECT_EQ(map_s3_sdk_error("PutObject", service(std::nullopt, 412), S3ErrorContext{}).get_if<errors::Conflict>()->target,
            "/");
}

// The code differs from AccessDenied only in case and the lookup is exact, so it matches no row.
// The 403 row still ends as AccessDenied, but through its status.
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
    CoreError e = map_s3_sdk_error("GetObject", service("accessdenied", c.status), kObject);
    EXPECT_EQ(e.kind(), c.kind) << c.status;
    EXPECT_EQ(e.message(), c.message) << c.status;
  }
}

// A copy or a completion may answer 200 with an <Error> document: the code decides, and only
// InternalError gains a retry from the 200.
TEST(SdkError, AnErrorDocumentInA200AnswerIsRetriedOnlyWhereS3SaysSo) {
  // InternalError is the one code here whose kind depends on the status: with 200 it becomes
  // Network, with 400 it stays Internal. SlowDown and AccessDenied keep the kind of their code,
  // and the lower-case spelling gains nothing from the 200.
  struct Case {
    const char* code;
    std::uint16_t status;
    CoreErrorKind kind;
  } cases[] = {
      {"InternalError", 200, CoreErrorKind::Network},   {"InternalError", 400, CoreErrorKind::Internal},
      {"SlowDown", 200, CoreErrorKind::Throttled},      {"AccessDenied", 200, CoreErrorKind::AccessDenied},
      {"InvalidRequest", 200, CoreErrorKind::Internal}, {"internalerror", 200, CoreErrorKind::Internal},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(map_s3_sdk_error("CopyObject", service(c.code, c.status), kObject).kind(), c.kind)
        << c.code << " " << c.status;
  }
}

TEST(SdkError, RegionComesFromAValidHeaderOnly) {
  auto redirect = map_s3_sdk_error("ListObjectsV2", service(std::nullopt, 301, {{"x-amz-bucket-region", "eu-west-1"}}),
                                   kBucket);
  EXPECT_EQ(redirect.get_if<errors::RegionRedirect>()->region, "eu-west-1");
  // "EU" does not have the form of a region name, so it is dropped and the redirect names no
  // region.
  auto upper = map_s3_sdk_error("ListObjectsV2", service(std::nullopt, 301, {{"x-amz-bucket-region", "EU"}}), kBucket);
  EXPECT_EQ(upper.get_if<errors::RegionRedirect>()->region, std::nullopt);
  // A rejected header does not wipe out what the caller knew: the hint from the context is used
  // instead.
  auto hinted = map_s3_sdk_error("ListObjectsV2", service("PermanentRedirect", 301, {{"x-amz-bucket-region", "EU"}}),
                                 S3ErrorContext{"b", std::nullopt, "us-west-2"});
  EXPECT_EQ(hinted.get_if<errors::RegionRedirect>()->region, "us-west-2");
}

// One failure object is changed step by step, so each check inherits the fields set before it.
// None of these classes may be mapped through a code or a status.
TEST(SdkError, ClassesWithoutAServiceAnswer) {
  aws::AwsFailure f;
  f.failure_class = aws::FailureClass::Construction;
  EXPECT_EQ(map_s3_sdk_error("GetObject", f, kObject), CoreError::internal("Could not build the request."));
  f.failure_class = aws::FailureClass::Timeout;
  EXPECT_EQ(map_s3_sdk_error("GetObject", f, kObject), CoreError::network("The request timed out."));
  f.failure_class = aws::FailureClass::Dispatch;
  // A timeout reported by the connector still gives the "could not reach" message; the "timed out"
  // message belongs to the Timeout class alone.
  f.connector_kind = aws::http::ConnectorErrorKind::timeout;
  EXPECT_EQ(map_s3_sdk_error("GetObject", f, kObject),
            CoreError::network("Could not reach the service. Check the connection and the endpoint."));
  // A connector error of kind user is treated as a fault in sending, not in the network, so it is
  // Internal.
  f.connector_kind = aws::http::ConnectorErrorKind::user;
  EXPECT_EQ(map_s3_sdk_error("GetObject", f, kObject), CoreError::internal("Could not send the request."));
  aws::AwsFailure response = service(std::nullopt, 503);
  // The attached 503 would mean throttling for the Service class; for an unreadable response it
  // must be ignored.
  response.failure_class = aws::FailureClass::Response;
  EXPECT_EQ(map_s3_sdk_error("GetObject", response, kObject),
            CoreError::network("The service returned a response the client could not read."));
}

// A provider's own CoreError beneath the request must not turn into a generic failure.
class Wrapper final : public aws::FailureCause {
 public:
  // Takes shared ownership of the next cause, so a chain stays alive through its outermost link
  // alone.
  explicit Wrapper(std::shared_ptr<const aws::FailureCause> next) : next_(std::move(next)) {}
  std::string describe() const override { return "dispatch failure"; }
  std::shared_ptr<const aws::FailureCause> next() const override { return next_; }

 private:
  std::shared_ptr<const aws::FailureCause> next_;
};

TEST(SdkError, CarriedCoreErrorPassesUnchanged) {
  const CoreError mfa = CoreError::mfa_required("acct-1", "arn:mfa", "Enter the MFA code.");
  aws::AwsFailure f;
  f.failure_class = aws::FailureClass::Dispatch;
  f.cause = std::make_shared<Wrapper>(std::make_shared<Wrapper>(std::make_shared<CoreErrorCause>(mfa)));
  EXPECT_EQ(map_s3_sdk_error("ListBuckets", f, S3ErrorContext{}), mfa);

  // The 15 causes beneath the failure are looked at, the 16th is not.
  for (const auto& [depth, found] : {std::pair{15, true}, std::pair{16, false}}) {
    // The chain starts with the CoreErrorCause and gains depth minus one wrappers in front of it,
    // so the error is the cause at position depth. For 15 that makes 14 wrappers, and the search
    // still reaches it.
    std::shared_ptr<const aws::FailureCause> chain = std::make_shared<CoreErrorCause>(mfa);
    for (int i = 1; i < depth; ++i) chain = std::make_shared<Wrapper>(chain);
    f.cause = chain;
    EXPECT_EQ(core_error_in_causes(f).has_value(), found) << depth;
    // At depth 16 the error is out of reach, and the failure is mapped by its Dispatch class to
    // Network. The limit also ends the walk on a chain that loops back to itself.
    EXPECT_EQ(map_s3_sdk_error("ListBuckets", f, S3ErrorContext{}).kind(),
              found ? CoreErrorKind::MfaRequired : CoreErrorKind::Network)
        << depth;
  }
}

}  // namespace
}  // namespace qv::aws_errors
