/*
 * Maps identity failures with the general AWS mapping, adding no context of its own.
 */
#include "core/accounts/connect/identity_failure.h"

#include "core/accounts/model/aws_call_failure.h"

namespace qv::accounts {

CoreError map_sts_failure(const aws::AwsFailure& failure) { return map_aws_sdk_error(failure, {}); }

}  // namespace qv::accounts
