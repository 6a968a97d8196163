// The S3 client cache: one client per account context, region and kind, rebuilt when the
// account's credentials provider is replaced, and the regions learnt for buckets.
#pragma once

#include <boost/asio/any_io_executor.hpp>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "core/accounts/registry/account_directory.h"
#include "core/errors/core_error.h"

namespace qv::aws {
class AwsClient;
namespace http {
class HttpClient;
}
}  // namespace qv::aws

namespace qv::s3 {

// Browse serves interactive requests, Transfer the queue, sync runs and journal retirement.
enum class ClientKind { Browse = 0, Transfer = 1 };
std::string_view client_kind_name(ClientKind kind);

inline constexpr std::size_t kMaxLearnedRegions = 1024;
// Connections each kind's transport opens at most: 8 transfers of 4 parts each, with room.
inline constexpr long kBrowseConnections = 16;
inline constexpr long kTransferConnections = 64;

// A client of one account context in one region. The client stays usable after its cache
// entry was replaced or forgotten.
struct S3ClientHandle {
  std::string account_context_id;
  std::string region;
  std::shared_ptr<const aws::AwsClient> client;
};

using ClientResult = std::expected<S3ClientHandle, CoreError>;

class S3Clients {
 public:
  explicit S3Clients(std::shared_ptr<const accounts::AccountDirectory> resolver);
  ~S3Clients();
  S3Clients(const S3Clients&) = delete;
  S3Clients& operator=(const S3Clients&) = delete;

  // The runtime the clients' HTTP transports run on; the first call wins. No client can be
  // built before it: they fail with Internal. Each kind has a connection pool of its own, apart
  // from the account side's, so transfers never starve a listing or a sign-in.
  void attach_runtime(boost::asio::any_io_executor executor);
  // Where the Transfer kind's transport runs, a curl loop on each lane, and the transfer tasks
  // with it, so a transfer's steps and its requests hand over on one thread. Unset: the
  // runtime's. The first call wins.
  void attach_transfer_lanes(std::vector<boost::asio::any_io_executor> lanes);
  // The lanes in turn, none if unset.
  std::optional<boost::asio::any_io_executor> next_transfer_lane();

  ClientResult s3_client_for_bucket(std::string_view account_context_id, std::string_view bucket, ClientKind kind);
  ClientResult s3_client_for_region(std::string_view account_context_id, std::string_view region, ClientKind kind);
  ClientResult get_or_build_s3_client(const accounts::AccountConnection& connection, std::string_view region,
                                      ClientKind kind);

  // Records where a bucket answered from, under the account's current provider generation;
  // ignores bad input and accounts that are not configured.
  void remember_bucket_region(std::string_view account_context_id, std::string_view bucket, std::string_view region);
  // The learnt region valid under the account's current provider generation.
  std::optional<std::string> learned_bucket_region(std::string_view account_context_id, std::string_view bucket);
  // Entries of other generations of this account are purged on the way.
  std::optional<std::string> cached_bucket_region(std::string_view account_context_id, std::string_view bucket,
                                                  std::uint64_t generation);
  // Every client and learnt region of one account context.
  void forget_account_clients(std::string_view account_context_id);

  std::size_t learned_region_count() const;
  std::size_t cached_client_count() const;
  const accounts::AccountDirectory& resolver() const { return *resolver_; }

 private:
  struct CachedClient {
    std::shared_ptr<const aws::AwsClient> client;
    std::uint64_t generation = 0;
  };
  using ClientKey = std::tuple<std::string, std::string, ClientKind>;
  struct LearnedRegion {
    std::string region;
    std::uint64_t generation = 0;
    std::uint64_t sequence = 0;
  };
  using RegionKey = std::pair<std::string, std::string>;

  std::expected<std::shared_ptr<aws::http::HttpClient>, CoreError> transport(ClientKind kind);

  std::shared_ptr<const accounts::AccountDirectory> resolver_;
  mutable std::mutex clients_mutex_;
  std::map<ClientKey, CachedClient, std::less<>> clients_;
  mutable std::mutex regions_mutex_;
  std::map<RegionKey, LearnedRegion, std::less<>> regions_;
  std::atomic<std::uint64_t> sequence_{0};
  std::mutex transport_mutex_;
  std::optional<boost::asio::any_io_executor> executor_;
  std::vector<boost::asio::any_io_executor> transfer_lanes_;
  std::size_t next_lane_ = 0;
  std::shared_ptr<aws::http::HttpClient> transports_[2];  // by ClientKind
};

}  // namespace qv::s3
