// Forgetting what a job synced when it is pointed somewhere else.
#pragma once

#include <filesystem>
#include <optional>

#include "core/store/store_writer.h"

namespace qv::sync {

struct BaselineResetOutcome {
  std::optional<IoError> baseline;     // removing baseline.json
  std::optional<IoError> retry_table;  // removing retry.json
};

// Deletes baseline.json, then retry.json (after loading the table, which warns about a bad
// one); a missing file counts as deleted, and the first failure does not stop the second.
// Blocking.
BaselineResetOutcome reset_job_baseline(const std::filesystem::path& job_dir);

}  // namespace qv::sync
