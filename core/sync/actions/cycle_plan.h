// What a sync cycle does about one path: compares the local file, the object and the path's
// baseline entry and applies the decision table of the job's direction.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/errors/core_error.h"
#include "core/sync/actions/local_content.h"
#include "core/sync/jobs/sync_direction.h"
#include "core/sync/scan/folder_walk.h"
#include "core/sync/scan/remote_entry.h"
#include "core/sync/state/baseline.h"

namespace qv::sync {

// Declaration order is the planned byte; do not reorder.
enum class SyncActionKind : std::uint8_t { Upload, Download, Conflict };

struct SyncAction {
  std::optional<LocalEntry> local;
  std::optional<BaselineEntry> baseline;
  std::string key;  // the listed key, or the key the file would get
  std::optional<RemoteEntry> remote;
  std::optional<LocalContent> content;  // only when planning read the file
  SyncActionKind kind = SyncActionKind::Upload;
  // Upload and Download: 1 when the receiving side holds the recorded, unchanged version.
  // Conflict: the job's direction.
  std::uint8_t flag = 0;
};

namespace plans {
struct Nothing {};
struct ForgetEntry {};
struct RefreshEntry {
  BaselineEntry entry;
};
// A path seen on both sides for the first time whose listing shows the file and the object
// equal: recorded, with the cycle's time, without an action.
struct Adopt {
  BaselineEntry entry;
};
struct Diverged {};
struct DeletedLocally {};
// The recorded file's place holds a folder, a link or a special file now.
struct Replaced {
  transfer::EntryKind by = transfer::EntryKind::Folder;
};
struct Act {
  SyncAction action;
};
struct Fail {
  CoreError error;
};
}  // namespace plans

using PathPlan = std::variant<plans::Nothing, plans::ForgetEntry, plans::RefreshEntry, plans::Adopt, plans::Diverged,
                              plans::DeletedLocally, plans::Act, plans::Fail, plans::Replaced>;

// What planning knows of one path; any of the three may be missing.
struct PathFacts {
  const LocalEntry* local = nullptr;
  const RemoteEntry* remote = nullptr;
  const BaselineEntry* baseline = nullptr;
  const transfer::EntryKind* not_file = nullptr;  // what stands there when it is no regular file
};

// Whether the file must be read to tell its state: it has a baseline entry whose size or time
// it no longer matches, or either time is unknown; or it has no entry and an object of its size
// whose ETag is an MD5, which its own MD5 may show equal.
bool plan_reads_content(const PathFacts& facts);

// The plan of one path. `content` is the read that plan_reads_content asked for (ignored
// otherwise); a failed read plans Fail.
PathPlan plan_path(std::string_view path, std::string_view prefix, SyncDirection direction, const PathFacts& facts,
                   const std::expected<LocalContent, CoreError>* content);

// The same, reading the file when the plan needs it.
boost::asio::awaitable<PathPlan> plan_path_reading(std::string path, std::string prefix, SyncDirection direction,
                                                   PathFacts facts);

// The action for a path; without an object the key is the file's key under the prefix.
std::expected<SyncAction, CoreError> build_sync_action(SyncActionKind kind, std::uint8_t flag, std::string_view path,
                                                       std::string_view prefix, const PathFacts& facts,
                                                       const std::optional<LocalContent>& content);

}  // namespace qv::sync
