// The requests of the sync commands, read before the core runs.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "base/json/value.h"
#include "core/sync/jobs/job_types.h"

namespace qv::sync {

struct CreateSyncJobRequest {
  std::string account_context_id;
  std::string bucket;
  std::string prefix;
  std::string folder;  // a grant id
  SyncDirection direction = SyncDirection::TwoWay;
  std::uint32_t interval_secs = 0;
  bool enabled = true;
};

// Absent and null both leave a setting as stored.
struct UpdateSyncJobRequest {
  std::string job_id;
  std::optional<std::string> folder;  // a grant id
  std::optional<std::string> bucket;
  std::optional<std::string> prefix;
  std::optional<SyncDirection> direction;
  std::optional<std::uint32_t> interval_secs;
  std::optional<bool> enabled;
};

struct SyncJobRef {
  std::string job_id;
};

struct GetSyncLogRequest {
  std::string job_id;
  std::optional<std::uint64_t> before_seq;
  std::uint32_t limit = 0;
};

std::expected<CreateSyncJobRequest, json::ReadError> decode_create_sync_job_request(const json::Value& value);
std::expected<UpdateSyncJobRequest, json::ReadError> decode_update_sync_job_request(const json::Value& value);
std::expected<SyncJobRef, json::ReadError> decode_sync_job_ref(const json::Value& value);
std::expected<GetSyncLogRequest, json::ReadError> decode_get_sync_log_request(const json::Value& value);

}  // namespace qv::sync
