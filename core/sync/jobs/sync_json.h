// The JSON forms of the sync records: the job view, statuses, log lines and channel events.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "base/json/stream_writer.h"
#include "base/json/value.h"
#include "core/sync/jobs/job_types.h"
#include "core/sync/jobs/status_types.h"
#include "core/sync/jobs/sync_event.h"

namespace qv::sync {

std::string_view direction_name(SyncDirection direction);
std::string_view state_name(SyncJobState state);
std::string_view waiting_reason_name(SyncWaitingReason reason);
std::string_view level_name(SyncLogLevel level);
std::string_view kind_name(SyncLogKind kind);

// Exactly "Upload", "Download" or "TwoWay"; anything else names the three.
std::expected<SyncDirection, json::ReadError> decode_direction(const json::Value& value, const std::string& path);

// Compact objects, every member written and absent values as null.
void append_status_json(std::string& out, const SyncJobStatus& status);
void append_status_json(json::StreamWriter& w, const SyncJobStatus& status);
void append_log_entry_json(std::string& out, const SyncLogEntry& entry);
void append_log_entry_json(json::StreamWriter& w, const SyncLogEntry& entry);
std::string event_json(const SyncEvent& event);
// A job as the front end sees it: its settings with its live status, copied.
struct SyncJobView {
  StoredJob job;
  SyncJobStatus status;
};
std::string sync_job_json(const StoredJob& job, const SyncJobStatus& status);
std::string sync_job_view_json(const SyncJobView& view);

// One log line (without its line feed); none when it does not read.
std::optional<SyncLogEntry> parse_sync_log_line(std::string_view line);

}  // namespace qv::sync
