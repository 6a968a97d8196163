/*
 * Turns what is known about one path into a single plan. The local file and the object are each
 * classed as absent, unchanged or changed against the baseline entry, the two classes pick a row
 * of decisions, and the job's direction picks the column. plan_reads_content tells whether size
 * and time are enough to class the file; when they are not, plan_path needs its digests, which
 * plan_path_reading fetches first. Decisions that move data or settle a conflict become a
 * SyncAction holding copies of the facts, so the plan does not depend on the pointers in
 * PathFacts.
 */
#include "core/sync/actions/cycle_plan.h"

#include <array>
#include <utility>

#include "core/transfer/checksums/etag_md5.h"
#include "core/transfer/enqueue/upload_walk_key.h"

namespace qv::sync {
namespace {

// The values index kTable in decide_with_baseline, so reordering them changes decisions without a
// compile error.
enum class Side { Absent, Unchanged, Changed };

// The digit at the end of an upload or download is the flag plan_path hands to act for it.
enum class Decision { Nothing, Forget, Diverged, DeletedLocally, Upload0, Upload1, Download0, Download1, Conflict };

// Rows by local then remote state, columns by direction (Upload, Download, TwoWay).
using Row = std::array<Decision, 3>;
using D = Decision;

// Without a record a present side counts as Changed, so presence alone decides. A file that exists
// only locally is uploaded under Upload and TwoWay but left alone under Download.
Row decide_without_baseline(Side local, Side remote) {
  const bool here = local != Side::Absent;
  const bool there = remote != Side::Absent;
  if (!here && !there) return {D::Forget, D::Forget, D::Forget};
  if (!here) return {D::Nothing, D::Download0, D::Download0};
  if (!there) return {D::Upload0, D::Nothing, D::Upload0};
  return {D::Conflict, D::Conflict, D::Conflict};
}

Row decide_with_baseline(Side local, Side remote) {
  // Indexed as [local][remote], then by direction. A changed file (2) with an unchanged object (1)
  // gives Upload1 for Upload and TwoWay, and Diverged for Download, which may not send the edit.
  static constexpr Row kTable[3][3] = {
      // local Absent
      {{D::Forget, D::Forget, D::Forget},
       {D::DeletedLocally, D::Nothing, D::DeletedLocally},
       {D::Diverged, D::Download0, D::Download0}},
      // local Unchanged
      {{D::Nothing, D::DeletedLocally, D::DeletedLocally},
       {D::Nothing, D::Nothing, D::Nothing},
       {D::Diverged, D::Download1, D::Download1}},
      // local Changed
      {{D::Upload0, D::Diverged, D::Upload0},
       {D::Upload1, D::Diverged, D::Upload1},
       {D::Conflict, D::Conflict, D::Conflict}},
  };
  return kTable[static_cast<int>(local)][static_cast<int>(remote)];
}

// A missing ETag on either side counts as Changed, since nothing then proves the object is still
// the recorded one.
Side remote_side(const PathFacts& facts) {
  if (facts.remote == nullptr) return Side::Absent;
  const bool same = facts.baseline != nullptr && facts.remote->etag && facts.baseline->remote_etag &&
                    *facts.remote->etag == *facts.baseline->remote_etag;
  return same ? Side::Unchanged : Side::Changed;
}

// An unknown time on either side gives false, which makes plan_reads_content ask for a read
// instead of trusting the size alone.
bool same_metadata(const LocalEntry& local, const BaselineEntry& baseline) {
  return baseline.local_mtime_nanos && local.modified_nanos() &&
         *baseline.local_mtime_nanos == *local.modified_nanos() && local.size() == baseline.local_size;
}

// The key may have to be built from the path, which can fail; that failure becomes the path's Fail
// plan.
PathPlan act(SyncActionKind kind, std::uint8_t flag, std::string_view path, std::string_view prefix,
             const PathFacts& facts, const std::optional<LocalContent>& content) {
  auto action = build_sync_action(kind, flag, path, prefix, facts, content);
  if (!action) return plans::Fail{std::move(action.error())};
  return plans::Act{std::move(*action)};
}

}  // namespace

bool plan_reads_content(const PathFacts& facts) {
  if (facts.local == nullptr) return false;
  if (facts.baseline != nullptr) return !same_metadata(*facts.local, *facts.baseline);
  // Without a baseline a read pays off only when it can prove equality: different sizes already
  // rule that out, and an ETag that is no MD5 has nothing to compare with.
  return facts.remote != nullptr && facts.local->size() == facts.remote->size &&
         transfer::etag_md5_hex(facts.remote->etag).has_value();
}

PathPlan plan_path(std::string_view path, std::string_view prefix, SyncDirection direction, const PathFacts& facts,
                   const std::expected<LocalContent, CoreError>* content) {
  std::optional<LocalContent> read;
  bool metadata_only = false;
  // Stays Changed for a present file without a baseline, and for one whose bytes no longer match
  // its entry or whose entry has no hash.
  Side local = Side::Changed;
  if (facts.local == nullptr) {
    local = Side::Absent;
  } else if (facts.baseline != nullptr) {
    if (!plan_reads_content(facts)) {
      local = Side::Unchanged;
    } else {
      if (content == nullptr) return plans::Fail{CoreError::internal("Sync planned a path without reading its file.")};
      if (!*content) return plans::Fail{content->error()};
      read = **content;
      // A file that was touched but not edited ends here: its time moved while the hash stayed, so
      // it counts as Unchanged and its entry is merely due for a refresh.
      if (facts.baseline->local_hash && read->sha256 == *facts.baseline->local_hash) {
        local = Side::Unchanged;
        metadata_only = true;
      }
    }
  } else if (plan_reads_content(facts)) {
    // Both sides seen for the first time: an equal MD5 settles it here, as the conflict's own
    // check would, without an action. Otherwise the conflict starts with the file already read.
    if (content == nullptr) return plans::Fail{CoreError::internal("Sync planned a path without reading its file.")};
    if (!*content) return plans::Fail{content->error()};
    read = **content;
    if (transfer::etag_md5_hex(facts.remote->etag) == read->md5) {
      BaselineEntry entry;
      entry.local_size = facts.local->size();
      entry.local_mtime_nanos = facts.local->modified_nanos();
      entry.local_hash = read->sha256;
      entry.remote_etag = facts.remote->etag;
      entry.remote_size = facts.remote->size;
      return plans::Adopt{std::move(entry)};
    }
  }
  const Side remote = remote_side(facts);
  const Row row =
      facts.baseline == nullptr ? decide_without_baseline(local, remote) : decide_with_baseline(local, remote);
  // Used as the column of the row, so SyncDirection's values must run Upload 0, Download 1, TwoWay
  // 2.
  const auto dir = static_cast<std::uint8_t>(direction);
  switch (row[dir]) {
    case D::Nothing:
      // metadata_only is set only after a baseline and a read were found, so both can be
      // dereferenced here.
      if (metadata_only && remote == Side::Unchanged) {
        // Starts from the old entry to keep its remote fields. Without the new time and size,
        // same_metadata would fail again next cycle and the file would be read again.
        BaselineEntry entry = *facts.baseline;
        entry.local_mtime_nanos = facts.local->modified_nanos();
        entry.local_size = facts.local->size();
        entry.local_hash = read->sha256;
        return plans::RefreshEntry{std::move(entry)};
      }
      return plans::Nothing{};
    case D::Forget:
      return plans::ForgetEntry{};
    case D::Diverged:
      return plans::Diverged{};
    case D::DeletedLocally:
      // A folder or link in the file's place also leaves no local file, so this test keeps it from
      // being reported as a deletion.
      if (facts.not_file != nullptr) return plans::Replaced{*facts.not_file};
      return plans::DeletedLocally{};
    case D::Upload0:
      return act(SyncActionKind::Upload, 0, path, prefix, facts, read);
    case D::Upload1:
      return act(SyncActionKind::Upload, 1, path, prefix, facts, read);
    case D::Download0:
      return act(SyncActionKind::Download, 0, path, prefix, facts, read);
    case D::Download1:
      return act(SyncActionKind::Download, 1, path, prefix, facts, read);
    case D::Conflict:
      return act(SyncActionKind::Conflict, dir, path, prefix, facts, read);
  }
  return plans::Nothing{};
}

// The strings are taken by value because they must live across the read. The pointers in `facts`
// are not copied deeply, so what they point to has to outlive the coroutine.
boost::asio::awaitable<PathPlan> plan_path_reading(std::string path, std::string prefix, SyncDirection direction,
                                                   PathFacts facts) {
  if (!plan_reads_content(facts)) co_return plan_path(path, prefix, direction, facts, nullptr);
  const std::expected<LocalContent, CoreError> content = co_await read_local_content(facts.local->path);
  // A failed read is passed on as it is; plan_path turns it into Fail.
  co_return plan_path(path, prefix, direction, facts, &content);
}

// The action owns copies of whichever facts exist, and an absent side stays an empty optional.
std::expected<SyncAction, CoreError> build_sync_action(SyncActionKind kind, std::uint8_t flag, std::string_view path,
                                                       std::string_view prefix, const PathFacts& facts,
                                                       const std::optional<LocalContent>& content) {
  SyncAction action;
  if (facts.remote != nullptr) {
    // The listed key wins over one derived from the path, so the action addresses the object that
    // was compared.
    action.key = facts.remote->key;
  } else {
    auto key = transfer::file_name_to_key(prefix, std::filesystem::path(std::string(path)));
    if (!key) return std::unexpected(std::move(key.error()));
    action.key = std::move(*key);
  }
  if (facts.local != nullptr) action.local = *facts.local;
  if (facts.baseline != nullptr) action.baseline = *facts.baseline;
  if (facts.remote != nullptr) action.remote = *facts.remote;
  action.content = content;
  action.kind = kind;
  action.flag = flag;
  return action;
}

}  // namespace qv::sync
