// The global limit on running transfers, shared by queued and sync transfers.
#pragma once

#include <cstdint>
#include <mutex>

#include "base/async/semaphore.h"

namespace qv::transfer {

class TransferLimit {
 public:
  explicit TransferLimit(std::uint32_t limit) : limit_(limit), permits_(limit) {}

  std::uint32_t limit() const {
    std::lock_guard lock(mutex_);
    return limit_;
  }
  // Permits still owed back when the limit was lowered below the permits in use.
  std::uint32_t debt() const {
    std::lock_guard lock(mutex_);
    return debt_;
  }
  async::Semaphore& permits() { return permits_; }

 private:
  mutable std::mutex mutex_;
  std::uint32_t limit_;
  std::uint32_t debt_ = 0;
  async::Semaphore permits_;
};

}  // namespace qv::transfer
