// The provider of an IAM Identity Center account: the session's access token exchanged for the
// role credentials of one account and role through the portal's GetRoleCredentials.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <string>

#include "core/accounts/sso/sso_sessions.h"
#include "platform/aws/credentials/credentials_provider.h"
#include "platform/aws/s3/aws_request.h"

namespace qv::accounts {

class SsoCredentialsProvider final : public aws::CredentialsProvider {
 public:
  SsoCredentialsProvider(std::shared_ptr<SsoSessions> sessions, std::string start_url, std::string sso_region,
                         std::string account_id, std::string role_name);

  // sso_role_credentials: every failure is a CoreError carried as the failure's cause.
  boost::asio::awaitable<aws::ProvideResult> provide_credentials() const override;
  std::string debug_string() const override;

 private:
  std::shared_ptr<SsoSessions> sessions_;
  std::string start_url_;
  std::string sso_region_;
  std::string account_id_;
  std::string role_name_;
};

}  // namespace qv::accounts
