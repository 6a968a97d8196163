// The requests of the three enqueue commands, read from their JSON argument, and the
// confirmation every one of them checks first.
#pragma once

#include <expected>
#include <string>
#include <vector>

#include "base/json/value.h"
#include "core/errors/core_error.h"
#include "core/transfer/queue/transfer_view.h"

namespace qv::transfer {

struct EnqueueDownloadRequest {
  std::string account_context_id;
  std::string bucket;
  std::vector<std::string> keys;
  std::vector<std::string> prefixes;
  std::string destination;  // grantId of a Write grant
  ConflictPolicy on_conflict = ConflictPolicy::Ask;
  bool overwrite_confirmed = false;
};

struct EnqueueUploadRequest {
  std::string account_context_id;
  std::string bucket;
  std::string key_prefix;
  std::vector<std::string> sources;  // grantIds of Read grants, in the user's order
  ConflictPolicy on_conflict = ConflictPolicy::Ask;
  bool overwrite_confirmed = false;
};

struct EnqueueCopyRequest {
  std::string copy_plan_id;
  ConflictPolicy on_conflict = ConflictPolicy::Ask;
  bool overwrite_confirmed = false;
  bool move_confirmed = false;
};

// The variant name as a string, or an object whose one member is that name with null.
std::expected<ConflictPolicy, json::ReadError> decode_conflict_policy(const json::Value& value,
                                                                      const std::string& path);

std::expected<EnqueueDownloadRequest, json::ReadError> decode_enqueue_download_request(const json::Value& value);
std::expected<EnqueueUploadRequest, json::ReadError> decode_enqueue_upload_request(const json::Value& value);
std::expected<EnqueueCopyRequest, json::ReadError> decode_enqueue_copy_request(const json::Value& value);

// Overwrite is refused unless the user confirmed it.
std::expected<void, CoreError> check_overwrite_confirmed(ConflictPolicy policy, bool overwrite_confirmed);

}  // namespace qv::transfer
