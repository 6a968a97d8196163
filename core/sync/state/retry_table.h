// A sync job's backoff per failed file: retry.json in its directory.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>

#include "core/errors/core_error.h"
#include "core/sync/jobs/job_types.h"
#include "core/sync/jobs/status_types.h"

namespace qv::sync {

class SyncEngine;
class SyncLogWriter;

inline constexpr std::size_t kMaxRetryEntries = 10000;
// 26 KiB for each of the most entries the table keeps: far above a path and an error's text.
inline constexpr std::size_t kMaxRetryFileBytes = std::size_t{256} << 20;

struct RetryEntry {
  std::uint32_t attempts = 0;
  std::int64_t next_attempt_at = 0;
  CoreError last_error = CoreError::internal("");
  KeptKeys extra;
  bool operator==(const RetryEntry&) const = default;
};

// The loaded table. Entries change only through its operations, which keep an index by due
// time so the cap never sorts the whole table.
class RetryTable {
 public:
  using Files = std::map<std::string, RetryEntry, std::less<>>;

  RetryTable() = default;
  explicit RetryTable(std::filesystem::path path, Files files = {}, KeptKeys extra = {});
  RetryTable(const RetryTable& other);
  RetryTable& operator=(const RetryTable& other);
  RetryTable(RetryTable&&) noexcept = default;
  RetryTable& operator=(RetryTable&&) noexcept = default;

  const std::filesystem::path& path() const { return path_; }
  const Files& files() const { return files_; }
  const KeptKeys& extra() const { return extra_; }
  const RetryEntry* find(std::string_view path) const;

  // Each sets `changed` when it changed something.
  void set(std::string path, RetryEntry entry);
  bool erase(std::string_view path);
  // Keeps only the entries whose path passes.
  void retain(const std::function<bool(const std::string&)>& keep);
  // Forgets the soonest-due entries (the smaller path first on a tie) down to `cap`; answers
  // how many went.
  std::size_t trim_to(std::size_t cap);

  bool changed = false;

 private:
  void rebuild_index();
  std::filesystem::path path_;
  Files files_;
  KeptKeys extra_;
  std::set<std::pair<std::int64_t, std::string_view>> due_;
};

// Never fails: a missing file is an empty table; an unreadable, oversized or malformed one is
// an empty table after one warning, left in place until the next save replaces it.
RetryTable load_retry_table(const std::filesystem::path& job_dir);
// Writes the table when it changed; failures are logged and keep it marked changed.
void save_retry_table(RetryTable& table);
void forget_retry_entry(RetryTable& table, std::string_view path);

// The delay before a file that failed `attempts` times with `kind` is tried again.
std::int64_t retry_delay_ms(CoreErrorKind kind, std::uint32_t attempts);

// What a failure touches of the running cycle.
struct SyncFailureContext {
  RetryTable& retry;
  std::int64_t cycle_started_at;
  SyncCycleCounts& counts;
  bool& clean_run;
  SyncLogWriter& log;
  SyncEngine& engine;
  // The wall clock for the log entry's time; unix_now_ms when empty.
  std::function<std::int64_t()> now_ms;
};

// Backs the file off, keeps the table under its cap, counts the failure and logs it as a
// Failed entry.
void record_sync_failure(SyncFailureContext& cycle, std::string path, CoreError error);

}  // namespace qv::sync
