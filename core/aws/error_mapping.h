// Every failed storage request becomes exactly one CoreError with a fixed user text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/errors/core_error.h"
#include "platform/aws/s3/aws_failure.h"
#include "platform/aws/s3/retry_after.h"

namespace qv::aws_errors {

struct S3ErrorContext {
  std::optional<std::string_view> bucket;
  std::optional<std::string_view> key;
  std::optional<std::string_view> region;
};

// A CoreError that travelled inside a failure's cause chain (a credentials provider's MFA
// request, an account mismatch) and must reach the caller unchanged.
class CoreErrorCause final : public aws::FailureCause {
 public:
  explicit CoreErrorCause(CoreError error, std::shared_ptr<const aws::FailureCause> next = nullptr)
      : error_(std::move(error)), next_(std::move(next)) {}
  const CoreError& error() const { return error_; }
  std::string describe() const override { return core_error_display(error_); }
  std::shared_ptr<const aws::FailureCause> next() const override { return next_; }

 private:
  CoreError error_;
  std::shared_ptr<const aws::FailureCause> next_;
};

// The first CoreError among the 15 causes beneath the failure.
std::optional<CoreError> core_error_in_causes(const aws::AwsFailure& failure);

CoreError map_s3_sdk_error(std::string_view operation, const aws::AwsFailure& failure, const S3ErrorContext& context);
CoreError map_s3_error_code(std::string_view code, const S3ErrorContext& context);
CoreError map_s3_http_status(std::uint16_t status, const S3ErrorContext& context,
                             std::optional<std::uint64_t> retry_after_ms);

// "retry-after" is read by the AWS layer's one reader.
using aws::parse_retry_after;

}  // namespace qv::aws_errors
