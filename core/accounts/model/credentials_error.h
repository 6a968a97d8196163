// How a CoreError travels through the AWS client's credentials failures, and how a failed
// credentials lookup becomes a CoreError again.
#pragma once

#include <memory>
#include <optional>

#include "core/errors/core_error.h"
#include "platform/aws/s3/aws_request_credentials.h"

namespace qv::accounts {

// A provider-error failure whose cause is `error`, for callers to find unchanged.
aws::CredentialsFailure credentials_failure_from(CoreError error);

// The first CoreError among `cause` and the causes beneath it, `limit` causes in all.
std::optional<CoreError> core_error_in_cause_chain(std::shared_ptr<const aws::FailureCause> cause, int limit = 15);

// A CoreError among the failure's 15 causes, unchanged; otherwise one by the failure's kind.
CoreError credentials_error_to_core_error(const aws::CredentialsFailure& failure);

}  // namespace qv::accounts
