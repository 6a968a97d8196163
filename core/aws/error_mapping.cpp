/*
 * Turns a failed S3 request into one CoreError. map_s3_sdk_error logs the failure, then tries its
 * sources in a fixed order: a CoreError carried in the cause chain, an endpoint refusal, the
 * failure class, the service's error code and at last the HTTP status. The code and status mappers
 * keep no state and can be called alone. Their message texts are constants, so the service's own
 * wording is not passed on.
 */
#include "core/aws/error_mapping.h"

#include "core/aws/endpoint_refusal.h"
#include "core/log/log.h"
#include "core/validate/request_fields.h"

namespace qv::aws_errors {
namespace {

constexpr std::string_view kErrorMappingTarget = "quorvane_core::aws::errors";
constexpr const char* kDenied = "The selected account is not allowed to perform this action.";
constexpr const char* kNoBucket = "The bucket does not exist or is not visible to this account.";
constexpr const char* kNoKey = "The object does not exist.";
constexpr const char* kRedirect = "The bucket is in a different region.";
constexpr const char* kThrottled = "The service is throttling requests. Retrying later should succeed.";
constexpr const char* kTimedOut = "The request timed out.";
constexpr const char* kUnexpected = "Unexpected service error.";

// An absent value becomes the empty text, so an error built without a bucket or key carries an
// empty name there.
std::string text(std::optional<std::string_view> value) { return value ? std::string(*value) : std::string(); }
// Keeps absent apart from empty: probe_in_bucket_region follows a redirect only when it carries a
// region. The copy also frees the result from the storage behind the view.
std::optional<std::string> optional_text(std::optional<std::string_view> value) {
  if (!value) return std::nullopt;
  return std::string(*value);
}

bool one_of(std::string_view code, std::initializer_list<std::string_view> codes) {
  for (std::string_view c : codes) {
    if (c == code) return true;
  }
  return false;
}

// A missing key leaves the slash at the end, as in "photos/".
std::string conflict_target(const S3ErrorContext& context) { return text(context.bucket) + "/" + text(context.key); }

// None also when no response arrived at all. The answer is a view that owns no text, so use it
// only while the failure is alive.
std::optional<std::string_view> header(const aws::AwsFailure& failure, std::string_view name) {
  if (!failure.response) return std::nullopt;
  return failure.response->headers.get(name);
}

}  // namespace

std::optional<CoreError> core_error_in_causes(const aws::AwsFailure& failure) {
  std::shared_ptr<const aws::FailureCause> cause = failure.cause;
  // The bound ends the walk even if the chain leads back to itself. Depth 0 is failure.cause, so a
  // CoreError in a sixteenth cause is not found.
  for (int depth = 0; cause && depth < 15; ++depth) {
    if (const auto* carried = dynamic_cast<const CoreErrorCause*>(cause.get())) return carried->error();
    cause = cause->next();
  }
  return std::nullopt;
}

// Codes are compared exactly, including case. An unlisted code ends as Internal, which
// map_s3_sdk_error reads as "not in this table" and answers from the HTTP status instead. A new
// entry that returns Internal would be passed over in the same way.
CoreError map_s3_error_code(std::string_view code, const S3ErrorContext& context) {
  if (one_of(code, {"AccessDenied", "AllAccessDisabled", "AccessDeniedException"}))
    return CoreError::access_denied(kDenied);
  if (one_of(code, {"ExpiredToken", "TokenRefreshRequired", "ExpiredTokenException"}))
    return CoreError::expired_token("The credentials for this account have expired. Re-authenticate.");
  if (one_of(code, {"InvalidToken", "InvalidAccessKeyId", "InvalidClientTokenId", "UnrecognizedClientException"}))
    return CoreError::invalid_token("The credentials for this account were not recognised.");
  if (code == "SignatureDoesNotMatch")
    return CoreError::signature_does_not_match(
        "The request signature was rejected. Check the secret key and the system clock.");
  if (code == "RequestTimeTooSkewed")
    return CoreError::signature_does_not_match("The system clock differs too much from the service time.");
  if (code == "NoSuchBucket") return CoreError::no_such_bucket(text(context.bucket), kNoBucket);
  if (one_of(code, {"NoSuchKey", "NotFound"}))
    return CoreError::no_such_key(text(context.bucket), text(context.key), kNoKey);
  // The region comes from the context, where map_s3_sdk_error may already have put the one from
  // the response header.
  if (one_of(code, {"PermanentRedirect", "AuthorizationHeaderMalformed", "IllegalLocationConstraintException", "301"}))
    return CoreError::region_redirect(text(context.bucket), optional_text(context.region), kRedirect);
  if (one_of(code, {"SlowDown", "Throttling", "ThrottlingException", "RequestLimitExceeded", "TooManyRequestsException",
                    "ServiceUnavailable", "503"}))
    return CoreError::throttled(std::nullopt, kThrottled);
  if (code == "RequestTimeout") return CoreError::network(kTimedOut);
  if (code == "PreconditionFailed")
    return CoreError::conflict(conflict_target(context), "The object changed on the server during the operation.");
  return CoreError::internal(kUnexpected);
}

CoreError map_s3_http_status(std::uint16_t status, const S3ErrorContext& context,
                             std::optional<std::uint64_t> retry_after_ms) {
  switch (status) {
    case 301:
    case 307:
      return CoreError::region_redirect(text(context.bucket), optional_text(context.region), kRedirect);
    case 403:
      return CoreError::access_denied(kDenied);
    case 404:
      // The status does not say what is missing, so the context decides: with key "a.txt" it is
      // the object, with no key or an empty one the bucket.
      if (context.key && !context.key->empty())
        return CoreError::no_such_key(text(context.bucket), text(context.key), kNoKey);
      return CoreError::no_such_bucket(text(context.bucket), kNoBucket);
    case 408:
      return CoreError::network(kTimedOut);
    case 412:
      return CoreError::conflict(conflict_target(context),
                                 "Something is already there, or it changed during the operation.");
    case 429:
    case 503:
      return CoreError::throttled(retry_after_ms, kThrottled);
    case 501:
    case 505:
      return CoreError::internal("The service does not support this request.");
    default:
      break;
  }
  // 501, 503 and 505 have returned above, so this takes every other status from 500 to 599. A
  // status such as 400 goes on to the unexpected error below.
  if (status == 500 || status == 502 || status == 504 || (status >= 506 && status <= 599))
    return CoreError::network("The service failed to handle the request. Retrying may succeed.");
  return CoreError::internal(kUnexpected);
}

CoreError map_s3_sdk_error(std::string_view operation, const aws::AwsFailure& failure, const S3ErrorContext& context) {
  S3ErrorContext ctx = context;
  // The region named by the service replaces the caller's, but only if it passes validation, since
  // it is text from outside that ends up in the redirect error. ctx.region stays a view, and the
  // failure outlives this call.
  if (auto region = header(failure, "x-amz-bucket-region"); region && validate::validate_region_name(*region)) {
    ctx.region = *region;
  }
  const std::optional<std::uint16_t> status =
      failure.response ? std::optional<std::uint16_t>(failure.response->status) : std::nullopt;
  // The code is left empty for classes other than Service. The switch below returns for those
  // classes, so there the empty text reaches only the log.
  const std::string code = failure.failure_class == aws::FailureClass::Service ? failure.code.value_or("") : "";

  // Two calls, so that the status field is left out of the log when no response arrived, instead
  // of showing a made-up number.
  if (status) {
    QV_DEBUG(kErrorMappingTarget, "S3 request failed", log::field("operation", operation),
             log::field("bucket", text(context.bucket)), log::field("status", *status), log::field("code", code));
  } else {
    QV_DEBUG(kErrorMappingTarget, "S3 request failed", log::field("operation", operation),
             log::field("bucket", text(context.bucket)), log::field("code", code));
  }

  // A CoreError raised beneath the request (a provider asking for an MFA code) reaches the
  // caller unchanged; the failure is still logged above.
  if (auto carried = core_error_in_causes(failure)) return std::move(*carried);
  // This has to come before the switch, which would otherwise answer with the general text of the
  // failure class and lose the advice about the endpoint.
  if (auto refused = endpoint_refusal_error(failure)) return std::move(*refused);

  switch (failure.failure_class) {
    case aws::FailureClass::Construction:
      return CoreError::internal("Could not build the request.");
    case aws::FailureClass::Timeout:
      return CoreError::network(kTimedOut);
    case aws::FailureClass::Dispatch:
      // A connector error of kind user is put down to the request itself, so it is not reported as
      // a connection problem.
      if (failure.connector_kind == aws::http::ConnectorErrorKind::user)
        return CoreError::internal("Could not send the request.");
      return CoreError::network("Could not reach the service. Check the connection and the endpoint.");
    case aws::FailureClass::Response:
      return CoreError::network("The service returned a response the client could not read.");
    case aws::FailureClass::Service:
      break;
  }
  if (!code.empty()) {
    CoreError mapped = map_s3_error_code(code, ctx);
    // Internal means the code was not recognised, and the status may still tell more: an unknown
    // code with status 503 becomes a throttling error below.
    if (mapped.kind() != CoreErrorKind::Internal) return mapped;
    // An <Error> in a 200 answer (copies, completions) is a failure found once the answer had
    // begun; S3 documents InternalError there as one to retry, as it would be with its 500.
    const bool in_success = failure.response && failure.response->status >= 200 && failure.response->status < 300;
    // Passing the real status, 200, would end in the unexpected error, so 500 is passed in its
    // place.
    if (code == "InternalError" && in_success) return map_s3_http_status(500, ctx, std::nullopt);
  }
  if (!failure.response) return CoreError::internal(kUnexpected);
  // The wait takes effect only for 429 and 503; map_s3_http_status ignores it for other statuses.
  std::optional<std::uint64_t> wait;
  if (auto retry_after = header(failure, "retry-after")) wait = parse_retry_after(*retry_after);
  return map_s3_http_status(failure.response->status, ctx, wait);
}

}  // namespace qv::aws_errors
