// Which directory a baseline describes: the sync folder's device and inode, kept in
// baseline.json beside the entries, so a cycle can tell the folder from another one that now
// stands at its path (a drive not mounted, a folder moved away and made anew).
#pragma once

#include <optional>
#include <string_view>

#include "core/sync/state/baseline.h"
#include "core/transfer/local/upload_walk_folder.h"

namespace qv::sync {

// None when no cycle has recorded one (or the record is not one this build reads).
std::optional<transfer::FolderIdentity> recorded_sync_folder(const SyncBaseline& baseline);

// The record as a save writes it, the file's last member, read from the end of `text` alone; none
// when the text ends any other way. Whatever the rest holds, a cycle whose folder equals it
// passes check_chosen_sync_root: a file that loads records this, and one that does not leaves
// nothing recorded.
std::optional<transfer::FolderIdentity> trailing_sync_folder(std::string_view text);

// Records `folder` for the next save; a change only while the baseline tracks files, as a record
// alone is not worth writing the file for.
void record_sync_folder(SyncBaseline& baseline, const transfer::FolderIdentity& folder);

}  // namespace qv::sync
