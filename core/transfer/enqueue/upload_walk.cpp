/*
 * Collects the files to upload from a list of read grants. A granted file becomes one candidate
 * with a fresh snapshot, and a granted folder is walked breadth first, its subfolders waiting in a
 * queue while each is read on a blocking thread. All sources append to one vector, so the folder
 * walk's cap counts what earlier sources added. Errors discard the whole result, while links,
 * unreadable entries and folders that lie too deep are left out and the walk goes on.
 */
#include "core/transfer/enqueue/upload_walk.h"

#include <deque>

#include "core/blocking/blocking.h"
#include "core/errors/local_io_error.h"
#include "core/log/log.h"
#include "core/transfer/enqueue/download_expand.h"
#include "core/transfer/enqueue/upload_walk_key.h"
#include "core/transfer/local/upload_walk_folder.h"
#include "core/transfer/upload/source_snapshot.h"

namespace qv::transfer {
namespace {

namespace asio = boost::asio;
constexpr std::string_view kUploadWalkTarget = "quorvane_core::transfer::queue";

// `path` is where the folder is read from, `relative` is what keys are built from; both grow by
// the same entry name at each level.
struct PendingFolder {
  std::filesystem::path path;
  std::filesystem::path relative;
  std::uint64_t depth = 0;
  std::optional<FolderIdentity> identity;  // none for the picked folder
};

asio::awaitable<std::expected<void, CoreError>> walk_folder(const std::filesystem::path& root,
                                                            const std::string& key_prefix,
                                                            const UploadWalkLimits& limits,
                                                            std::vector<UploadCandidate>& out) {
  std::deque<PendingFolder> queue;
  // Starting from the folder's own name keeps it in the keys: picking /data/photos with 2024/a.jpg
  // inside gives the relative path photos/2024/a.jpg.
  queue.push_back(PendingFolder{root, root.filename(), 0, std::nullopt});
  while (!queue.empty()) {
    PendingFolder folder = std::move(queue.front());
    queue.pop_front();
    // The picked folder has depth 0. With max_depth 2, folders at depths 0 to 2 are read and one
    // at depth 3 is dropped, together with everything below it.
    if (folder.depth > limits.max_depth) {
      QV_WARN(kUploadWalkTarget, "stopping an upload walk at the depth limit", log::field("depth", folder.depth));
      continue;
    }
    // What is left of the cap: 100 allowed and 30 found gives 70. Picked files are added without a
    // cap check, so `out` can be larger than the cap; without the min the unsigned subtraction
    // would then wrap to a huge number.
    const std::uint64_t budget = limits.max_candidates - std::min<std::uint64_t>(out.size(), limits.max_candidates);
    // The lambda owns copies, so the blocking thread shares no data with this coroutine, which
    // uses `folder` again afterwards.
    auto read_op = run_blocking([folder, budget] { return read_upload_folder(folder.path, folder.identity, budget); });
    auto read = co_await std::move(read_op);
    if (!read) co_return std::unexpected(io_error_message(read.error(), folder.path, LocalIo::ReadFolder));
    // Part of a folder is no folder to upload.
    if (read->stopped) {
      co_return std::unexpected(io_error_message(*read->stopped, folder.path, LocalIo::ReadFolder));
    }
    for (FolderEntry& entry : read->entries) {
      std::filesystem::path relative = folder.relative / entry.name;
      switch (entry.kind) {
        case EntryKind::Unreadable:
          QV_WARN(kUploadWalkTarget, "skipping an unreadable entry", log::field("err", entry.error.text));
          break;
        // Links are not followed, so a link back to a parent folder cannot make the walk loop.
        case EntryKind::Link:
          QV_INFO(kUploadWalkTarget, "skipping a symbolic link inside an upload folder");
          break;
        case EntryKind::Folder:
          // The identity seen in this listing travels with the path and is handed to the read of
          // that folder later.
          queue.push_back(PendingFolder{folder.path / entry.name, std::move(relative), folder.depth + 1,
                                        FolderIdentity{entry.seen.device.value_or(0), entry.seen.file_id.value_or(0)}});
          break;
        case EntryKind::File: {
          if (out.size() >= limits.max_candidates)
            co_return std::unexpected(too_many_objects_error(limits.max_candidates));
          // A file whose name can't become a key fails the whole walk instead of being skipped.
          auto key = file_name_to_key(key_prefix, relative);
          if (!key) co_return std::unexpected(std::move(key.error()));
          out.push_back(UploadCandidate{std::move(*key), folder.path / entry.name, entry.seen.size, entry.seen});
          break;
        }
        case EntryKind::Other:
          break;
      }
    }
  }
  co_return std::expected<void, CoreError>{};
}

}  // namespace

asio::awaitable<std::expected<std::vector<UploadCandidate>, CoreError>> gather_upload_candidates(
    const GrantTable& grants, std::vector<std::string> sources, std::string key_prefix, UploadWalkLimits limits) {
  std::vector<UploadCandidate> out;
  for (const std::string& source : sources) {
    auto grant = resolve_grant(grants, source, GrantAccess::Read);
    if (!grant) co_return std::unexpected(std::move(grant.error()));
    if (grant->is_dir) {
      auto op = walk_folder(grant->path, key_prefix, limits, out);
      auto walked = co_await std::move(op);
      if (!walked) co_return std::unexpected(std::move(walked.error()));
      continue;
    }
    // A single file contributes only its name to the key, with none of its parent folders.
    const std::filesystem::path name = grant->path.filename();
    if (name.empty()) co_return std::unexpected(CoreError::invalid_input("sources", "That file has no name."));
    auto key = file_name_to_key(key_prefix, name);
    if (!key) co_return std::unexpected(std::move(key.error()));
    // The grant's size may be older than the file: the run holds the file to what it is now.
    auto snapshot_op = snapshot_source_file(grant->path);
    auto snapshot = co_await std::move(snapshot_op);
    if (!snapshot) co_return std::unexpected(std::move(snapshot.error()));
    // Taken before the snapshot is moved into the candidate, so size and snapshot describe the
    // same moment.
    const std::uint64_t size = snapshot->size;
    out.push_back(UploadCandidate{std::move(*key), grant->path, size, std::move(*snapshot)});
  }
  // A picked file adds a candidate or fails, so with sources given, only folders can lead here.
  if (out.empty())
    co_return std::unexpected(CoreError::invalid_input("sources", "Those folders contain no files to upload."));
  co_return out;
}

}  // namespace qv::transfer
