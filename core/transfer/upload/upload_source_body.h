// Request bodies read from an upload's source file, opened only while it is still the file
// that was planned: no link in its place, same device, inode, size and modification time.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

#include "core/transfer/upload/upload_job.h"
#include "platform/aws/http/http_types.h"

namespace qv::transfer {

struct SourceOpenFailure {
  bool changed = false;  // a link, not a regular file, or another file than the snapshot's
  std::string text;      // why, for the log
};

// Opens `path` without following a final link and returns a body of `length` bytes from
// `offset` that the client can rewind and send again. Blocking.
std::expected<aws::http::StreamBody, SourceOpenFailure> open_source_range(const std::filesystem::path& path,
                                                                          const SourceSnapshot& snapshot,
                                                                          std::uint64_t offset, std::uint64_t length);

}  // namespace qv::transfer
