/*
 * Tells by device and inode whether a job's path still leads to the same folder, and turns a
 * missing or replaced one into a path-rejected error that says why. The cycle captures the
 * identity, compares it with the one recorded in its baseline, then checks the path against it
 * after the walk and again after the dispatch. Nothing is kept here between calls: the caller
 * carries the identity along.
 */
#include "core/sync/cycle/sync_root.h"

#include <sys/stat.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "core/transfer/grants/grants.h"

namespace qv::sync {
namespace {

// An inode number is unique only within its file system, so device 5, inode 12 and device 6, inode
// 12 are different folders.
transfer::FolderIdentity identity_of(const struct stat& st) {
  return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

// `outcome` must be a clause ending in a comma, because the message runs on from it with "and the
// job will run again".
CoreError unavailable(const std::filesystem::path& folder, const std::string& reason, std::string_view outcome) {
  return CoreError::path_rejected(transfer::path_text(folder), PathRejectedReason::ReservedLocation,
                                  "This sync job's folder is unavailable: " + reason + ". " + std::string(outcome) +
                                      " and the job will run again once the folder is back.");
}

constexpr std::string_view kBeforeCycle = "Nothing has been changed on either side,";
// Files already synced in this cycle stay as they are.
constexpr std::string_view kDuringCycle = "Sync stopped there,";

}  // namespace

std::expected<transfer::FolderIdentity, CoreError> capture_sync_root(const std::filesystem::path& folder) {
  // Its status only: a folder that cannot be listed is the walk's to report.
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0) {
    // Copied at once, since the calls that build the message may overwrite errno.
    const int err = errno;
    return std::unexpected(
        unavailable(folder, "it could not be opened (" + std::error_code(err, std::system_category()).message() + ")",
                    kBeforeCycle));
  }
  // lstat describes a link itself, so a link at the last name is refused here even when it leads
  // to a directory.
  if (!S_ISDIR(st.st_mode)) return std::unexpected(unavailable(folder, "it is not a folder any more", kBeforeCycle));
  return identity_of(st);
}

std::expected<void, CoreError> check_sync_root(const std::filesystem::path& folder,
                                               const transfer::FolderIdentity& root) {
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0) {
    const int err = errno;
    // ENOTDIR means a parent in the path is no longer a directory, so the folder is gone too.
    // Other errors, such as denied access, don't show that it moved.
    if (err == ENOENT || err == ENOTDIR) {
      return std::unexpected(unavailable(folder, "it was moved or deleted while sync was using it", kDuringCycle));
    }
    return std::unexpected(
        unavailable(folder, "it could not be opened (" + std::error_code(err, std::system_category()).message() + ")",
                    kDuringCycle));
  }
  if (!S_ISDIR(st.st_mode)) return std::unexpected(unavailable(folder, "it is not a folder any more", kDuringCycle));
  if (identity_of(st) != root) {
    return std::unexpected(unavailable(folder, "another folder took its place while sync was using it", kDuringCycle));
  }
  return {};
}

std::expected<void, CoreError> check_chosen_sync_root(const std::filesystem::path& folder,
                                                      const transfer::FolderIdentity& root,
                                                      const std::optional<transfer::FolderIdentity>& recorded) {
  // Compares values only, without reading the disk. With nothing recorded any folder passes, and
  // the cycle then records `root` for later runs to be held to.
  if (!recorded || *recorded == root) return {};
  return std::unexpected(CoreError::path_rejected(
      transfer::path_text(folder), PathRejectedReason::ReservedLocation,
      "This sync job's folder is unavailable: the folder at this path is no longer the one chosen for the job (a "
      "drive that is not mounted, or a folder that was moved away or made anew). Nothing has been changed on either "
      "side, and the job will run again once that folder is back. To sync another folder, edit the job and choose "
      "it; to sync the folder now at this path, remove the job and create it again."));
}

}  // namespace qv::sync
