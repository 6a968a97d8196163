/*
 * Picks a CoreError by failure class, preferring a specific error found inside the failure to a
 * general message. Service failures that are not endpoint refusals go through the S3 code table
 * with the caller's context.
 */
#include "core/accounts/model/aws_call_failure.h"

#include <string>

#include "core/aws/endpoint_refusal.h"

namespace qv::accounts {

CoreError map_aws_sdk_error(const aws::AwsFailure& failure, const aws_errors::S3ErrorContext& context) {
  using aws::FailureClass;
  switch (failure.failure_class) {
    case FailureClass::Construction:
      if (auto carried = aws_errors::core_error_in_causes(failure)) return std::move(*carried);
      return CoreError::internal("The request could not be prepared for this account.");
    case FailureClass::Timeout:
      return CoreError::network("The request to AWS timed out.");
    case FailureClass::Dispatch:
      // The order matters: a carried CoreError wins over an endpoint refusal, and the network
      // message is used only when neither is found.
      if (auto carried = aws_errors::core_error_in_causes(failure)) return std::move(*carried);
      if (auto refused = aws_errors::endpoint_refusal_error(failure)) return std::move(*refused);
      return CoreError::network("Could not reach the AWS endpoint. Check the network connection.");
    case FailureClass::Response:
      return CoreError::network("The AWS endpoint returned a response that could not be parsed.");
    case FailureClass::Service:
      if (auto refused = aws_errors::endpoint_refusal_error(failure)) return std::move(*refused);
      break;
  }
  std::string code;
  if (failure.code && !failure.code->empty()) {
    code = *failure.code;
  } else if (failure.response) {
    code = std::to_string(failure.response->status);
  }
  // Works on a copy because the context is const. The caller's region is replaced only if the
  // response has the bucket region header.
  aws_errors::S3ErrorContext scoped = context;
  if (failure.response) {
    if (auto region = failure.response->headers.get("x-amz-bucket-region")) scoped.region = region;
  }
  return aws_errors::map_s3_error_code(code, scoped);
}

}  // namespace qv::accounts
