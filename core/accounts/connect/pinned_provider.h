// The provider every account's credentials pass through: new credentials of a pinned account
// are confirmed with STS before they are used, and another AWS account disables the pin.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <array>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "core/accounts/connect/sts_factory.h"
#include "core/accounts/model/account_types.h"
#include "platform/aws/credentials/credentials_provider.h"

namespace qv::accounts {

using CredentialsFingerprint = std::array<std::uint8_t, 32>;

// SHA-256 of the access key id, then 1 and the session token, or 0 without one. The secret
// key does not enter it.
CredentialsFingerprint credentials_fingerprint(const aws::Credentials& credentials);

class PinnedCredentialsProvider final : public aws::CredentialsProvider {
 public:
  PinnedCredentialsProvider(aws::SharedCredentialsProvider inner, AccountPin pin, StsFactory sts);

  boost::asio::awaitable<aws::ProvideResult> provide_credentials() const override;
  std::string debug_string() const override;

 private:
  bool already_verified(const CredentialsFingerprint& fingerprint) const;

  aws::SharedCredentialsProvider inner_;
  AccountPin pin_;
  StsFactory sts_;
  mutable std::mutex verified_mutex_;
  mutable std::optional<CredentialsFingerprint> verified_;
};

// A new handle (fresh cache partition) over a PinnedCredentialsProvider around `inner`.
aws::SharedCredentialsProvider wrap_pinned_provider(aws::SharedCredentialsProvider inner, AccountPin pin,
                                                    StsFactory sts);

}  // namespace qv::accounts
