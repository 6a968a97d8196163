// The live status of a sync job and the entries of its log.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/errors/core_error.h"

namespace qv::sync {

// The numeric value indexes the name table in sync_json.cpp, so a change of order or a new value
// must be made in both places. The same holds for the other enums here.
enum class SyncJobState : std::uint8_t { Disabled, Idle, Scanning, Transferring, Waiting, Error };
enum class SyncWaitingReason : std::uint8_t { AccountNotConnected, AccountLocked, FolderUnavailable, Backoff };

// A fresh status is idle, with zero counts and no times. Absent optionals are written to JSON as
// null, not dropped.
struct SyncJobStatus {
  std::string job_id;
  SyncJobState state = SyncJobState::Idle;
  std::optional<SyncWaitingReason> waiting_reason;
  std::optional<std::int64_t> last_run_started_at;
  std::optional<std::int64_t> last_run_finished_at;
  std::optional<std::int64_t> last_success_at;
  std::optional<std::int64_t> next_run_at;
  std::uint32_t pending = 0;
  std::uint32_t in_flight = 0;
  std::uint32_t failed_files = 0;
  std::uint32_t conflicts = 0;
  std::optional<CoreError> last_error;

  bool operator==(const SyncJobStatus&) const = default;
};

enum class SyncLogLevel : std::uint8_t { Info, Warn, Error };
// Log lines store the name, not the number. level_of answers Info for a kind it does not list, so
// a new warning or error kind must be added there too.
enum class SyncLogKind : std::uint8_t {
  CycleStarted,
  CycleFinished,
  CycleFailed,
  Uploaded,
  Downloaded,
  Conflict,
  Skipped,
  NameCollision,
  Diverged,
  DeletedLocally,
  Failed,
  Retrying,
};

// The level every entry of a kind has.
SyncLogLevel level_of(SyncLogKind kind);

struct SyncCycleCounts {
  std::uint32_t uploaded = 0;
  std::uint32_t downloaded = 0;
  std::uint32_t conflicts = 0;
  std::uint32_t skipped = 0;
  std::uint32_t failed = 0;
  std::uint64_t bytes = 0;
  bool operator==(const SyncCycleCounts&) const = default;
};

// A log line must carry the first five members to be read back; the others may be null or missing.
struct SyncLogEntry {
  std::uint64_t seq = 0;
  std::int64_t at = 0;
  std::string job_id;
  // Stored beside the kind and read back as written; the line parser does not compare it with
  // level_of(kind).
  SyncLogLevel level = SyncLogLevel::Info;
  SyncLogKind kind = SyncLogKind::CycleStarted;
  std::optional<std::string> path;
  std::optional<std::string> conflict_path;
  std::optional<std::uint64_t> bytes;
  std::optional<std::uint32_t> attempt;
  std::optional<std::int64_t> next_retry_at;
  std::optional<CoreError> error;
  std::optional<SyncCycleCounts> counts;
  bool operator==(const SyncLogEntry&) const = default;
};

}  // namespace qv::sync
