// The running object and deleted-object listings, by listingId, with their cancel tokens.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "base/async/notify.h"

namespace qv::browse {

// Shared by the registry, the listing task and the cancel command. A wake-up given while
// nobody waits stays pending, so the next wait ends at once.
struct ListingCancel {
  std::atomic<bool> cancelled{false};
  async::Notify wake;

  void cancel() {
    cancelled.store(true);
    wake.notify_one();
  }
};

class ListingRegistry {
 public:
  // A new token under the id; an older entry under the same id is replaced.
  std::shared_ptr<ListingCancel> register_listing(const std::string& listing_id);
  void unregister_listing(std::string_view listing_id);
  // The token of a running listing, or null.
  std::shared_ptr<ListingCancel> find(std::string_view listing_id) const;
  std::size_t size() const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::shared_ptr<ListingCancel>, std::less<>> listings_;
};

// "lst-<wall-clock nanoseconds>-<counter>"; the counter is taken and incremented atomically.
std::string new_listing_id(std::atomic<std::uint64_t>& counter);

// Sets the flag and wakes the listing's wait; an unknown or finished id changes nothing.
void cancel_listing(ListingRegistry& registry, std::string_view listing_id);

}  // namespace qv::browse
