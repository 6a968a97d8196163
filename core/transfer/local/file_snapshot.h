// A local file as lstat or fstat saw it: what an upload plans from and checks again before it
// reads, and what a folder walk notes of each entry.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <optional>

namespace qv::transfer {

// What the transfer plan and its journal header keep of the source.
struct SourceIdentity {
  std::optional<std::int64_t> source_modified_nanos;
  std::optional<std::uint64_t> source_file_id;

  bool operator==(const SourceIdentity&) const = default;
};

// The source file as it was when the transfer was planned.
struct SourceSnapshot {
  std::optional<std::int64_t> modified_nanos;  // none before the epoch or when it does not fit
  std::optional<std::uint64_t> file_id;        // inode
  std::uint64_t size = 0;
  std::optional<std::uint64_t> device;

  bool operator==(const SourceSnapshot&) const = default;
  SourceIdentity identity() const { return {modified_nanos, file_id}; }
};

SourceSnapshot snapshot_of(const struct stat& st);

}  // namespace qv::transfer
