/*
 * Turns sync jobs, statuses, log entries and events into JSON text, and reads log lines and
 * directions back. The writers append to one string, with larger objects built from smaller ones:
 * an event wraps a status or a log entry, and a job ends with its status. Enum names come from
 * tables indexed by the enum's value, which both the writers and decode_name use, so a name
 * written is a name that can be read. Absent optional values are written as null instead of being
 * left out.
 */
#include "core/sync/sync_json.h"

#include <array>

#include "base/json/decode.h"
#include "base/json/strict_reader.h"
#include "base/json/writer.h"
#include "core/errors/core_error_json.h"
#include "core/transfer/grants.h"

namespace qv::sync {
namespace {

// In this and the following name tables the position is the enum value, so the order must follow
// the enum's declaration. Reordering one without the other would silently write and read wrong
// names.
constexpr std::array<std::string_view, 3> kDirectionNames{"Upload", "Download", "TwoWay"};
// Matches SyncJobState from Disabled at 0 to Error at 5.
constexpr std::array<std::string_view, 6> kStateNames{"Disabled", "Idle", "Scanning", "Transferring", "Waiting", "Error"};
constexpr std::array<std::string_view, 4> kReasonNames{"AccountNotConnected", "AccountLocked", "FolderUnavailable",
                                                       "Backoff"};
constexpr std::array<std::string_view, 3> kLevelNames{"Info", "Warn", "Error"};
constexpr std::array<std::string_view, 12> kKindNames{
    "CycleStarted", "CycleFinished", "CycleFailed", "Uploaded", "Downloaded", "Conflict",
    "Skipped",      "NameCollision", "Diverged",    "DeletedLocally", "Failed", "Retrying"};

// The longest log line that is read; the page reader passes longer ones over.
constexpr std::size_t kMaxLogLineBytes = 65536;

// Keeps the member present with an explicit null; a stored 0 is written as 0 and stays distinct
// from no value.
template <class T>
void append_number_or_null(std::string& out, const std::optional<T>& value) {
  if (value) out += std::to_string(*value);
  else out += "null";
}

// The key is copied without escaping, so it must hold nothing that JSON would need escaped. Values
// such as ids and paths go through append_json_string instead.
void append_key(std::string& out, std::string_view key) {
  out += '"';
  out += key;
  out += "\":";
}

void append_error_or_null(std::string& out, const std::optional<CoreError>& error) {
  if (error) serialize_core_error(*error, out);
  else out += "null";
}

// Finds the text in the table by exact, case-sensitive comparison and casts its index to the enum,
// so "Warn" at index 1 of kLevelNames becomes the SyncLogLevel with value 1. On failure the error
// lists the names the table allows.
template <class E, std::size_t N>
std::expected<E, json::ReadError> decode_name(const json::Value& value, const std::string& path,
                                               const std::array<std::string_view, N>& names) {
  if (value.is_string()) {
    const auto& text = value.get_ref<const std::string&>();
    for (std::size_t i = 0; i < N; ++i) {
      if (names[i] == text) return static_cast<E>(i);
    }
  }
  std::string expected = "expected one of";
  for (std::size_t i = 0; i < N; ++i) {
    expected += i == 0 ? " `" : ", `";
    expected += names[i];
    expected += '`';
  }
  // For the levels, an unknown string gives "unknown variant, expected one of `Info`, `Warn`,
  // `Error`"; a value that is not a string gives the same text without the first two words.
  return std::unexpected(json::ReadError{path, value.is_string() ? "unknown variant, " + expected : expected});
}

// All six counters are required, so a counts object lacking one is an error and not a zero.
std::expected<SyncCycleCounts, json::ReadError> decode_counts(const json::Value& value, const std::string& path) {
  if (!value.is_object()) return std::unexpected(json::ReadError{path, "expected an object"});
  SyncCycleCounts counts;
  json::ObjectReader r(value, path);
  r.required("uploaded", counts.uploaded)
      .required("downloaded", counts.downloaded)
      .required("conflicts", counts.conflicts)
      .required("skipped", counts.skipped)
      .required("failed", counts.failed)
      .required("bytes", counts.bytes);
  if (auto done = r.finish(); !done) return std::unexpected(done.error());
  return counts;
}

}  // namespace

// Derives a level from the kind: failures are errors, outcomes that leave a file in need of
// attention are warnings, and kinds not listed fall to Info. A new kind therefore counts as Info
// until it is added here.
SyncLogLevel level_of(SyncLogKind kind) {
  switch (kind) {
    case SyncLogKind::CycleFailed:
    case SyncLogKind::Failed: return SyncLogLevel::Error;
    case SyncLogKind::Conflict:
    case SyncLogKind::Skipped:
    case SyncLogKind::NameCollision:
    case SyncLogKind::Diverged: return SyncLogLevel::Warn;
    default: return SyncLogLevel::Info;
  }
}

// This lookup and the four after it index without a bounds check, so the value must be one of the
// declared enumerators.
std::string_view direction_name(SyncDirection direction) { return kDirectionNames[static_cast<std::size_t>(direction)]; }
std::string_view state_name(SyncJobState state) { return kStateNames[static_cast<std::size_t>(state)]; }
std::string_view waiting_reason_name(SyncWaitingReason reason) { return kReasonNames[static_cast<std::size_t>(reason)]; }
std::string_view level_name(SyncLogLevel level) { return kLevelNames[static_cast<std::size_t>(level)]; }
std::string_view kind_name(SyncLogKind kind) { return kKindNames[static_cast<std::size_t>(kind)]; }

std::expected<SyncDirection, json::ReadError> decode_direction(const json::Value& value, const std::string& path) {
  return decode_name<SyncDirection>(value, path, kDirectionNames);
}

// Appends a complete object with its members in a fixed order. The commas are written by hand
// between members, so one added or removed must keep them balanced.
void append_status_json(std::string& out, const SyncJobStatus& s) {
  out += '{';
  append_key(out, "jobId");
  json::append_json_string(out, s.job_id);
  out += ",\"state\":\"";
  out += state_name(s.state);
  out += "\",";
  append_key(out, "waitingReason");
  if (s.waiting_reason) {
    out += '"';
    out += waiting_reason_name(*s.waiting_reason);
    out += '"';
  } else {
    out += "null";
  }
  out += ',';
  append_key(out, "lastRunStartedAt");
  append_number_or_null(out, s.last_run_started_at);
  out += ',';
  append_key(out, "lastRunFinishedAt");
  append_number_or_null(out, s.last_run_finished_at);
  out += ',';
  append_key(out, "lastSuccessAt");
  append_number_or_null(out, s.last_success_at);
  out += ',';
  append_key(out, "nextRunAt");
  append_number_or_null(out, s.next_run_at);
  out += ",\"pending\":" + std::to_string(s.pending);
  out += ",\"inFlight\":" + std::to_string(s.in_flight);
  out += ",\"failedFiles\":" + std::to_string(s.failed_files);
  out += ",\"conflicts\":" + std::to_string(s.conflicts);
  out += ',';
  append_key(out, "lastError");
  append_error_or_null(out, s.last_error);
  out += '}';
}

// Appends one entry as an object with no line break after it. The names must match those
// parse_sync_log_line looks up, or a written line could not be read back.
void append_log_entry_json(std::string& out, const SyncLogEntry& e) {
  out += "{\"seq\":" + std::to_string(e.seq);
  out += ",\"at\":" + std::to_string(e.at);
  out += ",\"jobId\":";
  json::append_json_string(out, e.job_id);
  out += ",\"level\":\"";
  out += level_name(e.level);
  out += "\",\"kind\":\"";
  out += kind_name(e.kind);
  out += "\",\"path\":";
  json::append_json_string_or_null(out, e.path);
  out += ",\"conflictPath\":";
  json::append_json_string_or_null(out, e.conflict_path);
  out += ",\"bytes\":";
  append_number_or_null(out, e.bytes);
  out += ",\"attempt\":";
  append_number_or_null(out, e.attempt);
  out += ",\"nextRetryAt\":";
  append_number_or_null(out, e.next_retry_at);
  out += ",\"error\":";
  append_error_or_null(out, e.error);
  out += ",\"counts\":";
  // Written in full or as null, with the same six names that decode_counts requires.
  if (e.counts) {
    const SyncCycleCounts& c = *e.counts;
    out += "{\"uploaded\":" + std::to_string(c.uploaded) + ",\"downloaded\":" + std::to_string(c.downloaded) +
           ",\"conflicts\":" + std::to_string(c.conflicts) + ",\"skipped\":" + std::to_string(c.skipped) +
           ",\"failed\":" + std::to_string(c.failed) + ",\"bytes\":" + std::to_string(c.bytes) + "}";
  } else {
    out += "null";
  }
  out += '}';
}

// The event is one of two alternatives: when it is not a StatusChanged, std::get takes it as a
// LogAppended and would throw for anything else. Each branch leaves its object open, and the brace
// after them closes it.
std::string event_json(const SyncEvent& event) {
  std::string out;
  if (const auto* status = std::get_if<StatusChanged>(&event)) {
    out += "{\"event\":\"StatusChanged\",\"jobId\":";
    json::append_json_string(out, status->job_id);
    out += ",\"status\":";
    append_status_json(out, status->status);
  } else {
    const auto& log = std::get<LogAppended>(event);
    out += "{\"event\":\"LogAppended\",\"jobId\":";
    json::append_json_string(out, log.job_id);
    out += ",\"entry\":";
    append_log_entry_json(out, log.entry);
  }
  out += '}';
  return out;
}

// The status is passed in apart from the job, so the caller chooses which snapshot goes with it.
// It is nested as the last member, in the form a StatusChanged event also uses.
std::string sync_job_json(const StoredJob& job, const SyncJobStatus& status) {
  std::string out = "{\"jobId\":";
  json::append_json_string(out, job.job_id);
  out += ",\"accountContextId\":";
  json::append_json_string(out, job.account_context_id);
  out += ",\"bucket\":";
  json::append_json_string(out, job.bucket);
  out += ",\"prefix\":";
  json::append_json_string(out, job.prefix);
  out += ",\"folderPath\":";
  json::append_json_string(out, transfer::path_text(job.folder));
  out += ",\"direction\":\"";
  out += direction_name(job.direction);
  out += "\",\"intervalSecs\":" + std::to_string(job.interval_secs);
  out += ",\"enabled\":";
  out += job.enabled ? "true" : "false";
  out += ",\"createdAt\":" + std::to_string(job.created_at);
  out += ",\"status\":";
  append_status_json(out, status);
  out += '}';
  return out;
}

std::string sync_job_view_json(const SyncJobView& view) { return sync_job_json(view.job, view.status); }

// Reads back an entry written by append_log_entry_json. Whatever fails, whether the syntax, a
// required member, an unknown level or kind, or the error object, the whole line gives nullopt and
// no partial entry.
std::optional<SyncLogEntry> parse_sync_log_line(std::string_view line) {
  auto parsed = json::parse_strict(line, json::ParseOptions{kMaxLogLineBytes});
  if (!parsed || !parsed->is_object()) return std::nullopt;
  SyncLogEntry e;
  json::ObjectReader r(*parsed);
  r.required("seq", e.seq)
      .required("at", e.at)
      .required("jobId", e.job_id)
      .required("level", e.level, [](const json::Value& v, const std::string& p) {
        return decode_name<SyncLogLevel>(v, p, kLevelNames);
      })
      .required("kind", e.kind, [](const json::Value& v, const std::string& p) {
        return decode_name<SyncLogKind>(v, p, kKindNames);
      })
      .optional("path", e.path)
      .optional("conflictPath", e.conflict_path)
      .optional("bytes", e.bytes)
      .optional("attempt", e.attempt)
      .optional("nextRetryAt", e.next_retry_at)
      .optional("counts", e.counts, decode_counts);
  if (!r.finish()) return std::nullopt;
  // The error is decoded last, after the other members have passed. An absent member and an
  // explicit null both leave e.error empty, and null is what the writer puts for an entry without
  // an error.
  if (const json::Value* error = r.member("error"); error != nullptr && !error->is_null()) {
    auto decoded = deserialize_core_error(*error, "error");
    if (!decoded) return std::nullopt;
    e.error = std::move(*decoded);
  }
  return e;
}

}  // namespace qv::sync
