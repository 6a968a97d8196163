// The stored sync jobs: sync-jobs.json loaded once at start, and every change written through
// the one write procedure under the jobs mutex.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/errors/core_error.h"
#include "core/store/store_writer.h"
#include "core/sync/jobs/job_types.h"

namespace qv::sync {

inline constexpr std::size_t kMaxSyncJobs = 50;

// The file-system steps of the store, replaceable so tests can fail them.
class JobsFileOps {
 public:
  virtual ~JobsFileOps() = default;
  // The size of the file, following links.
  virtual std::expected<std::uint64_t, IoError> file_size(const std::filesystem::path& path) = 0;
  // The whole file when it holds at most `limit` bytes; a larger one fails with EFBIG, and
  // anything but a regular file (a link included) fails without blocking.
  virtual std::expected<std::string, IoError> read(const std::filesystem::path& path, std::size_t limit) = 0;
  // Whether anything is there (its metadata can be read), without following a link.
  virtual bool exists(const std::filesystem::path& path) = 0;
  virtual std::expected<void, IoError> rename(const std::filesystem::path& from, const std::filesystem::path& to) = 0;
  virtual std::expected<void, IoError> write_atomically(const std::filesystem::path& target,
                                                        const std::filesystem::path& temp, std::string_view bytes) = 0;
};

std::shared_ptr<JobsFileOps> system_jobs_file_ops();

// Why the store refuses every change for the whole run.
enum class StoreBlock : std::uint8_t {
  None,
  Newer,       // the file was written by a newer version
  Unreadable,  // the file could not be read or set aside; it is left as it was
};

class SyncJobStore {
 public:
  // A store kept in memory only.
  SyncJobStore() = default;
  SyncJobStore(std::optional<std::filesystem::path> path, std::vector<StoredJob> jobs, KeptKeys extra, StoreBlock block,
               std::shared_ptr<JobsFileOps> ops);

  // A copy of the list, taken under the jobs mutex: after a write under way, never during it.
  std::vector<StoredJob> snapshot() const;
  const std::optional<std::filesystem::path>& path() const { return path_; }
  StoreBlock block() const { return block_; }

  // Runs `edit` on a copy of the list under the jobs mutex and stores what it returns, on disk
  // first; the list in memory changes only once the file holds it. Blocking.
  using Edit = std::function<std::expected<std::vector<StoredJob>, CoreError>(std::vector<StoredJob>)>;
  std::expected<void, CoreError> write(const Edit& edit);

 private:
  mutable std::mutex mutex_;
  std::optional<std::filesystem::path> path_;
  std::vector<StoredJob> jobs_;
  KeptKeys extra_;
  StoreBlock block_ = StoreBlock::None;
  std::shared_ptr<JobsFileOps> ops_;
};

// Loads sync-jobs.json from `jobs_dir` (none: a store in memory only). Never fails: a missing
// file is no jobs; an oversized or malformed one is set aside; a newer, unreadable or
// immovable one is left alone and blocks every change.
std::shared_ptr<SyncJobStore> load_jobs_store(const std::optional<std::filesystem::path>& jobs_dir,
                                              std::shared_ptr<JobsFileOps> ops = nullptr,
                                              const std::function<std::int64_t()>& now_ms = nullptr);

// Renames the file to "<name>.corrupt-<ms>" or the first free "-1" to "-15" after it; answers
// whether the file moved.
bool set_aside_jobs_file(JobsFileOps& ops, const std::filesystem::path& path, std::int64_t now_ms);

}  // namespace qv::sync
