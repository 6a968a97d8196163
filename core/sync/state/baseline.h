// A sync job's record of the last state both sides agreed on: baseline.json in the job's
// directory, read strictly and written in one exact form.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/async/clock.h"
#include "base/json/value.h"
#include "core/errors/core_error.h"
#include "core/store/store_writer.h"

namespace qv::sync {

inline constexpr std::uint32_t kBaselineVersion = 2;
inline constexpr std::size_t kMaxBaselineEntries = 200000;
// Far above what the entry cap lets a save write; bounds what a stray file can make us hold.
inline constexpr std::size_t kMaxBaselineBytes = std::size_t{512} << 20;
inline constexpr std::string_view kBaselineFileName = "baseline.json";

using JsonMembers = std::map<std::string, json::Value, std::less<>>;

// What a baseline describes; `prefix` is the job's prefix exactly as stored.
struct BaselineTarget {
  std::string account_context_id;
  std::string bucket;
  std::string prefix;
  std::filesystem::path folder;

  // Texts byte for byte, the folder component by component.
  bool matches(const BaselineTarget& other) const;
  bool operator==(const BaselineTarget&) const = default;
};

struct BaselineEntry {
  std::uint64_t local_size = 0;
  std::optional<std::int64_t> local_mtime_nanos;
  std::optional<std::string> local_hash;
  std::optional<std::string> remote_etag;  // verbatim, quotes and all
  std::uint64_t remote_size = 0;
  std::int64_t synced_at = 0;
  JsonMembers extra;  // members this build does not know, kept as read

  bool operator==(const BaselineEntry&) const = default;
};

using BaselineEntries = std::map<std::string, BaselineEntry, std::less<>>;

struct BaselineFile {
  std::uint32_t version = 0;
  std::optional<BaselineTarget> target;
  BaselineEntries entries;
  JsonMembers extra;
};

// The whole text as a baseline file: white space around one object and nothing else; a known
// member given twice at the top, in the target or in an entry is refused, a repeated entry or
// unknown member keeps its last value.
std::expected<BaselineFile, json::ReadError> parse_baseline_file(std::string_view text);

// The same rules, read straight into the entries; none when the text is refused.
std::optional<BaselineFile> read_baseline_text(std::string_view text);
// The same rules through the JSON tree: slower, but it names the fault.
std::expected<BaselineFile, json::ReadError> parse_baseline_tree(std::string_view text);

// Compact JSON and a line feed, version 2; fails only for a folder that is not UTF-8.
std::expected<std::string, std::string> encode_baseline_file(const BaselineTarget& target,
                                                             const BaselineEntries& entries, const JsonMembers& extra);

// One job's baseline during one cycle.
class SyncBaseline {
 public:
  SyncBaseline(std::filesystem::path path, BaselineTarget target, async::Clock::Instant loaded_at,
               BaselineEntries entries = {}, JsonMembers extra = {});

  // Inserts or replaces; the new entry inherits the replaced one's unknown members it lacks.
  void record(std::string path, BaselineEntry entry);
  // Removes; counts a change only when there was an entry.
  void forget(std::string_view path);

  const BaselineEntry* find(std::string_view path) const;
  const BaselineEntries& entries() const { return entries_; }
  const std::filesystem::path& path() const { return path_; }
  const BaselineTarget& target() const { return target_; }
  const JsonMembers& extra() const { return extra_; }
  std::uint64_t changes() const { return changes_; }
  // Sets a member of the file beside its entries; when it differs and `counts`, that is a change.
  void set_member(std::string name, json::Value value, bool counts);
  async::Clock::Instant saved_at() const { return saved_at_; }
  void mark_saved(async::Clock::Instant at);
  // A save that held the first `written` of the unsaved changes; later ones stay unsaved.
  void mark_saved(async::Clock::Instant at, std::uint64_t written);

 private:
  std::filesystem::path path_;
  BaselineTarget target_;
  async::Clock::Instant saved_at_;
  BaselineEntries entries_;
  JsonMembers extra_;
  std::uint64_t changes_ = 0;
};

// The job's baseline for `target`, or an empty one (after at most one warning) when the file is
// missing, unreadable, malformed or made for another target. A file that is not used stays on
// disk until the next save with changes replaces it.
SyncBaseline load_baseline(const BaselineTarget& target, const std::filesystem::path& job_dir,
                           const async::Clock& clock);

// baseline.json as the stored-file reader answered, before it is judged: a cycle reads the bytes
// first, so it can look at them while they are parsed.
struct BaselineBytes {
  std::filesystem::path path;
  std::expected<std::string, IoError> text;
};
// Blocking.
BaselineBytes read_baseline_bytes(const std::filesystem::path& job_dir);
// load_baseline on bytes already read.
SyncBaseline load_baseline(const BaselineTarget& target, BaselineBytes bytes, const async::Clock& clock);

// The error of a job that covers `count` files, more than a baseline tracks.
CoreError baseline_cap_error(std::size_t count);

// The bytes a save writes; refused over the entry cap or for a folder that is not UTF-8.
std::expected<std::string, CoreError> encode_baseline(const SyncBaseline& baseline);
// Replaces the file at `path` (baseline.json) with `bytes` through a new file beside it. Blocking.
std::expected<void, CoreError> write_baseline(const std::filesystem::path& path, std::string_view bytes);

// Writes baseline.json through baseline.json.new when anything changed since the load or the
// last save. Blocking.
std::expected<void, CoreError> save_baseline(SyncBaseline& baseline, const async::Clock& clock);

}  // namespace qv::sync
