// The CoreError of a failed AWS call other than an S3 call (STS, IAM Identity Center).
#pragma once

#include "core/aws/error_mapping.h"
#include "core/errors/core_error.h"
#include "platform/aws/s3/aws_failure.h"

namespace qv::accounts {

// A CoreError raised beneath the request (a credentials provider's) is passed on unchanged; a
// service error goes through the S3 code table, by its code or else its HTTP status.
CoreError map_aws_sdk_error(const aws::AwsFailure& failure, const aws_errors::S3ErrorContext& context);

}  // namespace qv::accounts
