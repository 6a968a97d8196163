// The S3 client cache: clients per account, region and kind, and the regions learnt for buckets.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/accounts/account_directory.h"

namespace qv::browse {

enum class ClientKind { Browse, Transfer };

inline constexpr std::size_t kMaxLearnedRegions = 1024;

class S3Clients {
 public:
  explicit S3Clients(std::shared_ptr<const accounts::AccountDirectory> resolver);

  // Records where a bucket answered from; ignores bad input and accounts that cannot be resolved.
  void remember_bucket_region(std::string_view account_context_id, std::string_view bucket, std::string_view region);
  // The learnt region valid under the account's current provider generation.
  std::optional<std::string> learned_bucket_region(std::string_view account_context_id, std::string_view bucket);
  // Entries of other generations of this account are purged on the way.
  std::optional<std::string> cached_bucket_region(std::string_view account_context_id, std::string_view bucket,
                                                  std::uint64_t generation);
  void forget_account_clients(std::string_view account_context_id);

  std::size_t learned_region_count() const;
  const accounts::AccountDirectory& resolver() const { return *resolver_; }

 private:
  struct LearnedRegion {
    std::string region;
    std::uint64_t generation = 0;
    std::uint64_t sequence = 0;
  };
  using RegionKey = std::pair<std::string, std::string>;

  std::shared_ptr<const accounts::AccountDirectory> resolver_;
  mutable std::mutex regions_mutex_;
  std::map<RegionKey, LearnedRegion, std::less<>> regions_;
  std::atomic<std::uint64_t> sequence_{0};
};

}  // namespace qv::browse
