/*
 * Turns the text of a baseline file into a BaselineFile and back. Parsing runs the token reader
 * first and builds the JSON tree only when that reader refuses the text, so the cost of the tree
 * falls on bad files and buys an error that says where the fault is. A result from either reader
 * is returned as it stands, so a change to what one accepts must be made in the other too.
 * Encoding writes the known members in a fixed order and the unknown ones after them.
 */
#include <array>
#include <utility>

#include "base/json/decode.h"
#include "base/json/stream_writer.h"
#include "base/json/strict_reader.h"
#include "base/text/utf8.h"
#include "core/sync/state/baseline.h"
#include "core/sync/state/baseline_members.h"

namespace qv::sync {
namespace {

constexpr const auto& kFileMembers = baseline_members::kFile;
constexpr const auto& kTargetMembers = baseline_members::kTarget;
constexpr const auto& kEntryMembers = baseline_members::kEntry;

template <std::size_t N>
bool is_one_of(const std::array<std::string_view, N>& names, std::string_view name) {
  for (std::string_view known : names) {
    if (known == name) return true;
  }
  return false;
}

// Copies the values, as the tree they come from does not outlive the parse.
JsonMembers unknown_members(const json::Value& object, const auto& known) {
  JsonMembers out;
  for (const auto& [name, value] : object.items()) {
    if (!is_one_of(known, name)) out.emplace(name, value);
  }
  return out;
}

// BaselineTarget has no field for unknown members, so unlike those of the file and the entries
// they do not survive a save.
std::expected<BaselineTarget, json::ReadError> read_target(const json::Value& value) {
  if (!value.is_object()) return std::unexpected(json::ReadError{"target", "expected an object or null"});
  BaselineTarget target;
  std::string folder;
  json::ObjectReader r(value, "target");
  r.required("accountContextId", target.account_context_id)
      .required("bucket", target.bucket)
      .required("prefix", target.prefix)
      .required("folder", folder);
  if (auto done = r.finish(); !done) return std::unexpected(done.error());
  target.folder = std::filesystem::path(std::move(folder));
  return target;
}

// `path` is the place an error names, such as the entry's key under "entries"; no file is opened
// here.
std::expected<BaselineEntry, json::ReadError> read_entry(const json::Value& value, const std::string& path) {
  if (!value.is_object()) return std::unexpected(json::ReadError{path, "expected an object"});
  BaselineEntry entry;
  json::ObjectReader r(value, path);
  r.required("localSize", entry.local_size)
      .optional("localMtimeNanos", entry.local_mtime_nanos)
      .optional("localHash", entry.local_hash)
      .optional("remoteEtag", entry.remote_etag)
      .required("remoteSize", entry.remote_size)
      .required("syncedAt", entry.synced_at);
  if (auto done = r.finish(); !done) return std::unexpected(done.error());
  entry.extra = unknown_members(value, kEntryMembers);
  return entry;
}

// A repetition the format refuses: a known member named twice in the file object, the target
// or one entry. Repeated entries and unknown members keep their last value.
bool repeats_known_member(const json::RepeatedMember& again, const BaselineEntries& entries) {
  if (again.parent.empty()) return is_one_of(kFileMembers, again.name);
  if (again.parent == "target") return is_one_of(kTargetMembers, again.name);
  // Only this prefix is cut off, so a key with dots of its own stays whole: parent "entries.a.txt"
  // gives the key "a.txt". A path given twice has the parent "entries", without the dot, and is
  // let through.
  constexpr std::string_view kEntriesDot = "entries.";
  if (!again.parent.starts_with(kEntriesDot)) return false;
  const std::string_view key = std::string_view(again.parent).substr(kEntriesDot.size());
  // The lookup tells an entry from an object nested inside one: a repeated "localSize" within an
  // unknown member of an entry is refused only if the parent's remainder is itself a key.
  return entries.contains(key) && is_one_of(kEntryMembers, again.name);
}

// An entry with a hash, an ETag and every number at its longest, without its name.
constexpr std::size_t kUsualEntryBytes = 256;

void write_extra(json::StreamWriter& w, const JsonMembers& extra) {
  for (const auto& [name, value] : extra) w.key(name).raw(json::dump(value));
}

void write_entry(json::StreamWriter& w, const BaselineEntry& entry) {
  w.begin_object()
      .member("localSize", entry.local_size)
      .member("localMtimeNanos", entry.local_mtime_nanos)
      .member("localHash", entry.local_hash)
      .member("remoteEtag", entry.remote_etag)
      .member("remoteSize", entry.remote_size)
      .member("syncedAt", entry.synced_at);
  // Unknown members follow the known ones in the map's name order, so the same entry gives the
  // same bytes each time.
  write_extra(w, entry.extra);
  w.end_object();
}

}  // namespace

std::expected<BaselineFile, json::ReadError> parse_baseline_file(std::string_view text) {
  // The usual way out: a text the token reader accepts is never parsed a second time.
  if (auto file = read_baseline_text(text)) return std::move(*file);
  return parse_baseline_tree(text);
}

std::expected<BaselineFile, json::ReadError> parse_baseline_tree(std::string_view text) {
  auto read = json::parse_noting_repeats(text, kMaxBaselineBytes);
  if (!read) return std::unexpected(std::move(read.error()));
  const json::Value& value = read->value;
  if (!value.is_object()) return std::unexpected(json::ReadError{"", "expected an object"});
  BaselineFile file;
  json::ObjectReader r(value);
  r.required("version", file.version);
  const json::Value* target = r.member("target");
  const json::Value* entries = r.member("entries");
  // Checked before the target and the entries are looked into, so a bad version is reported ahead
  // of a fault inside them.
  if (auto done = r.finish(); !done) return std::unexpected(done.error());
  // An absent target and a null one both leave file.target empty; load_baseline then does not use
  // the file.
  if (target != nullptr && !target->is_null()) {
    auto read_back = read_target(*target);
    if (!read_back) return std::unexpected(std::move(read_back.error()));
    file.target = std::move(*read_back);
  }
  if (entries != nullptr) {
    if (!entries->is_object()) return std::unexpected(json::ReadError{"entries", "expected an object"});
    for (const auto& [key, entry_value] : entries->items()) {
      auto entry = read_entry(entry_value, json::member_path("entries", key));
      if (!entry) return std::unexpected(std::move(entry.error()));
      file.entries.emplace(key, std::move(*entry));
    }
  }
  // Runs after the entries are filled, because repeats_known_member looks the parent's key up
  // among them.
  for (const json::RepeatedMember& again : read->repeated_members) {
    if (repeats_known_member(again, file.entries))
      return std::unexpected(
          json::ReadError{json::member_path(again.parent, again.name), "member appears more than once"});
  }
  file.extra = unknown_members(value, kFileMembers);
  return file;
}

std::expected<std::string, std::string> encode_baseline_file(const BaselineTarget& target,
                                                             const BaselineEntries& entries, const JsonMembers& extra) {
  // Tested before anything is written, so a refused folder leaves no half-built text. The other
  // strings are not checked here.
  if (!is_valid_utf8(target.folder.native())) return std::unexpected("path contains invalid UTF-8 characters");
  // Room for the usual entry up front: growing by doubling would hold the old and the new buffer
  // at once, and pages reserved but never written cost no memory.
  std::size_t room = 512;
  // For 100000 entries with 40-byte paths this is 512 + 100000 * (40 + 256) = 29600512 bytes. It
  // is an estimate, not a limit: longer entries make the string grow.
  for (const auto& [key, entry] : entries) room += key.size() + kUsualEntryBytes;
  std::string out;
  out.reserve(room);
  json::StreamWriter w(out);
  // The version written is this build's own, whatever version the loaded file had.
  w.begin_object().member("version", kBaselineVersion).key("target").begin_object();
  w.member("accountContextId", target.account_context_id)
      .member("bucket", target.bucket)
      .member("prefix", target.prefix)
      .member("folder", target.folder.native())
      .end_object();
  w.key("entries").begin_object();
  for (const auto& [key, entry] : entries) {
    w.key(key);
    write_entry(w, entry);
  }
  w.end_object();
  // Must stay behind the entries: trailing_sync_folder looks for the folder record at the very end
  // of the text. An unknown member whose name sorts after "folderIdentity" would follow the record
  // and make that lookup find none.
  write_extra(w, extra);
  w.end_object();
  out += '\n';
  return out;
}

}  // namespace qv::sync
