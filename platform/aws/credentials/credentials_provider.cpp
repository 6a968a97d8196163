/*
 * Puts a cache in front of a credentials provider and offers the result as a plain source of keys.
 * resolve looks in the IdentityCache, takes the fetch lock on a miss, looks again, and only then
 * asks the provider. A short std::mutex guards the cached value and is not held across a
 * suspension; the async mutex is the one held during a fetch.
 */
#include "platform/aws/credentials/credentials_provider.h"

#include <atomic>
#include <mutex>

#include "base/async/async_mutex.h"

namespace qv::aws {
namespace detail {

// One partition's cached credentials. The async mutex makes a fetch single-flight: callers
// that arrive during a fetch wait for it and then find its result in the cache.
class IdentityCache {
 public:
  std::optional<ProvidedCredentials> fresh() const {
    std::lock_guard lock(mutex_);
    if (!cached_) return std::nullopt;
    // Credentials count as stale one margin before they expire, so a caller still has time to use
    // them. Without an expiry they stay fresh.
    if (cached_->expiry && *cached_->expiry - kCredentialsRefreshMargin <= std::chrono::system_clock::now()) {
      return std::nullopt;
    }
    return cached_;
  }
  void store(const ProvidedCredentials& credentials) {
    std::lock_guard lock(mutex_);
    cached_ = credentials;
  }
  async::AsyncMutex& fetch_lock() { return fetch_; }

 private:
  mutable std::mutex mutex_;
  std::optional<ProvidedCredentials> cached_;
  async::AsyncMutex fetch_;
};

}  // namespace detail

namespace {

// Relaxed order is enough, as the numbers only have to differ.
std::atomic<std::uint64_t> next_partition{1};

class StaticProvider final : public CredentialsProvider {
 public:
  explicit StaticProvider(ProvidedCredentials credentials) : credentials_(std::move(credentials)) {}
  boost::asio::awaitable<ProvideResult> provide_credentials() const override { co_return credentials_; }
  std::string debug_string() const override {
    return "StaticProvider { provider_name: " + credentials_.provider_name + " }";
  }

 private:
  ProvidedCredentials credentials_;
};

}  // namespace

SharedCredentialsProvider::SharedCredentialsProvider(std::shared_ptr<const CredentialsProvider> provider)
    : provider_(std::move(provider)),
      partition_(next_partition.fetch_add(1, std::memory_order_relaxed)),
      cache_(std::make_shared<detail::IdentityCache>()) {}

boost::asio::awaitable<ProvideResult> SharedCredentialsProvider::resolve() const {
  if (auto hit = cache_->fresh()) co_return std::move(*hit);
  // After the first suspension the code uses these local copies, not the members, so the handle
  // may be destroyed while a fetch runs.
  auto cache = cache_;
  auto provider = provider_;
  auto guard = co_await cache->fetch_lock().lock();
  if (!guard) {
    co_return std::unexpected(
        CredentialsFailure{"the credentials lookup was abandoned", nullptr, CredentialsFailure::Kind::Unhandled});
  }
  // If two callers both missed above, the second gets the lock after the first has stored its
  // result and returns here without a second fetch.
  if (auto hit = cache->fresh()) co_return std::move(*hit);
  auto result = co_await provider->provide_credentials();
  // A failure is not stored, so the next caller, including one waiting for the lock, asks the
  // provider again.
  if (result) cache->store(*result);
  co_return result;
}

namespace {

// Takes the handle by value so the coroutine frame owns it, whatever happens to the caller.
boost::asio::awaitable<std::expected<Credentials, CredentialsFailure>> resolve_keys(SharedCredentialsProvider handle) {
  auto resolved = co_await handle.resolve();
  if (!resolved) co_return std::unexpected(std::move(resolved.error()));
  co_return std::move(resolved->keys);
}

}  // namespace

CredentialsSource SharedCredentialsProvider::as_source() const {
  // The lambda holds its own handle, and so its share of the cache, which lets the source outlive
  // this object.
  return [handle = *this] { return resolve_keys(handle); };
}

std::shared_ptr<const CredentialsProvider> static_provider(ProvidedCredentials credentials) {
  return std::make_shared<StaticProvider>(std::move(credentials));
}

}  // namespace qv::aws
