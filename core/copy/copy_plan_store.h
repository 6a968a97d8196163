// Planned copies, kept in memory until executed or expired.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "core/browse/s3_clients.h"

namespace qv::copy {

struct CopyPlan {};

class CopyPlanStore {
 public:
  std::size_t size() const {
    std::lock_guard lock(mutex_);
    return plans_.size();
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::string, CopyPlan, std::less<>> plans_;
};

struct CopyServices {
  std::uint64_t object_cap = 100000;
  std::shared_ptr<browse::S3Clients> clients;
  std::shared_ptr<CopyPlanStore> plans;
  std::chrono::milliseconds plan_lifetime{600000};
};

}  // namespace qv::copy
