/*
 * Hands out S3 clients per account, region and kind, and caches them together with the regions
 * learned for buckets. A request resolves the account, settles the region, and then either finds a
 * cached client or builds one on the HTTP transport shared by its kind. Cached clients and regions
 * carry the generation of the credential provider they belong to; a lookup under another
 * generation discards them. Transports, clients and regions have a mutex each, and no method here
 * holds two of them at once. A runtime must be attached before the first client can be built.
 */
#include "core/s3/s3_clients.h"

#include "core/accounts/model/endpoint_check.h"
#include "core/log/log.h"
#include "core/validate/request_fields.h"
#include "platform/aws/http/http_client.h"
#include "platform/aws/s3/aws_request.h"
#include "platform/aws/s3/s3_config.h"

namespace qv::s3 {
namespace {
constexpr std::string_view kS3ClientsTarget = "quorvane_core::aws::client";
}

std::string_view client_kind_name(ClientKind kind) { return kind == ClientKind::Browse ? "Browse" : "Transfer"; }

S3Clients::S3Clients(std::shared_ptr<const accounts::AccountDirectory> resolver) : resolver_(std::move(resolver)) {}

S3Clients::~S3Clients() = default;

// The first executor stays; later calls change nothing.
void S3Clients::attach_runtime(boost::asio::any_io_executor executor) {
  std::lock_guard lock(transport_mutex_);
  if (!executor_) executor_ = std::move(executor);
}

// The first non-empty set stays. Lanes must be attached before the first transfer client is built,
// because an existing transport is not rebuilt for them.
void S3Clients::attach_transfer_lanes(std::vector<boost::asio::any_io_executor> lanes) {
  std::lock_guard lock(transport_mutex_);
  if (transfer_lanes_.empty()) transfer_lanes_ = std::move(lanes);
}

std::optional<boost::asio::any_io_executor> S3Clients::next_transfer_lane() {
  std::lock_guard lock(transport_mutex_);
  if (transfer_lanes_.empty()) return std::nullopt;
  // Round robin: with three lanes, counter values 3, 4 and 5 give lanes 0, 1 and 2.
  return transfer_lanes_[next_lane_++ % transfer_lanes_.size()];
}

// One transport per kind serves all accounts and regions. The lock is held during creation, so two
// threads cannot build the same one twice; a failure stores nothing, and the next call tries
// again.
std::expected<std::shared_ptr<aws::http::HttpClient>, CoreError> S3Clients::transport(ClientKind kind) {
  std::lock_guard lock(transport_mutex_);
  auto& http = transports_[static_cast<int>(kind)];
  if (http) return http;
  // The executor is required even for transfers that will run on lanes.
  if (!executor_) return std::unexpected(CoreError::internal("The S3 client is not ready yet."));
  aws::http::HttpClientOptions options;
  // Plain http reaches only the loopback endpoints that check_endpoint_url lets through.
  options.allow_plain_http = true;
  // Each kind has its own transport and limit, so busy transfers cannot use up the connections
  // that browsing needs.
  options.max_connections = kind == ClientKind::Browse ? kBrowseConnections : kTransferConnections;
  options.trust = aws::http::aws_client_trust();
  auto made = kind == ClientKind::Transfer && !transfer_lanes_.empty()
                  ? aws::http::HttpClient::create(transfer_lanes_, options)
                  : aws::http::HttpClient::create(*executor_, options);
  if (!made) return std::unexpected(CoreError::internal("Could not start the HTTP client."));
  http = std::make_shared<aws::http::HttpClient>(std::move(*made));
  return http;
}

// The account is resolved first because its generation decides whether a learned region still
// counts; without one, the connection's own region is used.
ClientResult S3Clients::s3_client_for_bucket(std::string_view account_context_id, std::string_view bucket,
                                             ClientKind kind) {
  auto connection = resolver_->resolve_account_context(account_context_id);
  if (!connection) return std::unexpected(std::move(connection.error()));
  std::string region =
      cached_bucket_region(account_context_id, bucket, connection->generation).value_or(connection->region);
  return get_or_build_s3_client(*connection, region, kind);
}

ClientResult S3Clients::s3_client_for_region(std::string_view account_context_id, std::string_view region,
                                             ClientKind kind) {
  // Checked before the account is resolved, so a malformed region is reported even for an unknown
  // account.
  if (auto valid = validate::validate_region_name(region); !valid) return std::unexpected(std::move(valid.error()));
  auto connection = resolver_->resolve_account_context(account_context_id);
  if (!connection) return std::unexpected(std::move(connection.error()));
  return get_or_build_s3_client(*connection, region, kind);
}

// Returns the cached client for this key or builds one. The lock is released while building, so
// two threads may build the same client; the later one takes the cache slot, and both handles stay
// usable through shared ownership.
ClientResult S3Clients::get_or_build_s3_client(const accounts::AccountConnection& connection, std::string_view region,
                                               ClientKind kind) {
  ClientKey key{connection.account_context_id, std::string(region), kind};
  {
    std::lock_guard lock(clients_mutex_);
    auto it = clients_.find(key);
    if (it != clients_.end()) {
      // A hit skips the region check below, since a client is cached only after its region has
      // passed it.
      if (it->second.generation == connection.generation)
        return S3ClientHandle{connection.account_context_id, std::string(region), it->second.client};
      // Drops all outdated clients of the account, not just this key: if its browse and transfer
      // clients date from generation 4, one lookup under generation 5 removes both. Handles
      // already given out keep their client alive.
      std::erase_if(clients_, [&](const auto& entry) {
        return std::get<0>(entry.first) == connection.account_context_id &&
               entry.second.generation != connection.generation;
      });
      QV_DEBUG(kS3ClientsTarget, "dropped cached S3 clients built from a replaced credential provider",
               log::field("account_context_id", connection.account_context_id), log::field("region", region));
    }
  }
  // Needed here as well, because a region taken from the connection has not been checked on the
  // way in.
  if (auto valid = validate::validate_region_name(region); !valid) return std::unexpected(std::move(valid.error()));
  aws::Endpoint endpoint;
  endpoint.region = std::string(region);
  // Path style and plain http on loopback are switched on only together with a custom endpoint
  // that has passed the check.
  if (connection.endpoint_url) {
    if (auto checked = accounts::check_endpoint_url(*connection.endpoint_url); !checked)
      return std::unexpected(std::move(checked.error()));
    endpoint.url = *connection.endpoint_url;
    endpoint.force_path_style = connection.force_path_style;
    endpoint.allow_loopback_http = true;
  }
  // Tested after region and endpoint, so errors in those are reported ahead of the missing
  // connection.
  if (!connection.provider)
    return std::unexpected(CoreError::expired_token("This account is not connected. Connect it and try again."));
  auto http = transport(kind);
  if (!http) return std::unexpected(std::move(http.error()));
  QV_DEBUG(kS3ClientsTarget, "built S3 client", log::field("account_context_id", connection.account_context_id),
           log::field("region", region), log::field("kind", client_kind_name(kind)),
           log::field("custom_endpoint", connection.endpoint_url.has_value()));
  auto config = kind == ClientKind::Browse ? aws::s3::browse_config(std::move(endpoint))
                                           : aws::s3::transfer_config(std::move(endpoint));
  auto client =
      std::make_shared<const aws::AwsClient>(std::move(*http), std::move(config), connection.provider->as_source());
  {
    std::lock_guard lock(clients_mutex_);
    // Overwrites whatever another thread stored meanwhile. The client is copied, not moved,
    // because the handle returned below needs it too.
    clients_.insert_or_assign(std::move(key), CachedClient{client, connection.generation});
  }
  return S3ClientHandle{connection.account_context_id, std::string(region), std::move(client)};
}

// Learned regions are only a help for later lookups, so unusable input is ignored without an
// error.
void S3Clients::remember_bucket_region(std::string_view account_context_id, std::string_view bucket,
                                       std::string_view region) {
  if (bucket.empty() || !validate::validate_region_name(region)) return;
  RegionKey key{std::string(account_context_id), std::string(bucket)};
  {
    std::lock_guard lock(regions_mutex_);
    auto it = regions_.find(key);
    if (it != regions_.end() && it->second.region == region) return;
  }
  // Asked without holding the regions lock, so the resolver never runs under it. The map may
  // change in between, which is why the key is looked up again afterwards.
  const std::optional<std::uint64_t> generation = resolver_->provider_generation(account_context_id);
  // Without a generation there would be nothing to judge the entry by later, so it is not stored.
  if (!generation) return;
  const std::uint64_t sequence = sequence_.fetch_add(1);
  std::lock_guard lock(regions_mutex_);
  auto it = regions_.find(key);
  // Only a new key can push another entry out; a known key is overwritten in place. The victim is
  // the entry with the smallest sequence number, that is, the one written longest ago, however
  // often it has been read.
  if (it == regions_.end() && regions_.size() >= kMaxLearnedRegions) {
    auto oldest = regions_.begin();
    for (auto e = regions_.begin(); e != regions_.end(); ++e) {
      if (e->second.sequence < oldest->second.sequence) oldest = e;
    }
    regions_.erase(oldest);
  }
  // Must be worked out before the assignment, which overwrites the old region. For a new key `it`
  // is still end(), even after the eviction.
  const bool changed = it == regions_.end() || it->second.region != region;
  regions_.insert_or_assign(key, LearnedRegion{std::string(region), *generation, sequence});
  if (changed) {
    QV_DEBUG(kS3ClientsTarget, "learned a bucket's region", log::field("account_context_id", account_context_id),
             log::field("bucket", bucket), log::field("region", region));
  }
}

// `generation` is that of the caller's current connection; only a region learned under the same
// one is returned, as a copy made under the lock.
std::optional<std::string> S3Clients::cached_bucket_region(std::string_view account_context_id, std::string_view bucket,
                                                           std::uint64_t generation) {
  std::lock_guard lock(regions_mutex_);
  auto it = regions_.find(RegionKey{std::string(account_context_id), std::string(bucket)});
  if (it == regions_.end()) return std::nullopt;
  if (it->second.generation == generation) return it->second.region;
  // A stale entry means the provider was replaced: every older entry of the account goes.
  std::erase_if(regions_, [&](const auto& entry) {
    // Entries already learned under the current generation stay.
    return entry.first.first == account_context_id && entry.second.generation != generation;
  });
  return std::nullopt;
}

// Goes through the resolver so that a region from a replaced provider is not reported; an account
// that cannot be resolved gives nullopt.
std::optional<std::string> S3Clients::learned_bucket_region(std::string_view account_context_id,
                                                            std::string_view bucket) {
  auto connection = resolver_->resolve_account_context(account_context_id);
  if (!connection) return std::nullopt;
  return cached_bucket_region(account_context_id, bucket, connection->generation);
}

// Clears clients first and regions second, each under its own lock. The transports stay, because
// other accounts share them.
void S3Clients::forget_account_clients(std::string_view account_context_id) {
  {
    std::lock_guard lock(clients_mutex_);
    std::erase_if(clients_, [&](const auto& entry) { return std::get<0>(entry.first) == account_context_id; });
  }
  std::lock_guard lock(regions_mutex_);
  std::erase_if(regions_, [&](const auto& entry) { return entry.first.first == account_context_id; });
}

// Outdated entries count too until a lookup or an eviction removes them.
std::size_t S3Clients::learned_region_count() const {
  std::lock_guard lock(regions_mutex_);
  return regions_.size();
}

// Includes clients of an older generation that no lookup has dropped yet.
std::size_t S3Clients::cached_client_count() const {
  std::lock_guard lock(clients_mutex_);
  return clients_.size();
}

}  // namespace qv::s3
