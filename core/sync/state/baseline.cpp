/*
 * Loads a sync job's stored baseline, holds it in memory while entries are recorded and forgotten,
 * and writes it back. Loading reads the bytes, has them parsed and compares the stored target with
 * the caller's; when one of these steps fails the result is an empty baseline, not an error. Edits
 * raise a change count, and save_baseline encodes and writes only while that count is above zero.
 * Encoding and writing can also be called apart, after which mark_saved takes the number of
 * changes the written bytes held.
 */
#include "core/sync/state/baseline.h"

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <system_error>
#include <utility>
#include <vector>

#include "base/async/runtime_thread.h"
#include "core/log/log.h"
#include "core/store/file_io.h"
#include "core/store/store_writer.h"
#include "core/transfer/grants/grants.h"

namespace qv::sync {
namespace {

constexpr std::string_view kBaselineTarget = "quorvane_core::sync::baseline";
constexpr std::string_view kNotSaved = "Could not save what this sync job has already transferred.";

// The named components: no empty one from a trailing or doubled separator, no "." inside.
std::vector<std::filesystem::path> folder_components(const std::filesystem::path& folder) {
  // Only the spelling is compared: "/data//photos/" and "/data/./photos" both give "/", "data",
  // "photos". A "." in first place stays, so "./photos" and "photos" differ. Nothing is looked up
  // on disk, so links and ".." are not resolved.
  std::vector<std::filesystem::path> out;
  for (const auto& part : folder) {
    if (part.empty() || (part == "." && !out.empty())) continue;
    out.push_back(part);
  }
  return out;
}

// The result has a change count of zero, so saving it before an edit writes nothing.
SyncBaseline fresh(std::filesystem::path path, const BaselineTarget& target, const async::Clock& clock) {
  return SyncBaseline(std::move(path), target, clock.now());
}

}  // namespace

bool BaselineTarget::matches(const BaselineTarget& other) const {
  return account_context_id == other.account_context_id && bucket == other.bucket && prefix == other.prefix &&
         folder_components(folder) == folder_components(other.folder);
}

SyncBaseline::SyncBaseline(std::filesystem::path path, BaselineTarget target, async::Clock::Instant loaded_at,
                           BaselineEntries entries, JsonMembers extra)
    : path_(std::move(path)),
      target_(std::move(target)),
      saved_at_(loaded_at),
      entries_(std::move(entries)),
      extra_(std::move(extra)) {}

void SyncBaseline::record(std::string path, BaselineEntry entry) {
  // Counted even when the new entry equals the old one, as the two are not compared.
  ++changes_;
  auto found = entries_.find(path);
  if (found == entries_.end()) {
    entries_.emplace(std::move(path), std::move(entry));
    return;
  }
  // Members a newer build wrote stay with the path; the new entry's own values win.
  entry.extra.merge(found->second.extra);
  // This overwrites the old entry's unknown members, so the merge has to come first; it took over
  // just the ones the new entry lacked.
  found->second = std::move(entry);
}

void SyncBaseline::forget(std::string_view path) {
  auto found = entries_.find(path);
  if (found == entries_.end()) return;
  entries_.erase(found);
  ++changes_;
}

void SyncBaseline::set_member(std::string name, json::Value value, bool counts) {
  auto found = extra_.find(name);
  // An equal value leaves the count alone, so setting the same member each cycle does not cause a
  // save.
  if (found != extra_.end() && found->second == value) return;
  extra_.insert_or_assign(std::move(name), std::move(value));
  // An uncounted value still sits in extra_ and reaches the disk with the next save that a counted
  // change brings about.
  if (counts) ++changes_;
}

const BaselineEntry* SyncBaseline::find(std::string_view path) const {
  auto found = entries_.find(path);
  return found == entries_.end() ? nullptr : &found->second;
}

void SyncBaseline::mark_saved(async::Clock::Instant at) {
  changes_ = 0;
  saved_at_ = at;
}

void SyncBaseline::mark_saved(async::Clock::Instant at, std::uint64_t written) {
  // `written` is the count as it stood when the bytes were encoded: 5 changes now with 3 written
  // leaves 2 unsaved. The minimum keeps the unsigned count from wrapping, so 7 written against 5
  // gives 0.
  changes_ -= std::min(changes_, written);
  saved_at_ = at;
}

SyncBaseline load_baseline(const BaselineTarget& target, const std::filesystem::path& job_dir,
                           const async::Clock& clock) {
  return load_baseline(target, read_baseline_bytes(job_dir), clock);
}

BaselineBytes read_baseline_bytes(const std::filesystem::path& job_dir) {
  assert(!async::on_runtime_thread());
  std::filesystem::path path = job_dir / kBaselineFileName;
  auto text = read_store_file(path, kMaxBaselineBytes);
  return BaselineBytes{std::move(path), std::move(text)};
}

SyncBaseline load_baseline(const BaselineTarget& target, BaselineBytes bytes, const async::Clock& clock) {
  assert(!async::on_runtime_thread());
  std::filesystem::path path = std::move(bytes.path);
  auto& text = bytes.text;
  if (!text) {
    // A job that has not saved yet has no file, so that case gives an empty baseline without a
    // warning.
    if (text.error().code != std::errc::no_such_file_or_directory) {
      QV_WARN(kBaselineTarget, "cannot read a sync baseline", log::display("err", text.error().text),
              log::display("path", transfer::path_text(path)));
    }
    return fresh(std::move(path), target, clock);
  }
  auto file = parse_baseline_file(*text);
  if (!file) {
    QV_WARN(kBaselineTarget, "a sync baseline is malformed; treating both sides as new",
            log::display("err", file.error().describe()), log::display("path", transfer::path_text(path)));
    return fresh(std::move(path), target, clock);
  }
  // A null or absent target still parses, but such a file cannot be tied to this job and is
  // dropped like a mismatch.
  if (!file->target || !file->target->matches(target)) {
    QV_WARN(kBaselineTarget,
            "a sync baseline describes a different folder, bucket, prefix or account; treating both sides as new",
            log::display("path", transfer::path_text(path)), log::field("version", file->version),
            log::field("matched", false));
    return fresh(std::move(path), target, clock);
  }
  // The caller's target is kept, not the file's: matching folders may be spelled differently, and
  // the next save writes the caller's spelling.
  return SyncBaseline(std::move(path), target, clock.now(), std::move(file->entries), std::move(file->extra));
}

// The limit is typed out in the message, so it has to change together with kMaxBaselineEntries.
CoreError baseline_cap_error(std::size_t count) {
  return CoreError::internal("This sync job covers " + std::to_string(count) +
                             " files, more than the 200000 Quorvane can track. Narrow the folder or the prefix and the "
                             "job will run again.");
}

std::expected<std::string, CoreError> encode_baseline(const SyncBaseline& baseline) {
  const std::size_t count = baseline.entries().size();
  // Exactly 200000 entries still encode; 200001 are refused before a byte is built.
  if (count > kMaxBaselineEntries) {
    QV_WARN(kBaselineTarget, "a sync job's baseline is over the cap", log::field("entries", count));
    return std::unexpected(baseline_cap_error(count));
  }
  auto bytes = encode_baseline_file(baseline.target(), baseline.entries(), baseline.extra());
  if (!bytes) {
    QV_ERROR(kBaselineTarget, "a sync baseline could not be encoded", log::display("err", bytes.error()));
    return std::unexpected(CoreError::internal(std::string(kNotSaved)));
  }
  return std::move(*bytes);
}

std::expected<void, CoreError> write_baseline(const std::filesystem::path& path, std::string_view bytes) {
  assert(!async::on_runtime_thread());
  std::filesystem::path temp = path;
  // Appends to the file name, where "/=" would add a component: baseline.json becomes
  // baseline.json.new in the same directory.
  temp += ".new";
  if (auto written = write_file_atomically(path, temp, bytes); !written) {
    QV_ERROR(kBaselineTarget, "could not write a sync baseline", log::display("err", written.error().text),
             log::display("path", transfer::path_text(path)));
    return std::unexpected(CoreError::internal(std::string(kNotSaved)));
  }
  return {};
}

std::expected<void, CoreError> save_baseline(SyncBaseline& baseline, const async::Clock& clock) {
  if (baseline.changes() == 0) return {};
  auto bytes = encode_baseline(baseline);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  if (auto written = write_baseline(baseline.path(), *bytes); !written) return written;
  // Reached only after the write succeeded. A failed encode or write leaves the count as it was,
  // so the next call tries again.
  baseline.mark_saved(clock.now());
  return {};
}

}  // namespace qv::sync
