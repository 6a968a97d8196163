// The records of a two-step delete: what the front end asks for, what it is shown, and what the
// core keeps of a plan until it runs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/browse/bucket_versioning.h"

namespace qv::del {

enum class DeleteMode : std::uint8_t { Current = 0, Versions = 1 };
std::string_view delete_mode_name(DeleteMode mode);

// The version id is always set in a request; a current-version target of a plan has none.
struct ObjectVersionRef {
  std::string key;
  std::optional<std::string> version_id;
  bool operator==(const ObjectVersionRef&) const = default;
};

struct CurrentSelection {
  std::vector<std::string> keys;
  std::vector<std::string> prefixes;
};
struct VersionsSelection {
  std::vector<ObjectVersionRef> versions;
};
using DeleteSelection = std::variant<CurrentSelection, VersionsSelection>;

struct DeletePlanRequest {
  std::string account_context_id;
  std::string bucket;
  DeleteSelection selection;
};

// The reply of the plan command, members in wire order.
struct DeletePlan {
  std::string delete_plan_id;
  std::string account_context_id;
  std::string bucket;
  DeleteMode mode = DeleteMode::Current;
  browse::VersioningState versioning = browse::VersioningState::Unknown;
  bool recoverable = false;
  std::uint64_t object_count = 0;
  std::uint64_t total_bytes = 0;
  std::vector<std::string> sample_keys;
  std::vector<std::string> prefixes;
  std::optional<std::string> confirmation_phrase;
  std::int64_t expires_at = 0;
};

// What execution needs of a plan; never changed once stored.
struct PlannedDelete {
  std::string delete_plan_id;
  std::string account_context_id;
  std::string region;  // of the client that read the bucket while planning
  std::string bucket;
  std::vector<ObjectVersionRef> targets;
  std::optional<std::string> confirmation_phrase;
  std::int64_t expires_at = 0;
  DeleteMode mode = DeleteMode::Current;
  browse::VersioningState versioning = browse::VersioningState::Unknown;
};

}  // namespace qv::del
