// Which directory a baseline describes: the sync folder's device and inode, kept in
// baseline.json beside the entries, so a cycle can tell the folder from another one that now
// stands at its path (a drive not mounted, a folder moved away and made anew).
#pragma once

#include <optional>

#include "core/sync/state/baseline.h"
#include "core/transfer/local/upload_walk_folder.h"

namespace qv::sync {

// None when no cycle has recorded one (or the record is not one this build reads).
std::optional<transfer::FolderIdentity> recorded_sync_folder(const SyncBaseline& baseline);

// Records `folder` for the next save; a change only while the baseline tracks files, as a record
// alone is not worth writing the file for.
void record_sync_folder(SyncBaseline& baseline, const transfer::FolderIdentity& folder);

}  // namespace qv::sync
