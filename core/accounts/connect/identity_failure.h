// The CoreError of a failed identity request (STS GetCallerIdentity or AssumeRole, or connect's
// ListBuckets check).
#pragma once

#include "core/errors/core_error.h"
#include "platform/aws/s3/aws_failure.h"

namespace qv::accounts {

// A CoreError a credentials provider raised beneath the request is passed on unchanged.
CoreError map_sts_failure(const aws::AwsFailure& failure);

}  // namespace qv::accounts
