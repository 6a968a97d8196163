/*
 * Keeps the cancel token of each running listing under its id, with one mutex guarding the map. A
 * listing is registered when it starts and removed when it ends, and cancel_listing reaches it in
 * between.
 */
#include "core/browse/listing_registry.h"

#include <chrono>

#include "core/log/log.h"

namespace qv::browse {

async::CancellationToken ListingRegistry::register_listing(const std::string& listing_id) {
  async::CancellationToken token;
  std::lock_guard lock(mutex_);
  listings_.insert_or_assign(listing_id, token);
  return token;
}

// An id that is already gone is ignored, so removing it twice does no harm.
void ListingRegistry::unregister_listing(std::string_view listing_id) {
  std::lock_guard lock(mutex_);
  if (auto it = listings_.find(listing_id); it != listings_.end()) listings_.erase(it);
}

std::optional<async::CancellationToken> ListingRegistry::find(std::string_view listing_id) const {
  std::lock_guard lock(mutex_);
  auto it = listings_.find(listing_id);
  if (it == listings_.end()) return std::nullopt;
  // Hands out a copy, so cancel_listing wakes the listing without holding the mutex.
  return it->second;
}

std::size_t ListingRegistry::size() const {
  std::lock_guard lock(mutex_);
  return listings_.size();
}

std::string new_listing_id(std::atomic<std::uint64_t>& counter) {
  const std::uint64_t n = counter.fetch_add(1);
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
  // A clock set before 1970 counts as 0. Ids made in the same nanosecond still differ by the
  // counter, as in lst-500-7 and lst-500-8.
  return "lst-" + std::to_string(nanos < 0 ? 0 : nanos) + "-" + std::to_string(n);
}

void cancel_listing(ListingRegistry& registry, std::string_view listing_id) {
  auto token = registry.find(listing_id);
  if (!token) return;
  token->cancel();
  QV_DEBUG("quorvane_core::browse::listing", "cancelled a listing", log::field("listing_id", listing_id));
}

}  // namespace qv::browse
