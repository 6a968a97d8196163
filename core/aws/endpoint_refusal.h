// The texts of failures that concern the endpoint itself (its certificate, a redirect), which
// name the host the user has to look at.
#pragma once

#include <optional>

#include "core/errors/core_error.h"
#include "platform/aws/s3/aws_failure.h"

namespace qv::aws_errors {

// None when the failure says nothing about the endpoint.
std::optional<CoreError> endpoint_refusal_error(const aws::AwsFailure& failure);

}  // namespace qv::aws_errors
