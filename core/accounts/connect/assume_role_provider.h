// The provider of an AssumeRole account: STS AssumeRole over the source account's credentials,
// with the external id and, from the account's MFA slot, a one-time code.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/accounts/connect/sts_factory.h"
#include "core/accounts/registry/mfa_slot.h"
#include "platform/aws/credentials/credentials_provider.h"

namespace qv::accounts {

struct MfaConfig {
  std::string context_id;  // the AssumeRole account itself
  std::string serial;
  std::shared_ptr<MfaSlot> slot;
};

struct AssumeRoleSettings {
  aws::SharedCredentialsProvider source;  // the source account's pinned provider
  StsFactory sts;
  std::string role_arn;
  std::string role_session_name;
  std::uint32_t duration_seconds = 3600;
  std::optional<std::string> external_id;  // a secret: wiped when the provider goes
  std::optional<MfaConfig> mfa;
};

class AssumeRoleProvider final : public aws::CredentialsProvider {
 public:
  explicit AssumeRoleProvider(AssumeRoleSettings settings) : settings_(std::move(settings)) {}
  AssumeRoleProvider(const AssumeRoleProvider&) = delete;
  AssumeRoleProvider& operator=(const AssumeRoleProvider&) = delete;
  ~AssumeRoleProvider() override;

  // assume_role_credentials: every failure is a CoreError carried as the failure's cause.
  boost::asio::awaitable<aws::ProvideResult> provide_credentials() const override;
  // Never shows the external id or a waiting code.
  std::string debug_string() const override;

 private:
  AssumeRoleSettings settings_;
};

}  // namespace qv::accounts
