// The only way to an IAM Identity Center client: a new one per operation, for the sign-in's
// region, at the endpoint override when one is configured. Neither carries AWS credentials.
#pragma once

#include <string>

#include "core/accounts/sso/sso_sessions.h"
#include "platform/aws/s3/aws_request.h"

namespace qv::accounts {

aws::AwsClient sso_oidc_client(const SsoSessions& sessions, std::string sso_region);
aws::AwsClient sso_portal_client(const SsoSessions& sessions, std::string sso_region);

}  // namespace qv::accounts
