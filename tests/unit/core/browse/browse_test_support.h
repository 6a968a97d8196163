// Shared pieces of the browsing tests: a small account side, an event recorder and a runtime.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/async/runtime.h"
#include "core/accounts/registry/account_directory.h"
#include "core/browse/listing_events.h"
#include "core/browse/object_listing.h"
#include "core/s3/s3_clients.h"
#include "platform/aws/credentials/credentials_provider.h"

namespace qv::browse::test {

using namespace std::chrono_literals;

// Accounts as the account side publishes them: static keys against a loopback endpoint.
class TestDirectory final : public accounts::AccountDirectory {
 public:
  void add(const std::string& id, const std::string& endpoint, const std::string& access_key,
           const std::string& secret_key, std::string region = "us-east-1") {
    aws::ProvidedCredentials creds{aws::Credentials(access_key, secret_key), std::nullopt, "static"};
    accounts::AccountConnection c;
    c.account_context_id = id;
    c.region = std::move(region);
    c.endpoint_url = endpoint;
    c.force_path_style = true;
    c.provider = aws::SharedCredentialsProvider(aws::static_provider(std::move(creds)));
    c.generation = next_generation_++;
    std::lock_guard lock(mutex_);
    connections_.insert_or_assign(id, std::move(c));
  }
  // A new provider for the account: what a reconnect does.
  void reconnect(const std::string& id) {
    std::lock_guard lock(mutex_);
    connections_.at(id).generation = next_generation_++;
  }
  std::expected<accounts::AccountConnection, CoreError> resolve_account_context(std::string_view id) const override {
    std::lock_guard lock(mutex_);
    auto it = connections_.find(std::string(id));
    if (it == connections_.end())
      return std::unexpected(CoreError::unknown_account_context(
          std::string(id), "That account is not configured. Reload the account list."));
    return it->second;
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::string, accounts::AccountConnection> connections_;
  std::uint64_t next_generation_ = 1;
};

// Collects a stream's event texts; can refuse sends after a number of them.
class EventLog {
 public:
  explicit EventLog(std::size_t accept = SIZE_MAX) { state_->accept = accept; }

  EventSink sink() {
    auto self = state_;
    return [self](std::string json) {
      std::lock_guard lock(self->mutex);
      if (self->texts.size() >= self->accept) {
        ++self->refused;
        self->changed.notify_all();
        return false;
      }
      self->texts.push_back(std::move(json));
      self->changed.notify_all();
      return true;
    };
  }
  // Waits for a Done or Failed event (or a refused send); the texts so far.
  std::vector<nlohmann::json> wait_final(std::chrono::seconds limit = 60s) {
    std::unique_lock lock(state_->mutex);
    state_->changed.wait_for(lock, limit, [&] { return state_->refused > 0 || has_final(); });
    return parsed();
  }
  std::vector<nlohmann::json> events() {
    std::lock_guard lock(state_->mutex);
    return parsed();
  }
  std::vector<std::string> texts() {
    std::lock_guard lock(state_->mutex);
    return state_->texts;
  }
  std::size_t refused() {
    std::lock_guard lock(state_->mutex);
    return state_->refused;
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> texts;
    std::size_t accept = SIZE_MAX;
    std::size_t refused = 0;
  };
  bool has_final() const {
    for (const auto& t : state_->texts) {
      if (t.starts_with("{\"event\":\"Done\"") || t.starts_with("{\"event\":\"Failed\"")) return true;
    }
    return false;
  }
  std::vector<nlohmann::json> parsed() const {
    std::vector<nlohmann::json> out;
    for (const auto& t : state_->texts) out.push_back(nlohmann::json::parse(t));
    return out;
  }
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

// A runtime, the account side and the cache over it, and the listing registry.
struct BrowseHarness {
  BrowseHarness() {
    for (const char* v : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
      ::unsetenv(v);
    ::setenv("AWS_EC2_METADATA_DISABLED", "true", 1);
    clients->attach_runtime(runtime.executor());
  }
  ~BrowseHarness() {
    // Clients and their HTTP transport go before the runtime that drives them.
    clients.reset();
    runtime.stop();
  }
  template <class T>
  T run(boost::asio::awaitable<T> task) {
    auto out = runtime.block_on(std::move(task));
    EXPECT_TRUE(out.has_value());
    return std::move(*out);
  }
  ListingServices services() { return {clients, registry, &counter}; }

  async::Runtime runtime{2};
  std::shared_ptr<TestDirectory> directory = std::make_shared<TestDirectory>();
  std::shared_ptr<s3::S3Clients> clients = std::make_shared<s3::S3Clients>(directory);
  std::shared_ptr<ListingRegistry> registry = std::make_shared<ListingRegistry>();
  std::atomic<std::uint64_t> counter{0};
};

}  // namespace qv::browse::test
