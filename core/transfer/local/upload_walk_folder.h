// One folder of an upload walk: its entries with what lstat saw of each, read through the
// folder itself so that a link put in its place is never followed.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/store/store_writer.h"
#include "core/transfer/local/file_snapshot.h"

namespace qv::transfer {

enum class EntryKind { File, Folder, Link, Other, Unreadable };

struct FolderEntry {
  std::string name;
  EntryKind kind = EntryKind::Other;
  SourceSnapshot seen;  // device and inode for folders too
  IoError error;        // Unreadable only
};

struct FolderIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  bool operator==(const FolderIdentity&) const = default;
};

struct FolderRead {
  std::vector<FolderEntry> entries;
  // The listing broke off with this error after the entries above.
  std::optional<IoError> stopped;
};

// Blocking. Refuses a link at `path` and, given `identity`, any folder but the one found there
// earlier (as missing). Stops once more than `file_budget` regular files were listed, or when
// reading the next entry fails (`stopped`).
std::expected<FolderRead, IoError> read_upload_folder(const std::filesystem::path& path,
                                                      const std::optional<FolderIdentity>& identity,
                                                      std::uint64_t file_budget);

}  // namespace qv::transfer
