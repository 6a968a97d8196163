// The text of sync-jobs.json: read strictly, written in the pretty form.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/value.h"
#include "core/sync/jobs/job_types.h"

namespace qv::sync {

inline constexpr std::size_t kMaxJobsFileBytes = 524288;

struct JobsFile {
  std::uint32_t version = 1;
  std::vector<StoredJob> jobs;
  KeptKeys extra;
};

std::expected<JobsFile, json::ReadError> parse_jobs_file(std::string_view text);

// The "version" of a file written by a newer build (an integer of 2 or more); none otherwise,
// including for text that is not JSON at all, which the full parse then refuses.
std::optional<std::uint64_t> newer_jobs_file_version(std::string_view text);

// Version 1, the jobs and the kept top-level keys, two-space indentation and a final line
// feed. Fails (naming the job) when a folder is not valid UTF-8.
std::expected<std::string, std::string> encode_jobs_file(const std::vector<StoredJob>& jobs, const KeptKeys& extra);

}  // namespace qv::sync
