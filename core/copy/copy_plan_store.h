// Planned copies, kept in memory until executed or expired.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/errors/core_error.h"
#include "core/s3/s3_clients.h"

namespace qv::copy {

// Declaration order is the wire order.
enum class CopyOperation : std::uint8_t { Copy, Move };
enum class CopyRoute : std::uint8_t { ServerSide, ViaThisComputer };

inline std::string_view copy_operation_name(CopyOperation operation) {
  return operation == CopyOperation::Move ? "Move" : "Copy";
}
inline std::string_view copy_route_name(CopyRoute route) {
  return route == CopyRoute::ViaThisComputer ? "ViaThisComputer" : "ServerSide";
}

struct PlannedCopyObject {
  std::string source_key;
  std::string destination_key;
  std::uint64_t size = 0;
  bool operator==(const PlannedCopyObject&) const = default;
};

struct CopySide {
  std::string account_context_id;
  std::string region;
  std::string bucket;
  bool operator==(const CopySide&) const = default;
};

struct StoredCopyPlan {
  std::string copy_plan_id;
  CopySide source;
  CopySide destination;
  // Ascending byte order of the source keys.
  std::vector<PlannedCopyObject> objects;
  std::int64_t expires_at = 0;  // Unix milliseconds
  CopyOperation operation = CopyOperation::Copy;
  CopyRoute route = CopyRoute::ServerSide;
  bool operator==(const StoredCopyPlan&) const = default;
};

inline CoreError plan_no_longer_valid() {
  return CoreError::invalid_input("copyPlanId",
                                  "This copy plan is no longer valid. Review the selection and try again.");
}

class CopyPlanStore {
 public:
  // Stores the plan under its id, replacing any plan of that id.
  void insert(StoredCopyPlan plan) {
    std::lock_guard lock(mutex_);
    std::string id = plan.copy_plan_id;
    plans_.insert_or_assign(std::move(id), std::move(plan));
  }

  // Drops every plan whose expiry is at or before `now_ms`.
  void prune(std::int64_t now_ms) {
    std::lock_guard lock(mutex_);
    std::erase_if(plans_, [now_ms](const auto& entry) { return entry.second.expires_at <= now_ms; });
  }

  // Takes the plan out for good, or refuses: unknown or expired at `now_ms` (an expired plan is
  // dropped), or a move without confirmation (the plan stays for a confirmed retry).
  std::expected<StoredCopyPlan, CoreError> take(std::string_view copy_plan_id, bool move_confirmed,
                                                std::int64_t now_ms) {
    std::lock_guard lock(mutex_);
    auto it = plans_.find(copy_plan_id);
    if (it == plans_.end()) return std::unexpected(plan_no_longer_valid());
    if (it->second.expires_at <= now_ms) {
      plans_.erase(it);
      return std::unexpected(plan_no_longer_valid());
    }
    if (it->second.operation == CopyOperation::Move && !move_confirmed) {
      return std::unexpected(CoreError::invalid_input(
          "moveConfirmed", "Moving objects deletes the originals, so it needs explicit confirmation."));
    }
    StoredCopyPlan plan = std::move(it->second);
    plans_.erase(it);
    return plan;
  }

  std::size_t size() const {
    std::lock_guard lock(mutex_);
    return plans_.size();
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::string, StoredCopyPlan, std::less<>> plans_;
};

struct CopyServices {
  std::uint64_t object_cap = 100000;
  std::shared_ptr<s3::S3Clients> clients;
  std::shared_ptr<CopyPlanStore> plans;
  std::chrono::milliseconds plan_lifetime{600000};
};

}  // namespace qv::copy
