/*
 * Turns a failed STS call into a CoreError by failure class. Construction and dispatch failures
 * first look for a CoreError among their causes, so a more precise error from below replaces the
 * general message. Only service failures reach the S3 code table.
 */
#include "core/accounts/identity_failure.h"

#include <string>

#include "core/aws/error_mapping.h"

namespace qv::accounts {

CoreError map_sts_failure(const aws::AwsFailure& failure) {
  using aws::FailureClass;
  switch (failure.failure_class) {
    case FailureClass::Construction:
      if (auto carried = aws_errors::core_error_in_causes(failure)) return std::move(*carried);
      return CoreError::internal("The request could not be prepared for this account.");
    case FailureClass::Timeout: return CoreError::network("The request to AWS timed out.");
    case FailureClass::Dispatch:
      if (auto carried = aws_errors::core_error_in_causes(failure)) return std::move(*carried);
      return CoreError::network("Could not reach the AWS endpoint. Check the network connection.");
    case FailureClass::Response:
      return CoreError::network("The AWS endpoint returned a response that could not be parsed.");
    case FailureClass::Service: break;
  }
  std::string code;
  std::optional<std::string_view> region;
  // Without an error code the HTTP status stands in, so a bare 403 is looked up as "403"; with
  // neither, the code stays empty.
  if (failure.code && !failure.code->empty()) {
    code = *failure.code;
  } else if (failure.response) {
    code = std::to_string(failure.response->status);
  }
  if (failure.response) region = failure.response->headers.get("x-amz-bucket-region");
  return aws_errors::map_s3_error_code(code, aws_errors::S3ErrorContext{std::nullopt, std::nullopt, region});
}

}  // namespace qv::accounts
