// The two digests of a local file's whole content: SHA-256 (what a baseline keeps) and MD5
// (what a plain single-part object's ETag is).
#pragma once

#include <boost/asio/awaitable.hpp>

#include <expected>
#include <filesystem>
#include <string>

#include "core/errors/core_error.h"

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

}  // namespace qv::sync
