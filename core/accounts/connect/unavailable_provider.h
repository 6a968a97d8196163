// A provider that never yields credentials: every request fails with InvalidToken and a fixed
// message.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <string>

#include "platform/aws/credentials/credentials_provider.h"

namespace qv::accounts {

class UnavailableProvider final : public aws::CredentialsProvider {
 public:
  explicit UnavailableProvider(std::string message) : message_(std::move(message)) {}
  boost::asio::awaitable<aws::ProvideResult> provide_credentials() const override;
  std::string debug_string() const override { return "UnavailableProvider { message: \"" + message_ + "\" }"; }

 private:
  std::string message_;
};

}  // namespace qv::accounts
