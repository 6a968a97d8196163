/*
 * Holds planned deletes until they are executed and the cancel controls of deletes in progress,
 * each kind in a map behind its own mutex. A plan goes in through insert and comes out through
 * take, which hands it over once, after the expiry and the phrase have been checked. Expiry times
 * and the checks against them read the same clock.
 */
#include "core/delete/delete_services.h"

#include "base/async/clock.h"
#include "base/numeric/saturating.h"
#include "core/transfer/control/transfer_control.h"

namespace qv::del {

CoreError plan_gone_error() {
  return CoreError::invalid_input("deletePlanId",
                                  "This delete plan is no longer valid. Review the selection and try again.");
}

DeletePlanStore::DeletePlanStore(std::chrono::milliseconds lifetime)
    : DeletePlanStore(lifetime, std::make_shared<async::SystemClock>()) {}

DeletePlanStore::DeletePlanStore(std::chrono::milliseconds lifetime, std::shared_ptr<const async::Clock> clock)
    : lifetime_(lifetime), clock_(std::move(clock)) {}

std::int64_t DeletePlanStore::now_ms() const { return clock_->unix_now_ms(); }

std::int64_t DeletePlanStore::expiry_from_now() const {
  // A negative lifetime counts as 0, which gives a plan that has already expired when it is
  // stored.
  const std::int64_t span = std::max<std::int64_t>(0, lifetime_.count());
  return numeric::saturating_add(now_ms(), span);
}

void DeletePlanStore::insert(PlannedDelete plan) {
  std::lock_guard lock(mutex_);
  const std::int64_t now = now_ms();
  std::erase_if(plans_, [now](const auto& entry) { return entry.second.expires_at <= now; });
  // The id is copied first because the plan, which owns it, is moved into the map in the next
  // statement.
  std::string id = plan.delete_plan_id;
  plans_.insert_or_assign(std::move(id), std::move(plan));
}

std::expected<PlannedDelete, CoreError> DeletePlanStore::take(std::string_view delete_plan_id,
                                                              const std::optional<std::string>& confirmation) {
  std::lock_guard lock(mutex_);
  auto it = plans_.find(delete_plan_id);
  if (it == plans_.end()) return std::unexpected(plan_gone_error());
  // Expiry is tested before the phrase, so a late attempt with wrong text gets the plan-gone
  // error. A plan that expires exactly now counts as expired, as it does in insert.
  if (it->second.expires_at <= now_ms()) {
    plans_.erase(it);
    return std::unexpected(plan_gone_error());
  }
  // Compared byte for byte: the phrase is what the user was shown.
  if (const auto& phrase = it->second.confirmation_phrase; phrase && (!confirmation || *confirmation != *phrase))
    return std::unexpected(
        CoreError::invalid_input("confirmation", "Type \"" + *phrase + "\" to confirm this delete."));
  // Moving out and erasing under one lock means that of two simultaneous takes only one gets the
  // plan.
  PlannedDelete plan = std::move(it->second);
  plans_.erase(it);
  return plan;
}

std::size_t DeletePlanStore::size() const {
  std::lock_guard lock(mutex_);
  return plans_.size();
}

void RunningDeletes::insert(std::string delete_id, std::shared_ptr<transfer::TransferControl> control) {
  std::lock_guard lock(mutex_);
  running_.insert_or_assign(std::move(delete_id), std::move(control));
}

std::shared_ptr<transfer::TransferControl> RunningDeletes::remove(std::string_view delete_id) {
  std::lock_guard lock(mutex_);
  auto it = running_.find(delete_id);
  if (it == running_.end()) return nullptr;
  // Taken out before the erase destroys the entry, so the caller receives the map's share of the
  // control.
  auto control = std::move(it->second);
  running_.erase(it);
  return control;
}

std::size_t RunningDeletes::size() const {
  std::lock_guard lock(mutex_);
  return running_.size();
}

// Sets only the clock; clients, plans and running start out null and must be assigned before use.
DeleteServices::DeleteServices() : clock(std::make_shared<async::SystemClock>()) {}

}  // namespace qv::del
