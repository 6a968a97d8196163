// The running listings, by listingId, with their cancel tokens.
#pragma once

#include <map>
#include <mutex>
#include <string>

#include "core/async/cancellation_token.h"

namespace qv::browse {

class ListingRegistry {
 public:
  std::size_t size() const {
    std::lock_guard lock(mutex_);
    return listings_.size();
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::string, async::CancellationToken, std::less<>> listings_;
};

}  // namespace qv::browse
