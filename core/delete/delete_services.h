// Planned deletes and the cancel tokens of running ones.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "base/async/cancellation_token.h"
#include "core/browse/s3_clients.h"

namespace qv::del {

struct DeletePlan {};

class DeletePlanStore {
 public:
  explicit DeletePlanStore(std::chrono::milliseconds lifetime) : lifetime_(lifetime) {}
  std::chrono::milliseconds lifetime() const { return lifetime_; }
  std::size_t size() const {
    std::lock_guard lock(mutex_);
    return plans_.size();
  }

 private:
  std::chrono::milliseconds lifetime_;
  mutable std::mutex mutex_;
  std::map<std::string, DeletePlan, std::less<>> plans_;
};

class RunningDeletes {
 public:
  std::size_t size() const {
    std::lock_guard lock(mutex_);
    return running_.size();
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::string, async::CancellationToken, std::less<>> running_;
};

struct DeleteServices {
  std::shared_ptr<browse::S3Clients> clients;
  std::shared_ptr<DeletePlanStore> plans;
  std::shared_ptr<RunningDeletes> running;
  std::atomic<std::uint64_t> counter{0};
};

}  // namespace qv::del
