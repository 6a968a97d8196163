// The running object and deleted-object listings, by listingId, with their cancel tokens.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/async/cancellation_token.h"

namespace qv::browse {

// The token is shared by the registry, the listing task and the cancel command.
class ListingRegistry {
 public:
  // A new token under the id; an older entry under the same id is replaced.
  async::CancellationToken register_listing(const std::string& listing_id);
  void unregister_listing(std::string_view listing_id);
  // The token of a running listing, or none.
  std::optional<async::CancellationToken> find(std::string_view listing_id) const;
  std::size_t size() const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, async::CancellationToken, std::less<>> listings_;
};

// "lst-<wall-clock nanoseconds>-<counter>"; the counter is taken and incremented atomically.
std::string new_listing_id(std::atomic<std::uint64_t>& counter);

// Sets the flag and wakes the listing's wait; an unknown or finished id changes nothing.
void cancel_listing(ListingRegistry& registry, std::string_view listing_id);

}  // namespace qv::browse
