// A sync job as sync-jobs.json stores it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>

#include "base/json/value.h"
#include "core/sync/jobs/sync_direction.h"

namespace qv::sync {

// The keys a job object carried that this build does not know, written back after the known
// ones in key (byte) order.
using KeptKeys = std::map<std::string, json::Value, std::less<>>;

struct StoredJob {
  std::string job_id;
  std::string account_context_id;
  std::string bucket;
  std::string prefix;
  std::filesystem::path folder;
  SyncDirection direction = SyncDirection::TwoWay;
  std::uint32_t interval_secs = 300;
  bool enabled = true;
  std::int64_t created_at = 0;
  KeptKeys extra;

  bool operator==(const StoredJob&) const = default;
};

}  // namespace qv::sync
