// Credentials providers and the shared handle through which every client of one account
// reaches them. Each handle carries an identity cache of its own (its partition): copies of a
// handle share provider and cache, a new handle starts empty.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "platform/aws/s3/aws_request_credentials.h"

namespace qv::aws {

// The credentials value a provider hands out.
struct ProvidedCredentials {
  Credentials keys;
  std::optional<std::chrono::system_clock::time_point> expiry;  // none: never expires
  std::string provider_name;
};

using ProvideResult = std::expected<ProvidedCredentials, CredentialsFailure>;

class CredentialsProvider {
 public:
  virtual ~CredentialsProvider() = default;
  virtual boost::asio::awaitable<ProvideResult> provide_credentials() const = 0;
  // For logs and diagnostics only; never shows a secret.
  virtual std::string debug_string() const = 0;
};

namespace detail {
class IdentityCache;
}

class SharedCredentialsProvider {
 public:
  // A new handle: the next partition number and an empty cache.
  explicit SharedCredentialsProvider(std::shared_ptr<const CredentialsProvider> provider);

  std::uint64_t partition() const noexcept { return partition_; }
  const CredentialsProvider& provider() const noexcept { return *provider_; }
  const std::shared_ptr<const CredentialsProvider>& provider_ptr() const noexcept { return provider_; }

  // Cached credentials while they are valid for more than the refresh margin; otherwise one
  // call of the provider that concurrent callers wait for. Failures are never cached.
  boost::asio::awaitable<ProvideResult> resolve() const;

  // The handle as a request signer's source (through the cache).
  CredentialsSource as_source() const;

 private:
  std::shared_ptr<const CredentialsProvider> provider_;
  std::uint64_t partition_;
  std::shared_ptr<detail::IdentityCache> cache_;
};

// Credentials this close to their expiry are fetched again.
inline constexpr std::chrono::seconds kCredentialsRefreshMargin{10};

// A provider that always answers with the same credentials value.
std::shared_ptr<const CredentialsProvider> static_provider(ProvidedCredentials credentials);

}  // namespace qv::aws
