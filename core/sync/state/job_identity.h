// Which AWS account a sync job first ran against: identity.json in its directory.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "core/errors/core_error.h"
#include "core/sync/jobs/job_types.h"

namespace qv::sync {

// The program writes under a hundred bytes here, plus whatever other members the file had.
inline constexpr std::size_t kMaxIdentityFileBytes = std::size_t{1} << 20;

struct JobIdentity {
  std::filesystem::path path;
  std::optional<std::string> confirmed_account_id;
  KeptKeys extra;
  // The file is there but could not be read (or is over the bound): nothing may run.
  bool unreadable = false;
};

// Never fails: a missing or malformed file records nothing; one that is there but cannot be
// read (not a regular file, over the bound, an I/O error) is marked unreadable.
JobIdentity load_job_identity(const std::filesystem::path& job_dir);

// With no current id: passes. An unreadable record is an AccountMismatch. With nothing recorded: records the id (a
// failed write is only logged) and passes. Otherwise the recorded id must equal the current one byte for byte.
std::expected<void, CoreError> confirm_job_identity(JobIdentity& identity,
                                                    const std::optional<std::string>& current_account_id);

}  // namespace qv::sync
