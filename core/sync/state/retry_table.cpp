/*
 * Loads a job's table of failed files from JSON, changes it in memory and writes it back.
 * load_retry_table turns a file it cannot use into an empty table, record_sync_failure works out a
 * backoff with retry_delay_ms and stores it through set, and save_retry_table writes only while
 * `changed` is set. files_ owns the entries by path; due_ holds the same paths ordered by due
 * time, as views into the keys of files_, so a change to one must be matched in the other. Loading
 * and saving block, and assert that they are off the runtime thread.
 */
#include "core/sync/state/retry_table.h"

#include <cassert>
#include <limits>

#include "base/async/runtime_thread.h"
#include "base/json/decode.h"
#include "base/json/stream_writer.h"
#include "base/json/strict_reader.h"
#include "core/clock/clock.h"
#include "core/errors/core_error_json.h"
#include "core/log/log.h"
#include "core/store/file_io.h"
#include "core/sync/engine/reporting.h"
#include "core/transfer/grants/grants.h"

namespace qv::sync {
namespace {

constexpr std::string_view kRetryTarget = "quorvane_core::sync::retry";
constexpr std::int64_t kHourMs = 3600000;

// Decodes an entry in two passes: the reader takes the plain members and notes whether lastError
// is there, then the error itself is decoded under its own path.
std::expected<RetryEntry, json::ReadError> read_retry_entry(const json::Value& value, const std::string& path) {
  if (!value.is_object()) return std::unexpected(json::ReadError{path, "expected an object"});
  RetryEntry entry;
  json::ObjectReader r(value, path);
  r.required("attempts", entry.attempts).required("nextAttemptAt", entry.next_attempt_at);
  const json::Value* error = r.member("lastError");
  if (r.ok() && error == nullptr) r.fail(json::ReadError{r.path_of("lastError"), "is required"});
  // A missing lastError was turned into a reader failure above, so `error` is not null once finish
  // has succeeded.
  if (auto done = r.finish(); !done) return std::unexpected(done.error());
  auto decoded = deserialize_core_error(*error, r.path_of("lastError"));
  if (!decoded) return std::unexpected(std::move(decoded.error()));
  entry.last_error = std::move(*decoded);
  // Members other than the three known ones are kept, so that the next save writes them back
  // instead of dropping them.
  for (const auto& [name, v] : value.items()) {
    if (name != "attempts" && name != "nextAttemptAt" && name != "lastError") entry.extra.emplace(name, v);
  }
  return entry;
}

// One bad entry rejects the whole file, and load_retry_table then starts empty. Without a files
// member the table is merely empty, but version is required.
std::expected<RetryTable, json::ReadError> parse_retry_file(std::string_view text, const std::filesystem::path& path) {
  auto parsed = json::parse_strict(text, json::ParseOptions{kMaxRetryFileBytes});
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  if (!parsed->is_object()) return std::unexpected(json::ReadError{"", "expected an object"});
  std::uint32_t version = 0;
  json::ObjectReader r(*parsed);
  r.required("version", version);
  RetryTable::Files files;
  if (const json::Value* list = r.member("files"); list != nullptr) {
    if (!list->is_object()) {
      r.fail(json::ReadError{"files", "expected an object"});
    } else {
      for (const auto& [name, value] : list->items()) {
        auto entry = read_retry_entry(value, json::member_path("files", name));
        if (!entry) {
          r.fail(std::move(entry.error()));
          break;
        }
        files.emplace(name, std::move(*entry));
      }
    }
  }
  if (auto done = r.finish(); !done) return std::unexpected(done.error());
  KeptKeys extra;
  for (const auto& [name, value] : parsed->items()) {
    if (name != "version" && name != "files") extra.emplace(name, value);
  }
  return RetryTable(path, std::move(files), std::move(extra));
}

// Members kept from the file as they were read, after the known ones.
void write_kept_keys(json::StreamWriter& w, const KeptKeys& extra) {
  for (const auto& [name, value] : extra) w.key(name).raw(json::dump(value));
}

// Writes the layout parse_retry_file reads, with kept members put back at the level they came
// from: inside their entry, or at the top after files. Entries come out in path order because
// Files is a sorted map.
std::string encode_retry_file(const RetryTable& table) {
  std::string out;
  json::StreamWriter w(out);
  w.begin_object().member("version", 1).key("files").begin_object();
  for (const auto& [path, entry] : table.files()) {
    w.key(path).begin_object().member("attempts", entry.attempts).member("nextAttemptAt", entry.next_attempt_at);
    w.key("lastError");
    serialize_core_error(entry.last_error, w);
    write_kept_keys(w, entry.extra);
    w.end_object();
  }
  w.end_object();
  write_kept_keys(w, table.extra());
  w.end_object();
  out += '\n';
  return out;
}

// Kinds that skip the doubling: even the first failure waits the full hour.
bool one_hour_at_once(CoreErrorKind kind) {
  switch (kind) {
    case CoreErrorKind::AccessDenied:
    case CoreErrorKind::NoSuchBucket:
    case CoreErrorKind::PathRejected:
    case CoreErrorKind::InvalidInput:
    case CoreErrorKind::NotImplemented:
      return true;
    default:
      return false;
  }
}

}  // namespace

RetryTable::RetryTable(std::filesystem::path path, Files files, KeptKeys extra)
    : path_(std::move(path)), files_(std::move(files)), extra_(std::move(extra)) {
  rebuild_index();
}

// The index is rebuilt rather than copied, since copied views would still point into the keys of
// `other`. The defaulted moves need no rebuild: a moved map hands over its nodes, so the keys stay
// where they are.
RetryTable::RetryTable(const RetryTable& other)
    : changed(other.changed), path_(other.path_), files_(other.files_), extra_(other.extra_) {
  rebuild_index();
}

RetryTable& RetryTable::operator=(const RetryTable& other) {
  if (this != &other) {
    // The full copy is made first, so an exception while copying leaves this table as it was; the
    // move then brings the index along.
    RetryTable copy(other);
    *this = std::move(copy);
  }
  return *this;
}

// Restores the rule that each entry of files_ has one pair in due_. Pairs compare by time and then
// by path, so (5000, "a") comes before (5000, "b"), the order trim_to relies on.
void RetryTable::rebuild_index() {
  due_.clear();
  for (const auto& [path, entry] : files_) due_.emplace(entry.next_attempt_at, path);
}

const RetryEntry* RetryTable::find(std::string_view path) const {
  auto it = files_.find(path);
  return it == files_.end() ? nullptr : &it->second;
}

void RetryTable::set(std::string path, RetryEntry entry) {
  auto it = files_.find(path);
  if (it != files_.end()) {
    // The old pair must go while the entry still holds the due time it was filed under; after the
    // assignment below it could no longer be found.
    due_.erase({it->second.next_attempt_at, it->first});
    it->second = std::move(entry);
  } else {
    it = files_.emplace(std::move(path), std::move(entry)).first;
  }
  // The view is taken from the key stored in the map, not from the `path` argument, which ends
  // with the call.
  due_.emplace(it->second.next_attempt_at, it->first);
  changed = true;
}

bool RetryTable::erase(std::string_view path) {
  auto it = files_.find(path);
  if (it == files_.end()) return false;
  // The index goes first, because finding the pair needs the due time and key that erasing the
  // entry destroys.
  due_.erase({it->second.next_attempt_at, it->first});
  files_.erase(it);
  changed = true;
  return true;
}

void RetryTable::retain(const std::function<bool(const std::string&)>& keep) {
  const std::size_t before = files_.size();
  // Pairs of removed entries are left with dangling views until rebuild_index, whose clear drops
  // them without comparing keys.
  std::erase_if(files_, [&](const auto& item) { return !keep(item.first); });
  if (files_.size() != before) {
    rebuild_index();
    changed = true;
  }
}

std::size_t RetryTable::trim_to(std::size_t cap) {
  std::size_t removed = 0;
  while (files_.size() > cap) {
    auto first = due_.begin();
    // The entry is looked up while its key still exists, and the pair is then dropped by iterator,
    // which does not read the view into the erased key. With 10002 entries and a cap of 10000, the
    // two earliest due go.
    files_.erase(files_.find(first->second));
    due_.erase(first);
    ++removed;
  }
  if (removed != 0) changed = true;
  return removed;
}

RetryTable load_retry_table(const std::filesystem::path& job_dir) {
  assert(!async::on_runtime_thread());
  const std::filesystem::path path = job_dir / "retry.json";
  const std::string shown = transfer::path_text(path);
  auto bytes = read_store_file(path, kMaxRetryFileBytes);
  if (!bytes) {
    if (is_too_large(bytes.error())) {
      QV_WARN(kRetryTarget, "a sync retry table was skipped for its size; starting with no backoffs",
              log::display("err", bytes.error().text), log::field("path", shown));
    } else if (bytes.error().code != std::errc::no_such_file_or_directory) {
      QV_WARN(kRetryTarget, "cannot read a sync retry table", log::display("err", bytes.error().text),
              log::field("path", shown));
    }
    // The empty table still carries the path, so a later save knows where to write. `changed`
    // stays false, so loading alone does not cause a write.
    return RetryTable(path);
  }
  auto table = parse_retry_file(*bytes, path);
  if (!table) {
    QV_WARN(kRetryTarget, "a sync retry table is malformed; starting with no backoffs",
            log::display("err", table.error().describe()), log::field("path", shown));
    return RetryTable(path);
  }
  return std::move(*table);
}

void save_retry_table(RetryTable& table) {
  if (!table.changed) return;
  assert(!async::on_runtime_thread());
  const std::string text = encode_retry_file(table);
  // Placed beside retry.json, so both names are in the same directory.
  const std::filesystem::path temp = table.path().parent_path() / "retry.json.new";
  if (auto written = write_file_atomically(table.path(), temp, text); !written) {
    QV_WARN(kRetryTarget, "could not write a sync retry table", log::display("err", written.error().text),
            log::field("path", transfer::path_text(table.path())));
    return;
  }
  // Cleared only after a successful write; a failed one returns above with the mark still set, so
  // the next save tries again.
  table.changed = false;
}

void forget_retry_entry(RetryTable& table, std::string_view path) { (void)table.erase(path); }

// For kinds that double, attempt 1 waits 60000 ms, attempt 2 waits 120000 and attempt 6 waits
// 1920000 (32 minutes). A seventh doubling would give 3840000, over the hour. The check on
// `attempts` also bounds the shift: 0 would wrap to a huge count.
std::int64_t retry_delay_ms(CoreErrorKind kind, std::uint32_t attempts) {
  if (one_hour_at_once(kind)) return kHourMs;
  // 60 s doubled per attempt, an hour from the seventh on.
  if (attempts == 0 || attempts >= 7) return kHourMs;
  return std::min<std::int64_t>(60000LL << (attempts - 1), kHourMs);
}

void record_sync_failure(SyncFailureContext& cycle, std::string path, CoreError error) {
  QV_WARN(kRetryTarget, "a sync transfer failed",
          log::display("kind", std::string(core_error_kind_name(error.kind()))));
  RetryEntry entry;
  if (const RetryEntry* previous = cycle.retry.find(path)) {
    // The count sticks at its maximum, since wrapping round would start the short delays over.
    entry.attempts =
        previous->attempts == std::numeric_limits<std::uint32_t>::max() ? previous->attempts : previous->attempts + 1;
    entry.extra = previous->extra;
  } else {
    entry.attempts = 1;
  }
  const std::int64_t delay = retry_delay_ms(error.kind(), entry.attempts);
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  // The delay runs from the start of the cycle, not from the moment of the failure. Comparing with
  // kMax - delay avoids signed overflow in the sum. A second failure of a doubling kind in a cycle
  // started at 1000000 is due at 1120000.
  entry.next_attempt_at = cycle.cycle_started_at > kMax - delay ? kMax : cycle.cycle_started_at + delay;
  entry.last_error = error;
  // Copied out because the entry is moved into the table next and trim_to may then drop it, while
  // the log entry below still needs both values.
  const std::int64_t next = entry.next_attempt_at;
  const std::uint32_t attempts = entry.attempts;
  cycle.retry.set(path, std::move(entry));
  if (cycle.retry.files().size() > kMaxRetryEntries) {
    cycle.retry.trim_to(kMaxRetryEntries);
    QV_WARN(kRetryTarget, "a sync job's retry table is at its cap; forgot the soonest-due entries",
            log::field("kept", cycle.retry.files().size()));
  }
  if (cycle.counts.failed != std::numeric_limits<std::uint32_t>::max()) ++cycle.counts.failed;
  cycle.clean_run = false;

  SyncLogEntry logged;
  logged.at = cycle.now_ms ? cycle.now_ms() : unix_now_ms();
  logged.level = SyncLogLevel::Error;
  logged.kind = SyncLogKind::Failed;
  logged.path = std::move(path);
  logged.attempt = attempts;
  logged.next_retry_at = next;
  // The table already has its own copies of the path and the error, so the log entry can take the
  // originals.
  logged.error = std::move(error);
  (void)log_and_publish(cycle.log, cycle.engine, std::move(logged));
}

}  // namespace qv::sync
