// A sync job's log: log.jsonl in its directory, one compact JSON entry a line, numbered by the
// handle that appends it and cut back to its newest megabyte when it would pass two.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/store/store_writer.h"
#include "core/sync/jobs/status_types.h"

namespace qv::sync {

inline constexpr std::uint64_t kLogRotateAbove = 2097152;
inline constexpr std::size_t kLogKeptOnRotation = 1048576;
inline constexpr std::size_t kLogOpenTail = 65536;

// Owned by the one task that appends (a job's run, under its run lock). Every function below
// that takes or reads the file blocks on the disk: a running cycle reaches it through
// SyncLogWriter, never from a runtime worker.
struct SyncLog {
  std::string job_id;
  std::filesystem::path path;
  std::uint64_t next_seq = 1;
  // The file's length as this handle knows it: found at open, then kept by its own appends.
  std::uint64_t size = 0;
};

// The newest part of the file, at most `limit` bytes, starting at a line start; empty for a
// missing file.
std::expected<std::string, IoError> read_log_tail(const std::filesystem::path& path, std::size_t limit);

// Never fails: numbering goes on from the newest readable line of the last 64 KiB, or 1.
SyncLog open_sync_log(std::string job_id, const std::filesystem::path& job_dir);

// Numbers the entry and appends it as one line; a failure is logged, never returned, and the
// numbered entry is answered either way.
SyncLogEntry append_sync_log(SyncLog& log, SyncLogEntry entry);

// The two halves of append_sync_log: numbering the entry (no disk) and answering its line, then
// appending any number of such lines in one write.
std::string number_sync_log_entry(SyncLog& log, SyncLogEntry& entry);
void append_sync_log_lines(SyncLog& log, std::string lines);

// One page for sync_log_get: entries below `before_seq`, highest first, at most `limit`.
// Never fails; problems are logged and give fewer entries.
std::vector<SyncLogEntry> read_sync_log_page(const std::filesystem::path& job_dir,
                                             std::optional<std::uint64_t> before_seq, std::uint32_t limit);

}  // namespace qv::sync
