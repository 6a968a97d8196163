// The sync folder as a job run found it, known by its device and inode, so a cycle can tell
// that it was moved, removed or swapped for another folder while it ran.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>

#include "core/errors/core_error.h"
#include "core/transfer/local/upload_walk_folder.h"

namespace qv::sync {

// Blocking. The folder's identity, read without following a link at its last name; the job
// waits for it (folder unavailable) when it is not there or is no folder.
std::expected<transfer::FolderIdentity, CoreError> capture_sync_root(const std::filesystem::path& folder);

// Blocking. Nothing while `folder` is still the folder `root` names; otherwise the
// folder-unavailable error that stops the cycle and makes the job wait.
std::expected<void, CoreError> check_sync_root(const std::filesystem::path& folder,
                                               const transfer::FolderIdentity& root);

// Nothing when no folder was recorded or `root` is the recorded one; otherwise the
// folder-unavailable error that keeps the cycle from changing anything: the directory at the
// path is not the one the job has been syncing.
std::expected<void, CoreError> check_chosen_sync_root(const std::filesystem::path& folder,
                                                      const transfer::FolderIdentity& root,
                                                      const std::optional<transfer::FolderIdentity>& recorded);

}  // namespace qv::sync
