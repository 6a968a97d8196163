// Turns a copy request into an exact, bounded plan: checks, the region probes, folder
// expansion, the HeadObjects of selected keys, destination keys, what already exists at the
// destination, and whether the user must confirm.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "core/copy/copy_plan_request.h"
#include "core/copy/copy_plan_store.h"
#include "core/errors/core_error.h"
#include "core/s3/s3_clients.h"

namespace qv::copy {

// The reply, in wire order.
struct CopyPlan {
  std::string copy_plan_id;
  CopyOperation operation = CopyOperation::Copy;
  std::string source_account_context_id;
  std::string source_bucket;
  std::string base_prefix;
  std::string destination_account_context_id;
  std::string destination_bucket;
  std::string key_prefix;
  CopyRoute route = CopyRoute::ServerSide;
  std::uint64_t object_count = 0;
  std::uint64_t total_bytes = 0;
  std::uint64_t existing_at_destination = 0;
  std::uint64_t unavailable_count = 0;
  std::vector<std::string> sample_keys;
  std::vector<std::string> prefixes;
  bool needs_confirmation = false;
  std::int64_t expires_at = 0;
};

struct CopyPlanLimits {
  std::uint64_t object_cap = 100000;
  int page_size = 1000;                    // max-keys of each listing page
  std::uint32_t pages_per_listing = 1000;  // a folder or the destination count
  std::uint64_t destination_seen_bound = 100000;
  std::size_t heads_at_once = 8;
};

struct BuiltCopyPlan {
  CopyPlan reply;
  StoredCopyPlan planned;
  // Both carry the same expiry, set once the plan is complete.
  void expire_at(std::int64_t expires_at) {
    reply.expires_at = expires_at;
    planned.expires_at = expires_at;
  }
};

boost::asio::awaitable<std::expected<BuiltCopyPlan, CoreError>> build_copy_plan(std::shared_ptr<s3::S3Clients> clients,
                                                                                std::string copy_plan_id,
                                                                                CopyPlanRequest request,
                                                                                CopyPlanLimits limits = {});

// "cpl-" and 32 lower-case hexadecimal digits of a random UUID.
std::string new_copy_plan_id();

std::string copy_plan_json(const CopyPlan& plan);

}  // namespace qv::copy
