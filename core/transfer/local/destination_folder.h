// Destinations reached only through real folders below the chosen one. The walk holds each
// folder open and steps down with openat, so a folder swapped for a link later cannot send a
// write anywhere else.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "base/file/unique_fd.h"
#include "core/errors/core_error.h"
#include "core/transfer/local/upload_walk_folder.h"

namespace qv::transfer {

// A folder held open, with the path it had when it was reached (for messages only).
struct HeldDir {
  file::UniqueFd fd;
  std::filesystem::path path;
};
using SharedDir = std::shared_ptr<const HeldDir>;

// One name inside a held folder, with its full path for messages.
struct HeldName {
  SharedDir dir;
  std::string name;
  std::filesystem::path path;
};

// Blocking: checks that `path` lies inside `folder`, creates or checks the folder and every
// folder down to `path`'s parent, refusing links, and answers that parent held open. Given
// `identity`, the folder itself is never created and must be the one known by it.
std::expected<HeldDir, CoreError> open_destination_parent(const std::filesystem::path& folder,
                                                          const std::filesystem::path& path,
                                                          const std::optional<FolderIdentity>& identity = std::nullopt);

// The same on the blocking pool.
boost::asio::awaitable<std::expected<SharedDir, CoreError>> path_inside_folder(
    std::filesystem::path folder, std::filesystem::path path, std::optional<FolderIdentity> identity = std::nullopt);

// "The folder this download goes into was moved, removed or replaced, so nothing was written
// into it." on the folder.
CoreError chosen_folder_gone_error(const std::filesystem::path& folder);

// A file stands at `file`, where a folder on the way to a download is needed.
CoreError file_where_folder_is_needed_error(const std::filesystem::path& file);

}  // namespace qv::transfer
