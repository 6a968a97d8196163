// The transfer table and its listeners.
#pragma once

#include <cstddef>
#include <mutex>

namespace qv::transfer {

class TransferQueue {
 public:
  std::size_t size() const {
    std::lock_guard lock(mutex_);
    return size_;
  }

 private:
  mutable std::mutex mutex_;
  std::size_t size_ = 0;
};

}  // namespace qv::transfer
