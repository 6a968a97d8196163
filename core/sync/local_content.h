// The two digests of a local file's whole content: SHA-256 (what a baseline keeps) and MD5
// (what a plain single-part object's ETag is).
#pragma once

#include <boost/asio/awaitable.hpp>

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "core/errors/core_error.h"
#include "platform/aws/s3_types.h"

namespace qv::sync {

struct LocalContent {
  std::string sha256;  // standard base64 with padding, 44 characters
  std::string md5;     // 32 lower-case hex digits
  bool operator==(const LocalContent&) const = default;
};

// Reads the file to its end in one pass on the blocking pool. A link at `path` is refused
// rather than followed, so a file swapped for a link is never read in its place; failures
// come back as io_error_message gives them.
boost::asio::awaitable<std::expected<LocalContent, CoreError>> read_local_content(std::filesystem::path path);

// Whether the file holds what an object's whole-object checksum (the first of SHA-256,
// CRC64NVME, CRC32C and CRC32 that HeadObject carried) says; none when it carries none, so
// nothing shows the two equal. The file is read without following a link.
boost::asio::awaitable<std::expected<std::optional<bool>, CoreError>> local_matches_object_checksum(
    std::filesystem::path path, aws::s3::Checksums checksums);

}  // namespace qv::sync
