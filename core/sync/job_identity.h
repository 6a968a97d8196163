// Which AWS account a sync job first ran against: identity.json in its directory.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "core/errors/core_error.h"
#include "core/sync/job_types.h"

namespace qv::sync {

inline constexpr std::size_t kMaxIdentityFileBytes = 64 * 1024;

struct JobIdentity {
  std::filesystem::path path;
  std::optional<std::string> confirmed_account_id;
  KeptKeys extra;
};

// Never fails: a missing, unreadable, oversized or malformed file records nothing.
JobIdentity load_job_identity(const std::filesystem::path& job_dir);

// With no current id: passes. With nothing recorded: records the id (a failed write is only
// logged) and passes. Otherwise the recorded id must equal the current one byte for byte.
std::expected<void, CoreError> confirm_job_identity(JobIdentity& identity,
                                                    const std::optional<std::string>& current_account_id);

}  // namespace qv::sync
