// How many transfers run at once: one global limit that can be resized while transfers run,
// one limit per account, and the slot a transfer holds while it may run.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/async/semaphore.h"

namespace qv::transfer {

inline constexpr std::uint64_t kTransferLimit = 8;
inline constexpr std::uint64_t kPerAccountLimit = 4;

// Permits handed out plus free permits always equal limit + debt.
class TransferLimit {
 public:
  explicit TransferLimit(std::uint64_t limit = kTransferLimit);
  TransferLimit(const TransferLimit&) = delete;
  TransferLimit& operator=(const TransferLimit&) = delete;

  std::uint64_t limit() const;
  // Permits still to withdraw as they come back, after a shrink below the permits in use.
  std::uint64_t debt() const;
  async::Semaphore& permits() { return permits_; }

  // A held global permit coming back: withdrawn while there is debt, else freed.
  void give_back(async::Semaphore::Permit permit);

 private:
  friend void resize_transfer_limit(TransferLimit& limit, std::uint64_t new_limit);
  mutable std::mutex mutex_;  // guards limit_ and debt_; never held across a wait
  std::uint64_t limit_;
  std::uint64_t debt_ = 0;
  async::Semaphore permits_;
};

// Changes the limit at run time; 0 counts as 1. Running transfers keep their permits.
void resize_transfer_limit(TransferLimit& limit, std::uint64_t new_limit);

// One semaphore per account, made on first use and kept for the life of the core.
class AccountLimits {
 public:
  explicit AccountLimits(std::uint64_t per_account = kPerAccountLimit) : per_account_(per_account) {}
  std::shared_ptr<async::Semaphore> semaphore_for(std::string_view account_context_id);

 private:
  std::uint64_t per_account_;
  std::mutex mutex_;
  std::unordered_map<std::string, std::shared_ptr<async::Semaphore>> semaphores_;
};

std::shared_ptr<async::Semaphore> account_transfer_semaphore(AccountLimits& limits,
                                                             std::string_view account_context_id);

// What a transfer holds while it may run. Dropping `held` gives the account permit back, then
// the global one by the debt rule.
struct TransferSlot {
  class Held {
   public:
    Held(async::Semaphore::Permit account, async::Semaphore::Permit global, std::shared_ptr<TransferLimit> limit)
        : account_(std::move(account)), global_(std::move(global)), limit_(std::move(limit)) {}
    Held(Held&&) noexcept = default;
    Held& operator=(Held&&) = delete;
    ~Held();

   private:
    async::Semaphore::Permit account_;
    async::Semaphore::Permit global_;
    std::shared_ptr<TransferLimit> limit_;
  };

  std::shared_ptr<async::Semaphore> account;
  std::shared_ptr<TransferLimit> limit;
  std::optional<Held> held;
};

// True once the slot is held (at once when it already is); false when a semaphore was closed
// or the wait was abandoned. The account permit is always taken before the global one.
boost::asio::awaitable<bool> acquire_transfer_slot(TransferSlot& slot);
// The same wait for a function: `done` runs on `executor` with the slot held, or is dropped
// when a semaphore was closed.
void acquire_transfer_slot_then(TransferSlot slot, boost::asio::any_io_executor executor,
                                std::move_only_function<void(TransferSlot)> done);
void release_transfer_slot(TransferSlot& slot);

}  // namespace qv::transfer
