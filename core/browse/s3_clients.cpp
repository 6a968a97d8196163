#include "core/browse/s3_clients.h"

#include "core/browse/validators.h"
#include "core/log/log.h"

namespace qv::browse {
namespace {
constexpr std::string_view kTarget = "quorvane_core::aws::client";
}

S3Clients::S3Clients(std::shared_ptr<const accounts::AccountDirectory> resolver) : resolver_(std::move(resolver)) {}

void S3Clients::remember_bucket_region(std::string_view account_context_id, std::string_view bucket,
                                       std::string_view region) {
  if (bucket.empty() || !validate_region_name(region)) return;
  RegionKey key{std::string(account_context_id), std::string(bucket)};
  {
    std::lock_guard lock(regions_mutex_);
    auto it = regions_.find(key);
    if (it != regions_.end() && it->second.region == region) return;
  }
  auto connection = resolver_->resolve_account_context(account_context_id);
  if (!connection) return;
  const std::uint64_t sequence = sequence_.fetch_add(1);
  std::lock_guard lock(regions_mutex_);
  auto it = regions_.find(key);
  if (it == regions_.end() && regions_.size() >= kMaxLearnedRegions) {
    auto oldest = regions_.begin();
    for (auto e = regions_.begin(); e != regions_.end(); ++e) {
      if (e->second.sequence < oldest->second.sequence) oldest = e;
    }
    regions_.erase(oldest);
  }
  const bool changed = it == regions_.end() || it->second.region != region;
  regions_.insert_or_assign(key, LearnedRegion{std::string(region), connection->generation, sequence});
  if (changed) {
    QV_DEBUG(kTarget, "learned a bucket's region", log::field("account_context_id", account_context_id),
             log::field("bucket", bucket), log::field("region", region));
  }
}

std::optional<std::string> S3Clients::cached_bucket_region(std::string_view account_context_id,
                                                           std::string_view bucket, std::uint64_t generation) {
  std::lock_guard lock(regions_mutex_);
  auto it = regions_.find(RegionKey{std::string(account_context_id), std::string(bucket)});
  if (it == regions_.end()) return std::nullopt;
  if (it->second.generation == generation) return it->second.region;
  // A stale entry means the provider was replaced: every older entry of the account goes.
  std::erase_if(regions_, [&](const auto& entry) {
    return entry.first.first == account_context_id && entry.second.generation != generation;
  });
  return std::nullopt;
}

std::optional<std::string> S3Clients::learned_bucket_region(std::string_view account_context_id,
                                                            std::string_view bucket) {
  auto connection = resolver_->resolve_account_context(account_context_id);
  if (!connection) return std::nullopt;
  return cached_bucket_region(account_context_id, bucket, connection->generation);
}

void S3Clients::forget_account_clients(std::string_view account_context_id) {
  std::lock_guard lock(regions_mutex_);
  std::erase_if(regions_, [&](const auto& entry) { return entry.first.first == account_context_id; });
}

std::size_t S3Clients::learned_region_count() const {
  std::lock_guard lock(regions_mutex_);
  return regions_.size();
}

}  // namespace qv::browse
