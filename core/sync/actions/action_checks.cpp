/*
 * Turns a planned action's flag and recorded versions into the condition its transfer carries, and
 * refuses a plan that lacks a side or record the condition needs. Each gap comes back as an
 * internal error rather than a crash on an empty optional. In uploads and downloads a flag of zero
 * means that nothing is replaced; in a conflict the same field holds the job's direction.
 */
#include "core/sync/actions/action_checks.h"

namespace qv::sync {
namespace {

CoreError no_recorded_version() { return CoreError::internal("Sync has no record of the version it would replace."); }
CoreError no_planned_file() { return CoreError::internal("Sync planned an upload for a file that is not there."); }
CoreError no_planned_object() {
  return CoreError::internal("Sync planned a download for an object that is not there.");
}

// Nanoseconds to whole milliseconds, rounded towards minus infinity.
std::int64_t floor_ms(std::int64_t nanos) {
  constexpr std::int64_t kPerMs = 1'000'000;
  // Division truncates towards zero, so a negative remainder takes one more off: -1,500,000 ns
  // gives -1 - 1 = -2 ms, while 1,500,000 ns gives 1 ms.
  return nanos / kPerMs - (nanos % kPerMs < 0 ? 1 : 0);
}

}  // namespace

std::expected<transfer::SyncReplace, CoreError> upload_precondition(const SyncAction& action) {
  transfer::SyncReplace replace = transfer::ReplaceNothing{};
  if (action.flag != 0) {
    if (!action.baseline || !action.baseline->remote_etag) return std::unexpected(no_recorded_version());
    replace = transfer::ReplaceRemoteVersion{*action.baseline->remote_etag};
  }
  if (!action.local) return std::unexpected(no_planned_file());
  return replace;
}

std::expected<transfer::SyncReplace, CoreError> download_precondition(const SyncAction& action) {
  if (!action.remote) return std::unexpected(no_planned_object());
  if (action.flag == 0) return transfer::ReplaceNothing{};
  if (!action.baseline) return std::unexpected(no_recorded_version());
  if (!action.local) return std::unexpected(CoreError::internal("Sync has no record of the file it would replace."));
  transfer::ConfirmedDestination record{action.local->size(), std::nullopt};
  // When the file's time is not known, modified_ms stays empty and the record rests on the size
  // alone.
  if (const auto nanos = action.local->modified_nanos()) record.modified_ms = floor_ms(*nanos);
  return transfer::ReplaceLocalFile{record};
}

std::expected<SyncDirection, CoreError> conflict_direction(const SyncAction& action) {
  if (!action.local) return std::unexpected(no_planned_file());
  if (!action.remote) return std::unexpected(no_planned_object());
  // Tested before the cast, so that no value beyond the known directions reaches code that
  // branches on them. This relies on TwoWay being the highest enumerator.
  if (action.flag > static_cast<std::uint8_t>(SyncDirection::TwoWay))
    return std::unexpected(CoreError::internal("Sync planned a conflict for a direction it does not know."));
  return static_cast<SyncDirection>(action.flag);
}

}  // namespace qv::sync
