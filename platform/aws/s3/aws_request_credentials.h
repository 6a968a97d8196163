// The credentials a request is signed with, drawn from a source the caller provides.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "platform/aws/s3/aws_failure.h"

namespace qv::aws {

struct Credentials {
  std::string access_key_id;
  std::string secret_access_key;
  std::string session_token;  // empty: long-term keys
  Credentials() = default;
  Credentials(std::string id, std::string secret, std::string token = {})
      : access_key_id(std::move(id)), secret_access_key(std::move(secret)), session_token(std::move(token)) {}
  Credentials(const Credentials&) = default;
  Credentials(Credentials&&) noexcept = default;
  Credentials& operator=(const Credentials&) = default;
  Credentials& operator=(Credentials&&) noexcept = default;
  ~Credentials();
};

// Why no credentials could be had; `cause` travels unchanged into the request's failure.
struct CredentialsFailure {
  enum class Kind {
    NotLoaded,             // no provider had credentials
    ProviderTimedOut,      // the provider did not answer in time
    InvalidConfiguration,  // the configuration names something unusable
    ProviderError,         // the provider failed (the cause says why)
    Unhandled,             // anything else
  };
  std::string message;
  std::shared_ptr<const FailureCause> cause;
  Kind kind = Kind::ProviderError;
};

// Asked once per attempt; a provider keeps its own cache.
using CredentialsSource = std::function<boost::asio::awaitable<std::expected<Credentials, CredentialsFailure>>()>;

// A source that always answers the same keys.
CredentialsSource static_credentials(Credentials credentials);

}  // namespace qv::aws
