// Planned deletes, the cancel controls of running ones, and what both sides share.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/delete/delete_types.h"
#include "core/errors/core_error.h"
#include "core/s3/s3_clients.h"

namespace qv::async {
class Clock;
}
namespace qv::transfer {
struct TransferControl;
}

namespace qv::del {

// "This delete plan is no longer valid. Review the selection and try again." on "deletePlanId".
CoreError plan_gone_error();

// Plans by id under one mutex, held only for an insert or a take.
class DeletePlanStore {
 public:
  explicit DeletePlanStore(std::chrono::milliseconds lifetime);
  DeletePlanStore(std::chrono::milliseconds lifetime, std::shared_ptr<const async::Clock> clock);

  std::chrono::milliseconds lifetime() const { return lifetime_; }
  std::int64_t now_ms() const;
  // Now plus the lifetime, held at the largest value.
  std::int64_t expiry_from_now() const;

  // Prunes every plan whose expiry is not after now, then stores (or replaces) this one.
  void insert(PlannedDelete plan);
  // The one way out: an unknown or expired plan is gone (an expired one is dropped); a wrong
  // confirmation leaves the plan stored; otherwise it is removed and returned.
  std::expected<PlannedDelete, CoreError> take(std::string_view delete_plan_id,
                                               const std::optional<std::string>& confirmation);
  std::size_t size() const;

 private:
  std::chrono::milliseconds lifetime_;
  std::shared_ptr<const async::Clock> clock_;
  mutable std::mutex mutex_;
  std::map<std::string, PlannedDelete, std::less<>> plans_;
};

// Running deletes by id, each with its cancel control.
class RunningDeletes {
 public:
  void insert(std::string delete_id, std::shared_ptr<transfer::TransferControl> control);
  // The entry's control, none when the id is not running; the entry is gone afterwards.
  std::shared_ptr<transfer::TransferControl> remove(std::string_view delete_id);
  std::size_t size() const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::shared_ptr<transfer::TransferControl>, std::less<>> running_;
};

struct DeleteServices {
  DeleteServices();
  std::shared_ptr<s3::S3Clients> clients;
  std::shared_ptr<DeletePlanStore> plans;
  std::shared_ptr<RunningDeletes> running;
  std::atomic<std::uint64_t> counter{0};
  // Waits between attempts of a batch and the time in each deleteId.
  std::shared_ptr<async::Clock> clock;
};

}  // namespace qv::del
