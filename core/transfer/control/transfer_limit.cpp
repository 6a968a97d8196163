/*
 * Decides when a transfer may run: it needs a permit from its account and one from the global
 * limit, and holds both in its slot until it ends. Shrinking the limit cannot recall permits in
 * use, so the shortfall is kept as debt and paid off in give_back as slots end. A caller waits for
 * a slot either as a coroutine or through a callback; both ways build the same Held, whose
 * destructor returns the permits.
 */
#include "core/transfer/control/transfer_limit.h"

#include <algorithm>

#include "core/log/log.h"

namespace qv::transfer {

TransferLimit::TransferLimit(std::uint64_t limit) : limit_(limit), permits_(limit) {}

std::uint64_t TransferLimit::limit() const {
  std::lock_guard lock(mutex_);
  return limit_;
}

std::uint64_t TransferLimit::debt() const {
  std::lock_guard lock(mutex_);
  return debt_;
}

void TransferLimit::give_back(async::Semaphore::Permit permit) {
  if (permit.count() == 0) return;
  {
    std::lock_guard lock(mutex_);
    if (debt_ > 0) {
      --debt_;
      // A forgotten permit does not go back to the semaphore, which is how one unit of debt is
      // paid.
      permit.forget();
      return;
    }
  }
  // Outside the lock: the release can resume a waiting task on this very thread, and that
  // task's slot may come back here before the release returns.
  permit.release();
}

void resize_transfer_limit(TransferLimit& limit, std::uint64_t new_limit) {
  const std::uint64_t wanted = std::max<std::uint64_t>(new_limit, 1);
  std::lock_guard lock(limit.mutex_);
  if (wanted == limit.limit_) return;
  if (wanted > limit.limit_) {
    // Growth cancels debt before it adds permits: at limit 3 with debt 2, a change to 8 grows by
    // 5, clears the 2 and adds only 3.
    const std::uint64_t grow = wanted - limit.limit_;
    const std::uint64_t repay = std::min(limit.debt_, grow);
    limit.debt_ -= repay;
    if (grow > repay) limit.permits_.add_permits(grow - repay);
  } else {
    // Free permits go first: from 8 to 3 with 6 in use, 5 are wanted, the 2 free ones are taken
    // and 3 become debt.
    const std::uint64_t shrink = limit.limit_ - wanted;
    const std::uint64_t taken = limit.permits_.forget_permits(shrink);
    limit.debt_ += shrink - taken;
  }
  QV_INFO("quorvane_core::transfer::limit", "resized the global transfer limit", log::field("limit", wanted),
          log::field("debt", limit.debt_));
  limit.limit_ = wanted;
}

std::shared_ptr<async::Semaphore> AccountLimits::semaphore_for(std::string_view account_context_id) {
  std::lock_guard lock(mutex_);
  auto [it, inserted] = semaphores_.try_emplace(std::string(account_context_id));
  // At least one permit, since an account with none could never start a transfer.
  if (inserted) it->second = std::make_shared<async::Semaphore>(std::max<std::uint64_t>(per_account_, 1));
  return it->second;
}

std::shared_ptr<async::Semaphore> account_transfer_semaphore(AccountLimits& limits,
                                                             std::string_view account_context_id) {
  return limits.semaphore_for(account_context_id);
}

TransferSlot::Held::~Held() {
  account_.release();
  // A moved-from Held has an empty limit_, so only the last owner returns the global permit.
  if (limit_) limit_->give_back(std::move(global_));
}

boost::asio::awaitable<bool> acquire_transfer_slot(TransferSlot& slot) {
  if (slot.held) co_return true;
  auto account = co_await slot.account->acquire();
  if (!account) co_return false;
  // The account permit is kept while waiting here, and given back if this wait fails.
  auto global = co_await slot.limit->permits().acquire();
  if (!global) co_return false;
  slot.held.emplace(std::move(*account), std::move(*global), slot.limit);
  co_return true;
}

void acquire_transfer_slot_then(TransferSlot slot, boost::asio::any_io_executor executor,
                                std::move_only_function<void(TransferSlot)> done) {
  // Copied out first, because the slot itself is moved into the callback passed to this
  // semaphore's own call.
  auto account = slot.account;
  account->acquire_then(1, executor,
                        [slot = std::move(slot), executor, done = std::move(done)](auto account_permit) mutable {
                          if (!account_permit) return;
                          auto limit = slot.limit;
                          limit->permits().acquire_then(
                              1, executor,
                              [slot = std::move(slot), account_permit = std::move(*account_permit),
                               done = std::move(done)](auto global_permit) mutable {
                                if (!global_permit) return;  // the account's permit goes back with this function
                                slot.held.emplace(std::move(account_permit), std::move(*global_permit), slot.limit);
                                done(std::move(slot));
                              });
                        });
}

void release_transfer_slot(TransferSlot& slot) { slot.held.reset(); }

}  // namespace qv::transfer
